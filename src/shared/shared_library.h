// The large libraries (the archive library, the cabinet decompressor,
// SQLite) are opened at their first use, not at the start of every run:
// relocating them and the libraries they bring took most of the time of a
// short run. Header-only and private: it is not installed with the library.
#pragma once

#include <dlfcn.h>

#include <string>

namespace shared {

// Opens the library by its SONAME for the rest of the process (its
// functions stay in use until the end); nullptr with the loader's words in
// `failure`.
inline void* OpenSharedLibrary(const char* soname, std::string& failure) {
    // Bound lazily, as a linked library is: binding at once every function
    // of the library and of those it brings costs far more than the few
    // functions called.
    void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* words = dlerror();
        failure = words != nullptr ? words : std::string(soname) + ": cannot be loaded";
    }
    return library;
}

// The library's function `name` into `function`: true; false with the
// loader's words in `failure`, which keeps the first failure's words.
template <class Function>
bool FindFunction(void* library, const char* name, Function*& function, std::string& failure) {
    dlerror();
    void* address = dlsym(library, name);
    if (address == nullptr) {
        const char* words = dlerror();
        if (failure.empty()) failure = words != nullptr ? words : std::string(name) + ": not found";
        return false;
    }
    // POSIX: an object pointer from dlsym converts to the function's pointer.
    function = reinterpret_cast<Function*>(address);
    return true;
}

}  // namespace shared
