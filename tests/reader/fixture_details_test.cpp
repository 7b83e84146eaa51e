// What the reader reports for archives from later tools, entry by entry,
// against what the archivers and peers report for them (unzip -Z -v, lhasa v,
// arj v, lsar -L): sizes, dates and times to the second, check values, and
// whether the name is UTF-8.
#include <gtest/gtest.h>

#include <cstdio>

#include "archives.h"
#include "test_support.h"

namespace {

using namespace testing_support;

struct Entry {
    std::string name;  // the whole name, as the header holds it
    std::int32_t originalSize, storedSize;
    std::string stamp;  // YYYY-MM-DD HH:MM:SS
    std::uint32_t crc;  // the 32-bit form (16-bit kinds zero-extended)
    bool utf8;
};

struct FixtureCase {
    const char* fixture;
    std::vector<Entry> entries;
};

std::vector<Entry> ReadEntries(const std::string& fixture) {
    std::vector<Entry> entries;
    std::int16_t status = 0;
    archives::OpenArchive(FixturePath(fixture), "*.*", status);
    while (status == archives::kStatusOk) {
        Entry e{};
        std::string name(256, ' ');
        std::int16_t length = 0;
        archives::GetEntryName(name, length);
        e.name = name.substr(0, static_cast<std::size_t>(length));
        archives::GetEntrySizes(e.originalSize, e.storedSize);
        std::int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, utf8 = 0;
        archives::GetEntryDate(month, day, year);
        archives::GetEntryTime(hour, minute, second);
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        e.stamp = stamp;
        std::int32_t crc = 0;
        archives::GetEntryCrc32(crc);
        e.crc = static_cast<std::uint32_t>(crc);
        archives::GetEntryNameIsUtf8(utf8);
        e.utf8 = utf8 != 0;
        entries.push_back(e);
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
    return entries;
}

const FixtureCase kFixtures[] = {
    // zip into a pipe: deflated entries hold 0 sizes, the stored one (.DAT)
    // its sizes; all of them a CRC of 0 and a descriptor. unzip -Z -v.
    {"ZIPPIPE.ZIP",
     {{"README.TXT", 423, 81, "2024-03-15 10:20:30", 0xcee4d1f7, false},
      {"DATA.DAT", 29, 29, "2024-03-15 10:20:30", 0x51c0a2d5, false},
      {"NOTES", 5, 7, "2024-03-15 10:20:30", 0x8f2890a2, false}}},
    // The JDK's jar tool. unzip -Z -v; every entry has flag bit 11.
    {"JARTOOL.ZIP",
     {{"META-INF/", 0, 2, "2024-03-15 10:20:30", 0x00000000, true},
      {"META-INF/MANIFEST.MF", 55, 56, "2024-03-15 10:20:30", 0x99b3b31d, true},
      {"README.TXT", 423, 81, "2024-03-15 10:20:30", 0xcee4d1f7, true},
      {"EMPTY.TXT", 0, 0, "2024-03-15 10:20:30", 0x00000000, true},
      {"CAF\xC3\x89.TXT", 5, 7, "2024-03-15 10:20:30", 0x98ad42b5, true},
      {"ORG/", 0, 0, "2024-03-15 10:20:30", 0x00000000, true},
      {"ORG/DEMO/", 0, 0, "2024-03-15 10:20:30", 0x00000000, true},
      {"ORG/DEMO/HELLO.TXT", 30, 32, "2024-03-15 10:20:30", 0xc1094d02, true}}},
    // 7z and bsdtar set bit 11 on the non-ASCII names only. unzip -Z -v, lsar -L.
    {"ZIP7UTF8.ZIP",
     {{"CAF\xC3\x89.TXT", 5, 5, "2024-03-15 10:20:30", 0x98ad42b5, true},
      {"PLAIN.TXT", 5, 5, "2024-03-15 10:20:30", 0x192062cf, false},
      {"\xC3\x9C" "BERLANGERNAME.TXT", 5, 5, "2024-03-15 10:20:30", 0xd2e10488, true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT", 7, 7, "2024-03-15 10:20:30", 0x16e10a0e, true}}},
    {"BSDUTF8.ZIP",
     {{"CAF\xC3\x89.TXT", 5, 7, "2024-03-15 10:20:30", 0x98ad42b5, true},
      {"PLAIN.TXT", 5, 7, "2024-03-15 10:20:30", 0x192062cf, false},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.TXT", 7, 9, "2024-03-15 10:20:30", 0x16e10a0e, true},
      {"\xC3\x9C" "BERLANGERNAME.TXT", 5, 7, "2024-03-15 10:20:30", 0xd2e10488, true}}},
    // jlha level 2. lhasa v for sizes and CRC-16, lsar -L for the seconds.
    {"LZH2.LZH",
     {{"HELLO.TXT", 423, 74, "2024-03-15 10:20:30", 0x42b9, false},
      {"WORLD.DAT", 5, 5, "2024-03-15 10:20:30", 0xef65, false},
      {"NOEXT", 12, 12, "2024-03-15 10:20:30", 0x4785, false}}},
    {"LZH2SUB.LZH",
     {{"HELLO.TXT", 423, 74, "2024-03-15 10:20:30", 0x42b9, false},
      {"SUB/", 0, 0, "2024-03-15 10:20:31", 0x0000, false},
      {"SUB/INSIDE.TXT", 21, 21, "2024-03-15 10:20:31", 0x1d2c, false},
      {"SUB/DEEP/", 0, 0, "2024-03-15 10:20:31", 0x0000, false},
      {"SUB/DEEP/DEEPER.TXT", 6, 6, "2024-03-15 10:20:31", 0x4ef0, false}}},
    {"LZH2BIG.LZH",
     {{"FIRST.TXT", 7, 7, "2024-03-15 10:20:31", 0x3de9, false},
      {"DOCS/BIG.TXT", 12, 12, "2024-03-15 10:20:31", 0x0ef3, false},
      {"LAST.TXT", 6, 6, "2024-03-15 10:20:31", 0xad6a, false}}},
    // Level 1 keeps its old reading: no check value, the name without its
    // directory header, and a stored size that counts the extended headers.
    {"LZH1SUB.LZH",
     {{"HELLO.TXT", 423, 74 + 5, "2024-03-15 10:20:30", 0, false},
      {"INSIDE.TXT", 21, 21 + 12, "2024-03-15 10:20:30", 0, false}}},
    // arj on Unix. arj v, lsar -L.
    {"ARJUNIX.ARJ",
     {{"README.TXT", 423, 74, "2024-03-15 10:20:30", 0xcee4d1f7, false},
      {"FILE1.DAT", 29, 17, "2024-03-15 10:20:30", 0x51c0a2d5, false},
      {"NOTES", 5, 5, "2024-03-15 10:20:30", 0x8f2890a2, false}}},
    {"ARJUNIX2.ARJ",
     {{"YEAREND.TXT", 23, 23, "2025-12-31 23:59:59", 0xc5588162, false},
      {"ODD.TXT", 13, 13, "2024-02-29 13:14:15", 0x264cddda, false}}},
    // arj a -2d: DOS times, read as before.
    {"ARJDOS.ARJ",
     {{"README.TXT", 423, 74, "2024-03-15 10:20:30", 0xcee4d1f7, false},
      {"FILE1.DAT", 29, 17, "2024-03-15 10:20:30", 0x51c0a2d5, false},
      {"NOTES", 5, 5, "2024-03-15 10:20:30", 0x8f2890a2, false}}},
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.fixture; }

class FixtureDetailsTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureDetailsTest, MatchTheArchiversReports) {
    const FixtureCase& c = GetParam();
    const std::vector<Entry> entries = ReadEntries(c.fixture);
    ASSERT_EQ(entries.size(), c.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& got = entries[i];
        const Entry& want = c.entries[i];
        EXPECT_EQ(got.name, want.name) << i;
        EXPECT_EQ(got.originalSize, want.originalSize) << want.name;
        EXPECT_EQ(got.storedSize, want.storedSize) << want.name;
        EXPECT_EQ(got.stamp, want.stamp) << want.name;
        EXPECT_EQ(got.crc, want.crc) << want.name;
        EXPECT_EQ(got.utf8, want.utf8) << want.name;
    }
}

INSTANTIATE_TEST_SUITE_P(LaterTools, FixtureDetailsTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) { return TestNameOf(info.param.fixture); });

}  // namespace
