// SHA-256 (FIPS 180-4) of whole files, for --hash: the fixity value
// preservation tools record beside each file. The x86 SHA instructions do
// the rounds where the processor has them; elsewhere a portable form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive_source.h"

namespace scan {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, std::size_t length);
    // Bytes given so far.
    std::uint64_t Length() const { return length_; }
    // The digest; the object is then spent.
    std::array<std::uint8_t, 32> Finish();
    // The digest as 64 lower-case hex digits.
    std::string FinishHex();

    // Tests only: the portable form even where the instructions are.
    static void ForcePortable(bool portable);

private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_;
    std::size_t used_ = 0;
    std::uint64_t length_ = 0;
};

// The SHA-256 of the file at `path` as hex, read from its start to its end;
// false, with `error` the errno, when it cannot be opened or read.
bool Sha256OfFile(const std::string& path, std::string& hex, int& error);
// The same of a source's bytes (`error` EIO for a failed read).
bool Sha256OfSource(const archives::Source& source, std::string& hex, int& error);

}  // namespace scan
