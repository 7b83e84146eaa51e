// The arcdir command: lists every member name of one archive, side by side in
// 16-column fields.
#pragma once

#include <string>
#include <vector>

#include "output.h"

namespace listing {

constexpr int kExitListed = 0;
constexpr int kExitCannotOpen = 1;  // also a failed write to standard output
constexpr int kExitNoName = 2;

constexpr const char* kNoNameMessage = "Please specify the name of an archive.\r\n";
constexpr const char* kCannotOpenMessage = "Unable to open specified archive.\r\n";

// The command tail as DOS would hold it: the arguments joined by blanks.
std::string CommandTail(const std::vector<std::string>& arguments);

// The archive name in a command tail: leading blanks and tabs skipped, then
// trailing and leading blanks and NULs removed. Nothing else is parsed.
std::string ArchiveNameFromTail(const std::string& tail);

// One name in its 16-column field: the name (its first 12 bytes when longer,
// or when the length is -1), then 16 - length blanks. On a terminal, bytes
// outside printable ASCII are shown as their DOS glyphs.
void WriteNameField(BufferedOutput& out, const std::string& buffer, int length, bool toTerminal);

// Lists the archive named in `tail` on `out`; returns the exit status.
// Messages for a failed write go to `errors`.
int RunListing(const std::string& tail, BufferedOutput& out, bool toTerminal, BufferedOutput& errors);

}  // namespace listing
