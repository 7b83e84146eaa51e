// ZOO: an opening header that points at a chain of directory entries; each
// entry points at the next one, and an entry whose next-entry offset is 0
// closes the chain. The data lies elsewhere, so the walk follows the chain.
//
// Opening header:  20  tag DCh A7h C4h FDh     24  offset of the first entry
// Directory entry:  6  offset of the next entry  14  DOS date   16  DOS time
//                  18  CRC-16   20  original size   24  stored size
//                  30  deleted flag   38  name, 13 bytes, NUL-terminated
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kZooTagOffset = 20;
constexpr std::size_t kZooFirstEntryOffset = 24;
constexpr std::size_t kZooNextEntryOffset = 6;
constexpr std::size_t kZooDateOffset = 14;
constexpr std::size_t kZooTimeOffset = 16;
constexpr std::size_t kZooCrc16Offset = 18;
constexpr std::size_t kZooOriginalSizeOffset = 20;
constexpr std::size_t kZooStoredSizeOffset = 24;
constexpr std::size_t kZooDeletedOffset = 30;
constexpr std::size_t kZooNameOffset = 38;
constexpr std::size_t kZooNameWidth = 13;
constexpr unsigned char kZooDeleted = 1;
constexpr unsigned char kZooTag[] = {0xDC, 0xA7, 0xC4, 0xFD};

bool HasZooTag(const HeaderBlock& block) { return HasBytes(block, kZooTagOffset, kZooTag); }

std::int64_t ZooFirstEntryOffset(const HeaderBlock& block) { return ReadS32(block, kZooFirstEntryOffset); }

bool IsEndOfDirectory(const HeaderBlock& block) { return ReadU32(block, kZooNextEntryOffset) == 0; }

std::int64_t ZooNextPosition(std::int64_t /*position*/, const HeaderBlock& block) {
    return static_cast<std::int64_t>(ReadS32(block, kZooNextEntryOffset)) + 1;
}

NameField ZooEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    if (block[kZooDeletedOffset] == kZooDeleted) return NameOfLength(kZooNameOffset, 0);
    const int nul = FindNul(block, kZooNameOffset, kZooNameWidth);
    if (nul >= 0) return NameOfLength(kZooNameOffset, static_cast<std::int16_t>(nul));
    // A name field without NUL reports -1 and hands over the rest of the block.
    NameField field;
    field.offset = kZooNameOffset;
    field.length = -1;
    field.copyable = kHeaderBlockSize - kZooNameOffset;
    field.fieldWidth = kZooNameWidth;
    return field;
}

void ZooSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = ReadS32(block, kZooOriginalSizeOffset);
    storedSize = ReadS32(block, kZooStoredSizeOffset);
}

EntryStamp ZooStamp(const HeaderBlock& block) {
    return StampFromDosWords(ReadU16(block, kZooDateOffset), ReadU16(block, kZooTimeOffset));
}

void ZooMethodLabel(const HeaderBlock& /*block*/, std::string& label) { label = "        "; }

std::uint32_t ZooCheckValue(const HeaderBlock& block) { return ReadU16(block, kZooCrc16Offset); }

void ZooDescribe(const EntryContext& entry, EntryInfo& info) {
    DescribeFromBlock(kZooRules, entry.block, info);
    info.timeKind = EntryTimeKind::kDos;
    info.dosDate = ReadU16(entry.block, kZooDateOffset);
    info.dosTime = ReadU16(entry.block, kZooTimeOffset);
}

}  // namespace

constexpr FormatRules kZooRules = RulesBuilder(KindZoo)
                                      .Extensions("ZOO")
                                      .Directory(HasZooTag, ZooFirstEntryOffset, IsEndOfDirectory)
                                      .NextPosition(ZooNextPosition)
                                      .EntryName(ZooEntryName)
                                      .Sizes(ZooSizes)
                                      .Stamp(ZooStamp)
                                      .MethodLabel(ZooMethodLabel)
                                      .CheckValue16(ZooCheckValue)
                                      .Describe(ZooDescribe)
                                      .Build();

}  // namespace detail
}  // namespace archives
