// The questions: each one a few queries over the files the newest scan saw.
#include "questions.h"


#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive_kinds.h"
#include "catalogue.h"
#include "format.h"
#include "run.h"
#include "sqlite_library.h"

// An archive's path: its file's, and for a file inside a CD image the
// path in the image after it.
#define ARCHIVE_PATH \
    "(CASE WHEN archives.image_path IS NULL THEN files.path ELSE CAST(files.path || '/' || archives.image_path AS BLOB) END)"
#define ARCHIVE_PATH_TEXT \
    "(CASE WHEN archives.image_path IS NULL THEN files.path_text ELSE files.path_text || '/' || archives.image_path END)"

namespace scan {
namespace {

// A query and its rows.
class Query {
public:
    Query(sqlite3* db, const char* sql) { Sqlite().prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Query() { Sqlite().finalize(statement_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& Int(int column, std::int64_t value) {
        Sqlite().bind_int64(statement_, column, value);
        return *this;
    }
    Query& Blob(int column, const std::string& bytes) {
        Sqlite().bind_blob(statement_, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Query& Text(int column, const std::string& text) {
        Sqlite().bind_text(statement_, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // The next row; false at the end, or on an error (Failed).
    bool Next() {
        if (statement_ == nullptr) return false;
        const int status = Sqlite().step(statement_);
        if (status == SQLITE_ROW) return true;
        if (status != SQLITE_DONE) failed_ = true;
        return false;
    }
    void Reset() { Sqlite().reset(statement_); }
    bool Failed() const { return statement_ == nullptr || failed_; }
    bool IsNull(int column) const { return Sqlite().column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t Integer(int column) const { return Sqlite().column_int64(statement_, column); }
    std::string String(int column) const {
        const void* bytes = Sqlite().column_blob(statement_, column);
        return bytes == nullptr ? std::string()
                                : std::string(static_cast<const char*>(bytes),
                                              static_cast<std::size_t>(Sqlite().column_bytes(statement_, column)));
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    bool failed_ = false;
};

// A kind as the tables name it ("ZIP"), from its records' name ("zip").
std::string KindTitle(const std::string& jsonName) {
    for (std::int16_t kind = 1; kind <= static_cast<std::int16_t>(archives::kKindCount); ++kind) {
        const archives::KindFacts* facts = archives::FactsOfKind(kind);
        if (facts != nullptr && jsonName == facts->jsonName) return facts->displayName;
    }
    return jsonName;
}

std::string JsonString(const std::string& utf8) {
    std::string text = "\"";
    AppendJsonUtf8Text(text, utf8);
    return text + "\"";
}

std::string JsonStringOrNull(const Query& row, int column) {
    return row.IsNull(column) ? "null" : JsonString(row.String(column));
}

std::string JsonNumberOrNull(const Query& row, int column) {
    return row.IsNull(column) ? "null" : std::to_string(row.Integer(column));
}

// The folder of a path as the scan found it.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

class Questions {
public:
    Questions(const Options& options, BufferedOutput& out, BufferedOutput& errors)
        : options_(options), out_(out), errors_(errors) {}
    ~Questions() {
        if (db_ != nullptr) Sqlite().close(db_);
    }

    int Answer() {
        if (!Open()) return kExitFailed;
        bool answered = false;
        switch (options_.question) {
            case Question::kFind:
                answered = Find();
                break;
            case Question::kDuplicates:
                answered = Duplicates();
                break;
            case Question::kChanges:
                answered = Changes();
                break;
            case Question::kProblems:
                answered = Problems();
                break;
            case Question::kNone:
                break;
        }
        if (failed_) return Fail(Sqlite().errmsg(db_));
        if (!FlushOrReport(out_, errors_, kProgram)) return kExitFailed;
        return answered ? kExitListed : kExitFailed;
    }

private:
    int Fail(const std::string& why) {
        out_.Flush();
        errors_.Write(std::string(kProgram) + ": " + EscapedText(options_.catalog) + ": " + EscapedText(why) + "\n");
        errors_.Flush();
        return kExitFailed;
    }

    bool Open() {
        std::string failure;
        if (!LoadSqlite(failure)) {
            Fail("the catalogue cannot be read without SQLite: " + failure);
            return false;
        }
        if (Sqlite().open_v2(options_.catalog.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            Fail(db_ != nullptr ? Sqlite().errmsg(db_) : "out of memory");
            return false;
        }
        Sqlite().busy_timeout(db_, 10000);
        Query version(db_, "PRAGMA user_version");
        if (!version.Next() || version.Integer(0) != Catalogue::kSchemaVersion) {
            Fail(version.Failed()               ? Sqlite().errmsg(db_)
                 : version.Integer(0) == 2 ? "a catalogue of an earlier version: a scan into it brings it up to date"
                                           : "not a catalogue of this version");
            return false;
        }
        // The newest finished scan; else the newest.
        Query newest(db_, "SELECT id, started FROM scans ORDER BY state = 'finished' DESC, id DESC LIMIT 1");
        if (!newest.Next()) {
            Fail(newest.Failed() ? Sqlite().errmsg(db_) : "no scan in the catalogue");
            return false;
        }
        scan_ = newest.Integer(0);
        scanStarted_ = newest.String(1);
        return true;
    }

    bool Found(Query& query) {
        if (query.Failed()) failed_ = true;
        return !failed_;
    }

    // Members whose path matches the patterns, across the collection.
    bool Find() {
        Sqlite().create_function(db_, "matches", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, const_cast<PathPatterns*>(&options_.find),
                                [](sqlite3_context* context, int, sqlite3_value** values) {
                                    const auto* patterns = static_cast<const PathPatterns*>(Sqlite().user_data(context));
                                    const unsigned char* text = Sqlite().value_text(values[0]);
                                    const std::string name = text == nullptr ? std::string()
                                                                             : std::string(reinterpret_cast<const char*>(text),
                                                                                           static_cast<std::size_t>(Sqlite().value_bytes(values[0])));
                                    Sqlite().result_int(context, text != nullptr && patterns->Matches(name) ? 1 : 0);
                                },
                                nullptr, nullptr);
        Query found(db_,
                    "SELECT " ARCHIVE_PATH ", " ARCHIVE_PATH_TEXT ", archives.kind, archives.depth, archives.description, "
                    "archives.description_from, entries.name, entries.original_size, entries.date, entries.time, "
                    "entries.directory, entries.sha256, archives.id "
                    // The names first, in one pass over the entries (the
                    // patterns match anywhere in a path, where no index
                    // helps), then whether the newest scan saw the file.
                    "FROM entries CROSS JOIN archives ON archives.id = entries.archive "
                    "CROSS JOIN files ON files.id = archives.file "
                    "WHERE matches(entries.name) AND EXISTS (SELECT 1 FROM scan_files WHERE scan_files.scan = ?1 "
                    "AND scan_files.file = files.id AND scan_files.change <> 'vanished') "
                    "ORDER BY files.path, archives.id, entries.seq");
        found.Int(1, scan_);
        std::int64_t archive = -1;
        std::uint64_t count = 0;
        while (found.Next()) {
            ++count;
            const std::string path = found.String(0);
            if (options_.json) {
                out_.Write("{\"type\":\"found\",\"archive\":" + JsonString(found.String(1)) +
                           ",\"folder\":" + JsonString(FolderOf(found.String(1))) + ",\"kind\":" + JsonStringOrNull(found, 2) +
                           ",\"depth\":" + std::to_string(found.Integer(3)) + ",\"name\":" + JsonStringOrNull(found, 6) +
                           ",\"original_size\":" + JsonNumberOrNull(found, 7) + ",\"date\":" + JsonStringOrNull(found, 8) +
                           ",\"time\":" + JsonStringOrNull(found, 9) + ",\"sha256\":" + JsonStringOrNull(found, 11) +
                           ",\"description\":" + JsonStringOrNull(found, 4) + "}\n");
                continue;
            }
            if (found.Integer(12) != archive) {
                archive = found.Integer(12);
                std::string title = "Archive: " + TerminalPath(path);
                if (!found.IsNull(2)) title += " (" + KindTitle(found.String(2)) + (found.Integer(3) != 0 ? ", inside another" : "") + ")";
                out_.Write(title + "\n");
                if (!found.IsNull(4) && !found.String(4).empty()) {
                    const std::string text = found.String(4);
                    const std::string first = text.substr(0, text.find_first_of("\r\n"));
                    out_.Write("  " + TerminalUtf8(found.String(5)) + ": " + TerminalUtf8(first) + "\n");
                }
            }
            char sizes[32];
            std::snprintf(sizes, sizeof sizes, "%12s ", found.IsNull(7) ? "?" : std::to_string(found.Integer(7)).c_str());
            out_.Write(std::string("  ") + sizes + (found.IsNull(8) ? "-         " : found.String(8)) + " " +
                       (found.IsNull(9) ? "-       " : found.String(9)) + " " +
                       (found.IsNull(6) ? std::string("?") : TerminalUtf8(found.String(6))) + "\n");
        }
        if (!Found(found)) return false;
        if (!options_.quiet) {
            errors_.Write(std::string(kProgram) + ": " + std::to_string(count) + (count == 1 ? " member matches " : " members match ") +
                          EscapedText(options_.find.Text()) + "\n");
        }
        return count != 0;
    }

    // One group of duplicates: its heading and its members.
    void Group(const std::string& heading, const std::string& json, Query& members) {
        std::string list;
        bool first = true;
        while (members.Next()) {
            if (options_.json) {
                list += std::string(first ? "" : ",") + "{\"archive\":" + JsonString(members.String(1)) +
                        ",\"kind\":" + JsonStringOrNull(members, 2) + ",\"depth\":" + std::to_string(members.Integer(3)) +
                        ",\"name\":" + JsonStringOrNull(members, 4) + "}";
            } else {
                list += "  " + TerminalPath(members.String(0)) + ": " +
                        (members.IsNull(4) ? std::string("?") : TerminalUtf8(members.String(4))) + "\n";
            }
            first = false;
        }
        out_.Write(options_.json ? json + ",\"members\":[" + list + "]}\n" : heading + list);
    }

    // Members with the same digest, and where no digest was taken, the same
    // size and check value.
    bool Duplicates() {
        // The digests held more than once anywhere (the index answers
        // that), with their members the newest scan saw, in one pass; a
        // set of fewer than two of those is none.
        Query digests(db_,
                      "WITH twice AS (SELECT sha256 FROM entries INDEXED BY entries_by_sha256 WHERE sha256 IS NOT NULL "
                      "GROUP BY sha256 HAVING count(*) > 1) "
                      "SELECT " ARCHIVE_PATH ", " ARCHIVE_PATH_TEXT ", archives.kind, archives.depth, entries.name, entries.original_size, "
                      "twice.sha256 FROM twice JOIN entries ON entries.sha256 = twice.sha256 "
                      "JOIN archives ON archives.id = entries.archive JOIN files ON files.id = archives.file "
                      "JOIN scan_files ON scan_files.file = files.id AND scan_files.scan = ?1 AND scan_files.change <> 'vanished' "
                      "WHERE entries.original_size > 0 AND entries.deleted IS NULL "
                      "ORDER BY twice.sha256, files.path, archives.id, entries.seq");
        digests.Int(1, scan_);
        std::uint64_t groups = 0;
        struct Member {
            std::string path, pathText, kind, name;
            std::int64_t depth;
            bool kindKnown, nameKnown;
        };
        std::vector<Member> members;
        std::string digest;
        std::int64_t size = 0;
        const auto flush = [&] {
            if (members.size() >= 2) {
                ++groups;
                std::string list;
                for (std::size_t i = 0; i < members.size(); ++i) {
                    const Member& m = members[i];
                    if (options_.json) {
                        list += std::string(i == 0 ? "" : ",") + "{\"archive\":" + JsonString(m.pathText) + ",\"kind\":" +
                                (m.kindKnown ? JsonString(m.kind) : "null") + ",\"depth\":" + std::to_string(m.depth) +
                                ",\"name\":" + (m.nameKnown ? JsonString(m.name) : "null") + "}";
                    } else {
                        list += "  " + TerminalPath(m.path) + ": " + (m.nameKnown ? TerminalUtf8(m.name) : std::string("?")) + "\n";
                    }
                }
                out_.Write(options_.json ? "{\"type\":\"duplicates\",\"by\":\"sha256\",\"sha256\":\"" + digest +
                                               "\",\"original_size\":" + std::to_string(size) + ",\"members\":[" + list + "]}\n"
                                         : "SHA-256 " + digest + ": " + std::to_string(members.size()) + " members of " +
                                               std::to_string(size) + " bytes\n" + list);
            }
            members.clear();
        };
        while (digests.Next()) {
            const std::string rowDigest = digests.String(6);
            if (rowDigest != digest) {
                flush();
                digest = rowDigest;
                size = 0;
            }
            size = std::max(size, digests.Integer(5));
            members.push_back({digests.String(0), digests.String(1), digests.String(2), digests.String(4), digests.Integer(3),
                               !digests.IsNull(2), !digests.IsNull(4)});
        }
        flush();
        if (!Found(digests)) return false;
        // Members tested by no scan: by their size and check value, which a
        // 16-bit CRC makes a weaker match.
        Query undigested(db_,
                         "SELECT original_size, crc, count(*) FROM entries INDEXED BY entries_by_size_and_crc "
                         "WHERE sha256 IS NULL AND crc IS NOT NULL AND original_size > 0 "
                         "GROUP BY original_size, crc HAVING count(*) > 1");
        Query sameCheck(db_,
                        "SELECT " ARCHIVE_PATH ", " ARCHIVE_PATH_TEXT ", archives.kind, archives.depth, entries.name "
                        "FROM entries JOIN archives ON archives.id = entries.archive JOIN files ON files.id = archives.file "
                        "JOIN scan_files ON scan_files.file = files.id AND scan_files.scan = ?3 AND scan_files.change <> 'vanished' "
                        "WHERE entries.original_size = ?1 AND entries.crc = ?2 AND entries.sha256 IS NULL "
                        "AND entries.deleted IS NULL ORDER BY files.path, archives.id, entries.seq");
        std::uint64_t weaker = 0;
        while (undigested.Next()) {
            const std::int64_t size = undigested.Integer(0);
            const std::string crc = undigested.String(1);
            sameCheck.Int(1, size).Text(2, crc).Int(3, scan_);
            // Counted first: a group the newest scan holds once is none.
            std::vector<std::string> rows;
            std::uint64_t held = 0;
            while (sameCheck.Next()) ++held;
            sameCheck.Reset();
            if (held < 2) continue;
            ++weaker;
            sameCheck.Int(1, size).Text(2, crc).Int(3, scan_);
            Group("Size " + std::to_string(size) + " and CRC " + crc + " (no digest: not tested): " + std::to_string(held) +
                      " members\n",
                  "{\"type\":\"duplicates\",\"by\":\"size and crc\",\"original_size\":" + std::to_string(size) +
                      ",\"crc\":\"" + crc + "\"",
                  sameCheck);
            sameCheck.Reset();
        }
        if (!Found(undigested) || !Found(sameCheck)) return false;
        if (!options_.quiet) {
            errors_.Write(std::string(kProgram) + ": " + std::to_string(groups) + " sets of members with the same SHA-256" +
                          (weaker != 0 ? ", " + std::to_string(weaker) + " with the same size and CRC (not tested)" : "") +
                          "\n");
        }
        return true;
    }

    // What changed between the newest scan and the scans before it.
    bool Changes() {
        Query changes(db_,
                      "SELECT scan_files.change, files.id, files.path, files.path_text, files.scan, "
                      "(SELECT verdict FROM archives WHERE archives.file = files.id AND depth = 0 ORDER BY id LIMIT 1) "
                      "FROM scan_files JOIN files ON files.id = scan_files.file WHERE scan_files.scan = ?1 "
                      "AND (scan_files.change <> 'unchanged' OR files.scan = ?1) ORDER BY files.path");
        Query before(db_,
                     "SELECT (SELECT verdict FROM archives WHERE archives.file = files.id AND depth = 0 ORDER BY id LIMIT 1) "
                     "FROM files WHERE path = ?1 AND id < ?2 ORDER BY id DESC LIMIT 1");
        changes.Int(1, scan_);
        if (!options_.quiet) errors_.Write(std::string(kProgram) + ": scan " + std::to_string(scan_) + " of " + scanStarted_ + "\n");
        std::uint64_t count = 0;
        while (changes.Next()) {
            std::string change = changes.String(0);
            const std::string path = changes.String(2);
            std::string verdict = changes.IsNull(5) ? "" : changes.String(5);
            std::string earlier;
            // A file gone: the verdict it had when last seen.
            if (change == "vanished") earlier.swap(verdict);
            if (change == "changed" || change == "unchanged") {
                before.Blob(1, path).Int(2, changes.Integer(1));
                if (before.Next() && !before.IsNull(0)) earlier = before.String(0);
                before.Reset();
                // Read again, its facts the same: news only when its verdict is not.
                if (change == "unchanged") {
                    if (earlier == verdict) continue;
                    change = "verdict";
                }
            }
            ++count;
            if (options_.json) {
                out_.Write("{\"type\":\"change\",\"change\":\"" + change + "\",\"path\":" + JsonString(changes.String(3)) +
                           ",\"verdict\":" + (verdict.empty() ? "null" : JsonString(verdict)) + ",\"verdict_before\":" +
                           (earlier.empty() ? "null" : JsonString(earlier)) + "}\n");
                continue;
            }
            char word[16];
            std::snprintf(word, sizeof word, "%-9s", change.c_str());
            std::string line = std::string(word) + TerminalPath(path);
            if (change != "vanished" && !earlier.empty() && earlier != verdict) {
                line += " (" + earlier + " -> " + (verdict.empty() ? "?" : verdict) + ")";
            }
            out_.Write(line + "\n");
        }
        if (!Found(changes) || !Found(before)) return false;
        if (!options_.quiet) {
            errors_.Write(std::string(kProgram) + ": " + std::to_string(count) + (count == 1 ? " change" : " changes") + "\n");
        }
        return true;
    }

    // Damaged and unreadable archives, and those with members not checked.
    bool Problems() {
        Query problems(db_,
                       "SELECT " ARCHIVE_PATH ", " ARCHIVE_PATH_TEXT ", archives.kind, archives.depth, archives.verdict, archives.problem, "
                       "archives.problem_offset, archives.unchecked, archives.id FROM scan_files "
                       "JOIN files ON files.id = scan_files.file JOIN archives ON archives.file = files.id "
                       "WHERE scan_files.scan = ?1 AND scan_files.change <> 'vanished' "
                       "AND (archives.verdict IN ('damaged', 'unreadable') OR archives.unchecked > 0) "
                       "ORDER BY files.path, archives.id");
        Query reasons(db_,
                      "SELECT data_problem, count(*) FROM entries WHERE archive = ?1 AND data = 'not checked' "
                      "GROUP BY data_problem ORDER BY count(*) DESC, data_problem");
        problems.Int(1, scan_);
        std::uint64_t damaged = 0, unchecked = 0;
        while (problems.Next()) {
            const std::string verdict = problems.String(4);
            const bool bad = verdict == "damaged" || verdict == "unreadable";
            damaged += bad ? 1 : 0;
            std::string because, becauseJson;
            if (!problems.IsNull(7) && problems.Integer(7) > 0) {
                ++unchecked;
                reasons.Int(1, problems.Integer(8));
                while (reasons.Next()) {
                    const std::string why = reasons.IsNull(0) ? "not checked" : reasons.String(0);
                    because += (because.empty() ? "" : ", ") + std::to_string(reasons.Integer(1)) + " " + why;
                    becauseJson += (becauseJson.empty() ? "" : ",") + JsonString(why) + ":" + std::to_string(reasons.Integer(1));
                }
                reasons.Reset();
            }
            if (options_.json) {
                out_.Write("{\"type\":\"problem\",\"archive\":" + JsonString(problems.String(1)) + ",\"kind\":" +
                           JsonStringOrNull(problems, 2) + ",\"depth\":" + std::to_string(problems.Integer(3)) +
                           ",\"verdict\":" + JsonString(verdict) + ",\"problem\":" + JsonStringOrNull(problems, 5) +
                           ",\"problem_offset\":" + JsonNumberOrNull(problems, 6) + ",\"unchecked\":" +
                           JsonNumberOrNull(problems, 7) + ",\"unchecked_because\":{" + becauseJson + "}}\n");
                continue;
            }
            const std::string path = TerminalPath(problems.String(0)) + (problems.Integer(3) != 0 ? " (inside)" : "");
            if (bad) {
                ArchiveRecord record;
                record.verdict = verdict == "damaged" ? ScanVerdict::kDamaged : ScanVerdict::kUnreadable;
                record.problem = problems.String(5);
                record.problemOffset = problems.IsNull(6) ? -1 : problems.Integer(6);
                out_.Write(path + ": " + TerminalUtf8(ReasonText(record)) + "\n");
            }
            if (!because.empty()) out_.Write(path + ": not checked: " + TerminalUtf8(because) + "\n");
        }
        if (!Found(problems) || !Found(reasons)) return false;
        if (!options_.quiet) {
            errors_.Write(std::string(kProgram) + ": " + std::to_string(damaged) + " damaged or unreadable, " +
                          std::to_string(unchecked) + " with members not checked\n");
        }
        return true;
    }

    const Options& options_;
    BufferedOutput& out_;
    BufferedOutput& errors_;
    sqlite3* db_ = nullptr;
    std::int64_t scan_ = 0;
    std::string scanStarted_;
    bool failed_ = false;
};

}  // namespace

int AnswerQuestion(const Options& options, BufferedOutput& out, BufferedOutput& errors) {
    Questions questions(options, out, errors);
    return questions.Answer();
}

}  // namespace scan
