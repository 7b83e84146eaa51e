// HA archives built in the test from the published layout (the "A-HA"
// description): paths, directories, hosts, names longer than the header
// block, and the member count held to the members found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::U16;
using testing_support::U32;
using walked::WalkBytes;

// Written as each member's time field, so every entry in these tests shows the same stamp.
constexpr std::uint32_t kUnixTime = 1710498030;  // 2024-03-15 10:20:30 UTC

// One member's fields; the defaults make a five-byte file "a.txt" stored uncompressed under a DOS
// host.
struct HaMember {
    unsigned method = 0;  // CPY
    std::string path;     // FFh between directories
    std::string name = "a.txt";
    std::string data = "hello";
    std::string machine = std::string("\x01\x20", 2);  // DOS, archive bit
};

// Writes one member header and its data: a byte of 0x20 ORed with the method, both sizes as the
// data's length, CRC-32, time, path and name each ended by a NUL, then a length byte before the
// machine bytes, then the data. Default member: 17 + 1 + 6 + 1 + 2 = 27 header bytes, then 5 data
// bytes.
std::string Member(const HaMember& m) {
    // Method 14 is the directory member in these tests; its CRC is written as 0, which the walk
    // shows as 00000000.
    const std::uint32_t crc = m.method == 14 ? 0 : testing_support::Crc32Of(m.data);
    return std::string(1, static_cast<char>(0x20 | m.method)) + U32(static_cast<std::uint32_t>(m.data.size())) +
           U32(static_cast<std::uint32_t>(m.data.size())) + U32(crc) + U32(kUnixTime) + m.path + '\0' + m.name + '\0' +
           std::string(1, static_cast<char>(m.machine.size())) + m.machine + m.data;
}

// The archive header is "HA" and a 16-bit member count; a count of -1 counts the members given,
// and any other count lets a test make the header disagree with the members.
std::string Archive(const std::vector<HaMember>& members, int count = -1) {
    std::string bytes = "HA" + U16(static_cast<unsigned>(count < 0 ? members.size() : count));
    for (const HaMember& m : members) bytes += Member(m);
    return bytes;
}

TEST(HaTest, PathsDirectoriesAndHosts) {
    HaMember directory;
    directory.method = 14;
    directory.path = "docs\xFF";
    directory.name = "";
    directory.data = "";
    HaMember inDirectory;
    inDirectory.path = "docs\xFFold\xFF";
    inDirectory.name = "read me.txt";
    HaMember unix;
    unix.name = "gr\xC3\xBC\xC3\x9F" "e.txt";
    unix.machine = std::string("\x02\xA4\x81", 3);  // Unix, mode 100644
    // FFh separators come out as "/" in the walked entries; the method-14 member becomes "docs"
    // with the d flag.
    const walked::Walked walked = WalkBytes(Archive({HaMember{}, directory, inDirectory, unix}));
    EXPECT_EQ(walked.kind, archives::KindHa);
    EXPECT_EQ(walked.entries, (std::vector<std::string>{
                                  "a.txt|5|5|2024-03-15 10:20:30|CPY|3610a686|",
                                  "docs|0|0|2024-03-15 10:20:30|DIR|00000000|d",
                                  "docs/old/read me.txt|5|5|2024-03-15 10:20:30|CPY|3610a686|",
                                  "gr\xC3\xBC\xC3\x9F" "e.txt|5|5|2024-03-15 10:20:30|CPY|3610a686|",
                              }));
    // GetEntryName: the path with "\" as DOS names it.
    EXPECT_EQ(walked.names, (std::vector<std::string>{"a.txt", "docs", "docs\\old\\read me.txt",
                                                       "gr\xC3\xBC\xC3\x9F" "e.txt"}));
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
    EXPECT_EQ(walked.verdict.entries, 4u);
}

TEST(HaTest, DescribesHostAndAttributes) {
    HaMember unix;
    unix.machine = std::string("\x02\xA4\x81", 3);
    testing_support::TempDir dir;
    const std::string path = dir.Write("x.ha", Archive({HaMember{}, unix}));
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, archives::KindHa, 0, "*.*", status);
    archives::EntryInfo info;
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.host, archives::HostSystem::kDos);
    EXPECT_TRUE(info.hasDosAttributes);
    // The attribute byte is the second DOS machine byte, 0x20.
    EXPECT_EQ(info.dosAttributes, 0x20u);
    EXPECT_EQ(info.timeKind, archives::EntryTimeKind::kUnix);
    EXPECT_EQ(info.unixTime, kUnixTime);
    // Archive header 4, fixed fields 17, an empty path's NUL 1, "a.txt" and its NUL 6, machine
    // length 1, machine bytes 2: data begins at 31.
    EXPECT_EQ(info.dataOffset, 4 + 17 + 1 + 6 + 1 + 2);
    archives::FindNextEntry(status);
    ASSERT_EQ(status, archives::kStatusOk);
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.host, archives::HostSystem::kUnix);
    EXPECT_TRUE(info.hasUnixMode);
    // The Unix machine bytes A4 81, read little-endian, give 0x81A4, which is octal 100644.
    EXPECT_EQ(info.unixMode, 0100644u);
    EXPECT_TRUE(info.pathIsUtf8);
    archives::CloseArchive();
}

// A path longer than the 128-byte block the walk reads: named whole, and
// the step passes the whole header to the next member.
TEST(HaTest, HeaderLongerThanTheBlock) {
    HaMember deep;
    // Thirty "dirN" parts with separators take 170 bytes, past the 128-byte block.
    for (int i = 0; i < 30; ++i) deep.path += "dir" + std::to_string(i) + "\xFF";
    deep.name = "deep.txt";
    // (Second: a first member so long is not recognised, see TextIsNoArchive.)
    const walked::Walked walked = WalkBytes(Archive({HaMember{}, deep, HaMember{}}));
    std::string expected;
    for (int i = 0; i < 30; ++i) expected += "dir" + std::to_string(i) + "/";
    ASSERT_EQ(walked.entries.size(), 3u);
    // The third member walking the same as the first shows the step skipped the long header whole.
    EXPECT_EQ(walked.entries[2], walked.entries[0]);
    EXPECT_EQ(walked.entries[1], expected + "deep.txt|5|5|2024-03-15 10:20:30|CPY|3610a686|");
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
}

TEST(HaTest, Verdicts) {
    const std::string two = Archive({HaMember{}, HaMember{}});
    // 4 + member is where the second member starts, the point at which a count of 1 is exceeded.
    const std::size_t member = Member(HaMember{}).size();
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        Verdict verdict;
        std::int64_t problemOffset;
        std::string problem;
    };
    // Each case gives the member count walked, the verdict, and the offset and text of the
    // problem; -1 and "" mean no problem.
    const Case cases[] = {
        {"whole", two, 2, Verdict::kComplete, -1, ""},
        {"XMODEM padding after the last member", two + std::string(40, '\x1A'), 2, Verdict::kComplete, -1, ""},
        {"fewer members than counted", Archive({HaMember{}, HaMember{}}, 3), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(two.size()), "truncated: 2 of the 3 members the archive header counts"},
        {"more members than counted", Archive({HaMember{}, HaMember{}}, 1), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(4 + member), "more members than the 1 the archive header counts"},
        {"bytes that are no member header", two + "\x7F garbage", 2, Verdict::kDamaged,
         static_cast<std::int64_t>(two.size()), "not a member header"},
        {"data cut short", two.substr(0, two.size() - 2), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(two.size() - 2), "truncated: entry a.txt needs 2 bytes more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is still identified as HA, damaged or not.
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindHa);
        EXPECT_EQ(walked.entries.size(), c.entries);
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

// An archive of no member is the archive header alone.
TEST(HaTest, EmptyArchive) {
    // No members leaves only the four bytes "HA" and a count of zero.
    const walked::Walked walked = WalkBytes(Archive({}));
    EXPECT_EQ(walked.kind, archives::KindHa);
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
    EXPECT_TRUE(walked.entries.empty());
}

// Text that begins with "HA" is no archive: the first member header must be
// one HA wrote (a known version and method, no control characters in the
// path).
TEST(HaTest, TextIsNoArchive) {
    // The first text has no member header HA writes; the second counts one member whose header
    // byte 0x7F matches no method, and is followed by plain x bytes.
    for (const std::string& text : {std::string("HAVE A NICE DAY\r\n"), std::string("HA\x01\x00\x7Fxxxxxxxxxxxxxxxxxxxxxxx")}) {
        EXPECT_EQ(WalkBytes(text).identifyStatus, archives::kStatusUnusable) << text;
    }
}

}  // namespace
