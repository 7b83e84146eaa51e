// arcscan's command line.
#include "options.h"

#include <getopt.h>

#include <cstring>

#include "format.h"
#include "run.h"

#ifndef ARCHIVES_VERSION
#define ARCHIVES_VERSION "unknown"
#endif

namespace scan {
namespace {

void Usage(BufferedOutput& to) {
    to.Write(
        "Usage: arcscan [OPTIONS] ARCHIVE...\n"
        "List the entries of ZIP, LZH, ARC, PAK, ZOO and ARJ archives with their\n"
        "sizes, method, date, time and check value.\n"
        "\n"
        "  -p, --pattern PATTERN  list only entries whose names match the 8.3\n"
        "                         PATTERN, with * and ? (default *.*)\n"
        "      --json             one JSON object per entry (JSON Lines)\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "An ARCHIVE without a \".\" is tried with .ZIP, .LZH, .ARC, .PAK, .ZOO and .ARJ.\n"
        "Exit status: 0 every archive listed; 1 an archive could not be opened or\n"
        "read, or a write failed; 2 a usage error.\n");
}

int UsageError(BufferedOutput& errors, const std::string& problem) {
    errors.Write(std::string(kProgram) + ": " + problem + "\nTry 'arcscan --help' for more information.\n");
    errors.Flush();
    return kExitUsage;
}

}  // namespace

int Main(int argc, char** argv, BufferedOutput& out, BufferedOutput& errors) {
    enum { kOptionJson = 256, kOptionVersion };
    static const option kLongOptions[] = {
        {"pattern", required_argument, nullptr, 'p'},
        {"json", no_argument, nullptr, kOptionJson},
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
        const int option = getopt_long(argc, argv, ":p:h", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'p':
                options.pattern = optarg;
                break;
            case kOptionJson:
                options.json = true;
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
    if (optind >= argc) return UsageError(errors, "no archive named");
    options.archives.assign(argv + optind, argv + argc);
    return RunScan(options, out, errors);
}

}  // namespace scan
