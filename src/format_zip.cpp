// ZIP: the walk goes from local header to local header, in file order, and
// ends at the first header that is not one (normally the central directory).
//
//   0  "PK" 03h 04h          14  CRC-32               26  name length n
//   4  version needed        18  compressed size      28  extra length e
//   6  flags                 22  uncompressed size    30  name (n bytes)
//   8  method                                         30+n extra (e bytes)
//  10  DOS time, 12 DOS date                          30+n+e data
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kZipMethodOffset = 8;
constexpr std::size_t kZipTimeOffset = 10;
constexpr std::size_t kZipDateOffset = 12;
constexpr std::size_t kZipCrc32Offset = 14;
constexpr std::size_t kZipCompressedSizeOffset = 18;
constexpr std::size_t kZipOriginalSizeOffset = 22;
constexpr std::size_t kZipNameLengthOffset = 26;
constexpr std::size_t kZipExtraLengthOffset = 28;
constexpr std::size_t kZipNameOffset = 30;
constexpr std::int64_t kZipFixedHeaderSize = 30;
constexpr unsigned char kZipLocalSignature[] = {'P', 'K', 0x03, 0x04};

bool IsLocalHeader(const HeaderBlock& block) { return HasBytes(block, 0, kZipLocalSignature); }

std::int64_t ZipNextPosition(std::int64_t position, const HeaderBlock& block) {
    // The lengths are widened as signed values, as the walk has always done.
    return position + ReadS16(block, kZipNameLengthOffset) + kZipFixedHeaderSize +
           ReadS16(block, kZipExtraLengthOffset) + ReadS32(block, kZipCompressedSizeOffset);
}

NameField ZipEntryName(const HeaderBlock& block) {
    // Only the low byte of the 16-bit length names the entry, so a name whose
    // length is a multiple of 256 reads as empty and never matches.
    return NameOfLength(kZipNameOffset, block[kZipNameLengthOffset]);
}

void ZipSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = ReadS32(block, kZipOriginalSizeOffset);
    storedSize = ReadS32(block, kZipCompressedSizeOffset);
}

EntryStamp ZipStamp(const HeaderBlock& block) {
    return StampFromDosWords(ReadU16(block, kZipDateOffset), ReadU16(block, kZipTimeOffset));
}

void ZipMethodLabel(const HeaderBlock& block, std::string& label) {
    // The methods of the DOS era; deflate (8) and later get no label.
    static const char* const kLabels[] = {"Stored  ", "Shrunk  ", "Reduce-1", "Reduce-2",
                                          "Reduce-3", "Reduce-4", "Imploded"};
    const unsigned method = block[kZipMethodOffset];
    if (method < sizeof kLabels / sizeof kLabels[0]) label = kLabels[method];
}

std::uint32_t ZipCheckValue(const HeaderBlock& block) { return ReadU32(block, kZipCrc32Offset); }

}  // namespace

const FormatRules kZipRules = {
    KindZip,         "ZIP",         {"ZIP", nullptr}, IsLocalHeader,  IsLocalHeader, nullptr, nullptr,
    ZipNextPosition, ZipEntryName,  ZipSizes,         ZipStamp,       ZipMethodLabel, ZipCheckValue, 32,
};

}  // namespace detail
}  // namespace archives
