// ZIP's PPMd data (ppmd.cpp): the models the reader declines, and pieces.
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;

// ZIP's PPMd header: order less one (bits 0-3), memory in MiB less one
// (bits 4-11), restoration method (bits 12-15). A model larger than the
// reader allows, or one that freezes, is declined before any byte; an
// order below 2, an unknown method or a coder that cannot start is damage.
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
        // A coder that starts at all ones: refused before the model is
        // built (it was once decoded from, into a model never started).
        {"coder of all ones", testing_support::U16(1) + std::string(8, '\xFF'), false, "invalid PPMd data"},
        {"coder cut short", testing_support::U16(1) + std::string(2, '\x00'), false, "the data ends early"},
    };
    for (const Case& c : cases) {
        MemoryBytes source(c.stored);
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

}  // namespace
}  // namespace detail
}  // namespace archives
