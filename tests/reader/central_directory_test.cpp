// The verdict of a walk that checks itself, where what surrounds the archive
// and the ZIP central directory decide it: bytes after an archive's proper
// end (XMODEM padding, stray bytes), a ZIP wherever it starts, the central
// directory held to the local headers, and the entries it names that the
// walk did not reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"

namespace {

using archives::Verdict;
using testing_support::FixturePath;
using testing_support::Patch;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::U16;
using testing_support::U32;
using Names = std::vector<std::string>;

struct Scan {
    std::int16_t identifyStatus = -2;
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = -1;
    Names walked;    // the walk's entries
    Names indexed;   // then the central directory's, which the walk did not reach
    archives::ArchiveVerdict verdict;
};

// Identifies `path`, walks what was found to its end with `pattern`, asks
// the verdict, and lists the entries the index names beyond the walk.
Scan ScanFile(const std::string& path, const std::string& pattern = "*.*") {
    Scan scan;
    archives::IdentifyArchive(path, scan.kind, scan.offset, scan.identifyStatus);
    if (scan.identifyStatus != archives::kStatusOk) return scan;
    std::int16_t status = 0;
    archives::OpenArchiveAt(path, scan.kind, scan.offset, pattern, status);
    for (int guard = 0; status == archives::kStatusOk && guard < 100000; ++guard) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        EXPECT_FALSE(info.fromIndex);
        scan.walked.push_back(info.path);
        archives::FindNextEntry(status);
    }
    archives::GetArchiveVerdict(scan.verdict);
    for (archives::FindNextIndexedEntry(status); status == archives::kStatusOk; archives::FindNextIndexedEntry(status)) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        EXPECT_TRUE(info.fromIndex);
        scan.indexed.push_back(info.path);
    }
    EXPECT_EQ(status, archives::kStatusUnusable);
    archives::CloseArchive();
    return scan;
}

// ---------------------------------------------------------------------------
// Fixtures from the real archivers (make_verdict_fixtures.sh).

struct FixtureCase {
    const char* file;  // in tests/fixtures/verdicts
    std::int16_t kind;
    std::int64_t offset;
    Names walked;
    Names indexed;
    std::uint64_t trailingBytes;
    std::uint64_t gapBytes;
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.file; }

const Names kThree = {"README.TXT", "DATA.DAT", "LAST.TXT"};

const FixtureCase kFixtureCases[] = {
    // XMODEM padding to a 128-byte boundary, and three stray bytes: the end
    // record is found before them, as every peer finds it.
    {"ZIPXMODEM.ZIP", archives::KindZip, 0, kThree, {}, 104, 0},
    {"ZIPSTRAY.ZIP", archives::KindZip, 0, kThree, {}, 3, 0},
    {"LZHXMODEM.LZH", archives::KindLzh, 0, kThree, {}, 8, 0},
    {"ARCXMODEM.ARC", archives::KindArc, 0, {"DATA.DAT", "LAST.TXT", "README.TXT"}, {}, 79, 0},
    {"ARJXMODEM.ARJ", archives::KindArj, 0, kThree, {}, 7, 0},
    // Wherever it starts: zip -A after 511 zeros (offsets from the file's
    // start), and unadjusted after 1,024 zeros and after 300 random bytes
    // (offsets from the archive's start). None of them is a program.
    {"ZIPA511.ZIP", archives::KindZip, 511, kThree, {}, 0, 0},
    {"ZIPZEROS.ZIP", archives::KindZip, 1024, kThree, {}, 0, 0},
    {"ZIPSTUB.ZIP", archives::KindZip, 300, kThree, {}, 0, 0},
    // 13 bytes between the first and the second member, the central
    // directory pointing past them: the walk stops at them, the directory
    // names the rest, and the gap is no damage.
    {"ZIPJUNK.ZIP", archives::KindZip, 0, {"README.TXT"}, {"DATA.DAT", "LAST.TXT"}, 0, 13},
    // zip writing to standard output a member from a pipe: a Zip64 end
    // record and its locator between the central directory and the end
    // record, whose fields are real; then with stray bytes after it.
    {"ZIPSTDIN.ZIP", archives::KindZip, 0, {"-", "DATA.DAT", "LAST.TXT"}, {}, 0, 0},
    {"ZIPSTDINSTRAY.ZIP", archives::KindZip, 0, {"-", "DATA.DAT", "LAST.TXT"}, {}, 3, 0},
    {"ZIPPYTHON.ZIP", archives::KindZip, 0, kThree, {}, 0, 0},
    // A ZIP joined to a ZIP, read as the peers read it: the archive whose
    // end record closes the file, at its offset, after the same archive
    // and after another; an archive of another kind before a ZIP is that
    // kind's, the ZIP after it trailing bytes.
    {"ZIPTWICE.ZIP", archives::KindZip, 408, kThree, {}, 0, 0},
    {"ZIPAFTERZIP.ZIP", archives::KindZip, 131, kThree, {}, 0, 0},
    {"LZHTHENZIP.ZIP", archives::KindLzh, 0, kThree, {}, 408, 0},
    // Cabinets from gcab and the generator: each ends at its own size.
    {"../cab/GCSTORED.CAB", archives::KindCab, 0, {"HELLO.TXT", "DATA.BIN", "sub/INNER.TXT"}, {}, 0, 0},
    {"../cab/GCMSZIP.CAB", archives::KindCab, 0, {"HELLO.TXT", "TEXT.TXT", "DATA.BIN"}, {}, 0, 0},
    {"../cab/FOLDERS.CAB", archives::KindCab, 0, {"README.TXT", "docs/TEXT.TXT", "caf\xC3\xA9/men\xC3\xBC.txt"}, {}, 0, 0},
    {"../cab/SET1.CAB", archives::KindCab, 0, {"FIRST.TXT", "SPAN.BIN"}, {}, 0, 0},
    {"../cab/SET2.CAB", archives::KindCab, 0, {"SPAN.BIN", "LAST.TXT"}, {}, 0, 0},
    // UC2: the real archives (no peer reads them: their central directory's
    // checksum holds) and the fixtures' writer's, each ending with the
    // closing copy of its header.
    {"../bbs/fast.uc2", archives::KindUc2, 0, {"LICENSE"}, {}, 0, 0},
    {"../bbs/normal.uc2", archives::KindUc2, 0, {"LICENSE"}, {}, 0, 0},
    {"../bbs/tight.uc2", archives::KindUc2, 0, {"LICENSE"}, {}, 0, 0},
    {"../bbs/stight.uc2", archives::KindUc2, 0, {"LICENSE"}, {}, 0, 0},
    {"../uc2/UC2PLAIN.UC2", archives::KindUc2, 0,
     {"DOCS", "DOCS/README.TXT", "Notes for the reader.txt", "WAVE.BIN", "EMPTY.TXT"}, {}, 0, 0},
    {"../uc2/UC2MASTR.UC2", archives::KindUc2, 0, {"FIRST.TXT", "SECOND.BIN"}, {}, 0, 0},
};

class VerdictFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(VerdictFixtureTest, IsCompleteWithWhatSurroundsItCounted) {
    const FixtureCase& c = GetParam();
    const Scan scan = ScanFile(FixturePath(std::string("verdicts/") + c.file));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.kind, c.kind);
    EXPECT_EQ(scan.offset, c.offset);
    EXPECT_EQ(scan.walked, c.walked);
    EXPECT_EQ(scan.indexed, c.indexed);
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    EXPECT_EQ(scan.verdict.entries, c.walked.size() + c.indexed.size());
    EXPECT_EQ(scan.verdict.trailingBytes, c.trailingBytes);
    EXPECT_EQ(scan.verdict.gapBytes, c.gapBytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VerdictFixtureTest, ::testing::ValuesIn(kFixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             return testing_support::TestNameOf(info.param.file);
                         });

// Every complete fixture of every kind stays complete with XMODEM padding
// after it, the padding counted: an ending marker (ARC, ARJ, ZOO, ZIP's end
// record, RAR's end block, LZH's end byte), or the end of the file where a
// kind may end with it (LZH, RAR 1.5 to 4), is found before the padding.
TEST(PaddingTest, EveryCompleteFixturePaddedStaysCompleteWithThePaddingCounted) {
    std::vector<std::string> fixtures = testing_support::ArchiveFixtures();
    for (const char* more : {"rar/gen_rar2_dos.rar", "rar/gen_rar4_names.rar", "rar/gen_rar5_names.rar",
                             "rar/read_format_rar_noeof.rar", "rar/read_format_rar5_multiarchive.part01.rar",
                             "recognition/EMPTY.ARC", "recognition/EMPTY.ARJ", "recognition/EMPTYPY.ZIP",
                             "recognition/ZIPSFX.EXE", "recognition/ARJSFX.EXE", "cab/GCMSZIP.CAB",
                             "cab/FOLDERS.CAB"}) {
        fixtures.push_back(more);
    }
    TempDir dir;
    int padded = 0;
    for (const std::string& fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const Scan intact = ScanFile(FixturePath(fixture));
        if (intact.identifyStatus != archives::kStatusOk || intact.verdict.verdict != Verdict::kComplete) continue;
        std::string bytes = ReadFile(FixturePath(fixture));
        const std::size_t padding = bytes.size() % 128 == 0 ? 127 : 128 - bytes.size() % 128;
        bytes.append(padding, '\x1A');
        const std::string name = fixture.substr(fixture.rfind('/') + 1);
        const Scan scan = ScanFile(dir.Write(name, bytes));
        ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(scan.kind, intact.kind);
        EXPECT_EQ(scan.walked, intact.walked);
        EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
        EXPECT_EQ(scan.verdict.trailingBytes, intact.verdict.trailingBytes + padding);
        ++padded;
    }
    EXPECT_GT(padded, 60);
}

// A ZOO archive's comment, which zoo adds at the end of the file, is part of
// the archive; padding after it is not.
TEST(PaddingTest, ZooCommentAfterTheDirectoryIsNoTrailingByte) {
    constexpr std::size_t kCommentOffset = 35, kCommentSize = 39;
    std::string zoo = testing_support::ZooArchive({{"A.TXT", "data of A", false}});
    const std::string comment = "An archive comment.\r\n";
    zoo = Patch(zoo, kCommentOffset, U32(static_cast<std::uint32_t>(zoo.size())));
    zoo = Patch(zoo, kCommentSize, U16(static_cast<unsigned>(comment.size())));
    TempDir dir;
    Scan scan = ScanFile(dir.Write("C.ZOO", zoo + comment));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    EXPECT_EQ(scan.verdict.trailingBytes, 0u);
    scan = ScanFile(dir.Write("P.ZOO", zoo + comment + std::string(5, '\x1A')));
    EXPECT_EQ(scan.verdict.trailingBytes, 5u);
}

// XMODEM pads to the next multiple of 128 bytes, so never with 128 bytes or
// more: after an LZH archive without its end byte (which may end with the
// file at a header boundary), fewer 1Ah bytes are padding, 128 are not.
TEST(PaddingTest, AfterAnLzhWithoutItsEndByteOnlyLessThanABlockIsPadding) {
    std::string lzh = ReadFile(FixturePath("LZH0.LZH"));
    ASSERT_EQ(lzh.back(), '\0');
    lzh.pop_back();
    TempDir dir;
    for (const std::size_t padding : {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{200}}) {
        SCOPED_TRACE(std::to_string(padding) + " bytes of 1Ah");
        const Scan scan = ScanFile(dir.Write("P.LZH", lzh + std::string(padding, '\x1A')));
        EXPECT_EQ(scan.walked, (Names{"HELLO.TXT", "WORLD.DAT", "NOEXT"}));
        if (padding < 128) {
            EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
            EXPECT_EQ(scan.verdict.trailingBytes, padding);
        } else {
            EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
            EXPECT_EQ(scan.verdict.problemOffset, static_cast<std::int64_t>(lzh.size()));
            EXPECT_EQ(scan.verdict.trailingBytes, 0u);
        }
    }
}

// A ZOO member's data may lie anywhere the entry points, after the closing
// directory entry too (as an archive rewritten in place leaves it): it is
// part of the archive, not bytes after its end.
TEST(PaddingTest, ZooDataAfterTheClosingEntryIsNoTrailingByte) {
    constexpr std::size_t kFirstEntry = 42, kDataOffset = 10;
    const std::string zoo = testing_support::ZooArchive({{"A.TXT", "data of A", false}});
    const std::string moved = Patch(zoo, kFirstEntry + kDataOffset, U32(static_cast<std::uint32_t>(zoo.size()))) +
                              "data of A";
    TempDir dir;
    Scan scan = ScanFile(dir.Write("M.ZOO", moved));
    EXPECT_EQ(scan.walked, Names{"A.TXT"});
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    EXPECT_EQ(scan.verdict.trailingBytes, 0u);
    scan = ScanFile(dir.Write("P.ZOO", moved + std::string(7, '\x1A')));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    EXPECT_EQ(scan.verdict.trailingBytes, 7u);
}

// A ZOO directory entry says where its data lies; data that the file does
// not reach is cut off, as the peers find it, though the chain of entries is
// whole.
TEST(ZooDataTest, DataPastTheEndOfTheFileIsTruncated) {
    constexpr std::size_t kFirstEntry = 42, kDataOffset = 10;
    const std::string zoo = testing_support::ZooArchive({{"A.TXT", "data of A", false}, {"B.TXT", "b", false}});
    TempDir dir;
    Scan scan = ScanFile(dir.Write("Z.ZOO", Patch(zoo, kFirstEntry + kDataOffset, U32(100000))));
    EXPECT_EQ(scan.walked, (Names{"A.TXT", "B.TXT"}));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(scan.verdict.problemOffset, static_cast<std::int64_t>(zoo.size()));
    EXPECT_EQ(scan.verdict.problem,
              "truncated: entry A.TXT needs " + std::to_string(100000 + 9 - zoo.size()) + " bytes more");
    // A comment at position 0 is none, whatever its length.
    constexpr std::size_t kCommentSize = 36;
    scan = ScanFile(dir.Write("W.ZOO", Patch(zoo, kFirstEntry + kCommentSize, U16(0x2200))));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
}

// ---------------------------------------------------------------------------
// The central directory held to the walk, on ZIPBASIC.ZIP (zip -X): local
// headers at 0 README.TXT (deflated, 81 bytes), 121 A.B, 156 NOEXT
// (deflated), 215 DATA.BIN (stored, 200 bytes); central headers at 453,
// 509, 558 and 609; the end record at 663 (685 bytes in all).

constexpr std::size_t kSecondLocal = 121, kFourthLocal = 215;
constexpr std::size_t kDirectory = 453, kSecondCentral = 509, kThirdCentral = 558, kFourthCentral = 609;
constexpr std::size_t kEndRecord = 663;
constexpr std::size_t kLocalCompressedSize = 18, kLocalCrc = 14, kLocalMethod = 8, kLocalName = 30;
constexpr std::size_t kCentralCompressedSize = 20, kCentralDisk = 34, kCentralLocalOffset = 42;
constexpr std::size_t kEndEntries = 10, kEndSize = 12, kEndOffset = 16;

using Mend = std::function<std::string(std::string)>;

std::string Insert(std::string bytes, std::size_t at, const std::string& more) { return bytes.insert(at, more); }

struct DirectoryCase {
    const char* label;
    Mend damage;
    std::int64_t problemOffset;  // -1: complete
    const char* problem;
    Names walked;
    Names indexed;
    std::uint64_t gapBytes = 0;
    // The verdict's count, where it differs from the entries listed: a
    // central header without a name is counted, not listed.
    std::int64_t entries = -1;
    std::uint64_t trailingBytes = 0;
};

void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.label; }

const Names kAll = {"README.TXT", "A.B", "NOEXT", "DATA.BIN"};

const DirectoryCase kDirectoryCases[] = {
    // A local header offset in the directory that is wrong (unzip: "bad
    // zipfile offset"): past the file, and into an entry's data.
    {"offset_past_the_file", [](std::string z) { return Patch(z, kFourthCentral + kCentralLocalOffset, U32(524288)); },
     kFourthCentral, "the central directory's entry 4 (DATA.BIN) points at byte 524288; its local header is at byte 215",
     kAll, {}},
    {"offset_into_data", [](std::string z) { return Patch(z, kSecondCentral + kCentralLocalOffset, U32(130)); },
     kSecondCentral, "the central directory's entry 2 (A.B) points at byte 130; its local header is at byte 121", kAll,
     {}},
    // Two bytes inserted inside a central header, before the end record, at
    // the directory's start; a run of central-header bytes duplicated.
    {"two_bytes_in_a_central_header", [](std::string z) { return Insert(z, kSecondCentral + 10, "xy"); },
     kSecondCentral, "the central directory's entry 2 points at byte 7963044, where no local header is", kAll, {}, 0,
     5},
    {"two_bytes_before_the_end_record", [](std::string z) { return Insert(z, kEndRecord, "xy"); }, kEndRecord,
     "2 bytes lie between the central directory and its end record", kAll, {}},
    {"two_bytes_before_the_directory", [](std::string z) { return Insert(z, kDirectory, "xy"); }, kDirectory,
     "the end record places the central directory at byte 453, it begins at byte 455", kAll, {}},
    {"central_header_bytes_duplicated",
     [](std::string z) { return Insert(z, kThirdCentral, z.substr(kSecondCentral, kThirdCentral - kSecondCentral)); },
     kThirdCentral, "the central directory's entry 3 (A.B) points at the local header of its entry 2 (A.B)", kAll,
     {"A.B"}},
    // The same, written to match: the directory names A.B twice.
    {"an_entry_named_twice",
     [](std::string z) {
         const std::string twice = z.substr(kSecondCentral, kThirdCentral - kSecondCentral);
         z = Patch(z, kEndRecord + kEndEntries, U16(5));
         z = Patch(z, kEndRecord + kEndSize, U32(210 + static_cast<std::uint32_t>(twice.size())));
         return Insert(z, kThirdCentral, twice);
     },
     kThirdCentral, "the central directory's entry 3 (A.B) points at the local header of its entry 2 (A.B)", kAll,
     {"A.B"}},
    // A local header that no central header names: the last one dropped
    // from the directory, the end record written to match.
    {"a_local_header_not_in_the_directory",
     [](std::string z) {
         z = Patch(z, kEndRecord + kEndEntries, U16(3));
         z = Patch(z, kEndRecord + kEndSize, U32(kFourthCentral - kDirectory));
         return z.erase(kFourthCentral, kEndRecord - kFourthCentral);
     },
     kFourthLocal, "the local header at byte 215 (DATA.BIN) is not in the central directory", kAll, {}},
    {"count_in_the_end_record", [](std::string z) { return Patch(z, kEndRecord + kEndEntries, U16(5)); }, kEndRecord,
     "the end record lists 5 entries, the central directory holds 4", kAll, {}},
    {"central_signature", [](std::string z) { return Patch(z, kThirdCentral + 2, "\x03"); }, kThirdCentral,
     "the central directory's entry 3 is not a central header", kAll, {}},
    // An entry on another disk of an archive of one (the peers find no data
    // for it).
    {"disk_of_an_entry", [](std::string z) { return Patch(z, kFourthCentral + kCentralDisk, U16(240)); }, kFourthCentral,
     "the central directory's entry 4 (DATA.BIN) places its local header on disk 240 of an archive of one disk", kAll,
     {}},
    // What follows the end record is no part of the archive, even where it
    // holds an end record: an empty archive (whose directory would check out
    // anywhere), the end record repeated with the bytes before it (its
    // directory found only by its offset, 66 bytes before it), or more bytes
    // than the search of the file's tail covers (a program appended), where
    // the walk follows the directory to its end record.
    {"an_empty_archive_appended", [](std::string z) { return z + std::string("PK\x05\x06", 4) + std::string(18, '\0'); },
     -1, "", kAll, {}, 0, -1, 22},
    {"end_record_repeated_with_the_bytes_before_it",
     [](std::string z) { return z + z.substr(kFourthCentral + 10); }, -1, "", kAll, {}, 0, -1, 66},
    {"more_after_it_than_the_search_covers", [](std::string z) { return z + std::string(70000, 'x'); }, -1, "", kAll,
     {}, 0, -1, 70000},
    // A local header that disagrees with its central header says so, with
    // both values, where its 32-bit size once read "truncated: needs
    // 1073741624 bytes more".
    {"local_compressed_size", [](std::string z) { return Patch(z, kFourthLocal + kLocalCompressedSize, U32(1u << 30)); },
     kFourthLocal, "the local header of entry DATA.BIN gives compressed size 1073741824, the central directory 200",
     kAll, {}},
    {"central_compressed_size",
     [](std::string z) { return Patch(z, kFourthCentral + kCentralCompressedSize, U32(1u << 30)); }, kFourthCentral,
     "the central directory's entry 4 (DATA.BIN) gives compressed size 1073741824, its local header 200", kAll, {}},
    {"local_crc", [](std::string z) { return Patch(z, kSecondLocal + kLocalCrc, U32(0x0BADCAFE)); }, kSecondLocal,
     "the local header of entry A.B gives CRC-32 0badcafe, the central directory 30694c07", kAll, {}},
    {"local_method", [](std::string z) { return Patch(z, kSecondLocal + kLocalMethod, U16(8)); }, kSecondLocal,
     "the local header of entry A.B gives method 8, the central directory 0", kAll, {}},
    {"local_name", [](std::string z) { return Patch(z, kSecondLocal + kLocalName, "B"); }, kSecondLocal,
     "the local header at byte 121 names B.B, the central directory A.B", {"README.TXT", "B.B", "NOEXT", "DATA.BIN"},
     {}},
    // A damaged local header: the walk stops there, the directory names the
    // rest, and the damage is where the header should be.
    {"first_local_signature", [](std::string z) { return Patch(z, 0, "Q"); }, 0,
     "the central directory's entry 1 (README.TXT) points at byte 0, where no local header is", {}, kAll},
    {"second_local_signature", [](std::string z) { return Patch(z, kSecondLocal + 3, "\x05"); }, kSecondLocal,
     "the central directory's entry 2 (A.B) points at byte 121, where no local header is", {"README.TXT"},
     {"A.B", "NOEXT", "DATA.BIN"}},
    // Bytes no entry claims, with the directory written to match: before the
    // directory, and between two members.
    {"gap_before_the_directory",
     [](std::string z) {
         z = Patch(z, kEndRecord + kEndOffset, U32(kDirectory + 5));
         return Insert(z, kDirectory, "12345");
     },
     -1, "", kAll, {}, 5},
    {"gap_between_members",
     [](std::string z) {
         for (const std::size_t central : {kSecondCentral, kThirdCentral, kFourthCentral}) {
             const std::uint32_t local = static_cast<unsigned char>(z[central + kCentralLocalOffset]) |
                                         static_cast<unsigned char>(z[central + kCentralLocalOffset + 1]) << 8;
             z = Patch(z, central + kCentralLocalOffset, U32(local + 7));
         }
         z = Patch(z, kEndRecord + kEndOffset, U32(kDirectory + 7));
         return Insert(z, kSecondLocal, "1234567");
     },
     -1, "", {"README.TXT"}, {"A.B", "NOEXT", "DATA.BIN"}, 7},
};

class CentralDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(CentralDirectoryTest, IsHeldToTheLocalHeaders) {
    const DirectoryCase& c = GetParam();
    TempDir dir;
    const Scan scan = ScanFile(dir.Write("Z.ZIP", c.damage(ReadFile(FixturePath("ZIPBASIC.ZIP")))));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.kind, archives::KindZip);
    EXPECT_EQ(scan.offset, 0);
    EXPECT_EQ(scan.walked, c.walked);
    EXPECT_EQ(scan.indexed, c.indexed);
    if (c.problemOffset < 0) {
        EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
        EXPECT_EQ(scan.verdict.gapBytes, c.gapBytes);
        EXPECT_EQ(scan.verdict.trailingBytes, c.trailingBytes);
    } else {
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(scan.verdict.problem, c.problem);
        EXPECT_EQ(scan.verdict.gapBytes, 0u);
        EXPECT_EQ(scan.verdict.trailingBytes, 0u);
    }
    EXPECT_EQ(scan.verdict.entries, c.entries >= 0 ? static_cast<std::uint64_t>(c.entries) : c.walked.size() + c.indexed.size());
}

INSTANTIATE_TEST_SUITE_P(ZipBasic, CentralDirectoryTest, ::testing::ValuesIn(kDirectoryCases),
                         [](const ::testing::TestParamInfo<DirectoryCase>& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// The Zip64 end record and its locator, held to the end record, on
// ZIPSTDIN.ZIP: the central directory at 233 (155 bytes), the Zip64 end
// record at 388, its locator at 444, the end record at 464 (486 bytes).

constexpr std::size_t kStdinZip64End = 388, kStdinLocator = 444, kStdinEnd = 464;
constexpr std::size_t kZip64EndEntries = 32, kZip64EndSize = 40, kLocatorRecordOffset = 8;

struct Zip64EndCase {
    const char* label;
    Mend damage;
    std::int64_t problemOffset;  // -1: complete
    const char* problem;
};

void PrintTo(const Zip64EndCase& c, std::ostream* out) { *out << c.label; }

const Zip64EndCase kZip64EndCases[] = {
    {"as_written", [](std::string z) { return z; }, -1, ""},
    // Every end record field "see the Zip64 end record", as zip -fz writes it.
    {"end_record_fields_full",
     [](std::string z) {
         z = Patch(z, kStdinEnd + kEndEntries, U16(0xFFFF));
         z = Patch(z, kStdinEnd + kEndSize, U32(0xFFFFFFFF));
         return Patch(z, kStdinEnd + kEndOffset, U32(0xFFFFFFFF));
     },
     -1, ""},
    // Where both records describe the directory, they must agree.
    {"end_record_count", [](std::string z) { return Patch(z, kStdinEnd + kEndEntries, U16(4)); }, kStdinEnd,
     "the end record lists 4 entries, the Zip64 end record 3"},
    {"end_record_size", [](std::string z) { return Patch(z, kStdinEnd + kEndSize, U32(156)); }, kStdinEnd,
     "the end record gives the central directory 156 bytes, the Zip64 end record 155"},
    {"end_record_offset", [](std::string z) { return Patch(z, kStdinEnd + kEndOffset, U32(234)); }, kStdinEnd,
     "the end record places the central directory at byte 234, the Zip64 end record at byte 233"},
    // A Zip64 size no file reaches, against the end record's real one.
    {"zip64_size", [](std::string z) { return Patch(z, kStdinZip64End + kZip64EndSize + 7, "\x58"); }, kStdinEnd,
     "the end record gives the central directory 155 bytes, the Zip64 end record 6341068275337658523"},
    {"zip64_count",
     [](std::string z) {
         z = Patch(z, kStdinEnd + kEndEntries, U16(0xFFFF));
         return Patch(z, kStdinZip64End + kZip64EndEntries, U32(4));
     },
     kStdinZip64End, "the Zip64 end record lists 4 entries, the central directory holds 3"},
    // Bytes where none belong: before the Zip64 end record (the locator
    // written to match), and between it and its locator.
    {"bytes_before_the_zip64_end_record",
     [](std::string z) {
         z = Patch(z, kStdinLocator + kLocatorRecordOffset, U32(kStdinZip64End + 2));
         return Insert(z, kStdinZip64End, "xy");
     },
     kStdinZip64End, "2 bytes lie between the central directory and its Zip64 end record"},
    {"bytes_before_the_locator", [](std::string z) { return Insert(z, kStdinLocator, "xy"); }, kStdinLocator,
     "2 bytes lie between the Zip64 end record and its locator"},
};

class Zip64EndRecordTest : public ::testing::TestWithParam<Zip64EndCase> {};

TEST_P(Zip64EndRecordTest, IsPartOfTheArchiveAndAgreesWithTheEndRecord) {
    const Zip64EndCase& c = GetParam();
    TempDir dir;
    const Scan scan = ScanFile(dir.Write("S.ZIP", c.damage(ReadFile(FixturePath("verdicts/ZIPSTDIN.ZIP")))));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.walked, (Names{"-", "DATA.DAT", "LAST.TXT"}));
    if (c.problemOffset < 0) {
        EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
        EXPECT_EQ(scan.verdict.trailingBytes, 0u);
    } else {
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problem, c.problem);
        EXPECT_EQ(scan.verdict.problemOffset, c.problemOffset);
    }
}

INSTANTIATE_TEST_SUITE_P(ZipStdin, Zip64EndRecordTest, ::testing::ValuesIn(kZip64EndCases),
                         [](const ::testing::TestParamInfo<Zip64EndCase>& info) { return info.param.label; });

// The copy read of a ZIP held twice is held to its own directory: a header
// that disagrees with it is damage, said with both values.
TEST(JoinedZipTest, TheCopyReadIsHeldToItsDirectory) {
    constexpr std::size_t kSecondCopy = 408, kLastLocal = 110 + 57, kLocalCrc = 14;
    const std::string twice = ReadFile(FixturePath("verdicts/ZIPTWICE.ZIP"));
    TempDir dir;
    const Scan scan = ScanFile(dir.Write("T.ZIP", Patch(twice, kSecondCopy + kLastLocal + kLocalCrc, U32(0x0BADCAFE))));
    EXPECT_EQ(scan.offset, static_cast<std::int64_t>(kSecondCopy));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(scan.verdict.problemOffset, static_cast<std::int64_t>(kSecondCopy + kLastLocal));
    EXPECT_EQ(scan.verdict.problem, "the local header of entry LAST.TXT gives CRC-32 0badcafe, the central directory deff9bd5");
}

// A streamed entry (flag bit 3) of ZIPPIPE.ZIP held to the directory: the
// sizes its local header holds (0 where zip did not know them yet), and
// those of its data descriptor. Its last entry, NOTES, has its local header
// at 220 and its central header at 388. Where the header's compressed size
// disagrees, the walk once stepped by it and called the entry "truncated".
TEST(CentralDirectoryTest, AStreamedEntryIsHeldToItByItsHeaderAndItsDescriptor) {
    constexpr std::size_t kNotesLocal = 220, kNotesCentral = 388, kCentralOriginalSize = 24, kCentralCrc = 16;
    const std::string pipe = ReadFile(FixturePath("ZIPPIPE.ZIP"));
    const struct {
        const char* label;
        std::string bytes;
        const char* problem;
    } cases[] = {
        {"local compressed size", Patch(pipe, kNotesLocal + kLocalCompressedSize, U32(1u << 30)),
         "the local header of entry NOTES gives compressed size 1073741824, the central directory 7"},
        {"central compressed size", Patch(pipe, kNotesCentral + kCentralCompressedSize, U32(8)),
         "the data descriptor of entry NOTES gives compressed size 7, the central directory 8"},
        {"central uncompressed size", Patch(pipe, kNotesCentral + kCentralOriginalSize, U32(99)),
         "the data descriptor of entry NOTES gives uncompressed size 5, the central directory 99"},
        {"central CRC-32", Patch(pipe, kNotesCentral + kCentralCrc, U32(0x0BADCAFE)),
         "the data descriptor of entry NOTES gives CRC-32 8f2890a2, the central directory 0badcafe"},
    };
    TempDir dir;
    EXPECT_EQ(ScanFile(dir.Write("P.ZIP", pipe)).verdict.verdict, Verdict::kComplete);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Scan scan = ScanFile(dir.Write("P.ZIP", c.bytes));
        EXPECT_EQ(scan.walked, (Names{"README.TXT", "DATA.DAT", "NOTES"}));
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problem, c.problem);
        EXPECT_EQ(scan.verdict.problemOffset, static_cast<std::int64_t>(kNotesLocal));
    }
}

// ZIPBADSIG.ZIP (first local signature PK 03 05), once "not an archive": a
// ZIP at byte 0, damaged there, its three members from the directory.
TEST(CentralDirectoryTest, AZipWhoseFirstHeaderIsDamagedIsFoundAndListed) {
    const Scan scan = ScanFile(FixturePath("ZIPBADSIG.ZIP"));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.kind, archives::KindZip);
    EXPECT_EQ(scan.offset, 0);
    EXPECT_EQ(scan.walked, Names{});
    EXPECT_EQ(scan.indexed, (Names{"ONE.TXT", "TWO.TXT", "THREE.TXT"}));
    EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(scan.verdict.problemOffset, 0);
    EXPECT_EQ(scan.verdict.entries, 3u);
}

// An end record alone proves nothing: its directory must check out.
TEST(CentralDirectoryTest, NoArchiveWhereTheDirectoryDoesNotCheckOut) {
    const std::string end = std::string("PK\x05\x06", 4) + U16(0) + U16(0) + U16(2) + U16(2) + U32(92) + U32(10) + U16(0);
    TempDir dir;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(dir.Write("FAKE.DAT", std::string(200, 'x') + end), kind, offset, status);
    EXPECT_EQ(status, archives::kStatusUnusable);
    EXPECT_EQ(kind, archives::KindNone);
}

// The entries from the directory: only after the walk that checks itself
// has ended, matched against its pattern, described from the directory.
TEST(CentralDirectoryTest, IndexedEntriesFollowTheEndedWalkAndItsPattern) {
    const std::string path = FixturePath("verdicts/ZIPJUNK.ZIP");
    EXPECT_EQ(ScanFile(path, "*.TXT").indexed, Names{"LAST.TXT"});
    EXPECT_EQ(ScanFile(path, "D*.*").indexed, Names{"DATA.DAT"});

    std::int16_t status = 0;
    archives::OpenArchiveAt(path, archives::KindZip, 0, "*.*", status);
    ASSERT_EQ(status, archives::kStatusOk);
    std::int16_t indexed = 0;
    archives::FindNextIndexedEntry(indexed);
    EXPECT_EQ(indexed, archives::kStatusUnusable);  // the walk stands on README.TXT
    archives::FindNextEntry(status);
    ASSERT_NE(status, archives::kStatusOk);
    archives::FindNextIndexedEntry(indexed);
    ASSERT_EQ(indexed, archives::kStatusOk);
    archives::EntryInfo info;
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.path, "DATA.DAT");
    EXPECT_TRUE(info.fromIndex);
    EXPECT_EQ(info.originalSize, 34u);
    EXPECT_EQ(info.method, "deflated");
    EXPECT_EQ(info.timeKind, archives::EntryTimeKind::kDos);
    // The detail operations still describe the walk's last header.
    std::string name;
    archives::GetEntryFullName(name);
    EXPECT_EQ(name, "README.TXT");
    archives::FindNextIndexedEntry(indexed);
    archives::FindNextIndexedEntry(indexed);
    EXPECT_EQ(indexed, archives::kStatusUnusable);
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.path, "README.TXT");
    EXPECT_FALSE(info.fromIndex);
    archives::CloseArchive();

    // A walk that does not check itself has no index.
    archives::OpenArchive(path, "*.*", status);
    while (status == archives::kStatusOk) archives::FindNextEntry(status);
    archives::FindNextIndexedEntry(indexed);
    EXPECT_EQ(indexed, archives::kStatusUnusable);
    archives::CloseArchive();
}

}  // namespace

namespace {

class CollectingSink final : public archives::DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        taken.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string taken;
};

struct IndexedData {
    std::string name;
    archives::DataVerdict verdict;
    std::string bytes;
};

// The data of the entries listed from the central directory, read from the
// local headers it names (the walk's own place unchanged), after a walk of
// `path` to its end.
std::vector<IndexedData> DataOfIndexedEntries(const std::string& path) {
    std::vector<IndexedData> data;
    std::int16_t status = 0;
    archives::OpenArchiveAt(path, archives::KindZip, 0, "*.*", status, archives::EntryStops::kEveryEntry);
    while (status == archives::kStatusOk) archives::FindNextEntry(status);
    for (archives::FindNextIndexedEntry(status); status == archives::kStatusOk; archives::FindNextIndexedEntry(status)) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        CollectingSink sink;
        archives::EntryDataResult result;
        archives::ReadEntryData(&sink, result);
        EXPECT_EQ(sink.taken.size(), result.decodedSize) << info.path;
        data.push_back({info.path, result.verdict, sink.taken});
    }
    archives::CloseArchive();
    return data;
}

}  // namespace

// Past junk between members (ZIPJUNK.ZIP), and past a local header whose
// signature is broken (ZIPBADSIG.ZIP, whose ONE.TXT then has no data to read).
TEST(CentralDirectoryTest, TheEntriesListedFromItHaveTheirData) {
    using archives::DataVerdict;
    const std::vector<IndexedData> junk = DataOfIndexedEntries(FixturePath("verdicts/ZIPJUNK.ZIP"));
    ASSERT_EQ(junk.size(), 2u);
    EXPECT_EQ(junk[0].name, "DATA.DAT");
    EXPECT_EQ(junk[0].verdict, DataVerdict::kOk);
    EXPECT_EQ(junk[0].bytes, "Some data, some data, some data.\r\n");
    EXPECT_EQ(junk[1].name, "LAST.TXT");
    EXPECT_EQ(junk[1].verdict, DataVerdict::kOk);
    EXPECT_EQ(junk[1].bytes.size(), 17u);

    const std::vector<IndexedData> bad = DataOfIndexedEntries(FixturePath("ZIPBADSIG.ZIP"));
    ASSERT_EQ(bad.size(), 3u);
    EXPECT_EQ(bad[0].verdict, DataVerdict::kDamaged);
    EXPECT_TRUE(bad[0].bytes.empty());
    EXPECT_EQ(bad[1].verdict, DataVerdict::kOk);
    EXPECT_EQ(bad[1].bytes, "second member\r\n");
    EXPECT_EQ(bad[2].verdict, DataVerdict::kOk);
}
