#include "loaded_libraries.h"

#include "shared/shared_library.h"

namespace archives {
namespace detail {
namespace {

template <class Functions>
struct Loaded {
    Functions functions;
    bool found = false;
    std::string failure;
};

}  // namespace

const LibArchiveFunctions* LoadLibArchive(std::string& failure) {
    static const Loaded<LibArchiveFunctions> loaded = [] {
        Loaded<LibArchiveFunctions> result;
        void* library = shared::OpenSharedLibrary(ARCHIVES_LIBARCHIVE_SONAME, result.failure);
        result.found = library != nullptr;
#define ARCHIVES_FIND(name) \
    result.found = result.found && shared::FindFunction(library, "archive_" #name, result.functions.name, result.failure);
        ARCHIVES_LIBARCHIVE_FUNCTIONS(ARCHIVES_FIND)
#undef ARCHIVES_FIND
        return result;
    }();
    if (!loaded.found) failure = loaded.failure;
    return loaded.found ? &loaded.functions : nullptr;
}

const MspackFunctions* LoadMspack(std::string& failure) {
    static const Loaded<MspackFunctions> loaded = [] {
        Loaded<MspackFunctions> result;
        void* library = shared::OpenSharedLibrary(ARCHIVES_MSPACK_SONAME, result.failure);
        result.found = library != nullptr;
#define ARCHIVES_FIND(name) \
    result.found = result.found && shared::FindFunction(library, "mspack_" #name, result.functions.name, result.failure);
        ARCHIVES_MSPACK_FUNCTIONS(ARCHIVES_FIND)
#undef ARCHIVES_FIND
        return result;
    }();
    if (!loaded.found) failure = loaded.failure;
    return loaded.found ? &loaded.functions : nullptr;
}

}  // namespace detail
}  // namespace archives
