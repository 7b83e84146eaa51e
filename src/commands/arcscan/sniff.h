// What a file in a collection may be when no archive the reader lists is
// found in it: an archive or compressed file of a kind the reader does not
// list (7z, gzip, tar, CAB, ACE, HA, ...), known by its first bytes, and what
// its name says (an archive's extension, a part of a split or multi-volume
// set).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scan {

// A kind the reader does not list: its word for JSON ("7z") and how a
// problem names a file of it ("a 7z archive").
struct OtherKind {
    const char* jsonName;
    const char* description;
};

// The unlisted kind whose signature begins `bytes` (the file's first
// `size` bytes, 512 or more where the file has them), or null.
const OtherKind* OtherKindOf(const unsigned char* bytes, std::size_t size);

// What a file's name says of it, by its last extension, in either case.
struct NameLook {
    // The kind an extension names: a listed kind's JSON word ("zip"), an
    // unlisted kind's ("7z"), or null for a name no archive has.
    const char* kindName = nullptr;
    // A part of a split or multi-volume set named by its number: NAME.z01
    // (the first part of a split ZIP), NAME.a01 (an ARJ set's second
    // volume), NAME.r00 (a RAR set's second volume), NAME.part2.rar. 0: none.
    std::int64_t volume = 0;
};
NameLook LookAtName(const std::string& path);

// The number of a volume of a `kindName` set whose headers do not number it
// (ARJ), from its name: NAME.ARJ 1, NAME.A01 2, ...; 0 when the name says
// none.
std::int64_t VolumeByName(const std::string& path, const char* kindName);

// How a problem names a file of the kind `jsonName`, by the format's own
// name and with its article: "a ZIP archive", "an HA archive", "a
// gzip-compressed file".
std::string KindPhrase(const char* jsonName);

// Whether `jsonName` is a kind the reader lists.
bool IsListedKind(const char* jsonName);

// "a ZIP", "an ARJ", "an LZH": the article for a name spelt out letter by
// letter or begun with a vowel.
std::string WithArticle(const std::string& title);

}  // namespace scan
