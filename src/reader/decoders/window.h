// Private to the decoders: the common shape of a decoder whose output passes
// through a ring of bytes, the dictionary of the LZ methods.
//
// The ring holds the window a match may reach back into, and behind it room
// for decoded bytes the caller has not read yet; its size never depends on the
// member's. A decoder decodes in steps of at most `maxRun` bytes until the ring
// has no room for another step, or until the member's declared size is
// reached: a step that would go past it is damage, never more output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoder.h"
#include "bit_input.h"

namespace archives {
namespace detail {

class RingDecoder : public Decoder {
public:
    std::size_t Read(unsigned char* buffer, std::size_t size) final;

protected:
    // windowBits: log2 of the farthest reach of a match (0 for none); every
    // byte of the ring starts as `fill`, which is what a match reaching back
    // before the first byte finds.
    RingDecoder(ByteSource& source, const DecodeParams& params, unsigned windowBits, std::size_t maxRun,
                unsigned char fill);

    // Decodes steps while produced_ < Limit(), or fails.
    virtual void Produce() = 0;
    // Once the declared size is reached: what must follow (an end code).
    virtual void Finish() {}
    // The data's own end came before the size, which was only a bound (a
    // squeezed file's): the member ends with the bytes produced.
    void EndBeforeSize() { endedBeforeSize_ = true; }

    std::uint64_t Limit() const {
        const std::uint64_t room = delivered_ + ringSize_ - maxRun_ - kOvershoot;
        return room < size_ ? room : size_;
    }
    // Whether `length` more bytes stay within the declared size.
    bool Fits(std::size_t length) const { return length <= size_ - produced_; }

    void PutByte(unsigned char byte) { ring_[produced_++ & mask_] = byte; }
    // `count` bytes that fit the room Limit() leaves.
    void PutBytes(const unsigned char* bytes, std::size_t count) {
        RingCursor cursor = Cursor();
        cursor.PutBytes(bytes, count);
        produced_ = cursor.produced;
    }
    // `length` bytes (at most maxRun) from `distance` bytes back (1 up to the
    // window); the bytes may overlap the ones being written.
    void CopyMatch(std::size_t distance, std::size_t length) {
        RingCursor cursor = Cursor();
        cursor.Copy(distance, length);
        produced_ = cursor.produced;
    }

    // The ring's writing end in locals, for a decoder's inner loop: a byte
    // stored through the ring may alias any member, so members would be
    // read again after every byte.
    struct RingCursor {
        unsigned char* ring;
        std::size_t mask;
        std::size_t size;
        std::uint64_t produced;

        void Put(unsigned char byte) { ring[produced++ & mask] = byte; }
        void PutBytes(const unsigned char* bytes, std::size_t count) {
            while (count > 0) {
                const std::size_t to = static_cast<std::size_t>(produced) & mask;
                const std::size_t piece = count < size - to ? count : size - to;
                std::memcpy(ring + to, bytes, piece);
                bytes += piece;
                count -= piece;
                produced += piece;
            }
        }
        void Copy(std::size_t distance, std::size_t length) {
            const std::size_t to = static_cast<std::size_t>(produced) & mask;
            const std::size_t from = static_cast<std::size_t>(produced - distance) & mask;
            produced += length;
            if (to + length <= size && from + length <= size) {
                unsigned char* out = ring + to;
                const unsigned char* in = ring + from;
                if (distance >= 8) {
                    // Eight at a time; the last step may write up to seven
                    // bytes beyond, into bytes the next steps overwrite (or
                    // the slack).
                    for (std::size_t i = 0; i < length; i += 8) std::memcpy(out + i, in + i, 8);
                } else {
                    for (std::size_t i = 0; i < length; ++i) out[i] = in[i];
                }
                return;
            }
            for (std::size_t i = 0; i < length; ++i) ring[(to + i) & mask] = ring[(from + i) & mask];
        }
    };
    RingCursor Cursor() { return {ring_.get(), mask_, ringSize_, produced_}; }
    void Commit(const RingCursor& cursor) { produced_ = cursor.produced; }

    std::size_t RingMask() const { return mask_; }
    unsigned char* RingBytes() { return ring_.get(); }
    std::size_t RingSize() const { return ringSize_; }

    ByteInput input_;
    std::uint64_t produced_ = 0;
    const std::uint64_t size_;

private:
    static constexpr std::size_t kOvershoot = 8;

    std::size_t ringSize_;
    std::size_t mask_;
    std::size_t maxRun_;
    std::unique_ptr<unsigned char[]> ring_;
    std::uint64_t delivered_ = 0;
    bool finished_ = false;
    bool endedBeforeSize_ = false;
};

}  // namespace detail
}  // namespace archives
