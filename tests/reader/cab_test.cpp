// CAB: the cabinets gcab writes and those gen_cab.py makes (several
// folders, LZX, reserved areas, a set of two, damaged copies), listed,
// judged and their members tested through the library, from a file and
// from memory; and faults built from a good cabinet by a small change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_reader.h"
#include "archive_source.h"
#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::DataVerdict;
using archives::Verdict;
using testing_support::FixturePath;
using testing_support::ReadFile;

struct CabCase {
    const char* file;  // in tests/fixtures/cab
    std::vector<std::string> entries;
    Verdict verdict;
    std::string problem;     // the verdict's words, where damaged
    std::int64_t volume;     // in a cabinet set: its number
    std::vector<DataVerdict> data;
};

void PrintTo(const CabCase& c, std::ostream* out) { *out << c.file; }

constexpr auto kOk = DataVerdict::kOk;
constexpr auto kNot = DataVerdict::kNotChecked;
constexpr auto kBad = DataVerdict::kDamaged;

const std::vector<std::string> kFolders = {
    "README.TXT|87|87|2024-03-15 10:20:30|stored|00000000|",
    "docs/TEXT.TXT|48390|0|2024-03-15 10:20:30|MSZIP|00000000|",
    "caf\xC3\xA9/men\xC3\xBC.txt|515|0|2024-03-15 10:20:30|LZX:15|00000000|",
};

const CabCase kCabCases[] = {
    {"GCSTORED.CAB",
     {"HELLO.TXT|17|17|2024-03-15 10:20:30|stored|00000000|", "DATA.BIN|3000|3000|2024-03-15 10:20:30|stored|00000000|",
      "sub/INNER.TXT|7|7|2024-03-15 10:20:30|stored|00000000|"},
     Verdict::kComplete, "", 0, {kOk, kOk, kOk}},
    {"GCMSZIP.CAB",
     {"HELLO.TXT|17|0|2024-03-15 10:20:30|MSZIP|00000000|", "TEXT.TXT|118890|0|2024-03-15 10:20:30|MSZIP|00000000|",
      "DATA.BIN|3000|0|2024-03-15 10:20:30|MSZIP|00000000|"},
     Verdict::kComplete, "", 0, {kOk, kOk, kOk}},
    {"FOLDERS.CAB", kFolders, Verdict::kComplete, "", 0, {kOk, kOk, kOk}},
    // The set: a file continued into the next cabinet, and from the
    // previous one, is not checked from one cabinet alone; nor is a file
    // of the first folder of a cabinet that continues a set.
    {"SET1.CAB",
     {"FIRST.TXT|1100|1100|2024-03-15 10:20:30|stored|00000000|",
      "SPAN.BIN|65436|65436|2024-03-15 10:20:30|stored|00000000|>"},
     Verdict::kComplete, "", 1, {kOk, kNot}},
    {"SET2.CAB",
     {"SPAN.BIN|65436|65436|2024-03-15 10:20:30|stored|00000000|<",
      "LAST.TXT|420|420|2024-03-15 10:20:30|stored|00000000|"},
     Verdict::kComplete, "", 2, {kNot, kNot}},
    {"CUT.CAB", kFolders, Verdict::kDamaged, "truncated: the cabinet needs 4042 bytes more", 0, {kOk, kBad, kBad}},
    // The flipped byte is found by the folder's block checksum: the header
    // walk sees nothing wrong.
    {"FLIPPED.CAB", kFolders, Verdict::kComplete, "", 0, {kOk, kBad, kOk}},
    {"BADFOLDER.CAB",
     {kFolders[0], kFolders[1], "caf\xC3\xA9/men\xC3\xBC.txt|515|0|2024-03-15 10:20:30||00000000|"},
     Verdict::kDamaged, "a file entry names folder 7, of 3", 0, {kNot, kNot, kBad}},
};

class CabFixtureTest : public ::testing::TestWithParam<CabCase> {};

TEST_P(CabFixtureTest, ListedJudgedAndTested) {
    const CabCase& c = GetParam();
    const std::string path = FixturePath(std::string("cab/") + c.file);
    const walked::Walked walked = walked::IdentifyAndWalk(path);
    ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(walked.kind, archives::KindCab);
    EXPECT_EQ(walked.offset, 0);
    EXPECT_EQ(walked.entries, c.entries);
    EXPECT_EQ(walked.verdict.verdict, c.verdict) << walked.verdict.problem;
    EXPECT_EQ(walked.verdict.problem, c.problem);
    EXPECT_EQ(walked.verdict.volume, c.volume);

    // The data, from memory: the library reads through the Reader's source.
    archives::Reader reader;
    std::int16_t status = reader.Open(archives::MemorySource(ReadFile(path)), archives::KindCab, 0, "*.*",
                                      archives::EntryStops::kEveryEntry);
    std::vector<DataVerdict> data;
    while (status == archives::kStatusOk) {
        archives::EntryDataResult result;
        reader.ReadEntryData(nullptr, result);
        data.push_back(result.verdict);
        if (result.verdict == DataVerdict::kOk) {
            archives::EntryInfo info;
            reader.GetEntryInfo(info);
            EXPECT_EQ(result.decodedSize, info.originalSize);
        }
        status = reader.Next();
    }
    EXPECT_EQ(data, c.data);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CabFixtureTest, ::testing::ValuesIn(kCabCases),
                         [](const ::testing::TestParamInfo<CabCase>& info) {
                             return testing_support::TestNameOf(info.param.file);
                         });

// Keeps the decoded bytes.
class Collect final : public archives::DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        data.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string data;
};

// Members read out of order decode as in order: the library's place in a
// folder is moved back by a fresh start.
TEST(CabDataTest, MembersReadOutOfOrderDecodeTheSame) {
    const std::string path = FixturePath("cab/GCMSZIP.CAB");
    archives::Reader reader;
    std::vector<std::string> inOrder;
    for (std::int16_t status = reader.Open(path, archives::KindCab, 0); status == archives::kStatusOk;
         status = reader.Next()) {
        Collect sink;
        archives::EntryDataResult result;
        reader.ReadEntryData(&sink, result);
        ASSERT_EQ(result.verdict, DataVerdict::kOk) << result.problem;
        inOrder.push_back(sink.data);
        // Again, the same member: the library gives it from the folder's start.
        Collect again;
        reader.ReadEntryData(&again, result);
        ASSERT_EQ(result.verdict, DataVerdict::kOk) << result.problem;
        EXPECT_EQ(again.data, sink.data);
    }
    ASSERT_EQ(inOrder.size(), 3u);
    EXPECT_EQ(inOrder[0], "Hello, cabinet.\r\n");
    EXPECT_EQ(inOrder[1].substr(0, 37), "line 0 of a text that repeats itself\n");
}

// The flipped byte is placed at its data block, inside the member's folder.
TEST(CabDataTest, AFlippedByteIsFoundAtItsDataBlock) {
    archives::Reader reader;
    std::int16_t status = reader.Open(FixturePath("cab/FLIPPED.CAB"), archives::KindCab, 0);
    ASSERT_EQ(status, archives::kStatusOk);
    ASSERT_EQ(reader.Next(), archives::kStatusOk);
    archives::EntryDataResult result;
    reader.ReadEntryData(nullptr, result);
    EXPECT_EQ(result.verdict, DataVerdict::kDamaged);
    EXPECT_EQ(result.problem, "checksum error in a data block");
    const std::string bytes = ReadFile(FixturePath("cab/FLIPPED.CAB"));
    // The MSZIP folder's first block: its header, 8 bytes before "CK".
    EXPECT_EQ(result.problemOffset, static_cast<std::int64_t>(bytes.find("CK") - 8));
}

std::string Patched(std::string bytes, std::size_t at, const std::string& with) {
    return testing_support::Patch(bytes, at, with);
}

// Faults made from a good cabinet by one small change: each ends the walk
// with a verdict, never a crash or a hang.
TEST(CabFaultTest, SmallChangesGiveTheirVerdicts) {
    const std::string good = ReadFile(FixturePath("cab/GCSTORED.CAB"));
    using testing_support::U16;
    using testing_support::U32;
    const struct {
        const char* what;
        std::string bytes;
        Verdict verdict;
        std::string problem;
    } cases[] = {
        {"more files counted than listed", Patched(good, 28, U16(4)), Verdict::kDamaged,
         "the cabinet header counts 4 files, its list holds 3"},
        {"fewer files counted than listed", Patched(good, 28, U16(2)), Verdict::kDamaged,
         "the cabinet header counts 2 files, its list holds 3"},
        {"a cabinet size past the end", Patched(good, 8, U32(static_cast<std::uint32_t>(good.size() + 10))),
         Verdict::kDamaged, "truncated: the cabinet needs 10 bytes more"},
        {"the file list placed before the folders", Patched(good, 16, U32(40)), Verdict::kDamaged,
         "the cabinet's folders run into its file entries"},
        {"a folder's data placed past the end", Patched(good, 36, U32(0x7FFFFFF0)), Verdict::kDamaged,
         "the data of folder 0 does not follow the file entries"},
        {"a file entry cut short", good.substr(0, 80), Verdict::kDamaged,
         "truncated: file entry 2 is cut short"},
        {"a file entry naming no folder", Patched(good, 44 + 8, U16(1)), Verdict::kDamaged,
         "a file entry names folder 1, of 1"},
        {"trailing bytes", good + "xyz", Verdict::kComplete, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const walked::Walked walked = walked::WalkBytes(c.bytes, "fault.cab");
        ASSERT_EQ(walked.kind, archives::KindCab);
        EXPECT_EQ(walked.verdict.verdict, c.verdict) << walked.verdict.problem;
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

}  // namespace
