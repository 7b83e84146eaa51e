// Every fixture, damaged at random but reproducibly (a fixed seed), walked as
// every kind: no crash, no hang, and every rule of the fuzz target holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "exercise.h"
#include "test_support.h"

namespace {

using namespace testing_support;

constexpr std::uint32_t kSeed = 19890315;
constexpr int kCopiesPerFixture = 120;

// One kind of damage applied to `bytes`; `what` says which, for the message.
// std::mt19937's sequence is fixed by the standard; the distributions are
// not, so the numbers are taken from it directly.
std::string Damage(std::string bytes, std::mt19937& random, std::string& what) {
    auto below = [&random](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(random() % bound); };
    static const std::string kEdges[] = {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x00\x00\x00\x80", 4),
                                         std::string("\xFF\xFF\xFF\x7F", 4), std::string("\xF0\xFF\xFF\xFF", 4),
                                         std::string("\x00\x00\x00\x00", 4), std::string("\x01\x00\x00\x00", 4)};
    const std::size_t at = below(bytes.size());
    switch (random() % 6) {
        case 0: {  // a few bytes changed
            const std::size_t count = 1 + below(4);
            for (std::size_t i = 0; i < count && !bytes.empty(); ++i) {
                bytes[below(bytes.size())] = static_cast<char>(random());
            }
            what = "bytes changed";
            break;
        }
        case 1:  // a bit flipped
            if (!bytes.empty()) bytes[at] = static_cast<char>(bytes[at] ^ (1u << below(8)));
            what = "bit flipped at " + std::to_string(at);
            break;
        case 2:  // cut short
            bytes.resize(at);
            what = "cut at " + std::to_string(at);
            break;
        case 3: {  // a size or offset field set to an edge value
            const std::string& edge = kEdges[below(sizeof kEdges / sizeof kEdges[0])];
            const std::size_t width = random() % 2 == 0 ? 2 : 4;
            bytes.replace(at, std::min(width, bytes.size() - at), edge.substr(0, width));
            what = "edge value at " + std::to_string(at);
            break;
        }
        case 4: {  // a stretch removed
            const std::size_t length = below(64);
            bytes.erase(at, std::min(length, bytes.size() - at));
            what = "erased at " + std::to_string(at);
            break;
        }
        default: {  // a stretch repeated, as a bad copy would
            const std::size_t length = std::min<std::size_t>(below(128), bytes.size() - at);
            bytes.insert(at, bytes.substr(at, length));
            what = "repeated at " + std::to_string(at);
            break;
        }
    }
    return bytes;
}

// The fixtures of a few KiB and less in `directory` (with `extensions`):
// the RAR ones (real archives of both generations and the generated edge
// cases), the BBS-era kinds' real archives; no name reaches these kinds,
// recognition does.
std::vector<std::string> SmallFixtures(const std::string& directory, const std::vector<std::string>& extensions) {
    constexpr std::uintmax_t kLargest = 4096;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FixturePath(directory))) {
        const std::string extension = entry.path().extension().string();
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end() &&
            entry.file_size() <= kLargest) {
            names.push_back(directory + "/" + entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> RarFixtures() { return SmallFixtures("rar", {".rar"}); }

std::vector<std::string> BbsFixtures() {
    std::vector<std::string> names = SmallFixtures("bbs", {".ace", ".ha", ".hyp", ".sqz", ".uc2", ".sq", ".sq2"});
    // UC2 from the fixtures' writer: members decoded against no master and
    // against a master block, which the real archives' members are not.
    for (const std::string& name : SmallFixtures("uc2", {".UC2"})) names.push_back(name);
    return names;
}

class DamageTest : public ::testing::TestWithParam<std::string> {};

// Each damaged copy is walked under every kind's name (OpenArchive picks
// the kind by it); recognition and arcscan, which go by the content, look at
// it once, under one of the names in turn.
TEST_P(DamageTest, DamagedCopiesEndCleanlyAsEveryKind) {
    const std::string original = ReadFile(FixturePath(GetParam()));
    std::mt19937 random(kSeed);
    TempDir dir;
    ChangeDirectory here(dir.path());
    const std::vector<std::string>& names = fuzzing::KindNames();
    for (int copy = 0; copy < kCopiesPerFixture; ++copy) {
        std::string what;
        std::string bytes = Damage(original, random, what);
        if (copy % 3 == 2) bytes = Damage(bytes, random, what);  // sometimes twice
        const auto size = static_cast<std::int64_t>(bytes.size());
        const auto variant = static_cast<unsigned>(copy);
        for (const std::string& name : names) {
            WriteFile(name, bytes);
            ASSERT_EQ(fuzzing::ExerciseNamed(name, size, variant), "") << name << ", copy " << copy << " (" << what << ")";
        }
        const std::string& name = names[static_cast<std::size_t>(copy) % names.size()];
        ASSERT_EQ(fuzzing::ExerciseFound(name, size, variant), "") << name << ", copy " << copy << " (" << what << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamageTest, ::testing::ValuesIn(ArchiveFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return TestNameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(RarFixtures, DamageTest, ::testing::ValuesIn(RarFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return TestNameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(BbsFixtures, DamageTest, ::testing::ValuesIn(BbsFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return TestNameOf(info.param); });

}  // namespace
