// Private to the reader: UC2's method, whose check value is summed inside
// the decoder (of the bytes before its delta filter is undone) and whose
// window may start with a master block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "decoder.h"

namespace archives {
namespace detail {

// The window's first bytes when a stream has no master: zeros.
constexpr std::size_t kUc2NoMasterSize = 512;
// The most a master block holds (its size is a 16-bit field).
constexpr std::size_t kUc2MostMasterSize = 0xFFFF;

class Uc2Decoder : public Decoder {
public:
    // UC2's checksum of the bytes decoded so far, as its writer sums them:
    // with a delta filter, of the bytes before the filter is undone.
    virtual std::uint16_t Checksum() const = 0;
};

// `params.variant`: the delta filter's channels (0: none). `master`: the
// bytes the window starts with (at most kUc2MostMasterSize; empty: the
// stream has no master). `sizeIsBound`: the stream's own end ends it, and
// the original size only bounds it (the central directory, whose size no
// field holds): reaching it is damage.
std::unique_ptr<Uc2Decoder> MakeUc2UltraDecoder(ByteSource& input, const DecodeParams& params,
                                                std::string_view master, bool sizeIsBound);

}  // namespace detail
}  // namespace archives
