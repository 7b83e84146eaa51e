// The decoders' speed on raw method streams, against zlib's own inflate on
// the same deflate data: the floor the issue sets is 70% of zlib's speed.
//
// Usage: decoder_bench FILE...   (each file deflated at level 6 by zlib,
// then decoded by zlib's inflate alone, by the reader's zlib decoder and
// by its own inflater, in turn for nine rounds, the best of each; MB/s of
// output).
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

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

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
    MemorySource source(stream);
    DecodeParams params;
    params.storedSize = stream.size();
    params.originalSize = originalSize;
    auto decoder = make(source, params);
    static unsigned char out[64 * 1024];
    std::size_t total = 0;
    while (const std::size_t got = decoder->Read(out, sizeof out)) total += got;
    return decoder->Damaged() ? 0 : total;
}

double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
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
