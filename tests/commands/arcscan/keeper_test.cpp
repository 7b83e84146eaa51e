// A collection keeper's questions to arcscan, each on the fixture that
// shows it (tests/fixtures/keeper/, made by make_keeper_fixtures.sh with the
// real archivers): a damaged middle volume, bad data told where it lies,
// members nothing tested, and a table that says what the records say.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

// The table rows of every archive in a listing, in order: the lines
// between each table's two rules.
std::vector<std::string> TableRows(const std::string& out) {
    std::vector<std::string> rows;
    std::istringstream lines(out);
    int rules = 0;  // rules met in the table at hand
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Archive: ", 0) == 0) {
            rules = 0;
        } else if (line.rfind("----------", 0) == 0) {
            ++rules;
        } else if (rules == 1) {
            rows.push_back(line);
        }
    }
    return rows;
}

// The test column of a --test table row, which follows the check value
// (the columns before it widen for a long method name).
constexpr std::size_t kMarkColumn = 67;
std::string MarkOf(const std::string& row) { return row.size() < kMarkColumn + 4 ? "" : row.substr(kMarkColumn, 4); }

// The check value as the table's column shows the record's.
std::string CheckColumn(const json& entry) {
    std::string check = entry["crc"].is_null() ? "?" : entry["crc"].get<std::string>();
    check.resize(std::max<std::size_t>(check.size(), 8), ' ');
    return check;
}

// The mark the table gives for what the record's "data" says.
std::string MarkFor(const json& entry) {
    const std::string data = entry["data"].get<std::string>();
    if (data == "ok") return "ok  ";
    if (data == "crc error") return "CRC!";
    if (data == "damaged") return "DMG!";
    return "--  ";
}

TEST(KeeperTest, ADamagedMiddleVolumeFailsItsTestAndAWholeOnePasses) {
    const RunResult whole = Arcscan({"--test", "--json", "keeper/VOLSET.A01"}, InFixtures());
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<json> entries = JsonLines(whole.out);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["name"], "BIGFILE.BIN");
    EXPECT_TRUE(entries[0]["split_before"].get<bool>());
    EXPECT_TRUE(entries[0]["split_after"].get<bool>());
    EXPECT_EQ(entries[0]["data"], "ok");

    const RunResult flipped = Arcscan({"--test", "--json", "keeper/volflip/VOLSET.A01"}, InFixtures());
    EXPECT_EQ(flipped.exitCode, 1);
    const std::vector<json> bad = JsonLines(flipped.out);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0]["data"], "crc error");
    const std::vector<json> archive = ArchiveRecords(flipped.out);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0]["verdict"], "damaged");
    EXPECT_EQ(archive[0]["volume"], 2);
    EXPECT_EQ(archive[0]["checked"], 1);
    EXPECT_EQ(archive[0]["unchecked"], 0);

    const RunResult table = Arcscan({"--test", "keeper/volflip/VOLSET.A01"}, InFixtures());
    const std::vector<std::string> rows = TableRows(table.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(MarkOf(rows[0]), MarkFor(bad[0])) << rows[0];
    EXPECT_NE(table.out.find("1 entry, 0 ok, 1 failed, 0 not checked"), std::string::npos) << table.out;
}

// Every volume of the set tests on its own, as arj t tests each.
TEST(KeeperTest, EveryVolumeOfASetIsTestedAlone) {
    for (const char* volume : {"keeper/VOLSET.ARJ", "keeper/VOLSET.A01", "keeper/VOLSET.A02"}) {
        SCOPED_TRACE(volume);
        const RunResult result = Arcscan({"--test", "--json", volume}, InFixtures());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        for (const json& entry : JsonLines(result.out)) EXPECT_EQ(entry["data"], "ok") << entry["name"].get<std::string>();
        EXPECT_EQ(result.err, "");
    }
}

TEST(KeeperTest, BadDataIsToldAtTheMembersDataNotAsACut) {
    const RunResult result = Arcscan({"--test", "--json", "keeper/DATAFLIP.ARJ"}, InFixtures());
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> entries = JsonLines(result.out);
    ASSERT_EQ(entries.size(), 1u);
    const json& entry = entries[0];
    EXPECT_EQ(entry["data"], "damaged");
    const std::string words =
        "bad data: the decoder needs more than the member's " + std::to_string(entry["stored_size"].get<std::int64_t>()) +
        " bytes";
    EXPECT_EQ(entry["data_problem"], words);
    EXPECT_EQ(entry["data_problem_offset"], entry["data_offset"]);
    const std::vector<json> archive = ArchiveRecords(result.out);
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0]["problem"], "entry BIGFILE.BIN: " + words);
    EXPECT_EQ(archive[0]["problem_offset"], entry["data_offset"]);

    const RunResult table = Arcscan({"--test", "keeper/DATAFLIP.ARJ"}, InFixtures());
    EXPECT_NE(table.out.find("Damaged at byte " + std::to_string(entry["data_offset"].get<std::int64_t>()) +
                             ": entry BIGFILE.BIN: " + words + "\n"),
              std::string::npos)
        << table.out;
    EXPECT_EQ(MarkOf(TableRows(table.out).at(0)), "DMG!");
}

// The file cut inside the member's data is a cut, at the file's end.
TEST(KeeperTest, AFileCutInsideTheDataIsStillACut) {
    TempDir dir;
    const std::string whole = ReadFile(FixturePath("keeper/VOLSET.ARJ"));
    dir.Write("CUT.ARJ", whole.substr(0, whole.size() - 2000));
    const RunResult result = Arcscan({"--test", "--json", "CUT.ARJ"}, InDirectory(dir.path()));
    const std::vector<json> entries = JsonLines(result.out);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["data"], "damaged");
    EXPECT_EQ(entries[1]["data_problem_offset"], static_cast<std::int64_t>(whole.size() - 2000));
    EXPECT_EQ(entries[1]["data_problem"].get<std::string>().find("bad data"), std::string::npos);
}

TEST(KeeperTest, AMissingLocalHeaderIsNoCrcError) {
    const RunResult records = Arcscan({"--test", "--json", "keeper/SIGFLIP.ZIP"}, InFixtures());
    const std::vector<json> entries = JsonLines(records.out);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["name"], "FILE_ID.DIZ");
    EXPECT_EQ(entries[1]["data"], "damaged");
    const RunResult table = Arcscan({"--test", "keeper/SIGFLIP.ZIP"}, InFixtures());
    const std::vector<std::string> rows = TableRows(table.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(MarkOf(rows[0]), "ok  ");
    EXPECT_EQ(MarkOf(rows[1]), "DMG!") << rows[1];
}

// Over every fixture: each table row's mark is the record's "data", and a
// row says "(damaged)" exactly where the record says "damaged":true.
TEST(KeeperTest, TheTableSaysWhatEveryRecordSays) {
    const RunResult table = Arcscan({"--test", "-r", "-j", "1", "."}, InFixtures());
    const RunResult records = Arcscan({"--test", "-r", "-j", "1", "--json", "."}, InFixtures());
    const std::vector<std::string> rows = TableRows(table.out);
    const std::vector<json> entries = JsonLines(records.out);
    ASSERT_EQ(rows.size(), entries.size());
    ASSERT_GT(rows.size(), 500u);
    std::size_t damagedRows = 0, badMarks = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(entries[i]["archive"].get<std::string>() + ": " + rows[i]);
        EXPECT_NE(rows[i].find(" " + CheckColumn(entries[i]) + " " + MarkFor(entries[i]) + " "), std::string::npos);
        const bool damaged = entries[i].contains("damaged") && entries[i]["damaged"].get<bool>();
        EXPECT_EQ(rows[i].find(" (damaged)") != std::string::npos, damaged);
        damagedRows += damaged;
        badMarks += MarkFor(entries[i]) == "CRC!" || MarkFor(entries[i]) == "DMG!";
    }
    EXPECT_GT(damagedRows, 10u);
    EXPECT_GT(badMarks, 3u);
}

TEST(KeeperTest, MembersNotCheckedAreCountedEverywhereAndNoted) {
    const RunResult table = Arcscan({"--test", "memberdata/ZSTD.ZIP", "memberdata/ZCRYPT.ZIP", "SAMPLE.ZIP"}, InFixtures());
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("1 entry, 0 ok, 0 failed, 1 not checked\n"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("arcscan: 5 members of 2 archives not checked: 1 in a method not decoded here, 4 encrypted\n"),
              std::string::npos)
        << table.err;
    const RunResult records = Arcscan({"--test", "--json", "memberdata/ZSTD.ZIP", "memberdata/ZCRYPT.ZIP", "SAMPLE.ZIP"},
                                      InFixtures());
    const std::vector<json> archives = ArchiveRecords(records.out);
    ASSERT_EQ(archives.size(), 3u);
    EXPECT_EQ(archives[0]["unchecked"], 1);
    EXPECT_EQ(archives[1]["unchecked"], 4);
    EXPECT_EQ(archives[2]["unchecked"], 0);
    const std::vector<json> summary = RecordsOfType(records.out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["checked"], 7);
    EXPECT_EQ(summary[0]["unchecked"], 5);
    // A note, not damage: -q leaves it out, and one archive gets it too.
    EXPECT_EQ(Arcscan({"--test", "-q", "memberdata/ZSTD.ZIP"}, InFixtures()).err, "");
    EXPECT_EQ(Arcscan({"--test", "memberdata/ZSTD.ZIP"}, InFixtures()).err,
              "arcscan: 1 member of 1 archive not checked: 1 in a method not decoded here\n");
    // Without --test nothing is said of the data.
    EXPECT_EQ(RecordsOfType(Arcscan({"--json", "SAMPLE.ZIP", "ZIPBASIC.ZIP"}, InFixtures()).out, "summary")[0].contains("unchecked"),
              false);
}

// ZOO keeps a deleted member in its directory (zoo D marks it): listed,
// marked, counted apart from the entries, its data not tested.
TEST(KeeperTest, DeletedZooMembersAreListedMarkedAndCountedApart) {
    const RunResult records = Arcscan({"--json", "--test", "ZOODEL.ZOO", "ZOOONLYDEL.ZOO"}, InFixtures());
    EXPECT_EQ(records.exitCode, 0) << records.err;
    const std::vector<json> entries = JsonLines(records.out);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1]["name"], "PROG.EXE");
    EXPECT_TRUE(entries[1]["deleted"].get<bool>());
    EXPECT_EQ(entries[1]["data"], "not checked");
    EXPECT_EQ(entries[1]["data_problem"], "deleted");
    EXPECT_FALSE(entries[0].contains("deleted"));
    EXPECT_EQ(entries[0]["data"], "ok");
    const std::vector<json> archives = ArchiveRecords(records.out);
    ASSERT_EQ(archives.size(), 2u);
    EXPECT_EQ(archives[0]["entries"], 2);
    EXPECT_EQ(archives[0]["deleted"], 1);
    EXPECT_EQ(archives[0]["unchecked"], 0);
    EXPECT_EQ(archives[1]["entries"], 0);
    EXPECT_EQ(archives[1]["deleted"], 3);
    EXPECT_EQ(archives[1]["verdict"], "complete");
    EXPECT_EQ(RecordsOfType(records.out, "summary")[0]["deleted"], 4);

    const RunResult table = Arcscan({"ZOODEL.ZOO"}, InFixtures());
    EXPECT_NE(table.out.find(" 52e8     PROG.EXE (deleted)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" 2 entries, 1 deleted\n"), std::string::npos) << table.out;
    // --print passes deleted members by; arcdir's listing does not show them.
    EXPECT_EQ(Arcscan({"--print", "PROG.EXE", "ZOODEL.ZOO"}, InFixtures()).exitCode, 1);
}

// --all: every file the walk meets has its record, and in a table its line
// ("Archive: " with its table, or "File: " with what it is), whatever it
// is: a text, an empty file, a link that leads nowhere, a FIFO. No failure.
class KeeperTreeTest : public ArcscanTreeTest {};

TEST_F(KeeperTreeTest, WithAllEveryFileTheWalkMeetsHasItsRecordAndItsLine) {
    const std::vector<std::string> files = {"tree/B/one.zip",     "tree/Z.ZOO",   "tree/a/dangling",
                                            "tree/a/deep/three",  "tree/a/empty", "tree/a/fifo",
                                            "tree/a/link.zip",    "tree/a/readme.txt", "tree/a/two.LZH"};
    const RunResult records = Arcscan({"-r", "--all", "--json", "tree"}, InDir());
    EXPECT_EQ(records.exitCode, 0) << records.err;
    std::vector<std::string> named;
    for (const json& archive : ArchiveRecords(records.out)) named.push_back(archive["archive"].get<std::string>());
    EXPECT_EQ(named, files);
    const std::vector<json> archives = ArchiveRecords(records.out);
    EXPECT_EQ(archives[2]["problem"], "a symbolic link that leads nowhere");
    EXPECT_EQ(archives[5]["problem"], "a FIFO, not read");
    EXPECT_EQ(RecordsOfType(records.out, "summary")[0]["other_files"], 4);

    const RunResult table = Arcscan({"-r", "--all", "tree"}, InDir());
    EXPECT_EQ(table.exitCode, 0) << table.err;
    std::vector<std::string> titled;
    std::istringstream lines(table.out);
    for (std::string line; std::getline(lines, line);) {
        for (const char* start : {"Archive: ", "File: "}) {
            if (line.rfind(start, 0) != 0) continue;
            const std::string rest = line.substr(std::strlen(start));
            titled.push_back(rest.substr(0, rest.find_first_of(" :")));
        }
    }
    EXPECT_EQ(titled, files);
    EXPECT_NE(table.out.find("File: tree/a/fifo: a FIFO, not read\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("File: tree/a/readme.txt: not an archive\n"), std::string::npos) << table.out;
    // Without --all the other files stay out of the listing, counted.
    const RunResult plain = Arcscan({"-r", "tree"}, InDir());
    EXPECT_EQ(plain.out.find("File: "), std::string::npos);
    EXPECT_NE(plain.err.find("4 other files skipped"), std::string::npos) << plain.err;
}

// -p in a walk: the table shows the archives with a match, and the damaged
// ones; one note counts the rest. A named archive keeps its own note.
TEST(KeeperTest, APatternInAWalkShowsOnlyTheArchivesWithAMatch) {
    const RunResult result = Arcscan({"-r", "-p", "FILE_ID.DIZ", "collection"}, InFixtures());
    std::vector<std::string> titles;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Archive: ", 0) == 0) titles.push_back(line);
    }
    const std::vector<std::string> expected = {"Archive: collection/dates/BADDATE.ZIP (ZIP)",
                                               "Archive: collection/names/CUT.ZIP (ZIP)",
                                               "Archive: collection/other/FLIP.ZIP (ZIP)",
                                               "Archive: collection/zip/GAMES.ZIP (ZIP)"};
    EXPECT_EQ(titles, expected) << result.out;
    EXPECT_EQ(result.err.find("no entry matches"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("arcscan: 10 archives have no entry matching FILE_ID.DIZ\n"), std::string::npos) << result.err;
    // The records are all there.
    const RunResult records = Arcscan({"-r", "--json", "-p", "FILE_ID.DIZ", "collection"}, InFixtures());
    EXPECT_EQ(ArchiveRecords(records.out).size(), 16u);
    const RunResult named = Arcscan({"-p", "FILE_ID.DIZ", "SAMPLE.ZIP", "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_NE(named.out.find("Archive: ZIPBASIC.ZIP (ZIP)"), std::string::npos);
    EXPECT_NE(named.err.find("arcscan: ZIPBASIC.ZIP: no entry matches FILE_ID.DIZ\n"), std::string::npos) << named.err;
}

// Names: a split ZIP's last part as it is spelt on disk; a path that is not
// UTF-8 escaped in the table's title, where a real "?" stays a "?".
TEST(KeeperTest, NamesAreShownAsOnDiskAndBytesThatAreNoTextEscaped) {
    TempDir dir;
    CopyFixture(dir, "collection/split/SPLIT.z01", "SPLIT.z01");
    CopyFixture(dir, "collection/split/SPLIT.zip", "SPLIT.ZIP");
    const RunResult split = Arcscan({"--json", "SPLIT.z01"}, InDirectory(dir.path()));
    EXPECT_EQ(ArchiveRecords(split.out).at(0)["problem"], "volume 1 of a split ZIP archive, listed with its last volume SPLIT.ZIP");

    CopyFixture(dir, "ZIPBASIC.ZIP", "caf\xe9.zip");
    CopyFixture(dir, "ZIPBASIC.ZIP", "caf?.zip");
    CopyFixture(dir, "ZIPBASIC.ZIP", "a\\b.zip");
    const RunResult table = Arcscan({"caf\xe9.zip", "caf?.zip", "a\\b.zip"}, InDirectory(dir.path()));
    EXPECT_NE(table.out.find("Archive: caf\\xe9.zip (ZIP)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Archive: caf?.zip (ZIP)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Archive: a\\\\b.zip (ZIP)\n"), std::string::npos) << table.out;
}

// --describe: a FILE_ID.DIZ that cannot be read is said, with why, where a
// readable one would show.
TEST(KeeperTest, ADescriptionThatCannotBeReadSaysWhy) {
    const struct {
        const char* archive;
        const char* why;
    } cases[] = {{"keeper/CRYPTDIZ.ZIP", "encrypted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const RunResult table = Arcscan({"--describe", c.archive}, InFixtures());
        EXPECT_EQ(table.exitCode, 0) << table.err;
        EXPECT_NE(table.out.find("\nFILE_ID.DIZ: [not shown: " + std::string(c.why) + "]\n"), std::string::npos) << table.out;
        EXPECT_EQ(table.err, "arcscan: " + std::string(c.archive) + ": FILE_ID.DIZ not shown: " + c.why + "\n");
        const RunResult records = Arcscan({"--describe", "--json", c.archive}, InFixtures());
        const json archive = ArchiveRecords(records.out).at(0);
        EXPECT_TRUE(archive["description"].is_null());
        EXPECT_EQ(archive["description_from"], "FILE_ID.DIZ");
        EXPECT_EQ(archive["description_problem"], c.why);
        EXPECT_EQ(Arcscan({"--describe", "-q", c.archive}, InFixtures()).err, "");
    }
}

// Volumes and offsets in the table; one identity for a volume set.
TEST(KeeperTest, TheTableShowsSplitMembersAndWhereAnArchiveStarts) {
    const RunResult table = Arcscan({"keeper/VOLSET.ARJ", "keeper/VOLSET.A01", "keeper/VOLSET.A02", "verdicts/ZIPA511.ZIP"},
                                    InFixtures());
    EXPECT_NE(table.out.find(" BIGFILE.BIN (split: on into the next volume)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" BIGFILE.BIN (split: from the volume before, on into the next)\n"), std::string::npos);
    EXPECT_NE(table.out.find(" BIGFILE.BIN (split: from the volume before)\n"), std::string::npos);
    EXPECT_NE(table.out.find("Archive: verdicts/ZIPA511.ZIP (ZIP at byte 511)\n"), std::string::npos) << table.out;

    const RunResult records = Arcscan({"--json", "keeper/VOLSET.ARJ", "keeper/VOLSET.A01", "keeper/VOLSET.A02",
                                       "collection/rar/VOL.part2.rar", "collection/split/SPLIT.z01",
                                       "collection/split/SPLIT.zip", "SAMPLE.ZIP"},
                                      InFixtures());
    const std::vector<json> archives = ArchiveRecords(records.out);
    ASSERT_EQ(archives.size(), 7u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(archives[i]["volume"], static_cast<int>(i + 1));
        EXPECT_EQ(archives[i]["volume_set"], "keeper/VOLSET.ARJ");
    }
    EXPECT_EQ(archives[3]["volume_set"], "collection/rar/VOL.part1.rar");
    EXPECT_EQ(archives[4]["volume_set"], "collection/split/SPLIT.z01");
    EXPECT_EQ(archives[5]["volume_set"], "collection/split/SPLIT.z01");
    EXPECT_FALSE(archives[6].contains("volume_set"));
}

}  // namespace
