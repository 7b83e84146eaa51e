// Buffered output to a file descriptor that notices every failed write.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

struct iovec;

// A line shown at the foot of a terminal (a progress line) that output to
// the same terminal must not run into: each write is bracketed by
// BeforeWrite (which clears the line) and AfterWrite (told whether the
// write left the cursor at the start of a line, where the line may be
// drawn again).
class TerminalFoot {
public:
    virtual void BeforeWrite() = 0;
    virtual void AfterWrite(bool atLineStart) = 0;

protected:
    ~TerminalFoot() = default;
};

class BufferedOutput {
public:
    explicit BufferedOutput(int fd, std::size_t capacity = 64 * 1024);
    ~BufferedOutput();  // flushes what is left
    BufferedOutput(const BufferedOutput&) = delete;
    BufferedOutput& operator=(const BufferedOutput&) = delete;

    // A listing writes two short pieces per entry: those only copy.
    void Write(const char* data, std::size_t length) {
        if (length < capacity_ - used_) {
            std::memcpy(buffer_.get() + used_, data, length);
            used_ += length;
        } else {
            WriteLong(data, length);
        }
    }
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    void Put(char c) { Write(&c, 1); }
    // Room in the buffer for up to `most` bytes, written there in place and
    // then kept by Commit (no copy); null where the buffer cannot hold
    // them, or the output has failed (then Write).
    char* Reserve(std::size_t most) {
        if (most > capacity_ - used_ && (most > capacity_ || !Flush())) return nullptr;
        return buffer_.get() + used_;
    }
    // Keeps what was written from Reserve's pointer up to `end`.
    void Commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.get()); }
    // Writes out the buffer, then `count` pieces in order, from where they
    // lie (no copy); a failure is kept as a failed Write's is.
    void WriteGathered(const struct iovec* pieces, std::size_t count);
    // Writes out the buffer; false once any write has failed.
    bool Flush();
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }  // errno of the first failed write, or 0
    // The foot line of the terminal this output writes to, or null (none).
    void SetFoot(TerminalFoot* foot) { foot_ = foot; }

private:
    void WriteLong(const char* data, std::size_t length);
    void WriteOut(const char* data, std::size_t length);

    int fd_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
    TerminalFoot* foot_ = nullptr;
};

// Flushes `out`; when any write to it failed, reports "PROGRAM: write error:
// REASON" on `errors` and returns false.
bool FlushOrReport(BufferedOutput& out, BufferedOutput& errors, const char* program);
