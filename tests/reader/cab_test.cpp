// CAB: the cabinets gcab writes and those gen_cab.py makes (several
// folders, LZX, reserved areas, a set of two, damaged copies), listed,
// judged and their members tested through the library, from a file and
// from memory; a set's members followed into the cabinets beside theirs;
// and faults built from a good cabinet by a small change.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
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
    // Read from memory, where no other cabinet of a set is at hand; empty:
    // as from the file.
    std::vector<DataVerdict> dataAlone = {};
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
    // The set: a file is tested from the cabinet it begins in, through the
    // next one; a file of a folder that began in the previous cabinet, from
    // that folder's start there. From memory the other cabinet is not at
    // hand: neither is checked.
    {"SET1.CAB",
     {"FIRST.TXT|1100|1100|2024-03-15 10:20:30|stored|00000000|",
      "SPAN.BIN|65436|65436|2024-03-15 10:20:30|stored|00000000|>"},
     Verdict::kComplete, "", 1, {kOk, kOk}, {kOk, kNot}},
    {"SET2.CAB",
     {"SPAN.BIN|65436|65436|2024-03-15 10:20:30|stored|00000000|<",
      "LAST.TXT|420|420|2024-03-15 10:20:30|stored|00000000|"},
     Verdict::kComplete, "", 2, {kNot, kOk}, {kNot, kNot}},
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

    // The data from the file, and from memory: the library reads through
    // the Reader's source.
    const auto dataOf = [](archives::Reader& reader, std::int16_t status) {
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
        return data;
    };
    archives::Reader fromFile;
    EXPECT_EQ(dataOf(fromFile, fromFile.Open(path, archives::KindCab, 0, "*.*", archives::EntryStops::kEveryEntry)),
              c.data);
    archives::Reader fromMemory;
    EXPECT_EQ(dataOf(fromMemory, fromMemory.Open(archives::MemorySource(ReadFile(path)), archives::KindCab, 0, "*.*",
                                                 archives::EntryStops::kEveryEntry)),
              c.dataAlone.empty() ? c.data : c.dataAlone);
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

// ---------------------------------------------------------------------------
// Sets: a member is tested from the cabinet it begins in, the library
// following its folder into the cabinets the headers name, found beside
// the cabinet.

// Each member the walk of `path` stops on, tested: "NAME: ok", or its
// verdict and problem.
std::vector<std::string> Tested(const std::string& path) {
    std::vector<std::string> tested;
    archives::Reader reader;
    for (std::int16_t status = reader.Open(path, archives::KindCab, 0, "*.*", archives::EntryStops::kEveryEntry);
         status == archives::kStatusOk; status = reader.Next()) {
        archives::EntryInfo info;
        reader.GetEntryInfo(info);
        archives::EntryDataResult result;
        reader.ReadEntryData(nullptr, result);
        const char* verdict = result.verdict == kOk ? "ok" : result.verdict == kBad ? "damaged" : "not checked";
        std::string line = info.path + ": " + verdict;
        if (result.verdict != kOk) line += ": " + result.problem;
        tested.push_back(line);
        if (result.verdict == kBad && result.problem.find(".CAB") != std::string::npos) {
            // Damage in another cabinet lies at no byte of this one.
            EXPECT_EQ(result.problemOffset, -1) << line;
        }
    }
    return tested;
}

TEST(CabSetTest, MembersAreTestedFromTheCabinetTheyBeginIn) {
    const std::string one = ReadFile(FixturePath("cab/SET1.CAB"));
    const std::string two = ReadFile(FixturePath("cab/SET2.CAB"));
    // SET2.CAB's data: the rest of the block SET1.CAB splits (SPAN.BIN's),
    // then the last block (SPAN.BIN's end and LAST.TXT).
    // (The folder record follows the 36-byte header and the previous
    // cabinet's names; a data block's header is 8 bytes.)
    const std::size_t folderAt = 36 + std::string("SET1.CAB\0Disk 1\0", 16).size();
    const std::size_t restOfSplitBlock = static_cast<unsigned char>(two[folderAt]) +
                                         256u * static_cast<unsigned char>(two[folderAt + 1]) + 8;
    // SPAN.BIN's byte i is 7i; it begins at 1,100 in the folder, and
    // SET1.CAB holds 1,000 bytes of the block that begins at 32,768.
    ASSERT_EQ(static_cast<unsigned char>(two[restOfSplitBlock]), static_cast<unsigned char>((32768 + 1000 - 1100) * 7));
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // in a folder of their own
        const char* opened;
        std::vector<std::string> tested;
    } cases[] = {
        {"the first, its next named in another case",
         {{"SET1.CAB", one}, {"set2.cab", two}},
         "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: ok"}},
        {"the second", {{"SET1.CAB", one}, {"SET2.CAB", two}}, "SET2.CAB",
         {"SPAN.BIN: not checked: tested with SET1.CAB, where it begins", "LAST.TXT: ok"}},
        {"the first without the second", {{"SET1.CAB", one}}, "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: not checked: its data continues in SET2.CAB, which is missing"}},
        {"the second without the first", {{"SET2.CAB", two}}, "SET2.CAB",
         {"SPAN.BIN: not checked: tested with SET1.CAB, where it begins",
          "LAST.TXT: not checked: its folder begins in SET1.CAB, which is missing"}},
        {"a second of another set",
         {{"SET1.CAB", one}, {"SET2.CAB", Patched(two, 32, testing_support::U16(0x4321))}},
         "SET1.CAB",
         {"FIRST.TXT: ok",
          "SPAN.BIN: not checked: SET2.CAB is not the next cabinet of this set: it is number 2 of set 17185, not "
          "number 2 of set 4660"}},
        {"a second that is not a cabinet", {{"SET1.CAB", one}, {"SET2.CAB", "not a cabinet"}}, "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: damaged: SET2.CAB is not a cabinet"}},
        // The damage is SPAN.BIN's, found from the first cabinet and named
        // in the second; LAST.TXT's folder is read through it too.
        {"a byte flipped in the second's part of the member",
         {{"SET1.CAB", one}, {"SET2.CAB", Patched(two, restOfSplitBlock, "\x01")}},
         "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: damaged: checksum error in a data block in SET2.CAB"}},
        {"the same, from the second",
         {{"SET1.CAB", one}, {"SET2.CAB", Patched(two, restOfSplitBlock, "\x01")}},
         "SET2.CAB",
         {"SPAN.BIN: not checked: tested with SET1.CAB, where it begins",
          "LAST.TXT: damaged: checksum error in a data block"}},
        {"the second cut in the member's part",
         {{"SET1.CAB", one}, {"SET2.CAB", two.substr(0, restOfSplitBlock + 100)}},
         "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: damaged: truncated: the folder's data is cut short in SET2.CAB"}},
        // A name with a folder in it reaches no other folder.
        {"a next named with a folder",
         {{"SET1.CAB", Patched(one, one.find("SET2.CAB"), "../2.CAB")}, {"SET2.CAB", two}},
         "SET1.CAB",
         {"FIRST.TXT: ok", "SPAN.BIN: not checked: its data continues in ../2.CAB, which is not a file of the "
                           "cabinet's folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir folder;
        for (const auto& file : c.files) folder.Write(file.first, file.second);
        EXPECT_EQ(Tested(folder.path() + "/" + c.opened), c.tested);
    }
}

// The ways a Reader opens a file: each that knows the file's folder finds
// the next cabinet there; a descriptor alone knows none.
TEST(CabSetTest, TheNextCabinetIsFoundWhereverTheFilesFolderIsKnown) {
    const std::string path = FixturePath("cab/SET1.CAB");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto spanTested = [](archives::Reader& reader, std::int16_t status) {
        for (; status == archives::kStatusOk; status = reader.Next()) {
            archives::EntryInfo info;
            reader.GetEntryInfo(info);
            if (info.path != "SPAN.BIN") continue;
            archives::EntryDataResult result;
            reader.ReadEntryData(nullptr, result);
            return result.verdict == kOk ? std::string("ok") : result.problem;
        }
        return std::string("not found");
    };
    const std::string missing = "its data continues in SET2.CAB, which is not at hand: the cabinet is read from no folder";
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    {
        archives::Reader reader;
        reader.Identify(fd, path, kind, offset, status);
        ASSERT_EQ(status, archives::kStatusOk);
        EXPECT_EQ(spanTested(reader, reader.OpenIdentified(kind, offset)), "ok") << "identified by its name";
    }
    {
        archives::Reader reader;
        EXPECT_EQ(spanTested(reader, reader.Open(archives::FileSource(path, status), archives::KindCab, 0)), "ok")
            << "a file source";
    }
    {
        archives::Reader reader;
        EXPECT_EQ(spanTested(reader, reader.Open(fd, archives::KindCab, 0)), missing) << "a descriptor alone";
    }
    ::close(fd);
}

// A set whose names loop (gen_cab.py): the member's folder is followed on
// only to a cabinet numbered next in the set, so the loop ends.
TEST(CabSetTest, ASetWhoseNamesLoopEnds) {
    EXPECT_EQ(Tested(FixturePath("cab/LOOP1.CAB")),
              std::vector<std::string>{"LOOP.BIN: not checked: LOOP1.CAB is not the next cabinet of this set: it is "
                                       "number 1 of set 4660, not number 3 of set 4660"});
    EXPECT_EQ(Tested(FixturePath("cab/LOOP2.CAB")),
              std::vector<std::string>{
                  "LOOP.BIN: not checked: tested with the cabinet it begins in, LOOP1.CAB or one before it"});
}

// A set of `count` cabinets C000.CAB ... written from the layout: one
// stored folder runs through all of them, each boundary splitting a data
// block of ten bytes (its first piece of decoded size 0), and BIG.BIN runs
// from the first to the last; the last holds TAIL.TXT too, in a block of
// its own after BIG.BIN's, in the folder that began in the first.
std::string SetCabinetName(int index) {
    std::string digits = std::to_string(index);
    return "C" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits + ".CAB";
}

std::string SetCabinet(int index, int count) {
    const auto name = SetCabinetName;
    const auto blockByte = [](int block, int i) { return static_cast<char>('a' + (block * 10 + i) % 26); };
    std::vector<std::pair<std::string, unsigned>> blocks;  // stored bytes, decoded size
    if (index > 0) {
        std::string rest;
        for (int i = 4; i < 10; ++i) rest += blockByte(index - 1, i);
        blocks.push_back({rest, 10});
    }
    if (index < count - 1) {
        std::string piece;
        for (int i = 0; i < 4; ++i) piece += blockByte(index, i);
        blocks.push_back({piece, 0});
    } else {
        blocks.push_back({"tail\n", 5});
    }
    using testing_support::U16;
    using testing_support::U32;
    const std::uint32_t bigSize = 10u * static_cast<std::uint32_t>(count - 1);
    std::string names;
    unsigned flags = 0;
    if (index > 0) names += name(index - 1) + '\0' + "D" + '\0', flags |= 1;
    if (index < count - 1) names += name(index + 1) + '\0' + "D" + '\0', flags |= 2;
    const unsigned bigFolder = index == 0 ? 0xFFFE : index == count - 1 ? 0xFFFD : 0xFFFF;
    std::string files = U32(bigSize) + U32(0) + U16(bigFolder) + U16(0x5862) + U16(0x5299) + U16(0x20) + "BIG.BIN" + '\0';
    if (index == count - 1) files += U32(5) + U32(bigSize) + U16(0) + U16(0x5862) + U16(0x5299) + U16(0x20) + "TAIL.TXT" + '\0';
    const std::size_t filesAt = 36 + names.size() + 8;
    const std::size_t dataAt = filesAt + files.size();
    std::string data;
    for (const auto& block : blocks) data += U32(0) + U16(static_cast<unsigned>(block.first.size())) + U16(block.second) + block.first;
    const auto total = static_cast<std::uint32_t>(dataAt + data.size());
    return "MSCF" + U32(0) + U32(total) + U32(0) + U32(static_cast<std::uint32_t>(filesAt)) + U32(0) + "\x03\x01" +
           U16(1) + U16(index == count - 1 ? 2 : 1) + U16(flags) + U16(0x1234) + U16(static_cast<unsigned>(index)) +
           names + U32(static_cast<std::uint32_t>(dataAt)) + U16(static_cast<unsigned>(blocks.size())) + U16(0) +
           files + data;
}

// A folder followed through a middle cabinet, forwards from the first and
// back from the last; one running through more cabinets than the bound
// ends with a reason.
TEST(CabSetTest, AFolderIsFollowedThroughEveryCabinetItCrossesWithinABound) {
    const struct {
        int count;
        std::vector<std::string> first, last;
    } cases[] = {
        {3, {"BIG.BIN: ok"}, {"BIG.BIN: not checked: tested with C001.CAB, where it begins", "TAIL.TXT: ok"}},
        {300,
         {"BIG.BIN: not checked: its folder runs through more than 256 cabinets"},
         {"BIG.BIN: not checked: tested with C298.CAB, where it begins",
          "TAIL.TXT: not checked: its folder runs through more than 256 cabinets"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        testing_support::TempDir folder;
        for (int i = 0; i < c.count; ++i) folder.Write(SetCabinetName(i), SetCabinet(i, c.count));
        EXPECT_EQ(Tested(folder.path() + "/" + SetCabinetName(0)), c.first);
        EXPECT_EQ(Tested(folder.path() + "/" + SetCabinetName(c.count - 1)), c.last);
    }
}

// A later cabinet's verdict names the set's first, as the previous names
// run back through the cabinets beside it: one identity for the set.
TEST(CabSetTest, ALaterCabinetNamesTheSetsFirst) {
    const auto firstOf = [](const std::string& path) {
        archives::Reader reader;
        for (std::int16_t status = reader.Open(path, archives::KindCab, 0); status == archives::kStatusOk;
             status = reader.Next()) {
        }
        archives::ArchiveVerdict verdict;
        reader.GetArchiveVerdict(verdict);
        return verdict.firstVolumeName;
    };
    testing_support::TempDir folder;
    for (int i = 0; i < 3; ++i) folder.Write(SetCabinetName(i), SetCabinet(i, 3));
    folder.Write("SET2.CAB", ReadFile(FixturePath("cab/SET2.CAB")));
    EXPECT_EQ(firstOf(folder.path() + "/C002.CAB"), "C000.CAB");
    EXPECT_EQ(firstOf(folder.path() + "/C001.CAB"), "C000.CAB");
    EXPECT_EQ(firstOf(folder.path() + "/C000.CAB"), "");  // the first itself
    // The second names the first, which need not be at hand.
    EXPECT_EQ(firstOf(folder.path() + "/SET2.CAB"), "SET1.CAB");
    // A cabinet on the way missing: not told.
    ASSERT_EQ(std::remove((folder.path() + "/C001.CAB").c_str()), 0);
    EXPECT_EQ(firstOf(folder.path() + "/C002.CAB"), "");
}

}  // namespace
