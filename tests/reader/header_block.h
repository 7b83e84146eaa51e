// Helpers for the tests of the kinds' rules: header blocks written field by
// field, and what a rule says about one, in forms that compare and print.
// The rules are called directly, without files and without the reader's state.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "formats.h"

namespace rule_tests {

using archives::detail::FormatRules;
using archives::detail::HeaderBlock;
using archives::detail::kHeaderBlockSize;
using archives::detail::NameField;
using archives::detail::NameScratch;

// A block of zero bytes, as the reader leaves the part beyond a short header.
inline HeaderBlock ZeroBlock() {
    HeaderBlock block;
    block.fill(0);
    return block;
}

// Little-endian fields written into a block; a test that writes past its end
// is wrong, and fails.
inline void Put8(HeaderBlock& block, std::size_t offset, unsigned value) {
    ASSERT_LT(offset, kHeaderBlockSize);
    block[offset] = static_cast<unsigned char>(value);
}

inline void Put16(HeaderBlock& block, std::size_t offset, std::uint16_t value) {
    for (std::size_t i = 0; i < 2; ++i) Put8(block, offset + i, (value >> (8 * i)) & 0xFFu);
}

inline void Put32(HeaderBlock& block, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) Put8(block, offset + i, (value >> (8 * i)) & 0xFFu);
}

// Bytes from `offset` on, cut at the end of the block (a name that runs on
// beyond the block).
inline void PutBytes(HeaderBlock& block, std::size_t offset, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size() && offset + i < kHeaderBlockSize; ++i) {
        block[offset + i] = static_cast<unsigned char>(bytes[i]);
    }
}

// What the name rule says: the reported length, and the bytes a caller with a
// buffer of any size receives (from the block or from the scratch).
struct Name {
    int length = 0;
    std::string bytes;
    bool operator==(const Name& other) const { return length == other.length && bytes == other.bytes; }
};

inline void PrintTo(const Name& name, std::ostream* os) {
    *os << "length " << name.length << ", " << ::testing::PrintToString(name.bytes);
}

inline Name NameOf(const FormatRules& rules, const HeaderBlock& block) {
    NameScratch scratch;
    scratch.fill(0xEE);
    const NameField field = rules.entryName(block, scratch);
    const unsigned char* bytes = archives::detail::NameBytes(field, block, scratch);
    return {field.length, std::string(reinterpret_cast<const char*>(bytes), field.copyable)};
}

struct Sizes {
    std::int32_t original = 0;
    std::int32_t stored = 0;
    bool operator==(const Sizes& other) const { return original == other.original && stored == other.stored; }
};

inline void PrintTo(const Sizes& sizes, std::ostream* os) {
    *os << "original " << sizes.original << ", stored " << sizes.stored;
}

inline Sizes SizesOf(const FormatRules& rules, const HeaderBlock& block) {
    Sizes sizes;
    rules.sizes(block, sizes.original, sizes.stored);
    return sizes;
}

// A stamp as "YYYY-MM-DD HH:MM:SS", each field as stored (a month of 15 shows as 15).
inline std::string StampOf(const FormatRules& rules, const HeaderBlock& block) {
    const archives::detail::EntryStamp s = rules.stamp(block);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour, s.minute,
                  s.second);
    return text;
}

// The label the rule gives, starting from the 12 blanks the reader hands it.
inline std::string LabelOf(const FormatRules& rules, const HeaderBlock& block) {
    std::string label(12, ' ');
    rules.methodLabel(block, label);
    return label;
}

// A table case's change to a good header; null leaves it as it is.
using BlockPatch = void (*)(HeaderBlock& block);

inline HeaderBlock Patched(HeaderBlock block, BlockPatch patch) {
    if (patch != nullptr) patch(block);
    return block;
}

// Little-endian fields as bytes, for headers written whole (longer than the
// block) as a string.
inline std::string Le16(std::uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Le32(std::uint32_t value) { return Le16(static_cast<std::uint16_t>(value)) + Le16(static_cast<std::uint16_t>(value >> 16)); }

// The entry described by the kind's describe rule, with its header at the
// start of a file that holds `fileBytes`: the walk's block is their first
// 128 bytes (blanks beyond a shorter file, as the reader fills it), and reads
// beyond it are served from the string. `open` false: the file was closed,
// and every read brings nothing.
inline archives::EntryInfo DescribeEntry(const FormatRules& rules, const std::string& fileBytes, bool open = true) {
    static const std::string* served = nullptr;
    served = &fileBytes;
    struct Served {
        static std::int64_t SizeOf(void* /*handle*/) { return static_cast<std::int64_t>(served->size()); }
        static std::size_t ReadAt(void* handle, std::int64_t offset, std::string& buffer) {
            if (handle == nullptr || offset < 0 || static_cast<std::size_t>(offset) >= served->size()) return 0;
            const std::size_t got = std::min(buffer.size(), served->size() - static_cast<std::size_t>(offset));
            served->copy(&buffer[0], got, static_cast<std::size_t>(offset));
            return got;
        }
    };
    HeaderBlock block;
    block.fill(' ');
    fileBytes.copy(reinterpret_cast<char*>(block.data()), kHeaderBlockSize);
    static int servedFile = 0;  // any handle but null: the file is open
    const archives::detail::ArchiveFile file = {open ? &servedFile : nullptr, Served::SizeOf, Served::ReadAt};
    const archives::detail::LargeSizes largeSizes;
    archives::detail::EntryContext entry = {block, 1, file, largeSizes};
    // As the walk reads it: the block holds what the file holds of it.
    entry.blockBytes = std::min(fileBytes.size(), kHeaderBlockSize);
    archives::EntryInfo info;
    rules.describe(entry, info);
    return info;
}

}  // namespace rule_tests
