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

// Eight bytes a step ("slicing by 8"): table k gives the CRC of a byte
// followed by k zero bytes, so eight lookups replace eight rounds of the
// byte loop: every header of a walk is checked (RAR's are 30 to 60 bytes),
// and every byte of data a test decodes.
template <typename Word>
using SlicingTables = std::array<std::array<Word, 256>, 8>;

template <typename Word>
constexpr SlicingTables<Word> MakeSlicingTables(Word polynomial) {
    SlicingTables<Word> tables{};
    tables[0] = ReflectedTable<Word>(polynomial);
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const Word previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<Word>(tables[0][previous & 0xFF] ^ (previous >> 8));
        }
    }
    return tables;
}

constexpr SlicingTables<std::uint32_t> kCrc32Tables = MakeSlicingTables<std::uint32_t>(0xEDB88320u);
constexpr SlicingTables<std::uint16_t> kCrc16Tables = MakeSlicingTables<std::uint16_t>(0xA001u);

}  // namespace

std::uint32_t Crc32(const unsigned char* bytes, std::size_t size) { return Crc32Update(0, bytes, size); }

std::uint32_t Crc32Update(std::uint32_t previous, const unsigned char* bytes, std::size_t size) {
    const auto& t = kCrc32Tables;
    std::uint32_t crc = previous ^ 0xFFFFFFFFu;
    for (; size >= 8; bytes += 8, size -= 8) {
        // The first four bytes as a little-endian word, read byte by byte:
        // no alignment or host order assumed.
        const std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        const std::uint32_t low = crc ^ word;
        crc = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^ t[3][bytes[4]] ^
              t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (std::size_t i = 0; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::uint16_t Crc16(const unsigned char* bytes, std::size_t size) { return Crc16Update(0, bytes, size); }

std::uint16_t Crc16Update(std::uint16_t previous, const unsigned char* bytes, std::size_t size) {
    const auto& t = kCrc16Tables;
    std::uint32_t crc = previous;
    for (; size >= 8; bytes += 8, size -= 8) {
        // Only the first two bytes meet the 16-bit value.
        const std::uint32_t low = crc ^ (bytes[0] | bytes[1] << 8);
        crc = t[7][low & 0xFF] ^ t[6][low >> 8] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^
              t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (std::size_t i = 0; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return static_cast<std::uint16_t>(crc);
}

void Uc2Checksum::Update(const unsigned char* bytes, std::size_t size) {
    if (size == 0) return;
    if (odd_) {
        sum_ = static_cast<std::uint16_t>(sum_ ^ bytes[0] << 8);
        ++bytes;
        --size;
        odd_ = false;
    }
    // Eight bytes a step, folded to 16 bits: the xor of little-endian words
    // does not care how they are grouped.
    std::uint64_t wide = 0;
    for (; size >= 8; bytes += 8, size -= 8) {
        std::uint64_t eight = 0;
        for (int i = 7; i >= 0; --i) eight = eight << 8 | bytes[i];
        wide ^= eight;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    std::uint16_t sum = static_cast<std::uint16_t>(sum_ ^ (wide & 0xFFFF));
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint16_t>(sum ^ bytes[i] << (8 * (i & 1)));
    sum_ = sum;
    odd_ = (size & 1) != 0;
}

}  // namespace detail
}  // namespace archives
