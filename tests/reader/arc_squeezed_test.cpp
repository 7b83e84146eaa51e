// ARC's squeezed data (arc_squeezed.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// Squeezed data that goes on past the declared size: ARC 5.21 now and then
// writes a byte more than its header counts (its testers stop at the size),
// so a few such bytes before the data ends pass; more are damage. Tree: A is
// 0, B is 10, the end code 11; bits from the bottom of each byte.
TEST(SqueezedTest, AFewBytesPastTheDeclaredSizePass) {
    const std::string tree = testing_support::U16(2) + testing_support::U16(0xFFFF - 'A') + testing_support::U16(1) +
                             testing_support::U16(0xFFFF - 'B') + testing_support::U16(0xFFFF - 256);
    const auto squeeze = [&](std::size_t as, std::size_t bs, bool endCode) {
        std::string bits = std::string(as, '0');
        for (std::size_t i = 0; i < bs; ++i) bits += "10";
        if (endCode) bits += "11";
        std::string bytes((bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
        }
        return tree + bytes;
    };
    constexpr std::size_t kStage = 16 * 1024;  // the bytes one step stages: past them, the rest is read at the end
    struct Case {
        const char* name;
        std::size_t as, bs;
        bool endCode;
        std::size_t declared;
        bool damaged;
    };
    const Case cases[] = {
        {"to the size and the end code", 3, 1, true, 4, false},
        {"one byte more", 3, 1, true, 3, false},
        {"eight bytes more", 3, 8, true, 3, false},
        {"nine bytes more", 3, 9, true, 3, true},
        // (Seven bits: the eighth, a 0, reads as one more A.)
        {"bytes more, then the data runs out", 3, 2, false, 3, false},
        {"bytes more after a full stage", kStage, 8, true, kStage, false},
        {"nine bytes more after a full stage", kStage, 9, true, kStage, true},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(KindArc, 4), squeeze(c.as, c.bs, c.endCode), c.declared);
        EXPECT_EQ(decoded.damaged, c.damaged) << c.name << ": " << decoded.problem;
        if (c.damaged) {
            EXPECT_EQ(decoded.problem, "more data than the header declares") << c.name;
        } else {
            EXPECT_EQ(decoded.bytes, (std::string(c.as, 'A') + std::string(c.bs, 'B')).substr(0, c.declared)) << c.name;
        }
    }
}

// A squeezed file's size is stored nowhere: its end code ends it, the size
// given to the decoder only a bound. Without the end code the data is cut
// short; a record's padding may follow it, more may not. Same tree as above.
TEST(SqueezedTest, ASqueezedFileEndsAtItsEndCode) {
    const std::string tree = testing_support::U16(2) + testing_support::U16(0xFFFF - 'A') + testing_support::U16(1) +
                             testing_support::U16(0xFFFF - 'B') + testing_support::U16(0xFFFF - 256);
    // A A B B end: bits 0 0 10 10 11, from the bottom of the byte.
    const std::string coded = "\xD4";
    struct Case {
        const char* name;
        std::string stored;
        const char* problem;  // "" when whole
    };
    const Case cases[] = {
        {"the end code", tree + coded, ""},
        {"a record's padding after it", tree + coded + std::string(127, '\x1A'), ""},
        {"a record and more after it", tree + coded + std::string(128, '\x1A'), "more data after the end code"},
        {"no end code", tree + "\x14", "the data ends early"},
        {"a run mark at the end", testing_support::U16(2) + testing_support::U16(0xFFFF - 0x90) + testing_support::U16(1) +
                                      testing_support::U16(0xFFFF - 'B') + testing_support::U16(0xFFFF - 256) + "\x0E",
         "the data ends early"},
    };
    const MethodRow& row = Row(KindSq, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = Decode(row, c.stored, 64 * 1024);
        EXPECT_EQ(decoded.problem, c.problem);
        EXPECT_EQ(decoded.damaged, *c.problem != '\0');
        if (!decoded.damaged) {
            EXPECT_EQ(decoded.bytes, "AABB");
        }
    }
}

TEST(SqueezedTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        {"squeezed: 257 nodes", KindArc, 4, testing_support::U16(257) + std::string(1028, '\0'), 4,
         "a decoding tree of more than 256 nodes"},
        {"squeezed: a child beyond the nodes", KindArc, 4, testing_support::U16(1) + testing_support::U16(1) + testing_support::U16(0xFFFE) + "x", 4,
         "a decoding tree with a child out of range"},
        {"squeezed: a symbol beyond the end code", KindArc, 4, testing_support::U16(1) + testing_support::U16(0xFEFE) + testing_support::U16(0xFFFE),
         4, "a decoding tree with a child out of range"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
