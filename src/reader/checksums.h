// Private to the reader: the checksums that archive headers carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archives {
namespace detail {

// CRC-32 as ZIP and ARJ compute it (reflected polynomial EDB88320h,
// initial value and final xor FFFFFFFFh).
std::uint32_t Crc32(const unsigned char* bytes, std::size_t size);

// CRC-16 as ARC, LZH and ZOO compute it (reflected polynomial A001h,
// initial value 0).
std::uint16_t Crc16(const unsigned char* bytes, std::size_t size);

// The same CRCs carried on over data that comes in pieces: `crc` is the
// value of the bytes before (0 for none), the result that of all of them.
std::uint32_t Crc32Update(std::uint32_t crc, const unsigned char* bytes, std::size_t size);
std::uint16_t Crc16Update(std::uint16_t crc, const unsigned char* bytes, std::size_t size);

// UC2's 16-bit check value: the data xored together as little-endian 16-bit
// words (a byte at an even offset into the low half, at an odd one into the
// high half), from A55Ah. Its writer calls it Fletcher's, which it is not.
class Uc2Checksum {
public:
    void Update(const unsigned char* bytes, std::size_t size);
    std::uint16_t Value() const { return sum_; }

private:
    std::uint16_t sum_ = 0xA55A;
    bool odd_ = false;  // the next byte lies at an odd offset
};

}  // namespace detail
}  // namespace archives
