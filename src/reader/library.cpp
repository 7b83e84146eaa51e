#include "library.h"

namespace archives {
namespace detail {

std::mutex& LibraryHeaderLock() {
    static std::mutex lock;
    return lock;
}

Utf8Names::Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8);
}

Utf8Names::~Utf8Names() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
}

}  // namespace detail
}  // namespace archives
