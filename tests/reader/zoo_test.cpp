// The ZOO rules on an opening header and on single directory entries,
// without files or the reader's state.
#include <gtest/gtest.h>

#include <climits>

#include "formats.h"
#include "header_block.h"

namespace {

using namespace rule_tests;
using archives::detail::kZooRules;
using archives::detail::WalkShape;

constexpr unsigned char kTag[] = {0xDC, 0xA7, 0xC4, 0xFD};
const std::string kTagBytes(reinterpret_cast<const char*>(kTag), sizeof kTag);

// The opening header, from the format's documentation.
constexpr std::size_t kOpeningTextOffset = 0;
constexpr std::size_t kOpeningTagOffset = 20;
constexpr std::size_t kFirstEntryOffset = 24;
constexpr std::size_t kMinusFirstEntryOffset = 28;

// A directory entry.
constexpr std::size_t kEntryTagOffset = 0;
constexpr std::size_t kEntryTypeOffset = 4;
constexpr std::size_t kEntryMethodOffset = 5;
constexpr std::size_t kNextEntryOffset = 6;
constexpr std::size_t kDataOffset = 10;
constexpr std::size_t kDateOffset = 14;
constexpr std::size_t kTimeOffset = 16;
constexpr std::size_t kCrc16Offset = 18;
constexpr std::size_t kOriginalSizeOffset = 20;
constexpr std::size_t kStoredSizeOffset = 24;
constexpr std::size_t kDeletedOffset = 30;
constexpr std::size_t kNameOffset = 38;  // 13 bytes, NUL-terminated
constexpr std::size_t kNameWidth = 13;

// The opening header of zoo 2.10, whose first directory entry is at 42.
HeaderBlock OpeningHeader() {
    HeaderBlock block = ZeroBlock();
    PutBytes(block, kOpeningTextOffset, "ZOO 2.10 Archive.\x1A");
    PutBytes(block, kOpeningTagOffset, kTagBytes);
    Put32(block, kFirstEntryOffset, 42);
    Put32(block, kMinusFirstEntryOffset, static_cast<std::uint32_t>(-42));
    return block;
}

// A directory entry for A.TXT, 423 bytes stored in 74 by method 2, written
// 2024-03-15 11:20:30, CRC-16 F00Fh; the next entry is at 100h.
HeaderBlock DirectoryEntry() {
    HeaderBlock block = ZeroBlock();
    PutBytes(block, kEntryTagOffset, kTagBytes);
    Put8(block, kEntryTypeOffset, 1);
    Put8(block, kEntryMethodOffset, 2);
    Put32(block, kNextEntryOffset, 0x100);
    Put32(block, kDataOffset, 0x200);
    Put16(block, kDateOffset, 0x586F);  // (2024 - 1980) << 9 | 3 << 5 | 15
    Put16(block, kTimeOffset, 0x5A8F);  // 11 << 11 | 20 << 5 | 30 / 2
    Put16(block, kCrc16Offset, 0xF00F);
    Put32(block, kOriginalSizeOffset, 423);
    Put32(block, kStoredSizeOffset, 74);
    PutBytes(block, kNameOffset, "A.TXT");
    return block;
}

// The opening header points at a chain of directory entries; the walk has
// no step test of its own.
TEST(ZooRulesTest, WalksADirectory) {
    EXPECT_EQ(kZooRules.shape, WalkShape::kDirectory);
    EXPECT_EQ(kZooRules.passesStepTest, nullptr);
}

// The tag at 20 marks the archive; the text before it is free.
TEST(ZooRulesTest, OpeningTestIsTheTagAt20) {
    struct Case {
        const char* name;
        BlockPatch patch;
        bool opens;
    };
    const Case cases[] = {
        {"zoo 2.10", nullptr, true},
        {"other text", [](HeaderBlock& b) { PutBytes(b, kOpeningTextOffset, std::string(20, '\0')); }, true},
        {"no tag", [](HeaderBlock& b) { PutBytes(b, kOpeningTagOffset, std::string(4, '\0')); }, false},
        {"last tag byte off", [](HeaderBlock& b) { Put8(b, kOpeningTagOffset + 3, 0xFC); }, false},
        {"a directory entry's tag, at 0", [](HeaderBlock& b) { b = DirectoryEntry(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kZooRules.passesOpeningTest(Patched(OpeningHeader(), c.patch)), c.opens);
    }
}

// The 0-based offset at 24, read as signed: one with the high bit set is no
// step forward.
TEST(ZooRulesTest, FirstEntryOffsetIsTheFieldAt24) {
    struct Case {
        std::uint32_t field;
        std::int64_t offset;
    };
    const Case cases[] = {{42, 42}, {0, 0}, {0x00012345, 0x12345}, {0x7FFFFFFF, INT32_MAX}, {0x80000000, INT32_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.field);
        HeaderBlock block = OpeningHeader();
        Put32(block, kFirstEntryOffset, c.field);
        EXPECT_EQ(kZooRules.firstEntryOffset(block), c.offset);
    }
}

// An entry whose next-entry offset is 0 closes the chain; all 32 bits count.
TEST(ZooRulesTest, EndMarkerIsANextEntryOffsetOf0) {
    struct Case {
        std::uint32_t next;
        bool closes;
    };
    const Case cases[] = {{0, true}, {0x100, false}, {1, false}, {0x01000000, false}, {0x80000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.next);
        HeaderBlock block = DirectoryEntry();
        Put32(block, kNextEntryOffset, c.next);
        EXPECT_EQ(kZooRules.isEndMarker(block), c.closes);
    }
}

// The next entry's 0-based offset, as a 1-based position: where this entry
// stands plays no part. Read as signed, in 64 bits.
TEST(ZooRulesTest, NextPositionIsTheNextEntryOffset) {
    struct Case {
        const char* name;
        std::int64_t position;
        std::uint32_t next;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"forward", 43, 0x100, 0x101},
        {"from further on", 5000, 0x100, 0x101},
        {"back to the start", 5000, 0, 1},
        {"FFFFFFF0h is -16", 43, 0xFFFFFFF0, -15},
        {"largest", 43, 0x7FFFFFFF, 0x80000000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBlock block = DirectoryEntry();
        Put32(block, kNextEntryOffset, c.next);
        EXPECT_EQ(kZooRules.nextPosition(c.position, block), c.expected);
    }
}

// The name field holds 13 bytes and ends at its first NUL. A deleted entry
// has no name. A field without NUL reports -1 and hands over the rest of the
// block, whose first 13 bytes are the field.
TEST(ZooRulesTest, NameEndsAtTheFirstNulOfItsField) {
    struct Case {
        const char* name;
        std::string field;  // the 13 bytes
        unsigned deleted;
        Name expected;
    };
    const std::string withoutNul = "ABCDEFGHIJKLM";
    const Case cases[] = {
        {"8.3 name", std::string("A.TXT\0\0\0\0\0\0\0\0", 13), 0, {5, "A.TXT"}},
        {"12 characters", std::string("ABCDEFGH.TXT\0", 13), 0, {12, "ABCDEFGH.TXT"}},
        {"no name", std::string(13, '\0'), 0, {0, ""}},
        {"bytes after the NUL", std::string("AB\0CD\0\0\0\0\0\0\0\0", 13), 0, {2, "AB"}},
        {"deleted", std::string("A.TXT\0\0\0\0\0\0\0\0", 13), 1, {0, ""}},
        {"deleted, without NUL", withoutNul, 1, {0, ""}},
        {"13 bytes without NUL", withoutNul, 0, {-1, withoutNul + std::string(128 - 38 - 13, 'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBlock block = DirectoryEntry();
        PutBytes(block, kNameOffset + kNameWidth, std::string(kHeaderBlockSize, 'x'));
        PutBytes(block, kNameOffset, c.field);
        Put8(block, kDeletedOffset, c.deleted);
        EXPECT_EQ(NameOf(kZooRules, block), c.expected);
    }
    HeaderBlock block = DirectoryEntry();
    PutBytes(block, kNameOffset, withoutNul);
    NameScratch scratch;
    EXPECT_EQ(kZooRules.entryName(block, scratch).fieldWidth, kNameWidth);
}

TEST(ZooRulesTest, SizesAreSigned32BitFields) {
    EXPECT_EQ(SizesOf(kZooRules, DirectoryEntry()), (Sizes{423, 74}));
    HeaderBlock block = DirectoryEntry();
    Put32(block, kOriginalSizeOffset, 0xFFFFFFFE);
    Put32(block, kStoredSizeOffset, 0x80000000);
    EXPECT_EQ(SizesOf(kZooRules, block), (Sizes{-2, INT32_MIN}));
}

// The DOS date at 14, then the time at 16.
TEST(ZooRulesTest, StampIsTheDosDateAndTime) {
    EXPECT_EQ(StampOf(kZooRules, DirectoryEntry()), "2024-03-15 11:20:30");
    HeaderBlock block = DirectoryEntry();
    Put16(block, kDateOffset, 0x279F);  // 1999-12-31
    Put16(block, kTimeOffset, 0xBF7D);  // 23:59:58
    EXPECT_EQ(StampOf(kZooRules, block), "1999-12-31 23:59:58");
}

// No ZOO method has a label: 8 blanks, whatever the method.
TEST(ZooRulesTest, MethodLabelIsBlank) {
    for (const unsigned method : {0u, 1u, 2u, 0xFFu}) {
        SCOPED_TRACE(::testing::Message() << "method " << method);
        HeaderBlock block = DirectoryEntry();
        Put8(block, kEntryMethodOffset, method);
        EXPECT_EQ(LabelOf(kZooRules, block), "        ");
    }
}

TEST(ZooRulesTest, CheckValueIsTheCrc16) {
    EXPECT_TRUE(kZooRules.checkValueIs16Bits);
    EXPECT_EQ(kZooRules.checkValue(DirectoryEntry()), 0xF00Fu);
}

// ---------------------------------------------------------------------------
// The entry described in full, from directory entries written whole.

using archives::EntryInfo;
using archives::HostSystem;

constexpr std::size_t kVariableLengthOffset = 51;
constexpr std::size_t kTimeZoneOffset = 53;

// A type-2 entry: DirectoryEntry() with type 2 and method `method`, then
// the variable part's length (`length`, or the part's own when -1), time
// zone 127, the entry's CRC-16 (0 here), and `part`.
std::string Type2Entry(const std::string& part, unsigned char method = 2, int length = -1) {
    HeaderBlock block = DirectoryEntry();
    Put8(block, kEntryTypeOffset, 2);
    Put8(block, kEntryMethodOffset, method);
    Put16(block, kVariableLengthOffset, static_cast<std::uint16_t>(length < 0 ? part.size() : static_cast<std::size_t>(length)));
    Put8(block, kTimeZoneOffset, 127);
    return std::string(reinterpret_cast<const char*>(block.data()), 56) + part;
}

// The variable part as zoo writes it: the lengths count each name's NUL.
std::string VariablePart(const std::string& longName, const std::string& directory, int systemId = -1) {
    const std::string name = longName.empty() ? "" : longName + '\0';
    const std::string dir = directory.empty() ? "" : directory + '\0';
    std::string part = std::string(1, static_cast<char>(name.size())) + std::string(1, static_cast<char>(dir.size())) +
                       name + dir;
    if (systemId >= 0) part += Le16(static_cast<std::uint16_t>(systemId)) + std::string(6, '\0');
    return part;
}

std::string Type1Entry(unsigned char method) {
    HeaderBlock block = DirectoryEntry();
    Put8(block, kEntryMethodOffset, method);
    return std::string(reinterpret_cast<const char*>(block.data()), 51);
}

TEST(ZooDescribeTest, PathMethodHostAndEncoding) {
    struct Case {
        const char* name;
        std::string file;
        std::string path;
        bool utf8;
        std::string method;
        HostSystem host;
    };
    const std::string longDirectory = std::string(120, 'Q') + "/" + std::string(100, 'R');
    const Case cases[] = {
        // lsar's names for the methods
        {"type 1, stored", Type1Entry(0), "A.TXT", false, "None", HostSystem::kUnknown},
        {"type 1, LZW", Type1Entry(1), "A.TXT", false, "LZW", HostSystem::kUnknown},
        {"type 1, LZH", Type1Entry(2), "A.TXT", false, "LZH", HostSystem::kUnknown},
        {"type 1, a method zoo does not know", Type1Entry(7), "A.TXT", false, "Method 7", HostSystem::kUnknown},
        {"long name and directory past the block, from Unix",
         Type2Entry(VariablePart("deep file name.txt", longDirectory, 0)), longDirectory + "/deep file name.txt",
         true, "LZH", HostSystem::kUnix},
        {"UTF-8 from Unix", Type2Entry(VariablePart("caf\xC3\xA9.txt", "docs", 0)), "docs/caf\xC3\xA9.txt", true, "LZH",
         HostSystem::kUnix},
        {"UTF-8 bytes from MS-DOS stay code page 437", Type2Entry(VariablePart("caf\xC3\xA9.txt", "", 1)),
         "caf\xC3\xA9.txt", false, "LZH", HostSystem::kDos},
        {"no long name: the 13-byte name in the directory", Type2Entry(VariablePart("", "sub", 2)), "sub/A.TXT",
         false, "LZH", HostSystem::kOther},
        {"a directory that ends with /", Type2Entry(VariablePart("b", "sub/", 5)), "sub/b", false, "LZH",
         HostSystem::kUnknown},
        {"variable part of length 0", Type2Entry(VariablePart("long name", "dir", 0), 0, 0), "A.TXT", false, "None",
         HostSystem::kUnknown},
        {"no system id: the part ends after the names", Type2Entry(VariablePart("long name", "dir")), "dir/long name",
         false, "LZH", HostSystem::kUnknown},
        {"names without NUL", Type2Entry(std::string("\x02\x01" "abd", 5)), "d/ab", false, "LZH",
         HostSystem::kUnknown},
        {"lengths past the part's end: cut there",
         Type2Entry(std::string("\x10\x10" "abcdefgh", 10)), "abcdefgh", false, "LZH", HostSystem::kUnknown},
        {"the part's length cuts the directory", Type2Entry(VariablePart("name", "directory", 0), 2, 2 + 5 + 3),
         "dir/name", false, "LZH", HostSystem::kUnknown},
        // The long name came whole, its directory did not: the name the
        // file holds, without the directory's part.
        {"the file ends inside the part", Type2Entry(VariablePart("name", std::string(200, 'D'), 0)).substr(0, 150),
         "name", false, "LZH", HostSystem::kUnknown},
        {"the file ends inside the long name", Type2Entry(VariablePart("long name", "dir", 0)).substr(0, 56 + 2 + 4),
         "A.TXT", false, "LZH", HostSystem::kUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryInfo info = DescribeEntry(kZooRules, c.file);
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.pathIsUtf8, c.utf8);
        EXPECT_EQ(info.method, c.method);
        EXPECT_EQ(info.host, c.host);
        EXPECT_EQ(info.originalSize, 423u);
        EXPECT_EQ(info.storedSize, 74u);
        EXPECT_EQ(info.checkValue, 0xF00Fu);
        EXPECT_EQ(info.checkValueBits, 16);
        EXPECT_EQ(info.timeKind, archives::EntryTimeKind::kDos);
        EXPECT_EQ(info.dosDate, 0x586F);
        EXPECT_EQ(info.dosTime, 0x5A8F);
        EXPECT_FALSE(info.isDirectory);
    }
}

// After CloseArchive what lies past the block is not there.
TEST(ZooDescribeTest, ClosedFileDescribesWhatTheBlockHolds) {
    const EntryInfo info =
        DescribeEntry(kZooRules, Type2Entry(VariablePart("name", std::string(200, 'D'), 0)), false);
    EXPECT_EQ(info.path, std::string(128 - 56 - 2 - 5, 'D') + "/name");
}

}  // namespace
