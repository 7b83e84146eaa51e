// ARC and PAK: a chain of entry headers, each followed by its data, ended by
// the marker 1Ah 00h.
//
//   0  marker 1Ah       15  stored size     23  CRC-16
//   1  method           19  DOS date        25  original size (not for method 1)
//   2  name, 13 bytes   21  DOS time        29  data (25 for method 1)
//
// Method 1, the oldest stored form, has the short 25-byte header without an
// original size; PAK added methods 10 and 11.
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kArcMethodOffset = 1;
constexpr std::size_t kArcNameOffset = 2;
constexpr std::size_t kArcNameWidth = 13;
constexpr std::size_t kArcStoredSizeOffset = 15;
constexpr std::size_t kArcDateOffset = 19;
constexpr std::size_t kArcTimeOffset = 21;
constexpr std::size_t kArcCrc16Offset = 23;
constexpr std::size_t kArcOriginalSizeOffset = 25;
constexpr unsigned char kArcMarker = 0x1A;
constexpr unsigned char kArcEndMethod = 0;
constexpr unsigned char kArcShortHeaderMethod = 1;
constexpr std::int64_t kArcShortHeaderSize = 25;
constexpr std::int64_t kArcHeaderSize = 29;

// The header's fields, read here only: the getters take them as the block
// holds them, the description as whole unsigned values.
unsigned ArcMethod(const HeaderBlock& block) { return block[kArcMethodOffset]; }
bool HasShortHeader(const HeaderBlock& block) { return ArcMethod(block) == kArcShortHeaderMethod; }
std::int64_t ArcHeaderLength(const HeaderBlock& block) {
    return HasShortHeader(block) ? kArcShortHeaderSize : kArcHeaderSize;
}
std::uint32_t ArcStoredSize(const HeaderBlock& block) { return ReadU32(block, kArcStoredSizeOffset); }
// The short header has no original size: the data is stored as it is.
std::uint32_t ArcOriginalSize(const HeaderBlock& block) {
    return HasShortHeader(block) ? ArcStoredSize(block) : ReadU32(block, kArcOriginalSizeOffset);
}
std::uint16_t ArcDosDate(const HeaderBlock& block) { return ReadU16(block, kArcDateOffset); }
std::uint16_t ArcDosTime(const HeaderBlock& block) { return ReadU16(block, kArcTimeOffset); }
std::uint16_t ArcCrc16(const HeaderBlock& block) { return ReadU16(block, kArcCrc16Offset); }

bool IsEntryHeader(const HeaderBlock& block) { return block[0] == kArcMarker && ArcMethod(block) != kArcEndMethod; }

// The method bytes a writer of the kind puts in a header: ARC's stowages 1
// to 9, PAK's 10 and 11, and the information and control items (20 to 39)
// of ARC 6. Other archivers begin their files with 1Ah too (HYP's 1Ah "HP"
// and 1Ah "ST" read as methods 72 and 83): a first header with any other
// method is not the start of an ARC archive.
constexpr unsigned kArcLastStowage = 11;
constexpr unsigned kArcFirstItem = 20;
constexpr unsigned kArcLastItem = 39;
bool IsFirstHeader(const HeaderBlock& block) {
    const unsigned method = ArcMethod(block);
    return IsEntryHeader(block) && (method <= kArcLastStowage || (method >= kArcFirstItem && method <= kArcLastItem));
}

std::int64_t ArcNextPosition(std::int64_t position, const HeaderBlock& block) {
    return position + ArcHeaderLength(block) + static_cast<std::int32_t>(ArcStoredSize(block));
}

NameField ArcEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    // A full name field without NUL counts as 12 characters.
    const int nul = FindNul(block, kArcNameOffset, kArcNameWidth);
    return NameOfLength(kArcNameOffset, static_cast<std::int16_t>(nul < 0 ? 12 : nul));
}

void ArcSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    storedSize = static_cast<std::int32_t>(ArcStoredSize(block));
    originalSize = static_cast<std::int32_t>(ArcOriginalSize(block));
}

EntryStamp ArcStamp(const HeaderBlock& block) { return StampFromDosWords(ArcDosDate(block), ArcDosTime(block)); }

// Two tables by method byte, since the two differ at method 7 (crunched
// with the faster hash): the getters' 8-column label groups it with method 8
// as "Crunched", as the DOS listings did, while the description names it as
// arc and nomarch print it, "crunched" like methods 5 and 6.
void ArcMethodLabel(const HeaderBlock& block, std::string& label) {
    static const char* const kLabels[] = {nullptr,    "Stored  ", "Stored  ", "Packed  ", "Squeezed", "crunched",
                                          "crunched", "Crunched", "Crunched", "Squashed", "Crushed ", "Distill "};
    const unsigned method = ArcMethod(block);
    if (method < sizeof kLabels / sizeof kLabels[0] && kLabels[method] != nullptr) label = kLabels[method];
}

std::uint32_t ArcCheckValue(const HeaderBlock& block) { return ArcCrc16(block); }

// The stowages, labelled as arc and nomarch print them (arc shows "--" for
// Stored), and PAK's own as PAK names them. Crunching before the dynamic LZW
// (methods 5 to 7) is "crunched" there, the later one (8) "Crunched": apart
// in records as "crunched (old)". The variant of methods 5 to 7 is the method.
constexpr MethodRow kArcMethods[] = {
    // number, -, label, name, factory, variant
    {1, {}, "Stored", "stored", MakeStoredDecoder, 0},
    {2, {}, "Stored", "stored", MakeStoredDecoder, 0},
    {3, {}, "Packed", "packed", MakePackedDecoder, 0},
    {4, {}, "Squeezed", "squeezed", MakeSqueezedDecoder, 0},
    {5, {}, "crunched", "crunched (old)", MakeOldCrunchedDecoder, 5},
    {6, {}, "crunched", "crunched (old)", MakeOldCrunchedDecoder, 6},
    {7, {}, "crunched", "crunched (old)", MakeOldCrunchedDecoder, 7},
    {8, {}, "Crunched", "crunched", MakeCrunchedDecoder, 0},
    {9, {}, "Squashed", "squashed", MakeSquashedDecoder, 0},
    {10, {}, "Crushed", "crushed", MakeCrushedDecoder, 0},
    {11, {}, "Distilled", "distilled", MakeDistilledDecoder, 0},
};

void NameArcMethod(unsigned method, std::string& name) {
    for (const MethodRow& row : kArcMethods) {
        if (row.number == static_cast<std::int32_t>(method)) {
            name = row.label;
            return;
        }
    }
    name = "method " + std::to_string(method);
}

void ArcDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    // The whole 13-byte field when it has no NUL; no more than the file holds.
    const std::size_t field = std::min(kArcNameWidth, entry.blockBytes > kArcNameOffset ? entry.blockBytes - kArcNameOffset : 0);
    const int nul = FindNul(block, kArcNameOffset, field);
    info.path.assign(reinterpret_cast<const char*>(block.data() + kArcNameOffset),
                     nul < 0 ? field : static_cast<std::size_t>(nul));
    UseForwardSlashes(info.path);
    const bool shortHeader = HasShortHeader(block);
    info.storedSize = ArcStoredSize(block);
    info.originalSize = ArcOriginalSize(block);
    info.checkValue = ArcCrc16(block);
    info.checkValueBits = 16;
    NameArcMethod(ArcMethod(block), info.method);
    info.timeKind = EntryTimeKind::kDos;
    info.dosDate = ArcDosDate(block);
    info.dosTime = ArcDosTime(block);

    // What a cut header lacks. Without the method byte nothing says how
    // long the header is; every field lies after it.
    const std::int64_t headerSize = ArcHeaderLength(block);
    info.headerCut = !entry.Holds(0, static_cast<std::size_t>(headerSize));
    const bool methodHeld = entry.Holds(kArcMethodOffset, 1);
    if (methodHeld) info.dataOffset = entry.position - 1 + headerSize;
    MarkUnknown(info, kFieldMethod, !methodHeld);
    MarkUnknown(info, kFieldPath, nul < 0 && field < kArcNameWidth);
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kArcStoredSizeOffset, 4));
    MarkUnknown(info, kFieldTime, !entry.Holds(kArcDateOffset, 4));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kArcCrc16Offset, 2));
    MarkUnknown(info, kFieldOriginalSize,
                shortHeader ? !entry.Holds(kArcStoredSizeOffset, 4) : !entry.Holds(kArcOriginalSizeOffset, 4));
}

// The data follows the header: 29 bytes, 25 for method 1.
DataPlace ArcDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    DataPlace place;
    place.found = true;
    place.offset = entry.position - 1 + ArcHeaderLength(entry.block);
    place.method = static_cast<std::int32_t>(ArcMethod(entry.block));
    return place;
}

// The walk ends properly at the end marker 1Ah 00h.
Finding ArcClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead >= 2 && end.block[0] == kArcMarker && end.block[kArcMethodOffset] == kArcEndMethod) {
        Finding finding;
        finding.archiveEnd = at + 2;  // the marker's two bytes
        return finding;
    }
    if (end.bytesRead == 0) return Damage(at, "the end marker is missing");
    return Damage(at, "not an entry header");
}

// An archive of only its end marker 1Ah 00h (and the padding XMODEM left).
bool ArcIsEmptyArchive(const HeaderBlock& block, std::size_t bytesRead, std::int64_t fileSize, bool /*nameSaysSo*/) {
    constexpr std::size_t kEndMarkerLength = 2;
    return bytesRead >= kEndMarkerLength && static_cast<std::int64_t>(bytesRead) == fileSize && block[0] == kArcMarker &&
           ArcMethod(block) == kArcEndMethod &&
           (bytesRead == kEndMarkerLength || IsXmodemPadding(block.data() + kEndMarkerLength, bytesRead - kEndMarkerLength));
}

}  // namespace

constexpr FormatRules kArcRules = RulesBuilder(KindArc)
                                      .Names("arc", "ARC")
                                      .RecognitionPriority(12)
                                      .Extensions("ARC", "PAK")
                                      .HeaderChain(IsFirstHeader, IsEntryHeader)
                                      .NextPosition(ArcNextPosition)
                                      .EntryName(ArcEntryName)
                                      .Sizes(ArcSizes)
                                      .Stamp(ArcStamp)
                                      .MethodLabel(ArcMethodLabel)
                                      .CheckValue(ArcCheckValue, kCrc16Arc)
                                      .Methods(kArcMethods)
                                      .Describe(ArcDescribe)
                                      .ClassifyEnd(ArcClassifyEnd)
                                      .IsEmptyArchive(ArcIsEmptyArchive)
                                      .DataPlaceRule(ArcDataPlace)
                                      .Build();

}  // namespace detail
}  // namespace archives
