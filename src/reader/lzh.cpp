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
constexpr unsigned char kLzhFirstUnknownLevel = 3;
constexpr std::size_t kLzh2UnixTimeOffset = 15;
constexpr std::size_t kLzh2Crc16Offset = 21;
constexpr std::size_t kLzh2FirstExtensionOffset = 24;
// An extended header: its size (which counts these three bytes), type, data.
constexpr std::size_t kExtensionSizeLength = 2;
constexpr std::size_t kExtensionDataOffset = 3;
constexpr unsigned char kExtensionFileName = 0x01;
constexpr unsigned char kExtensionDirectoryName = 0x02;
constexpr unsigned char kLzhPathSeparator = 0xFF;
constexpr unsigned char kPathSeparator = '/';

bool HasMethod(const HeaderBlock& block) { return block[kLzhMethodOffset] == kLzhMethodLead; }

bool IsLevel2(const HeaderBlock& block) { return block[kLzhLevelOffset] == kLzhLevel2; }

// Level 3 and above (32-bit extended headers) are not read.
bool HasKnownLevel(const HeaderBlock& block) { return block[kLzhLevelOffset] < kLzhFirstUnknownLevel; }

bool IsFirstHeader(const HeaderBlock& block) { return HasMethod(block) && HasKnownLevel(block); }

bool IsEntryHeader(const HeaderBlock& block) {
    return HasMethod(block) && block[kLzhHeaderSizeOffset] != 0 && HasKnownLevel(block);
}

std::int64_t LzhNextPosition(std::int64_t position, const HeaderBlock& block) {
    if (IsLevel2(block)) {
        return position + ReadU16(block, kLzhHeaderSizeOffset) + ReadS32(block, kLzhPackedSizeOffset);
    }
    return position + block[kLzhHeaderSizeOffset] + kLzhSizeFieldsLength + ReadS32(block, kLzhPackedSizeOffset);
}

// Where one extended header's data lies, cut to the block and to the header.
struct Extension {
    std::size_t dataOffset = 0;
    std::size_t dataLength = 0;
};

// The level-2 name: the directory name with "/" for each FFh, then the file
// name, one "/" between them. Only the bytes inside the block count.
NameField Level2Name(const HeaderBlock& block, NameScratch& scratch) {
    const std::size_t headerEnd = std::min<std::size_t>(ReadU16(block, kLzhHeaderSizeOffset), kHeaderBlockSize);
    Extension fileName;
    Extension directoryName;
    bool haveFileName = false;
    bool haveDirectoryName = false;
    std::size_t at = kLzh2FirstExtensionOffset;
    while (at + kExtensionDataOffset <= headerEnd) {
        const std::size_t size = ReadU16(block, at);
        if (size < kExtensionDataOffset) break;  // 0 ends the chain; 1 and 2 cannot hold a type
        const unsigned char type = block[at + kExtensionSizeLength];
        Extension extension;
        extension.dataOffset = at + kExtensionDataOffset;
        extension.dataLength = std::min(size, headerEnd - at) - kExtensionDataOffset;
        // The first of each kind names the entry.
        if (type == kExtensionFileName && !haveFileName) {
            fileName = extension;
            haveFileName = true;
        } else if (type == kExtensionDirectoryName && !haveDirectoryName) {
            directoryName = extension;
            haveDirectoryName = true;
        }
        at += size;
    }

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
    if (IsLevel2(block)) return Level2Name(block, scratch);
    return NameOfLength(kLzhNameOffset, block[kLzhNameLengthOffset]);
}

void LzhSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = ReadS32(block, kLzhOriginalSizeOffset);
    storedSize = ReadS32(block, kLzhPackedSizeOffset);
}

EntryStamp LzhStamp(const HeaderBlock& block) {
    if (IsLevel2(block)) return StampFromUnixTime(ReadU32(block, kLzh2UnixTimeOffset));
    return StampFromDosWords(ReadU16(block, kLzhDateOffset), ReadU16(block, kLzhTimeOffset));
}

void LzhMethodLabel(const HeaderBlock& block, std::string& label) {
    label.replace(0, kLzhMethodLength, reinterpret_cast<const char*>(&block[kLzhMethodOffset]), kLzhMethodLength);
}

std::uint32_t LzhCheckValue(const HeaderBlock& block) {
    if (IsLevel2(block)) return ReadU16(block, kLzh2Crc16Offset);
    // Only a header that ends with the CRC-16 has it in a known place. With a
    // name longer than 104 bytes it lies beyond the block; ReadU16 gives 0.
    const int nameLength = block[kLzhNameLengthOffset];
    if (block[kLzhHeaderSizeOffset] - nameLength != kLzhBareHeaderSize) return 0;
    return ReadU16(block, kLzhNameOffset + static_cast<std::size_t>(nameLength));
}

void LzhDescribe(const EntryContext& entry, EntryInfo& info) {
    DescribeFromBlock(kLzhRules, entry.block, info);
    if (IsLevel2(entry.block)) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = ReadU32(entry.block, kLzh2UnixTimeOffset);
    } else {
        info.timeKind = EntryTimeKind::kDos;
        info.dosDate = ReadU16(entry.block, kLzhDateOffset);
        info.dosTime = ReadU16(entry.block, kLzhTimeOffset);
    }
}

}  // namespace

constexpr FormatRules kLzhRules = RulesBuilder(KindLzh)
                                      .Extensions("LZH")
                                      .HeaderChain(IsFirstHeader, IsEntryHeader)
                                      .NextPosition(LzhNextPosition)
                                      .EntryName(LzhEntryName)
                                      .Sizes(LzhSizes)
                                      .Stamp(LzhStamp)
                                      .MethodLabel(LzhMethodLabel)
                                      .CheckValue16(LzhCheckValue)
                                      .Describe(LzhDescribe)
                                      .Build();

}  // namespace detail
}  // namespace archives
