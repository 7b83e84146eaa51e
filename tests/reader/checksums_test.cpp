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

}  // namespace
