// Code page 437 to UTF-8, for showing DOS names on today's terminals.
#pragma once

#include <cstddef>
#include <string>

namespace cp437 {

// The Unicode code point of the glyph DOS shows for `byte` (00h: a blank).
char16_t Glyph(unsigned char byte);

void AppendUtf8(std::string& out, char32_t codePoint);

// Appends each byte as its glyph in UTF-8; printable ASCII stays as it is.
void AppendGlyphs(std::string& out, const char* bytes, std::size_t length);

}  // namespace cp437
