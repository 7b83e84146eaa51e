// UTF-8 encoding for the tests, apart from the project's own encoder, so that
// what the tests expect and how they read JSON back do not rest on the code
// they judge.
#pragma once

#include <string>

namespace testing_support {

// The UTF-8 bytes of one code point (at most U+10FFFF; surrogates are the
// caller's concern).
inline std::string Utf8Of(char32_t codePoint) {
    const auto unit = [](char32_t bits) { return static_cast<char>(bits); };
    if (codePoint <= 0x7F) return std::string(1, unit(codePoint));
    if (codePoint <= 0x7FF) return {unit(0xC0 | (codePoint >> 6)), unit(0x80 | (codePoint & 0x3F))};
    if (codePoint <= 0xFFFF) {
        return {unit(0xE0 | (codePoint >> 12)), unit(0x80 | ((codePoint >> 6) & 0x3F)), unit(0x80 | (codePoint & 0x3F))};
    }
    return {unit(0xF0 | (codePoint >> 18)), unit(0x80 | ((codePoint >> 12) & 0x3F)),
            unit(0x80 | ((codePoint >> 6) & 0x3F)), unit(0x80 | (codePoint & 0x3F))};
}

}  // namespace testing_support
