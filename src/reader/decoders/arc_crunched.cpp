// ARC's method 8 ("crunched") and 9 ("squashed"): LZW with codes growing
// from 9 bits to 12 (crunched, whose data opens with a byte giving that 12,
// and whose output then goes through the run-length stage) or 13 (squashed).
//
// Code 256 clears the table; new codes start at 257. Codes are read as the
// writer wrote them, eight at a time in groups of as many bytes as a code
// has bits: when the width grows, or the table is cleared, the rest of the
// current group is skipped. Bits go from the bottom of each byte.
#include "lzw.h"
#include "methods.h"
#include "staged.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kFirstFree = 257;
constexpr unsigned kFirstWidth = 9;
constexpr unsigned kCodesPerGroup = 8;
constexpr unsigned kCrunchedBits = 12;
constexpr unsigned kSquashedBits = 13;

class CompressLzwDecoder final : public StagedDecoder {
public:
    CompressLzwDecoder(ByteSource& source, const DecodeParams& params, unsigned maxWidth, bool crunched)
        : StagedDecoder(source, params, crunched),
          bits_(input_),
          table_(std::size_t{1} << maxWidth),
          maxWidth_(maxWidth),
          widthByte_(crunched) {
        for (unsigned byte = 0; byte < 256; ++byte) table_.SetRoot(byte, static_cast<unsigned char>(byte));
    }

private:
    bool DecodeStage() override {
        if (widthByte_) {
            widthByte_ = false;
            bits_.Refill();
            const unsigned width = bits_.Get(8);
            if (bits_.Overrun()) return false;
            if (width != kCrunchedBits) return Damage("crunched data whose codes are not of 12 bits");
        }
        // In locals through the loop: a byte stored into the stage may alias
        // any member.
        LsbBits::Local bits = bits_.Save();
        const LzwTable::View table = table_.Pointers();
        const unsigned codes = static_cast<unsigned>(table_.Codes());
        unsigned width = width_;
        unsigned next = next_;
        unsigned groupLeft = groupLeft_;
        unsigned previous = previous_;
        bool havePrevious = havePrevious_;
        if (StageRoom() <= codes) return true;
        unsigned char* out = StageEnd();
        // Strings until the stage might not hold the longest one.
        unsigned char* const last = out + (StageRoom() - codes - 1);
        bool ranOut = false;
        const auto refill = [&] {
            if (!bits.RefillQuickly()) {
                bits_.Restore(bits);
                bits_.Refill();
                bits = bits_.Save();
            }
        };
        // The rest of the group of eight codes, skipped when the width grows
        // or the table is cleared.
        const auto endGroup = [&] {
            unsigned skip = groupLeft * width;
            groupLeft = 0;
            while (skip > 0) {
                refill();
                const unsigned step = skip < 48 ? skip : 48;
                bits.Skip(step);
                skip -= step;
            }
        };
        const char* damage = nullptr;
        while (out <= last) {
            if (groupLeft == 0) groupLeft = kCodesPerGroup;
            --groupLeft;
            refill();
            const unsigned code = bits.Peek(width);
            bits.Skip(width);
            if (bits.Overrun()) {
                ranOut = true;
                break;
            }
            if (code == kClearCode) {
                endGroup();
                width = kFirstWidth;
                next = kFirstFree;
                havePrevious = false;
                continue;
            }
            if (!havePrevious) {
                if (code > 255) {
                    damage = "an LZW code not yet defined";
                    break;
                }
                *out++ = static_cast<unsigned char>(code);
                previous = code;
                havePrevious = true;
                continue;
            }
            unsigned char first;
            if (code < next) {
                table.Write(code, out);
                first = table.first[code];
                out += table.length[code];
            } else if (code == next && next < codes) {
                // The code being defined: the previous string and its own
                // first byte.
                table.Write(previous, out);
                first = table.first[previous];
                out += table.length[previous];
                *out++ = first;
            } else {
                damage = "an LZW code not yet defined";
                break;
            }
            if (next < codes) {
                table.Add(next, previous, first);
                ++next;
                if (width < maxWidth_ && next > (1u << width) - 1) {
                    endGroup();
                    ++width;
                }
            }
            previous = code;
        }
        const std::size_t staged = static_cast<std::size_t>(out - StageEnd());
        Staged(staged);
        bits_.Restore(bits);
        width_ = width;
        next_ = next;
        groupLeft_ = groupLeft;
        previous_ = previous;
        havePrevious_ = havePrevious;
        if (damage != nullptr) return Damage(damage);
        return !ranOut || staged > 0;
    }

    std::uint64_t StageInput() const override { return bits_.Consumed(); }

    bool Damage(const char* words) {
        Fail(bits_.Consumed(), bits_.Overrun() ? "the data ends early" : words);
        return false;
    }

    LsbBits bits_;
    LzwTable table_;
    const unsigned maxWidth_;
    bool widthByte_;
    unsigned width_ = kFirstWidth;
    unsigned next_ = kFirstFree;
    unsigned groupLeft_ = 0;
    unsigned previous_ = 0;
    bool havePrevious_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeCrunchedDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<CompressLzwDecoder>(input, params, kCrunchedBits, true);
}

std::unique_ptr<Decoder> MakeSquashedDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<CompressLzwDecoder>(input, params, kSquashedBits, false);
}

}  // namespace detail
}  // namespace archives
