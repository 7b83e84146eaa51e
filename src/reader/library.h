// Private to the reader: what every read through libarchive shares (RAR
// member data, and the kinds the library walks itself).
#pragma once

#include <locale.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "formats.h"
#include "loaded_libraries.h"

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

// An archive's bytes, from `start` to its file's end, as the library's
// client: the read, skip and seek callbacks, over the walk's file.
class LibraryClient {
public:
    // False when the file's size cannot be told or lies before `start`.
    bool Attach(const ArchiveFile& file, std::int64_t start);
    // The walk's file as it is now (the walk may have moved since Attach).
    void Refresh(const ArchiveFile& file) { file_ = file; }
    // The callbacks set on `archive`, this client as their data; false when
    // the library refuses them.
    bool SetCallbacks(const LibArchiveFunctions& library, struct archive* archive);

    std::int64_t Start() const { return start_; }
    std::int64_t Size() const { return size_; }
    // A read of the file failed: the library's words then are not the reason.
    bool ReadFailed() const { return readFailed_; }

private:
    static constexpr std::size_t kReadPiece = 64 * 1024;
    static la_ssize_t ReadPiece(struct archive* archive, void* client, const void** piece);
    static la_int64_t SkipBytes(struct archive* archive, void* client, la_int64_t request);
    static la_int64_t SeekTo(struct archive* archive, void* client, la_int64_t offset, int whence);

    const LibArchiveFunctions* library_ = nullptr;
    ArchiveFile file_{};
    std::int64_t start_ = 0;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;  // from start_
    std::unique_ptr<unsigned char[]> buffer_;
    bool readFailed_ = false;
};

}  // namespace detail
}  // namespace archives
