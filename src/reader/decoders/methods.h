// Private to the reader: the one table from (kind, method) to decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archives.h"
#include "decoder.h"

namespace archives {
namespace detail {

// One method of one kind, a row of the kind's own method table (its
// FormatRules::methods). A method known by name but not decoded here has no
// factory: its data is "not checked", and `name` says why.
struct MethodRow {
    // The method as the header stores it: a number (ZIP, ARC, ARJ, ZOO), or
    // for LZH the five-byte identifier ("-lh5-") with number -1.
    std::int32_t number;
    std::string_view lzhId;
    // As the entry's description names it (EntryInfo::method), in the kind's
    // own lister's words ("Crunched", "-lh5-", "None").
    std::string_view label;
    // As records name it: lower case, "stored" for any kind's stored data,
    // and apart where a label groups methods that differ ("crunched (old)").
    std::string_view name;
    DecoderFactory make;      // null: recognised, not decoded
    unsigned variant;         // passed on in DecodeParams::variant
};

// What a kind's check value is made of.
enum class CheckForm : std::uint8_t {
    kCrc,                  // a CRC of the decoded bytes (below)
    kByteSum,              // the sum of the decoded bytes, cut to `bits` (a squeezed file's)
    kRotatingSumOfStored,  // of the stored bytes: each added, then the sum rotated left a bit (HYP's)
};

// How a kind checks its members' data: a reflected CRC of `bits` width over
// the polynomial, from `initial`, the result xored with `finalXor`; or a sum
// of `bits` width (the CRC's fields 0).
struct CheckAlgorithm {
    int bits;                 // 16 or 32; 0: the kind's data carries no check value
    std::uint32_t polynomial; // reflected
    std::uint32_t initial;
    std::uint32_t finalXor;
    CheckForm form;
};
constexpr CheckAlgorithm kNoCheck = {0, 0, 0, 0, CheckForm::kCrc};
// ARC, LZH and ZOO's CRC-16.
constexpr CheckAlgorithm kCrc16Arc = {16, 0xA001u, 0, 0, CheckForm::kCrc};
// ZIP's CRC-32 (ARJ's, RAR's, HA's, SQZ's).
constexpr CheckAlgorithm kCrc32Zip = {32, 0xEDB88320u, 0xFFFFFFFFu, 0xFFFFFFFFu, CheckForm::kCrc};

// The row for a method of `kind`, or null when its table has none.
const MethodRow* FindMethod(ArchiveKind kind, std::int32_t number, std::string_view lzhId = {});
// The row whose label is `label`, or null.
const MethodRow* FindMethodByLabel(ArchiveKind kind, std::string_view label);

// A row with its kind, for tests that go through every kind's table.
struct KindMethod {
    ArchiveKind kind;
    const MethodRow* row;
};
std::vector<KindMethod> AllMethods();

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
// PPMd variant I rev. 1 behind ZIP's two-byte header; a model of more than
// 128 MiB, or one that freezes when full, is declined (not checked).
std::unique_ptr<Decoder> MakePpmdDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeStaticHuffmanDecoder(ByteSource& input, const DecodeParams& params);    // lzss_huffman.cpp
std::unique_ptr<Decoder> MakeAdaptiveHuffmanDecoder(ByteSource& input, const DecodeParams& params);  // lzh_adaptive.cpp
std::unique_ptr<Decoder> MakeLzsDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeLz5Decoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeArjFastestDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakePackedDecoder(ByteSource& input, const DecodeParams& params);     // arc_packed.cpp
// Variant 0: ARC's member, whose header declares its size;
// kSqueezedFileVariant: a squeezed file's, whose size is only a bound: its
// end code ends it.
constexpr unsigned kSqueezedFileVariant = 1;
std::unique_ptr<Decoder> MakeSqueezedDecoder(ByteSource& input, const DecodeParams& params);   // arc_squeezed.cpp
std::unique_ptr<Decoder> MakeOldCrunchedDecoder(ByteSource& input, const DecodeParams& params);  // arc_crunched_old.cpp
std::unique_ptr<Decoder> MakeCrunchedDecoder(ByteSource& input, const DecodeParams& params);   // arc_crunched.cpp
std::unique_ptr<Decoder> MakeSquashedDecoder(ByteSource& input, const DecodeParams& params);   // arc_crunched.cpp
std::unique_ptr<Decoder> MakeCrushedDecoder(ByteSource& input, const DecodeParams& params);    // pak_crushed.cpp
std::unique_ptr<Decoder> MakeDistilledDecoder(ByteSource& input, const DecodeParams& params);  // pak_distilled.cpp
std::unique_ptr<Decoder> MakeZooLzwDecoder(ByteSource& input, const DecodeParams& params);
std::unique_ptr<Decoder> MakeHaAscDecoder(ByteSource& input, const DecodeParams& params);       // ha_asc.cpp
std::unique_ptr<Decoder> MakeHaHscDecoder(ByteSource& input, const DecodeParams& params);       // ha_hsc.cpp
// The variant is SQZ's method, 1 to 4.
std::unique_ptr<Decoder> MakeSqzDecoder(ByteSource& input, const DecodeParams& params);         // sqz_huffman.cpp
// ACE's LZ77; variant 1: ACE 2.0's blocked form, whose modes may change.
// The parameter word comes as the flags (its low bits: the dictionary).
std::unique_ptr<Decoder> MakeAceLz77Decoder(ByteSource& input, const DecodeParams& params);
// UC2's method without a master; the variant is the delta filter's
// channels (0: none). uc2_ultra.h has the form with a master.
std::unique_ptr<Decoder> MakeUc2Decoder(ByteSource& input, const DecodeParams& params);        // uc2_ultra.cpp
// An ACE archive's or member's comment, compressed in a small LZ77 of its
// own (ace_lz77.cpp): false with the damage in `problem`, `text` then
// holding what came before it.
bool DecodeAceComment(std::string_view stored, std::string& text, std::string& problem);

}  // namespace detail
}  // namespace archives
