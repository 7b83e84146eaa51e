// The catalogue: a run's records kept in an SQLite database (--catalog),
// scan after scan, for a keeper to query with sqlite3 or arcscan's own
// questions. The schema is described in docs/catalogue.md.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "format.h"
#include "records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace scan {

class Statement;

class Catalogue {
public:
    // The version of the schema this program writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 3;

    // Opens the catalogue at `path`, made with its schema when new; null,
    // with `error` in words, when it cannot be opened or is no catalogue of
    // this schema.
    static std::unique_ptr<Catalogue> Open(const std::string& path, std::string& error);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // A scan begins: its row is written at once, marked unfinished, so that
    // a scan that is killed stays marked so. `names`: the names given, one
    // per line; `options`: the command's options in words; `recordOptions`:
    // those that shape the records (a file's records are taken over only
    // by a scan with the same); `takeOver`: the files the catalogue holds
    // are looked up for TakeOver (before any worker asks).
    bool BeginScan(const std::string& names, const std::string& options, const std::string& recordOptions,
                   const std::string& version, bool takeOver);
    // A worker's sink: a file's records go in together when it ends (a
    // file of very many entries in parts, its row marked complete once the
    // last part is in).
    std::unique_ptr<RecordSink> NewSink();
    // A file whose records an earlier scan wrote whole, under the same
    // record options, and whose path, size, mtime and inode are unchanged:
    // its records are this scan's too, marked unchanged, and `outcome` is
    // what it added to that scan. False when it must be read.
    bool TakeOver(const FileRecord& file, FileOutcome& outcome);
    // The scan ends: its totals written and its row marked finished, or
    // interrupted (SIGINT, SIGTERM).
    bool EndScan(const Tally& tally, bool interrupted);

    // The first failure of the database, in words; empty while none.
    std::string Error() const;
    bool Failed() const;

private:
    class Sink;
    class FileRows;
    struct Part;
    // Jobs for the writer's thread, waiting at most: a worker that hands
    // over more waits.
    static constexpr std::size_t kMostQueued = 64;
    explicit Catalogue(sqlite3* db);
    // Every use of the database is the writer's thread's: the workers keep
    // tables of descriptors of their own, and SQLite's locks, taken on one
    // table and released on another, would be two owners' to the kernel.
    // Post queues a job (waiting while the queue is full), Call waits for it.
    void WriterRuns();
    void Post(std::function<void()> job);
    void Call(const std::function<void()>& job);
    bool LoadKnownFiles(const std::string& version);
    // The files taken over are recorded in batches of this many: one job
    // for the writer each, not one a file.
    static constexpr std::size_t kTakenOverBatch = 512;
    void WriteTakenOver(std::vector<std::int64_t> ids);
    bool BeginScanHere(const std::string& names, const std::string& options, const std::string& recordOptions,
                       const std::string& version);
    bool EndScanHere(const Tally& tally, bool interrupted);
    bool Execute(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    // Commits the batch when it has run long enough; under the lock.
    void EndOfFile();
    bool Begin();
    bool Commit();
    void Fail(const std::string& where);
    // The entry rows' insert, prepared once; under the lock.
    Statement& EntryStatement();
    // The statement of `sql` (a literal: known by its address), prepared
    // on its first use, for the statements of every file.
    Statement& Cached(const char* sql);

    sqlite3* db_;
    mutable std::mutex mutex_;  // the state below, held by the writer while a job runs
    std::int64_t scan_ = 0;
    std::string recordOptions_;
    bool inTransaction_ = false;
    std::int64_t batchStarted_ = 0;  // steady clock, milliseconds
    std::uint64_t filesInBatch_ = 0;
    std::string error_;
    std::unique_ptr<Statement> entryInsert_;
    // The newest whole row of each path, made under this scan's options:
    // filled before the workers start, then only read (TakeOver).
    struct KnownFile {
        std::int64_t id = 0;
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::uint64_t inode = 0;
        bool failed = false;
        std::string tally;
        std::string messages;
    };
    std::unordered_map<std::string, KnownFile> known_;
    std::mutex takenMutex_;
    std::vector<std::int64_t> takenOver_;  // not yet handed to the writer
    std::unordered_map<const char*, std::unique_ptr<Statement>> cached_;
    std::mutex queueMutex_;
    std::condition_variable queueCv_;  // a job queued, or the end
    std::condition_variable roomCv_;   // room in the queue
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread writer_;  // last: it starts once the rest is made
};

// A file's counts as the catalogue keeps them ("archives=1 entries=3
// kind.zip.complete=1 ..."), and back; false for text that is none.
std::string TallyText(const Tally& tally);
bool ParseTally(const std::string& text, Tally& tally);

// The text the catalogue keeps for a path's bytes: as they are where they
// are UTF-8, each byte that is not as U+FFFD (as JSON gives the name).
std::string Utf8Replaced(const std::string& bytes);

}  // namespace scan
