// The data path: each member of the fixtures decoded, checked and compared
// with the file that went in; damage caught at its member; the walk
// undisturbed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "archive_reader.h"
#include "archives.h"
#include "test_support.h"

using namespace archives;
using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class StringSink : public DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        bytes_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string bytes_;
};

struct Member {
    std::string name;
    EntryDataResult result;
    std::string bytes;
};

// Every entry of the archive at `path`, its data read as the walk stands on it.
std::vector<Member> ReadMembers(const std::string& path) {
    std::vector<Member> members;
    std::int16_t kind = KindNone, status = 0;
    std::int64_t offset = 0;
    IdentifyArchive(path, kind, offset, status);
    if (status != kStatusOk) return members;
    OpenArchiveAt(path, kind, offset, "*.*", status);
    while (status == kStatusOk) {
        EntryInfo info;
        GetEntryInfo(info);
        StringSink sink;
        Member member;
        member.name = info.path;
        ReadEntryData(&sink, member.result);
        member.bytes = sink.bytes_;
        members.push_back(member);
        FindNextEntry(status);
    }
    CloseArchive();
    return members;
}

std::string Input(const std::string& name) { return ReadFile(FixturePath("memberdata/input/" + name)); }

// "ok", "crc", "damaged", or the reason a member was not checked.
std::string Outcome(const EntryDataResult& result) {
    switch (result.verdict) {
        case DataVerdict::kOk: return "ok";
        case DataVerdict::kCheckError: return "crc";
        case DataVerdict::kDamaged: return "damaged";
        case DataVerdict::kNotChecked: break;
    }
    switch (result.reason) {
        case DataReason::kUnsupportedMethod: return "method";
        case DataReason::kEncrypted: return "encrypted";
        case DataReason::kSplit: return "split";
        case DataReason::kRarData: return "rar";
        case DataReason::kReadError: return "read error";
        case DataReason::kStopped: return "stopped";
        case DataReason::kNoEntry: return "no entry";
        case DataReason::kDeleted: return "deleted";
        case DataReason::kNone: break;
    }
    return "?";
}

struct FixtureCase {
    const char* archive;  // under memberdata/
    // Each member's outcome: "NAME=outcome ..."; every "ok" member's bytes
    // equal input/NAME.
    const char* outcomes;
    int checkValueBits;
};

class MemberFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(MemberFixtureTest, EveryMemberDecodesToTheFileThatWentIn) {
    const FixtureCase& c = GetParam();
    std::map<std::string, std::string> expected;
    std::istringstream words(c.outcomes);
    for (std::string word; words >> word;) {
        const std::size_t equals = word.find('=');
        expected[word.substr(0, equals)] = word.substr(equals + 1);
    }
    const std::vector<Member> members = ReadMembers(FixturePath(std::string("memberdata/") + c.archive));
    ASSERT_EQ(members.size(), expected.size());
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        ASSERT_EQ(expected.count(member.name), 1u);
        EXPECT_EQ(Outcome(member.result), expected[member.name]) << member.result.problem;
        if (member.result.verdict == DataVerdict::kOk) {
            EXPECT_EQ(member.bytes, Input(member.name));
            EXPECT_EQ(member.result.decodedSize, member.bytes.size());
            EXPECT_EQ(member.result.checkValue, member.result.expectedCheckValue);
            EXPECT_EQ(member.result.checkValueBits, c.checkValueBits);
            EXPECT_TRUE(member.result.problem.empty());
        } else {
            EXPECT_FALSE(member.result.problem.empty());
        }
        if (member.result.verdict == DataVerdict::kNotChecked) {
            EXPECT_TRUE(member.bytes.empty());
        }
        EXPECT_GT(member.result.dataOffset, 0);
    }
}

const FixtureCase kFixtureCases[] = {
    {"ZSTORED.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZDEFLATE.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"Z7DEFL64.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZPIPE.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZBZIP2.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"Z7BZIP2.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"Z7LZMA.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"Z7XZ.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZSHRINK.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZREDUCE.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZREDUCEB.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZIMPLODE.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZIMPLODB.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ZSTD.ZIP", "TEXT.TXT=method", 32},
    {"ZCRYPT.ZIP", "TEXT.TXT=encrypted BINARY.BIN=encrypted EMPTY.TXT=encrypted LARGE.TXT=encrypted", 32},
    {"Z7AES.ZIP", "TEXT.TXT=encrypted BINARY.BIN=encrypted EMPTY.TXT=encrypted LARGE.TXT=encrypted", 32},
    {"Z7PPMD.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    // PPMd models of 1 MiB that run out of memory: started again, cut down.
    {"Z7PPMDR.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"Z7PPMDC.ZIP", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok LARGE.TXT=ok", 32},
    {"ASTORED.ARJ", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok", 32},
    {"LSTORED.LZH", "TEXT.TXT=ok BINARY.BIN=ok EMPTY.TXT=ok", 16},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, MemberFixtureTest, ::testing::ValuesIn(kFixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             return testing_support::TestNameOf(info.param.archive);
                         });

TEST(MemberDataTest, NoEntryBeforeAnyWalkAndAfterClose) {
    EntryDataResult result;
    CloseArchive();
    ReadEntryData(nullptr, result);
    EXPECT_EQ(result.verdict, DataVerdict::kNotChecked);
    EXPECT_EQ(result.reason, DataReason::kNoEntry);
}

TEST(MemberDataTest, TheWalkGoesOnAsIfNothingWasRead) {
    const std::string path = FixturePath("memberdata/ZSTORED.ZIP");
    std::int16_t status = 0;
    OpenArchiveAt(path, KindZip, 0, "*.*", status);
    std::vector<std::string> names;
    while (status == kStatusOk) {
        EntryInfo before, after;
        GetEntryInfo(before);
        EntryDataResult result;
        ReadEntryData(nullptr, result);  // checked, delivered nowhere
        EXPECT_EQ(result.verdict, DataVerdict::kOk);
        GetEntryInfo(after);
        EXPECT_EQ(before.path, after.path);
        EXPECT_EQ(before.storedSize, after.storedSize);
        names.push_back(before.path);
        FindNextEntry(status);
    }
    ArchiveVerdict verdict;
    GetArchiveVerdict(verdict);
    CloseArchive();
    EXPECT_EQ(verdict.verdict, Verdict::kComplete);
    EXPECT_EQ(names, (std::vector<std::string>{"TEXT.TXT", "BINARY.BIN", "EMPTY.TXT", "LARGE.TXT"}));
}

TEST(MemberDataTest, ASinkThatStopsEndsTheRead) {
    class StopAfterFirst : public DataSink {
    public:
        bool Take(const unsigned char*, std::size_t size) override {
            taken += size;
            return false;
        }
        std::size_t taken = 0;
    } sink;
    std::int16_t status = 0;
    OpenArchiveAt(FixturePath("memberdata/ZSTORED.ZIP"), KindZip, 0, "LARGE.TXT", status);
    ASSERT_EQ(status, kStatusOk);
    EntryDataResult result;
    ReadEntryData(&sink, result);
    CloseArchive();
    EXPECT_EQ(result.verdict, DataVerdict::kNotChecked);
    EXPECT_EQ(result.reason, DataReason::kStopped);
    EXPECT_GT(sink.taken, 0u);
    EXPECT_LT(sink.taken, 100000u);
}

// The CRC-16 of ARC, LZH and ZOO, bit by bit.
std::uint16_t Crc16Of(const std::string& bytes) {
    unsigned crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    return static_cast<std::uint16_t>(crc);
}

// Stored members of the kinds no tool here stores on request, built byte
// by byte: their CRC-16 right, then wrong (RAR's data: rar_data_test.cpp).
TEST(MemberDataTest, ArcAndZooStoredData) {
    using testing_support::Patch;
    using testing_support::U16;
    const std::string data = Input("TEXT.TXT");
    const std::string arcRight = Patch(testing_support::ArcEntry("TEXT.TXT", data), 23, U16(Crc16Of(data)));
    constexpr std::size_t kZooFirstEntryCrc = 42 + 18;
    const std::string zooRight =
        Patch(testing_support::ZooArchive({{"TEXT.TXT", data, false}}), kZooFirstEntryCrc, U16(Crc16Of(data)));
    TempDir temp;
    struct Case {
        std::string file;
        std::string outcome;
    } cases[] = {
        {temp.Write("RIGHT.ARC", arcRight + testing_support::ArcEnd()), "ok"},
        {temp.Write("WRONG.ARC", testing_support::ArcEntry("TEXT.TXT", data) + testing_support::ArcEnd()), "crc"},
        {temp.Write("RIGHT.ZOO", zooRight), "ok"},
        {temp.Write("WRONG.ZOO", testing_support::ZooArchive({{"TEXT.TXT", data, false}})), "crc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Member> members = ReadMembers(c.file);
        ASSERT_FALSE(members.empty());
        for (const Member& member : members) {
            EXPECT_EQ(Outcome(member.result), c.outcome) << member.result.problem;
            if (c.outcome == "ok") {
                EXPECT_EQ(member.bytes, data);
            } else if (c.outcome == "crc") {
                // The bytes delivered are the data as stored: the sink had them before the check failed.
                EXPECT_EQ(member.result.checkValueBits, 16);
                EXPECT_EQ(member.result.expectedCheckValue, 0xF00Fu);
                EXPECT_EQ(member.result.checkValue, Crc16Of(data));
                EXPECT_EQ(member.result.problem, "CRC error: the data gives 0c6c, the header says f00f");
                EXPECT_EQ(member.result.problemOffset, member.result.dataOffset);
            }
        }
    }
}

// A header that declares one byte fewer or more than the data holds: the
// first member of each method's fixture, its local header's original size
// patched (offset 22). Never "ok"; damage where the method can tell (an end
// code, or data that runs out), a CRC error where it cannot (reduce and
// implode end only at the declared size).
// A streamed entry (flag bit 3: CRC and sizes in a descriptor after the
// data) whose descriptor is not found has nothing to hold its data to: the
// zeros of its local header are no size and no CRC, and an empty stored
// member is no "ok".
// The last part of a split ZIP holds the data of the members that begin in
// it: those are read and tested there (as unzip -t tests them from that part
// alone); a member in an earlier part, or running on from one, is not
// checked, and the words say why. A flipped byte of the last part's member
// is caught.
TEST(MemberDataTest, ASplitZipsLastPartTestsTheMembersItHolds) {
    const auto readSet = [](const std::string& lastPart) {
        std::map<std::string, Member> members;
        archives::Reader reader;
        for (std::int16_t status = reader.OpenSplit(lastPart); status == kStatusOk; status = reader.Next()) {
            EntryInfo info;
            reader.GetEntryInfo(info);
            StringSink sink;
            Member& member = members[info.path];
            reader.ReadEntryData(&sink, member.result);
            member.bytes = sink.bytes_;
        }
        return members;
    };
    const std::string tail = "The last member, whole in the last part.\r\n";
    std::map<std::string, Member> members = readSet(FixturePath("split/TAIL.zip"));
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members["README.TXT"].result.verdict, DataVerdict::kNotChecked);
    EXPECT_EQ(members["README.TXT"].result.reason, DataReason::kSplit);
    EXPECT_EQ(members["README.TXT"].result.problem, "the member's data lies in volume 1 of the split archive");
    EXPECT_EQ(members["HUGE.BIN"].result.verdict, DataVerdict::kNotChecked);
    EXPECT_EQ(members["HUGE.BIN"].result.problem, "split across volumes");
    EXPECT_EQ(members["TAIL.TXT"].result.verdict, DataVerdict::kOk);
    EXPECT_EQ(members["TAIL.TXT"].bytes, tail);

    std::string bytes = ReadFile(FixturePath("split/TAIL.zip"));
    const std::size_t data = bytes.find(tail);
    ASSERT_NE(data, std::string::npos);
    bytes[data + 4] ^= 0x01;
    TempDir dir;
    members = readSet(dir.Write("TAIL.zip", bytes));
    EXPECT_EQ(members["TAIL.TXT"].result.verdict, DataVerdict::kCheckError);
    EXPECT_EQ(members["TAIL.TXT"].result.problemOffset, static_cast<std::int64_t>(data));
}

TEST(MemberDataTest, AStreamedEntryWithoutItsDescriptorIsNeverOk) {
    const std::vector<Member> members = ReadMembers(FixturePath("ZIPNODESC.ZIP"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].name, "OUTER.TXT");
    EXPECT_EQ(members[0].result.verdict, DataVerdict::kDamaged);
    EXPECT_EQ(members[0].result.problem, "the data descriptor is not found");
    EXPECT_TRUE(members[0].bytes.empty());
}

TEST(MemberDataTest, AHeaderThatDeclaresAnotherSizeIsNeverOk) {
    const struct {
        const char* archive;
        bool fewerIsDamage;  // the decoder sees data beyond a size one byte short
        bool moreIsDamage;   // the decoder sees the data end a byte early
    } cases[] = {
        {"ZSTORED.ZIP", true, true},   {"ZDEFLATE.ZIP", true, true}, {"Z7DEFL64.ZIP", true, true},
        {"ZBZIP2.ZIP", true, true},    {"Z7LZMA.ZIP", true, true},  {"Z7XZ.ZIP", true, true},
        {"ZSHRINK.ZIP", true, true},  {"ZREDUCE.ZIP", false, false}, {"ZIMPLODE.ZIP", false, true},
        {"Z7PPMD.ZIP", true, true},
    };
    TempDir temp;
    for (const auto& c : cases) {
        const std::string original = ReadFile(FixturePath(std::string("memberdata/") + c.archive));
        const std::vector<Member> members = ReadMembers(FixturePath(std::string("memberdata/") + c.archive));
        ASSERT_FALSE(members.empty());
        const auto size = static_cast<std::uint32_t>(Input(members[0].name).size());
        for (const std::uint32_t declared : {size - 1, size + 1}) {
            SCOPED_TRACE(std::string(c.archive) + " declares " + std::to_string(declared));
            const std::string patched = testing_support::Patch(original, 22, testing_support::U32(declared));
            const std::vector<Member> after = ReadMembers(temp.Write(c.archive, patched));
            ASSERT_FALSE(after.empty());
            const EntryDataResult& result = after[0].result;
            EXPECT_LE(result.decodedSize, declared);
            if (declared > size ? c.moreIsDamage : c.fewerIsDamage) {
                EXPECT_EQ(result.verdict, DataVerdict::kDamaged) << result.problem;
            } else {
                EXPECT_EQ(result.verdict, DataVerdict::kCheckError) << result.problem;
            }
        }
    }
}

// Damage: each fixture's members whose data decodes, with one bit flipped
// at several places inside their data, or the file cut inside their data.
// The member is never "ok" with other bytes than went in, and a stored
// member's flip is always caught; the members before it are untouched.
struct DamageCase {
    const char* archive;
    bool everyFlipCaught;  // stored data: the CRC catches every single flipped bit
};

class MemberDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(MemberDamageTest, AFlippedBitOrACutIsCaughtAtItsMember) {
    const DamageCase& c = GetParam();
    const std::string path = FixturePath(std::string("memberdata/") + c.archive);
    const std::string original = ReadFile(path);
    const std::vector<Member> members = ReadMembers(path);
    TempDir temp;
    for (std::size_t index = 0; index < members.size(); ++index) {
        const Member& member = members[index];
        if (member.result.verdict != DataVerdict::kOk || member.result.decodedSize == 0) continue;
        // The member's data runs at most to the next member's data (or
        // the file's end); the flips stay clear of its last bytes, which
        // may be a descriptor or the next header.
        const std::int64_t start = member.result.dataOffset;
        std::int64_t length = static_cast<std::int64_t>(original.size()) - start;
        for (const Member& other : members) {
            if (other.result.dataOffset > start) length = std::min(length, other.result.dataOffset - start);
        }
        for (const double at : {0.0, 0.25, 0.5, 0.75}) {
            const auto byte = static_cast<std::size_t>(start + static_cast<std::int64_t>(at * static_cast<double>(length - 40)));
            for (const int bit : {0, 5}) {
                SCOPED_TRACE(member.name + " byte " + std::to_string(byte) + " bit " + std::to_string(bit));
                std::string damaged = original;
                damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
                const std::vector<Member> after = ReadMembers(temp.Write(c.archive, damaged));
                ASSERT_EQ(after.size(), members.size());
                for (std::size_t before = 0; before < index; ++before) {
                    EXPECT_EQ(Outcome(after[before].result), Outcome(members[before].result));
                }
                const Member& hit = after[index];
                if (hit.result.verdict == DataVerdict::kOk) {
                    // Bits no decoder reads (a stored block's padding) change nothing.
                    EXPECT_FALSE(c.everyFlipCaught);
                    EXPECT_EQ(hit.bytes, Input(hit.name));
                } else {
                    EXPECT_TRUE(hit.result.verdict == DataVerdict::kCheckError ||
                                hit.result.verdict == DataVerdict::kDamaged)
                        << Outcome(hit.result);
                    EXPECT_GE(hit.result.problemOffset, start);
                    EXPECT_LE(hit.result.problemOffset, start + length);
                }
            }
        }
        // The file cut in the middle of the member's data.
        const auto cut = static_cast<std::size_t>(start + length / 2);
        const std::vector<Member> after = ReadMembers(temp.Write(c.archive, original.substr(0, cut)));
        ASSERT_GT(after.size(), index);
        SCOPED_TRACE(member.name + " cut at " + std::to_string(cut));
        EXPECT_EQ(after[index].result.verdict, DataVerdict::kDamaged) << Outcome(after[index].result);
        EXPECT_EQ(after[index].result.problemOffset, static_cast<std::int64_t>(cut));
    }
}

const DamageCase kDamageCases[] = {
    {"ZSTORED.ZIP", true},
    {"ZDEFLATE.ZIP", false},
    {"Z7DEFL64.ZIP", false},
    {"ZSHRINK.ZIP", false},
    {"ZREDUCE.ZIP", false},
    {"ZREDUCEB.ZIP", false},
    {"ZIMPLODE.ZIP", false},
    {"ZIMPLODB.ZIP", false},
    {"ZPIPE.ZIP", false},
    {"ZBZIP2.ZIP", false},
    {"Z7BZIP2.ZIP", false},
    {"Z7LZMA.ZIP", false},
    {"Z7XZ.ZIP", false},
    {"Z7PPMD.ZIP", false},
    {"Z7PPMDC.ZIP", false},
    {"ASTORED.ARJ", true},
    {"LSTORED.LZH", true},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, MemberDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return testing_support::TestNameOf(info.param.archive);
                         });

}  // namespace
