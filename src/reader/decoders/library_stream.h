// Private to the decoders: the loop of the decoders that hand a member's
// stored bytes to a library working on a stream record (zlib, libbz2,
// liblzma). The input is refilled when the library has taken all of it, the
// output is bounded by the declared size, and a stream that would go on past
// that size, or ends before it, is damage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder.h"
#include "input.h"

namespace archives {
namespace detail {

class LibraryStreamDecoder : public Decoder {
public:
    std::size_t Read(unsigned char* buffer, std::size_t size) final;

protected:
    // `invalidWords`: the damage when the library takes input and gives
    // nothing for it ("invalid bzip2 data").
    LibraryStreamDecoder(ByteSource& input, const DecodeParams& params, const char* invalidWords)
        : input_(input), left_(params.originalSize), invalidWords_(invalidWords) {}

    // The buffers as the library sees them; a call of the library advances
    // them.
    struct Window {
        const unsigned char* in = nullptr;
        std::size_t inLeft = 0;
        unsigned char* out = nullptr;
        std::size_t outLeft = 0;
    };
    enum class Outcome { kGoesOn, kEnded, kStopped };

    // Sets the library up, before the first byte is asked for; false after
    // Fail or Decline.
    virtual bool Start() = 0;
    // One call of the library over `window`. kGoesOn also when the call could
    // make no progress: the loop tells why. kStopped after Fail or Decline.
    virtual Outcome Run(Window& window) = 0;

    // For Start: the first stored bytes in the window's input, at least
    // `count` of them; false, after Fail, when the data holds fewer.
    bool FirstBytes(std::size_t count);
    Window& StreamWindow() { return window_; }
    // Stored bytes the library has taken.
    std::uint64_t Consumed() const { return input_.Taken() - window_.inLeft; }
    // Decoded bytes still to come before the declared size.
    std::uint64_t LeftToDeliver() const { return left_; }
    std::uint64_t TakenFromSource() const { return input_.Taken(); }

private:
    // One call of the library, input refilled first when it ran out. False
    // when no more output will come: the stream's end, or damage.
    bool Step();
    // Once the declared size is delivered, the stream must end there.
    std::size_t Finish();

    InputBuffer input_;
    Window window_;
    std::uint64_t left_;
    const char* invalidWords_;
    bool started_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

}  // namespace detail
}  // namespace archives
