// LZH's and ARJ's static-Huffman decoder (lzss_huffman.cpp) on what no
// fixture of the decoders' table shows.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// A static-Huffman block of no symbols cannot be: the writers never make one.
TEST(StaticHuffmanTest, AnEmptyBlockIsDamage) {
    const Decoded decoded = Decode(Row("-lh5-"), std::string(8, '\0'), 10);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_EQ(decoded.problem, "an empty block");
}

// The first bytes of LHA for UNIX's member are a match reaching before the
// data, into the dictionary as both sides start it: spaces.
TEST(StaticHuffmanTest, AMatchBeforeTheFirstByteFindsSpaces) {
    for (const Member& m : Members()) {
        if (m.archive != "LHALH5.LZH") continue;
        const Decoded decoded = Decode(RowOf(m.kind, m.method), m.Stored(), m.originalSize);
        ASSERT_TRUE(m.IsWhole(decoded));
        EXPECT_EQ(decoded.bytes.substr(0, 26), std::string(26, ' '));
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
