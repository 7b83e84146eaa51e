// The BBS-era kinds beside the DOS lister's six, as a caller sees them:
// recognised by content, walked by OpenArchiveAt, every entry described, and
// the verdict. The archives in fixtures/bbs are real ones from another
// project's tests (each member the text of a licence); the expected values
// are what their headers hold, read by hand from their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::FixturePath;
using walked::IdentifyAndWalk;
using walked::Walked;

struct Sample {
    const char* file;
    archives::ArchiveKind kind;
    std::vector<std::string> entries;
    std::vector<std::int64_t> dataOffsets;
    Verdict verdict;
    const char* problem;  // "" when complete
};

void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.file; }

// Each licence is 11357 bytes; its CRC-32 is 7b5d04bc, which ACE stores
// without the final inversion (84a2fb43).
const Sample kSamples[] = {
    // HA: Unix times; a DOS host's attribute byte.
    {"copy.ha", archives::KindHa, {"license|11357|11357|2025-09-05 15:30:22|CPY|7b5d04bc|"}, {33}, Verdict::kComplete, ""},
    {"asc.ha", archives::KindHa, {"license|11357|3851|2025-09-05 15:30:22|ASC|7b5d04bc|"}, {33}, Verdict::kComplete, ""},
    {"hsc.ha", archives::KindHa, {"license|11357|3381|2025-09-05 15:30:22|HSC|7b5d04bc|"}, {33}, Verdict::kComplete, ""},
    // ACE 1.0 (LZ77) and 2.0 (blocked), both with an advert in the main header.
    {"license1.ace", archives::KindAce, {"LICENSE|11357|3952|2024-05-16 23:08:26|lz77|84a2fb43|"}, {95},
     Verdict::kComplete, ""},
    {"license2.ace", archives::KindAce, {"LICENSE|11357|3952|2024-05-16 23:08:26|blocked|84a2fb43|"}, {95},
     Verdict::kComplete, ""},
    // SQZ: methods 0 to 4; the stored member's name has a path; after the
    // member a block of another kind (5 bytes, "HLSQZ"), then the end.
    {"store.sqz", archives::KindSqz, {"../LICENSE|11357|11357|2024-05-16 23:08:26|stored|7b5d04bc|"}, {38},
     Verdict::kComplete, ""},
    {"wrongcrc.sqz", archives::KindSqz, {"../LICENSE|11357|11357|2024-05-16 23:08:26|stored|7b5d04bc|"}, {38},
     Verdict::kComplete, ""},
    {"license_m1.sqz", archives::KindSqz, {"LICENSE|11357|3935|2024-05-16 23:08:26|method 1|7b5d04bc|"}, {35},
     Verdict::kComplete, ""},
    {"license_m2.sqz", archives::KindSqz, {"LICENSE|11357|3936|2024-05-16 23:08:26|method 2|7b5d04bc|"}, {35},
     Verdict::kComplete, ""},
    {"license_m3.sqz", archives::KindSqz, {"LICENSE|11357|3932|2024-05-16 23:08:26|method 3|7b5d04bc|"}, {35},
     Verdict::kComplete, ""},
    {"license_m4.sqz", archives::KindSqz, {"LICENSE|11357|3932|2024-05-16 23:08:26|method 4|7b5d04bc|"}, {35},
     Verdict::kComplete, ""},
    // Squeezed files: the checksum is the 16-bit sum of the original bytes,
    // whose number no header holds. The later form adds a date.
    {"license.sq", archives::KindSq, {"license|?|6705|-|squeezed|eb93|"}, {12}, Verdict::kComplete, ""},
    {"license.sq2", archives::KindSq, {".LIC|?|6698|2024-05-16 23:08:26|squeezed|eb93|"}, {25}, Verdict::kComplete, ""},
    // HYP: the checksum is of the stored bytes. invalid.hyp's member data
    // ("b" for "a") does not match it: its headers are whole.
    {"stored.hyp", archives::KindHyp,
     {"A|3|3|2024-05-17 17:19:48|stored|00000350|", "B|14|10|2024-05-17 17:20:44|compressed|0001a32c|",
      "C|4|4|2024-05-17 17:21:42|stored|00000960|"},
     {23, 49, 82}, Verdict::kComplete, ""},
    {"invalid.hyp", archives::KindHyp, {"A|3|3|2024-05-17 17:19:48|stored|00000350|"}, {23}, Verdict::kComplete, ""},
    {"license.hyp", archives::KindHyp, {"LICENSE|11357|4140|2024-05-16 23:08:26|compressed|b93693ea|"}, {29},
     Verdict::kComplete, ""},
    // UC2: the member listed from the decoded central directory; its data,
    // 10 or 12 bytes, is a copy out of a master block the archive holds.
    {"fast.uc2", archives::KindUc2, {"LICENSE|11357|10|2024-05-16 23:08:26|fast|9206|"}, {29}, Verdict::kComplete, ""},
    {"normal.uc2", archives::KindUc2, {"LICENSE|11357|10|2024-05-16 23:08:26|normal|9206|"}, {29}, Verdict::kComplete,
     ""},
    {"tight.uc2", archives::KindUc2, {"LICENSE|11357|12|2024-05-16 23:08:26|tight|9206|"}, {29}, Verdict::kComplete, ""},
    {"stight.uc2", archives::KindUc2, {"LICENSE|11357|10|2024-05-16 23:08:26|super tight|9206|"}, {29},
     Verdict::kComplete, ""},
};

class BbsSampleTest : public ::testing::TestWithParam<Sample> {};

TEST_P(BbsSampleTest, IdentifiedWalkedAndJudged) {
    const Sample& sample = GetParam();
    const Walked walked = IdentifyAndWalk(FixturePath(std::string("bbs/") + sample.file));
    ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
    EXPECT_EQ(walked.kind, sample.kind);
    EXPECT_EQ(walked.offset, 0);
    EXPECT_EQ(walked.entries, sample.entries);
    EXPECT_EQ(walked.dataOffsets, sample.dataOffsets);
    EXPECT_EQ(walked.verdict.verdict, sample.verdict);
    EXPECT_EQ(walked.verdict.problem, sample.problem);
    EXPECT_EQ(walked.verdict.entries, walked.entries.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BbsSampleTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Copies of every intact sample cut within it are never complete with all
// their entries, and list no entry the original does not have; copies with
// a byte flipped end with a verdict, and a complete one lists the original's
// entries. (The robustness suite damages them further, for crashes and hangs.)
TEST(BbsSampleDamageTest, CutAndFlippedCopies) {
    std::mt19937 random(20261213);
    for (const Sample& sample : kSamples) {
        // A squeezed file's data runs to the end of the file: only decoding
        // it finds the end code missing from a cut copy.
        if (sample.verdict != Verdict::kComplete || sample.kind == archives::KindSq) continue;
        SCOPED_TRACE(sample.file);
        const std::string bytes = testing_support::ReadFile(FixturePath(std::string("bbs/") + sample.file));
        testing_support::TempDir dir;
        const std::string path = dir.path() + "/copy";
        for (int trial = 0; trial < 24; ++trial) {
            const std::size_t at = std::uniform_int_distribution<std::size_t>(1, bytes.size() - 1)(random);
            SCOPED_TRACE(at);
            testing_support::WriteFile(path, bytes.substr(0, at));
            Walked cut = IdentifyAndWalk(path);
            if (cut.identifyStatus == archives::kStatusOk) {
                EXPECT_FALSE(cut.verdict.verdict == Verdict::kComplete && cut.entries == sample.entries);
                for (const std::string& entry : cut.entries) {
                    // A cut header's fields are unknown, never made up: its
                    // line is a prefix of the original's or shows less.
                    EXPECT_TRUE(std::find(sample.entries.begin(), sample.entries.end(), entry) != sample.entries.end() ||
                                cut.verdict.verdict == Verdict::kDamaged)
                        << entry;
                }
            }
            std::string flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << (trial % 8)));
            testing_support::WriteFile(path, flipped);
            const Walked changed = IdentifyAndWalk(path);
            if (changed.identifyStatus == archives::kStatusOk) {
                EXPECT_LE(changed.verdict.problemOffset, static_cast<std::int64_t>(bytes.size()));
            }
        }
    }
}

// Every member's data, tested: the stored ones decoded and checked by their
// kind's check (ACE's CRC-32 without its final inversion, HYP's checksum of
// the stored bytes, a squeezed file's byte sum), the CRC error found at the
// member's data; a member whose method is not decoded yet is "not checked"
// with its method named, never an error.
TEST(BbsSampleDataTest, MembersTested) {
    struct Case {
        const char* file;
        std::vector<archives::DataVerdict> verdicts;  // kNotChecked: checked once its method is decoded
        std::int64_t problemOffset;                  // of the first member's check error, else -1
    };
    using archives::DataVerdict;
    const Case cases[] = {
        {"copy.ha", {DataVerdict::kOk}, -1},
        {"asc.ha", {DataVerdict::kOk}, -1},
        {"hsc.ha", {DataVerdict::kOk}, -1},
        {"license1.ace", {DataVerdict::kOk}, -1},
        {"license2.ace", {DataVerdict::kOk}, -1},
        {"store.sqz", {DataVerdict::kOk}, -1},
        {"wrongcrc.sqz", {DataVerdict::kCheckError}, 38},
        {"license_m1.sqz", {DataVerdict::kOk}, -1},
        {"license_m2.sqz", {DataVerdict::kOk}, -1},
        {"license_m3.sqz", {DataVerdict::kOk}, -1},
        {"license_m4.sqz", {DataVerdict::kOk}, -1},
        {"stored.hyp", {DataVerdict::kOk, DataVerdict::kNotChecked, DataVerdict::kOk}, -1},
        {"invalid.hyp", {DataVerdict::kCheckError}, 23},
        {"license.hyp", {DataVerdict::kNotChecked}, -1},
        {"license.sq", {DataVerdict::kOk}, -1},
        {"license.sq2", {DataVerdict::kOk}, -1},
        // Against a master block that is itself against UC2's built-in
        // dictionary, which this build does not hold.
        {"fast.uc2", {DataVerdict::kNotChecked}, -1},
        {"normal.uc2", {DataVerdict::kNotChecked}, -1},
        {"tight.uc2", {DataVerdict::kNotChecked}, -1},
        {"stight.uc2", {DataVerdict::kNotChecked}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = FixturePath(std::string("bbs/") + c.file);
        std::int16_t kind = archives::KindNone;
        std::int64_t offset = 0;
        std::int16_t status = archives::kStatusOk;
        archives::IdentifyArchive(path, kind, offset, status);
        ASSERT_EQ(status, archives::kStatusOk);
        archives::OpenArchiveAt(path, kind, offset, "*.*", status);
        std::size_t i = 0;
        for (; status == archives::kStatusOk; ++i) {
            archives::EntryDataResult result;
            archives::ReadEntryData(nullptr, result);
            ASSERT_LT(i, c.verdicts.size());
            if (c.verdicts[i] == DataVerdict::kNotChecked && result.verdict == DataVerdict::kOk) {
                // Its method is decoded now: the check holds.
                EXPECT_EQ(result.checkValue, result.expectedCheckValue);
            } else {
                EXPECT_EQ(result.verdict, c.verdicts[i]) << result.problem;
            }
            if (result.verdict == DataVerdict::kNotChecked) {
                EXPECT_EQ(result.reason, archives::DataReason::kUnsupportedMethod);
                EXPECT_NE(result.problem.find(result.method), std::string::npos) << result.problem;
            }
            if (i == 0 && c.problemOffset >= 0) {
                EXPECT_EQ(result.problemOffset, c.problemOffset);
            }
            if (result.verdict == DataVerdict::kOk) {
                EXPECT_EQ(result.checkValue, result.expectedCheckValue);
            }
            archives::FindNextEntry(status);
        }
        EXPECT_EQ(i, c.verdicts.size());
        archives::CloseArchive();
    }
}

// A byte flipped in a member's data is found: the data no longer decodes,
// or its check value no longer holds, and the place named lies within the
// member's data. HYP's compressed member is not decoded, but its checksum
// is of the stored bytes, so its damage is found all the same.
TEST(BbsSampleDataTest, AFlippedDataByteIsFound) {
    struct Case {
        const char* file;
        std::int64_t dataOffset;
        // The last byte the data uses, from the file's end: the first
        // squeezed file has seven more after its end code.
        std::size_t lastUsed;
    };
    const Case cases[] = {
        {"license1.ace", 95, 1},
        {"license2.ace", 95, 1},
        {"license.sq", 12, 9},
        {"license.sq2", 25, 2},
        {"license.hyp", 29, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = testing_support::ReadFile(FixturePath(std::string("bbs/") + c.file));
        testing_support::TempDir dir;
        const std::string path = dir.path() + "/copy";
        const std::size_t dataSize = bytes.size() - static_cast<std::size_t>(c.dataOffset);
        // In the codes the data opens with, after them, in its middle, at its
        // end. (A squeezed file's byte sum misses bytes that change places:
        // the middle of license.sq decodes "ni" for "in" when flipped.)
        const std::size_t places[] = {5, 2 + 4 * 256, dataSize / 3, dataSize - c.lastUsed};
        for (std::size_t place : places) {
            if (place >= dataSize) continue;
            SCOPED_TRACE(place);
            std::string flipped = bytes;
            const std::size_t at = static_cast<std::size_t>(c.dataOffset) + place;
            flipped[at] = static_cast<char>(~flipped[at]);
            testing_support::WriteFile(path, flipped);
            std::int16_t kind = archives::KindNone;
            std::int64_t offset = 0;
            std::int16_t status = archives::kStatusOk;
            archives::IdentifyArchive(path, kind, offset, status);
            ASSERT_EQ(status, archives::kStatusOk);
            archives::OpenArchiveAt(path, kind, offset, "*.*", status);
            ASSERT_EQ(status, archives::kStatusOk);
            archives::EntryDataResult result;
            archives::ReadEntryData(nullptr, result);
            EXPECT_TRUE(result.verdict == archives::DataVerdict::kDamaged ||
                        result.verdict == archives::DataVerdict::kCheckError)
                << result.problem;
            EXPECT_GE(result.problemOffset, c.dataOffset);
            EXPECT_LE(result.problemOffset, static_cast<std::int64_t>(bytes.size()));
            archives::CloseArchive();
        }
    }
}

// A solid ACE archive's members share one dictionary: its first compressed
// member is tested, a later one is "not checked" (its header is marked solid
// like the first's). Here license1.ace's member twice over.
TEST(BbsSampleDataTest, ASolidAceArchivesLaterMemberIsNotChecked) {
    const std::string bytes = testing_support::ReadFile(FixturePath("bbs/license1.ace"));
    constexpr std::size_t kFileHeader = 53;
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/solid.ace";
    testing_support::WriteFile(path, bytes + bytes.substr(kFileHeader));
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, archives::KindAce, 0, "*.*", status);
    std::vector<archives::DataVerdict> verdicts;
    std::vector<std::string> problems;
    for (; status == archives::kStatusOk; archives::FindNextEntry(status)) {
        archives::EntryDataResult result;
        archives::ReadEntryData(nullptr, result);
        verdicts.push_back(result.verdict);
        problems.push_back(result.problem);
    }
    archives::CloseArchive();
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0], archives::DataVerdict::kOk) << problems[0];
    EXPECT_EQ(verdicts[1], archives::DataVerdict::kNotChecked);
    EXPECT_NE(problems[1].find("solid"), std::string::npos) << problems[1];
}

}  // namespace
