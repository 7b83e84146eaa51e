// UC2's method (uc2_ultra.cpp). Real streams: the central directories of
// the four archives in fixtures/bbs, each checked by the checksum in its
// header, and their master blocks, whose built-in dictionary this build
// lacks: against a window of zeros they still parse whole, so their codes
// were read right. Hand-made streams for what those do not reach.
//
// The hand-made streams use the writer's default code, whose canonical
// codes are, from its lengths: distance symbols 256-271 (distances 1-15,
// then 16 with 4 bits) 000000-001111; line feed 0100000, blank 0100010;
// 'A' 10000010; the end of a block (distance symbol 315: 61440 and 12 bits
// 2561, length symbol 0) 1111110111; codes from 1111111 on are unused.
// Length symbols 0-8 (lengths 3-10, then 11 with a bit) are 0000-1000.
#include "decoder_test_support.h"

#include "uc2_ultra.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

struct Result {
    std::string bytes;
    bool damaged = false;
    std::string problem;
    std::uint16_t checksum = 0;
};

Result DecodeUltra(const std::string& stored, std::uint64_t size, unsigned channels = 0, const std::string& master = {},
           bool sizeIsBound = false) {
    MemoryBytes source(stored, 7);
    DecodeParams params;
    params.storedSize = stored.size();
    params.originalSize = size;
    params.variant = channels;
    const std::unique_ptr<Uc2Decoder> decoder = MakeUc2UltraDecoder(source, params, master, sizeIsBound);
    Result result;
    unsigned char piece[5];
    while (const std::size_t got = decoder->Read(piece, sizeof piece)) result.bytes.append(reinterpret_cast<char*>(piece), got);
    result.damaged = decoder->Damaged();
    result.problem = decoder->Problem().words;
    result.checksum = decoder->Checksum();
    return result;
}

std::uint16_t ChecksumOf(const std::string& bytes) {
    Uc2Checksum sum;
    sum.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return sum.Value();
}

// Bits from the top of 16-bit little-endian words.
class Stream {
public:
    Stream& Put(unsigned value, unsigned width) {
        bits_.Put(value, width);
        width_ += width;
        return *this;
    }
    Stream& Block() { return Put(1, 1).Put(0, 1); }
    Stream& Literal(char c) {
        if (c == 'A') return Put(0x82, 8);
        if (c == ' ') return Put(0x22, 7);
        throw std::logic_error("no code written down for this literal");
    }
    // A match of distance 1-15 and length 3-10.
    Stream& Match(unsigned distance, unsigned length) { return Put(distance - 1, 6).Put(length - 3, 4); }
    Stream& EndBlock() { return Put(0x3F7, 10).Put(2561, 12).Put(0, 4); }
    Stream& End() { return Put(0, 1); }
    std::string Bytes() const {
        MsbBitString padded = bits_;
        padded.Put(0, (16 - width_ % 16) % 16);
        std::string bytes = padded.Bytes();
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        return bytes;
    }

private:
    MsbBitString bits_;
    std::size_t width_ = 0;
};

TEST(Uc2UltraTest, TheSamplesCentralDirectoriesDecodeToTheirChecksums) {
    // Each directory: its description's place; 108 bytes, one file entry
    // (LICENSE, 11357 bytes), one master block, the end record.
    for (const char* sample : {"fast.uc2", "normal.uc2", "tight.uc2", "stight.uc2"}) {
        SCOPED_TRACE(sample);
        const std::string archive = testing_support::ReadFile(testing_support::FixturePath(std::string("bbs/") + sample));
        const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
        const std::size_t directory = ReadU32(bytes, archive.size(), 17);
        const std::uint16_t expected = ReadU16(bytes, archive.size(), 21);
        // The stream runs to the closing copy of the header.
        const std::string stored = archive.substr(directory + 10, archive.size() - 13 - directory - 10);
        const Result decoded = DecodeUltra(stored, 1 << 20, 0, {}, true);
        EXPECT_FALSE(decoded.damaged) << decoded.problem;
        EXPECT_EQ(decoded.checksum, expected);
        ASSERT_EQ(decoded.bytes.size(), 108u);
        EXPECT_EQ(decoded.bytes[0], 2);
        EXPECT_EQ(decoded.bytes.substr(10, 11), "LICENSE    ");
        EXPECT_EQ(ReadU32(reinterpret_cast<const unsigned char*>(decoded.bytes.data()), 108, 23), 11357u);
        EXPECT_EQ(decoded.bytes[86], 4);
    }
}

TEST(Uc2UltraTest, TheSamplesMasterBlocksParseWholeAgainstAWindowOfZeros) {
    struct Case {
        const char* sample;
        std::size_t offset, stored;
    };
    // From their directories: 11776 bytes each, in methods 2, 3, 4 and 5.
    const Case cases[] = {{"fast.uc2", 39, 3902}, {"normal.uc2", 39, 3762}, {"tight.uc2", 41, 3742}, {"stight.uc2", 39, 3758}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string archive = testing_support::ReadFile(testing_support::FixturePath(std::string("bbs/") + c.sample));
        const Result decoded = DecodeUltra(archive.substr(c.offset, c.stored), 11776, 0, std::string(49152, '\0'));
        EXPECT_FALSE(decoded.damaged) << decoded.problem;
        EXPECT_EQ(decoded.bytes.size(), 11776u);
        // One word fewer is a stream cut short.
        EXPECT_TRUE(DecodeUltra(archive.substr(c.offset, c.stored - 2), 11776, 0, std::string(49152, '\0')).damaged);
    }
}

TEST(Uc2UltraTest, HandMadeStreams) {
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
        unsigned channels;
        std::string master;
    };
    // The same 256 symbols as the default lengths keep: a new code of
    // 15 three-bit lengths (step 0 and the run code of one bit each), all
    // 344 symbols present, each a step of 0 from the length before: 18 runs
    // of 19 and two more.
    Stream sameCode;
    sameCode.Put(1, 1).Put(1, 1).Put(3, 2).Put(1, 3);
    for (int i = 0; i < 13; ++i) sameCode.Put(0, 3);
    sameCode.Put(1, 3);
    for (int i = 0; i < 18; ++i) sameCode.Put(1, 1).Put(1, 1);
    sameCode.Put(0, 1).Put(0, 1);
    const Case cases[] = {
        {"a literal", Stream().Block().Literal('A').EndBlock().End().Bytes(), "A", 0, ""},
        {"a match over its own bytes", Stream().Block().Literal('A').Match(1, 4).EndBlock().End().Bytes(), "AAAAA", 0, ""},
        {"a match into the 512 zeros before the first byte", Stream().Block().Match(3, 3).EndBlock().End().Bytes(),
         std::string(3, '\0'), 0, ""},
        {"a match into the master", Stream().Block().Literal(' ').Match(4, 3).EndBlock().End().Bytes(), " xyz", 0,
         "wxyz"},
        {"two blocks", Stream().Block().Literal('A').EndBlock().Block().Literal(' ').EndBlock().End().Bytes(), "A ", 0,
         ""},
        {"a block whose new code keeps every length", Stream(sameCode).Literal('A').EndBlock().End().Bytes(), "A", 0,
         ""},
        // 'A' then three more: each byte one channel's difference.
        {"delta, one channel", Stream().Block().Literal('A').Match(1, 3).EndBlock().End().Bytes(), "A\x82\xC3\x04", 1,
         ""},
        {"delta, two channels", Stream().Block().Literal('A').Match(1, 3).EndBlock().End().Bytes(), "AA\x82\x82", 2,
         ""},
        // The window holds the master filtered ("AB" as 'A' and 1), and the
        // filter is undone on the output from a fresh start.
        {"delta against a master", Stream().Block().Match(2, 3).EndBlock().End().Bytes(), "AB\x83", 1, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result decoded = DecodeUltra(c.stored, c.expected.size(), c.channels, c.master);
        EXPECT_FALSE(decoded.damaged) << decoded.problem;
        EXPECT_EQ(decoded.bytes, c.expected);
    }
}

// The checksum is of the bytes before a delta filter is undone, as the
// writer sums them.
TEST(Uc2UltraTest, TheChecksumIsOfTheFilteredBytes) {
    const std::string stored = Stream().Block().Literal('A').Match(1, 3).EndBlock().End().Bytes();
    const Result filtered = DecodeUltra(stored, 4, 1);
    EXPECT_EQ(filtered.checksum, ChecksumOf("AAAA"));
    EXPECT_NE(filtered.checksum, ChecksumOf(filtered.bytes));
    EXPECT_EQ(DecodeUltra(stored, 4, 0).checksum, ChecksumOf("AAAA"));
}

TEST(Uc2UltraTest, DamageOnlyAHandMadeStreamShows) {
    struct Case {
        const char* name;
        std::string stored;
        std::uint64_t size;
        bool sizeIsBound;
        const char* problem;
    };
    Stream oversubscribed;
    oversubscribed.Put(1, 1).Put(1, 1).Put(3, 2);
    for (int i = 0; i < 15; ++i) oversubscribed.Put(1, 3);
    // Steps of 0 and runs, one bit each; 188 lengths stored (no rare
    // control or high byte): nine runs of 19, then one too many.
    Stream longRun;
    longRun.Put(1, 1).Put(1, 1).Put(0, 2).Put(1, 3);
    for (int i = 0; i < 13; ++i) longRun.Put(0, 3);
    longRun.Put(1, 3);
    for (int i = 0; i < 10; ++i) longRun.Put(1, 1).Put(1, 1);
    const Case cases[] = {
        {"no data", "", 1, false, "the data ends early"},
        {"a code the default code leaves unused", Stream().Block().Put(0x7F, 7).Put(0, 16).Bytes(), 1, false,
         "an invalid Huffman code"},
        {"oversubscribed lengths", oversubscribed.Put(0, 16).Bytes(), 1, false, "an oversubscribed Huffman code"},
        {"a run of lengths past the last symbol", longRun.Put(0, 16).Bytes(), 1, false,
         "a run of code lengths past the last symbol"},
        {"the stream's end before the size", Stream().Block().Literal('A').EndBlock().End().Bytes(), 3, false,
         "the data ends 2 bytes before its size"},
        {"a match past the size", Stream().Block().Literal('A').Match(1, 5).EndBlock().End().Bytes(), 3, false,
         "more data than the header declares"},
        {"a literal past the size", Stream().Block().Literal('A').Literal('A').EndBlock().End().Bytes(), 1, false,
         "more data than the header declares"},
        {"a block after the size", Stream().Block().Literal('A').EndBlock().Block().EndBlock().End().Bytes(), 1, false,
         "more data than the header declares"},
        {"a bound reached", Stream().Block().Literal('A').Literal('A').EndBlock().End().Bytes(), 2, true,
         "more data than the bound allows"},
        {"a block cut short", Stream().Block().Literal('A').Bytes(), 5, false, "the data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result decoded = DecodeUltra(c.stored, c.size, 0, {}, c.sizeIsBound);
        EXPECT_TRUE(decoded.damaged);
        EXPECT_EQ(decoded.problem, c.problem);
        EXPECT_LE(decoded.bytes.size(), c.size);
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
