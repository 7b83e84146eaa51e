// Buffered output to a file descriptor that notices every failed write.
#pragma once

#include <cstddef>
#include <string>

class BufferedOutput {
public:
    explicit BufferedOutput(int fd, std::size_t capacity = 64 * 1024);
    ~BufferedOutput();  // flushes what is left
    BufferedOutput(const BufferedOutput&) = delete;
    BufferedOutput& operator=(const BufferedOutput&) = delete;

    void Write(const char* data, std::size_t length);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Put(char c) {
        if (buffer_.size() >= capacity_) Flush();
        buffer_ += c;
    }
    // Writes out the buffer; false once any write has failed.
    bool Flush();
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }  // errno of the first failed write, or 0
    int Fd() const { return fd_; }

private:
    int fd_;
    std::size_t capacity_;
    std::string buffer_;
    int error_ = 0;
};
