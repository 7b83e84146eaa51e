// RAR: a marker block, then a chain of blocks, each a header followed by
// its data; file headers name the members, every other block (the archive
// header, comments, recovery records, service blocks, the end block) is
// stepped over. Two generations share the marker's first six bytes.
//
// RAR 1.5 to 4.x, marker "Rar!" 1Ah 07h 00h (itself a block of 7 bytes):
//
//   0  header CRC (low 16 bits of the CRC-32 from offset 2)
//   2  type       3  flags (16)     5  header size (16)
//   7  data size (32, with flag 8000h; a file header's packed size)
//   file header: 11 unpacked size  15 host OS  16 CRC-32  20 DOS time and date
//                24 version  25 method  26 name size  28 attributes
//                32 high 32 bits of packed and unpacked size (flag 0100h)
//                32 or 40: the name
//
// RAR 5, marker "Rar!" 1Ah 07h 01h 00h; "v" marks a variable-length integer:
//
//   0  header CRC-32 (from offset 4 to the header's end)
//   4  header size (v, from the type on)  type (v)  flags (v)
//      [extra area size (v), flag 0001h]  [data size (v), flag 0002h]
//   file header: file flags (v)  unpacked size (v)  attributes (v)
//                [Unix time (32)]  [data CRC-32]  compression (v)  host OS (v)
//                name size (v)  name (UTF-8)  extra area (records)
//
// A block does not say which generation wrote it, and the rules see one
// block at a time: GenerationOf tells them apart by their layouts, and by
// the header CRC where the header lies within the block.
#include <cstring>

#include "checksums.h"
#include "formats.h"
#include "rar_data.h"
#include "shared/utf8.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kRar4Marker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kRar5Marker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// RAR 1.5 to 4.x.
constexpr std::size_t k4CrcOffset = 0;
constexpr std::size_t k4TypeOffset = 2;
constexpr std::size_t k4FlagsOffset = 3;
constexpr std::size_t k4HeaderSizeOffset = 5;
constexpr std::size_t k4DataSizeOffset = 7;  // the packed size of a file header
constexpr std::size_t k4UnpackedSizeOffset = 11;
constexpr std::size_t k4HostOffset = 15;
constexpr std::size_t k4FileCrcOffset = 16;
constexpr std::size_t k4TimeOffset = 20;
constexpr std::size_t k4DateOffset = 22;
constexpr std::size_t k4VersionOffset = 24;  // the version needed to extract, 10 x major + minor
constexpr std::size_t k4MethodOffset = 25;
constexpr std::size_t k4NameSizeOffset = 26;
constexpr std::size_t k4AttributesOffset = 28;
constexpr std::size_t k4HighPackedOffset = 32;
constexpr std::size_t k4HighUnpackedOffset = 36;
constexpr std::size_t k4NameOffset = 32;
constexpr std::size_t k4WideNameOffset = 40;  // after the high 32 bits of both sizes
constexpr std::size_t k4MinimumHeaderSize = 7;
constexpr std::size_t k4EndVolumeOffset = 7;  // after a data CRC-32 with end flag 0002h

constexpr unsigned char k4ArchiveType = 0x73;
constexpr unsigned char k4FileType = 0x74;
constexpr unsigned char k4ServiceType = 0x7A;
constexpr unsigned char k4EndType = 0x7B;

constexpr std::uint16_t k4LongBlock = 0x8000;
constexpr std::uint16_t k4ArchiveVolume = 0x0001;
constexpr std::uint16_t k4ArchiveHeadersEncrypted = 0x0080;
constexpr std::uint16_t k4ArchiveFirstVolume = 0x0100;
constexpr std::uint16_t k4FileSplitBefore = 0x0001;
constexpr std::uint16_t k4FileSplitAfter = 0x0002;
constexpr std::uint16_t k4FileEncrypted = 0x0004;
constexpr std::uint16_t k4FileSolid = 0x0010;
constexpr std::uint16_t k4FileDirectoryBits = 0x00E0;
constexpr std::uint16_t k4FileLargeSizes = 0x0100;
constexpr std::uint16_t k4FileSalt = 0x0400;      // 8 bytes of salt after the name
constexpr std::uint16_t k4FileExtendedTime = 0x1000;  // an extended-time field after the name (and salt)
constexpr std::size_t k4SaltSize = 8;
// The extended-time field's flags: four bits a time, the modification
// time's the top four; of each, 8: present, 4: one second more than the
// DOS time, 3: how many bytes of finer parts follow.
constexpr unsigned k4TimePresent = 0x8;
constexpr unsigned k4TimeOneSecondMore = 0x4;
constexpr std::uint16_t k4FileUnicodeName = 0x0200;
constexpr std::uint16_t k4EndDataCrc = 0x0002;
constexpr std::uint16_t k4EndVolumeNumber = 0x0008;
constexpr unsigned char k4StoredMethod = 0x30;
// RAR 2.9's methods (those of RAR 3 and 4), the first the library decodes.
constexpr unsigned char k4FirstLibraryVersion = 29;
constexpr unsigned char k4HostUnix = 3;
constexpr std::uint32_t kUnixFileTypeMask = 0170000;
constexpr std::uint32_t kUnixSymbolicLink = 0120000;
// The longest target read as a link's (PATH_MAX on Linux).
constexpr std::uint64_t kLongestLinkTarget = 4096;

// RAR 5.
constexpr std::size_t k5SizeOffset = 4;
constexpr std::uint64_t k5MainType = 1;
constexpr std::uint64_t k5FileType = 2;
constexpr std::uint64_t k5ServiceType = 3;
constexpr std::uint64_t k5EncryptionType = 4;
constexpr std::uint64_t k5EndType = 5;
constexpr std::uint64_t k5HasExtra = 0x0001;
constexpr std::uint64_t k5HasData = 0x0002;
constexpr std::uint64_t k5SplitBefore = 0x0008;
constexpr std::uint64_t k5SplitAfter = 0x0010;
constexpr std::uint64_t k5KnownFlags = 0x007F;
constexpr std::uint64_t k5FileDirectory = 0x0001;
constexpr std::uint64_t k5FileUnixTime = 0x0002;
constexpr std::uint64_t k5FileCrc = 0x0004;
constexpr std::uint64_t k5ArchiveVolume = 0x0001;
constexpr std::uint64_t k5ArchiveVolumeNumber = 0x0002;
constexpr std::uint64_t k5EncryptionRecord = 1;
constexpr std::uint64_t k5TimeRecord = 3;
constexpr std::uint64_t k5TimeIsUnix = 0x0001;
constexpr std::uint64_t k5TimeHasModification = 0x0002;
constexpr std::uint64_t k5HostUnix = 1;
// No header of RAR 5 is longer (its writers keep them below 2 MiB); the
// bound keeps every header read and every sum small.
constexpr std::uint64_t k5LongestHeader = std::uint64_t{2} << 20;
constexpr std::size_t kLongestVarInt = 10;

const char* const kMethodNames[] = {"stored", "fastest", "fast", "normal", "good", "best"};
constexpr unsigned kMethodCount = 6;

// A variable-length integer of RAR 5 read from `size` bytes: 7 bits a byte,
// least significant first, at most 10 bytes. Any read that would pass the
// end of the bytes, or an 11th byte, sets `ok` false; every later read then
// brings 0.
struct VarReader {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t at;
    bool ok = true;

    std::uint64_t Next() {
        std::uint64_t value = 0;
        for (std::size_t i = 0; ok && i < kLongestVarInt; ++i) {
            if (at >= size) break;
            const unsigned char byte = bytes[at++];
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        ok = false;
        return 0;
    }
    std::uint32_t Next32() {
        const std::uint32_t value = ReadU32(bytes, size, at);
        if (at > size || size - at < 4) ok = false;
        at += 4;
        return ok ? value : 0;
    }
};

// The fields every RAR 5 block begins with.
struct Rar5Block {
    bool ok = false;
    std::uint64_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t extraSize = 0;
    std::uint64_t dataSize = 0;
    std::size_t headerEnd = 0;  // bytes from the CRC to the header's end
    std::size_t fieldsAt = 0;   // the first byte after the common fields
};

Rar5Block ParseRar5Block(const unsigned char* bytes, std::size_t size) {
    Rar5Block block;
    VarReader reader{bytes, size, k5SizeOffset};
    const std::uint64_t headerSize = reader.Next();
    const std::size_t sizeEnd = reader.at;
    block.type = reader.Next();
    // Most blocks that are no RAR 5 header (those of RAR 4) end here.
    if (block.type < k5MainType || block.type > k5EndType) return block;
    block.flags = reader.Next();
    if ((block.flags & k5HasExtra) != 0) block.extraSize = reader.Next();
    if ((block.flags & k5HasData) != 0) block.dataSize = reader.Next();
    if (!reader.ok || headerSize < 2 || headerSize > k5LongestHeader) return block;
    block.headerEnd = sizeEnd + static_cast<std::size_t>(headerSize);
    block.fieldsAt = reader.at;
    block.ok = reader.at <= block.headerEnd && block.extraSize <= headerSize;
    return block;
}

// The fields of a RAR 5 file or service header after the common ones, as
// far as `size` bytes hold them.
struct Rar5File {
    bool ok = false;
    std::uint64_t fileFlags = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t unixTime = 0;
    std::uint32_t crc = 0;
    std::uint64_t compression = 0;
    std::uint64_t host = 0;
    std::uint64_t attributes = 0;
    std::size_t nameAt = 0;
    std::uint64_t nameSize = 0;
};

Rar5File ParseRar5File(const Rar5Block& block, const unsigned char* bytes, std::size_t size) {
    Rar5File file;
    VarReader reader{bytes, std::min(size, block.headerEnd), block.fieldsAt};
    file.fileFlags = reader.Next();
    file.unpackedSize = reader.Next();
    file.attributes = reader.Next();
    if ((file.fileFlags & k5FileUnixTime) != 0) file.unixTime = reader.Next32();
    if ((file.fileFlags & k5FileCrc) != 0) file.crc = reader.Next32();
    file.compression = reader.Next();
    file.host = reader.Next();
    file.nameSize = reader.Next();
    file.nameAt = reader.at;
    file.ok = reader.ok;
    return file;
}

unsigned Rar5Method(const Rar5File& file) { return static_cast<unsigned>((file.compression >> 7) & 7); }

// A RAR 4 block's fields, read here only: the getters take them as the
// block holds them (the sizes' low 32 bits, signed), the step and the
// description as whole unsigned values.
unsigned char Rar4Type(const HeaderBlock& block) { return block[k4TypeOffset]; }
std::uint16_t Rar4Flags(const HeaderBlock& block) { return ReadU16(block, k4FlagsOffset); }
std::uint16_t Rar4HeaderSize(const HeaderBlock& block) { return ReadU16(block, k4HeaderSizeOffset); }
std::uint32_t Rar4DataSizeLow(const HeaderBlock& block) { return ReadU32(block, k4DataSizeOffset); }
std::uint32_t Rar4DataSizeHigh(const HeaderBlock& block) { return ReadU32(block, k4HighPackedOffset); }
std::uint32_t Rar4UnpackedSizeLow(const HeaderBlock& block) { return ReadU32(block, k4UnpackedSizeOffset); }
std::uint32_t Rar4UnpackedSizeHigh(const HeaderBlock& block) { return ReadU32(block, k4HighUnpackedOffset); }
unsigned char Rar4HostId(const HeaderBlock& block) { return block[k4HostOffset]; }
std::uint32_t Rar4FileCrc(const HeaderBlock& block) { return ReadU32(block, k4FileCrcOffset); }
std::uint16_t Rar4DosTime(const HeaderBlock& block) { return ReadU16(block, k4TimeOffset); }
std::uint16_t Rar4DosDate(const HeaderBlock& block) { return ReadU16(block, k4DateOffset); }
unsigned char Rar4Method(const HeaderBlock& block) { return block[k4MethodOffset]; }
std::uint16_t Rar4NameSize(const HeaderBlock& block) { return ReadU16(block, k4NameSizeOffset); }
// The name follows the high 32 bits of both sizes where the flags say so.
std::size_t Rar4NameAt(std::uint16_t flags) { return (flags & k4FileLargeSizes) != 0 ? k4WideNameOffset : k4NameOffset; }

// Which generation wrote a block.
enum class Generation { kNone, kMarker4, kMarker5, kRar4, kRar5 };

bool Rar4Plausible(const HeaderBlock& block) {
    const unsigned char type = Rar4Type(block);
    const std::uint16_t size = Rar4HeaderSize(block);
    if (type < k4ArchiveType || type > k4EndType || size < k4MinimumHeaderSize) return false;
    if (type != k4FileType && type != k4ServiceType) return true;
    const std::uint16_t flags = Rar4Flags(block);
    const std::size_t nameAt = Rar4NameAt(flags);
    return nameAt + Rar4NameSize(block) <= size;
}

bool Rar5Plausible(const Rar5Block& parsed) {
    if (!parsed.ok || parsed.type < k5MainType || parsed.type > k5EndType) return false;
    if ((parsed.flags & ~k5KnownFlags) != 0) return false;
    // Only file and service headers grow beyond a block.
    return parsed.type == k5FileType || parsed.type == k5ServiceType || parsed.headerEnd <= kHeaderBlockSize;
}

bool Rar4CrcHolds(const unsigned char* bytes, std::size_t size) {
    const std::size_t headerSize = ReadU16(bytes, size, k4HeaderSizeOffset);
    if (headerSize < k4MinimumHeaderSize || headerSize > size) return false;
    return (Crc32(bytes + k4TypeOffset, headerSize - k4TypeOffset) & 0xFFFF) == ReadU16(bytes, size, k4CrcOffset);
}

bool Rar5CrcHolds(const Rar5Block& parsed, const unsigned char* bytes, std::size_t size) {
    if (!parsed.ok || parsed.headerEnd > size) return false;
    return Crc32(bytes + k5SizeOffset, parsed.headerEnd - k5SizeOffset) == ReadU32(bytes, size, 0);
}

// A file header of RAR 1.5-4 as its writers fill it: a known host and method.
bool Rar4FileFieldsUsual(const HeaderBlock& block) {
    const unsigned char type = Rar4Type(block);
    if (type != k4FileType && type != k4ServiceType) return true;
    const unsigned char method = Rar4Method(block);
    return Rar4HostId(block) <= 5 && method >= k4StoredMethod && method < k4StoredMethod + kMethodCount;
}

Generation GenerationOfAny(const HeaderBlock& block) {
    if (HasBytes(block, 0, kRar5Marker)) return Generation::kMarker5;
    if (HasBytes(block, 0, kRar4Marker)) return Generation::kMarker4;
    const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
    const bool rar4 = Rar4Plausible(block);
    const bool rar5 = Rar5Plausible(parsed);
    if (rar4 != rar5) return rar4 ? Generation::kRar4 : Generation::kRar5;
    if (!rar4) return Generation::kNone;
    // Both layouts fit: a header CRC that holds decides; else the header
    // that cannot be checked in the block is the likelier one.
    const bool fits5 = parsed.headerEnd <= kHeaderBlockSize;
    const bool fits4 = Rar4HeaderSize(block) <= kHeaderBlockSize;
    if (fits5 && Rar5CrcHolds(parsed, block.data(), kHeaderBlockSize)) return Generation::kRar5;
    if (fits4 && Rar4CrcHolds(block.data(), kHeaderBlockSize)) return Generation::kRar4;
    if (fits5 != fits4) return fits5 ? Generation::kRar4 : Generation::kRar5;
    return Rar4FileFieldsUsual(block) ? Generation::kRar4 : Generation::kRar5;
}

// Every rule asks this of its block, several times an entry: the common
// case, a RAR 4 file header (flag 8000h) shorter than 128 bytes, is decided
// inline, with the answer the general path gives. Such a header reads as no
// RAR 5 header, whose size would be the two bytes at 4 and whose type, at 6,
// would be 0; its own size is the byte at 5, and Rar4Plausible asks only
// that the name fit in it.
inline Generation GenerationOf(const HeaderBlock& block) {
    if (Rar4Type(block) == k4FileType && (block[4] & 0x80) != 0 && block[5] < 0x80 && block[6] == 0) {
        const std::size_t nameAt = (block[4] & (k4FileLargeSizes >> 8)) != 0 ? k4WideNameOffset : k4NameOffset;
        return nameAt + Rar4NameSize(block) <= block[5] ? Generation::kRar4 : Generation::kNone;
    }
    return GenerationOfAny(block);
}

bool IsMarker(const HeaderBlock& block) {
    const Generation generation = GenerationOf(block);
    return generation == Generation::kMarker4 || generation == Generation::kMarker5;
}

// Every block but a marker, the end block, an archive header that says the
// headers after it are encrypted, and RAR 5's encryption header: those end
// the walk, and ClassifyEnd tells them apart.
bool IsChainBlock(const HeaderBlock& block) {
    switch (GenerationOf(block)) {
        case Generation::kRar4: {
            const unsigned char type = Rar4Type(block);
            if (type == k4EndType) return false;
            return type != k4ArchiveType || (Rar4Flags(block) & k4ArchiveHeadersEncrypted) == 0;
        }
        case Generation::kRar5: {
            const std::uint64_t type = ParseRar5Block(block.data(), kHeaderBlockSize).type;
            return type != k5EndType && type != k5EncryptionType;
        }
        default:
            return false;
    }
}

// A position past the walk's bound, which the walk refuses as a step.
constexpr std::int64_t kBeyondLastPosition = kLastPosition + 1;

std::int64_t Advance(std::int64_t position, std::uint64_t bytes) {
    const auto room = static_cast<std::uint64_t>(kLastPosition - std::min(position, kLastPosition));
    return bytes > room ? kBeyondLastPosition : position + static_cast<std::int64_t>(bytes);
}

bool Is4FileLike(const HeaderBlock& block) {
    const unsigned char type = Rar4Type(block);
    return type == k4FileType || type == k4ServiceType;
}

// RAR 4's data size: the 32 bits at 7 (a file or service header always
// has them), with the high 32 bits of flag 0100h.
std::uint64_t Rar4DataSize(const HeaderBlock& block) {
    const std::uint16_t flags = Rar4Flags(block);
    if (!Is4FileLike(block)) return (flags & k4LongBlock) != 0 ? Rar4DataSizeLow(block) : 0;
    std::uint64_t size = Rar4DataSizeLow(block);
    if ((flags & k4FileLargeSizes) != 0) size |= static_cast<std::uint64_t>(Rar4DataSizeHigh(block)) << 32;
    return size;
}

std::uint64_t Rar4UnpackedSize(const HeaderBlock& block) {
    std::uint64_t size = Rar4UnpackedSizeLow(block);
    if ((Rar4Flags(block) & k4FileLargeSizes) != 0) {
        size |= static_cast<std::uint64_t>(Rar4UnpackedSizeHigh(block)) << 32;
    }
    return size;
}

std::int64_t RarNextPosition(std::int64_t position, const HeaderBlock& block) {
    switch (GenerationOf(block)) {
        case Generation::kMarker4: return position + static_cast<std::int64_t>(sizeof kRar4Marker);
        case Generation::kMarker5: return position + static_cast<std::int64_t>(sizeof kRar5Marker);
        case Generation::kRar4: {
            const std::uint64_t header = Rar4HeaderSize(block);
            return Advance(position, header + std::min<std::uint64_t>(Rar4DataSize(block), kLastPosition));
        }
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            // The header is at most 2 MiB and the data bounded: the sum cannot wrap.
            return Advance(position, parsed.headerEnd + std::min<std::uint64_t>(parsed.dataSize, kLastPosition));
        }
        default: return position;  // no step: the walk refuses it
    }
}

// The name as far as the block holds it, for file headers alone. RAR 4's
// name field with a Unicode name holds the narrow name before a NUL.
NameField RarEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    switch (GenerationOf(block)) {
        case Generation::kRar4: {
            if (Rar4Type(block) != k4FileType) return NameOfLength(0, 0);
            const std::uint16_t flags = Rar4Flags(block);
            const std::size_t nameAt = Rar4NameAt(flags);
            std::size_t length = Rar4NameSize(block);
            if ((flags & k4FileUnicodeName) != 0) {
                const int nul = FindNul(block, nameAt, length);
                if (nul >= 0) length = static_cast<std::size_t>(nul);
            }
            return NameOfLength(nameAt, static_cast<std::int16_t>(std::min<std::size_t>(length, INT16_MAX)));
        }
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            if (parsed.type != k5FileType) return NameOfLength(0, 0);
            const Rar5File file = ParseRar5File(parsed, block.data(), kHeaderBlockSize);
            if (!file.ok) return NameOfLength(0, 0);
            return NameOfLength(file.nameAt, static_cast<std::int16_t>(std::min<std::uint64_t>(file.nameSize, INT16_MAX)));
        }
        default: return NameOfLength(0, 0);
    }
}

void RarSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = 0;
    storedSize = 0;
    switch (GenerationOf(block)) {
        case Generation::kRar4:
            originalSize = static_cast<std::int32_t>(Rar4UnpackedSizeLow(block));
            storedSize = static_cast<std::int32_t>(Rar4DataSizeLow(block));
            break;
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            storedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed.dataSize));
            if (parsed.type != k5FileType && parsed.type != k5ServiceType) break;
            const Rar5File file = ParseRar5File(parsed, block.data(), kHeaderBlockSize);
            originalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(file.unpackedSize));
            break;
        }
        default: break;
    }
}

// Seconds since 1601 in 100 ns steps (a Windows FILETIME) to Unix seconds.
std::int64_t UnixTimeOfFiletime(std::uint64_t filetime) {
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    return static_cast<std::int64_t>(filetime / 10000000) - kSecondsFrom1601To1970;
}

// The modification time of a RAR 5 file header: the Unix time in the
// header, else the file-time record in its extra area, as far as `size`
// bytes hold them.
bool Rar5ModificationTime(const Rar5Block& parsed, const Rar5File& file, const unsigned char* bytes,
                          std::size_t size, std::int64_t& unixTime) {
    if ((file.fileFlags & k5FileUnixTime) != 0) {
        unixTime = file.unixTime;
        return true;
    }
    if ((parsed.flags & k5HasExtra) == 0 || parsed.extraSize > parsed.headerEnd) return false;
    const std::size_t areaEnd = std::min(parsed.headerEnd, size);
    std::size_t at = parsed.headerEnd - static_cast<std::size_t>(parsed.extraSize);
    while (at < areaEnd) {
        VarReader reader{bytes, areaEnd, at};
        const std::uint64_t recordSize = reader.Next();
        const std::size_t recordAt = reader.at;
        if (!reader.ok || recordSize == 0 || recordSize > areaEnd - recordAt) return false;
        VarReader record{bytes, recordAt + static_cast<std::size_t>(recordSize), recordAt};
        if (record.Next() == k5TimeRecord) {
            const std::uint64_t flags = record.Next();
            if ((flags & k5TimeHasModification) == 0 || !record.ok) return false;
            if ((flags & k5TimeIsUnix) != 0) {
                unixTime = record.Next32();
            } else {
                const std::uint64_t low = record.Next32();
                const std::uint64_t high = record.Next32();
                unixTime = UnixTimeOfFiletime(low | high << 32);
            }
            return record.ok;
        }
        at = recordAt + static_cast<std::size_t>(recordSize);
    }
    return false;
}

EntryStamp RarStamp(const HeaderBlock& block) {
    if (GenerationOf(block) == Generation::kRar5) {
        const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
        const Rar5File file = ParseRar5File(parsed, block.data(), kHeaderBlockSize);
        std::int64_t unixTime = 0;
        if (file.ok && Rar5ModificationTime(parsed, file, block.data(), kHeaderBlockSize, unixTime)) {
            const std::int64_t clamped = std::min<std::int64_t>(std::max<std::int64_t>(unixTime, 0), UINT32_MAX);
            return StampFromUnixTime(static_cast<std::uint32_t>(clamped));
        }
        return StampFromDosWords(0, 0);
    }
    return StampFromDosWords(Rar4DosDate(block), Rar4DosTime(block));
}

// The method's number, 0 stored to 5 best; kMethodCount and above for
// others, or for a block that is no file header.
unsigned MethodNumber(const HeaderBlock& block) {
    switch (GenerationOf(block)) {
        case Generation::kRar4:
            return Is4FileLike(block) ? static_cast<unsigned>(Rar4Method(block) - k4StoredMethod) : kMethodCount;
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            const Rar5File file = ParseRar5File(parsed, block.data(), kHeaderBlockSize);
            return file.ok && (parsed.type == k5FileType || parsed.type == k5ServiceType) ? Rar5Method(file)
                                                                                         : kMethodCount;
        }
        default: return kMethodCount;
    }
}

void RarMethodLabel(const HeaderBlock& block, std::string& label) {
    const unsigned method = MethodNumber(block);
    if (method >= kMethodCount) return;
    const std::string name = kMethodNames[method];
    label.replace(0, name.size(), name);
}

std::uint32_t RarCheckValue(const HeaderBlock& block) {
    switch (GenerationOf(block)) {
        case Generation::kRar4: return Rar4FileCrc(block);
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            if (parsed.type != k5FileType && parsed.type != k5ServiceType) return 0;
            return ParseRar5File(parsed, block.data(), kHeaderBlockSize).crc;
        }
        default: return 0;
    }
}

// The whole header: the block when its bytes from the file hold it (most
// headers), else read from the file, or the block's part of it when the
// file brings no more (closed). `longer` keeps the bytes read.
struct HeaderView {
    const unsigned char* bytes;
    std::size_t size;
};

HeaderView WholeHeader(const EntryContext& entry, std::size_t length, std::string& longer) {
    const std::size_t valid = std::min(entry.blockBytes, kHeaderBlockSize);
    if (length <= valid) return {entry.block.data(), length};
    longer = entry.HeaderBytes(0, length);
    if (longer.size() > valid) return {reinterpret_cast<const unsigned char*>(longer.data()), longer.size()};
    return {entry.block.data(), valid};
}

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf8OfUtf16(const std::u16string& units) {
    std::string text;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        shared::AppendUtf8(text, static_cast<char32_t>(c));
    }
    return text;
}

// RAR 3's encoded Unicode name (after the narrow name's NUL), decoded: a
// high byte, then groups of four items led by a flag byte, two bits an item
// from the top. Every read is bounded by the field, and the name by the
// field's length (no item yields more characters than it has bytes, but a
// run of the narrow name is bounded by it too).
std::u16string DecodeRar4UnicodeName(const std::string& narrow, const unsigned char* encoded, std::size_t size) {
    std::u16string name;
    if (size == 0) return name;
    const std::size_t most = narrow.size() + size;
    std::size_t at = 0;
    const char16_t high = static_cast<char16_t>(encoded[at++] << 8);
    unsigned flags = 0;
    int flagBits = 0;
    while (at < size && name.size() < most) {
        if (flagBits == 0) {
            flags = encoded[at++];
            flagBits = 8;
            if (at >= size) break;
        }
        switch (flags >> 6 & 3) {
            case 0: name += static_cast<char16_t>(encoded[at++]); break;
            case 1: name += static_cast<char16_t>(high | encoded[at++]); break;
            case 2:
                if (size - at < 2) return name;
                name += static_cast<char16_t>(encoded[at] | encoded[at + 1] << 8);
                at += 2;
                break;
            default: {
                const unsigned length = encoded[at++];
                if ((length & 0x80) != 0) {
                    if (at >= size) return name;
                    const unsigned char correction = encoded[at++];
                    for (unsigned n = (length & 0x7F) + 2; n > 0 && name.size() < narrow.size(); --n) {
                        const auto byte = static_cast<unsigned char>(narrow[name.size()] + correction);
                        name += static_cast<char16_t>(high | byte);
                    }
                } else {
                    for (unsigned n = length + 2; n > 0 && name.size() < narrow.size(); --n) {
                        name += static_cast<char16_t>(static_cast<unsigned char>(narrow[name.size()]));
                    }
                }
                break;
            }
        }
        flags = flags << 2 & 0xFF;
        flagBits -= 2;
    }
    const std::size_t nul = name.find(u'\0');
    if (nul != std::u16string::npos) name.resize(nul);
    return name;
}

HostSystem Rar4Host(unsigned char host) {
    switch (host) {
        case 0: return HostSystem::kDos;
        case 1: return HostSystem::kOs2;
        case 2: return HostSystem::kWindows;
        case 3: return HostSystem::kUnix;
        case 4: return HostSystem::kMac;
        default: return HostSystem::kOther;
    }
}

void Describe4(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const std::uint16_t flags = Rar4Flags(block);
    const unsigned char host = Rar4HostId(block);
    std::string longer;
    const HeaderView header = WholeHeader(entry, Rar4HeaderSize(block), longer);
    const std::size_t nameAt = Rar4NameAt(flags);
    const std::size_t nameSize = Rar4NameSize(block);
    const std::size_t fieldSize = nameAt < header.size ? std::min(nameSize, header.size - nameAt) : 0;
    const unsigned char* field = header.bytes + (fieldSize != 0 ? nameAt : 0);
    const void* nulByte = std::memchr(field, 0, fieldSize);
    const std::size_t nul = nulByte == nullptr ? fieldSize : static_cast<std::size_t>(
                                                                 static_cast<const unsigned char*>(nulByte) - field);
    // Into the caller's string, which keeps its storage from entry to entry.
    info.path.assign(reinterpret_cast<const char*>(field), nul);
    if ((flags & k4FileUnicodeName) != 0 && nul < fieldSize) {
        const std::string narrow = info.path;
        info.path = Utf8OfUtf16(DecodeRar4UnicodeName(narrow, field + nul + 1, fieldSize - nul - 1));
        info.pathIsUtf8 = true;
    } else {
        // With the Unicode flag and no NUL, the name is UTF-8 as it stands.
        info.pathIsUtf8 = ((flags & k4FileUnicodeName) != 0 || host == k4HostUnix) && IsValidUtf8(info.path);
    }
    UseForwardSlashes(info.path);
    info.originalSize = Rar4UnpackedSize(block);
    info.storedSize = Rar4DataSize(block);
    info.checkValue = Rar4FileCrc(block);
    info.checkValueBits = 32;
    info.timeKind = EntryTimeKind::kDos;
    info.dosTime = Rar4DosTime(block);
    info.dosDate = Rar4DosDate(block);
    // RAR 3 keeps the second a DOS time cannot hold in its extended time.
    if ((flags & k4FileExtendedTime) != 0) {
        const std::size_t timeAt = nameAt + nameSize + ((flags & k4FileSalt) != 0 ? k4SaltSize : 0);
        if (timeAt + 2 <= header.size && timeAt + 2 <= Rar4HeaderSize(block)) {
            const unsigned modification = ReadU16(header.bytes, header.size, timeAt) >> 12;
            if ((modification & k4TimePresent) != 0 && (modification & k4TimeOneSecondMore) != 0) {
                info.dosSecondAdded = 1;
            }
        }
    }
    const unsigned method = Rar4Method(block) - k4StoredMethod;
    if (method < kMethodCount) {
        info.method = kMethodNames[method];
    } else {
        info.method = "method " + std::to_string(Rar4Method(block));
    }
    info.isDirectory = (flags & k4FileDirectoryBits) == k4FileDirectoryBits;
    info.isEncrypted = (flags & k4FileEncrypted) != 0;
    info.host = Rar4Host(host);
    // The attributes at 28: a Unix mode from Unix, DOS or Windows bits (their
    // low byte the DOS ones) from the others; none where the file ends
    // before them.
    const std::uint32_t attributes = ReadU32(block, k4AttributesOffset);
    if (entry.Holds(k4AttributesOffset, 4)) {
        info.hasUnixMode = host == k4HostUnix;
        info.hasDosAttributes = !info.hasUnixMode;
        (info.hasUnixMode ? info.unixMode : info.dosAttributes) = attributes;
    }
    info.splitBefore = (flags & k4FileSplitBefore) != 0;
    info.splitAfter = (flags & k4FileSplitAfter) != 0;
    // RAR 3 and 4 on Unix store a symbolic link's target as its data, stored.
    if (info.hasUnixMode && (attributes & kUnixFileTypeMask) == kUnixSymbolicLink &&
        Rar4Method(block) == k4StoredMethod && info.storedSize == info.originalSize &&
        info.storedSize <= kLongestLinkTarget && entry.Holds(k4HeaderSizeOffset, 2)) {
        std::string target(static_cast<std::size_t>(info.storedSize), '\0');
        const std::int64_t at = entry.position - 1 + static_cast<std::int64_t>(Rar4HeaderSize(block));
        if (entry.file.readAt(entry.file.handle, at, target) == target.size()) info.linkTarget = target;
    }

    // What a cut header lacks. The flags say where the name lies and how
    // wide the sizes are, the host how the name is read.
    const std::size_t headerSize = Rar4HeaderSize(block);
    const bool flagsHeld = entry.Holds(k4FlagsOffset, 4);  // flags and header size
    const bool large = (flags & k4FileLargeSizes) != 0;
    info.headerCut = !flagsHeld || entry.EndsBefore(headerSize, header.size);
    // The data follows the header, which its size field measures whole.
    if (flagsHeld) info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(headerSize);
    MarkUnknown(info, kFieldPath,
                !flagsHeld || !entry.Holds(k4HostOffset, 1) || !entry.Holds(k4NameSizeOffset, 2) ||
                    entry.EndsBefore(std::min(nameAt + nameSize, headerSize), header.size));
    MarkUnknown(info, kFieldAttributes, !flagsHeld || !entry.Holds(k4HostOffset, 1));
    MarkUnknown(info, kFieldStoredSize,
                !flagsHeld || !entry.Holds(k4DataSizeOffset, 4) || (large && !entry.Holds(k4HighPackedOffset, 4)));
    MarkUnknown(info, kFieldOriginalSize,
                !flagsHeld || !entry.Holds(k4UnpackedSizeOffset, 4) || (large && !entry.Holds(k4HighUnpackedOffset, 4)));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(k4FileCrcOffset, 4));
    MarkUnknown(info, kFieldTime, !entry.Holds(k4TimeOffset, 4));
    MarkUnknown(info, kFieldMethod, !entry.Holds(k4MethodOffset, 1));
}

// Whether the extra area holds a record of `type`.
bool Rar5HasRecord(const Rar5Block& parsed, const HeaderView& header, std::uint64_t type) {
    const unsigned char* bytes = header.bytes;
    const std::size_t areaEnd = std::min(parsed.headerEnd, header.size);
    if ((parsed.flags & k5HasExtra) == 0) return false;
    std::size_t at = parsed.headerEnd - static_cast<std::size_t>(parsed.extraSize);
    while (at < areaEnd) {
        VarReader reader{bytes, areaEnd, at};
        const std::uint64_t recordSize = reader.Next();
        if (!reader.ok || recordSize == 0 || recordSize > areaEnd - reader.at) return false;
        VarReader record{bytes, reader.at + static_cast<std::size_t>(recordSize), reader.at};
        if (record.Next() == type && record.ok) return true;
        at = reader.at + static_cast<std::size_t>(recordSize);
    }
    return false;
}

// The redirection record (5): its type (v: 1 Unix symbolic link, 2
// Windows symbolic link, 3 junction, 4 hard link, 5 file copy), flags (v),
// name length (v), name (UTF-8). Returns the type (0: no such record); links
// (types 1 to 4) are given their target. A member so redirected stores no
// data of its own.
constexpr std::uint64_t k5RedirectionRecord = 5;
constexpr std::uint64_t k5LastSymbolicLinkType = 3;  // and the junction
constexpr std::uint64_t k5LastLinkType = 4;

std::uint64_t Rar5Redirection(const Rar5Block& parsed, const HeaderView& header, std::string& target) {
    const unsigned char* bytes = header.bytes;
    const std::size_t areaEnd = std::min(parsed.headerEnd, header.size);
    if ((parsed.flags & k5HasExtra) == 0) return 0;
    std::size_t at = parsed.headerEnd - static_cast<std::size_t>(parsed.extraSize);
    while (at < areaEnd) {
        VarReader reader{bytes, areaEnd, at};
        const std::uint64_t recordSize = reader.Next();
        if (!reader.ok || recordSize == 0 || recordSize > areaEnd - reader.at) return 0;
        const std::size_t recordEnd = reader.at + static_cast<std::size_t>(recordSize);
        VarReader record{bytes, recordEnd, reader.at};
        if (record.Next() == k5RedirectionRecord) {
            const std::uint64_t type = record.Next();
            record.Next();  // flags
            const std::uint64_t length = record.Next();
            if (!record.ok) return 0;
            if (type >= 1 && type <= k5LastLinkType && length <= recordEnd - record.at) {
                target.assign(reinterpret_cast<const char*>(bytes) + record.at, static_cast<std::size_t>(length));
            }
            return type;
        }
        at = recordEnd;
    }
    return 0;
}

void Describe5(const EntryContext& entry, EntryInfo& info) {
    // A header whose fields cannot be read names no method; where the file
    // ends inside it, every field it did not bring is unknown.
    constexpr std::uint16_t kEveryField = kFieldPath | kFieldOriginalSize | kFieldStoredSize | kFieldCheckValue |
                                          kFieldTime | kFieldMethod | kFieldAttributes;
    info.method = "unknown";
    const Rar5Block fromBlock = ParseRar5Block(entry.block.data(), kHeaderBlockSize);
    if (!fromBlock.ok) {
        info.headerCut = entry.blockBytes < kHeaderBlockSize;
        MarkUnknown(info, kEveryField, info.headerCut);
        return;
    }
    std::string longer;
    const HeaderView header = WholeHeader(entry, fromBlock.headerEnd, longer);
    const unsigned char* bytes = header.bytes;
    info.headerCut = entry.EndsBefore(fromBlock.headerEnd, header.size);
    // The data area follows the header, whose size and fields the block holds.
    if (entry.Holds(0, fromBlock.fieldsAt)) info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(fromBlock.headerEnd);
    const Rar5Block parsed = ParseRar5Block(bytes, header.size);
    if (!parsed.ok) {
        MarkUnknown(info, kEveryField, info.headerCut);
        return;
    }
    const Rar5File file = ParseRar5File(parsed, bytes, header.size);
    if (!file.ok) {
        if (info.headerCut) info.storedSize = parsed.dataSize;  // the common fields came whole
        MarkUnknown(info, kEveryField & ~kFieldStoredSize, info.headerCut);
        return;
    }
    const std::size_t nameEnd =
        std::min<std::uint64_t>(file.nameAt + file.nameSize, std::min(header.size, parsed.headerEnd));
    if (file.nameAt < nameEnd) {
        info.path.assign(reinterpret_cast<const char*>(bytes) + file.nameAt, nameEnd - file.nameAt);
    }
    info.pathIsUtf8 = IsValidUtf8(info.path);
    info.originalSize = file.unpackedSize;
    info.storedSize = parsed.dataSize;
    info.checkValue = file.crc;
    info.checkValueBits = 32;
    std::int64_t unixTime = 0;
    if (Rar5ModificationTime(parsed, file, bytes, header.size, unixTime)) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = unixTime;
    }
    const unsigned method = Rar5Method(file);
    info.method = method < kMethodCount ? kMethodNames[method] : "method " + std::to_string(method);
    info.isDirectory = (file.fileFlags & k5FileDirectory) != 0;
    info.isEncrypted = Rar5HasRecord(parsed, header, k5EncryptionRecord);
    Rar5Redirection(parsed, header, info.linkTarget);
    info.host = file.host == k5HostUnix ? HostSystem::kUnix : file.host == 0 ? HostSystem::kWindows : HostSystem::kOther;
    if (file.host == k5HostUnix) {
        info.hasUnixMode = true;
        info.unixMode = static_cast<std::uint32_t>(file.attributes);
    } else {
        info.hasDosAttributes = true;
        info.dosAttributes = static_cast<std::uint32_t>(file.attributes);
    }
    info.splitBefore = (parsed.flags & k5SplitBefore) != 0;
    info.splitAfter = (parsed.flags & k5SplitAfter) != 0;

    // A header cut after its fields: the name may be cut, and the extra
    // area that did not come may hold the time and the encryption record.
    MarkUnknown(info, kFieldPath, info.headerCut && nameEnd < file.nameAt + file.nameSize);
    MarkUnknown(info, kFieldTime, info.headerCut && info.timeKind == EntryTimeKind::kNone);
    MarkUnknown(info, kFieldAttributes, info.headerCut && !info.isEncrypted);
}

void RarDescribe(const EntryContext& entry, EntryInfo& info) {
    switch (GenerationOf(entry.block)) {
        case Generation::kRar4:
            if (Is4FileLike(entry.block)) {
                Describe4(entry, info);
                return;
            }
            break;
        case Generation::kRar5: {
            const std::uint64_t type = ParseRar5Block(entry.block.data(), kHeaderBlockSize).type;
            if (type == k5FileType || type == k5ServiceType) {
                Describe5(entry, info);
                return;
            }
            break;
        }
        default: break;
    }
    DescribeFromBlock(kRarRules, entry.block, info);
}

// The header CRC of the block at `at` of the file (0-based), of which
// `valid` bytes came from the file: damage when it does not hold, or when
// the file ends within the header.
Finding CheckHeaderAt(const ArchiveFile& file, std::int64_t at, const HeaderBlock& block, std::size_t valid) {
    std::string header;
    bool holds = false;
    switch (GenerationOf(block)) {
        case Generation::kMarker4:
        case Generation::kMarker5:
            return Finding{};  // fixed bytes, no CRC
        case Generation::kRar4: {
            if (Rar4HeaderSize(block) <= std::min(valid, kHeaderBlockSize)) {
                holds = Rar4CrcHolds(block.data(), kHeaderBlockSize);
                break;
            }
            header.resize(Rar4HeaderSize(block));
            header.resize(file.readAt(file.handle, at, header));
            if (header.size() < Rar4HeaderSize(block)) return Damage(at, "the header is cut short");
            holds = Rar4CrcHolds(reinterpret_cast<const unsigned char*>(header.data()), header.size());
            break;
        }
        case Generation::kRar5: {
            const Rar5Block parsed = ParseRar5Block(block.data(), kHeaderBlockSize);
            if (parsed.headerEnd <= std::min(valid, kHeaderBlockSize)) {
                holds = Rar5CrcHolds(parsed, block.data(), kHeaderBlockSize);
                break;
            }
            header.resize(parsed.headerEnd);
            header.resize(file.readAt(file.handle, at, header));
            if (header.size() < parsed.headerEnd) return Damage(at, "the header is cut short");
            holds = Rar5CrcHolds(parsed, reinterpret_cast<const unsigned char*>(header.data()), header.size());
            break;
        }
        default: return Damage(at, "not a header");
    }
    return holds ? Finding{} : Damage(at, "header CRC error");
}

Finding RarCheckHeader(const EntryContext& entry) {
    return CheckHeaderAt(entry.file, entry.position - 1, entry.block, entry.blockBytes);
}

// RAR 4: the end block's volume number (0 for the first volume), with end
// flag 0008h; else the archive header's first-volume flag.
std::int64_t Rar4Volume(const EndContext& end) {
    const std::uint16_t flags = Rar4Flags(end.block);
    if ((flags & k4EndVolumeNumber) != 0) {
        const std::size_t at = k4EndVolumeOffset + ((flags & k4EndDataCrc) != 0 ? 4 : 0);
        return std::int64_t{ReadU16(end.block, at)} + 1;
    }
    std::size_t bytesRead = 0;
    const HeaderBlock archive = BlockAt(end.file, end.archiveStart + static_cast<std::int64_t>(sizeof kRar4Marker), bytesRead);
    const std::uint16_t archiveFlags = Rar4Flags(archive);
    const bool firstVolume = Rar4Type(archive) == k4ArchiveType && (archiveFlags & k4ArchiveVolume) != 0 &&
                             (archiveFlags & k4ArchiveFirstVolume) != 0;
    return firstVolume ? 1 : 0;
}

// RAR 5: the main header after the marker: the volume number (absent in
// the first volume) + 1.
std::int64_t Rar5Volume(const EndContext& end) {
    std::size_t bytesRead = 0;
    const HeaderBlock main = BlockAt(end.file, end.archiveStart + static_cast<std::int64_t>(sizeof kRar5Marker), bytesRead);
    const Rar5Block parsed = ParseRar5Block(main.data(), kHeaderBlockSize);
    if (!parsed.ok || parsed.type != k5MainType) return 0;
    VarReader reader{main.data(), std::min(parsed.headerEnd, kHeaderBlockSize), parsed.fieldsAt};
    const std::uint64_t flags = reader.Next();
    if ((flags & k5ArchiveVolume) == 0) return 0;
    if ((flags & k5ArchiveVolumeNumber) == 0) return 1;
    const std::uint64_t number = reader.Next();
    return reader.ok && number < static_cast<std::uint64_t>(INT32_MAX) ? static_cast<std::int64_t>(number) + 1 : 0;
}

// The walk ends properly at the end block; an archive of RAR 1.5 to 4 also
// at the end of the file (early versions write no end block). Headers that
// are encrypted cannot be read without the password: not damage.
Finding RarClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    std::size_t markerBytes = 0;
    const HeaderBlock marker = BlockAt(end.file, end.archiveStart, markerBytes);
    const bool rar5 = HasBytes(marker, 0, kRar5Marker);
    // The blocks are of the marker's generation: a RAR 5 marker that lost its
    // seventh byte reads as RAR 4's, and no reader of RAR 4 takes the RAR 5
    // blocks after it (nor the other way round).
    const std::int64_t firstBlockAt =
        end.archiveStart + static_cast<std::int64_t>(rar5 ? sizeof kRar5Marker : sizeof kRar4Marker);
    std::size_t firstBytes = 0;
    const Generation first = GenerationOf(BlockAt(end.file, firstBlockAt, firstBytes));
    if (firstBytes != 0 && first == (rar5 ? Generation::kRar4 : Generation::kRar5)) {
        return Damage(firstBlockAt, rar5 ? "a header of RAR 1.5-4 after the marker of RAR 5"
                                         : "a RAR 5 header after the marker of RAR 1.5-4");
    }
    // RAR 1.5 to 4 may end with the file (at a block boundary), or where
    // only XMODEM padding is left; RAR 5 has its end block.
    if (end.bytesRead == 0 || (!rar5 && EndsInXmodemPadding(end))) {
        if (rar5) return Damage(at, "the end of archive header is missing");
        Finding finding;
        finding.archiveEnd = at;
        return finding;
    }
    Finding finding;
    switch (GenerationOf(end.block)) {
        case Generation::kRar4:
            if (Rar4Type(end.block) == k4ArchiveType) return Unreadable(at, "headers are encrypted");
            if (Rar4Type(end.block) != k4EndType) break;
            finding = CheckHeaderAt(end.file, at, end.block, end.bytesRead);
            if (!finding.damaged) {
                finding.volume = Rar4Volume(end);
                finding.archiveEnd = RarNextPosition(end.position, end.block) - 1;
            }
            return finding;
        case Generation::kRar5: {
            const std::uint64_t type = ParseRar5Block(end.block.data(), kHeaderBlockSize).type;
            if (type == k5EncryptionType) return Unreadable(at, "headers are encrypted");
            if (type != k5EndType) break;
            finding = CheckHeaderAt(end.file, at, end.block, end.bytesRead);
            if (!finding.damaged) {
                finding.volume = Rar5Volume(end);
                finding.archiveEnd = RarNextPosition(end.position, end.block) - 1;
            }
            return finding;
        }
        default: break;
    }
    return Damage(at, "not a header");
}

bool RarSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kRar4Marker) || HasBytesAt(bytes, size, at, kRar5Marker);
}

// The archive's comment, where it is stored (a compressed one would need
// RAR's decoder). RAR 1.5-2.x put a comment block (type 75h: size, unpacked
// size, version, method, CRC, then the text) inside the archive header,
// flag 0002h; RAR 3 and 4 a service block named CMT after it; RAR 5 a
// service header named CMT. Each comes before the first file.
constexpr unsigned char k4CommentType = 0x75;
constexpr std::uint16_t k4ArchiveComment = 0x0002;
constexpr std::size_t k4ArchiveHeaderSize = 13;
constexpr std::size_t k4CommentSizeOffset = 5;
constexpr std::size_t k4CommentMethodOffset = 10;
constexpr std::size_t k4CommentHeaderSize = 13;
// Blocks looked at before the comment is given up for.
constexpr int kMostBlocksBeforeComment = 16;

std::string ReadAt(const ArchiveFile& file, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(size == 0 ? 0 : file.readAt(file.handle, offset, bytes));
    return bytes;
}

void RarArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    const std::string marker = ReadAt(file, start, sizeof kRar5Marker);
    const auto* markerBytes = reinterpret_cast<const unsigned char*>(marker.data());
    const bool rar5 = HasBytesAt(markerBytes, marker.size(), 0, kRar5Marker);
    if (!rar5 && !HasBytesAt(markerBytes, marker.size(), 0, kRar4Marker)) return;
    std::int64_t at = start + static_cast<std::int64_t>(rar5 ? sizeof kRar5Marker : sizeof kRar4Marker);
    for (int count = 0; count < kMostBlocksBeforeComment && at < kLastPosition; ++count) {
        if (rar5) {
            const std::string head = ReadAt(file, at, k5SizeOffset + kLongestVarInt);
            const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
            VarReader reader{bytes, head.size(), k5SizeOffset};
            const std::uint64_t headerSize = reader.Next();
            if (!reader.ok || headerSize > k5LongestHeader) return;
            const std::string header = ReadAt(file, at, reader.at + static_cast<std::size_t>(headerSize));
            const auto* headerBytes = reinterpret_cast<const unsigned char*>(header.data());
            const Rar5Block block = ParseRar5Block(headerBytes, header.size());
            if (!block.ok || block.type == k5FileType || block.type == k5EndType || block.type == k5EncryptionType) return;
            if (block.type == k5ServiceType) {
                const Rar5File service = ParseRar5File(block, headerBytes, header.size());
                if (service.ok && service.nameSize == 3 && service.nameAt + 3 <= header.size() &&
                    header.compare(service.nameAt, 3, "CMT") == 0) {
                    // One byte past what is kept, so that a longer one reads as cut.
                    if (Rar5Method(service) == 0) {
                        SetComment(comment, ReadAt(file, at + static_cast<std::int64_t>(block.headerEnd),
                                                   static_cast<std::size_t>(std::min<std::uint64_t>(block.dataSize, kMostCommentBytes + 1))),
                                   true);
                    }
                    return;
                }
            }
            at = Advance(Advance(at, block.headerEnd), block.dataSize);
            continue;
        }
        const std::string header = ReadAt(file, at, k4MinimumHeaderSize);
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
        if (header.size() < k4MinimumHeaderSize) return;
        const unsigned char type = bytes[k4TypeOffset];
        const std::uint16_t flags = ReadU16(bytes, header.size(), k4FlagsOffset);
        const std::size_t size = ReadU16(bytes, header.size(), k4HeaderSizeOffset);
        if (size < k4MinimumHeaderSize || type == k4FileType || type == k4EndType) return;
        const std::string whole = ReadAt(file, at, size);
        const auto* block = reinterpret_cast<const unsigned char*>(whole.data());
        if (type == k4ArchiveType && (flags & k4ArchiveComment) != 0 &&
            whole.size() >= k4ArchiveHeaderSize + k4CommentHeaderSize && block[k4ArchiveHeaderSize + k4TypeOffset] == k4CommentType) {
            const std::size_t commentSize = ReadU16(block, whole.size(), k4ArchiveHeaderSize + k4CommentSizeOffset);
            if (block[k4ArchiveHeaderSize + k4CommentMethodOffset] == k4StoredMethod && commentSize >= k4CommentHeaderSize &&
                k4ArchiveHeaderSize + commentSize <= whole.size()) {
                SetComment(comment, whole.substr(k4ArchiveHeaderSize + k4CommentHeaderSize, commentSize - k4CommentHeaderSize),
                           false);
            }
            return;
        }
        std::uint64_t dataSize = (flags & k4LongBlock) != 0 ? ReadU32(block, whole.size(), k4DataSizeOffset) : 0;
        if (type == k4ServiceType && whole.size() >= k4NameOffset + 3 && ReadU16(block, whole.size(), k4NameSizeOffset) == 3 &&
            whole.compare(k4NameOffset, 3, "CMT") == 0) {
            if (block[k4MethodOffset] == k4StoredMethod) {
                SetComment(comment,
                           ReadAt(file, at + static_cast<std::int64_t>(size),
                                  static_cast<std::size_t>(std::min<std::uint64_t>(dataSize, kMostCommentBytes + 1))),
                           false);
            }
            return;
        }
        at = Advance(Advance(at, size), dataSize);
    }
}

// RAR's data is decoded through the library (rar_data.cpp), where it
// decodes: RAR 2.9 and later methods, members not solid (RAR 4), or any of
// RAR 5. Those it does not decode are told from the header.
DataPlace RarDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    const HeaderBlock& block = entry.block;
    switch (GenerationOf(block)) {
        case Generation::kRar4:
            if (Rar4Method(block) != k4StoredMethod && block[k4VersionOffset] < k4FirstLibraryVersion) {
                place.notDecoded = true;
                place.problem = "RAR 1.5 and 2.0 methods are not decoded here";
                return place;
            }
            if ((Rar4Flags(block) & k4FileSolid) != 0) {
                place.notDecoded = true;
                place.problem = "a solid member of RAR 4, which the library does not decode";
                return place;
            }
            break;
        case Generation::kRar5: {
            const Rar5Block fromBlock = ParseRar5Block(block.data(), kHeaderBlockSize);
            std::string longer;
            const HeaderView header = WholeHeader(entry, fromBlock.headerEnd, longer);
            const Rar5Block parsed = ParseRar5Block(header.bytes, header.size);
            const Rar5File file = ParseRar5File(parsed, header.bytes, header.size);
            // A BLAKE2 hash in place of the CRC: the library checks it.
            if (file.ok && (file.fileFlags & k5FileCrc) == 0) place.flags |= kRarDataWithoutCrc;
            std::string target;
            const std::uint64_t redirection = parsed.ok ? Rar5Redirection(parsed, header, target) : 0;
            if (redirection >= 1 && redirection <= k5LastSymbolicLinkType) place.flags |= kRarDataSymbolicLink;
            if (redirection > k5LastSymbolicLinkType) place.flags |= kRarDataOtherMembers;
            break;
        }
        default: break;
    }
    place.throughLibrary = true;
    return place;
}

}  // namespace

bool IsRarFileHeader(const HeaderBlock& block) {
    switch (GenerationOf(block)) {
        case Generation::kRar4: return Rar4Type(block) == k4FileType;
        case Generation::kRar5: return ParseRar5Block(block.data(), kHeaderBlockSize).type == k5FileType;
        default: return false;
    }
}

constexpr FormatRules kRarRules = RulesBuilder(KindRar)
                                      .Names("rar", "RAR")
                                      .OtherExtensions("RAR")
                                      .RecognitionPriority(2)
                                      .HeaderChain(IsMarker, IsChainBlock)
                                      .NextPosition(RarNextPosition)
                                      .EntryName(RarEntryName)
                                      .Sizes(RarSizes)
                                      .Stamp(RarStamp)
                                      .MethodLabel(RarMethodLabel)
                                      .CheckValue(RarCheckValue, kCrc32Zip)
                                      .DataNotDecoded("RAR data is not checked")
                                      .Describe(RarDescribe)
                                      .ClassifyEnd(RarClassifyEnd)
                                      .CheckHeader(RarCheckHeader)
                                      .SignatureAt(RarSignatureAt)
                                      .DataPlaceRule(RarDataPlace)
                                      .LibraryData(ReadRarDataThroughLibrary)
                                      .ArchiveComment(RarArchiveComment)
                                      .Build();

}  // namespace detail
}  // namespace archives
