// Canonical Huffman tables: one lookup for the short codes, a second for the
// rest of a long one.
#include "huffman.h"

#include <algorithm>

namespace archives {
namespace detail {

// Checks that the lengths form a complete prefix code, then fills one lookup table. Codes up to
// primaryBits_ long fill every primary slot they prefix, and longer ones go to a subtable reached
// through their first primaryBits_ bits. Each entry holds the symbol in its low 16 bits and the
// code length from bit 16. It returns false without touching the tables on any of these: a length
// over kMaxLength, all lengths zero, or a code that is over- or under-full.
bool HuffmanCode::Build(const std::uint8_t* lengths, unsigned count, unsigned primaryBits) {
    unsigned perLength[kMaxLength + 1] = {};
    unsigned longest = 0;
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] > kMaxLength) return false;
        ++perLength[lengths[symbol]];
        longest = std::max<unsigned>(longest, lengths[symbol]);
    }
    if (longest == 0) return false;
    // The code space left after each length; exactly none at the end.
    std::int64_t left = 1;
    // Worked: lengths {1,2,2} leave 1 after length 1 (2 − 1) and 0 after length 2 (2 − 2). Lengths
    // {1,2} would keep space over and fail the check below.
    for (unsigned length = 1; length <= kMaxLength; ++length) {
        left = left * 2 - perLength[length];
        if (left < 0) return false;
    }
    if (left != 0) return false;

    // A primary table wider than the longest code would only repeat entries, so its width is
    // capped there.
    primaryBits_ = std::min(primaryBits, longest);
    maxLength_ = longest;
    const unsigned subBits = longest - primaryBits_;

    // Canonical codes: each length's first code follows the last shorter one, shifted left a bit.
    // For {1,2,2}, symbol 0 gets 0 and the others get 10 and 11, in symbol order.
    std::uint32_t nextCode[kMaxLength + 2] = {};
    for (unsigned length = 1; length <= kMaxLength; ++length)
        nextCode[length + 1] = (nextCode[length] + perLength[length]) << 1;

    table_.assign(std::size_t{1} << primaryBits_, 0);
    for (unsigned symbol = 0; symbol < count; ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0) continue;
        const std::uint32_t code = nextCode[length]++;
        const std::uint32_t entry = symbol | (length << 16);
        if (length <= primaryBits_) {
            // A short code fills 2^spread slots. With 8 primary bits, the 6-bit code 101101 fills
            // slots 10110100 to 10110111.
            const unsigned spread = primaryBits_ - length;
            const std::size_t first = std::size_t{code} << spread;
            std::fill(table_.begin() + first, table_.begin() + first + (std::size_t{1} << spread), entry);
            continue;
        }
        // A long code: its first primaryBits_ bits lead to a second table
        // indexed by the next subBits bits.
        const std::size_t prefix = code >> (length - primaryBits_);
        // The first long code with this prefix appends a zeroed subtable of 2^subBits entries. It
        // then marks the primary slot with kSubTable and the subtable's offset, and later codes
        // sharing the prefix reuse that subtable.
        if (!(table_[prefix] & kSubTable)) {
            table_[prefix] = kSubTable | static_cast<std::uint32_t>(table_.size());
            table_.resize(table_.size() + (std::size_t{1} << subBits), 0);
        }
        const std::size_t start = table_[prefix] & 0xFFFF;
        // rest is the code's bits after the prefix. Shifted left by longest − length, it spans
        // subBits bits, so a long code shorter than the longest fills several subtable slots.
        const std::uint32_t rest = code & ((1u << (length - primaryBits_)) - 1);
        const unsigned spread = longest - length;
        const std::size_t first = start + (std::size_t{rest} << spread);
        std::fill(table_.begin() + first, table_.begin() + first + (std::size_t{1} << spread), entry);
    }
    return true;
}

// Both one-bit slots give the one symbol, and its length field is zero.
void HuffmanCode::BuildSingle(unsigned symbol) {
    primaryBits_ = 1;
    maxLength_ = 1;
    table_.assign(2, symbol);  // length 0
}

namespace {

constexpr unsigned kLengthSkipAfter = 3;
constexpr unsigned kShortRunBits = 4;       // a run of 3 to 18 absent symbols
constexpr unsigned kShortRunStart = 3;
constexpr unsigned kLongZeroRunStart = 20;
constexpr unsigned kLongZeroRunNineBits = 9;
constexpr unsigned kLongZeroRunPiece = 7;
constexpr const char* kEndsEarly = "the data ends early";

// Example: 110 reads as 6. The bits 111 then 1, 1, 0 read as 9, each 1 after the first three bits
// adding one.
const char* ReadBitLength(MsbBits& bits, std::uint8_t& length) {
    bits.Refill();
    unsigned value = bits.Get(3);
    if (value == 7) {
        while (bits.Get(1) == 1) {
            if (++value > HuffmanCode::kMaxLength) return "a code length beyond 16 bits";
        }
    }
    length = static_cast<std::uint8_t>(value);
    return nullptr;
}

// A code's count of lengths, in `countBits`. A count of 0 names, in as many
// bits, the one symbol used with no bits: the code is then built, `count` 0.
const char* ReadCount(MsbBits& bits, HuffmanCode& code, unsigned symbols, unsigned countBits, unsigned& count) {
    bits.Refill();
    count = bits.Get(countBits);
    if (count != 0) return count > symbols ? "a code with too many symbols" : nullptr;
    const unsigned symbol = bits.Get(countBits);
    if (symbol >= symbols) return "a code's only symbol is out of range";
    code.BuildSingle(symbol);
    return nullptr;
}

}  // namespace

// With skipField, a 2-bit count of zero lengths follows the third length. A count of 2 leaves
// lengths 3 and 4 at zero, and the next read fills length 5. Lengths past count stay zero, since
// the code is built over all `symbols`.
const char* ReadShortCode(MsbBits& bits, HuffmanCode& code, unsigned symbols, unsigned countBits, bool skipField) {
    unsigned count = 0;
    if (const char* problem = ReadCount(bits, code, symbols, countBits, count)) return problem;
    if (count == 0) return nullptr;
    std::uint8_t lengths[32] = {};  // at most 19 (lengths codes) or 31 (SQZ's distances)
    // The code is built over `symbols` entries of this array, so a larger alphabet is refused
    // before any length is read.
    if (symbols > sizeof lengths) return "a code with too many symbols";
    unsigned i = 0;
    while (i < count) {
        if (const char* problem = ReadBitLength(bits, lengths[i])) return problem;
        ++i;
        if (skipField && i == kLengthSkipAfter) {
            const unsigned zeros = bits.Get(2);
            if (i + zeros > count) return "a run of zero lengths past the code's end";
            i += zeros;
        }
    }
    if (bits.Overrun()) return kEndsEarly;
    if (!code.Build(lengths, symbols, 8)) return "an invalid Huffman code";
    return nullptr;
}

// Each lengthCode symbol above 2 is a length (value − 2, so 3 means 1). Otherwise it gives a run
// of zero lengths: 0 means one, 1 means three to eighteen from four bits, and 2 means a long run
// read as longRun says.
const char* ReadMainCode(MsbBits& bits, const HuffmanCode& lengthCode, HuffmanCode& main, unsigned symbols,
                         unsigned countBits, LongZeroRun longRun) {
    if (symbols > kMostMainSymbols) return "a code with too many symbols";
    unsigned count = 0;
    if (const char* problem = ReadCount(bits, main, symbols, countBits, count)) return problem;
    if (count == 0) return nullptr;
    std::uint8_t lengths[kMostMainSymbols] = {};
    unsigned i = 0;
    while (i < count) {
        bits.Refill();
        const unsigned value = lengthCode.Decode(bits);
        if (value > 2) {
            lengths[i++] = static_cast<std::uint8_t>(value - 2);
            continue;
        }
        unsigned zeros = 1;
        if (value == 1) zeros = bits.Get(kShortRunBits) + kShortRunStart;
        // Nine bits plus 20 give a run of 20 to 531.
        if (value == 2 && longRun == LongZeroRun::kNineBits) zeros = bits.Get(kLongZeroRunNineBits) + kLongZeroRunStart;
        // Seven-bit pieces are added to 20 for as long as each one is 127, so 127 then 5 gives
        // 152. The loop also stops once the run passes the lengths left or the bits run out, and
        // the checks below report either case.
        if (value == 2 && longRun == LongZeroRun::kSevenBitPieces) {
            zeros = kLongZeroRunStart;
            for (;;) {
                const unsigned piece = bits.Get(kLongZeroRunPiece);
                zeros += piece;
                if (piece != (1u << kLongZeroRunPiece) - 1 || zeros > count - i || bits.Overrun()) break;
                bits.Refill();
            }
        }
        if (zeros > count - i) return "a run of zero lengths past the code's end";
        i += zeros;
        if (bits.Overrun()) return kEndsEarly;
    }
    if (bits.Overrun()) return kEndsEarly;
    if (!main.Build(lengths, symbols, 12)) return "an invalid Huffman code";
    return nullptr;
}

// The lengths code, with its skip field, must be built first, because the main code's lengths are
// decoded through it. The distance code comes last, without the skip field, and the first problem
// found ends the reading.
const char* ReadBlockCodes(MsbBits& bits, const BlockCodeShape& shape, BlockCodes& codes) {
    if (const char* problem = ReadShortCode(bits, codes.lengths, shape.lengthSymbols, shape.lengthCountBits, true)) {
        return problem;
    }
    if (const char* problem =
            ReadMainCode(bits, codes.lengths, codes.main, shape.mainSymbols, shape.mainCountBits, shape.longRun)) {
        return problem;
    }
    return ReadShortCode(bits, codes.distances, shape.distanceSymbols, shape.distanceCountBits, false);
}

}  // namespace detail
}  // namespace archives
