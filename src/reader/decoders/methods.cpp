// The table of methods: a method is one row here and a decoder in a file of
// its own.
#include "methods.h"

#include <iterator>

namespace archives {
namespace detail {
namespace {

constexpr MethodRow kMethods[] = {
    // kind, number, LZH id, name, factory, variant
    {KindZip, 0, {}, "stored", MakeStoredDecoder, 0},
    {KindZip, 1, {}, "shrunk", MakeShrinkDecoder, 0},
    {KindZip, 2, {}, "reduced", MakeReduceDecoder, 1},
    {KindZip, 3, {}, "reduced", MakeReduceDecoder, 2},
    {KindZip, 4, {}, "reduced", MakeReduceDecoder, 3},
    {KindZip, 5, {}, "reduced", MakeReduceDecoder, 4},
    {KindZip, 6, {}, "imploded", MakeImplodeDecoder, 0},
    {KindZip, 8, {}, "deflated", MakeDeflateDecoder, 0},
    {KindZip, 9, {}, "deflate64", MakeDeflate64Decoder, 0},
    {KindZip, 12, {}, "bzip2", MakeBzip2Decoder, 0},
    {KindZip, 14, {}, "lzma", MakeZipLzmaDecoder, 0},
    {KindZip, 93, {}, "zstd", nullptr, 0},
    {KindZip, 95, {}, "xz", MakeXzDecoder, 0},
    {KindZip, 98, {}, "ppmd", nullptr, 0},
    // LZH: the variant of the static Huffman methods is the dictionary's bits.
    {KindLzh, -1, "-lh0-", "stored", MakeStoredDecoder, 0},
    {KindLzh, -1, "-lz4-", "stored", MakeStoredDecoder, 0},
    {KindLzh, -1, "-pm0-", "stored", MakeStoredDecoder, 0},
    {KindLzh, -1, "-lh1-", "-lh1-", MakeAdaptiveHuffmanDecoder, 0},
    {KindLzh, -1, "-lh4-", "-lh4-", MakeStaticHuffmanDecoder, 12},
    {KindLzh, -1, "-lh5-", "-lh5-", MakeStaticHuffmanDecoder, 13},
    {KindLzh, -1, "-lh6-", "-lh6-", MakeStaticHuffmanDecoder, 15},
    {KindLzh, -1, "-lh7-", "-lh7-", MakeStaticHuffmanDecoder, 16},
    {KindLzh, -1, "-lzs-", "-lzs-", MakeLzsDecoder, 0},
    {KindLzh, -1, "-lz5-", "-lz5-", MakeLz5Decoder, 0},
    // ARJ: methods 1 to 3 differ only in how hard the writer looked for
    // matches. Names as the kinds' method names give them.
    {KindArj, 0, {}, "stored", MakeStoredDecoder, 0},
    {KindArj, 1, {}, "most", MakeStaticHuffmanDecoder, 16},
    {KindArj, 2, {}, "medium", MakeStaticHuffmanDecoder, 16},
    {KindArj, 3, {}, "fast", MakeStaticHuffmanDecoder, 16},
    {KindArj, 4, {}, "fastest", MakeArjFastestDecoder, 0},
    // ARC and PAK: the variant of methods 5 to 7 is the method; 10 and 11
    // are PAK's own.
    {KindArc, 1, {}, "stored", MakeStoredDecoder, 0},
    {KindArc, 2, {}, "stored", MakeStoredDecoder, 0},
    {KindArc, 3, {}, "packed", MakePackedDecoder, 0},
    {KindArc, 4, {}, "squeezed", MakeSqueezedDecoder, 0},
    {KindArc, 5, {}, "crunched (old)", MakeOldCrunchedDecoder, 5},
    {KindArc, 6, {}, "crunched (old)", MakeOldCrunchedDecoder, 6},
    {KindArc, 7, {}, "crunched (old)", MakeOldCrunchedDecoder, 7},
    {KindArc, 8, {}, "crunched", MakeCrunchedDecoder, 0},
    {KindArc, 9, {}, "squashed", MakeSquashedDecoder, 0},
    {KindArc, 10, {}, "crushed", MakeCrushedDecoder, 0},
    {KindArc, 11, {}, "distilled", MakeDistilledDecoder, 0},
    {KindZoo, 0, {}, "stored", MakeStoredDecoder, 0},
    {KindZoo, 1, {}, "lzw", MakeZooLzwDecoder, 0},
    {KindZoo, 2, {}, "lzh", MakeStaticHuffmanDecoder, 13},
};

}  // namespace

const MethodRow* FindMethod(ArchiveKind kind, std::int32_t number, std::string_view lzhId) {
    for (const MethodRow& row : kMethods) {
        if (row.kind != kind) continue;
        if (row.number >= 0 ? row.number == number : row.lzhId == lzhId) return &row;
    }
    return nullptr;
}

MethodTable AllMethods() { return {kMethods, std::size(kMethods)}; }

}  // namespace detail
}  // namespace archives
