// arcscan -j: files examined by several workers give the output of one
// worker, byte for byte and in the same order (records, tables, messages,
// the summary and the exit status), whatever the options; an interrupt, a
// failed write, a slow list and standard input behave as with one worker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "arcscan_command.h"
#include "jobs.h"
#include "output.h"
#include "test_support.h"

namespace {

using namespace arcscan_testing;

// Runs the command with -j 1, 2 and 4 and holds the others to the first.
// Returns the run with one worker.
RunResult SameWithEveryWorkerCount(const std::vector<std::string>& arguments, const RunOptions& options,
                                   const std::string& label) {
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), arguments.begin(), arguments.end());
    const RunResult single = Arcscan(one, options);
    for (const char* workers : {"2", "4"}) {
        std::vector<std::string> several = {"--jobs", workers};
        several.insert(several.end(), arguments.begin(), arguments.end());
        const RunResult result = Arcscan(several, options);
        EXPECT_EQ(result.exitCode, single.exitCode) << label << " -j " << workers;
        EXPECT_TRUE(result.out == single.out) << label << " -j " << workers << ": standard output differs";
        EXPECT_EQ(result.err, single.err) << label << " -j " << workers;
    }
    return single;
}

// The option sets a run is compared under: JSON and the table (with the
// blank lines between tables), patterns and their notes, --test and
// --describe (member data read), --hash, --all, -q.
const std::vector<std::vector<std::string>> kOptionSets = {
    {"--json"},
    {},
    {"--json", "--test", "--hash", "-a"},
    {"--test", "--describe", "-p", "*.TXT"},
    {"--json", "-p", "NO MATCH", "-q"},
};

// Every file under the fixtures, in byte order, as a path from there.
std::vector<std::string> EveryFixtureFile() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FIXTURES_DIR)) {
        if (entry.is_regular_file()) {
            files.push_back(std::filesystem::relative(entry.path(), FIXTURES_DIR).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ArcscanJobsTest, TheFixtureTreeWalkedGivesTheSameOutput) {
    RunOptions options;
    options.cwd = FIXTURES_DIR;
    options.timeoutSeconds = 120;
    for (const std::vector<std::string>& set : kOptionSets) {
        std::vector<std::string> arguments = set;
        arguments.insert(arguments.end(), {"-r", "."});
        const RunResult single = SameWithEveryWorkerCount(arguments, options, "-r " + ::testing::PrintToString(set));
        EXPECT_FALSE(single.out.empty());
        EXPECT_EQ(single.exitCode, 1);  // the tree holds damaged archives
    }
}

TEST(ArcscanJobsTest, EveryFixtureNamedGivesTheSameOutput) {
    RunOptions options;
    options.cwd = FIXTURES_DIR;
    options.timeoutSeconds = 120;
    const std::vector<std::string> files = EveryFixtureFile();
    ASSERT_GT(files.size(), 100u);
    for (const std::vector<std::string>& set : kOptionSets) {
        std::vector<std::string> arguments = set;
        arguments.insert(arguments.end(), files.begin(), files.end());
        SameWithEveryWorkerCount(arguments, options, ::testing::PrintToString(set));
    }
}

// A tree with what a walk meets besides archives, and archives whose
// output is far larger than what a worker hands over at once, listed while
// the ones before them wait their turn.
class ArcscanJobsTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"tree", "tree/a", "tree/b", "tree/b/c", "tree/locked"}) {
            mkdir((dir.path() + "/" + folder).c_str(), 0755);
        }
        std::vector<std::pair<std::string, std::string>> members;
        for (int i = 0; i < 3000; ++i) members.emplace_back("MEMBER" + std::to_string(i) + ".TXT", "x");
        dir.Write("tree/a/BIG1.ZIP", ZipArchive(members));
        dir.Write("tree/b/c/BIG2.ZIP", ZipArchive(members));
        for (const char* fixture : {"ZIPBASIC.ZIP", "LZH0.LZH", "ARJDOS.ARJ", "ZOOBASIC.ZOO", "ARCBASIC.ARC", "ZIPCUTHDR.ZIP"}) {
            dir.Write(std::string("tree/a/") + fixture, ReadFile(FixturePath(fixture)));
            dir.Write(std::string("tree/b/") + fixture, ReadFile(FixturePath(fixture)));
        }
        dir.Write("tree/a/notes.txt", "not an archive\n");
        dir.Write("tree/a/flip.zip", "Q" + ReadFile(FixturePath("ZIPBASIC.ZIP")).substr(1, 300));
        dir.Write("tree/locked/X.ZIP", ReadFile(FixturePath("ZIPBASIC.ZIP")));
        chmod((dir.path() + "/tree/locked").c_str(), 0);
        symlink("../a/BIG1.ZIP", (dir.path() + "/tree/b/link.zip").c_str());
        symlink("nowhere", (dir.path() + "/tree/b/dangling.zip").c_str());
        mkfifo((dir.path() + "/tree/b/fifo").c_str(), 0644);
    }
    void TearDown() override { chmod((dir.path() + "/tree/locked").c_str(), 0755); }

    RunOptions InDir() const {
        RunOptions options;
        options.cwd = dir.path();
        options.timeoutSeconds = 60;
        return options;
    }

    TempDir dir;
};

TEST_F(ArcscanJobsTreeTest, ACollectionWithLargeArchivesGivesTheSameOutput) {
    for (const std::vector<std::string>& set : kOptionSets) {
        std::vector<std::string> arguments = set;
        arguments.insert(arguments.end(), {"-r", "tree", "tree/a/ZIPBASIC.ZIP", "missing.zip", "tree/b"});
        const RunResult single = SameWithEveryWorkerCount(arguments, InDir(), ::testing::PrintToString(set));
        EXPECT_EQ(single.exitCode, 1);
    }
    // A directory that cannot be read, as a user who may not read it (the
    // test's user may be root).
    RunOptions options = InDir();
    options.unprivileged = true;
    chmod(dir.path().c_str(), 0755);
    const RunResult single = SameWithEveryWorkerCount({"--json", "-r", "tree"}, options, "unprivileged");
    if (single.exitCode != kCannotDropPrivileges) {
        EXPECT_NE(single.err.find("arcscan: tree/locked: permission denied\n"), std::string::npos) << single.err;
    }
}

// More units than the workers keep in flight behind a slow first one (a
// walk of 30,000 entries none of which matches): the queue fills, and the
// units behind it end long before it and wait with their output, those of
// more than a unit may hold (about 300 KiB of JSON each) waiting to hand
// over.
TEST_F(ArcscanJobsTreeTest, ManyUnitsBehindASlowFirstOneKeepTheirOrder) {
    mkdir((dir.path() + "/queue").c_str(), 0755);
    std::vector<std::pair<std::string, std::string>> slow, medium;
    for (int i = 0; i < 30000; ++i) slow.emplace_back("SKIP" + std::to_string(i) + ".TXT", "x");
    for (int i = 0; i < 1200; ++i) medium.emplace_back("PART" + std::to_string(i) + ".DAT", "y");
    dir.Write("queue/A000.ZIP", ZipArchive(slow));
    const std::string mediumZip = ZipArchive(medium);
    char name[32];
    for (int i = 1; i <= 12; ++i) {
        std::snprintf(name, sizeof name, "queue/B%03d.ZIP", i);
        dir.Write(name, mediumZip);
    }
    const std::string small = ReadFile(FixturePath("ZIPBASIC.ZIP"));
    const std::string damaged = ReadFile(FixturePath("ZIPCUTHDR.ZIP"));
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "queue/C%03d.ZIP", i);
        dir.Write(name, i % 7 == 3 ? damaged : small);
    }
    const RunResult single = SameWithEveryWorkerCount({"--json", "-p", "*.DAT", "-r", "queue"}, InDir(), "queue");
    EXPECT_EQ(single.exitCode, 1);  // the damaged copies
    EXPECT_NE(single.out.find("queue/B012.ZIP"), std::string::npos);
    // A walk's archives without a match are counted in one note: A000 and
    // the 257 whole copies of ZIPBASIC.ZIP.
    EXPECT_NE(single.err.find("arcscan: 258 archives have no entry matching *.DAT\n"), std::string::npos) << single.err;
}

// Names from a list: a file, standard input, NUL-separated.
TEST_F(ArcscanJobsTreeTest, ListsGiveTheSameOutput) {
    const std::string names = "tree/a/ZIPBASIC.ZIP\ntree/a/BIG1.ZIP\ntree/b/LZH0.LZH\nmissing.zip\ntree/a/notes.txt\n"
                              "tree/b/ZIPCUTHDR.ZIP\ntree/b/c/BIG2.ZIP\ntree/a/ARJDOS.ARJ\n";
    dir.Write("list.txt", names);
    std::string nulNames = names;
    std::replace(nulNames.begin(), nulNames.end(), '\n', '\0');
    dir.Write("nul.list", nulNames);
    SameWithEveryWorkerCount({"--json", "--files-from", "list.txt"}, InDir(), "list");
    SameWithEveryWorkerCount({"--files-from", "nul.list", "-0"}, InDir(), "NUL list");
    RunOptions options = InDir();
    options.cwd.clear();
    const std::string command = "cd '" + dir.path() + "' && cat list.txt | exec \"$0\" \"$@\"";
    RunResult single;
    for (const char* workers : {"1", "2", "4"}) {
        const RunResult result = testing_support::Run({"/bin/sh", "-c", command, kArcscan, "-j", workers, "--json", "--files-from", "-"});
        if (std::string(workers) == "1") {
            single = result;
            continue;
        }
        EXPECT_EQ(result.exitCode, single.exitCode) << workers;
        EXPECT_TRUE(result.out == single.out) << workers;
        EXPECT_EQ(result.err, single.err) << workers;
    }
    EXPECT_NE(single.out.find("\"archive\":\"tree/b/c/BIG2.ZIP\""), std::string::npos);
}

// A list piped slowly is answered as it comes, with workers too: the
// second name is given only once the first archive's record is out.
TEST_F(ArcscanJobsTreeTest, ASlowListIsAnsweredAsItComes) {
    const std::string script =
        "(echo tree/a/ZIPBASIC.ZIP; i=0; while ! grep -q '\"type\":\"archive\"' out.txt 2>/dev/null; do"
        "   i=$((i+1)); if [ $i -gt 100 ]; then echo late > late.txt; break; fi; sleep 0.05; done;"
        " echo tree/b/LZH0.LZH) | \"$0\" -j 4 --json -q --files-from - > out.txt; echo $? > status.txt";
    testing_support::Run({"/bin/sh", "-c", script, kArcscan}, InDir());
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/late.txt")) << "the records waited for the next name";
    const std::string out = ReadFile(dir.path() + "/out.txt");
    EXPECT_NE(out.find("\"archive\":\"tree/b/LZH0.LZH\""), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir.path() + "/status.txt"), "0\n");
}

// Standard input as an archive among others, from a pipe and from a file.
TEST_F(ArcscanJobsTreeTest, StandardInputAmongOtherNames) {
    for (const std::string& feed : {std::string("cat tree/a/LZH0.LZH | "), std::string("")}) {
        RunResult single;
        for (const char* workers : {"1", "4"}) {
            const std::string command = "cd '" + dir.path() + "' && " + feed + "exec \"$0\" -j " + workers +
                                        " --json tree/a/ZIPBASIC.ZIP - tree/b/c/BIG2.ZIP" +
                                        (feed.empty() ? " < tree/a/LZH0.LZH" : "");
            const RunResult result = testing_support::Run({"/bin/sh", "-c", command, kArcscan});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find("{\"type\":\"archive\",\"archive\":\"-\",\"kind\":\"lzh\""), std::string::npos);
            if (std::string(workers) == "1") {
                single = result;
            } else {
                EXPECT_TRUE(result.out == single.out) << feed;
                EXPECT_EQ(result.err, single.err) << feed;
            }
        }
    }
}

// --print takes one worker whatever -j says: the members' data as with -j 1.
TEST_F(ArcscanJobsTreeTest, PrintGivesTheSameOutput) {
    SameWithEveryWorkerCount({"--print", "*.TXT", "tree/a/ZIPBASIC.ZIP", "tree/b/LZH0.LZH", "tree/a/BIG1.ZIP"}, InDir(),
                             "--print");
}

// SIGINT while the first archive is written: it is finished, nothing after
// it is written (though workers may have listed it), no summary, 130.
TEST_F(ArcscanJobsTreeTest, AnInterruptFinishesTheArchiveBeingWrittenAndStops) {
    dir.Write("list.txt", "tree/a/BIG1.ZIP\ntree/a/ZIPBASIC.ZIP\ntree/b/c/BIG2.ZIP\ntree/b/LZH0.LZH\n");
    const std::string out = InterruptedInAWrite("-j 4 --json", InDir());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    std::size_t entries = 0, archives = 0;
    std::string last;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        last = out.substr(start, end - start);
        entries += last.rfind("{\"type\":\"entry\",\"archive\":\"tree/a/BIG1.ZIP\"", 0) == 0;
        archives += last.rfind("{\"type\":\"archive\"", 0) == 0;
        start = end + 1;
    }
    EXPECT_EQ(entries, 3000u);
    EXPECT_EQ(archives, 1u);
    EXPECT_EQ(last.rfind("{\"type\":\"archive\",\"archive\":\"tree/a/BIG1.ZIP\"", 0), 0u) << last;
    EXPECT_EQ(ReadFile(dir.path() + "/err.txt"), "arcscan: interrupted\n");
    EXPECT_EQ(ReadFile(dir.path() + "/status.txt"), "130\n");
}

// A failed write ends the run as with one worker; a closed pipe quietly.
TEST_F(ArcscanJobsTreeTest, AFailedWriteEndsTheRun) {
    RunOptions options = InDir();
    options.stdoutPath = "/dev/full";
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--json", "-r", "tree"}, {"-r", "tree"}}) {
        const RunResult result = SameWithEveryWorkerCount(arguments, options, arguments[0]);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("arcscan: write error: No space left on device\n"), std::string::npos) << result.err;
    }
    const RunResult closed =
        testing_support::Run({"/bin/bash", "-c", "'" + kArcscan + "' -j 4 --json -r tree | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            InDir());
    EXPECT_EQ(closed.out, "141\n");  // ended by SIGPIPE
}

// The scheduler itself, with units of the test's own: unit 0 does not end
// until the units behind it have run as far ahead as they may; then every
// unit's output must come out whole and in order.
struct HeldHeadRun {
    std::string output;
    int startedWhileHeld = 0;  // units begun before unit 0 ended
};

// How a unit writes its pieces: copied (Write), or in place where the sink
// gives room (Reserve, more than is kept, and Commit), as a listing writes
// its records.
enum class Writing { kCopied, kInPlace };

// `count` units on `workers` workers; unit i (from 1) writes `bytes` bytes in
// pieces of `piece` bytes, as a listing writes entry after entry. Unit 0 is
// held until `expectedAhead` units have started behind it (or 5 s have
// passed), and 100 ms more, in which no further unit may start.
HeldHeadRun RunBehindAHeldHead(std::size_t workers, std::size_t count, std::size_t bytes, int expectedAhead,
                               Writing writing = Writing::kCopied, std::size_t piece = 4096) {
    TempDir dir;
    const std::string path = dir.Write("out", "");
    HeldHeadRun run;
    std::atomic<int> started{0};
    {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        const int errorFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        BufferedOutput out(fd), errors(errorFd);
        const std::atomic<bool> interrupted{false};
        scan::OrderedJobs jobs(
            out, errors, workers,
            [&](std::size_t, const scan::Task& task, scan::Sink& sink, scan::TaskResult&) {
                if (task.title == "0") {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (started.load() < expectedAhead && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    run.startedWhileHeld = started.load();
                    sink.Write("0\n");
                    return;
                }
                ++started;
                std::string record = task.title + ":";
                record.resize(bytes - 1, 'x');
                record += '\n';
                for (std::size_t at = 0; at < record.size(); at += piece) {
                    const std::size_t length = std::min(piece, record.size() - at);
                    char* const room = writing == Writing::kInPlace ? sink.Reserve(length + 100) : nullptr;
                    if (room != nullptr) {
                        std::memcpy(room, record.data() + at, length);
                        sink.Commit(room + length);
                    } else {
                        sink.Write(record.data() + at, length);
                    }
                }
            },
            interrupted, nullptr);
        jobs.Parallel();
        for (std::size_t i = 0; i < count; ++i) {
            scan::Task task;
            task.title = std::to_string(i);
            jobs.Submit(std::move(task));
        }
        jobs.Drain();
        EXPECT_TRUE(out.Flush());
        close(fd);
        close(errorFd);
    }
    run.output = ReadFile(path);
    return run;
}

std::string ExpectedBehindAHeldHead(std::size_t count, std::size_t bytes) {
    std::string expected = "0\n";
    for (std::size_t i = 1; i < count; ++i) {
        std::string record = std::to_string(i) + ":";
        record.resize(bytes - 1, 'x');
        expected += record + '\n';
    }
    return expected;
}

TEST(OrderedJobsTest, SmallUnitsRunAheadOfAHeldOneAsFarAsTheQueueGoes) {
    const std::size_t workers = 2, bytes = 16;
    const int inFlight = static_cast<int>(scan::OrderedJobs::kInFlightPerWorker * workers);
    const std::size_t count = 3 * static_cast<std::size_t>(inFlight);
    // Every unit in flight behind the first starts, but those its worker
    // took with it; none past them.
    const int takenAtOnce = static_cast<int>(scan::OrderedJobs::kMostTakenAtOnce);
    const HeldHeadRun run = RunBehindAHeldHead(workers, count, bytes, inFlight - takenAtOnce);
    EXPECT_LE(run.startedWhileHeld, inFlight - 1);
    EXPECT_GE(run.startedWhileHeld, inFlight - takenAtOnce);
    EXPECT_TRUE(run.output == ExpectedBehindAHeldHead(count, bytes));
}

TEST(OrderedJobsTest, LargeUnitsStopOnceTheRunHoldsItsShare) {
    // 200 KiB a unit: below what one unit may hold, so that only the run's
    // share stops them: the units ended hold it, and a unit running when it
    // is reached waits to hand over.
    const std::size_t workers = 2, count = 60, bytes = 200 * 1024;
    const int share = static_cast<int>(scan::OrderedJobs::kMostHeldBytesPerWorker * workers / bytes);
    const int takenAtOnce = static_cast<int>(scan::OrderedJobs::kMostTakenAtOnce);
    const HeldHeadRun run = RunBehindAHeldHead(workers, count, bytes, share - takenAtOnce);
    EXPECT_LE(run.startedWhileHeld, share + takenAtOnce + static_cast<int>(workers));
    EXPECT_GE(run.startedWhileHeld, share - takenAtOnce);
    EXPECT_TRUE(run.output == ExpectedBehindAHeldHead(count, bytes));
}

TEST(ArcscanJobsOptionTest, TheCountIsANumberFromOne) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    };
    const std::string sample = FixturePath("SAMPLE.ZIP");
    const Case cases[] = {
        {{"-j", "3", sample}, 0, ""},
        {{"-j1", sample}, 0, ""},
        {{"--jobs=1024", sample}, 0, ""},
        {{"-j", "0", sample}, 2, "arcscan: option '-j' needs a number from 1 to 1024\n"},
        {{"--jobs", "1025", sample}, 2, "arcscan: option '--jobs' needs a number from 1 to 1024\n"},
        {{"--jobs=-1", sample}, 2, "arcscan: option '--jobs' needs a number from 1 to 1024\n"},
        {{"-j", "2x", sample}, 2, "arcscan: option '-j' needs a number from 1 to 1024\n"},
        {{"-j", "99999999999999999999999", sample}, 2, "arcscan: option '-j' needs a number from 1 to 1024\n"},
        {{sample, "-j"}, 2, "arcscan: option '-j' needs an argument\n"},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcscan(c.arguments, {});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << " " << c.arguments[1];
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.err) << c.arguments[0];
    }
}

}  // namespace

TEST(OrderedJobsTest, OutputWrittenInPlaceIsHeldWholeAndInOrder) {
    // Pieces that do not divide the held storage's sizes, so that a piece
    // is written in place across its growth and its hand-over; small units
    // and large ones.
    const std::size_t workers = 2;
    const int takenAtOnce = static_cast<int>(scan::OrderedJobs::kMostTakenAtOnce);
    struct Case {
        std::size_t count, bytes;
        int expectedAhead;
    };
    const Case cases[] = {
        {200, 700, 2 * takenAtOnce},
        {30, 200 * 1024, takenAtOnce},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const HeldHeadRun run = RunBehindAHeldHead(workers, c.count, c.bytes, c.expectedAhead, Writing::kInPlace, 3001);
        EXPECT_TRUE(run.output == ExpectedBehindAHeldHead(c.count, c.bytes));
    }
}
