// Code page 437 and UTF-8 held against sources of their own: the DOS glyph
// of every byte against the tests' reference (test_support.cpp: the C
// library's iconv for 80h-FFh, the glyph chart written out for 00h-1Fh and
// 7Fh), and the UTF-8 coder against the tests' own encoder.
#include "text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"
#include "utf8_encode.h"

namespace {

using testing_support::Cp437Reference;
using testing_support::Cp437ReferenceUtf8;
using testing_support::Utf8Of;

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// The reference itself, at a few bytes read off the chart: iconv and the
// hand-written part must be what they claim before the table is held to them.
TEST(Cp437ReferenceTest, AgreesWithTheChartWhereLookedUp) {
    struct Case {
        unsigned byte;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x1B, U'←'}, {0x1F, U'▼'}, {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'},
        {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x84, U'ä'}, {0x9E, U'₧'}, {0xB0, U'░'}, {0xC5, U'┼'}, {0xDB, U'█'},
        {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<unsigned>(Cp437Reference(static_cast<unsigned char>(c.byte))),
                  static_cast<unsigned>(c.glyph))
            << Hex(c.byte);
    }
}

TEST(Cp437Test, EveryByteIsItsDosGlyph) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(static_cast<unsigned>(text::Cp437Glyph(static_cast<unsigned char>(byte))),
                  static_cast<unsigned>(Cp437Reference(static_cast<unsigned char>(byte))))
            << Hex(byte);
    }
}

// Every byte in one run: printable ASCII as it is, every other byte as its
// glyph in UTF-8, nothing dropped or added.
TEST(Cp437Test, AppendedGlyphsAreTheUtf8OfEachByte) {
    std::string every;
    for (unsigned byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    std::string glyphs = "kept:";
    text::AppendCp437Glyphs(glyphs, every.data(), every.size());
    EXPECT_EQ(glyphs, "kept:" + Cp437ReferenceUtf8(every));
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        std::string glyph;
        text::AppendCp437Glyphs(glyph, one.data(), 1);
        EXPECT_EQ(glyph, Cp437ReferenceUtf8(one)) << Hex(byte);
    }
}

// Every code point but the surrogates: encoded as the tests' encoder does,
// and decoded back whole.
TEST(Utf8Test, EveryCodePointEncodesAndDecodesBack) {
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        if (codePoint == 0xD800) codePoint = 0xE000;
        std::string encoded;
        text::AppendUtf8(encoded, codePoint);
        ASSERT_EQ(encoded, Utf8Of(codePoint)) << std::hex << static_cast<unsigned>(codePoint);
        char32_t decoded = 0;
        ASSERT_EQ(text::DecodeUtf8At("<" + encoded, 1, decoded), encoded.size())
            << std::hex << static_cast<unsigned>(codePoint);
        ASSERT_EQ(decoded, codePoint);
    }
}

// Bytes that begin no sequence, and sequences the bytes cut short: a
// piece of a stream waits for the rest only where what came is well-formed.
TEST(Utf8Test, MalformedAndCutSequences) {
    const struct {
        const char* bytes;
        int fromPieces;  // the bytes' answer; the string's is 0 for a cut one
    } cases[] = {
        {"\x80", 0},                   // a continuation byte alone
        {"\xC0\xAF", 0},               // overlong
        {"\xC1\xBF", 0},
        {"\xE0\x80\xAF", 0},
        {"\xF0\x80\x80\xAF", 0},
        {"\xED\xA0\x80", 0},           // a surrogate
        {"\xF4\x90\x80\x80", 0},       // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xFF", 0},
        {"\xE2\x28\xA1", 0},           // a second byte that continues nothing
        {"\xE0\x80", 0},               // refused before the bytes end
        {"\xC3", text::kUtf8CutShort},
        {"\xE2\x82", text::kUtf8CutShort},
        {"\xF0\x9F\x98", text::kUtf8CutShort},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.bytes;
        const std::vector<unsigned char> pieces(bytes.begin(), bytes.end());
        char32_t codePoint = 0;
        EXPECT_EQ(text::DecodeUtf8At(pieces.data(), pieces.size(), 0, codePoint), c.fromPieces) << bytes;
        EXPECT_EQ(text::DecodeUtf8At(bytes, 0, codePoint), 0u) << bytes;
    }
}

}  // namespace
