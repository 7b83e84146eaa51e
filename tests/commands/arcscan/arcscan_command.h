// What the tests of the arcscan command share: running it, reading its JSON
// Lines, small archives built byte by byte, and a folder (or a tree as a
// collection holds it) for each test.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json_reader.h"
#include "test_support.h"

namespace arcscan_testing {

using namespace testing_support;
using json = testjson::Value;

inline const std::string kArcscan = ARCSCAN_PATH;

inline RunResult Arcscan(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
    std::vector<std::string> argv = {kArcscan};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, options);
}

// Runs arcscan with `options` (`--files-from list.txt` added, in
// `options.cwd`) into a reader that takes its first byte, then reads on only
// after SIGINT: arcscan is then held in a write, its pipe full, in the
// midst of the first archive. Returns the whole output; the exit status is
// left in status.txt and standard error in err.txt.
inline std::string InterruptedInAWrite(const std::string& arguments, const RunOptions& options) {
    const std::string script =
        "(sh -c 'echo $$ > pid.txt; exec \"$0\" " + arguments + " --files-from list.txt 2> err.txt' \"$0\"; echo $? > status.txt)"
        " | (dd bs=1 count=1 of=first.txt 2>/dev/null; while [ ! -e signalled ]; do sleep 0.02; done; cat > rest.txt) &"
        " i=0; while [ ! -s first.txt ] && [ $i -lt 500 ]; do i=$((i+1)); sleep 0.02; done;"
        " kill -INT $(cat pid.txt); touch signalled;"
        // A run that does not end is ended, so that it outlives no test.
        " i=0; while kill -0 $(cat pid.txt) 2>/dev/null && [ $i -lt 500 ]; do i=$((i+1)); sleep 0.02; done;"
        " kill -9 $(cat pid.txt) 2>/dev/null; wait";
    RunOptions timed = options;
    timed.timeoutSeconds = 30;
    Run({"/bin/sh", "-c", script, kArcscan}, timed);
    return ReadFile(options.cwd + "/first.txt") + ReadFile(options.cwd + "/rest.txt");
}

inline RunOptions InFixtures() {
    RunOptions options;
    options.cwd = FIXTURES_DIR;
    return options;
}

// Every line of a JSON Lines output, each parsed by the strict reader.
inline std::vector<json> Records(const std::string& out) {
    std::vector<json> lines;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "last line without its end";
        if (end == std::string::npos) break;
        lines.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The records of one type: "entry" or "archive".
inline std::vector<json> RecordsOfType(const std::string& out, const std::string& type) {
    std::vector<json> chosen;
    for (json& record : Records(out)) {
        if (record["type"] == type) chosen.push_back(std::move(record));
    }
    return chosen;
}

// The entry records; the archive records after them are left out.
inline std::vector<json> JsonLines(const std::string& out) { return RecordsOfType(out, "entry"); }
inline std::vector<json> ArchiveRecords(const std::string& out) { return RecordsOfType(out, "archive"); }

// A whole ZIP of these local entries: each with its central directory
// header (the local header's fields, at its offset), then the end record
// that places the central directory, as zip writes them.
inline std::string WholeZip(const std::vector<ZipMember>& members) {
    std::string archive, directory;
    for (const ZipMember& member : members) {
        const std::string local = ZipLocalEntry(member);
        const std::uint32_t at = static_cast<std::uint32_t>(archive.size());
        constexpr std::size_t kFieldsAt = 4, kFieldsSize = 26, kLocalSize = 30;
        directory += std::string("PK\x01\x02", 4) + U16(20) + local.substr(kFieldsAt, kFieldsSize) + U16(0) + U16(0) +
                     U16(0) + U32(0) + U32(at) + local.substr(kLocalSize, member.name.size() + member.extra.size());
        archive += local;
    }
    const auto count = static_cast<unsigned>(members.size());
    return archive + directory + std::string("PK\x05\x06", 4) + U16(0) + U16(0) + U16(count) + U16(count) +
           U32(static_cast<std::uint32_t>(directory.size())) + U32(static_cast<std::uint32_t>(archive.size())) + U16(0);
}

// An ARJ header built (and patched) by the test with the CRC-32 of its basic
// header written in, as arj writes it.
inline std::string WithArjCrc(std::string header) {
    const std::size_t size = static_cast<unsigned char>(header[2]) | static_cast<unsigned char>(header[3]) << 8;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < 4 + size; ++i) {
        crc ^= static_cast<unsigned char>(header[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return Patch(header, 4 + size, U32(~crc));
}

inline std::string WholeZipOf(const std::vector<std::string>& names) {
    std::vector<ZipMember> members;
    for (const std::string& name : names) {
        ZipMember member;
        member.name = name;
        member.data = "x";
        members.push_back(member);
    }
    return WholeZip(members);
}

inline std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

class ArcscanCommandTest : public ::testing::Test {
protected:
    TempDir dir;
    RunOptions InDir() const { return InDirectory(dir.path()); }
    // The file's modification time set to 2024-03-15 10:20:30 UTC, so that
    // a record can be written out whole.
    void SetTime(const std::string& name) const {
        const timespec times[2] = {{kTime, 0}, {kTime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path() + "/" + name).c_str(), times, 0), 0) << name;
    }
    static constexpr time_t kTime = 1710498030;
};

// A fixture copied into the test's folder under another name.
inline std::string CopyFixture(const TempDir& dir, const std::string& fixture, const std::string& name) {
    return dir.Write(name, ReadFile(FixturePath(fixture)));
}

// A tree as a collection holds it: archives, other files, a symbolic link
// back up the tree, a link to a file, a FIFO; directories in byte order.
class ArcscanTreeTest : public ArcscanCommandTest {
protected:
    void SetUp() override {
        for (const char* folder : {"tree", "tree/B", "tree/a", "tree/a/deep"}) {
            mkdir((dir.path() + "/" + folder).c_str(), 0755);
        }
        CopyFixture(dir, "ZIPBASIC.ZIP", "tree/B/one.zip");
        CopyFixture(dir, "LZH0.LZH", "tree/a/two.LZH");
        CopyFixture(dir, "ARJDOS.ARJ", "tree/a/deep/three");
        CopyFixture(dir, "ZOOBASIC.ZOO", "tree/Z.ZOO");
        dir.Write("tree/a/readme.txt", "not an archive\n");
        dir.Write("tree/a/empty", "");
        symlink("..", (dir.path() + "/tree/a/deep/up").c_str());
        symlink("../B/one.zip", (dir.path() + "/tree/a/link.zip").c_str());
        symlink("nowhere", (dir.path() + "/tree/a/dangling").c_str());
        mkfifo((dir.path() + "/tree/a/fifo").c_str(), 0644);
    }
    // In byte order: "B" before "Z.ZOO" before "a"; the link to one.zip is a file.
    const std::vector<std::string> archives_ = {"tree/B/one.zip", "tree/Z.ZOO", "tree/a/deep/three",
                                                "tree/a/link.zip", "tree/a/two.LZH"};
};

}  // namespace arcscan_testing
