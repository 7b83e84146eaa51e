// Private to the ACE tests: ACE's bit strings made by hand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ace_bits {

// ACE's bits: 32-bit little-endian words, each from its top bit.
class AceBitString {
public:
    AceBitString& Put(unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
        return *this;
    }
    // A code as written, first bit first.
    AceBitString& Code(const char* bits) {
        for (const char* bit = bits; *bit != '\0'; ++bit) bits_.push_back(*bit == '1');
        return *this;
    }
    // A code table in which `symbol` alone has a code: "0", one bit. The
    // widths are sent in a code of three (0: "0", 1: "10", a run: "110"),
    // each taken as the sum with the one before.
    AceBitString& OnlySymbol(unsigned symbol) {
        Put(symbol, 9).Put(0, 4).Put(2, 4).Put(1, 3).Put(2, 3).Put(3, 3);
        for (unsigned i = 0; i < symbol; ++i) Code("0");
        return Code("10");
    }
    // The length code of one symbol, 0 (a match's shortest), its code one
    // bit: a table of no widths, its one width code the run.
    AceBitString& ShortestLengths() { return Put(0, 9).Put(0, 4).Put(0, 4).Put(0, 3).Code("0").Put(0, 4); }
    // A code table giving each listed symbol its width (1 to 4), the others
    // none. The widths are sent in a code of six: width differences 0 to 4
    // ("0", "10", ... "11110") and a run of 4 to 19 differences of 0
    // ("111110"). Distinct widths 1, 2, 3... make the codes "0", "10", "110"...
    AceBitString& Table(const std::map<unsigned, unsigned>& widths) {
        constexpr unsigned kHighest = 5;
        const unsigned count = widths.rbegin()->first + 1;
        Put(count - 1, 9).Put(0, 4).Put(kHighest, 4);
        for (unsigned i = 0; i <= kHighest; ++i) Put(i + 1, 3);
        std::vector<unsigned> differences;
        unsigned previous = 0;
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            const auto found = widths.find(symbol);
            const unsigned width = found == widths.end() ? 0 : found->second;
            differences.push_back(symbol == 0 ? width : (width + kHighest - previous) % kHighest);
            previous = width;
        }
        for (std::size_t i = 0; i < differences.size();) {
            std::size_t zeros = 0;
            while (i + zeros < differences.size() && differences[i + zeros] == 0 && zeros < 19) ++zeros;
            if (zeros >= 4) {
                Code("111110").Put(static_cast<unsigned>(zeros - 4), 4);
                i += zeros;
                continue;
            }
            for (unsigned k = 0; k < differences[i]; ++k) Code("1");
            Code("0");
            ++i;
        }
        return *this;
    }
    // The code of a symbol of `width` in a Table of distinct widths.
    AceBitString& OfWidth(unsigned width) {
        for (unsigned i = 1; i < width; ++i) Code("1");
        return Code("0");
    }
    std::string Bytes() const {
        std::string bytes;
        for (std::size_t word = 0; word * 32 < bits_.size(); ++word) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 32; ++i) {
                const std::size_t at = word * 32 + i;
                if (at < bits_.size() && bits_[at]) value |= 1u << (31 - i);
            }
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace ace_bits
