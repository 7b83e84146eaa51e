// HYP (Hyper): a chain of member headers, each followed by its data;
// nothing marks the end but the end of the file.
//
//   0 1Ah   1 "HP" (compressed) or "ST" (stored)   3 version
//   4 stored size   8 original size   12 DOS time and date   16 checksum
//  20 attributes   21 name length   22 name
//
// The checksum is of the stored bytes (each added, then the sum rotated
// left by one bit), so that a member is checked without being decoded.
// Its first byte is ARC's marker, and ARC's test alone takes it for an
// entry of method 72 or 83: HYP's bid comes before ARC's.
#include <cstring>

#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kHypMarker = 0x1A;
constexpr unsigned char kHypCompressed[] = {'H', 'P'};
constexpr unsigned char kHypStored[] = {'S', 'T'};
constexpr std::size_t kHypKindOffset = 1;
constexpr std::size_t kHypVersionOffset = 3;
constexpr std::size_t kHypStoredSizeOffset = 4;
constexpr std::size_t kHypOriginalSizeOffset = 8;
constexpr std::size_t kHypTimeOffset = 12;
constexpr std::size_t kHypChecksumOffset = 16;
constexpr std::size_t kHypAttributesOffset = 20;
constexpr std::size_t kHypNameLengthOffset = 21;
constexpr std::size_t kHypNameOffset = 22;
// Hyper wrote versions 2.0 to 2.6 (20h to 26h); earlier ones are not known.
constexpr unsigned char kHypFirstVersion = 0x20;
constexpr unsigned char kHypLastVersion = 0x2F;
// The checksum of the stored bytes.
constexpr CheckAlgorithm kHypSum = {32, 0, 0, 0, CheckForm::kRotatingSumOfStored};

bool IsStored(const HeaderBlock& block) { return HasBytes(block, kHypKindOffset, kHypStored); }
std::size_t NameLength(const HeaderBlock& block) { return block[kHypNameLengthOffset]; }

// A member header: the marker, a kind, a version Hyper wrote, and a name of
// printable bytes (DOS names, with "\" before directories).
bool IsMemberHeader(const HeaderBlock& block) {
    if (block[0] != kHypMarker) return false;
    if (!HasBytes(block, kHypKindOffset, kHypCompressed) && !IsStored(block)) return false;
    const unsigned char version = block[kHypVersionOffset];
    if (version < kHypFirstVersion || version > kHypLastVersion) return false;
    const std::size_t length = NameLength(block);
    if (length == 0) return false;
    for (std::size_t i = kHypNameOffset; i < kHypNameOffset + length && i < kHeaderBlockSize; ++i) {
        if (block[i] < 0x20) return false;
    }
    // A stored member's sizes are one.
    return !IsStored(block) || ReadU32(block, kHypStoredSizeOffset) == ReadU32(block, kHypOriginalSizeOffset);
}

std::int64_t HypNextPosition(std::int64_t position, const HeaderBlock& block) {
    return position + static_cast<std::int64_t>(kHypNameOffset + NameLength(block)) +
           ReadU32(block, kHypStoredSizeOffset);
}

NameField HypEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    return NameOfLength(kHypNameOffset, static_cast<std::int16_t>(NameLength(block)));
}

void HypSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(ReadU32(block, kHypOriginalSizeOffset));
    storedSize = static_cast<std::int32_t>(ReadU32(block, kHypStoredSizeOffset));
}

EntryStamp HypStamp(const HeaderBlock& block) {
    return StampFromDosWords(ReadU16(block, kHypTimeOffset + 2), ReadU16(block, kHypTimeOffset));
}

// The methods by the header's kind: 0 "ST", 1 "HP".
constexpr MethodRow kHypMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "stored", "stored", MakeStoredDecoder, 0},
    {1, {}, "compressed", "compressed", nullptr, 0},
};

const MethodRow& HypMethodRow(const HeaderBlock& block) { return kHypMethods[IsStored(block) ? 0 : 1]; }

void HypMethodLabel(const HeaderBlock& block, std::string& label) {
    label.replace(0, HypMethodRow(block).label.size(), HypMethodRow(block).label);
}

std::uint32_t HypCheckValue(const HeaderBlock& block) { return ReadU32(block, kHypChecksumOffset); }

void HypDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    const std::size_t length = kHypNameOffset + NameLength(block);
    info.headerCut = !entry.Holds(0, length);
    const std::size_t held = entry.blockBytes > kHypNameOffset ? std::min(entry.blockBytes, length) - kHypNameOffset : 0;
    info.path.assign(reinterpret_cast<const char*>(block.data() + kHypNameOffset), held);
    UseForwardSlashes(info.path);
    info.storedSize = ReadU32(block, kHypStoredSizeOffset);
    info.originalSize = ReadU32(block, kHypOriginalSizeOffset);
    info.checkValue = ReadU32(block, kHypChecksumOffset);
    info.checkValueBits = 32;
    info.timeKind = EntryTimeKind::kDos;
    info.dosTime = ReadU16(block, kHypTimeOffset);
    info.dosDate = ReadU16(block, kHypTimeOffset + 2);
    info.method = std::string(HypMethodRow(block).label);
    info.hasDosAttributes = true;
    info.dosAttributes = block[kHypAttributesOffset];
    info.isDirectory = (info.dosAttributes & 0x10) != 0;
    info.host = HostSystem::kDos;
    if (!info.headerCut) info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(length);
    MarkUnknown(info, kFieldMethod, !entry.Holds(kHypKindOffset, 2));
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kHypStoredSizeOffset, 4));
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kHypOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldTime, !entry.Holds(kHypTimeOffset, 4));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kHypChecksumOffset, 4));
    MarkUnknown(info, kFieldAttributes, !entry.Holds(kHypAttributesOffset, 1));
    MarkUnknown(info, kFieldPath, info.headerCut);
}

// The archive ends with the file (or with XMODEM padding) at a header's
// boundary.
Finding HypClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead != 0 && !EndsInXmodemPadding(end)) return Damage(at, "not a member header");
    Finding finding;
    finding.archiveEnd = at;
    return finding;
}

DataPlace HypDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    place.method = HypMethodRow(entry.block).number;
    place.flags = entry.block[kHypVersionOffset];
    if (!IsStored(entry.block)) {
        // Hyper's authors kept the method to themselves (they offered its
        // source under licence), and no description of it has been published.
        place.notDecoded = true;
        place.problem = "Hyper's compressed method (HP), of which no description is published";
    }
    return place;
}

}  // namespace

constexpr FormatRules kHypRules = RulesBuilder(KindHyp)
                                      .Names("hyp", "HYP")
                                      .OtherExtensions("HYP")
                                      .RecognitionPriority(6)
                                      .HeaderChain(IsMemberHeader, IsMemberHeader)
                                      .NextPosition(HypNextPosition)
                                      .EntryName(HypEntryName)
                                      .Sizes(HypSizes)
                                      .Stamp(HypStamp)
                                      .MethodLabel(HypMethodLabel)
                                      .CheckValue(HypCheckValue, kHypSum)
                                      .Methods(kHypMethods)
                                      .Describe(HypDescribe)
                                      .ClassifyEnd(HypClassifyEnd)
                                      .DataPlaceRule(HypDataPlace)
                                      .Build();

}  // namespace detail
}  // namespace archives
