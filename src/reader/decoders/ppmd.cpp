// ZIP's method 98: PPMd, variant I revision 1, behind a two-byte header.
//
// The header's 16 bits: the model's order less one (bits 0-3, the order at
// least 2), its memory in MiB less one (bits 4-11), and what the model does
// when its memory runs out (bits 12-15: 0 starts it again, 1 cuts it down,
// 2 freezes it). Then a range-coded stream of symbols, each byte predicted
// by the longest context the model holds, escaping to shorter ones; an
// escape from the order-0 context ends the data.
//
// The model lives in one block of the header's size, allocated once: the
// text of recent bytes grows up from its start, contexts and symbol lists
// are cut in 12-byte units from its top end, and every reference is an
// offset into the block. Its every step must match the writer's, bit for
// bit, since the writer's model predicted each symbol; the structures
// (contexts, states, free-list nodes) share the units as the writer's do,
// so fields are read and written at byte offsets. Memory above kMaxMemory
// is declined (not checked), as LZMA's larger dictionaries are.
#include <algorithm>
#include <cstring>

#include "bit_input.h"
#include "methods.h"

namespace archives {
namespace detail {
namespace {

constexpr std::uint32_t kMaxMemory = 128u << 20;
constexpr unsigned kMinOrder = 2;
constexpr unsigned kMaxOrder = 16;
constexpr unsigned kRestart = 0;
constexpr unsigned kCutOff = 1;
constexpr unsigned kFreeze = 2;

constexpr std::uint32_t kUnitSize = 12;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr unsigned kIndexes = 4 + 4 + 4 + 26;
constexpr std::uint32_t kRangeTop = 1u << 24;
constexpr std::uint32_t kRangeBottom = 1u << 15;
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFFu;
constexpr std::uint8_t kFlagRescaled = 1u << 2;
constexpr std::uint8_t kFlagPrevHigh = 1u << 4;

constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr int kSymbolEnd = -1;
constexpr int kSymbolError = -2;

// A symbol of 40h or more sets the "high" flag bits: bit 3, and bit 4 for
// the symbol a context was made after.
constexpr unsigned HighBitsPrepared(unsigned symbol) { return symbol + 0xC0; }
constexpr unsigned HighFlag3(unsigned prepared) { return (prepared >> (8 - 3)) & (1u << 3); }
constexpr unsigned HighFlag4(unsigned prepared) { return (prepared >> (8 - 4)) & (1u << 4); }

// Byte offsets of the fields in a unit. A context: its count of symbols
// less one, flags, the sum of its frequencies, where its states lie, and its
// suffix (the context one order shorter). A context of one symbol holds
// that state in place, over the sum and the reference (kOneState). A state:
// symbol, frequency, successor (the context it leads to, or raw text). A
// free node: a stamp, the next free node, its units.
constexpr std::uint32_t kNumStats = 0;
constexpr std::uint32_t kFlags = 1;
constexpr std::uint32_t kSummFreq = 2;
constexpr std::uint32_t kStats = 4;
constexpr std::uint32_t kSuffix = 8;
constexpr std::uint32_t kOneState = 2;
constexpr std::uint32_t kSymbol = 0;
constexpr std::uint32_t kFreq = 1;
constexpr std::uint32_t kSuccessor = 2;
constexpr std::uint32_t kStateSize = 6;
constexpr std::uint32_t kStamp = 0;
constexpr std::uint32_t kNext = 4;
constexpr std::uint32_t kNodeUnits = 8;

struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
};

class PpmdDecoder final : public Decoder {
public:
    PpmdDecoder(ByteSource& source, const DecodeParams& params)
        : input_(source, params.storedSize), storedSize_(params.storedSize), size_(params.originalSize) {
        for (unsigned i = 0, k = 0; i < kIndexes; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            do {
                units2Index_[k++] = static_cast<std::uint8_t>(i);
            } while (--step);
            index2Units_[i] = static_cast<std::uint8_t>(k);
        }
        ns2BsIndex_[0] = 0;
        ns2BsIndex_[1] = 2;
        std::fill(ns2BsIndex_ + 2, ns2BsIndex_ + 11, 4);
        std::fill(ns2BsIndex_ + 11, ns2BsIndex_ + 256, 6);
        unsigned i = 0;
        for (; i < 5; ++i) ns2Index_[i] = static_cast<std::uint8_t>(i);
        for (unsigned m = i, k = 1; i < 260; ++i) {
            ns2Index_[i] = static_cast<std::uint8_t>(m);
            if (--k == 0) k = (++m) - 4;
        }
    }

    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        if (Damaged() || Declined()) return 0;
        if (!started_) {
            started_ = true;
            if (size_ == 0 && storedSize_ == 0) {
                finished_ = true;
                return 0;
            }
            if (!Start()) return 0;
        }
        std::size_t done = 0;
        while (done < size && produced_ < size_) {
            const int symbol = DecodeSymbol();
            if (extra_ > 0) return Failed(done, "the data ends early");
            if (symbol == kSymbolEnd) return Failed(done, "the data ends early");
            if (symbol < 0) return Failed(done, "invalid PPMd data");
            buffer[done++] = static_cast<unsigned char>(symbol);
            ++produced_;
        }
        if (produced_ == size_ && !finished_) {
            finished_ = true;
            // The writer ends with the end symbol, the coder's last bytes
            // and nothing after.
            const int symbol = DecodeSymbol();
            if (extra_ > 0) return Failed(done, "the data ends early");
            if (symbol != kSymbolEnd || code_ != 0 || input_.Left() != 0)
                return Failed(done, "more data than the header declares");
        }
        return done;
    }

private:
    // --------------------------------------------------------- the block

    std::uint8_t Get8(std::uint32_t at) const { return base_[at]; }
    void Set8(std::uint32_t at, unsigned value) { base_[at] = static_cast<std::uint8_t>(value); }
    std::uint16_t Get16(std::uint32_t at) const {
        std::uint16_t value;
        std::memcpy(&value, base_.get() + at, 2);
        return value;
    }
    void Set16(std::uint32_t at, unsigned value) {
        const auto v = static_cast<std::uint16_t>(value);
        std::memcpy(base_.get() + at, &v, 2);
    }
    std::uint32_t Get32(std::uint32_t at) const {
        std::uint32_t value;
        std::memcpy(&value, base_.get() + at, 4);
        return value;
    }
    void Set32(std::uint32_t at, std::uint32_t value) { std::memcpy(base_.get() + at, &value, 4); }
    void CopyUnits(std::uint32_t to, std::uint32_t from, unsigned units) {
        std::memmove(base_.get() + to, base_.get() + from, std::size_t{units} * kUnitSize);
    }

    // Context fields.
    unsigned NumStats(std::uint32_t c) const { return Get8(c + kNumStats); }
    void SetNumStats(std::uint32_t c, unsigned n) { Set8(c + kNumStats, n); }
    unsigned Flags(std::uint32_t c) const { return Get8(c + kFlags); }
    void SetFlags(std::uint32_t c, unsigned f) { Set8(c + kFlags, f); }
    unsigned SummFreq(std::uint32_t c) const { return Get16(c + kSummFreq); }
    void SetSummFreq(std::uint32_t c, unsigned v) { Set16(c + kSummFreq, v); }
    std::uint32_t Stats(std::uint32_t c) const { return Get32(c + kStats); }
    void SetStats(std::uint32_t c, std::uint32_t s) { Set32(c + kStats, s); }
    std::uint32_t Suffix(std::uint32_t c) const { return Get32(c + kSuffix); }
    void SetSuffix(std::uint32_t c, std::uint32_t s) { Set32(c + kSuffix, s); }
    static std::uint32_t OneState(std::uint32_t c) { return c + kOneState; }

    // State fields.
    unsigned Symbol(std::uint32_t s) const { return Get8(s + kSymbol); }
    void SetSymbol(std::uint32_t s, unsigned v) { Set8(s + kSymbol, v); }
    unsigned Freq(std::uint32_t s) const { return Get8(s + kFreq); }
    void SetFreq(std::uint32_t s, unsigned v) { Set8(s + kFreq, v); }
    std::uint32_t Successor(std::uint32_t s) const { return Get32(s + kSuccessor); }
    void SetSuccessor(std::uint32_t s, std::uint32_t v) { Set32(s + kSuccessor, v); }
    void CopyState(std::uint32_t to, std::uint32_t from) {
        std::memmove(base_.get() + to, base_.get() + from, kStateSize);
    }
    void SwapStates(std::uint32_t a, std::uint32_t b) {
        unsigned char saved[kStateSize];
        std::memcpy(saved, base_.get() + a, kStateSize);
        std::memmove(base_.get() + a, base_.get() + b, kStateSize);
        std::memcpy(base_.get() + b, saved, kStateSize);
    }
    static std::uint32_t StateAt(std::uint32_t stats, unsigned i) { return stats + i * kStateSize; }

    // ------------------------------------------------ units and free lists

    unsigned IndexToUnits(unsigned index) const { return index2Units_[index]; }
    unsigned UnitsToIndex(unsigned units) const { return units2Index_[units - 1]; }
    static std::uint32_t UnitsToBytes(unsigned units) { return units * kUnitSize; }

    void InsertNode(std::uint32_t node, unsigned index) {
        Set32(node + kStamp, kEmptyNode);
        Set32(node + kNext, freeList_[index]);
        Set32(node + kNodeUnits, IndexToUnits(index));
        freeList_[index] = node;
        ++stamps_[index];
    }

    std::uint32_t RemoveNode(unsigned index) {
        const std::uint32_t node = freeList_[index];
        freeList_[index] = Get32(node + kNext);
        --stamps_[index];
        return node;
    }

    void SplitBlock(std::uint32_t block, unsigned oldIndex, unsigned newIndex) {
        const unsigned units = IndexToUnits(oldIndex) - IndexToUnits(newIndex);
        block += UnitsToBytes(IndexToUnits(newIndex));
        unsigned index = UnitsToIndex(units);
        if (IndexToUnits(index) != units) {
            const unsigned k = IndexToUnits(--index);
            InsertNode(block + UnitsToBytes(k), units - k - 1);
        }
        InsertNode(block, index);
    }

    // Joins free blocks that lie side by side, and files them again.
    void GlueFreeBlocks() {
        glueCount_ = 1u << 13;
        std::fill(std::begin(stamps_), std::end(stamps_), 0u);
        // A guard: no free block runs on into the gap between the areas.
        if (loUnit_ != hiUnit_) Set32(loUnit_ + kStamp, 0);
        std::uint32_t head = 0;
        std::uint32_t linkAt = 0;  // where the chain's last link is written; 0: head
        const auto link = [&](std::uint32_t value) {
            if (linkAt == 0) {
                head = value;
            } else {
                Set32(linkAt, value);
            }
        };
        for (unsigned i = 0; i < kIndexes; ++i) {
            std::uint32_t next = freeList_[i];
            freeList_[i] = 0;
            while (next != 0) {
                const std::uint32_t node = next;
                std::uint32_t units = Get32(node + kNodeUnits);
                link(next);
                next = Get32(node + kNext);
                if (units != 0) {
                    linkAt = node + kNext;
                    for (;;) {
                        const std::uint32_t after = node + units * kUnitSize;
                        if (Get32(after + kStamp) != kEmptyNode) break;
                        units += Get32(after + kNodeUnits);
                        Set32(after + kNodeUnits, 0);
                        Set32(node + kNodeUnits, units);
                    }
                }
            }
        }
        link(0);
        while (head != 0) {
            std::uint32_t node = head;
            std::uint32_t units = Get32(node + kNodeUnits);
            head = Get32(node + kNext);
            if (units == 0) continue;
            for (; units > 128; units -= 128, node += UnitsToBytes(128)) InsertNode(node, kIndexes - 1);
            unsigned index = UnitsToIndex(units);
            if (IndexToUnits(index) != units) {
                const unsigned k = IndexToUnits(--index);
                InsertNode(node + UnitsToBytes(k), units - k - 1);
            }
            InsertNode(node, index);
        }
    }

    std::uint32_t AllocUnitsRare(unsigned index) {
        if (glueCount_ == 0) {
            GlueFreeBlocks();
            if (freeList_[index] != 0) return RemoveNode(index);
        }
        unsigned i = index;
        do {
            if (++i == kIndexes) {
                const std::uint32_t bytes = UnitsToBytes(IndexToUnits(index));
                --glueCount_;
                if (unitsStart_ - text_ > bytes) {
                    unitsStart_ -= bytes;
                    return unitsStart_;
                }
                return 0;
            }
        } while (freeList_[i] == 0);
        const std::uint32_t block = RemoveNode(i);
        SplitBlock(block, i, index);
        return block;
    }

    std::uint32_t AllocUnits(unsigned index) {
        if (freeList_[index] != 0) return RemoveNode(index);
        const std::uint32_t bytes = UnitsToBytes(IndexToUnits(index));
        if (hiUnit_ - loUnit_ >= bytes) {
            const std::uint32_t block = loUnit_;
            loUnit_ += bytes;
            return block;
        }
        return AllocUnitsRare(index);
    }

    std::uint32_t ShrinkUnits(std::uint32_t old, unsigned oldUnits, unsigned newUnits) {
        const unsigned i0 = UnitsToIndex(oldUnits);
        const unsigned i1 = UnitsToIndex(newUnits);
        if (i0 == i1) return old;
        if (freeList_[i1] != 0) {
            const std::uint32_t block = RemoveNode(i1);
            CopyUnits(block, old, newUnits);
            InsertNode(old, i0);
            return block;
        }
        SplitBlock(old, i0, i1);
        return old;
    }

    void FreeUnits(std::uint32_t block, unsigned units) { InsertNode(block, UnitsToIndex(units)); }

    void SpecialFreeUnit(std::uint32_t block) {
        if (block != unitsStart_) {
            InsertNode(block, 0);
        } else {
            unitsStart_ += kUnitSize;
        }
    }

    // Gives the free units at the bottom of the units' area back to the text.
    void ExpandTextArea() {
        std::uint32_t count[kIndexes] = {};
        if (loUnit_ != hiUnit_) Set32(loUnit_ + kStamp, 0);
        std::uint32_t node = unitsStart_;
        while (Get32(node + kStamp) == kEmptyNode) {
            const std::uint32_t units = Get32(node + kNodeUnits);
            if (units == 0 || units > 128) break;  // (never: free nodes hold 1 to 128 units)
            Set32(node + kStamp, 0);
            ++count[UnitsToIndex(units)];
            node += units * kUnitSize;
        }
        unitsStart_ = node;
        for (unsigned i = 0; i < kIndexes; ++i) {
            std::uint32_t left = count[i];
            if (left == 0) continue;
            stamps_[i] -= left;
            std::uint32_t linkAt = 0;  // 0: the list's head
            std::uint32_t n = freeList_[i];
            while (n != 0) {
                const std::uint32_t at = n;
                n = Get32(at + kNext);
                if (Get32(at + kStamp) != 0) {
                    linkAt = at + kNext;
                    continue;
                }
                if (linkAt == 0) {
                    freeList_[i] = n;
                } else {
                    Set32(linkAt, n);
                }
                if (--left == 0) break;
            }
        }
    }

    // ------------------------------------------------------------ the model

    void RestartModel() {
        std::fill(std::begin(freeList_), std::end(freeList_), 0u);
        std::fill(std::begin(stamps_), std::end(stamps_), 0u);
        text_ = 0;
        hiUnit_ = text_ + memory_;
        loUnit_ = unitsStart_ = hiUnit_ - memory_ / 8 / kUnitSize * 7 * kUnitSize;
        glueCount_ = 0;
        orderFall_ = maxOrder_;
        runLength_ = initRunLength_ = -static_cast<std::int32_t>(std::min(maxOrder_, 12u)) - 1;
        prevSuccess_ = 0;

        hiUnit_ -= kUnitSize;
        const std::uint32_t root = hiUnit_;
        const std::uint32_t stats = loUnit_;
        loUnit_ += UnitsToBytes(256 / 2);
        maxContext_ = minContext_ = root;
        foundState_ = stats;
        SetFlags(root, 0);
        SetNumStats(root, 255);
        SetSummFreq(root, 256 + 1);
        SetStats(root, stats);
        SetSuffix(root, 0);
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint32_t s = StateAt(stats, i);
            SetSymbol(s, i);
            SetFreq(s, 1);
            SetSuccessor(s, 0);
        }

        for (unsigned i = 0, m = 0; m < 25; ++m) {
            while (ns2Index_[i] == m) ++i;
            for (unsigned k = 0; k < 8; ++k) {
                const auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
                for (unsigned r = 0; r < 64; r += 8) binSumm_[m][k + r] = value;
            }
        }
        for (unsigned i = 0, m = 0; m < 24; ++m) {
            while (ns2Index_[i + 3] == m + 3) ++i;
            const auto summ = static_cast<std::uint16_t>((2 * i + 5) << (kPeriodBits - 4));
            for (See& see : see_[m]) see = {summ, kPeriodBits - 4, 7};
        }
        dummySee_ = {0, kPeriodBits, 64};
    }

    // A context's frequencies scaled down after symbols were removed from it;
    // its list of states shrunk to fit.
    void Refresh(std::uint32_t ctx, unsigned oldUnits, unsigned scale) {
        unsigned i = NumStats(ctx);
        std::uint32_t s = ShrinkUnits(Stats(ctx), oldUnits, (i + 2) >> 1);
        SetStats(ctx, s);
        scale |= SummFreq(ctx) >= (1u << 15) ? 1u : 0u;
        unsigned flags = HighBitsPrepared(Symbol(s));
        unsigned freq = Freq(s);
        unsigned escFreq = SummFreq(ctx) - freq;
        freq = (freq + scale) >> scale;
        unsigned sumFreq = freq;
        SetFreq(s, freq);
        do {
            s += kStateSize;
            freq = Freq(s);
            escFreq -= freq;
            freq = (freq + scale) >> scale;
            sumFreq += freq;
            SetFreq(s, freq);
            flags |= HighBitsPrepared(Symbol(s));
        } while (--i);
        SetSummFreq(ctx, sumFreq + ((escFreq + scale) >> scale));
        SetFlags(ctx, (Flags(ctx) & (kFlagPrevHigh + kFlagRescaled * scale)) + HighFlag3(flags));
    }

    // Drops successors past the order and raw ones, and contexts left with
    // none; moves lists near the units' start up.
    std::uint32_t CutOff(std::uint32_t ctx, unsigned order) {
        int ns = static_cast<int>(NumStats(ctx));
        if (ns == 0) {
            const std::uint32_t s = OneState(ctx);
            std::uint32_t successor = Successor(s);
            if (successor >= unitsStart_) {
                successor = order < maxOrder_ ? CutOff(successor, order + 1) : 0;
                SetSuccessor(s, successor);
                if (successor != 0 || order <= 9) return ctx;
            }
            SpecialFreeUnit(ctx);
            return 0;
        }
        const unsigned units = (static_cast<unsigned>(ns) + 2) >> 1;
        std::uint32_t stats = Stats(ctx);
        {
            const unsigned index = UnitsToIndex(units);
            if (stats - unitsStart_ <= (1u << 14) && stats <= freeList_[index]) {
                const std::uint32_t moved = RemoveNode(index);
                SetStats(ctx, moved);
                CopyUnits(moved, stats, units);
                if (stats != unitsStart_) {
                    InsertNode(stats, index);
                } else {
                    unitsStart_ += UnitsToBytes(IndexToUnits(index));
                }
                stats = moved;
            }
        }
        for (int at = ns; at >= 0; --at) {
            const std::uint32_t s = StateAt(stats, static_cast<unsigned>(at));
            const std::uint32_t successor = Successor(s);
            if (successor < unitsStart_) {
                const std::uint32_t last = StateAt(stats, static_cast<unsigned>(ns--));
                if (order != 0) {
                    if (s != last) CopyState(s, last);
                } else {
                    SwapStates(s, last);
                    SetSuccessor(last, 0);
                }
            } else {
                SetSuccessor(s, order < maxOrder_ ? CutOff(successor, order + 1) : 0);
            }
        }
        if (ns != static_cast<int>(NumStats(ctx)) && order != 0) {
            if (ns < 0) {
                FreeUnits(stats, units);
                SpecialFreeUnit(ctx);
                return 0;
            }
            SetNumStats(ctx, static_cast<unsigned>(ns));
            if (ns == 0) {
                const unsigned symbol = Symbol(stats);
                SetFlags(ctx, (Flags(ctx) & kFlagPrevHigh) + HighFlag3(HighBitsPrepared(symbol)));
                const std::uint32_t one = OneState(ctx);
                SetSymbol(one, symbol);
                SetFreq(one, (Freq(stats) + 11) >> 3);
                SetSuccessor(one, Successor(stats));
                FreeUnits(stats, units);
            } else {
                Refresh(ctx, units, SummFreq(ctx) > 16 * static_cast<unsigned>(ns) ? 1 : 0);
            }
        }
        return ctx;
    }

    std::uint32_t UsedMemory() const {
        std::uint32_t units = 0;
        for (unsigned i = 0; i < kIndexes; ++i) units += stamps_[i] * IndexToUnits(i);
        return memory_ - (hiUnit_ - loUnit_) - (unitsStart_ - text_) - UnitsToBytes(units);
    }

    // Out of memory while the model grew: the symbols added since
    // MaxContext are taken back, then the model starts again or is cut down.
    void RestoreModel(std::uint32_t failed) {
        text_ = 0;
        std::uint32_t c = maxContext_;
        for (; c != failed; c = Suffix(c)) {
            SetNumStats(c, NumStats(c) - 1);
            if (NumStats(c) == 0) {
                const std::uint32_t s = Stats(c);
                SetFlags(c, (Flags(c) & kFlagPrevHigh) + HighFlag3(HighBitsPrepared(Symbol(s))));
                const std::uint32_t one = OneState(c);
                const unsigned symbol = Symbol(s);
                const unsigned freq = (Freq(s) + 11) >> 3;
                const std::uint32_t successor = Successor(s);
                SetSymbol(one, symbol);
                SetFreq(one, freq);
                SetSuccessor(one, successor);
                SpecialFreeUnit(s);
            } else {
                Refresh(c, (NumStats(c) + 3) >> 1, 0);
            }
        }
        for (; c != minContext_; c = Suffix(c)) {
            if (NumStats(c) == 0) {
                const std::uint32_t one = OneState(c);
                SetFreq(one, (Freq(one) + 1) >> 1);
            } else {
                SetSummFreq(c, SummFreq(c) + 4);
                if (SummFreq(c) > 128 + 4 * NumStats(c)) Refresh(c, (NumStats(c) + 2) >> 1, 1);
            }
        }
        if (restoreMethod_ == kRestart || UsedMemory() < (memory_ >> 1)) {
            RestartModel();
        } else {
            while (Suffix(maxContext_) != 0) maxContext_ = Suffix(maxContext_);
            do {
                CutOff(maxContext_, 0);
                ExpandTextArea();
            } while (UsedMemory() > 3 * (memory_ >> 2));
            glueCount_ = 0;
            orderFall_ = maxOrder_;
        }
        minContext_ = maxContext_;
    }

    // Contexts of one state each, from `c` up to the found state's order,
    // leading through the text the found state points into.
    std::uint32_t CreateSuccessors(bool skip, std::uint32_t s1, std::uint32_t c) {
        const std::uint32_t upBranch = Successor(foundState_);
        std::uint32_t states[kMaxOrder + 1];
        unsigned count = 0;
        if (!skip) states[count++] = foundState_;
        while (Suffix(c) != 0) {
            c = Suffix(c);
            std::uint32_t s;
            if (s1 != 0) {
                s = s1;
                s1 = 0;
            } else if (NumStats(c) != 0) {
                const unsigned symbol = Symbol(foundState_);
                s = Stats(c);
                while (Symbol(s) != symbol) s += kStateSize;
                if (Freq(s) < kMaxFreq - 9) {
                    SetFreq(s, Freq(s) + 1);
                    SetSummFreq(c, SummFreq(c) + 1);
                }
            } else {
                s = OneState(c);
                SetFreq(s, Freq(s) + ((NumStats(Suffix(c)) == 0 ? 1u : 0u) & (Freq(s) < 24 ? 1u : 0u)));
            }
            const std::uint32_t successor = Successor(s);
            if (successor != upBranch) {
                c = successor;
                if (count == 0) return c;
                break;
            }
            if (count == kMaxOrder + 1) return 0;  // (never: contexts are at most kMaxOrder deep)
            states[count++] = s;
        }
        const unsigned newSymbol = Get8(upBranch);
        const std::uint32_t nextText = upBranch + 1;
        const unsigned flags = HighFlag4(HighBitsPrepared(Symbol(foundState_))) + HighFlag3(HighBitsPrepared(newSymbol));
        unsigned newFreq;
        if (NumStats(c) == 0) {
            newFreq = Freq(OneState(c));
        } else {
            std::uint32_t s = Stats(c);
            while (Symbol(s) != newSymbol) s += kStateSize;
            const std::uint32_t cf = Freq(s) - 1u;
            std::uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
            if (s0 == 0) s0 = 1;  // (never in a model the writer built)
            newFreq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u) : ((cf + 2 * s0 - 3) / s0));
        }
        do {
            std::uint32_t c1;
            if (hiUnit_ != loUnit_) {
                hiUnit_ -= kUnitSize;
                c1 = hiUnit_;
            } else if (freeList_[0] != 0) {
                c1 = RemoveNode(0);
            } else {
                c1 = AllocUnitsRare(0);
                if (c1 == 0) return 0;
            }
            SetFlags(c1, flags);
            SetNumStats(c1, 0);
            const std::uint32_t one = OneState(c1);
            SetSymbol(one, newSymbol);
            SetFreq(one, newFreq);
            SetSuccessor(one, nextText);
            SetSuffix(c1, c);
            SetSuccessor(states[--count], c1);
            c = c1;
        } while (count != 0);
        return c;
    }

    std::uint32_t ReduceOrder(std::uint32_t s1, std::uint32_t c) {
        std::uint32_t s = 0;
        const std::uint32_t start = c;
        const std::uint32_t upBranch = text_;
        SetSuccessor(foundState_, upBranch);
        ++orderFall_;
        for (;;) {
            if (s1 != 0) {
                c = Suffix(c);
                s = s1;
                s1 = 0;
            } else {
                if (Suffix(c) == 0) return c;
                c = Suffix(c);
                if (NumStats(c) != 0) {
                    const unsigned symbol = Symbol(foundState_);
                    s = Stats(c);
                    while (Symbol(s) != symbol) s += kStateSize;
                    if (Freq(s) < kMaxFreq - 9) {
                        SetFreq(s, Freq(s) + 2);
                        SetSummFreq(c, SummFreq(c) + 2);
                    }
                } else {
                    s = OneState(c);
                    SetFreq(s, Freq(s) + (Freq(s) < 32 ? 1 : 0));
                }
            }
            if (Successor(s) != 0) break;
            SetSuccessor(s, upBranch);
            ++orderFall_;
        }
        if (Successor(s) <= upBranch) {
            const std::uint32_t found = foundState_;
            foundState_ = s;
            const std::uint32_t successor = CreateSuccessors(false, 0, c);
            SetSuccessor(s, successor);
            foundState_ = found;
        }
        const std::uint32_t successor = Successor(s);
        if (orderFall_ == 1 && start == maxContext_) {
            SetSuccessor(foundState_, successor);
            --text_;
        }
        return successor;
    }

    void UpdateModel() {
        std::uint32_t minSuccessor = Successor(foundState_);
        const unsigned fFreq = Freq(foundState_);
        const unsigned fSymbol = Symbol(foundState_);
        std::uint32_t maxSuccessor;
        std::uint32_t s = 0;
        if (fFreq < kMaxFreq / 4 && Suffix(minContext_) != 0) {
            const std::uint32_t c = Suffix(minContext_);
            if (NumStats(c) == 0) {
                s = OneState(c);
                if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
            } else {
                s = Stats(c);
                if (Symbol(s) != fSymbol) {
                    do {
                        s += kStateSize;
                    } while (Symbol(s) != fSymbol);
                    if (Freq(s) >= Freq(s - kStateSize)) {
                        SwapStates(s, s - kStateSize);
                        s -= kStateSize;
                    }
                }
                if (Freq(s) < kMaxFreq - 9) {
                    SetFreq(s, Freq(s) + 2);
                    SetSummFreq(c, SummFreq(c) + 2);
                }
            }
        }
        std::uint32_t c = maxContext_;
        if (orderFall_ == 0 && minSuccessor != 0) {
            const std::uint32_t cs = CreateSuccessors(true, s, minContext_);
            if (cs == 0) {
                SetSuccessor(foundState_, 0);
                return RestoreModel(c);
            }
            SetSuccessor(foundState_, cs);
            minContext_ = maxContext_ = cs;
            return;
        }
        Set8(text_, fSymbol);
        ++text_;
        if (text_ >= unitsStart_) return RestoreModel(c);
        maxSuccessor = text_;
        if (minSuccessor == 0) {
            const std::uint32_t cs = ReduceOrder(s, minContext_);
            if (cs == 0) return RestoreModel(c);
            minSuccessor = cs;
        } else if (minSuccessor < unitsStart_) {
            const std::uint32_t cs = CreateSuccessors(false, s, minContext_);
            if (cs == 0) return RestoreModel(c);
            minSuccessor = cs;
        }
        if (--orderFall_ == 0) {
            maxSuccessor = minSuccessor;
            if (maxContext_ != minContext_) --text_;
        }

        const unsigned flag = HighFlag3(HighBitsPrepared(fSymbol));
        const unsigned ns = NumStats(minContext_);
        const std::uint32_t s0 = SummFreq(minContext_) - ns - fFreq;
        for (; c != minContext_; c = Suffix(c)) {
            const unsigned ns1 = NumStats(c);
            std::uint32_t sum;
            if (ns1 != 0) {
                if ((ns1 & 1) != 0) {
                    // The list grows into one more unit.
                    const unsigned oldUnits = (ns1 + 1) >> 1;
                    const unsigned i = UnitsToIndex(oldUnits);
                    if (i != UnitsToIndex(oldUnits + 1)) {
                        const std::uint32_t block = AllocUnits(i + 1);
                        if (block == 0) return RestoreModel(c);
                        const std::uint32_t old = Stats(c);
                        CopyUnits(block, old, oldUnits);
                        InsertNode(old, i);
                        SetStats(c, block);
                    }
                }
                sum = SummFreq(c);
                sum += (3 * ns1 + 1 < ns) ? 1 : 0;
            } else {
                const std::uint32_t list = AllocUnits(0);
                if (list == 0) return RestoreModel(c);
                const std::uint32_t one = OneState(c);
                unsigned freq = Freq(one);
                SetSymbol(list, Symbol(one));
                SetSuccessor(list, Successor(one));
                SetStats(c, list);
                freq = freq < kMaxFreq / 4 - 1 ? freq << 1 : kMaxFreq - 4;
                SetFreq(list, freq);
                sum = freq + initEsc_ + (ns > 2 ? 1 : 0);
            }
            const std::uint32_t added = StateAt(Stats(c), ns1 + 1);
            std::uint32_t cf = 2 * (sum + 6) * fFreq;
            const std::uint32_t sf = s0 + sum;
            SetSymbol(added, fSymbol);
            SetNumStats(c, ns1 + 1);
            SetSuccessor(added, maxSuccessor);
            SetFlags(c, Flags(c) | flag);
            if (cf < 6 * sf) {
                cf = 1u + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
                sum += 4;
            } else {
                cf = 4u + (cf > 9 * sf ? 1 : 0) + (cf > 12 * sf ? 1 : 0) + (cf > 15 * sf ? 1 : 0);
                sum += cf;
            }
            SetSummFreq(c, sum);
            SetFreq(added, cf);
        }
        maxContext_ = minContext_ = minSuccessor;
    }

    void Rescale() {
        const std::uint32_t stats = Stats(minContext_);
        std::uint32_t s = foundState_;
        // The found state to the front.
        if (s != stats) {
            unsigned char saved[kStateSize];
            std::memcpy(saved, base_.get() + s, kStateSize);
            for (; s != stats; s -= kStateSize) CopyState(s, s - kStateSize);
            std::memcpy(base_.get() + s, saved, kStateSize);
        }
        unsigned sumFreq = Freq(s);
        unsigned escFreq = SummFreq(minContext_) - sumFreq;
        const unsigned adder = orderFall_ != 0 ? 1 : 0;
        sumFreq = (sumFreq + 4 + adder) >> 1;
        unsigned i = NumStats(minContext_);
        SetFreq(s, sumFreq);
        do {
            s += kStateSize;
            unsigned freq = Freq(s);
            escFreq -= freq;
            freq = (freq + adder) >> 1;
            sumFreq += freq;
            SetFreq(s, freq);
            if (freq > Freq(s - kStateSize)) {
                // Kept in order of frequency.
                unsigned char saved[kStateSize];
                std::memcpy(saved, base_.get() + s, kStateSize);
                std::uint32_t s1 = s;
                do {
                    CopyState(s1, s1 - kStateSize);
                    s1 -= kStateSize;
                } while (s1 != stats && freq > Freq(s1 - kStateSize));
                std::memcpy(base_.get() + s1, saved, kStateSize);
            }
        } while (--i);
        if (Freq(s) == 0) {
            unsigned zeros = 0;
            do {
                ++zeros;
                s -= kStateSize;
            } while (Freq(s) == 0);
            escFreq += zeros;
            const unsigned numStats = NumStats(minContext_);
            const unsigned numStatsNew = numStats - zeros;
            SetNumStats(minContext_, numStatsNew);
            const unsigned n0 = (numStats + 2) >> 1;
            if (numStatsNew == 0) {
                if (escFreq == 0) escFreq = 1;  // (never: at least the zeros' count)
                unsigned freq = (2 * Freq(stats) + escFreq - 1) / escFreq;
                if (freq > kMaxFreq / 3) freq = kMaxFreq / 3;
                SetFlags(minContext_, (Flags(minContext_) & kFlagPrevHigh) + HighFlag3(HighBitsPrepared(Symbol(stats))));
                const std::uint32_t one = OneState(minContext_);
                CopyState(one, stats);
                SetFreq(one, freq);
                foundState_ = one;
                InsertNode(stats, UnitsToIndex(n0));
                return;
            }
            const unsigned n1 = (numStatsNew + 2) >> 1;
            if (n0 != n1) SetStats(minContext_, ShrinkUnits(stats, n0, n1));
        }
        SetSummFreq(minContext_, sumFreq + escFreq - (escFreq >> 1));
        SetFlags(minContext_, Flags(minContext_) | kFlagRescaled);
        foundState_ = Stats(minContext_);
    }

    See* MakeEscFreq(unsigned numMasked, std::uint32_t& escFreq) {
        const unsigned numStats = NumStats(minContext_);
        if (numStats == 0xFF) {
            escFreq = 1;
            return &dummySee_;
        }
        See* see = &see_[ns2Index_[numStats + 2] - 3]
                        [(SummFreq(minContext_) > 11 * (numStats + 1) ? 1 : 0) +
                         2 * (2 * numStats < NumStats(Suffix(minContext_)) + numMasked ? 1 : 0) + Flags(minContext_)];
        const unsigned summ = see->summ;
        const unsigned r = summ >> see->shift;
        see->summ = static_cast<std::uint16_t>(summ - r);
        escFreq = r + (r == 0 ? 1 : 0);
        return see;
    }

    static void UpdateSee(See* see) {
        if (see->shift < kPeriodBits && --see->count == 0) {
            see->summ = static_cast<std::uint16_t>(see->summ << 1);
            see->count = static_cast<std::uint8_t>(3u << see->shift++);
        }
    }

    void NextContext() {
        const std::uint32_t c = Successor(foundState_);
        if (orderFall_ == 0 && c >= unitsStart_) {
            maxContext_ = minContext_ = c;
        } else {
            UpdateModel();
        }
    }

    void Update1() {
        std::uint32_t s = foundState_;
        const unsigned freq = Freq(s) + 4;
        SetSummFreq(minContext_, SummFreq(minContext_) + 4);
        SetFreq(s, freq);
        if (freq > Freq(s - kStateSize)) {
            SwapStates(s, s - kStateSize);
            foundState_ = s -= kStateSize;
            if (freq > kMaxFreq) Rescale();
        }
        NextContext();
    }

    void Update1First() {
        const std::uint32_t s = foundState_;
        const unsigned freq = Freq(s);
        const unsigned summFreq = SummFreq(minContext_);
        prevSuccess_ = 2 * freq >= summFreq ? 1 : 0;
        runLength_ += static_cast<std::int32_t>(prevSuccess_);
        SetSummFreq(minContext_, summFreq + 4);
        SetFreq(s, freq + 4);
        if (freq + 4 > kMaxFreq) Rescale();
        NextContext();
    }

    void Update2() {
        const std::uint32_t s = foundState_;
        const unsigned freq = Freq(s) + 4;
        runLength_ = initRunLength_;
        SetSummFreq(minContext_, SummFreq(minContext_) + 4);
        SetFreq(s, freq);
        if (freq > kMaxFreq) Rescale();
        UpdateModel();
    }

    // ------------------------------------------------------ range decoding

    unsigned NextByte() {
        if (input_.Ensure(1) == 0) {
            ++extra_;
            return 0;
        }
        return *input_.next++;
    }

    void Normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kRangeTop) {
                if (range_ >= kRangeBottom) return;
                range_ = (0 - low_) & (kRangeBottom - 1);
            }
            code_ = (code_ << 8) | NextByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    std::uint32_t Threshold(std::uint32_t total) {
        range_ /= total;
        return code_ / range_;
    }

    void DecodeRange(std::uint32_t start, std::uint32_t size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
    }

    int DecodeSymbol() {
        unsigned char mask[256];
        if (NumStats(minContext_) != 0) {
            std::uint32_t s = Stats(minContext_);
            std::uint32_t summFreq = SummFreq(minContext_);
            if (summFreq > range_) summFreq = range_;
            std::uint32_t count = Threshold(summFreq);
            std::uint32_t hiCount = count;
            if (static_cast<std::int32_t>(count -= Freq(s)) < 0) {
                DecodeRange(0, Freq(s));
                Normalize();
                foundState_ = s;
                const unsigned symbol = Symbol(s);
                Update1First();
                return static_cast<int>(symbol);
            }
            prevSuccess_ = 0;
            unsigned i = NumStats(minContext_);
            do {
                s += kStateSize;
                if (static_cast<std::int32_t>(count -= Freq(s)) < 0) {
                    DecodeRange((hiCount - count) - Freq(s), Freq(s));
                    Normalize();
                    foundState_ = s;
                    const unsigned symbol = Symbol(s);
                    Update1();
                    return static_cast<int>(symbol);
                }
            } while (--i);
            if (hiCount >= summFreq) return kSymbolError;
            hiCount -= count;
            DecodeRange(hiCount, summFreq - hiCount);
            std::memset(mask, 0xFF, sizeof mask);
            const std::uint32_t stats = Stats(minContext_);
            for (unsigned k = 0; k <= NumStats(minContext_); ++k) mask[Symbol(StateAt(stats, k))] = 0;
        } else {
            const std::uint32_t s = OneState(minContext_);
            const unsigned column = prevSuccess_ + ((static_cast<std::uint32_t>(runLength_) >> 26) & 0x20) +
                                    ns2BsIndex_[NumStats(Suffix(minContext_))] + Flags(minContext_);
            std::uint16_t& probability = binSumm_[ns2Index_[Freq(s) - 1]][column];
            std::uint32_t p = probability;
            const std::uint32_t size0 = (range_ >> 14) * p;
            p = p - ((p + (1u << (kPeriodBits - 2))) >> kPeriodBits);
            if (code_ < size0) {
                probability = static_cast<std::uint16_t>(p + (1u << kIntBits));
                range_ = size0;
                Normalize();
                const unsigned freq = Freq(s);
                const std::uint32_t c = Successor(s);
                const unsigned symbol = Symbol(s);
                foundState_ = s;
                prevSuccess_ = 1;
                ++runLength_;
                SetFreq(s, freq + (freq < 196 ? 1 : 0));
                if (orderFall_ == 0 && c >= unitsStart_) {
                    maxContext_ = minContext_ = c;
                } else {
                    UpdateModel();
                }
                return static_cast<int>(symbol);
            }
            probability = static_cast<std::uint16_t>(p);
            initEsc_ = kExpEscape[p >> 10];
            low_ += size0;
            code_ -= size0;
            range_ = (range_ & ~(kBinScale - 1)) - size0;
            std::memset(mask, 0xFF, sizeof mask);
            mask[Symbol(s)] = 0;
            prevSuccess_ = 0;
        }
        for (;;) {
            Normalize();
            std::uint32_t mc = minContext_;
            const unsigned numMasked = NumStats(mc);
            do {
                ++orderFall_;
                if (Suffix(mc) == 0) return kSymbolEnd;
                mc = Suffix(mc);
            } while (NumStats(mc) == numMasked);
            const std::uint32_t stats = Stats(mc);
            const unsigned states = NumStats(mc) + 1;
            std::uint32_t hiCount = 0;
            for (unsigned k = 0; k < states; ++k) {
                const std::uint32_t st = StateAt(stats, k);
                hiCount += Freq(st) & mask[Symbol(st)];
            }
            minContext_ = mc;
            std::uint32_t freqSum;
            See* see = MakeEscFreq(numMasked, freqSum);
            freqSum += hiCount;
            std::uint32_t total = freqSum;
            if (total > range_) total = range_;
            std::uint32_t count = Threshold(total);
            if (count < hiCount) {
                std::uint32_t s = stats;
                hiCount = count;
                for (;;) {
                    count -= Freq(s) & mask[Symbol(s)];
                    s += kStateSize;
                    if (static_cast<std::int32_t>(count) < 0) break;
                }
                s -= kStateSize;
                DecodeRange((hiCount - count) - Freq(s), Freq(s));
                Normalize();
                UpdateSee(see);
                foundState_ = s;
                const unsigned symbol = Symbol(s);
                Update2();
                return static_cast<int>(symbol);
            }
            if (count >= total) return kSymbolError;
            DecodeRange(hiCount, total - hiCount);
            see->summ = static_cast<std::uint16_t>(see->summ + freqSum);
            for (unsigned k = 0; k < states; ++k) mask[Symbol(StateAt(stats, k))] = 0;
        }
    }

    // ------------------------------------------------------------ the start

    bool Start() {
        const unsigned low = NextByte();
        const unsigned high = NextByte();
        if (extra_ > 0) return Refused("the data ends early");
        const unsigned header = low | high << 8;
        maxOrder_ = (header & 0xF) + 1;
        const std::uint32_t megabytes = ((header >> 4) & 0xFF) + 1;
        restoreMethod_ = header >> 12;
        if (maxOrder_ < kMinOrder) return Refused("a PPMd order below 2");
        if (restoreMethod_ == kFreeze) return Decline("PPMd's freezing model (restoration method 2)"), false;
        if (restoreMethod_ != kRestart && restoreMethod_ != kCutOff) return Refused("an unknown PPMd restoration method");
        memory_ = megabytes << 20;
        if (memory_ > kMaxMemory) {
            Decline("a PPMd model of " + std::to_string(megabytes) + " MiB, more than " +
                    std::to_string(kMaxMemory >> 20) + " MiB");
            return false;
        }
        // Not cleared: the model writes each byte before it reads it, so
        // pages are touched only as the model grows.
        base_.reset(new unsigned char[memory_]);
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
        if (extra_ > 0) return Refused("the data ends early");
        if (code_ == 0xFFFFFFFFu) return Refused("invalid PPMd data");
        RestartModel();
        return true;
    }

    // Damage found before the first symbol: the model is never started.
    bool Refused(const char* words) {
        Fail(input_.Consumed(), words);
        return false;
    }

    std::size_t Failed(std::size_t done, const char* words) {
        Fail(input_.Consumed(), words);
        return done;
    }

    ByteInput input_;
    const std::uint64_t storedSize_;
    const std::uint64_t size_;
    std::uint64_t produced_ = 0;
    std::uint64_t extra_ = 0;  // bytes the coder asked for past the stored data
    bool started_ = false;
    bool finished_ = false;

    std::unique_ptr<unsigned char[]> base_;
    std::uint32_t memory_ = 0;
    unsigned maxOrder_ = 0;
    unsigned restoreMethod_ = 0;

    std::uint32_t minContext_ = 0, maxContext_ = 0, foundState_ = 0;
    unsigned orderFall_ = 0, initEsc_ = 0, prevSuccess_ = 0;
    std::int32_t runLength_ = 0, initRunLength_ = 0;
    std::uint32_t glueCount_ = 0;
    std::uint32_t loUnit_ = 0, hiUnit_ = 0, text_ = 0, unitsStart_ = 0;

    std::uint32_t range_ = 0xFFFFFFFFu, code_ = 0, low_ = 0;

    std::uint8_t index2Units_[kIndexes];
    std::uint8_t units2Index_[128];
    std::uint32_t freeList_[kIndexes] = {};
    std::uint32_t stamps_[kIndexes] = {};
    std::uint8_t ns2BsIndex_[256];
    std::uint8_t ns2Index_[260];
    See dummySee_{};
    See see_[24][32];
    std::uint16_t binSumm_[25][64];
};

}  // namespace

std::unique_ptr<Decoder> MakePpmdDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<PpmdDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
