// The archive kinds the library reads, as commands name and show them: one
// row per kind, taken from that kind's own rules, so that no command or test
// keeps a list of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archives.h"

namespace archives {

// The kinds are numbered 1 .. kKindCount (KindNone is 0): the last kind of
// the enum. The reader's list of kinds holds one row for each, which it
// checks when it is compiled.
constexpr std::size_t kKindCount = KindRar;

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
};

// Every kind the library reads, in the order OpenArchive probes their
// extensions.
const std::vector<KindFacts>& AllKinds();

// The facts of `kind`, or null for KindNone and codes no kind has.
const KindFacts* FactsOfKind(std::int16_t kind);

}  // namespace archives
