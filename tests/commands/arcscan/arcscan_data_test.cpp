// arcscan --test as a user runs it: every entry's data decoded and its
// check value tested, the marks and counts in the table and the JSON
// records, and a bad member as the archive's damage.
#include <gtest/gtest.h>

#include <cctype>
#include <map>

#include "json_reader.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using json = testjson::Value;

const std::string kArcscan = ARCSCAN_PATH;

RunResult Arcscan(const std::vector<std::string>& arguments, const std::string& cwd = FIXTURES_DIR) {
    std::vector<std::string> argv = {kArcscan};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, InDirectory(cwd));
}

std::vector<json> Records(const std::string& out, const std::string& type) {
    std::vector<json> records;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        if (end == std::string::npos) break;
        json record = json::parse(out.substr(start, end - start));
        if (record["type"] == type) records.push_back(record);
        start = end + 1;
    }
    return records;
}

struct TestedCase {
    const char* archive;  // under memberdata/
    int ok;
    int notChecked;
};

class TestedFixtureTest : public ::testing::TestWithParam<TestedCase> {};

// Each entry record says what became of its data, and the archive record
// counts them; an archive whose members are whole, or not checked, is
// complete.
TEST_P(TestedFixtureTest, EveryEntrySaysWhatBecameOfItsData) {
    const TestedCase& c = GetParam();
    const RunResult result = Arcscan({"--test", "--json", std::string("memberdata/") + c.archive});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    int ok = 0, notChecked = 0;
    for (const json& entry : Records(result.out, "entry")) {
        const std::string data = entry["data"].get<std::string>();
        if (data == "ok") {
            ++ok;
            EXPECT_FALSE(entry.contains("data_problem"));
        } else {
            EXPECT_EQ(data, "not checked");
            EXPECT_FALSE(entry["data_problem"].get<std::string>().empty());
            EXPECT_FALSE(entry.contains("data_problem_offset"));
            ++notChecked;
        }
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(notChecked, c.notChecked);
    const std::vector<json> archives = Records(result.out, "archive");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0]["verdict"], "complete");
    EXPECT_EQ(archives[0]["checked"].get<int>(), c.ok);
    EXPECT_EQ(archives[0]["unchecked"].get<int>(), c.notChecked);
}

const TestedCase kTestedCases[] = {
    {"ZSTORED.ZIP", 4, 0}, {"ZDEFLATE.ZIP", 4, 0}, {"ZPIPE.ZIP", 4, 0}, {"ZBZIP2.ZIP", 4, 0},
    {"Z7BZIP2.ZIP", 4, 0}, {"Z7LZMA.ZIP", 4, 0},   {"Z7XZ.ZIP", 4, 0},   {"Z7PPMD.ZIP", 4, 0},
    {"ZCRYPT.ZIP", 0, 4},  {"Z7AES.ZIP", 0, 4},    {"ASTORED.ARJ", 3, 0}, {"LSTORED.LZH", 3, 0},
    {"Z7DEFL64.ZIP", 4, 0}, {"ZSHRINK.ZIP", 4, 0}, {"ZREDUCE.ZIP", 4, 0}, {"ZREDUCEB.ZIP", 4, 0},
    {"ZIMPLODE.ZIP", 4, 0}, {"ZIMPLODB.ZIP", 4, 0}, {"ZSTD.ZIP", 0, 1},  {"Z7PPMDR.ZIP", 4, 0},
    {"Z7PPMDC.ZIP", 4, 0},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, TestedFixtureTest, ::testing::ValuesIn(kTestedCases),
                         [](const ::testing::TestParamInfo<TestedCase>& info) { return TestNameOf(info.param.archive); });

// arcscan --test against the peers' test commands on every real fixture
// (peer_tests.json, written by tests/fixtures/peer_tests.py): a member every
// peer that decodes it passes is "ok"; one they all
// fail is not, or lies in an archive arcscan calls damaged (ZIP64PIPE.ZIP,
// whose broken end record keeps the peers from every member's data); one no
// peer decodes is never a CRC error or damage. Members the peers disagree
// on are left out (the fixtures' README names them). An archive that any
// peer passes whole (unzip -t, 7z t, lsar -t, or the kind's own tester) is
// complete, every member's data whole: as written by zip into a pipe, 7z,
// Python, Java, and joined to another.
TEST(ArcscanPeerTest, TestAgreesWithThePeersOnEveryRealFixture) {
    const json report = json::parse(ReadFile(FixturePath("peer_tests.json")));
    int compared = 0, passedWhole = 0;
    for (const auto& [archive, tested] : report.items()) {
        const json& members = tested["members"];
        const RunResult result = Arcscan({"--test", "--json", archive});
        std::map<std::string, std::string> data;  // by upper-cased path
        for (const json& entry : Records(result.out, "entry")) {
            std::string name = entry["name"].get<std::string>();
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            data[name] = entry["data"].get<std::string>();
        }
        const std::vector<json> records = Records(result.out, "archive");
        ASSERT_EQ(records.size(), 1u) << archive;
        const bool damaged = records[0]["verdict"] == "damaged";
        if (tested["passed_by"].size() != 0) {
            SCOPED_TRACE(archive + ", which a peer passes whole");
            ++passedWhole;
            EXPECT_EQ(records[0]["verdict"], "complete") << result.err;
            EXPECT_EQ(result.exitCode, 0) << result.err;
            for (const auto& [name, word] : data) {
                EXPECT_TRUE(word == "ok" || word == "not checked") << name << ": " << word;
            }
        }
        for (const auto& [member, words] : members.items()) {
            const std::string consensus = words["consensus"].get<std::string>();
            if (consensus == "mixed") continue;
            SCOPED_TRACE(archive + ": " + member + " (peers: " + consensus + ")");
            ASSERT_EQ(data.count(member), 1u);
            const std::string& ours = data[member];
            if (consensus == "ok") {
                EXPECT_EQ(ours, "ok");
            } else if (consensus == "fail") {
                EXPECT_TRUE(ours != "ok" || damaged) << ours;
            } else {
                EXPECT_TRUE(ours == "ok" || ours == "not checked") << ours;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 250);
    EXPECT_GT(passedWhole, 80);
}

// The members the central directory names past junk between members are
// tested too, from the local headers it names: whole, and with a bit
// flipped in LAST.TXT's stored data, which then damages the archive.
TEST(ArcscanTestedIndexTest, MembersListedFromTheCentralDirectoryAreTested) {
    const RunResult whole = Arcscan({"--test", "--json", "verdicts/ZIPJUNK.ZIP"});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<json> entries = Records(whole.out, "entry");
    ASSERT_EQ(entries.size(), 3u);
    for (const json& entry : entries) EXPECT_EQ(entry["data"], "ok") << entry["name"];
    EXPECT_TRUE(entries[2]["from_central_directory"].get<bool>());
    EXPECT_EQ(Records(whole.out, "archive").at(0)["checked"].get<int>(), 3);

    std::string bytes = ReadFile(FixturePath("verdicts/ZIPJUNK.ZIP"));
    constexpr std::size_t kInLastTxt = 220;  // "the last member"
    bytes[kInLastTxt] = static_cast<char>(bytes[kInLastTxt] ^ 0x01);
    TempDir temp;
    const RunResult bad = Arcscan({"--test", "--json", temp.Write("BAD.ZIP", bytes)});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(Records(bad.out, "entry").at(2)["data"], "crc error");
    const json archive = Records(bad.out, "archive").at(0);
    EXPECT_EQ(archive["verdict"], "damaged");
    EXPECT_EQ(archive["problem_entry"].get<int>(), 3);
    EXPECT_EQ(archive["problem"].get<std::string>().rfind("entry LAST.TXT: CRC error", 0), 0u) << archive["problem"];
}

// ZDEFLATE.ZIP with a bit flipped inside TEXT.TXT's data and another inside
// LARGE.TXT's: both marked, the first named by the verdict with its byte.
class DamagedDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bytes = ReadFile(FixturePath("memberdata/ZDEFLATE.ZIP"));
        bytes[500] = static_cast<char>(bytes[500] ^ 0x10);
        bytes[7000] = static_cast<char>(bytes[7000] ^ 0x10);
        path_ = temp_.Write("BAD.ZIP", bytes);
    }
    TempDir temp_;
    std::string path_;
};

TEST_F(DamagedDataTest, TheFirstBadMemberIsTheArchivesDamage) {
    const RunResult result = Arcscan({"-t", "--json", path_});
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> entries = Records(result.out, "entry");
    ASSERT_EQ(entries.size(), 4u);
    const std::vector<std::string> expected = {"bad", "ok", "ok", "bad"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string data = entries[i]["data"].get<std::string>();
        EXPECT_EQ(data == "ok" ? "ok" : "bad", expected[i]) << entries[i]["name"];
        if (expected[i] == "bad") {
            EXPECT_TRUE(data == "crc error" || data == "damaged") << data;
            EXPECT_GE(entries[i]["data_problem_offset"].get<std::int64_t>(), 38);
        }
    }
    const std::vector<json> archives = Records(result.out, "archive");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0]["verdict"], "damaged");
    EXPECT_EQ(archives[0]["problem"].get<std::string>(),
              "entry TEXT.TXT: " + entries[0]["data_problem"].get<std::string>());
    EXPECT_EQ(archives[0]["problem_offset"], entries[0]["data_problem_offset"]);
    EXPECT_EQ(archives[0]["problem_entry"], 1);  // joined to the first record
    EXPECT_EQ(archives[0]["checked"].get<int>(), 4);
    EXPECT_EQ(archives[0]["unchecked"].get<int>(), 0);
    EXPECT_NE(result.err.find("BAD.ZIP: damaged at byte " + std::to_string(archives[0]["problem_offset"].get<std::int64_t>()) +
                              ": entry TEXT.TXT: "),
              std::string::npos)
        << result.err;
}

TEST_F(DamagedDataTest, TheTableMarksEachEntryAndCountsTheMarks) {
    const RunResult result = Arcscan({"--test", path_});
    EXPECT_EQ(result.exitCode, 1);
    const std::string& out = result.out;
    EXPECT_NE(out.find("  Original     Stored  Saved Method   Date       Time     Check    Test Name\n"), std::string::npos);
    EXPECT_NE(out.find(" 92a4caf8 CRC! TEXT.TXT\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" a422b8d3 ok   BINARY.BIN\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" afd2c9df CRC! LARGE.TXT\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 4 entries, 2 ok, 2 failed, 0 not checked\nDamaged at byte "), std::string::npos) << out;
}

TEST(ArcscanDataTest, NotCheckedMembersAreMarkedAndLeaveTheArchiveComplete) {
    const RunResult result = Arcscan({"-t", "memberdata/ZSTD.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(" 92a4caf8 --   TEXT.TXT\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(" 1 entry, 0 ok, 0 failed, 1 not checked\n"), std::string::npos) << result.out;
    const RunResult json = Arcscan({"-t", "--json", "memberdata/ZSTD.ZIP"});
    EXPECT_EQ(Records(json.out, "entry")[0]["data_problem"], "unsupported method zstd");
}

// Without --test nothing is decoded and nothing said of the data.
TEST(ArcscanDataTest, WithoutTestTheDataIsNotRead) {
    TempDir temp;
    std::string bytes = ReadFile(FixturePath("memberdata/ZDEFLATE.ZIP"));
    bytes[500] = static_cast<char>(bytes[500] ^ 0x10);
    const std::string path = temp.Write("BAD.ZIP", bytes);
    const RunResult result = Arcscan({"--json", path});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    for (const json& entry : Records(result.out, "entry")) EXPECT_FALSE(entry.contains("data"));
    const json archive = Records(result.out, "archive").at(0);
    EXPECT_FALSE(archive.contains("checked"));
    EXPECT_EQ(archive["verdict"], "complete");
    EXPECT_EQ(Arcscan({path}).out.find("Test"), std::string::npos);
}

// --print: the members that match, their bytes as they are when piped,
// in archive order; whatever the method.
TEST(ArcscanPrintTest, TheMatchingMembersBytesGoToStandardOutput) {
    const std::string text = ReadFile(FixturePath("memberdata/input/TEXT.TXT"));
    const std::string large = ReadFile(FixturePath("memberdata/input/LARGE.TXT"));
    for (const char* archive : {"ZDEFLATE.ZIP", "ZSHRINK.ZIP", "ZIMPLODE.ZIP", "ZREDUCE.ZIP", "Z7DEFL64.ZIP", "Z7XZ.ZIP",
                                "ASTORED.ARJ", "LSTORED.LZH"}) {
        const RunResult result = Arcscan({"--print", "text.txt", std::string("memberdata/") + archive});
        EXPECT_EQ(result.exitCode, 0) << archive << ": " << result.err;
        EXPECT_TRUE(result.out == text) << archive;
        EXPECT_EQ(result.err, "") << archive;
    }
    // Several patterns, several members: in archive order (zip's is TEXT, BINARY, EMPTY, LARGE).
    const RunResult both = Arcscan({"--print", "LARGE.TXT", "--print", "*.TXT", "memberdata/ZDEFLATE.ZIP"});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_TRUE(both.out == text + large);
}

TEST(ArcscanPrintTest, ABadMemberIsReportedAndFails) {
    TempDir temp;
    std::string bytes = ReadFile(FixturePath("memberdata/ZDEFLATE.ZIP"));
    bytes[500] = static_cast<char>(bytes[500] ^ 0x10);
    const std::string path = temp.Write("BAD.ZIP", bytes);
    const RunResult result = Arcscan({"--print", "*.TXT", path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("BAD.ZIP: entry TEXT.TXT: "), std::string::npos) << result.err;
    // The members after it are printed whole.
    const std::string large = ReadFile(FixturePath("memberdata/input/LARGE.TXT"));
    EXPECT_EQ(result.out.substr(result.out.size() - large.size()), large);
    // A member not decoded is named with its reason.
    const RunResult zstd = Arcscan({"--print", "TEXT.TXT", "memberdata/ZSTD.ZIP"});
    EXPECT_EQ(zstd.exitCode, 1);
    EXPECT_EQ(zstd.out, "");
    EXPECT_NE(zstd.err.find("ZSTD.ZIP: entry TEXT.TXT: unsupported method zstd"), std::string::npos) << zstd.err;
}

TEST(ArcscanPrintTest, NothingToPrintAndListingOptionsAreRefused) {
    const RunResult none = Arcscan({"--print", "NOSUCH.TXT", "memberdata/ZDEFLATE.ZIP"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no entry matches NOSUCH.TXT"), std::string::npos) << none.err;
    for (const char* option : {"--json", "--test", "--all", "--hash"}) {
        const RunResult refused = Arcscan({"--print", "X", option, "memberdata/ZDEFLATE.ZIP"});
        EXPECT_EQ(refused.exitCode, 2) << option;
        EXPECT_NE(refused.err.find("cannot go with '" + std::string(option) + "'"), std::string::npos) << refused.err;
    }
}

// Comments and descriptions: in JSON always, escaped; in the table with
// --describe, every control code shown as its glyph.
TEST(ArcscanDescribeTest, CommentsAreInTheJsonRecordsEscaped) {
    const RunResult result = Arcscan({"--json", "memberdata/ZCOMMENT.ZIP", "memberdata/ACOMMENT.ARJ"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> entries = Records(result.out, "entry");
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0]["comment"], "comment for the DIZ \u2502\u0007bell");
    EXPECT_EQ(entries[1]["comment"], "the readme, caf\u00e9");
    EXPECT_FALSE(entries[3].contains("comment"));  // DESC.SDI
    EXPECT_EQ(entries[4]["comment"], "file comment for readme \u2502\u0007\r\n");
    const std::vector<json> archives = Records(result.out, "archive");
    ASSERT_EQ(archives.size(), 2u);
    EXPECT_EQ(archives[1]["comment"],
              "Demo Disk \u2591\u2592\u2593 v1.0\r\n\u001b[1;31mCall the Dragon BBS\u001b[0m 555-1234\r\n\u2554\u2550\u2550\u2557\r\n");
    // Descriptions are read with --describe only.
    EXPECT_FALSE(archives[0].contains("description"));
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// An entry listed from the central directory, past a broken local header,
// has its comment from there, as the walk's entries have theirs.
TEST(ArcscanDescribeTest, EntriesListedFromTheCentralDirectoryHaveTheirComments) {
    TempDir temp;
    constexpr std::size_t kSecondLocalHeader = 126;
    const std::string path =
        temp.Write("CUT.ZIP", Patch(ReadFile(FixturePath("memberdata/ZCOMMENT.ZIP")), kSecondLocalHeader, "XX"));
    const std::vector<json> entries = Records(Arcscan({"--json", path}).out, "entry");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].contains("from_central_directory"));
    EXPECT_EQ(entries[0]["comment"], "comment for the DIZ \u2502\u0007bell");
    EXPECT_TRUE(entries[1]["from_central_directory"].get<bool>());
    EXPECT_EQ(entries[1]["comment"], "the readme, caf\u00e9");
    EXPECT_EQ(entries[2]["comment"], "sub one");
    const RunResult table = Arcscan({"--describe", path});
    EXPECT_NE(table.out.find("README.TXT (central directory)\n    Comment: the readme, caf\xC3\xA9\n"), std::string::npos)
        << table.out;
}

TEST(ArcscanDescribeTest, TheTopLevelFileIdDizIsTheDescription) {
    const RunResult result = Arcscan({"--json", "--describe", "memberdata/ZCOMMENT.ZIP", "memberdata/ACOMMENT.ARJ"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> archives = Records(result.out, "archive");
    ASSERT_EQ(archives.size(), 2u);
    // Not SUB/FILE_ID.DIZ; and in the ARJ, FILE_ID.DIZ though DESC.SDI comes first.
    for (const json& archive : archives) {
        EXPECT_EQ(archive["description_from"], "FILE_ID.DIZ");
        EXPECT_EQ(archive["description"], "DRAGON DEMO v1.0 \u25a0 the best demo\r\n\u2500\u2500\u2500 \u001b[5mBLINK\u001b[0m "
                                          "\u2500\u2500\u2500\r\n");
        EXPECT_FALSE(archive.contains("description_cut"));
    }
    // Without a FILE_ID.DIZ, DESC.SDI.
    TempDir temp;
    // The first member's CRC-32 made right (the builder writes a placeholder).
    const std::string only = temp.Write(
        "DESC.ZIP", Patch(ZipArchive({{"desc.sdi", "the description"}, {"A.TXT", "a"}}), 14, U32(Crc32Of("the description"))));
    const json archive = Records(Arcscan({"--json", "--describe", only}).out, "archive").at(0);
    EXPECT_EQ(archive["description_from"], "desc.sdi");
    EXPECT_EQ(archive["description"], "the description");
}

TEST(ArcscanDescribeTest, ADescriptionIsCutAt64KiB) {
    TempDir temp;
    const std::string path = temp.Write("BIG.ZIP", ZipArchive({{"FILE_ID.DIZ", std::string(70000, 'd')}}));
    const json archive = Records(Arcscan({"--json", "--describe", path}).out, "archive").at(0);
    EXPECT_EQ(archive["description"].get<std::string>(), std::string(65536, 'd'));
    EXPECT_TRUE(archive["description_cut"].get<bool>());
    EXPECT_NE(Arcscan({"--describe", path}).out.find("[cut at 64 KiB]\n"), std::string::npos);
}

TEST(ArcscanDescribeTest, TheTableShowsCommentsWithDescribeOnly) {
    const RunResult plain = Arcscan({"memberdata/ZCOMMENT.ZIP"});
    EXPECT_EQ(plain.out.find("Comment"), std::string::npos);
    const RunResult result = Arcscan({"--describe", "memberdata/ZCOMMENT.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string& out = result.out;
    EXPECT_NE(out.find(" FILE_ID.DIZ\n    Comment: comment for the DIZ \xE2\x94\x82\xE2\x80\xA2" "bell\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Comment: Demo Disk \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93 v1.0"), std::string::npos) << out;
    EXPECT_NE(out.find("\n         \xE2\x86\x90[1;31mCall the Dragon BBS"), std::string::npos) << out;
    EXPECT_NE(out.find("FILE_ID.DIZ: DRAGON DEMO v1.0 \xE2\x96\xA0 the best demo\n"), std::string::npos) << out;
    // Nothing reaches the terminal that could control it.
    for (const char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

// ---------------------------------------------------------------------------
// No member's data is decoded twice: many central directory entries naming
// one member's data (a ZIP bomb's construction) take the first one's result;
// data that overlaps another member's decodes against the file's budget.

struct CentralEntry {
    std::string name;
    const ZipMember* member;  // whose header fields it repeats
    std::uint32_t localOffset;
};

std::string ZipWithDirectory(const std::string& body, const std::vector<CentralEntry>& entries) {
    std::string directory;
    for (const CentralEntry& e : entries) {
        const auto size = static_cast<std::uint32_t>(e.member->data.size());
        directory += std::string("PK\x01\x02", 4) + U16(20) + U16(10) + U16(0) + U16(0) + U16(e.member->dosTime) +
                     U16(e.member->dosDate) + U32(e.member->crc) + U32(size) + U32(size) +
                     U16(static_cast<unsigned>(e.name.size())) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) +
                     U32(e.localOffset) + e.name;
    }
    const auto count = static_cast<unsigned>(entries.size());
    return body + directory + std::string("PK\x05\x06", 4) + U16(0) + U16(0) + U16(count) + U16(count) +
           U32(static_cast<std::uint32_t>(directory.size())) + U32(static_cast<std::uint32_t>(body.size())) + U16(0);
}

TEST(TestedOnceTest, EntriesNamingOneMembersDataTakeItsResult) {
    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact ? "intact data" : "data with a CRC error");
        ZipMember member;
        member.name = "M00";
        member.data = std::string(3000, 'z');
        member.crc = intact ? Crc32Of(member.data) : 0x0BADCAFE;
        std::vector<CentralEntry> entries;
        for (int i = 0; i < 8; ++i) entries.push_back({"M0" + std::to_string(i), &member, 0});
        TempDir dir;
        dir.Write("SAME.ZIP", ZipWithDirectory(ZipLocalEntry(member), entries));

        const RunResult result = Arcscan({"--test", "--json", "SAME.ZIP"}, dir.path());
        const std::vector<json> records = Records(result.out, "entry");
        ASSERT_EQ(records.size(), 8u) << result.out;
        for (const json& entry : records) EXPECT_EQ(entry["data"], intact ? "ok" : "crc error") << entry["name"].get<std::string>();
        EXPECT_NE(result.err.find("arcscan: SAME.ZIP: 7 entries name the data of an entry before it: tested once\n"),
                  std::string::npos)
            << result.err;
        const json archive = Records(result.out, "archive").at(0);
        EXPECT_EQ(archive["verdict"], "damaged");
        const std::string problem = archive["problem"].get<std::string>();
        EXPECT_EQ(problem.substr(0, intact ? std::string::npos : 21),
                  intact ? "the central directory's entry 2 (M01) points at the local header of its entry 1 (M00)"
                         : "entry M00: CRC error:");
    }
}

TEST(TestedOnceTest, DataInsideAnotherMembersDecodesAgainstTheBudget) {
    // A stored member whose data is a whole second member, header and all;
    // the directory names both.
    ZipMember inner;
    inner.name = "B";
    inner.data = std::string(1400, 'b');
    inner.crc = Crc32Of(inner.data);
    ZipMember outer;
    outer.name = "A";
    outer.data = ZipLocalEntry(inner);
    outer.crc = Crc32Of(outer.data);
    const auto innerAt = static_cast<std::uint32_t>(30 + outer.name.size());
    TempDir dir;
    dir.Write("OVER.ZIP", ZipWithDirectory(ZipLocalEntry(outer), {{"A", &outer, 0}, {"B", &inner, innerAt}}));

    const struct {
        const char* budget;
        const char* data;
        const char* problem;
    } cases[] = {
        {"4G", "ok", nullptr},
        {"100", "not checked", "its data overlaps another member's, and the file's budget of decoded bytes is spent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("budget ") + c.budget);
        const RunResult result = Arcscan({"--test", "--json", "--nested-budget", c.budget, "OVER.ZIP"}, dir.path());
        const std::vector<json> records = Records(result.out, "entry");
        ASSERT_EQ(records.size(), 2u) << result.out;
        EXPECT_EQ(records[0]["data"], "ok");
        EXPECT_EQ(records[1]["data"], c.data);
        if (c.problem != nullptr) {
            EXPECT_EQ(records[1]["data_problem"], c.problem);
        }
        EXPECT_EQ(Records(result.out, "archive").at(0)["problem"],
                  "the central directory's entry 2 (B) points at byte " + std::to_string(innerAt) +
                      ", inside the bytes of an entry before it");
    }
}

}  // namespace
