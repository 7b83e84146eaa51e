// The arcscan command: lists the entries of one or more archives with their
// details, as a table per archive or as JSON Lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

namespace scan {

constexpr int kExitListed = 0;
constexpr int kExitFailed = 1;  // an archive could not be opened or read, or a write failed
constexpr int kExitUsage = 2;

struct Options {
    std::string pattern = "*.*";
    bool json = false;
    std::vector<std::string> archives;
};

// One entry as the reader describes it.
struct Entry {
    std::string name;  // the whole name, in the DOS character set unless nameIsUtf8
    bool nameIsUtf8 = false;  // a ZIP name flagged as UTF-8
    std::uint32_t originalSize = 0;
    std::uint32_t storedSize = 0;
    std::string method;  // the label, trailing blanks removed
    std::int16_t year = 0, month = 0, day = 0;
    std::int16_t hour = 0, minute = 0, second = 0;
    std::uint32_t crc = 0;
    int crcDigits = 8;  // 4 for the kinds with a 16-bit check value
};

// Text for JSON strings: DOS bytes as their code page 437 glyphs (00h as
// \u0000), or UTF-8 bytes (command-line names, ZIP names flagged as UTF-8) as
// they are, a byte that is not UTF-8 as U+FFFD and the control characters
// U+0000-U+001F and U+007F-U+009F escaped.
void AppendJsonDosText(std::string& out, const std::string& bytes);
void AppendJsonUtf8Text(std::string& out, const std::string& text);

// A command-line name made safe for a terminal: control codes and bytes that
// are not UTF-8 become "?".
std::string TerminalSafe(const std::string& text);

// A UTF-8 entry name for the table: control characters and bytes that are
// not UTF-8 become U+FFFD.
std::string TerminalUtf8(const std::string& text);

// One JSON Lines record, with its line end.
std::string EntryJson(const std::string& archive, const char* kindName, const Entry& entry);

// The saving 1 - stored/original as a whole percentage ("0%" for nothing
// stored), at most 6 columns: below -999% it reads "<-999%".
std::string SavingText(std::uint64_t original, std::uint64_t stored);

// Table rows, each with its line end.
std::string TableHeader(const std::string& archive, const char* kindTitle);
std::string TableRow(const Entry& entry);
std::string TableTotals(std::uint64_t original, std::uint64_t stored, std::uint64_t entries);

// The reason an archive could not be listed, from ExamineArchive's kind and status.
std::string FailureReason(std::int16_t kind, std::int16_t status);

// Lists every archive of `options`; returns the exit status.
int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors);

// The whole command: parses the command line, then lists.
int Main(int argc, char** argv, BufferedOutput& out, BufferedOutput& errors);

}  // namespace scan
