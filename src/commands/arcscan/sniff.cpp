// Kinds the reader does not list, by their signatures, and what names say.
#include "sniff.h"

#include <cstring>

#include "archive_kinds.h"
#include "format.h"

namespace scan {
namespace {

struct Signature {
    OtherKind kind;
    std::size_t offset;
    const char* bytes;
    std::size_t length;
};

// The kinds' own published magic numbers. Two-byte ones only where nothing
// else the collection holds begins so.
const Signature kSignatures[] = {
    {{"zstd", "a zstd-compressed file"}, 0, "\x28\xB5\x2F\xFD", 4},
    {{"lzip", "an lzip-compressed file"}, 0, "LZIP", 4},
    {{"lz4", "an lz4-compressed file"}, 0, "\x04\x22\x4D\x18", 4},
    {{"compress", "a compress (.Z) file"}, 0, "\x1F\x9D", 2},
    {{"stuffit", "a StuffIt archive"}, 0, "SIT!", 4},
    {{"stuffit", "a StuffIt archive"}, 0, "StuffIt (c)", 11},
    {{"ar", "an ar archive"}, 0, "!<arch>\n", 8},
    {{"rpm", "an RPM package"}, 0, "\xED\xAB\xEE\xDB", 4},
    {{"xar", "a xar archive"}, 0, "xar!", 4},
    {{"lzx", "an LZX archive"}, 0, "LZX", 3},
    {{"dms", "a DMS disk archive"}, 0, "DMS!", 4},
    {{"szdd", "an MS-DOS compress (SZDD) file"}, 0, "SZDD\x88\xF0\x27\x33", 8},
    {{"kwaj", "an MS-DOS compress (KWAJ) file"}, 0, "KWAJ\x88\xF0\x27\xD1", 8},
};

std::string LowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Extension {
    const char* extension;
    const char* kindName;
};

// Extensions of the kinds the reader does not list that a DOS-era or later
// collection holds; the listed kinds' come from their rows. Programs (.exe,
// .com) are not among them: only the archive found in one makes it an
// archive.
const Extension kOtherExtensions[] = {
    {"tbz2", "bzip2"}, {"zst", "zstd"},    {"lz", "lzip"}, {"z", "compress"},
    {"sit", "stuffit"}, {"lzx", "lzx"},   {"dms", "dms"},
};

// Whether a row's extension (upper case) is `lower`, in lower case.
bool IsExtension(const char* upper, const std::string& lower) {
    if (upper == nullptr || std::strlen(upper) != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        const char c = upper[i] >= 'A' && upper[i] <= 'Z' ? static_cast<char>(upper[i] - 'A' + 'a') : upper[i];
        if (c != lower[i]) return false;
    }
    return true;
}

// The JSON name of the listed kind whose row names `extension` (lower case),
// or null.
const char* ListedKindOfExtension(const std::string& extension) {
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        for (const auto* extensions : {&facts.extensions, &facts.otherExtensions}) {
            for (const char* own : *extensions) {
                if (IsExtension(own, extension)) return facts.jsonName;
            }
        }
    }
    return nullptr;
}

}  // namespace

const OtherKind* OtherKindOf(const unsigned char* bytes, std::size_t size) {
    for (const Signature& signature : kSignatures) {
        if (signature.offset <= size && signature.length <= size - signature.offset &&
            std::memcmp(bytes + signature.offset, signature.bytes, signature.length) == 0) {
            return &signature.kind;
        }
    }
    return nullptr;
}

NameLook LookAtName(const std::string& path) {
    NameLook look;
    const std::size_t slash = path.rfind('/');
    const std::string name = LowerCase(path.substr(slash == std::string::npos ? 0 : slash + 1));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return look;
    const std::string extension = name.substr(dot + 1);
    // NAME.z01 ... NAME.z99: a split ZIP's parts before its last (.zip);
    // NAME.a01 ...: an ARJ set's volumes after its first (.arj); NAME.r00
    // ...: a RAR set's after its first (.rar).
    if (extension.size() == 3 && IsDigit(extension[1]) && IsDigit(extension[2])) {
        const int number = (extension[1] - '0') * 10 + (extension[2] - '0');
        if (extension[0] == 'z' && number >= 1) {
            look.kindName = "zip";
            look.volume = number;
        } else if (extension[0] == 'a' && number >= 1) {
            look.kindName = "arj";
            look.volume = number + 1;
        } else if (extension[0] == 'r') {
            look.kindName = "rar";
            look.volume = number + 2;
        }
        if (look.kindName != nullptr) return look;
    }
    look.kindName = ListedKindOfExtension(extension);
    for (const Extension& known : kOtherExtensions) {
        if (look.kindName != nullptr) break;
        if (extension == known.extension) look.kindName = known.kindName;
    }
    // NAME.partN.rar: the Nth volume of a RAR set.
    const std::size_t part = name.rfind(".part", dot);
    if (look.kindName != nullptr && extension == "rar" && part != std::string::npos && part + 5 < dot) {
        std::int64_t number = 0;
        bool digits = true;
        for (std::size_t i = part + 5; i < dot && digits; ++i) {
            digits = IsDigit(name[i]) && number < 100000;
            number = number * 10 + (name[i] - '0');
        }
        if (digits) look.volume = number;
    }
    return look;
}

std::int64_t VolumeByName(const std::string& path, const char* kindName) {
    const NameLook look = LookAtName(path);
    if (look.kindName == nullptr || std::strcmp(look.kindName, kindName) != 0) return 0;
    if (look.volume != 0) return look.volume;
    // The first volume keeps the kind's own extension (NAME.ARJ).
    return std::strcmp(kindName, "arj") == 0 ? 1 : 0;
}

bool IsListedKind(const char* jsonName) {
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        if (std::strcmp(facts.jsonName, jsonName) == 0) return true;
    }
    return false;
}

std::string WithArticle(const std::string& title) {
    const bool vowel = !title.empty() && std::strchr("AEFHILMNOSXaeiou", title[0]) != nullptr;
    return (vowel ? "an " : "a ") + title;
}

std::string KindPhrase(const char* jsonName) {
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        if (std::strcmp(facts.jsonName, jsonName) == 0) return WithArticle(facts.displayName) + " archive";
    }
    // The unlisted kinds as their signatures describe them: every extension
    // names one of those.
    for (const Signature& signature : kSignatures) {
        if (std::strcmp(signature.kind.jsonName, jsonName) == 0) return signature.kind.description;
    }
    return WithArticle(jsonName) + " file";
}

}  // namespace scan
