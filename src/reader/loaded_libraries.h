// Private to the reader: the archive library (RAR member data, the kinds it
// walks) and the cabinet decompressor (CAB member data), opened on their
// first use from any thread. Only archives of those kinds need them, and a
// run that meets none never loads them. Each table holds the functions the
// reader calls, by their names without the library's prefix
// (archive_read_new as read_new).
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <mspack.h>

#include <string>

#define ARCHIVES_LIBARCHIVE_FUNCTIONS(F)                                                                     \
    F(read_new) F(read_free) F(read_open1) F(read_next_header) F(read_data) F(set_error) F(error_string)    \
    F(format) F(filter_bytes) F(filter_code) F(filter_count) F(filter_name)                                \
    F(read_set_callback_data) F(read_set_read_callback) F(read_set_seek_callback) F(read_set_skip_callback) \
    F(read_support_filter_bzip2) F(read_support_filter_gzip) F(read_support_filter_xz)                     \
    F(read_support_format_7zip) F(read_support_format_cpio) F(read_support_format_iso9660)                 \
    F(read_support_format_rar) F(read_support_format_rar5) F(read_support_format_raw)                      \
    F(read_support_format_tar)                                                                             \
    F(entry_filetype) F(entry_hardlink) F(entry_hardlink_utf8) F(entry_is_encrypted) F(entry_mode)         \
    F(entry_mtime) F(entry_mtime_is_set) F(entry_pathname) F(entry_pathname_utf8) F(entry_size)            \
    F(entry_size_is_set) F(entry_symlink) F(entry_symlink_utf8)

#define ARCHIVES_MSPACK_FUNCTIONS(F) F(create_cab_decompressor) F(destroy_cab_decompressor)

namespace archives {
namespace detail {

struct LibArchiveFunctions {
#define ARCHIVES_LIBARCHIVE_POINTER(name) decltype(&::archive_##name) name = nullptr;
    ARCHIVES_LIBARCHIVE_FUNCTIONS(ARCHIVES_LIBARCHIVE_POINTER)
#undef ARCHIVES_LIBARCHIVE_POINTER
};

struct MspackFunctions {
#define ARCHIVES_MSPACK_POINTER(name) decltype(&::mspack_##name) name = nullptr;
    ARCHIVES_MSPACK_FUNCTIONS(ARCHIVES_MSPACK_POINTER)
#undef ARCHIVES_MSPACK_POINTER
};

// The library's functions, loaded at the first call: nullptr when the
// library or one of its functions cannot be loaded, with the loader's words
// in `failure` (every call then gives the same).
const LibArchiveFunctions* LoadLibArchive(std::string& failure);
const MspackFunctions* LoadMspack(std::string& failure);

}  // namespace detail
}  // namespace archives
