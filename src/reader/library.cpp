#include "library.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

bool LibraryClient::Attach(const ArchiveFile& file, std::int64_t start) {
    file_ = file;
    start_ = start;
    position_ = 0;
    readFailed_ = false;
    const std::int64_t fileSize = file.sizeOf != nullptr ? file.sizeOf(file.handle) : -1;
    if (fileSize < start) return false;
    size_ = fileSize - start;
    buffer_.reset(new unsigned char[kReadPiece]);
    return true;
}

bool LibraryClient::SetCallbacks(const LibArchiveFunctions& library, struct archive* archive) {
    library_ = &library;
    return library.read_set_read_callback(archive, ReadPiece) == ARCHIVE_OK &&
           library.read_set_skip_callback(archive, SkipBytes) == ARCHIVE_OK &&
           library.read_set_seek_callback(archive, SeekTo) == ARCHIVE_OK &&
           library.read_set_callback_data(archive, this) == ARCHIVE_OK;
}

la_ssize_t LibraryClient::ReadPiece(struct archive* archive, void* client, const void** piece) {
    auto* self = static_cast<LibraryClient*>(client);
    *piece = self->buffer_.get();
    if (self->position_ >= self->size_) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kReadPiece, self->size_ - self->position_));
    const std::int64_t got = self->file_.readData == nullptr
                                 ? -1
                                 : self->file_.readData(self->file_.handle, self->start_ + self->position_,
                                                        self->buffer_.get(), want);
    if (got < 0) {
        self->readFailed_ = true;
        self->library_->set_error(archive, EIO, "read error");
        return ARCHIVE_FATAL;
    }
    self->position_ += got;
    return static_cast<la_ssize_t>(got);
}

la_int64_t LibraryClient::SkipBytes(struct archive* /*archive*/, void* client, la_int64_t request) {
    auto* self = static_cast<LibraryClient*>(client);
    const std::int64_t step = std::clamp<std::int64_t>(request, 0, self->size_ - self->position_);
    self->position_ += step;
    return step;
}

la_int64_t LibraryClient::SeekTo(struct archive* /*archive*/, void* client, la_int64_t offset, int whence) {
    auto* self = static_cast<LibraryClient*>(client);
    std::int64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = self->position_; break;
        case SEEK_END: base = self->size_; break;
        default: return ARCHIVE_FATAL;
    }
    // Within the archive's bytes only; both values lie below 2^63.
    if ((offset < 0 && -offset > base) || (offset > 0 && offset > self->size_ - base)) return ARCHIVE_FATAL;
    self->position_ = base + offset;
    return self->position_;
}

}  // namespace detail
}  // namespace archives
