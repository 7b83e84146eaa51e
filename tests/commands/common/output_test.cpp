// The buffered output's gathered write: pieces written from where they lie
// must follow what the buffer holds, whole and in order, however many there
// are; a failure is kept as a failed buffered write's is.
#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

TEST(BufferedOutputTest, GatheredPiecesFollowTheBufferWholeAndInOrder) {
    // More pieces than one writev takes, of sizes from 0 up, among them one
    // larger than the buffer.
    std::vector<std::string> pieces;
    for (int i = 0; i < 2 * IOV_MAX + 7; ++i) pieces.push_back(std::string(static_cast<std::size_t>(i % 37), static_cast<char>('a' + i % 26)));
    pieces.push_back(std::string(100 * 1024, 'Z'));
    std::vector<iovec> gathered;
    std::string expected = "head;";
    for (std::string& piece : pieces) {
        gathered.push_back(iovec{piece.data(), piece.size()});
        expected += piece;
    }
    expected += ";tail";

    TempDir dir;
    const std::string path = dir.Write("out", "");
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        BufferedOutput out(fd, 4096);
        out.Write("head;", 5);
        out.WriteGathered(gathered.data(), gathered.size());
        out.Write(";tail", 5);
        EXPECT_TRUE(out.Flush());
    }
    close(fd);
    EXPECT_TRUE(ReadFile(path) == expected);
}

TEST(BufferedOutputTest, AFailedGatheredWriteIsKept) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    std::string piece(1000, 'x');
    iovec gathered[] = {{piece.data(), piece.size()}, {piece.data(), piece.size()}};
    BufferedOutput out(fd);
    out.WriteGathered(gathered, 2);
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(out.Error(), ENOSPC);
    EXPECT_FALSE(out.Flush());
    close(fd);
}

}  // namespace
