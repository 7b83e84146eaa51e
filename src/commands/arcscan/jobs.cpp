// The workers of a run and the writer that keeps their output in order.
#include "jobs.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>

namespace scan {

namespace {

// A unit waits once it has handed over this much that is not yet written:
// what the run holds stays bounded by the units in flight, whatever their
// size.
constexpr std::size_t kMostHeldBytes = 256 * 1024;

// Units in flight (running, or ended and waiting for their turn) per worker:
// enough that a worker finds the next file while the writer catches up.
constexpr std::size_t kInFlightPerWorker = 8;

// How long the writer sleeps at most before it looks for an interrupt
// again (a signal handler cannot wake it).
constexpr std::chrono::milliseconds kWriterWakes{50};

}  // namespace

struct Job {
    Task task;
    std::uint64_t sequence = 0;
    // Under the mutex:
    bool started = false;
    bool ended = false;
    std::vector<OutputPiece> pieces;  // handed over, not yet written
    std::size_t heldBytes = 0;
    // Written by its worker before `ended`, read by the writer after.
    TaskResult result;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Destroyed once written or dropped, its worker done with it.
    ~Job() {
        if (task.spooled) unlink(task.path.c_str());
    }
};

// ---------------------------------------------------------------------------
// Sink

void Sink::EndText() {
    if (text_.empty()) return;
    pieces_.push_back(OutputPiece{OutputPiece::Kind::kOut, std::move(text_)});
    text_.clear();
}

void Sink::Report(const std::string& line) {
    if (direct_ != nullptr) {
        jobs_.Error(line);
        return;
    }
    EndText();
    pieces_.push_back(OutputPiece{OutputPiece::Kind::kError, line});
}

void Sink::TableStart() {
    if (direct_ != nullptr) {
        jobs_.TableStart();
        return;
    }
    EndText();
    pieces_.push_back(OutputPiece{OutputPiece::Kind::kTableStart, std::string()});
}

bool Sink::Failed() const {
    if (direct_ != nullptr) return direct_->Failed();
    return job_->sequence >= jobs_.writtenBefore_.load(std::memory_order_relaxed);
}

void Sink::HandOver(bool mayWait) {
    EndText();
    if (pieces_.empty()) return;
    std::unique_lock<std::mutex> lock(jobs_.mutex_);
    jobs_.Take(*job_, pieces_, lock, mayWait);
}

void Sink::Finish() {
    // An ended unit waits for its turn without holding up its worker; its
    // pieces go over with its end (OrderedJobs::Work).
    EndText();
}

// ---------------------------------------------------------------------------
// OrderedJobs

OrderedJobs::OrderedJobs(BufferedOutput& out, BufferedOutput& errors, std::size_t workers, Runner run,
                         const std::atomic<bool>& interrupted, ReadAhead* readAhead)
    : out_(out),
      errors_(errors),
      workers_(workers > 0 ? workers : 1),
      run_(std::move(run)),
      interrupted_(interrupted),
      readAhead_(readAhead),
      mostInFlight_(kInFlightPerWorker * workers_),
      batchSize_(kInFlightPerWorker / 2) {}

OrderedJobs::~OrderedJobs() {
    Stop();
    inFlight_.clear();
    batch_.clear();
}

void OrderedJobs::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    roomCv_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

void OrderedJobs::Parallel() {
    if (workers_ < 2 || !threads_.empty()) return;
    // The workers leave SIGINT and SIGTERM to the main thread, whose read of
    // a list they must interrupt.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    threads_.reserve(workers_);
    for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this, i] { Work(i); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void OrderedJobs::Submit(Task task) {
    if (threads_.empty()) {
        // One worker: the unit runs now, its output straight out.
        if (readAhead_ != nullptr && task.announced != Task::kNotAnnounced) readAhead_->Reached(task.announced);
        Sink sink(*this, out_);
        TaskResult result;
        run_(0, task, sink, result);
        if (task.spooled) unlink(task.path.c_str());
        Merge(result);
        return;
    }
    auto job = std::make_unique<Job>();
    job->task = std::move(task);
    batch_.push_back(std::move(job));
    if (batch_.size() >= batchSize_) SubmitBatch();
}

void OrderedJobs::SubmitBatch() {
    if (batch_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Room for it: the ended units at the head written, and while too many
    // are in flight, half of them waited for.
    const bool full = inFlight_.size() + batch_.size() > mostInFlight_;
    WriteUntil(full ? mostInFlight_ / 2 : static_cast<std::size_t>(-1), lock);
    std::size_t added = 0;
    for (std::unique_ptr<Job>& job : batch_) {
        job->sequence = firstSequence_ + inFlight_.size();
        if (job->sequence >= writtenBefore_.load(std::memory_order_relaxed)) break;  // would not be written
        inFlight_.push_back(std::move(job));
        ++added;
    }
    const std::size_t wake = std::min(added, idleWorkers_);
    lock.unlock();
    batch_.clear();  // units not taken are dropped (their spooled copies removed)
    for (std::size_t i = 0; i < wake; ++i) workCv_.notify_one();
}

void OrderedJobs::Drain() {
    if (threads_.empty()) return;
    SubmitBatch();
    std::unique_lock<std::mutex> lock(mutex_);
    WriteUntil(0, lock);
}

void OrderedJobs::WriteReady() {
    if (threads_.empty()) return;
    SubmitBatch();
    std::unique_lock<std::mutex> lock(mutex_);
    WriteUntil(static_cast<std::size_t>(-1), lock);
}

Job* OrderedJobs::NextToRun() {
    if (nextToRun_ >= firstSequence_ + inFlight_.size() || nextToRun_ >= writtenBefore_.load(std::memory_order_relaxed) ||
        interrupted_.load()) {
        return nullptr;
    }
    Job* job = inFlight_[static_cast<std::size_t>(nextToRun_ - firstSequence_)].get();
    ++nextToRun_;
    job->started = true;
    return job;
}

void OrderedJobs::Work(std::size_t worker) {
    // Holds the lock exactly while `job` is null; one lock per unit ends
    // it and takes the next, and the writer is woken after it is let go.
    std::unique_lock<std::mutex> lock(mutex_);
    Job* job = nullptr;
    for (;;) {
        if (job == nullptr) {
            for (;;) {
                if (stopping_) return;
                job = NextToRun();
                if (job != nullptr) break;
                ++idleWorkers_;
                workCv_.wait(lock);
                --idleWorkers_;
            }
            lock.unlock();
        }
        if (readAhead_ != nullptr && job->task.announced != Task::kNotAnnounced) readAhead_->Reached(job->task.announced);
        Sink sink(*this, *job);
        run_(worker, job->task, sink, job->result);
        sink.Finish();
        lock.lock();
        Take(*job, sink.pieces_, lock, false);
        job->ended = true;
        const bool wakeWriter = writerWaits_ && WriterMayGo();
        job = stopping_ ? nullptr : NextToRun();
        if (job != nullptr || wakeWriter) lock.unlock();
        if (wakeWriter) writerCv_.notify_one();
        if (job == nullptr && wakeWriter) lock.lock();
    }
}

bool OrderedJobs::WriterMayGo() const {
    if (inFlight_.empty()) return true;
    // Output of a long unit at the head, to write as it comes.
    if (!inFlight_.front()->ended && !inFlight_.front()->pieces.empty()) return true;
    // Enough ended units at the head to write at one go.
    std::size_t ended = 0;
    while (ended < inFlight_.size() && ended < writerWants_ && inFlight_[ended]->ended) ++ended;
    return ended == writerWants_ || ended == inFlight_.size();
}

void OrderedJobs::Take(Job& job, std::vector<OutputPiece>& pieces, std::unique_lock<std::mutex>& lock, bool mayWait) {
    for (OutputPiece& piece : pieces) {
        job.heldBytes += piece.text.size();
        job.pieces.push_back(std::move(piece));
    }
    pieces.clear();
    if (!mayWait) return;  // the unit has ended: its worker wakes the writer
    if (inFlight_.front().get() == &job && writerWaits_ && !job.pieces.empty()) writerCv_.notify_one();
    // The first unit waits too, for the writer to take what it holds: a
    // worker may list faster than the output is written.
    while (job.heldBytes > kMostHeldBytes && !stopping_ && job.sequence < writtenBefore_.load(std::memory_order_relaxed)) {
        ++waitingForRoom_;
        roomCv_.wait(lock);
        --waitingForRoom_;
    }
}

void OrderedJobs::WriteUntil(std::size_t keep, std::unique_lock<std::mutex>& lock) {
    std::vector<std::unique_ptr<Job>> ended;
    std::vector<OutputPiece> firstPieces;
    for (;;) {
        if (inFlight_.empty()) return;
        if (interrupted_.load() && writtenBefore_.load(std::memory_order_relaxed) == UINT64_MAX) {
            // The unit being written is the last: what comes after it is
            // dropped, so that the output ends where an archive's does.
            const Job& first = *inFlight_.front();
            writtenBefore_.store(first.started ? first.sequence + 1 : first.sequence, std::memory_order_relaxed);
            if (waitingForRoom_ != 0) roomCv_.notify_all();
        }
        // The ended units at the head, and what the first one still running
        // has handed over, taken at one go and written outside the lock.
        while (!inFlight_.empty() && inFlight_.front()->sequence < writtenBefore_.load(std::memory_order_relaxed)) {
            Job& first = *inFlight_.front();
            if (!first.ended) {
                firstPieces.swap(first.pieces);
                first.heldBytes = 0;
                break;
            }
            ended.push_back(std::move(inFlight_.front()));
            inFlight_.pop_front();
            ++firstSequence_;
        }
        if (!ended.empty() || !firstPieces.empty()) {
            // Room for the units that wait to hand over, and the next
            // unit's turn may have come.
            if (waitingForRoom_ != 0) roomCv_.notify_all();
            lock.unlock();
            // An interrupt while a unit is written makes it the last.
            bool cut = false;
            const std::uint64_t afterEnded = ended.empty() ? 0 : ended.back()->sequence + 1;
            for (std::unique_ptr<Job>& job : ended) {
                if (cut || (job != ended.front() && CutAt(job->sequence))) {
                    cut = true;
                } else if (WritePieces(job->pieces)) {
                    Merge(job->result);
                }
                job.reset();
            }
            if (!cut && !ended.empty()) cut = CutAt(afterEnded);
            ended.clear();
            if (!cut) WritePieces(firstPieces);
            firstPieces.clear();
            lock.lock();
            continue;
        }
        if (inFlight_.empty() || inFlight_.front()->sequence >= writtenBefore_.load(std::memory_order_relaxed) ||
            inFlight_.size() <= keep) {
            return;
        }
        // Woken once the first unit has output, or has ended with enough
        // others to be written at one go (one wake for many small files).
        writerWants_ = std::min(inFlight_.size() - keep, mostInFlight_ / 2);
        writerWaits_ = true;
        // (No predicate: an interrupt is looked for after the time, with the
        // lock let go, so that the workers can end what they hold.)
        if (!WriterMayGo()) writerCv_.wait_for(lock, kWriterWakes);
        writerWaits_ = false;
    }
}

bool OrderedJobs::CutAt(std::uint64_t sequence) {
    if (!interrupted_.load()) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (writtenBefore_.load(std::memory_order_relaxed) > sequence) writtenBefore_.store(sequence, std::memory_order_relaxed);
    if (waitingForRoom_ != 0) roomCv_.notify_all();
    return true;
}

bool OrderedJobs::WritePieces(const std::vector<OutputPiece>& pieces) {
    if (out_.Failed()) return false;
    for (const OutputPiece& piece : pieces) {
        switch (piece.kind) {
            case OutputPiece::Kind::kOut:
                out_.Write(piece.text);
                break;
            case OutputPiece::Kind::kError:
                Error(piece.text);
                break;
            case OutputPiece::Kind::kTableStart:
                TableStart();
                break;
        }
        if (out_.Failed()) {
            // Nothing more is written: every unit may stop.
            std::lock_guard<std::mutex> lock(mutex_);
            writtenBefore_.store(0, std::memory_order_relaxed);
            if (waitingForRoom_ != 0) roomCv_.notify_all();
            return false;
        }
    }
    return true;
}

void OrderedJobs::Merge(const TaskResult& result) {
    AddTally(result.tally, results_.tally);
    results_.failed = results_.failed || result.failed;
    results_.printedAny = results_.printedAny || result.printedAny;
}

void OrderedJobs::Error(const std::string& line) {
    // Standard output goes first, so that a message stands after what was listed before it.
    out_.Flush();
    errors_.Write(line);
    errors_.Flush();
}

void OrderedJobs::TableStart() {
    if (tablesWritten_++ != 0) out_.Put('\n');
}

}  // namespace scan
