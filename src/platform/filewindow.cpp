// One open file read through a read-ahead window.
//
// Reads are served from the window, so that a walk's position query, seek
// and 128-byte read cost no system call while they stay inside it. For a
// file that does not change while it is read, every read brings what a plain
// read would: the same bytes, the same short reads at the end of the file. A
// file that changes meanwhile can only give other bytes, never a crash (which
// is why the window is read with pread and not mapped: a page beyond a
// truncation would raise SIGBUS). pread also leaves a descriptor's own offset
// alone, so that a caller's descriptor may be shared.
#include "filewindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dossupport.h"
#include "names.h"

namespace platform {
namespace {

// A read after a long jump fills only a sector: an archive of large members
// would otherwise copy a whole window per header and use 128 bytes of it
// (512 bytes took a third of the system time of 4 KiB on 2,000 such jumps).
constexpr std::size_t kJumpReadSize = 512;

// Reads up to `length` bytes at `offset`, retrying partial reads, until the
// end of the file: a read that brings nothing, or one that ends where the
// file's size `end` (-1: not known) says it does, which spares the read at
// the end that could only bring nothing. `metEnd` tells whether the reading
// stopped there, not at a failed read. Returns the bytes read, or -1 when
// the first read fails.
ssize_t ReadFully(int fd, unsigned char* into, std::size_t length, std::int64_t offset, std::int64_t end, bool& metEnd) {
    std::size_t done = 0;
    metEnd = false;
    while (done < length) {
        ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (got == 0) {
            metEnd = true;
            break;
        }
        done += static_cast<std::size_t>(got);
        if (done < length && offset + static_cast<std::int64_t>(done) == end) {
            metEnd = true;
            break;
        }
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::int16_t DosErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return dossupport::kErrorFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return dossupport::kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return dossupport::kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
            return dossupport::kErrorAccessDenied;
        default:
            return dossupport::kErrorGeneralFailure;
    }
}

int OpenForReading(const std::string& name, std::int16_t& dosError) {
    dosError = 0;
    if (name.empty()) {
        dosError = dossupport::kErrorFileNotFound;
        return -1;
    }
    const int fd = dossupport::detail::OpenResolved(name);
    if (fd < 0) dosError = DosErrorFromErrno(errno);
    return fd;
}

std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

bool SiblingPath(const std::string& folder, const std::string& name, std::string& path) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return false;
    }
    path = folder == "/" ? "/" + name : folder + "/" + name;
    return true;
}

std::shared_ptr<const archives::Source> WindowedFile::OpenSibling(const std::string& name, std::int16_t& status) const {
    status = 0;
    if (source_ != nullptr) return source_->OpenSibling(name, status);
    if (fd_ < 0 || folder_.empty()) return nullptr;
    std::string path;
    if (!SiblingPath(folder_, name, path)) {
        status = dossupport::kErrorPathNotFound;
        return nullptr;
    }
    return archives::FileSource(path, status);
}

void WindowedFile::Attach(int fd, bool owned, std::int64_t size) {
    Close();
    fd_ = fd;
    owned_ = owned;
    size_ = size >= 0 ? size : kSizeNotAsked;
}

void WindowedFile::Attach(std::shared_ptr<const archives::Source> source) {
    Close();
    source_ = std::move(source);
}

WindowedFile WindowedFile::Another() const {
    WindowedFile other;
    if (source_ != nullptr) {
        other.Attach(source_);
    } else if (fd_ >= 0) {
        other.Attach(fd_, false, size_ >= 0 ? size_ : -1);
    }
    other.folder_ = folder_;
    return other;
}

std::int64_t WindowedFile::Fill(unsigned char* into, std::size_t length, std::int64_t offset, bool& metEnd) const {
    if (source_ == nullptr) return ReadFully(fd_, into, length, offset, Size(), metEnd);
    metEnd = false;
    std::size_t done = 0;
    while (done < length) {
        const std::int64_t got = source_->ReadAt(offset + static_cast<std::int64_t>(done), into + done, length - done);
        if (got < 0) {
            if (done == 0) {
                errno = EIO;
                return -1;
            }
            break;
        }
        if (got == 0) {
            metEnd = true;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    const std::int64_t size = Size();
    if (size >= 0 && offset + static_cast<std::int64_t>(done) >= size) metEnd = true;
    return static_cast<std::int64_t>(done);
}

void WindowedFile::Close() {
    source_.reset();
    folder_.clear();
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
    owned_ = false;
    position_ = 0;
    windowStart_ = 0;
    windowLength_ = 0;
    windowReachesEnd_ = false;
    lastReadAt_ = -1;
    lastError_ = 0;
    size_ = kSizeNotAsked;
}

void WindowedFile::TakeFrom(WindowedFile& other) noexcept {
    source_ = std::move(other.source_);
    folder_ = std::move(other.folder_);
    other.folder_.clear();
    fd_ = other.fd_;
    owned_ = other.owned_;
    position_ = other.position_;
    // The windows' storage is swapped: a file moved into one kept for the
    // next leaves that one's storage behind, for the file after it.
    window_.swap(other.window_);
    windowStart_ = other.windowStart_;
    windowLength_ = other.windowLength_;
    windowReachesEnd_ = other.windowReachesEnd_;
    lastReadAt_ = other.lastReadAt_;
    lastError_ = other.lastError_;
    size_ = other.size_;
    other.size_ = kSizeNotAsked;
    other.fd_ = -1;
    other.owned_ = false;
    other.windowLength_ = 0;
    other.windowStart_ = 0;
    other.windowReachesEnd_ = false;
    other.position_ = 0;
    other.lastReadAt_ = -1;
}

std::int64_t WindowedFile::ReadThroughWindow(unsigned char* into, std::size_t size) {
    if (!IsOpen()) {
        lastError_ = EBADF;
        return -1;
    }
    if (size == 0) return 0;
    std::size_t delivered = 0;
    if (size > kWindowSize) {
        bool metEnd = false;
        const std::int64_t got = Fill(into, size, position_, metEnd);
        if (got < 0) {
            lastError_ = errno;
            return -1;
        }
        delivered = static_cast<std::size_t>(got);
    } else {
        const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(windowLength_);
        const bool inside = window_ && position_ >= windowStart_ && position_ <= windowEnd;
        std::size_t available = inside ? static_cast<std::size_t>(windowEnd - position_) : 0;
        // Past the end of the file the window met, a read brings nothing.
        const bool pastEnd = window_ && windowReachesEnd_ && position_ >= windowEnd;
        if (!pastEnd && (!inside || (available < size && !windowReachesEnd_))) {
            // A file the window holds whole is read whole, once: one read
            // for a small archive's recognition, headers, directory and
            // comments. Otherwise reading that runs on past the window, or
            // hops less than a window from the previous read, gets a whole
            // window; a longer jump a block.
            const std::int64_t fileSize = Size();
            const bool whole = fileSize >= 0 && fileSize <= std::int64_t{kWindowSize} && position_ < fileSize;
            const std::int64_t hop = position_ - lastReadAt_;
            const bool runsOn = inside || (lastReadAt_ >= 0 && hop > 0 && hop < std::int64_t{kWindowSize});
            const std::int64_t fillAt = whole ? 0 : position_;
            const std::size_t fill = whole || runsOn ? kWindowSize : std::max(kJumpReadSize, size);
            if (!window_) window_.reset(new unsigned char[kWindowSize]);
            bool metEnd = false;
            const std::int64_t got = Fill(window_.get(), fill, fillAt, metEnd);
            if (got < 0) {
                windowLength_ = 0;
                lastError_ = errno;
                return -1;
            }
            windowStart_ = fillAt;
            windowLength_ = static_cast<std::size_t>(got);
            windowReachesEnd_ = metEnd;
            const std::int64_t end = windowStart_ + static_cast<std::int64_t>(windowLength_);
            available = position_ < end ? static_cast<std::size_t>(end - position_) : 0;
        }
        lastReadAt_ = position_;
        delivered = std::min(size, available);
        if (delivered != 0) std::memcpy(into, window_.get() + (position_ - windowStart_), delivered);
    }
    position_ += static_cast<std::int64_t>(delivered);
    return static_cast<std::int64_t>(delivered);
}

std::int64_t WindowedFile::ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const {
    if (!IsOpen() || offset < 0) return -1;
    if (size == 0) return 0;
    // What the window holds is not read again.
    if (WindowHolds(offset, static_cast<std::int64_t>(size))) {
        std::memcpy(into, window_.get() + (offset - windowStart_), size);
        return static_cast<std::int64_t>(size);
    }
    bool metEnd = false;
    const std::int64_t got = Fill(into, size, offset, metEnd);
    return got < 0 ? -1 : got;
}

std::int64_t WindowedFile::Size() const {
    if (size_ != kSizeNotAsked) return size_;
    if (source_ != nullptr) return size_ = source_->Size();
    if (fd_ < 0) return -1;
    struct stat info {};
    if (fstat(fd_, &info) != 0) return -1;
    size_ = static_cast<std::int64_t>(info.st_size);
    return size_;
}

bool WindowedFile::IsCached(std::int64_t offset, std::int64_t length) const {
    // A source is memory, or decodes on demand: no device to wait for.
    if (source_ != nullptr) return true;
    if (fd_ < 0 || offset < 0 || length <= 0) return false;
    // Bytes read already: those the window holds, and from there on none
    // past the end of the file when the window met it.
    if (WindowHolds(offset, length) || (window_ && windowReachesEnd_ && offset >= windowStart_)) return true;
    // A read that must not wait: it brings what the cache holds and fails
    // with EAGAIN where the device would be needed.
    constexpr std::int64_t kProbeSize = 64 * 1024;
    std::unique_ptr<unsigned char[]> probe(new unsigned char[kProbeSize]);
    for (std::int64_t done = 0; done < length;) {
        iovec piece = {probe.get(), static_cast<std::size_t>(std::min(kProbeSize, length - done))};
        const ssize_t got = preadv2(fd_, &piece, 1, static_cast<off_t>(offset + done), RWF_NOWAIT);
        if (got < 0 && errno == EINTR) continue;
        // A system that cannot tell (no RWF_NOWAIT) counts as cached: a
        // hint would cost a cached archive the reading of its directory.
        if (got < 0) return errno != EAGAIN;
        if (got == 0) return true;  // the end of the file, which waits for nothing
        done += got;
        if (static_cast<std::size_t>(got) < piece.iov_len) {
            // Short: the end of the file, or the cache holds only a part.
            const std::int64_t fileSize = Size();
            return fileSize >= 0 && offset + done >= fileSize;
        }
    }
    return true;
}

void WindowedFile::AnnounceRead(std::int64_t offset, std::int64_t length) const {
    if (fd_ < 0 || offset < 0 || length <= 0 || WindowHolds(offset, length)) return;
    posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

void WindowedFile::AnnounceRandomReads() const {
    if (fd_ < 0) return;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
}

}  // namespace platform
