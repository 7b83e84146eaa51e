// Private to the decoders: a decoder in two stages, as ARC's methods are
// built: a first stage (stored bytes, a Huffman code or LZW) whose bytes may
// then go through ARC's run-length stage.
//
// The run-length stage: 90h followed by n > 0 repeats the last byte until it
// has been written n times in all; 90h followed by 0 is the byte 90h itself,
// which (as in ARC) does not become the byte a later run repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "window.h"

namespace archives {
namespace detail {

class StagedDecoder : public RingDecoder {
protected:
    static constexpr std::size_t kStageSize = 16 * 1024;

    StagedDecoder(ByteSource& source, const DecodeParams& params, bool runLengths);

    // Appends the first stage's next bytes to Stage() (at most kStageSize
    // - StageLength() of them, and when none would fit, returns true with
    // none). False at the stage's end or on damage (after Fail).
    virtual bool DecodeStage() = 0;
    // Once the member's size is reached and every staged byte used: checks
    // that the first stage ends there (an end code), failing if not.
    virtual void FinishStage() {}
    // Where the first stage stands in the stored data, for the words.
    virtual std::uint64_t StageInput() const = 0;
    // Once the member's size is reached with `left` staged bytes unused:
    // whether the first stage ends within a few more (a writer's slip past
    // the file's end that the testers pass), those bytes then ignored.
    virtual bool EndsJustAfter(std::size_t /*left*/) { return false; }
    // Whether the first stage's end, once every staged byte is used, ends
    // the member before its size (which is then only a bound).
    virtual bool StageEndEndsMember() const { return false; }

    unsigned char* StageEnd() { return stage_.get() + stageEnd_; }
    std::size_t StageRoom() const { return kStageSize - stageEnd_; }
    void Staged(std::size_t count) { stageEnd_ += count; }

private:
    void Produce() final;
    void Finish() final;
    bool ExpandRuns(std::uint64_t limit);

    const bool runLengths_;
    std::unique_ptr<unsigned char[]> stage_;
    std::size_t stageAt_ = 0;
    std::size_t stageEnd_ = 0;
    bool repeatNext_ = false;  // the last stage byte was 90h
    unsigned char last_ = 0;
};

}  // namespace detail
}  // namespace archives
