// Table-driven CRCs, one table each, made at compile time.
#include "checksums.h"

#include <array>

namespace archives {
namespace detail {
namespace {

template <typename Word>
constexpr std::array<Word, 256> ReflectedTable(Word polynomial) {
    std::array<Word, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        Word value = static_cast<Word>(byte);
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) != 0 ? static_cast<Word>((value >> 1) ^ polynomial) : static_cast<Word>(value >> 1);
        table[byte] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);
constexpr std::array<std::uint16_t, 256> kCrc16Table = ReflectedTable<std::uint16_t>(0xA001u);

}  // namespace

std::uint32_t Crc32(const unsigned char* bytes, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) crc = kCrc32Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint16_t Crc16(const unsigned char* bytes, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>(kCrc16Table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace detail
}  // namespace archives
