// The details of an entry, kind by kind, read from archives built byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "archives.h"
#include "formats.h"
#include "test_support.h"

namespace {

using namespace testing_support;

struct Details {
    std::int32_t originalSize = -7;
    std::int32_t storedSize = -7;
    std::int16_t month = -7, day = -7, year = -7;
    std::int16_t hour = -7, minute = -7, second = -7;
    std::string method = "unset";
    std::int16_t crc16 = -7;
    std::int32_t crc32 = -7;
};

Details ReadDetails() {
    Details d;
    archives::GetEntrySizes(d.originalSize, d.storedSize);
    archives::GetEntryDate(d.month, d.day, d.year);
    archives::GetEntryTime(d.hour, d.minute, d.second);
    archives::GetEntryMethod(d.method);
    archives::GetEntryCrc16(d.crc16);
    archives::GetEntryCrc32(d.crc32);
    return d;
}

// Opens the archive and returns the details of its first entry.
Details FirstEntryDetails(const std::string& fileName, const std::string& bytes) {
    TempDir dir;
    dir.Write(fileName, bytes);
    ChangeDirectory here(dir.path());
    std::int16_t status = 0;
    archives::OpenArchive(fileName, "*.*", status);
    EXPECT_EQ(status, 0) << fileName;
    Details d = ReadDetails();
    archives::CloseArchive();
    return d;
}

std::string Patch(std::string bytes, std::size_t offset, const std::string& field) {
    bytes.replace(offset, field.size(), field);
    return bytes;
}

struct DetailCase {
    const char* label;
    const char* fileName;
    std::function<std::string()> bytes;
    std::int32_t originalSize, storedSize;
    std::int16_t month, day, year, hour, minute, second;
    std::string method;
    std::int16_t crc16;
    std::int32_t crc32;
};

class DetailTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailTest, ReadsTheHeaderFields) {
    const DetailCase& c = GetParam();
    const Details d = FirstEntryDetails(c.fileName, c.bytes());
    EXPECT_EQ(d.originalSize, c.originalSize);
    EXPECT_EQ(d.storedSize, c.storedSize);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.hour, c.hour);
    EXPECT_EQ(d.minute, c.minute);
    EXPECT_EQ(d.second, c.second);
    EXPECT_EQ(d.method, c.method);
    EXPECT_EQ(d.crc16, c.crc16);
    EXPECT_EQ(d.crc32, c.crc32);
}

ZipMember ZipWith(std::uint16_t method, std::uint32_t crc) {
    ZipMember m;
    m.name = "A.TXT";
    m.data = "hello";
    m.method = method;
    m.crc = crc;
    return m;
}

const DetailCase kDetailCases[] = {
    // 2024-03-15 11:20:30 in every builder: date 586Fh, time 5A8Fh.
    {"zip_stored", "D.ZIP", [] { return ZipLocalEntry(ZipWith(0, 0x12345678)); }, 5, 5, 3, 15, 2024, 11, 20, 30,
     "Stored  ", 0, 0x12345678},
    {"zip_imploded_negative_crc", "D.ZIP", [] { return ZipLocalEntry(ZipWith(6, 0x80000001u)); }, 5, 5, 3, 15, 2024,
     11, 20, 30, "Imploded", 0, static_cast<std::int32_t>(0x80000001u)},
    {"zip_deflated_has_no_label", "D.ZIP", [] { return ZipLocalEntry(ZipWith(8, 1)); }, 5, 5, 3, 15, 2024, 11, 20,
     30, "            ", 0, 1},
    {"zip_method_high_byte_ignored", "D.ZIP", [] { return ZipLocalEntry(ZipWith(0x0101, 1)); }, 5, 5, 3, 15, 2024,
     11, 20, 30, "Shrunk  ", 0, 1},
    {"zip_date_zero_seconds_1dh", "D.ZIP",
     [] { return Patch(Patch(ZipLocalEntry(ZipWith(0, 1)), 12, U16(0)), 10, U16(0x001D)); }, 5, 5, 0, 0, 1980, 0, 0,
     58, "Stored  ", 0, 1},
    {"zip_out_of_range_fields_pass_through", "D.ZIP",
     [] { return Patch(Patch(ZipLocalEntry(ZipWith(0, 1)), 12, U16(0xFFFF)), 10, U16(0xFFFF)); }, 5, 5, 15, 31, 2107,
     31, 63, 62, "Stored  ", 0, 1},
    {"zip_sizes_signed", "D.ZIP",
     [] { return Patch(ZipLocalEntry(ZipWith(0, 1)) , 22, U32(0xFFFFFFFEu)); }, -2, 5, 3, 15, 2024, 11, 20, 30,
     "Stored  ", 0, 1},

    {"zip_descriptor_completes_crc_and_sizes", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(0, 0x89ABCDEF), Descriptor::Signed) + ZipCentralEnd(); }, 5, 5, 3, 15,
     2024, 11, 20, 30, "Stored  ", 0, static_cast<std::int32_t>(0x89ABCDEF)},
    {"zip_descriptor_without_signature", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(8, 0x01020304), Descriptor::Unsigned) + ZipCentralEnd(); }, 5, 5, 3, 15,
     2024, 11, 20, 30, "            ", 0, 0x01020304},
    {"zip_descriptor_after_sizes_in_header", "D.ZIP",
     [] {
         ZipMember m = ZipWith(0, 0);
         return ZipLocalEntry(m).replace(6, 2, U16(8)) + ZipDescriptor(0x0BADCAFE, 5, 7, true) + ZipCentralEnd();
     },
     7, 5, 3, 15, 2024, 11, 20, 30, "Stored  ", 0, 0x0BADCAFE},
    {"zip_missing_descriptor_leaves_the_header", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(8, 1), Descriptor::None) + ZipCentralEnd(); }, 0, 0, 3, 15, 2024, 11, 20,
     30, "            ", 0, 0},

    {"arc_method_2", "D.ARC", [] { return ArcEntry("A", "hello", 2) + ArcEnd(); }, 5, 5, 3, 15, 2024, 11, 20, 30,
     "Stored  ", -4081, 0xF00F},
    {"arc_method_1_original_is_stored", "D.ARC",
     [] { return Patch(ArcEntry("A", "hello", 1), 25, "\x7F\x7F\x7F\x7F") + ArcEnd(); }, 5, 5, 3, 15, 2024, 11, 20,
     30, "Stored  ", -4081, 0xF00F},
    {"arc_crunched_lower", "D.ARC", [] { return ArcEntry("A", "x", 5) + ArcEnd(); }, 1, 1, 3, 15, 2024, 11, 20, 30,
     "crunched", -4081, 0xF00F},
    {"arc_crunched_upper", "D.ARC", [] { return ArcEntry("A", "x", 8) + ArcEnd(); }, 1, 1, 3, 15, 2024, 11, 20, 30,
     "Crunched", -4081, 0xF00F},
    {"pak_distill", "D.PAK", [] { return ArcEntry("A", "x", 11) + ArcEnd(); }, 1, 1, 3, 15, 2024, 11, 20, 30,
     "Distill ", -4081, 0xF00F},
    {"arc_unknown_method", "D.ARC", [] { return ArcEntry("A", "x", 12) + ArcEnd(); }, 1, 1, 3, 15, 2024, 11, 20, 30,
     "            ", -4081, 0xF00F},

    {"lzh_bare_header_has_crc", "D.LZH", [] { return LzhEntry("A.TXT", "hello", "-lh5-") + LzhEnd(); }, 5, 5, 3, 15,
     2024, 11, 20, 30, "-lh5-       ", static_cast<std::int16_t>(0xBEEF), 0xBEEF},
    {"lzh_longer_header_has_none", "D.LZH",
     [] {
         std::string entry = LzhEntry("A.TXT", "hello");
         entry[0] = static_cast<char>(entry[0] + 3);  // three more header bytes, as a level-1 header has
         const std::size_t headerEnd = 22 + 5 + 2;  // the CRC-16 ends the bare header
         return entry.substr(0, headerEnd) + std::string("U\0\0", 3) + entry.substr(headerEnd) + LzhEnd();
     },
     5, 5, 3, 15, 2024, 11, 20, 30, "-lh0-       ", 0, 0},
    {"lzh_crc_beyond_the_block", "D.LZH", [] { return LzhEntry(std::string(105, 'N'), "x") + LzhEnd(); }, 1, 1, 3,
     15, 2024, 11, 20, 30, "-lh0-       ", 0, 0},
    {"lzh_crc_at_the_block_end", "D.LZH", [] { return LzhEntry(std::string(104, 'N'), "x") + LzhEnd(); }, 1, 1, 3,
     15, 2024, 11, 20, 30, "-lh0-       ", static_cast<std::int16_t>(0xBEEF), 0xBEEF},

    // Level 2: a Unix time to the second, the CRC-16 at offset 21.
    {"lzh_level_2", "D.LZH", [] { return Lzh2Entry("DIR\xFF", "A.TXT", "hello") + LzhEnd(); }, 5, 5, 3, 15, 2024,
     10, 20, 31, "-lh0-       ", static_cast<std::int16_t>(0xBEEF), 0xBEEF},

    {"zoo", "D.ZOO", [] { return ZooArchive({{"A.TXT", "hello"}}); }, 5, 5, 3, 15, 2024, 11, 20, 30, "        ",
     -4081, 0xF00F},

    {"arj", "D.ARJ", [] { return ArjArchive({{"A.TXT", "hello"}}); }, 5, 5, 3, 15, 2024, 11, 20, 30, "0       ", 0,
     static_cast<std::int32_t>(0xCAFEBABE)},
    {"arj_method_digit", "D.ARJ",
     [] {
         std::string arj = ArjArchive({{"A.TXT", "hello"}});
         const std::size_t member = ArjHeader(2, "ARCHIVE.ARJ", 0).size();
         return Patch(arj, member + 9, U8(3));
     },
     5, 5, 3, 15, 2024, 11, 20, 30, "3       ", 0, static_cast<std::int32_t>(0xCAFEBABE)},
    {"arj_method_digit_wraps_at_8_bits", "D.ARJ",
     [] {
         std::string arj = ArjArchive({{"A.TXT", "hello"}});
         const std::size_t member = ArjHeader(2, "ARCHIVE.ARJ", 0).size();
         return Patch(arj, member + 9, U8(0xD1));  // 30h + D1h = 101h
     },
     5, 5, 3, 15, 2024, 11, 20, 30, "\x01       ", 0, static_cast<std::int32_t>(0xCAFEBABE)},
    // arj on Unix: host OS 2 and a Unix time where DOS archives keep the words.
    {"arj_unix_host_unix_time", "D.ARJ",
     [] {
         std::string arj = ArjArchive({{"A.TXT", "hello"}});
         const std::size_t member = ArjHeader(2, "ARCHIVE.ARJ", 0).size();
         return Patch(Patch(arj, member + 7, U8(2)), member + 12, U32(951868799));
     },
     5, 5, 2, 29, 2000, 23, 59, 59, "0       ", 0, static_cast<std::int32_t>(0xCAFEBABE)},
    {"arj_other_host_dos_words", "D.ARJ",
     [] {
         std::string arj = ArjArchive({{"A.TXT", "hello"}});
         const std::size_t member = ArjHeader(2, "ARCHIVE.ARJ", 0).size();
         return Patch(arj, member + 7, U8(3));
     },
     5, 5, 3, 15, 2024, 11, 20, 30, "0       ", 0, static_cast<std::int32_t>(0xCAFEBABE)},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DetailTest, ::testing::ValuesIn(kDetailCases),
                         [](const ::testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.label); });

TEST(DetailTest, ARepeatedQuestionGivesTheSameAnswer) {
    const std::string zip = ZipLocalEntry(ZipWith(0, 0xDEADBEEF));
    TempDir dir;
    dir.Write("R.ZIP", zip);
    ChangeDirectory here(dir.path());
    std::int16_t status = 0;
    archives::OpenArchive("R.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    const Details first = ReadDetails();
    const Details second = ReadDetails();
    EXPECT_EQ(first.crc32, second.crc32);
    EXPECT_EQ(first.method, second.method);
    archives::CloseArchive();
}

// The details read only the saved header: after the walk ended, after the
// archive was closed and after an open that failed they describe the last
// entry read.
TEST(DetailTest, DescribeTheLastEntryReadWhateverCameAfter) {
    TempDir dir;
    ZipMember first = ZipWith(0, 0x11111111);
    ZipMember last = ZipWith(6, 0x22222222);
    last.name = "LAST.TXT";
    dir.Write("W.ZIP", ZipLocalEntry(first) + ZipLocalEntry(last) + ZipCentralEnd());
    dir.Write("BAD.LZH", "no header here");
    ChangeDirectory here(dir.path());
    std::int16_t status = 0;
    archives::OpenArchive("W.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    archives::FindNextEntry(status);
    ASSERT_EQ(status, 0);
    const Details lastEntry = ReadDetails();
    EXPECT_EQ(lastEntry.crc32, 0x22222222);
    EXPECT_EQ(lastEntry.method, "Imploded");

    archives::FindNextEntry(status);  // onto the central directory: the walk ends
    EXPECT_EQ(status, archives::kStatusUnusable);
    EXPECT_EQ(ReadDetails().crc32, lastEntry.crc32);
    archives::CloseArchive();
    EXPECT_EQ(ReadDetails().method, lastEntry.method);
    archives::OpenArchive("MISSING.ZIP", "*.*", status);  // fails before reading
    EXPECT_EQ(ReadDetails().crc32, lastEntry.crc32);

    // An open that read a block saved it, though the block failed its test.
    archives::OpenArchive("BAD.LZH", "*.*", status);
    EXPECT_EQ(status, archives::kStatusUnusable);
    EXPECT_EQ(ReadDetails().method, " head       ");  // the bytes at offset 2
    archives::CloseArchive();
}

TEST(UnixTimeTest, BreaksDownInUtc) {
    struct Case {
        std::uint32_t seconds;
        std::int16_t year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},       // a leap day of a century year divisible by 400
        {951868799, 2000, 2, 29, 23, 59, 59},
        {1710498031, 2024, 3, 15, 10, 20, 31},
        {0x7FFFFFFF, 2038, 1, 19, 3, 14, 7},
        {0x80000000, 2038, 1, 19, 3, 14, 8},     // unsigned: past the signed limit
        {4107542399, 2100, 2, 28, 23, 59, 59},   // 2100 is no leap year
        {4107542400, 2100, 3, 1, 0, 0, 0},
        {0xFFFFFFFF, 2106, 2, 7, 6, 28, 15},
    };
    for (const Case& c : cases) {
        const archives::detail::EntryStamp s = archives::detail::StampFromUnixTime(c.seconds);
        EXPECT_EQ(std::vector<int>({s.year, s.month, s.day, s.hour, s.minute, s.second}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.seconds;
    }
}

TEST(NameIsUtf8Test, OnlyZipFlagBit11) {
    struct Case {
        const char* fileName;
        std::string bytes;
        std::int16_t expected;
    };
    ZipMember utf8 = ZipWith(0, 1);
    utf8.flags = 0x0800;
    ZipMember others = ZipWith(0, 1);
    others.flags = 0xF7FF;
    std::string lzhWithBit11 = LzhEntry("A.TXT", "x");
    lzhWithBit11[6] = 0x08;  // a ZIP flag's place means nothing in another kind
    const Case cases[] = {
        {"U.ZIP", ZipLocalEntry(utf8), -1},
        {"U.ZIP", ZipStreamedEntry(utf8, Descriptor::Signed) + ZipCentralEnd(), -1},
        {"U.ZIP", ZipLocalEntry(ZipWith(0, 1)), 0},
        {"U.ZIP", ZipLocalEntry(others), 0},
        {"U.LZH", lzhWithBit11 + LzhEnd(), 0},
        {"U.ARC", ArcEntry("A", "x") + ArcEnd(), 0},
        {"U.ZOO", ZooArchive({{"A", "x"}}), 0},
        {"U.ARJ", ArjArchive({{"A", "x"}}), 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write(c.fileName, c.bytes);
        ChangeDirectory here(dir.path());
        std::int16_t status = 0;
        archives::OpenArchive(c.fileName, "*.*", status);
        ASSERT_EQ(status, 0) << c.fileName;
        std::int16_t isUtf8 = 7;
        archives::GetEntryNameIsUtf8(isUtf8);
        archives::CloseArchive();
        EXPECT_EQ(isUtf8, c.expected) << c.fileName << " " << c.expected;
    }
}

// The name rules on single header blocks.
TEST(NameFieldTest, NamesStayInsideTheBlock) {
    using archives::detail::HeaderBlock;
    HeaderBlock block;
    block.fill('N');
    archives::detail::NameScratch scratch;
    // An ARJ name that would start beyond the block has no NUL there: length 0.
    block[0] = 0x60;
    block[1] = 0xEA;
    block[4] = 200;
    block[10] = 0;
    EXPECT_EQ(archives::detail::kArjRules.entryName(block, scratch).length, 0);
    EXPECT_EQ(archives::detail::kArjRules.entryName(block, scratch).copyable, 0u);
    // A long LZH name is copied only as far as the block goes.
    block[21] = 250;
    const auto lzh = archives::detail::kLzhRules.entryName(block, scratch);
    EXPECT_EQ(lzh.length, 250);
    EXPECT_EQ(lzh.offset + lzh.copyable, archives::detail::kHeaderBlockSize);
    // A ZOO name field without NUL hands over the rest of the block.
    block[30] = 0;
    const auto zoo = archives::detail::kZooRules.entryName(block, scratch);
    EXPECT_EQ(zoo.length, -1);
    EXPECT_EQ(zoo.offset + zoo.copyable, archives::detail::kHeaderBlockSize);
}

}  // namespace
