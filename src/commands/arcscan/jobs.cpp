// The workers of a run and the writer that keeps their output in order.
#include "jobs.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <utility>

namespace scan {

namespace {

// A unit whose turn is far off waits once it has handed over this much: what
// the run holds stays bounded by the units in flight, whatever their size.
constexpr std::size_t kMostHeldBytes = 256 * 1024;

// Units in flight (running, or ended and waiting for their turn) per worker:
// enough that a worker finds the next file while the writer catches up.
constexpr std::size_t kInFlightPerWorker = 4;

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

void Sink::HandOver() {
    EndText();
    if (pieces_.empty()) return;
    std::unique_lock<std::mutex> lock(jobs_.mutex_);
    jobs_.Take(*job_, pieces_, lock, mayWait_);
}

void Sink::Finish() {
    if (direct_ != nullptr) return;
    const bool mayWait = mayWait_;
    mayWait_ = false;  // an ended unit waits for its turn without a worker
    HandOver();
    mayWait_ = mayWait;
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
      mostInFlight_(kInFlightPerWorker * workers_) {}

OrderedJobs::~OrderedJobs() {
    Stop();
    inFlight_.clear();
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
    WriteUntil(mostInFlight_ - 1);
    auto job = std::make_unique<Job>();
    job->task = std::move(task);
    std::lock_guard<std::mutex> lock(mutex_);
    job->sequence = firstSequence_ + inFlight_.size();
    if (job->sequence >= writtenBefore_.load(std::memory_order_relaxed)) return;  // would not be written
    inFlight_.push_back(std::move(job));
    if (idleWorkers_ != 0) workCv_.notify_one();
}

void OrderedJobs::Drain() {
    if (!threads_.empty()) WriteUntil(0);
}

void OrderedJobs::WriteReady() {
    if (!threads_.empty()) WriteUntil(static_cast<std::size_t>(-1));
}

void OrderedJobs::Work(std::size_t worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        for (;;) {
            if (stopping_) return;
            if (nextToRun_ < firstSequence_ + inFlight_.size() &&
                nextToRun_ < writtenBefore_.load(std::memory_order_relaxed) && !interrupted_.load()) {
                job = inFlight_[static_cast<std::size_t>(nextToRun_ - firstSequence_)].get();
                ++nextToRun_;
                job->started = true;
                break;
            }
            ++idleWorkers_;
            workCv_.wait(lock);
            --idleWorkers_;
        }
        lock.unlock();
        if (readAhead_ != nullptr && job->task.announced != Task::kNotAnnounced) readAhead_->Reached(job->task.announced);
        {
            Sink sink(*this, *job);
            run_(worker, job->task, sink, job->result);
            sink.Finish();
        }
        lock.lock();
        job->ended = true;
        if (writerWaits_ && inFlight_.front().get() == job) writerCv_.notify_one();
    }
}

void OrderedJobs::Take(Job& job, std::vector<OutputPiece>& pieces, std::unique_lock<std::mutex>& lock, bool mayWait) {
    for (OutputPiece& piece : pieces) {
        job.heldBytes += piece.text.size();
        job.pieces.push_back(std::move(piece));
    }
    pieces.clear();
    const bool first = inFlight_.front().get() == &job;
    if (first && writerWaits_) writerCv_.notify_one();
    if (!mayWait || first) return;
    while (job.heldBytes > kMostHeldBytes && inFlight_.front().get() != &job && !stopping_ &&
           job.sequence < writtenBefore_.load(std::memory_order_relaxed)) {
        ++waitingForRoom_;
        roomCv_.wait(lock);
        --waitingForRoom_;
    }
}

void OrderedJobs::WriteUntil(std::size_t keep) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (inFlight_.empty()) return;
        Job& first = *inFlight_.front();
        if (interrupted_.load() && writtenBefore_.load(std::memory_order_relaxed) == UINT64_MAX) {
            // The unit being written is the last: what comes after it is
            // dropped, so that the output ends where an archive's does.
            writtenBefore_.store(first.started ? first.sequence + 1 : first.sequence, std::memory_order_relaxed);
            if (waitingForRoom_ != 0) roomCv_.notify_all();
        }
        if (first.sequence >= writtenBefore_.load(std::memory_order_relaxed)) return;
        if (!first.pieces.empty()) {
            std::vector<OutputPiece> pieces;
            pieces.swap(first.pieces);
            first.heldBytes = 0;
            lock.unlock();
            WritePieces(pieces);
            lock.lock();
            continue;
        }
        if (first.ended) {
            std::unique_ptr<Job> written = std::move(inFlight_.front());
            inFlight_.pop_front();
            ++firstSequence_;
            // The next unit's turn has come: it may hand over all it holds.
            if (waitingForRoom_ != 0) roomCv_.notify_all();
            lock.unlock();
            Merge(written->result);
            written.reset();
            lock.lock();
            continue;
        }
        if (inFlight_.size() <= keep) return;
        writerWaits_ = true;
        writerCv_.wait_for(lock, kWriterWakes);
        writerWaits_ = false;
    }
}

void OrderedJobs::WritePieces(std::vector<OutputPiece>& pieces) {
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
            return;
        }
    }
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
