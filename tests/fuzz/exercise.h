// What must hold for any file at all, checked by walking it in every way a
// caller can: shared by the fuzz target, its replay driver and the ordinary
// suite's byte-damage test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

// The names under which an input is walked, one per kind a name reaches:
// "X." and the kind's first extension (X.ZIP, X.LZH, X.ARC, X.ZOO, X.ARJ).
const std::vector<std::string>& KindNames();

// Walks the archive `name` (relative to the current directory, `fileSize`
// bytes long) with every pattern and buffer size, asks every detail at each
// entry, and lists it through the command's formatting, piped and on a
// terminal; then ExerciseFound. `variant` picks the second pattern. Returns
// "" when every rule held, otherwise the first broken one.
std::string ExerciseArchive(const std::string& name, std::int64_t fileSize, unsigned variant);

// ExerciseArchive's two halves: what depends on the name (the walks that
// OpenArchive picks by the extension, the listing), and what the content
// decides (recognition, the checked walks as every kind, arcscan's table and
// JSON), which a caller that writes one input under every name runs once.
std::string ExerciseNamed(const std::string& name, std::int64_t fileSize, unsigned variant);
std::string ExerciseFound(const std::string& name, std::int64_t fileSize, unsigned variant);

// The operations for any file alone: recognition by content, a walk with the
// verdict's checks where it points and as every kind, and every entry's full
// description, each with its rules. A tenth of ExerciseArchive's work per
// input, for the long runs.
std::string ExerciseContent(const std::string& name, std::int64_t fileSize);

}  // namespace fuzzing
