// HYP archives built in the test from the published layout: found by their
// own headers before ARC's test would take their marker, names with
// directories, and the end of the file as the archive's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::U32;
using walked::WalkBytes;

constexpr std::uint32_t kDosStamp = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;

std::uint32_t Checksum(const std::string& data) {
    std::uint32_t sum = 0;
    for (const char c : data) {
        sum += static_cast<unsigned char>(c);
        sum = sum << 1 | sum >> 31;
    }
    return sum;
}

std::string Member(const std::string& name, const std::string& data, const char* kind = "ST", unsigned version = 0x25,
                   std::uint32_t original = 0) {
    return std::string("\x1A") + kind + static_cast<char>(version) + U32(static_cast<std::uint32_t>(data.size())) +
           U32(original != 0 ? original : static_cast<std::uint32_t>(data.size())) + U32(kDosStamp) +
           U32(Checksum(data)) + '\x20' + static_cast<char>(name.size()) + name + data;
}

TEST(HypTest, MembersAndVerdicts) {
    const std::string whole = Member("README.TXT", "hello") + Member("DOCS\\NOTES.TXT", "packed", "HP", 0x26, 40);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        Verdict verdict;
        std::int64_t problemOffset;
        std::string problem;
    };
    const Case cases[] = {
        {"whole", whole, 2, Verdict::kComplete, -1, ""},
        {"bytes that are no member header", whole + "\x1A\x08xxxxxxxxxxxxxxxxxxxxxxxxxxxx", 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size()), "not a member header"},
        {"data cut short", whole.substr(0, whole.size() - 2), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size() - 2), "truncated: entry DOCS/NOTES.TXT needs 2 bytes more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindHyp);
        EXPECT_EQ(walked.entries.size(), c.entries);
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
    const walked::Walked walked = WalkBytes(whole);
    EXPECT_EQ(walked.entries, (std::vector<std::string>{"README.TXT|5|5|2024-03-15 10:20:30|stored|0000193e|",
                                                         "DOCS/NOTES.TXT|40|6|2024-03-15 10:20:30|compressed|00003404|"}));
}

// A header HYP's writer would not make is no HYP header: a version before
// 2.0, a stored member whose sizes differ, no name.
TEST(HypTest, WhatIsNoHypHeader) {
    const std::string cases[] = {
        Member("A.TXT", "abc", "ST", 0x10),
        Member("A.TXT", "abc", "ST", 0x25, 7),
        Member("", "abc"),
    };
    for (const std::string& bytes : cases) {
        EXPECT_NE(WalkBytes(bytes).kind, archives::KindHyp) << testing::PrintToString(bytes);
    }
}

}  // namespace
