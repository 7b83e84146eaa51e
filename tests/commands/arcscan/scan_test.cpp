// The pieces of the arcscan command: JSON text, terminal safety, the table's
// columns and the failure reasons.
#include "format.h"
#include "options.h"
#include "run.h"

#include <gtest/gtest.h>
#include "json_reader.h"

#include "archives.h"
#include "dossupport.h"

namespace {

std::string DosJson(const std::string& bytes) {
    std::string out;
    scan::AppendJsonDosText(out, bytes);
    return out;
}

std::string Utf8Json(const std::string& text) {
    std::string out;
    scan::AppendJsonUtf8Text(out, text);
    return out;
}

TEST(JsonTextTest, DosBytesBecomeGlyphsAndEscapes) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT"},
        {std::string("A\0B", 3), "A\\u0000B"},
        {"\x1B[31m", "\xE2\x86\x90[31m"},  // ESC is the arrow glyph, never a control code
        {"\x7F\x01\x1F", "\xE2\x8C\x82\xE2\x98\xBA\xE2\x96\xBC"},
        {"\"\\", "\\\"\\\\"},
        {"\x80\xE1\xFF", "\xC3\x87\xC3\x9F\xC2\xA0"},
    };
    for (const Case& c : cases) EXPECT_EQ(DosJson(c.bytes), c.json);
}

TEST(JsonTextTest, EveryByteGivesAValidJsonString) {
    std::string every;
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    const auto parsed = testjson::Value::parse("\"" + DosJson(every) + "\"");
    const std::string back = parsed.get<std::string>();
    EXPECT_EQ(back.substr(0, 1), std::string(1, '\0'));
    EXPECT_EQ(back.find('\x1B'), std::string::npos);
}

TEST(JsonTextTest, CommandLineTextStaysUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"Grüße.zip", "Grüße.zip"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\there\x7F", "tab\\u0009here\\u007f"},
        {"c1\xC2\x9B" "2J\xC2\xA0", "c1\\u009b2J\xC2\xA0"},  // C1 codes escaped, U+00A0 kept
        {"bad\xFF.zip", "bad\xEF\xBF\xBD.zip"},             // not UTF-8
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // an overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Json(c.text), c.json) << c.text;
        EXPECT_NO_THROW(testjson::Value::parse("\"" + Utf8Json(c.text) + "\"")) << c.text;
    }
}

TEST(TerminalSafeTest, ControlCodesAndBrokenBytesBecomeQuestionMarks) {
    EXPECT_EQ(scan::TerminalSafe("plain/Grüße.zip"), "plain/Grüße.zip");
    EXPECT_EQ(scan::TerminalSafe("\x1B]0;x\x07.zip"), "?]0;x?.zip");
    EXPECT_EQ(scan::TerminalSafe("c1\xC2\x9B" "2J"), "c1?2J");
    EXPECT_EQ(scan::TerminalSafe("bad\xFF"), "bad?");
}

TEST(TerminalUtf8Test, ControlCodesAndBrokenBytesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"CAF\xC3\x89.TXT", "CAF\xC3\x89.TXT"},
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"\x1B]0;x\x07", r + "]0;x" + r},
        {std::string("\0\x1F\x7F", 3), r + r + r},
        {"\xC2\x80\xC2\x9F\xC2\xA0", r + r + "\xC2\xA0"},  // U+0080-U+009F, then U+00A0
        {"\xFF\xC0\xAF\xED\xA0\x80", r + r + r + r + r + r},  // stray, overlong, surrogate
        {"cut\xE2\x82", "cut" + r + r},
    };
    for (const Case& c : cases) EXPECT_EQ(scan::TerminalUtf8(c.text), c.shown) << c.text;
}

TEST(SavingTextTest, IsTheSavingInWholePercent) {
    struct Case {
        std::uint64_t original, stored;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "0%"},       {0, 10, "0%"},      {423, 81, "81%"},   {100, 100, "0%"},
        {1000, 1, "100%"},  {5, 10, "-100%"},   {11, 9, "18%"},     {1, 10, "-900%"},
        {100, 1099, "-999%"}, {100, 1100, "<-999%"}, {1, 0xFFFFFFFFu, "<-999%"},
        {0xFFFFFFFFu, 0, "100%"}, {UINT64_MAX, UINT64_MAX / 2, "50%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan::SavingText(c.original, c.stored), c.text) << c.original << " " << c.stored;
    }
}

// Columns on a terminal: code points, since every glyph takes one.
std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    for (unsigned char c : line) {
        if ((c & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

TEST(TableTest, ColumnsLineUpAndAnEightThreeNameFitsEightyColumns) {
    scan::Entry widest;
    widest.name = "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF.\x01\x02\x03";  // 12 bytes, all glyphs of several UTF-8 bytes
    widest.originalSize = 0xFFFFFFFFu;
    widest.storedSize = 0xFFFFFFFFu;
    widest.method = "Reduce-4";
    widest.year = 2107, widest.month = 15, widest.day = 31;
    widest.hour = 31, widest.minute = 63, widest.second = 62;
    widest.crc = 0xFFFFFFFFu;
    scan::Entry narrow;
    narrow.name = "A";
    narrow.method = "\x01";  // an ARJ method 209 label: one glyph
    narrow.crc = 0xF00F;
    narrow.crcDigits = 4;

    const std::string header = scan::TableHeader("X.ZIP", "ZIP");
    const std::string rows[] = {scan::TableRow(widest), scan::TableRow(narrow),
                                scan::TableTotals(UINT32_MAX * 3ull, 5, 3)};
    const std::size_t nameColumn = header.find("Name") - header.find('\n') - 1;
    for (const std::string& row : rows) {
        ASSERT_EQ(row.back(), '\n');
        std::size_t start = 0;
        for (std::size_t end = row.find('\n'); end != std::string::npos; end = row.find('\n', start)) {
            EXPECT_LE(Columns(row.substr(start, end - start)), 80u) << row;
            start = end + 1;
        }
        EXPECT_EQ(row.find('\x01'), std::string::npos);
    }
    EXPECT_EQ(Columns(rows[0]) - 1, nameColumn + 12) << rows[0];
    EXPECT_EQ(Columns(rows[1]) - 1, nameColumn + 1) << rows[1];
    EXPECT_NE(rows[1].find(" f00f     A\n"), std::string::npos) << rows[1];
    EXPECT_NE(rows[0].find("4294967295 4294967295     0% "), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find(" 2107-15-31 31:63:62 ffffffff "), std::string::npos) << rows[0];
    EXPECT_NE(rows[2].find("12884901885          5   100%"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find(" 3 entries\n"), std::string::npos) << rows[2];
    EXPECT_NE(scan::TableTotals(1, 1, 1).find(" 1 entry\n"), std::string::npos);
}

TEST(FailureReasonTest, NamesEachReasonInWords) {
    struct Case {
        std::int16_t kind, status;
        const char* reason;
    };
    const Case cases[] = {
        {archives::KindZip, dossupport::kErrorFileNotFound, "no such file or directory"},
        {archives::KindNone, dossupport::kErrorFileNotFound, "no such file or directory"},
        {archives::KindArj, dossupport::kErrorPathNotFound, "no such file or directory"},
        {archives::KindZip, dossupport::kErrorAccessDenied, "not a regular file, or no permission to read it"},
        {archives::KindZip, dossupport::kErrorTooManyOpenFiles, "too many open files"},
        {archives::KindNone, archives::kStatusUnusable, "not a recognised archive kind"},
        {archives::KindZip, archives::kStatusUnusable, "not a valid ZIP archive"},
        {archives::KindArc, archives::kStatusUnusable, "not a valid ARC archive"},
        {archives::KindLzh, archives::kStatusUnusable, "not a valid LZH archive"},
        {archives::KindZoo, archives::kStatusUnusable, "not a valid ZOO archive"},
        {archives::KindArj, archives::kStatusUnusable, "not a valid ARJ archive"},
        {archives::KindArj, dossupport::kErrorGeneralFailure, "read error"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan::FailureReason(c.kind, c.status), c.reason);
}

}  // namespace
