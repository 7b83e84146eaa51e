// SQZ's methods 1 to 4: LZSS over a 32 KiB window with static Huffman codes
// in blocks, the layout of LZH's -lh5- with SQZ's own sizes.
//
// Each block starts with its symbol count (14 bits) and three codes: a small
// one (19 symbols, a 5-bit count) for the lengths of the main code, the main
// code (511 symbols, a 9-bit count: literals 0-255, then match lengths), and
// the distance code (31 symbols, a 5-bit count). The main code's lengths
// come as in -lh5-, but a long run of absent symbols is 20 plus 7-bit
// pieces, each 127 calling for another. Methods 1 and 2 send lengths 3 to
// 194 as symbols of their own and the longer ones in pairs, a bit telling
// which; methods 3 and 4 send 32 length classes with extra bits. Methods 1
// and 3 send a distance as its bit count (the top bit implied), methods 2
// and 4 as one of 31 classes with extra bits. The window starts as zeros,
// its last 64 bytes spaces. Bits go from the top of each byte.
#include <cstring>

#include "huffman.h"
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kWindowBits = 15;
constexpr unsigned kBlockCountBits = 14;
constexpr unsigned kMainSymbols = 511;
constexpr unsigned kMainCountBits = 9;
constexpr unsigned kLengthSymbols = 19;
constexpr unsigned kDistanceSymbols = 31;
constexpr unsigned kShortCountBits = 5;
constexpr unsigned kMinMatch = 3;
constexpr BlockCodeShape kBlockCodes = {kLengthSymbols, kShortCountBits, kMainSymbols, kMainCountBits,
                                        LongZeroRun::kSevenBitPieces, kDistanceSymbols, kShortCountBits};
constexpr unsigned kMaxMatch = 514;  // the last length class of methods 3 and 4
constexpr std::size_t kSpacesBeforeStart = 64;

// Methods 1 and 2: symbols from this one on stand for two lengths each.
constexpr unsigned kFirstPairedLength = 0x1C0;
// Methods 3 and 4: the length classes (symbols 256 to 287).
constexpr unsigned kLengthClasses = 32;
constexpr unsigned char kLengthClassBits[kLengthClasses] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                            3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};
constexpr unsigned short kLengthClassBase[kLengthClasses] = {0,  1,  2,  3,  4,   5,   6,   7,   8,   10,  12,
                                                             14, 16, 20, 24, 28,  32,  40,  48,  56,  64,  80,
                                                             96, 112, 128, 160, 192, 224, 256, 320, 384, 448};
// Methods 2 and 4: the distance classes, distances less one.
constexpr unsigned char kDistanceClassBits[kDistanceSymbols] = {0, 0, 0, 0, 0, 1, 1,  2,  2,  3,  3,  4,  4,  5, 5, 6,
                                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr unsigned short kDistanceClassBase[kDistanceSymbols] = {
    0,   1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,    49,    65,    97,   129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

class SqzDecoder final : public RingDecoder {
public:
    SqzDecoder(ByteSource& source, const DecodeParams& params)
        : RingDecoder(source, params, kWindowBits, kMaxMatch, 0),
          bits_(input_),
          lengthClasses_(params.variant >= 3),
          distanceClasses_(params.variant == 2 || params.variant == 4) {
        // The bytes just before the first: what a match reaching back
        // there finds.
        std::memset(RingBytes() + RingSize() - kSpacesBeforeStart, ' ', kSpacesBeforeStart);
    }

private:
    void Produce() override {
        const std::uint64_t limit = Limit();
        while (produced_ < limit) {
            if (blockLeft_ == 0 && !StartBlock()) return;
            --blockLeft_;
            bits_.Refill();
            const unsigned symbol = codes_.main.Decode(bits_);
            if (symbol < 256) {
                PutByte(static_cast<unsigned char>(symbol));
            } else {
                bits_.Refill();
                const unsigned length = MatchLength(symbol);
                const unsigned distanceSymbol = codes_.distances.Decode(bits_);
                std::size_t distance;
                if (!Distance(distanceSymbol, distance)) return;
                if (!Fits(length)) {
                    Fail(bits_.Consumed(), "more data than the header declares");
                    return;
                }
                CopyMatch(distance + 1, length);
            }
            if (bits_.Overrun()) {
                Fail(bits_.Consumed(), "the data ends early");
                return;
            }
        }
    }

    // The writer counts the last block's symbols exactly: a block that
    // would go on past the member's end was damaged.
    void Finish() override {
        if (blockLeft_ != 0) Fail(bits_.Consumed(), "a block that runs past the member's end");
    }

    unsigned MatchLength(unsigned symbol) {
        if (!lengthClasses_) {
            if (symbol >= kFirstPairedLength) symbol = (symbol - kFirstPairedLength) * 2 + bits_.Get(1) + kFirstPairedLength;
            return symbol - 256 + kMinMatch;
        }
        const unsigned lengthClass = symbol - 256;
        if (lengthClass >= kLengthClasses) return lengthClass + kMinMatch;
        return kLengthClassBase[lengthClass] + bits_.Get(kLengthClassBits[lengthClass]) + kMinMatch;
    }

    // The distance less one; false on damage.
    bool Distance(unsigned symbol, std::size_t& distance) {
        if (distanceClasses_) {
            distance = kDistanceClassBase[symbol] + bits_.Get(kDistanceClassBits[symbol]);
            // The last class reaches one byte beyond the window.
            if (distance >= std::size_t{1} << kWindowBits) return Damage("a distance beyond the window");
            return true;
        }
        if (symbol < 2) {
            distance = symbol;
            return true;
        }
        if (symbol > kWindowBits) return Damage("a distance beyond the window");
        distance = (std::size_t{1} << (symbol - 1)) | bits_.Get(symbol - 1);
        return true;
    }

    bool StartBlock() {
        bits_.Refill();
        blockLeft_ = bits_.Get(kBlockCountBits);
        if (blockLeft_ == 0) return Damage("an empty block");
        if (const char* problem = ReadBlockCodes(bits_, kBlockCodes, codes_)) {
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
    const bool lengthClasses_;
    const bool distanceClasses_;
    unsigned blockLeft_ = 0;
    BlockCodes codes_;
};

}  // namespace

std::unique_ptr<Decoder> MakeSqzDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<SqzDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
