// What formats.h gives every kind: the list of kinds, in the order their
// default extensions are probed, and the breaking down of a Unix time.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive_kinds.h"
#include "formats.h"

namespace {

using namespace archives::detail;

// .ZIP, .LZH, .ARC, .PAK, .ZOO and .ARJ are tried in that order.
TEST(KindListTest, ExtensionsInProbingOrder) {
    std::vector<std::string> extensions;
    for (const FormatRules* rules : kAllFormats) {
        for (const char* extension : rules->extensions) {
            if (extension != nullptr) extensions.push_back(extension);
        }
    }
    EXPECT_EQ(extensions, (std::vector<std::string>{"ZIP", "LZH", "ARC", "PAK", "ZOO", "ARJ"}));
}

TEST(KindListTest, RulesByKind) {
    EXPECT_EQ(RulesFor(archives::KindZip), &kZipRules);
    EXPECT_EQ(RulesFor(archives::KindLzh), &kLzhRules);
    EXPECT_EQ(RulesFor(archives::KindArc), &kArcRules);
    EXPECT_EQ(RulesFor(archives::KindZoo), &kZooRules);
    EXPECT_EQ(RulesFor(archives::KindArj), &kArjRules);
    EXPECT_EQ(RulesFor(archives::KindRar), &kRarRules);
    EXPECT_EQ(RulesFor(archives::KindHa), &kHaRules);
    EXPECT_EQ(RulesFor(archives::KindAce), &kAceRules);
    EXPECT_EQ(RulesFor(archives::KindSq), &kSqRules);
    EXPECT_EQ(RulesFor(archives::KindSqz), &kSqzRules);
    EXPECT_EQ(RulesFor(archives::KindHyp), &kHypRules);
    EXPECT_EQ(RulesFor(archives::KindUc2), &kUc2Rules);
    EXPECT_EQ(RulesFor(archives::KindNone), nullptr);
    EXPECT_EQ(RulesFor(static_cast<std::int16_t>(archives::kKindCount + 1)), nullptr);
    EXPECT_EQ(RulesFor(-1), nullptr);
}

// Every kind of the enum has one row, with its names, a priority of its own
// (a tie would leave recognition to the list's order) and, publicly, the same
// facts as its rules.
TEST(KindListTest, EveryKindHasOneRow) {
    ASSERT_EQ(archives::AllKinds().size(), archives::kKindCount);
    std::set<int> kinds, priorities;
    std::set<std::string> jsonNames, displayNames;
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        SCOPED_TRACE(facts.kind);
        const FormatRules* rules = RulesFor(facts.kind);
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(archives::FactsOfKind(facts.kind), &facts);
        EXPECT_STREQ(facts.jsonName, rules->jsonName);
        EXPECT_STREQ(facts.displayName, rules->displayName);
        EXPECT_EQ(facts.recognitionPriority, rules->recognitionPriority);
        EXPECT_EQ(facts.extensions, rules->extensions);
        EXPECT_EQ(facts.otherExtensions, rules->otherExtensions);
        kinds.insert(facts.kind);
        priorities.insert(facts.recognitionPriority);
        jsonNames.insert(facts.jsonName);
        displayNames.insert(facts.displayName);
    }
    EXPECT_EQ(kinds.size(), archives::kKindCount);
    EXPECT_EQ(*kinds.begin(), 1);
    EXPECT_EQ(*kinds.rbegin(), static_cast<int>(archives::kKindCount));
    EXPECT_EQ(priorities.size(), archives::kKindCount);
    EXPECT_EQ(jsonNames.size(), archives::kKindCount);
    EXPECT_EQ(displayNames.size(), archives::kKindCount);
}

// Only ZOO keeps a directory apart from the data; every other kind is a chain
// of headers, each followed by its data.
TEST(KindListTest, WalkShapes) {
    for (const FormatRules* rules : kAllFormats) {
        SCOPED_TRACE(rules->kind);
        EXPECT_EQ(rules->shape, rules->kind == archives::KindZoo ? WalkShape::kDirectory : WalkShape::kHeaderChain);
    }
}

TEST(UnixTimeTest, BreaksDownInUtc) {
    struct Case {
        std::uint32_t seconds;
        std::int16_t year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},       // a leap day of a century year divisible by 400
        {951868799, 2000, 2, 29, 23, 59, 59},
        {1710498031, 2024, 3, 15, 10, 20, 31},
        {0x7FFFFFFF, 2038, 1, 19, 3, 14, 7},
        {0x80000000, 2038, 1, 19, 3, 14, 8},     // unsigned: past the signed limit
        {4107542399, 2100, 2, 28, 23, 59, 59},   // 2100 is no leap year
        {4107542400, 2100, 3, 1, 0, 0, 0},
        {0xFFFFFFFF, 2106, 2, 7, 6, 28, 15},
    };
    for (const Case& c : cases) {
        const EntryStamp s = StampFromUnixTime(c.seconds);
        EXPECT_EQ(std::vector<int>({s.year, s.month, s.day, s.hour, s.minute, s.second}),
                  std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
            << c.seconds;
    }
}

}  // namespace
