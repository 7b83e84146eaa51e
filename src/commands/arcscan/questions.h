// Questions a keeper asks of a catalogue (--find, --duplicates, --changes,
// --problems), answered from it without a scan, as text or JSON Lines.
#pragma once

#include "options.h"
#include "output.h"

namespace scan {

// Answers the question of `options` from its catalogue; returns the exit
// status.
int AnswerQuestion(const Options& options, BufferedOutput& out, BufferedOutput& errors);

}  // namespace scan
