// The progress line: its text, and on a terminal a line that other lines
// never run into and that is gone at the end; nothing of it elsewhere.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "arcscan_command.h"
#include "progress.h"

namespace {

using namespace arcscan_testing;

struct TextCase {
    const char* what;
    scan::ProgressCounts counts;
    std::size_t width;
    const char* expected;
};

scan::ProgressCounts Counts(std::uint64_t files, std::uint64_t bytes, std::uint64_t archives, double seconds,
                            bool totalKnown = false, std::uint64_t filesTotal = 0, std::uint64_t bytesTotal = 0) {
    scan::ProgressCounts counts;
    counts.filesDone = files;
    counts.bytesDone = bytes;
    counts.archivesDone = archives;
    counts.seconds = seconds;
    counts.totalKnown = totalKnown;
    counts.filesTotal = filesTotal;
    counts.bytesTotal = bytesTotal;
    return counts;
}

TEST(ProgressTextTest, SaysWhatIsDoneAndWhatIsLeftWhenKnown) {
    const TextCase cases[] = {
        {"nothing yet", Counts(0, 0, 0, 0), 80, "arcscan: 0 files, 0 B"},
        {"no total", Counts(1, 999, 1, 0.5), 80, "arcscan: 1 file, 999 B, 2 archives/s"},
        {"grouped and scaled", Counts(12345, 406000000, 3100, 10), 80, "arcscan: 12,345 files, 406.0 MB, 310 archives/s"},
        {"total, too early to say the time left", Counts(10, 1000, 5, 0.5, true, 40, 4000), 80,
         "arcscan: 10 of 40 files, 1.0 KB of 4.0 KB, 10 archives/s"},
        {"total and the time left", Counts(24840, 203000000, 1000, 3, true, 24840 * 2, 406000000), 100,
         "arcscan: 24,840 of 49,680 files, 203.0 MB of 406.0 MB, 333 archives/s, 0:03 left"},
        {"hours left", Counts(1, 1000000, 1, 10, true, 1000, 10000000000), 80,
         "arcscan: 1 of 1,000 files, 1.0 MB of 10.0 GB, 0 archives/s, 27:46:30 left"},
        // Files that came after the count (or were never in it): no total.
        {"more done than counted", Counts(5, 5000, 5, 2, true, 4, 4000), 80, "arcscan: 5 files, 5.0 KB, 2 archives/s"},
        {"a narrow terminal", Counts(12345, 406000000, 3100, 10), 20, "arcscan: 12,345 fil"},
        {"no width at all", Counts(1, 1, 1, 1), 0, ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(scan::ProgressText(c.counts, c.width), c.expected) << c.what;
    }
}

struct TerminalRun {
    std::string terminal;  // what standard error wrote, as the terminal got it
    std::string out;
    int exitCode = -1;
    std::string noTerminal;  // why no pseudo-terminal could be had, or empty
};

// What standard input gets: each piece after its pause; then it is closed.
using Feed = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

// Runs arcscan with `arguments`, standard error on a pseudo-terminal,
// standard output into a file and standard input a pipe fed by `feed`.
TerminalRun WithErrorsOnATerminal(const TempDir& dir, const std::vector<std::string>& arguments, const Feed& feed) {
    TerminalRun run;
    int input[2];
    if (pipe(input) != 0) {
        run.noTerminal = std::strerror(errno);
        return run;
    }
    const std::string outPath = dir.path() + "/out.txt";
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) {
        run.noTerminal = std::strerror(errno);
        close(input[0]);
        close(input[1]);
        return run;
    }
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(input[0], STDIN_FILENO) < 0) _exit(126);
        close(input[1]);
        std::vector<std::string> argv = {kArcscan};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(&arg[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(input[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto nextPiece = std::chrono::steady_clock::now() + (feed.empty() ? std::chrono::milliseconds(0) : feed[0].first);
    std::size_t fed = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fed <= feed.size() && std::chrono::steady_clock::now() >= nextPiece) {
            if (fed == feed.size()) {
                close(input[1]);
            } else {
                const std::string& piece = feed[fed].second;
                EXPECT_EQ(write(input[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
                if (fed + 1 < feed.size()) nextPiece += feed[fed + 1].first;
            }
            ++fed;
        }
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0) {
            run.terminal.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO: the child closed the terminal
        }
    }
    if (fed <= feed.size()) close(input[1]);
    close(master);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outPath);
    return run;
}

// The lines a terminal shows at the end of `stream`: a carriage return
// goes back to the line's start, ESC [ K clears the rest of the line.
std::string Shown(const std::string& stream) {
    std::string shown;
    std::string line;
    std::size_t column = 0;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        const char c = stream[at];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            shown += line + "\n";
            line.clear();
            column = 0;
        } else if (stream.compare(at, 3, "\x1B[K") == 0) {
            line.resize(column);
            at += 2;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    return shown + line;
}

// Names come slowly: the line shows the files done while the run waits,
// a message clears it and it is drawn again below. At the end the terminal
// shows just what a pipe gets, and the output is the same.
TEST(ProgressTerminalTest, ShowsTheRunBetweenTheMessagesThenLeavesOnlyThem) {
    TempDir dir;
    using std::chrono::milliseconds;
    const Feed names = {{milliseconds(0), FixturePath("ZIPBASIC.ZIP") + "\n"},
                        {milliseconds(700), "nosuch.zip\n"},
                        {milliseconds(700), FixturePath("ARCBASIC.ARC") + "\nNOSUCH2.ZIP\n"}};
    const std::vector<std::string> arguments = {"-j", "2", "--files-from", "-"};
    const TerminalRun shown = WithErrorsOnATerminal(dir, arguments, names);
    if (!shown.noTerminal.empty()) GTEST_SKIP() << "no pseudo-terminal (" << shown.noTerminal << ")";

    std::string list;
    for (const auto& piece : names) list += piece.second;
    WriteFile(dir.path() + "/list", list);
    std::vector<std::string> piped = {"/bin/sh", "-c", "cat list | \"$0\" \"$@\"", kArcscan};
    piped.insert(piped.end(), arguments.begin(), arguments.end());
    const RunResult reference = testing_support::Run(piped, InDirectory(dir.path()));
    EXPECT_EQ(reference.err.find('\r'), std::string::npos);
    EXPECT_EQ(reference.err.find('\x1B'), std::string::npos);

    EXPECT_EQ(shown.exitCode, reference.exitCode);
    EXPECT_EQ(shown.out, reference.out);
    const std::size_t drawn = shown.terminal.find("\rarcscan: 1 file, 685 B, ");
    const std::size_t message = shown.terminal.find("\r\x1B[Karcscan: nosuch.zip: no such file or directory\n");
    ASSERT_NE(drawn, std::string::npos) << shown.terminal;
    ASSERT_NE(message, std::string::npos) << shown.terminal;
    EXPECT_LT(drawn, message);
    EXPECT_NE(shown.terminal.find("\rarcscan: 1 file, 685 B, ", message), std::string::npos) << shown.terminal;
    EXPECT_EQ(Shown(shown.terminal), reference.err) << shown.terminal;
}

// -q: no line at all, on a terminal too.
TEST(ProgressTerminalTest, QuietShowsNone) {
    TempDir dir;
    const TerminalRun shown = WithErrorsOnATerminal(
        dir, {"-q", "--files-from", "-"},
        {{std::chrono::milliseconds(0), FixturePath("ZIPBASIC.ZIP") + "\n"}, {std::chrono::milliseconds(700), ""}});
    if (!shown.noTerminal.empty()) GTEST_SKIP() << "no pseudo-terminal (" << shown.noTerminal << ")";
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.terminal, "");
}

}  // namespace
