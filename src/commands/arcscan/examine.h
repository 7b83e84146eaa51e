// The examination: a file found by its content, its archives walked (and
// the archives inside them, and the files of a CD image), their data tested
// where asked; each unit made into records handed to the sinks. It knows no
// output format: the listing is a sink.
#pragma once

#include <cstdint>
#include <memory>

#include "catalogue.h"
#include "jobs.h"
#include "options.h"
#include "records.h"

namespace scan {

// A worker's: one unit after another, each one's records to the sinks
// (whose text goes into the unit's output) and its counts into the unit's
// result.
class Examiner {
public:
    virtual ~Examiner() = default;
    virtual void Run(const Task& task, Sink& sink, TaskResult& result) = 0;
    // The size of the file the last Run examined (0 where it had none).
    virtual std::uint64_t FileBytes() const = 0;
};

// `records`: a sink of the records as structures (the catalogue's), or
// null; `catalogue`: for the files it holds unchanged (--catalog), or null.
std::unique_ptr<Examiner> NewExaminer(const Options& options, std::unique_ptr<RecordSink> records, Catalogue* catalogue);

}  // namespace scan
