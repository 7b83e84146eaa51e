#include "dossupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "test_support.h"

namespace {

using testing_support::ChangeDirectory;
using testing_support::TempDir;

struct MatchCase {
    const char* pattern;
    std::string name;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(c.pattern)) << " against " << ::testing::PrintToString(c.name);
}

class MatchNameTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchNameTest, MatchesAsDosDoes) {
    const MatchCase& c = GetParam();
    std::int16_t result = 7;
    dossupport::MatchName(c.pattern, c.name, result);
    EXPECT_EQ(result, c.matches ? -1 : 0) << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, MatchNameTest,
    ::testing::Values(MatchCase{"*.*", "README.TXT", true}, MatchCase{"*.*", "README", true},
                      MatchCase{"A?.TXT", "A.TXT", false},  // a "?" needs a character
                      MatchCase{"A?.TXT", "AB.TXT", true}, MatchCase{"*.TXT", "README", false},
                      MatchCase{"*", "README", true}, MatchCase{"*", "A.TXT", false},
                      MatchCase{"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // cut at 8
                      MatchCase{".ZIP", "X.ZIP", true},                   // a leading "." reads as "*."
                      MatchCase{".ZIP", "X.ARC", false}, MatchCase{"*.TXT", "DIR/FILE.TXT", true},
                      MatchCase{"a.txt", "A.TXT", false},  // no case folding
                      MatchCase{"", "", true}, MatchCase{"", std::string(3, '\0'), true}, MatchCase{"", "A", false},
                      MatchCase{"A*B.C", "AXYZ.C", true}, MatchCase{"*.B", "A.B.C", true},
                      MatchCase{"*.C", "A.B.C", false}, MatchCase{"README.TXT", "README.TXT", true},
                      MatchCase{"README.TXT", "README.TX", false}, MatchCase{"????????.???", "A.B", false},
                      MatchCase{"*.?", "A.", false}, MatchCase{"*.*", "*.?", true},  // wildcards only in patterns
                      MatchCase{"X.*", "*.TXT", false}, MatchCase{"*.*   ", "A.B", true}));

// A walk skips the match when the pattern matches every name: that must be
// exactly when MatchName matches every name, long, short, dotted or odd.
TEST(PatternMatchesAllTest, AgreesWithMatchNameOnEveryName) {
    const std::string names[] = {"A",    "A.B", "README", "ABCDEFGH.IJK", "LONGNAME12.TXTX", ".X",
                                 "A.",   "A.B.C", "a b.c", std::string("N\0L.X", 5), "*.*", "?",
                                 std::string("\0A", 2), ""};
    const std::string patterns[] = {"*.*", ".*",  "*.*X", "*",     "*.",  "????????.???", "*.?*",
                                    "*.T*", "?*.*", "*.**", "**.*", "",    "*.* ",        "*?.*"};
    for (const std::string& pattern : patterns) {
        bool everyName = true;
        for (const std::string& name : names) {
            std::int16_t result = 0;
            dossupport::MatchName(pattern, name, result);
            everyName = everyName && result != 0;
        }
        EXPECT_EQ(dossupport::PatternMatchesAll(pattern), everyName) << "pattern \"" << pattern << "\"";
    }
    EXPECT_TRUE(dossupport::PatternMatchesAll("*.*"));
    EXPECT_FALSE(dossupport::PatternMatchesAll("*.TXT"));
}

TEST(ShiftRightTest, IsLogicalAndSaturatesAt32) {
    struct Case {
        std::uint32_t value;
        std::uint16_t count;
        std::uint32_t expected;
    };
    const Case cases[] = {{0x80000000u, 1, 0x40000000u}, {0x80000000u, 32, 0}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu},
                          {0xFFFFFFFFu, 31, 1},         {0x12345678u, 65535, 0}, {0x0000FE00u, 9, 0x7F}};
    for (const Case& c : cases) {
        std::int32_t value = static_cast<std::int32_t>(c.value);
        dossupport::ShiftRight(value, c.count);
        EXPECT_EQ(static_cast<std::uint32_t>(value), c.expected) << std::hex << c.value << " >> " << c.count;
    }
}

// The first bytes of the file that OpenFile finds for `name`.
std::string ContentOpened(const std::string& name) {
    std::int16_t handle = 0;
    std::int16_t status = 0;
    dossupport::OpenFile(name, 0, 2, handle, status);
    if (status != 0) return "<open failed with " + std::to_string(status) + ">";
    std::string buffer(64, '\0');
    std::int16_t count = 0;
    dossupport::ReadBlock(handle, buffer, count, status);
    dossupport::CloseFile(handle);
    return buffer.substr(0, static_cast<std::size_t>(count));
}

class FileServicesTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string At(const std::string& name) const { return dir.path() + "/" + name; }
};

TEST_F(FileServicesTest, EmptyNameNeitherExistsNorOpens) {
    EXPECT_EQ(dossupport::FileExists(""), 0);
    std::int16_t handle = 0;
    std::int16_t status = 0;
    dossupport::OpenFile("", 0, 2, handle, status);
    EXPECT_EQ(status, dossupport::kErrorFileNotFound);
}

TEST_F(FileServicesTest, OpenFailuresMapToDosErrors) {
    dir.Write("FILE.ZIP", "PK");
    mkdir(At("DIR.ZIP").c_str(), 0755);
    mkfifo(At("FIFO.ZIP").c_str(), 0644);
    struct Case {
        std::string name;
        std::int16_t error;
    };
    const Case cases[] = {
        {At("MISSING.ZIP"), dossupport::kErrorFileNotFound},
        {At("NODIR/X.ZIP"), dossupport::kErrorFileNotFound},  // Linux says ENOENT here
        {At("FILE.ZIP/X.ZIP"), dossupport::kErrorPathNotFound},
        {At("DIR.ZIP"), dossupport::kErrorAccessDenied},   // only regular files open
        {At("FIFO.ZIP"), dossupport::kErrorAccessDenied},  // and a FIFO never blocks
        {At(std::string(300, 'A')), dossupport::kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        std::int16_t handle = 99;
        std::int16_t status = 0;
        dossupport::OpenFile(c.name, 0, 2, handle, status);
        EXPECT_EQ(status, c.error) << c.name;
        EXPECT_EQ(handle, 0) << c.name;
        EXPECT_EQ(dossupport::FileExists(c.name), 0) << c.name;
    }
}

TEST_F(FileServicesTest, NameEndsAtFirstNul) {
    dir.Write("A.ZIP", "PK");
    EXPECT_EQ(dossupport::FileExists(At("A.ZIP") + std::string("\0garbage", 8)), -1);
}

TEST_F(FileServicesTest, NamesResolveIgnoringCase) {
    mkdir(At("Old").c_str(), 0755);
    dir.Write("Old/Games.Zip", "games");
    dir.Write("data.zip", "lower");
    dir.Write("DATA.ZIP", "upper");
    dir.Write("Mixed.zip", "mixed");
    dir.Write("mixed.ZIP", "mixed2");
    struct Case {
        std::string name;
        std::string content;
    };
    // An exact match wins; among case-insensitive matches, the first in byte order.
    const Case cases[] = {{At("OLD/GAMES.ZIP"), "games"},
                          {At("DATA.ZIP"), "upper"},
                          {At("data.zip"), "lower"},
                          {At("MIXED.ZIP"), "mixed"}};
    for (const Case& c : cases) EXPECT_EQ(ContentOpened(c.name), c.content) << c.name;
    ChangeDirectory here(dir.path());
    EXPECT_EQ(dossupport::FileExists("OLD/GAMES.ZIP"), -1);
    EXPECT_EQ(dossupport::FileExists("./OLD//GAMES.ZIP"), -1);
    EXPECT_EQ(dossupport::FileExists("OLD/GAMES.ZIPX"), 0);
}

TEST_F(FileServicesTest, NewFileIsFoundAfterItsDirectoryWasListed) {
    dir.Write("first.zip", "1");
    EXPECT_EQ(dossupport::FileExists(At("FIRST.ZIP")), -1);
    EXPECT_EQ(dossupport::FileExists(At("SECOND.ZIP")), 0);
    dir.Write("second.zip", "2");
    EXPECT_EQ(dossupport::FileExists(At("SECOND.ZIP")), -1);
}

// A directory listed once and changed since: a name finds what the
// directory holds now, not what it held when it was listed.
TEST_F(FileServicesTest, ANameFindsWhatItsDirectoryHoldsNow) {
    dir.Write("Data.zip", "first");
    EXPECT_EQ(ContentOpened(At("DATA.ZIP")), "first");
    // The file renamed in another case.
    ASSERT_EQ(rename(At("Data.zip").c_str(), At("data.ZIP").c_str()), 0);
    EXPECT_EQ(ContentOpened(At("DATA.ZIP")), "first");
    // One earlier in byte order, among several matches, is the one found.
    dir.Write("DATA.zip", "earlier");
    EXPECT_EQ(ContentOpened(At("Data.Zip")), "earlier");
    // The only match removed.
    unlink(At("DATA.zip").c_str());
    unlink(At("data.ZIP").c_str());
    EXPECT_EQ(dossupport::FileExists(At("DATA.ZIP")), 0);
}

TEST_F(FileServicesTest, ReadBlockReportsShortReadsAsDosDoes) {
    const std::string content(200, 'x');
    dir.Write("F.BIN", content);
    std::int16_t handle = 0;
    std::int16_t status = 0;
    dossupport::OpenFile(At("F.BIN"), 0, 2, handle, status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(handle, 0);

    std::int32_t position = 0;
    dossupport::SeekTo(handle, 1);
    dossupport::CurrentPosition(handle, position);
    EXPECT_EQ(position, 1);

    std::string buffer(128, '-');
    std::int16_t count = 0;
    dossupport::SeekTo(handle, 161);  // 40 bytes before the end
    dossupport::ReadBlock(handle, buffer, count, status);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(buffer, std::string(40, 'x') + std::string(88, '-'));  // the rest keeps its bytes
    dossupport::CurrentPosition(handle, position);
    EXPECT_EQ(position, 201);

    dossupport::ReadBlock(handle, buffer, count, status);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, -1);

    std::string empty;
    count = 5;
    status = 5;
    dossupport::ReadBlock(handle, empty, count, status);
    EXPECT_EQ(count, 5);  // nothing read, nothing written
    EXPECT_EQ(status, 5);
    dossupport::CloseFile(handle);

    dossupport::ReadBlock(handle, buffer, count, status);
    EXPECT_EQ(status, dossupport::kErrorInvalidHandle);
}

// The read-ahead window must give exactly the bytes a plain read gives,
// wherever the reads fall: inside, across and beyond its edges.
TEST_F(FileServicesTest, ReadAheadGivesTheFileBytesAtAnyPosition) {
    std::mt19937 random(1234);
    std::string content(300 * 1024 + 17, '\0');
    for (char& c : content) c = static_cast<char>(random());
    dir.Write("BIG.BIN", content);
    std::int16_t handle = 0;
    std::int16_t status = 0;
    dossupport::OpenFile(At("BIG.BIN"), 0, 2, handle, status);
    ASSERT_EQ(status, 0);
    std::uniform_int_distribution<std::int32_t> where(1, static_cast<std::int32_t>(content.size()) + 10);
    std::uniform_int_distribution<int> length(1, 200);
    for (int i = 0; i < 3000; ++i) {
        std::int32_t position = (i % 3 == 0) ? where(random) : std::max<std::int32_t>(1, where(random) % 70000);
        if (i % 7 == 0) position = 65536 - 50 + (i % 100);
        std::string buffer(static_cast<std::size_t>(length(random)), '#');
        std::int16_t count = 0;
        dossupport::SeekTo(handle, position);
        dossupport::ReadBlock(handle, buffer, count, status);
        const std::size_t offset = static_cast<std::size_t>(position - 1);
        const std::size_t available = offset < content.size() ? content.size() - offset : 0;
        const std::size_t expected = std::min(buffer.size(), available);
        ASSERT_EQ(count, static_cast<std::int16_t>(expected)) << position;
        ASSERT_EQ(status, expected < buffer.size() ? -1 : 0);
        ASSERT_EQ(buffer.substr(0, expected), content.substr(std::min(offset, content.size()), expected));
        std::int32_t after = 0;
        dossupport::CurrentPosition(handle, after);
        ASSERT_EQ(after, position + count);
    }
    dossupport::CloseFile(handle);
}

// A walk hops forward from header to header: short hops stay in the window or
// run on past its end, a long jump reads a 512-byte block and a walk through
// large members jumps again and again. Every read gives the file's bytes and
// statuses, whatever the hops and wherever a read meets an edge.
TEST_F(FileServicesTest, ReadAheadGivesTheFileBytesForEveryKindOfWalk) {
    std::mt19937 random(99);
    std::string content(400 * 1024 + 5, '\0');
    for (char& c : content) c = static_cast<char>(random());
    dir.Write("WALK.BIN", content);
    const std::int64_t size = static_cast<std::int64_t>(content.size());
    // Each walk repeats its hops from its start until it passes the end.
    const std::vector<std::vector<std::int32_t>> walks = {
        {1},     {127},   {128},   {129},    {511},             {512},             {513},
        {448},   {4095},  {4096},  {4097},   {65535},           {65536},           {65537},
        {70000}, {131072}, {70000, 100, 100}, {70000, 500, 30}, {70000, 4000, 50}, {65536 + 512 - 100, 64},
    };
    for (const std::vector<std::int32_t>& hops : walks) {
        std::int16_t handle = 0;
        std::int16_t status = 0;
        dossupport::OpenFile(At("WALK.BIN"), 0, 2, handle, status);
        ASSERT_EQ(status, 0);
        std::int64_t position = 1 + hops[0] % 7;
        for (std::size_t step = 0; position <= size + 300; ++step) {
            std::string buffer(128, '#');
            std::int16_t count = 0;
            dossupport::SeekTo(handle, static_cast<std::int32_t>(position));
            dossupport::ReadBlock(handle, buffer, count, status);
            const std::size_t offset = static_cast<std::size_t>(position - 1);
            const std::size_t available = offset < content.size() ? content.size() - offset : 0;
            const std::size_t expected = std::min<std::size_t>(128, available);
            ASSERT_EQ(count, static_cast<std::int16_t>(expected)) << "hop " << hops[0] << " at " << position;
            ASSERT_EQ(status, expected < 128 ? -1 : 0) << "hop " << hops[0] << " at " << position;
            ASSERT_EQ(buffer.substr(0, expected), content.substr(std::min(offset, content.size()), expected))
                << "hop " << hops[0] << " at " << position;
            ASSERT_EQ(buffer.substr(expected), std::string(128 - expected, '#'));
            std::int32_t after = 0;
            dossupport::CurrentPosition(handle, after);
            ASSERT_EQ(after, position + count);
            position += hops[step % hops.size()];
        }
        dossupport::CloseFile(handle);
    }
}

// A file that shrinks while it is read must never crash the reader (a
// mapping would raise SIGBUS past the new end). Reads inside the window may
// still give the bytes read before; past it they give what the file now has.
TEST_F(FileServicesTest, FileThatShrinksWhileReadGivesShortReads) {
    std::string content(300 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    const std::string path = dir.Write("SHRINK.BIN", content);
    std::int16_t handle = 0;
    std::int16_t status = 0;
    dossupport::OpenFile(path, 0, 2, handle, status);
    ASSERT_EQ(status, 0);
    std::string buffer(128, '#');
    std::int16_t count = 0;
    dossupport::ReadBlock(handle, buffer, count, status);
    ASSERT_EQ(count, 128);

    ASSERT_EQ(truncate(path.c_str(), 1000), 0);
    struct Case {
        std::int32_t position;
        std::int16_t fewestBytes;  // at least this many come
        std::int16_t mostBytes;
    };
    const Case cases[] = {
        {200, 0, 128},         // inside the window: old bytes, or fewer
        {950, 0, 128},         // across the new end
        {200000, 0, 0},        // far beyond: nothing
        {1001, 0, 0},          // at the new end, after a jump away
        {200000 + 64, 0, 0},   // a short hop on from beyond the end
        {1, 128, 128},         // back before the end: whole blocks again
    };
    for (const Case& c : cases) {
        buffer.assign(128, '#');
        count = -5;
        dossupport::SeekTo(handle, c.position);
        dossupport::ReadBlock(handle, buffer, count, status);
        EXPECT_GE(count, c.fewestBytes) << c.position;
        EXPECT_LE(count, c.mostBytes) << c.position;
        EXPECT_EQ(status, count < 128 ? -1 : 0) << c.position;
        const std::size_t offset = static_cast<std::size_t>(c.position - 1);
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(count)), content.substr(offset, static_cast<std::size_t>(count)))
            << c.position;
    }
    dossupport::CloseFile(handle);
}

// Resolution searches a cached directory in folded order. Bytes between the
// upper- and lower-case letters ('[' to '`') and above them sort differently
// once a-z are folded, and among names alike but for case the first in byte
// order wins; every name must still find its file.
TEST_F(FileServicesTest, NamesResolveIgnoringCaseAmongMany) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("arc" + std::to_string(i) + ".zip");
    for (const char* name : {"_x.zip", "[y].zip", "`z.zip", "{w}.zip", "~v.zip", "a_b.zip", "A[B.zip", "ab.ZIP",
                             "Ab.zip", "aB.zip", "ZZ.zip", "zz.zip", "\xC4.zip", "mid.zip"}) {
        names.push_back(name);
    }
    for (const std::string& name : names) dir.Write(name, name);
    struct Case {
        std::string asked;
        std::string found;
    };
    std::vector<Case> cases = {{"_X.ZIP", "_x.zip"},   {"[Y].ZIP", "[y].zip"}, {"`Z.ZIP", "`z.zip"},
                               {"{W}.ZIP", "{w}.zip"}, {"~V.ZIP", "~v.zip"},   {"A_B.ZIP", "a_b.zip"},
                               {"A[B.ZIP", "A[B.zip"}, {"AB.ZIP", "Ab.zip"},   {"ZZ.ZIP", "ZZ.zip"},
                               {"\xC4.ZIP", "\xC4.zip"}, {"MID.ZIP", "mid.zip"}};
    for (int i = 0; i < 300; i += 37) cases.push_back({"ARC" + std::to_string(i) + ".ZIP", names[i]});
    for (const Case& c : cases) EXPECT_EQ(ContentOpened(At(c.asked)), c.found) << c.asked;
    for (const char* missing : {"ARC300.ZIP", "A.ZIP", "_Y.ZIP", "{.ZIP", "AC.ZIP"}) {
        EXPECT_EQ(dossupport::FileExists(At(missing)), 0) << missing;
    }
}

TEST_F(FileServicesTest, FileExistsLeavesNoDescriptorOpen) {
    dir.Write("A.ZIP", "PK");
    const int before = dup(0);
    close(before);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(dossupport::FileExists(At("a.zip")), -1);
    const int after = dup(0);
    close(after);
    EXPECT_EQ(before, after);
}

}  // namespace
