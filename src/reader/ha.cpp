// HA: an archive header, then each member's header followed by its data;
// nothing marks the end but the end of the file, and the archive header
// counts the members.
//
//   archive header:  0 "HA"   2 members (16)
//   member header:   0 version (high 4 bits) and method (low 4 bits)
//                    1 stored size   5 original size   9 CRC-32   13 Unix time
//                   17 path, NUL-ended (FFh between directories)
//                      name, NUL-ended
//                      machine information's length (8), then the host
//                      (1 DOS, 2 Unix) and its attributes
//
// No header carries a check of its own: the walk holds each member header to
// the methods and versions HA wrote, and the number of members to the count.
#include <cstring>

#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kHaMagic[] = {'H', 'A'};
constexpr std::size_t kHaMemberCountOffset = 2;
constexpr std::int64_t kHaArchiveHeaderSize = 4;

constexpr std::size_t kHaTypeOffset = 0;
constexpr std::size_t kHaStoredSizeOffset = 1;
constexpr std::size_t kHaOriginalSizeOffset = 5;
constexpr std::size_t kHaCrcOffset = 9;
constexpr std::size_t kHaTimeOffset = 13;
constexpr std::size_t kHaPathOffset = 17;
// The fixed fields, the two NULs and the machine information's length.
constexpr std::size_t kHaShortestMemberHeader = kHaPathOffset + 3;

constexpr unsigned kHaStored = 0;
constexpr unsigned kHaAsc = 1;
constexpr unsigned kHaHsc = 2;
constexpr unsigned kHaDirectory = 14;
constexpr unsigned kHaSpecial = 15;
// HA 0.98 wrote version 0; the last versions, 0.999, version 2.
constexpr unsigned kHaLastVersion = 2;
constexpr unsigned char kHaSeparator = 0xFF;
constexpr unsigned char kHaHostDos = 1;
constexpr unsigned char kHaHostUnix = 2;

// No writer's member header is longer (paths were bounded by the systems'
// own limits); reads of a header stop there.
constexpr std::size_t kHaLongestMemberHeader = 16 * 1024;

// A member header's fields, as far as `size` bytes hold them.
struct HaMember {
    unsigned version = 0;
    unsigned method = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t originalSize = 0;
    std::uint32_t crc = 0;
    std::uint32_t time = 0;
    std::size_t pathLength = 0;  // bytes before the NUL, or to the end of the bytes
    bool pathEnded = false;      // its NUL lies within the bytes
    std::size_t nameAt = 0;
    std::size_t nameLength = 0;
    bool nameEnded = false;
    std::size_t infoAt = 0;      // the machine information (after its length byte)
    std::size_t infoLength = 0;
    bool complete = false;       // the bytes hold the whole header
    std::size_t headerLength = 0;  // complete: the header's whole length
};

// Length of the NUL-ended string at `at` of `size` bytes; `ended` tells
// whether its NUL came.
std::size_t StringAt(const unsigned char* bytes, std::size_t size, std::size_t at, bool& ended) {
    if (at >= size) {
        ended = false;
        return 0;
    }
    const void* nul = std::memchr(bytes + at, 0, size - at);
    ended = nul != nullptr;
    return ended ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (bytes + at)) : size - at;
}

HaMember ParseHaMember(const unsigned char* bytes, std::size_t size) {
    HaMember member;
    if (size == 0) return member;
    member.version = bytes[kHaTypeOffset] >> 4;
    member.method = bytes[kHaTypeOffset] & 0x0F;
    member.storedSize = ReadU32(bytes, size, kHaStoredSizeOffset);
    member.originalSize = ReadU32(bytes, size, kHaOriginalSizeOffset);
    member.crc = ReadU32(bytes, size, kHaCrcOffset);
    member.time = ReadU32(bytes, size, kHaTimeOffset);
    member.pathLength = StringAt(bytes, size, kHaPathOffset, member.pathEnded);
    if (!member.pathEnded) return member;
    member.nameAt = kHaPathOffset + member.pathLength + 1;
    member.nameLength = StringAt(bytes, size, member.nameAt, member.nameEnded);
    if (!member.nameEnded) return member;
    const std::size_t lengthAt = member.nameAt + member.nameLength + 1;
    if (lengthAt >= size) return member;
    member.infoAt = lengthAt + 1;
    member.infoLength = bytes[lengthAt];
    member.headerLength = member.infoAt + member.infoLength;
    member.complete = member.headerLength <= size;
    return member;
}

bool IsHaArchiveHeader(const HeaderBlock& block) { return HasBytes(block, 0, kHaMagic); }

std::uint16_t HaMemberCount(const HeaderBlock& block) { return ReadU16(block, kHaMemberCountOffset); }

bool IsKnownMethod(unsigned method) {
    return method == kHaStored || method == kHaAsc || method == kHaHsc || method == kHaDirectory ||
           method == kHaSpecial;
}

// A member header as HA wrote them, as far as `size` bytes show it: a known
// version and method, and a path that is text.
bool IsPlausibleMember(const unsigned char* bytes, std::size_t size) {
    if (size < kHaShortestMemberHeader) return false;
    const HaMember member = ParseHaMember(bytes, size);
    if (member.version > kHaLastVersion || !IsKnownMethod(member.method)) return false;
    // Control characters never stand in a name; FFh separates directories.
    const std::size_t nameEnd = member.nameEnded ? member.nameAt + member.nameLength : size;
    for (std::size_t i = kHaPathOffset; i < nameEnd; ++i) {
        if (bytes[i] != 0 && bytes[i] < 0x20) return false;
    }
    return true;
}

bool IsHaMember(const HeaderBlock& block) { return IsPlausibleMember(block.data(), kHeaderBlockSize); }

// The archive header, followed by a whole member header in the block, with
// a name (a directory's may have none) and a host HA knows: "HA" alone says
// little. A first member whose path runs past the block is not recognised
// so: text that begins with "HA" would pass for it. An archive of no member
// is the archive header alone.
bool PassesHaOpeningTest(const HeaderBlock& block) {
    if (!IsHaArchiveHeader(block)) return false;
    // No member: the file ends with the archive header (the walk's block
    // holds blanks past the end).
    if (HaMemberCount(block) == 0) {
        for (std::size_t i = static_cast<std::size_t>(kHaArchiveHeaderSize); i < kHeaderBlockSize; ++i) {
            if (block[i] != ' ') return false;
        }
        return true;
    }
    const unsigned char* first = block.data() + kHaArchiveHeaderSize;
    const std::size_t size = kHeaderBlockSize - kHaArchiveHeaderSize;
    if (!IsPlausibleMember(first, size)) return false;
    const HaMember member = ParseHaMember(first, size);
    if (!member.complete || (member.nameLength == 0 && member.method != kHaDirectory)) return false;
    return member.infoLength == 0 || first[member.infoAt] == kHaHostDos || first[member.infoAt] == kHaHostUnix;
}

// The header's length as the block shows it; a header longer than the block
// counts as the block, and settleEntry adds the rest.
std::int64_t HaHeaderLengthInBlock(const HeaderBlock& block) {
    const HaMember member = ParseHaMember(block.data(), kHeaderBlockSize);
    return member.complete ? static_cast<std::int64_t>(member.headerLength) : static_cast<std::int64_t>(kHeaderBlockSize);
}

std::int64_t HaNextPosition(std::int64_t position, const HeaderBlock& block) {
    if (IsHaArchiveHeader(block)) return position + kHaArchiveHeaderSize;
    return position + HaHeaderLengthInBlock(block) + ReadU32(block, kHaStoredSizeOffset);
}

// The whole member header at the 0-based `offset`, read in growing pieces up
// to the longest a writer made; `header` holds the bytes read.
HaMember ReadWholeMember(const ArchiveFile& file, std::int64_t offset, std::string& header) {
    std::size_t want = 4 * kHeaderBlockSize;
    for (;;) {
        header.assign(want, '\0');
        header.resize(file.readAt(file.handle, offset, header));
        const HaMember member =
            ParseHaMember(reinterpret_cast<const unsigned char*>(header.data()), header.size());
        if (member.complete || header.size() < want || want >= kHaLongestMemberHeader) return member;
        want = std::min(want * 4, kHaLongestMemberHeader);
    }
}

// A header longer than the block: the step passes its whole length.
std::int64_t HaSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& file, LargeSizes& /*sizes*/) {
    if (IsHaArchiveHeader(block)) return 0;
    if (ParseHaMember(block.data(), kHeaderBlockSize).complete) return 0;
    std::string header;
    const HaMember member = ReadWholeMember(file, position - 1, header);
    if (!member.complete) return kNoNextStep;
    return static_cast<std::int64_t>(member.headerLength) - static_cast<std::int64_t>(kHeaderBlockSize);
}

// The path and the name joined, FFh and "\" as "/"; a directory's entry
// names it by its path alone.
void JoinPath(const unsigned char* bytes, const HaMember& member, std::string& path) {
    const std::size_t pathLength = member.pathLength;
    path.assign(reinterpret_cast<const char*>(bytes + kHaPathOffset), pathLength);
    for (char& c : path) {
        if (static_cast<unsigned char>(c) == kHaSeparator || c == '\\') c = '/';
    }
    if (member.nameAt != 0) {
        if (!path.empty() && path.back() != '/' && member.nameLength != 0) path += '/';
        path.append(reinterpret_cast<const char*>(bytes + member.nameAt), member.nameLength);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The name as the block holds it, path and all, with "\" between the
// directories as DOS names them; a path running past the block: as far as
// the block holds it.
NameField HaEntryName(const HeaderBlock& block, NameScratch& scratch) {
    if (IsHaArchiveHeader(block)) return NameOfLength(0, 0);
    const HaMember member = ParseHaMember(block.data(), kHeaderBlockSize);
    if (!member.nameEnded) {
        const std::size_t held = member.pathEnded ? member.pathLength : kHeaderBlockSize - kHaPathOffset;
        return NameOfLength(kHaPathOffset, static_cast<std::int16_t>(held));
    }
    std::string joined;
    JoinPath(block.data(), member, joined);
    for (char& c : joined) {
        if (c == '/') c = '\\';
    }
    NameField field;
    field.assembled = true;
    field.length = static_cast<std::int16_t>(joined.size());
    field.copyable = std::min(joined.size(), scratch.size());
    std::memcpy(scratch.data(), joined.data(), field.copyable);
    return field;
}

void HaSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(ReadU32(block, kHaOriginalSizeOffset));
    storedSize = static_cast<std::int32_t>(ReadU32(block, kHaStoredSizeOffset));
}

EntryStamp HaStamp(const HeaderBlock& block) { return StampFromUnixTime(ReadU32(block, kHaTimeOffset)); }

// The methods, labelled as HA lists them.
constexpr MethodRow kHaMethods[] = {
    // number, -, label, name, factory, variant
    {kHaStored, {}, "CPY", "stored", MakeStoredDecoder, 0},
    {kHaAsc, {}, "ASC", "asc", MakeHaAscDecoder, 0},
    {kHaHsc, {}, "HSC", "hsc", MakeHaHscDecoder, 0},
    {kHaDirectory, {}, "DIR", "directory", nullptr, 0},
    {kHaSpecial, {}, "special", "special", nullptr, 0},
};

const MethodRow* HaMethodRow(unsigned method) {
    for (const MethodRow& row : kHaMethods) {
        if (row.number == static_cast<std::int32_t>(method)) return &row;
    }
    return nullptr;
}

void HaMethodLabel(const HeaderBlock& block, std::string& label) {
    if (IsHaArchiveHeader(block)) return;
    if (const MethodRow* row = HaMethodRow(block[kHaTypeOffset] & 0x0F)) label.replace(0, row->label.size(), row->label);
}

std::uint32_t HaCheckValue(const HeaderBlock& block) {
    return IsHaArchiveHeader(block) ? 0 : ReadU32(block, kHaCrcOffset);
}

void HaDescribe(const EntryContext& entry, EntryInfo& info) {
    if (IsHaArchiveHeader(entry.block)) {
        info.headerCut = !entry.Holds(0, static_cast<std::size_t>(kHaArchiveHeaderSize));
        return;
    }
    std::string spill;
    const std::string_view start = entry.SliceView(0, kHeaderBlockSize, spill);
    HaMember member = ParseHaMember(reinterpret_cast<const unsigned char*>(start.data()), start.size());
    std::string whole;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(start.data());
    std::size_t size = start.size();
    if (!member.complete && entry.file.handle != nullptr) {
        member = ReadWholeMember(entry.file, entry.position - 1, whole);
        bytes = reinterpret_cast<const unsigned char*>(whole.data());
        size = whole.size();
    }
    info.headerCut = !member.complete;
    JoinPath(bytes, member, info.path);
    info.originalSize = member.originalSize;
    info.storedSize = member.storedSize;
    info.checkValue = member.crc;
    info.checkValueBits = 32;
    info.timeKind = EntryTimeKind::kUnix;
    info.unixTime = member.time;
    const MethodRow* row = HaMethodRow(member.method);
    info.method = row != nullptr ? std::string(row->label) : "method " + std::to_string(member.method);
    info.isDirectory = member.method == kHaDirectory;
    if (member.complete) {
        info.dataOffset = entry.position - 1 + static_cast<std::int64_t>(member.headerLength);
        if (member.infoLength >= 1) {
            const unsigned char host = bytes[member.infoAt];
            if (host == kHaHostDos) {
                info.host = HostSystem::kDos;
                if (member.infoLength >= 2) {
                    info.hasDosAttributes = true;
                    info.dosAttributes = bytes[member.infoAt + 1];
                }
            } else if (host == kHaHostUnix) {
                info.host = HostSystem::kUnix;
                if (member.infoLength >= 3) {
                    info.hasUnixMode = true;
                    info.unixMode = ReadU16(bytes, size, member.infoAt + 1);
                }
            } else {
                info.host = HostSystem::kOther;
            }
        }
    }
    info.pathIsUtf8 = info.host == HostSystem::kUnix && IsValidUtf8(info.path);
    // What a cut header lacks.
    const auto held = [&](std::size_t offset, std::size_t length) { return offset <= size && length <= size - offset; };
    MarkUnknown(info, kFieldMethod, size == 0);
    MarkUnknown(info, kFieldStoredSize, !held(kHaStoredSizeOffset, 4));
    MarkUnknown(info, kFieldOriginalSize, !held(kHaOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldCheckValue, !held(kHaCrcOffset, 4));
    MarkUnknown(info, kFieldTime, !held(kHaTimeOffset, 4));
    MarkUnknown(info, kFieldPath, !member.nameEnded);
    MarkUnknown(info, kFieldAttributes, !member.complete);
}

// The member header after `count` members from the 0-based `offset`, or -1
// where the chain breaks before.
std::int64_t OffsetAfterMembers(const ArchiveFile& file, std::int64_t offset, std::uint32_t count, std::int64_t fileSize) {
    std::string header;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (offset >= fileSize) return -1;
        const HaMember member = ReadWholeMember(file, offset, header);
        if (!member.complete) return -1;
        offset += static_cast<std::int64_t>(member.headerLength) + member.storedSize;
    }
    return offset;
}

// The archive ends with the file (or with XMODEM padding) after as many
// members as its header counts.
Finding HaClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    std::size_t headerBytes = 0;
    const HeaderBlock archive = BlockAt(end.file, end.archiveStart, headerBytes);
    const std::uint32_t counted = HaMemberCount(archive);
    const std::uint64_t found = end.headersPassed > 0 ? end.headersPassed - 1 : 0;
    if (found > counted) {
        // More headers than members: the archive ended before the first of them.
        const std::int64_t past =
            OffsetAfterMembers(end.file, end.archiveStart + kHaArchiveHeaderSize, counted, end.fileSize);
        return Damage(past >= 0 ? past : at, "more members than the " + std::to_string(counted) +
                                                 " the archive header counts");
    }
    if (end.bytesRead != 0 && !EndsInXmodemPadding(end)) return Damage(at, "not a member header");
    if (found < counted) {
        return Damage(at, "truncated: " + std::to_string(found) + " of the " + std::to_string(counted) +
                              " members the archive header counts");
    }
    Finding finding;
    finding.archiveEnd = at;
    return finding;
}

DataPlace HaDataPlace(const EntryContext& entry, const EntryInfo& info) {
    DataPlace place;
    if (info.dataOffset < 0) {
        place.problem = "the header is cut short";
        return place;
    }
    place.found = true;
    place.offset = info.dataOffset;
    place.method = entry.block[kHaTypeOffset] & 0x0F;
    return place;
}

}  // namespace

constexpr FormatRules kHaRules = RulesBuilder(KindHa)
                                     .Names("ha", "HA")
                                     .OtherExtensions("HA")
                                     .RecognitionPriority(8)
                                     .HeaderChain(PassesHaOpeningTest, IsHaMember)
                                     .NextPosition(HaNextPosition)
                                     .SettleEntry(HaSettleEntry)
                                     .EntryName(HaEntryName)
                                     .Sizes(HaSizes)
                                     .Stamp(HaStamp)
                                     .MethodLabel(HaMethodLabel)
                                     .CheckValue(HaCheckValue, kCrc32Zip)
                                     .Methods(kHaMethods)
                                     .Describe(HaDescribe)
                                     .ClassifyEnd(HaClassifyEnd)
                                     .DataPlaceRule(HaDataPlace)
                                     .Build();

}  // namespace detail
}  // namespace archives
