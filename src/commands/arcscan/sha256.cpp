// SHA-256: the portable rounds, the rounds of the x86 SHA extensions, and
// whole files read in large pieces.
#include "sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ARCSCAN_SHA_INSTRUCTIONS 1
#endif

namespace scan {
namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline std::uint32_t RotateRight(std::uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

inline std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void PortableBlocks(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
    for (; blocks != 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (int t = 0; t < 16; ++t) w[t] = BigEndian32(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t s1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
            const std::uint32_t choice = (e & f) ^ (~e & g);
            const std::uint32_t first = h + s1 + choice + kRoundConstants[t] + w[t];
            const std::uint32_t s0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
            const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            const std::uint32_t second = s0 + majority;
            h = g;
            g = f;
            f = e;
            e = d + first;
            d = c;
            c = b;
            b = a;
            a = first + second;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef ARCSCAN_SHA_INSTRUCTIONS
// The instructions keep the state as ABEF and CDGH and take four message
// words and their round constants at a time, two rounds per instruction.
__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocks(std::uint32_t* state, const std::uint8_t* data,
                                                               std::size_t blocks) {
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i words[4];
        for (int group = 0; group < 16; ++group) {
            __m128i message;
            if (group < 4) {
                message = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteOrder);
            } else {
                // w[t-16] + sigma0(w[t-15]), then w[t-7], then sigma1(w[t-2]).
                message = _mm_sha256msg1_epu32(words[group % 4], words[(group + 1) % 4]);
                message = _mm_add_epi32(message, _mm_alignr_epi8(words[(group + 3) % 4], words[(group + 2) % 4], 4));
                message = _mm_sha256msg2_epu32(message, words[(group + 3) % 4]);
            }
            words[group % 4] = message;
            __m128i sum = _mm_add_epi32(
                message, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
            sum = _mm_shuffle_epi32(sum, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

bool ProcessorHasShaInstructions() {
    // Asked of the processor itself: not every compiler's
    // __builtin_cpu_supports knows "sha".
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned kShaBit = 1u << 29;  // leaf 7, EBX: the SHA extensions
    return sse41 && (ebx & kShaBit) != 0;
}
#else
bool ProcessorHasShaInstructions() { return false; }
#endif

bool forcePortable = false;

void Blocks(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
#ifdef ARCSCAN_SHA_INSTRUCTIONS
    static const bool instructions = ProcessorHasShaInstructions();
    if (instructions && !forcePortable) {
        ShaInstructionBlocks(state, data, blocks);
        return;
    }
#endif
    PortableBlocks(state, data, blocks);
}

}  // namespace

Sha256::Sha256() : state_(kInitialState), block_{} {}

void Sha256::Update(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    length_ += length;
    if (used_ != 0) {
        const std::size_t take = std::min(length, block_.size() - used_);
        std::memcpy(block_.data() + used_, bytes, take);
        used_ += take;
        bytes += take;
        length -= take;
        if (used_ < block_.size()) return;
        Blocks(state_.data(), block_.data(), 1);
        used_ = 0;
    }
    const std::size_t whole = length / 64;
    if (whole != 0) Blocks(state_.data(), bytes, whole);
    bytes += whole * 64;
    length -= whole * 64;
    std::memcpy(block_.data(), bytes, length);
    used_ = length;
}

std::array<std::uint8_t, 32> Sha256::Finish() {
    const std::uint64_t bits = length_ * 8;
    std::uint8_t padding[72] = {0x80};
    const std::size_t zeros = (used_ < 56 ? 56 : 120) - used_;
    for (int i = 0; i < 8; ++i) padding[zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    const std::uint64_t length = length_;
    Update(padding, zeros + 8);
    length_ = length;
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * k));
    }
    return digest;
}

std::string Sha256::FinishHex() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : Finish()) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

void Sha256::ForcePortable(bool portable) { forcePortable = portable; }

bool Sha256OfFile(const std::string& path, std::string& hex, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = errno;
        return false;
    }
    constexpr std::size_t kPiece = 256 * 1024;  // stays in the cache between the read and the rounds
    // One per thread: workers hash files at once.
    static thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    Sha256 sha;
    for (;;) {
        // A file larger than one piece is read ahead in large steps; most
        // archives of a collection are read whole by the first read.
        if (sha.Length() == kPiece) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        const ssize_t got = read(fd, buffer.get(), kPiece);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            close(fd);
            return false;
        }
        if (got == 0) break;
        sha.Update(buffer.get(), static_cast<std::size_t>(got));
    }
    close(fd);
    hex = sha.FinishHex();
    return true;
}

bool Sha256OfSource(const archives::Source& source, std::string& hex, int& error) {
    constexpr std::size_t kPiece = 256 * 1024;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kPiece]);
    Sha256 sha;
    for (std::int64_t at = 0;;) {
        const std::int64_t got = source.ReadAt(at, buffer.get(), kPiece);
        if (got < 0) {
            error = EIO;
            return false;
        }
        if (got == 0) break;
        sha.Update(buffer.get(), static_cast<std::size_t>(got));
        at += got;
    }
    hex = sha.FinishHex();
    return true;
}

}  // namespace scan
