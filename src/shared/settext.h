// Setting a std::string to given bytes for every entry of a walk: the
// reader's names and method labels.
// Header-only and private: it is not installed with the library.
#pragma once

#include <cstddef>
#include <string>

namespace shared {

// Makes `text` the `length` bytes at `bytes`, as assign does, at about half
// the cost of the general replace that assign goes through.
inline void SetText(std::string& text, const char* bytes, std::size_t length) {
    text.clear();
    text.append(bytes, length);
}

}  // namespace shared
