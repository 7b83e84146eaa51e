// Private to the reader: what every read through libarchive shares (RAR
// member data, and the kinds the library walks itself).
#pragma once

#include <locale.h>

#include <mutex>

namespace archives {
namespace detail {

// The library turns DOS times into times with mktime, which resets the C
// library's time zone (tzset) under a lock of that library's own, one that
// ThreadSanitizer cannot see: it reports Readers in several threads as
// racing there. Every header read through the library takes this lock, so
// that they never meet; data is read without it.
std::mutex& LibraryHeaderLock();

// The library turns names stored as UTF-16 (RAR, 7z) into the thread's
// multibyte text; the commands run in the C locale, where no name beyond
// ASCII survives. Each call into the library runs with UTF-8 as this
// thread's character type, and the thread's own locale comes back after it
// (uselocale: no other thread sees it).
class Utf8Names {
public:
    Utf8Names();
    ~Utf8Names();
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace detail
}  // namespace archives
