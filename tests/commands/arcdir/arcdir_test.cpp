// The arcdir command as a user runs it: fixtures made by real archivers and
// by generators, the two messages, exit statuses, and hostile surroundings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace {

using namespace testing_support;

const std::string kArcdir = ARCDIR_PATH;
const std::string kNoName = "Please specify the name of an archive.\r\n";
const std::string kCannotOpen = "Unable to open specified archive.\r\n";

RunResult Arcdir(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    std::vector<std::string> argv = {kArcdir};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, options);
}

// Every fixture with an expected listing beside it (NAME.EXT.arcdir).
std::vector<std::string> FixturesWithListings() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FIXTURES_DIR)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".arcdir";
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
            names.push_back(file.substr(0, file.size() - suffix.size()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FixtureListingTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureListingTest, PrintsExactlyTheExpectedBytes) {
    const std::string& fixture = GetParam();
    const std::string expected = ReadFile(FixturePath(fixture + ".arcdir"));
    RunOptions options;
    options.cwd = FIXTURES_DIR;
    const RunResult result = Arcdir({fixture}, options);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.exitCode, expected == kCannotOpen ? 1 : 0);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureListingTest, ::testing::ValuesIn(FixturesWithListings()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return TestNameOf(info.param); });

class CommandTest : public ::testing::Test {
protected:
    TempDir dir;
    RunOptions InDir() const { return InDirectory(dir.path()); }
};

TEST_F(CommandTest, MissingNameGivesItsMessage) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"   "}, {"\t"}, {"", ""}}) {
        const RunResult result = Arcdir(arguments, InDir());
        EXPECT_EQ(result.out, kNoName);
        EXPECT_EQ(result.exitCode, 2);
    }
}

TEST_F(CommandTest, UnusableArchivesGiveTheOtherMessage) {
    dir.Write("NOTES", "text");
    dir.Write("BAD.ZIP", "not a zip");
    dir.Write("EMPTY.ZIP", "");
    dir.Write("TEST.ZIP", ZipOf({"A.TXT"}));
    mkdir((dir.path() + "/DIR.ZIP").c_str(), 0755);
    mkfifo((dir.path() + "/FIFO.ZIP").c_str(), 0644);  // must not block
    for (const std::string& name : std::vector<std::string>{"NOTES", "BAD.ZIP", "EMPTY.ZIP", "MISSING.ZIP", "DIR.ZIP", "FIFO.ZIP",
                                    "test.zip\t", std::string(4000, 'A') + ".ZIP"}) {
        const RunResult result = Arcdir({name}, InDir());
        EXPECT_EQ(result.out, kCannotOpen) << name;
        EXPECT_EQ(result.exitCode, 1) << name;
    }
}

TEST_F(CommandTest, NamesResolveAsOnDos) {
    dir.Write("test.zip", ZipOf({"LOWER.TXT"}));
    dir.Write("my archive.zip", ZipOf({"SPACED.TXT"}));
    std::filesystem::create_directories(dir.path() + "/Old");
    dir.Write("Old/Games.Zip", ZipOf({"GAME.EXE"}));
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"test"}, "LOWER.TXT       "},
        {{"  test.zip  "}, "LOWER.TXT       "},
        {{"my", "archive.zip"}, "SPACED.TXT      "},
        {{"my archive.zip"}, "SPACED.TXT      "},
        {{"old/games.zip"}, "GAME.EXE        "},
        {{dir.path() + "/Old/Games.Zip"}, "GAME.EXE        "},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcdir(c.arguments, InDir());
        EXPECT_EQ(result.out, c.out) << c.arguments[0];
        EXPECT_EQ(result.exitCode, 0) << c.arguments[0];
    }
}

TEST_F(CommandTest, ExactNameWinsOverOtherCases) {
    dir.Write("data.zip", ZipOf({"LOWER"}));
    dir.Write("DATA.ZIP", ZipOf({"UPPER"}));
    EXPECT_EQ(Arcdir({"data.zip"}, InDir()).out, "UPPER           ");
}

TEST_F(CommandTest, NameBytesArePassedThroughWhenPiped) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    dir.Write("BYTES.ZIP", ZipOf({"\x1B]0;owned\x07", every.substr(0, 12), std::string("\x1B[2J\x1B[31m", 9)}));
    const RunResult result = Arcdir({"BYTES.ZIP"}, InDir());
    EXPECT_EQ(result.out, std::string("\x1B]0;owned\x07      ") + every.substr(0, 12) + "    " +
                              std::string("\x1B[2J\x1B[31m       "));
}

TEST_F(CommandTest, WriteErrorsAreReported) {
    dir.Write("T.ZIP", ZipOf({"A.TXT"}));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"T.ZIP"}, {}, {"MISSING.ZIP"}}) {
        RunOptions options = InDir();
        options.stdoutPath = "/dev/full";
        const RunResult result = Arcdir(arguments, options);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("arcdir: write error: ", 0), 0u) << result.err;
    }
    RunOptions closed = InDir();
    closed.closeStdout = true;
    const RunResult result = Arcdir({"T.ZIP"}, closed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("arcdir: write error: ", 0), 0u) << result.err;
}

TEST_F(CommandTest, ClosedStandardInputDoesNotGiveTheArchiveHandleZero) {
    dir.Write("T.ZIP", ZipOf({"A.TXT", "B.TXT"}));
    RunOptions options = InDir();
    options.closeStdin = true;
    const RunResult result = Arcdir({"T.ZIP"}, options);
    EXPECT_EQ(result.out, "A.TXT           B.TXT           ");
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CommandTest, ListingLeavesTheArchiveUntouched) {
    const std::string path = dir.Write("T.ZIP", ZipOf({"A.TXT", "B.TXT"}));
    // Read-only, and arcdir run as a user other than the owner (root may
    // write any file): an open for writing would fail.
    chmod(path.c_str(), 0444);
    chmod(dir.path().c_str(), 0755);
    struct stat before {};
    stat(path.c_str(), &before);
    const std::string bytes = ReadFile(path);
    RunOptions options = InDir();
    options.unprivileged = true;
    const RunResult result = Arcdir({"T.ZIP"}, options);
    if (result.exitCode == kCannotDropPrivileges) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.out, "A.TXT           B.TXT           ");
    EXPECT_EQ(result.exitCode, 0);
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

}  // namespace
