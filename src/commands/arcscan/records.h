// The records of a run as structures, and the sinks that take them: the
// JSON Lines and the table on standard output with the messages on standard
// error (listing_sinks.h), and the catalogue.
// The examination makes each record once and hands it to every sink of the
// run; a sink receives each file's records in the order JSON Lines gives
// them, with the start and the end of each archive's listing marked, so that
// a sink can place its entries before the archive's verdict arrives.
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

// What a file added to the run beside its records: its counts and whether
// it fails the run. A later scan that takes the file's records over adds
// the same again.
struct FileOutcome {
    Tally tally;
    // Its messages as standard error showed them: the catalogue keeps them
    // from the message records, to show again when it takes the file over.
    std::string messages;
    bool failed = false;
};

// A message in its place among a file's records: a note beside a listing
// (an entry none matches, a description not shown, an inner archive not
// opened), or why a record is not complete.
struct MessageRecord {
    // What it is about: the file's name as given or found in a walk, a
    // file inside a CD image, an archive inside an archive as its shown
    // name ("A.ZIP > B.LZH").
    const std::string& place;
    const std::string& words;
};

// The run's counts, once every file's records are out (not after an
// interrupted run, nor a listing whose output failed).
struct SummaryRecord {
    const Tally& tally;
};

// An archive whose entries follow.
struct ArchiveStart {
    const std::string& archive;  // the file's name as given, or the path found in a walk
    // For an archive inside an archive, the members it lies in, outermost
    // first; `parentEntry`: the number (from 0) among the entries listed of
    // the archive around it of the one it lies in.
    const std::vector<std::string>& inner;
    std::uint64_t parentEntry;
    const archives::KindFacts& kind;
    std::int64_t offset;  // where the archive starts in the file
    bool opened;          // its walk began (an open that failed lists nothing)
    bool matchesOnly;     // in a walk with -p: only an archive with a match is shown
};

// What a listing adds up, for the lines that close a table.
struct ListingTotals {
    std::uint64_t original = 0;  // the sizes of the entries listed
    std::uint64_t stored = 0;
    std::uint64_t listed = 0;
    SizeTotals saved;            // of the entries whose both sizes are known
    DataCounts counts;           // --test
    bool noMatch = false;        // complete, with entries, none of which -p takes
};

// Where an archive record stands among the records.
enum class RecordPlace {
    kAfterListing,    // it closes the listing of an archive (or of a --print)
    kAlone,           // a file that holds no archive, or could not be read
    kWithAnotherFile  // a part of a set, listed with the set's last part
};

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Every record until FileEnds is about this file (a name that could not
    // be read too).
    virtual void FileBegins(const FileRecord& file) = 0;
    virtual void ArchiveBegins(const ArchiveStart& start) = 0;
    virtual void EntryListed(const Entry& entry) = 0;
    // The entries of the archive begun have all been listed; its record
    // (verdict and file facts settled) follows. Only the table shows this.
    virtual void ListingEnds(const ArchiveRecord& /*record*/, const ListingTotals& /*totals*/) {}
    // The archive record: after the entries of the archive begun, or alone.
    virtual void ArchiveConcluded(const ArchiveRecord& record, RecordPlace place) = 0;
    // After the records it follows, before those that follow it. Also
    // outside a file: about a list of names that could not be read.
    virtual void MessageReported(const MessageRecord& message) = 0;
    virtual void FileEnds(const FileOutcome& outcome) = 0;
};

}  // namespace scan
