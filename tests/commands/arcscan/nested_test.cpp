// arcscan --nested: archives inside archives listed after their parents,
// named by the chain of members they lie in, judged each on their own, and
// held to a depth and a budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

const std::string kNested = std::string(FIXTURES_DIR) + "/nested/";

std::vector<json> Records(const std::string& out, const std::string& type) { return RecordsOfType(out, type); }

// "NESTED.ZIP>ARJDOS.ARJ:arj:complete" for each archive record, in order.
std::vector<std::string> ArchiveChains(const std::string& out) {
    std::vector<std::string> chains;
    for (const json& record : Records(out, "archive")) {
        std::string chain;
        if (record.contains("inner")) {
            const json& inner = record["inner"];
            for (std::size_t i = 0; i < inner.size(); ++i) chain += (i == 0 ? "" : ">") + inner[i].get<std::string>();
            EXPECT_EQ(record["depth"].get<std::uint64_t>(), inner.size());
        }
        chains.push_back(chain + ":" + record["kind"].get<std::string>() + ":" + record["verdict"].get<std::string>());
    }
    return chains;
}

TEST(NestedTest, EveryLevelIsListedAfterItsParentAndTested) {
    const RunResult result = Arcscan({"--nested", "--test", "--json", kNested + "DEEP.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ArchiveChains(result.out),
              (std::vector<std::string>{":zip:complete", "NESTED.ZIP:zip:complete", "NESTED.ZIP>ARJDOS.ARJ:arj:complete",
                                        "NESTED.ZIP>LZH1.LZH:lzh:complete", "NESTED.ZIP>ZOOBASIC.ZOO:zoo:complete"}));
    // Every member at every level tested whole; entries name their chain.
    const std::vector<json> entries = Records(result.out, "entry");
    EXPECT_EQ(entries.size(), 1u + 3u + 9u);
    for (const json& entry : entries) EXPECT_EQ(entry["data"].get<std::string>(), "ok") << entry["name"].get<std::string>();
    EXPECT_EQ(entries.back()["inner"].size(), 2u);
    EXPECT_EQ(entries.back()["archive"].get<std::string>(), kNested + "DEEP.ZIP");
}

// Without --nested the records are as they always were: no inner archive.
TEST(NestedTest, OffByDefault) {
    const RunResult result = Arcscan({"--json", kNested + "DEEP.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ArchiveChains(result.out), (std::vector<std::string>{":zip:complete"}));
    EXPECT_EQ(result.out.find("\"inner\""), std::string::npos);
}

// A damaged inner archive fails the run but not its parent, whose member's
// data is whole; an encrypted one is not opened, with the reason.
TEST(NestedTest, InnerVerdictsStandApartFromTheirParents) {
    RunResult result = Arcscan({"--nested", "--test", "--json", kNested + "BADINNER.ZIP"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(ArchiveChains(result.out), (std::vector<std::string>{":zip:complete", "CUT.ARJ:arj:damaged"}));
    EXPECT_NE(result.err.find("BADINNER.ZIP > CUT.ARJ: damaged"), std::string::npos) << result.err;

    result = Arcscan({"--nested", "--json", kNested + "ENCINNER.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ArchiveChains(result.out), (std::vector<std::string>{":zip:complete"}));
    EXPECT_NE(result.err.find("ENCINNER.ZIP > LZH1.LZH: not opened: encrypted"), std::string::npos) << result.err;
}

// The depth and the budget stop the descent, each with its note; the
// summary counts archives inside apart from files.
TEST(NestedTest, DepthAndBudgetStopTheDescent) {
    RunResult result = Arcscan({"--nested=1", "--json", kNested + "DEEP.ZIP", kNested + "NESTED.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ArchiveChains(result.out),
              (std::vector<std::string>{":zip:complete", "NESTED.ZIP:zip:complete", ":zip:complete",
                                        "ARJDOS.ARJ:arj:complete", "LZH1.LZH:lzh:complete", "ZOOBASIC.ZOO:zoo:complete"}));
    EXPECT_NE(result.err.find("DEEP.ZIP > NESTED.ZIP > ARJDOS.ARJ: not opened: the depth limit (1) is reached"),
              std::string::npos)
        << result.err;
    const std::vector<json> summary = Records(result.out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["archives"].get<std::uint64_t>(), 2u);
    EXPECT_EQ(summary[0]["nested"].get<std::uint64_t>(), 4u);

    result = Arcscan({"--nested", "--nested-budget=1K", "--json", kNested + "DEEP.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ArchiveChains(result.out), (std::vector<std::string>{":zip:complete"}));
    EXPECT_NE(result.err.find("not opened: the budget of 1024 decoded bytes for this file is spent"), std::string::npos)
        << result.err;
}

// Workers give the same output as one.
TEST(NestedTest, WorkersAgreeWithOne) {
    const std::vector<std::string> files = {kNested + "DEEP.ZIP", kNested + "BADINNER.ZIP", kNested + "NESTED.ZIP",
                                            kNested + "ENCINNER.ZIP"};
    for (const char* format : {"--json", "--test"}) {
        std::vector<std::string> one = {"--nested", format, "-j", "1"};
        std::vector<std::string> two = {"--nested", format, "-j", "2"};
        one.insert(one.end(), files.begin(), files.end());
        two.insert(two.end(), files.begin(), files.end());
        const RunResult a = Arcscan(one);
        const RunResult b = Arcscan(two);
        EXPECT_EQ(a.out, b.out) << format;
        EXPECT_EQ(a.err, b.err) << format;
        EXPECT_EQ(a.exitCode, b.exitCode) << format;
    }
}

TEST(NestedTest, OptionsAreChecked) {
    for (const char* bad : {"--nested=0", "--nested=65", "--nested=x", "--nested-budget=1T", "--nested-budget="}) {
        const RunResult result = Arcscan({bad, kNested + "DEEP.ZIP"});
        EXPECT_EQ(result.exitCode, 2) << bad;
    }
    EXPECT_EQ(Arcscan({"--nested", "--print", "*", kNested + "DEEP.ZIP"}).exitCode, 2);
}

}  // namespace
