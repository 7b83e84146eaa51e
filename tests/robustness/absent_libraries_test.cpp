// arcscan where the libraries it opens when a file first needs them are
// missing (a program whose loaders look for names no system has): the files
// that need one are reported as such, with the loader's reason, and every
// other file as before; never a crash.
#include <gtest/gtest.h>

#include "json_reader.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using json = testjson::Value;

const std::string kArcscan = ARCSCAN_PATH;
const std::string kWithoutLibraries = ARCSCAN_WITHOUT_LIBRARIES_PATH;

RunResult Scan(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, InDirectory(FIXTURES_DIR));
}

std::vector<json> Records(const std::string& out, const std::string& type) {
    std::vector<json> records;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        json record = json::parse(out.substr(start, end - start));
        if (record["type"] == type) records.push_back(record);
    }
    return records;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct WalkCase {
    const char* fixture;
    const char* kind;
};

class WithoutLibraryKindTest : public ::testing::TestWithParam<WalkCase> {};

// A kind the archive library walks: found by its own signature, then
// unreadable, "not listed" with the loader's words; the program with the
// library lists it complete.
TEST_P(WithoutLibraryKindTest, IsNotListedWithTheLoadersReason) {
    const WalkCase& c = GetParam();
    const RunResult result = Scan(kWithoutLibraries, {"--json", c.fixture});
    ASSERT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<json> archives = Records(result.out, "archive");
    ASSERT_EQ(archives.size(), 1u) << result.out;
    EXPECT_EQ(archives[0].value("kind", ""), c.kind);
    EXPECT_EQ(archives[0].value("verdict", ""), "unreadable");
    const std::string problem = archives[0].value("problem", "");
    EXPECT_EQ(problem.rfind("not listed: ", 0), 0u) << problem;
    EXPECT_TRUE(Contains(problem, "libarchive-absent.so.13")) << problem;
    EXPECT_TRUE(Records(result.out, "entry").empty());

    const RunResult whole = Scan(kArcscan, {"--json", c.fixture});
    ASSERT_EQ(Records(whole.out, "archive").size(), 1u) << whole.out;
    EXPECT_EQ(Records(whole.out, "archive")[0].value("verdict", ""), "complete");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WithoutLibraryKindTest,
                         ::testing::Values(WalkCase{"library/LIB7Z.7Z", "7z"}, WalkCase{"library/LIBTAR.TAR", "tar"},
                                           WalkCase{"library/LIBODC.CPIO", "cpio"},
                                           WalkCase{"library/LIBGZ.GZ", "gzip"}),
                         [](const auto& info) { return TestNameOf(info.param.fixture); });

struct DataCase {
    const char* fixture;
    const char* library;  // the absent library the data needs
};

class WithoutLibraryDataTest : public ::testing::TestWithParam<DataCase> {};

// Member data decoded by a library: the headers (our own walk's) listed
// as ever, every member's data "not checked" with the loader's words.
TEST_P(WithoutLibraryDataTest, IsNotCheckedWithTheLoadersReason) {
    const DataCase& c = GetParam();
    const RunResult result = Scan(kWithoutLibraries, {"--test", "--json", c.fixture});
    ASSERT_EQ(result.signal, 0) << result.err;
    const std::vector<json> entries = Records(result.out, "entry");
    ASSERT_FALSE(entries.empty()) << result.out;
    std::size_t notChecked = 0;
    for (const json& entry : entries) {
        if (entry["directory"].get<bool>()) continue;
        EXPECT_EQ(entry.value("data", ""), "not checked") << entry.value("name", "");
        EXPECT_TRUE(Contains(entry.value("data_problem", ""), c.library)) << entry.value("data_problem", "");
        ++notChecked;
    }
    EXPECT_GT(notChecked, 0u);
    EXPECT_EQ(Records(result.out, "archive").at(0).value("verdict", ""), "complete");

    const RunResult whole = Scan(kArcscan, {"--test", "--json", c.fixture});
    for (const json& entry : Records(whole.out, "entry")) {
        if (!entry["directory"].get<bool>()) {
            EXPECT_EQ(entry.value("data", ""), "ok") << entry.value("name", "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WithoutLibraryDataTest,
                         ::testing::Values(DataCase{"rar/read_format_rar5_stored.rar", "libarchive-absent.so.13"},
                                           DataCase{"rar/read_format_rar_compress_normal.rar", "libarchive-absent.so.13"},
                                           DataCase{"cab/GCMSZIP.CAB", "libmspack-absent.so.0"}),
                         [](const auto& info) { return TestNameOf(info.param.fixture); });

// The kinds of our own need no library: listed and tested as ever.
TEST(AbsentLibrariesTest, OurOwnKindsAreTestedAsEver) {
    const RunResult result = Scan(kWithoutLibraries, {"--test", "--json", "ZIPBASIC.ZIP", "ARCBASIC.ARC"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, Scan(kArcscan, {"--test", "--json", "ZIPBASIC.ZIP", "ARCBASIC.ARC"}).out);
}

// Without SQLite the catalogue is refused, for a scan and for a question,
// with the loader's words; nothing is listed as though it had been kept.
TEST(AbsentLibrariesTest, TheCatalogueIsRefused) {
    const TempDir dir;
    const std::string catalogue = dir.path() + "/c.db";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--catalog", catalogue, "ZIPBASIC.ZIP"},
          std::vector<std::string>{"--catalog", catalogue, "--problems"}}) {
        const RunResult result = Scan(kWithoutLibraries, arguments);
        ASSERT_EQ(result.signal, 0) << result.err;
        EXPECT_NE(result.exitCode, 0) << arguments[2];
        EXPECT_TRUE(Contains(result.err, "libsqlite3-absent.so.0")) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

}  // namespace
