// Recognition by content (IdentifyArchive) and the verdict after a walk that
// checks itself (OpenArchiveAt, GetArchiveVerdict): archives after a
// program, under other names, empty, cut short and damaged, and decoys.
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
using testing_support::ReadFile;
using testing_support::TempDir;

struct Scan {
    std::int16_t identifyStatus = 0;
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = -1;
    std::vector<std::string> names;
    archives::ArchiveVerdict verdict;
};

// Identifies `path`, walks what was found to its end, and asks the verdict.
Scan ScanFile(const std::string& path) {
    Scan scan;
    archives::IdentifyArchive(path, scan.kind, scan.offset, scan.identifyStatus);
    if (scan.identifyStatus != archives::kStatusOk) return scan;
    std::int16_t status = 0;
    archives::OpenArchiveAt(path, scan.kind, scan.offset, "*.*", status);
    for (int guard = 0; status == archives::kStatusOk && guard < 100000; ++guard) {
        std::string name;
        archives::GetEntryFullName(name);
        scan.names.push_back(name);
        archives::FindNextEntry(status);
    }
    archives::GetArchiveVerdict(scan.verdict);
    archives::CloseArchive();
    return scan;
}

struct RecognitionCase {
    const char* file;  // in tests/fixtures/recognition
    std::int16_t kind;
    std::int64_t offset;
    std::vector<std::string> names;
};

void PrintTo(const RecognitionCase& c, std::ostream* out) { *out << c.file; }

const std::vector<std::string> kTwoMembers = {"README.TXT", "DATA.DAT"};

const RecognitionCase kRecognitionCases[] = {
    // After a program of 1,024 bytes full of signature bytes: zip -A's
    // offsets count from the file's start, a plain concatenation's from the
    // archive's.
    {"ZIPSFX.EXE", archives::KindZip, 1024, kTwoMembers},
    {"ZIPCAT.EXE", archives::KindZip, 1024, kTwoMembers},
    {"LZHSFX.EXE", archives::KindLzh, 1024, kTwoMembers},
    // arj -je: arj's own self-extracting module before the archive.
    {"ARJSFX.EXE", archives::KindArj, 42568, kTwoMembers},
    // Other names: the content's kind wins.
    {"ZIPASEXE.EXE", archives::KindZip, 0, kTwoMembers},
    {"ZIPASDAT.DAT", archives::KindZip, 0, kTwoMembers},
    {"ARCHIVE.JAR", archives::KindZip, 0, kTwoMembers},
    {"ARCHIVE.LHA", archives::KindLzh, 0, kTwoMembers},
    {"LZHASZIP.ZIP", archives::KindLzh, 0, kTwoMembers},
    // Empty archives as their writers leave them.
    {"EMPTYPY.ZIP", archives::KindZip, 0, {}},
    {"EMPTYBSD.ZIP", archives::KindZip, 0, {}},
    {"EMPTY.LZH", archives::KindLzh, 0, {}},
    {"EMPTY.ARC", archives::KindArc, 0, {}},
    {"EMPTY.ARJ", archives::KindArj, 0, {}},
};

class RecognitionTest : public ::testing::TestWithParam<RecognitionCase> {};

TEST_P(RecognitionTest, FindsTheArchiveAndWalksItToItsProperEnd) {
    const RecognitionCase& c = GetParam();
    const Scan scan = ScanFile(FixturePath(std::string("recognition/") + c.file));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.kind, c.kind);
    EXPECT_EQ(scan.offset, c.offset);
    EXPECT_EQ(scan.names, c.names);
    EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    EXPECT_EQ(scan.verdict.entries, c.names.size());
    EXPECT_EQ(scan.verdict.problemOffset, -1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecognitionTest, ::testing::ValuesIn(kRecognitionCases),
                         [](const ::testing::TestParamInfo<RecognitionCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

// An LZH archive of only its end byte says too little by its bytes: it is
// one under any name its row gives (LZH, and LHA and LZS, which its files
// carry too), and no archive under another.
TEST(RecognitionTest, AnEmptyLzhArchiveIsKnownByItsRowsNames) {
    TempDir dir;
    for (const char* name : {"E.LZH", "E.lha", "E.LZS", "E.TXT", "E.ZIP"}) {
        SCOPED_TRACE(name);
        const bool lzh = std::string(name) != "E.TXT" && std::string(name) != "E.ZIP";
        std::int16_t kind = -1, status = -2;
        std::int64_t offset = -2;
        archives::IdentifyArchive(dir.Write(name, std::string(1, '\0')), kind, offset, status);
        EXPECT_EQ(status, lzh ? archives::kStatusOk : archives::kStatusUnusable);
        EXPECT_EQ(kind, lzh ? archives::KindLzh : archives::KindNone);
    }
}

// After a program, signatures are sought in the file's first MiB: an
// archive (LZH0.LZH, which no record at the file's end points at) that
// starts on its last byte is found, one a byte further on is not.
TEST(RecognitionTest, AnArchiveAfterAProgramIsSoughtInTheFirstMiB) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string archive = ReadFile(FixturePath("LZH0.LZH"));
    const struct {
        std::size_t stub;
        bool found;
    } cases[] = {{kMiB - 1, true}, {kMiB, false}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE("a program of " + std::to_string(c.stub) + " bytes");
        std::string program(c.stub, '\0');
        program.replace(0, 2, "MZ");
        const Scan scan = ScanFile(dir.Write("SFX.EXE", program + archive));
        if (!c.found) {
            EXPECT_EQ(scan.identifyStatus, archives::kStatusUnusable);
            continue;
        }
        ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(scan.kind, archives::KindLzh);
        EXPECT_EQ(scan.offset, static_cast<std::int64_t>(c.stub));
        EXPECT_EQ(scan.names, (std::vector<std::string>{"HELLO.TXT", "WORLD.DAT", "NOEXT"}));
        EXPECT_EQ(scan.verdict.verdict, Verdict::kComplete) << scan.verdict.problem;
    }
}

// A first header that no writer of the kind could have written does not
// make the file that kind, whatever its name: an ARC header whose method is
// none ARC or PAK writes (HYP archives begin 1Ah "HP" or 1Ah "ST", methods
// 72 and 83 to ARC), an LZH header whose method id is no "-xxx-".
TEST(RecognitionTest, AFirstHeaderNoWriterWritesIsNotTheKinds) {
    const std::string arc = ReadFile(FixturePath("ARCBASIC.ARC"));
    const std::string lzh = ReadFile(FixturePath("LZH0.LZH"));
    const struct {
        const char* name;
        std::string bytes;
        std::int16_t notKind;
    } cases[] = {
        {"HP.HYP", testing_support::Patch(arc, 1, "HP"), archives::KindArc},
        {"ST.ARC", testing_support::Patch(arc, 1, "ST"), archives::KindArc},
        {"M40.ARC", testing_support::Patch(arc, 1, "\x28"), archives::KindArc},
        {"ID.LZH", testing_support::Patch(lzh, 2, std::string("-\x01\xFF.-", 5)), archives::KindLzh},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan scan = ScanFile(dir.Write(c.name, c.bytes));
        EXPECT_NE(scan.kind, c.notKind);
    }
}

TEST(RecognitionTest, NoArchiveInAProgramFullOfSignatureBytes) {
    std::int16_t kind = archives::KindZip, status = 0;
    std::int64_t offset = 7;
    archives::IdentifyArchive(FixturePath("recognition/DECOY.EXE"), kind, offset, status);
    EXPECT_EQ(status, archives::kStatusUnusable);
    EXPECT_EQ(kind, archives::KindNone);
}

TEST(RecognitionTest, OpenFailuresKeepTheirErrorNumbers) {
    TempDir dir;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(dir.path() + "/MISSING.ZIP", kind, offset, status);
    EXPECT_EQ(status, 2);
    archives::IdentifyArchive(dir.path(), kind, offset, status);  // a directory
    EXPECT_EQ(status, 5);
    archives::IdentifyArchive(dir.Write("EMPTY.ZIP", ""), kind, offset, status);
    EXPECT_EQ(status, archives::kStatusUnusable);  // no byte says anything
}

TEST(RecognitionTest, IdentifyingLeavesTheWalkAlone) {
    std::int16_t status = 0;
    archives::OpenArchive(FixturePath("ZIPBASIC.ZIP"), "*.*", status);
    ASSERT_EQ(status, 0);
    std::int16_t kind = 0, found = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(FixturePath("recognition/ZIPSFX.EXE"), kind, offset, found);  // walks a candidate
    ASSERT_EQ(found, 0);
    std::string name;
    archives::GetEntryFullName(name);
    EXPECT_EQ(name, "README.TXT");
    archives::FindNextEntry(status);
    archives::GetEntryFullName(name);
    EXPECT_EQ(name, "A.B");
    archives::CloseArchive();
}

// Every archive cut short is damaged, wherever the cut falls, except where
// the kind's proper end allows it (an LZH archive ends at any header boundary).
struct CutCase {
    const char* fixture;
    bool endsAtHeaderBoundaries;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.fixture; }

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, EveryCutIsDamagedAtOrBeforeTheCut) {
    const CutCase& c = GetParam();
    const std::string whole = ReadFile(FixturePath(c.fixture));
    const Scan intact = ScanFile(FixturePath(c.fixture));
    ASSERT_EQ(intact.verdict.verdict, Verdict::kComplete) << intact.verdict.problem;
    TempDir dir;
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        const std::string path = dir.Write(std::string("CUT.") + (c.fixture + std::string(c.fixture).size() - 3),
                                           whole.substr(0, cut));
        const Scan scan = ScanFile(path);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        if (scan.identifyStatus != archives::kStatusOk) continue;  // too little left to say what it was
        if (scan.verdict.verdict == Verdict::kComplete) {
            EXPECT_TRUE(c.endsAtHeaderBoundaries) << "a cut archive reported complete";
            EXPECT_LE(scan.names.size(), intact.names.size());  // the end byte alone may be cut
            continue;
        }
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_GE(scan.verdict.problemOffset, 0);
        EXPECT_LE(scan.verdict.problemOffset, static_cast<std::int64_t>(cut));
        EXPECT_FALSE(scan.verdict.problem.empty());
    }
}

const CutCase kCutCases[] = {
    {"ZIPBASIC.ZIP", false}, {"ZIPPIPE.ZIP", false}, {"ZIP64.ZIP", false}, {"ARCBASIC.ARC", false},
    {"ARJDOS.ARJ", false},   {"LZH0.LZH", true},     {"LZH1.LZH", true},   {"LZH2.LZH", true},
    {"ZOOBASIC.ZOO", false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, CutTest, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             std::string name = info.param.fixture;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

// A damaged header is found by its checksum and named with its place.
struct CorruptionCase {
    const char* label;
    const char* fixture;
    std::size_t offset;  // the byte changed
    std::int64_t problemOffset;
    const char* problem;
};

void PrintTo(const CorruptionCase& c, std::ostream* out) { *out << c.label; }

class CorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};

TEST_P(CorruptionTest, IsDamagedAtTheHeader) {
    const CorruptionCase& c = GetParam();
    std::string bytes = ReadFile(FixturePath(c.fixture));
    ASSERT_LT(c.offset, bytes.size());
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 0x40);
    TempDir dir;
    const Scan scan = ScanFile(dir.Write(c.fixture, bytes));
    ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(scan.verdict.problemOffset, c.problemOffset);
    EXPECT_EQ(scan.verdict.problem, c.problem);
}

// ARJDOS.ARJ: the archive header takes 56 bytes (basic size 46), the first
// member's header starts at 56. LZH0.LZH: the first header's checksum
// covers bytes 2 to 32 (header size 31); LZH1.LZH's, bytes 2 to 35, the
// name at 22. LZH2.LZH: the second header starts at 117, its CRC record at
// 141 and its name record at 146, the name's first byte at 149.
const CorruptionCase kCorruptionCases[] = {
    {"arj_member_size", "ARJDOS.ARJ", 56 + 16, 56, "header CRC error"},
    {"arj_archive_header", "ARJDOS.ARJ", 10, 0, "header CRC error"},
    {"lzh_packed_size", "LZH0.LZH", 8, 0, "header checksum error"},
    {"lzh_level1_name", "LZH1.LZH", 22, 0, "header checksum error"},
    {"lzh_level2_name", "LZH2.LZH", 149, 117, "header CRC error"},
};

INSTANTIATE_TEST_SUITE_P(Headers, CorruptionTest, ::testing::ValuesIn(kCorruptionCases),
                         [](const ::testing::TestParamInfo<CorruptionCase>& info) { return info.param.label; });

// The entry count of ZIP's end record, or of the Zip64 end record that it
// points at, against the central directory's headers (as many as the local
// headers walked): one too many or too few is damage at the record. Both counts of a record (this disk's and
// the whole archive's) are changed, as a writer would have written them.
// ZIPBASIC.ZIP: 4 entries, the central directory at 453, the end record at
// 663. ZIP64.ZIP: 2 entries, the central directory at 207, the Zip64 end
// record at 333 (the end record's offset is FFFFFFFFh).
TEST(ZipEndRecordTest, EntryCountDisagreeingWithTheWalkIsDamage) {
    using testing_support::Patch;
    using testing_support::U16;
    using testing_support::U32;
    auto endRecordCount = [](unsigned count) {
        return [count](std::string b) { return Patch(Patch(b, 663 + 8, U16(count)), 663 + 10, U16(count)); };
    };
    auto zip64Count = [](std::uint32_t count) {
        return [count](std::string b) {
            return Patch(Patch(b, 333 + 24, U32(count) + U32(0)), 333 + 32, U32(count) + U32(0));
        };
    };
    struct Case {
        const char* label;
        const char* fixture;
        std::function<std::string(std::string)> change;
        std::int64_t problemOffset;  // -1: complete
        const char* problem;
    };
    const Case cases[] = {
        {"end record as written", "ZIPBASIC.ZIP", endRecordCount(4), -1, ""},
        {"end record one too many", "ZIPBASIC.ZIP", endRecordCount(5), 663,
         "the end record lists 5 entries, the central directory holds 4"},
        {"end record one too few", "ZIPBASIC.ZIP", endRecordCount(3), 663,
         "the end record lists 3 entries, the central directory holds 4"},
        {"Zip64 end record as written", "ZIP64.ZIP", zip64Count(2), -1, ""},
        // zip -fz keeps the real count in the end record too: the two
        // records disagree, which is the damage, at the end record.
        {"Zip64 end record one too many", "ZIP64.ZIP", zip64Count(3), 409,
         "the end record lists 2 entries, the Zip64 end record 3"},
        {"Zip64 end record one too few", "ZIP64.ZIP", zip64Count(1), 409,
         "the end record lists 2 entries, the Zip64 end record 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const Scan scan = ScanFile(dir.Write(c.fixture, c.change(ReadFile(FixturePath(c.fixture)))));
        ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(scan.kind, archives::KindZip);
        EXPECT_EQ(scan.verdict.verdict, c.problemOffset < 0 ? Verdict::kComplete : Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(scan.verdict.problem, c.problem);
    }
}

}  // namespace

namespace {

// What a file that holds no archive by itself looks like: a signature whose
// header fails its checks, the first and the last part of a split ZIP (by
// its spanning signature, by its end record's disk number), or nothing.
TEST(LookAtFileTest, NamesTheKindAndThePartOfASplitArchive) {
    TempDir dir;
    const std::string zip = ReadFile(FixturePath("collection/zip/GAMES.ZIP"));
    struct Case {
        const char* label;
        std::string bytes;
        std::int16_t kind;
        std::int64_t volume;
        bool last;
    };
    const Case cases[] = {
        {"first part", ReadFile(FixturePath("collection/split/SPLIT.z01")), archives::KindZip, 1, false},
        {"last part", ReadFile(FixturePath("collection/split/SPLIT.zip")), archives::KindZip, 2, true},
        {"an ARJ header of size 0", std::string("\x60\xEA\x00\x00", 4), archives::KindArj, 0, false},
        {"a whole ZIP", zip, archives::KindZip, 0, false},
        {"text", "plain text", archives::KindNone, 0, false},
        {"nothing", "", archives::KindNone, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.Write("file", c.bytes);
        archives::FileLook look;
        std::int16_t status = -1;
        archives::LookAtFile(path, look, status);
        EXPECT_EQ(status, archives::kStatusOk);
        EXPECT_EQ(look.kind, c.kind);
        EXPECT_EQ(look.volume, c.volume);
        EXPECT_EQ(look.lastVolume, c.last);
    }
    archives::FileLook look;
    std::int16_t status = 0;
    archives::LookAtFile(dir.path() + "/missing", look, status);
    EXPECT_EQ(status, 2);
}

// The last part of a split ZIP: its central directory walked, each member
// described from its central header with the part it begins in and whether
// it runs on into a later part; the verdict names the last part's number.
// A directory that lists more members than it holds is damaged; a file that
// is no last part does not open.
TEST(SplitArchiveTest, TheLastPartListsTheSetFromItsCentralDirectory) {
    const std::string path = FixturePath("collection/split/SPLIT.zip");
    std::int16_t status = 0;
    archives::OpenSplitArchive(path, status);
    std::vector<archives::EntryInfo> entries;
    while (status == archives::kStatusOk) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        entries.push_back(info);
        archives::FindNextEntry(status);
    }
    archives::ArchiveVerdict verdict;
    archives::GetArchiveVerdict(verdict);
    archives::CloseArchive();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, "README.TXT");
    EXPECT_EQ(entries[0].volume, 1);
    EXPECT_FALSE(entries[0].splitAfter);
    EXPECT_EQ(entries[1].path, "HUGE.BIN");
    EXPECT_EQ(entries[1].originalSize, 66000u);
    EXPECT_EQ(entries[1].checkValue, 0x0865ec13u);
    EXPECT_EQ(entries[1].volume, 1);
    EXPECT_TRUE(entries[1].splitAfter);
    EXPECT_EQ(entries[1].host, archives::HostSystem::kUnix);
    EXPECT_TRUE(entries[1].hasUnixMode);
    EXPECT_EQ(verdict.verdict, Verdict::kComplete);
    EXPECT_EQ(verdict.volume, 2);
    EXPECT_EQ(verdict.entries, 2u);

    TempDir dir;
    std::string counted = ReadFile(path);
    const std::size_t end = counted.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    counted[end + 10] = 3;  // entries in all: 3
    archives::OpenSplitArchive(dir.Write("COUNTED.zip", counted), status);
    while (status == archives::kStatusOk) archives::FindNextEntry(status);
    archives::GetArchiveVerdict(verdict);
    archives::CloseArchive();
    EXPECT_EQ(verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(verdict.problem, "the central directory lists 3 entries, it holds 2");

    archives::OpenSplitArchive(FixturePath("collection/zip/GAMES.ZIP"), status);
    archives::CloseArchive();
    EXPECT_EQ(status, archives::kStatusUnusable);
}

// An ARJ multi-volume set: each volume's members say whether they go on from
// the previous volume or into the next, and the walk's verdict that the
// archive is one of a set (the names number the volumes).
TEST(ArjVolumeTest, MembersSayTheirSplitsAndTheVerdictTheSet) {
    struct Case {
        const char* file;
        std::vector<std::pair<bool, bool>> splits;  // before, after
    };
    const Case cases[] = {
        {"collection/arj/SET.ARJ", {{false, false}, {false, true}}},
        {"collection/arj/SET.A01", {{true, true}}},
        {"collection/arj/SET.A02", {{true, false}}},
        {"ARJDOS.ARJ", {{false, false}, {false, false}, {false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::int16_t status = 0;
        archives::OpenArchiveAt(FixturePath(c.file), archives::KindArj, 0, "*.*", status);
        std::vector<std::pair<bool, bool>> splits;
        while (status == archives::kStatusOk) {
            archives::EntryInfo info;
            archives::GetEntryInfo(info);
            splits.emplace_back(info.splitBefore, info.splitAfter);
            archives::FindNextEntry(status);
        }
        archives::ArchiveVerdict verdict;
        archives::GetArchiveVerdict(verdict);
        archives::CloseArchive();
        if (std::string(c.file) != "ARJDOS.ARJ") {
            EXPECT_EQ(splits, c.splits);
        } else {
            EXPECT_EQ(splits.size(), 3u);
        }
        EXPECT_EQ(verdict.verdict, Verdict::kComplete);
        EXPECT_EQ(verdict.inVolumeSet, std::string(c.file) != "ARJDOS.ARJ");
    }
}

}  // namespace
