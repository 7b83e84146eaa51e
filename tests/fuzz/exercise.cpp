#include "exercise.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "json_reader.h"

#include "archive_kinds.h"
#include "archives.h"
#include "listing.h"
#include "output.h"
#include "format.h"
#include "options.h"
#include "run.h"

namespace fuzzing {
namespace {

constexpr char kUntouched = '~';  // what a name buffer holds where nothing was copied
constexpr std::size_t kShortBuffer = 5;
constexpr std::size_t kListingBuffer = 12;
constexpr std::size_t kLongBuffer = 300;
constexpr const char* kCannotOpen = "Unable to open specified archive.\r\n";
// Small output buffers: cheaper per input, and long listings flush midway.
constexpr std::size_t kOutputCapacity = 512;

// Second patterns: DOS wildcards, an empty one, trailing blanks, a full 8.3.
constexpr const char* kPatterns[] = {"*.TXT", "?*.?", "A*", "", "*.* ", "????????.???", "*", ".", "README.TXT"};

struct Entry {
    std::string shown;  // the 12-byte buffer as the listing gets it
    int length = 0;
    std::string fullName;
    bool utf8 = false;  // the header says the name is UTF-8, not code page 437
    std::string path;   // GetEntryInfo's whole path, which arcscan shows
    bool pathIsUtf8 = false;
    bool operator==(const Entry& other) const {
        return shown == other.shown && length == other.length && fullName == other.fullName;
    }
};

struct Walk {
    std::vector<Entry> entries;
    std::int16_t openStatus = 0;
    std::int16_t endStatus = 0;
};

std::string Describe(const std::string& what, long value) { return what + " (" + std::to_string(value) + ")"; }

// The lowest free descriptor: it moves up when the reader leaves one open.
int LowestFreeDescriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

// Asks for the current entry's name with every buffer size and checks that
// the answers agree and stay inside the caller's buffer and the name.
std::string NameAtEntry(Entry& entry) {
    std::string empty;
    std::string shortBuffer(kShortBuffer, kUntouched);
    std::string listingBuffer(kListingBuffer, kUntouched);
    std::string longBuffer(kLongBuffer, kUntouched);
    std::int16_t lengths[4] = {7, 7, 7, 7};
    archives::GetEntryName(empty, lengths[0]);
    archives::GetEntryName(shortBuffer, lengths[1]);
    archives::GetEntryName(listingBuffer, lengths[2]);
    archives::GetEntryName(longBuffer, lengths[3]);
    if (!empty.empty() || shortBuffer.size() != kShortBuffer || listingBuffer.size() != kListingBuffer ||
        longBuffer.size() != kLongBuffer) {
        return "GetEntryName changed the size of the caller's buffer";
    }
    if (lengths[0] != lengths[1] || lengths[1] != lengths[2] || lengths[2] != lengths[3]) {
        return "GetEntryName gave different lengths for different buffers";
    }
    if (lengths[0] == 0) return "the walk stopped on an entry without a name";
    if (shortBuffer != longBuffer.substr(0, kShortBuffer) || listingBuffer != longBuffer.substr(0, kListingBuffer)) {
        return "GetEntryName copied different bytes into different buffers";
    }
    if (lengths[0] > 0 && static_cast<std::size_t>(lengths[0]) < kLongBuffer &&
        longBuffer.find_first_not_of(kUntouched, static_cast<std::size_t>(lengths[0])) != std::string::npos) {
        return Describe("GetEntryName copied bytes past the name's length", lengths[0]);
    }
    entry.shown = listingBuffer;
    entry.length = lengths[0];

    // The whole name: the same bytes, cut to the length (13 for a ZOO name
    // field without NUL), and never more than the header block holds.
    archives::GetEntryFullName(entry.fullName);
    const std::size_t most = entry.length < 0 ? 13 : static_cast<std::size_t>(entry.length);
    // An assembled name (LZH level 2: directory, separator, name) holds at
    // most the block's bytes and one separator.
    if (entry.fullName.size() > most || entry.fullName.size() > 129) {
        return Describe("GetEntryFullName gave more than the name", static_cast<long>(entry.fullName.size()));
    }
    if (entry.fullName != longBuffer.substr(0, entry.fullName.size())) {
        return "GetEntryFullName differs from GetEntryName";
    }
    return "";
}

// The kind a name's last three characters give: the kind whose extensions
// OpenArchive probes include them.
std::int16_t KindOfName(const std::string& name) {
    const std::string extension = name.substr(name.size() - 3);
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        for (const char* own : facts.extensions) {
            if (own != nullptr && extension == own) return facts.kind;
        }
    }
    return archives::KindNone;
}

// ExamineArchive at the first entry: it must agree with the opening and
// leave the walk's record as it was.
std::string ExamineAtFirstEntry(const std::string& name, const Entry& first) {
    std::int16_t kind = -1, status = -2;
    archives::ExamineArchive(name, kind, status);
    if (kind != KindOfName(name)) return Describe("ExamineArchive gave the kind", kind);
    if (status != archives::kStatusOk) return Describe("ExamineArchive refused what OpenArchive opened", status);
    std::int16_t walkKind = -1;
    archives::GetArchiveKind(walkKind);
    if (walkKind != kind) return Describe("GetArchiveKind gave", walkKind);
    Entry again;
    const std::string broken = NameAtEntry(again);
    if (!broken.empty()) return broken;
    if (!(again == first)) return "ExamineArchive changed the current entry";
    return "";
}

// Every detail operation; none may fail or reach outside the header.
std::string DetailsAtEntry(Entry& entry) {
    std::int32_t originalSize = 0, storedSize = 0, crc32 = 0;
    std::int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, crc16 = 0;
    std::string label;
    archives::GetEntrySizes(originalSize, storedSize);
    archives::GetEntryDate(month, day, year);
    archives::GetEntryTime(hour, minute, second);
    archives::GetEntryMethod(label);
    archives::GetEntryCrc16(crc16);
    archives::GetEntryCrc32(crc32);
    std::int16_t isUtf8 = 7;
    archives::GetEntryNameIsUtf8(isUtf8);
    if (isUtf8 != 0 && isUtf8 != -1) return Describe("GetEntryNameIsUtf8 gave", isUtf8);
    entry.utf8 = isUtf8 != 0;
    archives::EntryInfo info;
    archives::GetEntryInfo(info);
    entry.path = info.path;
    entry.pathIsUtf8 = info.pathIsUtf8;
    if (label.size() > 12) return Describe("a method label longer than 12 characters", static_cast<long>(label.size()));
    return "";
}

// A walk ends with one of these; a regular file gives no read error.
bool IsEndStatus(std::int16_t status) {
    return status == archives::kStatusUnusable || status == archives::kStatusEndOfZoo;
}

std::string WalkWith(const std::string& name, const std::string& pattern, std::int64_t fileSize, Walk& walk) {
    std::int16_t status = 0;
    archives::OpenArchive(name, pattern, status);
    walk.openStatus = status;
    if (status != archives::kStatusOk && !IsEndStatus(status)) return Describe("OpenArchive gave the status", status);
    std::int64_t steps = 0;
    while (status == archives::kStatusOk) {
        // Every step moves strictly forward onto a header with at least one
        // byte in the file, so no walk has more entries than the file bytes.
        if (++steps > fileSize) return "the walk stood on more entries than the file has bytes";
        Entry entry;
        std::string broken = NameAtEntry(entry);
        if (broken.empty()) broken = DetailsAtEntry(entry);
        if (!broken.empty()) return broken;
        if (steps == 1 && pattern == "*.*") broken = ExamineAtFirstEntry(name, entry);
        if (!broken.empty()) return broken;
        walk.entries.push_back(entry);
        archives::FindNextEntry(status);
    }
    walk.endStatus = status;
    if (!IsEndStatus(status)) return Describe("the walk ended with the status", status);
    archives::CloseArchive();
    status = archives::kStatusOk;
    archives::FindNextEntry(status);
    if (status != archives::kStatusNoArchive) return "FindNextEntry after CloseArchive found an archive";
    return "";
}

bool IsSubsequence(const std::vector<Entry>& part, const std::vector<Entry>& whole) {
    std::size_t next = 0;
    for (const Entry& entry : whole) {
        if (next < part.size() && part[next] == entry) ++next;
    }
    return next == part.size();
}

// What the piped listing must be, from the walk's own answers: each name cut
// to 12 bytes in a 16-column field.
std::string ExpectedListing(const Walk& walk) {
    if (walk.openStatus != archives::kStatusOk) return kCannotOpen;
    std::string listing;
    for (const Entry& entry : walk.entries) {
        const std::size_t shown =
            entry.length < 0 || entry.length > 12 ? 12 : static_cast<std::size_t>(entry.length);
        listing += entry.shown.substr(0, shown);
        if (entry.length < 16) listing.append(static_cast<std::size_t>(16 - entry.length), ' ');
    }
    return listing;
}

// A memory file per output stream, emptied before every use.
class MemoryFile {
public:
    explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {}
    int Reset() {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) return -1;
        return fd_;
    }
    std::string Contents() const {
        struct stat info {};
        if (fstat(fd_, &info) != 0) return "";
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = pread(fd_, &bytes[0], bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

private:
    int fd_;
};

// Decodes UTF-8 and checks that it is UTF-8 with no control character in it
// (C0, DEL or C1). Counts the code points into `glyphs`.
bool IsSafeForTerminal(const std::string& text, std::size_t& glyphs) {
    glyphs = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;  // a UTF-8 name's character beyond the first plane
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;  // cut short
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) return false;
        i += extra + 1;
        ++glyphs;
    }
    return true;
}

MemoryFile& OutFile() {
    static MemoryFile file("listing");
    return file;
}

MemoryFile& ErrFile() {
    static MemoryFile file("errors");
    return file;
}

std::string ListThrough(const std::string& name, bool toTerminal, int& exitStatus, std::string& listing) {
    MemoryFile& outFile = OutFile();
    MemoryFile& errFile = ErrFile();
    const int outFd = outFile.Reset();
    const int errFd = errFile.Reset();
    if (outFd < 0 || errFd < 0) return "cannot empty the memory files";
    {
        BufferedOutput out(outFd, kOutputCapacity);
        BufferedOutput errors(errFd, kOutputCapacity);
        exitStatus = listing::RunListing(name, out, toTerminal, errors);
    }
    listing = outFile.Contents();
    if (!errFile.Contents().empty()) return "the listing wrote to standard error";
    return "";
}

std::string CheckListing(const std::string& name, const Walk& walk) {
    const std::string expected = ExpectedListing(walk);
    const int expectedExit = walk.openStatus == archives::kStatusOk ? listing::kExitListed : listing::kExitCannotOpen;
    int exitStatus = 0;
    std::string piped;
    std::string broken = ListThrough(name, false, exitStatus, piped);
    if (!broken.empty()) return broken;
    if (exitStatus != expectedExit) return Describe("the piped listing exited with", exitStatus);
    if (piped != expected) return "the piped listing differs from the names the walk gave";

    std::string shown;
    broken = ListThrough(name, true, exitStatus, shown);
    if (!broken.empty()) return broken;
    if (exitStatus != expectedExit) return Describe("the terminal listing exited with", exitStatus);
    if (walk.openStatus != archives::kStatusOk) {
        if (shown != kCannotOpen) return "the terminal listing gave another message";
        return "";
    }
    std::size_t glyphs = 0;
    if (!IsSafeForTerminal(shown, glyphs)) return "the terminal listing holds a control character";
    if (glyphs != piped.size()) return "the terminal listing does not show one glyph per byte";
    return "";
}

// Runs arcscan's listing of the one archive into the memory files.
std::string ScanThrough(const scan::Options& options, int& exitStatus, std::string& listing, std::string& messages) {
    const int outFd = OutFile().Reset();
    const int errFd = ErrFile().Reset();
    if (outFd < 0 || errFd < 0) return "cannot empty the memory files";
    {
        BufferedOutput out(outFd, kOutputCapacity);
        BufferedOutput errors(errFd, kOutputCapacity);
        exitStatus = scan::RunScan(options, out, errors);
    }
    listing = OutFile().Contents();
    messages = ErrFile().Contents();
    return "";
}

std::size_t CodePoints(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

// What a walk that checks itself gave: the entries' descriptions and the
// verdict.
struct CheckedWalk {
    std::vector<archives::EntryInfo> entries;
    // After the walk: the entries the ZIP central directory names that the
    // walk did not reach.
    std::vector<archives::EntryInfo> indexed;
    archives::ArchiveVerdict verdict;
    std::int16_t openStatus = 0;
};

// Every kind the reader has.
const std::vector<std::int16_t>& EveryKind() {
    static const std::vector<std::int16_t> kinds = [] {
        std::vector<std::int16_t> all;
        for (const archives::KindFacts& facts : archives::AllKinds()) all.push_back(facts.kind);
        return all;
    }();
    return kinds;
}

// The entry's full description: whatever the header says, it stays within
// what the file can hold, and says what a description must say.
std::string DescriptionAtEntry(std::int64_t fileSize, archives::EntryInfo& info) {
    archives::GetEntryInfo(info);
    // The path's bytes come from the file; a name decoded from a 16-bit form
    // (RAR's Unicode names) takes up to three UTF-8 bytes for each of its bytes.
    if (static_cast<std::int64_t>(info.path.size() / 3) > fileSize) {
        return Describe("a path longer than the file can hold", static_cast<long>(info.path.size()));
    }
    // 0: the header holds none (a RAR 5 directory).
    if (info.checkValueBits != 0 && info.checkValueBits != 16 && info.checkValueBits != 32) {
        return Describe("a check value of bits", info.checkValueBits);
    }
    if (info.checkValueBits == 0 && info.checkValue != 0) return "a check value without bits";
    if (info.checkValueBits == 16 && info.checkValue > 0xFFFF) return "a 16-bit check value above FFFFh";
    // A field the file does not hold holds no value.
    if (!info.Knows(archives::kFieldPath) && !info.path.empty()) return "a path the file does not hold";
    if (!info.Knows(archives::kFieldOriginalSize) && info.originalSize != 0) return "an unknown original size";
    if (!info.Knows(archives::kFieldStoredSize) && info.storedSize != 0) return "an unknown stored size";
    if (!info.Knows(archives::kFieldCheckValue) && info.checkValue != 0) return "an unknown check value";
    if (!info.Knows(archives::kFieldTime) && info.timeKind != archives::EntryTimeKind::kNone) return "an unknown time";
    if (!info.Knows(archives::kFieldMethod) && !info.method.empty()) return "an unknown method";
    return "";
}

// A sink that counts what it is given and stops the read at a bound, so
// that a small input declaring a large member costs little time.
class CountingSink final : public archives::DataSink {
public:
    bool Take(const unsigned char*, std::size_t size) override {
        taken += size;
        return taken < kBound;
    }
    static constexpr std::uint64_t kBound = std::uint64_t{256} << 10;
    std::uint64_t taken = 0;
};

// The entry's data read as the walk stands on it, and its comment: never
// more bytes than declared, "ok" only with the declared size and a matching
// check value, damage within the file and in words.
std::string DataAtEntry(std::int64_t fileSize, const archives::EntryInfo& info, std::int16_t kind) {
    const archives::KindFacts* facts = archives::FactsOfKind(kind);
    // A kind libarchive walks: "ok" by the library's own checks, with the
    // size where the header declares one.
    const bool byLibrary = facts != nullptr && facts->walkedByLibrary;
    CountingSink sink;
    archives::EntryDataResult result;
    archives::ReadEntryData(&sink, result);
    if (sink.taken != result.decodedSize) return "ReadEntryData reported another size than it delivered";
    if (info.headerCut && (result.decodedSize != 0 || result.verdict != archives::DataVerdict::kDamaged)) {
        return "data read by a header the file cuts short";
    }
    if (info.Knows(archives::kFieldOriginalSize) && result.decodedSize > info.originalSize) {
        return "more data delivered than the header declares";
    }
    switch (result.verdict) {
        case archives::DataVerdict::kOk:
            if (!byLibrary && !info.Knows(archives::kFieldCheckValue)) {
                return "data ok by a check value the file does not hold";
            }
            // A squeezed file holds no size: its check value and its
            // decoder's end code alone tell it whole.
            // A hard link's data is its target's: nothing of its own.
            if (info.Knows(archives::kFieldOriginalSize) && result.decodedSize != info.originalSize &&
                info.linkTarget.empty()) {
                return "data ok short of its declared size";
            }
            if (result.checkValue != result.expectedCheckValue) return "data ok with another check value";
            if (result.reason != archives::DataReason::kNone || !result.problem.empty()) return "data ok with a problem";
            break;
        case archives::DataVerdict::kCheckError:
        case archives::DataVerdict::kDamaged:
            if (result.problemOffset < 0 || result.problemOffset > fileSize) {
                return Describe("data damaged outside the file, at", static_cast<long>(result.problemOffset));
            }
            if (result.problem.empty()) return "damaged data without words";
            break;
        case archives::DataVerdict::kNotChecked:
            if (result.reason == archives::DataReason::kNone || result.problem.empty()) return "data not checked without a reason";
            if (result.reason != archives::DataReason::kStopped && result.reason != archives::DataReason::kReadError &&
                result.decodedSize != 0) {
                return "data not checked, but delivered";
            }
            break;
    }
    archives::CommentText comment;
    archives::GetEntryComment(comment);
    if (comment.bytes.size() > archives::kMostCommentBytes) return "an entry comment longer than the reader keeps";
    return "";
}

// Opens the file as `kind` at `offset` and walks it to the end with the
// verdict's checks: every walk ends, moves forward, and gets exactly one
// verdict whose damage lies within the file.
// `split`: the file as the last part of a split ZIP (OpenSplitArchive).
std::string CheckedWalkOf(const std::string& name, std::int16_t kind, std::int64_t offset, std::int64_t fileSize,
                          const std::string& pattern, archives::EntryStops stops, CheckedWalk& walk,
                          bool split = false) {
    std::int16_t status = 0;
    if (split) {
        archives::OpenSplitArchive(name, status);
    } else {
        archives::OpenArchiveAt(name, kind, offset, pattern, status, stops);
    }
    walk.openStatus = status;
    // A walk that stops on deleted members too is a walk of every entry.
    const bool everyEntry = stops != archives::EntryStops::kNamedEntries;
    std::int64_t steps = 0;
    while (status == archives::kStatusOk) {
        if (++steps > fileSize) return "a checked walk stood on more entries than the file has bytes";
        archives::EntryInfo info;
        std::string broken = DescriptionAtEntry(fileSize, info);
        if (!broken.empty()) return broken;
        // The walk of every entry reads each one's data too; CompareStops
        // then holds it to the walk that reads none.
        if (everyEntry) {
            broken = DataAtEntry(fileSize, info, kind);
            if (!broken.empty()) return broken;
        }
        walk.entries.push_back(info);
        archives::FindNextEntry(status);
    }
    if (everyEntry) {
        archives::CommentText comment;
        archives::GetArchiveComment(comment);
        if (comment.bytes.size() > archives::kMostCommentBytes) return "an archive comment longer than the reader keeps";
    }
    if (!IsEndStatus(status)) return Describe("a checked walk ended with the status", status);
    archives::GetArchiveVerdict(walk.verdict);
    // The central directory's entries the walk did not reach: each described
    // within what the file can hold, marked, and only for a ZIP.
    std::int16_t indexed = 0;
    for (archives::FindNextIndexedEntry(indexed); indexed == archives::kStatusOk; archives::FindNextIndexedEntry(indexed)) {
        if (++steps > fileSize) return "more entries from the index than the file has bytes";
        if (kind != archives::KindZip) return Describe("an indexed entry in an archive of kind", kind);
        archives::EntryInfo info;
        const std::string broken = DescriptionAtEntry(fileSize, info);
        if (!broken.empty()) return "indexed: " + broken;
        if (!info.fromIndex) return "an indexed entry not marked as such";
        if (info.path.empty() && !everyEntry) return "an indexed entry without a name";
        // Its data and comment, from the local header the index names.
        if (everyEntry) {
            const std::string data = DataAtEntry(fileSize, info, kind);
            if (!data.empty()) return "indexed: " + data;
        }
        walk.indexed.push_back(info);
    }
    if (indexed != archives::kStatusUnusable) return Describe("the indexed entries ended with the status", indexed);
    archives::EntryInfo after;
    archives::GetEntryInfo(after);
    if (after.fromIndex) return "the walk's entry described from the index after the index ran out";
    archives::CloseArchive();
    const archives::ArchiveVerdict& verdict = walk.verdict;
    switch (verdict.verdict) {
        case archives::Verdict::kComplete:
            if (verdict.problemOffset != -1 || !verdict.problem.empty()) return "a complete walk with a problem";
            break;
        case archives::Verdict::kDamaged:
        case archives::Verdict::kUnreadable:
            if (verdict.problemOffset < 0 || verdict.problemOffset > fileSize) {
                return Describe("a problem outside the file, at", static_cast<long>(verdict.problemOffset));
            }
            if (verdict.problem.empty()) return "a problem without words";
            break;
        case archives::Verdict::kNotEnded:
            return "a walk that ended without a verdict";
    }
    if (verdict.entries > static_cast<std::uint64_t>(fileSize)) return "more entries in the verdict than file bytes";
    // Deleted members are no entries of the verdict's.
    std::vector<archives::EntryInfo> counted;
    for (const archives::EntryInfo& entry : walk.entries) {
        if (entry.isDeleted && stops != archives::EntryStops::kEveryEntryAndDeleted) return "a deleted member in a walk that passes them";
        if (!entry.isDeleted) counted.push_back(entry);
    }
    if (pattern == "*.*" && counted.size() + walk.indexed.size() > verdict.entries) {
        return "entries listed that the verdict does not count";
    }
    // Bytes after the end and between entries: only in a complete archive,
    // and never more than the file holds after the archive's start.
    if (verdict.verdict != archives::Verdict::kComplete && (verdict.trailingBytes != 0 || verdict.gapBytes != 0)) {
        return "trailing or gap bytes in an archive that is not complete";
    }
    if (verdict.trailingBytes > static_cast<std::uint64_t>(fileSize - offset) ||
        verdict.gapBytes > static_cast<std::uint64_t>(fileSize - offset) - verdict.trailingBytes) {
        return "more trailing and gap bytes than the archive holds";
    }
    // No entry passed over uncounted, none counted but passed over.
    if (pattern == "*.*" && everyEntry &&
        counted.size() + walk.indexed.size() != verdict.entries) {
        return "a walk of every entry listed another number than the verdict counts";
    }
    // The damage lies at one entry at most, the one the verdict numbers.
    std::size_t damaged = 0;
    for (const archives::EntryInfo& entry : walk.entries) damaged += entry.isDamaged ? 1 : 0;
    if (damaged > 1) return "more than one entry marked as the damage's";
    if (verdict.problemEntry > verdict.entries) return "damage at an entry the verdict does not count";
    if (verdict.problemEntry != 0 && verdict.verdict != archives::Verdict::kDamaged) return "an entry's damage, not damaged";
    if (pattern == "*.*" && everyEntry && damaged == 1 &&
        verdict.verdict == archives::Verdict::kDamaged) {
        // Damage at a deleted member numbers no entry.
        const bool atDeleted = std::any_of(walk.entries.begin(), walk.entries.end(),
                                           [](const archives::EntryInfo& entry) { return entry.isDamaged && entry.isDeleted; });
        const std::size_t at = verdict.problemEntry == 0 ? 0 : static_cast<std::size_t>(verdict.problemEntry) - 1;
        if (atDeleted ? verdict.problemEntry != 0
                      : verdict.problemEntry == 0 || at >= counted.size() || !counted[at].isDamaged) {
            return "the entry marked is not the one the verdict numbers";
        }
    }
    return "";
}

bool SamePaths(const archives::EntryInfo& one, const archives::EntryInfo& other) { return one.path == other.path; }

// The walk of the named entries and the walk of every entry step alike: the
// same verdict, the named entries among the others in their order.
std::string CompareStops(const std::string& name, std::int16_t kind, std::int64_t offset, std::int64_t fileSize,
                         const CheckedWalk& every) {
    CheckedWalk named;
    const std::string broken =
        CheckedWalkOf(name, kind, offset, fileSize, "*.*", archives::EntryStops::kNamedEntries, named);
    if (!broken.empty()) return "named entries: " + broken;
    if (named.openStatus == archives::kStatusOk && every.openStatus != archives::kStatusOk) {
        return "the walk of named entries opened what the walk of every entry could not";
    }
    const archives::ArchiveVerdict& a = named.verdict;
    const archives::ArchiveVerdict& b = every.verdict;
    if (a.verdict != b.verdict || a.problemOffset != b.problemOffset || a.problem != b.problem ||
        a.entries != b.entries || a.problemEntry != b.problemEntry) {
        return "the walks of named and of every entry gave different verdicts";
    }
    std::size_t next = 0;
    for (const archives::EntryInfo& info : every.entries) {
        if (next < named.entries.size() && SamePaths(named.entries[next], info)) ++next;
    }
    if (next != named.entries.size()) return "named entries that the walk of every entry did not give";
    return "";
}

// Recognition by content, then a checked walk where it points; and the file
// forced to be every kind at its start.
std::string CheckRecognition(const std::string& name, std::int64_t fileSize, std::int16_t& kind, std::int64_t& offset,
                             CheckedWalk& found) {
    std::int16_t status = -2;
    kind = -1;
    offset = -1;
    archives::IdentifyArchive(name, kind, offset, status);
    if (status == archives::kStatusOk) {
        if (offset < 0 || offset >= std::max<std::int64_t>(fileSize, 1)) return "an archive found outside the file";
        if (std::find(EveryKind().begin(), EveryKind().end(), kind) == EveryKind().end()) {
            return Describe("IdentifyArchive found the kind", kind);
        }
        std::string broken = CheckedWalkOf(name, kind, offset, fileSize, "*.*", archives::EntryStops::kEveryEntry, found);
        if (broken.empty()) broken = CompareStops(name, kind, offset, fileSize, found);
        if (!broken.empty()) return "identified: " + broken;
    } else if (status != archives::kStatusUnusable || kind != archives::KindNone) {
        return Describe("IdentifyArchive gave the status", status);
    }
    for (const std::int16_t forced : EveryKind()) {
        CheckedWalk walk;
        const std::string broken =
            CheckedWalkOf(name, forced, 0, fileSize, "*.*", archives::EntryStops::kEveryEntry, walk);
        if (!broken.empty()) return Describe("as kind", forced) + ": " + broken;
    }
    return "";
}

// arcscan's table and JSON Lines: one entry record per entry the checked
// walk gave, then exactly one archive record with one of the four verdicts;
// the exit status follows the verdict; nothing that a terminal would take as
// a control sequence; JSON that parses.
std::string CheckScan(const std::string& name, std::int16_t kind, std::int64_t offset, const std::string& pattern) {
    // arcscan walks a CD image as a folder, not as one archive: its records
    // are the archives inside it, held to nothing here.
    if (kind == archives::KindIso9660) return "";
    // arcscan walks every entry (those without a name in the block too) and
    // matches -p against the whole path.
    CheckedWalk some;
    if (kind != archives::KindNone) {
        const std::string broken = CheckedWalkOf(name, kind, offset, std::numeric_limits<std::int64_t>::max(), "*.*",
                                                 archives::EntryStops::kEveryEntryAndDeleted, some);
        if (!broken.empty()) return broken;
    } else {
        // A file in which no archive is found but that ends like the last
        // part of a split ZIP: arcscan lists its central directory.
        archives::FileLook look;
        std::int16_t status = 0;
        archives::LookAtFile(name, look, status);
        if (status == archives::kStatusOk && look.kind == archives::KindZip && look.lastVolume) {
            CheckedWalk split;
            const std::string broken = CheckedWalkOf(name, archives::KindZip, 0, std::numeric_limits<std::int64_t>::max(),
                                                     "*.*", archives::EntryStops::kEveryEntry, split, true);
            if (!broken.empty()) return "split: " + broken;
            if (split.openStatus == archives::kStatusOk) {
                kind = archives::KindZip;
                some = split;
            }
        }
    }
    const bool complete = kind != archives::KindNone && some.verdict.verdict == archives::Verdict::kComplete;
    const int expectedExit = complete ? scan::kExitListed : scan::kExitFailed;

    scan::Options options;
    options.archives = {name};
    int exitStatus = 0;
    std::string table, messages;
    std::string broken = ScanThrough(options, exitStatus, table, messages);
    if (!broken.empty()) return broken;
    if (exitStatus != expectedExit) return Describe("the table exited with", exitStatus);
    if (!messages.empty() && messages.rfind("arcscan: " + name + ": ", 0) != 0) return "a message without the archive";
    std::size_t glyphs = 0;
    std::size_t start = 0;
    for (std::size_t end = table.find('\n'); end != std::string::npos; end = table.find('\n', start)) {
        if (!IsSafeForTerminal(table.substr(start, end - start), glyphs)) return "a table line with a control character";
        start = end + 1;
    }
    if (start != table.size()) return "the table does not end with a line end";
    start = 0;
    for (std::size_t end = messages.find('\n'); end != std::string::npos; end = messages.find('\n', start)) {
        if (!IsSafeForTerminal(messages.substr(start, end - start), glyphs)) return "a message with a control character";
        start = end + 1;
    }

    options.json = true;
    options.patterns.Add(pattern);
    const scan::PathPattern matcher(pattern);
    const auto matchingOf = [&](const std::vector<archives::EntryInfo>& entries) {
        std::vector<archives::EntryInfo> matching;
        for (const archives::EntryInfo& entry : entries) {
            if (matcher.Matches(entry.pathIsUtf8 ? entry.path : scan::DosTextAsUtf8(entry.path))) matching.push_back(entry);
        }
        return matching;
    };
    some.entries = matchingOf(some.entries);
    some.indexed = matchingOf(some.indexed);
    std::string records;
    broken = ScanThrough(options, exitStatus, records, messages);
    if (!broken.empty()) return broken;
    if (exitStatus != expectedExit) return Describe("the JSON listing exited with", exitStatus);
    std::size_t index = 0, archiveRecords = 0;
    start = 0;
    for (std::size_t end = records.find('\n'); end != std::string::npos; end = records.find('\n', start)) {
        const testjson::Value record = testjson::Value::parse(records.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (record.is_discarded() || !record.is_object()) return "a JSON line that does not parse";
        if (record.value("archive", "") != name) return "a JSON record for another archive";
        if (archiveRecords != 0) return "a JSON record after the archive record";
        if (record.value("type", "") == "archive") {
            ++archiveRecords;
            const auto bytes = [&](const char* key) {
                return record.contains(key) && record[key].is_number_unsigned() ? record[key].get<std::uint64_t>()
                                                                                 : std::uint64_t{0};
            };
            if (bytes("trailing_bytes") != some.verdict.trailingBytes || bytes("gap_bytes") != some.verdict.gapBytes) {
                return "the archive record's trailing or gap bytes differ from the walk's";
            }
            const std::string verdict = record.value("verdict", "");
            if (verdict != "complete" && verdict != "damaged" && verdict != "not an archive" && verdict != "unreadable") {
                return "an archive record with the verdict " + verdict;
            }
            if ((verdict == "complete") != complete) return "the archive record's verdict differs from the walk's";
            continue;
        }
        if (record.value("type", "") != "entry") return "a JSON record that is neither an entry nor an archive";
        if (index >= some.entries.size() + some.indexed.size()) return "more JSON records than entries";
        // The walk's entries, then the central directory's.
        const bool fromIndex = index >= some.entries.size();
        const bool marked = record.contains("from_central_directory");
        if (marked && !(record["from_central_directory"].is_bool() && record["from_central_directory"].get<bool>())) {
            return "from_central_directory other than true";
        }
        if (marked != fromIndex) return "from_central_directory where it is not so";
        // A DOS name: one glyph per byte. A UTF-8 name: at most one
        // character per byte (a byte that is not UTF-8 becomes U+FFFD).
        const archives::EntryInfo& entry =
            fromIndex ? some.indexed[index - some.entries.size()] : some.entries[index];
        const std::size_t characters = CodePoints(record.value("name", ""));
        if (entry.pathIsUtf8 ? characters > entry.path.size() : characters != entry.path.size()) {
            return "a JSON name that is not one character per name byte";
        }
        ++index;
    }
    if (start != records.size()) return "the JSON listing does not end with a line end";
    if (archiveRecords != 1) return Describe("archive records", static_cast<long>(archiveRecords));
    if (index != some.entries.size() + some.indexed.size()) return Describe("JSON records", static_cast<long>(index));

    // The archives inside the input's members, opened from their data,
    // listed and tested two levels down within a small budget: every
    // record parses and belongs to the input, and the run ends as a scan
    // ends.
    scan::Options nested;
    nested.archives = {name};
    nested.json = true;
    nested.test = true;
    nested.nestedDepth = 2;
    nested.nestedBudget = std::uint64_t{4} << 20;
    broken = ScanThrough(nested, exitStatus, records, messages);
    if (!broken.empty()) return "nested: " + broken;
    if (exitStatus != scan::kExitListed && exitStatus != scan::kExitFailed) {
        return Describe("the nested listing exited with", exitStatus);
    }
    start = 0;
    for (std::size_t end = records.find('\n'); end != std::string::npos; end = records.find('\n', start)) {
        const testjson::Value record = testjson::Value::parse(records.substr(start, end - start), nullptr, false);
        start = end + 1;
        if (record.is_discarded() || !record.is_object()) return "a nested JSON line that does not parse";
        if (record.value("archive", "") != name) return "a nested JSON record for another file";
    }
    if (start != records.size()) return "the nested listing does not end with a line end";
    return "";
}

}  // namespace

std::string ExerciseContent(const std::string& name, std::int64_t fileSize) {
    const int freeBefore = LowestFreeDescriptor();
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = 0;
    CheckedWalk found;
    const std::string broken = CheckRecognition(name, fileSize, kind, offset, found);
    if (!broken.empty()) return "recognition: " + broken;
    if (LowestFreeDescriptor() != freeBefore) return "a file descriptor was left open";
    return "";
}

std::string ExerciseNamed(const std::string& name, std::int64_t fileSize, unsigned variant) {
    OutFile();
    ErrFile();
    const int freeBefore = LowestFreeDescriptor();

    Walk all;
    std::string broken = WalkWith(name, "*.*", fileSize, all);
    if (!broken.empty()) return "*.*: " + broken;

    const std::string pattern = kPatterns[variant % (sizeof kPatterns / sizeof kPatterns[0])];
    Walk some;
    broken = WalkWith(name, pattern, fileSize, some);
    if (!broken.empty()) return pattern + ": " + broken;
    // The steps do not depend on the pattern: it only picks entries.
    if (!IsSubsequence(some.entries, all.entries)) return pattern + ": entries that the walk of *.* did not give";
    if (some.openStatus == archives::kStatusOk && all.openStatus != archives::kStatusOk) {
        return pattern + ": opened an archive that *.* could not";
    }

    broken = CheckListing(name, all);
    if (!broken.empty()) return "listing: " + broken;

    if (LowestFreeDescriptor() != freeBefore) return "a file descriptor was left open";
    return "";
}

std::string ExerciseFound(const std::string& name, std::int64_t fileSize, unsigned variant) {
    OutFile();
    ErrFile();
    const int freeBefore = LowestFreeDescriptor();

    std::int16_t kind = archives::KindNone;
    std::int64_t offset = 0;
    CheckedWalk found;
    std::string broken = CheckRecognition(name, fileSize, kind, offset, found);
    if (!broken.empty()) return "recognition: " + broken;

    const std::string pattern = kPatterns[variant % (sizeof kPatterns / sizeof kPatterns[0])];
    broken = CheckScan(name, kind, offset, pattern);
    if (!broken.empty()) return "arcscan: " + broken;

    if (LowestFreeDescriptor() != freeBefore) return "a file descriptor was left open";
    return "";
}

std::string ExerciseArchive(const std::string& name, std::int64_t fileSize, unsigned variant) {
    const std::string broken = ExerciseNamed(name, fileSize, variant);
    return broken.empty() ? ExerciseFound(name, fileSize, variant) : broken;
}

// Never destroyed: the fuzz target removes its files by these names at exit,
// after the static objects are gone.
const std::vector<std::string>& KindNames() {
    static const auto* names = [] {
        auto* all = new std::vector<std::string>;
        for (const archives::KindFacts& facts : archives::AllKinds()) {
            if (facts.extensions[0] != nullptr) all->push_back(std::string("X.") + facts.extensions[0]);
        }
        return all;
    }();
    return *names;
}

}  // namespace fuzzing
