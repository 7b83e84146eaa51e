// The inflaters on raw deflate streams: the reader's own against zlib's deflate
// in every strategy, deflate64's own codes, and damaged streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "memberdata.h"
#include "methods.h"
#include "test_support.h"

using namespace archives;
using namespace archives::detail;

namespace {

struct Decoded {
    EntryDataResult result;
    std::string bytes;
};

class StringSink : public DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        text.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string text;
};

// Decodes `stream` with `make` as a member of `original` bytes whose CRC-32
// is that of `original`.
Decoded Decode(DecoderFactory make, const std::string& stream, const std::string& original,
               std::size_t piece = 4093, unsigned flags = 0, unsigned variant = 0) {
    MethodRow row{0, {}, "test", "test", make, variant};
    DecodeParams params;
    params.storedSize = stream.size();
    params.originalSize = original.size();
    params.flags = flags;
    params.variant = variant;
    CheckedMember member;
    member.expectedCheckValue = testing_support::Crc32Of(original);
    member.check = kCrc32Zip;
    MemoryBytes source(stream, piece);
    StringSink sink;
    Decoded decoded;
    DecodeChecked(row, source, params, member, &sink, decoded.result);
    decoded.bytes = sink.text;
    return decoded;
}

std::string RawDeflate(const std::string& input, int level, int strategy, int windowBits = 15, int memLevel = 8) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -windowBits, memLevel, strategy), Z_OK);
    std::string out(deflateBound(&stream, input.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Input(const std::string& name) {
    return testing_support::ReadFile(testing_support::FixturePath("memberdata/input/" + name));
}

std::vector<std::pair<std::string, std::string>> Inputs() {
    std::mt19937 random(20);
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    return {
        {"empty", ""},
        {"one byte", "x"},
        {"TEXT.TXT", Input("TEXT.TXT")},
        {"BINARY.BIN", Input("BINARY.BIN")},
        {"LARGE.TXT", Input("LARGE.TXT")},
        {"zeros", std::string(300000, '\0')},
        {"noise", noise},
        {"LARGE.TXT five times", Input("LARGE.TXT") + Input("LARGE.TXT") + Input("LARGE.TXT") + Input("LARGE.TXT") +
                                     Input("LARGE.TXT")},
    };
}

// Every stream zlib writes, in every strategy and window, decodes to its
// input with both the inflater (deflate mode) and the zlib-based decoder.
TEST(InflaterTest, DecodesWhatZlibWritesInEveryStrategy) {
    const struct {
        int level, strategy, windowBits, memLevel;
    } settings[] = {
        {0, Z_DEFAULT_STRATEGY, 15, 8}, {1, Z_DEFAULT_STRATEGY, 15, 8}, {6, Z_DEFAULT_STRATEGY, 15, 8},
        {9, Z_DEFAULT_STRATEGY, 15, 9}, {9, Z_FILTERED, 15, 8},         {6, Z_HUFFMAN_ONLY, 15, 8},
        {6, Z_RLE, 15, 8},              {6, Z_FIXED, 15, 8},            {9, Z_DEFAULT_STRATEGY, 9, 1},
        {4, Z_DEFAULT_STRATEGY, 12, 2},
    };
    for (const auto& [name, input] : Inputs()) {
        for (const auto& s : settings) {
            const std::string stream = RawDeflate(input, s.level, s.strategy, s.windowBits, s.memLevel);
            for (const DecoderFactory make : {MakeInflaterForDeflate, MakeDeflateDecoder}) {
                for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
                    if (piece == 1 && input.size() > 10000) continue;
                    SCOPED_TRACE(name + " level " + std::to_string(s.level) + " strategy " + std::to_string(s.strategy) +
                                 " window " + std::to_string(s.windowBits) + " piece " + std::to_string(piece));
                    const Decoded decoded = Decode(make, stream, input, piece);
                    EXPECT_EQ(decoded.result.verdict, DataVerdict::kOk) << decoded.result.problem;
                    EXPECT_TRUE(decoded.bytes == input);
                }
            }
        }
    }
}

// Bits written least significant first; a Huffman code's bits from its most
// significant, as deflate stores them.
class BitWriter {
public:
    void Bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) Bit((value >> i) & 1);
    }
    void Code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) Bit((code >> i) & 1);
    }
    // A symbol of the fixed literal/length code, a distance of the fixed distance code.
    void FixedSymbol(unsigned symbol) {
        if (symbol < 144) Code(0x30 + symbol, 8);
        else if (symbol < 256) Code(0x190 + symbol - 144, 9);
        else if (symbol < 280) Code(symbol - 256, 7);
        else Code(0xC0 + symbol - 280, 8);
    }
    void FixedDistance(unsigned code) { Code(code, 5); }
    std::string Bytes() const { return bytes_; }

private:
    void Bit(unsigned bit) {
        if (used_ == 0) bytes_ += '\0';
        bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    unsigned used_ = 0;
};

// Deflate64's own codes in a fixed block: length code 285 with 16 extra
// bits, and distance codes 30 and 31 (14 extra bits each).
TEST(InflaterTest, Deflate64sLongLengthsAndDistances) {
    BitWriter writer;
    writer.Bits(1, 1);  // the last block
    writer.Bits(1, 2);  // fixed codes
    std::string expected;
    for (char c = 'A'; c <= 'Z'; ++c) {
        writer.FixedSymbol(static_cast<unsigned char>(c));
        expected += c;
    }
    // 40,000 bytes copied from one back: length 3 + 39,997.
    writer.FixedSymbol(285);
    writer.Bits(39997, 16);
    writer.FixedDistance(0);
    expected += std::string(40000, 'Z');
    // 26 literals more, then 3 bytes from 49,153 + 5 back (code 31) and
    // 4 from 32,769 + 2 back (code 30).
    for (char c = 'a'; c <= 'z'; ++c) {
        writer.FixedSymbol(static_cast<unsigned char>(c));
        expected += c;
    }
    for (int i = 0; i < 10; ++i) {  // pad to past 49,158 bytes with 10 matches of 1,000
        writer.FixedSymbol(285);
        writer.Bits(997, 16);
        writer.FixedDistance(0);
        expected += std::string(1000, 'z');
    }
    const auto copy = [&](std::size_t distance, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) expected += expected[expected.size() - distance];
    };
    writer.FixedSymbol(257);  // length 3
    writer.FixedDistance(31);
    writer.Bits(5, 14);
    copy(49158, 3);
    writer.FixedSymbol(258);  // length 4
    writer.FixedDistance(30);
    writer.Bits(2, 14);
    copy(32771, 4);
    writer.FixedSymbol(256);
    const Decoded decoded = Decode(MakeDeflate64Decoder, writer.Bytes(), expected);
    EXPECT_EQ(decoded.result.verdict, DataVerdict::kOk) << decoded.result.problem;
    EXPECT_TRUE(decoded.bytes == expected);
    // As plain deflate the same bits mean other things: never "ok".
    EXPECT_NE(Decode(MakeInflaterForDeflate, writer.Bytes(), expected).result.verdict, DataVerdict::kOk);
    EXPECT_NE(Decode(MakeDeflateDecoder, writer.Bytes(), expected).result.verdict, DataVerdict::kOk);
}

// Streams damaged at random (bits flipped, bytes cut or appended) never
// crash or hang a decoder, and "ok" only ever comes with the right bytes.
TEST(InflaterTest, DamagedStreamsAreCaughtOrHarmless) {
    const std::string input = Input("TEXT.TXT") + Input("BINARY.BIN");
    const std::string streams[] = {RawDeflate(input, 9, Z_DEFAULT_STRATEGY), RawDeflate(input, 6, Z_FIXED),
                                   RawDeflate(input, 0, Z_DEFAULT_STRATEGY)};
    std::mt19937 random(99);
    int caught = 0, harmless = 0;
    for (const std::string& stream : streams) {
        for (int trial = 0; trial < 300; ++trial) {
            std::string damaged = stream;
            switch (trial % 3) {
                case 0:
                    damaged[random() % damaged.size()] ^= static_cast<char>(1 << (random() % 8));
                    break;
                case 1:
                    damaged.resize(random() % damaged.size());
                    break;
                default:
                    for (int i = 0; i < 4; ++i) damaged[random() % damaged.size()] = static_cast<char>(random());
                    break;
            }
            for (const DecoderFactory make : {MakeInflaterForDeflate, MakeDeflateDecoder, MakeDeflate64Decoder}) {
                const Decoded decoded = Decode(make, damaged, input);
                if (decoded.result.verdict == DataVerdict::kOk) {
                    ASSERT_TRUE(decoded.bytes == input);
                    ++harmless;
                } else {
                    ASSERT_NE(decoded.result.verdict, DataVerdict::kNotChecked);
                    ++caught;
                }
            }
        }
    }
    EXPECT_GT(caught, 2000);
}

}  // namespace
