// Private to the decoders: canonical Huffman codes read from the top of the
// bits first (LZH's and ARJ's static codes), decoded through tables.
//
// The codes of each length follow those of the shorter lengths, and within a
// length they go in symbol order. A code is accepted only when its lengths
// (1 to 16) fill the code space exactly, as the archivers' own table builders
// demand: an incomplete or oversubscribed set is damage.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_input.h"

namespace archives {
namespace detail {

class HuffmanCode {
public:
    static constexpr unsigned kMaxLength = 16;

    // From one length per symbol (0: the symbol is absent); false when the
    // lengths do not make a complete code. `primaryBits`: the first table's
    // index width (longer codes go through a second table).
    bool Build(const std::uint8_t* lengths, unsigned count, unsigned primaryBits);
    // Every input decodes to `symbol`, taking no bits.
    void BuildSingle(unsigned symbol);

    // The tables in locals, for a decoder's inner loop (valid until the
    // code is built again).
    struct View {
        const std::uint32_t* table;
        unsigned primaryBits;
        unsigned maxLength;

        // From bits at the top of `bits` (kMaxLength of them ready): the
        // symbol, and its code's length in `length`.
        unsigned Lookup(std::uint64_t bits, unsigned& length) const {
            std::uint32_t entry = table[bits >> (64 - primaryBits)];
            if (entry & kSubTable) {
                const unsigned subBits = maxLength - primaryBits;
                entry = table[(entry & 0xFFFF) + static_cast<std::uint32_t>((bits << primaryBits) >> (64 - subBits))];
            }
            length = entry >> 16 & 0xFF;
            return entry & 0xFFFF;
        }
    };
    View Tables() const { return {table_.data(), primaryBits_, maxLength_}; }

    // Needs kMaxLength bits ready in `bits`.
    unsigned Decode(MsbBits& bits) const {
        std::uint32_t entry = table_[bits.Peek(primaryBits_)];
        if (entry & kSubTable) {
            const unsigned low = bits.Peek(maxLength_) & ((1u << (maxLength_ - primaryBits_)) - 1);
            entry = table_[(entry & 0xFFFF) + low];
        }
        bits.Skip(entry >> 16 & 0xFF);
        return entry & 0xFFFF;
    }

private:
    static constexpr std::uint32_t kSubTable = 0x80000000u;

    // Entry: symbol (or a second table's start) in bits 0-15, the code's
    // length in bits 16-23.
    std::vector<std::uint32_t> table_;
    unsigned primaryBits_ = 1;
    unsigned maxLength_ = 1;
};

// The codes a block of LZSS with static Huffman codes (LZH's -lh5- and its
// relatives, SQZ's methods) begins with. Each returns null when the code was
// read and built, else the damage in words (bits past the data read as
// zeros: the caller tells running out first).

// The lengths code (`skipField`: after its third length, a two-bit count of
// lengths of 0 follows) or the distance code: a count in `countBits`, then
// each length as three bits, 7 extended by one for each 1 bit that follows
// up to a 0 bit; a count of 0 names in `countBits` one symbol used with no
// bits.
const char* ReadShortCode(MsbBits& bits, HuffmanCode& code, unsigned symbols, unsigned countBits, bool skipField);

// How the main code's lengths count a long run of absent symbols.
enum class LongZeroRun {
    kNineBits,        // 20 and a 9-bit count: 20 to 531 (LZH)
    kSevenBitPieces,  // 20 and 7-bit pieces while a piece is all ones (SQZ)
};

// The main code (at most kMostMainSymbols), each length through
// `lengthCode`: 0 is one absent symbol, 1 is 3 to 18 of them (4 bits), 2 a
// long run, and n > 2 the length n - 2; a count (in `countBits`) of 0 names
// one symbol used with no bits.
constexpr unsigned kMostMainSymbols = 511;
const char* ReadMainCode(MsbBits& bits, const HuffmanCode& lengthCode, HuffmanCode& main, unsigned symbols,
                         unsigned countBits, LongZeroRun longRun);

// A block's three codes in their order (lengths, main, distances), as a
// kind sizes them.
struct BlockCodeShape {
    unsigned lengthSymbols;
    unsigned lengthCountBits;
    unsigned mainSymbols;
    unsigned mainCountBits;
    LongZeroRun longRun;
    unsigned distanceSymbols;
    unsigned distanceCountBits;
};
struct BlockCodes {
    HuffmanCode lengths;
    HuffmanCode main;
    HuffmanCode distances;
};
const char* ReadBlockCodes(MsbBits& bits, const BlockCodeShape& shape, BlockCodes& codes);

}  // namespace detail
}  // namespace archives
