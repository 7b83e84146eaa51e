// SQZ: an archive header, then a chain of blocks ended by a zero byte. The
// first byte of a block tells its kind: a file header's length (19 and
// more), or a small tag for the other blocks (comment, password, volume
// label, ...), which say how long they are.
//
//   archive header:  0 "HLSQZ"  5 version  6 host  7 flags
//   file header:     0 length of the header after these two bytes
//                    1 checksum (the sum of those bytes, 8 bits)
//                    2 method  3 stored size  7 original size  11 DOS time and date
//                   15 attributes  16 CRC-32  20 name (the rest of the header)
//   other block:     0 tag (1 to 18)  1 length (16)  3 the block's bytes
//   end:             0 zero
#include "checksums.h"
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kSqzMagic[] = {'H', 'L', 'S', 'Q', 'Z'};
constexpr std::int64_t kSqzArchiveHeaderSize = 8;
constexpr std::size_t kSqzHostOffset = 6;

constexpr std::size_t kSqzLengthOffset = 0;
constexpr std::size_t kSqzChecksumOffset = 1;
constexpr std::size_t kSqzMethodOffset = 2;
constexpr std::size_t kSqzStoredSizeOffset = 3;
constexpr std::size_t kSqzOriginalSizeOffset = 7;
constexpr std::size_t kSqzTimeOffset = 11;
constexpr std::size_t kSqzAttributesOffset = 15;
constexpr std::size_t kSqzCrcOffset = 16;
constexpr std::size_t kSqzNameOffset = 20;
constexpr std::size_t kSqzFixedPart = 2;  // the length and the checksum, outside the length
constexpr unsigned kSqzLongestTag = 18;
constexpr std::size_t kSqzBlockLengthOffset = 1;
constexpr std::int64_t kSqzBlockFixedPart = 3;
constexpr unsigned char kSqzEnd = 0;
constexpr unsigned kSqzLastMethod = 4;

bool IsArchiveHeader(const HeaderBlock& block) { return HasBytes(block, 0, kSqzMagic); }
unsigned Length(const HeaderBlock& block) { return block[kSqzLengthOffset]; }
bool IsFileHeader(const HeaderBlock& block) { return !IsArchiveHeader(block) && Length(block) > kSqzLongestTag; }

bool PassesOpeningTest(const HeaderBlock& block) { return IsArchiveHeader(block); }

// A block after the archive header: a file header of a known method, or
// another block; the zero byte ends the chain.
bool IsChainBlock(const HeaderBlock& block) {
    if (IsArchiveHeader(block) || Length(block) == kSqzEnd) return false;
    return !IsFileHeader(block) || block[kSqzMethodOffset] <= kSqzLastMethod;
}

std::int64_t SqzNextPosition(std::int64_t position, const HeaderBlock& block) {
    if (IsArchiveHeader(block)) return position + kSqzArchiveHeaderSize;
    if (!IsFileHeader(block)) return position + kSqzBlockFixedPart + ReadU16(block, kSqzBlockLengthOffset);
    return position + static_cast<std::int64_t>(kSqzFixedPart + Length(block)) + ReadU32(block, kSqzStoredSizeOffset);
}

NameField SqzEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    if (!IsFileHeader(block)) return NameOfLength(0, 0);
    return NameOfLength(kSqzNameOffset, static_cast<std::int16_t>(Length(block) + kSqzFixedPart - kSqzNameOffset));
}

void SqzSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    const bool file = IsFileHeader(block);
    originalSize = file ? static_cast<std::int32_t>(ReadU32(block, kSqzOriginalSizeOffset)) : 0;
    storedSize = file ? static_cast<std::int32_t>(ReadU32(block, kSqzStoredSizeOffset)) : 0;
}

EntryStamp SqzStamp(const HeaderBlock& block) {
    if (!IsFileHeader(block)) return StampFromDosWords(0, 0);
    return StampFromDosWords(ReadU16(block, kSqzTimeOffset + 2), ReadU16(block, kSqzTimeOffset));
}

constexpr MethodRow kSqzMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "stored", "stored", MakeStoredDecoder, 0},
    {1, {}, "method 1", "method 1", MakeSqzDecoder, 1},
    {2, {}, "method 2", "method 2", MakeSqzDecoder, 2},
    {3, {}, "method 3", "method 3", MakeSqzDecoder, 3},
    {4, {}, "method 4", "method 4", MakeSqzDecoder, 4},
};

std::string SqzMethodName(unsigned method) {
    return method <= kSqzLastMethod ? std::string(kSqzMethods[method].label) : "method " + std::to_string(method);
}

void SqzMethodLabel(const HeaderBlock& block, std::string& label) {
    if (!IsFileHeader(block) || block[kSqzMethodOffset] > kSqzLastMethod) return;
    const std::string name = SqzMethodName(block[kSqzMethodOffset]);
    label.replace(0, name.size(), name);
}

std::uint32_t SqzCheckValue(const HeaderBlock& block) {
    return IsFileHeader(block) ? ReadU32(block, kSqzCrcOffset) : 0;
}

// The host the archive header names: 0 DOS, 1 OS/2, 2 MVS, 3 OS/2's HPFS,
// 4 Amiga, 5 Mac, 6 Unix.
HostSystem SqzHost(const EntryContext& entry) {
    if (entry.archiveStart < 0 || entry.file.handle == nullptr) return HostSystem::kUnknown;
    std::size_t bytesRead = 0;
    const HeaderBlock archive = BlockAt(entry.file, entry.archiveStart, bytesRead);
    if (bytesRead <= kSqzHostOffset || !IsArchiveHeader(archive)) return HostSystem::kUnknown;
    switch (archive[kSqzHostOffset]) {
        case 0: return HostSystem::kDos;
        case 1:
        case 3: return HostSystem::kOs2;
        case 4: return HostSystem::kAmiga;
        case 5: return HostSystem::kMac;
        case 6: return HostSystem::kUnix;
        default: return HostSystem::kOther;
    }
}

void SqzDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    if (!IsFileHeader(block)) return;
    const std::size_t length = kSqzFixedPart + Length(block);
    std::string spill;
    const std::string_view header = entry.SliceView(0, length, spill);
    info.headerCut = header.size() < length;
    if (header.size() > kSqzNameOffset) info.path.assign(header.substr(kSqzNameOffset));
    UseForwardSlashes(info.path);
    info.storedSize = ReadU32(block, kSqzStoredSizeOffset);
    info.originalSize = ReadU32(block, kSqzOriginalSizeOffset);
    info.checkValue = ReadU32(block, kSqzCrcOffset);
    info.checkValueBits = 32;
    info.timeKind = EntryTimeKind::kDos;
    info.dosTime = ReadU16(block, kSqzTimeOffset);
    info.dosDate = ReadU16(block, kSqzTimeOffset + 2);
    info.method = SqzMethodName(block[kSqzMethodOffset]);
    info.hasDosAttributes = true;
    info.dosAttributes = block[kSqzAttributesOffset];
    info.isDirectory = (info.dosAttributes & 0x10) != 0;
    info.host = SqzHost(entry);
    if (!info.headerCut) info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(length);
    MarkUnknown(info, kFieldMethod, !entry.Holds(kSqzMethodOffset, 1));
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kSqzStoredSizeOffset, 4));
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kSqzOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldTime, !entry.Holds(kSqzTimeOffset, 4));
    MarkUnknown(info, kFieldAttributes, !entry.Holds(kSqzAttributesOffset, 1));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kSqzCrcOffset, 4));
    MarkUnknown(info, kFieldPath, info.headerCut);
}

// A file header's checksum: the sum of its bytes after the first two.
Finding SqzCheckHeader(const EntryContext& entry) {
    if (!IsFileHeader(entry.block)) return Finding{};
    const std::size_t length = kSqzFixedPart + Length(entry.block);
    std::string spill;
    const std::string_view header = entry.HeaderView(0, length, spill);
    const std::int64_t at = entry.position - 1;
    if (header.size() < length) return Damage(at, "the header is cut short");
    unsigned sum = 0;
    for (std::size_t i = kSqzFixedPart; i < length; ++i) sum += static_cast<unsigned char>(header[i]);
    if ((sum & 0xFF) != entry.block[kSqzChecksumOffset]) return Damage(at, "header checksum error");
    return Finding{};
}

// The chain ends at its zero byte; what follows is no part of the archive.
Finding SqzClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead == 0) return Damage(at, "truncated: the end of the archive is missing");
    if (Length(end.block) != kSqzEnd) return Damage(at, "not a header");
    Finding finding;
    finding.archiveEnd = at + 1;
    return finding;
}

bool SqzSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kSqzMagic);
}

DataPlace SqzDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    place.method = entry.block[kSqzMethodOffset];
    return place;
}

}  // namespace

constexpr FormatRules kSqzRules = RulesBuilder(KindSqz)
                                      .Names("sqz", "SQZ")
                                      .OtherExtensions("SQZ")
                                      .RecognitionPriority(10)
                                      .HeaderChain(PassesOpeningTest, IsChainBlock)
                                      .NextPosition(SqzNextPosition)
                                      .EntryName(SqzEntryName)
                                      .Sizes(SqzSizes)
                                      .Stamp(SqzStamp)
                                      .MethodLabel(SqzMethodLabel)
                                      .CheckValue(SqzCheckValue, kCrc32Zip)
                                      .Methods(kSqzMethods)
                                      .Describe(SqzDescribe)
                                      .ClassifyEnd(SqzClassifyEnd)
                                      .CheckHeader(SqzCheckHeader)
                                      .SignatureAt(SqzSignatureAt)
                                      .DataPlaceRule(SqzDataPlace)
                                      .Build();

}  // namespace detail
}  // namespace archives
