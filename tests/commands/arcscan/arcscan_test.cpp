// The arcscan command as a user runs it: details of archives from real
// archivers held against what a peer lister reports, JSON Lines, the table,
// errors and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include "json_reader.h"

#include "test_support.h"

namespace {

using namespace testing_support;
using json = testjson::Value;

const std::string kArcscan = ARCSCAN_PATH;

RunResult Arcscan(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    std::vector<std::string> argv = {kArcscan};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, options);
}

RunOptions InFixtures() {
    RunOptions options;
    options.cwd = FIXTURES_DIR;
    return options;
}

std::vector<json> JsonLines(const std::string& out) {
    std::vector<json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "last line without its end";
        if (end == std::string::npos) break;
        lines.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// What the reader's rules make of a peer's record (peer_details.json, from
// lsar). Where they differ from what the archivers report, and why:
// - ZIP: lsar drops a directory's trailing "/", which the header holds;
//   methods by the names zipinfo gives them (an AES entry by its real method).
// - ARC/PAK: methods named as arc and nomarch name them; the check value is
//   the CRC-16.
// - LZH: the peer's own values. lsar guesses the encoding of names outside
//   ASCII; arcscan decides by the OS id (see kLzhNameGuesses). The walk
//   passes over level-1 -lhd- entries, whose name field is empty.
// - ZOO: the peer's own values, method names as lsar gives them.
// - ARJ: methods by lsar's names for arj's "compressed most" to "fastest".
// arcscan runs with TZ=UTC, as peer_details.py ran lsar: Unix times (ZIP's
// UT extra block, arj on Unix) are shown in local time.
struct PeerCase {
    std::string fixture;
    std::string kind;
};

const PeerCase kPeerCases[] = {
    {"ZIPBASIC.ZIP", "zip"}, {"ZIPLONG.ZIP", "zip"}, {"ZIPZERO.ZIP", "zip"}, {"SAMPLE.ZIP", "zip"},
    {"ARCBASIC.ARC", "arc"}, {"ARCBASIC.PAK", "arc"}, {"LZH0.LZH", "lzh"},    {"LZH1.LZH", "lzh"},
    {"LZH0SUB.LZH", "lzh"},  {"LZH1SUB.LZH", "lzh"},  {"ZOOBASIC.ZOO", "zoo"}, {"ARJDOS.ARJ", "arj"},
    {"ARJUNIX.ARJ", "arj"},  {"ARJSUB.ARJ", "arj"},   {"ARJOLD.ARJ", "arj"},
    // later tools: data descriptors, UTF-8 names (lsar gives them as UTF-8 too),
    // level-2 LZH headers, Unix times to the second
    {"ZIPPIPE.ZIP", "zip"},  {"JARTOOL.ZIP", "zip"},  {"ZIP7UTF8.ZIP", "zip"}, {"BSDUTF8.ZIP", "zip"},
    {"LZH2.LZH", "lzh"},     {"LZH2SUB.LZH", "lzh"},  {"ARJUNIX2.ARJ", "arj"},
    // whole paths beyond the header block, encryption, later ZIP methods,
    // UTF-8 names written on Linux without a flag
    {"ZIPPATHS.ZIP", "zip"}, {"ZIP7PATHS.ZIP", "zip"}, {"BSDPATHS.ZIP", "zip"}, {"ZIPNAME256.ZIP", "zip"},
    {"ARJLONG.ARJ", "arj"},  {"ZIPCRYPT.ZIP", "zip"},  {"ZIP7BZ2.ZIP", "zip"},  {"ZIP7LZMA.ZIP", "zip"},
    {"ZIP7AES.ZIP", "zip"},  {"ZIPUTF8.ZIP", "zip"},   {"ARJUTF8.ARJ", "arj"},
    // long paths beyond the header block, names outside ASCII, type-2 ZOO entries
    {"LZH0LONG.LZH", "lzh"}, {"LZH1LONG.LZH", "lzh"}, {"LZH2LONG.LZH", "lzh"}, {"LZH0PATH.LZH", "lzh"},
    {"LZH1UNIX.LZH", "lzh"}, {"LZH2UTF8.LZH", "lzh"}, {"ZOOLONG.ZOO", "zoo"},
};

// lsar's guesses at LZH names outside ASCII, and what arcscan shows: jlha's
// E9h for "é" (OS id 0, not UTF-8) in code page 437; UTF-8 written on Unix
// (OS id "U") as UTF-8, as 7z l -slt shows it.
const std::map<std::string, std::string> kLzhNameGuesses = {
    {"caf\u00e9.txt", "caf\u0398.txt"},
    {"docs/\u00c3\u00bcn\u00c3\u00af/caf\u00c3\u00a9.txt", "docs/\u00fcn\u00ef/caf\u00e9.txt"},
    {"docs/\uff83\uff7cn\uff83\uff6f/caf\uff83\uff69.txt", "docs/\u00fcn\u00ef/caf\u00e9.txt"},
};

// The methods' names as the kinds' own listers give them (ZIP: zipinfo's
// words; ARC and PAK: arc and nomarch; ARJ: lsar's names for arj's
// "compressed most" to "compressed fastest"), written out here apart from the
// reader's tables.
std::string DocumentedLabel(const std::string& kind, int method) {
    if (kind == "arc") {  // ARC and PAK
        switch (method) {
            case 1: case 2: return "Stored";  // arc v prints "--"
            case 3: return "Packed";
            case 4: return "Squeezed";
            case 5: case 6: case 7: return "crunched";  // the older forms, in lower case
            case 8: return "Crunched";
            case 9: return "Squashed";
            case 10: return "Crushed";    // PAK
            case 11: return "Distilled";  // PAK
            default: return "method " + std::to_string(method);
        }
    }
    if (kind == "zip") {
        switch (method) {
            case 0: return "stored";
            case 1: return "shrunk";
            case 2: case 3: case 4: case 5: return "reduced";
            case 6: return "imploded";
            case 8: return "deflated";
            case 9: return "deflate64";
            case 12: return "bzip2";
            case 14: return "lzma";
            case 93: return "zstd";
            case 95: return "xz";
            case 98: return "ppmd";
            default: return "method " + std::to_string(method);
        }
    }
    if (kind == "arj") {
        switch (method) {
            case 0: return "stored";
            case 1: return "most";
            case 2: return "medium";
            case 3: return "fast";
            case 4: return "fastest";
            default: return "method " + std::to_string(method);
        }
    }
    return "";  // ZOO: none
}

std::string ExpectedMethod(const std::string& kind, const json& peer) {
    if (kind == "lzh" || kind == "zoo") return peer["compression"];  // as lsar names it
    // An AES-encrypted ZIP entry (method 99) by its real method.
    return DocumentedLabel(kind, peer[peer.contains("aes_method") ? "aes_method" : "method"].get<int>());
}

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.fixture; }

class PeerDetailsTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerDetailsTest, MatchWhatThePeerReportsUnderTheReadersRules) {
    const PeerCase& c = GetParam();
    std::vector<json> peers;
    const json all = json::parse(ReadFile(FixturePath("peer_details.json")))[c.fixture];
    for (std::size_t i = 0; i < all.size(); ++i) {
        const json& peer = all[i];
        const bool lzhLevel1Directory = c.kind == "lzh" && peer["lha_level"] == 1 && peer["directory"].get<bool>();
        if (!lzhLevel1Directory) peers.push_back(peer);
    }
    RunOptions options = InFixtures();
    options.environment = {"TZ=UTC"};
    const RunResult result = Arcscan({"--json", c.fixture}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), peers.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& ours = lines[i];
        const json& peer = peers[i];
        SCOPED_TRACE(c.fixture + " " + peer["name"].get<std::string>());
        EXPECT_EQ(ours.size(), ours.contains("unix_time") ? 13u : 12u);
        EXPECT_EQ(ours["type"], "entry");
        EXPECT_EQ(ours["archive"], c.fixture);
        EXPECT_EQ(ours["kind"], c.kind);

        std::string name = peer["name"];
        if (peer["directory"].get<bool>()) name += "/";
        if (c.kind == "lzh" && kLzhNameGuesses.count(name) != 0) name = kLzhNameGuesses.at(name);
        EXPECT_EQ(ours["name"], name);
        if (c.kind == "lzh" || c.kind == "zoo") {
            EXPECT_EQ(ours["directory"], peer["directory"]);
        }

        EXPECT_EQ(ours["original_size"], peer["size"]);
        EXPECT_EQ(ours["stored_size"], peer["compressed"]);

        const std::string modified = peer["modified"];  // "YYYY-MM-DD HH:MM:SS"
        EXPECT_EQ(ours["date"], modified.substr(0, 10));
        EXPECT_EQ(ours["time"], modified.substr(11, 8));

        const bool wide = c.kind == "zip" || c.kind == "arj";
        EXPECT_EQ(ours["crc"], Hex(peer["crc"], wide ? 8 : 4));
        EXPECT_EQ(ours["method"], ExpectedMethod(c.kind, peer));
        EXPECT_EQ(ours["encrypted"], peer["encrypted"]);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PeerDetailsTest, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<PeerCase>& info) { return TestNameOf(info.param.fixture); });

// Every fixture, damaged ones too: each line a JSON object with exactly the
// fields, or one line on standard error that names the archive.
TEST(ArcscanTest, EveryFixtureGivesValidJsonLinesOrAReason) {
    const std::vector<std::string> fields = {"type", "archive", "kind", "name",      "original_size", "stored_size",
                                             "method", "date", "time", "crc", "directory", "encrypted"};
    const std::vector<std::string> archives = ArchiveFixtures();
    EXPECT_FALSE(archives.empty());
    for (const std::string& name : archives) {
        const RunResult result = Arcscan({"--json", name}, InFixtures());
        SCOPED_TRACE(name);
        if (result.exitCode == 0) {
            for (const json& line : JsonLines(result.out)) {
                ASSERT_TRUE(line.is_object());
                EXPECT_EQ(line.size(), fields.size() + (line.contains("unix_time") ? 1 : 0));
                for (const std::string& field : fields) EXPECT_TRUE(line.contains(field)) << field;
                EXPECT_TRUE(line["original_size"].is_number_unsigned());
                EXPECT_EQ(line["date"].get<std::string>().size(), 10u);
                EXPECT_EQ(line["time"].get<std::string>().size(), 8u);
            }
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err.rfind("arcscan: " + name + ": ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        }
    }
}

// ARJ on Unix (host OS 2): the Unix time 65F420EEh is 2024-03-15 10:20:30
// UTC, where its bytes read as DOS words would give 2030-15-20 04:07:28.
TEST(ArcscanTest, ArjDatesFromUnixAreUnixTimes) {
    RunOptions options = InFixtures();
    options.environment = {"TZ=UTC"};
    const std::vector<json> lines = JsonLines(Arcscan({"--json", "ARJUNIX.ARJ"}, options).out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["date"], "2024-03-15");
    EXPECT_EQ(lines[0]["time"], "10:20:30");
}

class ArcscanCommandTest : public ::testing::Test {
protected:
    TempDir dir;
    RunOptions InDir() const { return InDirectory(dir.path()); }
};

TEST_F(ArcscanCommandTest, JsonRecordHasExactlyTheFields) {
    ZipMember member;
    member.name = "README.TXT";
    member.data = "hello";
    member.crc = 0x0BADF00D;
    dir.Write("ONE.ZIP", ZipLocalEntry(member) + ZipCentralEnd());
    const RunResult result = Arcscan({"--json", "one"}, InDir());
    EXPECT_EQ(result.out,
              "{\"type\":\"entry\",\"archive\":\"one\",\"kind\":\"zip\",\"name\":\"README.TXT\",\"original_size\":5,"
              "\"stored_size\":5,\"method\":\"stored\",\"date\":\"2024-03-15\",\"time\":\"11:20:30\","
              "\"crc\":\"0badf00d\",\"directory\":false,\"encrypted\":false}\n");
    EXPECT_EQ(result.exitCode, 0);
}

// Every method of each kind, labelled as the documentation names it.
TEST_F(ArcscanCommandTest, MethodLabelsAreTheDocumentedNames) {
    struct Member {
        std::string name;
        std::string label;
    };
    std::vector<std::pair<std::string, std::vector<Member>>> archives;

    std::string arc;
    std::vector<Member> arcMembers;
    for (int method = 1; method <= 12; ++method) {
        const std::string name = "M" + std::to_string(method);
        arc += ArcEntry(name, "x", static_cast<unsigned>(method));
        arcMembers.push_back({name, DocumentedLabel("arc", method)});
    }
    dir.Write("M.ARC", arc + ArcEnd());
    archives.emplace_back("M.ARC", arcMembers);

    std::string zip;
    std::vector<Member> zipMembers;
    for (const int method : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 19, 93, 95, 96, 97, 98, 99}) {
        ZipMember member;
        member.name = "M" + std::to_string(method);
        member.data = "x";
        member.method = static_cast<std::uint16_t>(method);
        zip += ZipLocalEntry(member);
        zipMembers.push_back({member.name, DocumentedLabel("zip", method)});
    }
    dir.Write("M.ZIP", zip + ZipCentralEnd());
    archives.emplace_back("M.ZIP", zipMembers);

    std::string arj = ArjHeader(2, "M.ARJ", 0);
    std::vector<Member> arjMembers;
    for (int method = 0; method <= 4; ++method) {
        const std::string name = "M" + std::to_string(method);
        constexpr std::size_t kMethodOffset = 9;  // after the 60h EAh signature and the header size
        arj += Patch(ArjHeader(0, name, 1), kMethodOffset, U8(static_cast<unsigned>(method))) + "x";
        arjMembers.push_back({name, DocumentedLabel("arj", method)});
    }
    dir.Write("M.ARJ", arj + std::string("\x60\xEA\x00\x00", 4));
    archives.emplace_back("M.ARJ", arjMembers);

    std::string lzh;
    std::vector<Member> lzhMembers;
    for (const char* id : {"-lh0-", "-lh1-", "-lh5-", "-lh6-", "-lh7-", "-lhd-", "-lzs-", "-lz4-", "-lz5-", "-pm2-"}) {
        const std::string name = std::string("M") + id;
        lzh += LzhEntry(name, "x", id);
        lzhMembers.push_back({name, id});
    }
    dir.Write("M.LZH", lzh + LzhEnd());
    archives.emplace_back("M.LZH", lzhMembers);

    std::string zoo = ZooArchive({{"M0", "x"}, {"M1", "x"}, {"M2", "x"}});
    // each entry: 51 bytes, the 5-byte leader, one byte of data
    constexpr std::size_t kFirstEntry = 42, kEntrySize = 51 + 5 + 1, kMethodOffset = 5;
    for (unsigned method = 0; method <= 2; ++method) zoo = Patch(zoo, kFirstEntry + method * kEntrySize + kMethodOffset, U8(method));
    dir.Write("M.ZOO", zoo);
    // as lsar names them
    archives.emplace_back("M.ZOO", std::vector<Member>{{"M0", "None"}, {"M1", "LZW"}, {"M2", "LZH"}});

    for (const auto& [archive, members] : archives) {
        const RunResult result = Arcscan({"--json", archive}, InDir());
        EXPECT_EQ(result.err, "") << archive;
        const std::vector<json> lines = JsonLines(result.out);
        ASSERT_EQ(lines.size(), members.size()) << archive;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["name"], members[i].name) << archive;
            EXPECT_EQ(lines[i]["method"], members[i].label) << archive << " " << members[i].name;
        }
    }
}

TEST_F(ArcscanCommandTest, SizesAreUnsignedAndNamesAreWhole) {
    std::string arc = ArcEntry("BIG.DAT", "x");
    arc.replace(25, 4, U32(0xFFFFFFF0u));  // original size read as signed: -16
    dir.Write("S.PAK", arc + ArcEnd());
    dir.Write("L.LZH", LzhEntry("SUB\\DEEPER\\LONGNAME.TXT", "x") + LzhEnd());
    const RunResult result = Arcscan({"--json", "S.PAK", "L.LZH"}, InDir());
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["kind"], "arc");
    EXPECT_EQ(lines[0]["original_size"], 4294967280u);
    EXPECT_EQ(lines[0]["crc"], "f00f");
    EXPECT_EQ(lines[1]["name"], "SUB/DEEPER/LONGNAME.TXT");  // "\\" shown as "/", as lhasa shows it
    EXPECT_EQ(lines[1]["crc"], "beef");
}

TEST_F(ArcscanCommandTest, HostileNamesStayValidAndHarmless) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    const std::vector<std::string> names = {"\x1B]0;owned\x07", std::string("NUL\0IN", 6), every.substr(0, 40),
                                            every.substr(120, 40), every.substr(200)};
    dir.Write("BYTES.ZIP", ZipOf(names));
    const RunResult json = Arcscan({"--json", "BYTES.ZIP"}, InDir());
    const std::vector<testjson::Value> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), names.size());
    EXPECT_EQ(lines[0]["name"], "\xE2\x86\x90]0;owned\xE2\x80\xA2");
    EXPECT_EQ(lines[1]["name"], std::string("NUL\0IN", 6));
    const RunResult table = Arcscan({"BYTES.ZIP"}, InDir());
    EXPECT_EQ(table.exitCode, 0);
    for (const std::string& out : {json.out, table.out}) {
        for (unsigned char c : out) {
            EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control byte " << int(c);
        }
    }
    EXPECT_NE(table.out.find(" NUL IN\n"), std::string::npos);
}

// A ZIP name flagged as UTF-8 is shown as UTF-8: valid sequences as they
// are, a byte that is not UTF-8 as U+FFFD, control characters escaped in
// JSON and U+FFFD in the table. Without the flag, bytes that are not UTF-8
// are DOS text.
TEST_F(ArcscanCommandTest, Utf8NamesStayUtf8AndHarmless) {
    const std::vector<std::string> names = {"CAF\xC3\x89.TXT", "\x1B[2J\xC2\x9B" "1m.TXT", "BAD\xFF\xC3.TXT",
                                            std::string("NUL\0\x7F.TXT", 9)};
    std::string archive;
    for (const std::string& name : names) {
        ZipMember member;
        member.name = name;
        member.data = "x";
        member.flags = 0x0800;
        archive += ZipLocalEntry(member);
    }
    ZipMember dos;
    dos.name = "CAF\x82\xC3.TXT";
    dos.data = "x";
    dir.Write("UTF8.ZIP", archive + ZipLocalEntry(dos) + ZipCentralEnd());

    const RunResult json = Arcscan({"--json", "UTF8.ZIP"}, InDir());
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_NE(json.out.find("\"\\u001b[2J\\u009b1m.TXT\""), std::string::npos) << json.out;
    const std::vector<testjson::Value> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0]["name"], "CAF\xC3\x89.TXT");
    EXPECT_EQ(lines[1]["name"], "\x1B[2J\xC2\x9B" "1m.TXT");
    EXPECT_EQ(lines[2]["name"], "BAD\xEF\xBF\xBD\xEF\xBF\xBD.TXT");
    EXPECT_EQ(lines[3]["name"], std::string("NUL\0\x7F.TXT", 9));
    EXPECT_EQ(lines[4]["name"], "CAF\xC3\xA9\xE2\x94\x9C.TXT");  // code page 437: 82h, C3h

    const RunResult table = Arcscan({"UTF8.ZIP"}, InDir());
    EXPECT_EQ(table.exitCode, 0);
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<std::string> shownNames = {"CAF\xC3\x89.TXT", replacement + "[2J" + replacement + "1m.TXT",
                                                 "BAD" + replacement + replacement + ".TXT",
                                                 "NUL" + replacement + replacement + ".TXT",
                                                 "CAF\xC3\xA9\xE2\x94\x9C.TXT"};
    for (const std::string& shown : shownNames) {
        EXPECT_NE(table.out.find(" " + shown + "\n"), std::string::npos) << shown << "\n" << table.out;
    }
    for (const std::string& out : {json.out, table.out}) {
        EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
        for (unsigned char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control byte " << int(c);
    }
}

TEST_F(ArcscanCommandTest, TableListsEachArchiveWithTotals) {
    dir.Write("A.ZIP", ZipOf({"ONE.TXT", "TWO.TXT"}));
    dir.Write("B.ZOO", ZooArchive({{"THREE.TXT", "hello"}}));
    const RunResult result = Arcscan({"MISSING.ZIP", "A.ZIP", "MISSING.ZIP", "B.ZOO"}, InDir());
    EXPECT_EQ(result.exitCode, 1);
    const std::string rule = "---------- ---------- ------ -------- ---------- -------- -------- ------------\n";
    const std::string header = "  Original     Stored  Saved Method   Date       Time     Check    Name\n";
    EXPECT_EQ(result.out,
              "Archive: A.ZIP (ZIP)\n" + header + rule +
                  "         1          1     0% stored   2024-03-15 11:20:30 12345678 ONE.TXT\n"
                  "         1          1     0% stored   2024-03-15 11:20:30 12345678 TWO.TXT\n" +
                  rule + "         2          2     0%                                       2 entries\n\n" +
                  "Archive: B.ZOO (ZOO)\n" + header + rule +
                  "         5          5     0% None     2024-03-15 11:20:30 f00f     THREE.TXT\n" + rule +
                  "         5          5     0%                                       1 entry\n");
}

TEST_F(ArcscanCommandTest, EveryFixtureTableFitsEightyColumns) {
    for (const char* fixture : {"ZIPBASIC.ZIP", "SAMPLE.ZIP", "ARCBASIC.ARC", "LZH1.LZH", "ZOOBASIC.ZOO",
                                "ARJDOS.ARJ", "ZOONONUL.ZOO"}) {
        const RunResult result = Arcscan({fixture}, InFixtures());
        EXPECT_EQ(result.exitCode, 0) << fixture;
        std::size_t start = 0;
        while (start < result.out.size()) {
            const std::size_t end = result.out.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - start, 80u) << fixture << ": " << result.out.substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST_F(ArcscanCommandTest, PatternSelectsEntries) {
    dir.Write("P.ZIP", ZipOf({"README.TXT", "GAME.EXE", "NOTES.TXT"}));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-p", "*.TXT"}, {"--pattern", "*.TXT"}, {"--pattern=*.TXT"}}) {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--json", "P.ZIP"});
        const std::vector<json> lines = JsonLines(Arcscan(all, InDir()).out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["name"], "README.TXT");
        EXPECT_EQ(lines[1]["name"], "NOTES.TXT");
    }
}

// Each archive that cannot be opened gets its line; the others are listed.
TEST_F(ArcscanCommandTest, ErrorsNameTheirReasonAndTheRestIsListed) {
    dir.Write("GOOD.ZIP", ZipOf({"A.TXT"}));
    dir.Write("NOTES.TXT", "text");
    dir.Write("BAD.ZIP", "not a zip");
    dir.Write("BAD.ZOO", "not a zoo either, but long enough to hold a tag");
    dir.Write("DIRS.ARJ", ArjHeader(2, "DIRS.ARJ", 0) + ArjHeader(3, "SUBDIR", 0) + std::string("\x60\xEA\x00\x00", 4));
    mkdir((dir.path() + "/DIR.LZH").c_str(), 0755);
    mkfifo((dir.path() + "/FIFO.ARC").c_str(), 0644);
    symlink("/proc/self/mem", (dir.path() + "/MEM.ARC").c_str());
    struct Case {
        std::string name;
        std::string message;  // empty: listed
        int exitCode;
    };
    const Case cases[] = {
        {"GOOD.ZIP", "", 0},
        {"good", "", 0},
        {"MISSING.ZIP", "arcscan: MISSING.ZIP: no such file or directory\n", 1},
        {"missing", "arcscan: missing: no such file or directory\n", 1},
        {"NODIR/X.ARJ", "arcscan: NODIR/X.ARJ: no such file or directory\n", 1},
        {"DIR.LZH", "arcscan: DIR.LZH: not a regular file, or no permission to read it\n", 1},
        {"FIFO.ARC", "arcscan: FIFO.ARC: not a regular file, or no permission to read it\n", 1},
        {"NOTES.TXT", "arcscan: NOTES.TXT: not a recognised archive kind\n", 1},
        {"BAD.ZIP", "arcscan: BAD.ZIP: not a valid ZIP archive\n", 1},
        {"BAD.ZOO", "arcscan: BAD.ZOO: not a valid ZOO archive\n", 1},
        {"MEM.ARC", "arcscan: MEM.ARC: read error\n", 1},
        {"DIRS.ARJ", "arcscan: DIRS.ARJ: no entry matches *.*\n", 0},
        {"\x1B[2J.ZIP", "arcscan: ?[2J.ZIP: no such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcscan({"--json", c.name, "GOOD.ZIP"}, InDir());
        EXPECT_EQ(result.err, c.message) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        const std::vector<json> lines = JsonLines(result.out);
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.back()["archive"], "GOOD.ZIP") << c.name;
    }
}

// A file the user may not read. Root reads every file, so as root arcscan
// runs as nobody (in a folder opened to it).
TEST_F(ArcscanCommandTest, AnUnreadableArchiveIsNamedWithItsReason) {
    const std::string locked = dir.Write("LOCKED.ZIP", ZipOf({"A.TXT"}));
    dir.Write("GOOD.ZIP", ZipOf({"A.TXT"}));
    chmod(locked.c_str(), 0);
    chmod(dir.path().c_str(), 0755);
    RunOptions options = InDir();
    options.unprivileged = true;
    const RunResult result = Arcscan({"--json", "LOCKED.ZIP", "GOOD.ZIP"}, options);
    if (result.exitCode == kCannotDropPrivileges) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.err, "arcscan: LOCKED.ZIP: not a regular file, or no permission to read it\n");
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["archive"], "GOOD.ZIP");
}

TEST_F(ArcscanCommandTest, NoMatchingEntryIsANoteNotAFailure) {
    dir.Write("P.ZIP", ZipOf({"GAME.EXE"}));
    const RunResult json = Arcscan({"--json", "-p", "*.TXT", "P.ZIP"}, InDir());
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, "arcscan: P.ZIP: no entry matches *.TXT\n");
    EXPECT_EQ(json.exitCode, 0);
    const RunResult table = Arcscan({"-p", "*.TXT", "P.ZIP"}, InDir());
    EXPECT_NE(table.out.find("Archive: P.ZIP (ZIP)\n"), std::string::npos);
    EXPECT_NE(table.out.find(" 0 entries\n"), std::string::npos);
    EXPECT_EQ(table.exitCode, 0);
}

TEST_F(ArcscanCommandTest, UsageHelpAndVersion) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string outStart;
        std::string errStart;
    };
    const Case cases[] = {
        {{}, 2, "", "arcscan: no archive named\nTry 'arcscan --help'"},
        {{"--json"}, 2, "", "arcscan: no archive named\n"},
        {{"-x", "A.ZIP"}, 2, "", "arcscan: unknown option '-x'\n"},
        {{"--bogus", "A.ZIP"}, 2, "", "arcscan: unknown option '--bogus'\n"},
        {{"A.ZIP", "-p"}, 2, "", "arcscan: option '-p' needs an argument\n"},
        {{"--pattern"}, 2, "", "arcscan: option '--pattern' needs an argument\n"},
        {{"-jp"}, 2, "", "arcscan: unknown option '-j'\n"},
        {{"--json=yes", "A.ZIP"}, 2, "", "arcscan: option '--json' takes no argument\n"},
        {{"-h"}, 0, "Usage: arcscan [OPTIONS] ARCHIVE...\n", ""},
        {{"--help", "A.ZIP"}, 0, "Usage: arcscan [OPTIONS] ARCHIVE...\n", ""},
        {{"--version"}, 0, "arcscan 1.", ""},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcscan(c.arguments, InDir());
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(result.exitCode, c.exitCode) << label;
        EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << label << ": " << result.out;
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << label << ": " << result.err;
        if (c.outStart.empty()) {
            EXPECT_EQ(result.out, "") << label;
        }
        if (c.errStart.empty()) {
            EXPECT_EQ(result.err, "") << label;
        }
    }
}

TEST_F(ArcscanCommandTest, WriteErrorsAreReportedAndAClosedPipeEndsQuietly) {
    dir.Write("T.ZIP", ZipOf({"A.TXT"}));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"T.ZIP"}, {"--json", "T.ZIP"}, {"--help"}}) {
        RunOptions options = InDir();
        options.stdoutPath = "/dev/full";
        const RunResult result = Arcscan(arguments, options);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_EQ(result.err, "arcscan: write error: No space left on device\n") << arguments[0];
    }

    // Far more than a pipe holds, read by a consumer that stops at once.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("F" + std::to_string(i) + ".TXT");
    dir.Write("MANY.ZIP", ZipOf(names));
    const RunResult result = testing_support::Run({"/bin/bash", "-c", "'" + kArcscan + "' --json MANY.ZIP | head -c 10 >/dev/null; "
                                                       "echo ${PIPESTATUS[0]}"},
                                 InDir());
    EXPECT_EQ(result.out, "141\n");  // ended by SIGPIPE
    EXPECT_EQ(result.err, "");
}

}  // namespace
