#include "output.h"

#include <unistd.h>

#include <cerrno>

BufferedOutput::BufferedOutput(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
    buffer_.reserve(capacity_);
}

BufferedOutput::~BufferedOutput() { Flush(); }

void BufferedOutput::Write(const char* data, std::size_t length) {
    if (buffer_.size() + length > capacity_) Flush();
    if (length >= capacity_) {
        buffer_.append(data, length);
        Flush();
        return;
    }
    buffer_.append(data, length);
}

bool BufferedOutput::Flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
        ssize_t wrote = write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
        } else {
            done += static_cast<std::size_t>(wrote);
        }
    }
    // After a failure the rest is dropped: the caller reports it and stops.
    buffer_.clear();
    return error_ == 0;
}
