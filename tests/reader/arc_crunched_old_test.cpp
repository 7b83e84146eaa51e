// ARC's old crunched data (arc_crunched_old.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

TEST(OldCrunchedTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        // 12-bit codes from the top: 0FFFh is free in the hashed table.
        {"old crunched: a first code not in the table", KindArc, 5, std::string("\xFF\xF0", 2), 4,
         "an LZW code not yet defined"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
