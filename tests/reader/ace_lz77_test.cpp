// ACE's LZ77 and blocked data (ace_lz77.cpp) on streams made by hand.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// ACE's bits: 32-bit little-endian words, each from its top bit.
class AceBitString {
public:
    AceBitString& Put(unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
        return *this;
    }
    // A code as written, first bit first.
    AceBitString& Code(const char* bits) {
        for (const char* bit = bits; *bit != '\0'; ++bit) bits_.push_back(*bit == '1');
        return *this;
    }
    // A code table in which `symbol` alone has a code: "0", one bit. The
    // widths are sent in a code of three (0: "0", 1: "10", a run: "110"),
    // each taken as the sum with the one before.
    AceBitString& OnlySymbol(unsigned symbol) {
        Put(symbol, 9).Put(0, 4).Put(2, 4).Put(1, 3).Put(2, 3).Put(3, 3);
        for (unsigned i = 0; i < symbol; ++i) Code("0");
        return Code("10");
    }
    // The length code of one symbol, 0 (a match's shortest), its code one
    // bit: a table of no widths, its one width code the run.
    AceBitString& ShortestLengths() { return Put(0, 9).Put(0, 4).Put(0, 4).Put(0, 3).Code("0").Put(0, 4); }
    std::string Bytes() const {
        std::string bytes;
        for (std::size_t word = 0; word * 32 < bits_.size(); ++word) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 32; ++i) {
                const std::size_t at = word * 32 + i;
                if (at < bits_.size() && bits_[at]) value |= 1u << (31 - i);
            }
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

constexpr unsigned kModeSymbol = 283;

TEST(AceLz77Test, HandMadeStreams) {
    struct Case {
        const char* name;
        int method;  // 1: ACE 1.0's LZ77, 2: ACE 2.0's blocked
        std::string stored;
        std::uint64_t size;
        std::string bytes;     // decoded, when whole
        const char* problem;   // "" when whole
        bool damaged;          // false with a problem: declined
    };
    const Case cases[] = {
        {"four bytes in one block", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(4, 15).Code("0000").Bytes(), 4,
         "AAAA", "", false},
        {"a block of one byte, then another", 1,
         AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").OnlySymbol('B').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         2, "AB", "", false},
        {"a match before the first byte finds zeros", 2,
         AceBitString().OnlySymbol(260).ShortestLengths().Put(1, 15).Code("0").Code("0").Bytes(), 2, std::string(2, '\0'),
         "", false},
        {"a code no symbol has", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("1").Bytes(), 4, "",
         "invalid Huffman code", true},
        {"a block that ends before the size", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         8, "", "the data ends early", true},
        {"a match past the size", 1, AceBitString().OnlySymbol(260).ShortestLengths().Put(1, 15).Code("0").Code("0").Bytes(), 1,
         "", "more data than the header declares", true},
        // A distance of 21 bits (its top one not sent) in a member of four bytes.
        {"a distance beyond the dictionary", 1,
         AceBitString().OnlySymbol(281).ShortestLengths().Put(1, 15).Code("0").Put(0, 20).Code("0").Bytes(), 4, "",
         "distance beyond the window", true},
        {"a change of mode in ACE 1.0", 1,
         AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(0, 8).Bytes(), 4, "",
         "a change of mode in ACE 1.0 data", true},
        {"an unknown mode", 2, AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(8, 8).Bytes(),
         4, "", "an unknown mode", true},
        {"LZ77 mode again", 2,
         AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(0, 8)
             .OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         1, "A", "", false},
        {"sound", 2, AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(3, 8).Bytes(), 4, "",
         "ACE 2.0's sound mode is not decoded here", false},
        {"a filter of executables", 2,
         AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(2, 8).Put(1, 8).Bytes(), 4, "",
         "ACE 2.0's filter of executables is not decoded here", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = Decode(Row(KindAce, c.method), c.stored, c.size);
        EXPECT_EQ(decoded.problem, c.problem);
        EXPECT_EQ(decoded.damaged, c.damaged);
        if (*c.problem == '\0') {
            EXPECT_EQ(decoded.bytes, c.bytes);
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
