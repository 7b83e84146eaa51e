// SQZ archives built in the test from the published layout: blocks of
// other kinds between the members, header checksums, the end byte, and an
// archive after a program.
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

constexpr std::uint32_t kDosStamp = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
const std::string kArchiveHeader = std::string("HLSQZ1\0\0", 8);

std::string Member(const std::string& name, const std::string& data, unsigned method = 0) {
    const std::string header = std::string(1, static_cast<char>(method)) + U32(static_cast<std::uint32_t>(data.size())) +
                               U32(static_cast<std::uint32_t>(data.size())) + U32(kDosStamp) + '\x20' +
                               U32(testing_support::Crc32Of(data)) + name;
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    return std::string(1, static_cast<char>(header.size())) + static_cast<char>(sum & 0xFF) + header + data;
}

std::string Block(unsigned tag, const std::string& bytes) {
    return std::string(1, static_cast<char>(tag)) + U16(static_cast<unsigned>(bytes.size())) + bytes;
}

TEST(SqzTest, MembersAmongOtherBlocks) {
    const std::string archive = kArchiveHeader + Block(1, "comment") + Member("README.TXT", "hello") +
                                Block(5, "volume label") + Member("DOCS\\NOTES.TXT", "notes", 2) + '\0' + "tail";
    const walked::Walked walked = WalkBytes(archive);
    EXPECT_EQ(walked.kind, archives::KindSqz);
    EXPECT_EQ(walked.entries, (std::vector<std::string>{"README.TXT|5|5|2024-03-15 10:20:30|stored|3610a686|",
                                                         "DOCS/NOTES.TXT|5|5|2024-03-15 10:20:30|method 2|011ba68c|"}));
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
    EXPECT_EQ(walked.verdict.trailingBytes, 4u);  // after the end byte
}

TEST(SqzTest, Verdicts) {
    const std::string first = Member("A.TXT", "hello");
    const std::string whole = kArchiveHeader + first + Member("B.TXT", "hello") + '\0';
    std::string badSum = whole;
    badSum[kArchiveHeader.size() + first.size() + 5] ^= 0x40;  // a size byte of the second header
    std::string badMethod = whole;
    badMethod[kArchiveHeader.size() + first.size() + 2] = 9;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        Verdict verdict;
        std::int64_t problemOffset;
        std::string problem;
    };
    const std::int64_t second = static_cast<std::int64_t>(kArchiveHeader.size() + first.size());
    const Case cases[] = {
        {"whole", whole, 2, Verdict::kComplete, -1, ""},
        {"a header checksum error", badSum, 2, Verdict::kDamaged, second, "header checksum error"},
        {"an unknown method", badMethod, 1, Verdict::kDamaged, second, "not a header"},
        {"no end byte", whole.substr(0, whole.size() - 1), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size() - 1), "truncated: the end of the archive is missing"},
        {"data cut short", whole.substr(0, whole.size() - 3), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size() - 3), "truncated: entry B.TXT needs 2 bytes more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindSqz);
        EXPECT_EQ(walked.entries.size(), c.entries);
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

TEST(SqzTest, AfterAProgram) {
    const std::string stub = "MZ" + std::string(300, '\0');
    const walked::Walked walked = WalkBytes(stub + kArchiveHeader + Member("A.TXT", "hello") + '\0');
    EXPECT_EQ(walked.kind, archives::KindSqz);
    EXPECT_EQ(walked.offset, static_cast<std::int64_t>(stub.size()));
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
}

// The host is the archive header's: 6 Unix.
TEST(SqzTest, HostFromTheArchiveHeader) {
    std::string header = kArchiveHeader;
    header[6] = 6;
    testing_support::TempDir dir;
    const std::string path = dir.Write("x.sqz", header + Member("A.TXT", "hello") + '\0');
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, archives::KindSqz, 0, "*.*", status);
    ASSERT_EQ(status, archives::kStatusOk);
    archives::EntryInfo info;
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.host, archives::HostSystem::kUnix);
    archives::CloseArchive();
}

}  // namespace
