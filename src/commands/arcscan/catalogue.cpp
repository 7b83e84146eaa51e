// The catalogue's schema and its writer.
#include "catalogue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "archive_kinds.h"
#include "sqlite_library.h"
#include "text.h"

namespace scan {
namespace {

// The schema; docs/catalogue.md describes each column. Columns of the entry
// and archive tables are named as the JSON fields they hold; a field a JSON
// record leaves out is NULL.
constexpr const char* kSchema = R"sql(
CREATE TABLE scans (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  ended TEXT,
  state TEXT NOT NULL CHECK (state IN ('unfinished', 'finished', 'interrupted')),
  names TEXT NOT NULL,
  directory TEXT NOT NULL,
  options TEXT NOT NULL,
  record_options TEXT NOT NULL,
  version TEXT NOT NULL
);
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  scan INTEGER NOT NULL REFERENCES scans (id),
  path BLOB NOT NULL,
  path_text TEXT NOT NULL,
  size INTEGER,
  mtime INTEGER,
  inode INTEGER,
  device INTEGER,
  sha256 TEXT,
  record_options TEXT NOT NULL,
  complete INTEGER NOT NULL DEFAULT 0,
  tally TEXT,
  messages TEXT,
  failed INTEGER
);
CREATE INDEX files_by_path ON files (path, id);
CREATE TABLE scan_files (
  scan INTEGER NOT NULL REFERENCES scans (id),
  file INTEGER NOT NULL REFERENCES files (id),
  change TEXT NOT NULL CHECK (change IN ('new', 'changed', 'unchanged', 'vanished')),
  PRIMARY KEY (scan, file)
) WITHOUT ROWID;
CREATE TABLE archives (
  id INTEGER PRIMARY KEY,
  file INTEGER NOT NULL REFERENCES files (id),
  parent_entry INTEGER REFERENCES entries (id),
  depth INTEGER NOT NULL DEFAULT 0,
  kind TEXT,
  looks_like TEXT,
  offset INTEGER,
  entries INTEGER,
  checked INTEGER,
  unchecked INTEGER,
  volume INTEGER,
  volume_set TEXT,
  deleted INTEGER,
  verdict TEXT,
  gap_bytes INTEGER,
  trailing_bytes INTEGER,
  problem TEXT,
  problem_offset INTEGER,
  problem_entry INTEGER,
  comment TEXT,
  comment_cut INTEGER,
  description TEXT,
  description_from TEXT,
  description_cut INTEGER,
  description_problem TEXT,
  image_path TEXT
);
CREATE INDEX archives_by_file ON archives (file);
CREATE TABLE entries (
  id INTEGER PRIMARY KEY,
  archive INTEGER NOT NULL REFERENCES archives (id),
  seq INTEGER NOT NULL,
  name TEXT,
  link_target TEXT,
  original_size INTEGER,
  stored_size INTEGER,
  data_offset INTEGER,
  method TEXT,
  date TEXT,
  time TEXT,
  dos_date INTEGER,
  dos_time INTEGER,
  crc TEXT,
  unix_time INTEGER,
  directory INTEGER,
  encrypted INTEGER,
  split_before INTEGER,
  split_after INTEGER,
  volume INTEGER,
  attributes_dos INTEGER,
  attributes_unix INTEGER,
  host TEXT,
  data TEXT,
  data_problem TEXT,
  data_problem_offset INTEGER,
  sha256 TEXT,
  comment TEXT,
  comment_cut INTEGER,
  from_central_directory INTEGER,
  damaged INTEGER,
  deleted INTEGER
);
CREATE INDEX entries_by_archive ON entries (archive, seq);
CREATE INDEX entries_by_sha256 ON entries (sha256) WHERE sha256 IS NOT NULL;
CREATE INDEX entries_by_size_and_crc ON entries (original_size, crc) WHERE sha256 IS NULL AND crc IS NOT NULL;
CREATE TABLE totals (
  scan INTEGER PRIMARY KEY REFERENCES scans (id),
  files INTEGER NOT NULL,
  archives INTEGER NOT NULL,
  entries INTEGER NOT NULL,
  listed INTEGER NOT NULL,
  original_size INTEGER NOT NULL,
  stored_size INTEGER NOT NULL,
  parts INTEGER NOT NULL,
  other_files INTEGER NOT NULL,
  deleted INTEGER,
  nested INTEGER,
  not_opened INTEGER,
  checked INTEGER,
  unchecked INTEGER,
  complete INTEGER NOT NULL,
  damaged INTEGER NOT NULL,
  not_an_archive INTEGER NOT NULL,
  unreadable INTEGER NOT NULL
);
CREATE TABLE totals_by_kind (
  scan INTEGER NOT NULL REFERENCES scans (id),
  kind TEXT NOT NULL,
  verdict TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (scan, kind, verdict)
) WITHOUT ROWID;
CREATE TABLE totals_by_look (
  scan INTEGER NOT NULL REFERENCES scans (id),
  looks_like TEXT NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (scan, looks_like)
) WITHOUT ROWID;
)sql";

// A batch is committed once it has taken this long: a scan killed loses at
// most about this much work, and a commit's cost is spread over many files.
constexpr std::int64_t kBatchMilliseconds = 1000;
// A file's records go to the database in parts of at most this many
// entries, so that what a worker holds stays bounded.
constexpr std::size_t kMostHeldEntries = 50000;

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// A prepared statement, reset after each use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { Sqlite().prepare_v2(db, sql, -1, &statement_, nullptr); }
    ~Statement() { Sqlite().finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ready() const { return statement_ != nullptr; }

    void Null(int column) { Sqlite().bind_null(statement_, column); }
    void Int(int column, std::int64_t value) { Sqlite().bind_int64(statement_, column, value); }
    void Bool(int column, bool value) { Int(column, value ? 1 : 0); }
    void Text(int column, const std::string& text) {
        Sqlite().bind_text(statement_, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void TextOrNull(int column, const std::string& text) {
        if (text.empty()) {
            Null(column);
        } else {
            Text(column, text);
        }
    }
    void Chars(int column, const char* text) {
        if (text == nullptr) {
            Null(column);
        } else {
            Sqlite().bind_text(statement_, column, text, -1, SQLITE_STATIC);
        }
    }
    void Blob(int column, const std::string& bytes) {
        Sqlite().bind_blob(statement_, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    // Runs it to its end; false on an error.
    bool Run() {
        int status;
        while ((status = Sqlite().step(statement_)) == SQLITE_ROW) {
        }
        Sqlite().reset(statement_);
        Sqlite().clear_bindings(statement_);
        return status == SQLITE_DONE;
    }
    // The first row: true when there is one (then read by Column*), to be
    // ended by Reset.
    bool Row() { return Sqlite().step(statement_) == SQLITE_ROW; }
    std::int64_t ColumnInt(int column) const { return Sqlite().column_int64(statement_, column); }
    std::string ColumnText(int column) const {
        const unsigned char* text = Sqlite().column_text(statement_, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(Sqlite().column_bytes(statement_, column)));
    }
    bool ColumnIsNull(int column) const { return Sqlite().column_type(statement_, column) == SQLITE_NULL; }
    void Reset() {
        Sqlite().reset(statement_);
        Sqlite().clear_bindings(statement_);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

namespace {

std::string HexDigits(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string EntryNameText(const std::string& bytes, bool isUtf8) {
    return isUtf8 ? Utf8Replaced(bytes) : DosTextAsUtf8(bytes);
}

}  // namespace

namespace {

constexpr const char* kVerdictKeys[] = {"complete", "damaged", "not_an_archive", "unreadable"};

// The counts of a Tally in a fixed order, for TallyText and ParseTally
// alike; FieldNames names them in the same order.
template <typename Each>
void ForEachCount(Tally& tally, Each each) {
    for (std::uint64_t* field : {&tally.archives, &tally.entries, &tally.damaged, &tally.unreadable, &tally.notArchives,
                                 &tally.skipped, &tally.otherRecorded, &tally.parts, &tally.examined, &tally.nested,
                                 &tally.notOpened, &tally.listed, &tally.originalBytes, &tally.storedBytes, &tally.deleted,
                                 &tally.unmatched, &tally.checked, &tally.unchecked, &tally.uncheckedArchives}) {
        each(*field);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        each(tally.uncheckedBecause[i]);
        each(tally.byVerdict[i]);
    }
    for (std::size_t kind = 0; kind <= archives::kKindCount; ++kind) {
        for (std::size_t i = 0; i < 4; ++i) each(tally.byKind[kind][i]);
    }
}

const std::vector<std::string>& FieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made = {"archives", "entries", "damaged", "unreadable", "not_archives", "skipped",
                                         "other_recorded", "parts", "examined", "nested", "not_opened", "listed",
                                         "original_size", "stored_size", "deleted", "unmatched", "checked", "unchecked",
                                         "unchecked_archives"};
        for (std::size_t i = 0; i < 4; ++i) {
            made.push_back("unchecked_because." + std::to_string(i));
            made.push_back(std::string("verdict.") + kVerdictKeys[i]);
        }
        for (std::size_t kind = 0; kind <= archives::kKindCount; ++kind) {
            const archives::KindFacts* facts = archives::FactsOfKind(static_cast<std::int16_t>(kind));
            const std::string name = kind == 0 ? "none" : facts != nullptr ? facts->jsonName : std::to_string(kind);
            for (std::size_t i = 0; i < 4; ++i) made.push_back("kind." + name + "." + kVerdictKeys[i]);
        }
        return made;
    }();
    return names;
}

}  // namespace

std::string TallyText(const Tally& tally) {
    std::string text;
    Tally copy = tally;
    std::size_t index = 0;
    ForEachCount(copy, [&](std::uint64_t& count) {
        if (count != 0) text += FieldNames()[index] + "=" + std::to_string(count) + " ";
        ++index;
    });
    if (tally.nestedRun) text += "nested_run=1 ";
    if (tally.tested) text += "tested=1 ";
    for (const auto& [look, count] : tally.looksLike) text += "looks." + look + "=" + std::to_string(count) + " ";
    return text;
}

bool ParseTally(const std::string& text, Tally& tally) {
    static const std::unordered_map<std::string, std::size_t> kIndex = [] {
        std::unordered_map<std::string, std::size_t> made;
        for (std::size_t i = 0; i < FieldNames().size(); ++i) made[FieldNames()[i]] = i;
        return made;
    }();
    std::vector<std::pair<std::size_t, std::uint64_t>> counts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::size_t equals = text.find('=', start);
        if (equals == std::string::npos || equals >= end) return false;
        const std::string key = text.substr(start, equals - start);
        const std::string digits = text.substr(equals + 1, end - equals - 1);
        start = end + 1;
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) return false;
        const std::uint64_t count = std::stoull(digits);
        if (key == "nested_run" || key == "tested") {
            (key == "tested" ? tally.tested : tally.nestedRun) = count != 0;
        } else if (key.rfind("looks.", 0) == 0) {
            tally.looksLike.emplace_back(key.substr(6), count);
        } else {
            const auto found = kIndex.find(key);
            if (found == kIndex.end()) return false;
            counts.emplace_back(found->second, count);
        }
    }
    if (counts.empty()) return true;
    std::vector<std::uint64_t> values(FieldNames().size(), 0);
    std::vector<bool> given(FieldNames().size(), false);
    for (const auto& [index, count] : counts) {
        values[index] = count;
        given[index] = true;
    }
    std::size_t index = 0;
    ForEachCount(tally, [&](std::uint64_t& field) {
        if (given[index]) field = values[index];
        ++index;
    });
    return true;
}

std::string Utf8Replaced(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(bytes, i, codePoint);
        if (length == 0) {
            text::AppendUtf8(text, 0xFFFD);
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

// A file's records as they wait for the writer: a part of them, or all.
struct Catalogue::Part {
    struct Piece {
        enum What { kBegin, kEntry, kConcluded } what;
        std::size_t index;
    };
    struct Begin {
        std::size_t depth;
        std::uint64_t parentEntry;
    };
    std::vector<Piece> pieces;
    std::vector<Begin> begins;
    std::vector<Entry> entries;
    std::vector<ArchiveRecord> concluded;
    bool last = false;
    std::string sha256;
    FileOutcome outcome;
};

// A file's rows, written by the writer's thread part after part.
class Catalogue::FileRows {
public:
    FileRows(Catalogue& catalogue, const FileRecord& file) : catalogue_(catalogue), file_(file) {}

    bool Write(const Part& part) {
        Catalogue& c = catalogue_;
        part_ = &part;
        if (!c.Begin()) return false;
        if (fileId_ == 0 && !WriteFile()) return false;
        for (const Part::Piece& piece : part.pieces) {
            bool written = true;
            switch (piece.what) {
                case Part::Piece::kBegin:
                    written = WriteBegin(part.begins[piece.index]);
                    break;
                case Part::Piece::kEntry:
                    written = WriteEntry(part.entries[piece.index]);
                    break;
                case Part::Piece::kConcluded:
                    written = WriteConcluded(part.concluded[piece.index]);
                    break;
            }
            if (!written) return false;
        }
        if (part.last) {
            Statement& done = c.Cached("UPDATE files SET complete = 1, sha256 = ?, tally = ?, messages = ?, failed = ? WHERE id = ?");
            done.TextOrNull(1, part.sha256);
            done.Text(2, TallyText(part.outcome.tally));
            done.Text(3, part.outcome.messages);
            done.Bool(4, part.outcome.failed);
            done.Int(5, fileId_);
            if (!done.Run()) return Failure("a file's row");
        }
        return true;
    }

private:
    bool Failure(const std::string& what) {
        catalogue_.Fail(what);
        return false;
    }

    bool WriteFile() {
        Catalogue& c = catalogue_;
        // What the last scan that saw this path found there: a file is new
        // or changed as its facts say.
        const char* change = "new";
        {
            Statement& last = c.Cached("SELECT size, mtime, inode FROM files WHERE path = ? AND scan <> ? ORDER BY id DESC LIMIT 1");
            last.Blob(1, file_.path);
            last.Int(2, c.scan_);
            if (last.Row()) {
                const bool same = file_.statKnown && !file_.fromPipe && !last.ColumnIsNull(0) &&
                                  static_cast<std::uint64_t>(last.ColumnInt(0)) == file_.size &&
                                  last.ColumnInt(1) == file_.mtime &&
                                  static_cast<std::uint64_t>(last.ColumnInt(2)) == file_.inode;
                change = same ? "unchanged" : "changed";
            }
            last.Reset();
        }
        Statement& insert = c.Cached(
                         "INSERT INTO files (scan, path, path_text, size, mtime, inode, device, record_options) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        insert.Int(1, c.scan_);
        insert.Blob(2, file_.path);
        insert.Text(3, Utf8Replaced(file_.path));
        if (file_.statKnown) {
            insert.Int(4, static_cast<std::int64_t>(file_.size));
            if (!file_.fromPipe) {
                insert.Int(5, file_.mtime);
                insert.Int(6, static_cast<std::int64_t>(file_.inode));
                insert.Int(7, static_cast<std::int64_t>(file_.device));
            }
        }
        insert.Text(8, c.recordOptions_);
        if (!insert.Run()) return Failure("a file's row");
        fileId_ = Sqlite().last_insert_rowid(c.db_);
        Statement& seen = c.Cached("INSERT INTO scan_files (scan, file, change) VALUES (?, ?, ?)");
        seen.Int(1, c.scan_);
        seen.Int(2, fileId_);
        seen.Chars(3, change);
        if (!seen.Run()) return Failure("a file's row");
        return true;
    }

    bool WriteBegin(const Part::Begin& begin) {
        Catalogue& c = catalogue_;
        Statement& insert = c.Cached("INSERT INTO archives (file, parent_entry, depth) VALUES (?, ?, ?)");
        insert.Int(1, fileId_);
        if (begin.depth > 0 && begin.depth - 1 < entryIds_.size() && begin.parentEntry < entryIds_[begin.depth - 1].size()) {
            insert.Int(2, entryIds_[begin.depth - 1][begin.parentEntry]);
        }
        insert.Int(3, static_cast<std::int64_t>(begin.depth));
        if (!insert.Run()) return Failure("an archive's row");
        archiveIds_.resize(begin.depth + 1);
        entryIds_.resize(begin.depth + 1);
        archiveIds_[begin.depth] = Sqlite().last_insert_rowid(c.db_);
        entryIds_[begin.depth].clear();
        depth_ = begin.depth;
        open_ = true;
        return true;
    }

    bool WriteEntry(const Entry& e) {
        Catalogue& c = catalogue_;
        if (!open_) return true;  // no listing begun: nothing to hang it on
        Statement& insert = c.EntryStatement();
        const auto knows = [&](archives::EntryField field) { return e.Knows(field); };
        int n = 0;
        insert.Int(++n, archiveIds_[depth_]);
        insert.Int(++n, static_cast<std::int64_t>(entryIds_[depth_].size()));
        if (knows(archives::kFieldPath)) {
            insert.Text(++n, EntryNameText(e.name, e.nameIsUtf8));
        } else {
            insert.Null(++n);
        }
        if (knows(archives::kFieldPath) && !e.linkTarget.empty()) {
            insert.Text(++n, EntryNameText(e.linkTarget, e.nameIsUtf8));
        } else {
            insert.Null(++n);
        }
        if (knows(archives::kFieldOriginalSize)) {
            insert.Int(++n, static_cast<std::int64_t>(e.originalSize));
        } else {
            insert.Null(++n);
        }
        if (knows(archives::kFieldStoredSize)) {
            insert.Int(++n, static_cast<std::int64_t>(e.storedSize));
        } else {
            insert.Null(++n);
        }
        if (e.dataOffset >= 0) {
            insert.Int(++n, e.dataOffset);
        } else {
            insert.Null(++n);
        }
        if (knows(archives::kFieldMethod)) {
            insert.Text(++n, DosTextAsUtf8(e.method));
        } else {
            insert.Null(++n);
        }
        char date[16], time[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", e.year % 10000, e.month % 100, e.day % 100);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", e.hour % 100, e.minute % 100, e.second % 100);
        const bool showsDate = e.hasTime && e.dateIsValid;
        const bool showsTime = e.hasTime && e.timeIsValid;
        showsDate ? insert.Text(++n, date) : insert.Null(++n);
        showsTime ? insert.Text(++n, time) : insert.Null(++n);
        e.hasTime && !e.dateIsValid ? insert.Int(++n, e.dosDate) : insert.Null(++n);
        e.hasTime && !e.timeIsValid ? insert.Int(++n, e.dosTime) : insert.Null(++n);
        knows(archives::kFieldCheckValue) ? insert.Text(++n, HexDigits(e.crc, e.crcDigits)) : insert.Null(++n);
        e.hasUnixTime ? insert.Int(++n, e.unixTime) : insert.Null(++n);
        if (knows(archives::kFieldAttributes)) {
            insert.Bool(++n, e.directory);
            insert.Bool(++n, e.encrypted);
            insert.Bool(++n, e.splitBefore);
            insert.Bool(++n, e.splitAfter);
            e.volume != 0 ? insert.Int(++n, e.volume) : insert.Null(++n);
            e.hasDosAttributes ? insert.Int(++n, e.dosAttributes) : insert.Null(++n);
            e.hasUnixMode ? insert.Int(++n, e.unixMode) : insert.Null(++n);
            insert.Chars(++n, e.host);
        } else {
            for (int i = 0; i < 4; ++i) insert.Null(++n);
            e.volume != 0 ? insert.Int(++n, e.volume) : insert.Null(++n);
            for (int i = 0; i < 3; ++i) insert.Null(++n);
        }
        if (e.data != DataMark::kNotTested) {
            insert.Chars(++n, DataText(e.data));
            e.data != DataMark::kOk ? insert.Text(++n, Utf8Replaced(e.dataProblem)) : insert.Null(++n);
        } else {
            insert.Null(++n);
            insert.Null(++n);
        }
        e.data != DataMark::kNotTested && e.dataProblemOffset >= 0 ? insert.Int(++n, e.dataProblemOffset) : insert.Null(++n);
        insert.TextOrNull(++n, e.sha256);
        // An entry that lacks fields has no comment in its record.
        const bool comment = e.unknownFields == 0 && !e.comment.empty();
        comment ? insert.Text(++n, Utf8Replaced(e.comment)) : insert.Null(++n);
        comment && e.commentCut ? insert.Bool(++n, true) : insert.Null(++n);
        e.unknownFields == 0 && e.fromCentralDirectory ? insert.Bool(++n, true) : insert.Null(++n);
        e.damaged ? insert.Bool(++n, true) : insert.Null(++n);
        e.deleted ? insert.Bool(++n, true) : insert.Null(++n);
        if (!insert.Run()) return Failure("an entry's row");
        entryIds_[depth_].push_back(Sqlite().last_insert_rowid(c.db_));
        return true;
    }

    bool WriteConcluded(const ArchiveRecord& r) {
        Catalogue& c = catalogue_;
        const std::size_t depth = r.inner.size();
        if (!open_ || depth != depth_) {
            if (!WriteBegin({depth, ~std::uint64_t{0}})) return false;
        }
        open_ = false;
        Statement& update = c.Cached(
                         "UPDATE archives SET kind = ?, looks_like = ?, offset = ?, entries = ?, checked = ?, unchecked = ?, "
                         "volume = ?, volume_set = ?, deleted = ?, verdict = ?, gap_bytes = ?, trailing_bytes = ?, "
                         "problem = ?, problem_offset = ?, problem_entry = ?, comment = ?, comment_cut = ?, "
                         "description = ?, description_from = ?, description_cut = ?, description_problem = ?, "
                         "image_path = ? WHERE id = ?");
        int n = 0;
        update.Chars(++n, r.kindName);
        // As JSON gives it: what a file looks like only where no kind was found, at the top.
        r.kindName == nullptr && r.inner.empty() ? update.Chars(++n, r.looksLike) : update.Null(++n);
        update.Int(++n, r.offset);
        update.Int(++n, static_cast<std::int64_t>(r.entries));
        r.tested ? update.Int(++n, static_cast<std::int64_t>(r.checked)) : update.Null(++n);
        r.tested ? update.Int(++n, static_cast<std::int64_t>(r.unchecked)) : update.Null(++n);
        r.volume != 0 ? update.Int(++n, r.volume) : update.Null(++n);
        r.volumeSet.empty() ? update.Null(++n) : update.Text(++n, Utf8Replaced(r.volumeSet));
        r.deleted != 0 ? update.Int(++n, static_cast<std::int64_t>(r.deleted)) : update.Null(++n);
        update.Chars(++n, VerdictText(r.verdict));
        r.gapBytes != 0 ? update.Int(++n, static_cast<std::int64_t>(r.gapBytes)) : update.Null(++n);
        r.trailingBytes != 0 ? update.Int(++n, static_cast<std::int64_t>(r.trailingBytes)) : update.Null(++n);
        const bool problem = r.verdict != ScanVerdict::kComplete;
        problem ? update.Text(++n, Utf8Replaced(r.problem)) : update.Null(++n);
        problem && r.problemOffset >= 0 ? update.Int(++n, r.problemOffset) : update.Null(++n);
        problem && r.problemEntry != 0 ? update.Int(++n, static_cast<std::int64_t>(r.problemEntry)) : update.Null(++n);
        r.comment.empty() ? update.Null(++n) : update.Text(++n, Utf8Replaced(r.comment));
        !r.comment.empty() && r.commentCut ? update.Bool(++n, true) : update.Null(++n);
        const bool described = !r.descriptionFrom.empty();
        described && r.descriptionProblem.empty() ? update.Text(++n, Utf8Replaced(r.description)) : update.Null(++n);
        described ? update.Text(++n, Utf8Replaced(r.descriptionFrom)) : update.Null(++n);
        described && r.descriptionProblem.empty() && r.descriptionCut ? update.Bool(++n, true) : update.Null(++n);
        r.descriptionProblem.empty() ? update.Null(++n) : update.Text(++n, Utf8Replaced(r.descriptionProblem));
        r.imagePath.empty() ? update.Null(++n) : update.Text(++n, Utf8Replaced(r.imagePath));
        update.Int(++n, archiveIds_[depth]);
        if (!update.Run()) return Failure("an archive's row");
        return true;
    }

    Catalogue& catalogue_;
    const FileRecord file_;
    const Part* part_ = nullptr;
    std::int64_t fileId_ = 0;  // its row, once written
    // By depth: the archive listed at each level, and its entries' rows.
    std::vector<std::int64_t> archiveIds_;
    std::vector<std::vector<std::int64_t>> entryIds_;
    std::size_t depth_ = 0;  // the archive being listed
    bool open_ = false;      // its listing has begun and not been concluded
};

// A worker's: the records of the file in hand, handed to the writer's
// thread when the file ends (or, for very many entries, in parts).
class Catalogue::Sink final : public RecordSink {
public:
    explicit Sink(Catalogue& catalogue) : catalogue_(catalogue) {}

    void FileBegins(const FileRecord& file) override {
        rows_ = std::make_shared<FileRows>(catalogue_, file);
        part_ = std::make_shared<Part>();
    }
    void ArchiveBegins(const ArchiveStart& start) override {
        part_->pieces.push_back({Part::Piece::kBegin, part_->begins.size()});
        part_->begins.push_back({start.inner.size(), start.parentEntry});
    }
    void EntryListed(const Entry& entry) override {
        part_->pieces.push_back({Part::Piece::kEntry, part_->entries.size()});
        part_->entries.push_back(entry);
        if (part_->entries.size() >= kMostHeldEntries) Flush();
    }
    void ArchiveConcluded(const ArchiveRecord& record, RecordPlace /*place*/) override {
        part_->pieces.push_back({Part::Piece::kConcluded, part_->concluded.size()});
        part_->concluded.push_back(record);
        if (record.inner.empty() && !record.sha256.empty()) sha256_ = record.sha256;
    }
    // Kept with the file, as standard error showed them: a later scan
    // that takes the file over shows them again. (One about no file, a
    // list that could not be read, is not kept.)
    void MessageReported(const MessageRecord& message) override {
        if (rows_ != nullptr) messages_ += MessageLine(message.place, message.words);
    }
    void FileEnds(const FileOutcome& outcome) override {
        part_->last = true;
        part_->sha256 = sha256_;
        part_->outcome = outcome;
        part_->outcome.messages.swap(messages_);
        Flush();
        rows_.reset();
        sha256_.clear();
        messages_.clear();
    }

private:
    void Flush() {
        Catalogue& c = catalogue_;
        std::shared_ptr<FileRows> rows = rows_;
        std::shared_ptr<Part> part = std::move(part_);
        part_ = std::make_shared<Part>();
        c.Post([&c, rows, part] {
            if (c.error_.empty()) rows->Write(*part);
            if (part->last) c.EndOfFile();
        });
    }

    Catalogue& catalogue_;
    std::shared_ptr<FileRows> rows_;
    std::shared_ptr<Part> part_;
    std::string sha256_;
    std::string messages_;  // the file's
};

std::unique_ptr<Catalogue> Catalogue::Open(const std::string& path, std::string& error) {
    std::string failure;
    if (!LoadSqlite(failure)) {
        error = "the catalogue cannot be kept without SQLite: " + failure;
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (Sqlite().open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        error = db != nullptr ? Sqlite().errmsg(db) : "out of memory";
        Sqlite().close(db);
        return nullptr;
    }
    std::unique_ptr<Catalogue> catalogue(new Catalogue(db));
    Sqlite().busy_timeout(db, 10000);
    // WAL: readers (a keeper's queries) go on while a scan writes; NORMAL
    // syncs at each checkpoint, and a commit survives the program's death.
    if (!catalogue->Execute("PRAGMA journal_mode = WAL") || !catalogue->Execute("PRAGMA synchronous = NORMAL")) {
        error = catalogue->Error();
        return nullptr;
    }
    int version = -1;
    {
        Statement ask(db, "PRAGMA user_version");
        if (ask.Ready() && ask.Row()) version = static_cast<int>(ask.ColumnInt(0));
        ask.Reset();
    }
    std::int64_t tables = -1;
    {
        Statement ask(db, "SELECT count(*) FROM sqlite_schema");
        if (ask.Ready() && ask.Row()) tables = ask.ColumnInt(0);
        ask.Reset();
    }
    if (tables < 0) {
        error = "not an SQLite database";
        return nullptr;
    }
    if (tables == 0) {
        const std::string make = std::string("BEGIN;") + kSchema + "PRAGMA user_version = " +
                                 std::to_string(kSchemaVersion) + ";COMMIT;";
        if (!catalogue->Execute(make.c_str())) {
            error = catalogue->Error();
            return nullptr;
        }
        return catalogue;
    }
    // Each version's change from the one before, in turn.
    if (version == 2) {  // archives found inside CD images
        if (!catalogue->Execute("BEGIN;ALTER TABLE archives ADD COLUMN image_path TEXT;PRAGMA user_version = 3;COMMIT;")) {
            error = catalogue->Error();
            return nullptr;
        }
        version = 3;
    }
    if (version != kSchemaVersion) {
        error = "not a catalogue of this version (its schema version is " + std::to_string(version) + ", not " +
                std::to_string(kSchemaVersion) + ")";
        return nullptr;
    }
    return catalogue;
}

Catalogue::Catalogue(sqlite3* db) : db_(db), writer_([this] { WriterRuns(); }) {}

Catalogue::~Catalogue() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    writer_.join();
    cached_.clear();
    entryInsert_.reset();
    Sqlite().close(db_);
}

void Catalogue::WriterRuns() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
        queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        roomCv_.notify_all();
        lock.unlock();
        {
            std::lock_guard<std::mutex> state(mutex_);
            job();
        }
        lock.lock();
    }
}

void Catalogue::Post(std::function<void()> job) {
    {
        std::unique_lock<std::mutex> lock(queueMutex_);
        roomCv_.wait(lock, [this] { return queue_.size() < kMostQueued; });
        queue_.push_back(std::move(job));
    }
    queueCv_.notify_one();
}

void Catalogue::Call(const std::function<void()>& job) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    Post([&] {
        job();
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

bool Catalogue::Execute(const char* sql) {
    char* message = nullptr;
    if (Sqlite().exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error_.empty()) error_ = message != nullptr ? message : Sqlite().errmsg(db_);
    Sqlite().free(message);
    return false;
}

void Catalogue::Fail(const std::string& what) {
    if (error_.empty()) error_ = std::string(Sqlite().errmsg(db_)) + " (writing " + what + ")";
}

std::string Catalogue::Error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool Catalogue::Failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !error_.empty();
}

Statement& Catalogue::Cached(const char* sql) {
    std::unique_ptr<Statement>& statement = cached_[sql];
    if (statement == nullptr) statement = std::make_unique<Statement>(db_, sql);
    return *statement;
}

Statement& Catalogue::EntryStatement() {
    if (entryInsert_ == nullptr) {
        entryInsert_ = std::make_unique<Statement>(
            db_,
            "INSERT INTO entries (archive, seq, name, link_target, original_size, stored_size, data_offset, method, date, "
            "time, dos_date, dos_time, crc, unix_time, directory, encrypted, split_before, split_after, volume, "
            "attributes_dos, attributes_unix, host, data, data_problem, data_problem_offset, sha256, comment, "
            "comment_cut, from_central_directory, damaged, deleted) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }
    return *entryInsert_;
}

bool Catalogue::Begin() {
    if (inTransaction_) return true;
    if (!Execute("BEGIN IMMEDIATE")) return false;
    inTransaction_ = true;
    batchStarted_ = NowMilliseconds();
    return true;
}

bool Catalogue::Commit() {
    if (!inTransaction_) return true;
    inTransaction_ = false;
    return Execute("COMMIT");
}

void Catalogue::EndOfFile() {
    if (inTransaction_ && NowMilliseconds() - batchStarted_ >= kBatchMilliseconds) Commit();
}

bool Catalogue::BeginScan(const std::string& names, const std::string& options, const std::string& recordOptions,
                          const std::string& version, bool takeOver) {
    bool begun = false;
    Call([&] {
        begun = BeginScanHere(names, options, recordOptions, version);
        if (begun && takeOver && !LoadKnownFiles(version)) {
            Fail("the files known");
            begun = false;
        }
    });
    return begun;
}

bool Catalogue::BeginScanHere(const std::string& names, const std::string& options, const std::string& recordOptions,
                              const std::string& version) {
    recordOptions_ = recordOptions;
    char directory[4096];
    const std::string here = getcwd(directory, sizeof directory) != nullptr ? directory : "";
    Statement insert(db_,
                     "INSERT INTO scans (started, state, names, directory, options, record_options, version) "
                     "VALUES (?, 'unfinished', ?, ?, ?, ?, ?)");
    insert.Text(1, UtcNow());
    insert.Text(2, Utf8Replaced(names));
    insert.Text(3, Utf8Replaced(here));
    insert.Text(4, Utf8Replaced(options));
    insert.Text(5, recordOptions);
    insert.Text(6, version);
    if (!insert.Run()) {
        Fail("the scan's row");
        return false;
    }
    scan_ = Sqlite().last_insert_rowid(db_);
    return true;
}

bool Catalogue::TakeOver(const FileRecord& file, FileOutcome& outcome) {
    if (!file.statKnown || file.fromPipe) return false;
    const auto found = known_.find(file.path);
    if (found == known_.end()) return false;
    const KnownFile& known = found->second;
    if (known.size != file.size || known.mtime != file.mtime || known.inode != file.inode) return false;
    outcome = FileOutcome{};
    if (!ParseTally(known.tally, outcome.tally)) return false;
    outcome.messages = known.messages;
    outcome.failed = known.failed;
    std::vector<std::int64_t> batch;
    {
        std::lock_guard<std::mutex> lock(takenMutex_);
        takenOver_.push_back(known.id);
        if (takenOver_.size() < kTakenOverBatch) return true;
        batch.swap(takenOver_);
    }
    WriteTakenOver(std::move(batch));
    return true;
}

void Catalogue::WriteTakenOver(std::vector<std::int64_t> ids) {
    if (ids.empty()) return;
    auto batch = std::make_shared<std::vector<std::int64_t>>(std::move(ids));
    Post([this, batch] {
        if (!error_.empty() || !Begin()) return;
        // OR IGNORE: a file named twice is seen once.
        Statement& seen = Cached("INSERT OR IGNORE INTO scan_files (scan, file, change) VALUES (?, ?, 'unchanged')");
        for (const std::int64_t id : *batch) {
            seen.Int(1, scan_);
            seen.Int(2, id);
            if (!seen.Run()) {
                Fail("a file's row");
                return;
            }
        }
        EndOfFile();
    });
}

bool Catalogue::LoadKnownFiles(const std::string& version) {
    // The newest row of each path, where it is whole and made under the
    // same options by the same version (a newer one may read more kinds): a
    // file read again since is the one to compare with.
    Statement known(db_,
                    "SELECT files.path, files.id, files.size, files.mtime, files.inode, files.tally, files.messages, "
                    "files.failed FROM files JOIN (SELECT max(id) AS newest FROM files GROUP BY path) AS newest "
                    "ON files.id = newest.newest JOIN scans ON scans.id = files.scan "
                    "WHERE files.complete = 1 AND files.record_options = ? AND scans.version = ? "
                    "AND files.size IS NOT NULL AND files.mtime IS NOT NULL AND files.inode IS NOT NULL");
    known.Text(1, recordOptions_);
    known.Text(2, version);
    while (known.Row()) {
        KnownFile& file = known_[known.ColumnText(0)];
        file.id = known.ColumnInt(1);
        file.size = static_cast<std::uint64_t>(known.ColumnInt(2));
        file.mtime = known.ColumnInt(3);
        file.inode = static_cast<std::uint64_t>(known.ColumnInt(4));
        file.tally = known.ColumnText(5);
        file.messages = known.ColumnText(6);
        file.failed = known.ColumnInt(7) != 0;
    }
    known.Reset();
    return known.Ready();
}

std::unique_ptr<RecordSink> Catalogue::NewSink() { return std::make_unique<Sink>(*this); }

bool Catalogue::EndScan(const Tally& tally, bool interrupted) {
    std::vector<std::int64_t> batch;
    {
        std::lock_guard<std::mutex> lock(takenMutex_);
        batch.swap(takenOver_);
    }
    WriteTakenOver(std::move(batch));
    bool ended = false;
    Call([&] { ended = EndScanHere(tally, interrupted); });
    return ended;
}

bool Catalogue::EndScanHere(const Tally& tally, bool interrupted) {
    if (!error_.empty() || !Begin()) return false;
    if (!interrupted) {
        // The files the last finished scan saw that this one did not: vanished.
        Statement vanished(db_,
                           "INSERT INTO scan_files (scan, file, change) "
                           "SELECT ?1, seen.file, 'vanished' FROM scan_files AS seen JOIN files ON files.id = seen.file "
                           "WHERE seen.scan = (SELECT max(id) FROM scans WHERE id < ?1 AND state = 'finished' "
                           "                   AND names = (SELECT names FROM scans WHERE id = ?1)) "
                           "AND seen.change <> 'vanished' "
                           "AND NOT EXISTS (SELECT 1 FROM files AS now JOIN scan_files AS here ON here.file = now.id "
                           "                WHERE here.scan = ?1 AND now.path = files.path)");
        vanished.Int(1, scan_);
        if (!vanished.Run()) {
            Fail("the vanished files");
            return false;
        }
    }
    Statement totals(db_,
                     "INSERT INTO totals (scan, files, archives, entries, listed, original_size, stored_size, parts, "
                     "other_files, deleted, nested, not_opened, checked, unchecked, complete, damaged, not_an_archive, "
                     "unreadable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int n = 0;
    const auto count = [&](std::uint64_t value) { totals.Int(++n, static_cast<std::int64_t>(value)); };
    totals.Int(++n, scan_);
    count(tally.examined);
    count(tally.archives);
    count(tally.entries);
    count(tally.listed);
    count(tally.originalBytes);
    count(tally.storedBytes);
    count(tally.parts);
    count(tally.skipped + tally.otherRecorded);
    tally.deleted != 0 ? count(tally.deleted) : totals.Null(++n);
    tally.nestedRun ? count(tally.nested) : totals.Null(++n);
    tally.nestedRun ? count(tally.notOpened) : totals.Null(++n);
    tally.tested ? count(tally.checked) : totals.Null(++n);
    tally.tested ? count(tally.unchecked) : totals.Null(++n);
    for (const std::uint64_t verdictCount : tally.byVerdict) count(verdictCount);
    if (!totals.Run()) {
        Fail("the totals");
        return false;
    }
    static constexpr ScanVerdict kVerdicts[] = {ScanVerdict::kComplete, ScanVerdict::kDamaged, ScanVerdict::kNotAnArchive,
                                                ScanVerdict::kUnreadable};
    Statement byKind(db_, "INSERT INTO totals_by_kind (scan, kind, verdict, count) VALUES (?, ?, ?, ?)");
    for (std::int16_t kind = 1; kind <= static_cast<std::int16_t>(archives::kKindCount); ++kind) {
        const archives::KindFacts* facts = archives::FactsOfKind(kind);
        if (facts == nullptr) continue;
        for (const ScanVerdict verdict : kVerdicts) {
            const std::uint64_t found = tally.byKind[kind][static_cast<std::size_t>(verdict)];
            if (found == 0) continue;
            byKind.Int(1, scan_);
            byKind.Chars(2, facts->jsonName);
            byKind.Chars(3, VerdictText(verdict));
            byKind.Int(4, static_cast<std::int64_t>(found));
            if (!byKind.Run()) {
                Fail("the totals");
                return false;
            }
        }
    }
    Statement byLook(db_, "INSERT INTO totals_by_look (scan, looks_like, count) VALUES (?, ?, ?)");
    for (const auto& look : tally.looksLike) {
        byLook.Int(1, scan_);
        byLook.Text(2, look.first);
        byLook.Int(3, static_cast<std::int64_t>(look.second));
        if (!byLook.Run()) {
            Fail("the totals");
            return false;
        }
    }
    Statement end(db_, "UPDATE scans SET ended = ?, state = ? WHERE id = ?");
    end.Text(1, UtcNow());
    end.Chars(2, interrupted ? "interrupted" : "finished");
    end.Int(3, scan_);
    if (!end.Run()) {
        Fail("the scan's row");
        return false;
    }
    return Commit();
}

}  // namespace scan
