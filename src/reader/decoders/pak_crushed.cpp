// PAK's method 10 ("crushed"): LZW over a table of 8192 strings that, once
// full, reuses its least used entry, with codes of a width that grows from
// one bit; then ARC's run-length stage.
//
// Codes 0-255 are bytes, 256 ends the data, 257 on are strings. Each symbol
// is sent one of two ways, chosen by how many of the last 500 symbols were
// strings: while fewer than 375, a flag bit (0: a byte in 8 bits; 1: a
// string code less 256 in the current width); otherwise a code in the
// current width, where a value below 256 is a byte XOR FFh. The width grows
// by a bit when the strings added reach 2^width (less 256 in the second
// way), up to 13. Every entry on a used string's chain is marked recently
// used (4); a new entry starts at 2; when the table is full, a sweep from
// where the last one stopped counts each entry down and takes the least
// used one seen, stopping at a 0 or after a whole round. Bits go from the
// bottom of each byte.
#include "methods.h"
#include "staged.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kTableSize = 8192;
constexpr unsigned kEndCode = 256;
constexpr unsigned kFirstString = 257;
constexpr unsigned kMaxWidth = 13;
constexpr unsigned kLiteralBits = 8;
constexpr unsigned kRecentSymbols = 500;
constexpr unsigned kStringsForPlainCodes = 375;
constexpr unsigned kPlainLiteralMask = 0xFF;
constexpr std::uint8_t kUsedMark = 4;
constexpr std::uint8_t kNewMark = 2;
constexpr std::int16_t kNoParent = -1;

class CrushedDecoder final : public StagedDecoder {
public:
    CrushedDecoder(ByteSource& source, const DecodeParams& params)
        : StagedDecoder(source, params, true), bits_(input_) {
        for (unsigned code = 0; code < 256; ++code) {
            parent_[code] = kNoParent;
            byte_[code] = static_cast<unsigned char>(code);
        }
        parent_[kEndCode] = kNoParent;
        byte_[kEndCode] = 0;
        for (unsigned code = 0; code < kFirstString; ++code) usage_[code] = kUsedMark;
    }

private:
    // The next symbol, or -1 when the bits ran out.
    long NextSymbol() {
        bits_.Refill();
        unsigned symbol;
        if (flagged_) {
            if (bits_.Get(1) == 0) {
                symbol = bits_.Get(kLiteralBits);
            } else {
                symbol = bits_.Get(width_) + 256;
            }
        } else {
            symbol = bits_.Get(width_);
            if (symbol < 256) symbol ^= kPlainLiteralMask;
        }
        return bits_.Overrun() ? -1 : static_cast<long>(symbol);
    }

    // The symbol's string into `out`, backwards from its last byte, each
    // entry on the way marked used; its length, or 0 for a chain that loops.
    std::size_t WalkBack(unsigned code, unsigned char* out) {
        std::size_t length = 0;
        for (;;) {
            if (length == kTableSize) return 0;
            usage_[code] = kUsedMark;
            out[length++] = byte_[code];
            if (parent_[code] < 0) return length;
            code = static_cast<unsigned>(parent_[code]);
        }
    }

    void CountSymbol(bool isString) {
        if (recent_[recentAt_]) --recentStrings_;
        recent_[recentAt_] = isString;
        if (isString) ++recentStrings_;
        recentAt_ = (recentAt_ + 1) % kRecentSymbols;
        const bool flagged = recentStrings_ < kStringsForPlainCodes;
        if (flagged != flagged_) {
            flagged_ = flagged;
            growAt_ = GrowPoint();
        }
    }

    unsigned GrowPoint() const {
        const unsigned codes = 1u << width_;
        if (flagged_) return codes;
        return codes > 256 ? codes - 256 : 0;
    }

    void AddString(unsigned char first) {
        unsigned slot;
        if (next_ < kTableSize) {
            slot = next_++;
        } else {
            slot = kFirstString;
            std::uint8_t least = 0xFF;
            unsigned at = sweepAt_;
            for (;;) {
                if (++at >= kTableSize) at = kFirstString;
                if (usage_[at] < least) {
                    slot = at;
                    least = usage_[at];
                }
                if (usage_[at] > 0) --usage_[at];
                if (usage_[at] == 0 || at == sweepAt_) break;
            }
            sweepAt_ = at;
        }
        parent_[slot] = static_cast<std::int16_t>(previous_);
        byte_[slot] = first;
        usage_[slot] = kNewMark;
        if (next_ - kFirstString >= growAt_ && width_ < kMaxWidth) {
            ++width_;
            growAt_ = GrowPoint();
        }
    }

    bool DecodeStage() override {
        if (ended_) return false;
        unsigned char reversed[kTableSize + 1];
        std::size_t count = 0;
        // Room for the longest string before each symbol.
        while (StageRoom() - count > kTableSize + 1) {
            const long symbol = NextSymbol();
            if (symbol < 0) break;
            if (symbol == kEndCode) {
                ended_ = true;
                break;
            }
            const unsigned code = static_cast<unsigned>(symbol);
            const bool defining = code == next_ && next_ < kTableSize;
            if (code >= kTableSize || code > next_ || (defining && !havePrevious_))
                return Damage("an LZW code not yet defined");
            CountSymbol(code >= 256);
            std::size_t length;
            unsigned char first;
            if (defining) {
                // The string being defined: the previous one and its own
                // first byte.
                length = WalkBack(previous_, reversed + 1);
                if (length == 0) return Damage("an LZW string that loops");
                first = reversed[length];
                reversed[0] = first;
                ++length;
            } else {
                length = WalkBack(code, reversed);
                if (length == 0) return Damage("an LZW string that loops");
                first = reversed[length - 1];
            }
            unsigned char* out = StageEnd() + count;
            for (std::size_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
            count += length;
            if (havePrevious_) {
                AddString(first);
            } else {
                havePrevious_ = true;
            }
            previous_ = code;
        }
        Staged(count);
        return count > 0;
    }

    void FinishStage() override {
        if (ended_) return;
        const long symbol = NextSymbol();
        if (symbol != kEndCode) Fail(bits_.Consumed(), symbol < 0 ? "the data ends early" : "more data than the header declares");
        ended_ = true;
    }

    std::uint64_t StageInput() const override { return bits_.Consumed(); }

    bool Damage(const char* words) {
        Fail(bits_.Consumed(), words);
        return false;
    }

    LsbBits bits_;
    std::int16_t parent_[kTableSize];
    unsigned char byte_[kTableSize];
    std::uint8_t usage_[kTableSize] = {};
    unsigned next_ = kFirstString;
    unsigned width_ = 1;
    unsigned growAt_ = 2;
    unsigned sweepAt_ = kFirstString;
    bool flagged_ = true;
    bool recent_[kRecentSymbols] = {};
    unsigned recentAt_ = 0;
    unsigned recentStrings_ = 0;
    unsigned previous_ = 0;
    bool havePrevious_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeCrushedDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<CrushedDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
