// DOS file services on Linux: a table of open files by handle, each read
// through a read-ahead window (filewindow.h), so that the reader's per-entry
// position query, seek and 128-byte read cost no system call while they stay
// inside the window.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "dossupport.h"
#include "filewindow.h"
#include "names.h"

namespace dossupport {
namespace {

using detail::OpenResolved;
using platform::DosErrorFromErrno;
using OpenRecord = platform::WindowedFile;

// The open files, indexed by handle (the descriptor, which the system keeps
// small): the DOS services' one table, for their own callers in one thread
// (the reader holds its files itself). A caller asks about one handle many
// times in a row, so the record last found is kept beside them. (At
// namespace scope, since a function-local static costs a guard check on each
// use.)
struct OpenFileTable {
    std::vector<std::unique_ptr<OpenRecord>> records;
    std::int16_t lastHandle = 0;
    OpenRecord* last = nullptr;
};

OpenFileTable openFiles;

OpenRecord* FindOpenIndexed(std::int16_t handle) {
    if (handle <= 0 || static_cast<std::size_t>(handle) >= openFiles.records.size()) return nullptr;
    OpenRecord* record = openFiles.records[static_cast<std::size_t>(handle)].get();
    if (record != nullptr) {
        openFiles.lastHandle = handle;
        openFiles.last = record;
    }
    return record;
}

inline OpenRecord* FindOpen(std::int16_t handle) {
    if (openFiles.last != nullptr && openFiles.lastHandle == handle) return openFiles.last;
    return FindOpenIndexed(handle);
}

}  // namespace

std::int16_t FileExists(const std::string& name) {
    if (name.empty()) return 0;
    int fd = OpenResolved(name);
    if (fd < 0) return 0;
    close(fd);
    return -1;
}

void OpenFile(const std::string& name, std::int16_t /*access*/, std::int16_t /*share*/, std::int16_t& handle,
              std::int16_t& status) {
    // Read-only whatever the access value; Linux has no share modes.
    if (name.empty()) {
        status = kErrorFileNotFound;
        return;
    }
    int fd = OpenResolved(name);
    if (fd < 0) {
        handle = 0;
        status = DosErrorFromErrno(errno);
        return;
    }
    if (fd == 0) {
        // Standard input was closed; 0 would read as "no file", so move it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        int error = errno;
        close(fd);
        if (moved < 0) {
            handle = 0;
            status = DosErrorFromErrno(error);
            return;
        }
        fd = moved;
    }
    if (fd > INT16_MAX) {
        close(fd);
        handle = 0;
        status = kErrorTooManyOpenFiles;
        return;
    }
    handle = static_cast<std::int16_t>(fd);
    auto& records = openFiles.records;
    if (records.size() <= static_cast<std::size_t>(handle)) records.resize(static_cast<std::size_t>(handle) + 1);
    records[static_cast<std::size_t>(handle)].reset(new OpenRecord);
    records[static_cast<std::size_t>(handle)]->Attach(fd, true);
    status = 0;
}

void ReadBlock(std::int16_t handle, std::string& buffer, std::int16_t& count, std::int16_t& status) {
    if (buffer.empty()) return;
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) {
        count = 0;
        status = kErrorInvalidHandle;
        return;
    }
    // A DOS read moves at most what a 16-bit signed count can report.
    const std::size_t wanted = std::min<std::size_t>(buffer.size(), INT16_MAX);
    const std::int64_t got = file->Read(reinterpret_cast<unsigned char*>(&buffer[0]), wanted);
    if (got < 0) {
        count = 0;
        status = DosErrorFromErrno(file->LastError());
        return;
    }
    const auto delivered = static_cast<std::size_t>(got);
    count = static_cast<std::int16_t>(delivered);
    status = delivered < buffer.size() ? kShortRead : 0;
}

void SeekTo(std::int16_t handle, const std::int32_t& position) {
    OpenRecord* file = FindOpen(handle);
    // DOS refuses a move before the start of the file; errors are not reported.
    if (file == nullptr || position < 1) return;
    file->Seek(static_cast<std::int64_t>(position) - 1);
}

void CurrentPosition(std::int16_t handle, std::int32_t& position) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) return;
    // DOS file pointers are 32 bits wide; the reader never walks past them.
    position = static_cast<std::int32_t>(static_cast<std::uint32_t>(file->Position() + 1));
}

void SeekToLong(std::int16_t handle, std::int64_t position) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr || position < 1) return;
    file->Seek(position - 1);
}

void CurrentPositionLong(std::int16_t handle, std::int64_t& position) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) return;
    position = file->Position() + 1;
}

void CloseFile(std::int16_t handle) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) return;
    file->Close();
    if (openFiles.last == file) openFiles.last = nullptr;
    openFiles.records[static_cast<std::size_t>(handle)].reset();
}

bool IsCached(std::int16_t handle, std::int64_t offset, std::int64_t length) {
    OpenRecord* file = FindOpen(handle);
    return file != nullptr && file->IsCached(offset, length);
}

void AnnounceRead(std::int16_t handle, std::int64_t offset, std::int64_t length) {
    if (OpenRecord* file = FindOpen(handle)) file->AnnounceRead(offset, length);
}

void AnnounceRandomReads(std::int16_t handle) {
    if (OpenRecord* file = FindOpen(handle)) file->AnnounceRandomReads();
}

std::int16_t DosErrorOf(int error) { return DosErrorFromErrno(error); }

bool AnnounceFileStart(const std::string& path, std::int64_t length) {
    if (path.empty() || length <= 0) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    bool cached = false;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // The first byte without waiting: there when the start is cached.
        char first = 0;
        iovec piece = {&first, 1};
        const ssize_t got = preadv2(fd, &piece, 1, 0, RWF_NOWAIT);
        cached = got == 1 || (got == 0 && info.st_size == 0) || (got < 0 && errno != EAGAIN);
        if (!cached) posix_fadvise(fd, 0, static_cast<off_t>(length), POSIX_FADV_WILLNEED);
    }
    close(fd);
    return cached;
}

}  // namespace dossupport
