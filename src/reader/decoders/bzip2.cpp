// bzip2 (ZIP method 12) through libbz2: one bzip2 stream.
#include <bzlib.h>

#include "library_stream.h"
#include "methods.h"

namespace archives {
namespace detail {
namespace {

class Bzip2Decoder final : public LibraryStreamDecoder {
public:
    Bzip2Decoder(ByteSource& input, const DecodeParams& params)
        : LibraryStreamDecoder(input, params, "invalid bzip2 data") {}
    ~Bzip2Decoder() override {
        if (ready_) BZ2_bzDecompressEnd(&stream_);
    }

private:
    bool Start() override {
        ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        if (!ready_) Fail(0, "out of memory");
        return ready_;
    }

    // libbz2 takes its buffers as char.
    static char* AsChars(const unsigned char* bytes) {
        return reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    }

    Outcome Run(Window& window) override {
        stream_.next_in = AsChars(window.in);
        stream_.avail_in = static_cast<unsigned>(window.inLeft);
        stream_.next_out = AsChars(window.out);
        stream_.avail_out = static_cast<unsigned>(window.outLeft);
        const int status = BZ2_bzDecompress(&stream_);
        window.in = reinterpret_cast<const unsigned char*>(stream_.next_in);
        window.inLeft = stream_.avail_in;
        window.out = reinterpret_cast<unsigned char*>(stream_.next_out);
        window.outLeft = stream_.avail_out;
        switch (status) {
            case BZ_STREAM_END:
                return Outcome::kEnded;
            case BZ_OK:
                return Outcome::kGoesOn;
            case BZ_MEM_ERROR:
                Fail(Consumed(), "out of memory");
                return Outcome::kStopped;
            case BZ_DATA_ERROR_MAGIC:
                Fail(Consumed(), "not bzip2 data");
                return Outcome::kStopped;
            default:
                Fail(Consumed(), "invalid bzip2 data");
                return Outcome::kStopped;
        }
    }

    bz_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeBzip2Decoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<Bzip2Decoder>(input, params);
}

}  // namespace detail
}  // namespace archives
