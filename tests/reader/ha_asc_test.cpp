// HA's ASC and HSC data (ha_asc.cpp, ha_hsc.cpp) on streams too small for
// any fixture: what the end choice and the declared size say of each other,
// and a match before the first byte.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// Three bytes that each method decodes to two bytes and its end: found by
// trying short streams, as no writer makes members this small.
const std::string kTwoBytesAsc("\x5c\x96\x27", 3);
const std::string kTwoBytesHsc("\xbe\x2c\x69", 3);

TEST(HaAscHscTest, TheEndComesExactlyAtTheDeclaredSize) {
    const Decoded asc = Decode(Row(KindHa, 1), kTwoBytesAsc, 2);
    EXPECT_FALSE(asc.damaged) << asc.problem;
    EXPECT_EQ(asc.bytes, "\xbb\xa5");
    const Decoded hsc = Decode(Row(KindHa, 2), kTwoBytesHsc, 2);
    EXPECT_FALSE(hsc.damaged) << hsc.problem;
    EXPECT_EQ(hsc.bytes, "\xbe\xe1");
}

TEST(HaAscHscTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        {"asc: no end after the declared size", KindHa, 1, kTwoBytesAsc, 1, "more data than the header declares"},
        {"asc: the end before the declared size", KindHa, 1, kTwoBytesAsc, 3, "the data ends early"},
        {"asc: a match first", KindHa, 1, std::string("\xcc\x47\xed\xfc", 4), 4, "a distance before the data's start"},
        {"asc: no data", KindHa, 1, "", 4, "the data ends early"},
        {"hsc: no end after the declared size", KindHa, 2, kTwoBytesHsc, 1, "more data than the header declares"},
        {"hsc: the end before the declared size", KindHa, 2, kTwoBytesHsc, 3, "the data ends early"},
        {"hsc: no data", KindHa, 2, "", 4, "the data ends early"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
