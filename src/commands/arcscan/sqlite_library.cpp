#include "sqlite_library.h"

#include "shared/shared_library.h"

namespace scan {
namespace {

struct LoadedSqlite {
    SqliteFunctions functions;
    bool found = false;
    std::string failure;
};

const LoadedSqlite& TheLibrary() {
    static const LoadedSqlite loaded = [] {
        LoadedSqlite result;
        void* library = shared::OpenSharedLibrary(ARCSCAN_SQLITE_SONAME, result.failure);
        result.found = library != nullptr;
#define ARCSCAN_FIND(name) \
    result.found = result.found && shared::FindFunction(library, "sqlite3_" #name, result.functions.name, result.failure);
        ARCSCAN_SQLITE_FUNCTIONS(ARCSCAN_FIND)
#undef ARCSCAN_FIND
        return result;
    }();
    return loaded;
}

}  // namespace

bool LoadSqlite(std::string& failure) {
    const LoadedSqlite& loaded = TheLibrary();
    if (!loaded.found) failure = loaded.failure;
    return loaded.found;
}

const SqliteFunctions& Sqlite() { return TheLibrary().functions; }

}  // namespace scan
