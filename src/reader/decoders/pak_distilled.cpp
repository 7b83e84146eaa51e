// PAK's method 11 ("distilled"): LZSS over an 8 KiB dictionary, its bytes
// and match lengths in a Huffman code the data opens with, its distances in
// a fixed code plus low bits whose count grows with the output.
//
// The data opens with a count of nodes (16 bits, even, 2 to 628) and their
// width (8 bits), then that many values of that width: the nodes in pairs,
// the last pair the root. A value below the count is the pair that starts
// there; any other is the symbol (value - count), reached by 0 for a pair's
// first and 1 for its second. Symbols 0-255 are bytes, 256 ends the data,
// 257-314 are matches of (symbol - 254) bytes. A match's distance less one
// is a six-bit upper value in the fixed code below, then as many low bits as
// (bytes so far + 60) has beyond its sixth, at most 7. Before the first
// byte the dictionary holds spaces. Bits go from the bottom of each byte.
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kWindowBits = 13;
constexpr unsigned kMaxNodes = 628;
constexpr unsigned kMaxNodeWidth = 16;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kLastSymbol = 314;
constexpr unsigned kLengthBias = 254;
constexpr unsigned kMaxMatch = kLastSymbol - kLengthBias;
constexpr unsigned kLookupBits = 10;
// Deeper codes than a tree of 315 symbols needs in practice; a chain of
// pairs that loops ends here.
constexpr unsigned kMaxCodeBits = 48;
constexpr unsigned kLowBitsBias = 60;
constexpr unsigned kMaxLowBits = 7;
constexpr unsigned char kFill = ' ';

// The distances' upper values: each one's code, first bit highest.
constexpr std::uint8_t kUpperCodes[64] = {
    0x00, 0x04, 0x02, 0x03, 0x10, 0x0c, 0x0a, 0x0e, 0x11, 0x0d, 0x0b, 0x0f, 0x28, 0x24, 0x2c, 0x2a,
    0x26, 0x2e, 0x29, 0x25, 0x2d, 0x2b, 0x27, 0x2f, 0x60, 0x70, 0x68, 0x64, 0x74, 0x6c, 0x62, 0x72,
    0x6a, 0x66, 0x76, 0x6e, 0x61, 0x71, 0x69, 0x65, 0x75, 0x6d, 0x63, 0x73, 0x6b, 0x67, 0x77, 0x6f,
    0xf0, 0xf8, 0xf4, 0xfc, 0xf2, 0xfa, 0xf6, 0xfe, 0xf1, 0xf9, 0xf5, 0xfd, 0xf3, 0xfb, 0xf7, 0xff};
constexpr unsigned kUpperIndexBits = 8;

unsigned UpperCodeLength(unsigned upper) {
    if (upper == 0) return 3;
    if (upper < 4) return 4;
    if (upper < 12) return 5;
    if (upper < 24) return 6;
    if (upper < 48) return 7;
    return 8;
}

class DistilledDecoder final : public RingDecoder {
public:
    DistilledDecoder(ByteSource& source, const DecodeParams& params)
        : RingDecoder(source, params, kWindowBits, kMaxMatch, kFill), bits_(input_) {
        for (unsigned upper = 0; upper < 64; ++upper) {
            const unsigned length = UpperCodeLength(upper);
            // The code's first bit comes first: at the bottom of the index.
            unsigned reversed = 0;
            for (unsigned i = 0; i < length; ++i) reversed |= ((kUpperCodes[upper] >> (length - 1 - i)) & 1u) << i;
            for (unsigned index = reversed; index < (1u << kUpperIndexBits); index += 1u << length) {
                upperOf_[index] = static_cast<std::uint8_t>(upper);
                upperLengths_[index] = static_cast<std::uint8_t>(length);
            }
        }
    }

private:
    // A lookup entry: a symbol and its code's length, or the pair reached
    // after kLookupBits bits, or a child out of range on the way.
    struct Entry {
        std::uint16_t value;
        std::uint8_t length;
        std::uint8_t kind;
    };
    static constexpr std::uint8_t kSymbol = 0;
    static constexpr std::uint8_t kPair = 1;
    static constexpr std::uint8_t kBadChild = 2;

    bool ReadTree() {
        bits_.Refill();
        const unsigned count = bits_.Get(16);
        const unsigned width = bits_.Get(8);
        if (bits_.Overrun()) return Damage("the data ends early");
        if (count < 2 || count > kMaxNodes || count % 2 != 0) return Damage("a code tree of a wrong size");
        if (width == 0 || width > kMaxNodeWidth) return Damage("a code tree of a wrong width");
        for (unsigned node = 0; node < count; ++node) nodes_[node] = static_cast<std::uint16_t>(bits_.Get(width));
        if (bits_.Overrun()) return Damage("the data ends early");
        count_ = count;
        for (unsigned index = 0; index < (1u << kLookupBits); ++index) {
            unsigned pair = count - 2;
            Entry entry{static_cast<std::uint16_t>(pair), kLookupBits, kPair};
            for (unsigned used = 0; used < kLookupBits; ++used) {
                const unsigned child = nodes_[pair + ((index >> used) & 1)];
                if (child >= count) {
                    entry = {static_cast<std::uint16_t>(child - count), static_cast<std::uint8_t>(used + 1), kSymbol};
                    break;
                }
                if (child > count - 2) {
                    entry.kind = kBadChild;
                    break;
                }
                pair = child;
                entry.value = static_cast<std::uint16_t>(pair);
            }
            lookup_[index] = entry;
        }
        return true;
    }

    // The next symbol of the tree's code; -1 on damage (after Fail).
    long NextSymbol() {
        bits_.Refill();
        const Entry entry = lookup_[bits_.Peek(kLookupBits)];
        if (entry.kind == kSymbol) {
            bits_.Skip(entry.length);
            return entry.value;
        }
        if (entry.kind == kBadChild) return Damage("a code tree with a child out of range"), -1;
        bits_.Skip(kLookupBits);
        unsigned pair = entry.value;
        for (unsigned used = kLookupBits; used < kMaxCodeBits; ++used) {
            if (bits_.Count() == 0) bits_.Refill();
            const unsigned child = nodes_[pair + bits_.Peek(1)];
            bits_.Skip(1);
            if (child >= count_) return child - count_;
            if (child > count_ - 2) return Damage("a code tree with a child out of range"), -1;
            pair = child;
        }
        return Damage("a code longer than any tree gives"), -1;
    }

    void Produce() override {
        if (!treeRead_) {
            if (!ReadTree()) return;
            treeRead_ = true;
        }
        const std::uint64_t limit = Limit();
        while (produced_ < limit) {
            const long symbol = NextSymbol();
            if (symbol < 0) return;
            if (bits_.Overrun()) return (void)Damage("the data ends early");
            if (symbol < 256) {
                PutByte(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == kEndSymbol) return (void)Damage("the data ends early");
            if (symbol > static_cast<long>(kLastSymbol)) return (void)Damage("a match length out of range");
            const std::size_t length = static_cast<std::size_t>(symbol) - kLengthBias;
            bits_.Refill();
            const unsigned index = bits_.Peek(kUpperIndexBits);
            bits_.Skip(upperLengths_[index]);
            const unsigned lowBits = LowBits();
            const std::size_t distance = ((std::size_t{upperOf_[index]} << lowBits) | bits_.Get(lowBits)) + 1;
            if (bits_.Overrun()) return (void)Damage("the data ends early");
            if (!Fits(length)) return (void)Damage("more data than the header declares");
            CopyMatch(distance, length);
        }
    }

    void Finish() override {
        const long symbol = NextSymbol();
        if (symbol < 0) return;
        if (bits_.Overrun()) return (void)Damage("the data ends early");
        if (symbol != kEndSymbol) Damage("more data than the header declares");
    }

    unsigned LowBits() const {
        const std::uint64_t n = produced_ + kLowBitsBias;
        unsigned bits = 0;
        while (bits < kMaxLowBits && n >= (std::uint64_t{64} << bits)) ++bits;
        return bits;
    }

    bool Damage(const char* words) {
        Fail(bits_.Consumed(), words);
        return false;
    }

    LsbBits bits_;
    bool treeRead_ = false;
    unsigned count_ = 0;
    std::uint16_t nodes_[kMaxNodes] = {};
    Entry lookup_[1u << kLookupBits];
    std::uint8_t upperOf_[1u << kUpperIndexBits];
    std::uint8_t upperLengths_[1u << kUpperIndexBits];
};

}  // namespace

std::unique_ptr<Decoder> MakeDistilledDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<DistilledDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
