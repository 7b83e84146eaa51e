// Squeezed files (SQ and its later form): one file, Huffman-coded after a
// run-length pass, behind a header that holds its original name. Read as an
// archive of one member whose data runs to the end of the file.
//
//   SQ:        0 76h FFh   2 checksum (16: the sum of the original bytes)
//              4 name, NUL-ended
//   later SQ:  0 FAh FFh   2 name, NUL-ended   then the date as text, NUL-ended,
//              text up to 1Ah   then checksum (16), DOS date, DOS time
//   both, then: the Huffman tree's node count (16), its nodes, the coded data
//
// The original size is stored nowhere: only decoding tells it.
#include <cstring>

#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kSqMagic[] = {0x76, 0xFF};
constexpr unsigned char kSq2Magic[] = {0xFA, 0xFF};
constexpr std::size_t kSqChecksumOffset = 2;
constexpr std::size_t kSqNameOffset = 4;
constexpr std::size_t kSq2NameOffset = 2;
constexpr unsigned char kSq2TextEnd = 0x1A;
// The fields after the later form's texts: checksum, date, time.
constexpr std::size_t kSq2FieldsSize = 6;
// Longest name the writers took (DOS names with a path), and the tree's
// largest node count (256 bytes and the end code, less one).
constexpr std::size_t kSqLongestName = 80;
constexpr unsigned kSqMostNodes = 256;
// The later form's date and text, longest.
constexpr std::size_t kSq2LongestText = 40;
// The check value is the 16-bit sum of the original bytes.
constexpr CheckAlgorithm kSqSum = {16, 0, 0, 0, CheckForm::kByteSum};

struct SqHeader {
    bool ok = false;
    bool later = false;       // FAh FFh
    std::size_t nameLength = 0;
    std::size_t nameAt = 0;
    std::uint16_t checksum = 0;
    bool hasDate = false;
    std::uint16_t dosDate = 0, dosTime = 0;
    std::size_t headerLength = 0;  // up to the tree's node count
    unsigned nodes = 0;
};

// Length of the NUL-ended text at `at` of `size` bytes, of at most `most`
// bytes of 20h and above; -1 where it is not one.
int TextAt(const unsigned char* bytes, std::size_t size, std::size_t at, std::size_t most) {
    for (std::size_t i = at; i < size && i - at <= most; ++i) {
        if (bytes[i] == 0) return static_cast<int>(i - at);
        if (bytes[i] < 0x20) return -1;
    }
    return -1;
}

SqHeader ParseSq(const unsigned char* bytes, std::size_t size) {
    SqHeader header;
    if (HasBytesAt(bytes, size, 0, kSqMagic)) {
        header.checksum = ReadU16(bytes, size, kSqChecksumOffset);
        const int name = TextAt(bytes, size, kSqNameOffset, kSqLongestName);
        if (name <= 0) return header;
        header.nameAt = kSqNameOffset;
        header.nameLength = static_cast<std::size_t>(name);
        header.headerLength = kSqNameOffset + header.nameLength + 1;
    } else if (HasBytesAt(bytes, size, 0, kSq2Magic)) {
        header.later = true;
        const int name = TextAt(bytes, size, kSq2NameOffset, kSqLongestName);
        if (name <= 0) return header;
        header.nameAt = kSq2NameOffset;
        header.nameLength = static_cast<std::size_t>(name);
        std::size_t at = kSq2NameOffset + header.nameLength + 1;
        const int date = TextAt(bytes, size, at, kSq2LongestText);
        if (date < 0) return header;
        at += static_cast<std::size_t>(date) + 1;
        // Text up to a 1Ah, as TYPE stops at it.
        const std::size_t textStart = at;
        while (at < size && bytes[at] != kSq2TextEnd && at - textStart < kSq2LongestText) ++at;
        if (at >= size || bytes[at] != kSq2TextEnd) return header;
        ++at;
        if (size - at < kSq2FieldsSize) return header;
        header.checksum = ReadU16(bytes, size, at);
        header.dosDate = ReadU16(bytes, size, at + 2);
        header.dosTime = ReadU16(bytes, size, at + 4);
        header.hasDate = true;
        header.headerLength = at + kSq2FieldsSize;
    } else {
        return header;
    }
    if (header.headerLength + 2 > size) return header;
    header.nodes = ReadU16(bytes, size, header.headerLength);
    header.ok = header.nodes <= kSqMostNodes;
    return header;
}

SqHeader ParseBlock(const HeaderBlock& block) { return ParseSq(block.data(), kHeaderBlockSize); }

bool IsSqueezedHeader(const HeaderBlock& block) { return ParseBlock(block).ok; }

// Nothing follows the one member: the data runs to the end of the file.
bool IsNoHeader(const HeaderBlock& /*block*/) { return false; }

std::int64_t SqNextPosition(std::int64_t position, const HeaderBlock& block) {
    return position + static_cast<std::int64_t>(ParseBlock(block).headerLength);
}

// The step passes the data, to the end of the file.
std::int64_t SqSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& file, LargeSizes& /*sizes*/) {
    const std::int64_t dataStart = position - 1 + static_cast<std::int64_t>(ParseBlock(block).headerLength);
    const std::int64_t fileSize = file.sizeOf(file.handle);
    return fileSize > dataStart ? fileSize - dataStart : 0;
}

NameField SqEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    const SqHeader header = ParseBlock(block);
    if (!header.ok) return NameOfLength(0, 0);
    return NameOfLength(header.nameAt, static_cast<std::int16_t>(header.nameLength));
}

// Neither size is in the header: the stored one is the file's rest, which
// the description tells.
void SqSizes(const HeaderBlock& /*block*/, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = 0;
    storedSize = 0;
}

EntryStamp SqStamp(const HeaderBlock& block) {
    const SqHeader header = ParseBlock(block);
    return StampFromDosWords(header.dosDate, header.dosTime);
}

// ARC's squeezing is the same coding, here with the size only a bound.
constexpr MethodRow kSqMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "squeezed", "squeezed", MakeSqueezedDecoder, kSqueezedFileVariant},
};

void SqMethodLabel(const HeaderBlock& /*block*/, std::string& label) {
    label.replace(0, kSqMethods[0].label.size(), kSqMethods[0].label);
}

std::uint32_t SqCheckValue(const HeaderBlock& block) { return ParseBlock(block).checksum; }

void SqDescribe(const EntryContext& entry, EntryInfo& info) {
    const SqHeader header = ParseSq(entry.block.data(), std::min(entry.blockBytes, kHeaderBlockSize));
    if (!header.ok) {
        info.headerCut = true;
        MarkUnknown(info, kFieldPath | kFieldOriginalSize | kFieldStoredSize | kFieldCheckValue | kFieldTime |
                              kFieldMethod | kFieldAttributes);
        return;
    }
    info.path.assign(reinterpret_cast<const char*>(entry.block.data() + header.nameAt), header.nameLength);
    UseForwardSlashes(info.path);
    info.method = std::string(kSqMethods[0].label);
    info.checkValue = header.checksum;
    info.checkValueBits = 16;
    if (header.hasDate) {
        info.timeKind = EntryTimeKind::kDos;
        info.dosDate = header.dosDate;
        info.dosTime = header.dosTime;
    }
    info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(header.headerLength);
    const std::int64_t fileSize = entry.file.handle != nullptr ? entry.file.sizeOf(entry.file.handle) : -1;
    if (fileSize >= info.dataOffset) {
        info.storedSize = static_cast<std::uint64_t>(fileSize - info.dataOffset);
    } else {
        MarkUnknown(info, kFieldStoredSize);
    }
    // Only decoding the data tells how long the file was.
    MarkUnknown(info, kFieldOriginalSize);
}

Finding SqClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead != 0) return Damage(at, "not a squeezed file's header");
    Finding finding;
    finding.archiveEnd = at;
    return finding;
}

DataPlace SqDataPlace(const EntryContext& /*entry*/, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    place.method = 0;
    place.sizeUnknown = true;
    return place;
}

}  // namespace

constexpr FormatRules kSqRules = RulesBuilder(KindSq)
                                     .Names("sq", "SQ")
                                     .RecognitionPriority(9)
                                     .HeaderChain(IsSqueezedHeader, IsNoHeader)
                                     .NextPosition(SqNextPosition)
                                     .SettleEntry(SqSettleEntry)
                                     .EntryName(SqEntryName)
                                     .Sizes(SqSizes)
                                     .Stamp(SqStamp)
                                     .MethodLabel(SqMethodLabel)
                                     .CheckValue(SqCheckValue, kSqSum)
                                     .Methods(kSqMethods)
                                     .Describe(SqDescribe)
                                     .ClassifyEnd(SqClassifyEnd)
                                     .DataPlaceRule(SqDataPlace)
                                     .Build();

}  // namespace detail
}  // namespace archives
