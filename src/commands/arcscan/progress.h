// A long run's progress on a terminal: one line at the foot of standard
// error (files and bytes done, archives per second, the time left), drawn
// a few times a second by a thread of its own and cleared at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "options.h"
#include "output.h"

namespace scan {

// What the line shows.
struct ProgressCounts {
    std::uint64_t filesDone = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t archivesDone = 0;
    double seconds = 0;       // since the run began
    bool totalKnown = false;  // every file of the run has been counted
    std::uint64_t filesTotal = 0;
    std::uint64_t bytesTotal = 0;
};

// The line for `counts`, at most `width` characters: the time left only
// once the run's bytes are all known and some are done.
std::string ProgressText(const ProgressCounts& counts, std::size_t width);

class Progress final : public TerminalFoot {
public:
    // Whether a run with `options` shows its progress: standard error a
    // terminal that takes the line's clearing, and no -q.
    static bool Wanted(const Options& options);

    // Starts the line: `errors` (and `out` too when it writes to a
    // terminal) clear it before each write. The run's files are counted
    // meanwhile, from the names of `options`, for the time left.
    Progress(const Options& options, BufferedOutput& out, BufferedOutput& errors);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A file examined: its size and whether it held an archive. Any thread.
    void FileDone(std::uint64_t bytes, bool archive) {
        filesDone_.fetch_add(1, std::memory_order_relaxed);
        bytesDone_.fetch_add(bytes, std::memory_order_relaxed);
        if (archive) archivesDone_.fetch_add(1, std::memory_order_relaxed);
    }

    // Ends the line and clears it; the outputs write as before.
    void Stop();

    void BeforeWrite() override;
    void AfterWrite(bool atLineStart) override;

private:
    void Run();
    // Adds the regular files under the names of the run to the totals;
    // false when some cannot be known ahead (a list, standard input) or
    // the run ended first.
    bool CountAhead();
    friend struct AheadCount;
    // Draws the line when its time has come. On the line's thread.
    void DrawWhenDue();

    const Options& options_;
    BufferedOutput& out_;
    BufferedOutput& errors_;
    bool outHooked_ = false;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point nextDraw_;

    std::atomic<std::uint64_t> filesDone_{0};
    std::atomic<std::uint64_t> bytesDone_{0};
    std::atomic<std::uint64_t> archivesDone_{0};
    // The count ahead, on the line's thread only.
    bool totalKnown_ = false;
    std::uint64_t filesTotal_ = 0;
    std::uint64_t bytesTotal_ = 0;

    std::mutex terminal_;     // held from BeforeWrite to AfterWrite, and while the line is drawn
    bool shown_ = false;      // the line is on the terminal
    bool atLineStart_ = true;  // the last write ended a line

    std::mutex stopping_;
    std::condition_variable stop_;
    bool stopped_ = false;
    std::atomic<bool> ending_{false};  // read by the count ahead
    std::thread thread_;
};

}  // namespace scan
