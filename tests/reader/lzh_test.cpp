// The LZH rules on single headers of levels 0 to 3, without files or the
// reader's state; level-3 archives walked whole.
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "archives.h"
#include "formats.h"
#include "header_block.h"
#include "test_support.h"
#include "walk_file.h"

namespace {

using namespace rule_tests;
using archives::detail::kLzhRules;
using testing_support::Patch;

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
// Level 3: the fixed part of level 2, with a 16-bit size unit of 4 at 0 and
// the 32-bit total header size at 24; extended headers with 32-bit sizes.
constexpr std::size_t kSizeUnitOffset = 0;
constexpr std::size_t kLevel3TotalSizeOffset = 24;
constexpr std::size_t kLevel3FirstExtensionSizeOffset = 28;
// Extended header types.
constexpr unsigned char kCommonHeader = 0x00;
constexpr unsigned char kFileName = 0x01;
constexpr unsigned char kDirectoryName = 0x02;
constexpr unsigned char kDosAttribute = 0x40;
constexpr unsigned char kCodePage = 0x46;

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

// Level-3 extended headers from offset 28 on, as LHA for UNIX writes them
// with -o3: each is its 32-bit size (counting size, type and data), its type
// and its data; a size of 0 ends them.
std::string Level3Records(const Extensions& extensions) {
    std::string records;
    for (const auto& [type, data] : extensions) {
        records += Le32(static_cast<std::uint32_t>(5 + data.size())) + std::string(1, static_cast<char>(type)) + data;
    }
    return records + Le32(0);
}

// A level-3 "-lh5-" entry with these extended headers; the rest as Level2.
HeaderBlock Level3(const Extensions& extensions) {
    HeaderBlock block = Level2({});
    Put16(block, kSizeUnitOffset, 4);
    Put8(block, kLevelOffset, 3);
    const std::string records = Level3Records(extensions);
    PutBytes(block, kLevel3FirstExtensionSizeOffset, records);
    Put32(block, kLevel3TotalSizeOffset, static_cast<std::uint32_t>(kLevel3FirstExtensionSizeOffset + records.size()));
    return block;
}

HeaderBlock Level3File() { return Level3({{kFileName, "A.TXT"}}); }  // a header of 28 + 10 + 4 bytes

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
        {"level 3", Level3File(), true, true},
        {"level 3 without extended headers: total size 28",
         with(Level3File(), [](HeaderBlock& b) { Put32(b, kLevel3TotalSizeOffset, 28); }), true, true},
        // A level-3 header holds its 28-byte fixed part, and its size unit is 4.
        {"level 3 total size 27", with(Level3File(), [](HeaderBlock& b) { Put32(b, kLevel3TotalSizeOffset, 27); }),
         false, false},
        {"level 3 total size 0", with(Level3File(), [](HeaderBlock& b) { Put32(b, kLevel3TotalSizeOffset, 0); }),
         false, false},
        {"level 3 size unit 5", with(Level3File(), [](HeaderBlock& b) { Put16(b, kSizeUnitOffset, 5); }), false,
         false},
        {"level 3 size unit 104h", with(Level3File(), [](HeaderBlock& b) { Put16(b, kSizeUnitOffset, 0x104); }),
         false, false},
        {"level byte 3 on a level-0 header", with(Level0(), [](HeaderBlock& b) { Put8(b, kLevelOffset, 3); }), false,
         false},
        {"level 4 is not read", with(Level3File(), [](HeaderBlock& b) { Put8(b, kLevelOffset, 4); }), false, false},
        {"level FFh is not read", with(Level0(), [](HeaderBlock& b) { Put8(b, kLevelOffset, 0xFF); }), false, false},
        {"no method", with(Level0(), [](HeaderBlock& b) { PutBytes(b, kMethodOffset, "xlh5-"); }), false, false},
        // The first header has a method id as writers write one, "-", three
        // letters or digits, "-"; a later one is held to its first byte.
        {"PMarc's method id", with(Level0(), [](HeaderBlock& b) { PutBytes(b, kMethodOffset, "-pm2-"); }), true, true},
        {"method id without its closing dash",
         with(Level0(), [](HeaderBlock& b) { PutBytes(b, kMethodOffset, "-lh5x"); }), false, true},
        {"method id of other bytes", with(Level0(), [](HeaderBlock& b) { PutBytes(b, kMethodOffset, "-\x01\xFF.-"); }),
         false, true},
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
// The packed size is read as signed, but at level 3, whose 32-bit total size
// and packed size are unsigned; the sum is taken in 64 bits.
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
        {"level 3", 1, Level3File(), 1 + 42 + 100},
        {"level 3 at a later position", 5000, Level3File(), 5000 + 42 + 100},
        {"level 3 total size beyond 16 bits", 1,
         with(Level3File(), [](HeaderBlock& b) { Put32(b, kLevel3TotalSizeOffset, 0x12345); }), 1 + 0x12345 + 100},
        {"level 3 packed size FFFFFF00h is unsigned", 1,
         with(Level3File(), [](HeaderBlock& b) { Put32(b, kPackedSizeOffset, 0xFFFFFF00); }), 1 + 42 + 0xFFFFFF00LL},
        {"level 3 sum beyond 32 bits", 0x7FFFFFF0,
         with(Level3File(),
              [](HeaderBlock& b) {
                  Put32(b, kLevel3TotalSizeOffset, 0xFFFFFFFF);
                  Put32(b, kPackedSizeOffset, 0xFFFFFFFF);
              }),
         0x7FFFFFF0LL + 0xFFFFFFFFLL + 0xFFFFFFFFLL},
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

// Level 3: as level 2, from the 32-bit records at 28, as far as they lie
// inside the header's 32-bit total size and the block. A size below 5 holds
// no type and ends the records, like a size of 0.
TEST(LzhRulesTest, NameOfLevel3IsDirectoryAndFileNameRecordsJoined) {
    struct Case {
        const char* name;
        HeaderBlock block;
        Name expected;
    };
    auto withTotalSize = [](HeaderBlock block, std::uint32_t totalSize) {
        Put32(block, kLevel3TotalSizeOffset, totalSize);
        return block;
    };
    // A code page record (46h, 932) of `size`, then the file name A.TXT.
    auto firstRecordOfSize = [](std::uint32_t size) {
        HeaderBlock block = Level3({{kCodePage, Le32(932)}, {kFileName, "A.TXT"}});
        Put32(block, kLevel3FirstExtensionSizeOffset, size);
        return block;
    };
    const Case cases[] = {
        {"file name only", Level3File(), {5, "A.TXT"}},
        {"directory and file, as LHA for UNIX writes them",
         Level3({{kCodePage, Le32(932)}, {kFileName, "A.TXT"}, {kDirectoryName, "DIR\xFF"}, {kCommonHeader, "\0\0\0"}}),
         {9, "DIR/A.TXT"}},
        {"directory only (-lhd-): an empty file name", Level3({{kFileName, ""}, {kDirectoryName, "dir2\xFF"}}),
         {5, "dir2/"}},
        {"the first of each type names the entry",
         Level3({{kFileName, "A.TXT"}, {kFileName, "B.TXT"}, {kDirectoryName, "D"}, {kDirectoryName, "E"}}),
         {7, "D/A.TXT"}},
        {"no name record", Level3({{kDosAttribute, std::string("\x20\x00", 2)}}), {0, ""}},
        {"size 0 ends the records", firstRecordOfSize(0), {0, ""}},
        {"size 1 ends the records", firstRecordOfSize(1), {0, ""}},
        {"size 4 ends the records", firstRecordOfSize(4), {0, ""}},
        // The 16-bit size of level 2 would read 0 here.
        {"a record of 10000h bytes runs past the header", firstRecordOfSize(0x10000), {0, ""}},
        {"a file name of size FFFFFFFFh runs to the header's end",
         [] {
             HeaderBlock block = Level3File();
             Put32(block, kLevel3FirstExtensionSizeOffset, 0xFFFFFFFF);
             return block;
         }(),
         {9, std::string("A.TXT\0\0\0\0", 9)}},
        {"name cut at the header's end", withTotalSize(Level3({{kFileName, "ABCDEFGH"}}), 28 + 5 + 3), {3, "ABC"}},
        {"file name runs past the block", withTotalSize(Level3({{kFileName, std::string(250, 'N')}}), 300),
         {128 - 33, std::string(128 - 33, 'N')}},
        {"total size beyond 16 bits",
         withTotalSize(Level3({{kDirectoryName, std::string(200, 'D')}, {kFileName, "A.TXT"}}), 0x10020),
         {128 - 33, std::string(128 - 33, 'D')}},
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

// Levels 0 and 1 hold DOS words (time at 15, date at 17); levels 2 and 3 a
// Unix time at 15, broken down in UTC to the second.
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
        {"level 3", Level3File(), "2024-03-15 10:20:31"},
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
// byte is 22 + the name's length), at 21 at levels 2 and 3. A header with more after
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
        {"level 3", Level3File(), 0xBEEF},
    };
    EXPECT_TRUE(kLzhRules.checkValueIs16Bits);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kLzhRules.checkValue(c.block), c.expected);
    }
}

// ---------------------------------------------------------------------------
// The entry described in full, from headers written whole (many longer than
// the 128-byte block) at the start of a file.

using archives::EntryInfo;
using archives::EntryTimeKind;
using archives::HostSystem;

constexpr unsigned char kUnixTime = 0x54;
constexpr std::uint32_t kPackedData = 100;  // bytes of packed data after the headers

// A level-0 or level-1 base header for "-lh5-" data of 423 bytes, written
// 2024-03-15 11:20:30, CRC-16 BEEFh: the fixed part, the name, the CRC-16,
// then `after` (an OS id and what follows it). Header size byte and
// checksum (0) first.
std::string BaseHeader(unsigned level, const std::string& name, const std::string& after, std::uint32_t packed,
                       const std::string& method = "-lh5-") {
    const std::string body = method + Le32(packed) + Le32(423) + Le16(0x5A8F) + Le16(0x586F) + "\x20" +
                             std::string(1, static_cast<char>(level)) + std::string(1, static_cast<char>(name.size())) +
                             name + Le16(0xBEEF) + after;
    return std::string(1, static_cast<char>(body.size())) + std::string(1, '\0') + body;
}

std::string Level0Bytes(const std::string& name, const std::string& after = "") {
    return BaseHeader(0, name, after, kPackedData) + std::string(kPackedData, 'd');
}

// A level-1 header: the OS id and the first extended header's size end the
// base header; the extended headers follow it, each its type, data and the
// next one's size, and the packed size counts them. `packedExtra` adds to
// the packed size, `lastSize` replaces the 0 that ends the chain.
std::string Level1Bytes(const std::string& name, const Extensions& extensions, char osId = 'U',
                        const std::string& method = "-lh5-", std::uint32_t packedExtra = 0) {
    std::string tail;
    std::vector<std::uint16_t> sizes;
    for (const auto& extension : extensions) sizes.push_back(static_cast<std::uint16_t>(1 + extension.second.size() + 2));
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        tail += std::string(1, static_cast<char>(extensions[i].first)) + extensions[i].second;
        tail += Le16(i + 1 < sizes.size() ? sizes[i + 1] : 0);
    }
    const std::string after = std::string(1, osId) + Le16(sizes.empty() ? 0 : sizes[0]);
    const std::uint32_t packed = static_cast<std::uint32_t>(tail.size()) + kPackedData + packedExtra;
    return BaseHeader(1, name, after, packed, method) + tail + std::string(kPackedData, 'd');
}

// A level-2 header written whole: the fixed part as Level2 writes it, then
// the extended headers, each its size, type and data, and a size of 0.
std::string Level2Bytes(const Extensions& extensions, char osId = 'U', const std::string& method = "-lh5-") {
    std::string headers;
    for (const auto& [type, data] : extensions) {
        headers += Le16(static_cast<std::uint16_t>(3 + data.size())) + std::string(1, static_cast<char>(type)) + data;
    }
    headers += Le16(0);
    const std::string fixed = Le16(static_cast<std::uint16_t>(24 + headers.size())) + method + Le32(kPackedData) +
                              Le32(423) + Le32(1710498031) + "\x20\x02" + Le16(0xBEEF) + std::string(1, osId);
    return fixed + headers + std::string(kPackedData, 'd');
}

// CRC-16 as the LZH documentation gives it (reflected polynomial A001h,
// initial value 0), bit by bit.
std::uint16_t ReferenceCrc16(const std::string& bytes) {
    unsigned crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// A level-3 header written whole: the fixed part as Level3 writes it, then
// the records. A common header record (00h) of two bytes or more gets the
// CRC-16 of the whole header, computed with its own two bytes 0.
std::string Level3Header(const Extensions& extensions, char osId = 'U', const std::string& method = "-lh5-") {
    const std::string records = Level3Records(extensions);
    std::string header = Le16(4) + method + Le32(kPackedData) + Le32(423) + Le32(1710498031) + "\x20\x03" +
                         Le16(0xBEEF) + std::string(1, osId) +
                         Le32(static_cast<std::uint32_t>(kLevel3FirstExtensionSizeOffset + records.size())) + records;
    std::size_t at = kLevel3FirstExtensionSizeOffset;
    for (const auto& [type, data] : extensions) {
        if (type == kCommonHeader && data.size() >= 2) {
            header.replace(at + 5, 2, Le16(ReferenceCrc16(header)));
            break;
        }
        at += 5 + data.size();
    }
    return header;
}

std::string Level3Bytes(const Extensions& extensions, char osId = 'U', const std::string& method = "-lh5-") {
    return Level3Header(extensions, osId, method) + std::string(kPackedData, 'd');
}

struct Described {
    std::string path;
    bool utf8;
    std::uint64_t stored;
    std::uint32_t crc;
    EntryTimeKind timeKind;
    std::int64_t unixTime;  // kUnix only
    std::string method;
    bool directory;
    HostSystem host;
    bool operator==(const Described& o) const {
        return path == o.path && utf8 == o.utf8 && stored == o.stored && crc == o.crc && timeKind == o.timeKind &&
               unixTime == o.unixTime && method == o.method && directory == o.directory && host == o.host;
    }
};

void PrintTo(const Described& d, std::ostream* os) {
    *os << "{\"" << d.path << "\" utf8=" << d.utf8 << " stored=" << d.stored << " crc=" << std::hex << d.crc << std::dec
        << " time=" << static_cast<int>(d.timeKind) << "/" << d.unixTime << " " << d.method << " dir=" << d.directory
        << " host=" << static_cast<int>(d.host) << "}";
}

Described DescribedOf(const EntryInfo& info) {
    return {info.path,         info.pathIsUtf8, info.storedSize, info.checkValue, info.timeKind,
            info.unixTime,     info.method,     info.isDirectory, info.host};
}

constexpr auto kDos = EntryTimeKind::kDos;
constexpr auto kUnix = EntryTimeKind::kUnix;
constexpr std::int64_t kLevel2Time = 1710498031;

TEST(LzhDescribeTest, PathSizesCheckValueTimeAndHostByLevel) {
    struct Case {
        const char* name;
        std::string file;
        Described expected;
    };
    const std::string longDirectory = std::string(100, 'P') + "\xFF" + std::string(60, 'Q') + "\xFF";
    const std::string longPath = std::string(100, 'P') + "/" + std::string(60, 'Q') + "/";
    const std::string unixExtension = "U" + std::string(1, '\0') + Le32(1710498031) + Le16(0644) + Le16(0) + Le16(0);
    const Case cases[] = {
        {"level 0", Level0Bytes("A.TXT"),
         {"A.TXT", false, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kUnknown}},
        {"level 0: DOS path of 200 bytes, past the block, shown with /",
         Level0Bytes(std::string(100, 'P') + "\\" + std::string(90, 'Q') + "\\LONG.TXT"),
         {std::string(100, 'P') + "/" + std::string(90, 'Q') + "/LONG.TXT", false, 100, 0xBEEF, kDos, 0, "-lh5-",
          false, HostSystem::kUnknown}},
        {"level 0: a Unix extension after the CRC gives host and time", Level0Bytes("a.txt", unixExtension),
         {"a.txt", true, 100, 0xBEEF, kUnix, 1710498031, "-lh5-", false, HostSystem::kUnix}},
        {"level 0: an OS id too short for the Unix time", Level0Bytes("a.txt", "U\x00"),
         {"a.txt", true, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kUnix}},
        {"level 1 as jlha writes it: a common header of 5 bytes, OS id 0",
         Level1Bytes("A.TXT", {{kCommonHeader, "\x12\x34"}}, '\0'),
         {"A.TXT", false, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kUnknown}},
        {"level 1: directory header past the block, Unix time header, UTF-8 from Unix",
         Level1Bytes("caf\xC3\xA9.txt", {{kUnixTime, Le32(1710498031)}, {kDirectoryName, longDirectory}}),
         {longPath + "caf\xC3\xA9.txt", true, 100, 0xBEEF, kUnix, 1710498031, "-lh5-", false, HostSystem::kUnix}},
        {"level 1: a file name header replaces the name field",
         Level1Bytes("SHORT", {{kFileName, "a longer name.text"}}, 'U'),
         {"a longer name.text", true, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kUnix}},
        {"level 1 directory: empty name field", Level1Bytes("", {{kDirectoryName, "SUB\xFF"}}, 'M', "-lhd-"),
         {"SUB/", false, 100, 0xBEEF, kDos, 0, "-lhd-", true, HostSystem::kDos}},
        {"level 1 from MS-DOS: bytes that are UTF-8 stay code page 437",
         Level1Bytes("caf\xC3\xA9.txt", {}, 'M'),
         {"caf\xC3\xA9.txt", false, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kDos}},
        {"level 1 from Unix: bytes that are not UTF-8 stay code page 437", Level1Bytes("caf\xE9.txt", {}, 'U'),
         {"caf\xE9.txt", false, 100, 0xBEEF, kDos, 0, "-lh5-", false, HostSystem::kUnix}},
        {"level 2", Level2Bytes({{kFileName, "A.TXT"}}, 'w'),
         {"A.TXT", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kWindows}},
        {"level 2: directory of 250 bytes, past the block, uncut",
         Level2Bytes({{kCommonHeader, "\0\0"}, {kDirectoryName, std::string(250, 'D') + "\xFF"}, {kFileName, "F"}}, 'U'),
         {std::string(250, 'D') + "/F", true, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kUnix}},
        {"level 2: a Unix time header is taken over the field at 15",
         Level2Bytes({{kFileName, "A"}, {kUnixTime, Le32(86400)}}, 'm'),
         {"A", false, 100, 0xBEEF, kUnix, 86400, "-lh5-", false, HostSystem::kMac}},
        {"level 2 directory", Level2Bytes({{kDirectoryName, "SUB\xFF"}}, '2', "-lhd-"),
         {"SUB/", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lhd-", true, HostSystem::kOs2}},
        {"level 2 from another named system", Level2Bytes({{kFileName, "A"}}, 'J'),
         {"A", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kOther}},
        {"level 3", Level3Bytes({{kCommonHeader, std::string(2, '\0')}, {kFileName, "A.TXT"}}, 'w'),
         {"A.TXT", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kWindows}},
        {"level 3: directory of 300 bytes, past the block, uncut",
         Level3Bytes({{kCodePage, Le32(932)}, {kDirectoryName, std::string(300, 'D') + "\xFF"}, {kFileName, "F"}}, 'U'),
         {std::string(300, 'D') + "/F", true, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kUnix}},
        {"level 3: a Unix time record is taken over the field at 15",
         Level3Bytes({{kFileName, "A"}, {kUnixTime, Le32(86400)}}, 'm'),
         {"A", false, 100, 0xBEEF, kUnix, 86400, "-lh5-", false, HostSystem::kMac}},
        {"level 3 directory: an empty file name", Level3Bytes({{kFileName, ""}, {kDirectoryName, "dir\xFF"}}, 'M', "-lhd-"),
         {"dir/", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lhd-", true, HostSystem::kDos}},
        // Shift_JIS bytes with a code page record of 932: code page 437, not decoded.
        {"level 3 from MS-DOS, code page 932: the bytes as they are",
         Level3Bytes({{kCodePage, Le32(932)}, {kFileName, "\x93\xFA\x96\x7B.TXT"}}, 'M'),
         {"\x93\xFA\x96\x7B.TXT", false, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kDos}},
        {"level 3 from Unix: UTF-8", Level3Bytes({{kFileName, "caf\xC3\xA9.txt"}}, 'U'),
         {"caf\xC3\xA9.txt", true, 100, 0xBEEF, kUnix, kLevel2Time, "-lh5-", false, HostSystem::kUnix}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryInfo info = DescribeEntry(kLzhRules, c.file);
        EXPECT_EQ(DescribedOf(info), c.expected);
        EXPECT_EQ(info.originalSize, 423u);
        EXPECT_EQ(info.checkValueBits, 16);
        if (info.timeKind == kDos) {
            EXPECT_EQ(info.dosDate, 0x586F);
            EXPECT_EQ(info.dosTime, 0x5A8F);
        }
    }
}

// A hostile header ends the reading of its extended headers, never the
// program: a level-1 chain ends at a size below 3, at one that would pass
// the packed size, and at the end of the file; a level-2 one at the end of
// the header.
TEST(LzhDescribeTest, ExtendedHeadersEndWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string file;
        std::string path;
        std::uint64_t stored;
    };
    auto withByte = [](std::string file, std::size_t at, char value) {
        file[at] = value;
        return file;
    };
    const std::string twoHeaders = Level1Bytes("A", {{kDirectoryName, "D\xFF"}, {kCommonHeader, "\1\2"}});
    const std::string level3 = Level3Bytes({{kFileName, "F"}, {kDirectoryName, "D"}});
    // Offsets in twoHeaders: a base header of 28 bytes, the first size in
    // its last two (26), the directory header from 28, its next size at 31.
    const Case cases[] = {
        {"first size 0: none", withByte(twoHeaders, 26, 0), "A", 100 + 5 + 5},
        {"first size 2: none", withByte(twoHeaders, 26, 2), "A", 100 + 5 + 5},
        {"second size 0: one", withByte(twoHeaders, 31, 0), "D/A", 100 + 5},
        {"a size beyond the packed size",
         [&] {
             std::string file = twoHeaders;
             file[32] = '\x7F';  // the second size 7F05h: more than the packed size
             return file;
         }(),
         "D/A", 100 + 5},
        {"a chain that runs to the end of the file",
         Level1Bytes("A", {{kDirectoryName, "D\xFF"}}, 'U', "-lh5-", 0x10000).substr(0, 40), "D/A", 100 + 0x10000},
        {"file cut inside the first extended header", twoHeaders.substr(0, 31), "A", 100 + 5 + 5},
        {"level 2: a directory header that runs past the header's end",
         [] {
             std::string file = Level2Bytes({{kFileName, "F"}, {kDirectoryName, std::string(200, 'D')}});
             file[0] = static_cast<char>(24 + 4 + 3 + 100);  // the header ends 100 bytes into the directory
             return file;
         }(),
         std::string(100, 'D') + "/F", 100},
        {"level 2: a size of 1 ends the headers",
         [] {
             std::string file = Level2Bytes({{kFileName, "F"}, {kDirectoryName, "D"}});
             file[24 + 4] = 1;
             return file;
         }(),
         "F", 100},
        // Level 3: the file name record from 28 to 34, the directory's from 34.
        {"level 3: a size of 1 ends the records", Patch(level3, 34, Le32(1)), "F", 100},
        {"level 3: a size of 4 ends the records", Patch(level3, 34, Le32(4)), "F", 100},
        {"level 3: a directory record of size FFFFFFFFh runs to the header's end", Patch(level3, 34, Le32(0xFFFFFFFF)),
         std::string("D\0\0\0\0/F", 7), 100},
        {"level 3: a directory record that runs past the header's end",
         [] {
             std::string file = Level3Bytes({{kFileName, "F"}, {kDirectoryName, std::string(200, 'D')}});
             return Patch(file, kLevel3TotalSizeOffset, Le32(28 + 6 + 5 + 100));
         }(),
         std::string(100, 'D') + "/F", 100},
        {"level 3: a total size past the end of the file", Patch(level3, kLevel3TotalSizeOffset, Le32(0xFFFFFFFF)),
         "D/F", 100},
        {"level 3: file cut inside the directory record", level3.substr(0, 37), "F", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryInfo info = DescribeEntry(kLzhRules, c.file);
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.storedSize, c.stored);
    }
}

// After CloseArchive every read brings nothing: what lies past the block is
// not there, and what the block holds is still told.
TEST(LzhDescribeTest, ClosedFileDescribesWhatTheBlockHolds) {
    const std::string level2 = Level2Bytes({{kDirectoryName, std::string(200, 'D') + "\xFF"}, {kFileName, "F"}});
    EntryInfo info = DescribeEntry(kLzhRules, level2, false);
    EXPECT_EQ(info.path, std::string(128 - 27, 'D'));
    EXPECT_EQ(info.checkValue, 0xBEEFu);
    EXPECT_EQ(info.unixTime, kLevel2Time);

    const std::string level1 = Level1Bytes(std::string(90, 'N'), {{kDirectoryName, std::string(60, 'D') + "\xFF"}});
    info = DescribeEntry(kLzhRules, level1, false);
    EXPECT_EQ(info.path, std::string(90, 'N'));  // the directory header lies past the block
    EXPECT_EQ(info.storedSize, 100u + 3 + 61);
    EXPECT_EQ(info.checkValue, 0xBEEFu);

    const std::string level3 = Level3Bytes({{kDirectoryName, std::string(200, 'D') + "\xFF"}, {kFileName, "F"}});
    info = DescribeEntry(kLzhRules, level3, false);
    EXPECT_EQ(info.path, std::string(128 - 33, 'D'));
    EXPECT_EQ(info.checkValue, 0xBEEFu);
    EXPECT_EQ(info.unixTime, kLevel2Time);
}

// ---------------------------------------------------------------------------
// The check rule on headers written whole, served as a file.

using archives::detail::EntryContext;
using archives::detail::Finding;

// What the check rule finds in the header at the start of `file`, through
// DescribeEntry's served file: rules whose describe slot runs the check.
Finding CheckOf(const std::string& file) {
    static Finding found;
    FormatRules rules = kLzhRules;
    rules.describe = [](const EntryContext& entry, EntryInfo&) { found = kLzhRules.checkHeader(entry); };
    found = Finding{};
    DescribeEntry(rules, file);
    return found;
}

// Level 3: the CRC-16 in the common header record covers the whole header of
// its 32-bit total size; a header that the file cuts short, or one longer
// than 1 MiB, is damage.
TEST(LzhCheckTest, Level3HeaderCrcCoversTheWholeHeader) {
    struct Case {
        const char* name;
        std::string file;
        const char* problem;  // "" for none
    };
    const Extensions asWritten = {{kCodePage, Le32(932)}, {kFileName, "A.TXT"}, {kCommonHeader, std::string("\0\0\x07", 3)}};
    const std::string good = Level3Bytes(asWritten);
    // A comment record (3Fh) makes the header longer than 16 bits can tell.
    const std::string large =
        Level3Bytes({{kCommonHeader, std::string(2, '\0')}, {0x3F, std::string(70000, 'c')}, {kFileName, "A.TXT"}});
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    auto ofTotalSize = [](std::size_t total) {  // a comment fills the header to `total` bytes
        return Level3Header({{kCommonHeader, std::string(2, '\0')}, {0x3F, std::string(total - 28 - 7 - 5 - 4, 'c')}});
    };
    const Case cases[] = {
        {"as LHA for UNIX writes it", good, ""},
        {"a byte of the name changed", Patch(good, 28 + 9 + 5, "B"), "header CRC error"},
        {"the fixed part changed", Patch(good, kOriginalSizeOffset, Le32(424)), "header CRC error"},
        {"a header over 16 bits", large, ""},
        {"a byte of it past 64 KiB changed", Patch(large, 0x10010, "C"), "header CRC error"},
        {"a header of 1 MiB", ofTotalSize(kMiB), ""},
        {"a header of 1 MiB and a byte", ofTotalSize(kMiB + 1),
         "a header of 1048577 bytes (headers over 1048576 bytes are not read)"},
        {"no common header: nothing to check", Level3Bytes({{kFileName, "A.TXT"}}), ""},
        {"a record too short for its type", Patch(Patch(good, 28, Le32(4)), 28 + 9 + 5, "B"),
         "an extended header of size 4"},
        {"the common header's size runs past the header", Patch(good, 28 + 9 + 10, Le32(0x100)),
         "the extended headers run past the end of the header"},
        {"cut short by the end of the file", good.substr(0, 40), "the header is cut short"},
        {"a total size past the end of the file", Patch(good, kLevel3TotalSizeOffset, Le32(0xFFFFFFFF)),
         "the header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Finding finding = CheckOf(c.file);
        EXPECT_EQ(finding.damaged, *c.problem != '\0');
        EXPECT_EQ(finding.problem, c.problem);
        if (finding.damaged) {
            EXPECT_EQ(finding.offset, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Level-3 archives walked whole: recognised, listed, described and judged.

using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::TempDir;

using walk_tests::Walked;
using walk_tests::WalkFile;

// LZH3LHA.LZH, from libarchive's tests: four level-3 headers (OS id "M"),
// at 0 (dir/, 124 bytes), 124 (dir2/, 125), 249 (file1, 113, then 36 bytes
// of data) and 398 (file2, 113, then 36), and the end byte at 547.
const std::vector<std::string> kSampleNames = {"dir/", "dir2/", "file1", "file2"};

// What lhasa v, lha v and bsdtar -tv show of it: sizes, CRC-16s, methods
// and the time field 86401 (1970-01-02 00:00:01 UTC; lsar reads its Windows
// time record as 1658-10-31 instead). The names are ASCII, so code page 932
// and code page 437 give the same text.
TEST(LzhLevel3ArchiveTest, SampleIsDescribedAsThePeersShowIt) {
    const Walked walked = WalkFile(FixturePath("LZH3LHA.LZH"));
    ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(walked.kind, archives::KindLzh);
    EXPECT_EQ(walked.offset, 0);
    EXPECT_EQ(walked.names, kSampleNames);
    const Described expected[] = {
        {"dir/", false, 0, 0x0000, kUnix, 86401, "-lhd-", true, HostSystem::kDos},
        {"dir2/", false, 0, 0x0000, kUnix, 86401, "-lhd-", true, HostSystem::kDos},
        {"file1", false, 36, 0xE7A4, kUnix, 86401, "-lh5-", false, HostSystem::kDos},
        {"file2", false, 36, 0x15D5, kUnix, 86401, "-lh5-", false, HostSystem::kDos},
    };
    const std::uint64_t originalSizes[] = {0, 0, 60, 78};
    ASSERT_EQ(walked.infos.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kSampleNames[i]);
        EXPECT_EQ(DescribedOf(walked.infos[i]), expected[i]);
        EXPECT_EQ(walked.infos[i].originalSize, originalSizes[i]);
    }
    EXPECT_EQ(walked.verdict.verdict, archives::Verdict::kComplete);
    EXPECT_EQ(walked.verdict.entries, 4u);
}

// The sample and the generated fixture as written, cut and damaged.
TEST(LzhLevel3ArchiveTest, VerdictOfWholeCutAndDamagedCopies) {
    struct Case {
        const char* name;
        const char* fixture;
        std::string (*change)(std::string bytes);
        std::vector<std::string> names;
        std::int64_t problemOffset;  // -1: complete
        const char* problem;
    };
    using Bytes = std::string;
    const Case cases[] = {
        {"as written", "LZH3LHA.LZH", [](Bytes b) { return b; }, kSampleNames, -1, ""},
        {"a level-2 header, then a level-3 one", "LZH3.LZH", [](Bytes b) { return b; }, {"LEVEL2.TXT", "LEVEL3.TXT"},
         -1, ""},
        {"without its end byte", "LZH3LHA.LZH", [](Bytes b) { return b.substr(0, 547); }, kSampleNames, -1, ""},
        {"cut in file2's data", "LZH3LHA.LZH", [](Bytes b) { return b.substr(0, 540); }, kSampleNames, 540,
         "truncated: entry file2 needs 7 bytes more"},
        {"cut in file1's extended headers", "LZH3LHA.LZH", [](Bytes b) { return b.substr(0, 300); },
         {"dir/", "dir2/", "file1"}, 249, "the header is cut short"},
        {"cut in file1's fixed part", "LZH3LHA.LZH", [](Bytes b) { return b.substr(0, 249 + 20); }, {"dir/", "dir2/"},
         249, "the header is cut short"},
        {"cut in the first header", "LZH3LHA.LZH", [](Bytes b) { return b.substr(0, 100); }, {"dir/"}, 0,
         "the header is cut short"},
        {"a byte of dir2's directory record changed", "LZH3LHA.LZH", [](Bytes b) { return Patch(b, 171, "$"); },
         {"dir/", "$ir2/", "file1", "file2"}, 124, "header CRC error"},
        {"file2 at level 4", "LZH3LHA.LZH", [](Bytes b) { return Patch(b, 398 + 20, "\x04"); },
         {"dir/", "dir2/", "file1"}, 398, "a header of level 4, which is not read"},
        {"file1's total size 0", "LZH3LHA.LZH", [](Bytes b) { return Patch(b, 249 + 24, Le32(0)); }, {"dir/", "dir2/"},
         249, "a level-3 header of 0 bytes, shorter than its fixed part"},
        {"file1's total size 27", "LZH3LHA.LZH", [](Bytes b) { return Patch(b, 249 + 24, Le32(27)); },
         {"dir/", "dir2/"}, 249, "a level-3 header of 27 bytes, shorter than its fixed part"},
        {"dir2's size unit 5", "LZH3LHA.LZH", [](Bytes b) { return Patch(b, 124, Le16(5)); }, {"dir/"}, 124,
         "a level-3 header with the size unit 5 in place of 4"},
        {"file2's total size past the end of the file", "LZH3LHA.LZH",
         [](Bytes b) { return Patch(b, 398 + 24, Le32(0x7FFFFFFF)); }, kSampleNames, 398, "the header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Walked walked = WalkFile(dir.Write("T.LZH", c.change(ReadFile(FixturePath(c.fixture)))));
        ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(walked.kind, archives::KindLzh);
        EXPECT_EQ(walked.offset, 0);
        EXPECT_EQ(walked.names, c.names);
        EXPECT_EQ(walked.verdict.verdict,
                  c.problemOffset < 0 ? archives::Verdict::kComplete : archives::Verdict::kDamaged);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

// ---------------------------------------------------------------------------
// Extended headers walked whole, as arcscan walks (every entry): a chain that
// does not parse is damage at its header, whose entry is still counted and
// listed; directories named only in extended headers are entries.

// Deletes `count` bytes at `offset`.
std::string Deleted(std::string bytes, std::size_t offset, std::size_t count) { return bytes.erase(offset, count); }

// LZH2.LZH (jlha, level 2): HELLO.TXT at 0 (43-byte header, 74 packed),
// WORLD.DAT at 117 (43, 5), NOEXT at 165 (39, 12), the end byte at 216. Each
// header: the common header (size 5, CRC-16) at 24, the name (size 3 + name)
// at 29, the closing size. LZH1.LZH (jlha, level 1): HELLO.TXT at 0, a base
// header of 36 bytes whose last two give the first extended header's size
// (5: type 00h, CRC-16, next size at 39), outside the header checksum.
TEST(LzhChainTest, AChainThatDoesNotParseIsDamageAtItsHeader) {
    struct Case {
        const char* name;
        const char* fixture;
        std::string (*change)(std::string bytes);
        std::vector<std::string> paths;
        std::uint64_t entries;
        std::int64_t problemOffset;  // -1: complete
        const char* problem;
    };
    using Bytes = std::string;
    const std::vector<std::string> three = {"HELLO.TXT", "WORLD.DAT", "NOEXT"};
    const Case cases[] = {
        {"level 2 as written", "LZH2.LZH", [](Bytes b) { return b; }, three, 3, -1, ""},
        {"a record size out of range", "LZH2.LZH", [](Bytes b) { return Patch(b, 117 + 24, Le16(0xFF00)); },
         {"HELLO.TXT", "", "NOEXT"}, 3, 117, "the extended headers run past the end of the header"},
        {"a record size of 2", "LZH2.LZH", [](Bytes b) { return Patch(b, 117 + 29, Le16(2)); },
         {"HELLO.TXT", "", "NOEXT"}, 3, 117, "an extended header of size 2"},
        {"the closing size not 0", "LZH2.LZH", [](Bytes b) { return Patch(b, 117 + 41, Le16(3)); }, three, 3, 117,
         "the extended headers run past the end of the header"},
        // The chain then runs into the data; the step lands a byte short.
        {"a byte of a name deleted", "LZH2.LZH", [](Bytes b) { return Deleted(b, 117 + 35, 1); },
         {"HELLO.TXT", std::string("WORD.DAT\0", 9)}, 2, 117, "the extended headers run past the end of the header"},
        {"a header size shorter than the fixed part", "LZH2.LZH", [](Bytes b) { return Patch(b, 165, Le16(25)); },
         {"HELLO.TXT", "WORLD.DAT", ""}, 3, 165, "a header of 25 bytes, shorter than its fixed part"},
        {"level 1 as written", "LZH1.LZH", [](Bytes b) { return b; }, three, 3, -1, ""},
        {"level 1: a second record of 2 bytes", "LZH1.LZH", [](Bytes b) { return Patch(b, 39, Le16(2)); }, three, 3,
         0, "extended header 2 of size 2"},
        {"level 1: records past the packed size", "LZH1.LZH", [](Bytes b) { return Patch(b, 39, Le16(0x200)); },
         three, 3, 0, "the extended headers run past the entry's packed size"},
        {"level 1: the name runs past the header", "LZH1.LZH",
         [](Bytes b) {
             // name length 12 in a header sized for 9, the checksum made to hold
             b = Patch(b, 21, std::string(1, '\x0C'));
             unsigned sum = 0;
             for (std::size_t i = 2; i < 36; ++i) sum += static_cast<unsigned char>(b[i]);
             return Patch(b, 1, std::string(1, static_cast<char>(sum & 0xFF)));
         },
         {std::string("HELLO.TXT\xB9\x42\x00", 12), "WORLD.DAT", "NOEXT"}, 3, 0, "the name runs past the end of the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Walked walked =
            WalkFile(dir.Write("T.LZH", c.change(ReadFile(FixturePath(c.fixture)))), archives::EntryStops::kEveryEntry);
        ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(walked.Paths(), c.paths);
        EXPECT_EQ(walked.verdict.entries, c.entries);
        EXPECT_EQ(walked.verdict.verdict,
                  c.problemOffset < 0 ? archives::Verdict::kComplete : archives::Verdict::kDamaged);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

// Level-1 directories named only in their extended headers (LZH1LHA.LZH,
// as lhasa, 7z, bsdtar and lsar list it): the walk of every entry stands on
// them, the walk of named entries passes over them; both count them. The
// symbolic links among them (stored with the directory method, named
// "name|target", their Unix mode a link's) are links, not directories.
TEST(LzhChainTest, Level1DirectoriesAreEntries) {
    const std::string path = FixturePath("LZH1LHA.LZH");
    const Walked every = WalkFile(path, archives::EntryStops::kEveryEntry);
    const std::vector<std::string> all = {"dir/", "dir2/", "dir2/symlink1", "dir2/symlink2", "file1", "file2"};
    EXPECT_EQ(every.Paths(), all);
    ASSERT_EQ(every.infos.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(every.infos[i].isDirectory, i < 2) << all[i];
    EXPECT_EQ(every.infos[2].linkTarget, "../file1");
    EXPECT_EQ(every.infos[3].linkTarget, "../file2");
    EXPECT_EQ(every.infos[2].unixMode, 0120755u);
    EXPECT_EQ(every.infos[4].unixMode, 0100644u);
    EXPECT_TRUE(every.infos[4].hasUnixMode);
    EXPECT_EQ(every.names, (std::vector<std::string>{"", "", "file1", "file2", "file1", "file2"}));
    EXPECT_EQ(every.verdict.verdict, archives::Verdict::kComplete);
    EXPECT_EQ(every.verdict.entries, 6u);

    const Walked named = WalkFile(path);
    EXPECT_EQ(named.names, (std::vector<std::string>{"file1", "file2", "file1", "file2"}));
    EXPECT_EQ(named.verdict.entries, 6u);
}

// LHA for OS-9/68K's level-2 headers give a size 2 short of the header: the
// chain closes in the 2 bytes after it, and the step passes over them (as
// lhasa, lha and 7z read such archives). Another OS id, or a chain that
// closes inside the size given, keeps the size as it is.
TEST(LzhChainTest, Os9On68kHeadersTwoBytesShort) {
    struct Case {
        const char* name;
        std::string (*change)(std::string bytes);
        std::vector<std::string> paths;
        std::int64_t problemOffset;  // -1: complete
        const char* problem;
    };
    using Bytes = std::string;
    // LZH2OS9.LZH: FIRST.TXT at 0, a header of 43 bytes whose size says 41
    // (the name at 32, the closing size at 41), then 7 bytes; DOCS/LAST.TXT
    // at 50.
    const Case cases[] = {
        {"as written", [](Bytes b) { return b; }, {"FIRST.TXT", "DOCS/LAST.TXT"}, -1, ""},
        {"written on Unix", [](Bytes b) { return Patch(b, 23, "U"); }, {"FIRST.TXT"}, 0,
         "the extended headers run past the end of the header"},
        {"a byte of the 2 changed", [](Bytes b) { return Patch(b, 41, "\x01"); }, {"FIRST.TXT"}, 0,
         "the extended headers run past the end of the header"},
        {"the name changed: the CRC covers the 2 bytes too", [](Bytes b) { return Patch(b, 36, "X"); },
         {"FIRSX.TXT", "DOCS/LAST.TXT"}, 0, "header CRC error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Write("T.LZH", c.change(ReadFile(FixturePath("LZH2OS9.LZH"))));
        const Walked walked = WalkFile(path, archives::EntryStops::kEveryEntry);
        ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(walked.Paths(), c.paths);
        EXPECT_EQ(walked.verdict.verdict,
                  c.problemOffset < 0 ? archives::Verdict::kComplete : archives::Verdict::kDamaged);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

}  // namespace
