// Private to the reader: the one table from (kind, method) to decoder.
#pragma once

#include <cstdint>
#include <string_view>

#include "archives.h"
#include "decoder.h"

namespace archives {
namespace detail {

// One method of one kind. A method known by name but not decoded here has no
// factory: its data is "not checked", and `name` says why.
struct MethodRow {
    ArchiveKind kind;
    // The method as the header stores it: a number (ZIP, ARC, ARJ, ZOO), or
    // for LZH the five-byte identifier ("-lh5-") with number -1.
    std::int32_t number;
    std::string_view lzhId;
    std::string_view name;    // for the words: "deflate64", "-lh7-", "squashed"
    DecoderFactory make;      // null: recognised, not decoded
    unsigned variant;         // passed on in DecodeParams::variant
};

// The row for a method, or null when the method is not in the table.
const MethodRow* FindMethod(ArchiveKind kind, std::int32_t number, std::string_view lzhId = {});

// Every row, for tests that go through the whole table.
struct MethodTable {
    const MethodRow* rows;
    std::size_t count;
};
MethodTable AllMethods();

// Factories, one per file.
std::unique_ptr<Decoder> MakeStoredDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeDeflateDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeDeflate64Decoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeShrinkDecoder(ByteSource& input, const DecodeParams& params);
// The variant is the compression factor, 1 to 4 (methods 2 to 5).
std::unique_ptr<Decoder> MakeReduceDecoder(ByteSource& input, const DecodeParams& params);
// Reads the header's flag bits 1 (8 KiB dictionary) and 2 (coded literals).
std::unique_ptr<Decoder> MakeImplodeDecoder(ByteSource& input, const DecodeParams& params);
// The deflate64 inflater on plain deflate data: in no row (zlib decodes
// method 8), for the tests and the benchmark that hold it against zlib.
std::unique_ptr<Decoder> MakeInflaterForDeflate(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeBzip2Decoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeZipLzmaDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeXzDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeStaticHuffmanDecoder(ByteSource& input, const DecodeParams& params);    // lzss_huffman.cpp
std::unique_ptr<Decoder> MakeAdaptiveHuffmanDecoder(ByteSource& input, const DecodeParams& params);  // lzh_adaptive.cpp
std::unique_ptr<Decoder> MakeLzsDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeLz5Decoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeArjFastestDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakePackedDecoder(ByteSource& input, const DecodeParams& params);     // arc_packed.cpp
std::unique_ptr<Decoder> MakeSqueezedDecoder(ByteSource& input, const DecodeParams& params);   // arc_squeezed.cpp
std::unique_ptr<Decoder> MakeOldCrunchedDecoder(ByteSource& input, const DecodeParams& params);  // arc_crunched_old.cpp
std::unique_ptr<Decoder> MakeCrunchedDecoder(ByteSource& input, const DecodeParams& params);   // arc_crunched.cpp
std::unique_ptr<Decoder> MakeSquashedDecoder(ByteSource& input, const DecodeParams& params);   // arc_crunched.cpp
std::unique_ptr<Decoder> MakeCrushedDecoder(ByteSource& input, const DecodeParams& params);    // pak_crushed.cpp
std::unique_ptr<Decoder> MakeDistilledDecoder(ByteSource& input, const DecodeParams& params);  // pak_distilled.cpp
std::unique_ptr<Decoder> MakeZooLzwDecoder(ByteSource& input, const DecodeParams& params);

}  // namespace detail
}  // namespace archives
