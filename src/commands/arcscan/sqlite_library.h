// SQLite for the catalogue and its questions, opened when a run first needs
// it (a listing never does), from any thread. The table holds the functions
// arcscan calls, by their names without the library's prefix (sqlite3_step
// as step).
#pragma once

#include <sqlite3.h>

#include <string>

#define ARCSCAN_SQLITE_FUNCTIONS(F)                                                                       \
    F(open_v2) F(close) F(busy_timeout) F(errmsg) F(exec) F(free) F(last_insert_rowid)                    \
    F(prepare_v2) F(step) F(reset) F(finalize) F(clear_bindings)                                          \
    F(bind_blob) F(bind_int64) F(bind_null) F(bind_text)                                                  \
    F(column_blob) F(column_bytes) F(column_int64) F(column_text) F(column_type)                          \
    F(create_function) F(user_data) F(value_bytes) F(value_text) F(result_int)

namespace scan {

struct SqliteFunctions {
#define ARCSCAN_SQLITE_POINTER(name) decltype(&::sqlite3_##name) name = nullptr;
    ARCSCAN_SQLITE_FUNCTIONS(ARCSCAN_SQLITE_POINTER)
#undef ARCSCAN_SQLITE_POINTER
};

// Loads the library at the first call: true; false when it or one of its
// functions cannot be loaded, with the loader's words in `failure` (every
// call then gives the same).
bool LoadSqlite(std::string& failure);

// The functions, once LoadSqlite has given true.
const SqliteFunctions& Sqlite();

}  // namespace scan
