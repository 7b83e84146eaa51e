// Private to the reader: a member's data decoded as a pull stream.
//
// Each method is a Decoder in a file of its own, made by a factory in the one
// table of methods (methods.cpp). A decoder pulls the member's stored bytes
// from a ByteSource and hands its decoded bytes to whoever reads it, in
// pieces, through a window of bounded size: memory never grows with the
// member. The check value is computed by the caller on the decoded bytes, not
// here, so that every method shares one CRC.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace archives {
namespace detail {

// A member's stored bytes, in order, ending where its stored size ends.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes into `buffer`; returns how many came. 0 only at the
    // end of the stored data, or after a failed read (Failed() tells which).
    virtual std::size_t Read(unsigned char* buffer, std::size_t size) = 0;
    virtual bool Failed() const { return false; }
    // The stored data ended before its size (the file is cut short).
    virtual bool EndedEarly() const { return false; }
};

// Stored bytes held in memory (the caller's: they outlive it), handed out in
// pieces of at most `piece` bytes, so that a decoder meets its input's ends
// at odd places where a test asks: how the decoders' tests and benchmark
// feed them, and ACE's comments reach their decoder.
class MemoryBytes final : public ByteSource {
public:
    explicit MemoryBytes(std::string_view bytes, std::size_t piece = SIZE_MAX) : bytes_(bytes), piece_(piece) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, piece_, bytes_.size() - at_});
        if (count != 0) std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

// What a decoder is told about the member besides its bytes.
struct DecodeParams {
    std::uint64_t storedSize = 0;
    // The decoder stops here: more output than the header declares is damage
    // ("more data than the header declares"), never a longer member.
    std::uint64_t originalSize = 0;
    // A method's variant from its table row or header: a ZIP reduce factor
    // (1-4), ZIP implode's flags (bit 1: 8K dictionary, bit 2: three trees),
    // an LZH/ARJ dictionary's bits, an ARC crunch form.
    unsigned variant = 0;
    unsigned flags = 0;  // a header's general-purpose flags where the method reads them
};

// Damage found inside a stream.
struct DecodeProblem {
    // Bytes of the stored data taken from the source when the damage showed
    // (0-based from the data's first byte; a bit reader's read-ahead may put
    // it a few bytes past the bad bit).
    std::uint64_t inputOffset = 0;
    std::string words;  // "invalid Huffman code", "distance beyond the window", ...
};

// A pull stream of one member's decoded bytes.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Up to `size` decoded bytes into `buffer`; returns how many. 0 at the
    // member's end (originalSize bytes delivered) or on damage.
    virtual std::size_t Read(unsigned char* buffer, std::size_t size) = 0;

    bool Damaged() const { return damaged_; }
    const DecodeProblem& Problem() const { return problem_; }
    // The decoder will not decode this member, though nothing says it is
    // damaged (a dictionary larger than the reader allows): its data is
    // "not checked", for the reason in Problem().words.
    bool Declined() const { return declined_; }

protected:
    // Records the first damage; later calls keep it. Returns 0 so that a
    // Read can end with `return Fail(...)`.
    std::size_t Fail(std::uint64_t inputOffset, std::string words) {
        if (!damaged_) {
            damaged_ = true;
            problem_.inputOffset = inputOffset;
            problem_.words = std::move(words);
        }
        return 0;
    }

    // Declines the member, before any byte is delivered or, where a mode the
    // decoder does not know is met inside the data, after some. Returns 0,
    // as Fail.
    std::size_t Decline(std::string words) {
        if (!damaged_ && !declined_) {
            declined_ = true;
            problem_.words = std::move(words);
        }
        return 0;
    }

private:
    bool damaged_ = false;
    bool declined_ = false;
    DecodeProblem problem_;
};

using DecoderFactory = std::unique_ptr<Decoder> (*)(ByteSource& input, const DecodeParams& params);

}  // namespace detail
}  // namespace archives
