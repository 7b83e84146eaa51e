// ACE 1.0 and 2.0: a chain of headers, each followed by its data; the main
// header first, then file headers and recovery records; nothing marks the
// end but the end of the file.
//
//   every header:  0 header CRC (low 16 bits of ACE's CRC-32 from offset 4)
//                  2 header size (the bytes after these four)
//                  4 type   5 flags (16)
//   main (0):      7 "**ACE**"  14 version to extract  15 version made by
//                 16 host  17 volume number  18 DOS time and date  22 reserved (8)
//                 30 [advert: length (8), text; flag 1000h]
//                    [comment: size (16), compressed text; flag 0002h]
//   file (1; 3 for 64-bit sizes):
//                  7 stored size  11 original size (64-bit in type 3: 7, 15)
//                 15 DOS time and date  19 attributes (32)  23 CRC-32
//                 27 method  28 quality (1 fastest to 5 best)  29 parameters (16)  31 reserved (16)
//                 33 name size (16)  35 name  [comment: size (16), text; flag 0002h]
//   recovery (2; 4 and 5 for 64-bit):  7 data size (32, or 64 with flag 0004h)
//
// A header with flag 0001h is followed by as many bytes as its size field
// at 7 says (a file's stored data, a recovery record's). ACE's CRC-32 is
// the usual one without the final inversion.
#include <cstring>

#include "checksums.h"
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kAceMagic[] = {'*', '*', 'A', 'C', 'E', '*', '*'};
constexpr std::size_t kAceMagicOffset = 7;

constexpr std::size_t kAceCrcOffset = 0;
constexpr std::size_t kAceSizeOffset = 2;
constexpr std::size_t kAceTypeOffset = 4;
constexpr std::size_t kAceFlagsOffset = 5;
constexpr std::size_t kAceAddSizeOffset = 7;
constexpr std::int64_t kAceFixedPart = 4;  // the CRC and the size, outside the size

// Main header.
constexpr std::size_t kAceHostOffset = 16;
constexpr std::size_t kAceVolumeOffset = 17;
constexpr std::size_t kAceMainVariableOffset = 30;

// File header; type 3 moves the fields after the sizes 8 bytes on.
constexpr std::size_t kAceStoredSizeOffset = 7;
constexpr std::size_t kAceOriginalSizeOffset = 11;
constexpr std::size_t kAceTimeOffset = 15;
constexpr std::size_t kAceAttributesOffset = 19;
constexpr std::size_t kAceFileCrcOffset = 23;
constexpr std::size_t kAceMethodOffset = 27;
constexpr std::size_t kAceNameSizeOffset = 33;
constexpr std::size_t kAceNameOffset = 35;
constexpr std::size_t kAceWideShift = 8;

constexpr unsigned char kAceMainType = 0;
constexpr unsigned char kAceFileType = 1;
constexpr unsigned char kAceRecoveryType = 2;
constexpr unsigned char kAceWideFileType = 3;
constexpr unsigned char kAceLastType = 5;

constexpr std::uint16_t kAceFlagAddSize = 0x0001;
constexpr std::uint16_t kAceFlagComment = 0x0002;
constexpr std::uint16_t kAceFlagWide = 0x0004;
constexpr std::uint16_t kAceMainAdvert = 0x1000;
constexpr std::uint16_t kAceMainMultiVolume = 0x0800;
constexpr std::uint16_t kAceFileSplitBefore = 0x1000;
constexpr std::uint16_t kAceFileSplitAfter = 0x2000;
constexpr std::uint16_t kAceFilePassword = 0x4000;
constexpr std::uint16_t kAceFileSolid = 0x8000;
constexpr unsigned kAceStoredMethod = 0;
constexpr std::uint32_t kAceDirectoryAttribute = 0x10;
// ZIP's CRC-32 without the final inversion.
constexpr CheckAlgorithm kAceCrc32 = {32, 0xEDB88320u, 0xFFFFFFFFu, 0, CheckForm::kCrc};

unsigned char AceType(const HeaderBlock& block) { return block[kAceTypeOffset]; }
std::uint16_t AceFlags(const HeaderBlock& block) { return ReadU16(block, kAceFlagsOffset); }
std::uint16_t AceHeaderSize(const HeaderBlock& block) { return ReadU16(block, kAceSizeOffset); }
bool IsFileHeader(const HeaderBlock& block) {
    return AceType(block) == kAceFileType || AceType(block) == kAceWideFileType;
}
// The offset of a file header's fields after the sizes.
std::size_t Shift(const HeaderBlock& block) { return AceType(block) == kAceWideFileType ? kAceWideShift : 0; }

// The bytes after the header (flag 0001h): 32 or 64 bits at 7.
std::uint64_t AceAddSize(const HeaderBlock& block) {
    if ((AceFlags(block) & kAceFlagAddSize) == 0) return 0;
    const std::uint64_t low = ReadU32(block, kAceAddSizeOffset);
    if ((AceFlags(block) & kAceFlagWide) == 0) return low;
    return low | static_cast<std::uint64_t>(ReadU32(block, kAceAddSizeOffset + 4)) << 32;
}

std::uint64_t AceOriginalSize(const HeaderBlock& block) {
    if (AceType(block) != kAceWideFileType) return ReadU32(block, kAceOriginalSizeOffset);
    const std::size_t at = kAceOriginalSizeOffset + 4;
    return ReadU32(block, at) | static_cast<std::uint64_t>(ReadU32(block, at + 4)) << 32;
}

bool IsMainHeader(const HeaderBlock& block) {
    return AceType(block) == kAceMainType && HasBytes(block, kAceMagicOffset, kAceMagic) &&
           (AceFlags(block) & kAceFlagAddSize) == 0 && AceHeaderSize(block) >= kAceMainVariableOffset - kAceFixedPart;
}

// A header after the main one: a known type, a size that holds its fields,
// and for a file the name within it.
bool IsChainHeader(const HeaderBlock& block) {
    const unsigned char type = AceType(block);
    const std::uint16_t flags = AceFlags(block);
    const std::size_t size = static_cast<std::size_t>(AceHeaderSize(block)) + kAceFixedPart;
    if (type == kAceMainType || type > kAceLastType) return false;
    // Types 1 and 2 have 32-bit sizes; the later ones (ACE 2.0), 64-bit ones.
    const bool wide = (flags & kAceFlagWide) != 0;
    if (wide != (type > kAceRecoveryType)) return false;
    const std::size_t sizeWidth = wide ? 8 : 4;
    if (!IsFileHeader(block)) return size >= kAceAddSizeOffset + ((flags & kAceFlagAddSize) != 0 ? sizeWidth : 0);
    if ((flags & kAceFlagAddSize) == 0) return false;
    const std::size_t shift = Shift(block);
    return kAceNameOffset + shift + ReadU16(block, kAceNameSizeOffset + shift) <= size;
}

constexpr std::int64_t kBeyondLastPosition = kLastPosition + 1;

std::int64_t AceNextPosition(std::int64_t position, const HeaderBlock& block) {
    const std::uint64_t step =
        static_cast<std::uint64_t>(kAceFixedPart) + AceHeaderSize(block) + std::min<std::uint64_t>(AceAddSize(block), kLastPosition);
    return step > static_cast<std::uint64_t>(kLastPosition - position) ? kBeyondLastPosition
                                                                       : position + static_cast<std::int64_t>(step);
}

NameField AceEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    if (!IsFileHeader(block)) return NameOfLength(0, 0);
    const std::size_t shift = Shift(block);
    const std::uint16_t size = ReadU16(block, kAceNameSizeOffset + shift);
    return NameOfLength(kAceNameOffset + shift, static_cast<std::int16_t>(std::min<std::uint16_t>(size, INT16_MAX)));
}

void AceSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = 0;
    storedSize = 0;
    if (!IsFileHeader(block)) return;
    storedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(AceAddSize(block)));
    originalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(AceOriginalSize(block)));
}

EntryStamp AceStamp(const HeaderBlock& block) {
    if (!IsFileHeader(block)) return StampFromDosWords(0, 0);
    const std::size_t at = kAceTimeOffset + Shift(block);
    return StampFromDosWords(ReadU16(block, at + 2), ReadU16(block, at));
}

// The methods; the quality a member was packed at ("normal") is no method
// of its own.
constexpr MethodRow kAceMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "stored", "stored", MakeStoredDecoder, 0},
    {1, {}, "lz77", "lz77", MakeAceLz77Decoder, 0},
    {2, {}, "blocked", "blocked", MakeAceLz77Decoder, 1},
};

const MethodRow* AceMethodRow(unsigned method) {
    for (const MethodRow& row : kAceMethods) {
        if (row.number == static_cast<std::int32_t>(method)) return &row;
    }
    return nullptr;
}

void AceMethodLabel(const HeaderBlock& block, std::string& label) {
    if (!IsFileHeader(block)) return;
    if (const MethodRow* row = AceMethodRow(block[kAceMethodOffset + Shift(block)])) {
        label.replace(0, row->label.size(), row->label);
    }
}

std::uint32_t AceCheckValue(const HeaderBlock& block) {
    return IsFileHeader(block) ? ReadU32(block, kAceFileCrcOffset + Shift(block)) : 0;
}

// The host the main header names: ACE's numbers 0 MS-DOS, 1 OS/2, 2 Win32,
// 3 Unix, 4 Mac OS, 5 Win NT; others (Primos to NeXT) are no host listed here.
HostSystem AceHost(const EntryContext& entry) {
    if (entry.archiveStart < 0 || entry.file.handle == nullptr) return HostSystem::kUnknown;
    std::size_t bytesRead = 0;
    const HeaderBlock main = BlockAt(entry.file, entry.archiveStart, bytesRead);
    if (bytesRead <= kAceHostOffset || !IsMainHeader(main)) return HostSystem::kUnknown;
    switch (main[kAceHostOffset]) {
        case 0: return HostSystem::kDos;
        case 1: return HostSystem::kOs2;
        case 2:
        case 5: return HostSystem::kWindows;
        case 3: return HostSystem::kUnix;
        case 4: return HostSystem::kMac;
        case 10: return HostSystem::kAmiga;
        default: return HostSystem::kOther;
    }
}

// The header whole: the block where it holds it, else read from the file.
std::string_view WholeHeader(const EntryContext& entry, std::string& spill) {
    const std::size_t length = static_cast<std::size_t>(kAceFixedPart) + AceHeaderSize(entry.block);
    return entry.SliceView(0, length, spill);
}

void AceDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    if (!IsFileHeader(block)) return;
    std::string spill;
    const std::string_view header = WholeHeader(entry, spill);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    const std::size_t size = header.size();
    const std::size_t length = static_cast<std::size_t>(kAceFixedPart) + AceHeaderSize(block);
    const std::uint16_t flags = AceFlags(block);
    const std::size_t shift = Shift(block);
    info.headerCut = size < length;
    const std::size_t nameAt = kAceNameOffset + shift;
    const std::size_t nameSize = ReadU16(bytes, size, kAceNameSizeOffset + shift);
    const std::size_t nameHeld = nameAt < size ? std::min(nameSize, size - nameAt) : 0;
    info.path.assign(reinterpret_cast<const char*>(bytes) + (nameHeld != 0 ? nameAt : 0), nameHeld);
    UseForwardSlashes(info.path);
    info.storedSize = AceAddSize(block);
    info.originalSize = AceOriginalSize(block);
    info.checkValue = ReadU32(bytes, size, kAceFileCrcOffset + shift);
    info.checkValueBits = 32;
    info.timeKind = EntryTimeKind::kDos;
    info.dosTime = ReadU16(bytes, size, kAceTimeOffset + shift);
    info.dosDate = ReadU16(bytes, size, kAceTimeOffset + shift + 2);
    const unsigned method = kAceMethodOffset + shift < size ? bytes[kAceMethodOffset + shift] : 0;
    const MethodRow* row = AceMethodRow(method);
    info.method = row != nullptr ? std::string(row->label) : "method " + std::to_string(method);
    const std::uint32_t attributes = ReadU32(bytes, size, kAceAttributesOffset + shift);
    info.hasDosAttributes = true;
    info.dosAttributes = attributes;
    info.isDirectory = (attributes & kAceDirectoryAttribute) != 0;
    info.isEncrypted = (flags & kAceFilePassword) != 0;
    info.host = AceHost(entry);
    info.splitBefore = (flags & kAceFileSplitBefore) != 0;
    info.splitAfter = (flags & kAceFileSplitAfter) != 0;
    if (!info.headerCut) info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(length);
    const auto held = [&](std::size_t offset, std::size_t count) { return offset <= size && count <= size - offset; };
    const std::size_t sizeWidth = shift != 0 ? 8 : 4;
    MarkUnknown(info, kFieldStoredSize, !held(kAceStoredSizeOffset, sizeWidth));
    MarkUnknown(info, kFieldOriginalSize, !held(kAceOriginalSizeOffset + (shift != 0 ? 4 : 0), sizeWidth));
    MarkUnknown(info, kFieldTime, !held(kAceTimeOffset + shift, 4));
    MarkUnknown(info, kFieldAttributes, !held(kAceAttributesOffset + shift, 4));
    MarkUnknown(info, kFieldCheckValue, !held(kAceFileCrcOffset + shift, 4));
    MarkUnknown(info, kFieldMethod, !held(kAceMethodOffset + shift, 1));
    MarkUnknown(info, kFieldPath, nameHeld < nameSize || !held(kAceNameSizeOffset + shift, 2));
}

// The header CRC of the header at the 0-based `at`, of which the block
// holds `valid` bytes from the file.
Finding CheckHeaderAt(const ArchiveFile& file, std::int64_t at, const HeaderBlock& block, std::size_t valid) {
    const std::size_t length = static_cast<std::size_t>(kAceFixedPart) + AceHeaderSize(block);
    std::string header;
    const unsigned char* bytes = block.data();
    if (length > std::min(valid, kHeaderBlockSize)) {
        header.resize(length);
        header.resize(file.readAt(file.handle, at, header));
        if (header.size() < length) return Damage(at, "the header is cut short");
        bytes = reinterpret_cast<const unsigned char*>(header.data());
    }
    const std::uint32_t crc = ~Crc32(bytes + kAceFixedPart, length - static_cast<std::size_t>(kAceFixedPart));
    if ((crc & 0xFFFF) != ReadU16(block, kAceCrcOffset)) return Damage(at, "header CRC error");
    return Finding{};
}

Finding AceCheckHeader(const EntryContext& entry) {
    return CheckHeaderAt(entry.file, entry.position - 1, entry.block, entry.blockBytes);
}

// The archive ends with the file (or with XMODEM padding) at a header's
// boundary. A volume of a set says its number in the main header.
Finding AceClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead != 0 && !EndsInXmodemPadding(end)) {
        // A header the file ends in: its size and type hold, but the blanks
        // past the end fail the rest.
        const std::size_t length = static_cast<std::size_t>(kAceFixedPart) + AceHeaderSize(end.block);
        const bool known = AceType(end.block) != kAceMainType && AceType(end.block) <= kAceLastType;
        if (known && end.bytesRead > kAceTypeOffset && end.bytesRead < length && end.bytesRead < kHeaderBlockSize) {
            return Damage(end.fileSize, "truncated: a header is cut short");
        }
        return Damage(at, "not a header");
    }
    Finding finding;
    finding.archiveEnd = at;
    std::size_t mainBytes = 0;
    const HeaderBlock main = BlockAt(end.file, end.archiveStart, mainBytes);
    if (IsMainHeader(main) && (AceFlags(main) & kAceMainMultiVolume) != 0) {
        finding.volume = std::int64_t{main[kAceVolumeOffset]} + 1;
    }
    return finding;
}

bool AceSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return at <= size && size - at > kAceMagicOffset && HasBytesAt(bytes, size, at + kAceMagicOffset, kAceMagic) &&
           bytes[at + kAceTypeOffset] == kAceMainType;
}

// Whether the file header at `entry` is the archive's first, right after
// the main header.
bool IsFirstFileHeader(const EntryContext& entry) {
    if (entry.archiveStart < 0 || entry.file.handle == nullptr) return false;
    std::size_t bytesRead = 0;
    const HeaderBlock main = BlockAt(entry.file, entry.archiveStart, bytesRead);
    if (!IsMainHeader(main)) return false;
    return entry.position - 1 == entry.archiveStart + kAceFixedPart + AceHeaderSize(main);
}

DataPlace AceDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    const std::size_t shift = Shift(entry.block);
    place.method = entry.block[kAceMethodOffset + shift];
    place.flags = ReadU16(entry.block, kAceMethodOffset + shift + 2);  // the dictionary's parameters
    // A solid archive's members share one dictionary (its first member's
    // header is marked solid too): a later compressed member decodes only
    // after the ones before it.
    if ((AceFlags(entry.block) & kAceFileSolid) != 0 && place.method != static_cast<std::int32_t>(kAceStoredMethod) &&
        !IsFirstFileHeader(entry)) {
        place.notDecoded = true;
        place.problem = "a solid archive's later member (its dictionary begins in the members before it)";
    }
    return place;
}

// A compressed comment at `at` in `header` (its size in 16 bits, then the
// stream), decoded; a comment that does not decode says why.
void DecodeCommentAt(std::string_view header, std::size_t at, CommentText& comment) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    if (at > header.size() || header.size() - at < 2) {
        comment.problem = "the header ends before its comment";
        return;
    }
    const std::size_t size = ReadU16(bytes, header.size(), at);
    at += 2;
    if (header.size() - at < size) {
        comment.problem = "the comment runs past its header";
        return;
    }
    std::string text;
    std::string problem;
    DecodeAceComment(header.substr(at, size), text, problem);
    SetComment(comment, text, false);
    comment.problem = problem;
}

void AceArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    std::size_t bytesRead = 0;
    const HeaderBlock main = BlockAt(file, start, bytesRead);
    if (!IsMainHeader(main) || (AceFlags(main) & kAceFlagComment) == 0) return;
    std::string header(static_cast<std::size_t>(kAceFixedPart) + AceHeaderSize(main), '\0');
    header.resize(file.readAt(file.handle, start, header));
    std::size_t at = kAceMainVariableOffset;
    if ((AceFlags(main) & kAceMainAdvert) != 0) {
        at += 1 + (at < header.size() ? static_cast<unsigned char>(header[at]) : 0);
    }
    DecodeCommentAt(header, at, comment);
}

void AceEntryComment(const EntryContext& entry, CommentText& comment) {
    const HeaderBlock& block = entry.block;
    if (!IsFileHeader(block) || (AceFlags(block) & kAceFlagComment) == 0) return;
    std::string spill;
    const std::string_view header = WholeHeader(entry, spill);
    const std::size_t shift = Shift(block);
    const std::size_t nameSize = ReadU16(block, kAceNameSizeOffset + shift);
    DecodeCommentAt(header, kAceNameOffset + shift + nameSize, comment);
}

}  // namespace

constexpr FormatRules kAceRules = RulesBuilder(KindAce)
                                      .Names("ace", "ACE")
                                      .OtherExtensions("ACE")
                                      .RecognitionPriority(7)
                                      .HeaderChain(IsMainHeader, IsChainHeader)
                                      .NextPosition(AceNextPosition)
                                      .EntryName(AceEntryName)
                                      .Sizes(AceSizes)
                                      .Stamp(AceStamp)
                                      .MethodLabel(AceMethodLabel)
                                      .CheckValue(AceCheckValue, kAceCrc32)
                                      .Methods(kAceMethods)
                                      .Describe(AceDescribe)
                                      .ClassifyEnd(AceClassifyEnd)
                                      .CheckHeader(AceCheckHeader)
                                      .SignatureAt(AceSignatureAt)
                                      .DataPlaceRule(AceDataPlace)
                                      .ArchiveComment(AceArchiveComment)
                                      .EntryComment(AceEntryComment)
                                      .Build();

}  // namespace detail
}  // namespace archives
