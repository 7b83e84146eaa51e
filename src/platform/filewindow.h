// Private to the platform layer and the reader: one open file read through a
// read-ahead window, with 0-based 64-bit positions and reads of any size.
//
// Each object is its own file: nothing is shared between two of them, so
// different objects may be used from different threads at once (one object
// from one thread at a time). The DOS services keep their handle table of
// these; the reader holds one per open archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "archive_source.h"

namespace platform {

// The DOS error number for a system error number (dossupport::DosErrorOf
// gives it to callers).
std::int16_t DosErrorFromErrno(int error);

// Opens the file `name` names for reading, as the DOS services find it: the
// name as given (up to its first NUL) when it exists, else ignoring the case
// of a-z. Only regular files open. Returns the descriptor, or -1 with the
// DOS error number in `dosError`.
int OpenForReading(const std::string& name, std::int16_t& dosError);

// The folder a file name lies in ("." for a bare name).
std::string FolderOf(const std::string& fileName);
// The path of the file `name` beside the files of `folder`: false when
// `name` is no bare file name (empty, ".", "..", or holding a '/' or a
// '\\'), which a set's header must not use to reach another folder.
bool SiblingPath(const std::string& folder, const std::string& name, std::string& path);

class WindowedFile {
public:
    // The read-ahead window; a read that runs on past it refills it whole.
    static constexpr std::size_t kWindowSize = 64 * 1024;

    WindowedFile() = default;
    ~WindowedFile() { Close(); }
    WindowedFile(const WindowedFile&) = delete;
    WindowedFile& operator=(const WindowedFile&) = delete;
    WindowedFile(WindowedFile&& other) noexcept { TakeFrom(other); }
    WindowedFile& operator=(WindowedFile&& other) noexcept {
        if (this != &other) {
            Close();
            TakeFrom(other);
        }
        return *this;
    }

    // Reads `fd` from now on, from position 0; closes it on Close only when
    // `owned` (a caller's descriptor stays the caller's). `size`: the file's
    // size when the caller has asked already (fstat), else -1.
    void Attach(int fd, bool owned, std::int64_t size = -1);
    // Reads `source` instead of a file (a block of memory, a member of
    // another archive): the same reads, no descriptor, no hints.
    void Attach(std::shared_ptr<const archives::Source> source);
    // Another window on the same file or source (the descriptor not owned
    // by it), for a second walk beside this one.
    WindowedFile Another() const;
    // The file was opened by `fileName`: its siblings are the files of that
    // name's folder (OpenSibling). Kept until the next Attach or Close.
    void KnowFolderOf(const std::string& fileName) {
        if (!fileName.empty()) folder_ = FolderOf(fileName);
    }
    // Source::OpenSibling for this file: through the source read, else from
    // the folder known; none for a descriptor whose name is not known.
    std::shared_ptr<const archives::Source> OpenSibling(const std::string& name, std::int16_t& status) const;
    void Close();
    bool IsOpen() const { return fd_ >= 0 || source_ != nullptr; }
    int Descriptor() const { return fd_; }

    std::int64_t Position() const { return position_; }
    void Seek(std::int64_t position) { position_ = position; }

    // Up to `size` bytes at the position into `into`, through the window (a
    // read longer than the window goes straight to the file); the position
    // moves past what came. Returns how many came (fewer only at the end of
    // the file), or -1 for a failed read (LastError says why).
    std::int64_t Read(unsigned char* into, std::size_t size) {
        // The reader's header block inside the window, its common read: a
        // copy of fixed size and no call.
        if (size == kHeaderReadSize && position_ >= windowStart_ &&
            position_ - windowStart_ + static_cast<std::int64_t>(kHeaderReadSize) <=
                static_cast<std::int64_t>(windowLength_)) {
            std::memcpy(into, window_.get() + (position_ - windowStart_), kHeaderReadSize);
            lastReadAt_ = position_;
            position_ += static_cast<std::int64_t>(kHeaderReadSize);
            return static_cast<std::int64_t>(kHeaderReadSize);
        }
        return ReadThroughWindow(into, size);
    }

    // Up to `size` bytes at the 0-based `offset`, straight from the file:
    // neither the window nor the position is touched. Returns how many came,
    // or -1 for a failed read or no open file.
    std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const;

    // The file's size in bytes, or -1: asked once, then kept (a file that
    // changes while it is read can only give other bytes).
    std::int64_t Size() const;

    // Hints for slow devices (see dossupport.h: IsCached, AnnounceRead,
    // AnnounceRandomReads).
    bool IsCached(std::int64_t offset, std::int64_t length) const;
    void AnnounceRead(std::int64_t offset, std::int64_t length) const;
    void AnnounceRandomReads() const;

    // The system's error number of the last failed read.
    int LastError() const { return lastError_; }

private:
    static constexpr std::size_t kHeaderReadSize = 128;

    std::int64_t ReadThroughWindow(unsigned char* into, std::size_t size);
    // Up to `length` bytes at `offset` from the file or the source, as
    // ReadFully tells; -1 (errno set) when the first read fails.
    std::int64_t Fill(unsigned char* into, std::size_t length, std::int64_t offset, bool& metEnd) const;
    void TakeFrom(WindowedFile& other) noexcept;
    // Whether the window holds the `length` bytes at `offset`.
    bool WindowHolds(std::int64_t offset, std::int64_t length) const {
        return window_ && offset >= windowStart_ && length <= static_cast<std::int64_t>(windowLength_) &&
               offset - windowStart_ <= static_cast<std::int64_t>(windowLength_) - length;
    }

    static constexpr std::int64_t kSizeNotAsked = -2;

    int fd_ = -1;
    bool owned_ = false;
    std::shared_ptr<const archives::Source> source_;  // read instead of fd_ when set
    std::string folder_;  // where the file's siblings lie; empty: not known
    std::int64_t position_ = 0;
    std::unique_ptr<unsigned char[]> window_;
    std::int64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    bool windowReachesEnd_ = false;  // the fill that made the window met the end of the file
    std::int64_t lastReadAt_ = -1;   // where the previous read began
    int lastError_ = 0;
    mutable std::int64_t size_ = kSizeNotAsked;  // Size()'s answer, once asked
};

}  // namespace platform
