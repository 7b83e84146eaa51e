// The data decoders, each fed a member's stored bytes cut from an archive at
// the offset tests/fixtures/methods/MEMBERS.txt gives (made by the archivers
// where one writes the method, by make_methods.py where none does), and the
// decoded bytes compared with the file that went in and with the header's
// check value. Then the same data damaged (bits flipped, cut short, sizes
// declared wrong) must end in a decoder error or in bytes whose check value
// fails, always within the declared size. The rules no fixture shows are
// tested on streams made by hand beside each decoder (arc_squeezed_test.cpp,
// ...).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

std::string NameOf(const ::testing::TestParamInfo<Member>& info) {
    return testing_support::TestNameOf(info.param.archive + "_" + info.param.name);
}

class MethodFixtureTest : public ::testing::TestWithParam<Member> {};

TEST_P(MethodFixtureTest, DecodesToTheFileThatWentIn) {
    const Member& m = GetParam();
    const Decoded decoded = Decode(RowOf(m.kind, m.method), m.Stored(), m.originalSize);
    EXPECT_FALSE(decoded.damaged) << decoded.problem << " at " << decoded.problemAt;
    EXPECT_TRUE(m.IsWhole(decoded));
}

TEST_P(MethodFixtureTest, DecodesTheSameInPiecesOfAnySize) {
    const Member& m = GetParam();
    const Decoded decoded = Decode(RowOf(m.kind, m.method), m.Stored(), m.originalSize, {1, 7, 4093, 2, 65536, 3});
    EXPECT_TRUE(m.IsWhole(decoded)) << decoded.problem;
}

// Sixteen single bits spread over the data (not its last two bytes, which
// may hold bits no code uses). None may give a false ok: bytes other than
// the file's that the decoder passes and whose check value holds. (A flip
// may leave the bytes as they were: a match's start moved within a run.)
// Most give a decoder error or a failing check value.
TEST_P(MethodFixtureTest, AFlippedBitIsNeverAFalseOk) {
    const Member& m = GetParam();
    const std::string stored = m.Stored();
    if (stored.size() < 3) return;
    const std::size_t span = stored.size() - 2;
    int caught = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t at = span * i / 16;
        std::string damaged = stored;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (i % 8)));
        const Decoded decoded = Decode(RowOf(m.kind, m.method), damaged, m.originalSize);
        EXPECT_LE(decoded.bytes.size(), m.originalSize);
        if (decoded.damaged || decoded.bytes.size() != m.originalSize || m.CheckOf(decoded.bytes) != m.check) {
            ++caught;
        } else if (m.file != "-") {
            EXPECT_EQ(decoded.bytes, testing_support::ReadFile(kMethodsDir + m.file))
                << "a false ok: bit " << i % 8 << " of byte " << at;
        }
    }
    EXPECT_GE(caught, 12);
}

TEST_P(MethodFixtureTest, DataCutShortIsDamage) {
    const Member& m = GetParam();
    const Decoded decoded = Decode(RowOf(m.kind, m.method), m.Stored().substr(0, m.storedSize / 2), m.originalSize);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_LE(decoded.bytes.size(), m.originalSize);
    EXPECT_LE(decoded.problemAt, m.storedSize / 2 + 8);
}

// The member's data cut short with its stored size (a header that declares
// too few bytes, or bytes lost inside the data): the decoder runs out of a
// member whose bytes are all there, so the data is bad, and the damage is
// told at the data's first byte, not where the decoder noticed it.
TEST_P(MethodFixtureTest, ADecoderThatRunsOutOfWholeDataSaysItIsBad) {
    const Member& m = GetParam();
    const std::string half = m.Stored().substr(0, m.storedSize / 2);
    MemoryBytes source(half);
    const MethodRow& row = RowOf(m.kind, m.method);
    DecodeParams params;
    params.storedSize = half.size();
    params.originalSize = m.originalSize;
    params.variant = row.variant;
    CheckedMember member;
    member.expectedCheckValue = m.check;
    member.check = RulesFor(m.kind)->check;
    member.dataOffset = static_cast<std::int64_t>(m.offset);
    EntryDataResult result;
    DecodeChecked(row, source, params, member, nullptr, result);
    EXPECT_EQ(result.verdict, DataVerdict::kDamaged);
    // Stored data says its sizes differ before it reads a byte.
    const bool stored = m.storedSize == m.originalSize && m.Stored() == testing_support::ReadFile(kMethodsDir + m.file);
    EXPECT_EQ(result.problem, stored ? std::string("stored data whose sizes differ")
                                     : "bad data: the decoder needs more than the member's " +
                                           std::to_string(half.size()) + " bytes");
    EXPECT_EQ(result.problemOffset, static_cast<std::int64_t>(m.offset));
}

// A header that declares one byte more: the data ends first (or the last
// byte's unused bits make one more byte, and the check value fails). One
// byte less: never more than that comes out.
TEST_P(MethodFixtureTest, AWrongOriginalSizeNeverStretchesTheOutput) {
    const Member& m = GetParam();
    const std::string stored = m.Stored();
    const Decoded longer = Decode(RowOf(m.kind, m.method), stored, m.originalSize + 1);
    EXPECT_TRUE(longer.damaged || m.CheckOf(longer.bytes) != m.check);
    EXPECT_LE(longer.bytes.size(), m.originalSize + 1);
    const Decoded shorter = Decode(RowOf(m.kind, m.method), stored, m.originalSize - 1);
    EXPECT_LE(shorter.bytes.size(), m.originalSize - 1);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MethodFixtureTest, ::testing::ValuesIn(Members()), NameOf);

// An empty member of LZH, ARJ, ARC or ZOO has no data at all, whatever the
// method its header names.
TEST(MethodTableTest, EveryMethodOfTheFixturesIsARowAndEveryRowDecodesAnEmptyMember) {
    std::vector<std::string> methods;
    for (const Member& m : Members()) methods.push_back(m.method);
    for (const char* method : {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-pm0-", "1", "2", "3",
                               "4", "5", "6", "7", "8", "9", "10", "11"}) {
        EXPECT_NE(std::find(methods.begin(), methods.end(), method), methods.end()) << method;
    }
    for (const KindMethod& method : AllMethods()) {
        const MethodRow& row = *method.row;
        if (row.make == nullptr || method.kind == KindZip) continue;
        const Decoded empty = Decode(row, "", 0);
        EXPECT_FALSE(empty.damaged) << row.name;
        EXPECT_TRUE(empty.bytes.empty()) << row.name;
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
