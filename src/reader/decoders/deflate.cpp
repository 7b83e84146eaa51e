// Deflate (ZIP method 8) through zlib's inflate, on raw deflate data.
#include <zlib.h>

#include "library_stream.h"
#include "methods.h"

namespace archives {
namespace detail {
namespace {

class DeflateDecoder final : public LibraryStreamDecoder {
public:
    DeflateDecoder(ByteSource& input, const DecodeParams& params)
        : LibraryStreamDecoder(input, params, "invalid deflate data") {}
    ~DeflateDecoder() override {
        if (ready_) inflateEnd(&stream_);
    }

private:
    bool Start() override {
        // Negative window bits: raw deflate data, no zlib header or check.
        ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
        if (!ready_) Fail(0, "out of memory");
        return ready_;
    }

    Outcome Run(Window& window) override {
        stream_.next_in = const_cast<unsigned char*>(window.in);
        stream_.avail_in = static_cast<uInt>(window.inLeft);
        stream_.next_out = window.out;
        stream_.avail_out = static_cast<uInt>(window.outLeft);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        window.in = stream_.next_in;
        window.inLeft = stream_.avail_in;
        window.out = stream_.next_out;
        window.outLeft = stream_.avail_out;
        switch (status) {
            case Z_STREAM_END:
                return Outcome::kEnded;
            case Z_OK:
            case Z_BUF_ERROR:  // no progress was possible
                return Outcome::kGoesOn;
            case Z_MEM_ERROR:
                Fail(Consumed(), "out of memory");
                return Outcome::kStopped;
            default:
                Fail(Consumed(), stream_.msg != nullptr ? stream_.msg : "invalid deflate data");
                return Outcome::kStopped;
        }
    }

    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflateDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<DeflateDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
