// The two stages: the first stage's bytes staged in a buffer, then copied or
// expanded by the run-length stage into the ring.
#include "staged.h"

#include <algorithm>
#include <cstring>

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kRepeatMark = 0x90;
constexpr std::size_t kLongestRun = 254;  // 90h FFh after one byte: 254 more

}  // namespace

StagedDecoder::StagedDecoder(ByteSource& source, const DecodeParams& params, bool runLengths)
    : RingDecoder(source, params, 0, kLongestRun, 0),
      runLengths_(runLengths),
      stage_(new unsigned char[kStageSize]) {}

void StagedDecoder::Produce() {
    const std::uint64_t limit = Limit();
    while (produced_ < limit) {
        if (stageAt_ == stageEnd_) {
            stageAt_ = stageEnd_ = 0;
            if (!DecodeStage()) {
                if (Damaged()) return;
                if (StageEndEndsMember() && !repeatNext_) {
                    EndBeforeSize();
                } else {
                    Fail(StageInput(), "the data ends early");
                }
                return;
            }
            if (stageEnd_ == 0) {
                Fail(StageInput(), "the decoder made no progress");
                return;
            }
        }
        if (!runLengths_) {
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(stageEnd_ - stageAt_, limit - produced_));
            PutBytes(stage_.get() + stageAt_, count);
            stageAt_ += count;
            continue;
        }
        if (!ExpandRuns(limit)) return;
    }
}

// The staged bytes through the run-length stage, until they or the room run
// out; in locals, since a byte stored through the ring may alias any member.
bool StagedDecoder::ExpandRuns(std::uint64_t limit) {
    RingCursor out = Cursor();
    const unsigned char* const stage = stage_.get();
    std::size_t at = stageAt_;
    const std::size_t end = stageEnd_;
    bool repeatNext = repeatNext_;
    unsigned char last = last_;
    const std::uint64_t size = size_;
    bool fits = true;
    while (at < end && out.produced < limit) {
        if (!repeatNext) {
            // The bytes before the next mark, as they are.
            const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, limit - out.produced));
            const void* mark = std::memchr(stage + at, kRepeatMark, most);
            const std::size_t plain = mark != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(mark) - (stage + at)) : most;
            if (plain > 0) {
                out.PutBytes(stage + at, plain);
                last = stage[at + plain - 1];
                at += plain;
                continue;
            }
        }
        const unsigned char byte = stage[at++];
        if (repeatNext) {
            repeatNext = false;
            if (byte == 0) {
                out.Put(kRepeatMark);
                continue;
            }
            const std::size_t more = byte - 1u;
            if (more > size - out.produced) {
                fits = false;
                break;
            }
            for (std::size_t i = 0; i < more; ++i) out.Put(last);
        } else if (byte == kRepeatMark) {
            repeatNext = true;
        } else {
            out.Put(byte);
            last = byte;
        }
    }
    Commit(out);
    stageAt_ = at;
    repeatNext_ = repeatNext;
    last_ = last;
    if (!fits) Fail(StageInput(), "more data than the header declares");
    return fits;
}

void StagedDecoder::Finish() {
    if (stageAt_ != stageEnd_ || repeatNext_) {
        // (A 90h already taken is one of them.)
        if (!EndsJustAfter(stageEnd_ - stageAt_ + (repeatNext_ ? 1 : 0))) {
            Fail(StageInput(), "more data than the header declares");
        }
        return;
    }
    FinishStage();
}

}  // namespace detail
}  // namespace archives
