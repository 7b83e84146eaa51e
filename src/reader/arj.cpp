// ARJ: the archive's own header, then a local header per member, each
// followed by its data; a header of size 0 ends the archive. Every header
// occupies its basic header size plus 10 bytes (id, size, CRC-32 of the
// basic header, size of the first extended header), and its extended
// headers when that size is not 0: each is N bytes, their CRC-32 and the
// size of the next one (0 ends the chain); `arj a -2o` writes one with the
// owner's name.
//
//   0  id 60h EAh        9  method     16  compressed size   28  filespec position
//   2  basic size       10  file type  20  original size     30  file mode
//   4  first-header size (30 in early archives, 46 from today's arj)
//   7  host OS          12  DOS time   24  CRC-32            4 + first-header size: name
//                       14  DOS date
//
// arj on Unix writes host OS 2 and, at 12, a Unix time (seconds since 1970,
// UTC) in place of the DOS time and date; `arj a -2d` writes DOS ones.
#include "checksums.h"
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kArjHeaderSizeOffset = 2;
constexpr std::size_t kArjFirstHeaderSizeOffset = 4;
constexpr std::size_t kArjHostOsOffset = 7;
constexpr std::size_t kArjMethodOffset = 9;
constexpr std::size_t kArjFileTypeOffset = 10;
constexpr std::size_t kArjTimeOffset = 12;
constexpr std::size_t kArjUnixTimeOffset = 12;
constexpr std::size_t kArjDateOffset = 14;
constexpr std::size_t kArjCompressedSizeOffset = 16;
constexpr std::size_t kArjOriginalSizeOffset = 20;
constexpr std::size_t kArjCrc32Offset = 24;
constexpr std::size_t kArjBasicHeaderStart = 4;
constexpr unsigned kArjEarlyFirstHeaderSize = 30;
constexpr std::size_t kArjEarlyNameOffset = kArjBasicHeaderStart + kArjEarlyFirstHeaderSize;
constexpr std::int64_t kArjHeaderOverhead = 10;
constexpr std::size_t kArjBasicCrcLength = 4;
// Where the first extended header's size lies: after the id, the basic size,
// the basic header and its CRC-32.
constexpr std::size_t kArjFirstExtensionSizeOffset = kArjBasicHeaderStart + kArjBasicCrcLength;
constexpr std::size_t kArjExtensionSizeLength = 2;
constexpr std::size_t kArjExtensionCrcLength = 4;
// An extended header of N bytes takes N + 6 with its CRC-32 and the next
// size field.
constexpr std::int64_t kArjExtensionOverhead = kArjExtensionSizeLength + kArjExtensionCrcLength;
constexpr unsigned char kArjLastMemberType = 1;   // 0 binary, 1 text
constexpr unsigned char kArjArchiveHeaderType = 2;
constexpr unsigned char kArjHostUnix = 2;
constexpr unsigned char kArjId[] = {0x60, 0xEA};

bool HasArjId(const HeaderBlock& block) { return HasBytes(block, 0, kArjId); }

// The header's fields, read here only: the getters take them as the block
// holds them (sizes signed, as the DOS listings read them), the description
// as whole unsigned values.
std::uint32_t ArjCompressedSize(const HeaderBlock& block) { return ReadU32(block, kArjCompressedSizeOffset); }
std::uint32_t ArjOriginalSize(const HeaderBlock& block) { return ReadU32(block, kArjOriginalSizeOffset); }
std::uint32_t ArjCrc32(const HeaderBlock& block) { return ReadU32(block, kArjCrc32Offset); }
bool HasUnixTime(const HeaderBlock& block) { return block[kArjHostOsOffset] == kArjHostUnix; }
std::uint32_t ArjUnixTime(const HeaderBlock& block) { return ReadU32(block, kArjUnixTimeOffset); }
std::uint16_t ArjDosDate(const HeaderBlock& block) { return ReadU16(block, kArjDateOffset); }
std::uint16_t ArjDosTime(const HeaderBlock& block) { return ReadU16(block, kArjTimeOffset); }
// The name follows the fixed part, which later arj versions lengthened.
std::size_t ArjNameOffset(const HeaderBlock& block) {
    const unsigned firstHeaderSize = block[kArjFirstHeaderSizeOffset];
    return firstHeaderSize >= kArjEarlyFirstHeaderSize ? kArjBasicHeaderStart + firstHeaderSize : kArjEarlyNameOffset;
}

bool IsLocalHeader(const HeaderBlock& block) { return HasArjId(block) && ReadS16(block, kArjHeaderSizeOffset) != 0; }

std::int64_t ArjNextPosition(std::int64_t position, const HeaderBlock& block) {
    const std::int64_t headerEnd = position + ReadS16(block, kArjHeaderSizeOffset) + kArjHeaderOverhead;
    // From ARJ 2 on the archive's own header keeps its modification time where
    // members keep their compressed size; no data follows it.
    if (block[kArjFileTypeOffset] == kArjArchiveHeaderType) return headerEnd;
    return headerEnd + static_cast<std::int32_t>(ArjCompressedSize(block));
}

// Every header but the archive's own is an entry: arj, 7z and lsar list
// directories (file type 3) beside the members.
bool ArjIsEntry(const HeaderBlock& block) { return block[kArjFileTypeOffset] != kArjArchiveHeaderType; }

// More extended headers than any writer puts in one: the chain is no chain.
constexpr int kArjMostExtendedHeaders = 256;

// The chain of extended headers after the basic header (each: a 16-bit
// size, that many bytes, their CRC-32; a size of 0 ends it): what the step
// passes over beyond the first size field, which the step counts already.
struct ArjExtensions {
    std::int64_t length = 0;
    bool cut = false;      // the file ends inside the chain: `length` is what was passed
    bool tooMany = false;  // more than `mostHeaders`
};

// The chain of the header at 1-based `position`, read from the file unless
// its first size, in the block, is 0 (the blanks after a short read are
// never 0). The walk's step and the data's place both come from it.
ArjExtensions ReadArjExtensions(std::int64_t position, const HeaderBlock& block, const ArchiveFile& file,
                                int mostHeaders) {
    ArjExtensions chain;
    const std::size_t firstSizeOffset = kArjFirstExtensionSizeOffset + ReadU16(block, kArjHeaderSizeOffset);
    if (firstSizeOffset + kArjExtensionSizeLength <= kHeaderBlockSize && ReadU16(block, firstSizeOffset) == 0) {
        return chain;
    }
    std::int64_t at = position - 1 + static_cast<std::int64_t>(firstSizeOffset);
    std::string sizeField(kArjExtensionSizeLength, '\0');
    // Each turn moves at least 7 bytes on, until a read meets the file's end.
    for (int count = 0;; ++count) {
        if (file.readAt(file.handle, at, sizeField) < kArjExtensionSizeLength) {
            chain.cut = true;
            return chain;
        }
        const std::uint16_t size =
            ReadU16(reinterpret_cast<const unsigned char*>(sizeField.data()), sizeField.size(), 0);
        if (size == 0) return chain;
        if (count == mostHeaders) {
            chain.tooMany = true;
            return chain;
        }
        chain.length += size + kArjExtensionOverhead;
        at += size + kArjExtensionOverhead;
    }
}

// The walk steps over the chain as far as the file holds it, however long.
std::int64_t ArjSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& file,
                            LargeSizes& /*largeSizes*/) {
    // A negative size steps backwards, which ends the walk anyway.
    if (ReadS16(block, kArjHeaderSizeOffset) <= 0) return 0;
    return ReadArjExtensions(position, block, file, INT_MAX).length;
}

// The member's data: after the basic header, its CRC-32 and the whole chain
// of extended headers; -1 where the file ends inside them or they are no
// chain (`problem` then says which).
std::int64_t ArjDataOffset(const EntryContext& entry, std::string* problem) {
    const ArjExtensions chain = ReadArjExtensions(entry.position, entry.block, entry.file, kArjMostExtendedHeaders);
    if (chain.cut || chain.tooMany) {
        if (problem != nullptr) {
            *problem = chain.cut ? "the header is cut short"
                                 : "more than " + std::to_string(kArjMostExtendedHeaders) + " extended headers";
        }
        return -1;
    }
    return entry.position - 1 + ReadU16(entry.block, kArjHeaderSizeOffset) + kArjHeaderOverhead + chain.length;
}

NameField ArjEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    // Directories, volume labels and the archive's own header are no members.
    if (block[kArjFileTypeOffset] > kArjLastMemberType) return NameOfLength(0, 0);
    const std::size_t nameOffset = ArjNameOffset(block);
    // A name of 78 bytes and more (today's arj writes such paths) ends past
    // the block or past the 80 bytes DOS arj allowed; it is named by the
    // bytes the block holds, not passed over.
    const std::size_t inBlock = nameOffset < kHeaderBlockSize ? kHeaderBlockSize - nameOffset : 0;
    const int nul = FindNul(block, nameOffset, inBlock);
    return NameOfLength(nameOffset, static_cast<std::int16_t>(nul < 0 ? inBlock : static_cast<std::size_t>(nul)));
}

void ArjSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(ArjOriginalSize(block));
    storedSize = static_cast<std::int32_t>(ArjCompressedSize(block));
}

EntryStamp ArjStamp(const HeaderBlock& block) {
    if (HasUnixTime(block)) return StampFromUnixTime(ArjUnixTime(block));
    return StampFromDosWords(ArjDosDate(block), ArjDosTime(block));
}

void ArjMethodLabel(const HeaderBlock& block, std::string& label) {
    // The method number as a digit: the low 8 bits of '0' + method, so a
    // method above 9 shows as the character that follows '9'.
    label = "        ";
    label[0] = static_cast<char>(static_cast<unsigned char>('0' + block[kArjMethodOffset]));
}

std::uint32_t ArjCheckValue(const HeaderBlock& block) { return ArjCrc32(block); }

// The entry described in full. Flags at 8: bit 0 garbled (encrypted), bit 4
// "\" written as "/". Host OS at 7: 0 MS-DOS, 1 PRIMOS, 2 Unix, 3 Amiga,
// 4 Mac OS, 5 OS/2, 6 Apple GS, 7 Atari ST, 8 NeXT, 9 VAX VMS, 10 Windows 95,
// 11 Windows NT.
constexpr std::size_t kArjFlagsOffset = 8;
constexpr std::size_t kArjFileModeOffset = 30;
constexpr unsigned char kArjFlagGarbled = 0x01;
// In a member's header: bit 2 the member goes on in the next volume, bit 3
// it began in the previous one. In the archive's own header, bit 2: another
// volume follows this one.
constexpr unsigned char kArjFlagVolume = 0x04;
constexpr unsigned char kArjFlagExtFile = 0x08;
constexpr unsigned char kArjDirectoryType = 3;

HostSystem ArjHost(unsigned char host) {
    switch (host) {
        case 0: return HostSystem::kDos;
        case 2: return HostSystem::kUnix;
        case 3: return HostSystem::kAmiga;
        case 4: return HostSystem::kMac;
        case 5: return HostSystem::kOs2;
        case 10: case 11: return HostSystem::kWindows;
        default: return HostSystem::kOther;
    }
}

// The method's name: arj's own words for its methods ("compressed most" to
// "compressed fastest"), as lsar gives them.
void NameArjMethod(const HeaderBlock& block, std::string& name) {
    if (block[kArjFileTypeOffset] == kArjDirectoryType) {
        name = "directory";
        return;
    }
    static const char* const kNames[] = {"stored", "most", "medium", "fast", "fastest"};
    const unsigned method = block[kArjMethodOffset];
    if (method < sizeof kNames / sizeof kNames[0]) {
        name = kNames[method];
    } else {
        name = "method " + std::to_string(method);
    }
}

// The name: from 4 + first-header size to its NUL, within the basic header
// (which ends at 4 + basic size). The block holds it unless it is long; then
// the header is read from the file, and a closed file leaves the block's part.
// Returns false where the file ends before the name does.
bool ArjPath(const EntryContext& entry, std::string& path) {
    const HeaderBlock& block = entry.block;
    const std::size_t nameOffset = ArjNameOffset(block);
    const std::size_t headerEnd = kArjBasicHeaderStart + ReadU16(block, kArjHeaderSizeOffset);
    if (!entry.Holds(0, kArjBasicHeaderStart + 1)) {
        path.clear();  // where the name lies and where the header ends are not known
        return false;
    }
    if (nameOffset >= headerEnd) {
        path.clear();
        return true;
    }
    const std::size_t validEnd = std::min(entry.blockBytes, kHeaderBlockSize);
    const std::size_t blockEnd = std::min(headerEnd, validEnd);
    const auto* blockName = reinterpret_cast<const char*>(block.data() + std::min(nameOffset, kHeaderBlockSize));
    const int nul = nameOffset < blockEnd ? FindNul(block, nameOffset, blockEnd - nameOffset) : -1;
    if (nul >= 0 || headerEnd <= validEnd) {
        const std::size_t inBlock = nameOffset < blockEnd ? blockEnd - nameOffset : 0;
        path.assign(blockName, nul >= 0 ? static_cast<std::size_t>(nul) : inBlock);
        return true;
    }
    const std::string bytes = entry.HeaderBytes(nameOffset, headerEnd - nameOffset);
    if (bytes.size() + nameOffset <= validEnd) {
        path.assign(blockName, blockEnd > nameOffset ? blockEnd - nameOffset : 0);
        return !entry.EndsBefore(headerEnd, validEnd);
    }
    const std::size_t end = bytes.find('\0');
    path.assign(bytes, 0, end == std::string::npos ? bytes.size() : end);
    return end != std::string::npos || !entry.EndsBefore(headerEnd, nameOffset + bytes.size());
}

void ArjDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const unsigned char host = block[kArjHostOsOffset];
    const bool pathHeld = ArjPath(entry, info.path);
    // Unix writes UTF-8 names; its "\" is a character of the name.
    if (host == kArjHostUnix) {
        info.pathIsUtf8 = IsValidUtf8(info.path);
    } else {
        UseForwardSlashes(info.path);
    }
    info.host = ArjHost(host);
    info.isDirectory = block[kArjFileTypeOffset] == kArjDirectoryType;
    info.isEncrypted = (block[kArjFlagsOffset] & kArjFlagGarbled) != 0;
    // The file mode at 30: a Unix mode from Unix, DOS attribute bits
    // elsewhere; none where the file ends before it.
    const std::uint16_t mode = ReadU16(block, kArjFileModeOffset);
    if (entry.Holds(kArjFileModeOffset, 2)) {
        info.hasUnixMode = host == kArjHostUnix;
        info.hasDosAttributes = !info.hasUnixMode;
        (info.hasUnixMode ? info.unixMode : info.dosAttributes) = mode;
    }
    info.splitBefore = (block[kArjFlagsOffset] & kArjFlagExtFile) != 0;
    info.splitAfter = (block[kArjFlagsOffset] & kArjFlagVolume) != 0;
    info.originalSize = ArjOriginalSize(block);
    info.storedSize = ArjCompressedSize(block);
    info.checkValue = ArjCrc32(block);
    info.checkValueBits = 32;
    NameArjMethod(block, info.method);
    if (HasUnixTime(block)) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = ArjUnixTime(block);
    } else {
        info.timeKind = EntryTimeKind::kDos;
        info.dosDate = ArjDosDate(block);
        info.dosTime = ArjDosTime(block);
    }

    // What a cut header lacks. The host byte says how the name and the time
    // are read, the file type what the entry is.
    const std::size_t basicSize = ReadU16(block, kArjHeaderSizeOffset);
    info.headerCut = !entry.Holds(0, kArjBasicHeaderStart) || !entry.Holds(0, kArjBasicHeaderStart + basicSize);
    const bool hostHeld = entry.Holds(kArjHostOsOffset, 1);
    MarkUnknown(info, kFieldPath, !pathHeld || !hostHeld);
    MarkUnknown(info, kFieldAttributes, !entry.Holds(kArjHostOsOffset, kArjFileTypeOffset + 1 - kArjHostOsOffset));
    MarkUnknown(info, kFieldMethod, !entry.Holds(kArjMethodOffset, kArjFileTypeOffset + 1 - kArjMethodOffset));
    MarkUnknown(info, kFieldTime, !hostHeld || !entry.Holds(kArjTimeOffset, 4));
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kArjCompressedSizeOffset, 4));
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kArjOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kArjCrc32Offset, 4));
    // The archive's own header has no data.
    if (!info.headerCut && block[kArjFileTypeOffset] != kArjArchiveHeaderType) info.dataOffset = ArjDataOffset(entry, nullptr);
}

DataPlace ArjDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    const HeaderBlock& block = entry.block;
    DataPlace place;
    place.method = block[kArjMethodOffset];
    // arj compresses each volume's part of a member apart and gives it the
    // part's size and CRC-32 (arj t tests a middle volume alone).
    place.partIsWhole = (block[kArjFlagsOffset] & (kArjFlagVolume | kArjFlagExtFile)) != 0;
    place.offset = ArjDataOffset(entry, &place.problem);
    place.found = place.offset >= 0;
    return place;
}

// Whether the archive is one volume of a set (arj a -v): another follows it
// (its own header says so), or its first member began in the one before.
// The headers do not number the volumes: NAME.ARJ, NAME.A01, ... do.
bool IsVolumeOfASet(const EndContext& end) {
    std::string first(kHeaderBlockSize, '\0');
    first.resize(end.file.readAt(end.file.handle, end.archiveStart, first));
    const auto* bytes = reinterpret_cast<const unsigned char*>(first.data());
    if (first.size() <= kArjFlagsOffset || (bytes[kArjFlagsOffset] & kArjFlagVolume) != 0) {
        return first.size() > kArjFlagsOffset;
    }
    // The first member's header follows the archive's own, which has no data
    // (an extended header of its own would put it elsewhere: then no flag is
    // seen, and nothing is said).
    const std::int64_t member = end.archiveStart + ReadU16(bytes, first.size(), kArjHeaderSizeOffset) + kArjHeaderOverhead;
    std::string header(kArjFlagsOffset + 1, '\0');
    header.resize(end.file.readAt(end.file.handle, member, header));
    const auto* memberBytes = reinterpret_cast<const unsigned char*>(header.data());
    return header.size() > kArjFlagsOffset && HasBytesAt(memberBytes, header.size(), 0, kArjId) &&
           (memberBytes[kArjFlagsOffset] & kArjFlagExtFile) != 0;
}

// The walk ends properly at a header of basic size 0.
Finding ArjClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead >= 4 && HasArjId(end.block) && ReadU16(end.block, kArjHeaderSizeOffset) == 0) {
        Finding finding;
        finding.archiveEnd = at + 4;  // the id and the size 0
        finding.inVolumeSet = IsVolumeOfASet(end);
        return finding;
    }
    if (end.bytesRead == 0) return Damage(at, "the end of archive header is missing");
    if (!HasArjId(end.block)) return Damage(at, "not a header");
    return Damage(at, "a header of negative size");
}

// The basic header (from offset 4, its basic size long) is followed by its
// CRC-32, and each extended header by the CRC-32 of its bytes; the chain
// must end (a size of 0) inside the file.
Finding ArjCheckHeader(const EntryContext& entry) {
    const std::size_t basicSize = ReadU16(entry.block, kArjHeaderSizeOffset);
    // The basic header, its CRC-32 and the first extended header's size, in one read.
    std::string spill;
    const std::string_view header =
        entry.HeaderView(kArjBasicHeaderStart, basicSize + kArjBasicCrcLength + kArjExtensionSizeLength, spill);
    const std::int64_t at = entry.position - 1;
    if (header.size() < basicSize + kArjBasicCrcLength + kArjExtensionSizeLength) {
        return Damage(at, "the header is cut short");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    if (Crc32(bytes, basicSize) != ReadU32(bytes, header.size(), basicSize)) return Damage(at, "header CRC error");
    std::size_t sizeOffset = kArjFirstExtensionSizeOffset + basicSize;
    std::size_t size = ReadU16(bytes, header.size(), basicSize + kArjBasicCrcLength);
    for (unsigned number = 1; size != 0; ++number) {
        // The extended header, its CRC-32 and the next one's size, in one read.
        const std::size_t crcEnd = size + kArjExtensionCrcLength;
        const std::string extension = entry.HeaderBytes(sizeOffset + kArjExtensionSizeLength,
                                                        crcEnd + kArjExtensionSizeLength);
        const auto* data = reinterpret_cast<const unsigned char*>(extension.data());
        const auto which = [number] { return "extended header " + std::to_string(number); };
        if (extension.size() < crcEnd) return Damage(at, which() + " is cut short");
        if (Crc32(data, size) != ReadU32(data, extension.size(), size)) return Damage(at, which() + ": CRC error");
        if (extension.size() < crcEnd + kArjExtensionSizeLength) return Damage(at, "the header is cut short");
        sizeOffset += size + static_cast<std::size_t>(kArjExtensionOverhead);
        size = ReadU16(data, extension.size(), crcEnd);
    }
    return Finding{};
}

bool ArjSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kArjId);
}

// Comments: in the basic header after the name, to their own NUL; the
// archive's in the archive header, each member's in its file header.
std::string ArjCommentOf(std::string_view basic) {
    if (basic.empty()) return {};
    const unsigned firstHeaderSize = static_cast<unsigned char>(basic[0]);
    const std::size_t nameAt = firstHeaderSize >= kArjEarlyFirstHeaderSize ? firstHeaderSize : kArjEarlyFirstHeaderSize;
    const std::size_t nameEnd = basic.find('\0', std::min(nameAt, basic.size()));
    if (nameEnd == std::string_view::npos) return {};
    const std::size_t commentEnd = basic.find('\0', nameEnd + 1);
    return std::string(
        basic.substr(nameEnd + 1, (commentEnd == std::string_view::npos ? basic.size() : commentEnd) - nameEnd - 1));
}

void ArjArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    std::string header(kArjBasicHeaderStart, '\0');
    header.resize(file.readAt(file.handle, start, header));
    if (header.size() < kArjBasicHeaderStart || !HasBytesAt(reinterpret_cast<const unsigned char*>(header.data()),
                                                             header.size(), 0, kArjId)) {
        return;
    }
    std::string basic(ReadU16(reinterpret_cast<const unsigned char*>(header.data()), header.size(), kArjHeaderSizeOffset),
                      '\0');
    basic.resize(basic.empty() ? 0 : file.readAt(file.handle, start + static_cast<std::int64_t>(kArjBasicHeaderStart), basic));
    SetComment(comment, ArjCommentOf(basic), false);
}

void ArjEntryComment(const EntryContext& entry, CommentText& comment) {
    std::string spill;
    SetComment(comment,
               ArjCommentOf(entry.HeaderView(kArjBasicHeaderStart, ReadU16(entry.block, kArjHeaderSizeOffset), spill)),
               false);
}

}  // namespace

// Methods 1 to 3 differ only in how hard the writer looked for matches.
constexpr MethodRow kArjMethods[] = {
    // number, -, label, name, factory, variant (the dictionary's bits)
    {0, {}, "stored", "stored", MakeStoredDecoder, 0},
    {1, {}, "most", "most", MakeStaticHuffmanDecoder, 16},
    {2, {}, "medium", "medium", MakeStaticHuffmanDecoder, 16},
    {3, {}, "fast", "fast", MakeStaticHuffmanDecoder, 16},
    {4, {}, "fastest", "fastest", MakeArjFastestDecoder, 0},
};

constexpr FormatRules kArjRules = RulesBuilder(KindArj)
                                      .Names("arj", "ARJ")
                                      .RecognitionPriority(1)
                                      .Extensions("ARJ")
                                      .HeaderChain(HasArjId, IsLocalHeader)
                                      .NextPosition(ArjNextPosition)
                                      .EntryName(ArjEntryName)
                                      .Sizes(ArjSizes)
                                      .Stamp(ArjStamp)
                                      .MethodLabel(ArjMethodLabel)
                                      .CheckValue(ArjCheckValue, kCrc32Zip)
                                      .Methods(kArjMethods)
                                      .Describe(ArjDescribe)
                                      .ClassifyEnd(ArjClassifyEnd)
                                      .SignatureAt(ArjSignatureAt)
                                      .CheckHeader(ArjCheckHeader)
                                      .DataPlaceRule(ArjDataPlace)
                                      .SettleEntry(ArjSettleEntry)
                                      .IsEntry(ArjIsEntry)
                                      .ArchiveComment(ArjArchiveComment)
                                      .EntryComment(ArjEntryComment)
                                      .Build();

}  // namespace detail
}  // namespace archives
