// LZH: a chain of entry headers, each followed by its packed data, ended by a
// header-size byte of 0. Every header is read with the level-0 layout:
//
//   0  header size h (bytes after the first two)   15  DOS time
//   1  header checksum                               17  DOS date
//   2  method "-lh5-" and the like                   21  name length n
//   7  packed size                                   22  name (n bytes)
//  11  original size                                 22+n CRC-16, when h = n + 22
//
// Level-1 headers put an OS byte and extended headers after the CRC, so h is
// larger and their check value reads as 0.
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
constexpr std::size_t kLzhNameLengthOffset = 21;
constexpr std::size_t kLzhNameOffset = 22;
constexpr int kLzhBareHeaderSize = 22;  // h of a header that ends with the CRC-16
constexpr std::int64_t kLzhSizeFieldsLength = 2;
constexpr unsigned char kLzhMethodLead = '-';

bool HasMethod(const HeaderBlock& block) { return block[kLzhMethodOffset] == kLzhMethodLead; }

bool IsEntryHeader(const HeaderBlock& block) { return HasMethod(block) && block[kLzhHeaderSizeOffset] != 0; }

std::int64_t LzhNextPosition(std::int64_t position, const HeaderBlock& block) {
    return position + block[kLzhHeaderSizeOffset] + kLzhSizeFieldsLength + ReadS32(block, kLzhPackedSizeOffset);
}

NameField LzhEntryName(const HeaderBlock& block) { return NameOfLength(kLzhNameOffset, block[kLzhNameLengthOffset]); }

void LzhSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = ReadS32(block, kLzhOriginalSizeOffset);
    storedSize = ReadS32(block, kLzhPackedSizeOffset);
}

EntryStamp LzhStamp(const HeaderBlock& block) {
    return StampFromDosWords(ReadU16(block, kLzhDateOffset), ReadU16(block, kLzhTimeOffset));
}

void LzhMethodLabel(const HeaderBlock& block, std::string& label) {
    label.replace(0, kLzhMethodLength, reinterpret_cast<const char*>(&block[kLzhMethodOffset]), kLzhMethodLength);
}

std::uint32_t LzhCheckValue(const HeaderBlock& block) {
    // Only a header that ends with the CRC-16 has it in a known place. With a
    // name longer than 104 bytes it lies beyond the block; ReadU16 gives 0.
    const int nameLength = block[kLzhNameLengthOffset];
    if (block[kLzhHeaderSizeOffset] - nameLength != kLzhBareHeaderSize) return 0;
    return ReadU16(block, kLzhNameOffset + static_cast<std::size_t>(nameLength));
}

}  // namespace

const FormatRules kLzhRules = {
    KindLzh,         "LZH",        {"LZH", nullptr}, HasMethod, IsEntryHeader,  nullptr,       nullptr,
    LzhNextPosition, LzhEntryName, LzhSizes,         LzhStamp,  LzhMethodLabel, LzhCheckValue, 16,
};

}  // namespace detail
}  // namespace archives
