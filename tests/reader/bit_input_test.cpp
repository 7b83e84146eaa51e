// The bit readers (bit_input.h) in both orders: the same bytes give their
// bits from the top or from the bottom of each byte, and bits past the
// stored data read as zeros that count as an overrun.
#include "decoder_test_support.h"

#include "bit_input.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

template <typename Bits>
std::vector<std::uint32_t> Fields(const std::string& stored, const std::vector<unsigned>& widths, bool& overrun,
                                  std::uint64_t& consumed) {
    MemoryBytes source(stored);
    ByteInput input(source, stored.size());
    Bits bits(input);
    std::vector<std::uint32_t> values;
    for (const unsigned width : widths) values.push_back(bits.Get(width));
    overrun = bits.Overrun();
    consumed = bits.Consumed();
    return values;
}

TEST(BitReaderTest, BothOrdersOverTheSameBytes) {
    struct Case {
        const char* name;
        std::vector<unsigned> widths;
        std::vector<std::uint32_t> fromTop, fromBottom;
        bool overrun;
        std::uint64_t consumed;
    };
    // B4h 01h 80h: 10110100 00000001 10000000.
    const std::string stored("\xB4\x01\x80", 3);
    const Case cases[] = {
        {"nibbles", {4, 4, 4, 4}, {0xB, 0x4, 0x0, 0x1}, {0x4, 0xB, 0x1, 0x0}, false, 2},
        {"across bytes", {3, 10}, {5, 0x280}, {4, 0x036}, false, 2},
        {"nothing taken", {0, 1}, {0, 1}, {0, 0}, false, 1},
        {"every bit, then one more", {24, 1}, {0xB40180, 0}, {0x8001B4, 0}, true, 3},
        {"a field of 32 bits past the end", {32}, {0xB4018000}, {0x008001B4}, true, 3},
    };
    for (const Case& c : cases) {
        bool overrun = false;
        std::uint64_t consumed = 0;
        EXPECT_EQ(Fields<MsbBits>(stored, c.widths, overrun, consumed), c.fromTop) << c.name;
        EXPECT_EQ(overrun, c.overrun) << c.name << ", from the top";
        EXPECT_EQ(consumed, c.consumed) << c.name << ", from the top";
        EXPECT_EQ(Fields<LsbBits>(stored, c.widths, overrun, consumed), c.fromBottom) << c.name;
        EXPECT_EQ(overrun, c.overrun) << c.name << ", from the bottom";
        EXPECT_EQ(consumed, c.consumed) << c.name << ", from the bottom";
    }
}

// UC2's order: 16-bit little-endian words from their top bit; a word the
// data holds only the first byte of has a zero for the other.
TEST(BitReaderTest, HalfWordsFromTheirTopBit) {
    const std::string stored("\xB4\x01\x80", 3);
    bool overrun = false;
    std::uint64_t consumed = 0;
    EXPECT_EQ(Fields<HalfWordBits>(stored, {4, 4, 4, 4, 16}, overrun, consumed),
              (std::vector<std::uint32_t>{0x0, 0x1, 0xB, 0x4, 0x0080}));
    EXPECT_FALSE(overrun);
    EXPECT_EQ(Fields<HalfWordBits>(stored, {16, 16, 1}, overrun, consumed), (std::vector<std::uint32_t>{0x01B4, 0x0080, 0}));
    EXPECT_TRUE(overrun);
}

}  // namespace
}  // namespace detail
}  // namespace archives
