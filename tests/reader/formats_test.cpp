// What formats.h gives every kind: the list of kinds, and the breaking down
// of a Unix time. (The order in which OpenArchive probes extensions is
// behaviour: archives_test.cpp.)
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_kinds.h"
#include "formats.h"

namespace {

using namespace archives::detail;

// Every kind of the enum has one row, found by its kind, and nothing in the
// list makes a choice ambiguous: a priority of its own (a tie would leave
// recognition to the list's order), names of its own (records and tables
// tell kinds by them), and extensions no other kind claims (a name's
// extension chooses one kind).
TEST(KindListTest, EveryKindHasOneRowFoundByItsKind) {
    ASSERT_EQ(archives::AllKinds().size(), archives::kKindCount);
    std::set<int> kinds, priorities;
    std::set<std::string> jsonNames, displayNames;
    std::map<std::string, int> extensionKinds;
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        SCOPED_TRACE(facts.kind);
        const FormatRules* rules = RulesFor(facts.kind);
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(rules->kind, facts.kind);
        EXPECT_EQ(archives::FactsOfKind(facts.kind), &facts);
        kinds.insert(facts.kind);
        priorities.insert(facts.recognitionPriority);
        jsonNames.insert(facts.jsonName);
        displayNames.insert(facts.displayName);
        for (const auto* extensions : {&facts.extensions, &facts.otherExtensions}) {
            for (const char* extension : *extensions) {
                if (extension == nullptr) continue;
                const auto [at, added] = extensionKinds.emplace(extension, facts.kind);
                EXPECT_TRUE(added || at->second == facts.kind) << extension << " also names kind " << at->second;
            }
        }
    }
    EXPECT_EQ(kinds.size(), archives::kKindCount);
    EXPECT_EQ(priorities.size(), archives::kKindCount);
    EXPECT_EQ(jsonNames.size(), archives::kKindCount);
    EXPECT_EQ(displayNames.size(), archives::kKindCount);
}

TEST(KindListTest, NoRowForACodeNoKindHas) {
    for (const int kind : {static_cast<int>(archives::KindNone), static_cast<int>(archives::kKindCount) + 1, -1}) {
        EXPECT_EQ(RulesFor(static_cast<std::int16_t>(kind)), nullptr) << kind;
        EXPECT_EQ(archives::FactsOfKind(static_cast<std::int16_t>(kind)), nullptr) << kind;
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
