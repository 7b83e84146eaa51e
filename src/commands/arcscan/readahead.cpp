// The read-ahead thread of a run over many archives.
#include "readahead.h"

#include "dossupport.h"

namespace scan {

ReadAhead::ReadAhead(std::size_t depth, std::int64_t bytes)
    : depth_(depth), bytes_(bytes), thread_([this] { Announce(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::size_t ReadAhead::Add(const std::string& path) {
    if (!announcing_.load(std::memory_order_relaxed)) {
        if (++addedSinceLook_ < kAddedBetweenLooks) return 0;
        addedSinceLook_ = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            toLookAt_ = path;
        }
        wake_.notify_one();
        return 0;
    }
    std::size_t index = 0;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        index = firstIndex_ + paths_.size();
        paths_.push_back(path);
        wake = idle_;  // waking a busy thread would only cost a system call
    }
    if (wake) wake_.notify_one();
    return index;
}

void ReadAhead::Reached(std::size_t index) {
    if (!announcing_.load(std::memory_order_relaxed)) return;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index <= reached_) return;
        reached_ = index;
        wake = idle_;
    }
    if (wake) wake_.notify_one();
}

void ReadAhead::Announce() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        idle_ = true;
        wake_.wait(lock, [this] {
            return stopping_ || (announced_ < firstIndex_ + paths_.size() && announced_ < reached_ + depth_);
        });
        idle_ = false;
        if (stopping_) return;
        // A file the listing has passed needs no announcing.
        if (announced_ < reached_) announced_ = reached_;
        if (announced_ < firstIndex_) announced_ = firstIndex_;
        if (announced_ >= firstIndex_ + paths_.size()) continue;
        const std::string path = paths_[announced_++ - firstIndex_];
        lock.unlock();
        const bool cached = dossupport::AnnounceFileStart(path, bytes_);
        lock.lock();
        // A cache that already holds file after file gains nothing from the
        // announcing, which would only cost a warm run its system calls.
        cachedInARow_ = cached ? cachedInARow_ + 1 : 0;
        if (cachedInARow_ >= kCachedBeforeGivingUp && !LookAtFilesNow(lock)) return;
    }
}

bool ReadAhead::LookAtFilesNow(std::unique_lock<std::mutex>& lock) {
    announcing_.store(false, std::memory_order_relaxed);
    firstIndex_ += paths_.size();
    paths_.clear();
    paths_.shrink_to_fit();
    toLookAt_.clear();
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !toLookAt_.empty(); });
        if (stopping_) return false;
        const std::string path = std::move(toLookAt_);
        toLookAt_.clear();
        lock.unlock();
        const bool cached = dossupport::AnnounceFileStart(path, bytes_);
        lock.lock();
        if (!cached) break;
    }
    // Cold again: the files added from now on are announced. (A name that
    // Add kept as the thread gave up goes: it was listed long since.)
    firstIndex_ += paths_.size();
    paths_.clear();
    // The listing is about where the files added from now on begin: they
    // are announced as they come, as many ahead as at the start.
    if (reached_ < firstIndex_) reached_ = firstIndex_;
    cachedInARow_ = 0;
    announcing_.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace scan
