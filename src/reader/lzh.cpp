// LZH: a chain of entry headers, each followed by its packed data, ended by a
// header-size byte of 0. Byte 20 is the header level. Levels 0 and 1 are read
// with the level-0 layout:
//
//   0  header size h (bytes after the first two)   15  DOS time
//   1  header checksum                               17  DOS date
//   2  method "-lh5-" and the like                   20  level
//   7  packed size                                   21  name length n
//  11  original size                                 22  name (n bytes)
//                                                    22+n CRC-16, when h = n + 22
//
// Level-1 headers put an OS byte and extended headers after the CRC, so h is
// larger and their check value reads as 0.
//
// Level 2, the default of jlha and of today's Unix lha, keeps the method and
// sizes where level 0 has them but differs around them:
//
//   0  total header size (16 bits)   21  CRC-16 of the data
//  15  Unix time (UTC)               23  OS id
//  20  level (2)                     24  extended headers: 16-bit size (0 ends
//                                        them), type, data; 01h file name,
//                                        02h directory name, FFh-separated
//
// Level 3 keeps the fixed part of level 2 but has 32-bit sizes:
//
//   0  header-size unit (16 bits, 4)  24  total header size (32 bits)
//  20  level (3)                      28  extended headers: 32-bit size (0
//                                         ends them), type, data; the types
//                                         of level 2
#include "checksums.h"
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kLzhHeaderSizeOffset = 0;
constexpr std::size_t kLzhMethodOffset = 2;
constexpr std::size_t kLzhMethodLength = 5;
constexpr std::size_t kLzhPackedSizeOffset = 7;
constexpr std::size_t kLzhOriginalSizeOffset = 11;
constexpr std::size_t kLzhTimeOffset = 15;
constexpr std::size_t kLzhDateOffset = 17;
constexpr std::size_t kLzhLevelOffset = 20;
constexpr std::size_t kLzhNameLengthOffset = 21;
constexpr std::size_t kLzhNameOffset = 22;
constexpr int kLzhBareHeaderSize = 22;  // h of a header that ends with the CRC-16
constexpr std::int64_t kLzhSizeFieldsLength = 2;
constexpr unsigned char kLzhMethodLead = '-';

constexpr unsigned char kLzhLevel2 = 2;
constexpr unsigned char kLzhLevel3 = 3;
constexpr unsigned char kLzhFirstUnknownLevel = 4;
// Levels 2 and 3.
constexpr std::size_t kLzh2UnixTimeOffset = 15;
constexpr std::size_t kLzh2Crc16Offset = 21;
constexpr std::size_t kLzh2FirstExtensionOffset = 24;
// Level 3.
constexpr std::uint16_t kLzh3SizeUnit = 4;
constexpr std::size_t kLzh3TotalSizeOffset = 24;
constexpr std::size_t kLzh3FirstExtensionOffset = 28;
// A level-3 header longer than this (far beyond what writers put in one) is
// not read whole.
constexpr std::size_t kLzh3LongestHeader = std::size_t{1} << 20;
// A level-1 or level-2 extended header: its size (which counts these three
// bytes), type, data.
constexpr std::size_t kExtensionSizeLength = 2;
constexpr std::size_t kExtensionDataOffset = 3;
constexpr unsigned char kExtensionFileName = 0x01;
constexpr unsigned char kExtensionDirectoryName = 0x02;
constexpr unsigned char kLzhPathSeparator = 0xFF;
constexpr unsigned char kPathSeparator = '/';

// The header's fields, read here only: the getters and the step take them
// as the DOS listing read them (the sizes signed), the description as whole
// unsigned values. Levels 0 and 1 give the base header's size in a byte,
// levels 2 and 3 a 16-bit word there (level 3: the unit of its sizes).
int BaseHeaderSize(const HeaderBlock& block) { return block[kLzhHeaderSizeOffset]; }
std::uint16_t HeaderSizeWord(const HeaderBlock& block) { return ReadU16(block, kLzhHeaderSizeOffset); }
const char* LzhMethodId(const HeaderBlock& block) { return reinterpret_cast<const char*>(&block[kLzhMethodOffset]); }
std::uint32_t LzhPackedSize(const HeaderBlock& block) { return ReadU32(block, kLzhPackedSizeOffset); }
std::uint32_t LzhOriginalSize(const HeaderBlock& block) { return ReadU32(block, kLzhOriginalSizeOffset); }
std::uint16_t LzhDosTime(const HeaderBlock& block) { return ReadU16(block, kLzhTimeOffset); }
std::uint16_t LzhDosDate(const HeaderBlock& block) { return ReadU16(block, kLzhDateOffset); }
int LzhLevel(const HeaderBlock& block) { return block[kLzhLevelOffset]; }
int LzhNameLength(const HeaderBlock& block) { return block[kLzhNameLengthOffset]; }
// Levels 2 and 3.
std::uint32_t LzhUnixTime(const HeaderBlock& block) { return ReadU32(block, kLzh2UnixTimeOffset); }
std::uint16_t LzhDataCrc16(const HeaderBlock& block) { return ReadU16(block, kLzh2Crc16Offset); }

bool HasMethod(const HeaderBlock& block) { return block[kLzhMethodOffset] == kLzhMethodLead; }

bool IsLevel2(const HeaderBlock& block) { return LzhLevel(block) == kLzhLevel2; }

bool IsLevel3(const HeaderBlock& block) { return LzhLevel(block) == kLzhLevel3; }

// Levels 2 and 3: the name and the Unix time in extended headers and the
// fixed part; the CRC-16 of the data at 21.
bool HasExtendedLayout(const HeaderBlock& block) { return IsLevel2(block) || IsLevel3(block); }

// Levels above 3 are not read.
bool HasKnownLevel(const HeaderBlock& block) { return LzhLevel(block) < kLzhFirstUnknownLevel; }

std::uint32_t Level3TotalSize(const HeaderBlock& block) { return ReadU32(block, kLzh3TotalSizeOffset); }

// A level-3 header has the unit 4 at 0 and holds at least its fixed part.
bool IsSoundLevel3(const HeaderBlock& block) {
    return HeaderSizeWord(block) == kLzh3SizeUnit && Level3TotalSize(block) >= kLzh3FirstExtensionOffset;
}

bool HasReadableLevel(const HeaderBlock& block) {
    return HasKnownLevel(block) && (!IsLevel3(block) || IsSoundLevel3(block));
}

// A method id as every writer of the kind writes one: "-", three letters or
// digits ("lh5", "lzs", "pm2", "lhd"), "-". A first header is held to the
// whole id; later ones to its first byte, as a damaged id is told by the
// header's check.
bool HasMethodId(const HeaderBlock& block) {
    const auto idByte = [&](std::size_t i) { return block[kLzhMethodOffset + i]; };
    const auto isLetterOrDigit = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    return idByte(0) == kLzhMethodLead && isLetterOrDigit(idByte(1)) && isLetterOrDigit(idByte(2)) &&
           isLetterOrDigit(idByte(3)) && idByte(kLzhMethodLength - 1) == kLzhMethodLead;
}

bool IsFirstHeader(const HeaderBlock& block) { return HasMethodId(block) && HasReadableLevel(block); }

bool IsEntryHeader(const HeaderBlock& block) {
    return HasMethod(block) && BaseHeaderSize(block) != 0 && HasReadableLevel(block);
}

// Level 3's sizes are unsigned 32-bit fields; the other levels read the
// packed size as signed. The sums are 64-bit.
std::int64_t LzhNextPosition(std::int64_t position, const HeaderBlock& block) {
    if (IsLevel3(block)) {
        return position + static_cast<std::int64_t>(Level3TotalSize(block)) +
               static_cast<std::int64_t>(LzhPackedSize(block));
    }
    if (IsLevel2(block)) {
        return position + HeaderSizeWord(block) + static_cast<std::int32_t>(LzhPackedSize(block));
    }
    return position + BaseHeaderSize(block) + kLzhSizeFieldsLength + static_cast<std::int32_t>(LzhPackedSize(block));
}

// Where the extended headers of levels 2 and 3 start, and how wide their
// size fields are; a record is its size, its type and its data, the size
// counting all three.
struct ExtensionLayout {
    std::size_t first;
    std::size_t sizeLength;
    std::size_t DataOffset() const { return sizeLength + 1; }
    std::size_t SizeAt(const unsigned char* bytes, std::size_t size, std::size_t at) const {
        return sizeLength == 2 ? ReadU16(bytes, size, at) : ReadU32(bytes, size, at);
    }
};

constexpr ExtensionLayout kLevel2Layout = {kLzh2FirstExtensionOffset, kExtensionSizeLength};
constexpr ExtensionLayout kLevel3Layout = {kLzh3FirstExtensionOffset, 4};

// The layout and the total header size of a level-2 or level-3 header.
ExtensionLayout LayoutOf(const HeaderBlock& block) { return IsLevel3(block) ? kLevel3Layout : kLevel2Layout; }

std::size_t TotalHeaderSize(const HeaderBlock& block) {
    return IsLevel3(block) ? Level3TotalSize(block) : HeaderSizeWord(block);
}

// How a walk of the extended headers of levels 2 and 3 ended.
struct ExtensionChain {
    enum class End { kClosed, kRunsPast, kTooSmall } end = End::kClosed;
    std::size_t tooSmallSize = 0;  // kTooSmall: the size that is
    // The data of the first record of type 00h with room for a CRC-16 (the
    // header's CRC), from the header's first byte; 0: none.
    std::size_t headerCrcAt = 0;

    // The problem in words, for a walk over the whole header: empty where
    // the chain closes inside it.
    std::string Problem() const {
        switch (end) {
            case End::kClosed: return "";
            case End::kTooSmall: return "an extended header of size " + std::to_string(tooSmallSize);
            default: return "the extended headers run past the end of the header";
        }
    }
};

constexpr unsigned char kExtensionHeaderCrc = 0x00;

// Levels 2 and 3: the extended headers among the header's first `end` bytes
// at `bytes` (the block's, or the whole header's), walked by this function
// alone for every use: the getters' name, the description, the header check
// and the OS-9/68K size. From the first size field (at 24, or at 28 for
// level 3), each record is its size (16 or 32 bits), its type and its data,
// the size counting all three; a size of 0 closes the chain (bytes after it
// are padding). Calls take(type, dataOffset, dataLength) for each record
// whose type lies within `end`, its data cut at `end`. The chain is sound
// over the whole header where each size at least covers its size field and
// type and leaves room for the next size field within `end`, and the chain
// closes there; over the block alone, a chain that runs past it is no news.
template <typename Take>
ExtensionChain WalkExtensions(const unsigned char* bytes, std::size_t end, const ExtensionLayout& layout, Take take) {
    ExtensionChain chain;
    const std::size_t dataOffset = layout.DataOffset();
    std::size_t at = layout.first;
    for (;;) {
        if (at > end || end - at < layout.sizeLength) break;
        const std::size_t size = layout.SizeAt(bytes, end, at);
        if (size == 0) return chain;
        if (size < dataOffset) {
            chain.end = ExtensionChain::End::kTooSmall;
            chain.tooSmallSize = size;
            return chain;
        }
        if (end - at < dataOffset) break;
        const unsigned char type = bytes[at + layout.sizeLength];
        if (type == kExtensionHeaderCrc && chain.headerCrcAt == 0 && size >= dataOffset + 2) {
            chain.headerCrcAt = at + dataOffset;
        }
        take(type, at + dataOffset, std::min(size, end - at) - dataOffset);
        if (size > end - at) break;
        at += size;
    }
    chain.end = ExtensionChain::End::kRunsPast;
    return chain;
}

// A walk for the chain's soundness alone.
ExtensionChain CheckExtensions(const unsigned char* bytes, std::size_t end, const ExtensionLayout& layout) {
    return WalkExtensions(bytes, end, layout, [](unsigned char, std::size_t, std::size_t) {});
}

// Where one extended header's data lies, cut to the block and to the header.
struct Extension {
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;
};

// The level-2 and level-3 name: the directory name with "/" for each FFh,
// then the file name, one "/" between them. Only the bytes inside the block
// count.
NameField ExtendedName(const HeaderBlock& block, NameScratch& scratch) {
    const std::size_t headerEnd = std::min(TotalHeaderSize(block), kHeaderBlockSize);
    Extension fileName;
    Extension directoryName;
    bool haveFileName = false;
    bool haveDirectoryName = false;
    WalkExtensions(block.data(), headerEnd, LayoutOf(block),
                     [&](unsigned char type, std::size_t dataOffset, std::size_t dataLength) {
                         // The first of each kind names the entry.
                         if (type == kExtensionFileName && !haveFileName) {
                             fileName = {dataOffset, dataLength};
                             haveFileName = true;
                         } else if (type == kExtensionDirectoryName && !haveDirectoryName) {
                             directoryName = {dataOffset, dataLength};
                             haveDirectoryName = true;
                         }
                     });

    std::size_t length = 0;
    for (std::size_t i = 0; i < directoryName.dataLength; ++i) {
        const unsigned char c = block[directoryName.dataOffset + i];
        scratch[length++] = c == kLzhPathSeparator ? kPathSeparator : c;
    }
    // lha ends every directory component with FFh; a name without it gets one.
    if (length != 0 && fileName.dataLength != 0 && scratch[length - 1] != kPathSeparator) {
        scratch[length++] = kPathSeparator;
    }
    for (std::size_t i = 0; i < fileName.dataLength; ++i) scratch[length++] = block[fileName.dataOffset + i];

    NameField field;
    field.assembled = true;
    field.length = static_cast<std::int16_t>(length);
    field.copyable = length;
    return field;
}

NameField LzhEntryName(const HeaderBlock& block, NameScratch& scratch) {
    if (HasExtendedLayout(block)) return ExtendedName(block, scratch);
    return NameOfLength(kLzhNameOffset, LzhNameLength(block));
}

void LzhSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(LzhOriginalSize(block));
    storedSize = static_cast<std::int32_t>(LzhPackedSize(block));
}

EntryStamp LzhStamp(const HeaderBlock& block) {
    if (HasExtendedLayout(block)) return StampFromUnixTime(LzhUnixTime(block));
    return StampFromDosWords(LzhDosDate(block), LzhDosTime(block));
}

void LzhMethodLabel(const HeaderBlock& block, std::string& label) {
    label.replace(0, kLzhMethodLength, LzhMethodId(block), kLzhMethodLength);
}

std::uint32_t LzhCheckValue(const HeaderBlock& block) {
    if (HasExtendedLayout(block)) return LzhDataCrc16(block);
    // Only a header that ends with the CRC-16 has it in a known place. With a
    // name longer than 104 bytes it lies beyond the block; ReadU16 gives 0.
    const int nameLength = LzhNameLength(block);
    if (BaseHeaderSize(block) - nameLength != kLzhBareHeaderSize) return 0;
    return ReadU16(block, kLzhNameOffset + static_cast<std::size_t>(nameLength));
}

// ---------------------------------------------------------------------------
// The entry described in full, from the whole header.

constexpr std::size_t kLzhLevel1FixedSize = 27;      // 24 + OS id + first extension size, without the name
constexpr std::size_t kLzh2OsIdOffset = 23;
// A level-0 header may go on after the CRC-16 with an OS id; Unix writers put
// a minor version, a Unix time, mode, user and group id after a "U" (12 bytes).
constexpr std::size_t kLzh0UnixExtensionSize = 12;
constexpr std::size_t kLzh0UnixTimeInExtension = 2;
constexpr unsigned char kExtensionUnixTime = 0x54;
constexpr unsigned char kExtensionDosAttributes = 0x40;
constexpr unsigned char kExtensionUnixMode = 0x50;
constexpr std::size_t kLzh0UnixModeInExtension = 6;  // after the OS id, the minor version and the time
constexpr std::size_t kLzhAttributeOffset = 19;      // levels 0 and 1: the DOS attribute byte
// A Unix symbolic link is stored as "name|target" with the mode's file type
// saying link (lha and lhasa on Unix).
constexpr std::uint32_t kUnixFileTypeMask = 0xF000;
constexpr std::uint32_t kUnixSymbolicLink = 0xA000;
constexpr char kLinkSeparator = '|';
constexpr std::size_t kUnixTimeLength = 4;
constexpr unsigned char kLzhOsUnix = 'U';
constexpr char kDirectoryMethod[] = "-lhd-";
// LHA for OS-9/68K writes level-2 headers whose size leaves out 2 bytes:
// the chain's closing size field lies just past the size the header gives.
constexpr unsigned char kLzhOsOs9On68k = 'K';
constexpr std::size_t kOs9On68kShortfall = 2;

unsigned char Level2OsId(const HeaderBlock& block) { return block[kLzh2OsIdOffset]; }
bool IsOs9On68kLevel2(const HeaderBlock& block) { return IsLevel2(block) && Level2OsId(block) == kLzhOsOs9On68k; }

std::uint16_t U16At(std::string_view bytes, std::size_t offset) {
    return ReadU16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), offset);
}

std::uint32_t U32At(std::string_view bytes, std::size_t offset) {
    return ReadU32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), offset);
}

// What the extended headers tell; the first of each type counts.
struct Extensions {
    bool haveName = false, haveDirectory = false, haveUnixTime = false;
    std::string name, directory;
    std::uint32_t unixTime = 0;
    bool haveDosAttributes = false, haveUnixMode = false;
    std::uint32_t dosAttributes = 0, unixMode = 0;

    void Take(unsigned char type, const std::string& data) {
        if (type == kExtensionFileName && !haveName) {
            name = data;
            haveName = true;
        } else if (type == kExtensionDirectoryName && !haveDirectory) {
            directory = data;
            haveDirectory = true;
        } else if (type == kExtensionUnixTime && !haveUnixTime && data.size() >= kUnixTimeLength) {
            unixTime = U32At(data, 0);
            haveUnixTime = true;
        } else if (type == kExtensionDosAttributes && !haveDosAttributes && data.size() >= 2) {
            dosAttributes = U16At(data, 0);
            haveDosAttributes = true;
        } else if (type == kExtensionUnixMode && !haveUnixMode && data.size() >= 2) {
            unixMode = U16At(data, 0);
            haveUnixMode = true;
        }
    }
};

// The host system an OS id names (lhasa's list).
HostSystem HostFromOsId(unsigned char id) {
    switch (id) {
        case 'M': return HostSystem::kDos;
        case 'U': return HostSystem::kUnix;
        case 'w': case 'W': return HostSystem::kWindows;  // Windows 95, Windows NT
        case 'm': return HostSystem::kMac;
        case '2': return HostSystem::kOs2;
        case 'A': return HostSystem::kAmiga;
        // Atari, Java, CP/M, FLEX, Runser, Towns OS, OS-9, OS-9/68K, OS/386, Human68K
        case 'a': case 'J': case 'C': case 'F': case 'R': case 'T': case '9': case 'K': case '3': case 'H':
            return HostSystem::kOther;
        default: return HostSystem::kUnknown;  // 0 among them: jlha's "generic"
    }
}

// Levels 2 and 3: the extended headers inside the whole header, cut where
// it ends, as the header block's name rule cuts them at the block's end.

// The first bytes of a level-2 or level-3 header, up to its total size (a
// level-3 header to at most kLzh3LongestHeader): from the block and then the
// file; fewer at the end of the file or once it is closed.
std::string ExtendedHeader(const EntryContext& entry) {
    return entry.Slice(0, std::min(TotalHeaderSize(entry.block), kLzh3LongestHeader));
}

// How a walk of level 1's extended headers ended.
struct Level1Chain {
    enum class End { kClosed, kTooSmall, kPastPackedSize, kCut } end = End::kClosed;
    unsigned number = 0;      // the record that ended it, from 1
    std::size_t size = 0;     // and its size
    std::uint64_t taken = 0;  // the bytes of the records passed
    // kCut: the header's bytes wanted and got, from its first byte.
    std::size_t wanted = 0, got = 0;

    std::string Problem() const {
        const std::string which = "extended header " + std::to_string(number);
        switch (end) {
            case End::kClosed: return "";
            case End::kTooSmall: return which + " of size " + std::to_string(size);
            case End::kPastPackedSize: return "the extended headers run past the entry's packed size";
            default: return which + " is cut short";
        }
    }
};

// Level 1: the extended headers follow the base header of `baseSize` bytes
// in the file, the first one's size (`firstSize`) in the base header's last
// two bytes. Seen from that size field they are laid out as at level 2.
// They are counted in the packed size, which bounds them. Walked by this
// function alone, for the description and the header check: a size of 0
// closes the chain; one below 3, one that would pass the packed size, or
// the end of the file ends it. Each record (type, data, next size) comes
// from `read`, the header's bytes from offset `readFrom` that the caller
// read already, where they hold it, else from the file (which tells where
// it ends: the block holds blanks past it), or from the block once the file
// is closed. Calls take(type, data, dataLength) for each whole record.
template <typename Take>
Level1Chain WalkLevel1Extensions(const EntryContext& entry, std::size_t baseSize, std::size_t firstSize,
                                 std::string_view read, std::size_t readFrom, Take take) {
    Level1Chain chain;
    const std::uint32_t packedSize = LzhPackedSize(entry.block);
    std::size_t size = firstSize;
    std::size_t at = baseSize;  // the record's type byte
    std::string fetched;
    for (unsigned number = 1; size != 0; ++number) {
        chain.number = number;
        chain.size = size;
        if (size < kExtensionDataOffset) {
            chain.end = Level1Chain::End::kTooSmall;
            return chain;
        }
        if (size > packedSize - chain.taken) {
            chain.end = Level1Chain::End::kPastPackedSize;
            return chain;
        }
        const unsigned char* record = nullptr;
        const std::size_t inRead = at - readFrom;
        if (at >= readFrom && inRead <= read.size() && size <= read.size() - inRead) {
            record = reinterpret_cast<const unsigned char*>(read.data()) + inRead;
        } else {
            fetched = entry.file.handle != nullptr ? entry.HeaderBytes(at, size) : entry.Slice(at, size);
            if (fetched.size() < size) {
                chain.end = Level1Chain::End::kCut;
                chain.wanted = at + size;
                chain.got = at + fetched.size();
                return chain;
            }
            record = reinterpret_cast<const unsigned char*>(fetched.data());
        }
        take(record[0], record + 1, size - kExtensionDataOffset);
        chain.taken += size;
        at += size;
        size = ReadU16(record, size, size - kExtensionSizeLength);
    }
    return chain;
}

// The directory ("/" for each FFh) and the name, one "/" between them.
std::string JoinedPath(const std::string& directory, const std::string& name) {
    std::string path = directory;
    std::replace(path.begin(), path.end(), static_cast<char>(kLzhPathSeparator), static_cast<char>(kPathSeparator));
    if (!path.empty() && !name.empty() && path.back() != static_cast<char>(kPathSeparator)) {
        path += static_cast<char>(kPathSeparator);
    }
    return path + name;
}

// The attributes as stored, and a symbolic link's target apart from its
// name.
void TakeAttributes(const Extensions& extensions, EntryInfo& info) {
    info.hasDosAttributes = extensions.haveDosAttributes;
    info.dosAttributes = extensions.dosAttributes;
    info.hasUnixMode = extensions.haveUnixMode;
    info.unixMode = extensions.unixMode;
    if (!extensions.haveUnixMode || (extensions.unixMode & kUnixFileTypeMask) != kUnixSymbolicLink) return;
    const std::size_t separator = info.path.find(kLinkSeparator);
    if (separator == std::string::npos) return;
    info.linkTarget = info.path.substr(separator + 1);
    info.path.resize(separator);
}

// Levels 0 and 1: the base header of h + 2 bytes, the name at 22, the CRC-16
// after it, then (level 1, or a level-0 header that goes on) the OS id.
void DescribeLevel0Or1(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const std::size_t baseSize = static_cast<std::size_t>(BaseHeaderSize(block)) + kLzhSizeFieldsLength;
    std::string spill;
    const std::string_view base = entry.SliceView(0, baseSize, spill);
    const std::size_t nameLength = LzhNameLength(block);
    const std::size_t nameEnd = kLzhNameOffset + nameLength;
    std::string name(base.substr(std::min(kLzhNameOffset, base.size()), nameLength));
    // DOS writers put "\" between components; lhasa shows "/".
    std::replace(name.begin(), name.end(), '\\', static_cast<char>(kPathSeparator));

    if (nameEnd + kExtensionSizeLength <= base.size()) info.checkValue = U16At(base, nameEnd);
    const std::size_t osIdOffset = nameEnd + kExtensionSizeLength;
    const bool hasOsId = osIdOffset < base.size();
    const unsigned char osId = hasOsId ? static_cast<unsigned char>(base[osIdOffset]) : 0;
    info.host = HostFromOsId(osId);

    info.timeKind = EntryTimeKind::kDos;
    info.dosDate = LzhDosDate(block);
    info.dosTime = LzhDosTime(block);

    const std::uint32_t packedSize = LzhPackedSize(block);
    info.storedSize = packedSize;
    Extensions extensions;
    bool extensionsCut = false;
    const bool level0 = LzhLevel(block) == 0;
    if (level0) {
        if (hasOsId && osId == kLzhOsUnix && base.size() - osIdOffset >= kLzh0UnixExtensionSize) {
            extensions.unixTime = U32At(base, osIdOffset + kLzh0UnixTimeInExtension);
            extensions.haveUnixTime = true;
            extensions.unixMode = U16At(base, osIdOffset + kLzh0UnixModeInExtension);
            extensions.haveUnixMode = true;
        }
    } else if (base.size() == baseSize && baseSize >= nameLength + kLzhLevel1FixedSize) {
        const Level1Chain chain =
            WalkLevel1Extensions(entry, baseSize, U16At(base, baseSize - kExtensionSizeLength), entry.BlockView(), 0,
                                 [&](unsigned char type, const unsigned char* data, std::size_t length) {
                                     extensions.Take(type, std::string(reinterpret_cast<const char*>(data), length));
                                 });
        info.storedSize = packedSize - chain.taken;
        extensionsCut = chain.end == Level1Chain::End::kCut && entry.EndsBefore(chain.wanted, chain.got);
    }
    if (extensions.haveName) {
        name = extensions.name;
    }
    info.path = JoinedPath(extensions.directory, name);
    if (extensions.haveUnixTime) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = extensions.unixTime;
    }

    // What a cut header lacks: the fields past the cut (nothing after the
    // name length where that did not come), and what the extensions that
    // did not come would have told: at level 1 a Unix time and the stored
    // size without them; at level 0 a Unix time.
    const bool baseCut = entry.EndsBefore(baseSize, base.size());
    const bool lengthHeld = entry.Holds(kLzhNameLengthOffset, 1);
    info.headerCut = baseCut || extensionsCut;
    const bool extensionsLost = (!level0 && baseCut) || extensionsCut;
    const bool unixExtensionLost = level0 && baseCut && !extensions.haveUnixTime &&
                                   (!lengthHeld || !hasOsId || osId == kLzhOsUnix) &&
                                   (!lengthHeld || baseSize >= osIdOffset + kLzh0UnixExtensionSize);
    MarkUnknown(info, kFieldTime, (extensionsLost && !extensions.haveUnixTime) || unixExtensionLost);
    // The name field, where it came whole, names the entry, though a
    // directory or name in the extensions that did not come might have added
    // to it; with the OS id, which says how its bytes are read, where the
    // header has one.
    MarkUnknown(info, kFieldPath,
                !lengthHeld || (baseCut && (nameEnd > base.size() || (osIdOffset < baseSize && !hasOsId))));
    MarkUnknown(info, kFieldCheckValue,
                baseCut && (!lengthHeld || (nameEnd + kExtensionSizeLength <= baseSize &&
                                            nameEnd + kExtensionSizeLength > base.size())));
    MarkUnknown(info, kFieldAttributes, baseCut && (!lengthHeld || (osIdOffset < baseSize && !hasOsId)));
    MarkUnknown(info, kFieldStoredSize, extensionsLost);
    if (!extensions.haveDosAttributes) {
        extensions.dosAttributes = block[kLzhAttributeOffset];
        extensions.haveDosAttributes = true;
    }
    TakeAttributes(extensions, info);
}

// Levels 2 and 3: the whole header of its total size, the extended headers
// in it.
void DescribeExtended(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    Extensions extensions;
    const std::string header = ExtendedHeader(entry);
    // A cut header: the name, and a Unix time that stands for the header's
    // own, may lie in the part that is missing; a name that came whole is
    // the entry's, though a directory header that did not may belong to it.
    // Of a header the file cuts, only the extended headers it holds whole
    // are read.
    info.headerCut = entry.EndsBefore(std::min(TotalHeaderSize(block), kLzh3LongestHeader), header.size());
    const ExtensionLayout layout = LayoutOf(block);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    WalkExtensions(bytes, header.size(), layout, [&](unsigned char type, std::size_t dataOffset, std::size_t dataLength) {
        const std::size_t at = dataOffset - layout.DataOffset();
        if (info.headerCut && layout.SizeAt(bytes, header.size(), at) > header.size() - at) return;
        extensions.Take(type, header.substr(dataOffset, dataLength));
    });
    info.path = JoinedPath(extensions.directory, extensions.name);
    MarkUnknown(info, kFieldPath, info.headerCut && !extensions.haveName);
    MarkUnknown(info, kFieldTime, info.headerCut && !extensions.haveUnixTime);
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kLzh2Crc16Offset, 2));
    MarkUnknown(info, kFieldAttributes, !entry.Holds(kLzh2OsIdOffset, 1));
    info.checkValue = LzhDataCrc16(block);
    info.host = HostFromOsId(Level2OsId(block));
    info.storedSize = LzhPackedSize(block);
    info.timeKind = EntryTimeKind::kUnix;
    info.unixTime = extensions.haveUnixTime ? extensions.unixTime : LzhUnixTime(block);
    TakeAttributes(extensions, info);
}

std::int64_t LzhDataOffset(const EntryContext& entry, std::uint64_t storedSize);

void LzhDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    if (HasExtendedLayout(block)) {
        DescribeExtended(entry, info);
    } else {
        DescribeLevel0Or1(entry, info);
    }
    info.originalSize = LzhOriginalSize(block);
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kLzhOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kLzhPackedSizeOffset, 4));
    MarkUnknown(info, kFieldMethod | kFieldAttributes, !entry.Holds(kLzhMethodOffset, kLzhMethodLength));
    MarkUnknown(info, kFieldTime, !entry.Holds(kLzhTimeOffset, 4));
    info.checkValueBits = 16;
    SetText(info.method, LzhMethodId(block), kLzhMethodLength);
    // lha stores a symbolic link with the directory method; it is no directory.
    info.isDirectory = std::memcmp(LzhMethodId(block), kDirectoryMethod, kLzhMethodLength) == 0 && info.linkTarget.empty();
    // Unix writers store names as the system gives them, UTF-8 today.
    info.pathIsUtf8 = info.host == HostSystem::kUnix && IsValidUtf8(info.path);
    // The level says how the header's length is told; a level-1 header's
    // length needs its extended headers whole (they give the stored size).
    if (entry.Holds(kLzhLevelOffset, 1) && (!IsLevel3(block) || entry.Holds(kLzh3TotalSizeOffset, 4)) &&
        info.Knows(kFieldStoredSize)) {
        info.dataOffset = LzhDataOffset(entry, info.storedSize);
    }
}

// Whether a level-2 header from OS-9/68K, read with 2 bytes more than its
// size field gives (`header`), is short by those 2 bytes: its chain closes
// in them and not inside the size it gives. (A header from a writer that
// counts right keeps its size.)
bool IsShortOs9On68kHeader(const HeaderBlock& block, const std::string& header) {
    if (!IsOs9On68kLevel2(block)) return false;
    const std::size_t given = HeaderSizeWord(block);
    if (header.size() < given + kOs9On68kShortfall) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    return CheckExtensions(bytes, given, kLevel2Layout).end != ExtensionChain::End::kClosed &&
           CheckExtensions(bytes, given + kOs9On68kShortfall, kLevel2Layout).end == ExtensionChain::End::kClosed;
}

// Where the data starts. Levels 2 and 3 give the header's total size (an
// OS-9/68K level-2 header 2 bytes more); levels 0 and 1 its base size
// (h + 2), after which a level-1 header's extended headers take what the
// packed size counts beyond the data (`storedSize`, as the description
// found it).
std::int64_t LzhDataOffset(const EntryContext& entry, std::uint64_t storedSize) {
    const HeaderBlock& block = entry.block;
    std::int64_t headerLength = 0;
    if (HasExtendedLayout(block)) {
        const std::size_t given = TotalHeaderSize(block);
        const bool short68k = IsOs9On68kLevel2(block) &&
                              IsShortOs9On68kHeader(block, entry.HeaderBytes(0, given + kOs9On68kShortfall));
        headerLength = static_cast<std::int64_t>(given + (short68k ? kOs9On68kShortfall : 0));
    } else {
        const std::uint32_t packedSize = LzhPackedSize(block);
        headerLength = BaseHeaderSize(block) + kLzhSizeFieldsLength +
                       static_cast<std::int64_t>(packedSize - std::min<std::uint64_t>(storedSize, packedSize));
    }
    return entry.position - 1 + headerLength;
}

// The step passes over the 2 bytes an OS-9/68K level-2 header leaves out of
// its size, as lhasa reads such archives.
std::int64_t LzhSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& file,
                            LargeSizes& /*largeSizes*/) {
    if (!IsOs9On68kLevel2(block)) return 0;
    std::string header(static_cast<std::size_t>(HeaderSizeWord(block)) + kOs9On68kShortfall, '\0');
    header.resize(file.readAt(file.handle, position - 1, header));
    return IsShortOs9On68kHeader(block, header) ? static_cast<std::int64_t>(kOs9On68kShortfall) : 0;
}

// The data follows the header (LzhDataOffset).
DataPlace LzhDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    place.found = true;
    place.offset = LzhDataOffset(entry, info.storedSize);
    place.lzhId.assign(LzhMethodId(entry.block), kLzhMethodLength);
    return place;
}

// The walk ends properly at the end byte 0, or at the end of the file where
// a header would start (many writers leave the end byte out).
Finding LzhClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    const HeaderBlock& block = end.block;
    if (end.bytesRead == 0 || BaseHeaderSize(block) == 0 || EndsInXmodemPadding(end)) {
        Finding finding;
        // Just past the end byte, where there is one.
        finding.archiveEnd = end.bytesRead != 0 && BaseHeaderSize(block) == 0 ? at + 1 : at;
        return finding;
    }
    // A header that the end of the file cuts before its level, or before a
    // level-3 header's total size: the block holds blanks past the read.
    if (HasMethod(block) && (end.bytesRead <= kLzhLevelOffset ||
                             (IsLevel3(block) && end.bytesRead < kLzh3FirstExtensionOffset))) {
        return Damage(at, "the header is cut short");
    }
    if (HasMethod(block) && !HasKnownLevel(block)) {
        return Damage(at, "a header of level " + std::to_string(LzhLevel(block)) + ", which is not read");
    }
    if (HasMethod(block) && IsLevel3(block)) {
        const std::uint16_t unit = HeaderSizeWord(block);
        if (unit != kLzh3SizeUnit) {
            return Damage(at, "a level-3 header with the size unit " + std::to_string(unit) + " in place of 4");
        }
        return Damage(at, "a level-3 header of " + std::to_string(Level3TotalSize(block)) +
                              " bytes, shorter than its fixed part");
    }
    return Damage(at, "not an entry header");
}

// Levels 0 and 1: the checksum at offset 1 is the sum of the header's bytes
// from offset 2 on, modulo 256; the name and what follows it lie inside the
// header; level 1's extended headers follow it. Levels 2 and 3: the
// extended headers parse, and one of type 00h holds the CRC-16 of the whole
// header, computed with that field 0.
Finding LzhCheckHeader(const EntryContext& entry) {
    constexpr std::size_t kChecksumOffset = 1;
    // The fixed part after the name: the CRC-16, and at level 1 the OS id
    // and the first extended header's size.
    constexpr std::size_t kLevel0AfterName = 2;
    constexpr std::size_t kLevel1AfterName = 5;
    const std::int64_t at = entry.position - 1;
    const HeaderBlock& block = entry.block;
    if (!HasExtendedLayout(block)) {
        const std::size_t size = BaseHeaderSize(block);
        const bool level1 = LzhLevel(block) == 1;
        const std::size_t baseSize = size + kLzhSizeFieldsLength;
        // A level-1 header's first extended header is read with it, in one
        // read, when the block holds its size.
        const std::size_t firstGuess = level1 && baseSize <= kHeaderBlockSize ? ReadU16(block, size) : 0;
        std::string spill;
        const std::string_view header = entry.HeaderView(kLzhMethodOffset, size + firstGuess, spill);
        if (header.size() < size) return Damage(at, "the header is cut short");
        unsigned sum = 0;
        for (std::size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(header[i]);
        if ((sum & 0xFF) != block[kChecksumOffset]) return Damage(at, "header checksum error");
        if (kLzhNameOffset + LzhNameLength(block) + (level1 ? kLevel1AfterName : kLevel0AfterName) > baseSize) {
            return Damage(at, "the name runs past the end of the header");
        }
        if (level1) {
            const std::size_t firstSize = U16At(header, baseSize - kLzhMethodOffset - kExtensionSizeLength);
            const Level1Chain chain = WalkLevel1Extensions(entry, baseSize, firstSize, header, kLzhMethodOffset,
                                                           [](unsigned char, const unsigned char*, std::size_t) {});
            if (chain.end != Level1Chain::End::kClosed) return Damage(at, chain.Problem());
        }
        return Finding{};
    }
    const ExtensionLayout layout = LayoutOf(block);
    const std::size_t wanted = TotalHeaderSize(block);
    if (wanted < layout.first + layout.sizeLength) {
        return Damage(at, "a header of " + std::to_string(wanted) + " bytes, shorter than its fixed part");
    }
    const std::size_t given = std::min(wanted, kLzh3LongestHeader);
    const bool os9On68k = IsOs9On68kLevel2(block);
    std::string header = entry.HeaderBytes(0, given + (os9On68k ? kOs9On68kShortfall : 0));
    const std::size_t size = IsShortOs9On68kHeader(block, header) ? given + kOs9On68kShortfall : given;
    if (header.size() < size) return Damage(at, "the header is cut short");
    if (wanted > given) {
        return Damage(at, "a header of " + std::to_string(wanted) + " bytes (headers over " +
                              std::to_string(kLzh3LongestHeader) + " bytes are not read)");
    }
    auto* bytes = reinterpret_cast<unsigned char*>(&header[0]);
    const ExtensionChain chain = CheckExtensions(bytes, size, layout);
    if (chain.end != ExtensionChain::End::kClosed) return Damage(at, chain.Problem());
    if (chain.headerCrcAt == 0) return Finding{};
    const std::uint16_t stored = ReadU16(bytes, size, chain.headerCrcAt);
    bytes[chain.headerCrcAt] = 0;
    bytes[chain.headerCrcAt + 1] = 0;
    if (Crc16(bytes, size) != stored) return Damage(at, "header CRC error");
    return Finding{};
}

// Every header the walk stands on is an entry: one whose name lies in
// extended headers that do not parse, or a level-1 directory named only in
// its extended headers, is still one.
bool LzhIsEntry(const HeaderBlock& /*block*/) { return true; }

// A method identifier "-l??-" (the -lh?- and -lz?- families) two bytes in.
bool LzhSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    constexpr std::size_t kMethodEnd = kLzhMethodOffset + kLzhMethodLength - 1;
    if (at > size || size - at <= kMethodEnd) return false;
    const unsigned char* method = bytes + at + kLzhMethodOffset;
    return method[0] == kLzhMethodLead && method[1] == 'l' && method[4] == kLzhMethodLead && bytes[at] != 0;
}

// An archive of only its end byte says too little by itself: taken when
// the name says LZH.
bool LzhIsEmptyArchive(const HeaderBlock& block, std::size_t bytesRead, std::int64_t /*fileSize*/, bool nameSaysSo) {
    return nameSaysSo && bytesRead >= 1 && BaseHeaderSize(block) == 0;
}

}  // namespace

// The methods by their identifiers. The variant of the static Huffman
// methods is their dictionary's bits.
constexpr MethodRow kLzhMethods[] = {
    // -, id, label, name, factory, variant
    {-1, "-lh0-", "-lh0-", "stored", MakeStoredDecoder, 0},
    {-1, "-lz4-", "-lz4-", "stored", MakeStoredDecoder, 0},
    {-1, "-pm0-", "-pm0-", "stored", MakeStoredDecoder, 0},
    {-1, "-lh1-", "-lh1-", "-lh1-", MakeAdaptiveHuffmanDecoder, 0},
    {-1, "-lh4-", "-lh4-", "-lh4-", MakeStaticHuffmanDecoder, 12},
    {-1, "-lh5-", "-lh5-", "-lh5-", MakeStaticHuffmanDecoder, 13},
    {-1, "-lh6-", "-lh6-", "-lh6-", MakeStaticHuffmanDecoder, 15},
    {-1, "-lh7-", "-lh7-", "-lh7-", MakeStaticHuffmanDecoder, 16},
    {-1, "-lzs-", "-lzs-", "-lzs-", MakeLzsDecoder, 0},
    {-1, "-lz5-", "-lz5-", "-lz5-", MakeLz5Decoder, 0},
};

constexpr FormatRules kLzhRules = RulesBuilder(KindLzh)
                                      .Names("lzh", "LZH")
                                      .RecognitionPriority(3)
                                      .Extensions("LZH")
                                      // The Amiga's and later name, and LArc's.
                                      .OtherExtensions("LHA", "LZS")
                                      .HeaderChain(IsFirstHeader, IsEntryHeader)
                                      .NextPosition(LzhNextPosition)
                                      .EntryName(LzhEntryName)
                                      .Sizes(LzhSizes)
                                      .Stamp(LzhStamp)
                                      .MethodLabel(LzhMethodLabel)
                                      .CheckValue(LzhCheckValue, kCrc16Arc)
                                      .Methods(kLzhMethods)
                                      .Describe(LzhDescribe)
                                      .ClassifyEnd(LzhClassifyEnd)
                                      .SignatureAt(LzhSignatureAt)
                                      .IsEmptyArchive(LzhIsEmptyArchive)
                                      .CheckHeader(LzhCheckHeader)
                                      .DataPlaceRule(LzhDataPlace)
                                      .SettleEntry(LzhSettleEntry)
                                      .IsEntry(LzhIsEntry)
                                      .Build();

}  // namespace detail
}  // namespace archives
