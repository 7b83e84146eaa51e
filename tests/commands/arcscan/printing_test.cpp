// The terminal rule of arcscan --print, on whole texts and on texts that
// come in pieces cut anywhere.
#include <gtest/gtest.h>

#include <cstdio>

#include "printing.h"

namespace {

std::string Whole(const std::string& bytes) {
    scan::TerminalText rule;
    std::string out;
    rule.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
    rule.End(out);
    return out;
}

std::string InPieces(const std::string& bytes, std::size_t piece, bool colours = false) {
    scan::TerminalText rule;
    if (colours) rule.KeepColours();
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t count = std::min(piece, bytes.size() - at);
        rule.Add(reinterpret_cast<const unsigned char*>(bytes.data()) + at, count, out);
    }
    rule.End(out);
    return out;
}

TEST(TerminalTextTest, NoControlCodeReachesTheTerminal) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain text, tabs and line ends", "a\tb\nc\r\n", "a\tb\nc\n"},
        {"escape sequence", "\x1B[2J", "\xE2\x86\x90[2J"},            // ESC as its glyph
        {"lone CR", "over\rwrite", "over\xE2\x99\xAAwrite"},           // CR alone as its glyph
        {"CR at the end", "end\r", "end\xE2\x99\xAA"},
        {"BEL, NUL and DEL", std::string("\x07\x00\x7F", 3), "\xE2\x80\xA2 \xE2\x8C\x82"},
        {"code page 437", "caf\x82 \xB0\xB1\xB2", "caf\xC3\xA9 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93"},
        {"UTF-8 text", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        // C1 control codes in UTF-8 (U+009B, the one-byte CSI) are no text.
        {"C1 control in UTF-8", "\xC2\x9B", "\xE2\x94\xAC\xC2\xA2"},
        {"cut UTF-8 at the end", "ab\xE2\x82", "ab\xCE\x93\xC3\xA9"},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80",
         "\xE2\x94\x94\xC2\xBB\xCF\x86\xC3\xA1\xC3\x87"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Whole(c.bytes), c.text) << c.label;
        for (std::size_t piece = 1; piece <= 4; ++piece) EXPECT_EQ(InPieces(c.bytes, piece), c.text) << c.label << " in pieces of " << piece;
    }
}

// A printed member on a terminal is read one way, as its first bytes tell:
// code page 437 box drawing (DA C4 C4 BF, whose C4 BF is a well-formed
// UTF-8 sequence too) stays box drawing; UTF-8 text stays UTF-8.
std::string Printed(const std::string& bytes, std::size_t piece) {
    std::FILE* file = std::tmpfile();
    {
        BufferedOutput out(fileno(file));
        scan::PrintSink sink(out, true);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            sink.Take(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
        }
        sink.Finish();
    }
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

TEST(PrintSinkTest, AMemberIsReadAsCodePage437OrAsUtf8Throughout) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"box drawing", "\xDA\xC4\xC4\xBF\r\n", "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\n"},
        {"UTF-8", "caf\xC3\xA9 \xE2\x94\x8C\n", "caf\xC3\xA9 \xE2\x94\x8C\n"},
        {"ASCII", "plain\n", "plain\n"},
        {"UTF-8 cut at the end", "caf\xC3", "caf\xE2\x94\x9C"},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            EXPECT_EQ(Printed(c.bytes, piece), c.text) << c.label << " in pieces of " << piece;
        }
    }
}

// ANSI art on a terminal: colour sequences pass, and nothing else that
// could move the cursor, retitle the window, switch screens or make the
// terminal answer does.
TEST(TerminalTextTest, ColoursPassAndEveryOtherSequenceStaysEscaped) {
    const std::string esc = "\xE2\x86\x90";  // ESC's glyph
    const std::string bel = "\xE2\x80\xA2";  // BEL's glyph
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"colours", "\x1B[1;33;44mHI\x1B[0m", "\x1B[1;33;44mHI\x1B[0m"},
        {"reset without parameters", "\x1B[m", "\x1B[m"},
        {"24-bit colour", "\x1B[38;2;255;128;0mX", "\x1B[38;2;255;128;0mX"},
        {"shades beside colours", "\x1B[31m\xB0\xB1\xB2", "\x1B[31m\xE2\x96\x91\xE2\x96\x92\xE2\x96\x93"},
        {"clear screen", "\x1B[2J", esc + "[2J"},
        {"cursor home and move", "\x1B[H\x1B[10;20H\x1B[5C", esc + "[H" + esc + "[10;20H" + esc + "[5C"},
        {"window title (OSC)", "\x1B]0;owned\x07", esc + "]0;owned" + bel},
        {"alternate screen", "\x1B[?1049h", esc + "[?1049h"},
        {"device status report", "\x1B[6n", esc + "[6n"},
        {"private marker before m", "\x1B[?1m", esc + "[?1m"},
        {"parameters too long", "\x1B[" + std::string(41, '1') + "m", esc + "[" + std::string(41, '1') + "m"},
        {"cut at the end", "a\x1B[1;3", "a" + esc + "[1;3"},
        {"one-byte CSI", "\xC2\x9B" "31m", "\xE2\x94\xAC\xC2\xA2" "31m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan::TerminalTextOf(c.bytes, true), c.text) << c.label;
        for (std::size_t piece = 1; piece <= 5; ++piece) {
            EXPECT_EQ(InPieces(c.bytes, piece, true), c.text) << c.label << " in pieces of " << piece;
        }
    }
    // Without colours (a pipe), a colour sequence is escaped as any other.
    EXPECT_EQ(scan::TerminalTextOf("\x1B[31mred"), esc + "[31mred");
}

// A described text's colours stop at each line's end and take up again
// after the indent, and end with the text.
TEST(DescribedLinesTest, ColoursStayInsideTheText) {
    const std::string reset = "\x1B[0m";
    EXPECT_EQ(scan::DescribedLines("Comment: ", "\x1B[1;31mred\r\nstill\x1B[0m plain\nend", false, true),
              "Comment: \x1B[1;31mred" + reset + "\n         \x1B[1;31mstill\x1B[0m plain" + reset + "\n         end" +
                  reset + "\n");
    EXPECT_EQ(scan::DescribedLines("D: ", "\x1B[31mA\x1B[44mB\nC", true, true),
              "D: \x1B[31mA\x1B[44mB" + reset + "\n   \x1B[31m\x1B[44mC" + reset + " [cut at 64 KiB]\n");
    EXPECT_EQ(scan::DescribedLines("D: ", "no colour\nhere\n", false, true), "D: no colour\n   here\n");
    EXPECT_EQ(scan::DescribedLines("D: ", "\x1B[31mA\nB", false, false), "D: \xE2\x86\x90[31mA\n   B\n");
    // Many sequences and many lines: what is taken up again stays small.
    std::string art;
    for (int k = 0; k < 2000; ++k) art += "\x1B[1m";
    art += std::string(2000, '\n') + "x";
    EXPECT_LT(scan::DescribedLines("D: ", art, false, true).size(), 2000u * 300);
}

}  // namespace
