// The data decoders, each fed a member's stored bytes cut from an archive at
// the offset tests/fixtures/methods/MEMBERS.txt gives (made by the archivers
// where one writes the method, by make_methods.py where none does), and the
// decoded bytes compared with the file that went in and with the header's
// check value. Then the same data damaged (bits flipped, cut short, sizes
// declared wrong) must end in a decoder error or in bytes whose check value
// fails, always within the declared size. And the rules no fixture shows,
// on streams made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_kinds.h"
#include "checksums.h"
#include "formats.h"
#include "memberdata.h"
#include "methods.h"
#include "huffman.h"
#include "test_support.h"

namespace archives {
namespace detail {
namespace {

const std::string kMethodsDir = std::string(FIXTURES_DIR) + "/methods/";

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

struct Decoded {
    std::string bytes;
    bool damaged = false;
    std::string problem;
    std::uint64_t problemAt = 0;
};

// Decodes `stored` as `row` says, reading in pieces of the sizes `pieces`
// gives in turn.
Decoded Decode(const MethodRow& row, const std::string& stored, std::uint64_t originalSize,
               const std::vector<std::size_t>& pieces = {64 * 1024}) {
    MemorySource source(stored);
    DecodeParams params;
    params.storedSize = stored.size();
    params.originalSize = originalSize;
    params.variant = row.variant;
    std::unique_ptr<Decoder> decoder = row.make(source, params);
    Decoded out;
    if (!decoder) {
        out.damaged = true;
        out.problem = "no decoder";
        return out;
    }
    std::vector<unsigned char> buffer(*std::max_element(pieces.begin(), pieces.end()));
    for (std::size_t i = 0;; ++i) {
        const std::size_t got = decoder->Read(buffer.data(), pieces[i % pieces.size()]);
        if (got == 0) break;
        out.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
        // A decoder never hands out more than the member holds.
        if (out.bytes.size() > originalSize) break;
    }
    out.damaged = decoder->Damaged();
    out.problem = decoder->Problem().words;
    out.problemAt = decoder->Problem().inputOffset;
    return out;
}

const MethodRow& RowOf(ArchiveKind kind, const std::string& method) {
    const MethodRow* row = method[0] == '-' ? FindMethod(kind, -1, method) : FindMethod(kind, std::stoi(method));
    if (row == nullptr || row->make == nullptr) throw std::runtime_error("no decoder for " + method);
    return *row;
}

// One line of MEMBERS.txt.
struct Member {
    std::string archive;
    std::string name;
    ArchiveKind kind = KindNone;
    std::string method;
    std::uint64_t offset = 0;
    std::uint64_t storedSize = 0;
    std::uint64_t originalSize = 0;
    std::uint32_t check = 0;
    std::string file;  // "-": none (the check value tells)

    std::string Stored() const {
        return testing_support::ReadFile(kMethodsDir + archive).substr(static_cast<std::size_t>(offset),
                                                            static_cast<std::size_t>(storedSize));
    }
    std::uint32_t CheckOf(const std::string& bytes) const {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        return kind == KindArj ? Crc32(data, bytes.size()) : Crc16(data, bytes.size());
    }
    bool IsWhole(const Decoded& decoded) const {
        if (decoded.damaged || decoded.bytes.size() != originalSize || CheckOf(decoded.bytes) != check) return false;
        return file == "-" || decoded.bytes == testing_support::ReadFile(kMethodsDir + file);
    }
};

std::vector<Member> Members() {
    std::ifstream in(kMethodsDir + "MEMBERS.txt");
    std::vector<Member> members;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Member m;
        std::string kind;
        fields >> m.archive >> m.name >> kind >> m.method >> m.offset >> m.storedSize >> m.originalSize >> std::hex >>
            m.check >> std::dec >> m.file;
        m.kind = KindNone;
        for (const archives::KindFacts& facts : archives::AllKinds()) {
            if (kind == facts.displayName) m.kind = facts.kind;
        }
        members.push_back(m);
    }
    return members;
}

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
    MemorySource source(half);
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

// ------------------------------------------------------------ by hand

const MethodRow& Row(ArchiveKind kind, int number) { return *FindMethod(kind, number); }
const MethodRow& Row(const char* lzhId) { return *FindMethod(KindLzh, -1, lzhId); }

TEST(HuffmanCodeTest, TakesOnlyLengthsThatFillTheCodeSpace) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        bool accepted;
    };
    const Case cases[] = {
        {"complete", {1, 2, 3, 3}, true},
        {"complete with absent symbols", {0, 2, 0, 2, 2, 2}, true},
        {"a long code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, true},
        {"incomplete", {1, 2, 3}, false},
        {"one code of one bit", {1}, false},
        {"oversubscribed", {1, 1, 2}, false},
        {"nothing", {0, 0, 0}, false},
        {"longer than 16 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17}, false},
    };
    for (const Case& c : cases) {
        HuffmanCode code;
        EXPECT_EQ(code.Build(c.lengths.data(), static_cast<unsigned>(c.lengths.size()), 8), c.accepted) << c.name;
    }
}

// Canonical codes: shorter first, and within a length in symbol order; a
// code longer than the first table's bits goes through the second.
TEST(HuffmanCodeTest, DecodesCanonicalCodesThroughBothTables) {
    std::vector<std::uint8_t> lengths = {2, 1, 3, 0, 10, 10};
    lengths.insert(lengths.end(), 63, 9);
    HuffmanCode code;
    ASSERT_TRUE(code.Build(lengths.data(), static_cast<unsigned>(lengths.size()), 4));
    // Symbol 1 = 0, symbol 0 = 10, symbol 2 = 110, then symbols 6 to 68
    // from 111000000, and symbols 4 and 5 last: 1111111110, 1111111111.
    const std::string stream = std::string("\x5B\x81\xFF\x7F\xE0", 5) + std::string(8, '\0');
    MemorySource source(stream);
    ByteInput input(source, stream.size());
    MsbBits bits(input);
    const unsigned expected[] = {1, 0, 2, 6, 4, 5};
    for (unsigned symbol : expected) {
        bits.Refill();
        EXPECT_EQ(code.Decode(bits), symbol);
    }
}

// A static-Huffman block of no symbols cannot be: the writers never make one.
TEST(StaticHuffmanTest, AnEmptyBlockIsDamage) {
    const Decoded decoded = Decode(Row("-lh5-"), std::string(8, '\0'), 10);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_EQ(decoded.problem, "an empty block");
}

// The first bytes of LHA for UNIX's member are a match reaching before the
// data, into the dictionary as both sides start it: spaces.
TEST(StaticHuffmanTest, AMatchBeforeTheFirstByteFindsSpaces) {
    for (const Member& m : Members()) {
        if (m.archive != "LHALH5.LZH") continue;
        const Decoded decoded = Decode(RowOf(m.kind, m.method), m.Stored(), m.originalSize);
        ASSERT_TRUE(m.IsWhole(decoded));
        EXPECT_EQ(decoded.bytes.substr(0, 26), std::string(26, ' '));
    }
}

// ARC's run-length stage: 90h 00h is the byte 90h, which a run after it
// does not repeat; a run of n writes the byte before n times in all.
TEST(RunLengthTest, RepeatsTheLastByteThatWasNotTheMark) {
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"a run", std::string("A\x90\x04", 3), "AAAA"},
        {"the mark as a byte", std::string("A\x90\x00", 3), "A\x90"},
        {"a run after the mark as a byte", std::string("A\x90\x00\x90\x03", 5), "A\x90" "AA"},
        {"a run of one", std::string("A\x90\x01" "B", 4), "AB"},
        {"the longest run", std::string("A\x90\xFF", 3), std::string(255, 'A')},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(KindArc, 3), c.stored, c.expected.size());
        EXPECT_FALSE(decoded.damaged) << c.name << ": " << decoded.problem;
        EXPECT_EQ(decoded.bytes, c.expected) << c.name;
    }
}

TEST(RunLengthTest, ARunPastTheDeclaredSizeIsDamage) {
    const Decoded decoded = Decode(Row(KindArc, 3), std::string("A\x90\x05", 3), 3);
    EXPECT_TRUE(decoded.damaged);
    EXPECT_EQ(decoded.problem, "more data than the header declares");
    EXPECT_LE(decoded.bytes.size(), 3u);
}

// Squeezed data that goes on past the declared size: ARC 5.21 now and then
// writes a byte more than its header counts (its testers stop at the size),
// so a few such bytes before the data ends pass; more are damage. Tree: A is
// 0, B is 10, the end code 11; bits from the bottom of each byte.
TEST(SqueezedTest, AFewBytesPastTheDeclaredSizePass) {
    const std::string tree = testing_support::U16(2) + testing_support::U16(0xFFFF - 'A') + testing_support::U16(1) +
                             testing_support::U16(0xFFFF - 'B') + testing_support::U16(0xFFFF - 256);
    const auto squeeze = [&](std::size_t as, std::size_t bs, bool endCode) {
        std::string bits = std::string(as, '0');
        for (std::size_t i = 0; i < bs; ++i) bits += "10";
        if (endCode) bits += "11";
        std::string bytes((bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
        }
        return tree + bytes;
    };
    constexpr std::size_t kStage = 16 * 1024;  // the bytes one step stages: past them, the rest is read at the end
    struct Case {
        const char* name;
        std::size_t as, bs;
        bool endCode;
        std::size_t declared;
        bool damaged;
    };
    const Case cases[] = {
        {"to the size and the end code", 3, 1, true, 4, false},
        {"one byte more", 3, 1, true, 3, false},
        {"eight bytes more", 3, 8, true, 3, false},
        {"nine bytes more", 3, 9, true, 3, true},
        // (Seven bits: the eighth, a 0, reads as one more A.)
        {"bytes more, then the data runs out", 3, 2, false, 3, false},
        {"bytes more after a full stage", kStage, 8, true, kStage, false},
        {"nine bytes more after a full stage", kStage, 9, true, kStage, true},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(KindArc, 4), squeeze(c.as, c.bs, c.endCode), c.declared);
        EXPECT_EQ(decoded.damaged, c.damaged) << c.name << ": " << decoded.problem;
        if (c.damaged) {
            EXPECT_EQ(decoded.problem, "more data than the header declares") << c.name;
        } else {
            EXPECT_EQ(decoded.bytes, (std::string(c.as, 'A') + std::string(c.bs, 'B')).substr(0, c.declared)) << c.name;
        }
    }
}

// A bit string from the bottom of each byte: numbers go in low bit first.
class LsbBitString {
public:
    LsbBitString& Put(unsigned value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bits_.push_back(((value >> i) & 1) != 0);
        return *this;
    }
    // A code's bits as written, first bit first ("10": 1 then 0).
    LsbBitString& Code(const char* bits) {
        for (const char* bit = bits; *bit != '\0'; ++bit) bits_.push_back(*bit == '1');
        return *this;
    }
    std::string Bytes() const {
        std::string bytes((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

// Distilled: a tree of four nodes in 9-bit values, the root pair at 2: "1"
// a match of 3, "00" an A, "01" the end code.
LsbBitString DistilledTree() {
    constexpr unsigned kCount = 4;
    return LsbBitString().Put(kCount, 16).Put(9, 8).Put(kCount + 'A', 9).Put(kCount + 256, 9).Put(0, 9).Put(kCount + 257, 9);
}

// The first match may reach before the first byte, into the dictionary as
// it starts: spaces. Distance 1 is high part 0 (code 000) with no low bits
// while fewer than four bytes are out; then one low bit (1: distance 2).
TEST(PakDistilledTest, DecodesMatchesIntoSpacesBeforeTheFirstByte) {
    const std::string stored =
        DistilledTree().Code("1").Code("000").Code("00").Code("1").Code("000").Put(1, 1).Code("01").Bytes();
    const Decoded decoded = Decode(Row(KindArc, 11), stored, 7);
    EXPECT_FALSE(decoded.damaged) << decoded.problem;
    EXPECT_EQ(decoded.bytes, "   A A ");
}

// ZIP's PPMd header: order less one (bits 0-3), memory in MiB less one
// (bits 4-11), restoration method (bits 12-15). A model larger than the
// reader allows, or one that freezes, is declined before any byte; an
// order below 2 or an unknown method is damage. (The range coder's first
// bytes follow; none of these cases reads them.)
TEST(PpmdTest, DeclinesModelsTheReaderDoesNotBuild) {
    const auto header = [](unsigned order, unsigned megabytes, unsigned restoration) {
        return testing_support::U16((order - 1) | (megabytes - 1) << 4 | restoration << 12) + std::string(8, '\0');
    };
    struct Case {
        const char* name;
        std::string stored;
        bool declined;
        const char* problem;
    };
    const Case cases[] = {
        {"256 MiB", header(6, 256, 0), true, "a PPMd model of 256 MiB, more than 128 MiB"},
        {"129 MiB", header(6, 129, 1), true, "a PPMd model of 129 MiB, more than 128 MiB"},
        {"a freezing model", header(6, 16, 2), true, "PPMd's freezing model (restoration method 2)"},
        {"order 1", header(1, 16, 0), false, "a PPMd order below 2"},
        {"restoration method 3", header(6, 16, 3), false, "an unknown PPMd restoration method"},
        {"no header", std::string(1, '\x05'), false, "the data ends early"},
    };
    for (const Case& c : cases) {
        MemorySource source(c.stored);
        DecodeParams params;
        params.storedSize = c.stored.size();
        params.originalSize = 100;
        std::unique_ptr<Decoder> decoder = Row(KindZip, 98).make(source, params);
        unsigned char out[100];
        EXPECT_EQ(decoder->Read(out, sizeof out), 0u) << c.name;
        EXPECT_EQ(decoder->Declined(), c.declined) << c.name;
        EXPECT_EQ(decoder->Damaged(), !c.declined) << c.name;
        EXPECT_EQ(decoder->Problem().words, c.problem) << c.name;
    }
}

// The member's data read in pieces of odd sizes decodes to the same bytes.
TEST(PpmdTest, DecodesTheSameInPiecesOfAnySize) {
    const std::string zip = testing_support::ReadFile(testing_support::FixturePath("memberdata/Z7PPMDR.ZIP"));
    const std::string large = testing_support::ReadFile(testing_support::FixturePath("memberdata/input/LARGE.TXT"));
    // LARGE.TXT's local header, from its name back.
    const std::size_t name = zip.find("LARGE.TXT");
    ASSERT_NE(name, std::string::npos);
    const std::size_t header = name - 30;
    const auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8; };
    const std::size_t stored = u16(header + 18) | static_cast<std::size_t>(u16(header + 20)) << 16;
    const std::size_t data = header + 30 + u16(header + 26) + u16(header + 28);
    ASSERT_EQ(u16(header + 8), 98u);
    const Decoded decoded = Decode(Row(KindZip, 98), zip.substr(data, stored), large.size(), {1, 7, 4093, 2, 65536, 3});
    EXPECT_FALSE(decoded.damaged) << decoded.problem;
    EXPECT_EQ(decoded.bytes, large);
}

// Damage that only a hand-made stream shows, one case per rule.
TEST(DecoderDamageTest, StreamsNoWriterMakes) {
    struct Case {
        const char* name;
        ArchiveKind kind;
        int method;
        std::string stored;
        std::uint64_t originalSize;
        const char* problem;
    };
    const Case cases[] = {
        {"squeezed: 257 nodes", KindArc, 4, testing_support::U16(257) + std::string(1028, '\0'), 4,
         "a decoding tree of more than 256 nodes"},
        {"squeezed: a child beyond the nodes", KindArc, 4, testing_support::U16(1) + testing_support::U16(1) + testing_support::U16(0xFFFE) + "x", 4,
         "a decoding tree with a child out of range"},
        {"squeezed: a symbol beyond the end code", KindArc, 4, testing_support::U16(1) + testing_support::U16(0xFEFE) + testing_support::U16(0xFFFE),
         4, "a decoding tree with a child out of range"},
        {"crunched: codes of 13 bits", KindArc, 8, "\x0D" + std::string(8, 'x'), 4,
         "crunched data whose codes are not of 12 bits"},
        // 9-bit codes from the bottom: 41h, then 105h (not yet defined: the
        // next would be 101h).
        {"crunched: a code not yet defined", KindArc, 8, std::string("\x0C\x41\x0A\x02", 4), 8,
         "an LZW code not yet defined"},
        {"squashed: a first code that is not a byte", KindArc, 9, std::string("\x05\x03\x00", 3), 4,
         "an LZW code not yet defined"},
        // 12-bit codes from the top: 0FFFh is free in the hashed table.
        {"old crunched: a first code not in the table", KindArc, 5, std::string("\xFF\xF0", 2), 4,
         "an LZW code not yet defined"},
        // 9 bits: 100h (clear), 41h, 103h (the next is 102h).
        {"ZOO LZW: a code not yet defined", KindZoo, 1, std::string("\x00\x83\x0C\x04", 4), 8,
         "an LZW code not yet defined"},
        {"ZOO LZW: the end code first", KindZoo, 1, std::string("\x01\x01", 2), 4, "the data ends early"},
        {"distilled: an odd count of nodes", KindArc, 11, LsbBitString().Put(3, 16).Put(9, 8).Put(0, 27).Bytes(), 4,
         "a code tree of a wrong size"},
        {"distilled: nodes of no width", KindArc, 11, LsbBitString().Put(2, 16).Put(0, 8).Put(0, 8).Bytes(), 4,
         "a code tree of a wrong width"},
        {"distilled: a child pair past the nodes", KindArc, 11,
         LsbBitString().Put(2, 16).Put(9, 8).Put(1, 9).Put(2, 9).Put(0, 8).Bytes(), 4,
         "a code tree with a child out of range"},
        {"distilled: a length past 60", KindArc, 11,
         LsbBitString().Put(2, 16).Put(9, 8).Put(2 + 315, 9).Put(2 + 'A', 9).Put(0, 8).Bytes(), 4,
         "a match length out of range"},
        {"distilled: the end code before the size", KindArc, 11, DistilledTree().Code("00").Code("01").Bytes(), 4,
         "the data ends early"},
        {"distilled: no end code after the size", KindArc, 11, DistilledTree().Code("00").Code("00").Code("00").Bytes(), 2,
         "more data than the header declares"},
        // Codes of one bit at first, each after a flag bit (1: a string).
        {"crushed: a first code that is not a byte", KindArc, 10, LsbBitString().Put(1, 1).Put(1, 1).Bytes(), 4,
         "an LZW code not yet defined"},
        {"crushed: the end code before the size", KindArc, 10, LsbBitString().Put(0, 1).Put('A', 8).Put(1, 1).Put(0, 1).Bytes(),
         4, "the data ends early"},
        {"crushed: no end code after the size", KindArc, 10,
         LsbBitString().Put(0, 1).Put('A', 8).Put(0, 1).Put('B', 8).Bytes(), 1, "more data than the header declares"},
    };
    for (const Case& c : cases) {
        const Decoded decoded = Decode(Row(c.kind, c.method), c.stored, c.originalSize);
        EXPECT_TRUE(decoded.damaged) << c.name;
        EXPECT_EQ(decoded.problem, c.problem) << c.name;
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
