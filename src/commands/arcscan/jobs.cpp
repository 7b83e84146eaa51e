// The workers of a run and the writing that keeps their output in order.
//
// No thread is set aside for writing: the worker that ends the first unit
// not yet written writes it, and the ended units after it, while the others
// go on listing. The caller is a worker too: it queues units, and runs
// them while the queue is full. A unit of a few microseconds (a small
// archive) thus costs no wake of another thread: no more threads are busy
// than there are workers, and a worker sleeps only when the queue is empty.
#include "jobs.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>

namespace scan {

namespace {

// Units the caller queues at one go (one lock, one wake).
constexpr std::size_t kBatchSize = 16;


// Storage for a unit's output kept for the next units: each of at most
// this capacity (a large archive's output gets its own), in all at most
// what the run may hold.
constexpr std::size_t kMostSpareTextCapacity = 16 * 1024;

// Output kept from the units written before it goes out at one go: as much
// as the output's buffer holds.
constexpr std::size_t kMostKeptBytes = 64 * 1024;

// How many times a thread tries the lock before it sleeps for it: the lock
// is held for a microsecond or so, and a thread put to sleep and woken for
// it costs several times that (two threads ending units and the caller
// queueing more met there thousands of times a run).
constexpr int kLockTries = 64;

// Takes `lock`'s mutex, trying it for a while before sleeping for it.
void LockTrying(std::unique_lock<std::mutex>& lock) {
    for (int i = 0; i < kLockTries; ++i) {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    lock.lock();
}

// How long the caller sleeps at most before it looks for an interrupt
// again (a signal handler cannot wake it).
constexpr std::chrono::milliseconds kCallerWakes{50};

}  // namespace

struct Job {
    Task task;
    std::uint64_t sequence = 0;
    // Under the mutex:
    bool started = false;
    bool ended = false;
    std::vector<OutputPiece> pieces;  // handed over, not yet written
    std::size_t heldBytes = 0;
    // Written by its worker before `ended`, read by the writing thread after.
    TaskResult result;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    // Destroyed (or kept for another unit) once written or dropped, its
    // worker done with it.
    // Standard input's bytes go once the unit is written.
    void ReleaseHeldBytes() { task.held.reset(); }
};

// The units a worker has taken at once, run one after another; each ends
// (under the lock) once those before it have, at the latest when a later
// one hands over output, which may wait for them to be written.
struct TakenUnits {
    static constexpr std::size_t kMost = OrderedJobs::kMostTakenAtOnce;
    Job* jobs[kMost] = {};
    HeldText texts[kMost];                   // storage for their output
    std::vector<OutputPiece> pieces[kMost];  // of those run, not ended
    std::size_t count = 0;
    std::size_t ended = 0;
};

namespace {

// A task into a unit kept from before, its strings' storage reused.
void AssignTask(Task& into, const Task& from) {
    into.what = from.what;
    into.title.assign(from.title);
    into.path.assign(from.path);
    into.named = from.named;
    into.statKnown = from.statKnown;
    into.info = from.info;
    into.held = from.held;
    into.announced = from.announced;
}

}  // namespace

// ---------------------------------------------------------------------------
// HeldText

void HeldText::Grow(std::size_t most) {
    constexpr std::size_t kFirstCapacity = 4096;
    const std::size_t wanted = size_ + most;
    std::size_t capacity = std::max(capacity_ * 2, kFirstCapacity);
    if (capacity < wanted) capacity = wanted;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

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
    pieces_.push_back(OutputPiece{OutputPiece::Kind::kError, HeldText()});
    pieces_.back().text.append(line.data(), line.size());
}

void Sink::TableStart() {
    if (direct_ != nullptr) {
        jobs_.TableStart();
        return;
    }
    EndText();
    pieces_.push_back(OutputPiece{OutputPiece::Kind::kTableStart, HeldText()});
}

bool Sink::Failed() const {
    if (direct_ != nullptr) return direct_->Failed();
    return job_->sequence >= jobs_.writtenBefore_.load(std::memory_order_relaxed);
}

void Sink::HandOver() {
    EndText();
    if (pieces_.empty()) return;
    std::unique_lock<std::mutex> lock(jobs_.mutex_, std::defer_lock);
    LockTrying(lock);
    jobs_.HandOver(*taken_, index_, pieces_, lock);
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
      batchSize_(std::min(kBatchSize, mostInFlight_ / 2)),
      mostHeldBytes_(kMostHeldBytesPerWorker * workers_) {}

OrderedJobs::~OrderedJobs() {
    Stop();
    WriteKept();
    callerSink_.reset();
    callerTaken_.reset();
    inFlight_.clear();
    batch_.clear();
    spareJobs_.clear();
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

bool OrderedJobs::OutputFailed() const {
    // With workers, the output is theirs while they write: its failure is
    // told by the units no longer written.
    if (threads_.empty()) return out_.Failed();
    return writtenBefore_.load(std::memory_order_relaxed) == 0;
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
    // The caller is the first worker: it runs units whenever the queue is
    // full, instead of sleeping until a worker has made room, so that no
    // more threads are busy than there are workers (a caller woken to queue
    // more took a worker's processor, and both paid for the switches).
    callerSink_.reset(new Sink(*this));
    callerTaken_.reset(new TakenUnits);
    threads_.reserve(workers_ - 1);
    for (std::size_t i = kCallersWorker + 1; i < workers_; ++i) threads_.emplace_back([this, i] { Work(i); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void OrderedJobs::Submit(Task task) {
    if (threads_.empty()) {
        // One worker: the unit runs now, its output straight out.
        if (readAhead_ != nullptr && task.announced != Task::kNotAnnounced) readAhead_->Reached(task.announced);
        Sink sink(*this, out_);
        TaskResult result;
        run_(0, task, sink, result);
        Merge(result, results_);
        return;
    }
    batch_.push_back(std::move(task));
    if (batch_.size() >= batchSize_) SubmitBatch();
}

void OrderedJobs::SubmitBatch() {
    if (batch_.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    LockTrying(lock);
    // Room for it: while too many are in flight, until half of them are
    // written (one wake of the caller for many units).
    if (inFlight_.size() + batch_.size() > mostInFlight_) {
        callerWaitsFor_ = mostInFlight_ / 2;
        for (;;) {
            CutAfterInterrupt();
            if (inFlight_.size() <= callerWaitsFor_ ||
                (!writing_ && (inFlight_.empty() || inFlight_.front()->sequence >= writtenBefore_.load(std::memory_order_relaxed)))) {
                break;
            }
            // Units of its own until half the queue is written, a few at
            // a time as a worker takes them: the caller then walks on for
            // as long. (Running one unit per batch queued, its units took
            // a tenth longer than the workers': the walk's data and theirs
            // took turns in the processor's caches.)
            if (CallerRuns(lock)) continue;
            callerWaits_ = true;
            submitCv_.wait_for(lock, kCallerWakes);
            callerWaits_ = false;
        }
    }
    std::size_t added = 0;
    for (Task& task : batch_) {
        const std::uint64_t sequence = firstSequence_ + inFlight_.size();
        if (sequence >= writtenBefore_.load(std::memory_order_relaxed)) break;  // would not be written
        std::unique_ptr<Job> job;
        if (spareJobs_.empty()) {
            job = std::make_unique<Job>();
        } else {
            job = std::move(spareJobs_.back());
            spareJobs_.pop_back();
        }
        AssignTask(job->task, task);
        job->sequence = sequence;
        inFlight_.push_back(std::move(job));
        ++added;
    }
    const std::size_t wake = std::min(added, idleWorkers_);
    lock.unlock();
    batch_.clear();  // units not taken are dropped
    for (std::size_t i = 0; i < wake; ++i) workCv_.notify_one();
}

void OrderedJobs::Drain() {
    if (threads_.empty()) return;
    SubmitBatch();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        CutAfterInterrupt();
        // Done once no one writes and nothing more is to be written (units
        // past a cut are left to the workers, which stop them).
        if (!writing_ && (inFlight_.empty() || inFlight_.front()->sequence >= writtenBefore_.load(std::memory_order_relaxed))) {
            break;
        }
        if (CallerRuns(lock)) continue;
        callerWaitsFor_ = 0;
        callerWaits_ = true;
        submitCv_.wait_for(lock, kCallerWakes);
        callerWaits_ = false;
    }
    // What is kept goes out: the output is the caller's from here, and so
    // are the written units' results.
    if (!kept_.empty()) {
        writing_ = true;
        lock.unlock();
        const bool wrote = WriteKept();
        lock.lock();
        writing_ = false;
        RecycleWrittenTexts();
        if (!wrote) writtenBefore_.store(0, std::memory_order_relaxed);
    }
    Merge(written_, results_);
    written_ = TaskResult();
}

void OrderedJobs::WriteReady() {
    if (threads_.empty()) return;
    SubmitBatch();
}

Job* OrderedJobs::NextToRun() {
    if (nextToRun_ >= firstSequence_ + inFlight_.size() || nextToRun_ >= writtenBefore_.load(std::memory_order_relaxed) ||
        interrupted_.load()) {
        return nullptr;
    }
    // Past what the run may hold, only the first unit starts: its output is
    // written as it comes.
    if (heldBytes_ > mostHeldBytes_ && nextToRun_ != firstSequence_) return nullptr;
    Job* job = inFlight_[static_cast<std::size_t>(nextToRun_ - firstSequence_)].get();
    ++nextToRun_;
    job->started = true;
    return job;
}

void OrderedJobs::Work(std::size_t worker) {
    // Credentials of its own, the process's copied (setting a flag of the
    // thread's to what it is makes the copy): each open takes a reference
    // to the opener's credentials and each close drops it, and on the ones
    // the threads share those counts went from processor to processor.
    const int keepCapabilities = prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0);
    if (keepCapabilities >= 0) prctl(PR_SET_KEEPCAPS, keepCapabilities, 0, 0, 0);
#if !defined(__SANITIZE_THREAD__)
    // A table of descriptors of its own: each unit opens and closes a file,
    // and on the table the threads share, each open and close takes the
    // table's lock from the other processor. The worker's copy holds the
    // descriptors open before (the output's among them); none it opens
    // leaves it. (ThreadSanitizer knows descriptors by number alone: to it
    // the same number in two tables would be one descriptor raced for.)
    unshare(CLONE_FILES);
#endif
    // Holds the lock except while units run: one lock ends the units taken
    // (writing them when their turn has come) and takes the next. While
    // many are queued, a few are taken at once: each lock passes the
    // queue's state between the processors.
    std::unique_lock<std::mutex> lock(mutex_);
    Sink sink(*this);
    TakenUnits taken;
    for (;;) {
        for (;;) {
            if (stopping_) return;
            if (Take(taken, TakenAtOnce())) break;
            ++idleWorkers_;
            workCv_.wait(lock);
            --idleWorkers_;
        }
        RunTaken(worker, taken, sink, lock);
    }
}

std::size_t OrderedJobs::TakenAtOnce() const {
    // A few each while the queue is long; one each near its end, so that
    // the last units are shared out.
    const std::size_t queued = static_cast<std::size_t>(firstSequence_ + inFlight_.size() - nextToRun_);
    return std::max<std::size_t>(1, std::min(TakenUnits::kMost, queued / (2 * workers_)));
}

bool OrderedJobs::Take(TakenUnits& taken, std::size_t wanted) {
    taken.count = taken.ended = 0;
    while (taken.count < wanted) {
        Job* job = NextToRun();
        if (job == nullptr) break;
        taken.jobs[taken.count] = job;
        taken.texts[taken.count] = SpareText();
        ++taken.count;
    }
    return taken.count != 0;
}

void OrderedJobs::RunTaken(std::size_t worker, TakenUnits& taken, Sink& sink, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    for (std::size_t i = 0; i < taken.count; ++i) {
        Job& job = *taken.jobs[i];
        sink.Start(taken, i, job, std::move(taken.texts[i]));
        if (readAhead_ != nullptr && job.task.announced != Task::kNotAnnounced) readAhead_->Reached(job.task.announced);
        run_(worker, job.task, sink, job.result);
        sink.Finish();
        taken.pieces[i].swap(sink.pieces_);  // the sink keeps the unit's empty storage
        sink.pieces_.clear();
    }
    LockTrying(lock);
    EndRun(taken, taken.count);
    WriteTurn(lock);
}

bool OrderedJobs::CallerRuns(std::unique_lock<std::mutex>& lock) {
    if (!Take(*callerTaken_, TakenAtOnce())) return false;
    RunTaken(kCallersWorker, *callerTaken_, *callerSink_, lock);
    return true;
}

void OrderedJobs::EndRun(TakenUnits& taken, std::size_t end) {
    for (; taken.ended < end; ++taken.ended) {
        Job& job = *taken.jobs[taken.ended];
        std::vector<OutputPiece>& pieces = taken.pieces[taken.ended];
        for (const OutputPiece& piece : pieces) {
            job.heldBytes += piece.text.size();
            heldBytes_ += piece.text.size();
        }
        if (job.pieces.empty()) {
            job.pieces.swap(pieces);
        } else {
            for (OutputPiece& piece : pieces) job.pieces.push_back(std::move(piece));
        }
        pieces.clear();
        job.ended = true;
    }
}

void OrderedJobs::HandOver(TakenUnits& taken, std::size_t index, std::vector<OutputPiece>& pieces,
                           std::unique_lock<std::mutex>& lock) {
    Job& job = *taken.jobs[index];
    // The units run before it end first: it may wait for them to be written.
    const bool endedSome = taken.ended < index;
    EndRun(taken, index);
    for (OutputPiece& piece : pieces) {
        job.heldBytes += piece.text.size();
        heldBytes_ += piece.text.size();
        job.pieces.push_back(std::move(piece));
    }
    pieces.clear();
    // The first unit writes its own output as it comes.
    if (endedSome || inFlight_.front().get() == &job) WriteTurn(lock);
    // A unit waits while it holds much, or the run does, until the writing
    // takes it (the first unit too: another thread may be writing it); the
    // first unit never waits for the others.
    while (!stopping_ && job.sequence < writtenBefore_.load(std::memory_order_relaxed) &&
           (job.heldBytes > kMostHeldBytesPerUnit || (heldBytes_ > mostHeldBytes_ && inFlight_.front().get() != &job))) {
        ++waitingForRoom_;
        roomCv_.wait(lock);
        --waitingForRoom_;
        if (inFlight_.front().get() == &job) WriteTurn(lock);
    }
}

void OrderedJobs::CutAfterInterrupt() {
    if (!interrupted_.load() || writtenBefore_.load(std::memory_order_relaxed) != UINT64_MAX || writing_) return;
    // The unit being written is the last: what comes after it is dropped,
    // so that the output ends where an archive's does.
    std::uint64_t cut = firstSequence_;
    if (!inFlight_.empty() && inFlight_.front()->started) cut = firstSequence_ + 1;
    writtenBefore_.store(cut, std::memory_order_relaxed);
    if (waitingForRoom_ != 0) roomCv_.notify_all();
    if (callerWaits_) submitCv_.notify_one();
}

void OrderedJobs::WriteTurn(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;  // the thread writing takes what is ready before it stops
    std::vector<Job*>& ended = endedToWrite_;
    std::vector<OutputPiece> firstPieces;
    for (;;) {
        CutAfterInterrupt();
        // The ended units at the head, and what the first one still running
        // has handed over, taken at one go and written outside the lock.
        const std::uint64_t before = writtenBefore_.load(std::memory_order_relaxed);
        std::size_t taken = 0;
        for (std::size_t i = 0; i < inFlight_.size() && inFlight_[i]->sequence < before; ++i) {
            Job& job = *inFlight_[i];
            taken += job.heldBytes;
            job.heldBytes = 0;
            if (!job.ended) {
                firstPieces.swap(job.pieces);
                break;
            }
            ended.push_back(&job);
        }
        if (ended.empty() && firstPieces.empty()) break;
        heldBytes_ -= taken;
        writing_ = true;
        // Room for the units that wait to hand over, and for a worker that
        // waits to start one.
        if (waitingForRoom_ != 0) roomCv_.notify_all();
        if (idleWorkers_ != 0 && taken != 0) workCv_.notify_one();
        lock.unlock();
        // An interrupt while a unit is written makes it the last.
        std::size_t written = 0;
        bool cut = false;
        for (Job* job : ended) {
            if (written != 0 && interrupted_.load()) {
                cut = true;
                break;
            }
            if (WritePieces(job->pieces)) Merge(job->result, written_);
            ++written;
        }
        if (!cut && !firstPieces.empty() && (ended.empty() || !interrupted_.load())) {
            WritePieces(firstPieces);
        } else if (!cut && !firstPieces.empty()) {
            cut = true;
        }
        firstPieces.clear();
        LockTrying(lock);
        RecycleWrittenTexts();
        writing_ = false;
        if (cut && writtenBefore_.load(std::memory_order_relaxed) > ended.front()->sequence + written) {
            writtenBefore_.store(ended.front()->sequence + written, std::memory_order_relaxed);
            if (waitingForRoom_ != 0) roomCv_.notify_all();
        }
        // The units written go; the caller may queue more.
        for (std::size_t i = 0; i < written; ++i) {
            Recycle(std::move(inFlight_.front()));
            inFlight_.pop_front();
        }
        firstSequence_ += written;
        ended.clear();
        if (callerWaits_ && inFlight_.size() <= callerWaitsFor_) submitCv_.notify_one();
    }
    if (callerWaits_ && (inFlight_.empty() || inFlight_.front()->sequence >= writtenBefore_.load(std::memory_order_relaxed))) {
        submitCv_.notify_one();
    }
}

bool OrderedJobs::WritePieces(std::vector<OutputPiece>& pieces) {
    if (writtenBefore_.load(std::memory_order_relaxed) == 0) return false;
    for (OutputPiece& piece : pieces) {
        switch (piece.kind) {
            case OutputPiece::Kind::kOut:
                keptBytes_ += piece.text.size();
                kept_.push_back(std::move(piece.text));
                if (keptBytes_ >= kMostKeptBytes) WriteKept();
                break;
            case OutputPiece::Kind::kError:
                if (WriteKept()) Error(std::string(piece.text.data(), piece.text.size()));
                break;
            case OutputPiece::Kind::kTableStart:
                // The blank line between tables, after what is kept.
                if (tablesWritten_++ == 0) break;
                if (kept_.empty()) {
                    out_.Put('\n');
                } else {
                    kept_.back().append("\n", 1);
                    ++keptBytes_;
                }
                break;
        }
        if (out_.Failed()) {
            // Nothing more is written: every unit may stop.
            std::lock_guard<std::mutex> lock(mutex_);
            writtenBefore_.store(0, std::memory_order_relaxed);
            if (waitingForRoom_ != 0) roomCv_.notify_all();
            if (callerWaits_) submitCv_.notify_one();
            return false;
        }
    }
    return true;
}

bool OrderedJobs::WriteKept() {
    if (kept_.empty()) return !out_.Failed();
    std::vector<iovec> pieces(kept_.size());
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        pieces[i].iov_base = const_cast<char*>(kept_[i].data());
        pieces[i].iov_len = kept_[i].size();
    }
    out_.WriteGathered(pieces.data(), pieces.size());
    for (HeldText& text : kept_) writtenTexts_.push_back(std::move(text));
    kept_.clear();
    keptBytes_ = 0;
    return !out_.Failed();
}

void OrderedJobs::RecycleWrittenTexts() {
    for (HeldText& text : writtenTexts_) KeepSpareText(std::move(text));
    writtenTexts_.clear();
}

void OrderedJobs::KeepSpareText(HeldText&& text) {
    // (The storage of a piece handed to the writing is gone from the unit's
    // pieces: what is left there is empty.)
    if (text.capacity() == 0 || text.capacity() > kMostSpareTextCapacity ||
        spareTextBytes_ + text.capacity() > mostHeldBytes_) {
        return;
    }
    text.clear();
    spareTextBytes_ += text.capacity();
    spareTexts_.push_back(std::move(text));
}

void OrderedJobs::Recycle(std::unique_ptr<Job> job) {
    job->ReleaseHeldBytes();
    for (OutputPiece& piece : job->pieces) {
        if (piece.kind == OutputPiece::Kind::kOut) KeepSpareText(std::move(piece.text));
    }
    job->pieces.clear();
    job->heldBytes = 0;
    job->started = job->ended = false;
    job->result = TaskResult();
    if (spareJobs_.size() < mostInFlight_) spareJobs_.push_back(std::move(job));
}

HeldText OrderedJobs::SpareText() {
    if (spareTexts_.empty()) return HeldText();
    HeldText text = std::move(spareTexts_.back());
    spareTexts_.pop_back();
    spareTextBytes_ -= text.capacity();
    return text;
}

void OrderedJobs::Merge(const TaskResult& result, TaskResult& into) {
    AddTally(result.tally, into.tally);
    into.failed = into.failed || result.failed;
    into.printedAny = into.printedAny || result.printedAny;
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
