// The catalogue (--catalog): the records of a scan as JSON Lines gives them,
// kept in SQLite; interrupted scans; catalogues it cannot use.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "arcscan_command.h"
#include "catalogue.h"
#include "format.h"
#include "sha256.h"

namespace {

using namespace arcscan_testing;

// A value as the comparison sees it: JSON and SQLite values alike.
std::string Comparable(const json& value) {
    // Booleans come out as "1" or "0" because SQLite keeps them as integers, and strings get an
    // "s:" prefix so text never equals a number, the same form that Rows builds from columns.
    // Examples: true gives "1", "abc" gives "s:abc", 42 gives "42".
    if (value.is_null()) return "null";
    if (value.is_bool()) return value.get<bool>() ? "1" : "0";
    if (value.is_string()) return "s:" + value.get<std::string>();
    return std::to_string(value.get<std::int64_t>());
}

// Read-only view of a catalogue file for the checks below. It turns each column into the same
// string form that Comparable gives JSON values, so a record and a row compare as plain string
// maps.
class Database {
public:
    explicit Database(const std::string& path) {
        // Opened read-only, so no query here can change the catalogue under test. A failed open is
        // recorded as a test failure, and the object is still built.
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    }
    ~Database() { sqlite3_close(db_); }

    // Every row of `sql`, each column by its name.
    std::vector<std::map<std::string, std::string>> Rows(const std::string& sql) const {
        std::vector<std::map<std::string, std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        // If preparing fails, the failure is recorded and statement stays null. The loop then
        // never runs, and an empty vector comes back.
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << ": " << sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::map<std::string, std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                std::string value;
                // Integers are written in decimal and NULL as "null". Every other storage class is
                // read as text with an "s:" prefix. The length comes from sqlite3_column_bytes, so
                // the text is not cut at an embedded zero byte.
                switch (sqlite3_column_type(statement, i)) {
                    case SQLITE_NULL:
                        value = "null";
                        break;
                    case SQLITE_INTEGER:
                        value = std::to_string(sqlite3_column_int64(statement, i));
                        break;
                    default:
                        value = "s:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
                }
                // Keyed by the column's name. If two result columns share a name, the later one
                // overwrites the earlier in the map, so queries alias clashing columns, as the
                // archives query does with file_size.
                row[sqlite3_column_name(statement, i)] = value;
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
    // Gives the value of the alphabetically first column name in the first row, which is the only
    // column for single-column queries. Gives "(none)" when there are no rows.
    std::string One(const std::string& sql) const {
        const auto rows = Rows(sql);
        return rows.empty() || rows[0].empty() ? "(none)" : rows[0].begin()->second;
    }

private:
    sqlite3* db_ = nullptr;
};

// The row's columns against the record's fields: each field in its column,
// every other column (but those in `own`) null.
void ExpectSameFacts(const std::map<std::string, std::string>& expected, const std::map<std::string, std::string>& row,
                     const std::set<std::string>& own, const std::string& where) {
    // A missing column is fatal here, because ASSERT_NE returns from this function, and the null
    // check below is then skipped.
    for (const auto& [column, value] : expected) {
        const auto found = row.find(column);
        ASSERT_NE(found, row.end()) << where << ": no column " << column;
        EXPECT_EQ(found->second, value) << where << ": " << column;
    }
    // A column the record does not name, and that is not in `own`, must be null. Example: expected
    // {verdict: "s:complete"}, row {id: "3", verdict: "s:complete", comment: "null"}, own {id}:
    // this passes. If comment held "s:x", it would fail.
    for (const auto& [column, value] : row) {
        if (own.count(column) == 0 && expected.count(column) == 0) {
            EXPECT_EQ(value, "null") << where << ": " << column;
        }
    }
}

// Turns an entry record into the columns it should have in the entries table. The fields that
// locate the archive are left out, and the nested attributes object is split into two flat
// columns. Example: {"attributes": {"dos": 32}} gives attributes_dos "32" and attributes_unix
// "null".
std::map<std::string, std::string> EntryColumns(const json& record) {
    std::map<std::string, std::string> columns;
    for (const auto& [key, value] : record.items()) {
        if (key == "type" || key == "archive" || key == "archive_hex" || key == "kind" || key == "inner") continue;
        if (key == "attributes") {
            columns["attributes_dos"] = value.is_null() || !value.contains("dos") ? "null" : Comparable(value["dos"]);
            columns["attributes_unix"] = value.is_null() || !value.contains("unix") ? "null" : Comparable(value["unix"]);
            continue;
        }
        columns[key] = Comparable(value);
    }
    return columns;
}

// Every record of a JSON scan of the fixture tree is in the catalogue of
// the same scan, field by field, and the summary in its totals.
TEST(CatalogueTest, HoldsEveryRecordOfTheJsonScan) {
    TempDir dir;
    const std::string db = dir.path() + "/tree.db";
    // Both runs get identical options, because the JSON records are paired with catalogue rows by
    // position further down.
    const std::vector<std::string> scan = {"-r", "--all", "--test", "--describe", "--nested", "--hash", "-j", "1", "."};
    std::vector<std::string> jsonScan = {"--json"};
    jsonScan.insert(jsonScan.end(), scan.begin(), scan.end());
    std::vector<std::string> catalogueScan = {"--catalog", db};
    catalogueScan.insert(catalogueScan.end(), scan.begin(), scan.end());
    const RunResult scanned = Arcscan(jsonScan, InFixtures());
    // Writing a catalogue prints nothing on stdout. It must end with the same exit status and the
    // same stderr as the JSON scan.
    const RunResult catalogued = Arcscan(catalogueScan, InFixtures());
    ASSERT_EQ(catalogued.exitCode, scanned.exitCode) << catalogued.err;
    EXPECT_EQ(catalogued.out, "");
    EXPECT_EQ(catalogued.err, scanned.err);

    Database catalogue(db);
    EXPECT_EQ(catalogue.One("SELECT state FROM scans"), "s:finished");
    // `'/' || NULL` is NULL, so coalesce leaves path_text as the file's own path when the archive
    // is not inside an image. Example: file "tree/IMAGE.ISO" with image_path "GAMES/ZIPBASIC.ZIP"
    // gives "tree/IMAGE.ISO/GAMES/ZIPBASIC.ZIP". The file's size, mtime and sha256 are aliased
    // with file_ so they do not clash with the archive's own columns of those names.
    const auto archives = catalogue.Rows(
        "SELECT archives.*, files.path_text || coalesce('/' || archives.image_path, '') AS path_text, "
        "hex(files.path) || coalesce(hex('/' || archives.image_path), '') AS path_hex, files.size AS file_size, "
        "files.mtime AS file_mtime, files.sha256 AS file_sha256 FROM archives JOIN files ON files.id = archives.file "
        "ORDER BY files.id, archives.id");
    // These columns are absent from archive records but may be non-null in the row: keys, links to
    // parents, and the joined-in file fields.
    const std::set<std::string> archiveOwn = {"id", "file", "parent_entry", "depth", "image_path", "path_text", "path_hex",
                                              "file_size", "file_mtime", "file_sha256"};
    const std::set<std::string> entryOwn = {"id", "archive", "seq"};
    std::vector<json> entries;
    std::size_t archive = 0;
    std::size_t entryCount = 0;
    // Entry records are buffered until the next archive record, and then compared with that
    // archive's rows. So the test relies on each archive's entries coming before its own record in
    // the JSON stream.
    for (const json& record : Records(scanned.out)) {
        const std::string type = record["type"];
        if (type == "entry") {
            entries.push_back(record);
            continue;
        }
        if (type == "summary") {
            // Takes row 0 of totals, since this catalogue holds exactly one scan.
            const auto totals = catalogue.Rows("SELECT * FROM totals")[0];
            std::map<std::string, std::string> expected;
            for (const char* field : {"files", "archives", "entries", "listed", "original_size", "stored_size", "parts",
                                      "other_files", "deleted", "nested", "not_opened", "checked", "unchecked"}) {
                // A summary field the JSON leaves out must be null in the totals row.
                expected[field] = record.contains(field) ? Comparable(record[field]) : "null";
            }
            // The nested verdict counts map onto flat columns. The key "not an archive", which has
            // spaces, becomes not_an_archive.
            expected["complete"] = Comparable(record["verdicts"]["complete"]);
            expected["damaged"] = Comparable(record["verdicts"]["damaged"]);
            expected["not_an_archive"] = Comparable(record["verdicts"]["not an archive"]);
            expected["unreadable"] = Comparable(record["verdicts"]["unreadable"]);
            ExpectSameFacts(expected, totals, {"scan"}, "totals");
            std::map<std::string, std::string> kinds, byKind;
            for (const auto& [kind, verdicts] : record["kinds"].items()) {
                for (const auto& [verdict, count] : verdicts.items()) kinds[kind + "/" + verdict] = Comparable(count);
            }
            for (const auto& row : catalogue.Rows("SELECT kind, verdict, count FROM totals_by_kind")) {
                // substr(2) strips the "s:" that Rows puts on text columns. Example: kind "s:LZH",
                // verdict "s:complete", count "3" becomes the key "LZH/complete" with value "3",
                // matching the JSON's kinds.LZH.complete.
                byKind[row.at("kind").substr(2) + "/" + row.at("verdict").substr(2)] = row.at("count");
            }
            EXPECT_EQ(byKind, kinds);
            std::map<std::string, std::string> looks, byLook;
            for (const auto& [look, count] : record["looks_like"].items()) looks[look] = Comparable(count);
            for (const auto& row : catalogue.Rows("SELECT looks_like, count FROM totals_by_look")) {
                byLook[row.at("looks_like").substr(2)] = row.at("count");
            }
            EXPECT_EQ(byLook, looks);
            continue;
        }
        // The counter is advanced after the fetch, so `where` below names the archive by its
        // 1-based position.
        ASSERT_LT(archive, archives.size()) << "records beyond the catalogue's";
        const auto& row = archives[archive++];
        const std::string where = record["archive"].get<std::string>() + " (archive " + std::to_string(archive) + ")";
        std::map<std::string, std::string> expected;
        for (const auto& [key, value] : record.items()) {
            // `inner` has no column of its own; it is checked against the parent chain below.
            if (key == "type" || key == "inner") continue;
            if (key == "archive") {
                expected["path_text"] = Comparable(value);
            } else if (key == "archive_hex") {
                // SQLite's hex() writes upper-case digits, so the record's hex path is upper-cased
                // before the comparison.
                std::string upper = value.get<std::string>();
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                expected["path_hex"] = "s:" + upper;
            } else if (key == "size" || key == "mtime" || key == "sha256") {
                expected["file_" + key] = Comparable(value);
            } else {
                expected[key] = Comparable(value);
            }
        }
        // Top-level archive records carry no depth, and the catalogue stores 0 for them.
        if (!record.contains("depth")) expected["depth"] = "0";
        // The members it lies in, by its parents' entries.
        if (record.contains("inner")) {
            // Walks from the archive up through parent_entry, taking each parent entry's name and
            // then that entry's archive's parent_entry, until it reaches null. Inserting at the
            // front puts the outermost member first. Example: inner ["A.ZIP", "B.LZH"] means
            // parent_entry leads to B.LZH, whose archive leads to A.ZIP, whose archive has a null
            // parent.
            std::vector<std::string> chain;
            std::string parent = row.at("parent_entry");
            while (parent != "null") {
                const auto up = catalogue.Rows("SELECT entries.name, archives.parent_entry FROM entries JOIN archives ON "
                                               "archives.id = entries.archive WHERE entries.id = " + parent)[0];
                chain.insert(chain.begin(), up.at("name").substr(2));
                parent = up.at("parent_entry");
            }
            std::vector<std::string> inner;
            for (std::size_t i = 0; i < record["inner"].size(); ++i) inner.push_back(record["inner"][i]);
            EXPECT_EQ(chain, inner) << where;
        }
        ExpectSameFacts(expected, row, archiveOwn, where);
        // The id is an integer column, so Rows leaves it without the "s:" prefix, and it can go
        // straight into the SQL. Rows sorted by seq must line up one to one with the buffered
        // entry records.
        const auto entryRows = catalogue.Rows("SELECT * FROM entries WHERE archive = " + row.at("id").substr(0) + " ORDER BY seq");
        ASSERT_EQ(entryRows.size(), entries.size()) << where;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ExpectSameFacts(EntryColumns(entries[i]), entryRows[i], entryOwn, where + " entry " + std::to_string(i + 1));
        }
        entryCount += entries.size();
        // Cleared so that the next archive record starts with only its own entries.
        entries.clear();
    }
    // Every archive row must have been matched by some record, not just the reverse.
    EXPECT_EQ(archive, archives.size()) << "rows beyond the records";
    // The fixture tree must give more than 500 entries, so the field-by-field checks above covered
    // a sizeable sample.
    EXPECT_GT(entryCount, 500u);
    // No entry rows exist beyond those matched to records.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM entries"), std::to_string(entryCount));
    // integrity_check gives the single row "ok" only when the database file is sound.
    EXPECT_EQ(catalogue.One("PRAGMA integrity_check"), "s:ok");
}

// Workers with descriptor tables of their own hand their records to the
// writer: the catalogue of -j 4 holds what that of -j 1 does.
TEST(CatalogueTest, ManyWorkersWriteTheSameCatalogue) {
    TempDir dir;
    std::map<std::string, std::string> counts;
    // The same scan with one worker and with four, each into its own catalogue file.
    for (const char* jobs : {"1", "4"}) {
        const std::string db = dir.path() + "/j" + jobs + ".db";
        const RunResult run = Arcscan({"--catalog", db, "-q", "-r", "--test", "--nested", "-j", jobs, "."}, InFixtures());
        // Both runs are expected to end with status 1 on the fixture tree.
        EXPECT_EQ(run.exitCode, 1) << run.err;
        Database catalogue(db);
        EXPECT_EQ(catalogue.One("SELECT state FROM scans"), "s:finished");
        // Row order may differ between job counts, so only aggregates are compared. They are
        // joined into one space-separated string: complete files, archives, entries, nested
        // archives, and the sum of original sizes.
        counts[jobs] = catalogue.One(
            "SELECT (SELECT count(*) FROM files WHERE complete = 1) || ' ' || (SELECT count(*) FROM archives) || ' ' || "
            "(SELECT count(*) FROM entries) || ' ' || (SELECT count(*) FROM archives WHERE parent_entry IS NOT NULL) || ' ' || "
            "(SELECT sum(original_size) FROM entries)");
    }
    EXPECT_EQ(counts["4"], counts["1"]);
}

// A scan killed outright leaves a sound catalogue: the scans before it
// whole, its own marked unfinished, and no file of it half written.
TEST(CatalogueTest, ScanKilledLeavesTheCatalogueSound) {
    TempDir dir;
    const std::string db = dir.path() + "/killed.db";
    // The first scan runs to its end, so scan 1 is finished before the killed scan 2 starts.
    ASSERT_EQ(Arcscan({"--catalog", db, "-q", "-r", "collection"}, InFixtures()).exitCode, 1);
    // A list that comes slowly keeps the second scan waiting for names: the
    // files before the pause are committed with the batch that ends after
    // it, then the scan is killed.
    const std::string script =
        "(echo ZIPBASIC.ZIP; echo ARCBASIC.ARC; sleep 1.2; echo ARJDOS.ARJ; sleep 2) 2>/dev/null | "
        "\"$0\" --catalog \"$1\" -q --test --files-from - & sleep 2.5; kill -9 $!; "
        "wait $!; echo $?";
    const RunResult killed = testing_support::Run({"/bin/sh", "-c", script, kArcscan, db}, InFixtures());
    EXPECT_EQ(killed.out, "137\n");
    Database catalogue(db);
    EXPECT_EQ(catalogue.One("PRAGMA integrity_check"), "s:ok");
    // States are listed in scan id order: the earlier scan finished, the killed one unfinished.
    EXPECT_EQ(catalogue.One("SELECT group_concat(state) FROM (SELECT state FROM scans ORDER BY id)"), "s:finished,unfinished");
    // No file row is left marked incomplete, whichever point the kill came at.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE complete = 0"), "0");
    // Workers finish the first two files in either order.
    EXPECT_EQ(catalogue.One("SELECT group_concat(path_text) FROM (SELECT path_text FROM files WHERE scan = 2 ORDER BY path_text)"),
              "s:ARCBASIC.ARC,ARJDOS.ARJ,ZIPBASIC.ZIP");
    // Scan 1 keeps exactly one totals row.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM totals WHERE scan = 1"), "1");
    // Every archive row of the killed scan has its verdict.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM archives WHERE verdict IS NULL"), "0");
}

// A scan stopped by SIGINT (its files in hand finished) or by SIGKILL
// (cut wherever it stood) leaves a sound catalogue, and the next scan goes
// on from it: the files the stopped scan finished are taken over, the rest
// read.
TEST(CatalogueTest, ScanStoppedByASignalIsGoneOnFrom) {
    // Exit statuses follow the shell's 128 + signal number: SIGINT (2) gives 130 and SIGKILL (9)
    // gives 137. Each signal leaves a different recorded state.
    const struct {
        const char* signal;
        const char* status;
        const char* state;
    } cases[] = {{"INT", "130", "interrupted"}, {"KILL", "137", "unfinished"}};
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so the scan ids start at 1 both times.
        TempDir dir;
        const std::string db = dir.path() + "/stopped.db";
        const std::string script =
            "(echo ZIPBASIC.ZIP; echo ARCBASIC.ARC; sleep 1.2; echo ARJDOS.ARJ; sleep 2) 2>/dev/null | "
            "\"$0\" --catalog \"$1\" -q --test --files-from - & sleep 2.5; kill -" + std::string(c.signal) +
            " $!; wait $!; echo $?";
        const RunResult stopped = testing_support::Run({"/bin/sh", "-c", script, kArcscan, db}, InFixtures());
        EXPECT_EQ(stopped.out, std::string(c.status) + "\n") << c.signal;
        // The follow-up scan names the three files of the stopped scan plus one more. Only
        // LZH0.LZH must be read as a file row of scan 2, and the other three are carried over as
        // unchanged.
        const RunResult next =
            Arcscan({"--catalog", db, "-q", "--test", "ZIPBASIC.ZIP", "ARCBASIC.ARC", "ARJDOS.ARJ", "LZH0.LZH"}, InFixtures());
        EXPECT_EQ(next.exitCode, 0) << c.signal << ": " << next.err;
        Database catalogue(db);
        EXPECT_EQ(catalogue.One("PRAGMA integrity_check"), "s:ok") << c.signal;
        EXPECT_EQ(catalogue.One("SELECT group_concat(state) FROM (SELECT state FROM scans ORDER BY id)"),
                  "s:" + std::string(c.state) + ",finished")
            << c.signal;
        EXPECT_EQ(catalogue.One("SELECT group_concat(path_text) FROM (SELECT path_text FROM files WHERE scan = 1 "
                                "ORDER BY path_text)"),
                  "s:ARCBASIC.ARC,ARJDOS.ARJ,ZIPBASIC.ZIP")
            << c.signal;
        EXPECT_EQ(catalogue.One("SELECT group_concat(path_text) FROM files WHERE scan = 2"), "s:LZH0.LZH") << c.signal;
        EXPECT_EQ(catalogue.One("SELECT count(*) FROM scan_files WHERE scan = 2 AND change = 'unchanged'"), "3") << c.signal;
    }
}

// What cannot be a catalogue is refused before any file is read.
TEST(CatalogueTest, RefusesWhatIsNoCatalogue) {
    TempDir dir;
    // Plain text passed as a catalogue must be refused with an error naming the path, and the file
    // must be left byte for byte as it was.
    const std::string text = dir.Write("notes.txt", "not a database, but some text in a file\n");
    const RunResult notDatabase = Arcscan({"--catalog", text, "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(notDatabase.exitCode, 1);
    EXPECT_NE(notDatabase.err.find("arcscan: " + text + ": "), std::string::npos) << notDatabase.err;
    EXPECT_EQ(ReadFile(text), "not a database, but some text in a file\n");

    const std::string other = dir.path() + "/other.db";
    sqlite3* db = nullptr;
    // A real SQLite database with a foreign table and user_version 7 is refused with the version
    // message, not taken over.
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE mine (x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const RunResult otherSchema = Arcscan({"--catalog", other, "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(otherSchema.exitCode, 1);
    EXPECT_NE(otherSchema.err.find("not a catalogue of this version"), std::string::npos) << otherSchema.err;

    // A catalogue path in a directory that does not exist ends with status 1.
    const RunResult missing = Arcscan({"--catalog", dir.path() + "/no/such/dir/x.db", "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(missing.exitCode, 1);
    // --catalog together with --print is a usage error, status 2.
    EXPECT_EQ(Arcscan({"--catalog", "x.db", "--print", "*", "ZIPBASIC.ZIP"}, InFixtures()).exitCode, 2);
}

// A tree of a few archives, as a keeper's collection changes between scans.
std::string SmallTree(const TempDir& dir) {
    // Four archives, one of them damaged, plus one file that is no archive: five files in all,
    // which the counts of 5 below rely on.
    const std::string tree = dir.path() + "/tree";
    std::filesystem::create_directories(tree + "/area");
    for (const char* name : {"ZIPBASIC.ZIP", "ARCBASIC.ARC", "ARJDOS.ARJ", "ZIPCUTHDR.ZIP"}) {
        std::filesystem::copy_file(FixturePath(name), tree + "/area/" + name);
    }
    WriteFile(tree + "/area/notes.txt", "a file that is no archive\n");
    return tree;
}

// The changes of scan `scan`, "change path" sorted.
std::vector<std::string> Changes(const Database& catalogue, int scan) {
    std::vector<std::string> changes;
    // Joins each scan_files row to its file for the path, and strips the "s:" prefix from both
    // columns. Example: change "s:new", path "s:tree/area/NEW.LZH" gives "new tree/area/NEW.LZH".
    // Rows are ordered by path, not by change.
    for (const auto& row : catalogue.Rows("SELECT change, path_text FROM scan_files JOIN files ON files.id = scan_files.file "
                                          "WHERE scan_files.scan = " + std::to_string(scan) + " ORDER BY path_text")) {
        changes.push_back(row.at("change").substr(2) + " " + row.at("path_text").substr(2));
    }
    return changes;
}

// A rescan reads only the files that changed, takes the others' records
// over, and says the same as a scan that reads everything.
TEST(CatalogueRescanTest, ReadsOnlyWhatChanged) {
    TempDir dir;
    const std::string tree = SmallTree(dir);
    const std::string db = dir.path() + "/keeper.db";
    const RunOptions here = InDirectory(dir.path());
    const RunResult first = Arcscan({"--catalog", db, "--test", "-r", "tree"}, here);
    // This is scan 1, which reads all five files.
    ASSERT_EQ(first.exitCode, 1) << first.err;  // ZIPCUTHDR.ZIP is damaged

    // Touched, added, deleted.
    const std::string touched = tree + "/area/ARCBASIC.ARC";
    // UTIME_OMIT leaves the access time alone, while the modification time is set to the fixed
    // 1000000000 seconds. The size stays the same, so only the time marks the file as changed.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
    std::filesystem::copy_file(FixturePath("LZH0.LZH"), tree + "/area/NEW.LZH");
    std::filesystem::remove(tree + "/area/ARJDOS.ARJ");
    const RunResult second = Arcscan({"--catalog", db, "--test", "-r", "tree"}, here);
    // Scan 3 reads every file again, giving a reference to compare the selective scan 2 against.
    const RunResult everything = Arcscan({"--catalog", db, "--test", "-r", "--rescan-all", "tree"}, here);
    // The damaged archive taken over is still said to be damaged, the run still fails.
    EXPECT_EQ(second.exitCode, 1);
    // Carried-over records must produce the same stderr as records read afresh.
    EXPECT_EQ(second.err, everything.err);
    EXPECT_NE(second.err.find("ZIPCUTHDR.ZIP: damaged"), std::string::npos) << second.err;

    Database catalogue(db);
    EXPECT_EQ(Changes(catalogue, 2), (std::vector<std::string>{
                                          "changed tree/area/ARCBASIC.ARC", "vanished tree/area/ARJDOS.ARJ",
                                          "new tree/area/NEW.LZH", "unchanged tree/area/ZIPBASIC.ZIP",
                                          "unchanged tree/area/ZIPCUTHDR.ZIP", "unchanged tree/area/notes.txt"}));
    // Only the touched and the new file were read by the second scan.
    EXPECT_EQ(catalogue.One("SELECT group_concat(path_text, ' ') FROM (SELECT path_text FROM files WHERE scan = 2 ORDER BY path_text)"),
              "s:tree/area/ARCBASIC.ARC tree/area/NEW.LZH");
    // --rescan-all read each again; nothing changed since.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE scan = 3"), "5");
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM scan_files WHERE scan = 3 AND change <> 'unchanged'"), "0");
    // The totals of the rescan are those of the scan that read everything.
    auto totals = catalogue.Rows("SELECT * FROM totals ORDER BY scan");
    ASSERT_EQ(totals.size(), 3u);
    // Only the scan id may differ, so it is removed before the two rows are compared.
    totals[1].erase("scan");
    totals[2].erase("scan");
    EXPECT_EQ(totals[1], totals[2]);
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM totals_by_kind WHERE scan = 2"),
              catalogue.One("SELECT count(*) FROM totals_by_kind WHERE scan = 3"));
}

// Records made under other options are not taken over: a scan with --test
// after one without reads everything.
TEST(CatalogueRescanTest, OtherRecordOptionsReadEverything) {
    TempDir dir;
    SmallTree(dir);
    const std::string db = dir.path() + "/keeper.db";
    const RunOptions here = InDirectory(dir.path());
    // Scan 1 runs without --test.
    Arcscan({"--catalog", db, "-q", "-r", "tree"}, here);
    // Scan 2 adds --test. Scan 1's records lack test data, so all five files are read again.
    Arcscan({"--catalog", db, "-q", "--test", "-r", "tree"}, here);
    // Scan 3 repeats scan 2's options, so everything is carried over and nothing is read.
    Arcscan({"--catalog", db, "-q", "--test", "-r", "tree"}, here);
    Database catalogue(db);
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE scan = 2"), "5");
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE scan = 3"), "0");
    // Every entry of scan 2 has its data column set, so each one was tested.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM entries JOIN archives ON archives.id = entries.archive "
                            "JOIN files ON files.id = archives.file WHERE files.scan = 2 AND entries.data IS NULL"), "0");
    // --rescan-all without --catalog is a usage error, status 2.
    EXPECT_EQ(Arcscan({"--rescan-all", "ZIPBASIC.ZIP"}, InFixtures()).exitCode, 2);
}

// Archives in a CD image are kept under the image's file with their path in
// it, and found by that path. A catalogue of the version before takes the
// column in at the next scan; records of another arcscan version are read
// again, since a newer one may read what an older one could not.
TEST(CatalogueImageTest, ArchivesInAnImageKeepTheirPathInIt) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/tree");
    std::filesystem::copy_file(FixturePath("library/IMAGE.ISO"), dir.path() + "/tree/IMAGE.ISO");
    const RunOptions here = InDirectory(dir.path());
    // keeper.db is relative, so it lives in the run directory beside tree.
    const std::vector<std::string> scan = {"--catalog", "keeper.db", "-q", "-r", "tree"};
    ASSERT_EQ(Arcscan(scan, here).exitCode, 0);
    const std::vector<std::string> find = {"--catalog", "keeper.db", "--find", "*", "--json"};
    // Runs --find afresh on each call and gives each found archive as "archive in folder", so
    // order does not matter.
    const auto found = [&] {
        std::set<std::string> archives;
        for (const json& record : RecordsOfType(Arcscan(find, here).out, "found")) {
            archives.insert(record["archive"].get<std::string>() + " in " + record["folder"].get<std::string>());
        }
        return archives;
    };
    const std::set<std::string> inImage = {"tree/IMAGE.ISO/GAMES/ZIPBASIC.ZIP in tree/IMAGE.ISO/GAMES",
                                           "tree/IMAGE.ISO/utils/LIBTAR.TGZ in tree/IMAGE.ISO/utils",
                                           "tree/IMAGE.ISO/utils/deeper/A Long Name.lzh in tree/IMAGE.ISO/utils/deeper"};
    EXPECT_EQ(found(), inImage);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + "/keeper.db").c_str(), &db), SQLITE_OK);
    // Makes the catalogue look like the schema before: image_path dropped, user_version 2, and
    // every scan stamped with a different arcscan version.
    EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE archives DROP COLUMN image_path; PRAGMA user_version = 2; "
                               "UPDATE scans SET version = 'an older one';", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Questions refuse an outdated catalogue with status 1 and tell the user that a scan brings it
    // up to date.
    const RunResult earlier = Arcscan(find, here);
    EXPECT_EQ(earlier.exitCode, 1);
    EXPECT_NE(earlier.err.find("a scan into it brings it up to date"), std::string::npos) << earlier.err;
    ASSERT_EQ(Arcscan(scan, here).exitCode, 0);
    EXPECT_EQ(found(), inImage);
    Database catalogue(dir.path() + "/keeper.db");
    // The upgrading scan set user_version to 3.
    EXPECT_EQ(catalogue.One("PRAGMA user_version"), "3");
    // Because the stored version differed, scan 2 read IMAGE.ISO again instead of carrying it
    // over.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE scan = 2"), "1");
}

// A file's counts as the catalogue keeps them come back the same.
TEST(CatalogueTallyTest, TextGivesTheCountsBack) {
    scan::Tally tally;
    tally.archives = 2;
    // A count above 2^32, so the round trip through text must keep 64-bit values.
    tally.entries = 12345678901234ull;
    tally.nestedRun = true;
    tally.byVerdict[1] = 1;
    tally.byKind[archives::KindZip][0] = 1;
    tally.byKind[archives::KindLzh][1] = 1;
    tally.looksLike = {{"7z", 2}, {"tar", 1}};
    scan::Tally back;
    // Converts to text and parses it back. Equality is checked through the JSON and text summaries
    // both produce, not field by field.
    ASSERT_TRUE(scan::ParseTally(scan::TallyText(tally), back));
    EXPECT_EQ(scan::SummaryJson(back), scan::SummaryJson(tally));
    EXPECT_EQ(scan::SummaryText(back), scan::SummaryText(tally));
    // Rejected inputs: a key without "=", a non-numeric value, an unknown key, and a number past
    // the 64-bit range (about 1.8e19).
    for (const char* bad : {"archives", "archives=x", "nonsense=1", "archives=99999999999999999999"}) {
        scan::Tally none;
        EXPECT_FALSE(scan::ParseTally(bad, none)) << bad;
    }
}

// --test: each member's SHA-256 of its decoded data, the same for the same
// file in a ZIP, an LZH and an ARJ whatever their check values, and the
// digest of the data --print gives; none for a member whose check failed.
TEST(MemberDigestTest, TheSameFileHasTheSameDigestInEveryKind) {
    const std::vector<std::string> archives = {"memberdata/ZDEFLATE.ZIP", "memberdata/LSTORED.LZH", "memberdata/ASTORED.ARJ"};
    std::vector<std::string> arguments = {"--json", "--test"};
    arguments.insert(arguments.end(), archives.begin(), archives.end());
    const RunResult run = Arcscan(arguments, InFixtures());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::set<std::string>> digests;
    std::set<std::string> checkValues;
    // Every entry must carry sha256. Digests are grouped by member name in a set, so the three
    // copies of one file collapse to a single element only if they agree.
    for (const json& entry : JsonLines(run.out)) {
        ASSERT_TRUE(entry.contains("sha256")) << entry["name"].get<std::string>();
        digests[entry["name"]].insert(entry["sha256"]);
        if (entry["name"] == "TEXT.TXT") checkValues.insert(entry["crc"]);
    }
    EXPECT_EQ(checkValues.size(), 2u);  // a CRC-16 and a CRC-32
    const RunResult printed = Arcscan({"--print", "TEXT.TXT", "memberdata/ZDEFLATE.ZIP"}, InFixtures());
    // TEXT.TXT is 6000 bytes. Hashing what --print writes must give the same digest that --test
    // stored for all three archives.
    ASSERT_EQ(printed.out.size(), 6000u);
    scan::Sha256 digest;
    digest.Update(printed.out.data(), printed.out.size());
    EXPECT_EQ(digests["TEXT.TXT"], std::set<std::string>{digest.FinishHex()});
    // All three copies of EMPTY.TXT share the one fixed digest.
    EXPECT_EQ(digests["EMPTY.TXT"], std::set<std::string>{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"});
    EXPECT_EQ(digests["BINARY.BIN"].size(), 1u);

    // A member whose CRC check fails is reported with data "crc error" and no sha256.
    const RunResult bad = Arcscan({"--json", "--test", "bbs/wrongcrc.sqz"}, InFixtures());
    const auto badEntries = JsonLines(bad.out);
    ASSERT_EQ(badEntries.size(), 1u);
    EXPECT_EQ(badEntries[0]["data"], "crc error");
    EXPECT_FALSE(badEntries[0].contains("sha256"));
    // Without --test no digest is computed, so the key appears nowhere in the output.
    const RunResult untested = Arcscan({"--json", "memberdata/ZDEFLATE.ZIP"}, InFixtures());
    EXPECT_EQ(untested.out.find("sha256"), std::string::npos);
}

// A keeper's collection of five archives, tested into a catalogue: the same
// TEXT.TXT in a ZIP, an LZH and an ARJ, a damaged ARJ and an encrypted ZIP.
class CatalogueQuestionTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() + "/tree/area");
        // Each fixture is copied under its base name, so all five sit side by side in tree/area.
        for (const char* name : {"memberdata/ZDEFLATE.ZIP", "memberdata/LSTORED.LZH", "memberdata/ASTORED.ARJ",
                                 "keeper/DATAFLIP.ARJ", "memberdata/ZCRYPT.ZIP"}) {
            const std::string base = std::filesystem::path(name).filename();
            std::filesystem::copy_file(FixturePath(name), dir_.path() + "/tree/area/" + base);
        }
        // The fixture's scan, scan 1, is what every question below is asked of.
        ASSERT_EQ(Scan().exitCode, 1);  // DATAFLIP.ARJ is damaged
    }
    RunResult Scan() { return Arcscan({"--catalog", "keeper.db", "-q", "--test", "-r", "tree"}, InDirectory(dir_.path())); }
    // Prepends the catalogue option, so each test passes only the question and its own options.
    RunResult Ask(std::vector<std::string> question) {
        question.insert(question.begin(), {"--catalog", "keeper.db"});
        return Arcscan(question, InDirectory(dir_.path()));
    }
    // "KEY: archive > name" of each record's members, sorted.
    static std::vector<std::string> Listed(const std::vector<json>& records, const std::string& key) {
        std::vector<std::string> listed;
        for (const json& record : records) listed.push_back(record[key].get<std::string>());
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    TempDir dir_;
};

TEST_F(CatalogueQuestionTest, FindsMembersAcrossTheCollection) {
    // The lower-case pattern matches TEXT.TXT, so name matching ignores case. The encrypted ZIP is
    // found by name even though its members went untested.
    const RunResult found = Ask({"--find", "text.txt", "--json"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const auto records = RecordsOfType(found.out, "found");
    EXPECT_EQ(Listed(records, "archive"), (std::vector<std::string>{"tree/area/ASTORED.ARJ", "tree/area/LSTORED.LZH",
                                                                    "tree/area/ZCRYPT.ZIP", "tree/area/ZDEFLATE.ZIP"}));
    for (const json& record : records) {
        EXPECT_EQ(record["folder"], "tree/area");
        EXPECT_EQ(record["name"], "TEXT.TXT");
        EXPECT_EQ(record["original_size"].get<int>(), 6000);
    }
    // The table form prints an "Archive:" heading per archive on stdout and the match count on
    // stderr.
    const RunResult table = Ask({"--find", "*.TXT"});
    EXPECT_NE(table.out.find("Archive: tree/area/LSTORED.LZH (LZH)\n"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("members match *.TXT"), std::string::npos) << table.err;
    // A search with no match ends with status 1.
    EXPECT_EQ(Ask({"--find", "NOTHING.HERE"}).exitCode, 1);
}

TEST_F(CatalogueQuestionTest, FindsDuplicatesByDigestAcrossKinds) {
    const RunResult duplicates = Ask({"--duplicates", "--json"});
    ASSERT_EQ(duplicates.exitCode, 0) << duplicates.err;
    std::map<std::string, std::vector<std::string>> groups;
    for (const json& group : RecordsOfType(duplicates.out, "duplicates")) {
        EXPECT_EQ(group["by"], "sha256");
        std::vector<std::string> members;
        for (std::size_t i = 0; i < group["members"].size(); ++i) {
            members.push_back(group["members"][i]["archive"].get<std::string>() + " " +
                              group["members"][i]["name"].get<std::string>());
        }
        groups[group["sha256"]] = members;
    }
    // TEXT.TXT and BINARY.BIN, each in the three; the encrypted ones untested,
    // the empty files no duplicates to speak of.
    ASSERT_EQ(groups.size(), 2u) << duplicates.out;
    for (const auto& [digest, members] : groups) {
        ASSERT_EQ(members.size(), 3u) << digest;
        // Members are ordered by archive path: ARJ, LZH, ZIP. The prefix length covers the path
        // plus its space. Example: "tree/area/" (10) + "ASTORED.ARJ" (11) + " " = 22, and
        // ZDEFLATE.ZIP makes 23.
        EXPECT_EQ(members[0].substr(0, 22), "tree/area/ASTORED.ARJ ");
        EXPECT_EQ(members[1].substr(0, 22), "tree/area/LSTORED.LZH ");
        EXPECT_EQ(members[2].substr(0, 23), "tree/area/ZDEFLATE.ZIP ");
    }
}

TEST_F(CatalogueQuestionTest, SaysTheProblemsAndWhy) {
    const RunResult problems = Ask({"--problems", "--json"});
    ASSERT_EQ(problems.exitCode, 0) << problems.err;
    const auto records = RecordsOfType(problems.out, "problem");
    // Two problems: the damaged archive first, then the complete archive with unchecked members.
    ASSERT_EQ(records.size(), 2u) << problems.out;
    EXPECT_EQ(records[0]["archive"], "tree/area/DATAFLIP.ARJ");
    EXPECT_EQ(records[0]["verdict"], "damaged");
    // The byte offset where damage was found is kept as a number in the catalogue.
    EXPECT_EQ(records[0]["problem_offset"].get<int>(), 127);
    EXPECT_EQ(records[1]["archive"], "tree/area/ZCRYPT.ZIP");
    EXPECT_EQ(records[1]["verdict"], "complete");
    EXPECT_EQ(records[1]["unchecked_because"]["encrypted"].get<int>(), 4);
    const RunResult table = Ask({"--problems"});
    // The table gives one line per problem: the offset and reason for damage, and the count by
    // cause for unchecked members.
    EXPECT_EQ(table.out,
              "tree/area/DATAFLIP.ARJ: damaged at byte 127: entry BIGFILE.BIN: bad data: the decoder needs more than the "
              "member's 23504 bytes\n"
              "tree/area/ZCRYPT.ZIP: not checked: 4 encrypted\n");
}

TEST_F(CatalogueQuestionTest, SaysWhatChangedSinceTheScanBefore) {
    const std::string area = dir_.path() + "/tree/area/";
    // LZH is changed by its modification time only, ZCRYPT.ZIP is removed, and NEW.ZIP is added.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (area + "LSTORED.LZH").c_str(), times, 0), 0);
    std::filesystem::remove(area + "ZCRYPT.ZIP");
    std::filesystem::copy_file(FixturePath("ZIPBASIC.ZIP"), area + "NEW.ZIP");
    // Damage that leaves the size and the time as they were: found by a scan
    // that reads everything again, and said as a verdict that changed.
    {
        const std::string path = area + "ASTORED.ARJ";
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        std::string bytes = ReadFile(path);
        // Flips one bit of the middle byte, so the size stays the same.
        bytes[bytes.size() / 2] ^= 0x20;
        WriteFile(path, bytes);
        // Restores the access and modification times taken before the write. Only the content
        // differs, and only a full rescan notices it.
        const struct timespec kept[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), kept, 0), 0);
    }
    ASSERT_EQ(Arcscan({"--catalog", "keeper.db", "-q", "--test", "-r", "--rescan-all", "tree"}, InDirectory(dir_.path())).exitCode, 1);
    const RunResult changes = Ask({"--changes", "--json"});
    ASSERT_EQ(changes.exitCode, 0) << changes.err;
    std::vector<std::string> said;
    for (const json& change : RecordsOfType(changes.out, "change")) {
        // A missing verdict on either side, as for a new or vanished file, is written as "-".
        said.push_back(change["change"].get<std::string>() + " " + change["path"].get<std::string>() + " " +
                       (change["verdict_before"].is_null() ? "-" : change["verdict_before"].get<std::string>()) + " " +
                       (change["verdict"].is_null() ? "-" : change["verdict"].get<std::string>()));
    }
    // Sorted by path. ASTORED.ARJ is reported as a change of verdict, while LZH is reported as
    // changed though its verdict stayed complete.
    EXPECT_EQ(said, (std::vector<std::string>{"verdict tree/area/ASTORED.ARJ complete damaged",
                                              "changed tree/area/LSTORED.LZH complete complete",
                                              "new tree/area/NEW.ZIP - complete",
                                              "vanished tree/area/ZCRYPT.ZIP complete -"}));
    const RunResult table = Ask({"--changes"});
    // Change words are padded to the width of "vanished" plus one space, so the paths line up.
    EXPECT_EQ(table.out,
              "verdict  tree/area/ASTORED.ARJ (complete -> damaged)\n"
              "changed  tree/area/LSTORED.LZH\n"
              "new      tree/area/NEW.ZIP\n"
              "vanished tree/area/ZCRYPT.ZIP\n");
}

TEST(CatalogueQuestionUsageTest, AQuestionIsAskedAlone) {
    // Each list is a question without a catalogue, or a question mixed with paths, with another
    // question, or with scan options. Each one is a usage error.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--problems"}, {"--catalog", "x.db", "--problems", "ZIPBASIC.ZIP"},
          {"--catalog", "x.db", "--problems", "--duplicates"}, {"--catalog", "x.db", "--changes", "--test"},
          {"--catalog", "x.db", "--find", "*.TXT", "-r"}}) {
        const RunResult run = Arcscan(arguments, InFixtures());
        EXPECT_EQ(run.exitCode, 2) << arguments[1];
        EXPECT_NE(run.err.find("Try 'arcscan --help'"), std::string::npos) << run.err;
    }
    TempDir dir;
    // Asking a question of a catalogue that does not exist fails with status 1 and does not create
    // the file.
    const RunResult missing = Arcscan({"--catalog", dir.path() + "/none.db", "--problems"}, InFixtures());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none.db"));
}

}  // namespace
