// arcscan's run: examines each file named (and, with -r, each file in the
// directories named), lists the archives with their verdicts, reports the
// rest, and settles the exit status.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "options.h"
#include "output.h"

namespace scan {

constexpr const char* kProgram = "arcscan";

constexpr int kExitListed = 0;  // every archive examined is complete
constexpr int kExitFailed = 1;  // an archive damaged or unreadable, a file named that is none, a failed write
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM: the run stopped after the archive in hand

// Whether SIGINT or SIGTERM has come since the run began: the run stops
// after the archive in hand, whose records are finished.
bool RunInterrupted();

// The reason in words for a failed stat or open of a name (errno), as
// arcscan reports it.
std::string ReasonForErrno(int error);

// The reason in words for a DOS error number from IdentifyArchive or
// OpenArchiveAt on a file already known to be a regular file.
std::string ReasonForDosError(std::int16_t status);

// Where a name given by the user is found: as given when some file has
// exactly that name; else as DOS finds it (upper-cased, a-z matched without
// regard to case, and with a last component without "." tried with .ZIP,
// .LZH, .ARC, .PAK, .ZOO and .ARJ in that order). `info` is what stat says
// of `path`. Returns false, with `error` the errno of the name as given,
// when neither finds anything.
bool LocateName(const std::string& name, std::string& path, struct stat& info, int& error);

// How many workers examine files at once: -j, else one per processor
// online; one with --print.
std::size_t WorkersFor(const Options& options);

// Lists every archive of `options`; returns the exit status.
int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors);

}  // namespace scan
