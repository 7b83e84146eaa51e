// The detail operations (GetEntrySizes, GetEntryDate, GetEntryTime,
// GetEntryMethod, GetEntryCrc16, GetEntryCrc32, GetEntryNameIsUtf8) through
// the reader's state, on archives built byte by byte: what each kind's entry
// gives, a ZIP entry completed from its data descriptor, and what the state
// keeps after the walk. The kinds' rules themselves are tested on header
// blocks in zip_test.cpp, lzh_test.cpp, arc_test.cpp, zoo_test.cpp and
// arj_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>

#include "archives.h"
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

    bool operator==(const Details& o) const {
        return originalSize == o.originalSize && storedSize == o.storedSize && month == o.month && day == o.day &&
               year == o.year && hour == o.hour && minute == o.minute && second == o.second && method == o.method &&
               crc16 == o.crc16 && crc32 == o.crc32;
    }
};

void PrintTo(const Details& d, std::ostream* os) {
    *os << "sizes " << d.originalSize << "/" << d.storedSize << ", " << d.year << "-" << d.month << "-" << d.day
        << " " << d.hour << ":" << d.minute << ":" << d.second << ", method " << ::testing::PrintToString(d.method)
        << ", crc16 " << d.crc16 << ", crc32 " << d.crc32;
}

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
    std::int16_t status = archives::kStatusUnusable;
    archives::OpenArchive(fileName, "*.*", status);
    EXPECT_EQ(status, archives::kStatusOk) << fileName;
    Details d = ReadDetails();
    archives::CloseArchive();
    return d;
}

struct DetailCase {
    const char* name;
    const char* fileName;
    std::function<std::string()> bytes;
    Details expected;
};

void PrintTo(const DetailCase& c, std::ostream* os) { *os << c.name; }

class DetailTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(DetailTest, ReadsTheHeaderFields) {
    const DetailCase& c = GetParam();
    EXPECT_EQ(FirstEntryDetails(c.fileName, c.bytes()), c.expected);
}

ZipMember ZipWith(std::uint16_t method, std::uint32_t crc) {
    ZipMember m;
    m.name = "A.TXT";
    m.data = "hello";
    m.method = method;
    m.crc = crc;
    return m;
}

// Every builder writes 2024-03-15 11:20:30 (date 586Fh, time 5A8Fh). The
// 16-bit check value of ARC, LZH and ZOO comes as a signed 16-bit value and,
// zero-extended, as the 32-bit one; the CRC-32 of ZIP and ARJ as a signed
// 32-bit value, and the 16-bit one is then 0.
const DetailCase kDetailCases[] = {
    {"zip", "D.ZIP", [] { return ZipLocalEntry(ZipWith(0, 0x12345678)); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "Stored  ", 0, 0x12345678}},
    {"zip_negative_crc", "D.ZIP", [] { return ZipLocalEntry(ZipWith(6, 0x80000001u)); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "Imploded", 0, INT32_MIN + 1}},
    {"zip_deflated_has_no_label", "D.ZIP", [] { return ZipLocalEntry(ZipWith(8, 1)); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "            ", 0, 1}},

    // The header's CRC and sizes completed from the data descriptor.
    {"zip_descriptor_completes_crc_and_sizes", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(0, 0x89ABCDEF), Descriptor::Signed) + ZipCentralEnd(); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "Stored  ", 0, static_cast<std::int32_t>(0x89ABCDEF)}},
    {"zip_descriptor_without_signature", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(8, 0x01020304), Descriptor::Unsigned) + ZipCentralEnd(); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "            ", 0, 0x01020304}},
    {"zip_descriptor_after_sizes_in_header", "D.ZIP",
     [] {
         constexpr std::size_t kZipFlagsOffset = 6;
         return Patch(ZipLocalEntry(ZipWith(0, 0)), kZipFlagsOffset, U16(0x0008)) +  // sizes follow the data
                ZipDescriptor(0x0BADCAFE, 5, 7, true) + ZipCentralEnd();
     },
     {7, 5, 3, 15, 2024, 11, 20, 30, "Stored  ", 0, 0x0BADCAFE}},
    {"zip_missing_descriptor_leaves_the_header", "D.ZIP",
     [] { return ZipStreamedEntry(ZipWith(8, 1), Descriptor::None) + ZipCentralEnd(); },
     {0, 0, 3, 15, 2024, 11, 20, 30, "            ", 0, 0}},

    {"arc", "D.ARC", [] { return ArcEntry("A", "hello", 2) + ArcEnd(); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "Stored  ", -4081, 0xF00F}},
    {"pak", "D.PAK", [] { return ArcEntry("A", "x", 11) + ArcEnd(); },
     {1, 1, 3, 15, 2024, 11, 20, 30, "Distill ", -4081, 0xF00F}},
    {"lzh", "D.LZH", [] { return LzhEntry("A.TXT", "hello", "-lh5-") + LzhEnd(); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "-lh5-       ", -16657, 0xBEEF}},
    // Level 2: a Unix time to the second, the CRC-16 at offset 21.
    {"lzh_level_2", "D.LZH", [] { return Lzh2Entry("DIR\xFF", "A.TXT", "hello") + LzhEnd(); },
     {5, 5, 3, 15, 2024, 10, 20, 31, "-lh0-       ", -16657, 0xBEEF}},
    {"zoo", "D.ZOO", [] { return ZooArchive({{"A.TXT", "hello"}}); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "        ", -4081, 0xF00F}},
    {"arj", "D.ARJ", [] { return ArjArchive({{"A.TXT", "hello"}}); },
     {5, 5, 3, 15, 2024, 11, 20, 30, "0       ", 0, static_cast<std::int32_t>(0xCAFEBABE)}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, DetailTest, ::testing::ValuesIn(kDetailCases),
                         [](const ::testing::TestParamInfo<DetailCase>& info) { return std::string(info.param.name); });

// The operations only read the saved header: a second question gets the
// same answer as the first.
TEST(DetailTest, ARepeatedQuestionGivesTheSameAnswer) {
    TempDir dir;
    dir.Write("R.ZIP", ZipLocalEntry(ZipWith(6, 0xDEADBEEF)));
    ChangeDirectory here(dir.path());
    std::int16_t status = archives::kStatusUnusable;
    archives::OpenArchive("R.ZIP", "*.*", status);
    ASSERT_EQ(status, archives::kStatusOk);
    const Details expected = {5, 5, 3, 15, 2024, 11, 20, 30, "Imploded", 0, static_cast<std::int32_t>(0xDEADBEEF)};
    for (const char* question : {"first", "second", "third"}) {
        SCOPED_TRACE(question);
        EXPECT_EQ(ReadDetails(), expected);
        std::string name(12, ' ');
        std::int16_t length = 0;
        archives::GetEntryName(name, length);
        EXPECT_EQ(length, 5);
        EXPECT_EQ(name.substr(0, 5), "A.TXT");
    }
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
    std::int16_t status = archives::kStatusUnusable;
    archives::OpenArchive("W.ZIP", "*.*", status);
    ASSERT_EQ(status, archives::kStatusOk);
    archives::FindNextEntry(status);
    ASSERT_EQ(status, archives::kStatusOk);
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

// -1 for a ZIP entry with flag bit 11, 0 for every other entry; the bit is
// read as the entry stands, after a data descriptor completed it.
TEST(NameIsUtf8Test, OnlyZipFlagBit11) {
    constexpr std::int16_t kIsUtf8 = -1;
    constexpr std::int16_t kNotUtf8 = 0;
    struct Case {
        const char* fileName;
        std::string bytes;
        std::int16_t expected;
    };
    ZipMember utf8 = ZipWith(0, 1);
    utf8.flags = 0x0800;
    // Where a ZIP header has flag bit 11 (the high byte of the flags at 6):
    // in another kind it means nothing.
    constexpr std::size_t kZipFlagsHighByteOffset = 7;
    const std::string lzhWithBit11 = Patch(LzhEntry("A.TXT", "x"), kZipFlagsHighByteOffset, U8(0x08));
    const Case cases[] = {
        {"U.ZIP", ZipLocalEntry(utf8), kIsUtf8},
        {"U.ZIP", ZipStreamedEntry(utf8, Descriptor::Signed) + ZipCentralEnd(), kIsUtf8},
        {"U.ZIP", ZipLocalEntry(ZipWith(0, 1)), kNotUtf8},
        {"U.LZH", lzhWithBit11 + LzhEnd(), kNotUtf8},
        {"U.ARC", ArcEntry("A", "x") + ArcEnd(), kNotUtf8},
        {"U.ZOO", ZooArchive({{"A", "x"}}), kNotUtf8},
        {"U.ARJ", ArjArchive({{"A", "x"}}), kNotUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        TempDir dir;
        dir.Write(c.fileName, c.bytes);
        ChangeDirectory here(dir.path());
        std::int16_t status = archives::kStatusUnusable;
        archives::OpenArchive(c.fileName, "*.*", status);
        ASSERT_EQ(status, archives::kStatusOk);
        std::int16_t isUtf8 = 7;
        archives::GetEntryNameIsUtf8(isUtf8);
        archives::CloseArchive();
        EXPECT_EQ(isUtf8, c.expected);
    }
}

}  // namespace
