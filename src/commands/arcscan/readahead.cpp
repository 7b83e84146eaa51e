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

void ReadAhead::Add(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    wake_.notify_one();
}

void ReadAhead::Reached(std::size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index <= reached_ && reached_ != 0) return;
        reached_ = index;
    }
    wake_.notify_one();
}

void ReadAhead::Announce() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return stopping_ || (announced_ < paths_.size() && announced_ < reached_ + depth_);
        });
        if (stopping_) return;
        // A file the listing has passed needs no announcing.
        if (announced_ < reached_) announced_ = reached_;
        if (announced_ >= paths_.size()) continue;
        const std::string path = paths_[announced_++];
        lock.unlock();
        dossupport::AnnounceFileStart(path, bytes_);
        lock.lock();
    }
}

}  // namespace scan
