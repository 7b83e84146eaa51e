// ZOO: an opening header that points at a chain of directory entries; each
// entry points at the next one, and an entry whose next-entry offset is 0
// closes the chain. The data lies elsewhere, so the walk follows the chain.
//
// Opening header:  20  tag DCh A7h C4h FDh     24  offset of the first entry
// Directory entry:  6  offset of the next entry  14  DOS date   16  DOS time
//                  18  CRC-16   20  original size   24  stored size
//                  30  deleted flag   38  name, 13 bytes, NUL-terminated
// Type 2 goes on:  51  length of the variable part   53  time zone
//                  54  CRC-16 of the entry            56  the variable part:
//   long-name length, directory length (a byte each), long name, directory
//   (each NUL-terminated within its length, as zoo writes them), system id
//   (16 bits: 0 Unix, 1 MS-DOS, 2 portable), attributes, version flag and
//   number. A part the length leaves out is absent.
#include "formats.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kZooTagOffset = 20;
constexpr std::size_t kZooFirstEntryOffset = 24;
constexpr std::size_t kZooNextEntryOffset = 6;
constexpr std::size_t kZooDateOffset = 14;
constexpr std::size_t kZooTimeOffset = 16;
constexpr std::size_t kZooCrc16Offset = 18;
constexpr std::size_t kZooOriginalSizeOffset = 20;
constexpr std::size_t kZooStoredSizeOffset = 24;
constexpr std::size_t kZooDeletedOffset = 30;
constexpr std::size_t kZooNameOffset = 38;
constexpr std::size_t kZooNameWidth = 13;
constexpr unsigned char kZooDeleted = 1;
constexpr unsigned char kZooTag[] = {0xDC, 0xA7, 0xC4, 0xFD};
// Where data and comments lie elsewhere in the file, where a position and a
// length point: the archive's comment from its opening header (headers of
// type 1 and later), each entry's data and comment from its directory entry.
constexpr std::size_t kZooHeaderTypeOffset = 34;
constexpr std::size_t kZooArchiveCommentOffset = 35;
constexpr std::size_t kZooArchiveCommentLengthOffset = 39;
constexpr std::size_t kZooOpeningHeaderLength = 41;
constexpr std::size_t kZooDataOffset = 10;
constexpr std::size_t kZooEntryCommentOffset = 32;
constexpr std::size_t kZooEntryCommentLengthOffset = 36;

constexpr std::size_t kZooTypeOffset = 4;
constexpr std::size_t kZooMethodOffset = 5;
constexpr unsigned char kZooTypeWithVariablePart = 2;
constexpr std::size_t kZooVariableLengthOffset = 51;
constexpr std::size_t kZooVariablePartOffset = 56;

bool HasZooTag(const HeaderBlock& block) { return HasBytes(block, kZooTagOffset, kZooTag); }

std::int64_t ZooFirstEntryOffset(const HeaderBlock& block) { return ReadS32(block, kZooFirstEntryOffset); }

// A directory entry's fields, read here only: the getters take them as the
// block holds them (sizes signed, as the DOS listings read them), the
// description as whole unsigned values.
std::uint32_t ZooNextEntry(const HeaderBlock& block) { return ReadU32(block, kZooNextEntryOffset); }
std::uint16_t ZooDosDate(const HeaderBlock& block) { return ReadU16(block, kZooDateOffset); }
std::uint16_t ZooDosTime(const HeaderBlock& block) { return ReadU16(block, kZooTimeOffset); }
std::uint16_t ZooCrc16(const HeaderBlock& block) { return ReadU16(block, kZooCrc16Offset); }
std::uint32_t ZooOriginalSize(const HeaderBlock& block) { return ReadU32(block, kZooOriginalSizeOffset); }
std::uint32_t ZooStoredSize(const HeaderBlock& block) { return ReadU32(block, kZooStoredSizeOffset); }
bool IsDeleted(const HeaderBlock& block) { return block[kZooDeletedOffset] == kZooDeleted; }
unsigned char ZooMethod(const HeaderBlock& block) { return block[kZooMethodOffset]; }
bool HasVariablePart(const HeaderBlock& block) { return block[kZooTypeOffset] == kZooTypeWithVariablePart; }
std::uint16_t ZooVariableLength(const HeaderBlock& block) { return ReadU16(block, kZooVariableLengthOffset); }
// A directory entry points at its member's data, and at its comment.
std::uint32_t ZooDataOffset(const HeaderBlock& block) { return ReadU32(block, kZooDataOffset); }
std::uint32_t ZooCommentPosition(const HeaderBlock& block) { return ReadU32(block, kZooEntryCommentOffset); }
std::uint16_t ZooCommentLength(const HeaderBlock& block) { return ReadU16(block, kZooEntryCommentLengthOffset); }

bool IsEndOfDirectory(const HeaderBlock& block) { return ZooNextEntry(block) == 0; }

// The offset read as signed, as the DOS lister read it: one of 2 GiB or
// more leads backwards, and the walk refuses the step.
std::int64_t ZooNextPosition(std::int64_t /*position*/, const HeaderBlock& block) {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(ZooNextEntry(block))) + 1;
}

NameField ZooEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    if (IsDeleted(block)) return NameOfLength(kZooNameOffset, 0);
    const int nul = FindNul(block, kZooNameOffset, kZooNameWidth);
    if (nul >= 0) return NameOfLength(kZooNameOffset, static_cast<std::int16_t>(nul));
    // A name field without NUL reports -1 and hands over the rest of the block.
    NameField field;
    field.offset = kZooNameOffset;
    field.length = -1;
    field.copyable = kHeaderBlockSize - kZooNameOffset;
    field.fieldWidth = kZooNameWidth;
    return field;
}

void ZooSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    originalSize = static_cast<std::int32_t>(ZooOriginalSize(block));
    storedSize = static_cast<std::int32_t>(ZooStoredSize(block));
}

EntryStamp ZooStamp(const HeaderBlock& block) { return StampFromDosWords(ZooDosDate(block), ZooDosTime(block)); }

// The DOS listing shows no method for ZOO; the description names it.
void ZooMethodLabel(const HeaderBlock& /*block*/, std::string& label) { label = "        "; }

std::uint32_t ZooCheckValue(const HeaderBlock& block) { return ZooCrc16(block); }

constexpr std::size_t kZooNameLengthsSize = 2;  // long-name and directory lengths
constexpr std::size_t kZooSystemIdSize = 2;

// The bytes before the first NUL.
std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The `length` bytes at `at` of the variable part up to their first NUL. A
// part that its own length cuts short holds what it holds; where the end of
// the file cut it (`fileCut`), a field it does not hold as far as its NUL is
// empty.
std::string HeldUpToNul(const std::string& part, std::size_t at, std::size_t length, bool fileCut) {
    if (at >= part.size()) return {};
    const std::string held = part.substr(at, length);
    const std::size_t nul = held.find('\0');
    if (fileCut && nul == std::string::npos && held.size() < length) return {};
    return held.substr(0, nul);
}

// The methods: labels as lsar names them (the only peer that reads ZOO here).
constexpr MethodRow kZooMethods[] = {
    // number, -, label, name, factory, variant
    {0, {}, "None", "stored", MakeStoredDecoder, 0},
    {1, {}, "LZW", "lzw", MakeZooLzwDecoder, 0},
    {2, {}, "LZH", "lzh", MakeStaticHuffmanDecoder, 13},
};

std::string ZooMethodName(unsigned char method) {
    for (const MethodRow& row : kZooMethods) {
        if (row.number == method) return std::string(row.label);
    }
    return "Method " + std::to_string(method);
}

HostSystem HostFromSystemId(std::uint16_t id) {
    switch (id) {
        case 0: return HostSystem::kUnix;
        case 1: return HostSystem::kDos;
        case 2: return HostSystem::kOther;  // "portable": VMS, Amiga and others
        default: return HostSystem::kUnknown;
    }
}

void ZooDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    // The name field as the file holds it, where the getters take the
    // block's 13 bytes: past the end of the file the block holds blanks.
    const std::string nameField = entry.Slice(kZooNameOffset, kZooNameWidth);
    std::string name = UpToNul(nameField);
    // Where the file ends in the name field before its NUL, the name did not come.
    const bool nameCut = name.size() == nameField.size() && entry.EndsBefore(kZooNameOffset + kZooNameWidth,
                                                                       kZooNameOffset + nameField.size());
    bool variablePartCut = false;
    std::string directory;
    const bool typeHeld = entry.Holds(kZooTypeOffset, 1);
    if (typeHeld && HasVariablePart(block)) {
        const std::size_t variableLength = ZooVariableLength(block);
        const std::string part = entry.Slice(kZooVariablePartOffset, variableLength);
        const bool partCut =
            entry.EndsBefore(kZooVariablePartOffset + variableLength, kZooVariablePartOffset + part.size());
        variablePartCut =
            !entry.Holds(kZooVariableLengthOffset, kZooVariablePartOffset - kZooVariableLengthOffset) || partCut;
        const std::size_t nameLength = part.size() > 0 ? static_cast<unsigned char>(part[0]) : 0;
        const std::size_t directoryLength = part.size() > 1 ? static_cast<unsigned char>(part[1]) : 0;
        const std::size_t longNameAt = std::min(kZooNameLengthsSize, part.size());
        // A long name or directory the file cuts short is left out: the
        // 13-byte name, which the file holds, names the entry then.
        const std::string longName = HeldUpToNul(part, longNameAt, nameLength, partCut);
        const std::size_t directoryAt = std::min(longNameAt + nameLength, part.size());
        directory = HeldUpToNul(part, directoryAt, directoryLength, partCut);
        const std::size_t systemIdAt = directoryAt + directoryLength;
        if (systemIdAt <= part.size() && part.size() - systemIdAt >= kZooSystemIdSize) {
            info.host = HostFromSystemId(
                ReadU16(reinterpret_cast<const unsigned char*>(part.data()), part.size(), systemIdAt));
        }
        if (!longName.empty()) name = longName;
    }
    info.isDeleted = IsDeleted(block);
    info.path = directory;
    if (!info.path.empty() && info.path.back() != '/' && !name.empty()) info.path += '/';
    info.path += name;
    info.pathIsUtf8 = info.host == HostSystem::kUnix && IsValidUtf8(info.path);

    info.originalSize = ZooOriginalSize(block);
    info.storedSize = ZooStoredSize(block);
    info.checkValue = ZooCrc16(block);
    info.checkValueBits = 16;
    info.method = ZooMethodName(ZooMethod(block));
    info.timeKind = EntryTimeKind::kDos;
    info.dosDate = ZooDosDate(block);
    info.dosTime = ZooDosTime(block);
    if (entry.Holds(kZooDataOffset, 4)) info.dataOffset = ZooDataOffset(block);

    // What a cut entry lacks. (The reader may keep bytes of the opening
    // header past a short read of the first entry: only what the read
    // brought counts.) A cut variable part may hold the long name, the
    // directory and the system.
    if (entry.blockBytes >= kHeaderBlockSize && !nameCut && !variablePartCut) return;  // most entries
    info.headerCut = !typeHeld || !entry.Holds(0, kZooNameOffset + kZooNameWidth) || variablePartCut;
    // The name is unknown only where the file ends before the name field's
    // NUL: a cut after it loses, at most, a long name or a directory.
    MarkUnknown(info, kFieldPath, nameCut);
    MarkUnknown(info, kFieldAttributes, !typeHeld || variablePartCut);
    MarkUnknown(info, kFieldMethod, !entry.Holds(kZooMethodOffset, 1));
    MarkUnknown(info, kFieldTime, !entry.Holds(kZooDateOffset, 4));
    MarkUnknown(info, kFieldCheckValue, !entry.Holds(kZooCrc16Offset, 2));
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kZooOriginalSizeOffset, 4));
    MarkUnknown(info, kFieldStoredSize, !entry.Holds(kZooStoredSizeOffset, 4));
}

DataPlace ZooDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    DataPlace place;
    place.found = true;
    place.offset = ZooDataOffset(entry.block);
    place.method = ZooMethod(entry.block);
    return place;
}

// Where the opening header at the 0-based `start` puts the archive's
// comment: headers of type 1 and later have the fields (`typeHasComment`);
// position and length 0 where it has none or the file ends inside it.
struct ArchiveCommentPlace {
    bool tagged = false;  // the opening header's tag is there
    bool typeHasComment = false;
    std::uint32_t position = 0;
    std::uint16_t length = 0;
};

ArchiveCommentPlace ReadArchiveCommentPlace(const ArchiveFile& file, std::int64_t start) {
    std::string opening(kZooOpeningHeaderLength, '\0');
    opening.resize(file.readAt(file.handle, start, opening));
    const auto* bytes = reinterpret_cast<const unsigned char*>(opening.data());
    ArchiveCommentPlace place;
    if (opening.size() < kZooOpeningHeaderLength) return place;
    place.tagged = HasBytesAt(bytes, opening.size(), kZooTagOffset, kZooTag);
    place.typeHasComment = bytes[kZooHeaderTypeOffset] != 0;
    if (!place.typeHasComment) return place;
    place.position = ReadU32(bytes, opening.size(), kZooArchiveCommentOffset);
    place.length = ReadU16(bytes, opening.size(), kZooArchiveCommentLengthOffset);
    return place;
}

// The walk ends properly at the entry that closes the directory chain.
Finding ZooClassifyEnd(const EndContext& end) {
    const std::int64_t at = end.position - 1;
    if (end.bytesRead == 0) return Damage(at, "a directory entry lies past the end of the file");
    if (!HasBytes(end.block, 0, kZooTag)) return Damage(at, "not a directory entry");
    // The closing entry is a whole directory entry, up to its name field.
    if (end.bytesRead < kZooNameOffset + kZooNameWidth) return Damage(at, "the directory's closing entry is cut short");
    if (IsEndOfDirectory(end.block)) {
        Finding finding;
        finding.archiveEnd = at + static_cast<std::int64_t>(kZooNameOffset + kZooNameWidth);
        if (HasVariablePart(end.block) && end.bytesRead >= kZooVariablePartOffset) {
            finding.archiveEnd = at + static_cast<std::int64_t>(kZooVariablePartOffset) + ZooVariableLength(end.block);
        }
        // The archive's comment may lie after the directory (offsets count
        // from the file's start, as the entries' do).
        const ArchiveCommentPlace comment = ReadArchiveCommentPlace(end.file, end.archiveStart);
        if (comment.length != 0) {
            finding.archiveEnd =
                std::max<std::int64_t>(finding.archiveEnd, static_cast<std::int64_t>(comment.position) + comment.length);
        }
        finding.archiveEnd = std::min(finding.archiveEnd, end.fileSize);
        return finding;
    }
    return Damage(at, "not a directory entry");
}

// An entry's data and comment lie where its directory entry says, which
// may be after the directory's closing entry (zoo adds comments at the end).
std::int64_t ZooEntryExtent(const EntryContext& entry) {
    const HeaderBlock& block = entry.block;
    const std::int64_t data = static_cast<std::int64_t>(ZooDataOffset(block)) + ZooStoredSize(block);
    // A comment at position 0 is none, whatever its length says (as it is read).
    const std::uint16_t commentSize = ZooCommentLength(block);
    const std::uint32_t commentAt = ZooCommentPosition(block);
    const std::int64_t comment = commentSize == 0 || commentAt == 0 ? 0 : static_cast<std::int64_t>(commentAt) + commentSize;
    return std::max(data, comment);
}

// Every directory entry begins with the tag the opening header holds.
Finding ZooCheckHeader(const EntryContext& entry) {
    if (HasBytes(entry.block, 0, kZooTag)) return Finding{};
    return Damage(entry.position - 1, "not a directory entry");
}

// Comments, where their positions and lengths point (above).

std::string ZooCommentAt(const ArchiveFile& file, std::uint32_t position, std::uint16_t length) {
    if (position == 0 || length == 0) return {};
    std::string bytes(length, '\0');
    bytes.resize(file.readAt(file.handle, position, bytes));
    return bytes;
}

void ZooArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    const ArchiveCommentPlace place = ReadArchiveCommentPlace(file, start);
    if (!place.tagged || !place.typeHasComment) return;
    SetComment(comment, ZooCommentAt(file, place.position, place.length), false);
}

void ZooEntryComment(const EntryContext& entry, CommentText& comment) {
    SetComment(comment, ZooCommentAt(entry.file, ZooCommentPosition(entry.block), ZooCommentLength(entry.block)),
               false);
}

}  // namespace

constexpr FormatRules kZooRules = RulesBuilder(KindZoo)
                                      .Names("zoo", "ZOO")
                                      .RecognitionPriority(4)
                                      .Extensions("ZOO")
                                      .Directory(HasZooTag, ZooFirstEntryOffset, IsEndOfDirectory)
                                      .NextPosition(ZooNextPosition)
                                      .EntryName(ZooEntryName)
                                      .Sizes(ZooSizes)
                                      .Stamp(ZooStamp)
                                      .MethodLabel(ZooMethodLabel)
                                      .CheckValue(ZooCheckValue, kCrc16Arc)
                                      .Methods(kZooMethods)
                                      .Describe(ZooDescribe)
                                      .ClassifyEnd(ZooClassifyEnd)
                                      .CheckHeader(ZooCheckHeader)
                                      .DataPlaceRule(ZooDataPlace)
                                      .ArchiveComment(ZooArchiveComment)
                                      .EntryComment(ZooEntryComment)
                                      .EntryExtent(ZooEntryExtent)
                                      .IsDeleted(IsDeleted)
                                      .Build();

}  // namespace detail
}  // namespace archives
