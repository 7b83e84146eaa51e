// UC2's method ("ultra"): LZ77 over a 64 KiB window, coded in blocks of
// canonical Huffman codes of at most 13 bits. The bits come from the top of
// 16-bit little-endian words.
//
// The stream is blocks, each opened by a 1 bit (a 0 bit ends the stream),
// then its code: a 0 bit for the writer's default lengths, or a 1 bit, two
// bits saying which rarely used symbols have lengths (the control bytes but
// tab, line feed, form feed and return; the bytes 128-255), fifteen 3-bit
// lengths of a small code, and through that code each length as a step from
// the length the symbol had in the block before (with a code for runs of
// the step before it). One code holds the 256 literals and 60 distance
// symbols, a second the 28 length symbols. A distance of 64001 ends the
// block. The window starts with a master (512 zero bytes where there is
// none); a delta filter, where the method has one, is undone on the output,
// and the checksum is of the bytes before that.
#include "uc2_ultra.h"

#include <array>
#include <cstring>
#include <string>

#include "bit_input.h"
#include "checksums.h"
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kMaxCodeBits = 13;
constexpr unsigned kLiterals = 256;
constexpr unsigned kDistanceSymbols = 60;
constexpr unsigned kLengthSymbols = 28;
constexpr unsigned kMainSymbols = kLiterals + kDistanceSymbols;
constexpr unsigned kAllSymbols = kMainSymbols + kLengthSymbols;
// The symbols whose lengths a block may leave out: the control bytes but
// 9, 10, 12 and 13; the bytes 128-255.
constexpr unsigned kControlBytes = 32;
constexpr unsigned kRareControls = 28;
constexpr unsigned kHighBytes = 128;
// The small code that carries the lengths: steps 0-13, and a run.
constexpr unsigned kSteps = kMaxCodeBits + 1;
constexpr unsigned kRunCode = kSteps;
constexpr unsigned kTreeSymbols = kSteps + 1;
constexpr unsigned kTreeLengthBits = 3;
constexpr unsigned kShortestRun = 6;

constexpr std::size_t kEndOfBlock = 64001;
constexpr unsigned kWindowBits = 16;
constexpr unsigned kLongestMatch = 2715 + (1u << 15) - 1;

// Lengths 0-13 in the order a step from `previous` names them: the nearest
// first, the shorter of two as near, where 0 (no code) counts as 14.
constexpr std::uint8_t LengthOfRank(int rank) { return static_cast<std::uint8_t>(rank == kSteps ? 0 : rank); }
constexpr std::array<std::array<std::uint8_t, kSteps>, kSteps> MakeStepOrder() {
    std::array<std::array<std::uint8_t, kSteps>, kSteps> order{};
    for (unsigned previous = 0; previous < kSteps; ++previous) {
        const int from = previous == 0 ? static_cast<int>(kSteps) : static_cast<int>(previous);
        unsigned next = 0;
        order[previous][next++] = LengthOfRank(from);
        for (int distance = 1; distance < static_cast<int>(kSteps); ++distance) {
            if (from - distance >= 1) order[previous][next++] = LengthOfRank(from - distance);
            if (from + distance <= static_cast<int>(kSteps)) order[previous][next++] = LengthOfRank(from + distance);
        }
    }
    return order;
}
constexpr auto kStepOrder = MakeStepOrder();

// The lengths a block with the default code has, and every symbol's
// "previous" length at the stream's start.
constexpr std::array<std::uint8_t, kAllSymbols> MakeDefaultLengths() {
    std::array<std::uint8_t, kAllSymbols> lengths{};
    for (unsigned i = 0; i < kAllSymbols; ++i) {
        lengths[i] = i < 32 ? 9 : i < 128 ? 8 : i < 256 ? 10 : i < 272 ? 6 : i < 284 ? 7 : i < 290 ? 8 : i < 300 ? 9 : i < 316 ? 10 : i < 325 ? 4 : i < 334 ? 5 : 6;
    }
    // Line feed, form feed, blank, full stop, colon and backslash.
    for (const unsigned common : {10u, 12u, 32u, 46u, 58u, 92u}) lengths[common] = 7;
    return lengths;
}
constexpr auto kDefaultLengths = MakeDefaultLengths();

bool IsRareControl(unsigned symbol) {
    return symbol < kControlBytes && symbol != 9 && symbol != 10 && symbol != 12 && symbol != 13;
}

// A canonical code looked up by its 13 bits: each entry the symbol (bits
// 0-8) and its code's length (bits 12-15); 0 where no code starts so.
class Uc2Code {
public:
    // False when the lengths oversubscribe the code space; an incomplete
    // code is taken (the writer's default one is), its gaps damage if met.
    bool Build(const std::uint8_t* lengths, unsigned count) {
        std::size_t next = 0;
        for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
            const std::size_t span = std::size_t{1} << (kMaxCodeBits - length);
            for (unsigned symbol = 0; symbol < count; ++symbol) {
                if (lengths[symbol] != length) continue;
                if (next + span > table_.size()) return false;
                const auto entry = static_cast<std::uint16_t>(symbol | length << 12);
                for (std::size_t i = 0; i < span; ++i) table_[next + i] = entry;
                next += span;
            }
        }
        std::fill(table_.begin() + static_cast<std::ptrdiff_t>(next), table_.end(), std::uint16_t{0});
        return true;
    }
    std::uint16_t Entry(std::uint32_t top13) const { return table_[top13]; }

private:
    std::array<std::uint16_t, std::size_t{1} << kMaxCodeBits> table_{};
};

class UltraCore final : public RingDecoder {
public:
    UltraCore(ByteSource& source, const DecodeParams& params, std::string_view master, bool sizeIsBound)
        : RingDecoder(source, params, kWindowBits, kLongestMatch, 0), bits_(input_), sizeIsBound_(sizeIsBound) {
        // The master ends where the output starts; a match reaches back
        // into it as into the bytes before.
        unsigned char* ring = RingBytes();
        const std::size_t mask = RingMask();
        for (std::size_t i = 0; i < master.size(); ++i) {
            ring[(i - master.size()) & mask] = static_cast<unsigned char>(master[i]);
        }
        previous_ = kDefaultLengths;
    }

private:
    void Produce() override {
        const std::uint64_t limit = Limit();
        while (produced_ < limit) {
            if (!inBlock_) {
                if (!StartBlock()) return;
                continue;
            }
            bits_.Refill();
            const std::uint16_t entry = main_.Entry(bits_.Peek(kMaxCodeBits));
            if (entry == 0) {
                Damage("an invalid Huffman code");
                return;
            }
            bits_.Skip(entry >> 12);
            const unsigned symbol = entry & 0x1FF;
            if (symbol < kLiterals) {
                PutByte(static_cast<unsigned char>(symbol));
            } else {
                std::size_t distance = 0;
                std::size_t length = 0;
                if (!ReadMatch(symbol, distance, length)) return;
                if (distance == kEndOfBlock) {
                    inBlock_ = false;
                    continue;
                }
                if (!Fits(length)) {
                    Damage(sizeIsBound_ ? "more data than the bound allows" : "more data than the header declares");
                    return;
                }
                CopyMatch(distance, length);
            }
            if (bits_.Overrun()) {
                Damage("the data ends early");
                return;
            }
        }
    }

    // The writer closes its last block and the stream right after the last
    // byte; a bound reached is more than the bound allows.
    void Finish() override {
        if (sizeIsBound_) {
            Damage("more data than the bound allows");
            return;
        }
        if (inBlock_) {
            bits_.Refill();
            const std::uint16_t entry = main_.Entry(bits_.Peek(kMaxCodeBits));
            std::size_t distance = 0;
            std::size_t length = 0;
            if (entry == 0 || (entry & 0x1FF) < kLiterals) {
                Damage("more data than the header declares");
                return;
            }
            bits_.Skip(entry >> 12);
            if (!ReadMatch(entry & 0x1FF, distance, length)) return;
            if (distance != kEndOfBlock) {
                Damage("more data than the header declares");
                return;
            }
            inBlock_ = false;
        }
        if (bits_.Get(1) != 0) Damage("more data than the header declares");
        else if (bits_.Overrun()) Damage("the data ends early");
    }

    // A match's distance and length after its distance symbol.
    bool ReadMatch(unsigned symbol, std::size_t& distance, std::size_t& length) {
        const unsigned index = symbol - kLiterals;
        const unsigned group = index / 15;
        const unsigned extraBits = 4 * group;
        bits_.Refill();
        distance = (std::size_t{index % 15} + 1) << extraBits;
        if (extraBits != 0) distance += bits_.Get(extraBits);
        const std::uint16_t entry = lengths_.Entry(bits_.Peek(kMaxCodeBits));
        if (entry == 0) return Damage("an invalid Huffman code");
        bits_.Skip(entry >> 12);
        const unsigned lengthSymbol = entry & 0x1FF;
        if (lengthSymbol < 8) {
            length = lengthSymbol + 3;
        } else if (lengthSymbol < 16) {
            length = (lengthSymbol - 8) * 2 + 11 + bits_.Get(1);
        } else if (lengthSymbol < 24) {
            length = (lengthSymbol - 16) * 8 + 27 + bits_.Get(3);
        } else {
            static constexpr unsigned kBase[] = {91, 155, 667, 2715};
            static constexpr unsigned kBits[] = {6, 9, 11, 15};
            length = kBase[lengthSymbol - 24] + bits_.Get(kBits[lengthSymbol - 24]);
        }
        if (bits_.Overrun()) return Damage("the data ends early");
        return true;
    }

    // The bit that opens a block or ends the stream, then the block's codes.
    bool StartBlock() {
        bits_.Refill();
        if (bits_.Get(1) == 0) {
            if (bits_.Overrun()) return Damage("the data ends early");
            if (sizeIsBound_) {
                EndBeforeSize();
            } else {
                Damage("the data ends " + std::to_string(size_ - produced_) + " bytes before its size");
            }
            return false;
        }
        std::array<std::uint8_t, kAllSymbols> lengths{};
        if (bits_.Get(1) == 0) {
            previous_ = kDefaultLengths;
            lengths = kDefaultLengths;
        } else if (!ReadLengths(lengths)) {
            return false;
        }
        if (!main_.Build(lengths.data(), kMainSymbols) || !lengths_.Build(lengths.data() + kMainSymbols, kLengthSymbols)) {
            return Damage("an oversubscribed Huffman code");
        }
        if (bits_.Overrun()) return Damage("the data ends early");
        inBlock_ = true;
        return true;
    }

    bool ReadLengths(std::array<std::uint8_t, kAllSymbols>& lengths) {
        const unsigned present = bits_.Get(2);
        const bool rareControls = (present & 1) != 0;
        const bool highBytes = (present & 2) != 0;
        std::array<std::uint8_t, kTreeSymbols> treeLengths{};
        for (std::uint8_t& length : treeLengths) {
            bits_.Refill();
            length = static_cast<std::uint8_t>(bits_.Get(kTreeLengthBits));
        }
        Uc2Code tree;
        if (!tree.Build(treeLengths.data(), kTreeSymbols)) return Damage("an oversubscribed Huffman code");
        const unsigned stored = kAllSymbols - (rareControls ? 0 : kRareControls) - (highBytes ? 0 : kHighBytes);
        std::array<std::uint8_t, kAllSymbols> steps{};
        unsigned count = 0;
        unsigned step = 0;
        while (count < stored) {
            bits_.Refill();
            std::uint16_t entry = tree.Entry(bits_.Peek(kMaxCodeBits));
            if (entry == 0) return Damage("an invalid Huffman code");
            bits_.Skip(entry >> 12);
            if ((entry & 0x1FF) != kRunCode) {
                step = entry & 0x1FF;
                steps[count++] = static_cast<std::uint8_t>(step);
                continue;
            }
            entry = tree.Entry(bits_.Peek(kMaxCodeBits));
            if (entry == 0) return Damage("an invalid Huffman code");
            bits_.Skip(entry >> 12);
            const unsigned run = (entry & 0x1FF) + kShortestRun - 1;
            if (run > stored - count) return Damage("a run of code lengths past the last symbol");
            for (unsigned i = 0; i < run; ++i) steps[count++] = static_cast<std::uint8_t>(step);
            if (bits_.Overrun()) return Damage("the data ends early");
        }
        if (bits_.Overrun()) return Damage("the data ends early");
        unsigned next = 0;
        for (unsigned symbol = 0; symbol < kAllSymbols; ++symbol) {
            const bool left = (!rareControls && IsRareControl(symbol)) ||
                              (!highBytes && symbol >= kLiterals - kHighBytes && symbol < kLiterals);
            lengths[symbol] = left ? 0 : kStepOrder[previous_[symbol]][steps[next++]];
        }
        previous_ = lengths;
        return true;
    }

    // Bits past the data read as zeros and may look like anything: running
    // out is said first.
    bool Damage(const std::string& words) {
        Fail(bits_.Consumed(), bits_.Overrun() ? "the data ends early" : words);
        return false;
    }

    HalfWordBits bits_;
    const bool sizeIsBound_;
    bool inBlock_ = false;
    std::array<std::uint8_t, kAllSymbols> previous_{};
    Uc2Code main_;
    Uc2Code lengths_;
};

// Each of `channels` bytes in turn holds the difference from the byte as
// many places back (the first ones from 0).
class DeltaFilter {
public:
    // At most 16 channels: the methods name 1 to 10.
    explicit DeltaFilter(unsigned channels) : channels_(channels < 16 ? channels : 16) {}
    void Undo(unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            last_[at_] = static_cast<unsigned char>(bytes[i] + last_[at_]);
            bytes[i] = last_[at_];
            if (++at_ == channels_) at_ = 0;
        }
    }
    void Apply(unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            const unsigned char byte = bytes[i];
            bytes[i] = static_cast<unsigned char>(byte - last_[at_]);
            last_[at_] = byte;
            if (++at_ == channels_) at_ = 0;
        }
    }

private:
    unsigned channels_;
    unsigned at_ = 0;
    std::array<unsigned char, 16> last_{};
};

class UltraDecoder final : public Uc2Decoder {
public:
    UltraDecoder(ByteSource& source, const DecodeParams& params, std::string_view master, bool sizeIsBound)
        : channels_(params.variant), delta_(params.variant) {
        // With a delta filter the window holds filtered bytes, the master's
        // too; 512 zero bytes stay zeros.
        std::string window(master.substr(0, kUc2MostMasterSize));
        if (params.variant != 0 && !window.empty()) {
            DeltaFilter(params.variant).Apply(reinterpret_cast<unsigned char*>(&window[0]), window.size());
        }
        core_ = std::make_unique<UltraCore>(source, params, window, sizeIsBound);
    }

    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        if (Damaged()) return 0;
        const std::size_t got = core_->Read(buffer, size);
        checksum_.Update(buffer, got);
        if (channels_ != 0) delta_.Undo(buffer, got);
        if (core_->Damaged()) Fail(core_->Problem().inputOffset, core_->Problem().words);
        return got;
    }

    std::uint16_t Checksum() const override { return checksum_.Value(); }

private:
    const unsigned channels_;
    DeltaFilter delta_;
    std::unique_ptr<UltraCore> core_;
    Uc2Checksum checksum_;
};

}  // namespace

std::unique_ptr<Uc2Decoder> MakeUc2UltraDecoder(ByteSource& input, const DecodeParams& params,
                                                std::string_view master, bool sizeIsBound) {
    return std::make_unique<UltraDecoder>(input, params, master, sizeIsBound);
}

std::unique_ptr<Decoder> MakeUc2Decoder(ByteSource& input, const DecodeParams& params) {
    return MakeUc2UltraDecoder(input, params, {}, false);
}

}  // namespace detail
}  // namespace archives
