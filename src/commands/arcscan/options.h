// arcscan's command line: options as getopt_long reads them, --help and
// --version, and usage errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "pattern.h"

namespace scan {

// A question asked of a catalogue in place of a scan.
enum class Question { kNone, kFind, kDuplicates, kChanges, kProblems };

struct Options {
    PathPatterns patterns;      // -p: none lists every entry
    bool json = false;
    bool recursive = false;     // -r: directories named are walked
    bool all = false;           // --all: every file walked gets a record
    bool hash = false;          // --hash: the SHA-256 of every file with a record
    bool quiet = false;         // -q: no notes, no summary
    bool test = false;          // -t: every entry's data decoded and its check value tested
    bool describe = false;      // --describe: comments in the table, FILE_ID.DIZ read
    PathPatterns print;         // --print: the entries whose data goes to standard output
    bool terminal = false;      // standard output is a terminal (--print shows text safely, comments their colours)
    bool nulSeparated = false;  // -0: the --files-from list is NUL-separated
    std::string filesFrom;      // --files-from: a file of names ("-": standard input); empty: none
    std::size_t jobs = 0;       // -j: files examined at once; 0: one per processor online
    // --nested[=DEPTH]: archives inside archives listed, to DEPTH levels
    // below the file's own; 0: not looked into.
    unsigned nestedDepth = 0;
    static constexpr unsigned kDefaultNestedDepth = 8;
    // --nested-budget BYTES: the most member data decoded to look inside,
    // per file on disk.
    std::uint64_t nestedBudget = kDefaultNestedBudget;
    static constexpr std::uint64_t kDefaultNestedBudget = 4ull << 30;
    std::vector<std::string> archives;
    // --catalog FILE: the records written into this SQLite catalogue too;
    // empty: none.
    std::string catalog;
    bool rescanAll = false;
    Question question = Question::kNone;
    PathPatterns find;  // --find: the members' patterns  // --rescan-all: files unchanged since an earlier scan read again
    // The options as given, in words (a catalogue's scans keep them).
    std::string words;
};

// The options that shape the records, in words: a catalogue takes a
// file's records over from an earlier scan only when these are the same.
std::string RecordOptions(const Options& options);

// The program's version.
const char* VersionText();

// The whole command: parses the command line, then lists (RunScan).
// Returns the exit status.
int Main(int argc, char** argv, BufferedOutput& out, BufferedOutput& errors);

}  // namespace scan
