// The decoders' fuzz target: each input is one member's stored data with the
// method and the declared size in front of it, decoded alone, without an
// archive around it.
//
//   byte 0      the kind (archives.h: 1 ARC, 2 LZH, 3 ZIP, 4 ZOO, 5 ARJ, 7 HA,
//               8 ACE, 9 SQ, 10 SQZ, 11 HYP, 12 UC2)
//   bytes 1-5   LZH: the method's five bytes ("-lh5-"); others: the method
//               number, 16 bits little-endian, then three bytes unused
//   bytes 6-8   the original size, 24 bits little-endian (at most 1 MiB is
//               decoded: larger sizes are cut to it)
//   bytes 9-10  the header's flags (ZIP's general-purpose bits, ACE's
//               parameter word)
//   byte 11     how the output is read: pieces of 1 + 61 * this byte bytes
//   the rest    the stored data
//
// ACE with method FFFFh: the rest is a compressed comment, decoded whole.
//
// What must hold: no crash, no hang, no sanitizer report; never more bytes
// than declared; a decoder of any kind's data but ZIP's that ends before the
// declared size says it was damaged (or declined it), save a squeezed
// file's, whose size is only a bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "methods.h"

namespace {

using archives::detail::ByteSource;
using archives::detail::DecodeParams;
using archives::detail::Decoder;
using archives::detail::FindMethod;
using archives::detail::MethodRow;

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint64_t kMaxOriginal = 1u << 20;

class FuzzSource final : public ByteSource {
public:
    FuzzSource(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        // Uneven pieces, as a file's reads may come.
        std::size_t count = size < left_ ? size : left_;
        if (count > 1 && (turn_++ & 3) == 1) count = count / 2 + 1;
        std::memcpy(buffer, data_, count);
        data_ += count;
        left_ -= count;
        return count;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
    unsigned turn_ = 0;
};

[[noreturn]] void Broken(const char* rule, const MethodRow& row) {
    std::fprintf(stderr, "decoder rule broken (%.*s): %s\n", static_cast<int>(row.name.size()), row.name.data(), rule);
    std::abort();
}

}  // namespace

constexpr unsigned kAceCommentMethod = 0xFFFF;
// A comment's size field has 15 bits.
constexpr std::size_t kMostAceCommentBytes = 0x7FFF;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return 0;
    const auto kind = static_cast<archives::ArchiveKind>(data[0]);
    if (kind == archives::KindAce && (data[1] | data[2] << 8) == kAceCommentMethod) {
        std::string text;
        std::string problem;
        const bool whole = archives::detail::DecodeAceComment(
            std::string_view(reinterpret_cast<const char*>(data + kHeaderSize), size - kHeaderSize), text, problem);
        if (text.size() > kMostAceCommentBytes) {
            std::fprintf(stderr, "decoder rule broken (ACE comment): more bytes than a comment holds\n");
            std::abort();
        }
        if (whole != problem.empty()) {
            std::fprintf(stderr, "decoder rule broken (ACE comment): whole, yet a problem, or not whole without one\n");
            std::abort();
        }
        return 0;
    }
    const MethodRow* row = kind == archives::KindLzh
                               ? FindMethod(kind, -1, std::string(reinterpret_cast<const char*>(data + 1), 5))
                               : FindMethod(kind, data[1] | data[2] << 8);
    if (row == nullptr || row->make == nullptr) return 0;
    DecodeParams params;
    params.originalSize = (data[6] | data[7] << 8 | data[8] << 16) % (kMaxOriginal + 1);
    params.storedSize = size - kHeaderSize;
    params.variant = row->variant;
    params.flags = static_cast<unsigned>(data[9] | data[10] << 8);
    const std::size_t piece = 1 + 61 * std::size_t{data[11]};

    FuzzSource source(data + kHeaderSize, size - kHeaderSize);
    std::unique_ptr<Decoder> decoder = row->make(source, params);
    if (!decoder) Broken("no decoder from a row's factory", *row);
    std::vector<unsigned char> buffer(piece);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = decoder->Read(buffer.data(), piece);
        if (got > piece) Broken("more bytes than asked for", *row);
        if (got == 0) break;
        total += got;
        if (total > params.originalSize) Broken("more bytes than declared", *row);
    }
    // A squeezed file's size is only a bound: its end code ends it.
    const bool sizeIsBound = kind == archives::KindSq;
    if (kind != archives::KindZip && !sizeIsBound && total != params.originalSize && !decoder->Damaged() &&
        !decoder->Declined())
        Broken("an early end that is not damage", *row);
    return 0;
}
