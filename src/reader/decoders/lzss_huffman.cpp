// LZSS with static Huffman codes in blocks: LZH's -lh4- to -lh7-, ARJ's
// methods 1 to 3 and ZOO's -lh5-, one format with dictionaries of 4 KiB
// (-lh4-) to 64 KiB (-lh7-; ARJ's 26 KiB needs the same 16-bit distances).
//
// Each block starts with its symbol count (16 bits) and three code tables:
// a small code for the lengths of the main code, the main code itself
// (literals 0-255 and match lengths 3-256), and the code for the distance's
// bit count. A distance of k bits (k > 1) is its top bit implied and k-1 bits
// read after the code. Bits go from the top of each byte.
#include <cstring>

#include "huffman.h"
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kMainSymbols = 510;       // 256 literals, lengths 3 to 256
constexpr unsigned kMainCountBits = 9;
constexpr unsigned kLengthSymbols = 19;      // for the main code's lengths: 3 kinds of zero run, lengths 1-16
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;

class StaticHuffmanDecoder final : public RingDecoder {
public:
    StaticHuffmanDecoder(ByteSource& source, const DecodeParams& params, unsigned distanceCodes)
        : RingDecoder(source, params, distanceCodes - 1, kMaxMatch, ' '),
          bits_(input_),
          shape_{kLengthSymbols, kLengthCountBits, kMainSymbols, kMainCountBits, LongZeroRun::kNineBits,
                 distanceCodes, distanceCodes > 15 ? 5u : 4u} {}

private:
    void Produce() override {
        const std::uint64_t limit = Limit();
        RingCursor out = Cursor();
        MsbBits::Local bits = bits_.Save();
        HuffmanCode::View main = codes_.main.Tables();
        HuffmanCode::View distances = codes_.distances.Tables();
        unsigned blockLeft = blockLeft_;
        const std::uint64_t size = size_;
        // Back to the members, before anything else looks at them.
        const auto store = [&] {
            Commit(out);
            bits_.Restore(bits);
            blockLeft_ = blockLeft;
        };
        while (out.produced < limit) {
            if (blockLeft == 0) {
                store();
                if (!StartBlock()) return;
                blockLeft = blockLeft_;
                bits = bits_.Save();
                main = codes_.main.Tables();
                distances = codes_.distances.Tables();
            }
            --blockLeft;
            // A match takes at most 16 + 16 + 15 bits.
            if (bits.count < 47 && !bits.RefillQuickly()) {
                bits_.Restore(bits);
                bits_.Refill();
                bits = bits_.Save();
            }
            unsigned length;
            const unsigned symbol = main.Lookup(bits.bits, length);
            bits.Skip(length);
            if (symbol < 256) {
                out.Put(static_cast<unsigned char>(symbol));
            } else {
                const unsigned matchLength = symbol - 256 + kMinMatch;
                const unsigned distanceBits = distances.Lookup(bits.bits, length);
                bits.Skip(length);
                std::size_t distance = distanceBits;
                if (distanceBits > 1) {
                    distance = (std::size_t{1} << (distanceBits - 1)) | bits.Peek(distanceBits - 1);
                    bits.Skip(distanceBits - 1);
                }
                if (matchLength > size - out.produced) {
                    store();
                    Fail(bits_.Consumed(), "more data than the header declares");
                    return;
                }
                out.Copy(distance + 1, matchLength);
            }
            if (bits.Overrun()) {
                store();
                Fail(bits_.Consumed(), "the data ends early");
                return;
            }
        }
        store();
    }

    // The writers count the last block's symbols exactly: a block that
    // would go on past the member's end was damaged.
    void Finish() override {
        if (blockLeft_ != 0) Fail(bits_.Consumed(), "a block that runs past the member's end");
    }

    bool StartBlock() {
        bits_.Refill();
        blockLeft_ = bits_.Get(16);
        if (blockLeft_ == 0) return Damage("an empty block");
        if (const char* problem = ReadBlockCodes(bits_, shape_, codes_)) {
            return Damage(problem);
        }
        if (bits_.Overrun()) return Damage("the data ends early");
        return true;
    }

    // Bits past the data read as zeros and may look like anything: running
    // out is said first.
    bool Damage(const char* words) {
        Fail(bits_.Consumed(), bits_.Overrun() ? "the data ends early" : words);
        return false;
    }

    MsbBits bits_;
    const BlockCodeShape shape_;  // the distances' count as the dictionary sets it
    unsigned blockLeft_ = 0;
    BlockCodes codes_;
};

}  // namespace

std::unique_ptr<Decoder> MakeStaticHuffmanDecoder(ByteSource& input, const DecodeParams& params) {
    // The variant is the dictionary's bits; distances have one code per bit
    // count up to it, and never fewer than -lh5-'s 14 (-lh4- shares them).
    const unsigned dictionaryBits = params.variant < 13 ? 13 : params.variant > 16 ? 16 : params.variant;
    return std::make_unique<StaticHuffmanDecoder>(input, params, dictionaryBits + 1);
}

}  // namespace detail
}  // namespace archives
