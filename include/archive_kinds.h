// The archive kinds the library reads, as commands name and show them: one
// row per kind, taken from that kind's own rules, so that no command or test
// keeps a list of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archives.h"

namespace archives {

// The kinds are numbered 1 .. kKindCount (KindNone is 0), each number once,
// whatever the order of their lines in ARCHIVES_FOR_EACH_KIND.
#define ARCHIVES_COUNT_KIND(name, number) +1
constexpr std::size_t kKindCount = 0 ARCHIVES_FOR_EACH_KIND(ARCHIVES_COUNT_KIND);
#undef ARCHIVES_COUNT_KIND

namespace kinds_detail {
constexpr bool NumbersAreOneToCount() {
    bool seen[kKindCount + 1] = {};
    const int numbers[] = {
#define ARCHIVES_KIND_NUMBER(name, number) number,
        ARCHIVES_FOR_EACH_KIND(ARCHIVES_KIND_NUMBER)
#undef ARCHIVES_KIND_NUMBER
    };
    for (const int number : numbers) {
        if (number < 1 || static_cast<std::size_t>(number) > kKindCount || seen[number]) return false;
        seen[number] = true;
    }
    return true;
}
}  // namespace kinds_detail
static_assert(kinds_detail::NumbersAreOneToCount(), "the kinds' numbers run from 1 to kKindCount, each once");

struct KindFacts {
    ArchiveKind kind = KindNone;
    const char* jsonName = nullptr;     // lower case, as JSON records name it
    const char* displayName = nullptr;  // upper case, as tables and messages show it
    // At the start of a file, kinds bid for it in ascending order of this
    // number: the surest tests first.
    int recognitionPriority = 0;
    // The extensions OpenArchive probes and picks the kind by: upper case, no
    // ".", unused ones null. A kind without one (RAR) is reached through
    // recognition by content only.
    std::array<const char*, 2> extensions = {nullptr, nullptr};
    // Other extensions the kind's files carry (LZH's LHA and LZS, RAR's
    // RAR), as the first ones are written: names that say the kind too.
    std::array<const char*, 2> otherExtensions = {nullptr, nullptr};
    // Walked by libarchive, which reads the headers and judges the members'
    // data by its own checks (a member "ok" may have no check value of its
    // own, and a compressed stream no size before it is read).
    bool walkedByLibrary = false;
};

// Every kind the library reads, in the order OpenArchive probes their
// extensions.
const std::vector<KindFacts>& AllKinds();

// The facts of `kind`, or null for KindNone and codes no kind has.
const KindFacts* FactsOfKind(std::int16_t kind);

// Whether `size` bytes may begin an archive IdentifyArchive would find: a
// kind's first header or signature, or a program (which may carry one after
// itself). A cheap test, before a member's data is read whole to look
// inside it; an archive found only by its index (a ZIP after other bytes)
// is not told by it.
bool MayBeginArchive(const unsigned char* bytes, std::size_t size);

// The method an entry's description names (EntryInfo::method), as records
// name it, from the kind's method table: lower case, "stored" for any kind's
// stored data, and apart where one label covers methods that differ (ARC's
// methods 5 to 7, "crunched (old)"). A label the table lacks ("method 72"),
// in lower case.
void MethodNameOf(std::int16_t kind, const std::string& label, std::string& name);

}  // namespace archives
