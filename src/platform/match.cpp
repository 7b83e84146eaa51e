// The 8.3 name matcher and the 32-bit logical right shift.
#include <array>
#include <cstdint>
#include <string>

#include "dossupport.h"

namespace dossupport {


namespace {

constexpr std::size_t kNameFieldWidth = 8;
constexpr std::size_t kExtensionFieldWidth = 3;
constexpr std::size_t kExpandedWidth = kNameFieldWidth + 1 + kExtensionFieldWidth;
using ExpandedName = std::array<char, kExpandedWidth>;

void SkipPastDot(const std::string& text, std::size_t& next) {
    while (next < text.size()) {
        if (text[next++] == '.') return;
    }
}

// Expands one field from `text` starting at `next`, leaving `next` where the
// following field starts.
void ExpandField(const std::string& text, std::size_t& next, char* field, std::size_t width, bool isNameField) {
    std::size_t stored = 0;
    while (true) {
        if (next >= text.size()) {
            std::fill(field + stored, field + width, '\0');
            return;
        }
        char c = text[next++];
        if (c == '.') {
            // A leading "." in the name field reads as "*.".
            char filler = (stored == 0 && isNameField) ? '*' : '\0';
            std::fill(field + stored, field + width, filler);
            return;
        }
        if (c == '*') {
            std::fill(field + stored, field + width, '*');
            SkipPastDot(text, next);
            return;
        }
        field[stored++] = c;
        if (stored == width) {
            SkipPastDot(text, next);
            return;
        }
    }
}

ExpandedName Expand(const std::string& text) {
    ExpandedName expanded{};
    std::size_t next = 0;
    ExpandField(text, next, expanded.data(), kNameFieldWidth, true);
    expanded[kNameFieldWidth] = '.';
    ExpandField(text, next, expanded.data() + kNameFieldWidth + 1, kExtensionFieldWidth, false);
    return expanded;
}

// A walk matches every name against the same pattern, so its expansion is
// kept; "*.*" expands to stars only and then matches without expanding names.
struct ExpandedPattern {
    std::string text;
    ExpandedName expanded{};
    bool matchesAll = false;
    bool valid = false;
};

// Patterns are a few characters long and compared for every entry: a plain
// loop, not the call to memcmp in operator==.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// One per thread: readers in different threads open with their own
// patterns (the check of its first use costs a few instructions a call).
thread_local ExpandedPattern lastPattern;

const ExpandedPattern& ExpandPattern(const std::string& pattern) {
    ExpandedPattern& last = lastPattern;
    if (!last.valid || !SameText(last.text, pattern)) {
        last.text = pattern;
        last.expanded = Expand(pattern);
        // The dot between the fields is in every expansion and always matches.
        last.matchesAll = true;
        for (std::size_t i = 0; i < kExpandedWidth; ++i) {
            if (i != kNameFieldWidth && last.expanded[i] != '*') last.matchesAll = false;
        }
        last.valid = true;
    }
    return last;
}

}  // namespace

void MatchName(const std::string& pattern, const std::string& name, std::int16_t& result) {
    const ExpandedPattern& expandedPattern = ExpandPattern(pattern);
    if (expandedPattern.matchesAll) {
        result = -1;
        return;
    }
    const ExpandedName& wanted = expandedPattern.expanded;
    const ExpandedName candidate = Expand(name);
    for (std::size_t i = 0; i < kExpandedWidth; ++i) {
        const char p = wanted[i];
        const char n = candidate[i];
        const bool matches = p == '*' || (p == '?' ? n != '\0' : p == n);
        if (!matches) {
            result = 0;
            return;
        }
    }
    result = -1;
}

bool PatternMatchesAll(const std::string& pattern) { return ExpandPattern(pattern).matchesAll; }

void ShiftRight(std::int32_t& value, std::uint16_t count) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    value = static_cast<std::int32_t>(count >= 32 ? 0u : bits >> count);
}

}  // namespace dossupport
