// Private to the decoders: the string table that every LZW method here
// shares (ARC's crunched and squashed data in all their forms, ZOO's LZW).
//
// Each code stands for a string: a root is one byte, any other code is an
// earlier code's string and one byte more. A code is added only with a
// prefix already in the table, so every chain of prefixes ends at a root
// after exactly the string's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace archives {
namespace detail {

class LzwTable {
public:
    explicit LzwTable(std::size_t codes) : prefix_(codes), byte_(codes), first_(codes), length_(codes) {}

    std::size_t Codes() const { return length_.size(); }
    bool Defined(unsigned code) const { return length_[code] != 0; }
    unsigned Length(unsigned code) const { return length_[code]; }
    unsigned char First(unsigned code) const { return first_[code]; }

    void SetRoot(unsigned code, unsigned char byte) {
        byte_[code] = first_[code] = byte;
        length_[code] = 1;
    }
    void Add(unsigned code, unsigned prefix, unsigned char byte) {
        prefix_[code] = static_cast<std::uint16_t>(prefix);
        byte_[code] = byte;
        first_[code] = first_[prefix];
        length_[code] = static_cast<std::uint16_t>(length_[prefix] + 1);
    }

    // The string of a defined code into `out` (Length(code) bytes), from
    // its end back.
    void Write(unsigned code, unsigned char* out) const {
        std::size_t at = length_[code];
        while (at > 1) {
            out[--at] = byte_[code];
            code = prefix_[code];
        }
        out[0] = byte_[code];
    }

    // The table through plain pointers, for a decoder's inner loop.
    struct View {
        std::uint16_t* prefix;
        unsigned char* byte;
        unsigned char* first;
        std::uint16_t* length;

        void Write(unsigned code, unsigned char* out) const {
            std::size_t at = length[code];
            while (at > 1) {
                out[--at] = byte[code];
                code = prefix[code];
            }
            out[0] = byte[code];
        }
        void Add(unsigned code, unsigned previous, unsigned char last) const {
            prefix[code] = static_cast<std::uint16_t>(previous);
            byte[code] = last;
            first[code] = first[previous];
            length[code] = static_cast<std::uint16_t>(length[previous] + 1);
        }
    };
    View Pointers() { return {prefix_.data(), byte_.data(), first_.data(), length_.data()}; }

private:
    std::vector<std::uint16_t> prefix_;
    std::vector<unsigned char> byte_;
    std::vector<unsigned char> first_;
    std::vector<std::uint16_t> length_;
};

}  // namespace detail
}  // namespace archives
