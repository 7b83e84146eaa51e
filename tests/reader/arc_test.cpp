// The ARC and PAK rules on single entry headers, without files or the
// reader's state.
#include <gtest/gtest.h>

#include <climits>

#include "formats.h"
#include "header_block.h"

namespace {

using namespace rule_tests;
using archives::detail::kArcRules;

// The entry header, from the format's documentation.
constexpr std::size_t kMarkerOffset = 0;
constexpr std::size_t kMethodOffset = 1;
constexpr std::size_t kNameOffset = 2;  // 13 bytes, NUL-terminated
constexpr std::size_t kStoredSizeOffset = 15;
constexpr std::size_t kDateOffset = 19;
constexpr std::size_t kTimeOffset = 21;
constexpr std::size_t kCrc16Offset = 23;
constexpr std::size_t kOriginalSizeOffset = 25;  // not in method 1's short header
constexpr unsigned char kMarker = 0x1A;

// A squeezed (method 4) entry A.TXT of 7 bytes stored in 5, written 2024-03-15
// 11:20:30, CRC-16 F00Fh.
HeaderBlock GoodHeader() {
    HeaderBlock block = ZeroBlock();
    Put8(block, kMarkerOffset, kMarker);
    Put8(block, kMethodOffset, 4);
    PutBytes(block, kNameOffset, "A.TXT");
    Put32(block, kStoredSizeOffset, 5);
    Put16(block, kDateOffset, 0x586F);  // (2024 - 1980) << 9 | 3 << 5 | 15
    Put16(block, kTimeOffset, 0x5A8F);  // 11 << 11 | 20 << 5 | 30 / 2
    Put16(block, kCrc16Offset, 0xF00F);
    Put32(block, kOriginalSizeOffset, 7);
    return block;
}

void Method(HeaderBlock& block, unsigned method) { Put8(block, kMethodOffset, method); }

// Every header is an entry header: the marker and a method other than 0 (the
// marker 1Ah 00h ends the archive). The first one also has a method that
// ARC or PAK writes: other archivers' files begin with 1Ah too (HYP's with
// 1Ah "HP" and 1Ah "ST").
TEST(ArcRulesTest, EveryHeaderIsAnEntryHeader) {
    struct Case {
        const char* name;
        BlockPatch patch;
        bool isHeader;
        bool isFirstHeader;
    };
    const Case cases[] = {
        {"method 4", nullptr, true, true},
        {"method 1, the short header", [](HeaderBlock& b) { Method(b, 1); }, true, true},
        {"method 11 of PAK", [](HeaderBlock& b) { Method(b, 11); }, true, true},
        {"an information item of ARC 6", [](HeaderBlock& b) { Method(b, 20); }, true, true},
        {"a control item of ARC 6", [](HeaderBlock& b) { Method(b, 39); }, true, true},
        {"a method without a label", [](HeaderBlock& b) { Method(b, 12); }, true, false},
        {"reserved", [](HeaderBlock& b) { Method(b, 40); }, true, false},
        {"a HYP archive, HP", [](HeaderBlock& b) { Method(b, 'H'); }, true, false},
        {"a HYP archive, ST", [](HeaderBlock& b) { Method(b, 'S'); }, true, false},
        {"end of the archive", [](HeaderBlock& b) { Method(b, 0); }, false, false},
        {"no marker", [](HeaderBlock& b) { Put8(b, kMarkerOffset, 0x1B); }, false, false},
        {"zero block", [](HeaderBlock& b) { b = ZeroBlock(); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderBlock block = Patched(GoodHeader(), c.patch);
        EXPECT_EQ(kArcRules.passesOpeningTest(block), c.isFirstHeader);
        EXPECT_EQ(kArcRules.passesStepTest(block), c.isHeader);
    }
}

// The data follows a 29-byte header (25 for method 1); the stored size is read
// as signed and the sum taken in 64 bits.
TEST(ArcRulesTest, NextPositionPassesOverHeaderAndData) {
    struct Case {
        const char* name;
        std::int64_t position;
        BlockPatch patch;
        std::int64_t next;
    };
    const Case cases[] = {
        {"method 4", 1, nullptr, 1 + 29 + 5},
        {"at a later position", 700, nullptr, 700 + 29 + 5},
        {"method 2", 1, [](HeaderBlock& b) { Method(b, 2); }, 1 + 29 + 5},
        {"method 1, the short header", 1, [](HeaderBlock& b) { Method(b, 1); }, 1 + 25 + 5},
        {"stored size FFFFFF00h is -256", 1, [](HeaderBlock& b) { Put32(b, kStoredSizeOffset, 0xFFFFFF00); },
         1 + 29 - 256},
        {"sum beyond 32 bits", 0x7FFFFFF0, [](HeaderBlock& b) { Put32(b, kStoredSizeOffset, 0x7FFFFFFF); },
         0x7FFFFFF0LL + 29 + 0x7FFFFFFFLL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kArcRules.nextPosition(c.position, Patched(GoodHeader(), c.patch)), c.next);
    }
}

// The name field holds 13 bytes and ends at its first NUL; a full field
// without one names the entry by its first 12.
TEST(ArcRulesTest, NameEndsAtTheFirstNulOfItsField) {
    struct Case {
        const char* name;
        std::string field;  // the 13 bytes
        Name expected;
    };
    const Case cases[] = {
        {"8.3 name", std::string("A.TXT\0\0\0\0\0\0\0\0", 13), {5, "A.TXT"}},
        {"12 characters", std::string("ABCDEFGH.TXT\0", 13), {12, "ABCDEFGH.TXT"}},
        {"no name", std::string(13, '\0'), {0, ""}},
        {"bytes after the NUL", std::string("AB\0CD\0\0\0\0\0\0\0\0", 13), {2, "AB"}},
        {"13 bytes without NUL", "ABCDEFGHIJKLM", {12, "ABCDEFGHIJKL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBlock block = GoodHeader();
        PutBytes(block, kNameOffset, c.field);
        EXPECT_EQ(NameOf(kArcRules, block), c.expected);
    }
}

// Method 1's short header has no original size: the entry is stored, so it
// is the stored size, whatever the bytes at 25 (the data) hold.
TEST(ArcRulesTest, SizesOfBothHeaderLengths) {
    struct Case {
        const char* name;
        BlockPatch patch;
        Sizes expected;
    };
    const Case cases[] = {
        {"method 4", nullptr, {7, 5}},
        {"method 1", [](HeaderBlock& b) { Method(b, 1); }, {5, 5}},
        {"high bit set",
         [](HeaderBlock& b) {
             Put32(b, kOriginalSizeOffset, 0x80000000);
             Put32(b, kStoredSizeOffset, 0xFFFFFFFE);
         },
         {INT32_MIN, -2}},
        {"method 1 high bit set",
         [](HeaderBlock& b) {
             Method(b, 1);
             Put32(b, kStoredSizeOffset, 0xFFFFFFFE);
         },
         {-2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SizesOf(kArcRules, Patched(GoodHeader(), c.patch)), c.expected);
    }
}

// The DOS date at 19, then the time at 21.
TEST(ArcRulesTest, StampIsTheDosDateAndTime) {
    EXPECT_EQ(StampOf(kArcRules, GoodHeader()), "2024-03-15 11:20:30");
    HeaderBlock block = GoodHeader();
    Put16(block, kDateOffset, 0x279F);  // 1999-12-31
    Put16(block, kTimeOffset, 0xBF7D);  // 23:59:58
    EXPECT_EQ(StampOf(kArcRules, block), "1999-12-31 23:59:58");
    Put16(block, kDateOffset, 0xFFFF);
    Put16(block, kTimeOffset, 0xFFFF);
    EXPECT_EQ(StampOf(kArcRules, block), "2107-15-31 31:63:62");
}

// ARC's methods 1-9 and PAK's 10 and 11; methods 5 and 6 (the older crunching)
// are written in lower case.
TEST(ArcRulesTest, MethodLabels) {
    struct Case {
        unsigned method;
        const char* label;
    };
    const Case cases[] = {
        {0, "            "},  {1, "Stored  "},  {2, "Stored  "},  {3, "Packed  "},
        {4, "Squeezed"},      {5, "crunched"},  {6, "crunched"},  {7, "Crunched"},
        {8, "Crunched"},      {9, "Squashed"},  {10, "Crushed "}, {11, "Distill "},
        {12, "            "}, {20, "            "}, {0x7F, "            "}, {0xFF, "            "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method);
        HeaderBlock block = GoodHeader();
        Method(block, c.method);
        EXPECT_EQ(LabelOf(kArcRules, block), c.label);
    }
}

TEST(ArcRulesTest, CheckValueIsTheCrc16) {
    EXPECT_TRUE(kArcRules.checkValueIs16Bits);
    EXPECT_EQ(kArcRules.checkValue(GoodHeader()), 0xF00Fu);
    HeaderBlock block = GoodHeader();
    Put16(block, kCrc16Offset, 0x1234);
    EXPECT_EQ(kArcRules.checkValue(block), 0x1234u);
}

}  // namespace
