// A Zip64 archive past 4 GiB, written sparse: a member whose 64-bit size
// takes the walk past 2 and 4 GiB, and members after it that both commands
// must list.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archives.h"
#include "test_support.h"

namespace {

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::WriteSparse;
using testing_support::U16;
using testing_support::U32;

std::string U64(std::uint64_t value) { return U32(static_cast<std::uint32_t>(value)) + U32(static_cast<std::uint32_t>(value >> 32)); }

// A stored member's local header with sizes FFFFFFFFh and a Zip64 extra
// block that holds both 64-bit sizes.
std::string Zip64Header(const std::string& name, std::uint64_t size) {
    const std::string extra = U16(0x0001) + U16(16) + U64(size) + U64(size);
    return std::string("PK\x03\x04", 4) + U16(45) + U16(0) + U16(0) + U16(0x5A8F) + U16(0x586F) + U32(0) +
           U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U16(static_cast<unsigned>(name.size())) +
           U16(static_cast<unsigned>(extra.size())) + name + extra;
}

// The central directory's header for the member at `localOffset`, every
// size and the offset in its Zip64 extra block.
std::string Zip64Central(const std::string& name, std::uint64_t size, std::uint64_t localOffset) {
    const std::string extra = U16(0x0001) + U16(24) + U64(size) + U64(size) + U64(localOffset);
    return std::string("PK\x01\x02", 4) + U16(0x031E) + U16(45) + U16(0) + U16(0) + U16(0x5A8F) + U16(0x586F) +
           U32(0) + U32(0xFFFFFFFF) + U32(0xFFFFFFFF) + U16(static_cast<unsigned>(name.size())) +
           U16(static_cast<unsigned>(extra.size())) + U16(0) + U16(0) + U16(0) + U32(0) + U32(0xFFFFFFFF) + name +
           extra;
}

// The Zip64 end record, its locator and the end record, for `entries`
// central headers of `size` bytes at `offset`.
std::string Zip64End(std::uint64_t entries, std::uint64_t size, std::uint64_t offset) {
    const std::uint64_t recordAt = offset + size;
    return std::string("PK\x06\x06", 4) + U64(44) + U16(45) + U16(45) + U32(0) + U32(0) + U64(entries) +
           U64(entries) + U64(size) + U64(offset) + std::string("PK\x06\x07", 4) + U32(0) + U64(recordAt) + U32(1) +
           std::string("PK\x05\x06", 4) + U16(0) + U16(0) + U16(0xFFFF) + U16(0xFFFF) + U32(0xFFFFFFFF) +
           U32(0xFFFFFFFF) + U16(0);
}

TEST(LargeZip64Test, BothCommandsWalkPast4GiBToTheLastMember) {
    TempDir dir;
    const std::string path = dir.path() + "/HUGE.ZIP";
    constexpr std::uint64_t kHugeSize = 5ULL << 30;  // 5 GiB of (sparse) data
    const std::string first = Zip64Header("FIRST.BIN", 4);
    const std::string huge = Zip64Header("HUGE.BIN", kHugeSize);
    const std::string last = Zip64Header("LAST.TXT", 0);
    const std::int64_t hugeAt = static_cast<std::int64_t>(first.size()) + 4;
    const std::int64_t lastAt = hugeAt + static_cast<std::int64_t>(huge.size() + kHugeSize);
    const std::int64_t directoryAt = lastAt + static_cast<std::int64_t>(last.size());
    const std::string directory = Zip64Central("FIRST.BIN", 4, 0) + Zip64Central("HUGE.BIN", kHugeSize, hugeAt) +
                                  Zip64Central("LAST.TXT", 0, lastAt);
    const std::string end = Zip64End(3, directory.size(), directoryAt);
    if (!WriteSparse(path, {{0, first + "data"}, {hugeAt, huge}, {lastAt, last}, {directoryAt, directory + end}})) {
        GTEST_SKIP() << "the file system refuses a sparse file past 4 GiB";
    }

    const RunResult listed = testing_support::Run({ARCDIR_PATH, path});
    EXPECT_EQ(listed.out, "FIRST.BIN       HUGE.BIN        LAST.TXT        ");
    EXPECT_EQ(listed.exitCode, 0);

    const RunResult scanned = testing_support::Run({ARCSCAN_PATH, "--json", path});
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    EXPECT_NE(scanned.out.find("\"name\":\"LAST.TXT\""), std::string::npos) << scanned.out;
    EXPECT_NE(scanned.out.find("\"original_size\":" + std::to_string(kHugeSize)), std::string::npos) << scanned.out;

    // The central directory past 4 GiB, reached through the Zip64 end record.
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = -1;
    archives::IdentifyArchive(path, kind, offset, status);
    ASSERT_EQ(status, archives::kStatusOk);
    EXPECT_EQ(kind, archives::KindZip);
    archives::OpenArchiveAt(path, kind, offset, "*.*", status);
    while (status == archives::kStatusOk) archives::FindNextEntry(status);
    archives::ArchiveVerdict verdict;
    archives::GetArchiveVerdict(verdict);
    archives::CloseArchive();
    EXPECT_EQ(verdict.verdict, archives::Verdict::kComplete) << verdict.problem;
    EXPECT_EQ(verdict.entries, 3u);
}

// Python's zipfile writes a Zip64 end record where the archive needs one:
// 65,536 members, a count the end record cannot hold.
TEST(LargeZip64Test, AnArchiveOfMoreMembersThanTheEndRecordCountsIsComplete) {
    TempDir dir;
    const std::string path = dir.path() + "/MANY.ZIP";
    const RunResult made = testing_support::Run(
        {"/usr/bin/env", "python3", testing_support::FixturePath("make_zip64_count.py"), path});
    if (made.exitCode != 0) GTEST_SKIP() << "python3 did not write the archive: " << made.err;

    const RunResult scanned = testing_support::Run({ARCSCAN_PATH, "--json", path});
    EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
    const std::size_t record = scanned.out.find("{\"type\":\"archive\"");
    ASSERT_NE(record, std::string::npos);
    const std::string archive = scanned.out.substr(record);
    EXPECT_NE(archive.find("\"entries\":65536,"), std::string::npos) << archive;
    EXPECT_NE(archive.find("\"verdict\":\"complete\"}"), std::string::npos) << archive;
}

}  // namespace
