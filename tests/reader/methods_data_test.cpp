// The methods of LZH, ARJ, ARC and ZOO through the data path: every member
// of tests/fixtures/methods read as the walk stands on it, and damage found
// at the member it hits, at a byte of that member's data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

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

struct Read {
    std::string name;
    EntryDataResult result;
    std::string bytes;
};

std::vector<Read> ReadAll(const std::string& path) {
    std::vector<Read> reads;
    std::int16_t kind = KindNone, status = 0;
    std::int64_t offset = 0;
    IdentifyArchive(path, kind, offset, status);
    if (status != kStatusOk) return reads;
    OpenArchiveAt(path, kind, offset, "*.*", status);
    while (status == kStatusOk) {
        EntryInfo info;
        GetEntryInfo(info);
        Read read;
        read.name = info.path;
        StringSink sink;
        ReadEntryData(&sink, read.result);
        read.bytes = sink.bytes_;
        if (!info.isDirectory && info.linkTarget.empty()) reads.push_back(read);  // members with data
        FindNextEntry(status);
    }
    CloseArchive();
    return reads;
}

// MEMBERS.txt: archive, member, kind, method, data offset, stored size,
// original size, check value, the file that went in ("-": none).
struct Listed {
    std::string member;
    std::int64_t offset = 0;
    std::uint64_t storedSize = 0;
    std::string file;
};

std::map<std::string, std::vector<Listed>> MembersByArchive() {
    std::ifstream in(FixturePath("methods/MEMBERS.txt"));
    std::map<std::string, std::vector<Listed>> archives;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string archive, kind, method, original, check;
        Listed listed;
        fields >> archive >> listed.member >> kind >> method >> listed.offset >> listed.storedSize >> original >>
            check >> listed.file;
        archives[archive].push_back(listed);
    }
    return archives;
}

std::vector<std::string> Archives() {
    std::vector<std::string> names;
    for (const auto& [archive, members] : MembersByArchive()) names.push_back(archive);
    return names;
}

class MethodArchiveTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MethodArchiveTest, EveryMemberIsReadWhole) {
    const std::vector<Listed> listed = MembersByArchive()[GetParam()];
    const std::vector<Read> reads = ReadAll(FixturePath("methods/" + GetParam()));
    ASSERT_EQ(reads.size(), listed.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].name);
        EXPECT_EQ(reads[i].result.verdict, DataVerdict::kOk) << reads[i].result.problem;
        EXPECT_EQ(reads[i].result.dataOffset, listed[i].offset);
        if (listed[i].file != "-") {
            EXPECT_EQ(reads[i].bytes, ReadFile(FixturePath("methods/" + listed[i].file)));
        }
    }
}

// Bits flipped at a quarter, half and three quarters of each member's data,
// and the file cut in the middle of it: the member is damaged or fails its
// check value (or, where the flip changed no byte, is the file that went
// in), the members before it are untouched, and the damage lies within it.
TEST_P(MethodArchiveTest, DamageIsFoundAtItsMember) {
    const std::string path = FixturePath("methods/" + GetParam());
    const std::string original = ReadFile(path);
    const std::vector<Listed> listed = MembersByArchive()[GetParam()];
    TempDir temp;
    for (std::size_t index = 0; index < listed.size(); ++index) {
        const Listed& member = listed[index];
        if (member.storedSize < 8) continue;
        const std::int64_t end = member.offset + static_cast<std::int64_t>(member.storedSize);
        for (const std::uint64_t quarter : {1, 2, 3}) {
            const std::int64_t at = member.offset + static_cast<std::int64_t>(member.storedSize * quarter / 4);
            std::string damaged = original;
            damaged[static_cast<std::size_t>(at)] ^= 0x10;
            SCOPED_TRACE(member.member + " byte " + std::to_string(at));
            const std::vector<Read> reads = ReadAll(temp.Write(GetParam(), damaged));
            ASSERT_EQ(reads.size(), listed.size());
            for (std::size_t before = 0; before < index; ++before)
                EXPECT_EQ(reads[before].result.verdict, DataVerdict::kOk);
            const EntryDataResult& hit = reads[index].result;
            if (hit.verdict == DataVerdict::kOk) {
                ASSERT_NE(member.file, "-");
                EXPECT_EQ(reads[index].bytes, ReadFile(FixturePath("methods/" + member.file)));
                continue;
            }
            EXPECT_TRUE(hit.verdict == DataVerdict::kDamaged || hit.verdict == DataVerdict::kCheckError);
            EXPECT_GE(hit.problemOffset, member.offset);
            EXPECT_LE(hit.problemOffset, end);
        }
        const std::int64_t cut = member.offset + static_cast<std::int64_t>(member.storedSize / 2);
        SCOPED_TRACE(member.member + " cut at " + std::to_string(cut));
        const std::vector<Read> reads = ReadAll(temp.Write(GetParam(), original.substr(0, static_cast<std::size_t>(cut))));
        ASSERT_GT(reads.size(), index);
        EXPECT_EQ(reads[index].result.verdict, DataVerdict::kDamaged) << reads[index].result.problem;
        EXPECT_EQ(reads[index].result.problemOffset, cut) << reads[index].result.problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MethodArchiveTest, ::testing::ValuesIn(Archives()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return testing_support::TestNameOf(info.param);
                         });

}  // namespace
