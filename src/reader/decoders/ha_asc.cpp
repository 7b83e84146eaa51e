// HA's method 1 (ASC): LZ77 over a window of 31,200 bytes, every choice
// sent through the arithmetic decoder (ha_arithmetic.h) with adaptive
// counts.
//
// Each step first chooses among a literal, a match and the end, by counts
// kept for each of four contexts (the kinds of the last two steps). A
// literal is a byte by its counts; a byte not seen yet (or whose count has
// dropped to nothing) comes through an escape, then by a second table of
// the bytes not seen, whose neighbours' counts are raised when one is used.
// A match is its distance's bit count (a slot, from 16 by counts that open
// as the window fills), the rest of the distance evenly, then its length:
// 3 to 17 by a slot of 16, or a slot of 48 for groups of 16 lengths and the
// place within the group evenly, up to 786. The counts are kept in binary
// trees of sums, halved when their total passes a limit.
#include <algorithm>
#include <cstdint>

#include "ha_arithmetic.h"
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kWindowSize = 31200;
constexpr unsigned kWindowBits = 15;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kShortLengthSlots = 16;  // the last of them: the longest match
constexpr unsigned kLongLengthSlots = 48;
constexpr unsigned kLengthsPerLongSlot = 16;
constexpr unsigned kLengthBitsPerLongSlot = 4;
constexpr unsigned kLengthSlots = kShortLengthSlots + kLongLengthSlots;
constexpr unsigned kLengths = kShortLengthSlots + kLongLengthSlots * kLengthsPerLongSlot;
constexpr unsigned kMaxMatch = kLengths - 1 + kMinMatch;
constexpr unsigned kDistanceSlots = 16;

// Each table's step, limit of its total, and how near a used escape's
// neighbours are raised.
constexpr std::uint16_t kLengthStep = 8;
constexpr std::uint16_t kLengthLimit = 750 * kLengthStep;
constexpr std::uint16_t kByteStep = 1;
constexpr std::uint16_t kByteLimit = 1000 * kByteStep;
constexpr std::uint16_t kDistanceStep = 24;
constexpr std::uint16_t kDistanceLimit = 250 * kDistanceStep;
constexpr std::uint16_t kChoiceStep = 40;
constexpr std::uint16_t kChoiceLimit = 150 * kChoiceStep;
constexpr unsigned kChoiceContexts = 4;
// A symbol whose count reaches this takes a step off its table's escape.
constexpr std::uint16_t kLengthCutoff = 3 * kLengthStep;
constexpr std::uint16_t kByteCutoff = 3 * kByteStep;
constexpr unsigned kByteNeighbours = 8;
constexpr unsigned kLengthNeighbours = 4;

// Counts of `N` symbols (a power of two) as a tree of sums: the leaves at N
// to 2N - 1, each node the sum of its two children, the total at 1.
template <unsigned N>
class CountTree {
public:
    void Fill(std::uint16_t count) {
        for (unsigned i = N; i < 2 * N; ++i) counts_[i] = count;
        Sum();
    }
    std::uint16_t Total() const { return counts_[1]; }
    std::uint16_t Count(unsigned symbol) const { return counts_[N + symbol]; }

    void Add(unsigned symbol, std::uint16_t step, std::uint16_t limit) {
        for (unsigned i = N + symbol; i != 0; i >>= 1) counts_[i] = static_cast<std::uint16_t>(counts_[i] + step);
        if (counts_[1] >= limit) Halve();
    }
    void Clear(unsigned symbol) {
        const std::uint16_t count = counts_[N + symbol];
        for (unsigned i = N + symbol; i != 0; i >>= 1) counts_[i] = static_cast<std::uint16_t>(counts_[i] - count);
    }

    // The symbol whose counts hold `threshold` (below the total), and the
    // counts before it.
    unsigned Find(unsigned threshold, unsigned& below) const {
        unsigned node = 2;
        below = 0;
        for (;;) {
            if (below + counts_[node] <= threshold) {
                below += counts_[node];
                ++node;
            }
            if (node >= N) return node - N;
            node <<= 1;
        }
    }

private:
    // Every count above one halved: a symbol once seen is never lost.
    void Halve() {
        for (unsigned i = N; i < 2 * N; ++i) {
            if (counts_[i] > 1) counts_[i] = static_cast<std::uint16_t>(counts_[i] >> 1);
        }
        Sum();
    }
    void Sum() {
        for (unsigned i = N - 1; i != 0; --i) counts_[i] = static_cast<std::uint16_t>(counts_[2 * i] + counts_[2 * i + 1]);
    }

    std::uint16_t counts_[2 * N] = {};
};

// A table of seen symbols with the escape to those not seen yet.
template <unsigned N>
struct EscapedTable {
    CountTree<N> seen;
    CountTree<N> unseen;  // 1 for each symbol not seen, raised near used ones
    std::uint16_t escape = 0;
};

class HaAscDecoder final : public RingDecoder {
public:
    HaAscDecoder(ByteSource& source, const DecodeParams& params)
        : RingDecoder(source, params, kWindowBits, kMaxMatch, 0), coder_(input_) {
        for (auto& counts : choice_) counts[0] = counts[1] = kChoiceStep;
        bytes_.seen.Fill(0);
        bytes_.unseen.Fill(1);
        bytes_.escape = kByteStep;
        lengths_.seen.Fill(0);
        lengths_.unseen.Fill(1);
        lengths_.escape = kLengthStep;
        distances_.Fill(0);
        distances_.Add(0, kDistanceStep, kDistanceLimit);
    }

private:
    enum class Step { kLiteral, kMatch, kEnd };

    void Produce() override {
        const std::uint64_t limit = Limit();
        while (produced_ < limit) {
            const Step step = NextStep();
            if (step == Step::kEnd) {
                Fail(coder_.Consumed(), "the data ends early");
                return;
            }
            if (step == Step::kLiteral) {
                unsigned byte;
                if (!Decode(bytes_, kByteStep, kByteLimit, kByteCutoff, kByteNeighbours, byte)) return;
                PutByte(static_cast<unsigned char>(byte));
                if (coded_ < kWindowSize) ++coded_;
            } else {
                unsigned length, distance;
                if (!DecodeMatch(length, distance)) return;
                if (distance > produced_) {
                    Fail(coder_.Consumed(), "a distance before the data's start");
                    return;
                }
                if (!Fits(length)) {
                    Fail(coder_.Consumed(), "more data than the header declares");
                    return;
                }
                CopyMatch(distance, length);
                coded_ = std::min(coded_ + length, kWindowSize);
            }
            if (coder_.RanOut()) {
                Fail(coder_.Consumed(), "the data ends early");
                return;
            }
        }
    }

    // The writer ends the data with the end choice.
    void Finish() override {
        const Step step = NextStep();
        if (step != Step::kEnd) {
            Fail(coder_.Consumed(), "more data than the header declares");
        } else if (coder_.RanOut()) {
            Fail(coder_.Consumed(), "the data ends early");
        }
    }

    Step NextStep() {
        std::uint16_t* counts = choice_[choiceContext_];
        const unsigned both = counts[0] + counts[1];
        const unsigned threshold = coder_.Threshold(both + 1);
        Step step;
        if (counts[0] > threshold) {
            coder_.Take(0, counts[0], both + 1);
            counts[0] = static_cast<std::uint16_t>(counts[0] + kChoiceStep);
            step = Step::kLiteral;
        } else if (both > threshold) {
            coder_.Take(counts[0], both, both + 1);
            counts[1] = static_cast<std::uint16_t>(counts[1] + kChoiceStep);
            step = Step::kMatch;
        } else {
            coder_.Take(both, both + 1, both + 1);
            return Step::kEnd;
        }
        if (both >= kChoiceLimit) {
            counts[0] = std::max<std::uint16_t>(counts[0] >> 1, 1);
            counts[1] = std::max<std::uint16_t>(counts[1] >> 1, 1);
        }
        choiceContext_ = ((choiceContext_ << 1) | (step == Step::kMatch ? 1 : 0)) & (kChoiceContexts - 1);
        return step;
    }

    // A symbol of a table with an escape; false on damage.
    template <unsigned N>
    bool Decode(EscapedTable<N>& table, std::uint16_t step, std::uint16_t limit, std::uint16_t cutoff,
                unsigned neighbours, unsigned& symbol) {
        const unsigned seenTotal = table.seen.Total();
        const unsigned total = seenTotal + table.escape;
        if (total == 0) return Damage("a symbol from an empty table");
        unsigned below;
        if (coder_.Threshold(total) >= seenTotal) {
            coder_.Take(seenTotal, total, total);
            const unsigned unseenTotal = table.unseen.Total();
            // Only a damaged stream escapes when every symbol has been seen.
            if (unseenTotal == 0) return Damage("an escape with every symbol seen");
            symbol = table.unseen.Find(coder_.Threshold(unseenTotal), below);
            coder_.Take(below, below + table.unseen.Count(symbol), unseenTotal);
            table.unseen.Clear(symbol);
            table.escape = table.unseen.Total() != 0 ? static_cast<std::uint16_t>(table.escape + step) : 0;
            // The symbols near a new one are likelier next (the writer's
            // range stops short of the last symbol).
            const unsigned from = symbol < neighbours ? 0 : symbol - neighbours;
            const unsigned to = std::min(symbol + neighbours, N - 1);
            for (unsigned i = from; i < to; ++i) {
                if (table.unseen.Count(i) != 0) table.unseen.Add(i, 1, limit);
            }
        } else {
            symbol = table.seen.Find(coder_.Threshold(total), below);
            coder_.Take(below, below + table.seen.Count(symbol), total);
        }
        table.seen.Add(symbol, step, limit);
        if (table.seen.Count(symbol) == cutoff) {
            table.escape = static_cast<std::uint16_t>(table.escape - (step < table.escape ? step : table.escape - 1));
        }
        return true;
    }

    bool DecodeMatch(unsigned& length, unsigned& distance) {
        // The distance slots open as the window fills: slot n holds the
        // distances less one from 2^(n-1) to 2^n - 1, the last one open
        // only as far as the bytes coded.
        while (coded_ > distanceCeiling_) {
            distances_.Add(openSlots_++, kDistanceStep, kDistanceLimit);
            distanceCeiling_ <<= 1;
        }
        const unsigned slotTotal = distances_.Total();
        unsigned below;
        const unsigned slot = distances_.Find(coder_.Threshold(slotTotal), below);
        coder_.Take(below, below + distances_.Count(slot), slotTotal);
        distances_.Add(slot, kDistanceStep, kDistanceLimit);
        unsigned position = slot;
        if (slot > 1) {
            const unsigned base = 1u << (slot - 1);
            const unsigned span = base == distanceCeiling_ >> 1 ? coded_ - base : base;
            if (span == 0 || span > 0x4000) return Damage("a distance beyond the window");
            const unsigned offset = coder_.Threshold(span);
            coder_.Take(offset, offset + 1, span);
            position = base + offset;
        }
        unsigned lengthSlot;
        if (!Decode(lengths_, kLengthStep, kLengthLimit, kLengthCutoff, kLengthNeighbours, lengthSlot)) return false;
        unsigned code = lengthSlot;
        if (lengthSlot == kShortLengthSlots - 1) {
            code = kLengths - 1;
        } else if (lengthSlot >= kShortLengthSlots) {
            const unsigned within = coder_.Threshold(kLengthsPerLongSlot);
            coder_.Take(within, within + 1, kLengthsPerLongSlot);
            code = ((lengthSlot - kShortLengthSlots) << kLengthBitsPerLongSlot) + within + kShortLengthSlots - 1;
        }
        length = code + kMinMatch;
        distance = position + 1;
        return true;
    }

    bool Damage(const char* words) {
        Fail(coder_.Consumed(), words);
        return false;
    }

    HaArithmeticDecoder coder_;
    std::uint16_t choice_[kChoiceContexts][2] = {};
    unsigned choiceContext_ = 0;
    EscapedTable<256> bytes_;
    EscapedTable<kLengthSlots> lengths_;
    CountTree<kDistanceSlots> distances_;
    unsigned openSlots_ = 1;
    unsigned distanceCeiling_ = 1;  // a power of two, at least the bytes coded
    unsigned coded_ = 0;            // bytes decoded, up to the window's size
};

}  // namespace

std::unique_ptr<Decoder> MakeHaAscDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<HaAscDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
