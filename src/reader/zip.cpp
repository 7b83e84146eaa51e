// ZIP: the walk goes from local header to local header, in file order, and
// ends at the first header that is not one (normally the central directory).
//
//   0  "PK" 03h 04h          14  CRC-32               26  name length n
//   4  version needed        18  compressed size      28  extra length e
//   6  flags                 22  uncompressed size    30  name (n bytes)
//   8  method                                         30+n extra (e bytes)
//  10  DOS time, 12 DOS date                          30+n+e data
//
// An entry written to a stream (flag bit 3) may hold 0 for its CRC and sizes
// and carries them in a data descriptor after its data: optional "PK" 07h 08h,
// then CRC-32, compressed size, uncompressed size. Info-ZIP zip writing into a
// pipe, jar and many libraries write such entries; settleEntry finds the
// descriptor and completes the header block with it.
#include "checksums.h"
#include "formats.h"

#include <vector>

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kZipFlagsOffset = 6;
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
constexpr unsigned char kZipCentralSignature[] = {'P', 'K', 0x01, 0x02};
constexpr unsigned char kZipDescriptorSignature[] = {'P', 'K', 0x07, 0x08};
constexpr std::uint16_t kZipFlagSizesFollow = 0x0008;
constexpr std::uint16_t kZipFlagUtf8Name = 0x0800;
constexpr std::uint16_t kZipZip64ExtraId = 0x0001;
constexpr std::uint32_t kZipZip64Marker = 0xFFFFFFFF;

// A data descriptor, from its first byte (the signature when it has one):
// CRC-32, then the compressed and the uncompressed size, 4 bytes each, or 8
// each after a Zip64 entry.
constexpr std::size_t kDescriptorCrc32Offset = 0;
constexpr std::size_t kDescriptorCompressedSizeOffset = 4;
constexpr std::size_t kDescriptorLength = 12;
constexpr std::size_t kZip64DescriptorLength = 20;
constexpr std::size_t kDescriptorSignatureLength = 4;
// A descriptor is taken only where a header or the end of the file follows it.
constexpr std::size_t kFollowingSignatureLength = 4;
constexpr std::size_t kLongestDescriptorCheck =
    kDescriptorSignatureLength + kZip64DescriptorLength + kFollowingSignatureLength;
// The search reads the data in chunks that grow from the first, since most
// streamed entries are small: 512 bytes, then 2, 8 and 16 KiB.
constexpr std::size_t kSearchChunkSizes[] = {512, 2 * 1024, 8 * 1024, 16 * 1024};

// An extra field block: id, size of its data, data. The Zip64 block (0001h)
// of a local header holds the uncompressed and then the compressed size, 8
// bytes each.
constexpr std::size_t kExtraBlockHeaderLength = 4;
constexpr std::size_t kExtraBlockSizeOffset = 2;
constexpr std::size_t kZip64BothSizesLength = 16;
constexpr std::size_t kZip64CompressedSizeOffset = 8;

bool IsLocalHeader(const HeaderBlock& block) { return HasBytes(block, 0, kZipLocalSignature); }

// A local header's fields, read here only: the getters and the step take
// them as the DOS listers read them (the lengths and sizes signed), the
// description and the central directory's checks as whole unsigned values.
std::uint16_t ZipFlags(const HeaderBlock& block) { return ReadU16(block, kZipFlagsOffset); }
std::uint16_t ZipMethod(const HeaderBlock& block) { return ReadU16(block, kZipMethodOffset); }
std::uint16_t ZipDosTime(const HeaderBlock& block) { return ReadU16(block, kZipTimeOffset); }
std::uint16_t ZipDosDate(const HeaderBlock& block) { return ReadU16(block, kZipDateOffset); }
std::uint32_t ZipCrc32(const HeaderBlock& block) { return ReadU32(block, kZipCrc32Offset); }
std::uint32_t ZipCompressedSize(const HeaderBlock& block) { return ReadU32(block, kZipCompressedSizeOffset); }
std::uint32_t ZipOriginalSize(const HeaderBlock& block) { return ReadU32(block, kZipOriginalSizeOffset); }
std::uint16_t ZipNameLength(const HeaderBlock& block) { return ReadU16(block, kZipNameLengthOffset); }
std::uint16_t ZipExtraLength(const HeaderBlock& block) { return ReadU16(block, kZipExtraLengthOffset); }
// Written to a stream: the CRC and sizes follow the data.
bool IsStreamed(const HeaderBlock& block) { return (ZipFlags(block) & kZipFlagSizesFollow) != 0; }

struct Descriptor {
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t originalSize = 0;
    std::int64_t length = 0;  // with its signature or without
    bool zip64 = false;
};

// The archive with its size, taken once per entry that needs a search.
struct SizedFile {
    const ArchiveFile& file;
    std::int64_t size;
};

// Bytes of the file seen from a 0-based offset `start`: `size` of them in
// `bytes`, and `atEnd` when the file ends right after them.
struct FileView {
    const unsigned char* bytes;
    std::size_t size;
    bool atEnd;
};

std::uint64_t ReadU64(const unsigned char* bytes, std::size_t size, std::size_t offset) {
    if (size < 8 || offset > size - 8) return 0;
    return ReadU32(bytes, size, offset) | (std::uint64_t{ReadU32(bytes, size, offset + 4)} << 32);
}

// A header, or the end of the file, at `offset` of the view.
bool IsFollowedWell(const FileView& view, std::size_t offset) {
    if (view.atEnd && offset == view.size) return true;
    return HasBytesAt(view.bytes, view.size, offset, kZipLocalSignature) ||
           HasBytesAt(view.bytes, view.size, offset, kZipCentralSignature);
}

// The descriptor at `offset` of the view whose compressed size is `wanted`:
// the form with its signature tried first, and after a Zip64 entry the
// form with 8-byte sizes before the one with 4-byte sizes.
bool DescriptorAt(const FileView& view, std::size_t offset, std::uint64_t wanted, bool zip64, Descriptor& found) {
    for (const bool wide : {true, false}) {
        if (wide && !zip64) continue;
        const std::size_t length = wide ? kZip64DescriptorLength : kDescriptorLength;
        for (const std::size_t lead : {kDescriptorSignatureLength, std::size_t{0}}) {
            if (lead != 0 && !HasBytesAt(view.bytes, view.size, offset, kZipDescriptorSignature)) continue;
            const std::size_t fields = offset + lead;
            if (fields > view.size || view.size - fields < length) continue;
            const std::size_t sizesAt = fields + kDescriptorCompressedSizeOffset;
            const std::uint64_t compressed =
                wide ? ReadU64(view.bytes, view.size, sizesAt) : ReadU32(view.bytes, view.size, sizesAt);
            if (compressed != wanted) continue;
            if (!IsFollowedWell(view, fields + length)) continue;
            found.crc32 = ReadU32(view.bytes, view.size, fields + kDescriptorCrc32Offset);
            found.compressedSize = compressed;
            found.originalSize = wide ? ReadU64(view.bytes, view.size, sizesAt + 8)
                                      : ReadU32(view.bytes, view.size, sizesAt + 4);
            found.length = static_cast<std::int64_t>(lead + length);
            found.zip64 = wide;
            return true;
        }
    }
    return false;
}

// Reads the view of the file from `start` on, as much as the buffer holds.
FileView ViewAt(const SizedFile& file, std::int64_t start, std::string& buffer) {
    const std::size_t got = file.file.readAt(file.file.handle, start, buffer);
    return {reinterpret_cast<const unsigned char*>(buffer.data()), got,
            start + static_cast<std::int64_t>(got) >= file.size};
}

// A descriptor that directly follows `dataSize` bytes of data.
bool DescriptorAfterData(const SizedFile& file, std::int64_t dataStart, std::uint64_t dataSize, bool zip64,
                         Descriptor& found) {
    // A size no file reaches (a damaged Zip64 field) has no descriptor after it.
    if (dataSize > static_cast<std::uint64_t>(kLastPosition) || dataStart > kLastPosition) return false;
    std::string buffer(kLongestDescriptorCheck, '\0');
    const FileView view = ViewAt(file, dataStart + static_cast<std::int64_t>(dataSize), buffer);
    return DescriptorAt(view, 0, zip64 ? dataSize : static_cast<std::uint32_t>(dataSize), zip64, found);
}

// The first descriptor after the data whose compressed size is its distance
// from the data start. The data are not decompressed: a false match inside
// them is possible but must also be followed by a header or the file's end.
bool SearchDescriptor(const SizedFile& file, std::int64_t dataStart, bool zip64, Descriptor& found) {
    std::size_t chunk = 0;
    std::int64_t start = dataStart;
    std::string buffer;
    while (start < file.size) {
        buffer.resize(kSearchChunkSizes[chunk]);
        const FileView view = ViewAt(file, start, buffer);
        if (chunk + 1 < sizeof kSearchChunkSizes / sizeof kSearchChunkSizes[0]) ++chunk;
        if (view.size == 0) return false;
        // Offsets whose longest check reaches past the view are looked at
        // again from the next view, unless the file ends within this one.
        const std::size_t examined =
            view.atEnd ? view.size : (view.size > kLongestDescriptorCheck ? view.size - kLongestDescriptorCheck : 0);
        if (examined == 0) return false;
        for (std::size_t offset = 0; offset < examined; ++offset) {
            const auto distance = static_cast<std::uint64_t>(start + static_cast<std::int64_t>(offset) - dataStart);
            // The compressed size of either form must be the distance: its low
            // byte rules out nearly every offset at the cost of a compare.
            const auto low = static_cast<unsigned char>(distance);
            const std::size_t plainSize = offset + kDescriptorCompressedSizeOffset;
            const std::size_t signedSize = plainSize + kDescriptorSignatureLength;
            if ((plainSize >= view.size || view.bytes[plainSize] != low) &&
                (signedSize >= view.size || view.bytes[signedSize] != low)) {
                continue;
            }
            if (DescriptorAt(view, offset, zip64 ? distance : static_cast<std::uint32_t>(distance), zip64, found)) {
                return true;
            }
        }
        if (view.atEnd) return false;
        start += static_cast<std::int64_t>(examined);
    }
    return false;
}

// The sizes a Zip64 extra block's `data` holds, for a header whose 32-bit
// size fields are `original32` and `compressed32`: the 64-bit value of each
// field that is FFFFFFFFh, the uncompressed size first. A local header's
// block of 16 bytes or more holds both sizes, whatever its fields say (as
// writers put them there); a central header's holds only the marked ones.
struct Zip64Block {
    bool haveOriginal = false;
    std::uint64_t originalSize = 0;
    bool haveCompressed = false;
    std::uint64_t compressedSize = 0;
};

Zip64Block ReadZip64Block(const unsigned char* data, std::size_t length, std::uint32_t original32,
                          std::uint32_t compressed32, bool central) {
    Zip64Block sizes;
    std::size_t next = 0;
    if (original32 == kZipZip64Marker && length >= 8) {
        sizes.haveOriginal = true;
        sizes.originalSize = ReadU64(data, length, 0);
        next = 8;
    }
    if (!central && length >= kZip64BothSizesLength) next = kZip64CompressedSizeOffset;
    if (compressed32 == kZipZip64Marker && length >= next + 8) {
        sizes.haveCompressed = true;
        sizes.compressedSize = ReadU64(data, length, next);
    }
    return sizes;
}

// What a local header's Zip64 extra block says.
struct Zip64Sizes {
    bool present = false;        // the header has a Zip64 block
    bool haveCompressed = false;  // and the block holds the compressed size
    std::uint64_t compressedSize = 0;
    bool haveOriginal = false;  // and the uncompressed size
    std::uint64_t originalSize = 0;
};

// Finds the Zip64 block among the extra field's blocks. Writers put both
// sizes there; one that holds a single size holds the one whose 32-bit field
// is FFFFFFFFh, the uncompressed size first, as in a central header.
Zip64Sizes ReadZip64Extra(const HeaderBlock& block, std::int64_t extraStart, std::size_t extraLength,
                          const SizedFile& file) {
    Zip64Sizes sizes;
    if (extraLength == 0) return sizes;
    std::string buffer(extraLength, '\0');
    const FileView view = ViewAt(file, extraStart, buffer);
    for (std::size_t at = 0; at + kExtraBlockHeaderLength <= view.size;
         at += kExtraBlockHeaderLength + ReadU16(view.bytes, view.size, at + kExtraBlockSizeOffset)) {
        if (ReadU16(view.bytes, view.size, at) != kZipZip64ExtraId) continue;
        sizes.present = true;
        const std::size_t dataStart = at + kExtraBlockHeaderLength;
        const std::size_t dataLength =
            std::min<std::size_t>(ReadU16(view.bytes, view.size, at + kExtraBlockSizeOffset), view.size - dataStart);
        const Zip64Block fields = ReadZip64Block(view.bytes + dataStart, dataLength, ZipOriginalSize(block),
                                                 ZipCompressedSize(block), false);
        sizes.haveOriginal = fields.haveOriginal;
        sizes.originalSize = fields.originalSize;
        sizes.haveCompressed = fields.haveCompressed;
        sizes.compressedSize = fields.compressedSize;
        return sizes;
    }
    return sizes;
}

// The step's correction (signed) that makes it pass over `compressedSize`
// bytes of data and `descriptorLength` bytes after them, where nextPosition
// passes over the header's 32-bit compressed size read as a signed number.
std::int64_t StepCorrectionFor(const HeaderBlock& block, std::uint64_t compressedSize, std::int64_t descriptorLength) {
    if (compressedSize > static_cast<std::uint64_t>(kLastPosition)) return kNoNextStep;
    return static_cast<std::int64_t>(compressedSize) - static_cast<std::int32_t>(ZipCompressedSize(block)) + descriptorLength;
}

// Out of line, so that the test in ZipSettleEntry, made for every entry,
// does not set up this function's frame.
[[gnu::noinline]] std::int64_t SettleSpecialEntry(std::int64_t position, HeaderBlock& block,
                                                  const ArchiveFile& archive, LargeSizes& largeSizes) {
    const SizedFile file = {archive, archive.sizeOf(archive.handle)};
    const std::int64_t headerStart = position - 1;
    const std::int16_t extraLength = static_cast<std::int16_t>(ZipExtraLength(block));
    const std::int64_t extraStart = headerStart + kZipFixedHeaderSize + static_cast<std::int16_t>(ZipNameLength(block));
    const std::int64_t dataStart = extraStart + extraLength;
    const std::int32_t sizeField = static_cast<std::int32_t>(ZipCompressedSize(block));
    // Lengths that lead back into the header make a step the walk refuses.
    const bool sane = extraStart >= headerStart + kZipFixedHeaderSize && extraLength >= 0;
    const Zip64Sizes zip64 =
        sane ? ReadZip64Extra(block, extraStart, static_cast<std::size_t>(extraLength), file) : Zip64Sizes{};
    if (sane) {
        // For the description, which then reads the extra field without it.
        largeSizes.zip64Read = true;
        largeSizes.zip64Present = zip64.present;
        largeSizes.zip64OriginalSize = zip64.haveOriginal ? zip64.originalSize : ZipOriginalSize(block);
        largeSizes.zip64StoredSize = zip64.haveCompressed ? zip64.compressedSize : ZipCompressedSize(block);
    }
    const bool streamed = IsStreamed(block);

    if (zip64.present && ZipCompressedSize(block) != kZipZip64Marker) {
        return 0;  // the header's own sizes hold; the block only repeats them
    }
    if (zip64.present) {
        Descriptor found;
        if (zip64.haveCompressed && zip64.compressedSize != 0) {
            // The sizes are known; a streamed entry may still carry a descriptor.
            const bool described =
                streamed && DescriptorAfterData(file, dataStart, zip64.compressedSize, true, found);
            largeSizes.known = true;
            largeSizes.storedSize = zip64.compressedSize;
            largeSizes.originalSize = described ? found.originalSize : zip64.originalSize;
            return StepCorrectionFor(block, zip64.compressedSize, described ? found.length : 0);
        }
        if (!streamed) {
            if (!zip64.haveCompressed) return kNoNextStep;
            largeSizes.known = true;  // an empty member
            largeSizes.originalSize = ZipOriginalSize(block) == kZipZip64Marker
                                          ? zip64.originalSize
                                          : ZipOriginalSize(block);
            return StepCorrectionFor(block, 0, 0);
        }
        // Written to a stream: the sizes follow the data.
        if (!SearchDescriptor(file, dataStart, true, found)) {
            largeSizes.missing = kFieldCheckValue | kFieldStoredSize | kFieldOriginalSize;
            return kNoNextStep;
        }
        // The header's sizes stay as stored; its CRC-32 is a placeholder.
        WriteU32(block, kZipCrc32Offset, found.crc32);
        largeSizes.known = true;
        largeSizes.storedSize = found.compressedSize;
        largeSizes.originalSize = found.originalSize;
        return StepCorrectionFor(block, found.compressedSize, found.length);
    }
    if (!streamed) return 0;

    Descriptor found;
    if (sizeField != 0) {
        // zip storing into a pipe knows the sizes but writes a descriptor all
        // the same; without one the entry steps by its header.
        if (!sane || sizeField < 0 ||
            !DescriptorAfterData(file, dataStart, static_cast<std::uint32_t>(sizeField), false, found)) {
            // A CRC of 0 then holds the place of the descriptor's (the
            // file may end before it).
            if (ZipCrc32(block) == 0) largeSizes.missing = kFieldCheckValue;
            return 0;
        }
    } else if (!sane || !SearchDescriptor(file, dataStart, false, found)) {
        largeSizes.missing = kFieldCheckValue | kFieldStoredSize | kFieldOriginalSize;
        return kNoNextStep;
    }
    WriteU32(block, kZipCrc32Offset, found.crc32);
    WriteU32(block, kZipCompressedSizeOffset, static_cast<std::uint32_t>(found.compressedSize));
    WriteU32(block, kZipOriginalSizeOffset, static_cast<std::uint32_t>(found.originalSize));
    return found.length;
}

// Called for every entry: the common case stays a test of a flag and a field.
std::int64_t ZipSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& archive,
                            LargeSizes& largeSizes) {
    if (!IsStreamed(block) && ZipCompressedSize(block) != kZipZip64Marker) {
        return 0;
    }
    return SettleSpecialEntry(position, block, archive, largeSizes);
}

bool ZipNameIsUtf8(const HeaderBlock& block) { return (ZipFlags(block) & kZipFlagUtf8Name) != 0; }

std::int64_t ZipNextPosition(std::int64_t position, const HeaderBlock& block) {
    // The 16-bit lengths are widened as signed values, as DOS listers read
    // them; a negative sum is a step backwards, which the walk refuses.
    return position + static_cast<std::int16_t>(ZipNameLength(block)) + kZipFixedHeaderSize +
           static_cast<std::int16_t>(ZipExtraLength(block)) + static_cast<std::int32_t>(ZipCompressedSize(block));
}

NameField ZipEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    // The whole length: its low byte alone would make a name of 256 or 512
    // bytes read as empty, and the walk would pass over it. A length of 32768
    // or more, negative as the step reads it, leads the step backwards and
    // names nothing.
    const std::int16_t length = static_cast<std::int16_t>(ZipNameLength(block));
    return NameOfLength(kZipNameOffset, std::max<std::int16_t>(length, 0));
}

void ZipSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(ZipOriginalSize(block));
    storedSize = static_cast<std::int32_t>(ZipCompressedSize(block));
}

EntryStamp ZipStamp(const HeaderBlock& block) {
    return StampFromDosWords(ZipDosDate(block), ZipDosTime(block));
}

void ZipMethodLabel(const HeaderBlock& block, std::string& label) {
    // The methods of the DOS era; deflate (8) and later get no label.
    static const char* const kLabels[] = {"Stored  ", "Shrunk  ", "Reduce-1", "Reduce-2",
                                          "Reduce-3", "Reduce-4", "Imploded"};
    // Its low byte, as the DOS listing read it: method 256 is labelled as 0.
    const unsigned method = ZipMethod(block) & 0xFFu;
    if (method < sizeof kLabels / sizeof kLabels[0]) label = kLabels[method];
}

std::uint32_t ZipCheckValue(const HeaderBlock& block) { return ZipCrc32(block); }

// ---------------------------------------------------------------------------
// The entry described in full. Extra field blocks a local header may hold,
// besides Zip64 (0001h):
//   5455h "UT"  flags (bit 0: a modification time follows), then 32-bit Unix times
//   7075h "up"  version 1, CRC-32 of the header's name, the name in UTF-8
//   9901h "AE"  AES encryption: version, vendor "AE", strength, the real method at 5
//   7875h "ux", 7855h "Ux", 000Dh: Unix ids, written only by Unix writers
constexpr std::uint16_t kZipFlagEncrypted = 0x0001;
constexpr std::uint16_t kZipTimestampExtraId = 0x5455;
constexpr std::uint16_t kZipUnicodePathExtraId = 0x7075;
constexpr std::uint16_t kZipAesExtraId = 0x9901;
constexpr std::uint16_t kZipUnixExtraIds[] = {0x7875, 0x7855, 0x000D};
constexpr unsigned char kZipTimestampHasModification = 0x01;
constexpr std::size_t kTimestampLength = 5;        // flags and the modification time
constexpr std::size_t kUnicodePathNameOffset = 5;  // after version and CRC-32
constexpr unsigned char kUnicodePathVersion = 1;
constexpr std::size_t kAesMethodOffset = 5;
constexpr std::size_t kAesLength = 7;
constexpr std::uint16_t kZipAesMethod = 99;

// The method's name, as zipinfo and the other listers name it.
// Inlined: it has a second caller (the central directory's entries), which
// would put it out of line in every walk.
[[gnu::always_inline]] inline void NameZipMethod(std::uint16_t method, std::string& name) {
    // Assigned with their lengths: no strlen for every entry.
    switch (method) {
        case 0: SetText(name, "stored", 6); return;
        case 8: SetText(name, "deflated", 8); return;
        case 1: SetText(name, "shrunk", 6); return;
        case 2: case 3: case 4: case 5: SetText(name, "reduced", 7); return;
        case 6: SetText(name, "imploded", 8); return;
        case 9: SetText(name, "deflate64", 9); return;
        case 12: SetText(name, "bzip2", 5); return;
        case 14: SetText(name, "lzma", 4); return;
        case 93: SetText(name, "zstd", 4); return;
        case 95: SetText(name, "xz", 2); return;
        case 98: SetText(name, "ppmd", 4); return;
        default: name = "method " + std::to_string(method); return;
    }
}

// What the extra field says, block by block.
struct ZipExtras {
    bool haveUnixTime = false;
    std::int64_t unixTime = 0;
    bool haveUnicodePath = false;
    std::string unicodePath;
    bool haveAesMethod = false;
    std::uint16_t aesMethod = 0;
    bool writtenOnUnix = false;
    bool haveZip64 = false;
    std::uint64_t zip64Original = 0;
    std::uint64_t zip64Stored = 0;
};

// What the header around an extra field says, which the blocks complete.
struct ExtraFrame {
    std::uint32_t originalSize = 0;    // the 32-bit fields: FFFFFFFFh where a Zip64 block holds the size
    std::uint32_t compressedSize = 0;
    std::uint16_t dosDate = 0;
    // A central header's Zip64 block holds only the fields whose 32-bit
    // value is FFFFFFFFh; a local one holds both sizes.
    bool central = false;
};

// A 32-bit Unix time as Info-ZIP's unzip reads it: signed, unless that puts
// it before 1970 while the DOS date lies in 2038 or later.
std::int64_t UnixTimeOf(std::uint32_t stored, std::uint16_t dosDate) {
    const auto asSigned = static_cast<std::int64_t>(static_cast<std::int32_t>(stored));
    const unsigned dosYear = 1980u + (dosDate >> 9);
    return asSigned < 0 && dosYear >= 2038 ? static_cast<std::int64_t>(stored) : asSigned;
}

// `readZip64`: false where settleEntry read the Zip64 block already.
ZipExtras ReadExtras(const unsigned char* bytes, std::size_t size, const ExtraFrame& frame,
                     const std::string& headerName, bool readZip64 = true) {
    ZipExtras extras;
    std::size_t at = 0;
    while (size - at >= kExtraBlockHeaderLength) {
        const std::uint16_t id = ReadU16(bytes, size, at);
        const std::size_t dataStart = at + kExtraBlockHeaderLength;
        const std::size_t dataLength =
            std::min<std::size_t>(ReadU16(bytes, size, at + kExtraBlockSizeOffset), size - dataStart);
        const unsigned char* data = bytes + dataStart;
        if (id == kZipTimestampExtraId && dataLength >= kTimestampLength &&
            (data[0] & kZipTimestampHasModification) != 0 && !extras.haveUnixTime) {
            extras.haveUnixTime = true;
            extras.unixTime = UnixTimeOf(ReadU32(data, dataLength, 1), frame.dosDate);
        } else if (id == kZipUnicodePathExtraId && dataLength >= kUnicodePathNameOffset &&
                   data[0] == kUnicodePathVersion && ReadU32(data, dataLength, 1) ==
                       Crc32(reinterpret_cast<const unsigned char*>(headerName.data()), headerName.size())) {
            extras.haveUnicodePath = true;
            extras.unicodePath.assign(reinterpret_cast<const char*>(data) + kUnicodePathNameOffset,
                                      dataLength - kUnicodePathNameOffset);
        } else if (id == kZipAesExtraId && dataLength >= kAesLength) {
            extras.haveAesMethod = true;
            extras.aesMethod = ReadU16(data, dataLength, kAesMethodOffset);
        } else if (id == kZipZip64ExtraId) {
            if (readZip64 && !extras.haveZip64) {
                extras.haveZip64 = true;
                const Zip64Block fields =
                    ReadZip64Block(data, dataLength, frame.originalSize, frame.compressedSize, frame.central);
                extras.zip64Original = fields.haveOriginal ? fields.originalSize : frame.originalSize;
                extras.zip64Stored = fields.haveCompressed ? fields.compressedSize : frame.compressedSize;
            }
        } else {
            for (const std::uint16_t unixId : kZipUnixExtraIds) {
                if (id == unixId) extras.writtenOnUnix = true;
            }
        }
        at = dataStart + dataLength;
    }
    return extras;
}

// What a cut header lacks: the fixed part's fields past the end of the file,
// the name unless it came whole; what the extra blocks that did not come
// might have told instead of the header (a Unix time, the
// host, an encrypted entry's method, Zip64 sizes). A streamed entry whose
// descriptor was not found has placeholders for its CRC and sizes. `headerGot`:
// the header's bytes read. (Out of line: most entries lack nothing.)
[[gnu::noinline]] void MarkWhatTheFileLacks(const EntryContext& entry, const ZipExtras& extras, std::size_t headerGot,
                                            EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const std::size_t nameLength = ZipNameLength(block);
    const std::size_t headerSize = kZipNameOffset + nameLength + ZipExtraLength(block);
    const std::uint16_t method = ZipMethod(block);
    const bool lengthsHeld = entry.Holds(kZipNameLengthOffset, 4);
    const bool pathHeld = lengthsHeld && !entry.EndsBefore(kZipNameOffset + nameLength, headerGot);
    const bool extrasCut = !lengthsHeld || entry.EndsBefore(headerSize, headerGot);
    info.headerCut = !entry.Holds(0, kZipFixedHeaderSize) || extrasCut;
    // A name the header holds is the entry's, though a Unicode name in the
    // extra blocks the file lacks might have stood for it.
    MarkUnknown(info, kFieldPath, !pathHeld);
    MarkUnknown(info, kFieldAttributes, !pathHeld || extrasCut || !entry.Holds(kZipFlagsOffset, 2));
    MarkUnknown(info, kFieldMethod,
                !entry.Holds(kZipMethodOffset, 2) || (extrasCut && method == kZipAesMethod && !extras.haveAesMethod));
    MarkUnknown(info, kFieldTime, !extras.haveUnixTime && (extrasCut || !entry.Holds(kZipTimeOffset, 4)));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kZipCrc32Offset, 4));
    MarkUnknown(info, entry.largeSizes.missing);
    if (!entry.largeSizes.known) {
        const auto lacking = [&](std::size_t offset, std::uint64_t told) {
            return !entry.Holds(offset, 4) || (extrasCut && told == kZipZip64Marker);
        };
        MarkUnknown(info, kFieldStoredSize, lacking(kZipCompressedSizeOffset, info.storedSize));
        MarkUnknown(info, kFieldOriginalSize, lacking(kZipOriginalSizeOffset, info.originalSize));
    }
}

// The data follows the local header's name and extra field.
std::int64_t ZipDataOffset(const EntryContext& entry) {
    return entry.position - 1 + kZipFixedHeaderSize + ZipNameLength(entry.block) + ZipExtraLength(entry.block);
}

// What a local and a central header both tell, taken alike once the path
// holds the stored name: its encoding and form, the flags, the check value,
// the time and the method. A name flagged UTF-8 is UTF-8, and so is one that
// is valid UTF-8 where the writer was on Unix (`unixHost`: the central
// header's host byte says so; a local header has none) or the name goes
// beyond ASCII: zip on Unix writes such names without the flag, and code
// page 437 text is hardly ever valid UTF-8.
[[gnu::always_inline]] inline void TakeSharedFields(std::uint16_t flags, std::uint16_t method, std::uint32_t crc32,
                                                    std::uint16_t dosDate, std::uint16_t dosTime, bool unixHost,
                                                    ZipExtras& extras, EntryInfo& info) {
    if (extras.haveUnicodePath) {
        info.path = std::move(extras.unicodePath);
        info.pathIsUtf8 = true;
    } else {
        info.pathIsUtf8 = (flags & kZipFlagUtf8Name) != 0 ||
                          ((extras.writtenOnUnix || unixHost || HasNonAsciiByte(info.path)) && IsValidUtf8(info.path));
    }
    UseForwardSlashes(info.path);
    info.isDirectory = !info.path.empty() && info.path.back() == '/';
    info.isEncrypted = (flags & kZipFlagEncrypted) != 0;
    info.checkValue = crc32;
    info.checkValueBits = 32;
    if (extras.haveUnixTime) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = extras.unixTime;
    } else {
        info.timeKind = EntryTimeKind::kDos;
        info.dosDate = dosDate;
        info.dosTime = dosTime;
    }
    NameZipMethod(method == kZipAesMethod && extras.haveAesMethod ? extras.aesMethod : method, info.method);
}

void ZipDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    // The lengths unsigned and the name whole, where the getters read them
    // signed and name what the block holds, as the DOS listing did.
    const std::size_t nameLength = ZipNameLength(block);
    const std::size_t extraLength = ZipExtraLength(block);
    const std::size_t blockEnd = std::max(std::min(entry.blockBytes, kHeaderBlockSize), kZipNameOffset);
    const std::size_t nameInBlock = std::min(nameLength, blockEnd - kZipNameOffset);
    const auto* blockName = reinterpret_cast<const char*>(block.data() + kZipNameOffset);

    // The name and the extra field, read beyond the block only where they
    // reach past it; a closed file or a short read leaves the block's part.
    std::string beyond;
    const unsigned char* extraBytes = nullptr;
    std::size_t extraGot = 0;
    std::size_t headerGot = kZipNameOffset + nameLength + extraLength;  // of the header, the bytes read
    if (kZipNameOffset + nameLength + extraLength <= blockEnd) {
        SetText(info.path, blockName, nameLength);
        extraBytes = block.data() + kZipNameOffset + nameLength;
        extraGot = extraLength;
    } else {
        beyond = entry.HeaderBytes(kZipNameOffset, nameLength + extraLength);
        headerGot = kZipNameOffset + beyond.size();
        if (beyond.size() >= nameLength) {
            info.path.assign(beyond, 0, nameLength);
            extraBytes = reinterpret_cast<const unsigned char*>(beyond.data()) + nameLength;
            extraGot = std::min(extraLength, beyond.size() - nameLength);
        } else {
            info.path.assign(blockName, nameInBlock);
        }
    }
    ExtraFrame frame;
    frame.originalSize = ZipOriginalSize(block);
    frame.compressedSize = ZipCompressedSize(block);
    frame.dosDate = ZipDosDate(block);
    // The Zip64 block as settleEntry read it, where it did (one reading).
    const LargeSizes& large = entry.largeSizes;
    ZipExtras extras =
        extraGot != 0 ? ReadExtras(extraBytes, extraGot, frame, info.path, !large.zip64Read) : ZipExtras{};
    if (large.zip64Read && extraGot != 0) {
        extras.haveZip64 = large.zip64Present;
        extras.zip64Original = large.zip64OriginalSize;
        extras.zip64Stored = large.zip64StoredSize;
    }

    TakeSharedFields(ZipFlags(block), ZipMethod(block), ZipCrc32(block), ZipDosDate(block), ZipDosTime(block), false,
                     extras, info);
    if (extras.writtenOnUnix) info.host = HostSystem::kUnix;
    if (entry.largeSizes.known) {
        info.originalSize = entry.largeSizes.originalSize;
        info.storedSize = entry.largeSizes.storedSize;
    } else if (extras.haveZip64) {
        info.originalSize = extras.zip64Original;
        info.storedSize = extras.zip64Stored;
    } else {
        info.originalSize = ZipOriginalSize(block);
        info.storedSize = ZipCompressedSize(block);
    }
    if (entry.Holds(kZipNameLengthOffset, 4)) info.dataOffset = ZipDataOffset(entry);

    // (Most entries: the whole block came, the header in it or read whole.)
    const std::size_t headerSize = kZipNameOffset + nameLength + extraLength;
    if (entry.blockBytes < kHeaderBlockSize || headerGot < headerSize || entry.largeSizes.missing != 0) {
        MarkWhatTheFileLacks(entry, extras, headerGot, info);
    }
}

// The method as stored (an AES entry's is 99, and it is encrypted).
DataPlace ZipDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    const HeaderBlock& block = entry.block;
    DataPlace place;
    place.found = true;
    place.offset = ZipDataOffset(entry);
    place.method = ZipMethod(block);
    place.flags = ZipFlags(block);
    return place;
}

// ---------------------------------------------------------------------------
// The end of central directory record, "PK" 05h 06h, within the last
// 65,557 bytes (22 and a comment of up to 65,535); with Zip64, its locator
// just before it points at the Zip64 end record, where the central
// directory then ends.
//
//   0 "PK" 05h 06h   4 this disk      6 the directory's disk   8 entries here
//  10 entries in all 12 directory size 16 directory offset     20 comment length
constexpr unsigned char kZipEndSignature[] = {'P', 'K', 0x05, 0x06};
constexpr unsigned char kZip64EndSignature[] = {'P', 'K', 0x06, 0x06};
constexpr unsigned char kZip64LocatorSignature[] = {'P', 'K', 0x06, 0x07};
constexpr std::size_t kEndRecordLength = 22;
constexpr std::size_t kEndDiskOffset = 4;
constexpr std::size_t kEndDirectoryDiskOffset = 6;
constexpr std::size_t kEndEntriesOffset = 10;
constexpr std::size_t kEndDirectorySizeOffset = 12;
constexpr std::size_t kEndDirectoryOffsetOffset = 16;
constexpr std::size_t kEndCommentLengthOffset = 20;
constexpr std::size_t kEndSearchLength = kEndRecordLength + 0xFFFF;
constexpr std::size_t kLocatorLength = 20;
constexpr std::size_t kLocatorRecordOffset = 8;
constexpr std::size_t kZip64EndLength = 56;
// Its size field counts what follows it: 44 bytes, or more with the
// extensible data a later layout allows.
constexpr std::size_t kZip64EndRecordSizeOffset = 4;
constexpr std::size_t kZip64EndRecordSizeLength = 12;  // the signature and the size field
constexpr std::size_t kZip64EndDiskOffset = 16;
constexpr std::size_t kZip64EndDirectoryDiskOffset = 20;
constexpr std::size_t kZip64EndEntriesOffset = 32;
constexpr std::size_t kZip64EndDirectorySizeOffset = 40;
constexpr std::size_t kZip64EndDirectoryOffsetOffset = 48;
// The padding and stray bytes a download leaves after an archive do not hide
// its end record: the last one in the file's tail whose central directory
// is where it says is taken, as the peers take it. No more candidates than
// this are looked at, so that a tail full of signatures costs little.
constexpr int kMostEndRecordCandidates = 64;

// What the end records say about the central directory.
struct EndRecords {
    bool found = false;
    // A central header (or, for no entries, nothing) where the records
    // place the directory, by its size or by its offset.
    bool directoryChecksOut = false;
    // A central header where the directory's size places it: right before
    // the end record, as writers put it.
    bool directoryRightBefore = false;
    std::int64_t endRecordAt = 0;    // 0-based
    std::int64_t archiveEnd = 0;     // just past the end record's comment
    std::int64_t directoryEnd = 0;   // where the directory ends: the Zip64 end record, or the end record
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t disk = 0;  // this part's number in a split archive, from 0 (the last part holds the record)
    bool zip64 = false;
    std::uint32_t directoryDisk = 0;  // the part the central directory begins in
    // Where the end record's own fields and the Zip64 end record's differ
    // (a field that only points at the Zip64 record differs from nothing):
    // what the end record says, in words with both values.
    std::string disagreement;
    std::int64_t zip64RecordEnd = 0;  // just past the Zip64 end record, as its size field says
};

// Whether `wanted` stands at the 0-based `offset`: from `view` (read from
// `viewStart`) where it holds those bytes, else from the file.
template <std::size_t N>
bool SignatureAt(const SizedFile& file, const FileView& view, std::int64_t viewStart, std::int64_t offset,
                 const unsigned char (&wanted)[N]) {
    if (offset < 0 || offset > file.size - static_cast<std::int64_t>(N)) return false;
    if (offset >= viewStart && static_cast<std::uint64_t>(offset - viewStart) + N <= view.size) {
        return HasBytesAt(view.bytes, view.size, static_cast<std::size_t>(offset - viewStart), wanted);
    }
    std::string bytes(N, '\0');
    const FileView at = ViewAt(file, offset, bytes);
    return HasBytesAt(at.bytes, at.size, 0, wanted);
}

// What the end record's 16- and 32-bit fields say against the Zip64 end
// record's: a field holds the value, or FFFFh / FFFFFFFFh for "see the Zip64
// record", or, for the count, its low 16 bits where it does not fit (as
// writers without Zip64 records keep a count above 65,535). Empty where they
// agree.
std::string EndFieldsDisagreement(std::uint64_t entries, std::uint64_t size, std::uint64_t offset,
                                  const EndRecords& zip64) {
    const auto agrees = [](std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
        return field == marker || field == value;
    };
    if (!agrees(entries, 0xFFFF, zip64.entries) && !(zip64.entries > 0xFFFF && entries == (zip64.entries & 0xFFFF))) {
        return "the end record lists " + std::to_string(entries) + " entries, the Zip64 end record " +
               std::to_string(zip64.entries);
    }
    if (!agrees(size, kZipZip64Marker, zip64.size)) {
        return "the end record gives the central directory " + std::to_string(size) +
               " bytes, the Zip64 end record " + std::to_string(zip64.size);
    }
    if (!agrees(offset, kZipZip64Marker, zip64.offset)) {
        return "the end record places the central directory at byte " + std::to_string(offset) +
               ", the Zip64 end record at byte " + std::to_string(zip64.offset);
    }
    return {};
}

// The end record at `at` of the tail `view` (read from `viewStart`), with the
// Zip64 end record its locator leads to where its own fields are full.
EndRecords ReadEndRecords(const SizedFile& file, const FileView& view, std::int64_t viewStart, std::size_t at) {
    EndRecords records;
    records.found = true;
    records.endRecordAt = viewStart + static_cast<std::int64_t>(at);
    records.archiveEnd = records.endRecordAt + static_cast<std::int64_t>(kEndRecordLength) +
                         ReadU16(view.bytes, view.size, at + kEndCommentLengthOffset);
    records.directoryEnd = records.endRecordAt;
    records.entries = ReadU16(view.bytes, view.size, at + kEndEntriesOffset);
    records.size = ReadU32(view.bytes, view.size, at + kEndDirectorySizeOffset);
    records.offset = ReadU32(view.bytes, view.size, at + kEndDirectoryOffsetOffset);
    records.disk = ReadU16(view.bytes, view.size, at + kEndDiskOffset);
    records.directoryDisk = ReadU16(view.bytes, view.size, at + kEndDirectoryDiskOffset);
    // The Zip64 records are read wherever the locator stands before the end
    // record, not only where the end record's fields are full: zip writing
    // into a pipe, which cannot go back to see whether they are needed,
    // writes them with every end record field real.
    if (at >= kLocatorLength && HasBytesAt(view.bytes, view.size, at - kLocatorLength, kZip64LocatorSignature)) {
        const std::uint64_t endEntries = records.entries;
        const std::uint64_t endSize = records.size;
        const std::uint64_t endOffset = records.offset;
        const std::uint64_t named = ReadU64(view.bytes, view.size, at - kLocatorLength + kLocatorRecordOffset);
        // Where the locator says; after a stub whose length the offsets do
        // not count, just before the locator.
        const std::int64_t beforeLocator =
            records.endRecordAt - static_cast<std::int64_t>(kLocatorLength + kZip64EndLength);
        for (const std::int64_t recordAt :
             {named < static_cast<std::uint64_t>(kLastPosition) ? static_cast<std::int64_t>(named) : -1, beforeLocator}) {
            if (recordAt < 0) continue;
            std::string record(kZip64EndLength, '\0');
            const FileView zip64 = ViewAt(file, recordAt, record);
            if (zip64.size != kZip64EndLength || !HasBytesAt(zip64.bytes, zip64.size, 0, kZip64EndSignature)) continue;
            records.zip64 = true;
            records.directoryEnd = recordAt;
            records.entries = ReadU64(zip64.bytes, zip64.size, kZip64EndEntriesOffset);
            records.size = ReadU64(zip64.bytes, zip64.size, kZip64EndDirectorySizeOffset);
            records.offset = ReadU64(zip64.bytes, zip64.size, kZip64EndDirectoryOffsetOffset);
            records.disk = ReadU32(zip64.bytes, zip64.size, kZip64EndDiskOffset);
            records.directoryDisk = ReadU32(zip64.bytes, zip64.size, kZip64EndDirectoryDiskOffset);
            const std::uint64_t recordSize = ReadU64(zip64.bytes, zip64.size, kZip64EndRecordSizeOffset);
            records.zip64RecordEnd = recordSize <= static_cast<std::uint64_t>(records.endRecordAt)
                                         ? recordAt + static_cast<std::int64_t>(kZip64EndRecordSizeLength + recordSize)
                                         : kLastPosition;
            records.disagreement = EndFieldsDisagreement(endEntries, endSize, endOffset, records);
            break;
        }
    }
    if (records.size <= static_cast<std::uint64_t>(records.directoryEnd)) {
        const std::int64_t bySize = records.directoryEnd - static_cast<std::int64_t>(records.size);
        const std::int64_t byOffset =
            records.offset < static_cast<std::uint64_t>(kLastPosition) ? static_cast<std::int64_t>(records.offset) : -1;
        records.directoryRightBefore = SignatureAt(file, view, viewStart, bySize, kZipCentralSignature);
        records.directoryChecksOut = (records.entries == 0 && records.size == 0) || records.directoryRightBefore ||
                                     (byOffset != bySize && SignatureAt(file, view, viewStart, byOffset, kZipCentralSignature));
    }
    return records;
}

// How well an end record's directory checks out, the best first: right
// before the record; found only by its offset (bytes between them); an
// empty directory, which checks out wherever it is (an empty archive
// appended to another says nothing of it); not at all.
int Standing(const EndRecords& records) {
    if (!records.directoryChecksOut) return 0;
    if (records.entries == 0 && records.size == 0) return 1;
    return records.directoryRightBefore ? 3 : 2;
}

// The last end record in the file's tail whose comment lies within the file
// and whose central directory checks out best (Standing); failing that, the
// last whose comment lies within the file (its directory is then damaged).
// The peers take the same: an end record repeated with the bytes around it,
// or an empty archive appended, leaves the archive before it whole.
EndRecords FindEndRecords(const ArchiveFile& archive, std::int64_t fileSize) {
    EndRecords best;
    const SizedFile file = {archive, fileSize};
    const std::int64_t searchStart =
        std::max<std::int64_t>(0, fileSize - static_cast<std::int64_t>(kEndSearchLength));
    std::string buffer(static_cast<std::size_t>(std::max<std::int64_t>(fileSize - searchStart, 0)), '\0');
    const FileView view = ViewAt(file, searchStart, buffer);
    if (view.size < kEndRecordLength) return best;
    constexpr int kBest = 3;
    int bestStanding = -1;
    int candidates = 0;
    for (std::size_t at = view.size - kEndRecordLength + 1; at-- > 0 && candidates < kMostEndRecordCandidates;) {
        if (!HasBytesAt(view.bytes, view.size, at, kZipEndSignature)) continue;
        if (at + kEndRecordLength + ReadU16(view.bytes, view.size, at + kEndCommentLengthOffset) > view.size) continue;
        ++candidates;
        const EndRecords records = ReadEndRecords(file, view, searchStart, at);
        const int standing = Standing(records);
        if (standing == kBest) return records;
        if (standing > bestStanding) {
            best = records;
            bestStanding = standing;
        }
    }
    return best;
}

// The end records' own faults: their fields disagreeing, or bytes between
// the Zip64 end record and its locator.
Finding EndRecordsDamage(const EndRecords& records) {
    if (!records.zip64) return Finding{};
    if (!records.disagreement.empty()) return Damage(records.endRecordAt, records.disagreement);
    const std::int64_t locatorAt = records.endRecordAt - static_cast<std::int64_t>(kLocatorLength);
    if (records.zip64RecordEnd != locatorAt) {
        return Damage(std::min(records.zip64RecordEnd, locatorAt),
                      records.zip64RecordEnd < locatorAt
                          ? std::to_string(locatorAt - records.zip64RecordEnd) +
                                " bytes lie between the Zip64 end record and its locator"
                          : "the Zip64 end record runs past its locator");
    }
    return Finding{};
}

// ---------------------------------------------------------------------------
// The central directory: a header per entry, "PK" 01h 02h, that repeats the
// local header's name, method, CRC-32 and sizes and says where it is.
//
//   0 "PK" 01h 02h   4 version made by (high byte: host)   6 version needed
//   8 flags  10 method  12 DOS time  14 DOS date  16 CRC-32  20 compressed size
//  24 uncompressed size  28 name length n  30 extra length m  32 comment length k
//  34 disk  36 internal attributes  38 external attributes  42 local header offset
//  46 name, extra field, comment
constexpr std::size_t kCentralHeaderLength = 46;
constexpr std::size_t kCentralMadeByOffset = 4;
constexpr std::size_t kCentralFlagsOffset = 8;
constexpr std::size_t kCentralMethodOffset = 10;
constexpr std::size_t kCentralTimeOffset = 12;
constexpr std::size_t kCentralDateOffset = 14;
constexpr std::size_t kCentralCrc32Offset = 16;
constexpr std::size_t kCentralCompressedSizeOffset = 20;
constexpr std::size_t kCentralOriginalSizeOffset = 24;
constexpr std::size_t kCentralNameLengthOffset = 28;
constexpr std::size_t kCentralExtraLengthOffset = 30;
constexpr std::size_t kCentralCommentLengthOffset = 32;
constexpr std::size_t kCentralDiskOffset = 34;
constexpr std::size_t kCentralExternalAttributesOffset = 38;
constexpr std::size_t kCentralLocalOffsetOffset = 42;
constexpr std::size_t kCentralNameOffset = 46;
// The hosts of "version made by" (its high byte).
constexpr unsigned kZipHostDos = 0, kZipHostAmiga = 1, kZipHostUnix = 3, kZipHostOs2 = 6, kZipHostMac = 7,
                   kZipHostNtfs = 10, kZipHostVfat = 14, kZipHostOsX = 19;
// A digital signature record may close the directory: "PK" 05h 05h and the
// 16-bit length of its data.
constexpr unsigned char kZipSignatureRecordSignature[] = {'P', 'K', 0x05, 0x05};
constexpr std::size_t kSignatureRecordHeaderLength = 6;
// A directory beyond this is not held in memory: the walk then checks only
// where it lies and how many entries it lists.
constexpr std::uint64_t kLargestHeldDirectory = 256ULL << 20;

// One central header, parsed from the directory's bytes.
struct CentralHeader {
    std::size_t length = 0;  // with its name, extra field and comment
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t originalSize = 0;
    std::uint64_t localOffset = 0;  // as stored, from where the offsets count
    std::uint32_t disk = 0;         // the part of a split archive the local header is in, from 0
    const unsigned char* fields = nullptr;  // the fixed fields, from the signature on
    const unsigned char* name = nullptr;
    std::size_t nameLength = 0;
    const unsigned char* extra = nullptr;
    std::size_t extraLength = 0;
};

enum class CentralParse { kHeader, kNotAHeader, kRunsPast };

// The Zip64 block of a central header holds, in this order, those of the
// uncompressed size, the compressed size and the local header's offset
// whose 32-bit field is FFFFFFFFh, then the disk's (32 bits) where its
// 16-bit field is FFFFh.
constexpr std::uint32_t kZipZip64DiskMarker = 0xFFFF;

void ApplyCentralZip64(CentralHeader& header) {
    const unsigned char* extra = header.extra;
    const std::size_t size = header.extraLength;
    for (std::size_t at = 0; at + kExtraBlockHeaderLength <= size;
         at += kExtraBlockHeaderLength + ReadU16(extra, size, at + kExtraBlockSizeOffset)) {
        if (ReadU16(extra, size, at) != kZipZip64ExtraId) continue;
        const std::size_t dataStart = at + kExtraBlockHeaderLength;
        const std::size_t dataEnd = std::min<std::size_t>(dataStart + ReadU16(extra, size, at + kExtraBlockSizeOffset), size);
        std::size_t next = dataStart;
        for (std::uint64_t* field : {&header.originalSize, &header.compressedSize, &header.localOffset}) {
            if (*field != kZipZip64Marker || next + 8 > dataEnd) continue;
            *field = ReadU64(extra, size, next);
            next += 8;
        }
        if (header.disk == kZipZip64DiskMarker && next + 4 <= dataEnd) header.disk = ReadU32(extra, size, next);
        return;
    }
}

// The central header at `at` of the directory's `size` bytes.
CentralParse ParseCentralAt(const unsigned char* bytes, std::size_t size, std::size_t at, CentralHeader& header) {
    if (at > size || size - at < kCentralHeaderLength || !HasBytesAt(bytes, size, at, kZipCentralSignature)) {
        return CentralParse::kNotAHeader;
    }
    const unsigned char* fields = bytes + at;
    const std::size_t nameLength = ReadU16(fields, kCentralHeaderLength, kCentralNameLengthOffset);
    const std::size_t extraLength = ReadU16(fields, kCentralHeaderLength, kCentralExtraLengthOffset);
    const std::size_t length = kCentralHeaderLength + nameLength + extraLength +
                               ReadU16(fields, kCentralHeaderLength, kCentralCommentLengthOffset);
    if (length > size - at) return CentralParse::kRunsPast;
    header.length = length;
    header.flags = ReadU16(fields, kCentralHeaderLength, kCentralFlagsOffset);
    header.method = ReadU16(fields, kCentralHeaderLength, kCentralMethodOffset);
    header.crc32 = ReadU32(fields, kCentralHeaderLength, kCentralCrc32Offset);
    header.compressedSize = ReadU32(fields, kCentralHeaderLength, kCentralCompressedSizeOffset);
    header.originalSize = ReadU32(fields, kCentralHeaderLength, kCentralOriginalSizeOffset);
    header.localOffset = ReadU32(fields, kCentralHeaderLength, kCentralLocalOffsetOffset);
    header.disk = ReadU16(fields, kCentralHeaderLength, kCentralDiskOffset);
    header.fields = fields;
    header.name = fields + kCentralNameOffset;
    header.nameLength = nameLength;
    header.extra = header.name + nameLength;
    header.extraLength = extraLength;
    if (header.compressedSize == kZipZip64Marker || header.originalSize == kZipZip64Marker ||
        header.localOffset == kZipZip64Marker || header.disk == kZipZip64DiskMarker) {
        ApplyCentralZip64(header);
    }
    return CentralParse::kHeader;
}

HostSystem ZipHost(unsigned host) {
    switch (host) {
        case kZipHostDos: return HostSystem::kDos;
        case kZipHostAmiga: return HostSystem::kAmiga;
        case kZipHostUnix: return HostSystem::kUnix;
        case kZipHostOs2: return HostSystem::kOs2;
        case kZipHostMac: case kZipHostOsX: return HostSystem::kMac;
        case kZipHostNtfs: case kZipHostVfat: return HostSystem::kWindows;
        default: return HostSystem::kOther;
    }
}

// What only a central header holds of an entry: the host that wrote it
// (its "version made by"; a Unix extra block names Unix where that does
// not) and its attributes, a Unix mode in the high half of the external
// attributes from a Unix host, else DOS attribute bits in the low byte.
void TakeCentralAttributes(unsigned host, std::uint32_t external, bool writtenOnUnix, EntryInfo& info) {
    info.host = writtenOnUnix ? HostSystem::kUnix : ZipHost(host);
    if (host == kZipHostUnix || host == kZipHostOsX) {
        info.hasUnixMode = (external >> 16) != 0;
        info.unixMode = external >> 16;
    } else {
        info.hasDosAttributes = true;
        info.dosAttributes = external & 0xFF;
    }
}

// An entry as its central header tells it: what the local header holds,
// and the host and the attributes.
void DescribeCentral(const CentralHeader& central, EntryInfo& info) {
    const unsigned char* fields = central.fields;
    info.path.assign(reinterpret_cast<const char*>(central.name), central.nameLength);
    ExtraFrame frame;
    frame.originalSize = ReadU32(fields, kCentralHeaderLength, kCentralOriginalSizeOffset);
    frame.compressedSize = ReadU32(fields, kCentralHeaderLength, kCentralCompressedSizeOffset);
    frame.dosDate = ReadU16(fields, kCentralHeaderLength, kCentralDateOffset);
    frame.central = true;
    ZipExtras extras =
        central.extraLength != 0 ? ReadExtras(central.extra, central.extraLength, frame, info.path) : ZipExtras{};
    const unsigned host = fields[kCentralMadeByOffset + 1];
    TakeSharedFields(central.flags, central.method, central.crc32, frame.dosDate,
                     ReadU16(fields, kCentralHeaderLength, kCentralTimeOffset), host == kZipHostUnix || host == kZipHostOsX,
                     extras, info);
    TakeCentralAttributes(host, ReadU32(fields, kCentralHeaderLength, kCentralExternalAttributesOffset),
                          extras.writtenOnUnix, info);
    info.originalSize = central.originalSize;
    info.storedSize = central.compressedSize;
}

std::string Text(const unsigned char* bytes, std::size_t length) {
    return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string HexWord(std::uint32_t value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// A local header's own account of an entry, read from the file.
struct LocalAccount {
    bool present = false;  // a local header signature stands there
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t originalSize = 0;
    std::int64_t dataStart = 0;  // 0-based
};

// The local header at the 0-based `at`, whose central header gives its
// name `nameLength` bytes; not present where no local header stands there.
LocalAccount ReadLocal(const SizedFile& file, std::int64_t at, std::size_t nameLength) {
    LocalAccount local;
    std::string text(static_cast<std::size_t>(kZipFixedHeaderSize) + nameLength, '\0');
    const FileView view = ViewAt(file, at, text);
    if (view.size < static_cast<std::size_t>(kZipFixedHeaderSize) ||
        !HasBytesAt(view.bytes, view.size, 0, kZipLocalSignature)) {
        return local;
    }
    HeaderBlock block;
    block.fill(0);
    std::memcpy(block.data(), view.bytes, std::min(view.size, kHeaderBlockSize));
    local.present = true;
    local.flags = ZipFlags(block);
    local.method = ZipMethod(block);
    local.crc32 = ZipCrc32(block);
    local.compressedSize = ZipCompressedSize(block);
    local.originalSize = ZipOriginalSize(block);
    const std::size_t localNameLength = ZipNameLength(block);
    const std::size_t extraLength = ZipExtraLength(block);
    if (localNameLength == nameLength && view.size == text.size()) {
        local.name.assign(text, static_cast<std::size_t>(kZipFixedHeaderSize), nameLength);
    } else {
        std::string name(localNameLength, '\0');
        name.resize(ViewAt(file, at + kZipFixedHeaderSize, name).size);
        local.name = name;
    }
    const std::int64_t extraStart = at + kZipFixedHeaderSize + static_cast<std::int64_t>(localNameLength);
    local.dataStart = extraStart + static_cast<std::int64_t>(extraLength);
    if (local.compressedSize == kZipZip64Marker || local.originalSize == kZipZip64Marker) {
        const Zip64Sizes zip64 = ReadZip64Extra(block, extraStart, extraLength, file);
        if (zip64.haveCompressed) local.compressedSize = zip64.compressedSize;
        if (zip64.present && local.originalSize == kZipZip64Marker) local.originalSize = zip64.originalSize;
    }
    return local;
}

// What a central header and a local header disagree on, in words, or empty:
// the name, the method, and where the local header holds them (no data
// descriptor follows), the CRC-32 and both sizes.
// `subject` speaks: "the local header of entry README.TXT", or when the
// directory is the one at fault, "the central directory's entry 3
// (README.TXT)".
std::string Disagreement(const LocalAccount& local, const CentralHeader& central, bool centralSpeaks,
                         const std::string& subject) {
    const auto differs = [&](const char* field, const std::string& mine, const std::string& theirs) {
        return subject + " gives " + field + " " + (centralSpeaks ? theirs : mine) + ", " +
               (centralSpeaks ? "its local header " + mine : "the central directory " + theirs);
    };
    if (local.method != central.method) {
        return differs("method", std::to_string(local.method), std::to_string(central.method));
    }
    // An entry whose data descriptor follows it holds 0 where the writer
    // did not know a value yet, and the value where it did.
    const bool streamed = (local.flags & kZipFlagSizesFollow) != 0;
    const auto disagrees = [&](std::uint64_t mine, std::uint64_t theirs) {
        return mine != theirs && !(streamed && mine == 0);
    };
    if (disagrees(local.compressedSize, central.compressedSize)) {
        return differs("compressed size", std::to_string(local.compressedSize), std::to_string(central.compressedSize));
    }
    if (disagrees(local.originalSize, central.originalSize)) {
        return differs("uncompressed size", std::to_string(local.originalSize), std::to_string(central.originalSize));
    }
    if (disagrees(local.crc32, central.crc32)) return differs("CRC-32", HexWord(local.crc32), HexWord(central.crc32));
    return std::string();
}

// Whether the sizes and CRC-32 a streamed entry's local header holds agree
// with its central header: each is 0 (not known when it was written) or
// the same.
bool StreamedAgrees(std::uint64_t compressed, std::uint64_t original, std::uint32_t crc32, const CentralHeader& central) {
    return (compressed == 0 || compressed == central.compressedSize) &&
           (original == 0 || original == central.originalSize) && (crc32 == 0 || crc32 == central.crc32);
}

// An entry's name as a problem's words give it, as GetEntryInfo does: "/"
// between components.
std::string Shown(std::string name) {
    UseForwardSlashes(name);
    return name;
}

// "the local header of entry NAME", or of the one at its byte, without a name.
std::string LocalSubject(const std::string& name, std::int64_t at) {
    return name.empty() ? "the local header at byte " + std::to_string(at) : "the local header of entry " + Shown(name);
}

// Damage whose words may name entries: in code page 437 unless they are
// UTF-8 (not plain ASCII and valid UTF-8, as the walk takes a ZIP name).
Finding NamingDamage(std::int64_t offset, std::string problem) {
    Finding finding = Damage(offset, std::move(problem));
    finding.problemIsDosText = HasNonAsciiByte(finding.problem) && !IsValidUtf8(finding.problem);
    return finding;
}

// "entry 3 (README.TXT)": the directory's own number, from 1.
std::string CalledEntry(std::size_t number, const std::string& name) {
    return "entry " + std::to_string(number) + (name.empty() ? "" : " (" + Shown(name) + ")");
}

// The index is held only to an archive of one disk (the end record's is 0):
// a central header that puts its local header on another disk has lost it
// (the peers find no data for the entry).
Finding ElsewhereDamage(std::int64_t centralAt, std::size_t number, const CentralHeader& central) {
    return NamingDamage(centralAt, "the central directory's " + CalledEntry(number, Text(central.name, central.nameLength)) +
                                       " places its local header on disk " + std::to_string(central.disk) +
                                       " of an archive of one disk");
}

// The central directory held to the walk. The walk meets the local headers
// in file order, and writers list them in that order: the headers are
// compared one by one as the walk reaches them, read in chunks as it goes
// (a directory of 100,000 entries, read whole into fresh memory, cost a
// fifth more time than the listing). Only where the orders part is the
// whole directory read and indexed by local header offset.
class CentralDirectoryIndex final : public ArchiveIndex {
public:
    CentralDirectoryIndex(const ArchiveFile& file, std::int64_t fileSize, const EndRecords& records);

    void CheckEntry(const EntryContext& entry, std::int64_t stepCorrection, Finding& finding) override;
    Finding ClassifyEnd(const EndContext& end) override;
    std::size_t UnreachedCount() const override { return unreached_.size(); }
    std::string UnreachedName(std::size_t i) const override;
    void DescribeUnreached(std::size_t i, EntryInfo& info) const override;
    bool EntryComment(CommentText& comment) const override {
        SetComment(comment, comment_, commentIsUtf8_);
        return true;
    }
    void UnreachedComment(std::size_t i, CommentText& comment) const override;
    DataPlace UnreachedPlace(std::size_t i, std::int64_t& headerAt) const override;
    void CompleteEntry(std::int64_t position, EntryInfo& info) const override;

    // Where the archive starts (its first local header, as the directory
    // places it) when every central header parses and the end record counts
    // them; -1 otherwise.
    std::int64_t StartIfWhole();
    // Whether the directory's first header names a local header at byte 0,
    // counting from the file's start: an archive there, found at once.
    bool FirstAtFileStart() const { return firstAtFileStart_; }

private:
    bool firstAtFileStart_ = false;
    struct Listed {
        std::uint64_t localAt;  // 0-based in the file; kNowhere past any file
        std::size_t at;         // in the directory's bytes
        bool met;               // the walk stood on its local header
    };
    static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};

    const unsigned char* Bytes() const { return bytes_.get(); }
    std::size_t ReadInto(std::int64_t at, unsigned char* into, std::size_t length) const;
    // `need` bytes of the directory from `offset`, in the chunk read last or
    // a new one; null where the directory (as the file holds it) ends first.
    const unsigned char* Span(std::size_t offset, std::size_t need) {
        if (offset >= chunkStart_ && offset - chunkStart_ <= chunkLength_ && need <= chunkLength_ - (offset - chunkStart_)) {
            return chunk_.get() + (offset - chunkStart_);
        }
        return ReadSpan(offset, need);
    }
    const unsigned char* ReadSpan(std::size_t offset, std::size_t need);
    // The whole directory in bytes_, for indexing.
    void ReadWhole();
    std::uint64_t LocalAt(std::uint64_t stored) const {
        return stored > static_cast<std::uint64_t>(kLastPosition) ? kNowhere : stored + static_cast<std::uint64_t>(base_);
    }
    CentralHeader HeaderOf(std::size_t entry) const;
    std::string NameOf(std::size_t entry) const;
    // "entry 3 (README.TXT)": the directory's own number, from 1.
    std::string Called(std::size_t entry) const;
    std::int64_t CentralHeaderAt(std::size_t entry) const {
        return directoryAt_ + static_cast<std::int64_t>(entries_[entry].at);
    }
    Finding Compare(const EntryContext& entry, const CentralHeader& central, std::size_t number,
                    std::int64_t centralAt, std::int64_t stepCorrection);
    // Damage in the directory, told at the end unless damage before it is.
    void NoteDirectoryDamage(Finding damage);
    void CheckSlowly(const EntryContext& entry, std::int64_t stepCorrection, Finding& finding);
    Finding CheckInOrder(const EntryContext& entry, std::int64_t stepCorrection);
    Finding CheckOutOfOrder(const EntryContext& entry, std::int64_t stepCorrection);
    void Index();
    bool CountAgrees(std::uint64_t listed) const;
    // Whether a local header (or `signature`) stands at the 0-based `at`.
    bool LocalSignatureAt(std::int64_t at, const unsigned char (&signature)[4] = kZipLocalSignature) const;
    std::int64_t DescriptorLength(const LocalAccount& local, const CentralHeader& central) const;
    // The comment of the central header at `header` (its `length` bytes in
    // memory), kept for the entry the walk stands on.
    void KeepComment(const unsigned char* header, std::size_t length);

    ArchiveFile file_;
    std::int64_t fileSize_;
    EndRecords records_;
    std::int64_t directoryAt_ = 0;  // 0-based, where the directory's bytes lie
    // The chunk of the directory read last (apart from the walk's window).
    std::unique_ptr<unsigned char[]> chunk_;
    std::size_t chunkCapacity_ = 0;
    std::size_t chunkStart_ = 0;  // in the directory
    std::size_t chunkLength_ = 0;
    // The whole directory, once indexing needs it.
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t size_ = 0;
    bool whole_ = false;
    std::int64_t base_ = 0;         // what the stored local header offsets count from
    // Before indexing: the headers before the cursor met the walk's first
    // local headers, one by one.
    std::size_t cursor_ = 0;
    std::uint64_t cursorEntries_ = 0;
    bool indexed_ = false;
    std::vector<Listed> entries_;       // every header that parses, in the directory's order
    std::vector<std::size_t> byPlace_;  // entries_ by local header offset
    std::size_t parsedLength_ = 0;      // the bytes those headers take
    CentralParse stoppedBy_ = CentralParse::kHeader;  // what ended the parse short of the directory's end
    std::uint64_t walked_ = 0;          // local headers the walk stood on
    // Damage in the directory found as the walk went; the walk's own damage
    // at a local header before it is told first.
    Finding directoryDamage_;
    std::vector<std::size_t> unreached_;
    // The comment of the central header the walk's entry met, if any.
    std::string comment_;
    bool commentIsUtf8_ = false;
    // What only the central header the walk's entry met holds: its host and
    // external attributes, and where the walk stood (0: met none).
    struct Met {
        std::int64_t position = 0;
        unsigned host = 0;
        std::uint32_t external = 0;
        unsigned method = 0;
    };
    Met met_;
    void NoteMet(std::int64_t position, const unsigned char* central) {
        met_.position = position;
        met_.host = central[kCentralMadeByOffset + 1];
        met_.method = ReadU16(central, kCentralHeaderLength, kCentralMethodOffset);
        met_.external = ReadU32(central, kCentralHeaderLength, kCentralExternalAttributesOffset);
    }
};

CentralDirectoryIndex::CentralDirectoryIndex(const ArchiveFile& file, std::int64_t fileSize, const EndRecords& records)
    : file_(file), fileSize_(fileSize), records_(records) {
    const auto size = static_cast<std::size_t>(records.size);
    directoryAt_ = records.directoryEnd - static_cast<std::int64_t>(records.size);
    // Bytes inserted after the directory move it from where its size places
    // it; its offset still finds it.
    const auto stored = static_cast<std::int64_t>(std::min<std::uint64_t>(records.offset, kLastPosition));
    const unsigned char* start = Span(0, sizeof kZipCentralSignature);
    if (size != 0 && (start == nullptr || !HasBytesAt(start, sizeof kZipCentralSignature, 0, kZipCentralSignature)) &&
        stored != directoryAt_ && stored + static_cast<std::int64_t>(size) <= records.directoryEnd &&
        LocalSignatureAt(stored, kZipCentralSignature)) {
        directoryAt_ = stored;
        chunkLength_ = 0;
    }
    // Offsets count from the file's start (zip -A, or nothing before the
    // archive), or from the archive's start after a stub: then the
    // directory lies `stub` bytes later than its offset says.
    const std::int64_t stub = directoryAt_ - stored;
    CentralHeader first;
    const unsigned char* fixed = Span(0, kCentralHeaderLength);
    const std::size_t firstLength =
        fixed == nullptr ? 0
                         : kCentralHeaderLength + ReadU16(fixed, kCentralHeaderLength, kCentralNameLengthOffset) +
                               ReadU16(fixed, kCentralHeaderLength, kCentralExtraLengthOffset) +
                               ReadU16(fixed, kCentralHeaderLength, kCentralCommentLengthOffset);
    const unsigned char* whole = fixed == nullptr ? nullptr : Span(0, firstLength);
    const bool haveFirst = whole != nullptr && ParseCentralAt(whole, firstLength, 0, first) == CentralParse::kHeader;
    const auto firstLocal = static_cast<std::int64_t>(std::min<std::uint64_t>(first.localOffset, kLastPosition));
    if (stub > 0 && (!haveFirst || LocalSignatureAt(stub + firstLocal) || !LocalSignatureAt(firstLocal))) base_ = stub;
    firstAtFileStart_ = haveFirst && base_ == 0 && firstLocal == 0 && LocalSignatureAt(0);
}

std::size_t CentralDirectoryIndex::ReadInto(std::int64_t at, unsigned char* into, std::size_t length) const {
    if (file_.readData != nullptr) {
        const std::int64_t got = file_.readData(file_.handle, at, into, length);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    std::string text(length, '\0');
    const std::size_t got = ViewAt(SizedFile{file_, fileSize_}, at, text).size;
    if (got != 0) std::memcpy(into, text.data(), got);
    return got;
}

const unsigned char* CentralDirectoryIndex::ReadSpan(std::size_t offset, std::size_t need) {
    constexpr std::size_t kChunkSize = 64 * 1024;
    const auto size = static_cast<std::size_t>(records_.size);
    if (offset > size || need > size - offset) return nullptr;
    const std::size_t length = std::min(size - offset, std::max(kChunkSize, need));
    if (length > chunkCapacity_) {
        chunk_.reset(new unsigned char[length]);
        chunkCapacity_ = length;
    }
    chunkStart_ = offset;
    chunkLength_ = ReadInto(directoryAt_ + static_cast<std::int64_t>(offset), chunk_.get(), length);
    return need <= chunkLength_ ? chunk_.get() : nullptr;
}

void CentralDirectoryIndex::ReadWhole() {
    if (whole_) return;
    whole_ = true;
    const auto size = static_cast<std::size_t>(records_.size);
    if (chunkStart_ == 0 && chunkLength_ == size) {
        // A directory that fits a chunk is read already.
        bytes_ = std::move(chunk_);
        size_ = chunkLength_;
        chunkCapacity_ = chunkLength_ = 0;
        return;
    }
    bytes_.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
    size_ = ReadInto(directoryAt_, bytes_.get(), size);
}

bool CentralDirectoryIndex::LocalSignatureAt(std::int64_t at, const unsigned char (&signature)[4]) const {
    if (at < 0 || at >= fileSize_) return false;
    std::string bytes(sizeof signature, '\0');
    const FileView view = ViewAt(SizedFile{file_, fileSize_}, at, bytes);
    return HasBytesAt(view.bytes, view.size, 0, signature);
}

CentralHeader CentralDirectoryIndex::HeaderOf(std::size_t entry) const {
    CentralHeader header;
    ParseCentralAt(Bytes(), size_, entries_[entry].at, header);
    return header;
}

std::string CentralDirectoryIndex::NameOf(std::size_t entry) const {
    const CentralHeader header = HeaderOf(entry);
    return Text(header.name, header.nameLength);
}

std::string CentralDirectoryIndex::Called(std::size_t entry) const { return CalledEntry(entry + 1, NameOf(entry)); }

void CentralDirectoryIndex::NoteDirectoryDamage(Finding damage) {
    if (!directoryDamage_.damaged || damage.offset < directoryDamage_.offset) directoryDamage_ = std::move(damage);
}

bool CentralDirectoryIndex::CountAgrees(std::uint64_t listed) const {
    // Writers without Zip64 records keep only the low 16 bits of a count
    // above 65,535.
    return listed == records_.entries || (!records_.zip64 && listed > 0xFFFF && (listed & 0xFFFF) == records_.entries);
}

// Every header that parses, in the directory's order, and their order by
// local header offset; the headers before the cursor were met.
void CentralDirectoryIndex::Index() {
    if (indexed_) return;
    indexed_ = true;
    ReadWhole();
    std::size_t at = 0;
    while (at < size_) {
        CentralHeader header;
        const CentralParse parse = ParseCentralAt(Bytes(), size_, at, header);
        if (parse != CentralParse::kHeader) {
            const std::size_t left = size_ - at;
            const bool signatureRecord =
                HasBytesAt(Bytes(), size_, at, kZipSignatureRecordSignature) &&
                left == kSignatureRecordHeaderLength + ReadU16(Bytes(), size_, at + 4);
            if (!signatureRecord) stoppedBy_ = parse;
            break;
        }
        entries_.push_back({LocalAt(header.localOffset), at, entries_.size() < cursorEntries_});
        at += header.length;
    }
    parsedLength_ = at;
    byPlace_.resize(entries_.size());
    for (std::size_t i = 0; i < byPlace_.size(); ++i) byPlace_[i] = i;
    std::stable_sort(byPlace_.begin(), byPlace_.end(),
                     [&](std::size_t a, std::size_t b) { return entries_[a].localAt < entries_[b].localAt; });
}

// The data descriptor after an entry written to a stream, by the central
// directory's compressed size; 0 where there is none.
std::int64_t CentralDirectoryIndex::DescriptorLength(const LocalAccount& local, const CentralHeader& central) const {
    if ((local.flags & kZipFlagSizesFollow) == 0) return 0;
    Descriptor found;
    const bool zip64 = central.compressedSize > 0xFFFFFFFFu || central.originalSize > 0xFFFFFFFFu;
    if (DescriptorAfterData(SizedFile{file_, fileSize_}, local.dataStart, central.compressedSize, zip64, found) ||
        (!zip64 && DescriptorAfterData(SizedFile{file_, fileSize_}, local.dataStart, central.compressedSize, true, found))) {
        return found.length;
    }
    return 0;
}

// Whether the `count` bytes at `a` and `b` are the same; names are short, and
// two overlapping 8-byte compares cost less than a call to memcmp.
inline bool SameBytes(const unsigned char* a, const unsigned char* b, std::size_t count) {
    if (count >= 8 && count <= 16) {
        std::uint64_t x1, y1, x2, y2;
        std::memcpy(&x1, a, 8);
        std::memcpy(&y1, b, 8);
        std::memcpy(&x2, a + count - 8, 8);
        std::memcpy(&y2, b + count - 8, 8);
        return ((x1 ^ y1) | (x2 ^ y2)) == 0;
    }
    return std::memcmp(a, b, count) == 0;
}

void CentralDirectoryIndex::KeepComment(const unsigned char* header, std::size_t length) {
    const std::size_t commentLength = ReadU16(header, length, kCentralCommentLengthOffset);
    if (commentLength == 0 || commentLength > length) return;
    comment_.assign(reinterpret_cast<const char*>(header) + (length - commentLength), commentLength);
    commentIsUtf8_ = (ReadU16(header, length, kCentralFlagsOffset) & kZipFlagUtf8Name) != 0;
}

void CentralDirectoryIndex::UnreachedComment(std::size_t i, CommentText& comment) const {
    const std::size_t entry = unreached_[i];
    const CentralHeader header = HeaderOf(entry);
    const unsigned char* bytes = Bytes() + entries_[entry].at;
    const std::size_t commentLength = ReadU16(bytes, header.length, kCentralCommentLengthOffset);
    if (commentLength == 0) return;
    SetComment(comment, std::string(reinterpret_cast<const char*>(bytes) + (header.length - commentLength), commentLength),
               (header.flags & kZipFlagUtf8Name) != 0);
}

// After the local header the central header points at, as the walk would
// find it there.
DataPlace CentralDirectoryIndex::UnreachedPlace(std::size_t i, std::int64_t& headerAt) const {
    const std::size_t entry = unreached_[i];
    const CentralHeader central = HeaderOf(entry);
    const std::uint64_t localAt = entries_[entry].localAt;
    DataPlace place;
    place.method = central.method;
    place.flags = central.flags;
    headerAt = directoryAt_;
    if (localAt >= static_cast<std::uint64_t>(fileSize_)) {
        place.problem = "the central directory points past the end of the file";
        return place;
    }
    headerAt = static_cast<std::int64_t>(localAt);
    const LocalAccount local = ReadLocal(SizedFile{file_, fileSize_}, headerAt, central.nameLength);
    if (!local.present) {
        place.problem = "no local header where the central directory points";
        return place;
    }
    place.found = true;
    place.offset = local.dataStart;
    return place;
}

void CentralDirectoryIndex::CheckEntry(const EntryContext& entry, std::int64_t stepCorrection, Finding& finding) {
    ++walked_;
    comment_.clear();
    met_.position = 0;
    if (!indexed_) {
        // The common entry, compared in place within the chunk: the local
        // header's method, time, date, CRC-32, sizes and name length
        // (offsets 8 to 27) are the central header's (10 to 29), and the
        // name follows each. Anything else is looked at field by field.
        constexpr std::size_t kLocalMirrorOffset = kZipMethodOffset;
        constexpr std::size_t kCentralMirrorOffset = kCentralMethodOffset;
        constexpr std::size_t kMirrorLength = kZipExtraLengthOffset - kZipMethodOffset;
        constexpr std::uint32_t kCentralSignatureWord = 0x02014B50;  // "PK" 01h 02h, little-endian
        const std::size_t inChunk = cursor_ - chunkStart_;  // the chunk never starts past the cursor
        if (inChunk <= chunkLength_ && chunkLength_ - inChunk >= kCentralHeaderLength) {
            const std::size_t left = chunkLength_ - inChunk;
            const unsigned char* central = chunk_.get() + inChunk;
            const std::size_t nameLength = ReadU16(central, kCentralHeaderLength, kCentralNameLengthOffset);
            const std::size_t length = kCentralHeaderLength + nameLength +
                                       ReadU16(central, kCentralHeaderLength, kCentralExtraLengthOffset) +
                                       ReadU16(central, kCentralHeaderLength, kCentralCommentLengthOffset);
            const std::uint32_t localOffset = ReadU32(central, kCentralHeaderLength, kCentralLocalOffsetOffset);
            const HeaderBlock& block = entry.block;
            if (ReadU32(central, kCentralHeaderLength, 0) == kCentralSignatureWord && length <= left &&
                localOffset != kZipZip64Marker && ReadU16(central, kCentralHeaderLength, kCentralDiskOffset) == 0 && static_cast<std::int64_t>(localOffset) + base_ == entry.position - 1 &&
                std::memcmp(block.data() + kLocalMirrorOffset, central + kCentralMirrorOffset, kMirrorLength) == 0 &&
                kZipNameOffset + nameLength <= std::min(entry.blockBytes, kHeaderBlockSize) &&
                SameBytes(block.data() + kZipNameOffset, central + kCentralNameOffset, nameLength)) {
                if (ReadU16(central, kCentralHeaderLength, kCentralCommentLengthOffset) != 0) KeepComment(central, length);
                NoteMet(entry.position, central);
                cursor_ += length;
                ++cursorEntries_;
                return;
            }
        }
    }
    CheckSlowly(entry, stepCorrection, finding);
}

// Apart, so that the common entry's path holds no Finding of its own.
[[gnu::noinline]] void CentralDirectoryIndex::CheckSlowly(const EntryContext& entry, std::int64_t stepCorrection,
                                                          Finding& finding) {
    Finding found = indexed_ ? CheckOutOfOrder(entry, stepCorrection) : CheckInOrder(entry, stepCorrection);
    if (found.damaged) finding = std::move(found);
}

[[gnu::noinline]] Finding CentralDirectoryIndex::CheckInOrder(const EntryContext& entry, std::int64_t stepCorrection) {
    CentralHeader central;
    const unsigned char* fixed = Span(cursor_, kCentralHeaderLength);
    const std::size_t length =
        fixed == nullptr ? 0
                         : kCentralHeaderLength + ReadU16(fixed, kCentralHeaderLength, kCentralNameLengthOffset) +
                               ReadU16(fixed, kCentralHeaderLength, kCentralExtraLengthOffset) +
                               ReadU16(fixed, kCentralHeaderLength, kCentralCommentLengthOffset);
    const unsigned char* bytes = fixed == nullptr ? nullptr : Span(cursor_, length);
    if (bytes != nullptr && ParseCentralAt(bytes, length, 0, central) == CentralParse::kHeader &&
        LocalAt(central.localOffset) == static_cast<std::uint64_t>(entry.position - 1)) {
        const std::int64_t centralAt = directoryAt_ + static_cast<std::int64_t>(cursor_);
        KeepComment(bytes, central.length);
        NoteMet(entry.position, bytes);
        cursor_ += central.length;
        ++cursorEntries_;
        return Compare(entry, central, static_cast<std::size_t>(cursorEntries_), centralAt, stepCorrection);
    }
    return CheckOutOfOrder(entry, stepCorrection);
}

// `number`: the central header's, from 1.
Finding CentralDirectoryIndex::Compare(const EntryContext& entry, const CentralHeader& central, std::size_t number,
                                       std::int64_t centralAt, std::int64_t stepCorrection) {
    const std::int64_t next =
        stepCorrection == kNoNextStep ? kNoNextStep : ZipNextPosition(entry.position, entry.block) + stepCorrection;
    if (central.disk != 0) NoteDirectoryDamage(ElsewhereDamage(centralAt, number, central));
    const HeaderBlock& block = entry.block;
    const std::int64_t at = entry.position - 1;
    const std::size_t nameLength = ZipNameLength(block);
    bool sameName = nameLength == central.nameLength;
    if (sameName && nameLength != 0) {
        if (kZipNameOffset + nameLength <= std::min(entry.blockBytes, kHeaderBlockSize)) {
            sameName = std::memcmp(block.data() + kZipNameOffset, central.name, nameLength) == 0;
        } else {
            const std::string name = entry.HeaderBytes(kZipNameOffset, nameLength);
            sameName = name.size() == nameLength && std::memcmp(name.data(), central.name, nameLength) == 0;
        }
    }
    // The common entry: the same name, method and (where the local header
    // holds them) CRC-32 and sizes.
    const std::uint16_t flags = ZipFlags(block);
    const std::uint64_t compressed = entry.largeSizes.known ? entry.largeSizes.storedSize
                                                            : ZipCompressedSize(block);
    const std::uint64_t original = entry.largeSizes.known ? entry.largeSizes.originalSize
                                                          : ZipOriginalSize(block);
    const std::uint16_t method = ZipMethod(block);
    const bool streamed = (flags & kZipFlagSizesFollow) != 0;
    // A streamed entry whose data descriptor was found carries the
    // descriptor's CRC-32 and sizes, held to the directory as they are;
    // without one, its header's own, each 0 where the writer did not know it.
    const bool described = streamed && (entry.largeSizes.known || (stepCorrection != kNoNextStep && stepCorrection > 0));
    const bool sizesAgree = compressed == central.compressedSize && original == central.originalSize &&
                            ZipCrc32(block) == central.crc32;
    if (sameName && method == central.method &&
        (streamed && !described ? StreamedAgrees(compressed, original, ZipCrc32(block), central) : sizesAgree)) {
        return Finding{};
    }
    const std::string name = entry.HeaderBytes(kZipNameOffset, nameLength);
    if (sameName && method == central.method && described) {
        const auto says = [&](const char* field, const std::string& mine, const std::string& theirs) {
            return NamingDamage(at, "the data descriptor of entry " + Shown(name) + " gives " + field + " " + mine +
                                        ", the central directory " + theirs);
        };
        if (compressed != central.compressedSize) {
            return says("compressed size", std::to_string(compressed), std::to_string(central.compressedSize));
        }
        if (original != central.originalSize) {
            return says("uncompressed size", std::to_string(original), std::to_string(central.originalSize));
        }
        return says("CRC-32", HexWord(ZipCrc32(block)), HexWord(central.crc32));
    }
    if (!sameName) {
        return NamingDamage(at, "the local header at byte " + std::to_string(at) + " names " + Shown(name) +
                                    ", the central directory " + Shown(Text(central.name, central.nameLength)));
    }
    LocalAccount local;
    local.present = true;
    local.flags = flags;
    local.method = method;
    local.crc32 = ZipCrc32(block);
    local.compressedSize = compressed;
    local.originalSize = original;
    // Sizes that differ: the local header is right when its step leads to a
    // header (or the directory) and the directory's does not.
    bool centralWrong = false;
    if (method == central.method && !streamed && compressed != central.compressedSize && next != kNoNextStep) {
        const std::int64_t byLocal = next - 1;
        const std::int64_t byCentral = central.compressedSize > static_cast<std::uint64_t>(kLastPosition)
                                           ? -1
                                           : byLocal - static_cast<std::int64_t>(compressed) +
                                                 static_cast<std::int64_t>(central.compressedSize);
        const auto lands = [&](std::int64_t place) { return place == directoryAt_ || LocalSignatureAt(place); };
        centralWrong = lands(byLocal) && !lands(byCentral);
    }
    if (centralWrong) {
        NoteDirectoryDamage(
            NamingDamage(centralAt, Disagreement(local, central, true, "the central directory's " + CalledEntry(number, name))));
        return Finding{};
    }
    return NamingDamage(at, Disagreement(local, central, false, LocalSubject(name, at)));
}

// A local header that is not the next one the directory lists: found by its
// offset in the indexed directory.
[[gnu::noinline]] Finding CentralDirectoryIndex::CheckOutOfOrder(const EntryContext& entry, std::int64_t stepCorrection) {
    Index();
    const auto at = static_cast<std::uint64_t>(entry.position - 1);
    auto place = std::lower_bound(byPlace_.begin(), byPlace_.end(), at,
                                  [&](std::size_t listed, std::uint64_t offset) { return entries_[listed].localAt < offset; });
    for (; place != byPlace_.end() && entries_[*place].localAt == at; ++place) {
        if (entries_[*place].met) continue;
        entries_[*place].met = true;
        KeepComment(Bytes() + entries_[*place].at, HeaderOf(*place).length);
        NoteMet(entry.position, Bytes() + entries_[*place].at);
        return Compare(entry, HeaderOf(*place), *place + 1, CentralHeaderAt(*place), stepCorrection);
    }
    // A directory that breaks off names the headers after the break nowhere:
    // the break is the damage, told at the end.
    if (stoppedBy_ != CentralParse::kHeader) return Finding{};
    // Not where any header points. When the directory lists an entry of
    // this name in the walk's place, its offset is what is wrong.
    const std::size_t nameLength = ZipNameLength(entry.block);
    const std::string name = entry.HeaderBytes(kZipNameOffset, nameLength);
    const std::size_t listed = static_cast<std::size_t>(walked_ - 1);
    if (listed < entries_.size() && !entries_[listed].met && NameOf(listed) == name) {
        entries_[listed].met = true;
        KeepComment(Bytes() + entries_[listed].at, HeaderOf(listed).length);
        NoteMet(entry.position, Bytes() + entries_[listed].at);
        NoteDirectoryDamage(
            NamingDamage(CentralHeaderAt(listed), "the central directory's " + Called(listed) + " points at byte " +
                                                      std::to_string(HeaderOf(listed).localOffset + static_cast<std::uint64_t>(base_)) +
                                                      "; its local header is at byte " + std::to_string(at)));
        return Compare(entry, HeaderOf(listed), listed + 1, CentralHeaderAt(listed), stepCorrection);
    }
    return NamingDamage(entry.position - 1,
                  "the local header at byte " + std::to_string(at) + " (" + Shown(name) + ") is not in the central directory");
}

Finding CentralDirectoryIndex::ClassifyEnd(const EndContext& end) {
    Finding first;
    // End records that disagree leave the directory's place and size in
    // doubt: their disagreement is the damage, not what either places.
    if (!records_.disagreement.empty()) {
        first = NamingDamage(records_.endRecordAt, records_.disagreement);
        first.archiveEnd = records_.archiveEnd;
        return first;
    }
    const auto consider = [&](const Finding& finding) {
        if (finding.damaged && (!first.damaged || finding.offset < first.offset)) first = finding;
    };
    consider(directoryDamage_);
    std::uint64_t listed = cursorEntries_;
    if (indexed_ || cursor_ != records_.size) {
        Index();
        listed = entries_.size();
    }

    // The directory itself: whole headers to its end, as many as the end
    // record says, where the end record places it.
    const auto entriesText = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); };
    if (indexed_ && size_ < records_.size) {
        consider(NamingDamage(directoryAt_ + static_cast<std::int64_t>(size_), "the central directory is cut short"));
    } else if (stoppedBy_ != CentralParse::kHeader) {
        const std::int64_t at = directoryAt_ + static_cast<std::int64_t>(parsedLength_);
        if (CountAgrees(listed)) {
            consider(NamingDamage(at, "the central directory holds " + std::to_string(size_ - parsedLength_) +
                                    " bytes after its last entry"));
        } else if (stoppedBy_ == CentralParse::kNotAHeader) {
            consider(NamingDamage(at, "the central directory's entry " + std::to_string(listed + 1) + " is not a central header"));
        } else {
            consider(NamingDamage(at, "the central directory's entry " + std::to_string(listed + 1) +
                                    " runs past the directory's end"));
        }
    } else if (!CountAgrees(listed)) {
        // Where the count is kept: the Zip64 end record, when there is one.
        consider(NamingDamage(records_.zip64 ? records_.directoryEnd : records_.endRecordAt,
                        std::string(records_.zip64 ? "the Zip64 end record" : "the end record") + " lists " +
                            entriesText(records_.entries) + ", the central directory holds " + std::to_string(listed)));
    }
    const std::uint64_t placed = records_.offset + static_cast<std::uint64_t>(base_);
    if (placed != static_cast<std::uint64_t>(directoryAt_)) {
        consider(NamingDamage(std::min<std::int64_t>(directoryAt_, static_cast<std::int64_t>(std::min<std::uint64_t>(placed, kLastPosition))),
                        "the end record places the central directory at byte " + std::to_string(placed) +
                            ", it begins at byte " + std::to_string(directoryAt_)));
    } else if (directoryAt_ + static_cast<std::int64_t>(records_.size) != records_.directoryEnd) {
        const std::int64_t after = directoryAt_ + static_cast<std::int64_t>(records_.size);
        consider(NamingDamage(after, std::to_string(records_.directoryEnd - after) +
                                   (records_.zip64 ? " bytes lie between the central directory and its Zip64 end record"
                                                   : " bytes lie between the central directory and its end record")));
    }
    consider(EndRecordsDamage(records_));

    // The local headers the walk did not reach, in file order: a gap of
    // bytes that no entry claims before an intact one is no damage.
    unreached_.clear();
    std::vector<std::size_t> ahead;
    if (indexed_) {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!entries_[i].met) unreached_.push_back(i);
        }
        for (const std::size_t i : byPlace_) {
            if (!entries_[i].met) ahead.push_back(i);
        }
    }
    std::int64_t covered = end.position - 1;  // the walk's end, and then each intact entry's
    std::uint64_t gap = 0;
    bool localDamage = false;
    for (const std::size_t i : ahead) {
        const std::uint64_t localAt = entries_[i].localAt;
        const CentralHeader central = HeaderOf(i);
        const std::string pointsAt = "the central directory's " + Called(i) + " points at byte " +
                                     std::to_string(central.localOffset + static_cast<std::uint64_t>(base_));
        if (central.disk != 0) consider(ElsewhereDamage(CentralHeaderAt(i), i + 1, central));
        if (localAt >= static_cast<std::uint64_t>(directoryAt_) || localAt >= static_cast<std::uint64_t>(fileSize_)) {
            consider(NamingDamage(CentralHeaderAt(i), pointsAt + ", where no local header is"));
            continue;
        }
        const auto local = static_cast<std::int64_t>(localAt);
        if (local < covered) {
            // Where the walk or an entry before it has been: a second
            // pointer to a header the walk met, or into an entry's data.
            const auto same = std::lower_bound(byPlace_.begin(), byPlace_.end(), localAt,
                                               [&](std::size_t e, std::uint64_t o) { return entries_[e].localAt < o; });
            const bool twice = same != byPlace_.end() && entries_[*same].localAt == localAt && *same != i &&
                               entries_[*same].met;
            consider(NamingDamage(CentralHeaderAt(i), twice ? "the central directory's " + Called(i) +
                                                            " points at the local header of its " + Called(*same)
                                                      : pointsAt + ", inside the bytes of an entry before it"));
            continue;
        }
        if (localDamage) continue;
        const LocalAccount account = ReadLocal(SizedFile{file_, fileSize_}, local, central.nameLength);
        if (!account.present) {
            consider(NamingDamage(local, pointsAt + ", where no local header is"));
            localDamage = true;
            continue;
        }
        const std::string name = Text(central.name, central.nameLength);
        if (account.name != name) {
            consider(NamingDamage(local, "the local header at byte " + std::to_string(local) + " names " +
                                             Shown(account.name) + ", the central directory " + Shown(name)));
            localDamage = true;
            continue;
        }
        const std::string disagreement = Disagreement(account, central, false, LocalSubject(name, local));
        if (!disagreement.empty()) {
            consider(NamingDamage(local, disagreement));
            localDamage = true;
            continue;
        }
        gap += static_cast<std::uint64_t>(local - covered);
        // A size no file reaches runs into the directory, without wrapping.
        const std::uint64_t extent =
            central.compressedSize > static_cast<std::uint64_t>(kLastPosition)
                ? kNowhere
                : static_cast<std::uint64_t>(account.dataStart) + central.compressedSize +
                      static_cast<std::uint64_t>(DescriptorLength(account, central));
        if (extent > static_cast<std::uint64_t>(directoryAt_)) {
            consider(NamingDamage(local, "the data of " + Called(i) + " runs into the central directory"));
            localDamage = true;
            continue;
        }
        covered = static_cast<std::int64_t>(extent);
    }
    if (!localDamage) {
        if (covered < directoryAt_) {
            gap += static_cast<std::uint64_t>(directoryAt_ - covered);
        } else if (covered > directoryAt_) {
            consider(NamingDamage(directoryAt_, "an entry's data runs into the central directory"));
        }
    }
    first.archiveEnd = records_.archiveEnd;
    first.gapBytes = gap;
    return first;
}

std::int64_t CentralDirectoryIndex::StartIfWhole() {
    Index();
    if (size_ < records_.size) return -1;
    if (stoppedBy_ != CentralParse::kHeader || !CountAgrees(entries_.size())) return -1;
    if (byPlace_.empty()) return directoryAt_;
    const std::uint64_t first = entries_[byPlace_.front()].localAt;
    return first <= static_cast<std::uint64_t>(directoryAt_) ? static_cast<std::int64_t>(first) : -1;
}

std::string CentralDirectoryIndex::UnreachedName(std::size_t i) const { return NameOf(unreached_[i]); }

void CentralDirectoryIndex::DescribeUnreached(std::size_t i, EntryInfo& info) const {
    DescribeCentral(HeaderOf(unreached_[i]), info);
}

// The local header names neither host nor attributes: the central header
// that points at it does.
void CentralDirectoryIndex::CompleteEntry(std::int64_t position, EntryInfo& info) const {
    if (met_.position == 0 || position != met_.position) return;
    TakeCentralAttributes(met_.host, met_.external, info.host == HostSystem::kUnix, info);
    // zip -y keeps a symbolic link's target as its data, stored where
    // deflate would not make it smaller (the short targets of most links).
    constexpr std::uint32_t kUnixFileTypeMask = 0170000, kUnixSymbolicLink = 0120000;
    constexpr std::uint64_t kLongestLinkTarget = 4096;
    if (info.hasUnixMode && (info.unixMode & kUnixFileTypeMask) == kUnixSymbolicLink && met_.method == 0 &&
        !info.isEncrypted && info.dataOffset >= 0 && info.storedSize == info.originalSize &&
        info.storedSize <= kLongestLinkTarget) {
        std::string target(static_cast<std::size_t>(info.storedSize), '\0');
        if (file_.readAt(file_.handle, info.dataOffset, target) == target.size()) info.linkTarget = target;
    }
}

std::shared_ptr<ArchiveIndex> ZipOpenIndex(const ArchiveFile& file, std::int64_t /*archiveStart*/,
                                           std::int64_t fileSize) {
    // A part of a split archive (disk 1 and on) names local headers in the
    // other parts: it is told apart (LookAtFile), not held to them.
    const EndRecords records = FindEndRecords(file, fileSize);
    if (!records.found || records.disk != 0 || records.size > kLargestHeldDirectory ||
        records.size > static_cast<std::uint64_t>(records.directoryEnd)) {
        return nullptr;
    }
    return std::make_shared<CentralDirectoryIndex>(file, fileSize, records);
}

// A file whose end record and central directory check out holds a ZIP
// where the directory places its first local header.
std::int64_t ZipStartFromIndex(const ArchiveFile& file, std::int64_t fileSize) {
    const EndRecords records = FindEndRecords(file, fileSize);
    if (!records.found || records.disk != 0 || !records.directoryChecksOut || records.size > kLargestHeldDirectory ||
        records.size > static_cast<std::uint64_t>(records.directoryEnd)) {
        return -1;
    }
    CentralDirectoryIndex index(file, fileSize, records);
    if (index.FirstAtFileStart()) return 0;
    return index.StartIfWhole();
}

// The end records that close the central directory the walk reached at
// `directoryAt`, followed through its headers (and a signature record, or
// the Zip64 end record and its locator): for an archive with more bytes
// after it than the search of the file's tail covers (a program or another
// archive appended), which the peers also read from its start.
EndRecords EndRecordsAfterDirectory(const SizedFile& file, std::int64_t directoryAt) {
    constexpr std::size_t kPiece = 256 * 1024;  // holds any one central header
    std::string buffer(kPiece, '\0');
    std::int64_t at = directoryAt;
    for (;;) {
        const FileView view = ViewAt(file, at, buffer);
        std::size_t offset = 0;
        while (offset + kCentralHeaderLength <= view.size && HasBytesAt(view.bytes, view.size, offset, kZipCentralSignature)) {
            const std::size_t length = kCentralHeaderLength + ReadU16(view.bytes, view.size, offset + kCentralNameLengthOffset) +
                                       ReadU16(view.bytes, view.size, offset + kCentralExtraLengthOffset) +
                                       ReadU16(view.bytes, view.size, offset + kCentralCommentLengthOffset);
            if (length > view.size - offset) break;
            offset += length;
        }
        at += static_cast<std::int64_t>(offset);
        // A header cut by the piece's end is read again from its start.
        const bool cut = !view.atEnd && offset != 0 &&
                         (view.size - offset < kCentralHeaderLength ||
                          HasBytesAt(view.bytes, view.size, offset, kZipCentralSignature));
        if (!cut) break;
    }
    std::string fixed(kZip64EndRecordSizeLength, '\0');
    FileView view = ViewAt(file, at, fixed);
    if (HasBytesAt(view.bytes, view.size, 0, kZipSignatureRecordSignature)) {
        at += static_cast<std::int64_t>(kSignatureRecordHeaderLength + ReadU16(view.bytes, view.size, 4));
        view = ViewAt(file, at, fixed);
    }
    if (HasBytesAt(view.bytes, view.size, 0, kZip64EndSignature) && view.size == kZip64EndRecordSizeLength) {
        const std::uint64_t rest = ReadU64(view.bytes, view.size, kZip64EndRecordSizeOffset);
        if (rest > static_cast<std::uint64_t>(file.size)) return EndRecords{};
        at += static_cast<std::int64_t>(kZip64EndRecordSizeLength + rest + kLocatorLength);
    }
    // The end record with the locator before it, and its comment.
    const std::int64_t viewStart = std::max<std::int64_t>(0, at - static_cast<std::int64_t>(kLocatorLength));
    std::string tail(static_cast<std::size_t>(at - viewStart) + kEndSearchLength, '\0');
    const FileView ending = ViewAt(file, viewStart, tail);
    const auto recordAt = static_cast<std::size_t>(at - viewStart);
    if (!HasBytesAt(ending.bytes, ending.size, recordAt, kZipEndSignature) || recordAt + kEndRecordLength > ending.size ||
        recordAt + kEndRecordLength + ReadU16(ending.bytes, ending.size, recordAt + kEndCommentLengthOffset) > ending.size) {
        return EndRecords{};
    }
    return ReadEndRecords(file, ending, viewStart, recordAt);
}

// Without a central directory to hold the walk to (no end record, or one
// too large to hold): the walk ends properly at the directory the end
// record places there, with as many entries as local headers were walked.
Finding ZipClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    const bool central = end.bytesRead >= 4 && HasBytes(end.block, 0, kZipCentralSignature);
    const bool endRecord = end.bytesRead >= 4 && HasBytes(end.block, 0, kZipEndSignature);
    const bool zip64End = end.bytesRead >= 4 && HasBytes(end.block, 0, kZip64EndSignature);
    if (end.bytesRead == 0) return Damage(at, "the central directory is missing");
    if (!central && !endRecord && !zip64End) return Damage(at, "not a local header");
    EndRecords records = FindEndRecords(end.file, end.fileSize);
    if (!records.found && central) records = EndRecordsAfterDirectory(SizedFile{end.file, end.fileSize}, at);
    if (!records.found) return Damage(at, "the end of central directory record is missing");
    if (!records.disagreement.empty()) return Damage(records.endRecordAt, records.disagreement);
    const auto where = static_cast<std::uint64_t>(at);
    const auto start = static_cast<std::uint64_t>(end.archiveStart);
    if (records.offset != where && records.offset + start != where) {
        return Damage(at, "the central directory is not where the end record places it");
    }
    if (where + records.size > static_cast<std::uint64_t>(records.directoryEnd)) {
        return Damage(at, "the central directory is cut short");
    }
    if (records.entries != end.headersPassed) {
        return Damage(at, "the central directory lists " + std::to_string(records.entries) + " entries, the archive holds " +
                              std::to_string(end.headersPassed));
    }
    Finding finding = EndRecordsDamage(records);
    finding.archiveEnd = records.archiveEnd;
    return finding;
}

// On a slow device a walk of large members waits for each local header in
// turn; the central directory names them all, so they are announced at once
// and read in parallel. Only when the end of the file is not in the cache:
// a cached archive gains nothing and would pay for reading its directory.
void ZipAnnounceHeaders(const ArchiveFile& file, std::int64_t fileSize) {
    // What the walk reads at a header that lies a window or more from the
    // last one (a 512-byte block); headers a few pages apart share a range,
    // but the data between headers further apart is not announced.
    constexpr std::int64_t kHeaderRead = 512;
    constexpr std::int64_t kJoinDistance = 8 * 1024;
    constexpr std::uint64_t kLargestDirectory = 64ULL << 20;
    if (file.isCached == nullptr || file.announceRead == nullptr || fileSize <= 0) return;
    const std::int64_t tail = std::min<std::int64_t>(fileSize, static_cast<std::int64_t>(kEndSearchLength));
    if (file.isCached(file.handle, fileSize - tail, tail)) return;

    const EndRecords directory = FindEndRecords(file, fileSize);
    if (!directory.found || directory.size == 0 || directory.size > kLargestDirectory ||
        directory.size > static_cast<std::uint64_t>(directory.directoryEnd)) {
        return;
    }
    const std::int64_t directoryAt = directory.directoryEnd - static_cast<std::int64_t>(directory.size);
    std::string bytes(static_cast<std::size_t>(directory.size), '\0');
    const SizedFile sized = {file, fileSize};
    const FileView view = ViewAt(sized, directoryAt, bytes);
    // Offsets count from the file's start, or from the archive's.
    const std::int64_t base =
        static_cast<std::uint64_t>(directoryAt) == directory.offset ? 0 : directoryAt - static_cast<std::int64_t>(directory.offset);
    if (file.announceRandomReads != nullptr) file.announceRandomReads(file.handle);
    std::int64_t rangeStart = -1, rangeEnd = -1;
    for (std::size_t at = 0; at + kCentralHeaderLength <= view.size && HasBytesAt(view.bytes, view.size, at, kZipCentralSignature);
         at += kCentralHeaderLength + ReadU16(view.bytes, view.size, at + kCentralNameLengthOffset) +
               ReadU16(view.bytes, view.size, at + kCentralExtraLengthOffset) +
               ReadU16(view.bytes, view.size, at + kCentralCommentLengthOffset)) {
        const std::uint32_t local = ReadU32(view.bytes, view.size, at + kCentralLocalOffsetOffset);
        if (local == kZipZip64Marker) continue;  // in a Zip64 extra block: not worth the hint
        const std::int64_t header = base + local;
        if (header < 0 || header >= fileSize) continue;
        if (rangeEnd >= 0 && header >= rangeStart && header <= rangeEnd + kJoinDistance) {
            rangeEnd = std::max(rangeEnd, header + kHeaderRead);
            continue;
        }
        if (rangeEnd >= 0) file.announceRead(file.handle, rangeStart, rangeEnd - rangeStart);
        rangeStart = header;
        rangeEnd = header + kHeaderRead;
    }
    if (rangeEnd >= 0) file.announceRead(file.handle, rangeStart, rangeEnd - rangeStart);
}

bool ZipSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kZipLocalSignature);
}

// A ZIP of only its end record (22 bytes and its comment), as zip, bsdtar
// and most libraries write an empty archive.
bool ZipIsEmptyArchive(const HeaderBlock& block, std::size_t bytesRead, std::int64_t fileSize, bool /*nameSaysSo*/) {
    return bytesRead >= kEndRecordLength && HasBytes(block, 0, kZipEndSignature) &&
           ReadU16(block, kEndEntriesOffset) == 0 &&
           static_cast<std::int64_t>(kEndRecordLength + ReadU16(block, kEndCommentLengthOffset)) == fileSize;
}

// What a file that holds no readable ZIP may be. zip -s writes a split
// archive as NAME.z01, NAME.z02, ..., NAME.zip: the first part begins with
// the spanning signature "PK" 07h 08h before its first local header, the
// last holds the end record, whose disk number is the last part's (from 0);
// the parts between begin wherever the data was cut.
bool ZipLooksLike(const ArchiveFile& file, std::int64_t fileSize, const HeaderBlock& first, std::size_t bytesRead,
                  FileLook& look) {
    constexpr unsigned char kSpanning[] = {'P', 'K', 0x07, 0x08};
    constexpr unsigned char kSpanningOfOnePart[] = {'P', 'K', '0', '0'};  // written, then not split
    constexpr std::size_t kSpanningLength = 4;
    if (bytesRead >= 2 * kSpanningLength && HasBytes(first, kSpanningLength, kZipLocalSignature)) {
        if (HasBytes(first, 0, kSpanning)) {
            look.volume = 1;
            return true;
        }
        if (HasBytes(first, 0, kSpanningOfOnePart)) return true;
    }
    if (fileSize > 0) {
        const EndRecords records = FindEndRecords(file, fileSize);
        if (records.found && records.disk > 0) {
            look.volume = std::int64_t{records.disk} + 1;
            look.lastVolume = true;
            return true;
        }
    }
    return bytesRead >= 4 && (HasBytes(first, 0, kZipLocalSignature) || HasBytes(first, 0, kZipCentralSignature) ||
                              HasBytes(first, 0, kZipEndSignature));
}

}  // namespace

// ---------------------------------------------------------------------------
// Comments: the archive's after its end record, each entry's in its central
// directory header.
//
//   central header:  0  "PK" 01h 02h   8  flags   28  name length n
//                   30  extra length e   32  comment length c
//                   42  local header offset   46  name, extra, comment
// (The central header's offsets are those of the central directory above.)
constexpr std::size_t kEndCommentOffset = 22;

void ZipArchiveComment(const ArchiveFile& file, std::int64_t /*start*/, std::int64_t fileSize, CommentText& comment) {
    const EndRecords records = FindEndRecords(file, fileSize);
    if (!records.found) return;
    // The comment's own length: bytes after it (padding) are no part of it.
    const std::int64_t commentAt = records.endRecordAt + static_cast<std::int64_t>(kEndCommentOffset);
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(records.archiveEnd - commentAt, 0)), '\0');
    const FileView view = ViewAt(SizedFile{file, fileSize}, commentAt, bytes);
    bytes.resize(view.size);
    SetComment(comment, bytes, false);
}

// A Zip64 central header's local header offset, in its Zip64 extra block
// after the sizes whose 32-bit fields are FFFFFFFFh.
std::uint64_t Zip64LocalOffset(const unsigned char* header, std::size_t size, std::size_t extraAt, std::size_t extraLength) {
    const std::size_t end = std::min(size, extraAt + extraLength);
    for (std::size_t at = extraAt; at + kExtraBlockHeaderLength <= end;) {
        const std::size_t length = ReadU16(header, end, at + kExtraBlockSizeOffset);
        if (ReadU16(header, end, at) == kZipZip64ExtraId) {
            std::size_t field = at + kExtraBlockHeaderLength;
            if (ReadU32(header, size, kCentralOriginalSizeOffset) == kZipZip64Marker) field += 8;
            if (ReadU32(header, size, kCentralCompressedSizeOffset) == kZipZip64Marker) field += 8;
            if (field + 8 <= std::min(end, at + kExtraBlockHeaderLength + length)) return ReadU64(header, end, field);
            return kZipZip64Marker;
        }
        at += kExtraBlockHeaderLength + length;
    }
    return kZipZip64Marker;
}

// Read in pieces of this size (a reused buffer: the directory of an
// archive of many members runs to megabytes), which hold any one header.
constexpr std::size_t kDirectoryPiece = 256 * 1024;

void ZipDirectoryComments(const ArchiveFile& file, std::int64_t /*start*/, std::int64_t fileSize,
                          std::vector<std::pair<std::int64_t, CommentText>>& comments) {
    const EndRecords directory = FindEndRecords(file, fileSize);
    if (!directory.found || directory.size == 0 || directory.size > static_cast<std::uint64_t>(directory.directoryEnd)) {
        return;
    }
    const std::int64_t directoryAt = directory.directoryEnd - static_cast<std::int64_t>(directory.size);
    // Offsets count from the file's start, or from the archive's (a
    // self-extractor whose stub was not accounted for).
    const std::int64_t base = static_cast<std::uint64_t>(directoryAt) == directory.offset
                                  ? 0
                                  : directoryAt - static_cast<std::int64_t>(std::min<std::uint64_t>(directory.offset, INT64_MAX));
    const SizedFile sized = {file, fileSize};
    // A small directory in one read of its size: a piece of the full size,
    // made per archive, cost more than the listing of a small archive.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kDirectoryPiece, directory.size)), '\0');
    for (std::int64_t pieceAt = directoryAt; pieceAt < directory.directoryEnd;) {
        const FileView view = ViewAt(sized, pieceAt, buffer);
        const std::size_t size = std::min<std::size_t>(view.size, static_cast<std::size_t>(directory.directoryEnd - pieceAt));
        std::size_t at = 0;
        bool ended = false;
        while (at + kCentralHeaderLength <= size) {
            if (!HasBytesAt(view.bytes, size, at, kZipCentralSignature)) {
                ended = true;  // no central header: the directory ends
                break;
            }
            const unsigned char* header = view.bytes + at;
            const std::size_t left = size - at;
            const std::size_t nameLength = ReadU16(header, left, kCentralNameLengthOffset);
            const std::size_t extraLength = ReadU16(header, left, kCentralExtraLengthOffset);
            const std::size_t commentLength = ReadU16(header, left, kCentralCommentLengthOffset);
            const std::size_t commentAt = kCentralHeaderLength + nameLength + extraLength;
            if (commentAt + commentLength > left) break;  // in the next piece
            if (commentLength != 0) {
                std::uint64_t local = ReadU32(header, left, kCentralLocalOffsetOffset);
                if (local == kZipZip64Marker) local = Zip64LocalOffset(header, left, kCentralHeaderLength + nameLength, extraLength);
                if (local < static_cast<std::uint64_t>(kLastPosition)) {
                    CommentText comment;
                    SetComment(comment, std::string(reinterpret_cast<const char*>(header) + commentAt, commentLength),
                               (ReadU16(header, left, kCentralFlagsOffset) & kZipFlagUtf8Name) != 0);
                    comments.emplace_back(base + static_cast<std::int64_t>(local), std::move(comment));
                }
            }
            at += commentAt + commentLength;
        }
        // A piece holds any whole header: none parsed means the file ends.
        if (ended || at == 0) break;
        pieceAt += static_cast<std::int64_t>(at);
    }
}

// The methods, as entries' descriptions and records name them.
constexpr MethodRow kZipMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "stored", "stored", MakeStoredDecoder, 0},
    {1, {}, "shrunk", "shrunk", MakeShrinkDecoder, 0},
    // The variant of reduction is its compression factor.
    {2, {}, "reduced", "reduced", MakeReduceDecoder, 1},
    {3, {}, "reduced", "reduced", MakeReduceDecoder, 2},
    {4, {}, "reduced", "reduced", MakeReduceDecoder, 3},
    {5, {}, "reduced", "reduced", MakeReduceDecoder, 4},
    {6, {}, "imploded", "imploded", MakeImplodeDecoder, 0},
    {8, {}, "deflated", "deflated", MakeDeflateDecoder, 0},
    {9, {}, "deflate64", "deflate64", MakeDeflate64Decoder, 0},
    {12, {}, "bzip2", "bzip2", MakeBzip2Decoder, 0},
    {14, {}, "lzma", "lzma", MakeZipLzmaDecoder, 0},
    {93, {}, "zstd", "zstd", nullptr, 0},
    {95, {}, "xz", "xz", MakeXzDecoder, 0},
    {98, {}, "ppmd", "ppmd", MakePpmdDecoder, 0},
};

constexpr FormatRules kZipRules = RulesBuilder(KindZip)
                                      .Names("zip", "ZIP")
                                      .RecognitionPriority(5)
                                      .Extensions("ZIP")
                                      .HeaderChain(IsLocalHeader, IsLocalHeader)
                                      .NextPosition(ZipNextPosition)
                                      .EntryName(ZipEntryName)
                                      .Sizes(ZipSizes)
                                      .Stamp(ZipStamp)
                                      .MethodLabel(ZipMethodLabel)
                                      .CheckValue(ZipCheckValue, kCrc32Zip)
                                      .Methods(kZipMethods)
                                      .SettleEntry(ZipSettleEntry)
                                      .Describe(ZipDescribe)
                                      .ClassifyEnd(ZipClassifyEnd)
                                      .SignatureAt(ZipSignatureAt)
                                      .IsEmptyArchive(ZipIsEmptyArchive)
                                      .StartFromIndex(ZipStartFromIndex)
                                      .OpenIndex(ZipOpenIndex)
                                      .AnnounceHeaders(ZipAnnounceHeaders)
                                      .NameIsUtf8(ZipNameIsUtf8)
                                      .DataPlaceRule(ZipDataPlace)
                                      .LooksLike(ZipLooksLike)
                                      .ArchiveComment(ZipArchiveComment)
                                      .DirectoryComments(ZipDirectoryComments)
                                      .Build();

// ---------------------------------------------------------------------------
// A split archive listed from its last part (zip -s: NAME.z01, NAME.z02, ...,
// NAME.zip). Its local headers lie in the other parts; the last part's
// central directory names every member, with the part ("disk", from 0) its
// local header is in. The walk goes from central header to central header,
// each read as the central directory's reader above reads it.
namespace {

bool IsCentralHeader(const HeaderBlock& block) { return HasBytes(block, 0, kZipCentralSignature); }

std::int64_t CentralNextPosition(std::int64_t position, const HeaderBlock& block) {
    return position + static_cast<std::int64_t>(kCentralHeaderLength) + ReadU16(block, kCentralNameLengthOffset) +
           ReadU16(block, kCentralExtraLengthOffset) + ReadU16(block, kCentralCommentLengthOffset);
}

NameField CentralEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    const std::uint16_t length = ReadU16(block, kCentralNameLengthOffset);
    return NameOfLength(kCentralNameOffset, static_cast<std::int16_t>(std::min<std::uint16_t>(length, INT16_MAX)));
}

void CentralSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = ReadS32(block, kCentralOriginalSizeOffset);
    storedSize = ReadS32(block, kCentralCompressedSizeOffset);
}

EntryStamp CentralStamp(const HeaderBlock& block) {
    return StampFromDosWords(ReadU16(block, kCentralDateOffset), ReadU16(block, kCentralTimeOffset));
}

void CentralMethodLabel(const HeaderBlock& block, std::string& label) {
    static const char* const kLabels[] = {"Stored  ", "Shrunk  ", "Reduce-1", "Reduce-2",
                                          "Reduce-3", "Reduce-4", "Imploded"};
    const unsigned method = ReadU16(block, kCentralMethodOffset);
    if (method < sizeof kLabels / sizeof kLabels[0]) label = kLabels[method];
}

std::uint32_t CentralCheckValue(const HeaderBlock& block) { return ReadU32(block, kCentralCrc32Offset); }

// Whether a member's data runs on into a later part: the next member (or,
// after the last, the central directory) begins in a later part, past its
// start or more than one part on.
bool RunsIntoNextPart(std::uint32_t disk, std::uint32_t nextDisk, std::uint64_t nextOffset) {
    return nextDisk > disk && (nextOffset > 0 || nextDisk > disk + 1);
}

void CentralDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const std::size_t headerLength = kCentralHeaderLength + ReadU16(block, kCentralNameLengthOffset) +
                                     ReadU16(block, kCentralExtraLengthOffset) +
                                     ReadU16(block, kCentralCommentLengthOffset);
    // The whole header and the next one's fixed fields, whose place tells
    // whether this member runs on into the next part.
    const std::string bytes = entry.Slice(0, headerLength + kCentralHeaderLength);
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data());
    CentralHeader central;
    if (ParseCentralAt(header, bytes.size(), 0, central) != CentralParse::kHeader) {
        // Cut short by the file's end: what the block holds.
        info.path.assign(bytes, std::min(bytes.size(), kCentralNameOffset), ReadU16(block, kCentralNameLengthOffset));
        UseForwardSlashes(info.path);
        return;
    }
    DescribeCentral(central, info);
    info.volume = std::int64_t{central.disk} + 1;
    CentralHeader next;
    if (ParseCentralAt(header, bytes.size(), central.length, next) != CentralParse::kNotAHeader) {
        // The next header's fixed fields are enough: a Zip64 disk or offset
        // in its extra field, cut off here, reads as FFFFh or FFFFFFFFh,
        // which places it later as well.
        next.disk = ReadU16(header + central.length, kCentralHeaderLength, kCentralDiskOffset);
        next.localOffset = ReadU32(header + central.length, kCentralHeaderLength, kCentralLocalOffsetOffset);
        info.splitAfter = RunsIntoNextPart(central.disk, next.disk, next.localOffset);
    } else if (entry.file.sizeOf != nullptr && entry.file.handle != 0) {
        const EndRecords records = FindEndRecords(entry.file, entry.file.sizeOf(entry.file.handle));
        if (records.found) info.splitAfter = RunsIntoNextPart(central.disk, records.directoryDisk, records.offset);
    }
}

// The walk ends at the end record (or the Zip64 end record, or a digital
// signature record before them), having passed as many central headers as
// it counts.
Finding CentralClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    const bool closing = end.bytesRead >= 4 && (HasBytes(end.block, 0, kZipEndSignature) ||
                                                HasBytes(end.block, 0, kZip64EndSignature) ||
                                                HasBytes(end.block, 0, kZipSignatureRecordSignature));
    if (end.bytesRead == 0) return Damage(at, "the end of central directory record is missing");
    if (!closing) return Damage(at, "not a central directory header");
    const EndRecords records = FindEndRecords(end.file, end.fileSize);
    if (!records.found) return Damage(at, "the end of central directory record is missing");
    // Writers without Zip64 records keep only the low 16 bits of a count
    // above 65,535.
    const std::uint64_t passed = end.headersPassed;
    if (passed != records.entries && (records.zip64 || passed <= 0xFFFF || (passed & 0xFFFF) != records.entries)) {
        return Damage(at, "the central directory lists " + std::to_string(records.entries) + " entries, it holds " +
                              std::to_string(passed));
    }
    Finding complete;
    complete.volume = std::int64_t{records.disk} + 1;
    complete.archiveEnd = records.archiveEnd;
    return complete;
}

// The data lies in the part the local header is in. A member that begins
// in this one, the last, is read here, from the local header its central
// header places (its offset counts from this part's start); the others need
// the whole set.
DataPlace CentralDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    DataPlace place;
    place.method = ReadU16(entry.block, kCentralMethodOffset);
    place.flags = ReadU16(entry.block, kCentralFlagsOffset);
    place.split = true;
    place.problem = "the member's data lies in another part of the split archive";
    const std::size_t headerLength = kCentralHeaderLength + ReadU16(entry.block, kCentralNameLengthOffset) +
                                     ReadU16(entry.block, kCentralExtraLengthOffset) +
                                     ReadU16(entry.block, kCentralCommentLengthOffset);
    const std::string bytes = entry.Slice(0, headerLength);
    CentralHeader central;
    if (ParseCentralAt(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, central) !=
            CentralParse::kHeader ||
        entry.file.handle == nullptr || entry.file.sizeOf == nullptr) {
        return place;
    }
    const std::int64_t fileSize = entry.file.sizeOf(entry.file.handle);
    const EndRecords records = FindEndRecords(entry.file, fileSize);
    if (!records.found || central.disk != records.disk) {
        place.problem = "the member's data lies in volume " + std::to_string(std::int64_t{central.disk} + 1) +
                        " of the split archive";
        return place;
    }
    place.split = false;
    place.method = central.method;
    place.flags = central.flags;
    LocalAccount local;
    if (central.localOffset < static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0))) {
        local = ReadLocal(SizedFile{entry.file, fileSize}, static_cast<std::int64_t>(central.localOffset), central.nameLength);
    }
    if (!local.present) {
        place.problem = "no local header where the central directory points";
        return place;
    }
    place.found = true;
    place.offset = local.dataStart;
    return place;
}

// Every central header names an entry, directories too.
bool CentralIsEntry(const HeaderBlock& /*block*/) { return true; }

}  // namespace

// Named as the ZIP kind is; no row of the kinds' table, so never bid for
// in recognition (its priority is unused).
constexpr FormatRules kZipSplitRules = RulesBuilder(KindZip)
                                           .Names("zip", "ZIP")
                                           .RecognitionPriority(5)
                                           .HeaderChain(IsCentralHeader, IsCentralHeader)
                                           .NextPosition(CentralNextPosition)
                                           .EntryName(CentralEntryName)
                                           .Sizes(CentralSizes)
                                           .Stamp(CentralStamp)
                                           .MethodLabel(CentralMethodLabel)
                                           .CheckValue(CentralCheckValue, kCrc32Zip)
                                           .Describe(CentralDescribe)
                                           .ClassifyEnd(CentralClassifyEnd)
                                           .IsEntry(CentralIsEntry)
                                           .DataPlaceRule(CentralDataPlace)
                                           .Build();

std::int64_t ZipSplitDirectoryStart(const ArchiveFile& file, std::int64_t fileSize) {
    const EndRecords records = FindEndRecords(file, fileSize);
    // Only a last part that holds its whole directory: one begun in an
    // earlier part cannot be walked from this one.
    if (!records.found || records.disk == 0 || records.directoryDisk != records.disk) return -1;
    if (records.size > static_cast<std::uint64_t>(records.directoryEnd)) return -1;
    return records.directoryEnd - static_cast<std::int64_t>(records.size);
}

}  // namespace detail
}  // namespace archives
