// ARC's crunched and squashed data (arc_crunched.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

TEST(CrunchedTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        {"crunched: codes of 13 bits", KindArc, 8, "\x0D" + std::string(8, 'x'), 4,
         "crunched data whose codes are not of 12 bits"},
        // 9-bit codes from the bottom: 41h, then 105h (not yet defined: the
        // next would be 101h).
        {"crunched: a code not yet defined", KindArc, 8, std::string("\x0C\x41\x0A\x02", 4), 8,
         "an LZW code not yet defined"},
        {"squashed: a first code that is not a byte", KindArc, 9, std::string("\x05\x03\x00", 3), 4,
         "an LZW code not yet defined"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
