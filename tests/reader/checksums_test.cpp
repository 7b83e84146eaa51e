// The CRCs that headers carry, against values from elsewhere: the standard
// check values of CRC-32 and CRC-16/ARC, and CRC-32s of a sentence's
// prefixes as zlib computes them (every length around the four-byte steps).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "checksums.h"

namespace {

std::uint32_t Crc32Of(const std::string& text) {
    return archives::detail::Crc32(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

TEST(ChecksumsTest, Crc32OfEveryLengthAroundFourByteSteps) {
    const std::string sentence = "The quick brown fox jumps over the lazy dog";
    struct Case {
        std::size_t length;
        std::uint32_t crc;
    };
    const Case cases[] = {{0, 0x00000000}, {1, 0xBE047A60}, {3, 0x04082B06}, {4, 0x000B625B},
                          {5, 0x09B92D39}, {8, 0x74D21C74}, {9, 0x5F7E3064}, {43, 0x414FA339}};
    for (const Case& c : cases) EXPECT_EQ(Crc32Of(sentence.substr(0, c.length)), c.crc) << c.length;
    EXPECT_EQ(Crc32Of("123456789"), 0xCBF43926u);  // the standard check value
}

TEST(ChecksumsTest, Crc16OfTheStandardCheckString) {
    const std::string text = "123456789";
    EXPECT_EQ(archives::detail::Crc16(reinterpret_cast<const unsigned char*>(text.data()), text.size()), 0xBB3D);
}

// Eight bytes a step and the byte loop agree, at every length and however
// the bytes are split between calls: against the CRC bit by bit.
TEST(ChecksumsTest, Crc16InPiecesOfAnyLengthAgreesWithTheBitwiseCrc) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 37 + 11);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        std::uint16_t bitwise = 0;
        for (std::size_t i = 0; i < length; ++i) {
            bitwise ^= data[i];
            for (int bit = 0; bit < 8; ++bit) bitwise = (bitwise & 1) != 0 ? (bitwise >> 1) ^ 0xA001 : bitwise >> 1;
        }
        EXPECT_EQ(archives::detail::Crc16(data, length), bitwise) << length;
        const std::size_t split = length / 3;
        EXPECT_EQ(archives::detail::Crc16Update(archives::detail::Crc16(data, split), data + split, length - split),
                  bitwise)
            << length;
    }
}

// UC2's check value: bytes xored in as little-endian 16-bit words from
// A55Ah, whatever pieces they come in (an odd piece leaves its last byte's
// partner for the next), and through the eight-byte steps.
TEST(ChecksumsTest, Uc2ChecksumInPiecesOfAnyLength) {
    std::string bytes;
    for (int i = 0; i < 41; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        std::uint16_t expected = 0xA55A;
        for (std::size_t i = 0; i < length; ++i) expected ^= static_cast<std::uint16_t>(data[i] << (8 * (i & 1)));
        for (std::size_t split = 0; split <= length; split += 3) {
            archives::detail::Uc2Checksum sum;
            sum.Update(data, split);
            sum.Update(data + split, 0);
            sum.Update(data + split, length - split);
            EXPECT_EQ(sum.Value(), expected) << length << " split at " << split;
        }
    }
    archives::detail::Uc2Checksum two;
    two.Update(reinterpret_cast<const unsigned char*>("\x01\x02"), 2);
    EXPECT_EQ(two.Value(), 0xA75B);
}

}  // namespace
