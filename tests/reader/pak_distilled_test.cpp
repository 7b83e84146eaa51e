// PAK's distilled data (pak_distilled.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// Distilled: a tree of four nodes in 9-bit values, the root pair at 2: "1"
// a match of 3, "00" an A, "01" the end code.
LsbBitString DistilledTree() {
    constexpr unsigned kCount = 4;
    return LsbBitString().Put(kCount, 16).Put(9, 8).Put(kCount + 'A', 9).Put(kCount + 256, 9).Put(0, 9).Put(kCount + 257, 9);
}

// The first match may reach before the first byte, into the dictionary as
// it starts: spaces. Distance 1 has upper bits 0 (code 000) and no low bits
// while fewer than four bytes are out; then one low bit (1: distance 2).
TEST(PakDistilledTest, DecodesMatchesIntoSpacesBeforeTheFirstByte) {
    const std::string stored =
        DistilledTree().Code("1").Code("000").Code("00").Code("1").Code("000").Put(1, 1).Code("01").Bytes();
    const Decoded decoded = Decode(Row(KindArc, 11), stored, 7);
    EXPECT_FALSE(decoded.damaged) << decoded.problem;
    EXPECT_EQ(decoded.bytes, "   A A ");
}

TEST(PakDistilledTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        {"distilled: an odd count of nodes", KindArc, 11, LsbBitString().Put(3, 16).Put(9, 8).Put(0, 27).Bytes(), 4,
         "a code tree of a wrong size"},
        {"distilled: nodes of no width", KindArc, 11, LsbBitString().Put(2, 16).Put(0, 8).Put(0, 8).Bytes(), 4,
         "a code tree of a wrong width"},
        {"distilled: a child pair past the nodes", KindArc, 11,
         LsbBitString().Put(2, 16).Put(9, 8).Put(1, 9).Put(2, 9).Put(0, 8).Bytes(), 4,
         "a code tree with a child out of range"},
        {"distilled: a length past 60", KindArc, 11,
         LsbBitString().Put(2, 16).Put(9, 8).Put(2 + 315, 9).Put(2 + 'A', 9).Put(0, 8).Bytes(), 4,
         "a match length out of range"},
        {"distilled: the end code before the size", KindArc, 11, DistilledTree().Code("00").Code("01").Bytes(), 4,
         "the data ends early"},
        {"distilled: no end code after the size", KindArc, 11, DistilledTree().Code("00").Code("00").Code("00").Bytes(), 2,
         "more data than the header declares"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
