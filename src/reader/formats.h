// Private to the reader: what each archive kind's headers look like.
//
// Each kind keeps its knowledge in one source file (src/reader/<kind>.cpp)
// as a FormatRules row: its names and recognition priority, and functions
// over the 128-byte header block: the tests a header must pass, where the
// next header starts, and where the entry's fields lie. Only archives.cpp
// opens the file; the rules that need more than the block (a ZIP entry's
// data descriptor, whole headers for the description, indexes, comments,
// recognition beyond the start) read through the ArchiveFile access it hands
// them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_kinds.h"
#include "archive_source.h"
#include "archives.h"
#include "methods.h"
#include "shared/settext.h"
#include "shared/utf8.h"

namespace archives {
namespace detail {

// The first bytes of an entry's header, as the reader keeps them.
constexpr std::size_t kHeaderBlockSize = 128;
using HeaderBlock = std::array<unsigned char, kHeaderBlockSize>;

// Little-endian fields of `size` bytes at `bytes`: the header block, or other
// bytes of the file read beside it (a ZIP data descriptor or extra field). A
// field that does not lie wholly inside them reads as 0.
inline std::uint16_t ReadU16(const unsigned char* bytes, std::size_t size, std::size_t offset) {
    if (size < 2 || offset > size - 2) return 0;
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::uint32_t ReadU32(const unsigned char* bytes, std::size_t size, std::size_t offset) {
    if (size < 4 || offset > size - 4) return 0;
    return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

inline std::uint16_t ReadU16(const HeaderBlock& block, std::size_t offset) {
    return ReadU16(block.data(), kHeaderBlockSize, offset);
}

inline std::uint32_t ReadU32(const HeaderBlock& block, std::size_t offset) {
    return ReadU32(block.data(), kHeaderBlockSize, offset);
}

inline std::int16_t ReadS16(const HeaderBlock& block, std::size_t offset) {
    return static_cast<std::int16_t>(ReadU16(block, offset));
}

inline std::int32_t ReadS32(const HeaderBlock& block, std::size_t offset) {
    return static_cast<std::int32_t>(ReadU32(block, offset));
}

// Completes a field of the header block with a value found elsewhere in the
// file (a ZIP entry's sizes, written after its data).
inline void WriteU32(HeaderBlock& block, std::size_t offset, std::uint32_t value) {
    if (offset > kHeaderBlockSize - 4) return;
    for (std::size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Whether the bytes `wanted` stand at `offset` of `size` bytes at `bytes`.
template <std::size_t N>
bool HasBytesAt(const unsigned char* bytes, std::size_t size, std::size_t offset, const unsigned char (&wanted)[N]) {
    if (offset > size || N > size - offset) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (bytes[offset + i] != wanted[i]) return false;
    }
    return true;
}

template <std::size_t N>
bool HasBytes(const HeaderBlock& block, std::size_t offset, const unsigned char (&wanted)[N]) {
    return HasBytesAt(block.data(), kHeaderBlockSize, offset, wanted);
}

// Index of the first NUL among `width` bytes at `offset` (cut to the block),
// or -1 when there is none.
inline int FindNul(const HeaderBlock& block, std::size_t offset, std::size_t width) {
    if (offset >= kHeaderBlockSize) return -1;
    // memchr: an ARJ name field is searched over 80 bytes, twice per entry.
    const unsigned char* start = block.data() + offset;
    const void* nul = std::memchr(start, 0, std::min(width, kHeaderBlockSize - offset));
    return nul == nullptr ? -1 : static_cast<int>(static_cast<const unsigned char*>(nul) - start);
}

// Room for a name put together from several parts of a header block (an LZH
// level-2 directory and file name). Every name byte comes from the block, and
// at most one separator is added, so the block's size bounds it.
using NameScratch = std::array<unsigned char, kHeaderBlockSize + 1>;

// Where an entry's name lies: a slice of its header block, or the first bytes
// of the scratch when the rules assembled it there.
struct NameField {
    std::size_t offset = 0;     // first name byte
    std::int16_t length = 0;    // the length reported to the caller
    std::size_t copyable = 0;   // bytes to copy, before the caller's buffer limits it
    std::size_t fieldWidth = 0; // a fixed name field without terminator (length -1): its width
    bool assembled = false;     // the name is in the scratch, from offset 0
};

inline const unsigned char* NameBytes(const NameField& field, const HeaderBlock& block, const NameScratch& scratch) {
    return field.assembled ? scratch.data() : block.data() + field.offset;
}

inline NameField NameOfLength(std::size_t offset, std::int16_t length) {
    NameField field;
    field.offset = offset;
    field.length = length;
    const std::size_t inBlock = offset < kHeaderBlockSize ? kHeaderBlockSize - offset : 0;
    field.copyable = length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), inBlock) : 0;
    return field;
}

// An entry's date and time, taken apart.
struct EntryStamp {
    std::int16_t month = 0, day = 0, year = 1980;
    std::int16_t hour = 0, minute = 0, second = 0;
};

// Takes DOS date and time words apart. No range check: a month of 0 or 13, or
// a second of 62, passes through as stored.
EntryStamp StampFromDosWords(std::uint16_t dateWord, std::uint16_t timeWord);

// Breaks a Unix time (seconds since 1970, UTC) down in UTC, to the second.
// Later writers (LZH level 2, arj on Unix) store one in place of the DOS words.
EntryStamp StampFromUnixTime(std::uint32_t seconds);

// Read access to the open archive, for the rules that need more than the
// header block (a ZIP entry whose sizes follow its data, the extended
// headers, indexes and comments). Reads go through the reader's own file,
// buffered as the walk's own reads are.
struct ArchiveFile {
    // The reader's file, for the functions below; null when there is none
    // (the archive was closed): every read then brings nothing.
    void* handle;
    // The file's size in bytes, the bound of every search; asked only when
    // needed, since it costs a system call.
    std::int64_t (*sizeOf)(void* handle);
    // Reads up to buffer.size() bytes at the 0-based `offset` into `buffer`;
    // returns how many came (0 at or past the end, or on a failed read).
    std::size_t (*readAt)(void* handle, std::int64_t offset, std::string& buffer);
    // Hints for slow devices (null where there is no file to hint about).
    bool (*isCached)(void* handle, std::int64_t offset, std::int64_t length) = nullptr;
    void (*announceRead)(void* handle, std::int64_t offset, std::int64_t length) = nullptr;
    void (*announceRandomReads)(void* handle) = nullptr;
    // Member data: up to `size` bytes at the 0-based `offset` straight into
    // `into`, past the walk's window and without moving its position;
    // returns how many came (0 at the end), or -1 for a failed read.
    std::int64_t (*readData)(void* handle, std::int64_t offset, unsigned char* into, std::size_t size) = nullptr;
    // Source::OpenSibling of the file: the other volumes of a set its
    // headers name (null where the file has no folder).
    std::shared_ptr<const Source> (*openSibling)(void* handle, const std::string& name, std::int16_t& status) = nullptr;
    // Where the walk's archive starts in the file (0-based), for the kinds
    // whose entries need their archive's header to be stepped over (CAB).
    std::int64_t archiveStart = 0;
};

// The header block at the 0-based `offset`, and how many bytes came. Past
// the end of the file it holds blanks, as the walk's own blocks do (never
// 0, which a size field would read as the end of a chain).
inline HeaderBlock BlockAt(const ArchiveFile& file, std::int64_t offset, std::size_t& bytesRead) {
    std::string text(kHeaderBlockSize, ' ');
    bytesRead = file.readAt(file.handle, offset, text);
    HeaderBlock block;
    std::memcpy(block.data(), text.data(), kHeaderBlockSize);
    return block;
}

// 64-bit sizes that settleEntry found beyond the header block (a Zip64
// extra block, a Zip64 data descriptor), for the entry's description.
struct LargeSizes {
    bool known = false;
    std::uint64_t originalSize = 0;
    std::uint64_t storedSize = 0;
    // Fields (EntryField bits) the header leaves to a data descriptor that
    // was not found: the header's own values are placeholders.
    std::uint16_t missing = 0;
    // A ZIP local header's Zip64 extra block, where settleEntry read the
    // extra field for it (the description takes it from here): whether
    // there is one, and the sizes with the 64-bit values it gives in place
    // of the 32-bit fields.
    bool zip64Read = false;
    bool zip64Present = false;
    std::uint64_t zip64OriginalSize = 0;
    std::uint64_t zip64StoredSize = 0;
};

// What a kind's describe rule gets: the entry's header block as the walk
// settled it, where the header starts, read access to the file (its handle
// is null after CloseArchive: every read then brings nothing, and the rule
// describes what the block holds), and the sizes settleEntry found.
struct EntryContext {
    const HeaderBlock& block;
    std::int64_t position;  // 1-based
    const ArchiveFile& file;
    const LargeSizes& largeSizes;
    // The bytes of the block that came from the file: fewer than the block's
    // size where the file ends within it (the rest are blanks, not header).
    std::size_t blockBytes = kHeaderBlockSize;
    // Where the walk's archive starts (0-based), for the kinds whose archive
    // header holds what an entry's does not (ACE's and SQZ's host); -1 where
    // the entry is described apart from a walk.
    std::int64_t archiveStart = -1;

    // Whether the file holds the header's bytes [offset, offset + length),
    // for a field that lies within the block: false where the file ends
    // inside the block before the field's end.
    bool Holds(std::size_t offset, std::size_t length) const {
        if (blockBytes >= kHeaderBlockSize) return true;
        return offset <= blockBytes && length <= blockBytes - offset;
    }

    // Whether the file ends before the header's byte `wanted` (0-based, from
    // the header's first), where reads through the block and the file
    // brought `got` bytes of it. A closed file brings only the block: there
    // a whole block tells nothing of what lies past it, and the description
    // holds what the block holds.
    bool EndsBefore(std::size_t wanted, std::size_t got) const {
        return got < wanted && (file.handle != nullptr || blockBytes < kHeaderBlockSize);
    }

    // `length` bytes of the header from `offset`: from the block where the
    // file's bytes in it hold them, else from the file; fewer at the end of
    // the file, and only the block's part once the file is closed.
    std::string Slice(std::size_t offset, std::size_t length) const {
        const std::size_t valid = std::min(blockBytes, kHeaderBlockSize);
        const auto* bytes = reinterpret_cast<const char*>(block.data());
        if (offset <= valid && length <= valid - offset) return std::string(bytes + offset, length);
        if (offset >= valid) return HeaderBytes(offset, length);
        std::string slice = HeaderBytes(offset, length);
        // Closed: what the block holds.
        return slice.empty() ? std::string(bytes + offset, valid - offset) : slice;
    }

    // The same bytes as Slice and HeaderBytes, without a copy where the
    // block holds them (most headers): a view of the block, else of
    // `spill`, which then holds what was read. Valid while both are.
    std::string_view SliceView(std::size_t offset, std::size_t length, std::string& spill) const {
        if (BlockHolds(offset, length)) return {reinterpret_cast<const char*>(block.data()) + offset, length};
        spill = Slice(offset, length);
        return spill;
    }
    std::string_view HeaderView(std::size_t offset, std::size_t length, std::string& spill) const {
        // A closed file brings nothing, whatever the block holds.
        if (file.handle != nullptr && BlockHolds(offset, length)) {
            return {reinterpret_cast<const char*>(block.data()) + offset, length};
        }
        spill = HeaderBytes(offset, length);
        return spill;
    }
    // The file's bytes in the block, from the header's first.
    std::string_view BlockView() const {
        return {reinterpret_cast<const char*>(block.data()), std::min(blockBytes, kHeaderBlockSize)};
    }
    // Whether the file's bytes in the block hold `length` bytes from `offset`.
    bool BlockHolds(std::size_t offset, std::size_t length) const {
        const std::size_t valid = std::min(blockBytes, kHeaderBlockSize);
        return offset <= valid && length <= valid - offset;
    }

    // Reads `length` bytes of the entry's header from `offset` (0-based,
    // from the header's first byte); fewer at the end of the file, none when
    // the file is closed.
    std::string HeaderBytes(std::size_t offset, std::size_t length) const {
        std::string bytes(length, '\0');
        const std::size_t got = length == 0 ? 0 : file.readAt(file.handle, position - 1 + static_cast<std::int64_t>(offset), bytes);
        bytes.resize(got);
        return bytes;
    }
};

// Whether a name is well-formed UTF-8 (shared/utf8.h).
using shared::IsValidUtf8;

// Whether any byte is 80h or above (a name that is not plain ASCII).
// Eight bytes a step: asked of every name a description gives.
inline bool HasNonAsciiByte(const std::string& bytes) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (std::uint64_t eight = 0; bytes.size() - i >= 8; i += 8) {
        std::memcpy(&eight, bytes.data() + i, 8);
        if ((eight & kHighBits) != 0) return true;
    }
    for (; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80) return true;
    }
    return false;
}

// DOS writers separate path components with "\"; paths are shown with "/".
// Most names hold none: memchr looks for one faster than a replace walks.
inline void UseForwardSlashes(std::string& path) {
    if (path.empty() || std::memchr(path.data(), '\\', path.size()) == nullptr) return;
    std::replace(path.begin(), path.end(), '\\', '/');
}

// Where an entry's data lies and how it is stored, for the data path
// (ReadEntryData): the kind's dataPlace rule fills it from the header.
struct DataPlace {
    // The kind found where the data starts; false: `problem` says why not.
    bool found = false;
    std::string problem;
    std::int64_t offset = -1;  // 0-based, the data's first byte
    // The method as the header stores it: a number, or (LZH) the
    // five-byte identifier with number -1.
    std::int32_t method = -1;
    std::string lzhId;
    unsigned flags = 0;  // a header's general-purpose flags where a method reads them (ZIP)
    // The header says the member is continued from or into another volume.
    bool split = false;
    // Each volume's part of a split member is a whole stream with its own
    // size and check value (ARJ): the part is tested where it lies.
    bool partIsWhole = false;
    // The kind's library follows a split member into the other volumes,
    // which it opens itself (CAB): the member is tested where it begins.
    bool readAcrossVolumes = false;
    // The kind's data is not decoded here (`problem`, when set, says why).
    bool notDecoded = false;
    // The header gives no original size (a squeezed file): the data is
    // decoded up to its own end, within a bound.
    bool sizeUnknown = false;
    // The kind's data is decoded through a well-kept library (the rules'
    // libraryData), not by a decoder of the methods' table.
    bool throughLibrary = false;
};

// What a kind whose data a library decodes keeps from one entry's read to
// the next of the same walk (the library's place in the archive), so that a
// walk through the members reads the archive once. Dropped when the walk
// opens another archive or closes.
class LibrarySession {
public:
    virtual ~LibrarySession() = default;
};

// The walk's part in a library's read: where the archive starts (0-based)
// and the walk's session, which the kind's libraryData makes and keeps.
struct LibraryContext {
    std::int64_t archiveStart = 0;
    std::unique_ptr<LibrarySession>* session = nullptr;
};

// A comment's bytes as the reader keeps them: at most kMostCommentBytes.
inline void SetComment(CommentText& comment, const std::string& bytes, bool isUtf8) {
    comment.cut = bytes.size() > kMostCommentBytes;
    comment.isUtf8 = isUtf8;
    // Asked for every entry of a listing, and most have no comment: emptied
    // without the cost of a copy.
    if (bytes.empty()) {
        comment.bytes.clear();
        return;
    }
    comment.bytes.assign(bytes, 0, std::min(bytes.size(), kMostCommentBytes));
}

// What a walk opened to check itself (OpenArchiveAt) learns about the
// archive: nothing wrong, or damage at a byte, in words.
struct Finding {
    bool damaged = false;
    std::int64_t offset = -1;  // 0-based
    std::string problem;
    // Not damage: what follows cannot be read (headers encrypted), at `offset`.
    bool unreadable = false;
    // classifyEnd: the volume's number where the headers tell it (first: 1).
    std::int64_t volume = 0;
    // The problem names an entry whose name is in code page 437.
    bool problemIsDosText = false;
    // classifyEnd, at the kind's proper end: the 0-based offset just past
    // the archive's last byte (what follows is no part of it), or -1.
    std::int64_t archiveEnd = -1;
    // classifyEnd: bytes between entries that no entry claims, where an
    // index (the ZIP central directory) shows intact entries on both sides.
    std::uint64_t gapBytes = 0;
    // classifyEnd: one volume of a multi-volume set whose headers do not
    // number the volumes (ARJ).
    bool inVolumeSet = false;
    // classifyEnd: the set's first volume's file name (ArchiveVerdict).
    std::string firstVolumeName;
};

inline Finding Damage(std::int64_t offset, std::string problem) {
    Finding finding;
    finding.damaged = true;
    finding.offset = offset;
    finding.problem = std::move(problem);
    return finding;
}

// Headers that cannot be read without a password.
inline Finding Unreadable(std::int64_t offset, std::string problem) {
    Finding finding;
    finding.unreadable = true;
    finding.offset = offset;
    finding.problem = std::move(problem);
    return finding;
}

// Where a walk that checks itself stopped: the header read there did not
// pass the step test (or, for a directory, closed the chain, or brought
// nothing).
struct EndContext {
    const HeaderBlock& block;  // as read; blanks where the read brought nothing
    std::size_t bytesRead;     // 0: the read met the end of the file
    std::int64_t position;     // 1-based position of that read
    std::int64_t archiveStart;  // 0-based offset where the archive starts in the file
    std::int64_t fileSize;
    std::uint64_t headersPassed;  // headers the walk stood on, named or not
    const ArchiveFile& file;
};

// What an archive says about its entries apart from their own headers (the
// ZIP central directory). A walk that checks itself holds each header it
// stands on to it, and it names the entries the walk did not reach.
class ArchiveIndex {
public:
    virtual ~ArchiveIndex() = default;
    // The header the walk stands on, as settled; `stepCorrection` is what
    // settleEntry gave (the bytes its step passes beyond what the header
    // block gives, or kNoNextStep). Damage is written to `finding`, which is
    // left alone otherwise (no Finding to make and drop for every entry).
    virtual void CheckEntry(const EntryContext& entry, std::int64_t stepCorrection, Finding& finding) = 0;
    // Once the walk has ended: the verdict in place of the kind's
    // classifyEnd, with the index held to what the walk met. Afterwards the
    // entries the walk did not reach are settled.
    virtual Finding ClassifyEnd(const EndContext& end) = 0;
    // The entries it names that the walk did not reach, in the index's order.
    virtual std::size_t UnreachedCount() const = 0;
    // Unreached entry `i`'s name as the index holds it (empty: none).
    virtual std::string UnreachedName(std::size_t i) const = 0;
    // Unreached entry `i` described from the index; `info` comes reset.
    virtual void DescribeUnreached(std::size_t i, EntryInfo& info) const = 0;
    // The comment of the entry whose header CheckEntry met last, as the
    // index lists it (none where it lists no such entry); false where the
    // index keeps no comments and the kind's own rule must read them.
    virtual bool EntryComment(CommentText& /*comment*/) const { return false; }
    // The entry the walk stands on at `position`, described from its own
    // header, completed with what only the index holds of it (ZIP: the host
    // and the attributes), where CheckEntry met its header last.
    virtual void CompleteEntry(std::int64_t /*position*/, EntryInfo& /*info*/) const {}
    // Unreached entry `i`'s comment; `comment` comes empty.
    virtual void UnreachedComment(std::size_t /*i*/, CommentText& /*comment*/) const {}
    // Where unreached entry `i`'s data lies (the header it names read for
    // it), and the 0-based offset of that header.
    virtual DataPlace UnreachedPlace(std::size_t i, std::int64_t& headerAt) const = 0;
};

// A kind whose archives a well-kept library walks itself (7z, tar, cpio,
// and files compressed whole): the library reads the headers, and the walk
// asks it for one entry after another. It reads the archive through the
// walk's file, which outlives it.
class LibraryWalk {
public:
    virtual ~LibraryWalk() = default;
    // Steps onto the next entry and describes it into `info` (which comes
    // reset): true; false once the walk has ended, with `ending` telling
    // how (not damaged and not unreadable: at the archive's proper end).
    virtual bool Next(EntryInfo& info, Finding& ending) = 0;
    // The data of the entry the walk stands on, read through the library,
    // whose own checks (a CRC, a stream's end) decide the verdict.
    virtual void ReadData(DataSink* sink, EntryDataResult& result) = 0;
};

// XMODEM pads the last block of every file it sends to 128 bytes with 1Ah.
constexpr std::size_t kXmodemBlockSize = 128;
constexpr unsigned char kXmodemPadding = 0x1A;

// Whether the `count` bytes at `bytes` are XMODEM padding: 1 to 127 bytes of 1Ah.
inline bool IsXmodemPadding(const unsigned char* bytes, std::size_t count) {
    if (count == 0 || count >= kXmodemBlockSize) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != kXmodemPadding) return false;
    }
    return true;
}

// Whether a walk that checks itself stopped where only XMODEM padding is
// left: for a kind whose archive may end with the file (at a header
// boundary), the padding ends it just as well.
inline bool EndsInXmodemPadding(const EndContext& end) {
    const std::int64_t left = end.fileSize - (end.position - 1);
    return left > 0 && end.bytesRead == static_cast<std::uint64_t>(left) && IsXmodemPadding(end.block.data(), end.bytesRead);
}

// What settleEntry returns for an entry whose end could not be found: the
// walk ends with kStatusUnusable at the next step.
constexpr std::int64_t kNoNextStep = INT64_MIN;

// The last 1-based position a walk may step to (2^60): far beyond any file,
// and far enough below the 64-bit limit that adding a 32-bit or a bounded
// 64-bit size to a position cannot overflow.
constexpr std::int64_t kLastPosition = std::int64_t{1} << 60;

using BlockTest = bool (*)(const HeaderBlock& block);

// How a kind's entries are found.
enum class WalkShape {
    // Each entry's header is followed by its data and then the next header;
    // every header the walk steps onto must pass the step test (ZIP, LZH,
    // ARC, ARJ). The first header is the start of the file.
    kHeaderChain,
    // The opening header points at a chain of directory entries, each of
    // which points at the next; one that closes the chain ends the walk, and
    // a directory entry has no test of its own (ZOO).
    kDirectory,
};

// What one kind's headers look like. Built by name with RulesBuilder, so
// that no slot is filled by its position.
struct FormatRules {
    ArchiveKind kind = KindNone;
    // Upper case, no "."; unused ones null. A kind without one (RAR) is
    // reached through recognition by content only.
    std::array<const char*, 2> extensions = {nullptr, nullptr};
    // Other extensions its files carry, which OpenArchive does not probe
    // (LZH's .LHA, RAR's .RAR): they name the kind to recognition and to
    // commands all the same.
    std::array<const char*, 2> otherExtensions = {nullptr, nullptr};
    // How commands name the kind (KindFacts).
    const char* jsonName = nullptr;
    const char* displayName = nullptr;
    // Kinds bid for the start of a file in ascending order of this number:
    // those whose first header carries a checksum first, their bid being the
    // surest; RAR's seven marker bytes are as sure a bid.
    int recognitionPriority = 0;
    WalkShape shape = WalkShape::kHeaderChain;

    // The test of the archive's first block (for a directory: the opening header).
    BlockTest passesOpeningTest = nullptr;
    // kHeaderChain: the test of every header the walk steps onto.
    BlockTest passesStepTest = nullptr;
    // kDirectory: the 0-based file offset of the first directory entry.
    std::int64_t (*firstEntryOffset)(const HeaderBlock& openingHeader) = nullptr;
    // kDirectory: the directory entry that closes the chain.
    BlockTest isEndMarker = nullptr;

    // Where the next header starts, for the entry at 1-based `position`.
    // Computed in 64 bits; the walk checks that it moves forward and fits.
    std::int64_t (*nextPosition)(std::int64_t position, const HeaderBlock& block) = nullptr;

    // The name; rules that assemble it write it into `scratch`.
    NameField (*entryName)(const HeaderBlock& block, NameScratch& scratch) = nullptr;

    // The entry's details.
    void (*sizes)(const HeaderBlock& block, std::int32_t& originalSize, std::int32_t& storedSize) = nullptr;
    EntryStamp (*stamp)(const HeaderBlock& block) = nullptr;
    // Receives `label` as 12 blanks; replaces it with the kind's label, or
    // leaves it so for a method that has none.
    void (*methodLabel)(const HeaderBlock& block, std::string& label) = nullptr;
    // The check value as stored, 16 or 32 bits wide.
    std::uint32_t (*checkValue)(const HeaderBlock& block) = nullptr;
    bool checkValueIs16Bits = false;
    // How the members' data is checked against that value.
    CheckAlgorithm check = kNoCheck;
    // The kind's methods, and what each is called (labels, records' names)
    // and decoded by. None: every member's data is "not checked".
    const MethodRow* methods = nullptr;
    std::size_t methodCount = 0;
    // Where a kind's data is located but not decoded here (dataPlace sets
    // DataPlace::notDecoded): the words of its "not checked".
    const char* dataNotDecoded = nullptr;
    // Optional: the data of an entry whose DataPlace says throughLibrary,
    // decoded and checked through a library, for the 0-based header at
    // `headerAt`; `info` and `place` as describe and dataPlace gave them.
    void (*libraryData)(const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                        const DataPlace& place, LibraryContext& library, DataSink* sink,
                        EntryDataResult& result) = nullptr;

    // Set for a kind the library walks (LibraryWalk): its walk over the
    // archive from the 0-based `archiveStart`. Such a kind needs only its
    // names, its recognition (the opening test, and checkHeader for the
    // first header) and this; the block rules stay unset, and the
    // operations that read the header block describe the library's entry.
    std::unique_ptr<LibraryWalk> (*libraryWalk)(const ArchiveFile& file, std::int64_t archiveStart) = nullptr;

    // Optional. Called when the walk stands on an entry that passed its
    // test, at 1-based `position`, before the state is saved: may complete
    // the header block from the file, and returns the step's correction: the
    // bytes the step must pass over beyond what nextPosition gives (a data
    // descriptor; a Zip64 size, against the 32-bit field nextPosition reads
    // as -1), or kNoNextStep. The walk puts the file back at `position`
    // afterwards.
    std::int64_t (*settleEntry)(std::int64_t position, HeaderBlock& block, const ArchiveFile& file,
                                LargeSizes& largeSizes) = nullptr;
    // Whether the walk stopped at the kind's proper end (its end marker, the
    // end of the file at a header boundary, a ZIP central directory that
    // the end record places there); a damage finding otherwise.
    Finding (*classifyEnd)(const EndContext& end) = nullptr;
    // Optional: the header the walk stands on checked whole (its CRC or
    // checksum), for a walk that checks itself.
    Finding (*checkHeader)(const EntryContext& entry) = nullptr;
    // Recognition by content. Whether a header of this kind may start at
    // `at` of `size` bytes (the signature alone: a candidate must still pass
    // the opening test, the header check and, after a program, a walk to
    // the proper end). Null: the kind is only recognised at the file's start.
    bool (*signatureAt)(const unsigned char* bytes, std::size_t size, std::size_t at) = nullptr;
    // Optional: whether the file is an archive of this kind with no entry
    // (`nameSaysSo`: the file's extension names the kind, for an empty
    // archive whose bytes alone say too little).
    bool (*isEmptyArchive)(const HeaderBlock& block, std::size_t bytesRead, std::int64_t fileSize,
                           bool nameSaysSo) = nullptr;
    // Optional, a hint: reads where the walk will find its headers, ahead of
    // the walk, when the file is not in the system's cache (the ZIP central
    // directory knows every local header). Changes no result.
    void (*announceHeaders)(const ArchiveFile& file, std::int64_t fileSize) = nullptr;
    // Optional: whether a file that holds no readable archive looks like
    // this kind (LookAtFile); null: the kind's signature at the start (or,
    // without one, its opening test). May number a part of a split archive.
    bool (*looksLike)(const ArchiveFile& file, std::int64_t fileSize, const HeaderBlock& first, std::size_t bytesRead,
                      FileLook& look) = nullptr;
    // Optional: where the archive starts according to its index (the ZIP
    // end record and central directory), when the index checks out whole;
    // or -1. An archive found so is taken whatever precedes it.
    std::int64_t (*startFromIndex)(const ArchiveFile& file, std::int64_t fileSize) = nullptr;
    // Optional: the archive's index, for a walk that checks itself from the
    // 0-based `archiveStart`; null where there is none to read.
    std::shared_ptr<ArchiveIndex> (*openIndex)(const ArchiveFile& file, std::int64_t archiveStart,
                                               std::int64_t fileSize) = nullptr;
    // Optional: the 0-based offset just past the last byte the entry uses
    // beyond its header (data or a comment kept elsewhere), or -1; for the
    // archive's end where that is not the end of its last header (ZOO).
    std::int64_t (*entryExtent)(const EntryContext& entry) = nullptr;
    // The entry described in full (GetEntryInfo); `info` comes reset.
    void (*describe)(const EntryContext& entry, EntryInfo& info) = nullptr;
    // Optional: whether the entry's name is UTF-8 rather than code page 437.
    BlockTest nameIsUtf8 = nullptr;
    // Where the entry's data lies (`info` as describe gave it). Null: the
    // kind's data is not located.
    DataPlace (*dataPlace)(const EntryContext& entry, const EntryInfo& info) = nullptr;
    // Optional: whether the header the walk stands on is an entry that
    // today's tools list, whether or not the block names it (an ARJ
    // directory header, an LZH header whose name lies in extended headers
    // that do not parse). Null: the entries are the headers with a name.
    BlockTest isEntry = nullptr;
    // Optional: whether the header marks its member deleted, an entry that
    // a walk with kEveryEntryAndDeleted stops on too.
    BlockTest isDeleted = nullptr;
    // Optional: the archive's own comment; `start` is where the archive
    // starts (0-based).
    void (*archiveComment)(const ArchiveFile& file, std::int64_t start, std::int64_t fileSize,
                           CommentText& comment) = nullptr;
    // Optional: the entry's comment, from its header.
    void (*entryComment)(const EntryContext& entry, CommentText& comment) = nullptr;
    // Optional, for kinds that keep entry comments apart from the headers
    // (ZIP's central directory): every entry's comment at once, with the
    // 0-based offset of the entry's header; entries without one left out.
    void (*directoryComments)(const ArchiveFile& file, std::int64_t start, std::int64_t fileSize,
                              std::vector<std::pair<std::int64_t, CommentText>>& comments) = nullptr;
};

// Fills a FormatRules slot by slot, by name, at compile time. Build() refuses
// (as a compile error, in a constant expression) rules that lack a slot their
// walk shape or the detail operations need.
class RulesBuilder {
public:
    constexpr explicit RulesBuilder(ArchiveKind kind) { rules_.kind = kind; }

    constexpr RulesBuilder& Extensions(const char* first, const char* second = nullptr) {
        rules_.extensions = {first, second};
        return *this;
    }
    constexpr RulesBuilder& OtherExtensions(const char* first, const char* second = nullptr) {
        rules_.otherExtensions = {first, second};
        return *this;
    }
    constexpr RulesBuilder& Names(const char* jsonName, const char* displayName) {
        rules_.jsonName = jsonName;
        rules_.displayName = displayName;
        return *this;
    }
    constexpr RulesBuilder& RecognitionPriority(int priority) {
        rules_.recognitionPriority = priority;
        return *this;
    }
    constexpr RulesBuilder& HeaderChain(BlockTest openingTest, BlockTest stepTest) {
        rules_.shape = WalkShape::kHeaderChain;
        rules_.passesOpeningTest = openingTest;
        rules_.passesStepTest = stepTest;
        return *this;
    }
    constexpr RulesBuilder& Directory(BlockTest openingTest,
                                      std::int64_t (*firstEntryOffset)(const HeaderBlock& openingHeader),
                                      BlockTest isEndMarker) {
        rules_.shape = WalkShape::kDirectory;
        rules_.passesOpeningTest = openingTest;
        rules_.firstEntryOffset = firstEntryOffset;
        rules_.isEndMarker = isEndMarker;
        return *this;
    }
    constexpr RulesBuilder& NextPosition(std::int64_t (*rule)(std::int64_t position, const HeaderBlock& block)) {
        rules_.nextPosition = rule;
        return *this;
    }
    constexpr RulesBuilder& EntryName(NameField (*rule)(const HeaderBlock& block, NameScratch& scratch)) {
        rules_.entryName = rule;
        return *this;
    }
    constexpr RulesBuilder& Sizes(void (*rule)(const HeaderBlock& block, std::int32_t& originalSize,
                                               std::int32_t& storedSize)) {
        rules_.sizes = rule;
        return *this;
    }
    constexpr RulesBuilder& Stamp(EntryStamp (*rule)(const HeaderBlock& block)) {
        rules_.stamp = rule;
        return *this;
    }
    constexpr RulesBuilder& MethodLabel(void (*rule)(const HeaderBlock& block, std::string& label)) {
        rules_.methodLabel = rule;
        return *this;
    }
    // The check value as the header block holds it, and how the data is
    // checked against it.
    constexpr RulesBuilder& CheckValue(std::uint32_t (*rule)(const HeaderBlock& block), CheckAlgorithm algorithm) {
        rules_.checkValue = rule;
        rules_.checkValueIs16Bits = algorithm.bits == 16;
        rules_.check = algorithm;
        return *this;
    }
    template <std::size_t N>
    constexpr RulesBuilder& Methods(const MethodRow (&rows)[N]) {
        rules_.methods = rows;
        rules_.methodCount = N;
        return *this;
    }
    constexpr RulesBuilder& DataNotDecoded(const char* words) {
        rules_.dataNotDecoded = words;
        return *this;
    }
    constexpr RulesBuilder& LibraryData(void (*rule)(const ArchiveFile& file, std::int64_t headerAt,
                                                     const EntryInfo& info, const DataPlace& place,
                                                     LibraryContext& library, DataSink* sink,
                                                     EntryDataResult& result)) {
        rules_.libraryData = rule;
        return *this;
    }
    // A kind the library walks: `openingTest` and `checkFirst` recognise
    // it, `walk` opens its walk.
    constexpr RulesBuilder& WalkedByLibrary(BlockTest openingTest, Finding (*checkFirst)(const EntryContext& entry),
                                            std::unique_ptr<LibraryWalk> (*walk)(const ArchiveFile& file,
                                                                                 std::int64_t archiveStart)) {
        rules_.passesOpeningTest = openingTest;
        rules_.checkHeader = checkFirst;
        rules_.libraryWalk = walk;
        return *this;
    }
    constexpr RulesBuilder& SettleEntry(std::int64_t (*rule)(std::int64_t position, HeaderBlock& block,
                                                             const ArchiveFile& file, LargeSizes& largeSizes)) {
        rules_.settleEntry = rule;
        return *this;
    }
    constexpr RulesBuilder& ClassifyEnd(Finding (*rule)(const EndContext& end)) {
        rules_.classifyEnd = rule;
        return *this;
    }
    constexpr RulesBuilder& CheckHeader(Finding (*rule)(const EntryContext& entry)) {
        rules_.checkHeader = rule;
        return *this;
    }
    constexpr RulesBuilder& SignatureAt(bool (*rule)(const unsigned char* bytes, std::size_t size, std::size_t at)) {
        rules_.signatureAt = rule;
        return *this;
    }
    constexpr RulesBuilder& IsEmptyArchive(bool (*rule)(const HeaderBlock& block, std::size_t bytesRead,
                                                        std::int64_t fileSize, bool nameSaysSo)) {
        rules_.isEmptyArchive = rule;
        return *this;
    }
    constexpr RulesBuilder& AnnounceHeaders(void (*rule)(const ArchiveFile& file, std::int64_t fileSize)) {
        rules_.announceHeaders = rule;
        return *this;
    }
    constexpr RulesBuilder& StartFromIndex(std::int64_t (*rule)(const ArchiveFile& file, std::int64_t fileSize)) {
        rules_.startFromIndex = rule;
        return *this;
    }
    constexpr RulesBuilder& OpenIndex(std::shared_ptr<ArchiveIndex> (*rule)(const ArchiveFile& file,
                                                                            std::int64_t archiveStart,
                                                                            std::int64_t fileSize)) {
        rules_.openIndex = rule;
        return *this;
    }
    constexpr RulesBuilder& EntryExtent(std::int64_t (*rule)(const EntryContext& entry)) {
        rules_.entryExtent = rule;
        return *this;
    }
    constexpr RulesBuilder& LooksLike(bool (*rule)(const ArchiveFile& file, std::int64_t fileSize,
                                                   const HeaderBlock& first, std::size_t bytesRead, FileLook& look)) {
        rules_.looksLike = rule;
        return *this;
    }
    constexpr RulesBuilder& Describe(void (*rule)(const EntryContext& entry, EntryInfo& info)) {
        rules_.describe = rule;
        return *this;
    }
    constexpr RulesBuilder& NameIsUtf8(BlockTest rule) {
        rules_.nameIsUtf8 = rule;
        return *this;
    }
    constexpr RulesBuilder& IsEntry(BlockTest rule) {
        rules_.isEntry = rule;
        return *this;
    }
    constexpr RulesBuilder& IsDeleted(BlockTest rule) {
        rules_.isDeleted = rule;
        return *this;
    }

    constexpr RulesBuilder& DataPlaceRule(DataPlace (*rule)(const EntryContext& entry, const EntryInfo& info)) {
        rules_.dataPlace = rule;
        return *this;
    }

    constexpr RulesBuilder& ArchiveComment(void (*rule)(const ArchiveFile& file, std::int64_t start,
                                                        std::int64_t fileSize, CommentText& comment)) {
        rules_.archiveComment = rule;
        return *this;
    }
    constexpr RulesBuilder& EntryComment(void (*rule)(const EntryContext& entry, CommentText& comment)) {
        rules_.entryComment = rule;
        return *this;
    }
    constexpr RulesBuilder& DirectoryComments(
        void (*rule)(const ArchiveFile& file, std::int64_t start, std::int64_t fileSize,
                     std::vector<std::pair<std::int64_t, CommentText>>& comments)) {
        rules_.directoryComments = rule;
        return *this;
    }

    constexpr FormatRules Build() const {
        const bool walkable = rules_.shape == WalkShape::kHeaderChain
                                  ? rules_.passesStepTest != nullptr
                                  : rules_.firstEntryOffset != nullptr && rules_.isEndMarker != nullptr;
        // A kind beyond kKindCount: the enum grew and kKindCount did not.
        if (rules_.kind <= KindNone || static_cast<std::size_t>(rules_.kind) > kKindCount) {
            throw "a kind beyond kKindCount";
        }
        if (rules_.jsonName == nullptr || rules_.displayName == nullptr || rules_.recognitionPriority <= 0 ||
            rules_.passesOpeningTest == nullptr) {
            throw "incomplete format rules";
        }
        if (rules_.libraryWalk != nullptr) return rules_;
        if (!walkable || rules_.nextPosition == nullptr || rules_.entryName == nullptr || rules_.sizes == nullptr ||
            rules_.stamp == nullptr || rules_.checkValue == nullptr ||
            rules_.describe == nullptr || rules_.classifyEnd == nullptr) {
            throw "incomplete format rules";
        }
        return rules_;
    }

private:
    FormatRules rules_;
};

// A field of `info` whose bytes the file does not hold: marked unknown
// (DescribeHeldFields then clears it), when `lacking`.
inline void MarkUnknown(EntryInfo& info, std::uint16_t fields, bool lacking = true) {
    if (lacking) info.unknownFields = static_cast<std::uint16_t>(info.unknownFields | fields);
}

// Clears every field `info` marks unknown.
void ForgetUnknownFields(EntryInfo& info);

// The entry described by the kind's rule, with every field the file does not
// hold cleared: no value made of bytes past the end of the file stays.
// The data's length is its stored size, where that is known (and below
// 2^63, the most a file can hold).
inline void DescribeHeldFields(const FormatRules& rules, const EntryContext& entry, EntryInfo& info) {
    rules.describe(entry, info);
    if (info.unknownFields != 0) ForgetUnknownFields(info);
    if (info.Knows(kFieldStoredSize) && info.storedSize <= static_cast<std::uint64_t>(INT64_MAX)) {
        info.dataLength = static_cast<std::int64_t>(info.storedSize);
    }
}

// The description of what the header block alone tells, through the kind's
// block rules: the name as far as the block holds it, the 32-bit sizes, the
// check value, the method label without its trailing blanks. RAR's describe
// rule starts from it and adds what the whole header says; the other kinds'
// read their headers' fields themselves.
void DescribeFromBlock(const FormatRules& rules, const HeaderBlock& block, EntryInfo& info);

// A name or a method's label, set for every entry (shared/settext.h).
using shared::SetText;

// The entry's whole name as the header block holds it, into `name`: the
// bytes the name rule gives, cut to the reported length (a ZOO name field
// without NUL: its 13 bytes).
void AssignBlockName(const FormatRules& rules, const HeaderBlock& block, std::string& name);

// Every kind's rules, defined in its own file (src/reader/<kind>.cpp) and
// listed by ARCHIVES_FOR_EACH_KIND (archives.h), in the order OpenArchive
// probes their extensions.
#define ARCHIVES_DECLARE_RULES(name, number) extern const FormatRules k##name##Rules;
ARCHIVES_FOR_EACH_KIND(ARCHIVES_DECLARE_RULES)
#undef ARCHIVES_DECLARE_RULES

#define ARCHIVES_RULES_ADDRESS(name, number) &k##name##Rules,
inline constexpr const FormatRules* kAllFormats[] = {ARCHIVES_FOR_EACH_KIND(ARCHIVES_RULES_ADDRESS)};
#undef ARCHIVES_RULES_ADDRESS

// Not a kind of its own: a split ZIP's central directory, walked from the
// set's last part (OpenSplitArchive), where the directory starts
// (ZipSplitDirectoryStart: -1 when the file is no such part).
extern const FormatRules kZipSplitRules;
std::int64_t ZipSplitDirectoryStart(const ArchiveFile& file, std::int64_t fileSize);

// The rules of `kind`, or null for KindNone and codes no kind has.
inline const FormatRules* RulesFor(std::int16_t kind) {
    for (const FormatRules* rules : kAllFormats) {
        if (rules->kind == kind) return rules;
    }
    return nullptr;
}

}  // namespace detail
}  // namespace archives
