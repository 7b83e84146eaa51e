// CAB (Microsoft Cabinet): a cabinet header, a table of folders (each a
// run of data blocks compressed as one stream), then the file entries, each
// naming its folder and its place in the folder's decoded bytes; the data
// blocks follow. Our walk reads the headers; the data is decoded through
// libmspack, whose system interface reads through the walk's own file.
//
// Cabinet header:   0 "MSCF"   4 reserved (0)   8 cabinet size   16 offset of
//   the first file entry   24 version minor, major (3, 1)   26 folders
//   28 files   30 flags   32 set id   34 number in the set (from 0)
//   36 when flag 4: header reserve (16 bits), folder reserve, block reserve
//   (a byte each), then the header's reserved bytes; then, per flags 1 and
//   2, the previous cabinet's name and disk, the next one's (NUL-ended).
// Folder:   0 offset of its first data block   4 blocks   6 method
//   8 the folder's reserved bytes
// File:     0 size   4 offset in the folder's decoded bytes   8 folder
//  10 DOS date   12 DOS time   14 attributes   16 name, NUL-ended
// Data block: 0 checksum   4 stored bytes   6 decoded bytes
//   8 the block's reserved bytes, then the stored bytes
//
// The walk steps from the cabinet header to the first file entry, and from
// entry to entry; after the last it steps to the end of the file, so that
// the data blocks are never taken for entries.
#include <mspack.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dossupport.h"
#include "formats.h"
#include "loaded_libraries.h"
#include "memberdata.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kCabSignature[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
constexpr std::size_t kCabSizeOffset = 8;
constexpr std::size_t kCabFilesAtOffset = 16;
constexpr std::size_t kCabVersionMajorOffset = 25;
constexpr std::size_t kCabFolderCountOffset = 26;
constexpr std::size_t kCabFileCountOffset = 28;
constexpr std::size_t kCabFlagsOffset = 30;
constexpr std::size_t kCabSetIdOffset = 32;
constexpr std::size_t kCabNumberOffset = 34;
constexpr std::size_t kCabFixedHeaderSize = 36;
constexpr std::size_t kCabHeaderReserveOffset = 36;
constexpr std::size_t kCabFolderReserveOffset = 38;
constexpr std::size_t kCabBlockReserveOffset = 39;
constexpr std::size_t kCabReserveFieldsSize = 4;
constexpr unsigned char kCabVersionMajor = 1;

constexpr std::uint16_t kCabHasPrevious = 0x0001;
constexpr std::uint16_t kCabHasNext = 0x0002;
constexpr std::uint16_t kCabHasReserve = 0x0004;

constexpr std::size_t kFolderStartOffset = 0;
constexpr std::size_t kFolderBlocksOffset = 4;
constexpr std::size_t kFolderMethodOffset = 6;
constexpr std::size_t kFolderFixedSize = 8;

constexpr std::size_t kFileSizeOffset = 0;
constexpr std::size_t kFileFolderOffset = 8;
constexpr std::size_t kFileDateOffset = 10;
constexpr std::size_t kFileTimeOffset = 12;
constexpr std::size_t kFileAttributesOffset = 14;
constexpr std::size_t kFileNameOffset = 16;
// A name is at most 256 bytes with its NUL.
constexpr std::size_t kMostNameBytes = 256;

constexpr std::size_t kBlockChecksumOffset = 0;
constexpr std::size_t kBlockStoredOffset = 4;
constexpr std::size_t kBlockFixedSize = 8;

// A file's folder number: these three say the file is continued from the
// previous cabinet, into the next, or both; its folder is then the first
// (from the previous) or the last (into the next).
constexpr std::uint16_t kFolderFromPrevious = 0xFFFD;
constexpr std::uint16_t kFolderIntoNext = 0xFFFE;
constexpr std::uint16_t kFolderPreviousAndNext = 0xFFFF;

constexpr std::uint16_t kAttributeNameIsUtf8 = 0x80;
constexpr std::uint16_t kAttributeExecute = 0x40;
// Attribute bits beyond the low byte are none a writer sets: a file entry
// has none (blanks, a failed read's, have them).
constexpr std::uint16_t kAttributesUnknown = 0xFF00;

constexpr std::uint16_t kMethodMask = 0x000F;
constexpr std::uint16_t kMethodStored = 0, kMethodMszip = 1, kMethodQuantum = 2, kMethodLzx = 3;

bool IsCabinetHeader(const HeaderBlock& block) {
    return HasBytes(block, 0, kCabSignature) && block[kCabVersionMajorOffset] == kCabVersionMajor &&
           ReadU32(block, kCabFilesAtOffset) >= kCabFixedHeaderSize;
}

bool IsFileEntry(const HeaderBlock& block) {
    return !IsCabinetHeader(block) && (ReadU16(block, kFileAttributesOffset) & kAttributesUnknown) == 0;
}

// The name's length as the block holds it: up to its NUL, or the rest of
// the block when the NUL lies beyond.
std::size_t NameLengthInBlock(const HeaderBlock& block) {
    const int nul = FindNul(block, kFileNameOffset, kMostNameBytes);
    return nul >= 0 ? static_cast<std::size_t>(nul) : kHeaderBlockSize - kFileNameOffset;
}

// What the cabinet header says, read from the file where the archive starts.
struct Cabinet {
    bool read = false;  // the fixed part came whole and carries the signature
    std::int64_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t filesAt = 0;
    std::uint16_t folders = 0;
    std::uint16_t files = 0;
    std::uint16_t flags = 0;
    std::uint16_t setId = 0;
    std::uint16_t number = 0;
    std::size_t folderReserve = 0;
    std::size_t blockReserve = 0;
    std::int64_t foldersAt = 0;  // 0-based, in the file
    bool namesRead = true;       // the set's names came whole
    std::string previousName, previousDisk, nextName, nextDisk;
};

std::string ReadBytes(const ArchiveFile& file, std::int64_t offset, std::size_t length) {
    std::string bytes(length, '\0');
    bytes.resize(length == 0 ? 0 : file.readAt(file.handle, offset, bytes));
    return bytes;
}

// A NUL-ended string of at most 256 bytes at `at`; `end` is set past its NUL.
bool ReadCString(const ArchiveFile& file, std::int64_t at, std::string& text, std::int64_t& end) {
    const std::string bytes = ReadBytes(file, at, kMostNameBytes);
    const std::size_t nul = bytes.find('\0');
    if (nul == std::string::npos) return false;
    text.assign(bytes, 0, nul);
    end = at + static_cast<std::int64_t>(nul) + 1;
    return true;
}

Cabinet ReadCabinet(const ArchiveFile& file, std::int64_t start, bool withNames = false) {
    Cabinet cabinet;
    cabinet.start = start;
    const std::string fixed = ReadBytes(file, start, kCabFixedHeaderSize + kCabReserveFieldsSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(fixed.data());
    if (fixed.size() < kCabFixedHeaderSize || !HasBytesAt(bytes, fixed.size(), 0, kCabSignature)) return cabinet;
    cabinet.size = ReadU32(bytes, fixed.size(), kCabSizeOffset);
    cabinet.filesAt = ReadU32(bytes, fixed.size(), kCabFilesAtOffset);
    cabinet.folders = ReadU16(bytes, fixed.size(), kCabFolderCountOffset);
    cabinet.files = ReadU16(bytes, fixed.size(), kCabFileCountOffset);
    cabinet.flags = ReadU16(bytes, fixed.size(), kCabFlagsOffset);
    cabinet.setId = ReadU16(bytes, fixed.size(), kCabSetIdOffset);
    cabinet.number = ReadU16(bytes, fixed.size(), kCabNumberOffset);
    std::int64_t at = start + static_cast<std::int64_t>(kCabFixedHeaderSize);
    if ((cabinet.flags & kCabHasReserve) != 0) {
        if (fixed.size() < kCabFixedHeaderSize + kCabReserveFieldsSize) return cabinet;
        cabinet.folderReserve = bytes[kCabFolderReserveOffset];
        cabinet.blockReserve = bytes[kCabBlockReserveOffset];
        at += static_cast<std::int64_t>(kCabReserveFieldsSize + ReadU16(bytes, fixed.size(), kCabHeaderReserveOffset));
    }
    cabinet.read = true;
    // The names lie between the header and the folders; only the folders'
    // place is needed on every step, the names themselves seldom.
    for (const std::uint16_t flag : {kCabHasPrevious, kCabHasNext}) {
        if ((cabinet.flags & flag) == 0) continue;
        std::string& name = flag == kCabHasPrevious ? cabinet.previousName : cabinet.nextName;
        std::string& disk = flag == kCabHasPrevious ? cabinet.previousDisk : cabinet.nextDisk;
        if (!ReadCString(file, at, name, at) || !ReadCString(file, at, disk, at)) {
            cabinet.namesRead = false;
            break;
        }
    }
    if (!withNames) {
        cabinet.previousName.clear(), cabinet.previousDisk.clear();
        cabinet.nextName.clear(), cabinet.nextDisk.clear();
    }
    cabinet.foldersAt = at;
    return cabinet;
}

struct Folder {
    bool read = false;
    std::uint32_t firstBlock = 0;  // from the cabinet's start
    std::uint16_t blocks = 0;
    std::uint16_t method = 0;
};

std::int64_t FolderRecordSize(const Cabinet& cabinet) {
    return static_cast<std::int64_t>(kFolderFixedSize + cabinet.folderReserve);
}

Folder ReadFolder(const ArchiveFile& file, const Cabinet& cabinet, std::uint16_t index) {
    Folder folder;
    if (!cabinet.read || !cabinet.namesRead || index >= cabinet.folders) return folder;
    const std::string bytes = ReadBytes(file, cabinet.foldersAt + index * FolderRecordSize(cabinet), kFolderFixedSize);
    if (bytes.size() < kFolderFixedSize) return folder;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    folder.read = true;
    folder.firstBlock = ReadU32(raw, bytes.size(), kFolderStartOffset);
    folder.blocks = ReadU16(raw, bytes.size(), kFolderBlocksOffset);
    folder.method = ReadU16(raw, bytes.size(), kFolderMethodOffset);
    return folder;
}

// The folder a file entry's number leads to: a continued file's is the
// first or the last; a number beyond the folders, none (-1).
std::int32_t FolderOfFile(const Cabinet& cabinet, std::uint16_t number) {
    if (cabinet.folders == 0) return -1;
    if (number == kFolderFromPrevious || number == kFolderPreviousAndNext) return 0;
    if (number == kFolderIntoNext) return cabinet.folders - 1;
    return number < cabinet.folders ? number : -1;
}

std::string MethodLabelOf(std::uint16_t method) {
    const unsigned window = (method >> 8) & 0x1F;
    switch (method & kMethodMask) {
        case kMethodStored: return "stored";
        case kMethodMszip: return "MSZIP";
        case kMethodQuantum: return "Quantum:" + std::to_string((method >> 4) & 0xF) + ":" + std::to_string(window);
        case kMethodLzx: return "LZX:" + std::to_string(window);
        default: return "method " + std::to_string(method & kMethodMask);
    }
}

std::int64_t FileSizeOf(const ArchiveFile& file) {
    return file.sizeOf != nullptr ? std::max<std::int64_t>(file.sizeOf(file.handle), 0) : 0;
}

// Where the file entries end: where the first folder's data begins, when
// that lies after them, else at the cabinet's end.
std::int64_t FileListEnd(const ArchiveFile& file, const Cabinet& cabinet) {
    const std::int64_t listStart = cabinet.start + cabinet.filesAt;
    const Folder first = ReadFolder(file, cabinet, 0);
    const std::int64_t data = cabinet.start + first.firstBlock;
    const std::int64_t cabinetEnd = cabinet.start + cabinet.size;
    if (first.read && first.blocks > 0 && data > listStart) return std::min(data, cabinetEnd);
    return cabinetEnd;
}

std::int64_t CabNextPosition(std::int64_t position, const HeaderBlock& block) {
    if (IsCabinetHeader(block)) return position + ReadU32(block, kCabFilesAtOffset);
    const int nul = FindNul(block, kFileNameOffset, kMostNameBytes);
    // A name the block does not end: settleEntry adds the rest.
    const std::size_t nameBytes = nul >= 0 ? static_cast<std::size_t>(nul) + 1 : kHeaderBlockSize - kFileNameOffset;
    return position + static_cast<std::int64_t>(kFileNameOffset + nameBytes);
}

// The step's correction: the rest of a name longer than the block holds,
// and after the last file entry, the way to the end of the file.
std::int64_t CabSettleEntry(std::int64_t position, HeaderBlock& block, const ArchiveFile& file,
                            LargeSizes& /*sizes*/) {
    const std::int64_t at = position - 1;
    const std::int64_t fileSize = FileSizeOf(file);
    if (IsCabinetHeader(block)) {
        // Only the archive's first header is one; a file entry that looks
        // like it ends the walk.
        if (at != file.archiveStart) return kNoNextStep;
        const std::int64_t listStart = at + ReadU32(block, kCabFilesAtOffset);
        if (ReadU16(block, kCabFileCountOffset) != 0 || listStart >= fileSize) return 0;
        return fileSize - listStart;
    }
    std::int64_t correction = 0;
    std::int64_t entryEnd = CabNextPosition(position, block) - 1;
    if (FindNul(block, kFileNameOffset, kMostNameBytes) < 0) {
        const std::size_t inBlock = kHeaderBlockSize - kFileNameOffset;
        const std::string rest = ReadBytes(file, entryEnd, kMostNameBytes - inBlock);
        const std::size_t nul = rest.find('\0');
        if (nul == std::string::npos) {
            // Cut by the end of the file: the check tells of the cut.
            return rest.size() < kMostNameBytes - inBlock ? 0 : kNoNextStep;
        }
        correction = static_cast<std::int64_t>(nul) + 1;
        entryEnd += correction;
    }
    const Cabinet cabinet = ReadCabinet(file, file.archiveStart);
    if (cabinet.read && entryEnd >= FileListEnd(file, cabinet) && entryEnd < fileSize) {
        correction += fileSize - entryEnd;
    }
    return correction;
}

NameField CabEntryName(const HeaderBlock& block, NameScratch& /*scratch*/) {
    if (IsCabinetHeader(block)) return NameOfLength(0, 0);
    return NameOfLength(kFileNameOffset, static_cast<std::int16_t>(NameLengthInBlock(block)));
}

bool CabIsEntry(const HeaderBlock& block) { return !IsCabinetHeader(block); }

void CabSizes(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) {
    if (IsCabinetHeader(block)) return;
    // What a member takes of its folder's stored bytes is not told.
    originalSize = static_cast<std::int32_t>(ReadU32(block, kFileSizeOffset));
    storedSize = 0;
}

EntryStamp CabStamp(const HeaderBlock& block) {
    if (IsCabinetHeader(block)) return EntryStamp{};
    return StampFromDosWords(ReadU16(block, kFileDateOffset), ReadU16(block, kFileTimeOffset));
}

// The method is its folder's, which the block does not hold.
void CabMethodLabel(const HeaderBlock& /*block*/, std::string& /*label*/) {}

std::uint32_t CabCheckValue(const HeaderBlock& /*block*/) { return 0; }

void CabDescribe(const EntryContext& entry, EntryInfo& info) {
    const HeaderBlock& block = entry.block;
    if (IsCabinetHeader(block)) {
        info.headerCut = !entry.Holds(0, kCabFixedHeaderSize);
        return;
    }
    std::string spill;
    const std::string_view name = entry.HeaderView(kFileNameOffset, kMostNameBytes, spill);
    const std::size_t nul = name.find('\0');
    info.headerCut = nul == std::string_view::npos && entry.EndsBefore(kFileNameOffset + kMostNameBytes,
                                                                       kFileNameOffset + name.size());
    const std::uint16_t attributes = ReadU16(block, kFileAttributesOffset);
    info.path.assign(name.substr(0, nul == std::string_view::npos ? name.size() : nul));
    UseForwardSlashes(info.path);
    info.pathIsUtf8 = (attributes & kAttributeNameIsUtf8) != 0 && IsValidUtf8(info.path);
    info.originalSize = ReadU32(block, kFileSizeOffset);
    info.timeKind = EntryTimeKind::kDos;
    info.dosDate = ReadU16(block, kFileDateOffset);
    info.dosTime = ReadU16(block, kFileTimeOffset);
    info.hasDosAttributes = true;
    info.dosAttributes = attributes & ~(kAttributeNameIsUtf8 | kAttributeExecute) & 0xFFu;
    const std::uint16_t folderNumber = ReadU16(block, kFileFolderOffset);
    info.splitBefore = folderNumber == kFolderFromPrevious || folderNumber == kFolderPreviousAndNext;
    info.splitAfter = folderNumber == kFolderIntoNext || folderNumber == kFolderPreviousAndNext;
    if (entry.file.handle != nullptr && entry.archiveStart >= 0) {
        const Cabinet cabinet = ReadCabinet(entry.file, entry.archiveStart);
        const std::int32_t index = FolderOfFile(cabinet, folderNumber);
        const Folder folder = index >= 0 ? ReadFolder(entry.file, cabinet, static_cast<std::uint16_t>(index)) : Folder{};
        if (folder.read) {
            info.method = MethodLabelOf(folder.method);
            // A member's share of a compressed folder's bytes is not told.
            if ((folder.method & kMethodMask) == kMethodStored) {
                info.storedSize = info.originalSize;
            } else {
                MarkUnknown(info, kFieldStoredSize);
            }
        }
    }
    // A file entry holds no check value (checkValueBits 0): the data
    // blocks carry checksums.
    MarkUnknown(info, kFieldOriginalSize, !entry.Holds(kFileSizeOffset, 4));
    MarkUnknown(info, kFieldTime, !entry.Holds(kFileDateOffset, 4));
    MarkUnknown(info, kFieldAttributes, !entry.Holds(kFileFolderOffset, 8));
    MarkUnknown(info, kFieldPath, info.headerCut);
}

Finding CabCheckHeader(const EntryContext& entry) {
    const Cabinet cabinet = ReadCabinet(entry.file, entry.archiveStart);
    const std::int64_t at = entry.position - 1;
    if (IsCabinetHeader(entry.block)) {
        if (!cabinet.read) return Damage(at, "truncated: the cabinet header is cut short");
        if (!cabinet.namesRead) return Damage(at, "the names of the cabinet set are not ended");
        if (cabinet.size < cabinet.filesAt) return Damage(at, "the cabinet header places its files past its end");
        const std::int64_t foldersEnd = cabinet.foldersAt + cabinet.folders * FolderRecordSize(cabinet);
        if (foldersEnd > cabinet.start + cabinet.filesAt) {
            return Damage(at, "the cabinet's folders run into its file entries");
        }
        if (cabinet.files > 0 && cabinet.folders == 0) return Damage(at, "the cabinet has files and no folder");
        return Finding{};
    }
    const std::uint16_t number = ReadU16(entry.block, kFileFolderOffset);
    if (FolderOfFile(cabinet, number) < 0 && entry.Holds(kFileFolderOffset, 2)) {
        return Damage(at, "a file entry names folder " + std::to_string(number) + ", of " +
                              std::to_string(cabinet.folders));
    }
    return Finding{};
}

// The folders' data blocks, each inside the cabinet; `at` where one is not.
// Folders that share blocks are damage: no two folders' blocks overlap in a
// sound cabinet, so the blocks read never outnumber the bytes' room for them.
Finding CheckDataBlocks(const ArchiveFile& file, const Cabinet& cabinet, std::int64_t fileSize) {
    const std::int64_t cabinetEnd = cabinet.start + cabinet.size;
    const std::int64_t mostBlocks = cabinet.size / static_cast<std::int64_t>(kBlockFixedSize) + 1;
    std::int64_t blocksRead = 0;
    for (std::uint16_t i = 0; i < cabinet.folders; ++i) {
        const Folder folder = ReadFolder(file, cabinet, i);
        const std::string which = "folder " + std::to_string(i);
        if (!folder.read) return Damage(cabinet.foldersAt, "truncated: the record of " + which + " is cut short");
        std::int64_t at = cabinet.start + folder.firstBlock;
        if (folder.blocks > 0 && at < cabinet.start + cabinet.filesAt) {
            return Damage(at, "the data of " + which + " lies before the file entries");
        }
        for (std::uint16_t b = 0; b < folder.blocks; ++b) {
            if (++blocksRead > mostBlocks) return Damage(at, "folders share their data blocks");
            const std::string head = ReadBytes(file, at, kBlockFixedSize);
            if (head.size() < kBlockFixedSize) {
                if (at >= fileSize) {
                    return Damage(fileSize, "truncated: the data of " + which + " is cut short");
                }
                return Damage(fileSize, "truncated: a data block of " + which + " is cut short");
            }
            const auto* raw = reinterpret_cast<const unsigned char*>(head.data());
            const std::int64_t next = at + static_cast<std::int64_t>(kBlockFixedSize + cabinet.blockReserve) +
                                      ReadU16(raw, head.size(), kBlockStoredOffset);
            if (next > cabinetEnd) {
                if (next > fileSize) {
                    return Damage(fileSize, "truncated: the data of " + which + " needs " +
                                                std::to_string(next - fileSize) + " bytes more");
                }
                return Damage(at, "a data block of " + which + " runs past the cabinet's end");
            }
            at = next;
        }
    }
    return Finding{};
}

std::string FirstCabinetOfSet(const ArchiveFile& file, const Cabinet& cabinet);

// The walk ends where the last file entry sent it: at the end of the file.
Finding CabClassifyEnd(const EndContext& end) {
    const Cabinet cabinet = ReadCabinet(end.file, end.archiveStart);
    const std::int64_t at = end.position - 1;
    if (!cabinet.read) return Damage(end.archiveStart, "truncated: the cabinet header is cut short");
    const std::uint64_t entries = end.headersPassed > 0 ? end.headersPassed - 1 : 0;
    const std::string counted = std::to_string(cabinet.files);
    const std::string listed = std::to_string(entries);
    if (at < end.fileSize) {
        // Stopped before the end: at a header that is no file entry, or
        // one the file ends in (the blanks after its bytes fail the test).
        const std::size_t held = std::min(end.bytesRead, kHeaderBlockSize);
        const bool cut = held < kHeaderBlockSize && static_cast<std::int64_t>(held) == end.fileSize - at &&
                         (held <= kFileNameOffset || std::memchr(end.block.data() + kFileNameOffset, 0,
                                                                 held - kFileNameOffset) == nullptr);
        if (entries < cabinet.files && cut) {
            return Damage(end.fileSize, "truncated: file entry " + std::to_string(entries + 1) + " is cut short");
        }
        if (entries < cabinet.files) return Damage(at, "not a file entry, after " + listed + " of " + counted);
        return Damage(at, "the data of folder 0 does not follow the file entries");
    }
    if (entries < cabinet.files && FileListEnd(end.file, cabinet) > end.fileSize) {
        return Damage(end.fileSize, "truncated: " + listed + " of " + counted + " file entries");
    }
    if (entries != cabinet.files) {
        return Damage(cabinet.start + cabinet.filesAt, "the cabinet header counts " + counted + " files, its list holds " + listed);
    }
    const std::int64_t cabinetEnd = cabinet.start + cabinet.size;
    if (cabinetEnd > end.fileSize) {
        return Damage(end.fileSize,
                      "truncated: the cabinet needs " + std::to_string(cabinetEnd - end.fileSize) + " bytes more");
    }
    Finding finding = CheckDataBlocks(end.file, cabinet, end.fileSize);
    if (finding.damaged) return finding;
    finding.archiveEnd = cabinetEnd;
    if ((cabinet.flags & (kCabHasPrevious | kCabHasNext)) != 0) {
        finding.volume = cabinet.number + 1;
        finding.inVolumeSet = true;
        finding.firstVolumeName = FirstCabinetOfSet(end.file, cabinet);
    }
    return finding;
}

bool CabSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kCabSignature) &&
           (size - at <= kCabVersionMajorOffset || bytes[at + kCabVersionMajorOffset] == kCabVersionMajor);
}

// The cabinet set's other cabinets, as the header names them.
void CabArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    const Cabinet cabinet = ReadCabinet(file, start, true);
    if (!cabinet.read || (cabinet.flags & (kCabHasPrevious | kCabHasNext)) == 0) return;
    std::string text = "Cabinet " + std::to_string(cabinet.number + 1) + " of set " + std::to_string(cabinet.setId);
    if ((cabinet.flags & kCabHasPrevious) != 0) {
        text += "; previous: " + cabinet.previousName + " (disk \"" + cabinet.previousDisk + "\")";
    }
    if ((cabinet.flags & kCabHasNext) != 0) text += "; next: " + cabinet.nextName + " (disk \"" + cabinet.nextDisk + "\")";
    text += "\n";
    SetComment(comment, text, false);
}

// A member's place in its folder's flags (CabDataPlace to the library's
// read): the folder's index in the low bits, and whether the member runs
// into the next cabinet.
constexpr unsigned kPlaceFolderMask = 0xFFFF;
constexpr unsigned kPlaceIntoNext = 0x10000;

DataPlace CabDataPlace(const EntryContext& entry, const EntryInfo& /*info*/) {
    DataPlace place;
    const Cabinet cabinet = ReadCabinet(entry.file, entry.archiveStart, true);
    const std::uint16_t number = ReadU16(entry.block, kFileFolderOffset);
    const std::int32_t index = FolderOfFile(cabinet, number);
    const Folder folder = index >= 0 ? ReadFolder(entry.file, cabinet, static_cast<std::uint16_t>(index)) : Folder{};
    if (!folder.read) {
        place.problem = "its folder is not in the cabinet";
        return place;
    }
    place.found = true;
    place.offset = cabinet.start + folder.firstBlock;
    place.method = folder.method & kMethodMask;
    place.flags = static_cast<unsigned>(index) | (number == kFolderIntoNext ? kPlaceIntoNext : 0);
    place.readAcrossVolumes = true;
    // A member is tested once, from the cabinet it begins in, as the peers
    // test a set as one archive: its continuation here is that test's.
    if (number == kFolderFromPrevious || number == kFolderPreviousAndNext) {
        place.split = true;
        place.problem = number == kFolderFromPrevious
                            ? "tested with " + cabinet.previousName + ", where it begins"
                            : "tested with the cabinet it begins in, " + cabinet.previousName + " or one before it";
        return place;
    }
    if (place.method > kMethodLzx) {
        place.notDecoded = true;
        place.problem = "method " + std::to_string(place.method) + " is not decoded";
        return place;
    }
    place.throughLibrary = true;
    return place;
}

// ---------------------------------------------------------------------------
// The data through libmspack. Its system interface opens "files" by name:
// those it reads are the walk's cabinet, through the walk's file from where
// the cabinet starts, and the other cabinets of its set, opened beside it;
// the one it writes is the member's data, into the sink.

struct MspackSystem;

// A cabinet the library reads: the walk's own through its file, or another
// of the set, opened beside it by name each time the library opens it (so
// that a long set holds one file open at a time, not all of them).
struct MspackInput {
    const ArchiveFile* file = nullptr;
    std::string siblingName;  // the set's name of another cabinet; empty for the walk's own
    std::int64_t start = 0;
    bool failed = false;
    bool ranOut = false;  // a read asked for bytes past the end of the file
};

// A handle the library holds: its base first, so that the library's pointer
// to the base is one to the handle. A handle with no input is the output's.
struct MspackHandle {
    mspack_file base{};
    MspackSystem* system = nullptr;
    MspackInput* input = nullptr;
    std::shared_ptr<const Source> sibling;  // read instead of the walk's file
    std::int64_t size = 0;
    std::int64_t position = 0;
};

struct MspackOutput {
    DataSink* sink = nullptr;
    std::uint64_t written = 0;
    std::uint64_t most = 0;
    bool stopped = false;
    bool overrun = false;
};

constexpr char kInputName[] = "cabinet";
constexpr char kOutputName[] = "member";

// Its base first, as the handles'.
struct MspackSystem {
    mspack_system base{};
    MspackHandle outputHandle;
    // By the names the library opens them by; a map's keys stay in place,
    // and the library keeps pointers to them.
    std::map<std::string, MspackInput> inputs;
    MspackInput* lastRead = nullptr;  // the input of the last read, for the words of a failure
    MspackOutput* output = nullptr;
};

MspackSystem* SystemOf(mspack_system* self) { return reinterpret_cast<MspackSystem*>(self); }
MspackHandle* HandleOf(mspack_file* file) { return reinterpret_cast<MspackHandle*>(file); }

mspack_file* OpenName(mspack_system* self, const char* name, int mode) {
    MspackSystem* system = SystemOf(self);
    if (mode == MSPACK_SYS_OPEN_READ) {
        const auto input = system->inputs.find(name);
        if (input == system->inputs.end()) return nullptr;
        MspackInput& opened = input->second;
        std::shared_ptr<const Source> sibling;
        std::int64_t size = 0;
        if (opened.siblingName.empty()) {
            size = FileSizeOf(*opened.file) - opened.start;
        } else {
            std::int16_t status = kStatusOk;
            if (opened.file->openSibling != nullptr) {
                sibling = opened.file->openSibling(opened.file->handle, opened.siblingName, status);
            }
            if (sibling == nullptr) return nullptr;
            size = std::max<std::int64_t>(sibling->Size(), 0);
        }
        auto* handle = new (std::nothrow) MspackHandle;
        if (handle == nullptr) return nullptr;
        handle->system = system;
        handle->input = &opened;
        handle->sibling = std::move(sibling);
        handle->size = size;
        return &handle->base;
    }
    if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(name, kOutputName) == 0 && system->output != nullptr) {
        return &system->outputHandle.base;
    }
    return nullptr;
}

// The output's handle is the system's own, kept for its life.
void CloseHandle(mspack_file* file) {
    MspackHandle* handle = HandleOf(file);
    if (handle != nullptr && handle->input != nullptr) delete handle;
}

int ReadHandle(mspack_file* file, void* buffer, int bytes) {
    MspackHandle* handle = HandleOf(file);
    MspackInput* input = handle->input;
    if (input == nullptr || bytes < 0) return -1;
    handle->system->lastRead = input;
    const std::int64_t left = handle->size - handle->position;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(bytes, std::max<std::int64_t>(left, 0)));
    if (want < static_cast<std::size_t>(bytes)) input->ranOut = true;
    if (want == 0) return 0;
    auto* into = static_cast<unsigned char*>(buffer);
    const std::int64_t at = input->start + handle->position;
    const std::int64_t got = handle->sibling != nullptr ? handle->sibling->ReadAt(at, into, want)
                             : input->file->readData != nullptr ? input->file->readData(input->file->handle, at, into, want)
                                                                 : -1;
    if (got < 0) {
        input->failed = true;
        return -1;
    }
    handle->position += got;
    return static_cast<int>(got);
}

int WriteHandle(mspack_file* file, void* buffer, int bytes) {
    MspackHandle* handle = HandleOf(file);
    MspackOutput* output = handle->input == nullptr ? handle->system->output : nullptr;
    if (output == nullptr || bytes < 0) return -1;
    const auto count = static_cast<std::uint64_t>(bytes);
    if (count > output->most - output->written) {
        output->overrun = true;
        return -1;
    }
    output->written += count;
    if (output->sink != nullptr && count > 0 &&
        !output->sink->Take(static_cast<const unsigned char*>(buffer), static_cast<std::size_t>(count))) {
        output->stopped = true;
        return -1;
    }
    return bytes;
}

int SeekHandle(mspack_file* file, off_t offset, int mode) {
    MspackHandle* handle = HandleOf(file);
    const MspackInput* input = handle->input;
    if (input == nullptr) return -1;
    std::int64_t base = 0;
    switch (mode) {
        case MSPACK_SYS_SEEK_START: base = 0; break;
        case MSPACK_SYS_SEEK_CUR: base = handle->position; break;
        case MSPACK_SYS_SEEK_END: base = handle->size; break;
        default: return -1;
    }
    const auto step = static_cast<std::int64_t>(offset);
    if ((step < 0 && -step > base) || (step > 0 && step > handle->size - base)) return -1;
    handle->position = base + step;
    return 0;
}

off_t TellHandle(mspack_file* file) {
    const MspackHandle* handle = HandleOf(file);
    return handle->input != nullptr ? static_cast<off_t>(handle->position) : -1;
}

// The library's remarks about what it reads are not ours to print.
void Remark(mspack_file* /*file*/, const char* /*format*/, ...) {}

void* Allocate(mspack_system* /*self*/, size_t bytes) { return std::malloc(bytes); }
void Release(void* memory) { std::free(memory); }
void CopyBytes(void* from, void* to, size_t bytes) { std::memmove(to, from, bytes); }

const char* MspackWords(int error) {
    switch (error) {
        case MSPACK_ERR_OPEN: return "cannot be opened";
        case MSPACK_ERR_READ: return "read error";
        case MSPACK_ERR_SIGNATURE: return "not a cabinet";
        case MSPACK_ERR_DATAFORMAT: return "bad data: the cabinet's layout is broken";
        case MSPACK_ERR_CHECKSUM: return "checksum error in a data block";
        case MSPACK_ERR_DECRUNCH: return "bad data: the method cannot decode it";
        case MSPACK_ERR_NOMEMORY: return "out of memory";
        case MSPACK_ERR_SEEK: return "bad data: a place past the cabinet's end";
        default: return "the library gives no reason";
    }
}

// The cabinet's checksum of a data block: its stored bytes, then its two
// size fields, taken as 32-bit words XORed together, the odd bytes at the
// end as one word read from its highest byte down.
std::uint32_t BlockChecksum(const unsigned char* bytes, std::size_t size, std::uint32_t sum) {
    std::size_t i = 0;
    for (; size - i >= 4; i += 4) sum ^= ReadU32(bytes, size, i);
    std::uint32_t tail = 0;
    for (; i < size; ++i) tail = (tail << 8) | bytes[i];
    return sum ^ tail;
}

// The first data block of folder `index` whose checksum fails, or -1.
std::int64_t FirstBadBlock(const ArchiveFile& file, const Cabinet& cabinet, std::uint16_t index) {
    const Folder folder = ReadFolder(file, cabinet, index);
    if (!folder.read) return -1;
    std::int64_t at = cabinet.start + folder.firstBlock;
    const std::int64_t cabinetEnd = cabinet.start + cabinet.size;
    for (std::uint16_t b = 0; b < folder.blocks; ++b) {
        const std::string head = ReadBytes(file, at, kBlockFixedSize);
        if (head.size() < kBlockFixedSize) return at;
        const auto* raw = reinterpret_cast<const unsigned char*>(head.data());
        const std::uint32_t stored = ReadU32(raw, head.size(), kBlockChecksumOffset);
        const std::uint16_t storedBytes = ReadU16(raw, head.size(), kBlockStoredOffset);
        const std::int64_t dataAt = at + static_cast<std::int64_t>(kBlockFixedSize + cabinet.blockReserve);
        if (dataAt + storedBytes > cabinetEnd) return at;
        const std::string data = ReadBytes(file, dataAt, storedBytes);
        if (data.size() < storedBytes) return at;
        const std::uint32_t sum = BlockChecksum(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0);
        if (stored != 0 && BlockChecksum(raw + kBlockStoredOffset, 4, sum) != stored) return at;
        at = dataAt + storedBytes;
    }
    return -1;
}

// Another cabinet of the set, read through our own header rules as the
// walk's file is.
std::int64_t SourceSize(void* handle) { return static_cast<const Source*>(handle)->Size(); }

std::size_t SourceReadAt(void* handle, std::int64_t offset, std::string& buffer) {
    const std::int64_t got = static_cast<const Source*>(handle)->ReadAt(
        offset, reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

ArchiveFile FileOfSource(const Source& source) {
    ArchiveFile file{};
    // Only read through: the pointer is handed back to the two functions.
    file.handle = const_cast<Source*>(&source);
    file.sizeOf = SourceSize;
    file.readAt = SourceReadAt;
    return file;
}

// What a cabinet's file entries say of the set: whether its first folder
// continues one from the previous cabinet, whether its last continues into
// the next, and the entries that run on (by their place in the folder).
struct SetLinks {
    bool fromPrevious = false;
    bool intoNext = false;
    struct RunningOn {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        bool intoNext = false;
    };
    std::vector<RunningOn> runningOn;
};

SetLinks ReadSetLinks(const ArchiveFile& file, const Cabinet& cabinet) {
    SetLinks links;
    std::int64_t at = cabinet.start + cabinet.filesAt;
    for (std::uint16_t i = 0; i < cabinet.files; ++i) {
        const std::string fixed = ReadBytes(file, at, kFileNameOffset);
        if (fixed.size() < kFileNameOffset) break;
        const auto* raw = reinterpret_cast<const unsigned char*>(fixed.data());
        const std::uint16_t number = ReadU16(raw, fixed.size(), kFileFolderOffset);
        const bool fromPrevious = number == kFolderFromPrevious || number == kFolderPreviousAndNext;
        const bool intoNext = number == kFolderIntoNext || number == kFolderPreviousAndNext;
        links.fromPrevious = links.fromPrevious || fromPrevious;
        links.intoNext = links.intoNext || intoNext;
        if (fromPrevious) {
            links.runningOn.push_back({ReadU32(raw, fixed.size(), 4), ReadU32(raw, fixed.size(), kFileSizeOffset), intoNext});
        }
        std::string name;
        if (!ReadCString(file, at + static_cast<std::int64_t>(kFileNameOffset), name, at)) break;
    }
    return links;
}

// The most cabinets one folder is followed through (and a set is run back
// through): a set of a few dozen floppies is common, and each cabinet the
// library holds costs its headers.
constexpr int kMostCabinetsOfAFolder = 256;

// The set's first cabinet's name, as the previous names run back from
// `cabinet` (each cabinet before it opened beside it and held to the set's
// ID and numbering); empty for the first itself, or where a cabinet on the
// way is missing or not the set's. The second names the first itself.
std::string FirstCabinetOfSet(const ArchiveFile& file, const Cabinet& cabinet) {
    Cabinet at = ReadCabinet(file, cabinet.start, true);
    for (int steps = 0; steps < kMostCabinetsOfAFolder; ++steps) {
        if (!at.read || (at.flags & kCabHasPrevious) == 0 || at.number == 0 || at.previousName.empty()) return "";
        if (at.number == 1) return at.previousName;
        std::int16_t status = kStatusOk;
        const std::shared_ptr<const Source> held =
            file.openSibling != nullptr ? file.openSibling(file.handle, at.previousName, status) : nullptr;
        if (held == nullptr) return "";
        const Cabinet previous = ReadCabinet(FileOfSource(*held), 0, true);
        if (previous.setId != at.setId || previous.number + 1 != at.number) return "";
        at = previous;
    }
    return "";
}

// The most file entries the joined cabinets hold (the library keeps each
// with its name): far more than any set's, and a bound on the memory a
// hostile set of full cabinets takes.
constexpr std::uint64_t kMostFilesOfJoinedCabinets = 1 << 18;

// What became of a member, where the set cannot be followed for it.
struct SetFailure {
    bool failed = false;
    DataVerdict verdict = DataVerdict::kNotChecked;
    std::string problem;
};

SetFailure NotFollowed(std::string words) { return {true, DataVerdict::kNotChecked, std::move(words)}; }
SetFailure DamagedSet(std::string words) { return {true, DataVerdict::kDamaged, std::move(words)}; }

// The library's decompressor and its reading of the cabinet's headers,
// kept from one member's read to the next, so that members read in order
// decode each folder once. Members whose folder crosses into another
// cabinet are read through a second reading of this cabinet, joined by the
// library to the cabinets before and after it that the folder runs through.
class CabLibrarySession final : public LibrarySession {
public:
    CabLibrarySession() {
        mspack_system& base = system_.base;
        base.open = OpenName;
        base.close = CloseHandle;
        base.read = ReadHandle;
        base.write = WriteHandle;
        base.seek = SeekHandle;
        base.tell = TellHandle;
        base.message = Remark;
        base.alloc = Allocate;
        base.free = Release;
        base.copy = CopyBytes;
        base.null_ptr = nullptr;
        system_.outputHandle.system = &system_;
    }
    ~CabLibrarySession() override {
        if (decompressor_ != nullptr) {
            if (cabinet_ != nullptr) decompressor_->close(decompressor_, cabinet_);
            // Closing one cabinet of the joined ones closes them all.
            if (chainHead_ != nullptr) decompressor_->close(decompressor_, chainHead_);
            library_->destroy_cab_decompressor(decompressor_);
        }
    }
    CabLibrarySession(const CabLibrarySession&) = delete;
    CabLibrarySession& operator=(const CabLibrarySession&) = delete;

    bool Open(const ArchiveFile& file, std::int64_t start) {
        file_ = file;
        MspackInput& own = system_.inputs[kInputName];
        own.file = &file_;
        own.start = start;
        if (FileSizeOf(file) - start <= 0) return Fail("the archive cannot be read");
        std::string failure;
        library_ = LoadMspack(failure);
        if (library_ == nullptr) return Fail(failure);
        decompressor_ = library_->create_cab_decompressor(&system_.base);
        if (decompressor_ == nullptr) return Fail("the library could not be started");
        cabinet_ = decompressor_->open(decompressor_, kInputName);
        if (cabinet_ == nullptr) return Fail(MspackWords(decompressor_->last_error(decompressor_)));
        next_ = cabinet_->files;
        return true;
    }

    void Refresh(const ArchiveFile& file) { file_ = file; }

    bool Fail(std::string words) {
        failed_ = true;
        failure_ = std::move(words);
        return false;
    }

    // The library's member that is ours: the one after the last found,
    // where members are read in order, else sought from the first.
    mscabd_file* Find(std::int32_t folderIndex, const EntryInfo& info) {
        if (next_ != nullptr && Matches(next_, folderIndex, info)) return Took(next_);
        for (mscabd_file* file = cabinet_->files; file != nullptr; file = file->next) {
            if (Matches(file, folderIndex, info)) return Took(file);
        }
        return nullptr;
    }

    mscabd_file* Took(mscabd_file* file) {
        next_ = file->next;
        return file;
    }

    // Whether the member in folder `folderIndex` (running into the next
    // cabinet or not) needs the cabinets beside this one: its folder begins
    // in the previous one, or it ends in the next.
    bool NeedsPrevious(std::int32_t folderIndex) {
        return folderIndex == 0 && OwnLinks().fromPrevious;
    }

    // The joined cabinets, made or extended to reach the previous cabinets
    // the folder begins in and the next ones `member` runs into; a failure
    // says what stopped it, and is told again to every member that needs
    // the same side.
    SetFailure FollowSet(bool previous, bool next, const mscabd_file& member) {
        if (chainHead_ == nullptr) {
            const SetFailure opened = OpenChain();
            if (opened.failed) return opened;
        }
        if (previous && !previousDone_) {
            previousFailure_ = JoinPrevious();
            previousDone_ = true;
        }
        if (previous && previousFailure_.failed) return previousFailure_;
        if (next) {
            const SetFailure joined = JoinNext(member);
            if (joined.failed) return joined;
        }
        return SetFailure{};
    }

    // The member as the joined cabinets hold it: the library's own entry,
    // its folder the joined one.
    mscabd_file InChain(const mscabd_file& member, std::int32_t folderIndex) const {
        mscabd_file joined = member;
        joined.next = nullptr;
        joined.folder = folderIndex >= 0 && static_cast<std::size_t>(folderIndex) < chainFolders_.size()
                            ? chainFolders_[static_cast<std::size_t>(folderIndex)]
                            : nullptr;
        return joined;
    }

    int Extract(mscabd_file* file, MspackOutput& output) {
        for (auto& input : system_.inputs) input.second.ranOut = input.second.failed = false;
        system_.lastRead = nullptr;
        system_.output = &output;
        const int error = decompressor_->extract(decompressor_, file, kOutputName);
        system_.output = nullptr;
        return error;
    }

    // The input the library read last: where a failure lies.
    const MspackInput* LastRead() const { return system_.lastRead; }

    bool failed_ = false;
    std::string failure_;
    // Where a folder's decoding failed: from which of its decoded bytes,
    // and how the failure was told.
    struct FolderDamage {
        std::uint64_t from = 0;
        std::string problem;
        std::int64_t offset = -1;
    };
    std::map<std::int32_t, FolderDamage> damaged_;

private:
    bool Matches(const mscabd_file* file, std::int32_t folderIndex, const EntryInfo& info) const {
        if (file->length != info.originalSize || file->folder == nullptr) return false;
        std::int32_t index = 0;
        for (const mscabd_folder* folder = cabinet_->folders; folder != nullptr && folder != file->folder;
             folder = folder->next) {
            ++index;
        }
        if (index != folderIndex) return false;
        // Names beyond ASCII the library may have converted to UTF-8.
        if (file->filename == nullptr) return false;
        std::string name = file->filename;
        UseForwardSlashes(name);
        return name == info.path || HasNonAsciiByte(info.path);
    }

    const SetLinks& OwnLinks() {
        if (!ownLinksRead_) {
            ownLinks_ = ReadSetLinks(file_, ReadCabinet(file_, system_.inputs[kInputName].start, true));
            ownLinksRead_ = true;
        }
        return ownLinks_;
    }

    SetFailure OpenChain() {
        own_ = ReadCabinet(file_, system_.inputs[kInputName].start, true);
        chainHead_ = decompressor_->open(decompressor_, kInputName);
        if (chainHead_ == nullptr) return DamagedSet(MspackWords(decompressor_->last_error(decompressor_)));
        chainTail_ = chainHead_;
        for (mscabd_folder* folder = chainHead_->folders; folder != nullptr; folder = folder->next) {
            chainFolders_.push_back(folder);
        }
        head_ = {own_, OwnLinks()};
        filesJoined_ = own_.files;
        tail_ = head_;
        cabinetsJoined_ = 1;
        return SetFailure{};
    }

    // A cabinet of the set and what its entries say of the set.
    struct Member {
        Cabinet cabinet;
        SetLinks links;
    };

    // The cabinet `name` beside this one, read as the one numbered
    // `number` of this set: opened, checked and read by the library.
    SetFailure OpenSibling(const std::string& name, std::uint16_t number, bool before, Member& sibling,
                           mscabd_cabinet*& opened) {
        const std::string side = before ? "previous" : "next";
        if (cabinetsJoined_ >= kMostCabinetsOfAFolder) {
            return NotFollowed("its folder runs through more than " + std::to_string(kMostCabinetsOfAFolder) +
                               " cabinets");
        }
        const std::string lead = before ? "its folder begins in " : "its data continues in ";
        std::int16_t status = kStatusOk;
        std::shared_ptr<const Source> source =
            file_.openSibling != nullptr ? file_.openSibling(file_.handle, name, status) : nullptr;
        if (source == nullptr) {
            if (status == kStatusOk) return NotFollowed(lead + name + ", which is not at hand: the cabinet is read from no folder");
            if (status == dossupport::kErrorFileNotFound) return NotFollowed(lead + name + ", which is missing");
            if (status == dossupport::kErrorPathNotFound) {
                return NotFollowed(lead + name + ", which is not a file of the cabinet's folder");
            }
            return NotFollowed(lead + name + ", which cannot be opened (DOS error " + std::to_string(status) + ")");
        }
        sibling.cabinet = ReadCabinet(FileOfSource(*source), 0, true);
        if (!sibling.cabinet.read) return DamagedSet(name + " is not a cabinet");
        if (sibling.cabinet.setId != own_.setId || sibling.cabinet.number != number) {
            return NotFollowed(name + " is not the " + side + " cabinet of this set: it is number " +
                               std::to_string(sibling.cabinet.number + 1) + " of set " +
                               std::to_string(sibling.cabinet.setId) + ", not number " + std::to_string(number + 1) +
                               " of set " + std::to_string(own_.setId));
        }
        sibling.links = ReadSetLinks(FileOfSource(*source), sibling.cabinet);
        filesJoined_ += sibling.cabinet.files;
        if (filesJoined_ > kMostFilesOfJoinedCabinets) {
            return NotFollowed("the cabinets its folder runs through list more than " +
                               std::to_string(kMostFilesOfJoinedCabinets) + " files");
        }
        source.reset();
        const std::string key = std::string(kInputName) + ":" + std::to_string(cabinetsJoined_);
        MspackInput& input = system_.inputs[key];
        input.file = &file_;
        input.siblingName = name;
        const auto entry = system_.inputs.find(key);
        opened = decompressor_->open(decompressor_, entry->first.c_str());
        if (opened == nullptr) return DamagedSet(name + ": " + MspackWords(decompressor_->last_error(decompressor_)));
        ++cabinetsJoined_;
        return SetFailure{};
    }

    // The library frees the right one of two folders it joins and goes on
    // with the left: this cabinet's folders follow. Whether it joined them
    // is told by the joined list (the folder gone from it), not foretold
    // from the headers, which the library reads in its own way.
    void FolderJoined(const mscabd_folder* right, mscabd_folder* left) {
        bool rightKept = false;
        for (const mscabd_folder* folder = chainHead_->folders; folder != nullptr; folder = folder->next) {
            rightKept = rightKept || folder == right;
        }
        if (rightKept) return;
        for (mscabd_folder*& folder : chainFolders_) {
            if (folder == right) folder = left;
        }
    }

    static mscabd_folder* LastFolder(mscabd_cabinet* cabinet) {
        mscabd_folder* folder = cabinet->folders;
        while (folder != nullptr && folder->next != nullptr) folder = folder->next;
        return folder;
    }

    // Back to the cabinet the first folder begins in.
    SetFailure JoinPrevious() {
        while (head_.links.fromPrevious) {
            if ((head_.cabinet.flags & kCabHasPrevious) == 0 || head_.cabinet.number == 0) {
                return DamagedSet("its folder continues from a previous cabinet that the set does not name");
            }
            Member sibling;
            mscabd_cabinet* opened = nullptr;
            const std::string name = head_.cabinet.previousName;
            const SetFailure failure =
                OpenSibling(name, static_cast<std::uint16_t>(head_.cabinet.number - 1), true, sibling, opened);
            if (failure.failed) return failure;
            mscabd_folder* left = LastFolder(opened);
            const mscabd_folder* right = chainHead_->folders;
            const int error = decompressor_->prepend(decompressor_, chainHead_, opened);
            if (error != MSPACK_ERR_OK) {
                decompressor_->close(decompressor_, opened);
                return DamagedSet(name + " does not hold the start of the folder: " + MspackWords(error));
            }
            chainHead_ = opened;
            FolderJoined(right, left);
            // Only a cabinet whose one folder continues again leads further back.
            const bool onlyFolder = sibling.cabinet.folders == 1;
            head_ = std::move(sibling);
            if (!onlyFolder) break;
        }
        return SetFailure{};
    }

    // On to the cabinet `member` ends in.
    SetFailure JoinNext(const mscabd_file& member) {
        if (nextFailure_.failed) return nextFailure_;
        // The cabinets joined so far: the member runs on while each lists it
        // as continued into the next.
        std::size_t reached = 0;
        for (;;) {
            bool runsOn = false;
            if (reached == 0) {
                runsOn = true;  // the member's own cabinet: it runs into the next
            } else {
                for (const SetLinks::RunningOn& part : joinedLinks_[reached - 1].runningOn) {
                    if (part.offset == member.offset && part.size == member.length) runsOn = part.intoNext;
                }
            }
            if (!runsOn) return SetFailure{};
            if (reached < joinedLinks_.size()) {
                ++reached;
                continue;
            }
            if ((tail_.cabinet.flags & kCabHasNext) == 0) {
                return nextFailure_ = DamagedSet("its data continues into a next cabinet that the set does not name");
            }
            Member sibling;
            mscabd_cabinet* opened = nullptr;
            const std::string name = tail_.cabinet.nextName;
            SetFailure failure =
                OpenSibling(name, static_cast<std::uint16_t>(tail_.cabinet.number + 1), false, sibling, opened);
            if (failure.failed) return nextFailure_ = failure;
            mscabd_folder* left = LastFolder(chainTail_);
            const mscabd_folder* right = opened->folders;
            const int error = decompressor_->append(decompressor_, chainTail_, opened);
            if (error != MSPACK_ERR_OK) {
                decompressor_->close(decompressor_, opened);
                return nextFailure_ = DamagedSet(name + " does not continue the folder: " + MspackWords(error));
            }
            chainTail_ = opened;
            FolderJoined(right, left);
            joinedLinks_.push_back(sibling.links);
            tail_ = std::move(sibling);
            ++reached;
        }
    }

    MspackSystem system_;
    ArchiveFile file_{};
    const MspackFunctions* library_ = nullptr;
    mscab_decompressor* decompressor_ = nullptr;
    mscabd_cabinet* cabinet_ = nullptr;
    mscabd_file* next_ = nullptr;
    bool ownLinksRead_ = false;
    SetLinks ownLinks_;
    // The joined cabinets: this one read again, with those before and
    // after it; this cabinet's folders as they hold them; the first and
    // last cabinets joined, and the links of those after this one.
    Cabinet own_;
    mscabd_cabinet* chainHead_ = nullptr;
    mscabd_cabinet* chainTail_ = nullptr;
    std::vector<mscabd_folder*> chainFolders_;
    Member head_, tail_;
    std::vector<SetLinks> joinedLinks_;
    int cabinetsJoined_ = 0;
    std::uint64_t filesJoined_ = 0;
    bool previousDone_ = false;
    SetFailure previousFailure_, nextFailure_;
};

void NotChecked(EntryDataResult& result, DataReason reason, std::string words) {
    result.verdict = DataVerdict::kNotChecked;
    result.reason = reason;
    result.problem = std::move(words);
}

void ReadCabDataThroughLibrary(const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                               const DataPlace& place, LibraryContext& library, DataSink* sink,
                               EntryDataResult& result) {
    auto* session = dynamic_cast<CabLibrarySession*>(library.session->get());
    if (session != nullptr) session->Refresh(file);
    // A cabinet the library cannot read is not tried again for each member.
    if (session == nullptr) {
        auto fresh = std::make_unique<CabLibrarySession>();
        session = fresh.get();
        library.session->reset(fresh.release());
        session->Open(file, library.archiveStart);
    }
    if (session->failed_) {
        NotChecked(result, DataReason::kNotDecoded, "the library cannot read the cabinet: " + session->failure_);
        return;
    }
    const auto folderIndex = static_cast<std::int32_t>(place.flags & kPlaceFolderMask);
    mscabd_file* member = session->Find(folderIndex, info);
    if (member == nullptr) {
        NotChecked(result, DataReason::kNotDecoded, "the library lists no such member");
        return;
    }
    const bool previous = session->NeedsPrevious(folderIndex);
    const bool next = (place.flags & kPlaceIntoNext) != 0;
    const bool acrossCabinets = previous || next;
    // The joined folder is another folder to the library: its damage is kept apart.
    const std::int32_t damageKey = acrossCabinets ? folderIndex + static_cast<std::int32_t>(kPlaceIntoNext) : folderIndex;
    mscabd_file joined{};
    if (acrossCabinets) {
        const SetFailure failure = session->FollowSet(previous, next, *member);
        if (failure.failed) {
            if (failure.verdict == DataVerdict::kDamaged) {
                result.verdict = DataVerdict::kDamaged;
                result.reason = DataReason::kNone;
                result.problem = failure.problem;
            } else {
                NotChecked(result, DataReason::kSplit, failure.problem);
            }
            return;
        }
        joined = session->InChain(*member, folderIndex);
        member = &joined;
    }
    // A folder the library failed in fails every member that reaches the
    // place: told again, not decoded again from the folder's start.
    const auto known = session->damaged_.find(damageKey);
    if (known != session->damaged_.end() && member->offset + std::uint64_t{member->length} > known->second.from) {
        result.verdict = DataVerdict::kDamaged;
        result.reason = DataReason::kNone;
        result.problem = known->second.problem;
        result.problemOffset = known->second.offset;
        return;
    }
    MspackOutput output;
    output.sink = sink;
    output.most = info.originalSize;
    const int error = session->Extract(member, output);
    result.decodedSize = output.written;
    result.checkValueBits = 0;
    if (output.stopped) {
        NotChecked(result, DataReason::kStopped, "stopped");
        return;
    }
    const MspackInput* lastRead = session->LastRead();
    if (lastRead != nullptr && lastRead->failed) {
        NotChecked(result, DataReason::kReadError,
                   lastRead->siblingName.empty() ? "read error" : "read error in " + lastRead->siblingName);
        return;
    }
    if (error == MSPACK_ERR_OK && output.written == info.originalSize) {
        result.verdict = DataVerdict::kOk;
        result.reason = DataReason::kNone;
        return;
    }
    result.verdict = DataVerdict::kDamaged;
    result.reason = DataReason::kNone;
    // Damage in another cabinet of the set is the member's, told with that
    // cabinet's name; no byte of this file holds it.
    const bool inSibling = lastRead != nullptr && !lastRead->siblingName.empty();
    const std::string where = inSibling ? " in " + lastRead->siblingName : "";
    if (error == MSPACK_ERR_READ && lastRead != nullptr && lastRead->ranOut) {
        result.problem = "truncated: the folder's data is cut short" + where;
        result.problemOffset = inSibling ? -1 : FileSizeOf(file);
        session->damaged_[damageKey] = {member->offset + output.written, result.problem, result.problemOffset};
        return;
    }
    result.problem = output.overrun ? "more data than the header declares"
                     : error == MSPACK_ERR_OK
                         ? "the data ends after " + std::to_string(output.written) + " of " +
                               std::to_string(info.originalSize) + " bytes"
                         : MspackWords(error) + where;
    if (inSibling) {
        result.problemOffset = -1;
    } else {
        // The library names no byte: the first block whose checksum fails,
        // else the folder's first.
        const Cabinet cabinet = ReadCabinet(file, library.archiveStart);
        const std::int64_t bad = FirstBadBlock(file, cabinet, static_cast<std::uint16_t>(folderIndex));
        result.problemOffset = bad >= 0 ? bad : place.offset;
        if (bad >= 0 && error != MSPACK_ERR_CHECKSUM) result.problem += " (a data block's checksum fails)";
    }
    if (error != MSPACK_ERR_OK) {
        session->damaged_[damageKey] = {member->offset + output.written, result.problem, result.problemOffset};
    }
    (void)headerAt;
}

}  // namespace

constexpr FormatRules kCabRules = RulesBuilder(KindCab)
                                      .Names("cab", "CAB")
                                      .OtherExtensions("CAB")
                                      .RecognitionPriority(13)
                                      .HeaderChain(IsCabinetHeader, IsFileEntry)
                                      .NextPosition(CabNextPosition)
                                      .EntryName(CabEntryName)
                                      .Sizes(CabSizes)
                                      .Stamp(CabStamp)
                                      .MethodLabel(CabMethodLabel)
                                      .CheckValue(CabCheckValue, kNoCheck)
                                      .SettleEntry(CabSettleEntry)
                                      .IsEntry(CabIsEntry)
                                      .Describe(CabDescribe)
                                      .ClassifyEnd(CabClassifyEnd)
                                      .CheckHeader(CabCheckHeader)
                                      .SignatureAt(CabSignatureAt)
                                      .DataPlaceRule(CabDataPlace)
                                      .LibraryData(ReadCabDataThroughLibrary)
                                      .ArchiveComment(CabArchiveComment)
                                      .Build();

}  // namespace detail
}  // namespace archives
