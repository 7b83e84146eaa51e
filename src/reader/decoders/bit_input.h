// Private to the decoders: a member's stored bytes, buffered, and read as
// bytes or as bit strings in either order.
//
// Reading never goes past the stored size. A bit reader that runs out pads
// with zero bits so that a decoder can always look ahead a full code, and
// counts the padding: a decoder that has used any of it has read past the
// member's data (Overrun), which is damage whatever the bits decoded to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder.h"

namespace archives {
namespace detail {

class ByteInput {
public:
    ByteInput(ByteSource& source, std::uint64_t storedSize);

    // Makes `wanted` bytes (at most kSlack) lie between `next` and `end` when
    // the stored data still holds them; returns how many lie there.
    std::size_t Ensure(std::size_t wanted) {
        const std::size_t have = static_cast<std::size_t>(end - next);
        return have >= wanted ? have : Fill(wanted);
    }

    // Bytes of the stored data taken by the decoder so far, and left to it.
    std::uint64_t Consumed() const { return taken_ - static_cast<std::uint64_t>(end - next); }
    std::uint64_t Left() const { return static_cast<std::uint64_t>(end - next) + (sourceEnded_ ? 0 : left_); }
    // The source failed to read (an I/O error, not the data's end).
    bool SourceFailed() const { return source_.Failed(); }

    const unsigned char* next = nullptr;
    const unsigned char* end = nullptr;

    static constexpr std::size_t kSlack = 16;

private:
    std::size_t Fill(std::size_t wanted);

    ByteSource& source_;
    std::uint64_t left_;       // stored bytes not yet asked of the source
    std::uint64_t taken_ = 0;  // stored bytes moved into the buffer
    bool sourceEnded_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
};

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
    return value;
}

inline std::uint64_t LoadLittleEndian64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

// Which end of each byte a bit string starts at.
enum class BitOrder {
    kTopFirst,     // LZH, ARJ, ARC's old 12-bit codes
    kBottomFirst,  // ARC's squeezed and LZW data, ZOO's LZW, ZIP's older methods
    // 32-bit little-endian words, each from its top bit (ACE). A word the
    // data holds only part of has zeros for its missing bytes.
    kTopFirstOfWords,
    // The same with 16-bit words (UC2).
    kTopFirstOfHalfWords,
};

constexpr bool IsWordOrder(BitOrder order) {
    return order == BitOrder::kTopFirstOfWords || order == BitOrder::kTopFirstOfHalfWords;
}

// The 64-bit buffer of a bit reader in one order: the bits it holds lie at
// the end taken first (the top for kTopFirst, the bottom for kBottomFirst).
template <BitOrder order>
struct BitBuffer {
    static constexpr bool kFromTop = order != BitOrder::kBottomFirst;
    static std::uint32_t Peek(std::uint64_t bits, unsigned n) {
        if constexpr (kFromTop) {
            return static_cast<std::uint32_t>(bits >> (64 - n));
        } else {
            return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
        }
    }
    static void Drop(std::uint64_t& bits, unsigned n) {
        if constexpr (kFromTop) {
            bits <<= n;
        } else {
            bits >>= n;
        }
    }
    // Eight bytes at `next` placed behind the `count` bits held (bytes
    // orders only: words are placed whole, by RefillWords).
    static std::uint64_t Behind(const unsigned char* next, unsigned count) {
        static_assert(!IsWordOrder(order), "words are placed whole");
        if constexpr (order == BitOrder::kTopFirst) {
            return LoadBigEndian64(next) >> count;
        } else {
            return LoadLittleEndian64(next) << count;
        }
    }
    // One byte placed behind the `count` bits held (count at most 56).
    static std::uint64_t ByteBehind(unsigned char byte, unsigned count) {
        static_assert(!IsWordOrder(order), "words are placed whole");
        if constexpr (order == BitOrder::kTopFirst) {
            return static_cast<std::uint64_t>(byte) << (56 - count);
        } else {
            return static_cast<std::uint64_t>(byte) << count;
        }
    }
};

// A member's stored bits in one order. The buffer holds `count_` bits.
template <BitOrder order>
class BitReader {
    using Buffer = BitBuffer<order>;

public:
    explicit BitReader(ByteInput& input) : input_(input) {}

    // At least 56 bits ready after this (33 in 32-bit words, 49 in 16-bit
    // ones; padding counted in them).
    void Refill() {
        if constexpr (IsWordOrder(order)) {
            RefillWords();
        } else {
            if (count_ >= 56) return;
            if (input_.end - input_.next >= 8) {
                // Whole bytes that fit go in; the part of a byte that does
                // not is loaded again, into the same place, by the next refill.
                bits_ |= Buffer::Behind(input_.next, count_);
                input_.next += (63 - count_) >> 3;
                count_ |= 56;
                return;
            }
            RefillSlowly();
        }
    }

    // The next n bits (1 to 32) without taking them; needs n ready.
    std::uint32_t Peek(unsigned n) const { return Buffer::Peek(bits_, n); }
    void Skip(unsigned n) {
        Buffer::Drop(bits_, n);
        count_ -= n;
    }
    // n from 0 to 32 bits, refilling first.
    std::uint32_t Get(unsigned n) {
        // Peek(0) would shift by 64 from the top; from the bottom it is 0.
        if constexpr (Buffer::kFromTop) {
            if (n == 0) return 0;
        }
        if (count_ < n) Refill();
        const std::uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    // Whether bits beyond the stored data were taken.
    bool Overrun() const { return count_ < padding_; }
    // Stored bytes taken so far, counting a byte begun as taken.
    std::uint64_t Consumed() const {
        const std::uint64_t buffered = (count_ > padding_ ? count_ - padding_ : 0) / 8;
        const std::uint64_t consumed = input_.Consumed();
        return consumed > buffered ? consumed - buffered : 0;
    }
    // Bits of the stored data not yet taken.
    std::uint64_t BitsLeft() const { return (count_ > padding_ ? count_ - padding_ : 0) + 8 * input_.Left(); }
    unsigned Count() const { return count_; }
    // Skips n bits, any number (refilling as it goes).
    void SkipMany(std::uint64_t n) {
        while (n > 0) {
            Refill();
            const unsigned step = static_cast<unsigned>(n < 32 ? n : 32);
            Skip(step);
            n -= step;
            if (Overrun()) return;
        }
    }

    // The reader's state in locals, for a decoder's inner loop: a byte the
    // decoder stores may alias any member, so members would be read again
    // after every byte. Save, decode, Restore before anything else reads.
    struct Local {
        std::uint64_t bits;
        unsigned count;
        std::uint64_t padding;
        const unsigned char* next;
        const unsigned char* end;

        std::uint32_t Peek(unsigned n) const { return Buffer::Peek(bits, n); }
        void Skip(unsigned n) {
            Buffer::Drop(bits, n);
            count -= n;
        }
        bool Overrun() const { return count < padding; }
        // At least 56 bits ready, unless the buffered bytes run short (false:
        // then Restore and Refill).
        bool RefillQuickly() {
            if (count >= 56) return true;
            if (end - next < 8) return false;
            bits |= Buffer::Behind(next, count);
            next += (63 - count) >> 3;
            count |= 56;
            return true;
        }
    };
    Local Save() const { return {bits_, count_, padding_, input_.next, input_.end}; }
    void Restore(const Local& local) {
        bits_ = local.bits;
        count_ = local.count;
        input_.next = local.next;
    }

private:
    // Whole words while they fit; past the stored data, zero words counted
    // as padding.
    void RefillWords() {
        constexpr unsigned kWordBytes = order == BitOrder::kTopFirstOfWords ? 4 : 2;
        constexpr unsigned kWordBits = 8 * kWordBytes;
        while (count_ <= 64 - kWordBits) {
            std::uint32_t word = 0;
            const std::size_t have = input_.Ensure(kWordBytes);
            if (have == 0) {
                padding_ += kWordBits;
            } else {
                const std::size_t take = have < kWordBytes ? have : kWordBytes;
                for (std::size_t i = 0; i < take; ++i) word |= static_cast<std::uint32_t>(input_.next[i]) << (8 * i);
                input_.next += take;
            }
            bits_ |= static_cast<std::uint64_t>(word) << (64 - kWordBits - count_);
            count_ += kWordBits;
        }
    }

    void RefillSlowly() {
        while (count_ <= 56) {
            if (input_.Ensure(8) >= 8) {
                Refill();
                return;
            }
            if (input_.next == input_.end) {
                // Past the stored data: zero bits, counted as padding.
                count_ += 8;
                padding_ += 8;
                continue;
            }
            bits_ |= Buffer::ByteBehind(*input_.next++, count_);
            count_ += 8;
        }
    }

    ByteInput& input_;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint64_t padding_ = 0;
};

using MsbBits = BitReader<BitOrder::kTopFirst>;
using LsbBits = BitReader<BitOrder::kBottomFirst>;
using WordBits = BitReader<BitOrder::kTopFirstOfWords>;
using HalfWordBits = BitReader<BitOrder::kTopFirstOfHalfWords>;

}  // namespace detail
}  // namespace archives
