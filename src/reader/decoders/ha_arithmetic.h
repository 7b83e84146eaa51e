// Private to HA's decoders (ha_asc.cpp, ha_hsc.cpp): the arithmetic decoder
// both methods share, with 16-bit bounds.
//
// The coder keeps the interval [low, high] and the 16 bits of the stream
// that `value` holds; a symbol of the cumulative counts [from, to) out of
// `total` narrows the interval to its part, and the interval is widened
// again a bit at a time: while both bounds agree in their top bit, and while
// they straddle the middle within the second and third quarters (the
// underflow case, where the top bit of value is flipped). Bits go from the
// top of each byte. Past the data the writer's own reader sees 1 bits; a
// stream ends some 14 bits before the last bit taken, so more than a few
// bytes of them mean the data was cut short.
#pragma once

#include <cstdint>

#include "bit_input.h"

namespace archives {
namespace detail {

class HaArithmeticDecoder {
public:
    explicit HaArithmeticDecoder(ByteInput& input) : input_(input) {
        value_ = static_cast<std::uint16_t>(NextByte() << 8);
        value_ = static_cast<std::uint16_t>(value_ | NextByte());
    }

    // Where `value` lies among `total` counts (total from 1 to 16384: the
    // interval is always wider than that, so no symbol's part is empty).
    unsigned Threshold(unsigned total) const {
        const std::uint32_t range = static_cast<std::uint32_t>(high_ - low_) + 1;
        const std::uint32_t above = static_cast<std::uint16_t>(value_ - low_);
        return static_cast<std::uint16_t>(((above + 1) * total - 1) / range);
    }

    // Takes the symbol of counts [from, to) out of `total`.
    void Take(unsigned from, unsigned to, unsigned total) {
        const std::uint32_t range = static_cast<std::uint32_t>(high_ - low_) + 1;
        high_ = static_cast<std::uint16_t>(static_cast<std::uint16_t>(range * to / total - 1) + low_);
        low_ = static_cast<std::uint16_t>(low_ + static_cast<std::uint16_t>(range * from / total));
        while (((high_ ^ low_) & kTop) == 0) {
            low_ = static_cast<std::uint16_t>(low_ << 1);
            high_ = static_cast<std::uint16_t>(high_ << 1 | 1);
            value_ = static_cast<std::uint16_t>(value_ << 1 | NextBit());
        }
        while ((low_ & kSecond) != 0 && (high_ & kSecond) == 0) {
            low_ = static_cast<std::uint16_t>((low_ << 1) & 0x7FFF);
            high_ = static_cast<std::uint16_t>(high_ << 1 | 0x8001);
            value_ = static_cast<std::uint16_t>(((value_ << 1) ^ kTop) | NextBit());
        }
    }

    // More bits were taken past the data than a whole stream needs.
    bool RanOut() const { return paddingBits_ > kMostPaddingBits; }
    // Stored bytes taken so far.
    std::uint64_t Consumed() const { return input_.Consumed(); }

private:
    static constexpr std::uint16_t kTop = 0x8000;
    static constexpr std::uint16_t kSecond = 0x4000;
    static constexpr unsigned kMostPaddingBits = 24;

    unsigned NextByte() {
        if (input_.Ensure(1) == 0) {
            paddingBits_ += 8;
            return 0xFF;
        }
        return *input_.next++;
    }

    unsigned NextBit() {
        if (bitsLeft_ == 0) {
            byte_ = NextByte();
            bitsLeft_ = 8;
        }
        --bitsLeft_;
        return (byte_ >> bitsLeft_) & 1;
    }

    ByteInput& input_;
    std::uint16_t low_ = 0;
    std::uint16_t high_ = 0xFFFF;
    std::uint16_t value_ = 0;
    unsigned byte_ = 0;
    unsigned bitsLeft_ = 0;
    std::uint64_t paddingBits_ = 0;
};

}  // namespace detail
}  // namespace archives
