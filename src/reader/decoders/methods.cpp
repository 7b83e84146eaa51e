// Finding a method in its kind's table. Each kind keeps its methods in its
// own file (FormatRules::methods); each method's decoder is a file of its own.
#include "methods.h"

#include "formats.h"

namespace archives {
namespace detail {

const MethodRow* FindMethod(ArchiveKind kind, std::int32_t number, std::string_view lzhId) {
    const FormatRules* rules = RulesFor(kind);
    if (rules == nullptr) return nullptr;
    for (std::size_t i = 0; i < rules->methodCount; ++i) {
        const MethodRow& row = rules->methods[i];
        if (row.number >= 0 ? row.number == number : row.lzhId == lzhId) return &row;
    }
    return nullptr;
}

const MethodRow* FindMethodByLabel(ArchiveKind kind, std::string_view label) {
    const FormatRules* rules = RulesFor(kind);
    if (rules == nullptr) return nullptr;
    for (std::size_t i = 0; i < rules->methodCount; ++i) {
        if (rules->methods[i].label == label) return &rules->methods[i];
    }
    return nullptr;
}

std::vector<KindMethod> AllMethods() {
    std::vector<KindMethod> all;
    for (const FormatRules* rules : kAllFormats) {
        for (std::size_t i = 0; i < rules->methodCount; ++i) all.push_back({rules->kind, &rules->methods[i]});
    }
    return all;
}

}  // namespace detail
}  // namespace archives
