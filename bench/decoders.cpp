// The decoders' speed on raw method streams, against zlib's own inflate on
// the same deflate data: the floor the issue sets is 70% of zlib's speed.
//
// Usage: decoder_bench FILE...   (each file deflated at level 6 by zlib,
// then decoded by zlib's inflate alone, by the reader's zlib decoder and
// by its own inflater, in turn for nine rounds, the best of each; MB/s of
// output).
//
//        decoder_bench --member METHOD ARCHIVE OFFSET STORED ORIGINAL
// (one member's stored data, at OFFSET of ARCHIVE, decoded by the METHOD's
// decoder, beside zlib's inflate of the same output deflated at level 6;
// each side repeated to a tenth of a second a round, nine rounds, the best;
// METHOD as --list names them).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "memberdata.h"
#include "methods.h"

using namespace archives;
using namespace archives::detail;

namespace {

std::string Deflate(const std::string& input) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, input.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// zlib's inflate alone, into a 64 KiB buffer as the data path uses.
std::size_t PlainInflate(const std::string& stream, std::size_t) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    static unsigned char out[64 * 1024];
    std::size_t total = 0;
    for (;;) {
        z.next_out = out;
        z.avail_out = sizeof out;
        const int status = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
        if (status != Z_OK) break;
    }
    inflateEnd(&z);
    return total;
}

std::size_t WithDecoder(DecoderFactory make, const std::string& stream, std::size_t originalSize) {
    MemoryBytes source(stream);
    DecodeParams params;
    params.storedSize = stream.size();
    params.originalSize = originalSize;
    auto decoder = make(source, params);
    static unsigned char out[64 * 1024];
    std::size_t total = 0;
    while (const std::size_t got = decoder->Read(out, sizeof out)) total += got;
    return decoder->Damaged() ? 0 : total;
}

// The methods a member can be decoded with, by name: those of kinds not
// yet in the table of methods too.
struct NamedMethod {
    const char* name;
    DecoderFactory make;
    unsigned variant;
    unsigned flags;  // a header's word the method reads (ACE's dictionary parameters)
};
const NamedMethod kNamedMethods[] = {
    {"arc-squeezed", MakeSqueezedDecoder, 0, 0},
    {"arc-crunched", MakeCrunchedDecoder, 0, 0},
    {"arc-squashed", MakeSquashedDecoder, 0, 0},
    {"pak-crushed", MakeCrushedDecoder, 0, 0},
    {"pak-distilled", MakeDistilledDecoder, 0, 0},
    {"lzh-lh5", MakeStaticHuffmanDecoder, 13, 0},
    {"lzh-lh7", MakeStaticHuffmanDecoder, 16, 0},
    {"lzh-lh1", MakeAdaptiveHuffmanDecoder, 0, 0},
    {"arj-fastest", MakeArjFastestDecoder, 0, 0},
    {"arc-crunched-old", MakeOldCrunchedDecoder, 7, 0},
    {"zoo-lzw", MakeZooLzwDecoder, 0, 0},
    {"ha-asc", MakeHaAscDecoder, 0, 0},
    {"ha-hsc", MakeHaHscDecoder, 0, 0},
    {"sqz-1", MakeSqzDecoder, 1, 0},
    {"sqz-4", MakeSqzDecoder, 4, 0},
    {"zip-deflated", MakeDeflateDecoder, 0, 0},
    {"zip-bzip2", MakeBzip2Decoder, 0, 0},
    {"zip-xz", MakeXzDecoder, 0, 0},
    {"sq-squeezed", MakeSqueezedDecoder, kSqueezedFileVariant, 0},
    {"ace-lz77", MakeAceLz77Decoder, 0, 10},
    {"ace-blocked", MakeAceLz77Decoder, 1, 10},
    {"uc2-ultra", MakeUc2Decoder, 0, 0},
};

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::size_t WithMethod(const NamedMethod& method, const std::string& stream, std::size_t originalSize) {
    MemoryBytes source(stream);
    DecodeParams params;
    params.storedSize = stream.size();
    params.originalSize = originalSize;
    params.variant = method.variant;
    params.flags = method.flags;
    auto decoder = method.make(source, params);
    static unsigned char out[64 * 1024];
    std::size_t total = 0;
    while (const std::size_t got = decoder->Read(out, sizeof out)) total += got;
    return decoder->Damaged() ? 0 : total;
}

// Runs `once` over and over for a tenth of a second at least: seconds per run.
double SecondsPerRun(const std::function<void()>& once) {
    int runs = 0;
    const double seconds = Seconds([&] {
        const auto start = std::chrono::steady_clock::now();
        do {
            once();
            ++runs;
        } while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100));
    });
    return seconds / runs;
}

int MemberBench(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[2], "--list") == 0) {
        for (const NamedMethod& method : kNamedMethods) std::printf("%s\n", method.name);
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: decoder_bench --member METHOD ARCHIVE OFFSET STORED ORIGINAL\n");
        return 2;
    }
    const NamedMethod* method = nullptr;
    for (const NamedMethod& named : kNamedMethods) {
        if (std::strcmp(named.name, argv[2]) == 0) method = &named;
    }
    if (method == nullptr) {
        std::fprintf(stderr, "decoder_bench: no method %s (--member --list names them)\n", argv[2]);
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::size_t offset = std::stoul(argv[4]), stored = std::stoul(argv[5]), original = std::stoul(argv[6]);
    const std::string archive = bytes.str();
    if (offset + stored > archive.size()) {
        std::fprintf(stderr, "decoder_bench: %s holds no %zu bytes at %zu\n", argv[3], stored, offset);
        return 1;
    }
    const std::string stream = archive.substr(offset, stored);
    // The output, for zlib to deflate and inflate beside the method.
    std::string output;
    {
        MemoryBytes source(stream);
        DecodeParams params;
        params.storedSize = stream.size();
        params.originalSize = original;
        params.variant = method->variant;
        params.flags = method->flags;
        auto decoder = method->make(source, params);
        unsigned char out[64 * 1024];
        while (const std::size_t got = decoder->Read(out, sizeof out)) output.append(reinterpret_cast<char*>(out), got);
        if (decoder->Damaged() || output.size() != original) {
            std::fprintf(stderr, "decoder_bench: %s gave %zu of %zu bytes (%s)\n", method->name, output.size(), original,
                         decoder->Problem().words.c_str());
            return 1;
        }
    }
    const std::string deflated = Deflate(output);
    double best[2] = {1e9, 1e9};
    for (int round = 0; round < 9; ++round) {
        best[0] = std::min(best[0], SecondsPerRun([&] { PlainInflate(deflated, original); }));
        best[1] = std::min(best[1], SecondsPerRun([&] { WithMethod(*method, stream, original); }));
    }
    const double megabytes = static_cast<double>(original) / 1e6;
    std::printf("%s at %s: %zu bytes from %zu\n", argv[3], argv[4], original, stored);
    std::printf("  zlib inflate           %7.0f MB/s\n", megabytes / best[0]);
    std::printf("  %-22s %7.0f MB/s  %.2f of zlib\n", method->name, megabytes / best[1], best[0] / best[1]);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--member") == 0) return MemberBench(argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string input = bytes.str();
        const std::string stream = Deflate(input);
        const double megabytes = static_cast<double>(input.size()) / 1e6;
        std::size_t sizes[3] = {};
        // The three in turn, round after round, the best of each kept: a
        // machine that others share slows them alike.
        const std::function<void()> runs[3] = {
            [&] { sizes[0] = PlainInflate(stream, input.size()); },
            [&] { sizes[1] = WithDecoder(MakeDeflateDecoder, stream, input.size()); },
            [&] { sizes[2] = WithDecoder(MakeInflaterForDeflate, stream, input.size()); },
        };
        double best[3] = {1e9, 1e9, 1e9};
        for (int round = 0; round < 9; ++round) {
            for (int k = 0; k < 3; ++k) best[k] = std::min(best[k], Seconds(runs[k]));
        }
        const double zlib = best[0], reader = best[1], own = best[2];
        for (const std::size_t size : sizes) {
            if (size != input.size()) {
                std::fprintf(stderr, "%s: a decoder gave %zu of %zu bytes\n", argv[i], size, input.size());
                return 1;
            }
        }
        std::printf("%s: %.1f MB, deflated to %.1f MB\n", argv[i], megabytes, static_cast<double>(stream.size()) / 1e6);
        std::printf("  zlib inflate           %7.0f MB/s\n", megabytes / zlib);
        std::printf("  reader, zlib (8)       %7.0f MB/s  %.2f of zlib\n", megabytes / reader, zlib / reader);
        std::printf("  reader, own inflater   %7.0f MB/s  %.2f of zlib (deflate64's, on deflate)\n", megabytes / own,
                    zlib / own);
    }
    return 0;
}
