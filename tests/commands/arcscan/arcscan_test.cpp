// The arcscan command's records as a user reads them: details of archives
// from real archivers held against what a peer lister reports, JSON Lines,
// the table, names, times and damage. Its options and its runs over many
// files are tested in arcscan_options_test.cpp and arcscan_run_test.cpp.
#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

// What the reader's rules make of a peer's record (peer_details.json, from
// lsar). Where they differ from what the archivers report, and why:
// - ZIP: lsar drops a directory's trailing "/", which the header holds;
//   methods by the names zipinfo gives them (an AES entry by its real method).
// - ARC/PAK: methods named as arc and nomarch name them; the check value is
//   the CRC-16.
// - LZH: the peer's own values. lsar guesses the encoding of names outside
//   ASCII; arcscan decides by the OS id (see kLzhNameGuesses). Level-1
//   -lhd- entries, whose name field is empty, are listed as lsar lists them.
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

// The methods' names as arcscan's one table gives them: lower case, stored
// data "stored" in every kind, and the kinds' own words for the rest (ZIP:
// zipinfo's; ARC and PAK: arc's and nomarch's, whose "crunched" for methods
// 5 to 7 and "Crunched" for 8 stay apart; ARJ: lsar's names for arj's
// "compressed most" to "compressed fastest"), written out here apart from the
// code.
std::string DocumentedLabel(const std::string& kind, int method) {
    if (kind == "arc") {  // ARC and PAK
        switch (method) {
            case 1: case 2: return "stored";  // arc v prints "--"
            case 3: return "packed";
            case 4: return "squeezed";
            case 5: case 6: case 7: return "crunched (old)";
            case 8: return "crunched";
            case 9: return "squashed";
            case 10: return "crushed";    // PAK
            case 11: return "distilled";  // PAK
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

// LZH and ZOO methods from lsar's names for them.
std::string ExpectedMethod(const std::string& kind, const json& peer) {
    if (kind == "lzh" || kind == "zoo") {
        const std::map<std::string, std::string> kFromPeer = {
            {"-lh0-", "stored"}, {"None", "stored"}, {"LZW", "lzw"}, {"LZH", "lzh"}};
        const std::string named = peer["compression"];
        return kFromPeer.count(named) != 0 ? kFromPeer.at(named) : named;
    }
    // An AES-encrypted ZIP entry (method 99) by its real method.
    return DocumentedLabel(kind, peer[peer.contains("aes_method") ? "aes_method" : "method"].get<int>());
}

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.fixture; }

class PeerDetailsTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerDetailsTest, MatchWhatThePeerReportsUnderTheReadersRules) {
    const PeerCase& c = GetParam();
    // Every entry the peer lists, level-1 LZH directories named only in
    // their extended headers too.
    std::vector<json> peers;
    const json all = json::parse(ReadFile(FixturePath("peer_details.json")))[c.fixture];
    for (std::size_t i = 0; i < all.size(); ++i) peers.push_back(all[i]);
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
        EXPECT_EQ(ours.size(), ours.contains("unix_time") ? 18u : 17u);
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

// Where each member's data lies, held against the peer's figures
// (peer_offsets.json, from lsar: every fixture it lists) and, for stored
// members, against the data itself: the CRC of the stored_size bytes at
// data_offset is the header's (RAR too, for which lsar gives no offset).
// Entries are paired in order where both list the same number, else by name
// (lsar lists ZOO's deleted entries and ZIP headers without a name, which
// arcscan passes over); lsar drops a directory's trailing "/".
std::uint16_t Crc16Of(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ static_cast<unsigned char>(c));
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc >> 1) ^ ((crc & 1) != 0 ? 0xA001 : 0));
    }
    return crc;
}

std::string WithoutTrailingSlash(std::string name) {
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

TEST(PeerOffsetsTest, DataLiesWhereThePeerAndTheStoredBytesSay) {
    const json all = json::parse(ReadFile(FixturePath("peer_offsets.json")));
    ASSERT_GT(all.size(), 100u);
    std::size_t heldToPeer = 0, heldToCrc = 0;
    for (const auto& [fixture, peers] : all.items()) {
        SCOPED_TRACE(fixture);
        const RunResult result = Arcscan({"--json", fixture}, InFixtures());
        std::vector<json> ours;
        for (const json& record : JsonLines(result.out)) {
            if (record["type"] == "entry") ours.push_back(record);
        }
        const std::string file = ReadFile(FixturePath(fixture));
        std::vector<bool> paired(ours.size(), false);
        for (std::size_t i = 0; i < peers.size(); ++i) {
            const json& peer = peers[i];
            if (peer["offset"].is_null()) continue;
            std::size_t k = i;
            if (ours.size() != peers.size()) {
                for (k = 0; k < ours.size(); ++k) {
                    if (!paired[k] && ours[k]["name"].is_string() &&
                        WithoutTrailingSlash(ours[k]["name"]) == WithoutTrailingSlash(peer["name"])) {
                        break;
                    }
                }
                if (k == ours.size()) continue;  // an entry arcscan does not list
            }
            paired[k] = true;
            const json& entry = ours[k];
            SCOPED_TRACE(peer["name"].get<std::string>());
            if (entry["from_central_directory"].is_bool()) {
                EXPECT_TRUE(entry["data_offset"].is_null());  // its local header was not read
                continue;
            }
            EXPECT_EQ(entry["data_offset"], peer["offset"]);
            EXPECT_EQ(entry["stored_size"], peer["length"]);
            ++heldToPeer;
        }
        for (const json& entry : ours) {
            const auto isFalse = [&entry](const char* flag) { return entry[flag].is_bool() && !entry[flag].get<bool>(); };
            if (entry["method"] != "stored" || !isFalse("encrypted") || !isFalse("split_before") ||
                !isFalse("split_after") || !entry["data_offset"].is_number() || !entry["crc"].is_string() ||
                entry["damaged"].is_bool()) {
                continue;
            }
            const auto offset = entry["data_offset"].get<std::uint64_t>();
            const auto size = entry["stored_size"].get<std::uint64_t>();
            if (offset > file.size() || size > file.size() - offset) continue;  // a malformed size (ZIPNEGSIZE)
            const std::string data = file.substr(offset, size);
            const std::string crc = entry["crc"];
            EXPECT_EQ(crc, crc.size() == 8 ? Hex(Crc32Of(data), 8) : Hex(Crc16Of(data), 4)) << entry["name"];
            ++heldToCrc;
        }
    }
    // Most entries of most fixtures; the stored ones of every kind.
    EXPECT_GT(heldToPeer, 250u);
    EXPECT_GT(heldToCrc, 50u);
}

// RAR volumes: each lists its own entries, marked where they continue from
// the previous volume or into the next, and the archive record carries the
// volume's number; an archive that is no volume has no "volume".
TEST(ArcscanTest, RarVolumesSayTheirSplitsAndNumbers) {
    struct Case {
        const char* file;
        bool splitBefore, splitAfter;
        std::int64_t volume;  // 0: no "volume" field
    };
    const Case cases[] = {
        {"rar/rar_multivolume_single_file.part1.rar", false, true, 1},
        {"rar/rar_multivolume_single_file.part2.rar", true, true, 2},
        {"rar/read_format_rar5_multiarchive.part02.rar", true, true, 2},
        {"rar/gen_rar5_volume2.rar", true, false, 2},
        {"rar/read_format_rar.rar", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult result = Arcscan({"--json", c.file}, InFixtures());
        const std::vector<json> entries = RecordsOfType(result.out, "entry");
        const std::vector<json> archives = RecordsOfType(result.out, "archive");
        ASSERT_FALSE(entries.empty());
        ASSERT_EQ(archives.size(), 1u);
        EXPECT_EQ(entries[0]["split_before"].get<bool>(), c.splitBefore);
        EXPECT_EQ(entries[0]["split_after"].get<bool>(), c.splitAfter);
        EXPECT_EQ(archives[0]["verdict"], "complete");
        EXPECT_EQ(archives[0].contains("volume"), c.volume != 0);
        if (c.volume != 0) {
            EXPECT_EQ(archives[0]["volume"], c.volume);
        }
    }
}

// A RAR 5 entry may store no time: JSON says null and the table "-", not
// a date the header never held.
TEST(ArcscanTest, AnEntryWithoutATimeSaysSo) {
    const RunResult listed = Arcscan({"--json", "rar/gen_rar5_no_time.rar"}, InFixtures());
    const std::vector<json> entries = RecordsOfType(listed.out, "entry");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["date"], "2024-03-15");
    EXPECT_TRUE(entries[0].contains("unix_time"));
    // Present, and null (a missing field would read as null too).
    ASSERT_TRUE(entries[1].contains("date") && entries[1].contains("time"));
    EXPECT_TRUE(entries[1]["date"].is_null());
    EXPECT_TRUE(entries[1]["time"].is_null());
    EXPECT_FALSE(entries[1].contains("unix_time"));
    EXPECT_EQ(listed.exitCode, 0);

    const RunResult table = Arcscan({"rar/gen_rar5_no_time.rar"}, InFixtures());
    EXPECT_NE(table.out.find(" stored   -          -        f26d6a3e untimed.txt\n"), std::string::npos) << table.out;
}

// Every fixture, damaged ones too: every line parses; entry records have
// exactly their fields; one archive record closes the output with one of
// the four verdicts; the exit status and standard error follow it.
TEST(ArcscanTest, EveryFixtureGivesValidJsonLinesAndOneVerdict) {
    const std::vector<std::string> fields = {"type", "archive", "kind", "name",      "original_size", "stored_size",
                                             "data_offset", "method", "date", "time", "crc", "directory", "encrypted",
                                             "split_before", "split_after", "attributes", "host"};
    const std::vector<std::string> verdicts = {"complete", "damaged", "not an archive", "unreadable"};
    const std::vector<std::string> archives = ArchiveFixtures();
    EXPECT_FALSE(archives.empty());
    for (const std::string& name : archives) {
        const RunResult result = Arcscan({"--json", name}, InFixtures());
        SCOPED_TRACE(name);
        const std::vector<json> records = Records(result.out);
        ASSERT_FALSE(records.empty());
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            const json& line = records[i];
            ASSERT_TRUE(line.is_object());
            EXPECT_EQ(line["type"], "entry");
            // unix_time where the header stores one, dos_date and dos_time
            // beside impossible ones, from_central_directory (always true) for
            // a ZIP entry the walk did not reach, link_target for a symbolic
            // link, volume in a split set's listing, deleted (always true)
            // for a member a ZOO keeps marked deleted.
            std::size_t optional = 0;
            for (const char* field : {"unix_time", "dos_date", "dos_time", "from_central_directory", "damaged",
                                      "link_target", "volume", "deleted"}) {
                optional += line.contains(field) ? 1 : 0;
            }
            EXPECT_EQ(line.size(), fields.size() + optional);
            if (line.contains("from_central_directory")) {
                EXPECT_TRUE(line["from_central_directory"].get<bool>());
            }
            for (const std::string& field : fields) EXPECT_TRUE(line.contains(field)) << field;
            // A field the file does not hold (a cut header) is null, and
            // only in the record of the entry the damage lies at.
            const bool damaged = line.contains("damaged");
            if (damaged) {
                EXPECT_TRUE(line["damaged"].get<bool>());
            }
            EXPECT_TRUE(line["original_size"].is_number_unsigned() || (damaged && line["original_size"].is_null()));
            // A date or time that is none: null, with the DOS word beside it;
            // one the file does not hold: null alone.
            if (!damaged) {
                EXPECT_EQ(line["date"].is_null(), line.contains("dos_date"));
                EXPECT_EQ(line["time"].is_null(), line.contains("dos_time"));
            }
            if (!line["date"].is_null()) {
                EXPECT_EQ(line["date"].get<std::string>().size(), 10u);
            }
            if (!line["time"].is_null()) {
                EXPECT_EQ(line["time"].get<std::string>().size(), 8u);
            }
        }
        const json& archive = records.back();
        EXPECT_EQ(archive["type"], "archive");
        EXPECT_EQ(archive["archive"], name);
        const std::string verdict = archive.value("verdict", "");
        EXPECT_NE(std::find(verdicts.begin(), verdicts.end(), verdict), verdicts.end()) << verdict;
        EXPECT_TRUE(archive["offset"].is_number_unsigned());
        EXPECT_TRUE(archive["entries"].is_number_unsigned());
        const std::size_t size = std::filesystem::file_size(FixturePath(name));
        if (archive.contains("problem_offset")) {
            EXPECT_TRUE(archive["problem_offset"].is_number_unsigned());
            EXPECT_LE(archive["problem_offset"].get<std::uint64_t>(), size);
        }
        if (verdict == "complete") {
            EXPECT_EQ(result.exitCode, 0);
            // with the file's size and time, and trailing_bytes, gap_bytes
            // and deleted where there are such bytes or members
            EXPECT_EQ(archive.size(), 8u + (archive.contains("trailing_bytes") ? 1 : 0) +
                                          (archive.contains("gap_bytes") ? 1 : 0) + (archive.contains("deleted") ? 1 : 0));
            const std::uint64_t deleted = archive.contains("deleted") ? archive["deleted"].get<std::uint64_t>() : 0;
            EXPECT_GE(archive["entries"].get<std::uint64_t>() + deleted, records.size() - 1);
            // Only the note for an archive none of whose entries is listed.
            if (records.size() > 1 || archive["entries"] == 0) {
                EXPECT_EQ(result.err, "");
            } else {
                EXPECT_EQ(result.err, "arcscan: " + name + ": no entry matches *.*\n");
            }
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_TRUE(archive["problem"].is_string());
            EXPECT_EQ(result.err.rfind("arcscan: " + name + ": ", 0), 0u) << result.err;
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        }
        if (verdict == "damaged") {
            const std::string at = "damaged at byte " + std::to_string(archive["problem_offset"].get<std::uint64_t>());
            EXPECT_EQ(result.err, "arcscan: " + name + ": " + at + ": " + archive.value("problem", "") + "\n");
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

// Unix times are shown in local time, DOS times as stored: under TZ=JST-9
// (nine hours east of UTC, a zone that needs no time-zone database) every
// Unix time moves on nine hours, a DOS one not at all. The first entry of
// each, as arj l, unzip -Z -T and 7z l show it under the same zone.
TEST(ArcscanTest, UnixTimesAreShownInLocalTimeAndDosTimesAsStored) {
    struct Case {
        const char* fixture;
        const char* date;
        const char* time;
        bool unixTime;
    };
    const Case cases[] = {
        {"ARJUNIX2.ARJ", "2026-01-01", "08:59:59", true},  // arj on Unix: 2025-12-31 23:59:59 UTC
        {"LZH2.LZH", "2024-03-15", "19:20:30", true},      // level 2: 10:20:30 UTC
        {"ZIPLONG.ZIP", "2024-03-15", "19:20:30", true},   // the UT extra block: 10:20:30 UTC
        {"rar/read_format_rar5_stored.rar", "2018-09-26", "13:43:42", true},  // RAR 5: 04:43:42 UTC
        {"ZIPBASIC.ZIP", "2024-03-15", "10:20:30", false},  // DOS words only
        {"ARJDOS.ARJ", "2024-03-15", "10:20:30", false},
    };
    RunOptions options = InFixtures();
    options.environment = {"TZ=JST-9"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::vector<json> lines = JsonLines(Arcscan({"--json", c.fixture}, options).out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0]["date"], c.date);
        EXPECT_EQ(lines[0]["time"], c.time);
        EXPECT_EQ(lines[0].contains("unix_time"), c.unixTime);
    }
}

// A ZIP entry's host and attributes are in its central header alone: the
// walk takes them from the one that points at the local header it stands
// on, in the directory's order or not; without the directory they are null.
TEST_F(ArcscanCommandTest, WalkedZipEntriesTakeHostAndAttributesFromTheCentralDirectory) {
    ZipMember dos, unix;
    dos.name = "READ.ME";
    unix.name = "RUN.SH";
    const std::string ordered = WholeZip({dos, unix});
    // The central headers follow the two local headers (30 bytes and the name each).
    const std::size_t first = 2 * 30 + dos.name.size() + unix.name.size();
    const std::size_t second = first + 46 + dos.name.size();
    constexpr std::size_t kMadeBy = 4, kExternal = 38;
    std::string zip = Patch(ordered, first + kExternal, U32(0x21));  // read-only, archive
    zip = Patch(zip, second + kMadeBy, U16(0x031E));                 // made on Unix
    zip = Patch(zip, second + kExternal, U32(0100755u << 16));
    // The same headers, the directory listing them the other way round.
    const std::string centralDos = zip.substr(first, second - first);
    const std::string centralUnix = zip.substr(second, 46 + unix.name.size());
    std::string reversed = zip;
    reversed.replace(first, centralDos.size() + centralUnix.size(), centralUnix + centralDos);
    dir.Write("ORDERED.ZIP", zip);
    dir.Write("REVERSED.ZIP", reversed);
    dir.Write("CUT.ZIP", zip.substr(0, first));  // no directory: the walk alone
    struct Case {
        const char* archive;
        std::vector<std::string> expected;  // attributes and host of each entry
    };
    const Case cases[] = {
        {"ORDERED.ZIP", {"{\"dos\":33} \"dos\"", "{\"unix\":33261} \"unix\""}},
        {"REVERSED.ZIP", {"{\"dos\":33} \"dos\"", "{\"unix\":33261} \"unix\""}},
        {"CUT.ZIP", {"null null", "null null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const RunResult result = Arcscan({"--json", c.archive}, InDir());
        std::vector<std::string> found;
        for (const json& entry : JsonLines(result.out)) EXPECT_FALSE(entry.contains("from_central_directory"));
        // The fields as written: the last two of an entry record.
        for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = result.out.substr(start, end - start);
            const std::size_t at = line.find(",\"attributes\":");
            if (line.rfind("{\"type\":\"entry\"", 0) != 0 || at == std::string::npos) continue;
            std::string fields = line.substr(at + 14, line.size() - at - 15);
            fields.replace(fields.find(",\"host\":"), 8, " ");
            found.push_back(fields);
        }
        EXPECT_EQ(found, c.expected) << result.out;
    }
}

TEST_F(ArcscanCommandTest, JsonRecordHasExactlyTheFields) {
    ZipMember member;
    member.name = "README.TXT";
    member.data = "hello";
    member.crc = 0x0BADF00D;
    dir.Write("ONE.ZIP", WholeZip({member}));
    SetTime("ONE.ZIP");
    const RunResult result = Arcscan({"--json", "one"}, InDir());
    EXPECT_EQ(result.out,
              "{\"type\":\"entry\",\"archive\":\"one\",\"kind\":\"zip\",\"name\":\"README.TXT\",\"original_size\":5,"
              "\"stored_size\":5,\"data_offset\":40,\"method\":\"stored\",\"date\":\"2024-03-15\",\"time\":\"11:20:30\","
              "\"crc\":\"0badf00d\",\"directory\":false,\"encrypted\":false,\"split_before\":false,"
              "\"split_after\":false,\"attributes\":{\"dos\":0},\"host\":\"dos\"}\n"
              "{\"type\":\"archive\",\"archive\":\"one\",\"kind\":\"zip\",\"offset\":0,\"entries\":1,"
              "\"size\":123,\"mtime\":1710498030,\"verdict\":\"complete\"}\n");
    EXPECT_EQ(result.err, "");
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

    std::vector<ZipMember> zip;
    std::vector<Member> zipMembers;
    for (const int method : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 18, 19, 93, 95, 96, 97, 98, 99}) {
        ZipMember member;
        member.name = "M" + std::to_string(method);
        member.data = "x";
        member.method = static_cast<std::uint16_t>(method);
        zip.push_back(member);
        zipMembers.push_back({member.name, DocumentedLabel("zip", method)});
    }
    dir.Write("M.ZIP", WholeZip(zip));
    archives.emplace_back("M.ZIP", zipMembers);

    std::string arj = WithArjCrc(ArjHeader(2, "M.ARJ", 0));
    std::vector<Member> arjMembers;
    for (int method = 0; method <= 4; ++method) {
        const std::string name = "M" + std::to_string(method);
        constexpr std::size_t kMethodOffset = 9;  // after the 60h EAh signature and the header size
        arj += WithArjCrc(Patch(ArjHeader(0, name, 1), kMethodOffset, U8(static_cast<unsigned>(method)))) + "x";
        arjMembers.push_back({name, DocumentedLabel("arj", method)});
    }
    dir.Write("M.ARJ", arj + std::string("\x60\xEA\x00\x00", 4));
    archives.emplace_back("M.ARJ", arjMembers);

    std::string lzh;
    std::vector<Member> lzhMembers;
    for (const char* id : {"-lh0-", "-lh1-", "-lh5-", "-lh6-", "-lh7-", "-lhd-", "-lzs-", "-lz4-", "-lz5-", "-pm0-",
                           "-pm2-", "-LH5-"}) {
        const std::string name = std::string("M") + id;
        lzh += LzhEntry(name, "x", id);
        const std::string method = id;
        lzhMembers.push_back({name, method == "-lh0-" || method == "-lz4-" || method == "-pm0-" ? "stored"
                                    : method == "-LH5-"                                        ? "-lh5-"
                                                                                                : method});
    }
    dir.Write("M.LZH", lzh + LzhEnd());
    archives.emplace_back("M.LZH", lzhMembers);

    std::string zoo = ZooArchive({{"M0", "x"}, {"M1", "x"}, {"M2", "x"}});
    // each entry: 51 bytes, the 5-byte leader, one byte of data
    constexpr std::size_t kFirstEntry = 42, kEntrySize = 51 + 5 + 1, kMethodOffset = 5;
    for (unsigned method = 0; method <= 2; ++method) zoo = Patch(zoo, kFirstEntry + method * kEntrySize + kMethodOffset, U8(method));
    dir.Write("M.ZOO", zoo);
    // lsar's None, LZW and LZH
    archives.emplace_back("M.ZOO", std::vector<Member>{{"M0", "stored"}, {"M1", "lzw"}, {"M2", "lzh"}});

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
    // DOS writers' separators: ZIP and ARJ (from DOS) as their peers show them.
    dir.Write("Z.ZIP", ZipOf({"SUB\\DEEPER\\ZIPPED.TXT"}));
    dir.Write("A.ARJ", ArjArchive({{"SUB\\DEEPER\\ARJED.TXT", "x"}}));
    const RunResult result = Arcscan({"--json", "S.PAK", "L.LZH", "Z.ZIP", "A.ARJ"}, InDir());
    const std::vector<json> lines = JsonLines(result.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["kind"], "arc");
    EXPECT_EQ(lines[0]["original_size"], 4294967280u);
    EXPECT_EQ(lines[0]["crc"], "f00f");
    EXPECT_EQ(lines[1]["name"], "SUB/DEEPER/LONGNAME.TXT");  // "\\" shown as "/", as lhasa shows it
    EXPECT_EQ(lines[1]["crc"], "beef");
    EXPECT_EQ(lines[2]["name"], "SUB/DEEPER/ZIPPED.TXT");
    EXPECT_EQ(lines[3]["name"], "SUB/DEEPER/ARJED.TXT");
}

TEST_F(ArcscanCommandTest, HostileNamesStayValidAndHarmless) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    const std::vector<std::string> names = {"\x1B]0;owned\x07", std::string("NUL\0IN", 6), every.substr(0, 40),
                                            every.substr(120, 40), every.substr(200)};
    dir.Write("BYTES.ZIP", WholeZipOf(names));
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
    std::vector<ZipMember> members;
    for (const std::string& name : names) {
        ZipMember member;
        member.name = name;
        member.data = "x";
        member.flags = 0x0800;
        members.push_back(member);
    }
    ZipMember dos;
    dos.name = "CAF\x82\xC3.TXT";
    dos.data = "x";
    members.push_back(dos);
    dir.Write("UTF8.ZIP", WholeZip(members));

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
    dir.Write("A.ZIP", WholeZipOf({"ONE.TXT", "TWO.TXT"}));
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
                  "         5          5     0% stored   2024-03-15 11:20:30 f00f     THREE.TXT\n" + rule +
                  "         5          5     0%                                       1 entry\n");
}

// Bytes after the archive and between its members are counted, not damage:
// in the archive record, and in the table's closing line. The members the
// walk did not reach (past the junk) come from the central directory and say so.
TEST(ArcscanTest, TrailingAndGapBytesAndTheCentralDirectorysEntriesAreSaid) {
    const RunResult padded = Arcscan({"--json", "verdicts/ZIPXMODEM.ZIP"}, InFixtures());
    EXPECT_EQ(padded.exitCode, 0);
    EXPECT_EQ(padded.err, "");
    const std::vector<json> records = ArchiveRecords(padded.out);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["verdict"], "complete");
    EXPECT_EQ(records[0]["trailing_bytes"], 104);
    EXPECT_FALSE(records[0].contains("gap_bytes"));
    EXPECT_NE(Arcscan({"verdicts/LZHXMODEM.LZH"}, InFixtures()).out.find(" 3 entries (8 bytes after the archive's end)\n"),
              std::string::npos);

    const RunResult junk = Arcscan({"--json", "verdicts/ZIPJUNK.ZIP"}, InFixtures());
    EXPECT_EQ(junk.exitCode, 0);
    const std::vector<json> entries = JsonLines(junk.out);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0].contains("from_central_directory"));
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_TRUE(entries[i]["from_central_directory"].get<bool>());
    EXPECT_EQ(entries[2]["name"], "LAST.TXT");
    const json archive = ArchiveRecords(junk.out).at(0);
    EXPECT_EQ(archive["gap_bytes"], 13);
    EXPECT_EQ(archive["entries"], 3);
    const RunResult table = Arcscan({"verdicts/ZIPJUNK.ZIP"}, InFixtures());
    EXPECT_NE(table.out.find(" LAST.TXT (central directory)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" 3 entries (13 bytes between entries)\n"), std::string::npos) << table.out;

    // Once "not an archive": damaged at its first local header, listed.
    const RunResult damaged = Arcscan({"--json", "ZIPBADSIG.ZIP"}, InFixtures());
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_EQ(JsonLines(damaged.out).size(), 3u);
    EXPECT_EQ(ArchiveRecords(damaged.out).at(0)["verdict"], "damaged");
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

// Directories that the header block does not name (ARJ file type 3, LZH
// level-1 -lhd- entries named in their extended headers) are listed as the
// peers list them, and counted; -p takes them by their paths.
TEST_F(ArcscanCommandTest, DirectoriesNamedOutsideTheBlockAreListed) {
    struct Case {
        const char* fixture;
        std::vector<std::string> names;
        std::vector<bool> directories;
    };
    const Case cases[] = {
        {"ARJDIRS.ARJ", {"DIR1", "DIR2"}, {true, true}},
        // the symbolic links as links, not directories (link_target apart)
        {"LZH1LHA.LZH", {"dir/", "dir2/", "dir2/symlink1", "dir2/symlink2", "file1", "file2"},
         {true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const RunResult result = Arcscan({"--json", c.fixture}, InFixtures());
        EXPECT_EQ(result.exitCode, 0);
        const std::vector<json> lines = JsonLines(result.out);
        ASSERT_EQ(lines.size(), c.names.size());
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(lines[i]["name"], c.names[i]);
            EXPECT_EQ(lines[i]["directory"].get<bool>(), c.directories[i]);
        }
        const std::vector<json> archive = ArchiveRecords(result.out);
        ASSERT_EQ(archive.size(), 1u);
        EXPECT_EQ(archive[0]["entries"].get<std::uint64_t>(), c.names.size());
        EXPECT_EQ(archive[0]["verdict"], "complete");
    }
    const RunResult some = Arcscan({"--json", "-p", "DIR2", "ARJDIRS.ARJ"}, InFixtures());
    const std::vector<json> lines = JsonLines(some.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["name"], "DIR2");
    const std::vector<json> archive = ArchiveRecords(some.out);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0]["entries"], 2);
}

// Records that join: a problem names its entry as the entry's record does
// (decoded from code page 437, "/" between components), on standard error
// escaped as JSON escapes it; a DOS date or time that is none is null with
// its word beside it; a path that is not UTF-8 keeps its bytes.
TEST_F(ArcscanCommandTest, RecordsJoinByNameAndHoldNoImpossibleDates) {
    ZipMember good;
    good.name = "README.TXT";
    good.data = "x";
    ZipMember cut;
    cut.name = "pkg30\\CAF\x82\x1B.TXT";  // code page 437: é and the arrow glyph
    cut.data = std::string(100, 'x');
    const std::string whole = ZipLocalEntry(good) + ZipLocalEntry(cut);
    dir.Write("CUT.ZIP", whole.substr(0, whole.size() - 40));
    const RunResult result = Arcscan({"--json", "CUT.ZIP"}, InDir());
    const std::vector<json> entries = JsonLines(result.out);
    ASSERT_EQ(entries.size(), 2u) << result.out;
    const std::string name = entries[1]["name"];
    EXPECT_EQ(name, "pkg30/CAF\u00e9\u2190.TXT");
    const json archive = ArchiveRecords(result.out).at(0);
    EXPECT_EQ(archive["problem"], "truncated: entry " + name + " needs 40 bytes more");
    EXPECT_EQ(result.err, "arcscan: CUT.ZIP: damaged at byte " + std::to_string(whole.size() - 40) +
                              ": truncated: entry " + name + " needs 40 bytes more\n");

    // A UTF-8 name with a control character: \u001b in the record and on standard error.
    cut.name = "dir/\x1B[2J\xC3\xA9.txt";
    cut.flags = 0x0800;
    const std::string utf8 = ZipLocalEntry(good) + ZipLocalEntry(cut);
    dir.Write("UTF8CUT.ZIP", utf8.substr(0, utf8.size() - 1));
    const RunResult escaped = Arcscan({"--json", "UTF8CUT.ZIP"}, InDir());
    EXPECT_NE(escaped.out.find("\"name\":\"dir/\\u001b[2J\u00e9.txt\""), std::string::npos) << escaped.out;
    EXPECT_NE(escaped.out.find("\"problem\":\"truncated: entry dir/\\u001b[2J\u00e9.txt needs 1 bytes more\""),
              std::string::npos) << escaped.out;
    EXPECT_NE(escaped.err.find(": truncated: entry dir/\\u001b[2J\u00e9.txt needs 1 bytes more\n"), std::string::npos)
        << escaped.err;

    // A name of blanks only names nothing: the entry goes by its number.
    cut.name = "   ";
    cut.flags = 0;
    const std::string blank = ZipLocalEntry(good) + ZipLocalEntry(cut);
    dir.Write("BLANK.ZIP", blank.substr(0, blank.size() - 1));
    const RunResult numbered = Arcscan({"--json", "BLANK.ZIP"}, InDir());
    EXPECT_EQ(ArchiveRecords(numbered.out).at(0)["problem"], "truncated: entry 2 needs 1 bytes more") << numbered.out;

    struct DateCase {
        std::uint16_t dosDate;
        std::uint16_t dosTime;
        const char* date;  // null: no date
        const char* time;
    };
    const DateCase dates[] = {
        {0x0000, 0x0000, nullptr, "00:00:00"},       // 1980-00-00
        {0x285F, 0x5A8F, nullptr, "11:20:30"},       // 2000-02-31
        {0x285D, 0x5A8F, "2000-02-29", "11:20:30"},  // a leap day of a year divisible by 400
        {0xF05D, 0x5A8F, nullptr, "11:20:30"},       // 2100-02-29: no leap day in 2100
        {0x025D, 0x5A8F, nullptr, "11:20:30"},       // 1981-02-29
        {0x59A1, 0x5A8F, nullptr, "11:20:30"},       // 2024-13-01
        {0x586F, 0xBFFF, "2024-03-15", nullptr},     // 23:63:62
        {0x586F, 0xC000, "2024-03-15", nullptr},     // 24:00:00
        {0x586F, 0xBF7D, "2024-03-15", "23:59:58"},
        {0xFF9F, 0xFFFF, "2107-12-31", nullptr},     // 31:63:62
    };
    std::vector<ZipMember> members;
    for (const DateCase& c : dates) {
        ZipMember member;
        member.name = "D" + std::to_string(members.size());
        member.data = "x";
        member.dosDate = c.dosDate;
        member.dosTime = c.dosTime;
        members.push_back(member);
    }
    dir.Write("DATES.ZIP", WholeZip(members));
    const RunResult listed = Arcscan({"--json", "DATES.ZIP"}, InDir());
    const std::vector<json> records = JsonLines(listed.out);
    ASSERT_EQ(records.size(), std::size(dates));
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DateCase& c = dates[i];
        const json& record = records[i];
        SCOPED_TRACE(record["name"].get<std::string>());
        if (c.date != nullptr) {
            EXPECT_EQ(record["date"], c.date);
            EXPECT_FALSE(record.contains("dos_date"));
        } else {
            EXPECT_TRUE(record["date"].is_null());
            EXPECT_EQ(record["dos_date"], c.dosDate);
        }
        if (c.time != nullptr) {
            EXPECT_EQ(record["time"], c.time);
            EXPECT_FALSE(record.contains("dos_time"));
        } else {
            EXPECT_TRUE(record["time"].is_null());
            EXPECT_EQ(record["dos_time"], c.dosTime);
        }
    }

    // Two paths that differ in a byte that is not UTF-8 give the same text
    // but their own bytes, in the entry records and the archive record.
    CopyFixture(dir, "SAMPLE.ZIP", "caf\xE9.zip");
    CopyFixture(dir, "SAMPLE.ZIP", "caf\xE8.zip");
    const RunResult paths = Arcscan({"--json", "-q", "caf\xE9.zip", "caf\xE8.zip"}, InDir());
    EXPECT_EQ(paths.exitCode, 0) << paths.err;
    std::map<std::string, std::size_t> hexes;
    for (const json& record : Records(paths.out)) {
        if (record["type"] == "summary") continue;
        EXPECT_EQ(record["archive"], "caf\uFFFD.zip");
        hexes[record["archive_hex"].get<std::string>()] += 1;
    }
    const std::map<std::string, std::size_t> expectedHexes = {{"636166e82e7a6970", 8}, {"636166e92e7a6970", 8}};
    EXPECT_EQ(hexes, expectedHexes);
}

// Fixity: each record of a file carries its size and modification time,
// and with --hash the SHA-256 of its bytes (in the table too); a run over
// more than one file closes with the summary record.
TEST_F(ArcscanCommandTest, RecordsCarryTheFilesSizeTimeAndHash) {
    CopyFixture(dir, "SAMPLE.ZIP", "SAMPLE.ZIP");
    dir.Write("NOTES.TXT", "abc");
    SetTime("SAMPLE.ZIP");
    SetTime("NOTES.TXT");
    const std::string sampleHash = "02dadc4a5acb8cee41c53e0104a16ad2a87e9d1e86b44fc4d38bc64011c06349";
    const std::string abcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const RunResult result = Arcscan({"--json", "--hash", "-q", "SAMPLE.ZIP", "NOTES.TXT", "MISSING.ZIP"}, InDir());
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> records = ArchiveRecords(result.out);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["size"], 998);
    EXPECT_EQ(records[0]["mtime"], 1710498030);
    EXPECT_EQ(records[0]["sha256"], sampleHash);
    EXPECT_EQ(records[1]["size"], 3);
    EXPECT_EQ(records[1]["sha256"], abcHash);
    EXPECT_FALSE(records[2].contains("size"));  // no file, no facts
    EXPECT_FALSE(records[2].contains("sha256"));
    const json summary = RecordsOfType(result.out, "summary").at(0);
    EXPECT_EQ(summary["files"], 3);
    EXPECT_EQ(summary["archives"], 1);
    EXPECT_EQ(summary["kinds"]["zip"]["complete"], 1);
    EXPECT_EQ(summary["verdicts"]["not an archive"], 1);
    EXPECT_EQ(summary["verdicts"]["unreadable"], 1);
    EXPECT_EQ(summary["entries"], 7);
    EXPECT_EQ(summary["original_size"], 701);
    EXPECT_EQ(summary["stored_size"], 312);
    EXPECT_EQ(Records(result.out).back()["type"], "summary");

    // Without --hash no digest; the table shows it after the totals.
    EXPECT_EQ(Arcscan({"--json", "SAMPLE.ZIP"}, InDir()).out.find("sha256"), std::string::npos);
    const RunResult table = Arcscan({"--hash", "SAMPLE.ZIP"}, InDir());
    EXPECT_NE(table.out.find("7 entries\nSHA-256: " + sampleHash + "\n"), std::string::npos) << table.out;
}

// A damaged archive is listed up to the damage; its table ends with what is
// wrong and where, which standard error and the archive record say too.
TEST_F(ArcscanCommandTest, DamageIsListedUpToItAndNamedWithItsByte) {
    const std::string basic = ReadFile(FixturePath("ZIPBASIC.ZIP"));
    dir.Write("CUT.ZIP", basic.substr(0, 300));
    const RunResult scanned = Arcscan({"--json", "CUT.ZIP"}, InDir());
    EXPECT_EQ(scanned.exitCode, 1);
    const std::vector<json> records = ArchiveRecords(scanned.out);
    ASSERT_EQ(records.size(), 1u);
    const json& record = records[0];
    EXPECT_EQ(record["verdict"], "damaged");
    EXPECT_EQ(record.size(), 11u);
    // DATA.BIN's data runs past the cut: the damage lies at the fourth entry,
    // whose record says so.
    EXPECT_EQ(record["problem_entry"], 4);
    const std::vector<json> entries = JsonLines(scanned.out);
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].contains("damaged"), i == 3) << i;
    EXPECT_TRUE(entries[3]["damaged"].get<bool>());
    EXPECT_EQ(entries[3]["stored_size"], 200);  // what the header holds, data or no data
    ASSERT_TRUE(record["problem_offset"].is_number_unsigned());
    const std::uint64_t at = record["problem_offset"].get<std::uint64_t>();
    EXPECT_LE(at, 300u);
    const std::string problem = record["problem"];
    EXPECT_FALSE(problem.empty());
    const std::string reason = "damaged at byte " + std::to_string(at) + ": " + problem;
    EXPECT_EQ(scanned.err, "arcscan: CUT.ZIP: " + reason + "\n");
    EXPECT_FALSE(JsonLines(scanned.out).empty());
    EXPECT_EQ(JsonLines(scanned.out)[0]["name"], "README.TXT");

    const RunResult table = Arcscan({"CUT.ZIP"}, InDir());
    EXPECT_EQ(table.exitCode, 1);
    EXPECT_EQ(table.err, scanned.err);
    EXPECT_NE(table.out.find(" README.TXT\n"), std::string::npos);
    EXPECT_NE(table.out.find(" DATA.BIN (damaged)\n"), std::string::npos) << table.out;
    const std::string last = "D" + reason.substr(1) + "\n";
    ASSERT_GE(table.out.size(), last.size());
    EXPECT_EQ(table.out.substr(table.out.size() - last.size()), last) << table.out;
    EXPECT_NE(table.out.find(" entries\n" + last), std::string::npos) << table.out;
}

// Where the file ends inside an entry's header, the record of that entry
// holds nothing made of the bytes the file lacks and is marked as the one
// the damage lies at; the totals count only the sizes the headers hold.
TEST_F(ArcscanCommandTest, AnEntryCutInItsHeaderIsShownAsCut) {
    // An ARC of its first byte: an entry header begun, nothing of it known.
    dir.Write("ONE.ARC", "\x1A");
    const RunResult one = Arcscan({"--json", "ONE.ARC"}, InDir());
    EXPECT_EQ(one.exitCode, 1);
    const std::vector<json> oneEntries = JsonLines(one.out);
    ASSERT_EQ(oneEntries.size(), 1u);
    for (const char* field : {"name", "original_size", "stored_size", "method", "date", "time", "crc"}) {
        EXPECT_TRUE(oneEntries[0][field].is_null()) << field;
    }
    EXPECT_TRUE(oneEntries[0]["damaged"].get<bool>());
    const std::vector<json> oneArchive = ArchiveRecords(one.out);
    ASSERT_EQ(oneArchive.size(), 1u);
    EXPECT_EQ(oneArchive[0]["problem"], "truncated: the header of entry 1 is cut short");
    EXPECT_EQ(oneArchive[0]["problem_offset"], 1);
    EXPECT_EQ(oneArchive[0]["problem_entry"], 1);

    // A ZIP cut 22 bytes into its second local header: the stored size came,
    // the original size and everything after it did not.
    ZipMember first;
    first.name = "FIRST.TXT";
    first.data = "first member";
    ZipMember second;
    second.name = "SECOND.TXT";
    second.data = std::string(100, 's');
    const std::string firstEntry = ZipLocalEntry(first);
    dir.Write("CUT.ZIP", firstEntry + ZipLocalEntry(second).substr(0, 22));
    const RunResult cut = Arcscan({"--json", "CUT.ZIP"}, InDir());
    const std::vector<json> entries = JsonLines(cut.out);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].contains("damaged"));
    EXPECT_EQ(entries[1]["stored_size"], 100);
    EXPECT_EQ(entries[1]["method"], "stored");
    EXPECT_EQ(entries[1]["crc"], "12345678");
    // The extra field did not come: no name, and no time, which an extra
    // block may give in place of the header's.
    for (const char* field : {"name", "original_size", "date", "time", "directory"}) {
        EXPECT_TRUE(entries[1][field].is_null()) << field;
    }
    EXPECT_TRUE(entries[1]["damaged"].get<bool>());
    const std::vector<json> archive = ArchiveRecords(cut.out);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0]["entries"], 2);
    EXPECT_EQ(archive[0]["problem"], "truncated: the header of entry 2 is cut short");
    EXPECT_EQ(archive[0]["problem_offset"], firstEntry.size() + 22);
    EXPECT_EQ(archive[0]["problem_entry"], 2);
    EXPECT_EQ(cut.err.find("  "), std::string::npos) << cut.err;

    const RunResult table = Arcscan({"CUT.ZIP"}, InDir());
    EXPECT_NE(table.out.find("\n         ?        100      ? stored   ?          ?        12345678 ? (damaged)\n"),
              std::string::npos)
        << table.out;
    // The totals: the sizes the headers hold; the saving of the entries
    // whose both sizes are known.
    EXPECT_NE(table.out.find("\n        12        112     0%  "), std::string::npos) << table.out;
}

}  // namespace
