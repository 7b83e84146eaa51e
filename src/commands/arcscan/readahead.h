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
    // Returns the file's index for Reached.
    std::size_t Add(const std::string& path);
    // The listing has reached the file added `index`-th (from 0).
    void Reached(std::size_t index);

private:
    void Announce();

    const std::size_t depth_;
    const std::int64_t bytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> paths_;
    // Files found in the cache one after another before the thread stops.
    static constexpr std::size_t kCachedBeforeGivingUp = 32;

    std::size_t announced_ = 0;
    std::size_t reached_ = 0;
    std::size_t cachedInARow_ = 0;
    bool idle_ = false;  // the thread waits for work
    // False once the thread has given up: the listing then pays nothing.
    std::atomic<bool> announcing_{true};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace scan
