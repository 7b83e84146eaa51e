// SQZ's methods 1 to 4 (sqz_huffman.cpp) on blocks made by hand: codes of
// one symbol each (a count of 0, then the symbol), so that every symbol
// takes no bits and a block is its header and the extra bits.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// A block of `symbols` whose main code is `main` alone and distance code
// `distance` alone; `extra` follows (a match's extra bits).
MsbBitString Block(unsigned symbols, unsigned main, unsigned distance) {
    MsbBitString bits;
    bits.Put(symbols, 14).Put(0, 5).Put(0, 5).Put(0, 9).Put(main, 9).Put(0, 5).Put(distance, 5);
    return bits;
}

// The window starts as zeros with 64 spaces at its end, where a match
// before the first byte reaches: the methods' ways to a length of 3 and to
// distances of 1 and 65.
TEST(SqzHuffmanTest, AMatchBeforeTheFirstByteFindsSpacesThenZeros) {
    struct Case {
        const char* name;
        int method;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"a literal", 1, Block(1, 'A', 0).Bytes(), "A"},
        {"method 1, distance 1", 1, Block(1, 256, 0).Bytes(), "   "},
        {"method 1, distance 65 (bit count 7)", 1, Block(1, 256, 7).Put(0, 6).Bytes(), std::string("\0  ", 3)},
        {"method 2, distance 1", 2, Block(1, 256, 0).Bytes(), "   "},
        {"method 2, distance 65 (class 12)", 2, Block(1, 256, 12).Put(15, 4).Bytes(), std::string("\0  ", 3)},
        {"method 3, length class 0", 3, Block(1, 256, 0).Bytes(), "   "},
        {"method 3, length 4 (class 1)", 3, Block(1, 257, 0).Bytes(), "    "},
        {"method 4, length class 8 and its bit", 4, Block(1, 264, 0).Put(1, 1).Bytes(), std::string(12, ' ')},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(KindSqz, c.method), c.stored, c.expected.size());
        EXPECT_FALSE(decoded.damaged) << c.name << ": " << decoded.problem;
        EXPECT_EQ(decoded.bytes, c.expected) << c.name;
    }
}

TEST(SqzHuffmanTest, DamageOnlyAHandMadeStreamShows) {
    ExpectDamage({
        {"an empty block", KindSqz, 1, std::string(4, '\0'), 10, "an empty block"},
        {"a block counted past the member's end", KindSqz, 1, Block(2, 'A', 0).Bytes(), 1,
         "a block that runs past the member's end"},
        {"no next block", KindSqz, 1, Block(1, 'A', 0).Bytes(), 2, "the data ends early"},
        {"method 1: a bit count beyond the window", KindSqz, 1, Block(1, 256, 16).Put(0, 15).Bytes(), 3,
         "a distance beyond the window"},
        {"method 2: the last class's top beyond the window", KindSqz, 2, Block(1, 256, 30).Put(8191, 13).Bytes(), 3,
         "a distance beyond the window"},
        {"a match longer than the member", KindSqz, 1, Block(1, 256, 0).Bytes(), 2, "more data than the header declares"},
    });
}

}  // namespace
}  // namespace detail
}  // namespace archives
