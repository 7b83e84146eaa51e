// The listing: JSON Lines or the table on standard output, the messages
// and the run's summary on standard error, each a sink of the records the
// examination makes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs.h"
#include "options.h"
#include "output.h"
#include "records.h"

namespace scan {

// A sink that renders the records as text: each file's into its unit's
// output, the summary into the run's own at the end. This one shows the
// messages and the summary alone, on standard error (the listing of a run
// whose records go to the catalogue alone); the table and JSON Lines show
// the records too.
class ListingSink : public RecordSink {
public:
    explicit ListingSink(const Options& options) : options_(options) {}

    // The output of the unit examined from now on.
    void Into(Sink* out) { out_ = out; }

    void FileBegins(const FileRecord& /*file*/) override {}
    void ArchiveBegins(const ArchiveStart& /*start*/) override {}
    void EntryListed(const Entry& /*entry*/) override {}
    void ArchiveConcluded(const ArchiveRecord& /*record*/, RecordPlace /*place*/) override {}
    // A line on standard error, after the standard output written before it.
    void MessageReported(const MessageRecord& message) override;
    void FileEnds(const FileOutcome& /*outcome*/) override {}

    // The lines an earlier scan wrote for a file the catalogue holds
    // unchanged, as they were written then.
    void MessagesKept(const std::string& lines);

    // The run's summary, into the run's outputs once every file's are
    // written; false when standard output could not take it.
    virtual bool RunEnds(const SummaryRecord& summary, BufferedOutput& out, BufferedOutput& errors);

protected:
    const Options& options_;
    Sink* out_ = nullptr;
};

// The listing the options ask for: JSON Lines with --json, the table unless
// the records go to the catalogue alone (then the messages alone).
std::unique_ptr<ListingSink> NewListingSink(const Options& options);

// An archive's name in words and tables: the file's, and for an archive
// inside an archive the members it lies in after it ("A.ZIP > B.LZH").
std::string ShownName(const std::string& archive, const std::vector<std::string>& inner);

}  // namespace scan
