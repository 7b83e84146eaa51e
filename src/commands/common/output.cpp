// Buffered output to a file descriptor that notices every failed write.
#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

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

bool BufferedOutput::Flush() {
    WriteOut(buffer_.get(), used_);
    // After a failure the rest is dropped: the caller reports it and stops.
    used_ = 0;
    return error_ == 0;
}

void BufferedOutput::WriteOut(const char* data, std::size_t length) {
    std::size_t done = 0;
    while (error_ == 0 && done < length) {
        ssize_t wrote = write(fd_, data + done, length - done);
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
