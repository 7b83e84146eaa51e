// ACE's methods 1 ("lz77", ACE 1.0) and 2 ("blocked", ACE 2.0): LZ77 over a
// dictionary of 2^(10 + the parameter word's low four bits) bytes, its
// symbols in Huffman codes sent anew for each block of symbols.
//
// Bits are taken from 32-bit little-endian words, each from its top bit.
// A block opens with two code tables (the main symbols', the lengths') and a
// 15-bit count of the block's symbols. A table: a 9-bit count of widths
// less one, the lowest and the highest width (4 bits each), then the
// highest + 1 widths (3 bits each) of a small code for the widths
// themselves, then the widths in that code: a code below the highest is a
// width, the highest one a run of 4 + (4 bits) zeros. Each width is taken
// as the sum with the one before, modulo the highest; a width that is not 0
// is then raised by the lowest. Codes are handed out widest symbols last,
// in the order a particular quicksort of the widths leaves them: the
// writer's order, which equal widths keep only through the same sort.
//
// Main symbols: 0-255 bytes; 256-259 a match at the distance used 1 to 4
// matches before; 260-281 a match whose distance has (symbol - 260) bits,
// the highest (a 1) not sent; 283 a change of mode (ACE 2.0). A match's
// length follows in the length code, raised by 2, 3 or 4 as the distance is
// short or long. A match reaching before the first byte finds zeros.
//
// ACE 2.0 may change mode at a block's symbol (283, then the mode in 8 bits
// and its parameters). The filters are undone on the way out, while the
// dictionary keeps the bytes as decoded: executables (mode 2: calls' and
// jumps' operands made relative to their place), delta (mode 1: blocks of
// summed differences taken apart in planes). Sound and pictures (modes 3 to
// 7) are declined here.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "methods.h"
#include "bit_input.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kMinDictionaryBits = 10;
constexpr unsigned kMaxDictionaryBits = 22;
constexpr unsigned kDictionaryBitsMask = 0x0F;

constexpr unsigned kMainCodeBits = 11;
constexpr unsigned kRepeatSymbols = 256;          // 256-259: an earlier distance
constexpr unsigned kDistanceSymbols = 260;        // 260-281: a distance of (symbol - 260) bits
constexpr unsigned kModeSymbol = kDistanceSymbols + kMaxDictionaryBits + 1;
constexpr unsigned kMainSymbolCount = kModeSymbol + 1;
constexpr unsigned kLengthSymbolCount = 255;
constexpr unsigned kLongestMatch = kLengthSymbolCount + 4;
constexpr unsigned kWidthCodeBits = 7;
constexpr unsigned kMostWidthWidths = 16;
constexpr unsigned kShortDistanceLimit = 255;
constexpr unsigned kMiddleDistanceLimit = 8191;
constexpr unsigned kBlockCountBits = 15;
constexpr std::uint16_t kNoSymbol = 0xFFFF;

constexpr unsigned kModeLz77 = 0;
constexpr unsigned kModeDelta = 1;
constexpr unsigned kModeExe = 2;
constexpr unsigned kLastMode = 7;

// A code as a table of 2^bits entries: the symbol whose code the first bits
// begin, kNoSymbol where no code does; and each symbol's width.
template <unsigned kBits, unsigned kSymbols>
struct CodeTable {
    std::array<std::uint16_t, std::size_t{1} << kBits> symbols;
    std::array<std::uint8_t, kSymbols> widths;
};

// The writer's sort: widths from the largest down, symbols alongside; equal
// widths end up in the order this partitioning leaves them.
void SortWidths(std::uint8_t* keys, std::uint16_t* values, int left, int right) {
    const auto swap = [&](int a, int b) {
        std::swap(keys[a], keys[b]);
        std::swap(values[a], values[b]);
    };
    int low = left;
    int high = right;
    const std::uint8_t pivot = keys[right];
    for (;;) {
        while (low < right && keys[low] > pivot) ++low;
        while (high > left && keys[high] < pivot) --high;
        if (low <= high) {
            swap(low, high);
            ++low;
            --high;
        }
        if (low >= high) break;
    }
    if (left < high) {
        if (left < high - 1) {
            SortWidths(keys, values, left, high);
        } else if (keys[left] < keys[high]) {
            swap(left, high);
        }
    }
    if (right > low) {
        if (low < right - 1) {
            SortWidths(keys, values, low, right);
        } else if (keys[low] < keys[right]) {
            swap(low, right);
        }
    }
}

// Fills `symbols` (2^bits entries) from the first `count` widths; false when
// the widths overfill it. A code of fewer than two symbols gives its one
// symbol a width of 1.
bool MakeCode(unsigned bits, unsigned count, std::uint8_t* widths, std::uint16_t* symbols) {
    std::uint8_t keys[kMainSymbolCount + 1];
    std::uint16_t values[kMainSymbolCount + 1];
    for (unsigned i = 0; i < count; ++i) {
        keys[i] = widths[i];
        values[i] = static_cast<std::uint16_t>(i);
    }
    SortWidths(keys, values, 0, static_cast<int>(count) - 1);
    unsigned used = 0;
    while (used < count && keys[used] != 0) ++used;
    if (used < 2) {
        widths[values[0]] = 1;
        if (used == 0) used = 1;
    }
    const std::size_t tableSize = std::size_t{1} << bits;
    std::size_t position = 0;
    for (unsigned i = used; i-- > 0 && position < tableSize;) {
        if (keys[i] > bits) return false;
        const std::size_t span = std::size_t{1} << (bits - keys[i]);
        if (position + span > tableSize) return false;
        for (std::size_t j = 0; j < span; ++j) symbols[position + j] = values[i];
        position += span;
    }
    for (; position < tableSize; ++position) symbols[position] = kNoSymbol;
    return true;
}

// Reads a code table as a block opens it; returns the damage, or null.
template <unsigned kBits, unsigned kSymbols>
const char* ReadCodeTable(WordBits& bits, CodeTable<kBits, kSymbols>& code, unsigned symbolCount) {
    code.widths.fill(0);
    unsigned count = bits.Get(9) + 1;
    // One width more than the symbols, as the writer reads them.
    if (count > symbolCount + 1) count = symbolCount + 1;
    const unsigned lowest = bits.Get(4);
    const unsigned highest = bits.Get(4);
    std::uint8_t widthWidths[kMostWidthWidths] = {};
    for (unsigned i = 0; i <= highest; ++i) widthWidths[i] = static_cast<std::uint8_t>(bits.Get(3));
    std::uint16_t widthCode[1u << kWidthCodeBits];
    if (!MakeCode(kWidthCodeBits, highest + 1, widthWidths, widthCode)) return "invalid Huffman code";
    for (unsigned at = 0; at < count;) {
        bits.Refill();
        const std::uint16_t symbol = widthCode[bits.Peek(kWidthCodeBits)];
        if (symbol == kNoSymbol) return "invalid Huffman code";
        bits.Skip(widthWidths[symbol]);
        if (bits.Overrun()) return "the data ends early";
        if (symbol < highest) {
            code.widths[at++] = static_cast<std::uint8_t>(symbol);
        } else {
            const unsigned zeros = bits.Get(4) + 4;
            for (unsigned i = 0; i < zeros && at < count; ++i) code.widths[at++] = 0;
        }
    }
    if (highest > 0) {
        for (unsigned i = 1; i < count; ++i)
            code.widths[i] = static_cast<std::uint8_t>((code.widths[i] + code.widths[i - 1]) % highest);
    }
    for (unsigned i = 0; i < count; ++i) {
        if (code.widths[i] != 0) code.widths[i] = static_cast<std::uint8_t>(code.widths[i] + lowest);
    }
    if (!MakeCode(kBits, count, code.widths.data(), code.symbols.data())) return "invalid Huffman code";
    if (bits.Overrun()) return "the data ends early";
    return nullptr;
}

// The symbol whose code the next bits begin; -1 (with the damage) if none.
template <unsigned kBits, unsigned kSymbols>
int ReadSymbol(WordBits& bits, const CodeTable<kBits, kSymbols>& code, const char*& problem) {
    bits.Refill();
    const std::uint16_t symbol = code.symbols[bits.Peek(kBits)];
    if (symbol == kNoSymbol) {
        problem = "invalid Huffman code";
        return -1;
    }
    bits.Skip(code.widths[symbol]);
    if (bits.Overrun()) {
        problem = "the data ends early";
        return -1;
    }
    return symbol;
}

class AceLz77Decoder final : public Decoder {
public:
    AceLz77Decoder(ByteSource& source, const DecodeParams& params)
        : input_(source, params.storedSize),
          bits_(input_),
          size_(params.originalSize),
          blocked_(params.variant != 0),
          window_(std::size_t{1} << WindowBits(params)),
          dictionary_(new unsigned char[window_]()),
          chunk_(new unsigned char[kChunkRoom]) {}

    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            if (chunkAt_ == chunkEnd_) {
                if (delivered_ >= size_ || Damaged() || Declined()) break;
                const std::uint64_t before = produced_;
                if (!NextChunk()) break;
                if (chunkEnd_ == 0 && produced_ == before && !modeChanged_ && !hasNext_) {
                    Fail(bits_.Consumed(), "the decoder made no progress");
                    break;
                }
                continue;
            }
            const std::size_t count = std::min(chunkEnd_ - chunkAt_, size - done);
            std::memcpy(buffer + done, chunk_.get() + chunkAt_, count);
            chunkAt_ += count;
            done += count;
            delivered_ += count;
        }
        return done;
    }

private:
    // The dictionary the parameter word names, but no larger than the
    // member: a match reaches no further back than its first byte.
    static unsigned WindowBits(const DecodeParams& params) {
        unsigned bits = kMinDictionaryBits + (params.flags & kDictionaryBitsMask);
        if (bits > kMaxDictionaryBits) bits = kMaxDictionaryBits;
        unsigned member = kMinDictionaryBits;
        while (member < bits && (std::uint64_t{1} << member) < params.originalSize) ++member;
        return member;
    }

    template <unsigned kBits, unsigned kSymbols>
    bool ReadCode(CodeTable<kBits, kSymbols>& code, unsigned symbolCount) {
        const char* problem = ReadCodeTable(bits_, code, symbolCount);
        return problem == nullptr || Damage(problem);
    }

    template <unsigned kBits, unsigned kSymbols>
    int NextSymbol(const CodeTable<kBits, kSymbols>& code) {
        const char* problem = nullptr;
        const int symbol = ReadSymbol(bits_, code, problem);
        if (symbol < 0) Damage(problem);
        return symbol;
    }

    bool StartBlock() {
        if (!ReadCode(main_, kMainSymbolCount) || !ReadCode(lengths_, kLengthSymbolCount)) return false;
        blockLeft_ = bits_.Get(kBlockCountBits);
        if (bits_.Overrun()) return Damage("the data ends early");
        return true;
    }

    // A change of mode, read after its symbol: the mode and its parameters
    // wait in next_ until the bytes of the mode before are out.
    bool ReadMode() {
        if (!blocked_) return Damage("a change of mode in ACE 1.0 data");
        Mode mode;
        mode.kind = bits_.Get(8);
        if (mode.kind == kModeDelta) {
            mode.distance = bits_.Get(8);
            mode.length = bits_.Get(17);
        } else if (mode.kind == kModeExe) {
            mode.wide = bits_.Get(8) != 0;
        }
        if (bits_.Overrun()) return Damage("the data ends early");
        if (mode.kind > kLastMode) return Damage("an unknown mode");
        if (hasNext_) return Damage("a change of mode inside a delta block");
        next_ = mode;
        hasNext_ = true;
        return true;
    }

    // Decodes LZ77 symbols into the dictionary and the chunk from `at`
    // until `end` bytes, the member's size or a change of mode; false on
    // damage.
    // `soft`: a match may run past `end` (else it is damage); a change of
    // mode ends the chunk (else only at its start).
    bool DecodeInto(std::size_t at, std::size_t end, bool soft, std::size_t& reached) {
        const std::size_t start = at;
        std::uint64_t produced = produced_;
        const unsigned char* const dictionary = dictionary_.get();
        unsigned char* const out = chunk_.get();
        const std::size_t mask = window_ - 1;
        const auto put = [&](unsigned char byte) {
            dictionary_[static_cast<std::size_t>(produced++) & mask] = byte;
            out[at++] = byte;
        };
        bool ok = true;
        while (at < end && produced < size_ && !(hasNext_ && (soft || at == start))) {
            if (blockLeft_ == 0) {
                if (!StartBlock()) {
                    ok = false;
                    break;
                }
                continue;
            }
            --blockLeft_;
            const int symbol = NextSymbol(main_);
            if (symbol < 0) {
                ok = false;
                break;
            }
            if (symbol < static_cast<int>(kRepeatSymbols)) {
                put(static_cast<unsigned char>(symbol));
                continue;
            }
            if (symbol == static_cast<int>(kModeSymbol)) {
                if (!ReadMode()) {
                    ok = false;
                    break;
                }
                continue;
            }
            if (symbol > static_cast<int>(kModeSymbol)) {
                ok = Damage("invalid Huffman code");
                break;
            }
            std::uint32_t distance;
            unsigned length;
            if (symbol >= static_cast<int>(kDistanceSymbols)) {
                const unsigned width = static_cast<unsigned>(symbol) - kDistanceSymbols;
                distance = width < 2 ? width : bits_.Get(width - 1) + (1u << (width - 1));
                for (unsigned i = 0; i + 1 < kHistory; ++i) history_[i] = history_[i + 1];
                history_[kHistory - 1] = distance;
                const int lengthSymbol = NextSymbol(lengths_);
                if (lengthSymbol < 0) {
                    ok = false;
                    break;
                }
                length = static_cast<unsigned>(lengthSymbol) +
                         (distance <= kShortDistanceLimit ? 2 : distance <= kMiddleDistanceLimit ? 3 : 4);
            } else {
                const unsigned back = static_cast<unsigned>(symbol) - kRepeatSymbols;
                const unsigned slot = kHistory - 1 - back;
                distance = history_[slot];
                for (unsigned i = slot; i + 1 < kHistory; ++i) history_[i] = history_[i + 1];
                history_[kHistory - 1] = distance;
                const int lengthSymbol = NextSymbol(lengths_);
                if (lengthSymbol < 0) {
                    ok = false;
                    break;
                }
                length = static_cast<unsigned>(lengthSymbol) + (back > 1 ? 3 : 2);
            }
            const std::size_t reach = static_cast<std::size_t>(distance) + 1;
            if (reach > window_) {
                ok = Damage("distance beyond the window");
                break;
            }
            if (length > size_ - produced) {
                ok = Damage("more data than the header declares");
                break;
            }
            if (!soft && length > end - at) {
                ok = Damage("a match past its delta block");
                break;
            }
            // A match reaching before the first byte finds the zeros the
            // dictionary starts with.
            for (unsigned i = 0; i < length; ++i) put(dictionary[static_cast<std::size_t>(produced - reach) & mask]);
        }
        produced_ = produced;
        reached = at;
        return ok;
    }

    // The next chunk of output in the current mode; false on damage or
    // a declined mode.
    bool NextChunk() {
        chunkAt_ = 0;
        chunkEnd_ = 0;
        modeChanged_ = false;
        if (hasNext_) {
            mode_ = next_;
            hasNext_ = false;
            modeChanged_ = true;
            if (mode_.kind > kModeExe) {
                Decline(mode_.kind == kLastMode ? "ACE 2.0's picture mode is not decoded here"
                                                : "ACE 2.0's sound mode is not decoded here");
                return false;
            }
            if (mode_.kind == kModeDelta &&
                (mode_.distance == 0 || mode_.length == 0 || mode_.length % mode_.distance != 0)) {
                return Damage("a delta block whose length is no multiple of its distance");
            }
        }
        // The bytes held back from the last chunk (an instruction of
        // executables that it cut) open this one.
        std::memcpy(chunk_.get(), carry_, carried_);
        const std::size_t base = carried_;
        carried_ = 0;
        if (mode_.kind == kModeDelta) return DeltaChunk(base);
        std::size_t end = 0;
        if (!DecodeInto(base, kChunkSize, true, end)) return false;
        if (mode_.kind == kModeExe) FilterExecutable(end);
        chunkEnd_ = end - carried_;
        return true;
    }

    // The filter of executables: the operand of each call (E8h) and jump
    // (E9h) was made relative to its opcode's place in the member, 16 bits
    // or (calls, in the wide form) 32. An opcode within four bytes of the
    // chunk's end waits for the next chunk; one within four bytes of the
    // member's end is left as it is.
    void FilterExecutable(std::size_t end) {
        unsigned char* bytes = chunk_.get();
        const std::uint64_t base = delivered_;
        std::size_t i = 0;
        for (; i + 4 < end; ++i) {
            if (bytes[i] != 0xE8 && bytes[i] != 0xE9) continue;
            const std::uint32_t place = static_cast<std::uint32_t>(base + i);
            const unsigned width = bytes[i] == 0xE8 && mode_.wide ? 4 : 2;
            std::uint32_t operand = 0;
            for (unsigned k = 0; k < width; ++k) operand |= static_cast<std::uint32_t>(bytes[i + 1 + k]) << (8 * k);
            operand -= place;
            for (unsigned k = 0; k < width; ++k) bytes[i + 1 + k] = static_cast<unsigned char>(operand >> (8 * k));
            i += width;
        }
        if (produced_ >= size_) return;
        for (; i < end; ++i) {
            if (bytes[i] == 0xE8 || bytes[i] == 0xE9) {
                carried_ = end - i;
                std::memcpy(carry_, bytes + i, carried_);
                return;
            }
        }
    }

    // A delta block: its bytes, each the sum of those before (over every
    // block of the member), are planes of every `distance`th byte that the
    // writer took apart; put back together here.
    bool DeltaChunk(std::size_t base) {
        if (mode_.length > size_ - produced_) return Damage("a delta block past the member's size");
        std::size_t end = 0;
        if (!DecodeInto(base, base + mode_.length, false, end)) return false;
        const std::size_t got = end - base;
        if (got == 0 && hasNext_) {
            chunkEnd_ = base;
            return true;
        }
        if (got < mode_.length) return Damage("the data ends early");
        unsigned char* block = chunk_.get() + base;
        for (std::size_t i = 0; i < got; ++i) {
            block[i] = static_cast<unsigned char>(block[i] + lastDelta_);
            lastDelta_ = block[i];
        }
        if (!planes_) planes_.reset(new unsigned char[kMostDeltaLength]);
        const std::size_t plane = mode_.length / mode_.distance;
        std::size_t k = 0;
        for (std::size_t at = 0; at < plane; ++at) {
            for (std::size_t start = 0; start < mode_.length; start += plane) planes_[k++] = block[start + at];
        }
        std::memcpy(block, planes_.get(), mode_.length);
        chunkEnd_ = base + mode_.length;
        return true;
    }

    bool Damage(const char* words) {
        Fail(bits_.Consumed(), words);
        return false;
    }

    struct Mode {
        unsigned kind = kModeLz77;
        unsigned distance = 0;  // delta
        unsigned length = 0;    // delta
        bool wide = false;      // executables: 32-bit calls
    };

    static constexpr unsigned kHistory = 4;
    static constexpr std::size_t kChunkSize = std::size_t{1} << 17;
    static constexpr std::size_t kMostDeltaLength = std::size_t{1} << 17;
    static constexpr std::size_t kMostCarried = 8;
    static constexpr std::size_t kChunkRoom = kChunkSize + kLongestMatch + kMostCarried;

    ByteInput input_;
    WordBits bits_;
    const std::uint64_t size_;
    const bool blocked_;
    const std::size_t window_;
    std::unique_ptr<unsigned char[]> dictionary_;
    std::unique_ptr<unsigned char[]> chunk_;
    std::size_t chunkAt_ = 0;
    std::size_t chunkEnd_ = 0;
    std::uint64_t produced_ = 0;   // bytes into the dictionary
    std::uint64_t delivered_ = 0;  // bytes out
    unsigned char carry_[kMostCarried] = {};
    std::size_t carried_ = 0;
    std::uint32_t blockLeft_ = 0;
    std::uint32_t history_[kHistory] = {};
    Mode mode_;
    Mode next_;
    bool hasNext_ = false;
    bool modeChanged_ = false;
    unsigned char lastDelta_ = 0;
    std::unique_ptr<unsigned char[]> planes_;
    CodeTable<kMainCodeBits, kMainSymbolCount + 1> main_;
    CodeTable<kMainCodeBits, kLengthSymbolCount + 1> lengths_;
};

constexpr unsigned kCommentSizeBits = 15;
constexpr unsigned kCommentShortestMatch = 2;
// A comment's match repeats the bytes that followed the last place where
// the two bytes before it summed to the same value.
constexpr std::size_t kCommentPlaces = 2 * 255 + 1;

}  // namespace

std::unique_ptr<Decoder> MakeAceLz77Decoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<AceLz77Decoder>(input, params);
}

bool DecodeAceComment(std::string_view stored, std::string& text, std::string& problem) {
    text.clear();
    problem.clear();
    MemoryBytes source(stored);
    ByteInput input(source, stored.size());
    WordBits bits(input);
    const std::uint32_t size = bits.Get(kCommentSizeBits);
    // The table is large; comments are few.
    auto code = std::make_unique<CodeTable<kMainCodeBits, kMainSymbolCount + 1>>();
    const char* damage = ReadCodeTable(bits, *code, kMainSymbolCount);
    std::size_t lastPlace[kCommentPlaces] = {};
    text.reserve(size);
    while (damage == nullptr && text.size() < size) {
        std::size_t from = 0;
        if (text.size() > 1) {
            const std::size_t sum = static_cast<unsigned char>(text[text.size() - 1]) +
                                    static_cast<std::size_t>(static_cast<unsigned char>(text[text.size() - 2]));
            from = lastPlace[sum];
            lastPlace[sum] = text.size();
        }
        const int symbol = ReadSymbol(bits, *code, damage);
        if (symbol < 0) break;
        if (symbol < static_cast<int>(kRepeatSymbols)) {
            text.push_back(static_cast<char>(symbol));
            continue;
        }
        if (from >= text.size()) {
            damage = "a match before the first byte";
            break;
        }
        const std::size_t length = static_cast<std::size_t>(symbol) - kRepeatSymbols + kCommentShortestMatch;
        for (std::size_t i = 0; i < length && text.size() < size; ++i) text.push_back(text[from + i]);
    }
    if (damage != nullptr) problem = damage;
    return damage == nullptr;
}

}  // namespace detail
}  // namespace archives
