// arcscan's run: lists each archive named, reports those that cannot be
// listed, and settles the exit status.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "output.h"

namespace scan {

constexpr const char* kProgram = "arcscan";

constexpr int kExitListed = 0;
constexpr int kExitFailed = 1;  // an archive could not be opened or read, or a write failed
constexpr int kExitUsage = 2;

// The reason an archive could not be listed, from ExamineArchive's kind and status.
std::string FailureReason(std::int16_t kind, std::int16_t status);

// Lists every archive of `options`; returns the exit status.
int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors);

}  // namespace scan
