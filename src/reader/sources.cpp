// Sources of bytes a Reader reads besides files.
#include "archive_source.h"

#include "dossupport.h"
#include "filewindow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace archives {

std::shared_ptr<const Source> Source::OpenSibling(const std::string& /*name*/, std::int16_t& status) const {
    status = kStatusOk;
    return nullptr;
}

namespace {

// Bytes that stay the caller's, or that the source holds (`held`).
class MemoryBlock final : public Source {
public:
    MemoryBlock(const void* bytes, std::size_t size) : bytes_(static_cast<const unsigned char*>(bytes)), size_(size) {}
    explicit MemoryBlock(std::string held)
        : held_(std::move(held)), bytes_(reinterpret_cast<const unsigned char*>(held_.data())), size_(held_.size()) {}

    std::int64_t Size() const override { return static_cast<std::int64_t>(size_); }

    std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const override {
        if (offset < 0) return -1;
        if (static_cast<std::uint64_t>(offset) >= size_) return 0;
        const std::size_t count = std::min(size, size_ - static_cast<std::size_t>(offset));
        if (count != 0) std::memcpy(into, bytes_ + offset, count);
        return static_cast<std::int64_t>(count);
    }

private:
    std::string held_;
    const unsigned char* bytes_;
    std::size_t size_;
};

// A file open for reading, closed with the source: an unnamed temporary
// file (no folder), or a file opened by its name, whose siblings are the
// files of its folder.
class DescriptorFile final : public Source {
public:
    DescriptorFile(int fd, std::int64_t size, std::string folder = std::string())
        : fd_(fd), size_(size), folder_(std::move(folder)) {}
    ~DescriptorFile() override { close(fd_); }
    DescriptorFile(const DescriptorFile&) = delete;
    DescriptorFile& operator=(const DescriptorFile&) = delete;

    std::int64_t Size() const override { return size_; }

    std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const override {
        if (offset < 0) return -1;
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = pread(fd_, into + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return done == 0 ? -1 : static_cast<std::int64_t>(done);
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

    std::shared_ptr<const Source> OpenSibling(const std::string& name, std::int16_t& status) const override {
        status = kStatusOk;
        if (folder_.empty()) return nullptr;
        std::string path;
        if (!platform::SiblingPath(folder_, name, path)) {
            status = dossupport::kErrorPathNotFound;
            return nullptr;
        }
        return FileSource(path, status);
    }

private:
    int fd_;
    std::int64_t size_;
    std::string folder_;
};

// A file no name reaches, in TMPDIR (else /tmp): gone when closed.
int OpenUnnamedFile() {
    const char* directory = std::getenv("TMPDIR");
    const std::string folder = directory != nullptr && *directory != '\0' ? directory : "/tmp";
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = folder + "/archives-member-XXXXXX";
    const int named = mkstemp(&name[0]);
    if (named >= 0) unlink(name.c_str());
    return named;
}

}  // namespace

MemberSpool::~MemberSpool() {
    if (fd_ >= 0) close(fd_);
}

bool MemberSpool::Take(const unsigned char* bytes, std::size_t size) {
    if (failed_) return false;
    if (fd_ < 0 && held_.size() + size <= memoryBound_) {
        held_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    if (fd_ < 0) {
        fd_ = OpenUnnamedFile();
        if (fd_ < 0 || !Write(reinterpret_cast<const unsigned char*>(held_.data()), held_.size())) {
            failed_ = true;
            return false;
        }
        std::string().swap(held_);
    }
    if (!Write(bytes, size)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool MemberSpool::Write(const unsigned char* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = write(fd_, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
        written_ += static_cast<std::int64_t>(put);
    }
    return true;
}

std::shared_ptr<const Source> MemberSpool::Finish() {
    if (failed_) return nullptr;
    if (fd_ < 0) return MemorySource(std::move(held_));
    const int fd = fd_;
    fd_ = -1;
    return std::make_shared<DescriptorFile>(fd, written_);
}

std::shared_ptr<const Source> MemorySource(const void* bytes, std::size_t size) {
    return std::make_shared<MemoryBlock>(bytes, size);
}

std::shared_ptr<const Source> MemorySource(std::string bytes) { return std::make_shared<MemoryBlock>(std::move(bytes)); }

std::int64_t SourceStream::Read(unsigned char* into, std::size_t size) {
    const std::int64_t got = source_->ReadAt(position_, into, size);
    if (got > 0) position_ += got;
    return got;
}

std::shared_ptr<const Source> FileSource(const std::string& fileName, std::int16_t& status) {
    const int fd = platform::OpenForReading(fileName, status);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        status = platform::DosErrorFromErrno(errno);
        close(fd);
        return nullptr;
    }
    return std::make_shared<DescriptorFile>(fd, static_cast<std::int64_t>(info.st_size), platform::FolderOf(fileName));
}

}  // namespace archives
