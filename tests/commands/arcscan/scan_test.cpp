// The pieces of the arcscan command: JSON text, terminal safety, the table's
// columns and the failure reasons.
#include "format.h"
#include "options.h"
#include "pattern.h"
#include "run.h"
#include "sniff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "json_reader.h"

#include "archives.h"
#include "dossupport.h"
#include "test_support.h"
#include "utf8_encode.h"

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

// Every code point U+0000-U+00A0 in every string field of a record, the
// expected line written out apart from the code: in UTF-8 text (the
// archive's name, a name flagged as UTF-8) the controls U+0000-U+001F and
// U+007F-U+009F as exactly \u00xx, '"' and '\\' escaped, the rest as it is;
// in DOS text (a name, the method label) the byte of that value as its DOS
// glyph, NUL as \u0000. Each line parses and gives back what went in.
TEST(JsonTextTest, EveryCodePointUpToA0InEveryStringFieldGivesValidJson) {
    using testing_support::Cp437ReferenceUtf8;
    using testing_support::Utf8Of;
    for (char32_t codePoint = 0; codePoint <= 0xA0; ++codePoint) {
        const std::string utf8 = Utf8Of(codePoint);
        std::string inUtf8Field = utf8;
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
            inUtf8Field = escape;
        } else if (codePoint == '"' || codePoint == '\\') {
            inUtf8Field = "\\" + utf8;
        }
        const std::string byte(1, static_cast<char>(codePoint));
        std::string inDosField = Cp437ReferenceUtf8(byte);
        std::string dosBack = inDosField;
        if (codePoint == 0) {
            inDosField = "\\u0000";
            dosBack = byte;
        } else if (codePoint == '"' || codePoint == '\\') {
            inDosField = "\\" + byte;
        }

        scan::Entry entry;
        entry.originalSize = 1;
        entry.storedSize = 2;
        entry.year = 2024, entry.month = 3, entry.day = 15;
        entry.hour = 10, entry.minute = 20, entry.second = 30;
        entry.crc = 0xABCD;
        entry.method = "M" + byte + "N";
        const std::string tail = ",\"original_size\":1,\"stored_size\":2,\"data_offset\":null,\"method\":\"M" + inDosField +
                                 "N\",\"date\":\"2024-03-15\",\"time\":\"10:20:30\",\"crc\":\"0000abcd\","
                                 "\"directory\":false,\"encrypted\":false,\"split_before\":false,"
                                 "\"split_after\":false,\"attributes\":null,\"host\":null}\n";
        const std::string archive = "X" + utf8 + ".ZIP";
        const std::string archiveField =
            "{\"type\":\"entry\",\"archive\":\"X" + inUtf8Field + ".ZIP\",\"kind\":\"zip\"";
        const std::string label = "U+" + std::to_string(static_cast<unsigned>(codePoint));

        entry.name = "A" + utf8 + "B";
        entry.nameIsUtf8 = true;
        const std::string utf8Line = scan::EntryJson(archive, "zip", entry);
        EXPECT_EQ(utf8Line, archiveField + ",\"name\":\"A" + inUtf8Field + "B\"" + tail) << label;

        entry.name = "A" + byte + "B";
        entry.nameIsUtf8 = false;
        const std::string dosLine = scan::EntryJson(archive, "zip", entry);
        EXPECT_EQ(dosLine, archiveField + ",\"name\":\"A" + inDosField + "B\"" + tail) << label;

        for (const std::string& line : {utf8Line, dosLine}) {
            const testjson::Value record = testjson::Value::parse(line, nullptr, false);
            ASSERT_FALSE(record.is_discarded()) << label << ": " << line;
            EXPECT_EQ(record["archive"], archive) << label;
            EXPECT_EQ(record["method"], "M" + dosBack + "N") << label;
        }
        EXPECT_EQ(testjson::Value::parse(utf8Line, nullptr, false)["name"], "A" + utf8 + "B") << label;
        EXPECT_EQ(testjson::Value::parse(dosLine, nullptr, false)["name"], "A" + dosBack + "B") << label;
    }
}

// Plain text goes out eight bytes a step: every byte value, at every place
// of names around and across those steps, comes out as it does alone.
TEST(JsonTextTest, EachByteAtEachPlaceOfALongerTextAsAlone) {
    for (const std::size_t length : {7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u}) {
        for (std::size_t place = 0; place < length; ++place) {
            for (unsigned value = 0; value < 256; ++value) {
                const std::string byte(1, static_cast<char>(value));
                std::string text(length, 'a');
                text[place] = byte[0];
                const std::string before(place, 'a'), after(length - place - 1, 'a');
                ASSERT_EQ(DosJson(text), before + DosJson(byte) + after) << length << " " << place << " " << value;
                ASSERT_EQ(Utf8Json(text), before + Utf8Json(byte) + after) << length << " " << place << " " << value;
            }
        }
    }
    // A UTF-8 sequence across a step, and one at the very end.
    EXPECT_EQ(Utf8Json("abcdefg\xC3\xA9hij"), "abcdefg\xC3\xA9hij");
    EXPECT_EQ(Utf8Json("abcdefghij\xC3\xA9"), "abcdefghij\xC3\xA9");
}

// The writer of an archive's records keeps the runs its entries share: a
// record must be EntryJson's whatever changed since the one before, each
// field alone, back again, and to an entry that lacks fields and back.
TEST(EntryRecordWriterTest, EachRecordIsTheOneWrittenAlone) {
    scan::Entry entry;
    entry.name = "README.TXT";
    entry.originalSize = 1234;
    entry.storedSize = 567;
    entry.dataOffset = 89;
    entry.method = "stored";
    entry.year = 1994, entry.month = 7, entry.day = 4;
    entry.hour = 12, entry.minute = 30, entry.second = 58;
    entry.crc = 0x1234ABCD;
    const std::vector<std::pair<const char*, void (*)(scan::Entry&)>> changes = {
        {"nothing", [](scan::Entry&) {}},
        {"the name", [](scan::Entry& e) { e.name = "A\"LONGER\\NAME.DOC"; }},
        {"the method", [](scan::Entry& e) { e.method = "deflated"; }},
        {"a method of the same length", [](scan::Entry& e) { e.method = "imploded"; }},
        {"the method back", [](scan::Entry& e) { e.method = "stored"; }},
        {"the year", [](scan::Entry& e) { e.year = 1995; }},
        {"the month", [](scan::Entry& e) { e.month = 8; }},
        {"the day", [](scan::Entry& e) { e.day = 5; }},
        {"the hour", [](scan::Entry& e) { e.hour = 13; }},
        {"the minute", [](scan::Entry& e) { e.minute = 31; }},
        {"the second", [](scan::Entry& e) { e.second = 0; }},
        {"a date that is none", [](scan::Entry& e) { e.dateIsValid = false, e.dosDate = 0x21A0; }},
        {"other DOS words", [](scan::Entry& e) { e.dosDate = 0x21A1; }},
        {"a time that is none", [](scan::Entry& e) { e.timeIsValid = false, e.dosTime = 0xFFFF; }},
        {"other DOS time words", [](scan::Entry& e) { e.dosTime = 0xFFFE; }},
        {"valid again", [](scan::Entry& e) { e.dateIsValid = e.timeIsValid = true; }},
        {"no time", [](scan::Entry& e) { e.hasTime = false; }},
        {"a time again", [](scan::Entry& e) { e.hasTime = true; }},
        {"a Unix time", [](scan::Entry& e) { e.hasUnixTime = true, e.unixTime = 760000000; }},
        {"another Unix time", [](scan::Entry& e) { e.unixTime = 760000001; }},
        {"a directory", [](scan::Entry& e) { e.directory = true; }},
        {"encrypted", [](scan::Entry& e) { e.encrypted = true; }},
        {"split before", [](scan::Entry& e) { e.splitBefore = true; }},
        {"split after", [](scan::Entry& e) { e.splitAfter = true; }},
        {"a volume", [](scan::Entry& e) { e.volume = 3; }},
        {"DOS attributes", [](scan::Entry& e) { e.hasDosAttributes = true, e.dosAttributes = 0x21; }},
        {"other DOS attributes", [](scan::Entry& e) { e.dosAttributes = 0x20; }},
        {"a Unix mode", [](scan::Entry& e) { e.hasUnixMode = true, e.unixMode = 0100644; }},
        {"another Unix mode", [](scan::Entry& e) { e.unixMode = 0100755; }},
        {"a host", [](scan::Entry& e) { e.host = scan::HostText(archives::HostSystem::kUnix); }},
        {"another host", [](scan::Entry& e) { e.host = scan::HostText(archives::HostSystem::kDos); }},
        {"flags back", [](scan::Entry& e) { e.directory = e.encrypted = e.splitBefore = e.splitAfter = false, e.volume = 0; }},
        {"a link target", [](scan::Entry& e) { e.linkTarget = "../OTHER"; }},
        {"a comment", [](scan::Entry& e) { e.comment = "said \"so\""; }},
        {"tested", [](scan::Entry& e) { e.data = scan::DataMark::kCrcError, e.dataProblem = "CRC", e.dataProblemOffset = 5; }},
        {"from the central directory", [](scan::Entry& e) { e.fromCentralDirectory = true; }},
        {"damaged", [](scan::Entry& e) { e.damaged = true; }},
        {"fields lacking", [](scan::Entry& e) { e.unknownFields = archives::kFieldMethod | archives::kFieldTime; }},
        {"every field again", [](scan::Entry& e) { e.unknownFields = 0; }},
        {"the check value", [](scan::Entry& e) { e.crc = 0xBEEF, e.crcDigits = 4; }},
    };
    scan::EntryRecordWriter records("X.ZIP", "zip");
    std::vector<char> room;
    for (int round = 0; round < 2; ++round) {  // the second round starts from the first's last runs
        for (const auto& change : changes) {
            change.second(entry);
            room.assign(records.Room(entry), '\0');
            const char* const end = records.Put(room.data(), entry);
            EXPECT_EQ(std::string(static_cast<const char*>(room.data()), end), scan::EntryJson("X.ZIP", "zip", entry))
                << change.first;
        }
    }
}

// A run writes each record into room it makes beforehand: the text that
// grows most (a NUL or control code is six bytes of JSON, a byte that is not
// UTF-8 three) and every number at its longest must still fit, and the
// record must be the one EntryJson gives.
TEST(JsonTextTest, EntryRecordFitsTheRoomMadeForIt) {
    struct Case {
        const char* label;
        std::string name;
        bool nameIsUtf8;
        std::string method;
    };
    const Case cases[] = {
        {"DOS NULs", std::string(300, '\0'), false, std::string(20, '\0')},
        {"DOS glyphs", std::string(300, '\xDB'), false, std::string(20, '\x01')},
        {"UTF-8 controls", std::string(300, '\x1F'), true, "\"\\"},
        {"not UTF-8", std::string(300, '\xFF'), true, "stored"},
        {"empty", "", true, ""},
    };
    for (const Case& c : cases) {
        scan::Entry entry;
        entry.name = c.name;
        entry.nameIsUtf8 = c.nameIsUtf8;
        entry.method = c.method;
        entry.originalSize = UINT64_MAX;
        entry.storedSize = UINT64_MAX;
        entry.year = INT32_MIN, entry.month = INT32_MIN, entry.day = INT32_MIN;
        entry.hour = INT32_MIN, entry.minute = INT32_MIN, entry.second = INT32_MIN;
        entry.hasUnixTime = true;
        entry.unixTime = INT64_MIN;
        entry.crc = UINT32_MAX;
        entry.directory = entry.encrypted = entry.splitBefore = entry.splitAfter = true;
        // --test's fields at their widest: the longest word, a problem in control codes, the offset.
        entry.data = scan::DataMark::kNotChecked;
        entry.dataProblem = std::string(100, '\x1F');
        entry.dataProblemOffset = INT64_MIN;
        entry.dateIsValid = entry.timeIsValid = false;  // the DOS words beside nulls
        entry.dosDate = entry.dosTime = UINT16_MAX;
        entry.damaged = true;
        const std::string prefix = scan::EntryJsonPrefix(std::string(50, '\x01'), "rar");

        const std::size_t room = scan::EntryJsonRoom(prefix, entry);
        constexpr std::size_t kGuard = 64;
        std::vector<char> buffer(room + kGuard, '\x7E');
        const char* const end = scan::PutEntryJson(buffer.data(), prefix, entry);
        ASSERT_LE(end - buffer.data(), static_cast<std::ptrdiff_t>(room)) << c.label;
        EXPECT_EQ(std::string(buffer.data() + room, kGuard), std::string(kGuard, '\x7E')) << c.label;
        const std::string record(static_cast<const char*>(buffer.data()), end);
        EXPECT_EQ(record, scan::EntryJson(std::string(50, '\x01'), "rar", entry)) << c.label;
        EXPECT_FALSE(testjson::Value::parse(record, nullptr, false).is_discarded()) << c.label << ": " << record;
    }
}

// The kind field of every kind the reader has.
TEST(JsonTextTest, KindNamesAreTheDocumentedWords) {
    struct Case {
        std::int16_t kind;
        const char* json;
        const char* title;
    };
    const Case cases[] = {{archives::KindZip, "zip", "ZIP"}, {archives::KindLzh, "lzh", "LZH"},
                          {archives::KindArc, "arc", "ARC"}, {archives::KindZoo, "zoo", "ZOO"},
                          {archives::KindArj, "arj", "ARJ"}, {archives::KindRar, "rar", "RAR"}};
    for (const Case& c : cases) {
        const archives::KindFacts* facts = archives::FactsOfKind(c.kind);
        ASSERT_NE(facts, nullptr) << c.json;
        EXPECT_STREQ(facts->jsonName, c.json);
        EXPECT_STREQ(facts->displayName, c.title);
    }
    EXPECT_EQ(archives::FactsOfKind(archives::KindNone), nullptr);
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

// Standard error names files and entries as JSON does, without the quotes:
// control characters as \u00XX, bytes that are not UTF-8 as U+FFFD.
TEST(EscapedTextTest, IsTheJsonTextOfTheSameName) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain/name.zip", "plain/name.zip"},
        {"\x1B[2J", "\\u001b[2J"},
        {"tab\there\x7F", "tab\\u0009here\\u007f"},
        {"c1\xC2\x9B", "c1\\u009b"},
        {"caf\xE9.zip", "caf\xEF\xBF\xBD.zip"},
        {"caf\xC3\xA9 \"q\" \\", "caf\xC3\xA9 \"q\" \\"},
        {std::string("a\0b", 3), "a\\u0000b"},
    };
    for (const Case& c : cases) EXPECT_EQ(scan::EscapedText(c.text), c.escaped) << c.text;
    // A DOS name as its record gives it: glyphs, NUL kept as U+0000.
    EXPECT_EQ(scan::DosTextAsUtf8(std::string("CAF\x82\x1B\0", 6)), std::string("CAF\xC3\xA9\xE2\x86\x90\0", 9));
    EXPECT_TRUE(scan::IsUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(scan::IsUtf8("caf\xE9"));
    EXPECT_FALSE(scan::IsUtf8("\xC0\xAF"));  // overlong
}

// Patterns on paths, the cases a matcher gets wrong: sets, escapes, a "["
// without its "]", case beyond ASCII, "*" across "/", and a pattern that
// would take exponential time in a naive matcher.
// What a name says: the listed kinds' extensions as their rows give them
// (the probed ones and the others their files carry), in either case; the
// volumes of split and multi-volume sets; the unlisted kinds' extensions.
TEST(NameLookTest, ExtensionsNameTheirKindsAndNumberedPartsTheirVolumes) {
    struct Case {
        const char* path;
        const char* kindName;  // null: none
        std::int64_t volume;
    };
    const Case cases[] = {
        {"GAME.ZIP", "zip", 0},      {"docs/amiga.lha", "lzh", 0}, {"OLD.LZS", "lzh", 0},  {"A.LZH", "lzh", 0},
        {"x/PACKED.PAK", "arc", 0},  {"B.ARC", "arc", 0},          {"C.ZOO", "zoo", 0},    {"D.arj", "arj", 0},
        {"set.rar", "rar", 0},       {"set.part3.rar", "rar", 3},  {"set.r00", "rar", 2},  {"SET.A01", "arj", 2},
        {"SPLIT.z01", "zip", 1},     {"notes.tgz", "tar", 0},      {"a.7z", "7z", 0},      {"README", nullptr, 0},
        {"GAME.EXE", nullptr, 0},    {".zip", nullptr, 0},         {"zip.d/file", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const scan::NameLook look = scan::LookAtName(c.path);
        if (c.kindName == nullptr) {
            EXPECT_EQ(look.kindName, nullptr);
        } else {
            ASSERT_NE(look.kindName, nullptr);
            EXPECT_STREQ(look.kindName, c.kindName);
        }
        EXPECT_EQ(look.volume, c.volume);
    }
}

TEST(PathPatternTest, MatchesWholePathsAndLastComponents) {
    struct Case {
        const char* pattern;
        std::string path;
        bool matches;
    };
    const Case cases[] = {
        {"*.txt", "a/b/C.TXT", true},
        {"a*c", "a/b/c", true},            // "*" takes "/" too
        {"b", "a/b/", true},                // a directory by its last component
        {"a/b", "a/b/", true},
        {"b/", "a/b/", false},
        {"?", "\xC3\xA9", true},            // one character, not one byte
        {"caf\xC3\x89.TXT", "CAF\xC3\xA9.txt", true},  // É and é
        {"\xC3\x97", "\xC3\xB7", false},  // the multiplication sign is no letter
        {"[a-c]x", "Bx", true},
        {"[!a-c]x", "Bx", false},
        {"[^a-c]x", "dx", true},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[", "[", true},
        {"a[b", "a[b", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"*a*a*a*a*a*a*a*a*b", std::string(2000, 'a'), false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"bad\xFF", "bad\xFF", true},  // U+FFFD on both sides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan::PathPattern(c.pattern).Matches(c.path), c.matches) << c.pattern << " " << c.path;
    }
}

// Method names as records give them, from each kind's table, for the
// kinds' names not met in fixtures.
TEST(MethodNameTest, StoredIsStoredAndTheRestLowerCase) {
    struct Case {
        std::int16_t kind;
        const char* method;
        const char* name;
    };
    const Case cases[] = {
        {archives::KindRar, "stored", "stored"},   {archives::KindRar, "best", "best"},
        {archives::KindRar, "method 9", "method 9"}, {archives::KindZoo, "None", "stored"},
        {archives::KindZoo, "Method 3", "method 3"}, {archives::KindLzh, "-pm0-", "stored"},
        {archives::KindLzh, "-PM2-", "-pm2-"},     {archives::KindArc, "Crunched", "crunched"},
        {archives::KindArc, "crunched", "crunched (old)"}, {archives::KindArj, "directory", "directory"},
        {archives::KindZip, "method 18", "method 18"},
        // "None" is stored only where a kind calls it so
        {archives::KindZip, "None", "none"},
    };
    for (const Case& c : cases) {
        std::string name;
        archives::MethodNameOf(c.kind, c.method, name);
        EXPECT_EQ(name, c.name) << c.kind << " " << c.method;
    }
}

TEST(DateTest, CalendarDatesAndClockTimes) {
    EXPECT_TRUE(scan::IsCalendarDate(2024, 2, 29));
    EXPECT_FALSE(scan::IsCalendarDate(2023, 2, 29));
    EXPECT_TRUE(scan::IsCalendarDate(2000, 2, 29));
    EXPECT_FALSE(scan::IsCalendarDate(2100, 2, 29));
    EXPECT_FALSE(scan::IsCalendarDate(2024, 4, 31));
    EXPECT_TRUE(scan::IsCalendarDate(2024, 12, 31));
    EXPECT_FALSE(scan::IsCalendarDate(2024, 0, 1));
    EXPECT_FALSE(scan::IsCalendarDate(2024, 1, 0));
    EXPECT_FALSE(scan::IsCalendarDate(2024, 15, 1));
    EXPECT_TRUE(scan::IsClockTime(23, 59, 58));
    EXPECT_FALSE(scan::IsClockTime(24, 0, 0));
    EXPECT_FALSE(scan::IsClockTime(0, 60, 0));
    EXPECT_FALSE(scan::IsClockTime(0, 0, 60));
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

// An entry whose header the file ends in: what did not come is null in
// JSON and "?" in the table, what came is told, and the record of the entry
// the damage lies at says so; an entry with no time stored keeps "-".
TEST(EntryRecordTest, FieldsTheFileLacksAreNullAndTheDamagedEntryIsMarked) {
    scan::Entry cut;
    cut.name = "      ";  // what a reader's blanks would give: not shown
    cut.storedSize = 14;  // came before the cut
    cut.method = "Stored";
    cut.hasTime = false;
    cut.crcDigits = 4;
    cut.unknownFields = archives::kFieldPath | archives::kFieldOriginalSize | archives::kFieldTime |
                        archives::kFieldCheckValue | archives::kFieldAttributes;
    cut.damaged = true;
    EXPECT_EQ(scan::EntryJson("CUT.ARC", "arc", cut),
              "{\"type\":\"entry\",\"archive\":\"CUT.ARC\",\"kind\":\"arc\",\"name\":null,\"original_size\":null,"
              "\"stored_size\":14,\"data_offset\":null,\"method\":\"Stored\",\"date\":null,\"time\":null,\"crc\":null,\"directory\":null,"
              "\"encrypted\":null,\"split_before\":null,\"split_after\":null,\"attributes\":null,\"host\":null,"
              "\"damaged\":true}\n");
    EXPECT_EQ(scan::TableRow(cut),
              "         ?         14      ? Stored   ?          ?        ?        ? (damaged)\n");

    cut.unknownFields |= archives::kFieldMethod | archives::kFieldStoredSize;
    EXPECT_NE(scan::EntryJson("CUT.ARC", "arc", cut).find("\"stored_size\":null,\"data_offset\":null,\"method\":null,"), std::string::npos);
    EXPECT_EQ(scan::TableRow(cut).substr(0, 39), "         ?          ?      ? ?        ?");

    // Known, but damaged: its data runs past the end of the file.
    scan::Entry truncated;
    truncated.name = "DATA.BIN";
    truncated.originalSize = 200;
    truncated.storedSize = 200;
    truncated.method = "stored";
    truncated.hasTime = false;  // none stored
    truncated.damaged = true;
    const std::string json = scan::EntryJson("CUT.ZIP", "rar", truncated);
    EXPECT_NE(json.find("\"name\":\"DATA.BIN\",\"original_size\":200,"), std::string::npos) << json;
    EXPECT_NE(json.find(",\"split_after\":false,\"attributes\":null,\"host\":null,\"damaged\":true}\n"),
              std::string::npos)
        << json;
    const std::string row = scan::TableRow(truncated);
    EXPECT_NE(row.find(" stored   -          -        00000000 DATA.BIN (damaged)\n"), std::string::npos) << row;
    truncated.damaged = false;
    EXPECT_EQ(scan::EntryJson("CUT.ZIP", "rar", truncated).find("damaged"), std::string::npos);
}

// The words for each way a name, file or directory cannot be read: stat and
// open errors by errno, the reader's DOS error numbers for a file already
// known to be regular (where 5 can only be a refused open).
TEST(ReasonTest, NamesEachReasonInWords) {
    struct ErrnoCase {
        int error;
        const char* reason;
    };
    const ErrnoCase errnoCases[] = {
        {ENOENT, "no such file or directory"}, {ENOTDIR, "no such file or directory"}, {EISDIR, "is a directory"},
        {EACCES, "permission denied"},         {EPERM, "permission denied"},         {EIO, "read error"},
        {EMFILE, "too many open files"},       {ELOOP, "too many levels of symbolic links"},
    };
    for (const ErrnoCase& c : errnoCases) EXPECT_EQ(scan::ReasonForErrno(c.error), c.reason) << c.error;

    struct DosCase {
        std::int16_t status;
        const char* reason;
    };
    const DosCase dosCases[] = {
        {dossupport::kErrorFileNotFound, "no such file or directory"},
        {dossupport::kErrorPathNotFound, "no such file or directory"},
        {dossupport::kErrorAccessDenied, "permission denied"},
        {dossupport::kErrorTooManyOpenFiles, "too many open files"},
        {dossupport::kErrorGeneralFailure, "read error"},
        {dossupport::kErrorInvalidHandle, "read error"},
    };
    for (const DosCase& c : dosCases) EXPECT_EQ(scan::ReasonForDosError(c.status), c.reason) << c.status;
}

// The archive record: the fields in their order, kind null when there is
// none, "problem" for every verdict but "complete" and "problem_offset"
// only with a byte to name; every line parses and gives back what went in.
TEST(ArchiveRecordTest, FieldsForEachVerdict) {
    struct Case {
        scan::ArchiveRecord record;
        std::string json;
    };
    const auto record = [](const char* kind, std::int64_t offset, std::uint64_t entries, scan::ScanVerdict verdict,
                           std::string problem, std::int64_t problemOffset) {
        scan::ArchiveRecord r;
        r.archive = "dir/A \"1\".ZIP";
        r.kindName = kind;
        r.offset = offset;
        r.entries = entries;
        r.verdict = verdict;
        r.problem = std::move(problem);
        r.problemOffset = problemOffset;
        return r;
    };
    const std::string head = "{\"type\":\"archive\",\"archive\":\"dir/A \\\"1\\\".ZIP\",";
    const Case cases[] = {
        {record("zip", 0, 7, scan::ScanVerdict::kComplete, "", -1),
         head + "\"kind\":\"zip\",\"offset\":0,\"entries\":7,\"verdict\":\"complete\"}\n"},
        {record("arj", 14848, 0, scan::ScanVerdict::kComplete, "", -1),
         head + "\"kind\":\"arj\",\"offset\":14848,\"entries\":0,\"verdict\":\"complete\"}\n"},
        {record("lzh", 0, 2, scan::ScanVerdict::kDamaged, "truncated: entry B needs 9 bytes more", 5000),
         head + "\"kind\":\"lzh\",\"offset\":0,\"entries\":2,\"verdict\":\"damaged\",\"problem\":\"truncated: "
                "entry B needs 9 bytes more\",\"problem_offset\":5000}\n"},
        // The damage lies at the second entry.
        {[&] {
             scan::ArchiveRecord r = record("arc", 0, 2, scan::ScanVerdict::kDamaged,
                                            "truncated: the header of entry 2 is cut short", 55);
             r.problemEntry = 2;
             return r;
         }(),
         head + "\"kind\":\"arc\",\"offset\":0,\"entries\":2,\"verdict\":\"damaged\",\"problem\":\"truncated: the "
                "header of entry 2 is cut short\",\"problem_offset\":55,\"problem_entry\":2}\n"},
        {record("zoo", 0, 1, scan::ScanVerdict::kUnreadable, "read error", 8192),
         head + "\"kind\":\"zoo\",\"offset\":0,\"entries\":1,\"verdict\":\"unreadable\",\"problem\":\"read "
                "error\",\"problem_offset\":8192}\n"},
        // A numbered volume says its number; a damaged one too.
        {[&] {
             scan::ArchiveRecord r = record("rar", 0, 1, scan::ScanVerdict::kComplete, "", -1);
             r.volume = 2;
             return r;
         }(),
         head + "\"kind\":\"rar\",\"offset\":0,\"entries\":1,\"volume\":2,\"verdict\":\"complete\"}\n"},
        {[&] {
             scan::ArchiveRecord r = record("rar", 0, 1, scan::ScanVerdict::kDamaged, "header CRC error", 20);
             r.volume = 1;
             return r;
         }(),
         head + "\"kind\":\"rar\",\"offset\":0,\"entries\":1,\"volume\":1,\"verdict\":\"damaged\",\"problem\":"
                "\"header CRC error\",\"problem_offset\":20}\n"},
        {record(nullptr, 0, 0, scan::ScanVerdict::kUnreadable, "permission denied", -1),
         head + "\"kind\":null,\"offset\":0,\"entries\":0,\"verdict\":\"unreadable\",\"problem\":\"permission "
                "denied\"}\n"},
        {record(nullptr, 0, 0, scan::ScanVerdict::kNotAnArchive, "not an archive", -1),
         head + "\"kind\":null,\"offset\":0,\"entries\":0,\"verdict\":\"not an archive\",\"problem\":\"not an "
                "archive\"}\n"},
        // A path that is not UTF-8 keeps its bytes.
        {[&] {
             scan::ArchiveRecord r = record("zip", 0, 1, scan::ScanVerdict::kComplete, "", -1);
             r.archive = "caf\xE9.zip";
             return r;
         }(),
         "{\"type\":\"archive\",\"archive\":\"caf\xEF\xBF\xBD.zip\",\"archive_hex\":\"636166e92e7a6970\",\"kind\":"
         "\"zip\",\"offset\":0,\"entries\":1,\"verdict\":\"complete\"}\n"},
        // A problem naming an entry by bytes that are not UTF-8, or by control codes.
        {record("zip", 0, 0, scan::ScanVerdict::kDamaged, "entry \x1B[2J\xFF", 12),
         head + "\"kind\":\"zip\",\"offset\":0,\"entries\":0,\"verdict\":\"damaged\",\"problem\":\"entry "
                "\\u001b[2J\xEF\xBF\xBD\",\"problem_offset\":12}\n"},
    };
    for (const Case& c : cases) {
        const std::string line = scan::ArchiveJson(c.record);
        EXPECT_EQ(line, c.json);
        const testjson::Value parsed = testjson::Value::parse(line.substr(0, line.size() - 1));
        if (scan::IsUtf8(c.record.archive)) {
            EXPECT_EQ(parsed["archive"], c.record.archive);
        }
        EXPECT_EQ(parsed["verdict"], scan::VerdictText(c.record.verdict));
    }
}

TEST(ArchiveRecordTest, ReasonsAndTableLinesNameTheByte) {
    scan::ArchiveRecord damaged;
    damaged.verdict = scan::ScanVerdict::kDamaged;
    damaged.problem = "header CRC error";
    damaged.problemOffset = 1234;
    EXPECT_EQ(scan::ReasonText(damaged), "damaged at byte 1234: header CRC error");
    EXPECT_EQ(scan::TableProblem(damaged), "Damaged at byte 1234: header CRC error\n");

    scan::ArchiveRecord unreadable;
    unreadable.verdict = scan::ScanVerdict::kUnreadable;
    unreadable.problem = "read error";
    unreadable.problemOffset = 65536;
    EXPECT_EQ(scan::ReasonText(unreadable), "read error at byte 65536");
    unreadable.problem = "headers are encrypted";  // from there on, not at one byte
    unreadable.problemOffset = 8;
    EXPECT_EQ(scan::ReasonText(unreadable), "headers are encrypted from byte 8");
    unreadable.problemOffset = -1;
    unreadable.problem = "permission denied";
    EXPECT_EQ(scan::ReasonText(unreadable), "permission denied");

    damaged.problem = "entry \x1B]0;x\x07";
    EXPECT_EQ(scan::TableProblem(damaged), "Damaged at byte 1234: entry ?]0;x?\n");
}

TEST(SummaryTest, CountsEachKindOfFile) {
    scan::Tally tally;
    tally.examined = 10007;
    tally.archives = 10000;
    tally.entries = 31234;
    tally.listed = 31234;
    tally.originalBytes = 5000000000;
    tally.storedBytes = 1234;
    tally.skipped = 7;
    tally.byKind[archives::KindZip][0] = 9000;
    tally.byKind[archives::KindRar][0] = 1000;
    EXPECT_EQ(scan::SummaryText(tally),
              "arcscan: 10007 files, 10000 archives (9000 ZIP, 1000 RAR), 31234 entries of 5000000000 bytes (1234 "
              "stored); 0 damaged, 0 unreadable, 7 other files skipped\n");
    scan::Tally one;
    one.examined = 4;
    one.archives = 1;
    one.entries = 2;
    one.listed = 1;
    one.originalBytes = 1;
    one.damaged = 1;
    one.unreadable = 2;
    one.notArchives = 1;
    one.skipped = 1;
    one.byKind[archives::KindArc][1] = 1;
    EXPECT_EQ(scan::SummaryText(one),
              "arcscan: 4 files, 1 archive (1 ARC), 2 entries, 1 listed of 1 byte (0 stored); 1 damaged, 2 unreadable, "
              "1 not an archive, 1 other file skipped\n");
    // With --all the other files have records; a FIFO met has none. The
    // earlier volumes of a split set are listed with its last.
    scan::Tally all;
    all.examined = 6;
    all.otherRecorded = 3;
    all.parts = 2;
    EXPECT_EQ(scan::SummaryText(all),
              "arcscan: 6 files, 0 archives, 0 entries of 0 bytes (0 stored); 0 damaged, 0 unreadable, "
              "2 volumes listed with their last, 3 other files given records\n");
    all.skipped = 1;
    all.otherRecorded = 1;
    all.parts = 1;
    EXPECT_EQ(scan::SummaryText(all),
              "arcscan: 6 files, 0 archives, 0 entries of 0 bytes (0 stored); 0 damaged, 0 unreadable, "
              "1 volume listed with its last, 1 other file given a record, 1 other file skipped\n");
    EXPECT_NE(scan::SummaryJson(all).find("\"other_files\":2}"), std::string::npos) << scan::SummaryJson(all);
}

// The closing record: files, archives by kind and verdict, every verdict,
// what the others look like, entries and bytes; it parses.
TEST(SummaryTest, RecordCountsArchivesByKindAndVerdict) {
    scan::Tally tally;
    tally.examined = 9;
    tally.entries = 12;
    tally.listed = 10;
    tally.originalBytes = 1000;
    tally.storedBytes = 600;
    tally.skipped = 1;
    const auto count = [&](const char* kindName, std::int16_t kind, scan::ScanVerdict verdict, const char* looksLike) {
        scan::ArchiveRecord record;
        record.kindName = kindName;
        record.looksLike = looksLike;
        record.verdict = verdict;
        scan::CountRecord(record, kind, tally);
        if (kind != archives::KindNone) ++tally.archives;
    };
    count("zip", archives::KindZip, scan::ScanVerdict::kComplete, nullptr);
    count("zip", archives::KindZip, scan::ScanVerdict::kComplete, nullptr);
    count("zip", archives::KindZip, scan::ScanVerdict::kDamaged, nullptr);
    count("arj", archives::KindArj, scan::ScanVerdict::kUnreadable, nullptr);
    count(nullptr, archives::KindNone, scan::ScanVerdict::kNotAnArchive, "7z");
    count(nullptr, archives::KindNone, scan::ScanVerdict::kNotAnArchive, "zip");
    count(nullptr, archives::KindNone, scan::ScanVerdict::kNotAnArchive, "7z");
    count(nullptr, archives::KindNone, scan::ScanVerdict::kUnreadable, nullptr);
    const std::string line = scan::SummaryJson(tally);
    EXPECT_EQ(line,
              "{\"type\":\"summary\",\"files\":9,\"archives\":4,\"kinds\":{\"zip\":{\"complete\":2,\"damaged\":1},"
              "\"arj\":{\"unreadable\":1}},\"verdicts\":{\"complete\":2,\"damaged\":1,\"not an archive\":3,"
              "\"unreadable\":2},\"looks_like\":{\"7z\":2,\"zip\":1},\"entries\":12,\"listed\":10,"
              "\"original_size\":1000,\"stored_size\":600,\"parts\":0,\"other_files\":1}\n");
    EXPECT_FALSE(testjson::Value::parse(line.substr(0, line.size() - 1), nullptr, false).is_discarded());
}

}  // namespace
