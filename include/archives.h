// The archive directory reader: opens one ZIP, LZH, ARC/PAK, ZOO or ARJ
// archive at a time, walks its entry headers without decompressing anything,
// and describes the entry it stands on.
//
// Calling order: OpenArchive; while the status is kStatusOk, GetEntryName and
// the detail operations, then FindNextEntry; finally CloseArchive.
//
// The operations that walk work on the library's own reader, one walk at a
// time, from one thread at a time. For several archives open at once, or
// walks in several threads, each walk is an archives::Reader
// (archive_reader.h); IdentifyArchive, LookAtFile and ExamineArchive keep no
// walk and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archives {

// The kinds the library reads, one line each: the kind's name and its number,
// which it keeps for good (callers and records store it). The order is the
// order OpenArchive probes the kinds' extensions (.ZIP, .LZH, .ARC and .PAK,
// .ZOO, .ARJ); kinds without a probed extension, reached through recognition
// by content only (IdentifyArchive, OpenArchiveAt), follow. Each kind's rules
// live in src/reader/<name>.cpp as k<Name>Rules: this line and that file are
// all there is to adding a kind. The kinds from SevenZip on are walked by
// libarchive (src/reader/library_kinds.cpp), through Readers and
// OpenArchiveAt only: OpenArchive's DOS names never reach them. An ISO 9660
// image lists its files as entries; arcscan walks it as a folder.
#define ARCHIVES_FOR_EACH_KIND(KIND) \
    KIND(Zip, 3)                     \
    KIND(Lzh, 2)                     \
    KIND(Arc, 1)                     \
    KIND(Zoo, 4)                     \
    KIND(Arj, 5)                     \
    KIND(Rar, 6)                     \
    KIND(Ha, 7)                      \
    KIND(Ace, 8)                     \
    KIND(Sq, 9)                      \
    KIND(Sqz, 10)                    \
    KIND(Hyp, 11)                    \
    KIND(Uc2, 12)                    \
    KIND(Cab, 13)                    \
    KIND(SevenZip, 14)               \
    KIND(Tar, 15)                    \
    KIND(Gzip, 16)                   \
    KIND(Bzip2, 17)                  \
    KIND(Xz, 18)                     \
    KIND(Cpio, 19)                   \
    KIND(Iso9660, 20)

#define ARCHIVES_KIND_ENUMERATOR(name, number) Kind##name = number,
enum ArchiveKind : std::int16_t {
    KindNone = 0,
    ARCHIVES_FOR_EACH_KIND(ARCHIVES_KIND_ENUMERATOR)
};
#undef ARCHIVES_KIND_ENUMERATOR

// Status values written by OpenArchive and FindNextEntry. Any other positive
// value is the DOS error number from opening the archive or from reading a ZOO
// directory entry (see dossupport.h).
constexpr std::int16_t kStatusOk = 0;          // positioned on a matching entry
// Two names for one value, -1: a listing loop stops on any status but 0, so
// the two ends never needed telling apart, and callers rely on the values as
// they are. A caller that must tell them apart knows whether it opened an
// archive.
constexpr std::int16_t kStatusEndOfZoo = -1;   // the end of a ZOO directory
constexpr std::int16_t kStatusNoArchive = -1;  // FindNextEntry found no open archive
constexpr std::int16_t kStatusUnusable = 9999; // not a usable archive or entry; the end of most walks

void OpenArchive(const std::string& archiveName, const std::string& pattern, std::int16_t& status);
void FindNextEntry(std::int16_t& status);
void CloseArchive();
void GetEntryName(std::string& name, std::int16_t& length);

// Details of the current entry. They read only the header the reader holds:
// after the walk ended or the archive was closed they still describe the last
// entry. Before any archive was read, the date is 0/0/1980, the time 0:0:0,
// the label 12 blanks, and the sizes and check values are left untouched.
void GetEntrySizes(std::int32_t& originalSize, std::int32_t& storedSize);
void GetEntryDate(std::int16_t& month, std::int16_t& day, std::int16_t& year);
void GetEntryTime(std::int16_t& hour, std::int16_t& minute, std::int16_t& second);
void GetEntryMethod(std::string& label);
// The 16-bit check value of an ARC, LZH or ZOO entry; 0 for the other kinds.
void GetEntryCrc16(std::int16_t& crc);
// Despite its name, the entry's check value whatever its width: the CRC-32 of
// a ZIP, ARJ or RAR entry, and the 16-bit CRC of an ARC, LZH or ZOO entry
// (0 to 65535).
void GetEntryCrc32(std::int32_t& crc);

// About the archive rather than the entry, for callers that explain a walk
// (which kind it read; why an archive would not open). The walk needs none of
// these.

// The kind of the archive the state record holds (KindNone before any).
void GetArchiveKind(std::int16_t& kind);

// What OpenArchive would make of `archiveName`, without walking and without
// touching the state record: the kind the name gets (upper-cased, default
// extensions probed; KindNone when its last three characters name no kind),
// and a status: kStatusOk when the file opens and begins as its kind must (for
// ZOO: and its first directory entry can be read); kStatusUnusable for a
// failed opening test, or for no kind when a file of that name exists; else
// the DOS error number of the open (2 for no kind and no file) or of a failed
// read, which OpenArchive itself reports as kStatusUnusable.
void ExamineArchive(const std::string& archiveName, std::int16_t& kind, std::int16_t& status);

// The current entry's whole name as its header block holds it: the bytes
// GetEntryName delivers into a buffer of any size, cut to the reported length
// (a ZOO name field without NUL: its 13 bytes). Unchanged before any archive.
void GetEntryFullName(std::string& name);

// Whether the current entry's name is UTF-8 (a ZIP entry with flag bit 11):
// -1 when it is, 0 for every other entry; left untouched before any archive
// was read. Other names are in code page 437.
void GetEntryNameIsUtf8(std::int16_t& isUtf8);

// ---------------------------------------------------------------------------
// The entry described in full, as today's tools see it. The detail
// operations above stay as the DOS lister read the 128-byte header block;
// this one reads the whole header from the file where it needs to (the file
// is put back where the walk left it) and tells what the header holds.

// How the header stores the entry's time.
enum class EntryTimeKind : std::int8_t {
    kNone = 0,  // no time: no archive read yet, or the header stores none (a RAR 5 entry may not)
    kDos = 1,   // DOS date and time words: local wall-clock time, no zone
    kUnix = 2,  // seconds since 1970-01-01 UTC
};

// The system the header says the entry was written on, where it names one.
enum class HostSystem : std::int8_t {
    kUnknown = 0,  // the header names none, or one not listed here
    kDos,
    kUnix,
    kWindows,  // Windows NTFS / VFAT
    kOs2,
    kMac,
    kAmiga,
    kOther,  // named by the header, but none of the above
};

// The parts of an entry's description, as bits of EntryInfo::unknownFields.
enum EntryField : std::uint16_t {
    kFieldPath = 1u << 0,          // path, pathIsUtf8, linkTarget
    kFieldOriginalSize = 1u << 1,
    kFieldStoredSize = 1u << 2,
    kFieldCheckValue = 1u << 3,
    kFieldTime = 1u << 4,          // timeKind, dosDate, dosTime, unixTime
    kFieldMethod = 1u << 5,
    kFieldAttributes = 1u << 6,    // isDirectory, isEncrypted, host, splitBefore, splitAfter, volume,
                                   // the DOS attributes and the Unix mode
};

// A DOS date and time (EntryInfo's dosDate and dosTime) taken apart.
// The fields as stored, with no range check: a month of 0 or 13, or a
// second of 62, passes through.
struct DosStamp {
    int year = 1980, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
};

// date: bits 15-9 years since 1980, 8-5 month, 4-0 day; time: bits 15-11
// hour, 10-5 minute, 4-0 seconds / 2.
constexpr DosStamp DecodeDosStamp(std::uint16_t date, std::uint16_t time) {
    DosStamp stamp;
    stamp.year = (date >> 9) + 1980;
    stamp.month = (date >> 5) & 0x0F;
    stamp.day = date & 0x1F;
    stamp.hour = time >> 11;
    stamp.minute = (time >> 5) & 0x3F;
    stamp.second = (time & 0x1F) * 2;
    return stamp;
}

// (A field added here is also reset by GetEntryInfo, in ResetEntryInfo.)
struct EntryInfo {
    // The whole path, whatever its length, with "/" between components (for
    // "\" in DOS-written names and FFh in LZH directory headers).
    std::string path;
    // UTF-8 when the header says so (ZIP flag bit 11 or a Unicode path extra
    // block) or was written on a system that writes UTF-8 and the bytes are
    // valid UTF-8; otherwise code page 437.
    bool pathIsUtf8 = false;

    std::uint64_t originalSize = 0;
    std::uint64_t storedSize = 0;  // the member's data alone

    // Where the member's data lies in the archive file, as the kind's layout
    // places it (after a ZIP local header's name and extra field, after an
    // LZH or ARJ header's extended headers, where a ZOO directory entry
    // points): the 0-based offset of its first byte, and its length (the
    // stored size). -1 where the file does not hold what places it: a header
    // cut before the fields that give the offset, a stored size not known,
    // an entry described from the archive's index.
    std::int64_t dataOffset = -1;
    std::int64_t dataLength = -1;

    std::uint32_t checkValue = 0;  // as the header holds it
    int checkValueBits = 0;        // 16 or 32; 0 when the kind has none

    EntryTimeKind timeKind = EntryTimeKind::kNone;
    std::uint16_t dosDate = 0;  // kDos: the words as stored
    std::uint16_t dosTime = 0;
    std::int64_t unixTime = 0;  // kUnix: seconds since 1970, UTC
    // kDos: a second to add to the words' time, which hold only even
    // seconds (RAR 3's extended time keeps the odd one): 0 or 1.
    std::int8_t dosSecondAdded = 0;

    // The method's name as the kind's own lister names it ("deflated",
    // "-lh5-", "Crunched", ...); for an encrypted ZIP entry its real method.
    std::string method;

    bool isDirectory = false;
    bool isEncrypted = false;
    HostSystem host = HostSystem::kUnknown;
    // An entry of a multi-volume archive continued from the previous volume,
    // or into the next one (RAR).
    bool splitBefore = false;
    bool splitAfter = false;
    // Described from the archive's index (a ZIP central directory entry
    // whose local header the walk did not reach), not from its own header.
    bool fromIndex = false;
    // In the listing of a split archive from its last part
    // (OpenSplitArchive): the part the entry begins in (the first is 1).
    std::int64_t volume = 0;
    // Attributes as stored, where the header stores them: DOS attribute bits
    // (01h read-only, 02h hidden, 04h system, 10h directory, 20h archive)
    // and a Unix mode (file type and permission bits).
    bool hasDosAttributes = false;
    std::uint32_t dosAttributes = 0;
    bool hasUnixMode = false;
    std::uint32_t unixMode = 0;
    // A symbolic link: the path it points to, apart from the entry's own
    // (LZH stores them as "name|target"); empty for any other entry.
    std::string linkTarget;

    // The file ends inside the entry's header (a cut archive).
    bool headerCut = false;
    // The fields the file does not hold: where it ends inside the header,
    // those whose bytes (or the extensions that may stand for them) lie
    // beyond its end; a streamed ZIP entry's CRC and sizes when its data
    // descriptor is not found. Their EntryField bits are set, and they hold
    // their defaults (an empty path or method, sizes and check value 0,
    // time kind kNone, flags false), never a value made of bytes the file
    // does not hold. A field that came whole (a stored size before the cut)
    // is told.
    std::uint16_t unknownFields = 0;
    // A walk that checks itself (OpenArchiveAt) found the damage its verdict
    // names at this entry: its header is cut short or damaged, or its data
    // runs past the end of the file.
    bool isDamaged = false;
    // A member the archive keeps marked deleted (walks with
    // kEveryEntryAndDeleted only); its data is not checked.
    bool isDeleted = false;

    bool Knows(EntryField field) const { return (unknownFields & field) == 0; }
};

// Describes the current entry. Before any archive was read, `info` is reset
// to its defaults (time kind kNone).
void GetEntryInfo(EntryInfo& info);

// ---------------------------------------------------------------------------
// Member data: the entry a walk stands on, decoded and checked. The decoded
// bytes go to the caller's sink in pieces, through a window of bounded size
// whatever the member's size; the library never writes a file.

// Receives a member's decoded bytes, in order.
class DataSink {
public:
    virtual ~DataSink() = default;
    // The next `size` bytes. Returning false stops the read (DataReason::kStopped).
    virtual bool Take(const unsigned char* bytes, std::size_t size) = 0;
};

// What became of a member's data.
enum class DataVerdict : std::int8_t {
    kNotChecked = 0,  // not decoded; `reason` says why
    kOk,              // decoded whole, and the check value equals the header's
    kCheckError,      // decoded whole, but the check value differs from the header's
    kDamaged,         // the data cannot be decoded: the decoder's error, at `problemOffset`
};

// Why a member's data was not checked.
enum class DataReason : std::int8_t {
    kNone = 0,           // it was checked
    kNoEntry,            // no archive open, or no entry read yet
    kUnsupportedMethod,  // the method (named in `method`) is not decoded here
    kEncrypted,          // the data cannot be read without a password
    kSplit,              // the member is split across volumes, or lies in a volume not read
    kNotDecoded,         // the kind's data is not decoded by this library (RAR's)
    kReadError,          // the archive could not be read
    kStopped,            // the sink asked to stop
    kDeleted,            // the member is marked deleted
    // The name kNotDecoded had while RAR was the only such kind.
    kRarData = kNotDecoded,
};

struct EntryDataResult {
    DataVerdict verdict = DataVerdict::kNotChecked;
    DataReason reason = DataReason::kNoEntry;
    // In words whenever the verdict is not kOk ("CRC error", "invalid
    // Huffman code", "method PPMd is not decoded", "encrypted").
    std::string problem;
    // kDamaged: the 0-based byte of the archive file where the decoder met
    // the damage (a bit reader's read-ahead may put it a few bytes past the
    // bad bit); kCheckError: the member data's first byte; else -1.
    std::int64_t problemOffset = -1;
    std::string method;           // the method's name, as GetEntryInfo gives it
    std::int64_t dataOffset = -1;  // the 0-based byte where the member's data starts, where found
    std::uint64_t decodedSize = 0;  // bytes handed to the sink
    std::uint32_t checkValue = 0;   // of the decoded bytes (kOk, kCheckError)
    std::uint32_t expectedCheckValue = 0;  // the header's
    int checkValueBits = 0;         // 16 (ARC, PAK, LZH, ZOO) or 32 (ZIP, ARJ); 0 when not checked
};

// Decodes the data of the entry the walk stands on (the last one it stood
// on, while the archive is open; or the entry FindNextIndexedEntry stands
// on, from the local header its index names) into `sink` (null: checked only),
// computing its check value on the way (CRC-32 for ZIP and ARJ, CRC-16 for
// ARC, PAK, LZH and ZOO) and comparing it with the header's. The walk's
// position and state are unchanged by it.
void ReadEntryData(DataSink* sink, EntryDataResult& result);

// ---------------------------------------------------------------------------
// Comments: what an archive says about itself (a ZIP's end record, an ARJ
// archive header, a ZOO archive header) and about its members (a ZIP's
// central directory, ARJ file headers, ZOO directory entries).

// The most bytes of a comment kept; the rest is cut.
constexpr std::size_t kMostCommentBytes = 64 * 1024;

struct CommentText {
    std::string bytes;    // as stored, empty when there is none; code page 437 unless isUtf8
    bool isUtf8 = false;  // a ZIP entry's comment with flag bit 11
    bool cut = false;     // longer than kMostCommentBytes: `bytes` holds its first kMostCommentBytes
    // A comment stored compressed (ACE's) that did not decode whole: why;
    // `bytes` holds what came before the damage.
    std::string problem;
};

// The comment of the archive a walk has open (empty when there is none, or
// no archive is open). The walk is not moved.
void GetArchiveComment(CommentText& comment);

// The comment of the entry the walk stands on (empty when there is none).
// The walk is not moved.
void GetEntryComment(CommentText& comment);

// ---------------------------------------------------------------------------
// Any file: recognition by content, and a verdict on every walk. The name is
// a Linux path, opened as given (no upper-casing, no default extensions; the
// case of a-z is ignored only when no file has exactly that name).

// Finds what `fileName` holds: the kind whose headers begin the file, or
// an archive appended to a program (a self-extracting archive) within the
// file's first 1 MiB, or for ZIP where its end record places it; a
// candidate is taken only when its headers pass the kind's integrity checks
// and, after a program, when its walk reaches the kind's proper end. A file
// whose start says nothing (an LZH archive of only its end byte) gets the
// kind of its extension when it is a proper empty archive of that kind.
// status: kStatusOk with `kind` and the 0-based `offset` where the archive
// starts; kStatusUnusable with KindNone when the file holds no archive; or
// the DOS error number of the open or of a failed read.
void IdentifyArchive(const std::string& fileName, std::int16_t& kind, std::int64_t& offset, std::int16_t& status);
// The same on `descriptor`, open for reading on a regular file (read with
// pread; it stays the caller's, open), so that a caller that goes on to
// Reader::Open on it opens the file once. `fileName` is the name it goes by:
// only its extension is read (the kind of a proper empty archive).
void IdentifyArchive(int descriptor, const std::string& fileName, std::int16_t& kind, std::int64_t& offset,
                     std::int16_t& status);

// The entries a walk stops on.
enum class EntryStops : std::int8_t {
    // Those whose header block holds a name that matches the pattern, as
    // OpenArchive's walk stops.
    kNamedEntries = 0,
    // Those too, and every other entry today's tools list: an LZH directory
    // named only in an extended header, an ARJ directory, an entry whose
    // name cannot be read (GetEntryName gives the length 0; GetEntryInfo
    // describes what the header holds). Such an entry matches only a pattern
    // that matches every name ("*.*"); the archive's own headers (ARJ's
    // archive header) are never entries.
    kEveryEntry,
    // Those of kEveryEntry, and the members a kind keeps in its directory
    // marked deleted (ZOO's deleted flag: zoo D marks them, and the data
    // stays until the archive is packed), described with isDeleted.
    kEveryEntryAndDeleted,
};

// Opens `fileName` as an archive of `kind` that starts at the 0-based
// `offset`, and walks it as OpenArchive does once opened (same statuses,
// the same entries with kNamedEntries), checking as it goes what the
// verdict needs: header checksums, data that runs past the end of the file,
// the kind's proper end.
void OpenArchiveAt(const std::string& fileName, std::int16_t kind, std::int64_t offset, const std::string& pattern,
                   std::int16_t& status, EntryStops stops = EntryStops::kNamedEntries);

// How a walk opened by OpenArchiveAt ended.
enum class Verdict : std::int8_t {
    kNotEnded = 0,  // no walk, or it has not ended yet (or was opened by OpenArchive)
    kComplete,      // it reached the kind's proper end
    kDamaged,       // the archive is damaged at `problemOffset`
    kUnreadable,    // a read failed, or the headers cannot be read without a password
};

struct ArchiveVerdict {
    Verdict verdict = Verdict::kNotEnded;
    std::int64_t problemOffset = -1;  // kDamaged, kUnreadable: the 0-based byte of the damage
    std::string problem;              // what is wrong, in words
    // The problem names an entry (as GetEntryInfo names it: the whole path,
    // "/" between components) whose name is in code page 437, so that the
    // words are that text; otherwise they are UTF-8 (most are ASCII).
    bool problemIsDosText = false;
    // Entries the walk passed, whatever their names, and those the
    // archive's index names that the walk did not reach.
    std::uint64_t entries = 0;
    // kDamaged: the number of the entry at which the damage lies, as
    // `entries` counts them (1 for the first entry of the walk, which is the
    // first entry record of a listing of every name); 0 when it lies at none
    // (between entries, at the archive's end, or at a header that names no
    // entry).
    std::uint64_t problemEntry = 0;
    std::int64_t volume = 0;          // a volume's number (the first is 1) where the headers tell it, else 0
    // kComplete: bytes after the archive's proper end (XMODEM padding, a
    // download's stray bytes), which are no part of it.
    std::uint64_t trailingBytes = 0;
    // kComplete: bytes between entries that no entry claims, where the ZIP
    // central directory shows intact entries beyond them.
    std::uint64_t gapBytes = 0;
    // One volume of a multi-volume set, numbered or not (an ARJ set's
    // headers say which volumes continue, not their numbers: NAME.ARJ,
    // NAME.A01, ... do).
    bool inVolumeSet = false;
    // A later volume of a set whose volumes name each other (CAB): the first
    // volume's file name, as the names run back through the set's headers
    // (the volumes before this one opened beside it); empty where the first
    // volume is this one or cannot be told.
    std::string firstVolumeName;
};

void GetArchiveVerdict(ArchiveVerdict& verdict);

// Opens the last part of a split ZIP archive (zip -s writes NAME.z01,
// NAME.z02, ..., NAME.zip; LookAtFile says lastVolume) and walks its central
// directory, which names every member of the set, as OpenArchiveAt walks an
// archive (every entry stops the walk, whatever its name): GetEntryInfo
// describes each from its central header, with `volume` the part its data
// begins in and `splitAfter` when it runs on into a later part; the verdict
// gives the last part's number as `volume`. kStatusUnusable when the file is
// no such part, or its central directory begins in an earlier part.
void OpenSplitArchive(const std::string& fileName, std::int16_t& status);

// What a file may be that holds no archive IdentifyArchive finds: the kind
// its first bytes look like, whether or not its headers pass their checks
// (a signature whose header is damaged, an ARJ archive header of size 0),
// and the parts of split archives that the kind numbers by their content.
struct FileLook {
    std::int16_t kind = KindNone;  // KindNone: the start looks like no kind
    // A part of a split archive: its number (the first is 1) where the file
    // tells it, else 0 (a split ZIP: the first part by its spanning
    // signature, the last by its end record's disk number); `lastVolume`
    // for the set's last part.
    std::int64_t volume = 0;
    bool lastVolume = false;
};

// status: kStatusOk, or the DOS error number of the open or a failed read.
void LookAtFile(const std::string& fileName, FileLook& look, std::int16_t& status);

// After a walk opened by OpenArchiveAt has ended: the entries that the
// archive's index names (a ZIP central directory) and the walk did not
// reach, one per call, in the index's order, those whose names match the
// walk's pattern; GetEntryInfo describes each from the index (fromIndex),
// GetEntryComment gives its comment from there, ReadEntryData its data from
// the local header the index names. status: kStatusOk when positioned on
// one, kStatusUnusable when there is none (more), no index, or no ended
// walk. The other operations keep describing the last header the walk
// stood on.
void FindNextIndexedEntry(std::int16_t& status);

}  // namespace archives
