// Squeezed files built in the test from the published layouts of both
// forms: one member each, named by the header, its data the file's rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::U16;
using walked::WalkBytes;

// A tree of one node and a few coded bytes: what follows the header is not
// read by the walk.
const std::string kTreeAndData = U16(1) + U16(0xFEFF) + U16(0xFEFF) + "\x12\x34";

TEST(SqTest, BothForms) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string entry;
        std::int64_t dataOffset;
    };
    const Case cases[] = {
        {"SQ", std::string("\x76\xFF\x34\x12", 4) + "README.TXT" + '\0' + kTreeAndData,
         "README.TXT|?|8|-|squeezed|1234|", 15},
        {"the later form", std::string("\xFA\xFF", 2) + "README.TXT" + '\0' + "03/15/124" + '\0' + "note\x1A" +
                               U16(0x1234) + U16((44 << 9) | (3 << 5) | 15) + U16((10 << 11) | (20 << 5) | 15) +
                               kTreeAndData,
         "README.TXT|?|8|2024-03-15 10:20:30|squeezed|1234|", 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindSq);
        EXPECT_EQ(walked.entries, std::vector<std::string>{c.entry});
        EXPECT_EQ(walked.dataOffsets, std::vector<std::int64_t>{c.dataOffset});
        EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
    }
}

// 76h FFh begins other files too: a name of text ended by its NUL and a
// tree of at most 256 nodes make a squeezed file.
TEST(SqTest, WhatIsNoSqueezedFile) {
    const std::string cases[] = {
        std::string("\x76\xFF\x00\x00", 4) + std::string(100, 'A') + '\0' + kTreeAndData,  // no NUL in 80 bytes
        std::string("\x76\xFF\x00\x00", 4) + "A\x01" + '\0' + kTreeAndData,                // a control character
        std::string("\x76\xFF\x00\x00", 4) + "A.TXT" + '\0' + U16(300) + "xxxx",           // 300 nodes
        std::string("\x76\xFF\x00\x00", 4) + "A.TXT" + '\0',                                // no tree
        std::string("\xFA\xFF", 2) + "A.TXT" + '\0' + "date" + '\0' + "no end of text",
    };
    for (const std::string& bytes : cases) {
        EXPECT_EQ(WalkBytes(bytes).identifyStatus, archives::kStatusUnusable) << testing::PrintToString(bytes);
    }
}

}  // namespace
