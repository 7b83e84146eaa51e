// UC2 archives from the fixtures' writer (fixtures/uc2/make_uc2.py: no real
// writer runs here) and copies of them changed a byte at a time: the
// listing from the decoded central directory, every member's data tested,
// and the verdicts, each damage found where it lies. The real archives of
// fixtures/bbs are in bbs_samples_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::DataVerdict;
using archives::Verdict;
using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::U32;
using walked::WalkBytes;

// Offsets in UC2PLAIN.UC2: the extended header's fields, the directory's
// description (its compressed bytes follow it), the closing copy.
constexpr std::size_t kVolumeField = 13, kDirectoryField = 17, kBusyField = 23;

std::uint32_t DirectoryOffset(const std::string& archive) {
    return static_cast<std::uint8_t>(archive[kDirectoryField]) | static_cast<std::uint8_t>(archive[kDirectoryField + 1]) << 8;
}

std::string Plain() { return ReadFile(FixturePath("uc2/UC2PLAIN.UC2")); }

std::string Patch(std::string bytes, std::size_t at, const std::string& with) {
    bytes.replace(at, with.size(), with);
    return bytes;
}

TEST(Uc2Test, ListedFromTheCentralDirectory) {
    struct Case {
        const char* file;
        std::vector<std::string> entries;
        std::vector<std::int64_t> dataOffsets;
    };
    const Case cases[] = {
        // A directory, a member in it, a long name from its tag, a delta
        // filter of two channels (tight, delta 2), an empty member.
        {"UC2PLAIN.UC2",
         {"DOCS|0|0|2024-05-16 23:08:26||00000000|d", "DOCS/README.TXT|189|104|2024-05-16 23:08:26|fast|ed30|",
          "Notes for the reader.txt|73|74|2024-05-16 23:08:26|normal|9971|",
          "WAVE.BIN|600|20|2024-05-16 23:08:26|tight, delta 2|ad55|", "EMPTY.TXT|0|2|2024-05-16 23:08:26|fast|a55a|"},
         {-1, 29, 133, 207, 227}},
        // Two members against a master block stored first (at 29).
        {"UC2MASTR.UC2",
         {"FIRST.TXT|67|18|2024-05-16 23:08:26|tight|b938|", "SECOND.BIN|140|22|2024-05-16 23:08:26|tight, delta 5|60a2|"},
         {129, 147}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const walked::Walked walked = walked::IdentifyAndWalk(FixturePath(std::string("uc2/") + c.file));
        ASSERT_EQ(walked.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(walked.kind, archives::KindUc2);
        EXPECT_EQ(walked.entries, c.entries);
        EXPECT_EQ(walked.dataOffsets, c.dataOffsets);
        EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete) << walked.verdict.problem;
        EXPECT_EQ(walked.verdict.entries, c.entries.size());
    }
}

// The volume label in the directory's end record is the archive's comment;
// the real samples have none.
TEST(Uc2Test, TheVolumeLabelIsTheArchivesComment) {
    const struct {
        const char* file;
        const char* label;
    } cases[] = {{"uc2/UC2PLAIN.UC2", "GENERATED"}, {"bbs/fast.uc2", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::int16_t status = archives::kStatusOk;
        archives::OpenArchiveAt(FixturePath(c.file), archives::KindUc2, 0, "*.*", status);
        ASSERT_EQ(status, archives::kStatusOk);
        archives::CommentText comment;
        archives::GetArchiveComment(comment);
        EXPECT_EQ(comment.bytes, c.label);
        archives::CloseArchive();
    }
}

struct Tested {
    std::vector<DataVerdict> verdicts;
    std::vector<std::string> problems;
    std::vector<std::int64_t> problemOffsets;
    std::vector<std::string> data;
};

class Collect final : public archives::DataSink {
public:
    explicit Collect(std::string& into) : into_(into) {}
    bool Take(const unsigned char* bytes, std::size_t size) override {
        into_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }

private:
    std::string& into_;
};

Tested TestMembers(const std::string& path) {
    Tested tested;
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, archives::KindUc2, 0, "*.*", status, archives::EntryStops::kEveryEntry);
    for (; status == archives::kStatusOk; archives::FindNextEntry(status)) {
        std::string data;
        Collect sink(data);
        archives::EntryDataResult result;
        archives::ReadEntryData(&sink, result);
        tested.verdicts.push_back(result.verdict);
        tested.problems.push_back(result.problem);
        tested.problemOffsets.push_back(result.problemOffset);
        tested.data.push_back(data);
        if (result.verdict == DataVerdict::kOk && result.checkValueBits != 0) {
            EXPECT_EQ(result.checkValue, result.expectedCheckValue);
        }
    }
    archives::CloseArchive();
    return tested;
}

TEST(Uc2Test, MembersDecodedAndChecked) {
    const Tested plain = TestMembers(FixturePath("uc2/UC2PLAIN.UC2"));
    EXPECT_EQ(plain.verdicts, std::vector<DataVerdict>(5, DataVerdict::kOk)) << plain.problems[1];
    ASSERT_EQ(plain.data.size(), 5u);
    EXPECT_EQ(plain.data[2], "Notes: a member whose long name lies in a tag of the central directory.\r\n");
    // Each byte i * 7 + i / 3, from a stream that holds them filtered.
    ASSERT_EQ(plain.data[3].size(), 600u);
    for (std::size_t i = 0; i < 600; ++i) ASSERT_EQ(static_cast<std::uint8_t>(plain.data[3][i]), (i * 7 + i / 3) & 0xFF) << i;

    const Tested master = TestMembers(FixturePath("uc2/UC2MASTR.UC2"));
    EXPECT_EQ(master.verdicts, std::vector<DataVerdict>(2, DataVerdict::kOk)) << master.problems[0];
    EXPECT_EQ(master.data[0], "The master block holds text that the members share. First member.\r\n");

    // A member against a master block the directory does not hold.
    const Tested orphan = TestMembers(FixturePath("uc2/UC2NOMAS.UC2"));
    EXPECT_EQ(orphan.verdicts, (std::vector<DataVerdict>{DataVerdict::kOk, DataVerdict::kDamaged}));
    EXPECT_EQ(orphan.problems[1], "its master block 7 is not in the central directory");
}

// Every byte of a member's stored data, and of the master block both
// members lean on, flipped in turn: damage is placed within the data that
// was read, and a member's own damage is found, but in the unused bits of
// its stream's last word. A master block's damage may pass unseen: the
// directory keeps no checksum of it, and the members' checksum (an xor of
// words) misses a byte changed alike where a member copies it twice at
// offsets of one parity, as the writer's own reader does.
TEST(Uc2Test, AFlippedDataByteIsFound) {
    const std::string original = ReadFile(FixturePath("uc2/UC2MASTR.UC2"));
    // The master block (29-128), FIRST.TXT (129-146), SECOND.BIN (147-168).
    constexpr std::size_t kFirst = 129, kSecond = 147, kEnd = 169;
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/FLIPPED.UC2";
    for (std::size_t at = 29; at < kEnd; ++at) {
        SCOPED_TRACE(at);
        std::string flipped = original;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
        testing_support::WriteFile(path, flipped);
        const Tested tested = TestMembers(path);
        ASSERT_EQ(tested.verdicts.size(), 2u);
        for (std::size_t member = 0; member < 2; ++member) {
            if (tested.verdicts[member] == DataVerdict::kOk) continue;
            EXPECT_TRUE(tested.verdicts[member] == DataVerdict::kDamaged ||
                        tested.verdicts[member] == DataVerdict::kCheckError)
                << tested.problems[member];
            EXPECT_GE(tested.problemOffsets[member], 29);
            EXPECT_LE(tested.problemOffsets[member], static_cast<std::int64_t>(kEnd));
        }
        if (at >= kFirst && at < kSecond - 2) {
            EXPECT_NE(tested.verdicts[0], DataVerdict::kOk);
        }
        if (at >= kSecond && at < kEnd - 2) {
            EXPECT_NE(tested.verdicts[1], DataVerdict::kOk);
        }
    }
}

TEST(Uc2Test, Verdicts) {
    const std::string whole = Plain();
    const std::int64_t directory = DirectoryOffset(whole);
    const std::int64_t end = static_cast<std::int64_t>(whole.size()) - 13;
    std::string badCopy = whole;
    badCopy[badCopy.size() - 1] = 1;
    struct Case {
        const char* name;
        std::string bytes;
        Verdict verdict;
        std::size_t entries;
        std::int64_t problemOffset;
        std::string problem;
    };
    const Case cases[] = {
        {"whole", whole, Verdict::kComplete, 5, -1, ""},
        {"without its closing copy", whole.substr(0, whole.size() - 13), Verdict::kComplete, 5, -1, ""},
        {"cut short", whole.substr(0, 120), Verdict::kDamaged, 0, 120, "truncated: the archive is 303 bytes longer than the file"},
        {"a closing copy that differs", badCopy, Verdict::kDamaged, 0, end, "the closing copy of the archive header differs"},
        {"left busy", Patch(whole, kBusyField, "\x01"), Verdict::kDamaged, 0, 0,
         "the archive was left unfinished (its busy mark is set)"},
        {"a directory outside", Patch(whole, kDirectoryField, U32(5000)), Verdict::kDamaged, 0, 17,
         "the central directory's place lies outside the archive"},
        {"a directory in another volume", Patch(whole, kVolumeField, U32(3)), Verdict::kUnreadable, 0, 0,
         "the central directory lies in volume 3"},
        {"a directory that names a master", Patch(whole, static_cast<std::size_t>(directory) + 6, U32(0)),
         Verdict::kDamaged, 0, directory, "the central directory's method (2, master 0) is none its writer uses"},
        {"a directory whose checksum differs", Patch(whole, 21, std::string(2, '\0')), Verdict::kDamaged, 0, directory,
         "the central directory's checksum does not hold: it decodes to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes, "A.UC2");
        EXPECT_EQ(walked.kind, archives::KindUc2);
        EXPECT_EQ(walked.entries.size(), c.entries);
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem.substr(0, c.problem.size()), c.problem);
    }
    std::string badKey = whole;
    badKey[8] = static_cast<char>(badKey[8] + 1);
    EXPECT_EQ(WalkBytes(badKey).identifyStatus, archives::kStatusUnusable);
    // Padding after the closing copy is no part of the archive.
    const walked::Walked padded = WalkBytes(whole + std::string(5, '\x1A'), "P.UC2");
    EXPECT_EQ(padded.verdict.verdict, Verdict::kComplete);
    EXPECT_EQ(padded.verdict.trailingBytes, 5u);
}

// Every byte of the compressed directory flipped in turn, and the file cut
// inside it: damaged, found within the directory, and no entry listed,
// since nothing of a directory that fails can be trusted. (Its method field
// is not among them: methods 1 to 9 decode alike, so a change there goes
// unseen, as it does by the writer's own reader.)
TEST(Uc2Test, ADamagedDirectoryListsNothing) {
    const std::string whole = Plain();
    const std::size_t directory = DirectoryOffset(whole);
    const std::size_t end = whole.size() - 13;
    const walked::Walked intact = WalkBytes(whole, "W.UC2");
    for (std::size_t at = directory + 10; at < end; ++at) {
        SCOPED_TRACE(at);
        std::string flipped = whole;
        flipped[at] = static_cast<char>(~flipped[at]);
        const walked::Walked walked = WalkBytes(flipped, "F.UC2");
        // The last word's bits after the stream's end carry nothing.
        if (at + 2 >= end && walked.verdict.verdict == Verdict::kComplete) {
            EXPECT_EQ(walked.entries, intact.entries);
            continue;
        }
        EXPECT_EQ(walked.verdict.verdict, Verdict::kDamaged);
        EXPECT_TRUE(walked.entries.empty());
        EXPECT_GE(walked.verdict.problemOffset, static_cast<std::int64_t>(directory));
        EXPECT_LE(walked.verdict.problemOffset, static_cast<std::int64_t>(end));
    }
    // The archive's length made to end inside the directory, the closing
    // copy dropped, the directory's length 0 (up to the archive's end): the
    // stream runs out.
    const std::size_t cutAt = directory + 40;
    const std::uint32_t length = static_cast<std::uint32_t>(cutAt - 13);
    std::string cut = whole.substr(0, cutAt);
    cut = Patch(cut, 4, U32(length) + U32(length + 0x01B2C3D4u));
    cut = Patch(cut, directory, U32(0));
    const walked::Walked walked = WalkBytes(cut, "C.UC2");
    EXPECT_EQ(walked.verdict.verdict, Verdict::kDamaged);
    EXPECT_TRUE(walked.entries.empty());
    EXPECT_EQ(walked.verdict.problem, "the central directory does not decode: the data ends early");
    EXPECT_GE(walked.verdict.problemOffset, static_cast<std::int64_t>(directory));
    EXPECT_LE(walked.verdict.problemOffset, static_cast<std::int64_t>(cutAt));
}

// A member whose data the directory places beyond itself: listed damaged
// where the walk stops, the members after it not listed.
TEST(Uc2Test, AnEntryWhoseDataLiesOutsideEndsTheWalk) {
    const walked::Walked walked = walked::IdentifyAndWalk(FixturePath("uc2/UC2OUTSD.UC2"));
    ASSERT_EQ(walked.entries.size(), 2u);
    EXPECT_EQ(walked.entries[0].substr(0, 10), "FIRST.TXT|");
    EXPECT_EQ(walked.verdict.verdict, Verdict::kDamaged);
    EXPECT_EQ(walked.verdict.problemEntry, 2u);
    EXPECT_EQ(walked.verdict.problem, "SECOND.TXT: its data lies outside the archive");
    EXPECT_EQ(walked.verdict.problemOffset, DirectoryOffset(ReadFile(FixturePath("uc2/UC2OUTSD.UC2"))));
}

}  // namespace
