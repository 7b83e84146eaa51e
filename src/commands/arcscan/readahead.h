// Keeps a collection on a slow device busy: while one archive is listed, a
// thread tells the system that the next ones' first bytes will be read soon,
// so that their reads run in parallel with the listing. Output and results
// do not depend on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scan {

class ReadAhead {
public:
    // `depth`: how many files ahead of the one listed are announced;
    // `bytes`: how much of each file's start.
    explicit ReadAhead(std::size_t depth = 64, std::int64_t bytes = 64 * 1024);
    ~ReadAhead();  // stops the thread
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Files to be listed, in the order they will be; the list may grow.
    // Returns the file's index for Reached (0 while the thread has given
    // up). From one thread.
    std::size_t Add(const std::string& path);
    // The listing has reached the file added `index`-th (from 0).
    void Reached(std::size_t index);

private:
    void Announce();
    // Given up: waits, looking at a file now and then, until one is not in
    // the cache (true: announce again) or the run ends (false). Under the
    // lock.
    bool LookAtFilesNow(std::unique_lock<std::mutex>& lock);

    const std::size_t depth_;
    const std::int64_t bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> paths_;  // the files added from index firstIndex_
    std::size_t firstIndex_ = 0;
    // Files found in the cache one after another before the thread gives
    // up announcing.
    static constexpr std::size_t kCachedBeforeGivingUp = 32;
    // Once it has given up, one file in so many added is looked at: a
    // collection warm at its start may be cold further on, and announcing
    // starts again at the first file found not in the cache.
    static constexpr std::size_t kAddedBetweenLooks = 1024;

    std::size_t announced_ = 0;  // the next index to announce
    std::size_t reached_ = 0;
    std::size_t cachedInARow_ = 0;
    bool idle_ = false;  // the thread waits for work
    // False while the thread has given up: the listing then pays next to
    // nothing (a count, and a name kept once in kAddedBetweenLooks).
    std::atomic<bool> announcing_{true};
    std::size_t addedSinceLook_ = 0;  // Add's own
    std::string toLookAt_;            // the file to look at, while given up
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace scan
