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
    for (const Case& c : cases) {
        std::int16_t handle = 0;
        std::int16_t status = 0;
        dossupport::OpenFile(c.name, 0, 2, handle, status);
        ASSERT_EQ(status, 0) << c.name;
        std::string buffer(16, '\0');
        std::int16_t count = 0;
        dossupport::ReadBlock(handle, buffer, count, status);
        EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(count)), c.content) << c.name;
        dossupport::CloseFile(handle);
    }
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
