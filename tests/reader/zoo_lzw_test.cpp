// ZOO's LZW data (zoo_lzw.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

TEST(ZooLzwTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        // 9 bits: 100h (clear), 41h, 103h (the next is 102h).
        {"ZOO LZW: a code not yet defined", KindZoo, 1, std::string("\x00\x83\x0C\x04", 4), 8,
         "an LZW code not yet defined"},
        {"ZOO LZW: the end code first", KindZoo, 1, std::string("\x01\x01", 2), 4, "the data ends early"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
