// The archive directory reader: opens one ZIP, LZH, ARC/PAK, ZOO or ARJ
// archive at a time, walks its entry headers without decompressing anything,
// and describes the entry it stands on.
//
// Calling order: OpenArchive; while the status is kStatusOk, GetEntryName and
// the detail operations, then FindNextEntry; finally CloseArchive.
#pragma once

#include <cstdint>
#include <string>

namespace archives {

enum ArchiveKind : std::int16_t { KindNone = 0, KindArc = 1, KindLzh = 2, KindZip = 3, KindZoo = 4, KindArj = 5 };

// Status values written by OpenArchive and FindNextEntry. Any other positive
// value is the DOS error number from opening the archive or from reading a ZOO
// directory entry (see dossupport.h).
constexpr std::int16_t kStatusOk = 0;          // positioned on a matching entry
constexpr std::int16_t kStatusEndOfZoo = -1;   // the end of a ZOO directory (the same value as kStatusNoArchive)
constexpr std::int16_t kStatusNoArchive = -1;  // FindNextEntry found no open archive
constexpr std::int16_t kStatusUnusable = 9999; // not a usable archive or entry; the end of most walks

void OpenArchive(const std::string& archiveName, const std::string& pattern, std::int16_t& status);
void FindNextEntry(std::int16_t& status);
void CloseArchive();
void GetEntryName(std::string& name, std::int16_t& length);

// Details of the current entry. They read only the header the reader holds:
// after the walk ended or the archive was closed they still describe the last
// entry. Before any archive was read, the date is 0/0/1980, the time 0:0:0,
// the label 12 blanks, and the sizes and check values are left untouched.
void GetEntrySizes(std::int32_t& originalSize, std::int32_t& storedSize);
void GetEntryDate(std::int16_t& month, std::int16_t& day, std::int16_t& year);
void GetEntryTime(std::int16_t& hour, std::int16_t& minute, std::int16_t& second);
void GetEntryMethod(std::string& label);
void GetEntryCrc16(std::int16_t& crc);
void GetEntryCrc32(std::int32_t& crc);

// For commands that explain themselves; the walk needs none of these.

// The kind of the archive the state record holds (KindNone before any).
void GetArchiveKind(std::int16_t& kind);

// What OpenArchive would make of `archiveName`, without walking and without
// touching the state record: the kind the name gets (upper-cased, default
// extensions probed; KindNone when its last three characters name no kind),
// and a status: kStatusOk when the file opens and begins as its kind must (for
// ZOO: and its first directory entry can be read); kStatusUnusable for a
// failed opening test, or for no kind when a file of that name exists; else
// the DOS error number of the open (2 for no kind and no file) or of a failed
// read, which OpenArchive itself reports as kStatusUnusable.
void ExamineArchive(const std::string& archiveName, std::int16_t& kind, std::int16_t& status);

// The current entry's whole name as its header block holds it: the bytes
// GetEntryName delivers into a buffer of any size, cut to the reported length
// (a ZOO name field without NUL: its 13 bytes). Unchanged before any archive.
void GetEntryFullName(std::string& name);

// Whether the current entry's name is UTF-8 (a ZIP entry with flag bit 11):
// -1 when it is, 0 for every other entry; left untouched before any archive
// was read. Other names are in code page 437.
void GetEntryNameIsUtf8(std::int16_t& isUtf8);

}  // namespace archives
