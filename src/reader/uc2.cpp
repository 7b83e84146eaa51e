// UC2 (UltraCompressor II): the members' data, then a central directory
// that is itself compressed; every name, size, date and check value lies in
// that directory. Without decoding it nothing of a member can be known:
// the walk reads the archive's own headers, checks them and says where the
// directory lies and how it is stored, and lists no entry.
//
//   0 "UC2" 1Ah   4 the archive's length (after these 13 bytes, up to the
//   copy of them that ends the file)   8 the length + 01B2C3D4h
//  12 damage protection
//  13 extended header: 13 the directory's volume (32)  17 its offset (32)
//     21 its check value (16)  23 busy  24 version made by (16)
//     26 version needed (16)  28 reserved
//  at the directory's offset: its compressed length (32; 0: up to the
//     archive's end)  its method (16)  its dictionary (32)
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kUc2Magic[] = {'U', 'C', '2', 0x1A};
constexpr std::size_t kUc2LengthOffset = 4;
constexpr std::size_t kUc2LengthCheckOffset = 8;
constexpr std::uint32_t kUc2LengthKey = 0x01B2C3D4;
constexpr std::size_t kUc2FileHeaderSize = 13;
constexpr std::size_t kUc2DirectoryVolumeOffset = 13;
constexpr std::size_t kUc2DirectoryOffset = 17;
constexpr std::size_t kUc2BusyOffset = 23;
constexpr std::size_t kUc2MadeByOffset = 24;
constexpr std::int64_t kUc2HeadersSize = 29;
constexpr std::size_t kUc2CompressedLengthOffset = 0;
constexpr std::size_t kUc2MethodOffset = 4;
constexpr std::size_t kUc2CompressInfoSize = 10;

bool IsUc2Header(const HeaderBlock& block) {
    return HasBytes(block, 0, kUc2Magic) &&
           ReadU32(block, kUc2LengthOffset) + kUc2LengthKey == ReadU32(block, kUc2LengthCheckOffset);
}

// Nothing is walked after the archive's headers.
bool IsNoHeader(const HeaderBlock& /*block*/) { return false; }

std::int64_t Uc2NextPosition(std::int64_t position, const HeaderBlock& /*block*/) { return position + kUc2HeadersSize; }

NameField Uc2EntryName(const HeaderBlock& /*block*/, NameScratch& /*scratch*/) { return NameOfLength(0, 0); }

void Uc2Sizes(const HeaderBlock& /*block*/, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = 0;
    storedSize = 0;
}

EntryStamp Uc2Stamp(const HeaderBlock& /*block*/) { return StampFromDosWords(0, 0); }

void Uc2MethodLabel(const HeaderBlock& /*block*/, std::string& /*label*/) {}

std::uint32_t Uc2CheckValue(const HeaderBlock& /*block*/) { return 0; }

// The archive's headers are no entry; their bytes cut short are.
void Uc2Describe(const EntryContext& entry, EntryInfo& info) {
    info.headerCut = !entry.Holds(0, static_cast<std::size_t>(kUc2HeadersSize));
}

std::string ReadAt(const ArchiveFile& file, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(file.readAt(file.handle, offset, bytes));
    return bytes;
}

// The headers checked against the file; the verdict of an intact archive
// is that its members cannot be listed without the directory decoded.
Finding Uc2ClassifyEnd(const EndContext& end) {
    const std::int64_t start = end.archiveStart;
    const std::string headers = ReadAt(end.file, start, static_cast<std::size_t>(kUc2HeadersSize));
    const auto* bytes = reinterpret_cast<const unsigned char*>(headers.data());
    const std::size_t size = headers.size();
    if (size < static_cast<std::size_t>(kUc2HeadersSize)) return Damage(end.fileSize, "truncated: the headers are cut short");
    const std::int64_t length = ReadU32(bytes, size, kUc2LengthOffset);
    const std::int64_t bodyEnd = start + static_cast<std::int64_t>(kUc2FileHeaderSize) + length;
    if (bodyEnd > end.fileSize) {
        return Damage(end.fileSize, "truncated: the archive is " + std::to_string(bodyEnd - end.fileSize) +
                                        " bytes longer than the file");
    }
    // The writer closes the archive with a copy of its first 13 bytes.
    const std::string copy = ReadAt(end.file, bodyEnd, kUc2FileHeaderSize);
    std::int64_t archiveEnd = bodyEnd;
    if (!copy.empty()) {
        if (copy != headers.substr(0, kUc2FileHeaderSize)) return Damage(bodyEnd, "the closing copy of the archive header differs");
        archiveEnd = bodyEnd + static_cast<std::int64_t>(kUc2FileHeaderSize);
    }
    if (bytes[kUc2BusyOffset] != 0) return Damage(start, "the archive was left unfinished (its busy mark is set)");
    const std::uint32_t volume = ReadU32(bytes, size, kUc2DirectoryVolumeOffset);
    const std::int64_t directory = start + ReadU32(bytes, size, kUc2DirectoryOffset);
    if (volume > 1) {
        Finding finding = Unreadable(start, "the central directory lies in volume " + std::to_string(volume));
        finding.volume = volume;
        return finding;
    }
    if (directory + static_cast<std::int64_t>(kUc2CompressInfoSize) > bodyEnd ||
        directory < start + kUc2HeadersSize) {
        return Damage(start + static_cast<std::int64_t>(kUc2DirectoryOffset),
                      "the central directory's place lies outside the archive");
    }
    const std::string info = ReadAt(end.file, directory, kUc2CompressInfoSize);
    const auto* infoBytes = reinterpret_cast<const unsigned char*>(info.data());
    const std::uint32_t compressed = ReadU32(infoBytes, info.size(), kUc2CompressedLengthOffset);
    const unsigned method = ReadU16(infoBytes, info.size(), kUc2MethodOffset);
    const std::int64_t directoryData = directory + static_cast<std::int64_t>(kUc2CompressInfoSize);
    const std::int64_t directoryEnd = compressed == 0 ? bodyEnd : directoryData + compressed;
    if (directoryEnd > bodyEnd) return Damage(directory, "the central directory runs past the archive's end");
    Finding finding = Unreadable(
        directory, "the members are named only in the central directory, compressed and not decoded here (" +
                       std::to_string(directoryEnd - directoryData) + " bytes, method " + std::to_string(method) +
                       ", written by version " + std::to_string(ReadU16(bytes, size, kUc2MadeByOffset)) + ")");
    finding.archiveEnd = archiveEnd;
    return finding;
}

bool Uc2SignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kUc2Magic);
}

DataPlace Uc2DataPlace(const EntryContext& /*entry*/, const EntryInfo& /*info*/) {
    DataPlace place;
    place.notDecoded = true;
    return place;
}

}  // namespace

constexpr FormatRules kUc2Rules = RulesBuilder(KindUc2)
                                      .Names("uc2", "UC2")
                                      .OtherExtensions("UC2")
                                      .RecognitionPriority(11)
                                      .HeaderChain(IsUc2Header, IsNoHeader)
                                      .NextPosition(Uc2NextPosition)
                                      .EntryName(Uc2EntryName)
                                      .Sizes(Uc2Sizes)
                                      .Stamp(Uc2Stamp)
                                      .MethodLabel(Uc2MethodLabel)
                                      .CheckValue(Uc2CheckValue, kNoCheck)
                                      .Describe(Uc2Describe)
                                      .ClassifyEnd(Uc2ClassifyEnd)
                                      .SignatureAt(Uc2SignatureAt)
                                      .DataPlaceRule(Uc2DataPlace)
                                      .Build();

}  // namespace detail
}  // namespace archives
