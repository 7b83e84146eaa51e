// Private to the platform layer: how a DOS name finds its file.
#pragma once

#include <string>

namespace dossupport {
namespace detail {

// Opens the regular file a DOS name names, for reading only: the name as
// given (up to its first NUL) when it exists, else the first file whose
// components match it when the case of a-z is ignored. Never blocks on a
// FIFO. Returns the descriptor, or -1 with errno set (EACCES for a file
// that is not a regular one).
int OpenResolved(const std::string& name);

}  // namespace detail
}  // namespace dossupport
