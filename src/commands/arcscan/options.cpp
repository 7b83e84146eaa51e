// arcscan's command line.
#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "format.h"
#include "questions.h"
#include "run.h"

#ifndef ARCHIVES_VERSION
#define ARCHIVES_VERSION "unknown"
#endif

namespace scan {
namespace {

void Usage(BufferedOutput& to) {
    to.Write(
        "Usage: arcscan [OPTIONS] ARCHIVE...\n"
        "       arcscan [OPTIONS] -r DIRECTORY...\n"
        "       arcscan [OPTIONS] --files-from LIST\n"
        "       arcscan --catalog FILE --find PATTERN|--duplicates|--changes|--problems\n"
        "List the entries of ZIP, LZH, ARC, PAK, ZOO, ARJ, RAR, ACE, HA, HYP, SQZ,\n"
        "UC2 and CAB archives and of squeezed files with their sizes, method,\n"
        "date, time and check value, and say of each archive whether it is\n"
        "complete, damaged or unreadable.\n"
        "\n"
        "  -p, --pattern PATTERN  list only entries whose path, or its last\n"
        "                         component, matches PATTERN: * any characters,\n"
        "                         ? one, [a-z] one of a set; letters in either\n"
        "                         case (FILE_ID.DIZ, '*.txt', 'docs/*'); given\n"
        "                         more than once, any of them\n"
        "      --json             one JSON object per entry, one per archive\n"
        "                         with its verdict, and after more than one file\n"
        "                         a summary (JSON Lines)\n"
        "  -t, --test             decode every entry's data and test its check\n"
        "                         value; a bad member makes the archive damaged\n"
        "      --describe         show the archive's comment and its members' in\n"
        "                         the table (JSON has them always), and the text\n"
        "                         of its FILE_ID.DIZ (else DESC.SDI) in both\n"
        "      --print PATTERN    write the data of the entries whose path matches\n"
        "                         PATTERN (as -p does) to standard output, in\n"
        "                         place of the listing; on a terminal, control\n"
        "                         codes and code page 437 bytes are shown as\n"
        "                         glyphs; a CRC error is reported and gives\n"
        "                         exit status 1\n"
        "      --nested[=DEPTH]   list the archives inside archives too (found by\n"
        "                         their content, decoded from their members), to\n"
        "                         DEPTH levels down (default 8); with --test\n"
        "                         their members are tested\n"
        "      --nested-budget N  decode at most N bytes of members per file to\n"
        "                         look inside (default 4G; K, M, G suffixes)\n"
        "  -r, --recursive        walk the directories named; a file in them that\n"
        "                         holds no archive gets a record (not an archive)\n"
        "                         when its name or its start says archive, or it\n"
        "                         is a part of a split archive; others are skipped\n"
        "  -a, --all              a record for every file walked\n"
        "      --hash             the SHA-256 of each whole file in its record\n"
        "      --catalog FILE     keep the records in the SQLite catalogue FILE\n"
        "                         (made when new), not as a table; with --json\n"
        "                         as JSON Lines too; a file unchanged since an\n"
        "                         earlier scan into FILE (path, size, mtime,\n"
        "                         inode) is not read again: its records stand\n"
        "      --rescan-all       with --catalog, read every file again\n"
        "      --find PATTERN     with --catalog, no scan: the members whose path\n"
        "                         matches PATTERN (as -p), with their archives\n"
        "      --duplicates       with --catalog, no scan: members with the same\n"
        "                         SHA-256 (--test), else the same size and CRC\n"
        "      --changes          with --catalog, no scan: files new, changed,\n"
        "                         vanished and verdicts changed in the last scan\n"
        "      --problems         with --catalog, no scan: damaged and unreadable\n"
        "                         archives, and members not checked, and why\n"
        "      --files-from LIST  read names from the file LIST (- for standard\n"
        "                         input), one per line (a CR before the line end\n"
        "                         is dropped); each archive's records are out\n"
        "                         before the next name is read\n"
        "  -0, --null             names in LIST end with a NUL byte, not a line end\n"
        "  -j, --jobs N           examine N files at once (default: one per\n"
        "                         processor); the output is the same, in the\n"
        "                         same order\n"
        "  -q, --quiet            no notes and no summary on standard error\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "The kind of each archive comes from its content, whatever its name; an\n"
        "archive after a program (self-extracting) is found too. A name is opened\n"
        "as given; only when no file has that name is it upper-cased, matched\n"
        "without regard to case and, without a \".\", tried with .ZIP, .LZH, .ARC,\n"
        ".PAK, .ZOO and .ARJ.\n"
        "An ARCHIVE of - is read from standard input. On SIGINT or SIGTERM the\n"
        "archive in hand is finished and the run stops.\n"
        "Exit status: 0 every archive complete; 1 an archive damaged or unreadable,\n"
        "a file named that is not an archive, or a failed write; 2 a usage error;\n"
        "130 interrupted.\n");
}

int UsageError(BufferedOutput& errors, const std::string& problem) {
    errors.Write(std::string(kProgram) + ": " + problem + "\nTry 'arcscan --help' for more information.\n");
    errors.Flush();
    return kExitUsage;
}

}  // namespace

int Main(int argc, char** argv, BufferedOutput& out, BufferedOutput& errors) {
    enum {
        kOptionJson = 256,
        kOptionVersion,
        kOptionFilesFrom,
        kOptionHash,
        kOptionPrint,
        kOptionDescribe,
        kOptionNested,
        kOptionNestedBudget,
        kOptionCatalog,
        kOptionRescanAll,
        kOptionFind,
        kOptionDuplicates,
        kOptionChanges,
        kOptionProblems
    };
    static const option kLongOptions[] = {
        {"pattern", required_argument, nullptr, 'p'},
        {"json", no_argument, nullptr, kOptionJson},
        {"recursive", no_argument, nullptr, 'r'},
        {"test", no_argument, nullptr, 't'},
        {"print", required_argument, nullptr, kOptionPrint},
        {"describe", no_argument, nullptr, kOptionDescribe},
        {"all", no_argument, nullptr, 'a'},
        {"hash", no_argument, nullptr, kOptionHash},
        {"files-from", required_argument, nullptr, kOptionFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"jobs", required_argument, nullptr, 'j'},
        {"nested", optional_argument, nullptr, kOptionNested},
        {"nested-budget", required_argument, nullptr, kOptionNestedBudget},
        {"catalog", required_argument, nullptr, kOptionCatalog},
        {"rescan-all", no_argument, nullptr, kOptionRescanAll},
        {"find", required_argument, nullptr, kOptionFind},
        {"duplicates", no_argument, nullptr, kOptionDuplicates},
        {"changes", no_argument, nullptr, kOptionChanges},
        {"problems", no_argument, nullptr, kOptionProblems},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kOptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;
    optind = 1;
    // The option getopt_long stopped at: a long one as written, a short one by its letter.
    const auto offending = [&] {
        const std::string element = optind > 1 ? argv[optind - 1] : "";
        if (element.rfind("--", 0) == 0) return TerminalSafe(optopt != 0 ? element.substr(0, element.find('=')) : element);
        return TerminalSafe(std::string("-") + static_cast<char>(optopt));
    };
    for (;;) {
        const int option = getopt_long(argc, argv, ":p:hr0qtaj:", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'p':
                options.patterns.Add(optarg);
                break;
            case kOptionJson:
                options.json = true;
                break;
            case 'r':
                options.recursive = true;
                break;
            case 't':
                options.test = true;
                break;
            case kOptionPrint:
                options.print.Add(optarg);
                break;
            case kOptionDescribe:
                options.describe = true;
                break;
            case 'a':
                options.all = true;
                break;
            case kOptionHash:
                options.hash = true;
                break;
            case kOptionFilesFrom:
                if (*optarg == '\0') return UsageError(errors, "option '--files-from' needs a file name");
                options.filesFrom = optarg;
                break;
            case '0':
                options.nulSeparated = true;
                break;
            case 'j': {
                // A count from 1; more workers than this gain nothing and cost memory.
                constexpr unsigned long kMostJobs = 1024;
                char* end = nullptr;
                errno = 0;
                const unsigned long jobs = *optarg >= '0' && *optarg <= '9' ? std::strtoul(optarg, &end, 10) : 0;
                if (end == nullptr || *end != '\0' || errno != 0 || jobs == 0 || jobs > kMostJobs) {
                    // The option's own element: the one before a value given apart.
                    const char* element = optarg == argv[optind - 1] && optind >= 2 ? argv[optind - 2] : argv[optind - 1];
                    const bool longForm = std::strncmp(element, "--", 2) == 0;
                    return UsageError(errors, std::string("option '") + (longForm ? "--jobs" : "-j") +
                                                  "' needs a number from 1 to " + std::to_string(kMostJobs));
                }
                options.jobs = jobs;
                break;
            }
            case kOptionNested: {
                constexpr unsigned long kDeepest = 64;
                if (optarg == nullptr) {
                    options.nestedDepth = Options::kDefaultNestedDepth;
                    break;
                }
                char* end = nullptr;
                errno = 0;
                const unsigned long depth = *optarg >= '0' && *optarg <= '9' ? std::strtoul(optarg, &end, 10) : 0;
                if (end == nullptr || *end != '\0' || errno != 0 || depth == 0 || depth > kDeepest) {
                    return UsageError(errors, "option '--nested' needs a depth from 1 to " + std::to_string(kDeepest));
                }
                options.nestedDepth = static_cast<unsigned>(depth);
                break;
            }
            case kOptionNestedBudget: {
                char* end = nullptr;
                errno = 0;
                unsigned long long bytes = *optarg >= '0' && *optarg <= '9' ? std::strtoull(optarg, &end, 10) : 0;
                unsigned shift = 0;
                if (end != nullptr && (*end == 'K' || *end == 'k')) shift = 10;
                if (end != nullptr && (*end == 'M' || *end == 'm')) shift = 20;
                if (end != nullptr && (*end == 'G' || *end == 'g')) shift = 30;
                if (shift != 0) ++end;
                if (end == nullptr || *end != '\0' || errno != 0 || bytes > (~0ull >> shift)) {
                    return UsageError(errors, "option '--nested-budget' needs a number of bytes (K, M or G after it)");
                }
                options.nestedBudget = bytes << shift;
                break;
            }
            case kOptionCatalog:
                if (*optarg == '\0') return UsageError(errors, "option '--catalog' needs a file name");
                options.catalog = optarg;
                break;
            case kOptionRescanAll:
                options.rescanAll = true;
                break;
            case kOptionFind:
            case kOptionDuplicates:
            case kOptionChanges:
            case kOptionProblems: {
                const Question asked = option == kOptionFind         ? Question::kFind
                                       : option == kOptionDuplicates ? Question::kDuplicates
                                       : option == kOptionChanges    ? Question::kChanges
                                                                     : Question::kProblems;
                if (options.question != Question::kNone && options.question != asked) {
                    return UsageError(errors, "one question at a time: --find, --duplicates, --changes or --problems");
                }
                options.question = asked;
                if (asked == Question::kFind) options.find.Add(optarg);
                break;
            }
            case 'q':
                options.quiet = true;
                break;
            case 'h':
                Usage(out);
                return FlushOrReport(out, errors, kProgram) ? kExitListed : kExitFailed;
            case kOptionVersion:
                out.Write(std::string(kProgram) + " " + ARCHIVES_VERSION + "\n");
                return FlushOrReport(out, errors, kProgram) ? kExitListed : kExitFailed;
            case ':':
                return UsageError(errors, "option '" + offending() + "' needs an argument");
            default:
                // A known long option given a value it does not take.
                if (optopt != 0 && std::strncmp(argv[optind - 1], "--", 2) == 0) {
                    return UsageError(errors, "option '" + offending() + "' takes no argument");
                }
                return UsageError(errors, "unknown option '" + offending() + "'");
        }
    }
    if (options.question != Question::kNone) {
        // A question is answered from the catalogue alone: nothing is scanned.
        if (options.catalog.empty()) return UsageError(errors, "a question needs --catalog");
        if (optind < argc || !options.filesFrom.empty()) return UsageError(errors, "a question takes no names: nothing is scanned");
        const struct {
            bool given;
            const char* name;
        } scanOptions[] = {{options.test, "--test"}, {!options.patterns.Empty(), "--pattern"}, {options.all, "--all"},
                           {options.hash, "--hash"}, {options.describe, "--describe"}, {options.nestedDepth != 0, "--nested"},
                           {options.rescanAll, "--rescan-all"}, {!options.print.Empty(), "--print"}, {options.recursive, "-r"}};
        for (const auto& scanOption : scanOptions) {
            if (scanOption.given) return UsageError(errors, std::string("a question cannot go with '") + scanOption.name + "'");
        }
        return AnswerQuestion(options, out, errors);
    }
    if (optind >= argc && options.filesFrom.empty()) return UsageError(errors, "no archive named");
    if (options.rescanAll && options.catalog.empty()) return UsageError(errors, "option '--rescan-all' needs --catalog");
    if (options.nulSeparated && options.filesFrom.empty()) return UsageError(errors, "option '-0' needs --files-from");
    if (!options.print.Empty()) {
        // Printing takes standard output for the members' data.
        const struct {
            bool given;
            const char* name;
        } listingOptions[] = {{options.json, "--json"}, {options.test, "--test"}, {!options.patterns.Empty(), "--pattern"},
                              {options.all, "--all"}, {options.hash, "--hash"},
                              {options.describe, "--describe"}, {options.nestedDepth != 0, "--nested"},
                              {!options.catalog.empty(), "--catalog"}};
        for (const auto& listing : listingOptions) {
            if (listing.given) return UsageError(errors, std::string("option '--print' cannot go with '") + listing.name + "'");
        }
    }
    options.terminal = isatty(STDOUT_FILENO) != 0;
    options.archives.assign(argv + optind, argv + argc);
    for (int i = 1; i < optind; ++i) options.words += (i == 1 ? "" : " ") + std::string(argv[i]);
    if (options.filesFrom == "-" && std::find(options.archives.begin(), options.archives.end(), "-") != options.archives.end()) {
        return UsageError(errors, "standard input cannot hold both the list of names and an archive");
    }
    return RunScan(options, out, errors);
}

std::string RecordOptions(const Options& options) {
    std::string words;
    const auto add = [&](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    if (options.test) add("--test");
    if (options.hash) add("--hash");
    if (options.describe) add("--describe");
    if (options.all) add("--all");
    if (options.nestedDepth != 0) {
        add("--nested=" + std::to_string(options.nestedDepth));
        add("--nested-budget=" + std::to_string(options.nestedBudget));
    }
    if (!options.patterns.Empty()) add("-p " + options.patterns.Text());
    return words;
}

const char* VersionText() { return ARCHIVES_VERSION; }

}  // namespace scan
