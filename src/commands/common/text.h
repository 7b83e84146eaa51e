// Text for today's terminals and JSON: DOS names are in code page 437, later
// writers' names and command-line names in UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace text {

// The Unicode code point of the glyph DOS shows for `byte` (00h: a blank).
char16_t Cp437Glyph(unsigned char byte);

// Appends each byte as its code page 437 glyph in UTF-8; printable ASCII
// stays as it is.
void AppendCp437Glyphs(std::string& out, const char* bytes, std::size_t length);

void AppendUtf8(std::string& out, char32_t codePoint);
// Writes `codePoint` in UTF-8 (1 to 4 bytes) at `out`; returns the end.
char* PutUtf8(char* out, char32_t codePoint);

// The length of the UTF-8 sequence at `i` of `text` that encodes one code
// point, which goes to `codePoint`; 0 when none begins there (overlong forms,
// surrogates and values above 10FFFFh are refused).
std::size_t DecodeUtf8At(const std::string& text, std::size_t i, char32_t& codePoint);

// The same over bytes that may come in pieces: kUtf8CutShort where they end
// inside a sequence whose bytes so far are well-formed; `at` < `size`.
constexpr int kUtf8CutShort = -1;
int DecodeUtf8At(const unsigned char* bytes, std::size_t size, std::size_t at, char32_t& codePoint);

}  // namespace text
