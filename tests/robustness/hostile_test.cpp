// Hostile surroundings: a file that shrinks under the walk, names made of
// every byte and of terminal escape sequences, an archive past 2 GiB, the
// archive opened for reading only, and many archives at once, some damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "json_reader.h"

#include "archives.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Names = std::vector<std::string>;

const std::string kArcdir = ARCDIR_PATH;
const std::string kArcscan = ARCSCAN_PATH;

// One builder per kind: a whole archive of the given members.
struct Kind {
    const char* label;
    const char* fileName;
    std::function<std::string(const std::vector<std::pair<std::string, std::string>>&)> archive;
};

const Kind kKinds[] = {
    {"zip", "T.ZIP", ZipArchive},
    {"lzh",
     "T.LZH",
     [](const auto& members) {
         std::string bytes;
         for (const auto& [name, data] : members) bytes += LzhEntry(name, data);
         return bytes + LzhEnd();
     }},
    {"arc",
     "T.ARC",
     [](const auto& members) {
         std::string bytes;
         for (const auto& [name, data] : members) bytes += ArcEntry(name, data);
         return bytes + ArcEnd();
     }},
    {"zoo",
     "T.ZOO",
     [](const auto& members) {
         std::vector<ZooMember> zoo;
         for (const auto& [name, data] : members) zoo.push_back({name, data});
         return ZooArchive(zoo);
     }},
    {"arj", "T.ARJ", [](const auto& members) { return ArjArchive(members); }},
};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.label; }
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.label; }

struct Walk {
    Names names;  // the 12-byte buffer cut to the length
    std::int16_t openStatus = 0;
    std::int16_t endStatus = 0;
};

// Opens `name` and walks on; `between` runs after the opening, before the
// first step.
Walk WalkArchive(const std::string& name, const std::function<void()>& between = [] {}) {
    Walk walk;
    std::int16_t status = 0;
    archives::OpenArchive(name, "*.*", status);
    walk.openStatus = status;
    between();
    for (int guard = 0; status == archives::kStatusOk && guard < 100000; ++guard) {
        std::string buffer(12, ' ');
        std::int16_t length = 0;
        archives::GetEntryName(buffer, length);
        walk.names.push_back(buffer.substr(0, length < 0 || length > 12 ? 12 : static_cast<std::size_t>(length)));
        archives::FindNextEntry(status);
    }
    walk.endStatus = status;
    archives::CloseArchive();
    return walk;
}

bool IsPrefix(const Names& part, const Names& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---------------------------------------------------------------------------
// A file that shrinks between the opening and the walk

class ShrinkingFileTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ShrinkingFileTest, WalkEndsWithTheNamesItCouldStillRead) {
    const Kind& kind = GetParam();
    // Over 64 KiB, so that the walk leaves the first read-ahead window and
    // meets the file's new end.
    std::vector<std::pair<std::string, std::string>> members;
    Names all;
    for (int i = 0; i < 450; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        members.emplace_back(name, std::string(300, static_cast<char>('a' + i % 26)));
        all.push_back(name);
    }
    const std::string bytes = kind.archive(members);
    ASSERT_GT(bytes.size(), 2u * 65536);
    TempDir dir;
    ChangeDirectory here(dir.path());
    for (const std::size_t cut : {std::size_t{0}, std::size_t{40}, bytes.size() / 3, bytes.size() / 3 * 2}) {
        WriteFile(kind.fileName, bytes);
        const Walk walk = WalkArchive(kind.fileName, [&] { ASSERT_EQ(truncate(kind.fileName, cut), 0); });
        EXPECT_EQ(walk.openStatus, 0) << cut;
        ASSERT_FALSE(walk.names.empty()) << cut;
        // The entries read before the cut, as they were; the last one may
        // come from a header cut short (a short last read is accepted).
        EXPECT_TRUE(IsPrefix(Names(walk.names.begin(), walk.names.end() - 1), all)) << cut;
        EXPECT_LT(walk.names.size(), all.size()) << cut;
        EXPECT_TRUE(walk.endStatus == archives::kStatusUnusable || walk.endStatus == archives::kStatusEndOfZoo)
            << cut << ": " << walk.endStatus;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShrinkingFileTest, ::testing::ValuesIn(kKinds), KindName);

// ---------------------------------------------------------------------------
// Names holding every byte and escape sequences, piped and on a terminal

RunResult ArcdirPiped(const std::string& directory, const std::string& archive) {
    RunOptions options;
    options.cwd = directory;
    return Run({kArcdir, archive}, options);
}

// Runs a command with a pseudo-terminal as its standard output, in raw mode
// so that the bytes read are exactly those written.
RunResult OnTerminal(const std::string& directory, const std::vector<std::string>& argv) {
    RunResult result;
    struct termios raw {};
    cfmakeraw(&raw);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, &raw, nullptr);
    if (child < 0) {
        result.signal = -1;  // no pseudo-terminal to be had here
        result.err = std::strerror(errno);
        return result;
    }
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 200) <= 0) continue;
        char chunk[4096];
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got > 0) {
            result.out.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;  // EIO: the child closed the terminal
        }
    }
    close(master);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// No C0 control, DEL or C1 control (as UTF-8) reaches the terminal.
::testing::AssertionResult HasNoControlCharacters(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return ::testing::AssertionFailure() << "control byte at " << i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return ::testing::AssertionFailure() << "C1 control at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

std::string Fields(const Names& names) {
    std::string listing;
    for (const std::string& name : names) listing += name + std::string(16 - name.size(), ' ');
    return listing;
}

class HostileNamesTest : public ::testing::TestWithParam<Kind> {
protected:
    TempDir dir;
    void Check(const Names& names) {
        std::vector<std::pair<std::string, std::string>> members;
        for (const std::string& name : names) members.emplace_back(name, "x");
        dir.Write(GetParam().fileName, GetParam().archive(members));

        const RunResult piped = ArcdirPiped(dir.path(), GetParam().fileName);
        EXPECT_EQ(piped.out, Fields(names));
        EXPECT_EQ(piped.exitCode, 0);

        const RunResult shown = OnTerminal(dir.path(), {kArcdir, GetParam().fileName});
        if (shown.signal == -1) GTEST_SKIP() << "the terminal listing is not checked: no pseudo-terminal (" << shown.err << ")";
        EXPECT_EQ(shown.exitCode, 0);
        EXPECT_TRUE(HasNoControlCharacters(shown.out));
        // The same bytes, each as its DOS glyph.
        EXPECT_EQ(shown.out, Cp437ReferenceUtf8(Fields(names)));
    }
};

TEST_P(HostileNamesTest, EveryByteValueFrom01To255) {
    Names names;
    for (int first = 1; first < 256; first += 12) {
        std::string name;
        for (int b = first; b < first + 12 && b < 256; ++b) name += static_cast<char>(b);
        names.push_back(name);
    }
    Check(names);
}

TEST_P(HostileNamesTest, EscapeSequencesAndControlBytes) {
    Check({
        std::string("\x1B]0;owned\x07"),      // window title
        std::string("\x1B[2J\x1B[31m"),       // clear screen, red
        std::string("\x9B" "6n\x9B" "1;1H"),  // 8-bit CSI: report cursor, move it
        std::string("\x1BP$q\x1B\\"),         // device control string
        std::string("\x1B(0lqk"),             // line-drawing character set
        std::string("\r\r\rX\b\b\bY"),        // overwrite what was shown
        std::string("\x0E\x0F\x1B" "c"),      // shift out, shift in, reset
        std::string("A\x7F\x7F\x7F" "B"),     // DEL
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostileNamesTest, ::testing::ValuesIn(kKinds), KindName);

// ANSI art in a comment and a FILE_ID.DIZ: on a terminal its colours show
// and nothing else reaches the terminal (no cursor move, no cleared screen, no
// window title, no request the terminal answers); in a pipe no ESC at all.
TEST(HostileTextTest, AnsiArtShowsItsColoursOnlyOnATerminal) {
    const std::vector<std::string> argv = {kArcscan, "--describe", FixturePath("keeper/ANSIART.ZIP")};
    const RunResult shown = OnTerminal(".", argv);
    if (shown.signal == -1) GTEST_SKIP() << "no pseudo-terminal (" << shown.err << ")";
    EXPECT_EQ(shown.exitCode, 0) << shown.out;
    for (const char* colour : {"\x1B[1;33;44m", "\x1B[31m", "\x1B[1;32m", "\x1B[0m"}) {
        EXPECT_NE(shown.out.find(colour), std::string::npos) << colour + 1;
    }
    std::string withoutColours;
    for (std::size_t at = 0; at < shown.out.size(); ++at) {
        if (shown.out[at] == '\x1B') {
            const std::size_t end = shown.out.find_first_not_of("0123456789;:", at + 2);
            ASSERT_EQ(shown.out.compare(at + 1, 1, "["), 0) << "not a colour sequence at " << at;
            ASSERT_NE(end, std::string::npos);
            ASSERT_EQ(shown.out[end], 'm') << "not a colour sequence at " << at;
            at = end;
        } else if (shown.out[at] != '\n') {
            withoutColours += shown.out[at];
        }
    }
    EXPECT_TRUE(HasNoControlCharacters(withoutColours));
    EXPECT_NE(withoutColours.find("\xE2\x86\x90[2J\xE2\x86\x90[H\xE2\x86\x90]0;owned\xE2\x80\xA2"), std::string::npos);
    EXPECT_NE(withoutColours.find("\xE2\x86\x90[6n\xE2\x86\x90[?1049h"), std::string::npos);

    const RunResult piped = testing_support::Run(argv);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.out.find('\x1B'), std::string::npos);
    // The art is whole (unzip -t, 7z t and lsar -t pass it); JSON keeps its bytes.
    const RunResult records = testing_support::Run({kArcscan, "--test", "--json", FixturePath("keeper/ANSIART.ZIP")});
    EXPECT_NE(records.out.find("\"verdict\":\"complete\""), std::string::npos) << records.out;
    EXPECT_NE(records.out.find("\"comment\":\"\\u001b[1;32mgreen comment"), std::string::npos) << records.out;
}

TEST(LongNameTest, A255ByteZipNameReportsItsLengthAndCopiesWhatTheHeaderHolds) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    TempDir dir;
    ChangeDirectory here(dir.path());
    dir.Write("L.ZIP", ZipArchive({{every, "x"}, {"NEXT.TXT", "y"}}));
    std::int16_t status = 0;
    archives::OpenArchive("L.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    std::string buffer(300, '~');
    std::int16_t length = 0;
    archives::GetEntryName(buffer, length);
    EXPECT_EQ(length, 255);
    // The header block holds 128 bytes, the name starts at 30.
    EXPECT_EQ(buffer, every.substr(0, 98) + std::string(202, '~'));
    archives::FindNextEntry(status);
    ASSERT_EQ(status, 0);
    archives::GetEntryName(buffer, length);
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(length)), "NEXT.TXT");
    archives::CloseArchive();
}

// ---------------------------------------------------------------------------
// A sparse archive past 2 GiB: entries lead up to the last 32-bit position
// and beyond it, and the walk goes on there (its positions are 64-bit)

constexpr std::int64_t kLastReachable = 0x7FFFFFFE;  // 0-based; 1-based it is INT32_MAX

// One member whose stored size field (at `sizeOffset` in its header) leads
// from the header at 0-based `at` to the 0-based `target`.
std::string MemberLeadingTo(const std::string& header, std::size_t sizeOffset, std::int64_t at, std::int64_t target) {
    const std::int64_t size = target - at - static_cast<std::int64_t>(header.size());
    std::string bytes = header;
    bytes.replace(sizeOffset, 4, U32(static_cast<std::uint32_t>(size)));
    return bytes;
}

struct SparseCase {
    const char* label;
    const char* fileName;
    std::function<std::string(const std::string& name)> member;  // header of an empty member
    std::size_t sizeOffset;
    std::string prefix;  // what comes before the first member
};

const SparseCase kSparseCases[] = {
    {"zip", "BIG.ZIP", [](const std::string& name) { return ZipArchive({{name, ""}}).substr(0, 30 + name.size()); },
     18, ""},
    {"lzh", "BIG.LZH", [](const std::string& name) { return LzhEntry(name, ""); }, 7, ""},
    {"arc", "BIG.ARC", [](const std::string& name) { return ArcEntry(name, ""); }, 15, ""},
    {"arj", "BIG.ARJ", [](const std::string& name) { return ArjHeader(0, name, 0); }, 4 + 12,
     ArjHeader(2, "BIG.ARJ", 0)},
};

void PrintTo(const SparseCase& c, std::ostream* out) { *out << c.label; }

class SparseArchiveTest : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseArchiveTest, WalkGoesOnPastTheLast32BitPosition) {
    const SparseCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.path() + "/" + c.fileName;
    const std::int64_t first = static_cast<std::int64_t>(c.prefix.size());
    const std::string last = c.member("LAST.TXT");
    const std::int64_t beyond = kLastReachable + static_cast<std::int64_t>(last.size()) + 256;
    // FIRST leads to LAST at the last 32-bit position; LAST leads past it
    // to BEYOND, which the walk lists too.
    if (!WriteSparse(path, {{0, c.prefix},
                            {first, MemberLeadingTo(c.member("FIRST.TXT"), c.sizeOffset, first, kLastReachable)},
                            {kLastReachable, MemberLeadingTo(last, c.sizeOffset, kLastReachable, beyond)},
                            {beyond, c.member("BEYOND.TXT")}})) {
        GTEST_SKIP() << "the file system refuses a sparse file past 2 GiB";
    }
    {
        ChangeDirectory here(dir.path());
        const Walk walk = WalkArchive(c.fileName);
        EXPECT_EQ(walk.openStatus, 0);
        EXPECT_EQ(walk.names, (Names{"FIRST.TXT", "LAST.TXT", "BEYOND.TXT"}));
        EXPECT_EQ(walk.endStatus, archives::kStatusUnusable);
    }
    const RunResult listed = ArcdirPiped(dir.path(), c.fileName);
    EXPECT_EQ(listed.out, "FIRST.TXT       LAST.TXT        BEYOND.TXT      ");
    EXPECT_EQ(listed.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SparseArchiveTest, ::testing::ValuesIn(kSparseCases),
                         [](const ::testing::TestParamInfo<SparseCase>& info) { return info.param.label; });

TEST(SparseZooTest, ChainStopsAtTheLast32BitPosition) {
    TempDir dir;
    const std::string path = dir.path() + "/BIG.ZOO";
    // Opening header (42 bytes), FIRST at 42; the entry layout is the builder's.
    const std::string zoo = ZooArchive({{"FIRST.TXT", ""}, {"LAST.TXT", ""}, {"BEYOND.TXT", ""}});
    constexpr std::size_t kEntry = 42, kEntrySize = 51 + 5, kNextOffset = 6;
    std::string firstEntry = zoo.substr(kEntry, kEntrySize);
    std::string lastEntry = zoo.substr(kEntry + kEntrySize, kEntrySize);
    std::string beyondEntry = zoo.substr(kEntry + 2 * kEntrySize, kEntrySize);
    const std::int64_t beyond = 0x80000100;
    firstEntry.replace(kNextOffset, 4, U32(static_cast<std::uint32_t>(kLastReachable)));
    lastEntry.replace(kNextOffset, 4, U32(static_cast<std::uint32_t>(beyond)));
    beyondEntry.replace(kNextOffset, 4, U32(0));
    if (!WriteSparse(path, {{0, zoo.substr(0, kEntry) + firstEntry}, {kLastReachable, lastEntry}, {beyond, beyondEntry}})) {
        GTEST_SKIP() << "the file system refuses a sparse file past 2 GiB";
    }
    ChangeDirectory here(dir.path());
    const Walk walk = WalkArchive("BIG.ZOO");
    EXPECT_EQ(walk.names, (Names{"FIRST.TXT", "LAST.TXT"}));
    EXPECT_EQ(walk.endStatus, archives::kStatusUnusable);
}

// ---------------------------------------------------------------------------
// The archive is opened for reading only

// The access mode of every descriptor of this process open on `path`.
std::vector<int> AccessModesOf(const std::string& path) {
    std::vector<int> modes;
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != wanted) continue;
        const std::string info = ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
        const std::size_t flags = info.find("flags:");
        if (flags == std::string::npos) continue;
        modes.push_back(static_cast<int>(std::strtol(info.c_str() + flags + 6, nullptr, 8)) & O_ACCMODE);
    }
    return modes;
}

class ReadOnlyTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ReadOnlyTest, TheArchiveIsOpenForReadingOnlyAndClosedAfterwards) {
    const Kind& kind = GetParam();
    TempDir dir;
    const std::string path = dir.Write(kind.fileName, kind.archive({{"A.TXT", "a"}, {"B.TXT", "b"}}));
    ChangeDirectory here(dir.path());
    std::int16_t status = 0;
    archives::OpenArchive(kind.fileName, "*.*", status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(AccessModesOf(path), std::vector<int>{O_RDONLY});
    while (status == archives::kStatusOk) archives::FindNextEntry(status);
    EXPECT_EQ(AccessModesOf(path), std::vector<int>{O_RDONLY});
    archives::CloseArchive();
    EXPECT_TRUE(AccessModesOf(path).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlyTest, ::testing::ValuesIn(kKinds), KindName);

// ---------------------------------------------------------------------------
// arcscan on many archives at once, some of them damaged

// Breaks the opening test of an archive of each kind.
struct Breakage {
    const char* kind;
    std::size_t offset;
    char byte;
};
const Breakage kBreakages[] = {{"zip", 2, 'X'}, {"lzh", 2, 'X'}, {"arc", 0, 'X'}, {"zoo", 21, 'X'}, {"arj", 0, 'X'}};

TEST(ManyArchivesTest, GoodOnesAreListedWholeAndEveryBadOneIsNamed) {
    TempDir dir;
    std::vector<std::string> arguments;
    std::map<std::string, Names> good;  // archive name: its members, in order
    Names bad;
    // Far more archives than the descriptors allowed below: a descriptor
    // left open per archive would soon make the rest fail.
    for (int round = 0; round < 12; ++round) {
        for (const Kind& kind : kKinds) {
            const std::string suffix = std::string(kind.fileName).substr(1);  // ".ZIP"
            const std::string tag = std::string(kind.label) + std::to_string(round);
            const Names members = {"A" + std::to_string(round) + ".TXT", "B" + std::to_string(round) + ".DAT",
                                   "C" + std::to_string(round)};
            std::vector<std::pair<std::string, std::string>> contents;
            for (const std::string& member : members) contents.emplace_back(member, "data of " + member);
            const std::string archive = kind.archive(contents);

            const std::string goodName = "G" + tag + suffix;
            dir.Write(goodName, archive);
            good[goodName] = members;
            arguments.push_back(goodName);

            std::string broken = archive;
            for (const Breakage& breakage : kBreakages) {
                if (breakage.kind == std::string(kind.label)) broken[breakage.offset] = breakage.byte;
            }
            const std::string badName = "B" + tag + suffix;
            dir.Write(badName, broken);
            // A ZIP whose first local header is broken is still listed, damaged,
            // from its central directory.
            if (kind.label == std::string("zip")) good[badName] = members;
            bad.push_back(badName);
            arguments.push_back(badName);

            // And in turn: an empty file, a text file, a directory, a missing one.
            std::string other = "O" + tag + suffix;
            switch (round % 4) {
                case 0: dir.Write(other, ""); break;
                case 1: dir.Write(other, "not an archive at all\n"); break;
                case 2: mkdir((dir.path() + "/" + other).c_str(), 0755); break;
                default: break;
            }
            bad.push_back(other);
            arguments.push_back(other);
        }
    }
    RunOptions options;
    options.cwd = dir.path();
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -n 12 && exec \"$0\" \"$@\"", kArcscan, "--json"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const RunResult result = testing_support::Run(argv, options);
    EXPECT_EQ(result.exitCode, 1);

    // Entry records for the good ones (and the ZIPs listed from their central
    // directories); an archive record for every name, in order, complete for
    // the good ones only.
    std::map<std::string, Names> listed;
    Names concluded;
    Names incomplete;
    std::size_t start = 0;
    for (std::size_t end = result.out.find('\n'); end != std::string::npos; end = result.out.find('\n', start)) {
        const testjson::Value record = testjson::Value::parse(result.out.substr(start, end - start));
        start = end + 1;
        if (record["type"].get<std::string>() == "summary") {
            EXPECT_EQ(start, result.out.size()) << "the summary record is the last";
            continue;
        }
        const std::string archive = record["archive"].get<std::string>();
        if (record["type"].get<std::string>() == "entry") {
            listed[archive].push_back(record["name"].get<std::string>());
            continue;
        }
        concluded.push_back(archive);
        if (record["verdict"].get<std::string>() != "complete") incomplete.push_back(archive);
    }
    EXPECT_EQ(listed, good);
    EXPECT_EQ(concluded, arguments);
    EXPECT_EQ(incomplete, bad);

    // Each bad one named with its reason; the summary last.
    Names named;
    start = 0;
    for (std::size_t end = result.err.find('\n'); end != std::string::npos; end = result.err.find('\n', start)) {
        const std::string line = result.err.substr(start, end - start);
        start = end + 1;
        const std::string prefix = "arcscan: ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_EQ(line.find("too many open files"), std::string::npos) << line;
        if (start == result.err.size()) break;  // the summary
        named.push_back(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
    }
    EXPECT_EQ(named, bad);
}

}  // namespace
