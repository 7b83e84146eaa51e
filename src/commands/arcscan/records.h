// The records of a run as structures, for a sink that keeps them instead of
// rendering them as text (the catalogue). The table and JSON Lines render the
// same structures (format.h); a sink receives each file's records in the
// order JSON Lines gives them, with the start of each archive's listing
// marked, so that a sink can place its entries before the archive's verdict
// arrives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format.h"

namespace scan {

// A file examined, as the walk or the name found it on disk.
struct FileRecord {
    std::string path;  // the name as given, or the path found in a walk (bytes)
    bool statKnown = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool fromPipe = false;  // standard input copied from a pipe: nothing to compare on a later scan
};

// What a file added to the run beside its records: its counts, its lines
// on standard error and whether it fails the run. A later scan that takes
// the file's records over adds the same again.
struct FileOutcome {
    Tally tally;
    std::string messages;
    bool failed = false;
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Every record until FileEnds is about this file (a name that could not
    // be read too).
    virtual void FileBegins(const FileRecord& file) = 0;
    // An archive's entries follow. `inner`: for an archive inside an
    // archive, the members it lies in, outermost first; `parentEntry`: the
    // number (from 0) among the entries listed of the archive around it of
    // the one it lies in.
    virtual void ArchiveBegins(const std::vector<std::string>& inner, std::uint64_t parentEntry) = 0;
    virtual void EntryListed(const Entry& entry) = 0;
    // The archive record: after the entries of the archive begun, or alone
    // (a file that holds no archive, or could not be read).
    virtual void ArchiveConcluded(const ArchiveRecord& record) = 0;
    virtual void FileEnds(const FileOutcome& outcome) = 0;
};

}  // namespace scan
