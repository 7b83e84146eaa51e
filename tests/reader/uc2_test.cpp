// UC2 archives' own headers built in the test from the published layout:
// checked against the file, and the central directory's place told. No
// member is listed: they are named only in the compressed directory.
#include <gtest/gtest.h>

#include <string>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::U16;
using testing_support::U32;
using walked::WalkBytes;

struct Uc2 {
    std::uint32_t directoryVolume = 1;
    std::uint32_t directoryAt = 100;
    unsigned busy = 0;
    std::uint32_t keyDelta = 0;  // added to the length's check
};

// 13 bytes of file header, 16 of extended header, members' data up to the
// directory at `directoryAt`, the directory (its 10-byte description and 20
// bytes), then the closing copy of the file header.
std::string Archive(const Uc2& u) {
    const std::string body = U32(u.directoryVolume) + U32(u.directoryAt) + U16(0xABCD) +
                             static_cast<char>(u.busy) + U16(203) + U16(200) + '\0' +
                             std::string(100 - 29, 'd') + U32(20) + U16(2) + U32(1) + std::string(20, 'c');
    const std::uint32_t length = static_cast<std::uint32_t>(body.size());
    const std::string header = "UC2\x1A" + U32(length) + U32(length + 0x01B2C3D4 + u.keyDelta) + '\0';
    return header + body + header;
}

TEST(Uc2Test, Verdicts) {
    const std::string whole = Archive(Uc2{});
    std::string badCopy = whole;
    badCopy[badCopy.size() - 1] = 1;
    Uc2 busy;
    busy.busy = 1;
    Uc2 outside;
    outside.directoryAt = 5000;
    Uc2 otherVolume;
    otherVolume.directoryVolume = 3;
    struct Case {
        const char* name;
        std::string bytes;
        Verdict verdict;
        std::int64_t problemOffset;
        std::string problem;
    };
    const std::int64_t end = static_cast<std::int64_t>(whole.size()) - 13;
    const Case cases[] = {
        {"whole", whole, Verdict::kUnreadable, 100,
         "the members are named only in the central directory, compressed and not decoded here (20 bytes, method 2, "
         "written by version 203)"},
        {"without its closing copy", whole.substr(0, whole.size() - 13), Verdict::kUnreadable, 100,
         "the members are named only in the central directory, compressed and not decoded here (20 bytes, method 2, "
         "written by version 203)"},
        {"cut short", whole.substr(0, 120), Verdict::kDamaged, 120, "truncated: the archive is 10 bytes longer than the file"},
        {"a closing copy that differs", badCopy, Verdict::kDamaged, end, "the closing copy of the archive header differs"},
        {"left busy", Archive(busy), Verdict::kDamaged, 0, "the archive was left unfinished (its busy mark is set)"},
        {"a directory outside", Archive(outside), Verdict::kDamaged, 17,
         "the central directory's place lies outside the archive"},
        {"a directory in another volume", Archive(otherVolume), Verdict::kUnreadable, 0,
         "the central directory lies in volume 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindUc2);
        EXPECT_TRUE(walked.entries.empty());
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
    Uc2 badKey;
    badKey.keyDelta = 1;
    EXPECT_EQ(WalkBytes(Archive(badKey)).identifyStatus, archives::kStatusUnusable);
}

}  // namespace
