// How arcscan shows an entry: JSON Lines records and table rows, and the text
// rules that keep both safe (JSON always valid UTF-8, no control character on
// a terminal).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_kinds.h"
#include "archives.h"

namespace scan {


// With --test: what became of an entry's data.
enum class DataMark {
    kNotTested,  // no --test: nothing said
    kOk,
    kCrcError,
    kDamaged,    // the decoder failed
    kNotChecked,
};

// The JSON "data" words ("ok", "crc error", "damaged", "not checked"), and
// the table's mark ("ok", "CRC!", "DMG!", "--"); null and "" when not tested.
const char* DataText(DataMark mark);
const char* DataTableMark(DataMark mark);

// One entry as the reader describes it (GetEntryInfo).
struct Entry {
    std::string name;         // the whole path, in code page 437 unless nameIsUtf8
    bool nameIsUtf8 = false;
    std::string linkTarget;   // a symbolic link's target (same encoding as the name); empty for others
    std::uint64_t originalSize = 0;
    std::uint64_t storedSize = 0;
    std::int64_t dataOffset = -1;  // where the member's data starts in the file; -1: not known
    std::string method;  // the method's name, as MethodName gives it
    // A DOS time as stored; a Unix time in local time (TZ).
    bool hasTime = true;  // false: the header stores no time (a RAR 5 entry may not)
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    // DOS words that are no calendar date or no clock time (a month of 0, a
    // 31st of February, a second of 62): JSON gives null and the words.
    bool dateIsValid = true;
    bool timeIsValid = true;
    std::uint16_t dosDate = 0;
    std::uint16_t dosTime = 0;
    bool fromDosWords = false;
    std::int8_t dosSecondAdded = 0;  // a second the DOS words cannot hold (RAR 3's extended time)  // the date and time fields were taken from dosDate and dosTime
    bool hasUnixTime = false;
    std::int64_t unixTime = 0;
    std::uint32_t crc = 0;
    int crcDigits = 8;  // 4 for a 16-bit check value
    bool directory = false;
    bool encrypted = false;
    // Continued from the previous volume, or into the next (RAR, ARJ, split ZIP).
    bool splitBefore = false;
    bool splitAfter = false;
    std::int64_t volume = 0;  // a split ZIP listed from its last part: the part the entry begins in; else 0
    // Attributes as stored: DOS bits and a Unix mode, each where stored.
    bool hasDosAttributes = false;
    std::uint32_t dosAttributes = 0;
    bool hasUnixMode = false;
    std::uint32_t unixMode = 0;
    const char* host = nullptr;  // "dos", "unix", ...; null where the header names none
    // --test: the data's fate; where it is not ok, why (UTF-8) and, for a
    // check-value error or damage, the byte of the archive file.
    DataMark data = DataMark::kNotTested;
    std::string dataProblem;
    std::int64_t dataProblemOffset = -1;
    // --test: the SHA-256 of the member's decoded data, 64 lower-case hex
    // digits, where it was decoded whole and its check value held; else empty.
    std::string sha256;
    // The entry's comment as UTF-8 (CommentAsUtf8), empty when it has none;
    // cut at the reader's 64 KiB.
    std::string comment;
    bool commentCut = false;
    std::string commentProblem;  // a compressed comment that did not decode whole: why
    // Listed from the ZIP central directory: the walk did not reach its
    // local header.
    bool fromCentralDirectory = false;
    // The fields the file does not hold (archives::EntryField bits, as the
    // reader gives them): null in JSON, "?" in the table. A time not known
    // has hasTime false too; the attributes are directory, encrypted,
    // split_before and split_after.
    std::uint16_t unknownFields = 0;
    // The damage the archive's verdict names lies at this entry.
    bool damaged = false;
    // A member the archive keeps marked deleted (ZOO): listed, marked,
    // counted apart from the entries, its data not tested.
    bool deleted = false;

    bool Knows(archives::EntryField field) const { return (unknownFields & field) == 0; }
};

// A comment or description as the records carry it: UTF-8 when stored so,
// else code page 437 with each byte from 80h as its glyph; control codes
// stay control codes, for JSON to escape and the terminal rule to show.
std::string CommentAsUtf8(const std::string& bytes, bool isUtf8);

// Text for JSON strings: DOS bytes as their code page 437 glyphs (00h as
// \u0000), or UTF-8 bytes (command-line names, ZIP names flagged as UTF-8) as
// they are, a byte that is not UTF-8 as U+FFFD and the control characters
// U+0000-U+001F and U+007F-U+009F escaped.
void AppendJsonDosText(std::string& out, const std::string& bytes);
void AppendJsonUtf8Text(std::string& out, const std::string& text);

// A command-line name made safe for a terminal: control codes and bytes that
// are not UTF-8 become "?".
std::string TerminalSafe(const std::string& text);

// A file's path for the table's titles: each byte that is not UTF-8, and
// each control character's, as \xHH, a backslash as \\; the rest as it is.
std::string TerminalPath(const std::string& path);

// A UTF-8 entry name for the table: control characters and bytes that are
// not UTF-8 become U+FFFD.
std::string TerminalUtf8(const std::string& text);

// Whether DOS date and time words name a day of the calendar and a time of
// the clock (the year is always one: 1980 to 2107). Asked of every entry.
inline bool IsCalendarDate(int year, int month, int day) {
    static constexpr signed char kDaysIn[] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month]) return false;
    return month != 2 || day != 29 || ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
}
inline bool IsClockTime(int hour, int minute, int second) {
    return static_cast<unsigned>(hour) < 24 && static_cast<unsigned>(minute) < 60 && static_cast<unsigned>(second) < 60;
}

// Whether `text` is valid UTF-8 (an archive's path that is not keeps its
// bytes in the records as "archive_hex").
bool IsUtf8(const std::string& text);

// Text for standard error, escaped as JSON escapes it: each control
// character as \u00XX, each byte that is not UTF-8 as U+FFFD.
std::string EscapedText(const std::string& utf8);

// Text in code page 437 as UTF-8, as the records show it: each byte its
// glyph, but 00h U+0000 (which JSON and EscapedText give as \u0000).
std::string DosTextAsUtf8(const std::string& bytes);

// One JSON Lines record, with its line end.
std::string EntryJson(const std::string& archive, const char* kindName, const Entry& entry);

// The same, in two steps for a run over many entries: the record's start,
// which is the same for every entry of an archive, then each record
// written at `out`, which has room for EntryJsonRoom bytes (returns the
// record's end).
// `inner`: for an archive inside an archive, the names of the members it
// lies in, outermost first (null or empty: none).
std::string EntryJsonPrefix(const std::string& archive, const char* kindName,
                            const std::vector<std::string>* inner = nullptr);
std::size_t EntryJsonRoom(const std::string& prefix, const Entry& entry);
char* PutEntryJson(char* out, const std::string& prefix, const Entry& entry);

// Writes the entry records of one archive, as PutEntryJson does, with less
// work per entry: the record's start is made once, and the runs that an
// archive's entries mostly share (method, date and time; flags, volume,
// attributes and host) are kept from the entry before and copied while
// they recur.
class EntryRecordWriter {
public:
    // `json`: false where no record is written (a table): the record's
    // start is not made.
    EntryRecordWriter(const std::string& archive, const char* kindName, bool json = true,
                      const std::vector<std::string>* inner = nullptr);
    // The room `entry`'s record needs (EntryJsonRoom).
    std::size_t Room(const Entry& entry) const;
    // Writes the record at `out`, which has Room(entry) bytes; returns its end.
    char* Put(char* out, const Entry& entry);

private:
    // Each run, and every field it shows as they were when it was made.
    struct TimeFields {
        bool hasTime, dateIsValid, timeIsValid;
        int year, month, day, hour, minute, second;
        std::uint16_t dosDate, dosTime;
    };
    struct FlagFields {
        bool directory, encrypted, splitBefore, splitAfter;
        std::int64_t volume;
        bool hasDosAttributes;
        std::uint32_t dosAttributes;
        bool hasUnixMode;
        std::uint32_t unixMode;
        const char* host;
    };
    static TimeFields TimeFieldsOf(const Entry& entry);
    static bool Shows(const TimeFields& fields, const Entry& entry);
    static FlagFields FlagFieldsOf(const Entry& entry);
    static bool Shows(const FlagFields& fields, const Entry& entry);

    std::string prefix_;
    std::string methodRun_;
    std::string runMethod_;
    TimeFields runTime_{};
    bool methodRunMade_ = false;
    std::string flagsRun_;
    FlagFields runFlags_{};
    bool flagsRunMade_ = false;
};

// The JSON word for the system the header says the entry was written on, or
// null where it names none.
const char* HostText(archives::HostSystem host);

// The saving 1 - stored/original as a whole percentage ("0%" for nothing
// stored), at most 6 columns: below -999% it reads "<-999%".
std::string SavingText(std::uint64_t original, std::uint64_t stored);

// What arcscan says of each file it examined: the JSON "verdict" words.
enum class ScanVerdict { kComplete, kDamaged, kNotAnArchive, kUnreadable };
const char* VerdictText(ScanVerdict verdict);

// The record that follows an archive's entries (or stands alone for a file
// that could not be listed).
struct ArchiveRecord {
    std::string archive;               // the name as given, or the path found in a walk
    // An archive inside an archive (--nested): the members it lies in,
    // outermost first, as UTF-8 text; empty for the file's own archive.
    std::vector<std::string> inner;
    // A file inside a CD image: its path there (bytes); `archive` is then
    // the image's name and this path.
    std::string imagePath;
    const char* kindName = nullptr;    // "zip", ...; null when no kind was found
    // Not an archive: the kind the file's start or name looks like ("zip",
    // "7z", ...), or null.
    const char* looksLike = nullptr;
    std::int64_t offset = 0;           // where the archive starts in the file
    std::uint64_t entries = 0;
    std::int64_t volume = 0;           // the volume's number (the first is 1); 0 when the headers tell none
    std::string volumeSet;             // a volume's set, by its first volume's path (as the names tell it)
    ScanVerdict verdict = ScanVerdict::kComplete;
    std::string problem;               // in words; empty when complete
    std::int64_t problemOffset = -1;   // the byte of the damage; -1 when there is none to name
    // --test: entries whose data was checked (ok, CRC error or damaged) and
    // those not checked.
    bool tested = false;
    std::uint64_t checked = 0;
    std::uint64_t unchecked = 0;
    // The file's own facts, for finding duplicates and keeping fixity: its
    // size in bytes and modification time (Unix seconds), where the file was
    // found; with --hash the SHA-256 of all its bytes.
    bool hasFileFacts = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool hasMtime = true;  // false for an archive copied from a pipe
    std::string sha256;  // 64 hex digits, or empty
    // The archive's comment (CommentAsUtf8), and with --describe the text of
    // its top-level FILE_ID.DIZ or DESC.SDI and which it was; each cut at
    // 64 KiB.
    std::string comment;
    bool commentCut = false;
    std::string commentProblem;  // a compressed comment that did not decode whole: why
    std::string description;
    std::string descriptionFrom;
    std::string descriptionProblem;  // the description found but not read: why (then no text)
    bool descriptionCut = false;
    std::uint64_t trailingBytes = 0;   // complete: bytes after the archive's proper end
    std::uint64_t gapBytes = 0;        // complete: bytes between entries that no entry claims
    std::uint64_t problemEntry = 0;    // the number of the entry the damage lies at (1 for the first); 0: none
    std::uint64_t deleted = 0;         // members listed marked deleted, not among `entries`
};

// {"type":"archive",...} with its line end; "volume" when the archive is a
// numbered volume, "trailing_bytes" and "gap_bytes" when there are such
// bytes, "problem" whenever the verdict is not "complete", "problem_offset"
// when there is a byte to name, "problem_entry" when the damage lies at an
// entry.
std::string ArchiveJson(const ArchiveRecord& record);

// The reason as standard error gives it after "arcscan: NAME: ": "damaged at
// byte N: PROBLEM", "read error at byte N", or the problem as it is.
std::string ReasonText(const ArchiveRecord& record);

// A message as standard error gives it: "arcscan: PLACE: WORDS" with its
// line end, the place and the words escaped as JSON escapes them, so that
// each can be matched with its record.
std::string MessageLine(const std::string& place, const std::string& words);

// The counts of a run, for the summary at its end.
struct Tally {
    std::uint64_t archives = 0;     // files in which an archive was found
    std::uint64_t entries = 0;      // entries of their archive records
    std::uint64_t damaged = 0;
    std::uint64_t unreadable = 0;   // files, names and directories that could not be read
    std::uint64_t notArchives = 0;  // files named, or named or begun like an archive, that hold none
    std::uint64_t skipped = 0;      // other files met in a directory walk, given no record
    std::uint64_t otherRecorded = 0;  // other files met in a walk, given a record (--all)
    std::uint64_t parts = 0;        // parts of split archives listed with their last part
    std::uint64_t examined = 0;     // every name, file and directory looked at (no summary for one)
    // --nested: archives found inside archives (apart from `archives`), and
    // members that may hold one that were not opened (with a note each).
    bool nestedRun = false;
    std::uint64_t nested = 0;
    std::uint64_t notOpened = 0;
    // Of the entries listed (all, or those -p takes): how many, and their sizes.
    std::uint64_t listed = 0;
    std::uint64_t originalBytes = 0;
    std::uint64_t storedBytes = 0;
    // Archive records by verdict, and by the kind found (index: ArchiveKind)
    // and verdict; not-an-archive records by the kind they look like.
    std::uint64_t byVerdict[4] = {};
    std::uint64_t byKind[archives::kKindCount + 1][4] = {};
    std::vector<std::pair<std::string, std::uint64_t>> looksLike;
    std::uint64_t deleted = 0;  // members listed marked deleted
    std::uint64_t unmatched = 0;  // archives of a walk in which -p matched nothing
    // --test: members whose data was checked, those not checked, by why
    // (UncheckedReason), and the archives that hold any not checked.
    bool tested = false;
    std::uint64_t checked = 0;
    std::uint64_t unchecked = 0;
    std::uint64_t uncheckedArchives = 0;
    std::uint64_t uncheckedBecause[4] = {};
};

// Why members went unchecked, as the run's note groups them: a method not
// decoded here (RAR data too), encryption, a volume not at hand, anything
// else (a read error).
enum class UncheckedReason { kMethod, kEncrypted, kVolume, kOther };
UncheckedReason UncheckedReasonOf(archives::DataReason reason);

// "arcscan: 82 members of 14 archives not checked: 60 in a method not
// decoded, 20 encrypted, 2 split across volumes" with its line end; empty
// when every member was checked.
std::string UncheckedNote(const Tally& tally);

// Counts one archive record.
void CountRecord(const ArchiveRecord& record, std::int16_t kind, Tally& tally);

// Adds the counts of `part`, a later part of the run, to `tally`.
void AddTally(const Tally& part, Tally& tally);

// "arcscan: 14 files, 5 archives (3 ZIP, 1 LZH, 1 ARJ), 11 entries of 701
// bytes (312 stored); 1 damaged, 0 unreadable, 2 other files skipped" with
// its line end (", N not archives" before the last count when some file
// held no archive).
std::string SummaryText(const Tally& tally);

// {"type":"summary",...} with its line end: the same counts, the archives
// by kind and verdict.
std::string SummaryJson(const Tally& tally);

// What --test found among the entries of a table, for its closing line.
struct DataCounts {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;  // CRC errors and damage
    std::uint64_t notChecked = 0;
};

// Table rows, each with its line end. With --test (`tested`) a column
// before the name marks each entry's data, and the closing line counts the
// marks.
// An archive that starts past the file's first byte has it in its title:
// "Archive: NAME (ZIP at byte 1024)".
std::string TableHeader(const std::string& archive, const char* kindTitle, bool tested = false, std::int64_t offset = 0);
std::string TableRow(const Entry& entry);
// The same row appended to `row` (whose storage a listing reuses).
void AppendTableRow(std::string& row, const Entry& entry);
// Where some entry lacks a size (its header is cut), the saving is that of
// `saved`: the entries whose both sizes are known.
struct SizeTotals {
    std::uint64_t original = 0;
    std::uint64_t stored = 0;
};
// The totals, with the data's counts under --test, and bytes between
// entries or after the archive said in words.
std::string TableTotals(std::uint64_t original, std::uint64_t stored, std::uint64_t entries,
                        const DataCounts* counts = nullptr, const SizeTotals* saved = nullptr,
                        std::uint64_t gapBytes = 0, std::uint64_t trailingBytes = 0, std::uint64_t deleted = 0);
// The line that stands for a file with no table (--all): "File: NAME:
// PROBLEM", the name by the terminal rule.
std::string FileLine(const ArchiveRecord& record);

// The line that ends the table of an archive that is not complete: its
// reason, with a capital first letter ("Damaged at byte 5000: ...").
std::string TableProblem(const ArchiveRecord& record);

}  // namespace scan
