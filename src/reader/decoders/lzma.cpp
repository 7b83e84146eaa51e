// LZMA (ZIP method 14) and xz (ZIP method 95) through liblzma.
//
// A ZIP LZMA member's data starts with a small header of its own:
//   0  LZMA version (major, minor)   2  size of the properties (5)
//   4  properties: lc/lp/pb in one byte, then the dictionary size (32 bits)
// and goes on with the raw LZMA stream, which ends with an end marker when
// flag bit 1 is set and at the member's size otherwise.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "formats.h"
#include "library_stream.h"
#include "methods.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kZipLzmaPropertiesSizeOffset = 2;
constexpr std::size_t kZipLzmaPropertiesOffset = 4;
constexpr std::size_t kLzmaPropertiesSize = 5;
// The most memory a dictionary may take; a member that declares more is
// not checked. 7-Zip's largest preset uses 64 MiB.
constexpr std::uint64_t kLargestDictionary = std::uint64_t{128} << 20;
// liblzma's own least dictionary.
constexpr std::uint64_t kLeastDictionary = 4096;

class LzmaFamilyDecoder : public LibraryStreamDecoder {
public:
    LzmaFamilyDecoder(ByteSource& input, const DecodeParams& params)
        : LibraryStreamDecoder(input, params, "invalid LZMA data") {}
    ~LzmaFamilyDecoder() override { lzma_end(&stream_); }

protected:
    void Failed(lzma_ret status) {
        switch (status) {
            case LZMA_MEM_ERROR: Fail(Consumed(), "out of memory"); return;
            case LZMA_MEMLIMIT_ERROR: Decline("a dictionary larger than 128 MiB"); return;
            case LZMA_FORMAT_ERROR: Fail(Consumed(), "not xz data"); return;
            case LZMA_OPTIONS_ERROR: Fail(Consumed(), "unsupported LZMA options"); return;
            case LZMA_BUF_ERROR: Fail(Consumed(), "the data ends early"); return;
            default: Fail(Consumed(), "invalid LZMA data"); return;
        }
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;

private:
    // An xz stream's index and check come after its last byte: the loop
    // reads on to the stream's end.
    Outcome Run(Window& window) override {
        stream_.next_in = window.in;
        stream_.avail_in = window.inLeft;
        stream_.next_out = window.out;
        stream_.avail_out = window.outLeft;
        const lzma_ret status = lzma_code(&stream_, LZMA_RUN);
        window.in = stream_.next_in;
        window.inLeft = stream_.avail_in;
        window.out = stream_.next_out;
        window.outLeft = stream_.avail_out;
        if (status == LZMA_STREAM_END) return Outcome::kEnded;
        if (status == LZMA_OK) return Outcome::kGoesOn;
        Failed(status);
        return Outcome::kStopped;
    }
};

class ZipLzmaDecoder final : public LzmaFamilyDecoder {
public:
    using LzmaFamilyDecoder::LzmaFamilyDecoder;

private:
    bool Start() override {
        if (!FirstBytes(kZipLzmaPropertiesOffset)) return false;
        Window& window = StreamWindow();
        const std::size_t propertiesSize = ReadU16(window.in, window.inLeft, kZipLzmaPropertiesSizeOffset);
        if (propertiesSize != kLzmaPropertiesSize) {
            Fail(kZipLzmaPropertiesSizeOffset, "invalid LZMA header");
            return false;
        }
        if (window.inLeft < kZipLzmaPropertiesOffset + propertiesSize) {
            Fail(TakenFromSource(), "the data ends early");
            return false;
        }
#ifdef LZMA_FILTER_LZMA1EXT
        // The size known, the end marker allowed there (flag bit 1 says
        // whether it is written; some writers set it wrongly).
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
#else
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
#endif
        if (lzma_properties_decode(&filters[0], nullptr, window.in + kZipLzmaPropertiesOffset, propertiesSize) !=
            LZMA_OK) {
            Fail(kZipLzmaPropertiesOffset, "invalid LZMA properties");
            return false;
        }
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // No match reaches further back than the member's start, so a
        // dictionary larger than the member is never used.
        const std::uint64_t needed = std::max(std::min<std::uint64_t>(options->dict_size, LeftToDeliver()), kLeastDictionary);
        if (needed > kLargestDictionary) {
            std::free(options);
            Decline("an LZMA dictionary of " + std::to_string(needed >> 20) + " MiB, more than 128 MiB");
            return false;
        }
        options->dict_size = static_cast<std::uint32_t>(needed);
#ifdef LZMA_FILTER_LZMA1EXT
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(*options, LeftToDeliver());
#endif
        const lzma_ret status = lzma_raw_decoder(&stream_, filters);
        std::free(options);
        if (status != LZMA_OK) {
            Failed(status);
            return false;
        }
        window.in += kZipLzmaPropertiesOffset + propertiesSize;
        window.inLeft -= kZipLzmaPropertiesOffset + propertiesSize;
        return true;
    }
};

class XzDecoder final : public LzmaFamilyDecoder {
public:
    using LzmaFamilyDecoder::LzmaFamilyDecoder;

private:
    bool Start() override {
        // The headers' dictionary sizes set what the decoder takes: the
        // limit refuses a larger one before any memory is taken.
        const lzma_ret status = lzma_stream_decoder(&stream_, kLargestDictionary + (std::uint64_t{8} << 20), 0);
        if (status != LZMA_OK) Failed(status);
        return status == LZMA_OK;
    }
};

}  // namespace

std::unique_ptr<Decoder> MakeZipLzmaDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<ZipLzmaDecoder>(input, params);
}

std::unique_ptr<Decoder> MakeXzDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<XzDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
