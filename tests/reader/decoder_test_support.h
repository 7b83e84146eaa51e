// Private to the decoders' tests: a member's stored bytes fed to a decoder
// from memory, the rows of the methods' table, the fixtures' members
// (tests/fixtures/methods/MEMBERS.txt) and bit strings made by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive_kinds.h"
#include "checksums.h"
#include "formats.h"
#include "memberdata.h"
#include "methods.h"
#include "test_support.h"

namespace archives {
namespace detail {
namespace decoder_tests {

inline const std::string kMethodsDir = std::string(FIXTURES_DIR) + "/methods/";

struct Decoded {
    std::string bytes;
    bool damaged = false;
    std::string problem;
    std::uint64_t problemAt = 0;
};

// Decodes `stored` as `row` says, reading in pieces of the sizes `pieces`
// gives in turn.
inline Decoded Decode(const MethodRow& row, const std::string& stored, std::uint64_t originalSize,
               const std::vector<std::size_t>& pieces = {64 * 1024}) {
    MemoryBytes source(stored);
    DecodeParams params;
    params.storedSize = stored.size();
    params.originalSize = originalSize;
    params.variant = row.variant;
    std::unique_ptr<Decoder> decoder = row.make(source, params);
    Decoded out;
    if (!decoder) {
        out.damaged = true;
        out.problem = "no decoder";
        return out;
    }
    std::vector<unsigned char> buffer(*std::max_element(pieces.begin(), pieces.end()));
    for (std::size_t i = 0;; ++i) {
        const std::size_t got = decoder->Read(buffer.data(), pieces[i % pieces.size()]);
        if (got == 0) break;
        out.bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
        // A decoder never hands out more than the member holds.
        if (out.bytes.size() > originalSize) break;
    }
    out.damaged = decoder->Damaged();
    out.problem = decoder->Problem().words;
    out.problemAt = decoder->Problem().inputOffset;
    return out;
}

inline const MethodRow& RowOf(ArchiveKind kind, const std::string& method) {
    const MethodRow* row = method[0] == '-' ? FindMethod(kind, -1, method) : FindMethod(kind, std::stoi(method));
    if (row == nullptr || row->make == nullptr) throw std::runtime_error("no decoder for " + method);
    return *row;
}

inline const MethodRow& Row(ArchiveKind kind, int number) { return *FindMethod(kind, number); }
inline const MethodRow& Row(const char* lzhId) { return *FindMethod(KindLzh, -1, lzhId); }

// One line of MEMBERS.txt.
struct Member {
    std::string archive;
    std::string name;
    ArchiveKind kind = KindNone;
    std::string method;
    std::uint64_t offset = 0;
    std::uint64_t storedSize = 0;
    std::uint64_t originalSize = 0;
    std::uint32_t check = 0;
    std::string file;  // "-": none (the check value tells)

    std::string Stored() const {
        return testing_support::ReadFile(kMethodsDir + archive).substr(static_cast<std::size_t>(offset),
                                                            static_cast<std::size_t>(storedSize));
    }
    std::uint32_t CheckOf(const std::string& bytes) const {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        return RulesFor(kind)->check.bits == 32 ? Crc32(data, bytes.size()) : Crc16(data, bytes.size());
    }
    bool IsWhole(const Decoded& decoded) const {
        if (decoded.damaged || decoded.bytes.size() != originalSize || CheckOf(decoded.bytes) != check) return false;
        return file == "-" || decoded.bytes == testing_support::ReadFile(kMethodsDir + file);
    }
};

inline std::vector<Member> Members() {
    std::ifstream in(kMethodsDir + "MEMBERS.txt");
    std::vector<Member> members;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Member m;
        std::string kind;
        fields >> m.archive >> m.name >> kind >> m.method >> m.offset >> m.storedSize >> m.originalSize >> std::hex >>
            m.check >> std::dec >> m.file;
        m.kind = KindNone;
        for (const archives::KindFacts& facts : archives::AllKinds()) {
            if (kind == facts.displayName) m.kind = facts.kind;
        }
        members.push_back(m);
    }
    return members;
}

// A bit string from the bottom of each byte: numbers go in low bit first.
class LsbBitString {
public:
    LsbBitString& Put(unsigned value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) bits_.push_back(((value >> i) & 1) != 0);
        return *this;
    }
    // A code's bits as written, first bit first ("10": 1 then 0).
    LsbBitString& Code(const char* bits) {
        for (const char* bit = bits; *bit != '\0'; ++bit) bits_.push_back(*bit == '1');
        return *this;
    }
    std::string Bytes() const {
        std::string bytes((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

// A bit string from the top of each byte: numbers go in high bit first.
class MsbBitString {
public:
    MsbBitString& Put(unsigned value, unsigned width) {
        for (unsigned i = width; i-- > 0;) bits_.push_back(((value >> i) & 1) != 0);
        return *this;
    }
    std::string Bytes() const {
        std::string bytes((bits_.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (0x80 >> (i % 8)));
        }
        return bytes;
    }

private:
    std::vector<bool> bits_;
};

// Damage that only a hand-made stream shows, one case per rule.
struct DamageCase {
    const char* name;
    ArchiveKind kind;
    int method;
    std::string stored;
    std::uint64_t originalSize;
    const char* problem;
};

inline void ExpectDamage(const std::vector<DamageCase>& cases) {
    for (const DamageCase& c : cases) {
        const Decoded decoded = Decode(Row(c.kind, c.method), c.stored, c.originalSize);
        EXPECT_TRUE(decoded.damaged) << c.name;
        EXPECT_EQ(decoded.problem, c.problem) << c.name;
    }
}

}  // namespace decoder_tests
}  // namespace detail
}  // namespace archives
