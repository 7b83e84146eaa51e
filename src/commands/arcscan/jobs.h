// A run's files examined by several workers, their output written in the
// order the files were given: each file's records, table and messages go
// into a sink of its own, held until the files before it are written.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_source.h"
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
        kOther,       // with --all, a walk's file that is no regular file: its record, the reason in `path`
    };
    static constexpr std::size_t kNotAnnounced = static_cast<std::size_t>(-1);

    What what = What::kFile;
    std::string title;   // the name as given, or the path found in a walk
    std::string path;    // kFile: the file opened; otherwise the reason in words
    bool named = false;  // given by the user, not met in a walk
    bool statKnown = false;
    struct stat info {};   // what stat said of `path`, when statKnown
    // Standard input read from a pipe: the bytes examined, no file to open
    // and no modification time.
    std::shared_ptr<const archives::Source> held;
    std::size_t announced = kNotAnnounced;  // its index in the read-ahead
};

// What a unit adds to the run's results.
struct TaskResult {
    Tally tally;
    bool failed = false;      // the exit status is 1
    bool printedAny = false;  // --print: some entry matched
};

// Output held for its turn. It grows without filling what it adds (as a
// string would), so that a record is written in place, as into the
// output's own buffer.
class HeldText {
public:
    HeldText() = default;
    HeldText(HeldText&& other) noexcept { swap(other); }
    HeldText& operator=(HeldText&& other) noexcept {
        HeldText(std::move(other)).swap(*this);
        return *this;
    }
    HeldText(const HeldText&) = delete;
    HeldText& operator=(const HeldText&) = delete;

    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void swap(HeldText& other) noexcept {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    void append(const char* data, std::size_t length) {
        if (length == 0) return;
        std::memcpy(Room(length), data, length);
        size_ += length;
    }
    // Room for `most` bytes after the text, kept by Commit.
    char* Room(std::size_t most) {
        if (capacity_ - size_ < most) Grow(most);
        return data_.get() + size_;
    }
    void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

private:
    void Grow(std::size_t most);

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Standard output's bytes and standard error's lines of one unit, in order.
struct OutputPiece {
    enum class Kind : std::uint8_t {
        kOut,         // bytes for standard output
        kError,       // a line for standard error, after the output before it
        kTableStart,  // a table begins: a blank line when one came before
    };
    Kind kind;
    HeldText text;
};

class OrderedJobs;
struct Job;
struct TakenUnits;

// Where a unit writes: straight to the output when its turn has come (one
// worker), else into pieces handed to the writer as they fill.
class Sink {
public:
    Sink(OrderedJobs& jobs, BufferedOutput& out) : jobs_(jobs), direct_(&out) {}
    // A worker's, for one unit after another (Start).
    explicit Sink(OrderedJobs& jobs) : jobs_(jobs) {}
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void Write(const char* data, std::size_t length) {
        if (direct_ != nullptr) {
            direct_->Write(data, length);
            return;
        }
        text_.append(data, length);
        if (text_.size() >= kHandOverBytes) HandOver();
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Put(char c) { Write(&c, 1); }
    // Room for up to `most` bytes written in place, then Commit: in the
    // output's buffer where the unit is written as it goes, else in what
    // it holds; null where neither has room (then Write).
    char* Reserve(std::size_t most) {
        if (direct_ != nullptr) return direct_->Reserve(most);
        return most <= kHandOverBytes ? text_.Room(most) : nullptr;
    }
    void Commit(const char* end) {
        if (direct_ != nullptr) {
            direct_->Commit(end);
            return;
        }
        text_.Commit(end);
        if (text_.size() >= kHandOverBytes) HandOver();
    }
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
    // The first unit writes what it has; another may wait once it holds
    // much that is not written.
    void HandOver();
    void EndText();
    // The unit written into from now on, the `index`-th of the worker's
    // `taken`; `text`: storage for its output.
    void Start(TakenUnits& taken, std::size_t index, Job& job, HeldText&& text) {
        taken_ = &taken;
        index_ = index;
        job_ = &job;
        if (text.capacity() > text_.capacity()) text_.swap(text);
        text_.clear();
    }

    OrderedJobs& jobs_;
    TakenUnits* taken_ = nullptr;
    std::size_t index_ = 0;
    Job* job_ = nullptr;
    BufferedOutput* direct_ = nullptr;
    HeldText text_;  // standard output since the last piece
    std::vector<OutputPiece> pieces_;
};

class OrderedJobs {
public:
    // Units in flight (queued, running, or ended and waiting for their
    // turn) per worker: enough that the workers keep busy through the
    // caller's walk of a directory and a thread's time slice (with a few,
    // the workers slept and were woken hundreds of times a second). Deeper
    // queues (256, 512) woke the caller less but gained no time and held
    // twice the memory.
    static constexpr std::size_t kInFlightPerWorker = 64;
    // Units a worker takes at once while many are queued.
    static constexpr std::size_t kMostTakenAtOnce = 4;
    // A unit waits once it has handed over this much that is not yet
    // written: what a unit holds stays bounded whatever its size.
    static constexpr std::size_t kMostHeldBytesPerUnit = 256 * 1024;
    // What the units in flight may hold at once, per worker: past it only
    // the first unit goes on (its output is written as it comes), so that
    // the run's memory stays bounded however many are in flight.
    static constexpr std::size_t kMostHeldBytesPerWorker = 1024 * 1024;

    // Runs `task` on worker number `worker` (0 to workers-1), writing into
    // `sink` and adding to `result`.
    using Runner = std::function<void(std::size_t worker, const Task& task, Sink& sink, TaskResult& result)>;

    // `workers`: how many at most; with one, each unit runs when it is
    // submitted, on the caller's thread, and writes straight to the output;
    // with more, the caller is worker 0 and the threads the others.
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
    // Runs the unit, or queues it for a worker (while as many as are
    // allowed are in flight, the caller runs queued units itself, until
    // half of them are written).
    void Submit(Task task);
    // Waits until every unit submitted is written (running units itself
    // while any are left to start); after an interrupt, the
    // unit being written is finished and the rest dropped. The output is
    // then the caller's until the next Submit.
    void Drain();
    // Hands the units submitted so far to the workers without waiting.
    void WriteReady();

    // What the caller adds to the run's results; after Drain, the results
    // of the units written too.
    TaskResult& Results() { return results_; }
    bool OutputFailed() const;

private:
    friend class Sink;
    void Work(std::size_t worker);
    // How many units a worker takes at once now. Under the lock.
    std::size_t TakenAtOnce() const;
    // Takes up to `wanted` units to run into `taken`; false when there is
    // none to run. Under the lock.
    bool Take(TakenUnits& taken, std::size_t wanted);
    // Runs the units taken, the lock let go meanwhile, then ends them and
    // writes what is ready.
    void RunTaken(std::size_t worker, TakenUnits& taken, Sink& sink, std::unique_lock<std::mutex>& lock);
    // The caller as a worker: runs units, as many as a worker takes at
    // once, if any are there to run. Under the lock (let go while they run).
    bool CallerRuns(std::unique_lock<std::mutex>& lock);
    static constexpr std::size_t kCallersWorker = 0;  // the caller's number among the workers
    // The next unit for a worker, marked started; null when there is none
    // (or the run stops, or what is held waits to be written). Under the lock.
    Job* NextToRun();
    // Queues the units submitted since the last batch.
    void SubmitBatch();
    // A worker's hand-over, from the `index`-th unit it has taken: the
    // units before it end (they have run), the pieces join the unit's; the
    // first unit writes them itself, another waits while it (or the run)
    // holds much.
    void HandOver(TakenUnits& taken, std::size_t index, std::vector<OutputPiece>& pieces,
                  std::unique_lock<std::mutex>& lock);
    // Ends the units a worker has taken and run, up to the `end`-th. Under
    // the lock.
    void EndRun(TakenUnits& taken, std::size_t end);
    // Writes what is ready at the head, unless another thread is writing:
    // the ended units, and what the first one still running has handed
    // over. Under the lock, let go while writing.
    void WriteTurn(std::unique_lock<std::mutex>& lock);
    // After an interrupt, when no one is writing: the unit in hand (the one
    // being written, or the first if it has started) is the last written.
    // Under the lock.
    void CutAfterInterrupt();
    // False once the output has failed: nothing more is written. The
    // output's pieces are kept, to be written together (WriteKept).
    bool WritePieces(std::vector<OutputPiece>& pieces);
    // Writes the pieces kept, from where they lie; false once the output
    // has failed. By the thread writing, outside the lock.
    bool WriteKept();
    // The storage of the pieces written goes back for other units' output.
    // By the thread writing, under the lock.
    void RecycleWrittenTexts();
    // Keeps a unit's storage for another's output, if it may.
    void KeepSpareText(HeldText&& text);
    void Merge(const TaskResult& result, TaskResult& into);
    // A written unit kept for another, and its output's storage for
    // another unit's output: units of small files then cost no allocation,
    // and no thread frees what another allocated. Under the lock.
    void Recycle(std::unique_ptr<Job> job);
    HeldText SpareText();
    void Stop();

    // Direct output.
    void Error(const std::string& line);
    void TableStart();

    BufferedOutput& out_;
    BufferedOutput& errors_;
    const std::size_t workers_;
    const Runner run_;
    const std::atomic<bool>& interrupted_;
    ReadAhead* const readAhead_;
    const std::size_t mostInFlight_;
    const std::size_t batchSize_;    // units submitted at one go, for one lock and one wake
    const std::size_t mostHeldBytes_;  // held by the run, past which only the first unit goes on
    std::vector<Task> batch_;  // submitted, not yet queued
    TaskResult results_;  // the caller's
    // The output, the written units' results and the count of tables:
    // touched only by the thread writing (the one that set `writing_`), or
    // by the caller once drained.
    TaskResult written_;
    int tablesWritten_ = 0;  // tables so far, which a blank line separates
    // Standard output's pieces of the units written, not yet out: written
    // together from where they lie (writev) instead of copied into the
    // output's buffer, whose bytes they follow.
    std::vector<HeldText> kept_;
    std::size_t keptBytes_ = 0;
    std::vector<HeldText> writtenTexts_;  // their storage once written

    // On a cache line of its own, apart from what the workers read as they
    // list (writtenBefore_).
    alignas(64) std::mutex mutex_;
    std::condition_variable workCv_;    // a unit to run, room to start one, or the end
    std::condition_variable roomCv_;    // held output written, or a unit's turn came
    std::condition_variable submitCv_;  // the caller's: room in flight, or all written
    std::deque<std::unique_ptr<Job>> inFlight_;  // submitted, not yet written; the first is written next
    std::vector<std::unique_ptr<Job>> spareJobs_;
    std::vector<HeldText> spareTexts_;
    std::size_t spareTextBytes_ = 0;  // their capacity
    std::vector<Job*> endedToWrite_;  // the ended units a writing turn takes
    std::uint64_t firstSequence_ = 0;  // the first's number
    std::uint64_t nextToRun_ = 0;      // the next unit a worker takes
    std::size_t heldBytes_ = 0;        // handed over by every unit, not yet written
    std::size_t idleWorkers_ = 0;
    std::size_t waitingForRoom_ = 0;
    std::size_t callerWaitsFor_ = 0;   // the caller is woken once at most this many are in flight
    bool callerWaits_ = false;
    bool writing_ = false;             // a thread writes, outside the lock
    bool stopping_ = false;
    // The first unit not to be written: 0 once the output failed; after an
    // interrupt, the one after the unit being written.
    alignas(64) std::atomic<std::uint64_t> writtenBefore_{UINT64_MAX};
    std::vector<std::thread> threads_;  // the workers after the caller
    // The caller's, for the units it runs.
    std::unique_ptr<Sink> callerSink_;
    std::unique_ptr<TakenUnits> callerTaken_;
};

}  // namespace scan
