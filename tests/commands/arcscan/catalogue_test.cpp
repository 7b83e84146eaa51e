// The catalogue (--catalog): the records of a scan as JSON Lines gives them,
// kept in SQLite; interrupted scans; catalogues it cannot use.
#include <sqlite3.h>
#include <signal.h>

#include <map>
#include <set>

#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

// A value as the comparison sees it: JSON and SQLite values alike.
std::string Comparable(const json& value) {
    if (value.is_null()) return "null";
    if (value.is_bool()) return value.get<bool>() ? "1" : "0";
    if (value.is_string()) return "s:" + value.get<std::string>();
    return std::to_string(value.get<std::int64_t>());
}

class Database {
public:
    explicit Database(const std::string& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << path;
    }
    ~Database() { sqlite3_close(db_); }

    // Every row of `sql`, each column by its name.
    std::vector<std::map<std::string, std::string>> Rows(const std::string& sql) const {
        std::vector<std::map<std::string, std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << ": " << sql;
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::map<std::string, std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                std::string value;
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
                row[sqlite3_column_name(statement, i)] = value;
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return rows;
    }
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
    for (const auto& [column, value] : expected) {
        const auto found = row.find(column);
        ASSERT_NE(found, row.end()) << where << ": no column " << column;
        EXPECT_EQ(found->second, value) << where << ": " << column;
    }
    for (const auto& [column, value] : row) {
        if (own.count(column) == 0 && expected.count(column) == 0) {
            EXPECT_EQ(value, "null") << where << ": " << column;
        }
    }
}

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
    const std::vector<std::string> scan = {"-r", "--all", "--test", "--describe", "--nested", "--hash", "-j", "1", "."};
    std::vector<std::string> jsonScan = {"--json"};
    jsonScan.insert(jsonScan.end(), scan.begin(), scan.end());
    std::vector<std::string> catalogueScan = {"--catalog", db};
    catalogueScan.insert(catalogueScan.end(), scan.begin(), scan.end());
    const RunResult scanned = Arcscan(jsonScan, InFixtures());
    const RunResult catalogued = Arcscan(catalogueScan, InFixtures());
    ASSERT_EQ(catalogued.exitCode, scanned.exitCode) << catalogued.err;
    EXPECT_EQ(catalogued.out, "");
    EXPECT_EQ(catalogued.err, scanned.err);

    Database catalogue(db);
    EXPECT_EQ(catalogue.One("SELECT state FROM scans"), "s:finished");
    const auto archives = catalogue.Rows(
        "SELECT archives.*, files.path_text AS path_text, hex(files.path) AS path_hex, files.size AS file_size, "
        "files.mtime AS file_mtime, files.sha256 AS file_sha256 FROM archives JOIN files ON files.id = archives.file "
        "ORDER BY files.id, archives.id");
    const std::set<std::string> archiveOwn = {"id", "file", "parent_entry", "depth", "path_text", "path_hex",
                                              "file_size", "file_mtime", "file_sha256"};
    const std::set<std::string> entryOwn = {"id", "archive", "seq"};
    std::vector<json> entries;
    std::size_t archive = 0;
    std::size_t entryCount = 0;
    for (const json& record : Records(scanned.out)) {
        const std::string type = record["type"];
        if (type == "entry") {
            entries.push_back(record);
            continue;
        }
        if (type == "summary") {
            const auto totals = catalogue.Rows("SELECT * FROM totals")[0];
            std::map<std::string, std::string> expected;
            for (const char* field : {"files", "archives", "entries", "listed", "original_size", "stored_size", "parts",
                                      "other_files", "deleted", "nested", "not_opened", "checked", "unchecked"}) {
                expected[field] = record.contains(field) ? Comparable(record[field]) : "null";
            }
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
        ASSERT_LT(archive, archives.size()) << "records beyond the catalogue's";
        const auto& row = archives[archive++];
        const std::string where = record["archive"].get<std::string>() + " (archive " + std::to_string(archive) + ")";
        std::map<std::string, std::string> expected;
        for (const auto& [key, value] : record.items()) {
            if (key == "type" || key == "inner") continue;
            if (key == "archive") {
                expected["path_text"] = Comparable(value);
            } else if (key == "archive_hex") {
                expected["path_hex"] = "s:" + [&] {
                    std::string upper = value.get<std::string>();
                    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    return upper;
                }();
            } else if (key == "size" || key == "mtime" || key == "sha256") {
                expected["file_" + key] = Comparable(value);
            } else {
                expected[key] = Comparable(value);
            }
        }
        if (!record.contains("depth")) expected["depth"] = "0";
        // The members it lies in, by its parents' entries.
        if (record.contains("inner")) {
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
        const auto entryRows = catalogue.Rows("SELECT * FROM entries WHERE archive = " + row.at("id").substr(0) + " ORDER BY seq");
        ASSERT_EQ(entryRows.size(), entries.size()) << where;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ExpectSameFacts(EntryColumns(entries[i]), entryRows[i], entryOwn, where + " entry " + std::to_string(i + 1));
        }
        entryCount += entries.size();
        entries.clear();
    }
    EXPECT_EQ(archive, archives.size()) << "rows beyond the records";
    EXPECT_GT(entryCount, 500u);
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM entries"), std::to_string(entryCount));
    EXPECT_EQ(catalogue.One("PRAGMA integrity_check"), "s:ok");
}

// A scan killed outright leaves a sound catalogue: the scans before it
// whole, its own marked unfinished, and no file of it half written.
TEST(CatalogueTest, ScanKilledLeavesTheCatalogueSound) {
    TempDir dir;
    const std::string db = dir.path() + "/killed.db";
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
    EXPECT_EQ(catalogue.One("SELECT group_concat(state) FROM (SELECT state FROM scans ORDER BY id)"), "s:finished,unfinished");
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM files WHERE complete = 0"), "0");
    EXPECT_EQ(catalogue.One("SELECT group_concat(path_text) FROM files WHERE scan = 2"), "s:ZIPBASIC.ZIP,ARCBASIC.ARC,ARJDOS.ARJ");
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM totals WHERE scan = 1"), "1");
    // Every archive row of the killed scan has its verdict.
    EXPECT_EQ(catalogue.One("SELECT count(*) FROM archives WHERE verdict IS NULL"), "0");
}

// What cannot be a catalogue is refused before any file is read.
TEST(CatalogueTest, RefusesWhatIsNoCatalogue) {
    TempDir dir;
    const std::string text = dir.Write("notes.txt", "not a database, but some text in a file\n");
    const RunResult notDatabase = Arcscan({"--catalog", text, "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(notDatabase.exitCode, 1);
    EXPECT_NE(notDatabase.err.find("arcscan: " + text + ": "), std::string::npos) << notDatabase.err;
    EXPECT_EQ(ReadFile(text), "not a database, but some text in a file\n");

    const std::string other = dir.path() + "/other.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE mine (x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const RunResult otherSchema = Arcscan({"--catalog", other, "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(otherSchema.exitCode, 1);
    EXPECT_NE(otherSchema.err.find("not a catalogue of this version"), std::string::npos) << otherSchema.err;

    const RunResult missing = Arcscan({"--catalog", dir.path() + "/no/such/dir/x.db", "ZIPBASIC.ZIP"}, InFixtures());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(Arcscan({"--catalog", "x.db", "--print", "*", "ZIPBASIC.ZIP"}, InFixtures()).exitCode, 2);
}

}  // namespace
