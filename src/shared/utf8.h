// UTF-8 both ways, shared by the reader (names stored as UTF-16, names
// checked for UTF-8) and the commands (code page 437 shown as UTF-8, text
// checked before it reaches JSON or a terminal). Header-only and private: it
// is not installed with the library.
#pragma once

#include <cstddef>
#include <string>

namespace shared {

// Writes `codePoint` (at most U+10FFFF) as UTF-8 at `out`, 1 to 4 bytes;
// returns the byte after the last one written.
inline char* PutUtf8(char* out, char32_t codePoint) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

inline void AppendUtf8(std::string& out, char32_t codePoint) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(PutUtf8(bytes, codePoint) - bytes));
}

// DecodeUtf8At's answer where the bytes end inside a sequence whose bytes
// so far are well-formed (a piece of a stream may bring the rest).
constexpr int kUtf8CutShort = -1;

// The length (1 to 4) of the well-formed UTF-8 sequence at `at` of the
// `size` bytes at `bytes`, its code point in `codePoint`; 0 where none
// begins there (a stray continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF), kUtf8CutShort as said above. `at` < `size`.
template <typename Byte>
inline int DecodeUtf8At(const Byte* bytes, std::size_t size, std::size_t at, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's bounds
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= more; ++k) {
        if (at + k >= size) return kUtf8CutShort;
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return static_cast<int>(more + 1);
}

// Whether `bytes` are well-formed UTF-8 throughout.
inline bool IsValidUtf8(const std::string& bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size;) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const int length = DecodeUtf8At(bytes.data(), size, i, codePoint);
        if (length <= 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace shared
