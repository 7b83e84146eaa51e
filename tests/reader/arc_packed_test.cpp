// ARC's packed data (arc_packed.cpp): the run-length stage alone.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// ARC's run-length stage: 90h 00h is the byte 90h, which a run after it
// does not repeat; a run of n writes the byte before n times in all.
TEST(RunLengthTest, RepeatsTheLastByteThatWasNotTheMark) {
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"a run", std::string("A\x90\x04", 3), "AAAA"},
        {"the mark as a byte", std::string("A\x90\x00", 3), "A\x90"},
        {"a run after the mark as a byte", std::string("A\x90\x00\x90\x03", 5), "A\x90" "AA"},
        {"a run of one", std::string("A\x90\x01" "B", 4), "AB"},
        {"the longest run", std::string("A\x90\xFF", 3), std::string(255, 'A')},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(KindArc, 3), c.stored, c.expected.size());
        EXPECT_FALSE(decoded.damaged) << c.name << ": " << decoded.problem;
        EXPECT_EQ(decoded.bytes, c.expected) << c.name;
    }
}

TEST(RunLengthTest, ARunPastTheDeclaredSizeIsDamage) {
    const Decoded decoded = Decode(Row(KindArc, 3), std::string("A\x90\x05", 3), 3);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_EQ(decoded.problem, "more data than the header declares");
    EXPECT_LE(decoded.bytes.size(), 3u);
}

}  // namespace
}  // namespace detail
}  // namespace archives
