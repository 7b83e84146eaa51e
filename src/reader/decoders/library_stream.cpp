// The loop shared by the decoders over zlib, libbz2 and liblzma.
#include "library_stream.h"

#include <algorithm>

namespace archives {
namespace detail {
namespace {

// zlib and libbz2 count in 32-bit units.
constexpr std::size_t kLargestAsk = std::size_t{1} << 30;

}  // namespace

std::size_t LibraryStreamDecoder::Read(unsigned char* buffer, std::size_t size) {
    if (Damaged() || Declined() || finished_) return 0;
    if (!started_) {
        started_ = true;
        if (!Start()) return 0;
    }
    if (left_ == 0) return Finish();
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(std::min(size, kLargestAsk), left_));
    window_.out = buffer;
    window_.outLeft = ask;
    while (window_.outLeft > 0 && Step()) {
    }
    const std::size_t got = ask - window_.outLeft;
    left_ -= got;
    return got;
}

bool LibraryStreamDecoder::FirstBytes(std::size_t count) {
    const unsigned char* next = nullptr;
    std::size_t available = 0;
    if (!input_.Fill(next, available) || available < count) {
        Fail(input_.Taken(), "the data ends early");
        return false;
    }
    window_.in = next;
    window_.inLeft = available;
    return true;
}

bool LibraryStreamDecoder::Step() {
    if (window_.inLeft == 0) {
        const unsigned char* next = nullptr;
        std::size_t available = 0;
        if (input_.Fill(next, available)) {
            window_.in = next;
            window_.inLeft = available;
        }
    }
    const std::size_t inBefore = window_.inLeft;
    const std::size_t outBefore = window_.outLeft;
    switch (Run(window_)) {
        case Outcome::kEnded:
            ended_ = true;
            return false;
        case Outcome::kStopped:
            return false;
        case Outcome::kGoesOn:
            break;
    }
    // A library may give output without taking input, and take input
    // without giving output; neither, and there is no more to come.
    if (window_.inLeft == inBefore && window_.outLeft == outBefore) {
        Fail(Consumed(), inBefore == 0 ? "the data ends early" : invalidWords_);
        return false;
    }
    return true;
}

std::size_t LibraryStreamDecoder::Finish() {
    finished_ = true;
    unsigned char spare[64];
    while (!ended_ && !Damaged()) {
        window_.out = spare;
        window_.outLeft = sizeof spare;
        const bool more = Step();
        if (window_.outLeft != sizeof spare) return Fail(Consumed(), "more data than the header declares");
        if (!more) break;
    }
    return 0;
}

}  // namespace detail
}  // namespace archives
