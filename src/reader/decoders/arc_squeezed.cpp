// ARC's method 4 ("squeezed"): a Huffman code given as a tree, then the
// run-length stage.
//
// The data opens with the tree: a 16-bit count of nodes (0 to 256), then
// each node's two children as signed 16-bit words, a child n >= 0 being node
// n and a child -1 - s being the symbol s: a byte, or 256 for the end of the
// data (which may be left out when the data ends after the last byte's
// code). With no nodes the data is at its end at once. Bits go from the
// bottom of each byte, 0 to a node's first child.
//
// A squeezed file (SQ) is the same coding; its original size is stored
// nowhere, so the end code, which its writers always put, ends it.
#include "methods.h"
#include "staged.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kMaxNodes = 256;
constexpr unsigned kEndSymbol = 256;
constexpr unsigned kLookupBits = 8;
constexpr std::size_t kTreeStart = 2;
// A squeezed file may carry a CP/M record's padding after its end code.
constexpr std::uint64_t kMostBytesAfterEndCode = 128;

class SqueezedDecoder final : public StagedDecoder {
public:
    SqueezedDecoder(ByteSource& source, const DecodeParams& params)
        : StagedDecoder(source, params, true), bits_(input_), squeezedFile_(params.variant == kSqueezedFileVariant) {}

private:
    // A lookup entry: the symbol and the bits it took, or (when the code is
    // longer than kLookupBits) the node reached.
    struct Entry {
        std::int16_t value;  // symbol, or node with `leaf` false
        std::uint8_t length;
        bool leaf;
    };

    bool ReadTree() {
        if (input_.Ensure(2) < 2) return Damage(input_.Consumed(), "the data ends early");
        const unsigned count = input_.next[0] | input_.next[1] << 8;
        input_.next += 2;
        if (count > kMaxNodes) return Damage(0, "a decoding tree of more than 256 nodes");
        nodes_[0][0] = nodes_[0][1] = -1 - static_cast<int>(kEndSymbol);
        for (unsigned node = 0; node < count; ++node) {
            if (input_.Ensure(4) < 4) return Damage(input_.Consumed(), "the data ends early");
            for (int side = 0; side < 2; ++side) {
                const int child = static_cast<std::int16_t>(input_.next[2 * side] | input_.next[2 * side + 1] << 8);
                if (child >= static_cast<int>(count) || child < -1 - static_cast<int>(kEndSymbol))
                    return Damage(kTreeStart + 4 * node + 2 * side, "a decoding tree with a child out of range");
                nodes_[node][side] = static_cast<std::int16_t>(child);
            }
            input_.next += 4;
        }
        // The first kLookupBits bits of every code, walked once.
        for (unsigned index = 0; index < (1u << kLookupBits); ++index) {
            int node = 0;
            unsigned used = 0;
            Entry entry{0, kLookupBits, false};
            while (used < kLookupBits) {
                const int child = nodes_[node][(index >> used) & 1];
                ++used;
                if (child < 0) {
                    entry = {static_cast<std::int16_t>(-1 - child), static_cast<std::uint8_t>(used), true};
                    break;
                }
                node = child;
            }
            if (!entry.leaf) entry.value = static_cast<std::int16_t>(node);
            lookup_[index] = entry;
        }
        return true;
    }

    // The next symbol, or -1 when the bits run out.
    int NextSymbol() {
        bits_.Refill();
        const Entry entry = lookup_[bits_.Peek(kLookupBits)];
        bits_.Skip(entry.length);
        int symbol = entry.value;
        if (!entry.leaf) {
            int node = entry.value;
            for (;;) {
                if (bits_.Count() == 0) bits_.Refill();
                const int child = nodes_[node][bits_.Peek(1)];
                bits_.Skip(1);
                if (bits_.Overrun()) return -1;
                if (child < 0) {
                    symbol = -1 - child;
                    break;
                }
                node = child;
            }
        }
        return bits_.Overrun() ? -1 : symbol;
    }

    bool DecodeStage() override {
        if (ended_) {
            if (squeezedFile_ && bits_.BitsLeft() >= 8 * kMostBytesAfterEndCode)
                return Damage(bits_.Consumed(), "more data after the end code");
            return false;
        }
        if (!treeRead_) {
            if (!ReadTree()) return false;
            treeRead_ = true;
        }
        unsigned char* out = StageEnd();
        const std::size_t room = StageRoom();
        std::size_t count = 0;
        while (count < room) {
            const int symbol = NextSymbol();
            // ARC does not always write the end code: the data may end
            // after the last byte's code.
            if (symbol < 0 && squeezedFile_) {
                Staged(count);
                return Damage(bits_.Consumed(), "the data ends early");
            }
            if (symbol < 0 || symbol == static_cast<int>(kEndSymbol)) {
                ended_ = true;
                break;
            }
            out[count++] = static_cast<unsigned char>(symbol);
        }
        Staged(count);
        return count > 0;
    }

    void FinishStage() override {
        // The end code follows the last byte. ARC 5.21 leaves it out; then
        // at most the last byte's unused bits follow.
        if (!EndsJustAfter(0)) Fail(bits_.Consumed(), "more data than the header declares");
    }

    bool StageEndEndsMember() const override { return squeezedFile_; }

    std::uint64_t StageInput() const override { return treeRead_ ? bits_.Consumed() : input_.Consumed(); }

    // ARC 5.21 now and then squeezes a byte more than the file holds,
    // after the bytes its header counts and its CRC covers; the testers
    // stop at the size. A few such bytes before the data ends are let
    // pass; more are damage.
    bool EndsJustAfter(std::size_t left) override {
        constexpr std::size_t kMostExtraBytes = 8;
        std::size_t extra = left;
        while (!ended_ && extra <= kMostExtraBytes) {
            const int symbol = NextSymbol();
            if (symbol < 0 || symbol == static_cast<int>(kEndSymbol)) {
                ended_ = true;
            } else {
                ++extra;
            }
        }
        return ended_ && extra <= kMostExtraBytes;
    }

    bool Damage(std::uint64_t at, const char* words) {
        Fail(at, words);
        return false;
    }

    LsbBits bits_;
    const bool squeezedFile_;
    bool treeRead_ = false;
    bool ended_ = false;
    std::int16_t nodes_[kMaxNodes][2];
    Entry lookup_[1u << kLookupBits];
};

}  // namespace

std::unique_ptr<Decoder> MakeSqueezedDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<SqueezedDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
