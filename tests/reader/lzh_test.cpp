// The LZH rules on single headers of levels 0, 1 and 2, without files or the
// reader's state.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "formats.h"
#include "header_block.h"

namespace {

using namespace rule_tests;
using archives::detail::kLzhRules;

// Levels 0 and 1, from the format's documentation.
constexpr std::size_t kHeaderSizeOffset = 0;  // one byte: the bytes after the first two
constexpr std::size_t kMethodOffset = 2;
constexpr std::size_t kPackedSizeOffset = 7;
constexpr std::size_t kOriginalSizeOffset = 11;
constexpr std::size_t kTimeOffset = 15;
constexpr std::size_t kDateOffset = 17;
constexpr std::size_t kAttributeOffset = 19;
constexpr std::size_t kLevelOffset = 20;
constexpr std::size_t kNameLengthOffset = 21;
constexpr std::size_t kNameOffset = 22;
constexpr std::size_t kFixedPartBeforeName = 22;  // a bare header's size: 20 + length byte + CRC-16

// Level 2.
constexpr std::size_t kTotalSizeOffset = 0;  // 16 bits: the whole header
constexpr std::size_t kUnixTimeOffset = 15;
constexpr std::size_t kLevel2Crc16Offset = 21;
constexpr std::size_t kOsIdOffset = 23;
constexpr std::size_t kFirstExtensionSizeOffset = 24;
// Extended header types.
constexpr unsigned char kCommonHeader = 0x00;
constexpr unsigned char kFileName = 0x01;
constexpr unsigned char kDirectoryName = 0x02;
constexpr unsigned char kDosAttribute = 0x40;

// A level-0 "-lh5-" entry A.TXT of 423 bytes packed to 100, written 2024-03-15
// 11:20:30, whose header ends with the CRC-16 BEEFh.
HeaderBlock Level0() {
    HeaderBlock block = ZeroBlock();
    Put8(block, kHeaderSizeOffset, kFixedPartBeforeName + 5);
    PutBytes(block, kMethodOffset, "-lh5-");
    Put32(block, kPackedSizeOffset, 100);
    Put32(block, kOriginalSizeOffset, 423);
    Put16(block, kTimeOffset, 0x5A8F);  // 11 << 11 | 20 << 5 | 30 / 2
    Put16(block, kDateOffset, 0x586F);  // (2024 - 1980) << 9 | 3 << 5 | 15
    Put8(block, kAttributeOffset, 0x20);
    Put8(block, kLevelOffset, 0);
    Put8(block, kNameLengthOffset, 5);
    PutBytes(block, kNameOffset, "A.TXT");
    Put16(block, kNameOffset + 5, 0xBEEF);
    return block;
}

// The same entry at level 1: after the CRC-16 an OS id and the size of the
// first extended header (none), so the header is 3 bytes longer.
HeaderBlock Level1() {
    HeaderBlock block = Level0();
    Put8(block, kHeaderSizeOffset, kFixedPartBeforeName + 5 + 3);
    Put8(block, kLevelOffset, 1);
    Put8(block, kNameOffset + 5 + 2, 'M');
    return block;
}

// Level-2 extended headers from offset 24 on: each is its 16-bit size (which
// counts the size, the type and the data), its type and its data; a size of 0
// ends them.
using Extensions = std::vector<std::pair<unsigned char, std::string>>;

// A level-2 "-lh5-" entry with these extended headers, of 423 bytes packed to
// 100, Unix time 1710498031 (2024-03-15 10:20:31 UTC), CRC-16 BEEFh.
HeaderBlock Level2(const Extensions& extensions) {
    HeaderBlock block = ZeroBlock();
    PutBytes(block, kMethodOffset, "-lh5-");
    Put32(block, kPackedSizeOffset, 100);
    Put32(block, kOriginalSizeOffset, 423);
    Put32(block, kUnixTimeOffset, 1710498031);
    Put8(block, kAttributeOffset, 0x20);
    Put8(block, kLevelOffset, 2);
    Put16(block, kLevel2Crc16Offset, 0xBEEF);
    Put8(block, kOsIdOffset, 'U');
    // Built whole, then cut to the block: a long header runs on beyond it.
    std::string headers;
    for (const auto& [type, data] : extensions) {
        const std::size_t size = 3 + data.size();
        headers += std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8), static_cast<char>(type)};
        headers += data;
    }
    headers += std::string(2, '\0');
    PutBytes(block, kFirstExtensionSizeOffset, headers);
    Put16(block, kTotalSizeOffset, static_cast<std::uint16_t>(kFirstExtensionSizeOffset + headers.size()));
    return block;
}

HeaderBlock Level2File() { return Level2({{kFileName, "A.TXT"}}); }

TEST(LzhRulesTest, OpeningAndStepTests) {
    struct Case {
        const char* name;
        HeaderBlock block;
        bool opens, steps;
    };
    auto with = [](HeaderBlock block, BlockPatch patch) { return Patched(block, patch); };
    const Case cases[] = {
        {"level 0", Level0(), true, true},
        {"level 1", Level1(), true, true},
        {"level 2", Level2File(), true, true},
        {"level 3 is not read", with(Level0(), [](HeaderBlock& b) { Put8(b, kLevelOffset, 3); }), false, false},
        {"level FFh is not read", with(Level0(), [](HeaderBlock& b) { Put8(b, kLevelOffset, 0xFF); }), false, false},
        {"no method", with(Level0(), [](HeaderBlock& b) { PutBytes(b, kMethodOffset, "xlh5-"); }), false, false},
        // The archive ends with a single 0 byte.
        {"end of the archive", ZeroBlock(), false, false},
        // The first header is known by its method and level only; every later
        // one also by a size byte other than 0.
        {"header size byte 0", with(Level0(), [](HeaderBlock& b) { Put8(b, kHeaderSizeOffset, 0); }), true, false},
        // Which is why writers pad a level-2 header whose size's low byte is 0.
        {"level 2 total size 256", with(Level2File(), [](HeaderBlock& b) { Put16(b, kTotalSizeOffset, 256); }), true,
         false},
        {"level 2 total size 257", with(Level2File(), [](HeaderBlock& b) { Put16(b, kTotalSizeOffset, 257); }), true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kLzhRules.passesOpeningTest(c.block), c.opens);
        EXPECT_EQ(kLzhRules.passesStepTest(c.block), c.steps);
    }
}

// Levels 0 and 1: the header size byte counts the bytes after the first two,
// then the packed data. Level 2: the 16-bit total size, then the packed data.
// The packed size is read as signed; the sum is taken in 64 bits.
TEST(LzhRulesTest, NextPositionPassesOverHeaderAndPackedData) {
    struct Case {
        const char* name;
        std::int64_t position;
        HeaderBlock block;
        std::int64_t next;
    };
    auto with = [](HeaderBlock block, BlockPatch patch) { return Patched(block, patch); };
    const Case cases[] = {
        {"level 0", 1, Level0(), 1 + 2 + 27 + 100},
        {"level 0 at a later position", 5000, Level0(), 5000 + 2 + 27 + 100},
        {"level 1", 1, Level1(), 1 + 2 + 30 + 100},
        {"header size byte is unsigned", 1, with(Level0(), [](HeaderBlock& b) { Put8(b, kHeaderSizeOffset, 0xFF); }),
         1 + 2 + 255 + 100},
        {"packed size FFFFFF00h is -256", 1,
         with(Level0(), [](HeaderBlock& b) { Put32(b, kPackedSizeOffset, 0xFFFFFF00); }), 1 + 2 + 27 - 256},
        {"sum beyond 32 bits", 0x7FFFFFF0,
         with(Level0(), [](HeaderBlock& b) { Put32(b, kPackedSizeOffset, 0x7FFFFFFF); }),
         0x7FFFFFF0LL + 2 + 27 + 0x7FFFFFFFLL},
        {"level 2", 1, Level2File(), 1 + (24 + 8 + 2) + 100},
        {"level 2 total size 8000h is unsigned", 1,
         with(Level2File(), [](HeaderBlock& b) { Put16(b, kTotalSizeOffset, 0x8000); }), 1 + 32768 + 100},
        {"level 2 packed size FFFFFF00h is -256", 1,
         with(Level2File(), [](HeaderBlock& b) { Put32(b, kPackedSizeOffset, 0xFFFFFF00); }), 1 + 34 - 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kLzhRules.nextPosition(c.position, c.block), c.next);
    }
}

// Levels 0 and 1: the counted name field, a NUL and a "\" included; its
// length byte is unsigned, and only the bytes inside the block are handed over.
TEST(LzhRulesTest, NameOfLevels0And1IsTheCountedNameField) {
    struct Case {
        const char* name;
        HeaderBlock block;
        Name expected;
    };
    auto named = [](HeaderBlock block, const std::string& name, unsigned length) {
        Put8(block, kNameLengthOffset, length);
        PutBytes(block, kNameOffset, name);
        return block;
    };
    const Case cases[] = {
        {"level 0", Level0(), {5, "A.TXT"}},
        {"level 1", Level1(), {5, "A.TXT"}},
        {"no name", named(Level0(), "", 0), {0, ""}},
        {"NUL inside the name", named(Level0(), std::string("A\0B", 3), 3), {3, std::string("A\0B", 3)}},
        {"a level-0 path keeps its backslash", named(Level0(), "DIR\\A.TXT", 9), {9, "DIR\\A.TXT"}},
        {"ends with the block", named(Level0(), std::string(106, 'N'), 106), {106, std::string(106, 'N')}},
        {"length byte 250 runs past the block", named(Level0(), std::string(250, 'N'), 250),
         {250, std::string(128 - 22, 'N')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOf(kLzhRules, c.block), c.expected);
    }
}

// Level 2: the directory name header, "/" for each FFh, joined to the file
// name header by one "/"; as far as they lie inside the header and the block.
TEST(LzhRulesTest, NameOfLevel2IsDirectoryAndFileNameHeadersJoined) {
    struct Case {
        const char* name;
        HeaderBlock block;
        Name expected;
    };
    auto withTotalSize = [](HeaderBlock block, std::uint16_t totalSize) {
        Put16(block, kTotalSizeOffset, totalSize);
        return block;
    };
    const Case cases[] = {
        {"file name only", Level2File(), {5, "A.TXT"}},
        {"directory and file", Level2({{kDirectoryName, "DIR\xFF"}, {kFileName, "A.TXT"}}), {9, "DIR/A.TXT"}},
        {"file before directory", Level2({{kFileName, "A.TXT"}, {kDirectoryName, "DIR\xFF"}}), {9, "DIR/A.TXT"}},
        {"two directory levels", Level2({{kDirectoryName, "A\xFF" "B\xFF"}, {kFileName, "C.TXT"}}),
         {9, "A/B/C.TXT"}},
        {"directory without its last FFh", Level2({{kDirectoryName, "DIR"}, {kFileName, "A.TXT"}}),
         {9, "DIR/A.TXT"}},
        {"directory only", Level2({{kDirectoryName, "DIR\xFF"}}), {4, "DIR/"}},
        {"other headers passed over",
         Level2({{kCommonHeader, "\x12\x34"}, {kDosAttribute, std::string("\x20\x00", 2)}, {kFileName, "A.TXT"}}), {5, "A.TXT"}},
        {"no name header", Level2({{kDosAttribute, std::string("\x20\x00", 2)}}), {0, ""}},
        {"size 0 ends the headers",
         [] {
             // A file name header after the size of 0 is not one of them.
             HeaderBlock block = Level2({});
             const std::size_t after = kFirstExtensionSizeOffset + 2;
             Put16(block, after, 3 + 5);
             Put8(block, after + 2, kFileName);
             PutBytes(block, after + 3, "A.TXT");
             Put16(block, kTotalSizeOffset, static_cast<std::uint16_t>(after + 3 + 5 + 2));
             return block;
         }(),
         {0, ""}},
        {"name cut at the header's end", withTotalSize(Level2({{kFileName, "ABCDEFGH"}}), 24 + 3 + 3), {3, "ABC"}},
        {"file name runs past the block", withTotalSize(Level2({{kFileName, std::string(250, 'N')}}), 300),
         {128 - 27, std::string(128 - 27, 'N')}},
        {"directory runs past the block",
         withTotalSize(Level2({{kDirectoryName, std::string(200, 'D')}, {kFileName, "A.TXT"}}), 300),
         {128 - 27, std::string(128 - 27, 'D')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOf(kLzhRules, c.block), c.expected);
    }
}

TEST(LzhRulesTest, SizesAreSigned32BitFields) {
    EXPECT_EQ(SizesOf(kLzhRules, Level0()), (Sizes{423, 100}));
    EXPECT_EQ(SizesOf(kLzhRules, Level2File()), (Sizes{423, 100}));
    HeaderBlock block = Level0();
    Put32(block, kOriginalSizeOffset, 0x80000000);
    Put32(block, kPackedSizeOffset, 0xFFFFFFFE);
    EXPECT_EQ(SizesOf(kLzhRules, block), (Sizes{INT32_MIN, -2}));
}

// Levels 0 and 1 hold DOS words (time at 15, date at 17); level 2 a Unix time
// at 15, broken down in UTC to the second.
TEST(LzhRulesTest, StampByLevel) {
    struct Case {
        const char* name;
        HeaderBlock block;
        const char* expected;
    };
    auto unixTime = [](std::uint32_t seconds) {
        HeaderBlock block = Level2File();
        Put32(block, kUnixTimeOffset, seconds);
        return block;
    };
    auto dosWords = [](std::uint16_t time, std::uint16_t date) {
        HeaderBlock block = Level0();
        Put16(block, kTimeOffset, time);
        Put16(block, kDateOffset, date);
        return block;
    };
    const Case cases[] = {
        {"level 0", Level0(), "2024-03-15 11:20:30"},
        {"level 1", Level1(), "2024-03-15 11:20:30"},
        {"level 0 zero words", dosWords(0, 0), "1980-00-00 00:00:00"},
        {"level 0 out of range fields", dosWords(0xFFFF, 0xFFFF), "2107-15-31 31:63:62"},
        {"level 2", Level2File(), "2024-03-15 10:20:31"},
        {"level 2 leap day", unixTime(951868799), "2000-02-29 23:59:59"},
        {"level 2 past the signed limit", unixTime(0x80000000), "2038-01-19 03:14:08"},
        {"level 2 zero", unixTime(0), "1970-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StampOf(kLzhRules, c.block), c.expected);
    }
}

// The five method bytes over the first five of 12 blanks, whatever they are.
TEST(LzhRulesTest, MethodLabelIsTheFiveMethodBytes) {
    const std::string methods[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-",
                                   "-lzs-", "-lz4-", "-lz5-", "-lhd-", std::string("-lh\0-", 5)};
    for (const std::string& method : methods) {
        SCOPED_TRACE(::testing::PrintToString(method));
        HeaderBlock block = Level0();
        PutBytes(block, kMethodOffset, method);
        EXPECT_EQ(LabelOf(kLzhRules, block), method + "       ");
        block = Level2File();
        PutBytes(block, kMethodOffset, method);
        EXPECT_EQ(LabelOf(kLzhRules, block), method + "       ");
    }
}

// The CRC-16 of the data: right after the name of a bare header (whose size
// byte is 22 + the name's length), at 21 at level 2. A header with more after
// the CRC (level 1) reads 0, as does a CRC that ends beyond the block.
TEST(LzhRulesTest, CheckValueIsTheCrc16WhereItsPlaceIsKnown) {
    struct Case {
        const char* name;
        HeaderBlock block;
        std::uint32_t expected;
    };
    auto bareWithName = [](std::size_t length) {
        HeaderBlock block = Level0();
        Put8(block, kHeaderSizeOffset, static_cast<unsigned>(kFixedPartBeforeName + length));
        Put8(block, kNameLengthOffset, static_cast<unsigned>(length));
        PutBytes(block, kNameOffset, std::string(length, 'N'));
        if (kNameOffset + length + 2 <= kHeaderBlockSize) Put16(block, kNameOffset + length, 0x1234);
        if (kNameOffset + length + 1 == kHeaderBlockSize) Put8(block, kNameOffset + length, 0x34);
        return block;
    };
    const Case cases[] = {
        {"level 0", Level0(), 0xBEEF},
        {"level 0 without a name", bareWithName(0), 0x1234},
        {"level 1", Level1(), 0},
        {"CRC in the block's last two bytes", bareWithName(104), 0x1234},
        {"CRC across the block's end", bareWithName(105), 0},
        {"level 2", Level2File(), 0xBEEF},
    };
    EXPECT_TRUE(kLzhRules.checkValueIs16Bits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kLzhRules.checkValue(c.block), c.expected);
    }
}

}  // namespace
