// PAK's crushed data (pak_crushed.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

TEST(PakCrushedTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        // Codes of one bit at first, each after a flag bit (1: a string).
        {"crushed: a first code that is not a byte", KindArc, 10, LsbBitString().Put(1, 1).Put(1, 1).Bytes(), 4,
         "an LZW code not yet defined"},
        {"crushed: the end code before the size", KindArc, 10, LsbBitString().Put(0, 1).Put('A', 8).Put(1, 1).Put(0, 1).Bytes(),
         4, "the data ends early"},
        {"crushed: no end code after the size", KindArc, 10,
         LsbBitString().Put(0, 1).Put('A', 8).Put(0, 1).Put('B', 8).Bytes(), 1, "more data than the header declares"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
