// The ZIP rules on single local headers, without files or the reader's state.
// (Completing a streamed entry from its data descriptor needs the file: the
// walk tests cover it.)
#include <gtest/gtest.h>

#include <climits>

#include "formats.h"
#include "header_block.h"

namespace {

using namespace rule_tests;
using archives::detail::kZipRules;

// The local header, from the format's documentation.
constexpr std::size_t kSignatureOffset = 0;
constexpr std::size_t kVersionNeededOffset = 4;
constexpr std::size_t kFlagsOffset = 6;
constexpr std::size_t kMethodOffset = 8;
constexpr std::size_t kTimeOffset = 10;
constexpr std::size_t kDateOffset = 12;
constexpr std::size_t kCrc32Offset = 14;
constexpr std::size_t kCompressedSizeOffset = 18;
constexpr std::size_t kUncompressedSizeOffset = 22;
constexpr std::size_t kNameLengthOffset = 26;
constexpr std::size_t kExtraLengthOffset = 28;
constexpr std::size_t kNameOffset = 30;

// A stored entry A.TXT of 7 bytes packed to 5, written 2024-03-15 11:20:30,
// CRC-32 12345678h.
HeaderBlock GoodHeader() {
    HeaderBlock block = ZeroBlock();
    PutBytes(block, kSignatureOffset, std::string("PK\x03\x04", 4));
    Put16(block, kVersionNeededOffset, 20);
    Put16(block, kTimeOffset, 0x5A8F);  // 11 << 11 | 20 << 5 | 30 / 2
    Put16(block, kDateOffset, 0x586F);  // (2024 - 1980) << 9 | 3 << 5 | 15
    Put32(block, kCrc32Offset, 0x12345678);
    Put32(block, kCompressedSizeOffset, 5);
    Put32(block, kUncompressedSizeOffset, 7);
    Put16(block, kNameLengthOffset, 5);
    PutBytes(block, kNameOffset, "A.TXT");
    return block;
}

// A header whose name runs from offset 30 to the block's end and beyond.
void LongNameOf200Bytes(HeaderBlock& block) {
    Put16(block, kNameLengthOffset, 200);
    PutBytes(block, kNameOffset, std::string(200, 'N'));
}

TEST(ZipRulesTest, EveryHeaderIsALocalHeader) {
    struct Case {
        const char* name;
        BlockPatch patch;
        bool isHeader;
    };
    const Case cases[] = {
        {"local header", nullptr, true},
        {"central directory header", [](HeaderBlock& b) { PutBytes(b, kSignatureOffset, "PK\x01\x02"); }, false},
        {"end of central directory", [](HeaderBlock& b) { PutBytes(b, kSignatureOffset, "PK\x05\x06"); }, false},
        {"data descriptor", [](HeaderBlock& b) { PutBytes(b, kSignatureOffset, "PK\x07\x08"); }, false},
        {"last signature byte off", [](HeaderBlock& b) { Put8(b, kSignatureOffset + 3, 0x05); }, false},
        {"lower-case pk", [](HeaderBlock& b) { PutBytes(b, kSignatureOffset, "pk"); }, false},
        {"zero block", [](HeaderBlock& b) { b = ZeroBlock(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderBlock block = Patched(GoodHeader(), c.patch);
        EXPECT_EQ(kZipRules.passesOpeningTest(block), c.isHeader);
        EXPECT_EQ(kZipRules.passesStepTest(block), c.isHeader);
    }
}

// The next header follows the 30 fixed bytes, the name, the extra field and
// the data. The lengths are read as signed 16-bit values and the size as a
// signed 32-bit one; the sum is taken in 64 bits, so that a step backwards
// stays one and the walk can refuse it.
TEST(ZipRulesTest, NextPositionPassesOverNameExtraFieldAndData) {
    struct Case {
        const char* name;
        std::int64_t position;
        BlockPatch patch;
        std::int64_t next;
    };
    const Case cases[] = {
        {"name and data", 1, nullptr, 1 + 30 + 5 + 5},
        {"at a later position", 1001, nullptr, 1001 + 30 + 5 + 5},
        {"extra field", 1, [](HeaderBlock& b) { Put16(b, kExtraLengthOffset, 9); }, 1 + 30 + 5 + 9 + 5},
        {"no data", 1, [](HeaderBlock& b) { Put32(b, kCompressedSizeOffset, 0); }, 1 + 30 + 5},
        {"name of 300 bytes", 1, [](HeaderBlock& b) { Put16(b, kNameLengthOffset, 300); }, 1 + 30 + 300 + 5},
        {"beyond 4 GiB", 0x100000001, nullptr, 0x100000001 + 30 + 5 + 5},
        {"extra length FFFFh is -1", 1, [](HeaderBlock& b) { Put16(b, kExtraLengthOffset, 0xFFFF); },
         1 + 30 + 5 - 1 + 5},
        {"extra length 8000h is -32768", 1, [](HeaderBlock& b) { Put16(b, kExtraLengthOffset, 0x8000); },
         1 + 30 + 5 - 32768 + 5},
        {"size FFFFFF9Ch is -100, a step backwards", 1,
         [](HeaderBlock& b) { Put32(b, kCompressedSizeOffset, 0xFFFFFF9C); }, 1 + 30 + 5 - 100},
        {"size 80000000h is the most negative", 1,
         [](HeaderBlock& b) { Put32(b, kCompressedSizeOffset, 0x80000000); }, 1 + 30 + 5 - 2147483648LL},
        {"sum beyond 32 bits", 0x7FFFFFF0, [](HeaderBlock& b) { Put32(b, kCompressedSizeOffset, 0x7FFFFFFF); },
         0x7FFFFFF0LL + 30 + 5 + 0x7FFFFFFFLL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kZipRules.nextPosition(c.position, Patched(GoodHeader(), c.patch)), c.next);
    }
}

// The name is counted, not terminated: every byte of its length counts, a NUL
// too, and what lies beyond the block is not handed over. (Lengths of 256 and
// more are left to the walk tests.)
TEST(ZipRulesTest, NameIsTheCountedBytesAfterTheFixedPart) {
    struct Case {
        const char* name;
        BlockPatch patch;
        Name expected;
    };
    const Case cases[] = {
        {"five bytes", nullptr, {5, "A.TXT"}},
        {"no name", [](HeaderBlock& b) { Put16(b, kNameLengthOffset, 0); }, {0, ""}},
        {"NUL inside the name",
         [](HeaderBlock& b) {
             Put16(b, kNameLengthOffset, 3);
             PutBytes(b, kNameOffset, std::string("A\0B", 3));
         },
         {3, std::string("A\0B", 3)}},
        {"directory with its slash",
         [](HeaderBlock& b) {
             Put16(b, kNameLengthOffset, 4);
             PutBytes(b, kNameOffset, "DIR/");
         },
         {4, "DIR/"}},
        {"ends with the block",
         [](HeaderBlock& b) {
             Put16(b, kNameLengthOffset, 98);
             PutBytes(b, kNameOffset, std::string(98, 'N'));
         },
         {98, std::string(98, 'N')}},
        {"runs past the block", LongNameOf200Bytes, {200, std::string(128 - 30, 'N')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOf(kZipRules, Patched(GoodHeader(), c.patch)), c.expected);
    }
}

TEST(ZipRulesTest, SizesAreSigned32BitFields) {
    struct Case {
        const char* name;
        BlockPatch patch;
        Sizes expected;
    };
    const Case cases[] = {
        {"uncompressed at 22, compressed at 18", nullptr, {7, 5}},
        {"high bit set",
         [](HeaderBlock& b) {
             Put32(b, kUncompressedSizeOffset, 0xFFFFFFFE);
             Put32(b, kCompressedSizeOffset, 0x80000000);
         },
         {-2, INT32_MIN}},
        {"largest positive",
         [](HeaderBlock& b) {
             Put32(b, kUncompressedSizeOffset, 0x7FFFFFFF);
             Put32(b, kCompressedSizeOffset, 0x12345678);
         },
         {INT32_MAX, 0x12345678}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SizesOf(kZipRules, Patched(GoodHeader(), c.patch)), c.expected);
    }
}

// DOS words: date = year-1980 (7 bits), month (4), day (5); time = hour (5),
// minute (6), second/2 (5). No range check.
TEST(ZipRulesTest, StampIsTheDosTimeAndDate) {
    struct Case {
        const char* name;
        std::uint16_t time, date;
        const char* expected;
    };
    const Case cases[] = {
        {"an ordinary stamp", 0x5A8F, 0x586F, "2024-03-15 11:20:30"},
        {"zero words", 0x0000, 0x0000, "1980-00-00 00:00:00"},
        {"seconds field 1Dh", 0x001D, 0x0021, "1980-01-01 00:00:58"},
        {"out of range fields pass through", 0xFFFF, 0xFFFF, "2107-15-31 31:63:62"},
        {"last minute of 1999", 0xBF7D, 0x279F, "1999-12-31 23:59:58"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderBlock block = GoodHeader();
        Put16(block, kTimeOffset, c.time);
        Put16(block, kDateOffset, c.date);
        EXPECT_EQ(StampOf(kZipRules, block), c.expected);
    }
}

// The methods of the DOS era have a label; deflate (8) and everything after
// it have none. Only the low byte of the 16-bit method field counts.
TEST(ZipRulesTest, MethodLabels) {
    struct Case {
        std::uint16_t method;
        const char* label;
    };
    const Case cases[] = {
        {0, "Stored  "},       {1, "Shrunk  "},       {2, "Reduce-1"},       {3, "Reduce-2"},
        {4, "Reduce-3"},       {5, "Reduce-4"},       {6, "Imploded"},       {7, "            "},
        {8, "            "},   {9, "            "},   {12, "            "},  {14, "            "},
        {99, "            "},  {0xFF, "            "}, {0x0100, "Stored  "},  {0x0106, "Imploded"},
        {0xFF01, "Shrunk  "},  {0x0108, "            "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method);
        HeaderBlock block = GoodHeader();
        Put16(block, kMethodOffset, c.method);
        EXPECT_EQ(LabelOf(kZipRules, block), c.label);
    }
}

TEST(ZipRulesTest, CheckValueIsTheCrc32) {
    EXPECT_FALSE(kZipRules.checkValueIs16Bits);
    EXPECT_EQ(kZipRules.checkValue(GoodHeader()), 0x12345678u);
    HeaderBlock block = GoodHeader();
    Put32(block, kCrc32Offset, 0x89ABCDEF);
    EXPECT_EQ(kZipRules.checkValue(block), 0x89ABCDEFu);
}

// Flag bit 11 (0800h) says the name is UTF-8; no other flag does.
TEST(ZipRulesTest, NameIsUtf8OnlyWithFlagBit11) {
    struct Case {
        std::uint16_t flags;
        bool isUtf8;
    };
    const Case cases[] = {
        {0x0000, false}, {0x0800, true}, {0x0808, true}, {0xFFFF, true}, {0xF7FF, false}, {0x0008, false},
        {0x0001, false}, {0x1000, false}, {0x0400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << std::hex << c.flags);
        HeaderBlock block = GoodHeader();
        Put16(block, kFlagsOffset, c.flags);
        EXPECT_EQ(kZipRules.nameIsUtf8(block), c.isUtf8);
    }
}

// ---------------------------------------------------------------------------
// The entry described in full, from a local header written whole (name and
// extra field beyond the block served from the file).

// A stored local header with `name`, `extra` and `flags`, followed by 5 bytes of data.
std::string LocalHeaderBytes(const std::string& name, const std::string& extra = "", std::uint16_t flags = 0,
                             std::uint16_t method = 0) {
    return std::string("PK\x03\x04", 4) + Le16(20) + Le16(flags) + Le16(method) + Le16(0x5A8F) + Le16(0x586F) +
           Le32(0x12345678) + Le32(5) + Le32(7) + Le16(static_cast<std::uint16_t>(name.size())) +
           Le16(static_cast<std::uint16_t>(extra.size())) + name + extra + "DATA!";
}

std::string ExtraBlock(std::uint16_t id, const std::string& data) {
    return Le16(id) + Le16(static_cast<std::uint16_t>(data.size())) + data;
}

std::uint32_t Crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(ZipDescribeTest, PathEncodingTimeMethodAndFlags) {
    const std::string path300 = std::string(150, 'D') + "/" + std::string(145, 'F') + ".TXT";
    const std::string ut = ExtraBlock(0x5455, std::string("\x01", 1) + Le32(0x65F420EF));
    struct Case {
        const char* name;
        std::string file;
        bool open;
        std::string path;
        bool utf8;
        std::string method;
        bool directory, encrypted;
        archives::EntryTimeKind timeKind;
        std::int64_t unixTime;
    };
    using archives::EntryTimeKind;
    const Case cases[] = {
        {"short name", LocalHeaderBytes("A.TXT"), true, "A.TXT", false, "stored", false, false, EntryTimeKind::kDos, 0},
        {"300-byte path read beyond the block", LocalHeaderBytes(path300), true, path300, false, "stored", false,
         false, EntryTimeKind::kDos, 0},
        {"closed file: the block's part", LocalHeaderBytes(path300), false, path300.substr(0, 98), false, "stored",
         false, false, EntryTimeKind::kDos, 0},
        {"DOS separators", LocalHeaderBytes("DIR\\SUB\\"), true, "DIR/SUB/", false, "stored", true, false,
         EntryTimeKind::kDos, 0},
        {"flag bit 11", LocalHeaderBytes("A.TXT", "", 0x0800), true, "A.TXT", true, "stored", false, false,
         EntryTimeKind::kDos, 0},
        {"valid UTF-8 without the flag", LocalHeaderBytes("CAF\xC3\xA9"), true, "CAF\xC3\xA9", true, "stored",
         false, false, EntryTimeKind::kDos, 0},
        {"code page 437 byte", LocalHeaderBytes("CAF\x82"), true, "CAF\x82", false, "stored", false, false,
         EntryTimeKind::kDos, 0},
        {"Unicode path block with the name's CRC",
         LocalHeaderBytes("CAF\x82", ExtraBlock(0x7075, std::string("\x01", 1) + Le32(Crc32Of("CAF\x82")) + "CAF\xC3\xA9")),
         true, "CAF\xC3\xA9", true, "stored", false, false, EntryTimeKind::kDos, 0},
        {"Unicode path block for another name",
         LocalHeaderBytes("CAF\x82", ExtraBlock(0x7075, std::string("\x01", 1) + Le32(0) + "CAF\xC3\xA9")), true,
         "CAF\x82", false, "stored", false, false, EntryTimeKind::kDos, 0},
        {"UT block: Unix time", LocalHeaderBytes("A.TXT", ut), true, "A.TXT", false, "stored", false, false,
         EntryTimeKind::kUnix, 0x65F420EF},
        {"UT block after a long name", LocalHeaderBytes(path300, ut), true, path300, false, "stored", false, false,
         EntryTimeKind::kUnix, 0x65F420EF},
        {"UT block without a modification time",
         LocalHeaderBytes("A.TXT", ExtraBlock(0x5455, std::string("\x02", 1) + Le32(1))), true, "A.TXT", false,
         "stored", false, false, EntryTimeKind::kDos, 0},
        {"UT block cut short", LocalHeaderBytes("A.TXT", ExtraBlock(0x5455, std::string("\x01\xEF\x20", 3))), true,
         "A.TXT", false, "stored", false, false, EntryTimeKind::kDos, 0},
        {"encrypted deflate", LocalHeaderBytes("A.TXT", "", 0x0001, 8), true, "A.TXT", false, "deflated", false, true,
         EntryTimeKind::kDos, 0},
        {"AES with its real method",
         LocalHeaderBytes("A.TXT", ExtraBlock(0x9901, Le16(2) + "AE" + "\x03" + Le16(8)), 0x0001, 99), true, "A.TXT",
         false, "deflated", false, true, EntryTimeKind::kDos, 0},
        {"method 99 without an AE block", LocalHeaderBytes("A.TXT", "", 0x0001, 99), true, "A.TXT", false,
         "method 99", false, true, EntryTimeKind::kDos, 0},
        {"extra block claiming more than there is",
         LocalHeaderBytes("A.TXT", Le16(0x5455) + Le16(0xFFFF) + std::string("\x01", 1)), true, "A.TXT", false,
         "stored", false, false, EntryTimeKind::kDos, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const archives::EntryInfo info = DescribeEntry(kZipRules, c.file, c.open);
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.pathIsUtf8, c.utf8);
        EXPECT_EQ(info.method, c.method);
        EXPECT_EQ(info.isDirectory, c.directory);
        EXPECT_EQ(info.isEncrypted, c.encrypted);
        EXPECT_EQ(info.timeKind, c.timeKind);
        if (c.timeKind == EntryTimeKind::kUnix) {
            EXPECT_EQ(info.unixTime, c.unixTime);
        } else {
            EXPECT_EQ(info.dosTime, 0x5A8F);
        }
        EXPECT_EQ(info.checkValue, 0x12345678u);
        EXPECT_EQ(info.checkValueBits, 32);
        EXPECT_EQ(info.originalSize, 7u);
        EXPECT_EQ(info.storedSize, 5u);
    }
}

// The names as zipinfo's words; methods without one by number.
TEST(ZipDescribeTest, MethodNames) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "stored"},   {1, "shrunk"},    {2, "reduced"}, {5, "reduced"}, {6, "imploded"}, {7, "method 7"},
        {8, "deflated"}, {9, "deflate64"}, {12, "bzip2"},  {14, "lzma"},   {93, "zstd"},    {95, "xz"},
        {98, "ppmd"},    {0x0108, "method 264"},
    };
    for (const auto& [method, name] : cases) {
        SCOPED_TRACE(method);
        EXPECT_EQ(DescribeEntry(kZipRules, LocalHeaderBytes("A.TXT", "", 0, method)).method, name);
    }
}

// Zip64: the 64-bit sizes of the extra block for the fields that hold FFFFFFFFh.
TEST(ZipDescribeTest, Zip64ExtraBlockSizes) {
    std::string file = LocalHeaderBytes("A.TXT", ExtraBlock(0x0001, Le32(0x00000001) + Le32(0x1) + Le32(0x2) + Le32(0x1)));
    file.replace(18, 8, Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF));
    const archives::EntryInfo info = DescribeEntry(kZipRules, file);
    EXPECT_EQ(info.originalSize, 0x100000001u);
    EXPECT_EQ(info.storedSize, 0x100000002u);
}

}  // namespace
