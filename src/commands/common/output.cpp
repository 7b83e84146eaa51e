// Buffered output to a file descriptor that notices every failed write.
#include "output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

// The last of the first `written` bytes of `pieces`.
char LastWrittenByte(const struct iovec* pieces, std::size_t written) {
    for (;; ++pieces) {
        if (written <= pieces->iov_len) return static_cast<const char*>(pieces->iov_base)[written - 1];
        written -= pieces->iov_len;
    }
}

}  // namespace

BufferedOutput::BufferedOutput(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity > 0 ? capacity : 1), buffer_(new char[capacity_]) {}

BufferedOutput::~BufferedOutput() { Flush(); }

void BufferedOutput::WriteLong(const char* data, std::size_t length) {
    // What does not fit goes out after the buffer; a piece as large as the
    // buffer goes out directly.
    if (length > capacity_ - used_) Flush();
    if (length >= capacity_) {
        WriteOut(data, length);
        return;
    }
    std::memcpy(buffer_.get() + used_, data, length);
    used_ += length;
}

void BufferedOutput::WriteGathered(const struct iovec* pieces, std::size_t count) {
    Flush();
    while (error_ == 0 && count != 0) {
        const int most = count < static_cast<std::size_t>(IOV_MAX) ? static_cast<int>(count) : IOV_MAX;
        if (foot_ != nullptr) foot_->BeforeWrite();
        const ssize_t wrote = writev(fd_, pieces, most);
        if (foot_ != nullptr) foot_->AfterWrite(wrote > 0 && LastWrittenByte(pieces, static_cast<std::size_t>(wrote)) == '\n');
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        // The pieces written whole go; the rest of one written in part goes
        // out alone.
        std::size_t left = static_cast<std::size_t>(wrote);
        while (count != 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count != 0 && left != 0) {
            WriteOut(static_cast<const char*>(pieces->iov_base) + left, pieces->iov_len - left);
            ++pieces;
            --count;
        }
    }
}

bool BufferedOutput::Flush() {
    WriteOut(buffer_.get(), used_);
    // After a failure the rest is dropped: the caller reports it and stops.
    used_ = 0;
    return error_ == 0;
}

void BufferedOutput::WriteOut(const char* data, std::size_t length) {
    std::size_t done = 0;
    while (error_ == 0 && done < length) {
        if (foot_ != nullptr) foot_->BeforeWrite();
        ssize_t wrote = write(fd_, data + done, length - done);
        if (foot_ != nullptr) foot_->AfterWrite(wrote > 0 && data[done + static_cast<std::size_t>(wrote) - 1] == '\n');
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<std::size_t>(wrote);
        }
    }
}

bool FlushOrReport(BufferedOutput& out, BufferedOutput& errors, const char* program) {
    if (out.Flush()) return true;
    errors.Write(std::string(program) + ": write error: " + std::strerror(out.Error()) + "\n");
    errors.Flush();
    return false;
}
