// The canonical Huffman codes the static-Huffman decoders build (huffman.cpp).
#include "decoder_test_support.h"
#include "huffman.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

TEST(HuffmanCodeTest, TakesOnlyLengthsThatFillTheCodeSpace) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        bool accepted;
    };
    const Case cases[] = {
        {"complete", {1, 2, 3, 3}, true},
        {"complete with absent symbols", {0, 2, 0, 2, 2, 2}, true},
        {"a long code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, true},
        {"incomplete", {1, 2, 3}, false},
        {"one code of one bit", {1}, false},
        {"oversubscribed", {1, 1, 2}, false},
        {"nothing", {0, 0, 0}, false},
        {"longer than 16 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}, false},
    };
    for (const Case& c : cases) {
        HuffmanCode code;
        EXPECT_EQ(code.Build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 8), c.accepted) << c.name;
    }
}

// Canonical codes: shorter first, and within a length in symbol order; a
// code longer than the first table's bits goes through the second.
TEST(HuffmanCodeTest, DecodesCanonicalCodesThroughBothTables) {
    std::vector<std::uint8_t> lengths = {2, 1, 3, 0, 10, 10};
    lengths.insert(lengths.end(), 63, 9);
    HuffmanCode code;
    ASSERT_TRUE(code.Build(lengths.data(), static_cast<unsigned>(lengths.size()), 4));
    // Symbol 1 = 0, symbol 0 = 10, symbol 2 = 110, then symbols 6 to 68
    // from 111000000, and symbols 4 and 5 last: 1111111110, 1111111111.
    const std::string stream = std::string("\x5B\x81\xFF\x7F\xE0", 5) + std::string(8, '\0');
    MemoryBytes source(stream);
    ByteInput input(source, stream.size());
    MsbBits bits(input);
    const unsigned expected[] = {1, 0, 2, 6, 4, 5};
    for (unsigned symbol : expected) {
        bits.Refill();
        EXPECT_EQ(code.Decode(bits), symbol);
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
