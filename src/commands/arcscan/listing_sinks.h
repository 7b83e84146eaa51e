// The listing on standard output: JSON Lines or the table, each a sink of
// the records the examination makes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jobs.h"
#include "options.h"
#include "records.h"

namespace scan {

// A sink that renders the records as text into a unit's output.
class ListingSink : public RecordSink {
public:
    // The output of the unit examined from now on.
    void Into(Sink* out) { out_ = out; }

protected:
    Sink* out_ = nullptr;
};

// The listing the options ask for: JSON Lines with --json, the table unless
// the records go to the catalogue alone; null then.
std::unique_ptr<ListingSink> NewListingSink(const Options& options);

// An archive's name in words and tables: the file's, and for an archive
// inside an archive the members it lies in after it ("A.ZIP > B.LZH").
std::string ShownName(const std::string& archive, const std::vector<std::string>& inner);

}  // namespace scan
