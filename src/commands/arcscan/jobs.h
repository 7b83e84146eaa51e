// A run's files examined by several workers, their output written in the
// order the files were given: each file's records, table and messages go
// into a sink of its own, held until the files before it are written.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "format.h"
#include "output.h"
#include "readahead.h"

namespace scan {

// One unit of a run, in the place its output takes.
struct Task {
    enum class What {
        kFile,        // a regular file: found by its content, listed
        kUnreadable,  // a name, file or directory that could not be read: its record
        kReport,      // a message alone (a list that could not be read)
    };
    static constexpr std::size_t kNotAnnounced = static_cast<std::size_t>(-1);

    What what = What::kFile;
    std::string title;   // the name as given, or the path found in a walk
    std::string path;    // kFile: the file opened; otherwise the reason in words
    bool named = false;  // given by the user, not met in a walk
    bool statKnown = false;
    struct stat info {};   // what stat said of `path`, when statKnown
    bool spooled = false;  // a copy of a piped standard input: no mtime, removed after
    std::size_t announced = kNotAnnounced;  // its index in the read-ahead
};

// What a unit adds to the run's results.
struct TaskResult {
    Tally tally;
    bool failed = false;      // the exit status is 1
    bool printedAny = false;  // --print: some entry matched
};

// Standard output's bytes and standard error's lines of one unit, in order.
struct OutputPiece {
    enum class Kind : std::uint8_t {
        kOut,         // bytes for standard output
        kError,       // a line for standard error, after the output before it
        kTableStart,  // a table begins: a blank line when one came before
    };
    Kind kind;
    std::string text;
};

class OrderedJobs;
struct Job;

// Where a unit writes: straight to the output when its turn has come (one
// worker), else into pieces handed to the writer as they fill.
class Sink {
public:
    Sink(OrderedJobs& jobs, BufferedOutput& out) : jobs_(jobs), direct_(&out) {}
    Sink(OrderedJobs& jobs, Job& job) : jobs_(jobs), job_(&job) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void Write(const char* data, std::size_t length) {
        if (direct_ != nullptr) {
            direct_->Write(data, length);
            return;
        }
        text_.append(data, length);
        if (text_.size() >= kHandOverBytes) HandOver(true);
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Put(char c) { Write(&c, 1); }
    // A line for standard error ("arcscan: NAME: PROBLEM\n"), after the
    // standard output written before it.
    void Report(const std::string& line);
    // A table begins; the writer separates it from the one before.
    void TableStart();
    // The output failed, or the run was interrupted and this unit's output
    // will not be written: the unit may stop where it stands.
    bool Failed() const;
    // The output itself, for a unit written as it goes (--print); null when
    // the unit's output is held.
    BufferedOutput* Direct() const { return direct_; }
    // Hands over what is left: the unit has ended.
    void Finish();

private:
    friend class OrderedJobs;
    static constexpr std::size_t kHandOverBytes = 64 * 1024;
    // `mayWait`: the unit waits once it holds much that is not written.
    void HandOver(bool mayWait);
    void EndText();

    OrderedJobs& jobs_;
    Job* job_ = nullptr;
    BufferedOutput* direct_ = nullptr;
    std::string text_;  // standard output since the last piece
    std::vector<OutputPiece> pieces_;
};

class OrderedJobs {
public:
    // Runs `task` on worker number `worker` (0 to workers-1), writing into
    // `sink` and adding to `result`.
    using Runner = std::function<void(std::size_t worker, const Task& task, Sink& sink, TaskResult& result)>;

    // `workers`: how many at most; with one, each unit runs when it is
    // submitted, on the caller's thread, and writes straight to the output.
    // `interrupted`: set by a signal handler; the run stops after the unit
    // being written.
    OrderedJobs(BufferedOutput& out, BufferedOutput& errors, std::size_t workers, Runner run,
                const std::atomic<bool>& interrupted, ReadAhead* readAhead);
    ~OrderedJobs();  // units not written are dropped; the workers stop
    OrderedJobs(const OrderedJobs&) = delete;
    OrderedJobs& operator=(const OrderedJobs&) = delete;

    // More than one file may follow: the workers start (before that, a unit
    // runs on the caller's thread, so that a run over one file starts none).
    void Parallel();
    // Runs the unit, or queues it for a worker (waiting, and writing, while
    // as many as are allowed wait for their turn).
    void Submit(Task task);
    // Writes out every unit submitted; after an interrupt, the unit being
    // written is finished and the rest dropped.
    void Drain();
    // Writes what is ready without waiting.
    void WriteReady();

    // The results of the units written (and what the caller adds).
    TaskResult& Results() { return results_; }
    bool OutputFailed() const { return out_.Failed(); }

private:
    friend class Sink;
    void Work(std::size_t worker);
    // The next unit for a worker, marked started; null when there is none
    // (or the run stops). Under the lock.
    Job* NextToRun();
    // Queues the units submitted since the last batch.
    void SubmitBatch();
    // Writes until at most `keep` units are in flight, then what is ready.
    void WriteUntil(std::size_t keep, std::unique_lock<std::mutex>& lock);
    // Whether the writer, waiting, has something to write.
    bool WriterMayGo() const;
    // After an interrupt: the unit `sequence` and those after it are not
    // written (true); else false.
    bool CutAt(std::uint64_t sequence);
    // False once the output has failed: nothing more is written.
    bool WritePieces(const std::vector<OutputPiece>& pieces);
    void Merge(const TaskResult& result);
    void Take(Job& job, std::vector<OutputPiece>& pieces, std::unique_lock<std::mutex>& lock, bool mayWait);
    void Stop();

    // Direct output.
    void Out(const char* data, std::size_t length) { out_.Write(data, length); }
    void Error(const std::string& line);
    void TableStart();

    BufferedOutput& out_;
    BufferedOutput& errors_;
    const std::size_t workers_;
    const Runner run_;
    const std::atomic<bool>& interrupted_;
    ReadAhead* const readAhead_;
    const std::size_t mostInFlight_;
    const std::size_t batchSize_;  // units submitted at one go, for one lock and one wake
    std::vector<std::unique_ptr<Job>> batch_;  // submitted, not yet queued
    TaskResult results_;
    int tablesWritten_ = 0;  // tables so far, which a blank line separates

    std::mutex mutex_;
    std::condition_variable workCv_;    // a unit to run, or the end
    std::condition_variable writerCv_;  // the first unit handed output or ended
    std::condition_variable roomCv_;    // the writer took output, or a unit's turn came
    std::deque<std::unique_ptr<Job>> inFlight_;  // submitted, not yet written; the first is written next
    std::uint64_t firstSequence_ = 0;  // the first's number
    std::uint64_t nextToRun_ = 0;      // the next unit a worker takes
    std::size_t idleWorkers_ = 0;
    std::size_t waitingForRoom_ = 0;
    std::size_t writerWants_ = 0;  // ended units at the head the waiting writer is woken for
    bool writerWaits_ = false;
    bool stopping_ = false;
    // The first unit not to be written: 0 once the output failed; after an
    // interrupt, the one after the unit being written.
    std::atomic<std::uint64_t> writtenBefore_{UINT64_MAX};
    std::vector<std::thread> threads_;
};

}  // namespace scan
