// A long run's progress on a terminal.
#include "progress.h"

#include <ftw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "run.h"

namespace scan {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(250);
// Seconds of a run before the time left is guessed: the first files'
// speed says little.
constexpr double kLeastSecondsForTimeLeft = 1.0;

constexpr const char kClearLine[] = "\r\x1B[K";

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// A size to a tenth of its unit (units of 1000 bytes, as disks are sold).
std::string Amount(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// Seconds as "M:SS" or "H:MM:SS".
std::string Duration(double seconds) {
    const std::uint64_t whole = seconds < 1e12 ? static_cast<std::uint64_t>(seconds + 0.5) : 999999999999u;
    char text[48];
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600, whole / 60 % 60,
                      whole % 60);
    }
    return text;
}

// The terminal's width on standard error; 80 when it does not say.
std::size_t TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // the line is no output of the run's: a failure is not reported
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

std::string ProgressText(const ProgressCounts& counts, std::size_t width) {
    const bool withTotal = counts.totalKnown && counts.filesDone <= counts.filesTotal;
    std::string text = std::string(kProgram) + ": " + Grouped(counts.filesDone);
    if (withTotal) text += " of " + Grouped(counts.filesTotal);
    text += counts.filesDone == 1 && !withTotal ? " file, " : " files, ";
    text += Amount(counts.bytesDone);
    if (withTotal && counts.bytesDone <= counts.bytesTotal) text += " of " + Amount(counts.bytesTotal);
    if (counts.seconds > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(counts.archivesDone) / counts.seconds);
        text += std::string(", ") + rate + " archives/s";
    }
    if (withTotal && counts.seconds >= kLeastSecondsForTimeLeft && counts.bytesDone > 0 &&
        counts.bytesDone <= counts.bytesTotal) {
        const double left = static_cast<double>(counts.bytesTotal - counts.bytesDone) * counts.seconds /
                            static_cast<double>(counts.bytesDone);
        text += ", " + Duration(left) + " left";
    }
    // A line as wide as the terminal would wrap, and the clearing then
    // misses its first part.
    if (width == 0) return std::string();
    if (text.size() > width - 1) text.resize(width - 1);
    return text;
}

bool Progress::Wanted(const Options& options) {
    if (options.quiet || isatty(STDERR_FILENO) == 0) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

Progress::Progress(const Options& options, BufferedOutput& out, BufferedOutput& errors)
    : options_(options), out_(out), errors_(errors), nextDraw_(start_ + kRefresh) {
    errors_.SetFoot(this);
    if (isatty(STDOUT_FILENO) != 0) {
        out_.SetFoot(this);
        outHooked_ = true;
    }
    thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() { Stop(); }

void Progress::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopping_);
        stopped_ = true;
        ending_.store(true);
    }
    stop_.notify_all();
    thread_.join();
    errors_.SetFoot(nullptr);
    if (outHooked_) out_.SetFoot(nullptr);
    std::lock_guard<std::mutex> lock(terminal_);
    if (shown_) WriteAll(STDERR_FILENO, kClearLine);
    shown_ = false;
}

void Progress::BeforeWrite() {
    terminal_.lock();
    if (shown_) WriteAll(STDERR_FILENO, kClearLine);
    shown_ = false;
}

void Progress::AfterWrite(bool atLineStart) {
    atLineStart_ = atLineStart;
    terminal_.unlock();
}

void Progress::DrawWhenDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextDraw_) return;
    nextDraw_ = now + kRefresh;
    ProgressCounts counts;
    counts.filesDone = filesDone_.load(std::memory_order_relaxed);
    counts.bytesDone = bytesDone_.load(std::memory_order_relaxed);
    counts.archivesDone = archivesDone_.load(std::memory_order_relaxed);
    counts.seconds = std::chrono::duration<double>(now - start_).count();
    counts.totalKnown = totalKnown_;
    counts.filesTotal = filesTotal_;
    counts.bytesTotal = bytesTotal_;
    const std::string text = ProgressText(counts, TerminalWidth());
    std::lock_guard<std::mutex> lock(terminal_);
    // Over a line another output has begun, the line would run into it:
    // it waits for that line's end.
    if (!atLineStart_ || text.empty()) return;
    WriteAll(STDERR_FILENO, "\r" + text + "\x1B[K");
    shown_ = true;
}

void Progress::Run() {
    totalKnown_ = CountAhead();
    std::unique_lock<std::mutex> lock(stopping_);
    while (!stopped_) {
        lock.unlock();
        DrawWhenDue();
        lock.lock();
        stop_.wait_until(lock, nextDraw_, [this] { return stopped_; });
    }
}

// The count ahead's state, for nftw's callback (which takes no argument of
// the caller's).
struct AheadCount {
    Progress* progress;
    static thread_local AheadCount* current;

    static int Visit(const char* path, const struct stat* info, int type, FTW*) {
        Progress& progress = *current->progress;
        if (progress.ending_.load()) return 1;
        struct stat target {};
        if (type == FTW_SL && stat(path, &target) == 0) info = &target;  // a link to a file: the file is examined
        if ((type == FTW_F || type == FTW_SL) && S_ISREG(info->st_mode)) {
            ++progress.filesTotal_;
            progress.bytesTotal_ += static_cast<std::uint64_t>(info->st_size);
        }
        progress.DrawWhenDue();
        return 0;
    }
};

thread_local AheadCount* AheadCount::current = nullptr;

bool Progress::CountAhead() {
    if (!options_.filesFrom.empty()) return false;
    AheadCount count{this};
    AheadCount::current = &count;
    constexpr int kMostOpenDirectories = 16;
    for (const std::string& name : options_.archives) {
        if (name == "-") return false;
        std::string path;
        struct stat info {};
        int error = 0;
        if (!LocateName(name, path, info, error)) continue;
        if (S_ISREG(info.st_mode)) {
            ++filesTotal_;
            bytesTotal_ += static_cast<std::uint64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode) && options_.recursive) {
            // The walk goes into a directory named through a link, as the
            // scan's does: the slash makes the link's target the root.
            if (path.back() != '/') path += '/';
            nftw(path.c_str(), AheadCount::Visit, kMostOpenDirectories, FTW_PHYS);
        }
        if (ending_.load()) return false;
        DrawWhenDue();
    }
    return true;
}

}  // namespace scan
