// DOS support services on Linux: file access with 1-based positions and DOS
// error numbers, the 8.3 name matcher and a 32-bit logical right shift.
//
// Names are resolved as DOS resolves them: case-insensitively (a-z only), so
// the reader's upper-cased names find lower-case and mixed-case files.
// Only regular files open; a directory, FIFO or device fails with error 5.
// Handles are never 0, because 0 means "no file" to their callers.
// The open files are the process's one table: the file services are for one
// thread at a time. (The reader's walks, archive_reader.h, keep their files
// themselves and use none of them.)
#pragma once

#include <cstdint>
#include <string>

namespace dossupport {

// DOS error numbers that the file services report.
constexpr std::int16_t kErrorFileNotFound = 2;
constexpr std::int16_t kErrorPathNotFound = 3;
constexpr std::int16_t kErrorTooManyOpenFiles = 4;
constexpr std::int16_t kErrorAccessDenied = 5;
constexpr std::int16_t kErrorInvalidHandle = 6;
constexpr std::int16_t kErrorGeneralFailure = 31;

// Status of ReadBlock when fewer bytes than asked were delivered.
constexpr std::int16_t kShortRead = -1;

// Access and share values of OpenFile (the DOS open-mode fields).
constexpr std::int16_t kAccessRead = 0;
constexpr std::int16_t kShareDenyWrite = 2;

std::int16_t FileExists(const std::string& name);  // -1 or 0
void OpenFile(const std::string& name, std::int16_t access, std::int16_t share, std::int16_t& handle,
              std::int16_t& status);
void ReadBlock(std::int16_t handle, std::string& buffer, std::int16_t& count, std::int16_t& status);
void SeekTo(std::int16_t handle, const std::int32_t& position);
void CurrentPosition(std::int16_t handle, std::int32_t& position);
void CloseFile(std::int16_t handle);
void MatchName(const std::string& pattern, const std::string& name, std::int16_t& result);
void ShiftRight(std::int32_t& value, std::uint16_t count);

// The path of the file or directory a name finds as DOS finds it: the name
// as given (up to its first NUL) when it exists, else each component
// matched in its directory ignoring the case of a-z (the first in byte
// order). False when nothing matches. OpenFile opens the same file.
bool ResolveName(const std::string& name, std::string& path);

// Beyond DOS: 1-based positions of 64 bits, so that archives of 2 GiB and
// more are walked to their end. Otherwise as SeekTo and CurrentPosition.
void SeekToLong(std::int16_t handle, std::int64_t position);
void CurrentPositionLong(std::int16_t handle, std::int64_t& position);

// Hints for archives on slow devices: they tell the system what will be read
// soon, so that the reads run in parallel; they change no result.
//
// Whether the `length` bytes at the 0-based `offset` are in the system's
// cache, so that reading them would not wait for the device; also true when
// the system cannot tell (so that no hint costs a cached file anything).
bool IsCached(std::int16_t handle, std::int64_t offset, std::int64_t length);
// The `length` bytes at the 0-based `offset` will be read soon.
void AnnounceRead(std::int16_t handle, std::int64_t offset, std::int64_t length);
// Reads will jump about the file: the system should read no further ahead
// than asked.
void AnnounceRandomReads(std::int16_t handle);
// The first `length` bytes of the file `path` (a Linux path, as given) will
// be read soon; for a list of files read one after another. Returns true when
// the file's start was in the cache already (nothing was announced), so that
// a caller can stop announcing to a cache that holds everything.
bool AnnounceFileStart(const std::string& path, std::int64_t length);

// The DOS error number the file services report for the system error number
// `error` (errno), for a caller that opens files of its own and reports
// their failures as the services do.
std::int16_t DosErrorOf(int error);

// Whether MatchName matches every name against `pattern` ("*.*" and its
// like), so that a caller matching many names can skip the match.
bool PatternMatchesAll(const std::string& pattern);

}  // namespace dossupport
