// The ring of decoded bytes and its delivery to the caller.
#include "window.h"

#include <algorithm>

namespace archives {
namespace detail {
namespace {

// At least this much room, so that small windows still decode in long runs
// between the caller's reads.
constexpr unsigned kMinimumRingBits = 16;

}  // namespace

RingDecoder::RingDecoder(ByteSource& source, const DecodeParams& params, unsigned windowBits, std::size_t maxRun,
                         unsigned char fill)
    : input_(source, params.storedSize), size_(params.originalSize), maxRun_(maxRun) {
    unsigned bits = std::max(windowBits + 1, kMinimumRingBits);
    // The undelivered bytes and a step must fit beside the window.
    while ((std::size_t{1} << bits) < (std::size_t{1} << windowBits) + 2 * (maxRun + kOvershoot)) ++bits;
    ringSize_ = std::size_t{1} << bits;
    mask_ = ringSize_ - 1;
    ring_.reset(new unsigned char[ringSize_ + maxRun_ + kOvershoot]);
    // Only the window's worth before the first byte is ever read before it
    // is written (and the slack after the ring, by a copy's overshoot).
    const std::size_t window = std::size_t{1} << windowBits;
    std::memset(ring_.get() + ringSize_ - window, fill, window + maxRun_ + kOvershoot);
}

std::size_t RingDecoder::Read(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (delivered_ == produced_) {
            if (produced_ >= size_ || Damaged() || Declined() || endedBeforeSize_) break;
            Produce();
            if (produced_ == size_ && !finished_ && !Damaged()) {
                finished_ = true;
                Finish();
            }
            if (delivered_ == produced_) {
                if (!Damaged() && !Declined() && !endedBeforeSize_) Fail(input_.Consumed(), "the decoder made no progress");
                break;
            }
        }
        const std::size_t at = static_cast<std::size_t>(delivered_) & mask_;
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>({produced_ - delivered_, size - done, ringSize_ - at}));
        std::memcpy(buffer + done, ring_.get() + at, count);
        done += count;
        delivered_ += count;
    }
    return done;
}

}  // namespace detail
}  // namespace archives
