// The reader's core: the state record of a walk, opening, the checked step from
// header to header, the dispatch of every question to the kind's rules, and
// the operations of archives.h and the Reader over such records.
#include "archives.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>

#include "archive_reader.h"
#include "dossupport.h"
#include "filewindow.h"
#include "formats.h"
#include "memberdata.h"

namespace archives {
namespace detail {

EntryStamp StampFromDosWords(std::uint16_t dateWord, std::uint16_t timeWord) {
    const DosStamp fields = DecodeDosStamp(dateWord, timeWord);
    EntryStamp stamp;
    stamp.year = static_cast<std::int16_t>(fields.year);
    stamp.month = static_cast<std::int16_t>(fields.month);
    stamp.day = static_cast<std::int16_t>(fields.day);
    stamp.hour = static_cast<std::int16_t>(fields.hour);
    stamp.minute = static_cast<std::int16_t>(fields.minute);
    stamp.second = static_cast<std::int16_t>(fields.second);
    return stamp;
}

EntryStamp StampFromUnixTime(std::uint32_t seconds) {
    // Days to a civil date in the proleptic Gregorian calendar, counted in
    // 400-year eras from 0000-03-01; unsigned, since no stamp lies before 1970.
    constexpr std::uint32_t kSecondsPerDay = 86400;
    const std::uint32_t days = seconds / kSecondsPerDay;
    const std::uint32_t secondOfDay = seconds % kSecondsPerDay;
    const std::uint32_t sinceEra = days + 719468;  // 1970-01-01 is day 719468 after 0000-03-01
    const std::uint32_t era = sinceEra / 146097;
    const std::uint32_t dayOfEra = sinceEra - era * 146097;
    const std::uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::uint32_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::uint32_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::uint32_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const std::uint32_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    EntryStamp stamp;
    stamp.year = static_cast<std::int16_t>(year);
    stamp.month = static_cast<std::int16_t>(month);
    stamp.day = static_cast<std::int16_t>(day);
    stamp.hour = static_cast<std::int16_t>(secondOfDay / 3600);
    stamp.minute = static_cast<std::int16_t>(secondOfDay / 60 % 60);
    stamp.second = static_cast<std::int16_t>(secondOfDay % 60);
    return stamp;
}

void AssignBlockName(const FormatRules& rules, const HeaderBlock& block, std::string& name) {
    NameScratch scratch;
    const NameField field = rules.entryName(block, scratch);
    const std::size_t whole = field.length < 0 ? field.fieldWidth : static_cast<std::size_t>(field.length);
    const std::size_t bytes = std::min(whole, field.copyable);
    if (bytes == 0) {
        name.clear();  // the field may lie past the block: no pointer is formed there
        return;
    }
    name.assign(reinterpret_cast<const char*>(NameBytes(field, block, scratch)), bytes);
}

void ForgetUnknownFields(EntryInfo& info) {
    if (!info.Knows(kFieldPath)) {
        info.path.clear();
        info.pathIsUtf8 = false;
        info.linkTarget.clear();
    }
    if (!info.Knows(kFieldOriginalSize)) info.originalSize = 0;
    if (!info.Knows(kFieldStoredSize)) info.storedSize = 0;
    if (!info.Knows(kFieldCheckValue)) info.checkValue = 0;
    if (!info.Knows(kFieldTime)) {
        info.timeKind = EntryTimeKind::kNone;
        info.dosDate = 0;
        info.dosTime = 0;
        info.unixTime = 0;
        info.dosSecondAdded = 0;
    }
    if (!info.Knows(kFieldMethod)) info.method.clear();
    if (!info.Knows(kFieldAttributes)) {
        info.isDirectory = false;
        info.isEncrypted = false;
        info.host = HostSystem::kUnknown;
        info.splitBefore = false;
        info.splitAfter = false;
        info.volume = 0;
        info.hasDosAttributes = false;
        info.dosAttributes = 0;
        info.hasUnixMode = false;
        info.unixMode = 0;
    }
}

void DescribeFromBlock(const FormatRules& rules, const HeaderBlock& block, EntryInfo& info) {
    AssignBlockName(rules, block, info.path);
    std::int32_t original = 0, stored = 0;
    rules.sizes(block, original, stored);
    info.originalSize = static_cast<std::uint32_t>(original);
    info.storedSize = static_cast<std::uint32_t>(stored);
    info.checkValue = rules.checkValue(block);
    info.checkValueBits = rules.checkValueIs16Bits ? 16 : 32;
    std::string label(12, ' ');
    if (rules.methodLabel != nullptr) rules.methodLabel(block, label);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    info.method = label;
}

}  // namespace detail

namespace {

using detail::BlockAt;
using detail::FormatRules;
using detail::HeaderBlock;
using detail::kHeaderBlockSize;
using detail::WalkShape;

constexpr std::size_t kPatternSize = 12;
constexpr std::size_t kMatchedNameSize = 12;  // names are matched on their first 12 characters
constexpr std::int64_t kFirstPosition = 1;
// Positions are 64-bit inside the reader, so that a Zip64 archive is walked
// past 2 and 4 GiB; the bound keeps every sum of a position and a 64-bit
// size far from overflow.
constexpr std::int64_t kLastPosition = detail::kLastPosition;

using PatternField = std::array<char, kPatternSize>;

HeaderBlock BlankHeader() {
    HeaderBlock block;
    block.fill(' ');
    return block;
}

PatternField BlankPattern() {
    PatternField field;
    field.fill(' ');
    return field;
}

constexpr std::size_t kNotOnIndexedEntry = static_cast<std::size_t>(-1);

// A reader's state record: the library's own (the default reader's), or a
// Reader's own. Between calls the archive file stands at the first byte of
// the current entry's header.
struct ArchiveState {
    platform::WindowedFile file;  // not open: no open archive
    std::int16_t kind = KindNone;
    const FormatRules* rules = nullptr;  // the kind's rules, null for KindNone
    PatternField pattern = BlankPattern();
    HeaderBlock header = BlankHeader();
    // What settleEntry gave: the bytes the step from this entry passes over
    // beyond what its header block gives (a ZIP data descriptor after the
    // data; a Zip64 size, against the 32-bit field the block's sum reads as
    // -1), or kNoNextStep.
    std::int64_t stepCorrection = 0;
    // For GetEntryInfo: where the current entry's header starts, and the
    // 64-bit sizes the kind's rules found beyond its header block.
    std::int64_t entryPosition = 0;
    std::size_t headerBytes = kHeaderBlockSize;  // of the header block, those that came from the file
    detail::LargeSizes largeSizes;
    // The current entry's name length as GetEntryName gives it (0: no
    // name, which no pattern matches), asked of the rules once per entry.
    std::int16_t nameLength = 0;
    // Whether this walk has stood on an entry yet: ReadEntryData has one
    // to decode.
    bool stoodOnEntry = false;
    std::int64_t archiveStart = 0;  // 0-based
    // The entries' comments that a kind keeps apart from the headers, read
    // once per walk when first asked for, sorted by header offset.
    bool directoryCommentsRead = false;
    std::vector<std::pair<std::int64_t, CommentText>> directoryComments;
    // Whether the header the walk stands on is an entry, named or not; and
    // whether the walk stops on the entries without a name too.
    bool isEntry = false;
    bool stopsOnEveryEntry = false;
    // The walk stops on members marked deleted too, and stands on one.
    bool stopsOnDeleted = false;
    bool isDeleted = false;

    // A walk opened by OpenArchiveAt checks, as it goes, what its verdict
    // needs; one opened by OpenArchive does not (check.on false).
    struct Check {
        bool on = false;
        bool ended = false;
        std::int64_t archiveStart = 0;  // 0-based
        std::int64_t fileSize = 0;
        detail::ArchiveFile file{};  // the open archive, for the checks of every entry
        std::uint64_t headersPassed = 0;
        std::uint64_t entries = 0;  // headers that name an entry
        // The furthest byte (0-based, exclusive) an entry uses beyond its
        // header, where the kind keeps data or comments elsewhere; -1: none.
        std::int64_t furthestExtent = -1;
        detail::Finding firstDamage;
        // Where the first damage lies when it lies at an entry: its header's
        // 1-based position (0: at none), and its number among the entries (0:
        // the header names none).
        std::int64_t damagePosition = 0;
        std::uint64_t damageEntry = 0;
        // The walk's last read: where, how many bytes, its own status.
        std::int64_t lastReadPosition = 0;
        std::size_t lastReadBytes = 0;
        std::int16_t lastReadStatus = 0;
        ArchiveVerdict verdict;
    } check;

    // The archive's index (the ZIP central directory) for a walk that checks
    // itself, and after that walk has ended, the next of the entries it names
    // that the walk did not reach, and the one FindNextIndexedEntry stands on.
    std::shared_ptr<detail::ArchiveIndex> index;
    std::size_t nextUnreached = 0;
    std::size_t indexedEntry = kNotOnIndexedEntry;
    // The library's place in the archive, for a kind whose data a library
    // decodes (RAR): kept from one entry's read to the next.
    std::unique_ptr<detail::LibrarySession> librarySession;
    // A kind the library walks: its walk (null once closed), the entry it
    // stands on, and the next one's description as it is read.
    std::unique_ptr<detail::LibraryWalk> libraryWalk;
    EntryInfo libraryEntry;
    EntryInfo libraryNext;

    // Kept with the record so that a walk allocates nothing per entry: the
    // pattern as FindNextEntry matches with it (trailing blanks and NULs
    // removed), the buffer every header is read into, and the 12-byte name
    // buffer each entry is matched from.
    std::string trimmedPattern;
    bool patternMatchesAll = false;  // of the trimmed pattern: matching only asks whether there is a name
    std::string readBuffer = std::string(kHeaderBlockSize, ' ');
    std::string matchBuffer = std::string(kMatchedNameSize, ' ');
};

// The default reader's record: the walk the free operations of archives.h
// work on, itself and not a copy kept aside. At namespace scope because a
// function-local static costs a guard check and a call on each of the dozen
// uses per entry; nothing calls the reader before main. No Reader object
// shares it.
ArchiveState defaultReaderState;

// Whether the record's kind is one the library walks: its entries are the
// library's, described in libraryEntry, and it has no header block.
bool WalkedByLibrary(const ArchiveState& state) {
    return state.rules != nullptr && state.rules->libraryWalk != nullptr;
}

std::string TrimmedPattern(const PatternField& pattern) {
    std::size_t length = pattern.size();
    while (length > 0 && (pattern[length - 1] == ' ' || pattern[length - 1] == '\0')) --length;
    return std::string(pattern.data(), length);
}

// `headerText` is a read buffer; after a short read only its first bytes
// came from the file and the rest hold what the buffer held before.
void SaveArchiveState(ArchiveState& state, const FormatRules& rules, const PatternField& pattern,
                      const std::string& headerText) {
    state.rules = &rules;
    state.kind = rules.kind;
    state.pattern = pattern;
    state.stepCorrection = 0;
    state.largeSizes = detail::LargeSizes{};
    // The walk's buffer always holds a whole block: a copy of fixed size,
    // made inline, not a call to memcpy.
    if (headerText.size() >= kHeaderBlockSize) {
        std::memcpy(state.header.data(), headerText.data(), kHeaderBlockSize);
    } else {
        std::memcpy(state.header.data(), headerText.data(), headerText.size());
    }
}

// The pattern as the record keeps it: its first 12 characters, blank-padded.
PatternField PatternFieldOf(const std::string& pattern) {
    PatternField field = BlankPattern();
    std::copy_n(pattern.begin(), std::min(pattern.size(), kPatternSize), field.begin());
    return field;
}

std::string UpperCase(std::string name) {
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

const FormatRules* RulesForName(const std::string& name) {
    if (name.size() < 3) return nullptr;
    const std::string lastThree = name.substr(name.size() - 3);
    for (const FormatRules* rules : detail::kAllFormats) {
        for (const char* extension : rules->extensions) {
            if (extension != nullptr && lastThree == extension) return rules;
        }
    }
    return nullptr;
}

// Appends the first default extension for which a file exists.
void ProbeDefaultExtensions(std::string& name) {
    for (const FormatRules* rules : detail::kAllFormats) {
        for (const char* extension : rules->extensions) {
            if (extension == nullptr) continue;
            const std::string candidate = name + "." + extension;
            if (dossupport::FileExists(candidate) != 0) {
                name = candidate;
                return;
            }
        }
    }
}

// The name as OpenArchive uses it, and the rules its last three characters pick.
const FormatRules* ResolveArchiveName(const std::string& archiveName, std::string& workingName) {
    workingName = UpperCase(archiveName);
    if (workingName.find('.') == std::string::npos) ProbeDefaultExtensions(workingName);
    return RulesForName(workingName);
}

// A step must move strictly forward and stay within the bound; that alone
// ends every walk, however its headers loop or overflow.
bool IsForwardStep(std::int64_t from, std::int64_t to) { return to > from && to <= kLastPosition; }

// DOS reads leave a short last block in place: the header keeps the bytes
// that came, and the walk goes on with them.
void AcceptShortRead(std::int16_t count, std::int16_t& status) {
    if (status < 0 && count != 0) status = kStatusOk;
}

// A read of the whole buffer at the file's position, reported as the DOS
// services report it: `count` bytes came; status 0, or kShortRead when fewer
// than asked came, or the DOS error number of a failed read.
void ReadBlockOf(platform::WindowedFile& file, std::string& buffer, std::int16_t& count, std::int16_t& status) {
    const std::int64_t got = file.Read(reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size());
    if (got < 0) {
        count = 0;
        status = platform::DosErrorFromErrno(file.LastError());
        return;
    }
    count = static_cast<std::int16_t>(got);
    status = static_cast<std::size_t>(got) < buffer.size() ? dossupport::kShortRead : 0;
}

// Reads the block at the file's position into `headerText`, which then holds
// blanks wherever the read delivered nothing, as if it had been blanked first.
void ReadHeaderBlock(platform::WindowedFile& file, std::string& headerText, std::int16_t& count,
                     std::int16_t& status) {
    // Once per entry: the block keeps its size from the last read.
    if (headerText.size() != kHeaderBlockSize) headerText.resize(kHeaderBlockSize);
    ReadBlockOf(file, headerText, count, status);
    const std::size_t delivered = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (delivered < kHeaderBlockSize) std::fill(headerText.begin() + delivered, headerText.end(), ' ');
}

HeaderBlock AsBlock(const std::string& headerText) {
    HeaderBlock block;
    std::memcpy(block.data(), headerText.data(), kHeaderBlockSize);
    return block;
}

// The one opening sequence of OpenArchive and ExamineArchive, in two halves
// so that OpenArchive can save the first block between them, as it must
// whatever the block holds.
struct Opening {
    const FormatRules* rules = nullptr;  // null: the name gives no kind
    std::string workingName;
    platform::WindowedFile file;
    std::int16_t status = kStatusOk;  // of the open, the opening test or the last read
    std::int16_t count = 0;           // bytes of the last read
    std::int64_t entryPosition = kFirstPosition;
    // The last read as it came, for a walk that checks itself.
    std::int64_t readPosition = kFirstPosition;
    std::int16_t readCount = 0;
    std::int16_t readStatus = kStatusOk;
};

// Resolves the name, opens the file and reads its first block into
// `headerText`. Afterwards the file is open when `file` is.
Opening BeginOpening(const std::string& archiveName, std::string& headerText) {
    Opening opening;
    opening.rules = ResolveArchiveName(archiveName, opening.workingName);
    if (opening.rules == nullptr) {
        opening.status = kStatusUnusable;
        return opening;
    }
    const int fd = platform::OpenForReading(opening.workingName, opening.status);
    if (fd < 0) return opening;
    opening.file.Attach(fd, true);
    opening.file.KnowFolderOf(opening.workingName);
    ReadHeaderBlock(opening.file, headerText, opening.count, opening.status);
    opening.readCount = opening.count;
    opening.readStatus = opening.status;
    return opening;
}

// Tests the first block and finds the first entry. For a directory, its
// first entry is read into the same buffer, over the opening header, without
// blanking it again. Afterwards a short read with some bytes counts as read,
// and the file stands where the last read left it.
void FindFirstEntry(Opening& opening, platform::WindowedFile& file, std::string& headerText) {
    const FormatRules& rules = *opening.rules;
    if (!rules.passesOpeningTest(AsBlock(headerText))) {
        opening.status = kStatusUnusable;
    } else if (rules.shape == WalkShape::kDirectory) {
        const std::int64_t target = rules.firstEntryOffset(AsBlock(headerText)) + 1;
        if (!IsForwardStep(opening.entryPosition, target)) {
            opening.status = kStatusUnusable;
        } else {
            opening.entryPosition = target;
            file.Seek(target - 1);
            ReadBlockOf(file, headerText, opening.count, opening.status);
            opening.readPosition = target;
            opening.readCount = opening.count;
            opening.readStatus = opening.status;
        }
    }
    AcceptShortRead(opening.count, opening.status);
}

// The access the kinds' rules read the open archive through: its handle is
// the reader's file (null once closed: every read then brings nothing).
platform::WindowedFile* FileAt(void* handle) { return static_cast<platform::WindowedFile*>(handle); }

std::size_t ReadArchiveAt(void* handle, std::int64_t offset, std::string& buffer) {
    platform::WindowedFile* file = FileAt(handle);
    if (file == nullptr || offset < 0 || offset >= kLastPosition || buffer.empty()) return 0;
    file->Seek(offset);
    const std::int64_t got = file->Read(reinterpret_cast<unsigned char*>(&buffer[0]), buffer.size());
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::int64_t SizeOfArchive(void* handle) {
    const platform::WindowedFile* file = FileAt(handle);
    return file != nullptr ? file->Size() : -1;
}

bool IsArchiveCached(void* handle, std::int64_t offset, std::int64_t length) {
    const platform::WindowedFile* file = FileAt(handle);
    return file != nullptr && file->IsCached(offset, length);
}

void AnnounceArchiveRead(void* handle, std::int64_t offset, std::int64_t length) {
    if (const platform::WindowedFile* file = FileAt(handle)) file->AnnounceRead(offset, length);
}

void AnnounceRandomArchiveReads(void* handle) {
    if (const platform::WindowedFile* file = FileAt(handle)) file->AnnounceRandomReads();
}

std::int64_t ReadArchiveData(void* handle, std::int64_t offset, unsigned char* into, std::size_t size) {
    const platform::WindowedFile* file = FileAt(handle);
    return file != nullptr ? file->ReadAt(offset, into, size) : -1;
}

std::shared_ptr<const Source> OpenArchiveSibling(void* handle, const std::string& name, std::int16_t& status) {
    status = kStatusOk;
    const platform::WindowedFile* file = FileAt(handle);
    return file != nullptr ? file->OpenSibling(name, status) : nullptr;
}

// Access to an archive file for the kinds' rules: reads through its window,
// and the hints for slow devices; `file` null or closed: no file.
detail::ArchiveFile FileOf(platform::WindowedFile* file) {
    detail::ArchiveFile access = {file != nullptr && file->IsOpen() ? file : nullptr, SizeOfArchive, ReadArchiveAt};
    access.isCached = IsArchiveCached;
    access.announceRead = AnnounceArchiveRead;
    access.announceRandomReads = AnnounceRandomArchiveReads;
    access.readData = ReadArchiveData;
    access.openSibling = OpenArchiveSibling;
    return access;
}

detail::ArchiveFile FileOf(ArchiveState& state) {
    detail::ArchiveFile access = FileOf(&state.file);
    access.archiveStart = state.archiveStart;
    return access;
}

void NoteDamage(ArchiveState::Check& check, detail::Finding finding) {
    const bool noted = check.firstDamage.damaged || check.firstDamage.unreadable;
    if (!noted && (finding.damaged || finding.unreadable)) check.firstDamage = std::move(finding);
}

// Damage found at the entry the walk stands on, at 1-based `position`.
inline void NoteDamageAtEntry(ArchiveState& state, std::int64_t position, detail::Finding&& finding) {
    if (!finding.damaged && !finding.unreadable) return;  // the common case: nothing found
    ArchiveState::Check& check = state.check;
    const bool noted = check.firstDamage.damaged || check.firstDamage.unreadable;
    if (noted || !finding.damaged) {
        NoteDamage(check, std::move(finding));
        return;
    }
    check.firstDamage = std::move(finding);
    check.damagePosition = position;
    check.damageEntry = state.isEntry ? check.entries : 0;
}

// How a problem names the entry the walk stands on: as GetEntryInfo does
// (the whole path, "/" between components) where the file holds the name
// whole, so that a caller can find the entry it means; else by its number
// ("entry 3"), never by blanks or bytes the file lacks; a header that is no
// entry, as the header after the entry before it. `isDosText`: the name is
// code page 437.
// (Out of line, as the next one: only damage asks, and most entries have none.)
[[gnu::noinline]] std::string EntryWords(const ArchiveState& state, const FormatRules& rules,
                                         const detail::EntryContext& entry, bool& isDosText) {
    EntryInfo info;
    detail::DescribeHeldFields(rules, entry, info);
    isDosText = false;
    if (info.Knows(kFieldPath) && info.path.find_first_not_of(' ') != std::string::npos) {
        isDosText = !info.pathIsUtf8;
        return "entry " + info.path;
    }
    const std::uint64_t number = state.check.entries;
    if (state.isEntry) return "entry " + std::to_string(number);
    if (number == 0) return "the header before the first entry";
    return "the header after entry " + std::to_string(number);
}

// Whether the file ends inside the entry's header, as its kind reads it.
[[gnu::noinline]] bool IsHeaderCut(const FormatRules& rules, const detail::EntryContext& entry) {
    EntryInfo info;
    detail::DescribeHeldFields(rules, entry, info);
    return info.headerCut;
}

// A walk that checks itself, standing on a header at `position` that passed
// its test: the header checked whole and for a cut by the end of the file,
// and the step from it checked against the file's end (an entry whose data
// runs past the end is truncated).
void CheckStoodEntry(ArchiveState& state, const FormatRules& rules, std::int64_t position) {
    ArchiveState::Check& check = state.check;
    ++check.headersPassed;
    if (state.isEntry) ++check.entries;
    detail::EntryContext entry = {state.header, position, check.file, state.largeSizes, state.headerBytes};
    entry.archiveStart = state.archiveStart;
    const std::int64_t extent = rules.entryExtent != nullptr ? rules.entryExtent(entry) : -1;
    check.furthestExtent = std::max(check.furthestExtent, extent);
    // The index meets every header, after damage too: the entries it names
    // that the walk did not stand on are listed from it.
    if (state.index != nullptr) {
        if (check.firstDamage.damaged || check.firstDamage.unreadable) {
            detail::Finding later;
            state.index->CheckEntry(entry, state.stepCorrection, later);
            return;
        }
        state.index->CheckEntry(entry, state.stepCorrection, check.firstDamage);
    }
    if (check.firstDamage.damaged || check.firstDamage.unreadable) return;
    bool nameIsDosText = false;
    const auto words = [&] { return EntryWords(state, rules, entry, nameIsDosText); };
    // The header of an entry; a header that is none is named as one.
    const auto headerWords = [&] { return state.isEntry ? "the header of " + words() : words(); };
    const auto damage = [&](std::int64_t offset, std::string problem) {
        detail::Finding finding = detail::Damage(offset, std::move(problem));
        finding.problemIsDosText = nameIsDosText;
        NoteDamageAtEntry(state, position, std::move(finding));
    };
    if (rules.checkHeader != nullptr) {
        NoteDamageAtEntry(state, position, rules.checkHeader(entry));
        if (check.firstDamage.damaged || check.firstDamage.unreadable) return;
    }
    if (state.stepCorrection == detail::kNoNextStep) {
        damage(position - 1, "the end of " + words() + " is not found");
        return;
    }
    // A header the file ends in: its block came short (a header chain's
    // step reads only fields in the block); a directory entry, which takes
    // no step, also where the next one lies past the end.
    const std::int64_t target = rules.nextPosition(position, state.header) + state.stepCorrection;
    const bool mayBeCut = state.headerBytes < kHeaderBlockSize ||
                          (rules.shape == WalkShape::kDirectory && target - 1 >= check.fileSize);
    if (mayBeCut && IsHeaderCut(rules, entry)) {
        damage(check.fileSize, "truncated: " + headerWords() + " is cut short");
        return;
    }
    // Where a kind's entries say where their data lies (not after the
    // header), data past the end of the file is cut off as a step past it is.
    if (extent > check.fileSize) {
        damage(check.fileSize, "truncated: " + words() + " needs " + std::to_string(extent - check.fileSize) + " bytes more");
        return;
    }
    if (rules.shape != WalkShape::kHeaderChain) return;
    if (!IsForwardStep(position, target)) {
        damage(position - 1, headerWords() + " leads backwards");
    } else if (target - 1 > check.fileSize) {
        damage(check.fileSize,
               "truncated: " + words() + " needs " + std::to_string(target - 1 - check.fileSize) + " bytes more");
    }
}

void NoteRead(ArchiveState::Check& check, std::int64_t position, std::int16_t count, std::int16_t status) {
    check.lastReadPosition = position;
    check.lastReadBytes = count > 0 ? static_cast<std::size_t>(count) : 0;
    check.lastReadStatus = status;
}

// The verdict of a walk that checks itself, once it has ended: a failed
// read, else the first damage found on the way, else what the kind's rules
// make of the place where the walk stopped.
void FinishCheck(ArchiveState& state) {
    ArchiveState::Check& check = state.check;
    check.ended = true;
    ArchiveVerdict& verdict = check.verdict;
    verdict.entries = check.entries;
    detail::Finding finding;
    if (check.lastReadStatus > 0) {
        verdict.verdict = Verdict::kUnreadable;
        verdict.problemOffset = check.lastReadPosition - 1;
        verdict.problem = "read error";
        return;
    }
    const bool damaged = check.firstDamage.damaged || check.firstDamage.unreadable;
    const detail::ArchiveFile file = FileOf(state);
    const HeaderBlock lastBlock = AsBlock(state.readBuffer);
    const detail::EndContext end = {lastBlock,          check.lastReadBytes, check.lastReadPosition,
                                    check.archiveStart, check.fileSize,      check.headersPassed, file};
    if (state.index != nullptr) {
        // Asked after damage too: it settles which entries the walk did not reach.
        finding = state.index->ClassifyEnd(end);
        verdict.entries += state.index->UnreachedCount();
    } else if (!damaged) {
        finding = state.rules->classifyEnd(end);
    }
    if (damaged) finding = check.firstDamage;
    verdict.verdict = finding.unreadable ? Verdict::kUnreadable
                      : finding.damaged  ? Verdict::kDamaged
                                         : Verdict::kComplete;
    verdict.volume = finding.volume;
    verdict.inVolumeSet = finding.inVolumeSet || finding.volume != 0;
    verdict.firstVolumeName = finding.firstVolumeName;
    if (verdict.verdict == Verdict::kComplete) {
        // Bytes after the proper end are no part of the archive, and no damage.
        const std::int64_t archiveEnd = std::max(finding.archiveEnd, check.furthestExtent);
        if (archiveEnd >= 0 && archiveEnd < check.fileSize) {
            verdict.trailingBytes = static_cast<std::uint64_t>(check.fileSize - archiveEnd);
        }
        verdict.gapBytes = finding.gapBytes;
    }
    // A header that points past the end of the file is damage where the file ends.
    const bool problem = finding.damaged || finding.unreadable;
    verdict.problemOffset = problem ? std::min(std::max<std::int64_t>(finding.offset, 0), check.fileSize) : -1;
    verdict.problem = finding.problem;
    verdict.problemIsDosText = finding.problemIsDosText;
    verdict.problemEntry = finding.damaged && check.firstDamage.damaged ? check.damageEntry : 0;
}

// Saves the header the walk stands on at `position`, lets the kind's rules
// complete it and correct the step it gives, and puts the file
// back at the header's first byte.
// (inline: once per entry in the walk.)
inline void StandOnEntry(ArchiveState& state, const FormatRules& rules, const PatternField& pattern,
                         const std::string& headerText, std::int64_t position, std::int16_t bytesRead) {
    SaveArchiveState(state, rules, pattern, headerText);
    state.entryPosition = position;
    state.stoodOnEntry = true;
    state.headerBytes = bytesRead > 0 ? std::min<std::size_t>(static_cast<std::size_t>(bytesRead), kHeaderBlockSize) : 0;
    if (rules.settleEntry != nullptr) {
        const detail::ArchiveFile file = FileOf(state);
        state.stepCorrection = rules.settleEntry(position, state.header, file, state.largeSizes);
    }
    // Of the header as settled: the block GetEntryName names from.
    detail::NameScratch scratch;
    state.nameLength = rules.entryName(state.header, scratch).length;
    state.isEntry = rules.isEntry != nullptr ? rules.isEntry(state.header) : state.nameLength != 0;
    state.isDeleted = state.stopsOnDeleted && rules.isDeleted != nullptr && rules.isDeleted(state.header);
    if (state.check.on) CheckStoodEntry(state, rules, position);
    state.file.Seek(position - 1);
}

// Copies exactly `count` bytes. A walk copies every name twice, and names are
// short: two overlapping fixed-size copies, not a call to memcpy.
void CopyNameBytes(char* to, const unsigned char* from, std::size_t count) {
    if (count >= 8 && count <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4 && count < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else {
        std::memcpy(to, from, count);
    }
}

// Every field back to its default, the strings keeping their storage for a
// caller who describes entry after entry into one EntryInfo, which then
// allocates nothing per entry.
void ResetEntryInfo(EntryInfo& info) {
    info.path.clear();
    info.pathIsUtf8 = false;
    info.originalSize = 0;
    info.storedSize = 0;
    info.dataOffset = -1;
    info.dataLength = -1;
    info.checkValue = 0;
    info.checkValueBits = 0;
    info.timeKind = EntryTimeKind::kNone;
    info.dosDate = 0;
    info.dosTime = 0;
    info.unixTime = 0;
    info.dosSecondAdded = 0;
    info.method.clear();
    info.isDirectory = false;
    info.isEncrypted = false;
    info.host = HostSystem::kUnknown;
    info.splitBefore = false;
    info.splitAfter = false;
    info.fromIndex = false;
    info.headerCut = false;
    info.unknownFields = 0;
    info.isDamaged = false;
    info.isDeleted = false;
    info.volume = 0;
    info.hasDosAttributes = false;
    info.dosAttributes = 0;
    info.hasUnixMode = false;
    info.unixMode = 0;
    info.linkTarget.clear();
}

// The current entry's name, as GetEntryName gives it.
void NameEntry(const ArchiveState& state, std::string& name, std::int16_t& length) {
    const FormatRules* rules = state.rules;
    if (rules == nullptr) return;
    if (WalkedByLibrary(state)) {
        const std::string& path = state.libraryEntry.path;
        const std::size_t copied = std::min(path.size(), name.size());
        if (copied > 0) std::memcpy(&name[0], path.data(), copied);
        length = static_cast<std::int16_t>(std::min<std::size_t>(path.size(), INT16_MAX));
        return;
    }
    detail::NameScratch scratch;
    const detail::NameField field = rules->entryName(state.header, scratch);
    const std::size_t copied = std::min(field.copyable, name.size());
    if (copied > 0) CopyNameBytes(&name[0], detail::NameBytes(field, state.header, scratch), copied);
    length = field.length;
}

// Names the entry the state record holds and matches it against `pattern`.
bool CurrentEntryMatches(ArchiveState& state, const std::string& pattern, bool patternMatchesAll) {
    // No pattern but one that matches every name takes an entry without one.
    if (state.nameLength == 0) return state.stopsOnEveryEntry && (state.isEntry || state.isDeleted) && patternMatchesAll;
    // Every name matches: no name to copy and expand.
    if (patternMatchesAll) return true;
    // Blanked for every entry, as a new buffer would be.
    std::string& name = state.matchBuffer;
    std::memset(&name[0], ' ', kMatchedNameSize);
    std::int16_t length = 0;
    NameEntry(state, name, length);
    std::int16_t matched = 0;
    if (length > 0 && static_cast<std::size_t>(length) < kMatchedNameSize) {
        dossupport::MatchName(pattern, std::string(name.data(), static_cast<std::size_t>(length)), matched);
    } else {
        dossupport::MatchName(pattern, name, matched);
    }
    return matched != 0;
}

// Whether the library's entry the walk stands on matches the walk's
// pattern: its last path component, as a DOS name's first 12 characters.
bool LibraryEntryMatches(const ArchiveState& state) {
    const std::string& path = state.libraryEntry.path;
    if (state.patternMatchesAll) return !path.empty() || state.stopsOnEveryEntry;
    const std::size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, kMatchedNameSize);
    std::int16_t matched = 0;
    if (!name.empty()) dossupport::MatchName(state.trimmedPattern, name, matched);
    return matched != 0;
}

// The step of a walk the library makes: on to the next entry that matches,
// or the end, where the verdict is the library's.
void StepLibraryWalk(ArchiveState& state, std::int16_t& status) {
    status = kStatusUnusable;
    if (state.libraryWalk == nullptr || state.check.ended) return;
    detail::Finding ending;
    for (;;) {
        ResetEntryInfo(state.libraryNext);
        if (!state.libraryWalk->Next(state.libraryNext, ending)) break;
        std::swap(state.libraryEntry, state.libraryNext);
        ++state.check.entries;
        ++state.check.headersPassed;
        state.stoodOnEntry = true;
        if (LibraryEntryMatches(state)) {
            status = kStatusOk;
            return;
        }
    }
    state.check.ended = true;
    ArchiveVerdict& verdict = state.check.verdict;
    verdict = ArchiveVerdict{};
    verdict.entries = state.check.entries;
    if (ending.damaged || ending.unreadable) {
        verdict.verdict = ending.damaged ? Verdict::kDamaged : Verdict::kUnreadable;
        verdict.problemOffset = ending.offset;
        verdict.problem = ending.problem;
        verdict.problemIsDosText = ending.problemIsDosText;
        // The library stops at a header it cannot read, or in the data
        // before it: the entry it stopped after, where there is one.
        if (ending.damaged) verdict.problemEntry = state.check.entries;
    } else {
        verdict.verdict = Verdict::kComplete;
        // A walk that knows where its archive ends (UC2's closing copy of
        // its header) counts what follows as no part of it.
        if (ending.archiveEnd >= 0 && ending.archiveEnd < state.check.fileSize) {
            verdict.trailingBytes = static_cast<std::uint64_t>(state.check.fileSize - ending.archiveEnd);
        }
    }
}

// OpenArchiveAt on a record for a kind the library walks, with the file open
// in `file` (taken over).
void OpenLibraryWalk(ArchiveState& state, platform::WindowedFile& file, const FormatRules& rules, std::int64_t offset,
                     const std::string& pattern, std::int16_t& status, EntryStops stops) {
    state.libraryWalk.reset();
    state.file = std::move(file);
    state.rules = &rules;
    state.kind = rules.kind;
    state.pattern = PatternFieldOf(pattern);
    state.header = BlankHeader();
    state.headerBytes = 0;
    state.stepCorrection = 0;
    state.largeSizes = detail::LargeSizes{};
    state.trimmedPattern = TrimmedPattern(state.pattern);
    state.patternMatchesAll = dossupport::PatternMatchesAll(state.trimmedPattern);
    state.stopsOnEveryEntry = stops != EntryStops::kNamedEntries;
    state.stopsOnDeleted = false;
    state.isDeleted = false;
    state.stoodOnEntry = false;
    state.archiveStart = offset;
    state.directoryCommentsRead = false;
    state.directoryComments.clear();
    state.index.reset();
    state.librarySession.reset();
    state.nextUnreached = 0;
    state.indexedEntry = kNotOnIndexedEntry;
    state.check = ArchiveState::Check{};
    state.check.on = true;
    state.check.file = FileOf(state);
    state.check.archiveStart = offset;
    state.check.fileSize = std::max<std::int64_t>(state.file.Size(), 0);
    ResetEntryInfo(state.libraryEntry);
    state.libraryWalk = rules.libraryWalk(FileOf(state), offset);
    StepLibraryWalk(state, status);
}

// The walk's step: from the entry the record stands on to the next one it
// stops on (FindNextEntry).
void FindNext(ArchiveState& state, std::int16_t& status) {
    if (!state.file.IsOpen()) {
        status = kStatusNoArchive;
        return;
    }
    const FormatRules* rules = state.rules;
    if (rules == nullptr) {
        status = kStatusUnusable;
        return;
    }
    if (WalkedByLibrary(state)) {
        if (status == kStatusOk) StepLibraryWalk(state, status);
        return;
    }
    if (status != kStatusOk) {
        // The walk has ended (an opening that found no first entry comes
        // here too): a walk that checks itself settles its verdict once.
        if (state.check.on && !state.check.ended) FinishCheck(state);
        return;
    }
    // Saved back as loaded: trimming and padding again would only turn
    // trailing NULs into blanks, which the trim treats alike.
    const PatternField storedPattern = state.pattern;
    const std::string& pattern = state.trimmedPattern;
    std::string& headerText = state.readBuffer;

    bool found = false;
    while (status == kStatusOk && !found) {
        const std::int64_t entryPosition = state.file.Position() + 1;
        if (state.stepCorrection == detail::kNoNextStep) {
            status = kStatusUnusable;
            break;
        }
        // The record holds the header the walk stands on: the last one saved.
        const std::int64_t target = rules->nextPosition(entryPosition, state.header) + state.stepCorrection;
        if (!IsForwardStep(entryPosition, target)) {
            if (state.check.on) NoteDamage(state.check, detail::Damage(entryPosition - 1, "a header leads backwards"));
            status = kStatusUnusable;
            break;
        }
        state.file.Seek(target - 1);
        std::int16_t count = 0;
        ReadHeaderBlock(state.file, headerText, count, status);
        if (state.check.on) NoteRead(state.check, target, count, status);
        AcceptShortRead(count, status);
        const HeaderBlock current = AsBlock(headerText);
        switch (rules->shape) {
            case WalkShape::kHeaderChain:
                // A failed read left blanks, which fail every step test.
                if (!rules->passesStepTest(current)) status = kStatusUnusable;
                break;
            case WalkShape::kDirectory:
                // A directory entry has no test; a failed read's own status ends the walk.
                if (status == kStatusOk && rules->isEndMarker(current)) status = kStatusEndOfZoo;
                break;
        }
        if (status == kStatusOk) {
            StandOnEntry(state, *rules, storedPattern, headerText, target, count);
            found = CurrentEntryMatches(state, pattern, state.patternMatchesAll);
        }
    }
    if (status != kStatusOk && state.check.on && !state.check.ended) FinishCheck(state);
}

// The opening once the file is open and its first block read: takes the
// file into the record (closing the one it held), saves the state, finds the
// first entry, stands on it, and walks on to the first that matches.
// `checking`: the walk checks itself for its verdict.
void ContinueOpening(ArchiveState& state, Opening& opening, const std::string& workingPattern, std::string& headerText,
                     bool checking, std::int64_t archiveStart, bool everyEntry, std::int16_t& status) {
    const FormatRules& rules = *opening.rules;
    state.file = std::move(opening.file);
    SaveArchiveState(state, rules, PatternFieldOf(workingPattern), headerText);
    state.trimmedPattern = TrimmedPattern(PatternFieldOf(workingPattern));
    state.patternMatchesAll = dossupport::PatternMatchesAll(state.trimmedPattern);
    state.check = ArchiveState::Check{};
    state.stoodOnEntry = false;
    state.archiveStart = archiveStart;
    state.directoryCommentsRead = false;
    state.directoryComments.clear();
    state.stopsOnEveryEntry = everyEntry;
    const bool announcing = rules.announceHeaders != nullptr && opening.status == kStatusOk;
    const std::int64_t fileSize = checking || announcing ? std::max<std::int64_t>(state.file.Size(), 0) : 0;
    state.index.reset();
    state.librarySession.reset();
    state.nextUnreached = 0;
    state.indexedEntry = kNotOnIndexedEntry;
    // Before the check's index reads the end of the file: the announcing
    // goes by whether the cache holds it already.
    if (announcing) rules.announceHeaders(FileOf(state), fileSize);
    if (checking) {
        state.check.on = true;
        state.check.file = FileOf(state);
        state.check.archiveStart = archiveStart;
        state.check.fileSize = fileSize;
        if (rules.openIndex != nullptr) {
            const std::int64_t position = state.file.Position();
            state.index = rules.openIndex(FileOf(state), archiveStart, fileSize);
            state.file.Seek(position);
        }
    }
    FindFirstEntry(opening, state.file, headerText);
    if (checking) NoteRead(state.check, opening.readPosition, opening.readCount, opening.readStatus);
    status = opening.status;
    if (status == kStatusOk && rules.shape == WalkShape::kDirectory && rules.isEndMarker(AsBlock(headerText))) {
        status = kStatusEndOfZoo;
    }

    bool found = false;
    if (status == kStatusOk) {
        StandOnEntry(state, rules, PatternFieldOf(workingPattern), headerText, opening.entryPosition,
                     opening.readCount);
        found = CurrentEntryMatches(state, workingPattern, dossupport::PatternMatchesAll(workingPattern));
    }
    if (!found || status != kStatusOk) FindNext(state, status);
}

// OpenArchive on a record.
void OpenByDosName(ArchiveState& state, const std::string& archiveName, const std::string& pattern,
                   std::int16_t& status) {
    std::string& headerText = state.readBuffer;
    Opening opening = BeginOpening(archiveName, headerText);
    status = opening.status;
    if (!opening.file.IsOpen()) return;  // no kind, or the open failed: the record stays untouched
    state.stopsOnDeleted = false;
    ContinueOpening(state, opening, pattern.substr(0, kPatternSize), headerText, false, 0, false, status);
}

// OpenArchiveAt on a record, with the file open in `file` (taken over).
void OpenFileAt(ArchiveState& state, platform::WindowedFile& file, const FormatRules& rules, std::int64_t offset,
                const std::string& pattern, std::int16_t& status, EntryStops stops) {
    if (rules.libraryWalk != nullptr) {
        OpenLibraryWalk(state, file, rules, offset, pattern.substr(0, kPatternSize), status, stops);
        return;
    }
    state.libraryWalk.reset();
    Opening opening;
    opening.rules = &rules;
    opening.file = std::move(file);
    std::string& headerText = state.readBuffer;
    opening.entryPosition = offset + 1;
    opening.readPosition = offset + 1;
    opening.file.Seek(offset);
    ReadHeaderBlock(opening.file, headerText, opening.count, opening.status);
    opening.readCount = opening.count;
    opening.readStatus = opening.status;
    state.stopsOnDeleted = stops == EntryStops::kEveryEntryAndDeleted;
    ContinueOpening(state, opening, pattern.substr(0, kPatternSize), headerText, true, offset,
                    stops != EntryStops::kNamedEntries, status);
    // The window of the file the record held before comes back, for the
    // caller's next file.
    file = std::move(opening.file);
}

// Whether OpenArchiveAt may open a walk of `kind` at `offset`; else the
// status it reports.
const FormatRules* RulesForOpeningAt(std::int16_t kind, std::int64_t offset, bool noFile, std::int16_t& status) {
    const FormatRules* rules = detail::RulesFor(kind);
    if (rules == nullptr || offset < 0 || offset >= kLastPosition || noFile) {
        status = noFile ? dossupport::kErrorFileNotFound : kStatusUnusable;
        return nullptr;
    }
    return rules;
}

// OpenArchiveAt on a record, reading `descriptor` (the caller's, left open).
void OpenDescriptorAt(ArchiveState& state, int descriptor, const FormatRules& rules, std::int64_t offset,
                      const std::string& pattern, std::int16_t& status, EntryStops stops) {
    platform::WindowedFile file;
    file.Attach(descriptor, false);
    OpenFileAt(state, file, rules, offset, pattern, status, stops);
}

void OpenNamedAt(ArchiveState& state, const std::string& fileName, std::int16_t kind, std::int64_t offset,
                 const std::string& pattern, std::int16_t& status, EntryStops stops) {
    const FormatRules* rules = RulesForOpeningAt(kind, offset, fileName.empty(), status);
    if (rules == nullptr) return;
    platform::WindowedFile file;
    const int fd = platform::OpenForReading(fileName, status);
    if (fd < 0) return;  // the record stays untouched
    file.Attach(fd, true);
    file.KnowFolderOf(fileName);
    OpenFileAt(state, file, *rules, offset, pattern, status, stops);
}

// OpenSplitArchive on a record: the walk of the central directory of a
// split ZIP's last part, from where the directory starts.
void OpenSplitFile(ArchiveState& state, platform::WindowedFile& file, std::int16_t& status) {
    const std::int64_t start = detail::ZipSplitDirectoryStart(FileOf(&file), std::max<std::int64_t>(file.Size(), 0));
    if (start < 0 || start >= kLastPosition) {
        status = kStatusUnusable;
        return;
    }
    OpenFileAt(state, file, detail::kZipSplitRules, start, "*.*", status, EntryStops::kEveryEntry);
}

void OpenSplitNamed(ArchiveState& state, const std::string& fileName, std::int16_t& status) {
    if (fileName.empty()) {
        status = dossupport::kErrorFileNotFound;
        return;
    }
    platform::WindowedFile file;
    const int fd = platform::OpenForReading(fileName, status);
    if (fd < 0) return;  // the record stays untouched
    file.Attach(fd, true);
    OpenSplitFile(state, file, status);
}

void CloseWalk(ArchiveState& state) {
    // The record forgets the file: a later FindNextEntry reports no open
    // archive and a second close closes nothing. The header stays, for the
    // questions about it.
    state.librarySession.reset();
    state.libraryWalk.reset();
    state.file.Close();
}

void NameIsUtf8(const ArchiveState& state, std::int16_t& isUtf8) {
    const FormatRules* rules = state.rules;
    if (rules == nullptr) return;
    if (WalkedByLibrary(state)) {
        isUtf8 = state.libraryEntry.pathIsUtf8 ? -1 : 0;
        return;
    }
    isUtf8 = rules->nameIsUtf8 != nullptr && rules->nameIsUtf8(state.header) ? -1 : 0;
}

void EntrySizes(const ArchiveState& state, std::int32_t& originalSize, std::int32_t& storedSize) {
    if (WalkedByLibrary(state)) {
        // The 32-bit fields of the DOS lister's record, as a ZIP's are read.
        originalSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.libraryEntry.originalSize));
        storedSize = static_cast<std::int32_t>(static_cast<std::uint32_t>(state.libraryEntry.storedSize));
        return;
    }
    if (const FormatRules* rules = state.rules) rules->sizes(state.header, originalSize, storedSize);
}

// The current entry's date and time; with no archive read yet, the DOS words
// are taken as 0 (0/0/1980, 0:0:0).
detail::EntryStamp CurrentStamp(const ArchiveState& state) {
    const FormatRules* rules = state.rules;
    if (WalkedByLibrary(state)) {
        const EntryInfo& entry = state.libraryEntry;
        if (entry.timeKind != EntryTimeKind::kUnix) return detail::StampFromDosWords(0, 0);
        return detail::StampFromUnixTime(static_cast<std::uint32_t>(std::clamp<std::int64_t>(entry.unixTime, 0, UINT32_MAX)));
    }
    return rules != nullptr ? rules->stamp(state.header) : detail::StampFromDosWords(0, 0);
}

void EntryDate(const ArchiveState& state, std::int16_t& month, std::int16_t& day, std::int16_t& year) {
    const detail::EntryStamp stamp = CurrentStamp(state);
    month = stamp.month;
    day = stamp.day;
    year = stamp.year;
}

void EntryTime(const ArchiveState& state, std::int16_t& hour, std::int16_t& minute, std::int16_t& second) {
    const detail::EntryStamp stamp = CurrentStamp(state);
    hour = stamp.hour;
    minute = stamp.minute;
    second = stamp.second;
}

void EntryMethod(const ArchiveState& state, std::string& label) {
    label.assign(12, ' ');
    if (WalkedByLibrary(state)) {
        label.replace(0, std::min<std::size_t>(12, state.libraryEntry.method.size()), state.libraryEntry.method, 0, 12);
        return;
    }
    if (const FormatRules* rules = state.rules; rules != nullptr && rules->methodLabel != nullptr) {
        rules->methodLabel(state.header, label);
    }
}

void EntryCrc16(const ArchiveState& state, std::int16_t& crc) {
    const FormatRules* rules = state.rules;
    if (rules == nullptr) return;
    if (WalkedByLibrary(state)) {
        crc = 0;
        return;
    }
    // The kinds with a 32-bit check value have no 16-bit one.
    crc = rules->checkValueIs16Bits ? static_cast<std::int16_t>(rules->checkValue(state.header)) : 0;
}

void EntryCrc32(const ArchiveState& state, std::int32_t& crc) {
    if (WalkedByLibrary(state)) {
        crc = 0;
    } else if (const FormatRules* rules = state.rules) {
        crc = static_cast<std::int32_t>(rules->checkValue(state.header));
    }
}

void EntryFullName(const ArchiveState& state, std::string& name) {
    if (WalkedByLibrary(state)) {
        name = state.libraryEntry.path;
    } else if (state.rules != nullptr) {
        detail::AssignBlockName(*state.rules, state.header, name);
    }
}

void DescribeEntry(ArchiveState& state, EntryInfo& info) {
    ResetEntryInfo(info);
    if (state.rules == nullptr) return;
    if (WalkedByLibrary(state)) {
        info = state.libraryEntry;
        return;
    }
    if (state.indexedEntry != kNotOnIndexedEntry && state.index != nullptr) {
        state.index->DescribeUnreached(state.indexedEntry, info);
        info.fromIndex = true;
        return;
    }
    // After CloseArchive there is no file, and every read brings nothing.
    const detail::ArchiveFile file = FileOf(state);
    detail::EntryContext entry = {state.header, state.entryPosition, file, state.largeSizes};
    entry.blockBytes = state.headerBytes;
    entry.archiveStart = state.archiveStart;
    const std::int64_t walkPosition = state.file.Position();
    detail::DescribeHeldFields(*state.rules, entry, info);
    if (state.index != nullptr && info.Knows(kFieldAttributes)) state.index->CompleteEntry(state.entryPosition, info);
    // (A walk that does not check itself notes no damage.)
    info.isDamaged = state.check.damagePosition != 0 && state.check.damagePosition == state.entryPosition;
    // The walk finds its place in the file: put it back.
    if (state.file.IsOpen()) state.file.Seek(walkPosition);
}

// Runs `read` on the open archive's file and puts the walk back where it was.
template <typename Read>
void AsideFromTheWalk(ArchiveState& state, Read read) {
    const std::int64_t walkPosition = state.file.Position();
    read(FileOf(state));
    state.file.Seek(walkPosition);
}

void ReadData(ArchiveState& state, DataSink* sink, EntryDataResult& result) {
    if (WalkedByLibrary(state)) {
        if (state.libraryWalk == nullptr || !state.file.IsOpen() || !state.stoodOnEntry) {
            result = EntryDataResult{};
            result.problem = "no entry";
            return;
        }
        result = EntryDataResult{};
        state.libraryWalk->ReadData(sink, result);
        return;
    }
    const bool onIndexedEntry = state.indexedEntry != kNotOnIndexedEntry && state.index != nullptr;
    if (state.rules == nullptr || !state.file.IsOpen() || (!state.stoodOnEntry && !onIndexedEntry)) {
        result = EntryDataResult{};
        result.problem = "no entry";
        return;
    }
    if (onIndexedEntry) {
        // Described and placed by the index, as DescribeEntry describes it.
        EntryInfo info;
        ResetEntryInfo(info);
        state.index->DescribeUnreached(state.indexedEntry, info);
        std::int64_t headerAt = 0;
        const detail::DataPlace place = state.index->UnreachedPlace(state.indexedEntry, headerAt);
        AsideFromTheWalk(state, [&](const detail::ArchiveFile& file) {
            detail::ReadPlacedMemberData(state.rules->kind, file, headerAt, info, place, sink, result);
        });
        return;
    }
    const detail::ArchiveFile file = FileOf(state);
    detail::EntryContext entry = {state.header, state.entryPosition, file, state.largeSizes};
    entry.blockBytes = state.headerBytes;
    entry.archiveStart = state.archiveStart;
    const std::int64_t walkPosition = state.file.Position();
    detail::LibraryContext library;
    library.archiveStart = state.archiveStart;
    library.session = &state.librarySession;
    detail::ReadMemberData(*state.rules, entry, sink, result, &library);
    // The description reads through the walk's file: put it back.
    state.file.Seek(walkPosition);
}

void ArchiveCommentOf(ArchiveState& state, CommentText& comment) {
    comment = CommentText{};
    if (state.rules == nullptr || !state.file.IsOpen() || state.rules->archiveComment == nullptr) return;
    AsideFromTheWalk(state, [&](const detail::ArchiveFile& file) {
        const std::int64_t fileSize = std::max<std::int64_t>(state.file.Size(), 0);
        state.rules->archiveComment(file, state.archiveStart, fileSize, comment);
    });
}

void EntryCommentOf(ArchiveState& state, CommentText& comment) {
    // Emptied in place: asked for every entry of a listing, most of which
    // have no comment.
    comment.bytes.clear();
    comment.isUtf8 = false;
    comment.cut = false;
    comment.problem.clear();
    const FormatRules* rules = state.rules;
    if (rules == nullptr || !state.file.IsOpen()) return;
    if (state.indexedEntry != kNotOnIndexedEntry) {
        if (state.index != nullptr) state.index->UnreachedComment(state.indexedEntry, comment);
        return;
    }
    if (!state.stoodOnEntry) return;
    // A walk that checks itself holds the entry to the index, which keeps
    // the comment it met there: the directory is not read a second time.
    if (state.index != nullptr && state.index->EntryComment(comment)) return;
    if (state.directoryCommentsRead && state.directoryComments.empty()) return;
    if (rules->entryComment != nullptr) {
        AsideFromTheWalk(state, [&](const detail::ArchiveFile& file) {
            detail::EntryContext entry = {state.header, state.entryPosition, file, state.largeSizes};
            entry.blockBytes = state.headerBytes;
            entry.archiveStart = state.archiveStart;
            rules->entryComment(entry, comment);
        });
        return;
    }
    if (rules->directoryComments == nullptr) return;
    if (!state.directoryCommentsRead) {
        AsideFromTheWalk(state, [&](const detail::ArchiveFile& file) {
            const std::int64_t fileSize = std::max<std::int64_t>(state.file.Size(), 0);
            rules->directoryComments(file, state.archiveStart, fileSize, state.directoryComments);
        });
        std::stable_sort(state.directoryComments.begin(), state.directoryComments.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        state.directoryCommentsRead = true;
    }
    const std::int64_t header = state.entryPosition - 1;
    const auto found = std::lower_bound(state.directoryComments.begin(), state.directoryComments.end(), header,
                                        [](const auto& item, std::int64_t at) { return item.first < at; });
    if (found != state.directoryComments.end() && found->first == header) comment = found->second;
}

void VerdictOf(const ArchiveState& state, ArchiveVerdict& verdict) {
    if (!state.check.on || !state.check.ended) {
        verdict = ArchiveVerdict{};
        verdict.entries = state.check.entries;
        return;
    }
    verdict = state.check.verdict;
}

void FindNextIndexed(ArchiveState& state, std::int16_t& status) {
    status = kStatusUnusable;
    state.indexedEntry = kNotOnIndexedEntry;
    if (!state.check.on || !state.check.ended || state.index == nullptr) return;
    while (state.nextUnreached < state.index->UnreachedCount()) {
        const std::size_t entry = state.nextUnreached++;
        const std::string name = state.index->UnreachedName(entry);
        // Matched as the walk matches a name (its first 12 characters); one
        // without a name only where the walk stops on every entry and the
        // pattern matches every name.
        std::int16_t matched = state.patternMatchesAll && (!name.empty() || state.stopsOnEveryEntry) ? -1 : 0;
        if (matched == 0 && !name.empty()) {
            dossupport::MatchName(state.trimmedPattern, name.substr(0, kMatchedNameSize), matched);
        }
        if (matched != 0) {
            state.indexedEntry = entry;
            status = kStatusOk;
            return;
        }
    }
}

}  // namespace

// The operations of archives.h: the default reader's record.

void OpenArchive(const std::string& archiveName, const std::string& pattern, std::int16_t& status) {
    OpenByDosName(defaultReaderState, archiveName, pattern, status);
}

void OpenArchiveAt(const std::string& fileName, std::int16_t kind, std::int64_t offset, const std::string& pattern,
                   std::int16_t& status, EntryStops stops) {
    OpenNamedAt(defaultReaderState, fileName, kind, offset, pattern, status, stops);
}

void OpenSplitArchive(const std::string& fileName, std::int16_t& status) {
    OpenSplitNamed(defaultReaderState, fileName, status);
}

void FindNextEntry(std::int16_t& status) { FindNext(defaultReaderState, status); }

void CloseArchive() { CloseWalk(defaultReaderState); }

void GetEntryName(std::string& name, std::int16_t& length) { NameEntry(defaultReaderState, name, length); }

void GetEntryNameIsUtf8(std::int16_t& isUtf8) { NameIsUtf8(defaultReaderState, isUtf8); }

void GetEntrySizes(std::int32_t& originalSize, std::int32_t& storedSize) {
    EntrySizes(defaultReaderState, originalSize, storedSize);
}

void GetEntryDate(std::int16_t& month, std::int16_t& day, std::int16_t& year) {
    EntryDate(defaultReaderState, month, day, year);
}

void GetEntryTime(std::int16_t& hour, std::int16_t& minute, std::int16_t& second) {
    EntryTime(defaultReaderState, hour, minute, second);
}

void GetEntryMethod(std::string& label) { EntryMethod(defaultReaderState, label); }

void GetEntryCrc16(std::int16_t& crc) { EntryCrc16(defaultReaderState, crc); }

void GetEntryCrc32(std::int32_t& crc) { EntryCrc32(defaultReaderState, crc); }

void GetArchiveKind(std::int16_t& kind) { kind = defaultReaderState.kind; }

void ExamineArchive(const std::string& archiveName, std::int16_t& kind, std::int16_t& status) {
    // A buffer and a file of its own: no record is touched.
    std::string headerText(kHeaderBlockSize, ' ');
    Opening opening = BeginOpening(archiveName, headerText);
    kind = opening.rules != nullptr ? opening.rules->kind : KindNone;
    if (opening.rules == nullptr) {
        // OpenArchive opens no file without a kind; a caller that explains
        // the failure wants to know whether there was a file at all.
        status = dossupport::FileExists(opening.workingName) != 0 ? kStatusUnusable : dossupport::kErrorFileNotFound;
        return;
    }
    if (!opening.file.IsOpen()) {
        status = opening.status;
        return;
    }
    if (opening.status > 0) {
        // The first read failed: OpenArchive sees the blanks fail the
        // opening test, but the error number says more.
        status = opening.status;
        return;
    }
    FindFirstEntry(opening, opening.file, headerText);
    // A read that brought nothing: an empty file fails its opening test above,
    // and a directory that starts past the end of the file holds no entry.
    status = opening.status == dossupport::kShortRead ? kStatusUnusable : opening.status;
}

void GetEntryFullName(std::string& name) { EntryFullName(defaultReaderState, name); }

void GetEntryInfo(EntryInfo& info) { DescribeEntry(defaultReaderState, info); }

void ReadEntryData(DataSink* sink, EntryDataResult& result) { ReadData(defaultReaderState, sink, result); }

void GetArchiveComment(CommentText& comment) { ArchiveCommentOf(defaultReaderState, comment); }

void GetEntryComment(CommentText& comment) { EntryCommentOf(defaultReaderState, comment); }

void GetArchiveVerdict(ArchiveVerdict& verdict) { VerdictOf(defaultReaderState, verdict); }

void FindNextIndexedEntry(std::int16_t& status) { FindNextIndexed(defaultReaderState, status); }

// A Reader: a record of its own.

struct Reader::State {
    ArchiveState walk;
    std::int16_t status = kStatusUnusable;
    // The file the last Identify read, until OpenIdentified walks it (or
    // another open forgets it): the caller's descriptor, with the window
    // and size recognition read.
    platform::WindowedFile identified;
};

Reader::Reader() : state_(new State) {}

Reader::~Reader() = default;

Reader::Reader(Reader&& other) : state_(std::move(other.state_)) { other.state_.reset(new State); }

Reader& Reader::operator=(Reader&& other) {
    if (this != &other) {
        state_ = std::move(other.state_);
        other.state_.reset(new State);
    }
    return *this;
}

std::int16_t Reader::Open(const std::string& fileName, std::int16_t kind, std::int64_t offset,
                          const std::string& pattern, EntryStops stops) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    OpenNamedAt(state_->walk, fileName, kind, offset, pattern, state_->status, stops);
    return state_->status;
}

std::int16_t Reader::Open(int descriptor, std::int16_t kind, std::int64_t offset, const std::string& pattern,
                          EntryStops stops) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    std::int16_t& status = state_->status;
    const FormatRules* rules = RulesForOpeningAt(kind, offset, false, status);
    if (rules == nullptr) return status;
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return status = dossupport::kErrorInvalidHandle;
    // Only regular files, as a name opens them.
    if (!S_ISREG(info.st_mode)) return status = dossupport::kErrorAccessDenied;
    OpenDescriptorAt(state_->walk, descriptor, *rules, offset, pattern, status, stops);
    return status;
}

std::int16_t Reader::Open(std::shared_ptr<const Source> source, std::int16_t kind, std::int64_t offset,
                          const std::string& pattern, EntryStops stops) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    std::int16_t& status = state_->status;
    const FormatRules* rules = RulesForOpeningAt(kind, offset, false, status);
    if (rules == nullptr) return status;
    if (source == nullptr) return status = dossupport::kErrorInvalidHandle;
    platform::WindowedFile file;
    file.Attach(std::move(source));
    OpenFileAt(state_->walk, file, *rules, offset, pattern, status, stops);
    return status;
}

std::int16_t Reader::OpenSplit(const std::string& fileName) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    OpenSplitNamed(state_->walk, fileName, state_->status);
    return state_->status;
}

std::int16_t Reader::OpenSplit(int descriptor) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    std::int16_t& status = state_->status;
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return status = dossupport::kErrorInvalidHandle;
    if (!S_ISREG(info.st_mode)) return status = dossupport::kErrorAccessDenied;
    platform::WindowedFile file;
    file.Attach(descriptor, false);
    OpenSplitFile(state_->walk, file, status);
    return status;
}

std::int16_t Reader::OpenDosName(const std::string& archiveName, const std::string& pattern) {
    CloseWalk(state_->walk);
    state_->identified.Close();
    OpenByDosName(state_->walk, archiveName, pattern, state_->status);
    return state_->status;
}

std::int16_t Reader::Next() {
    FindNext(state_->walk, state_->status);
    return state_->status;
}

std::int16_t Reader::Status() const { return state_->status; }

bool Reader::IsOpen() const { return state_->walk.file.IsOpen(); }

void Reader::Close() { CloseWalk(state_->walk); }

std::int16_t Reader::NextIndexed() {
    std::int16_t status = kStatusUnusable;
    FindNextIndexed(state_->walk, status);
    return status;
}

void Reader::GetEntryInfo(EntryInfo& info) { DescribeEntry(state_->walk, info); }

void Reader::GetArchiveVerdict(ArchiveVerdict& verdict) const { VerdictOf(state_->walk, verdict); }

void Reader::ReadEntryData(DataSink* sink, EntryDataResult& result) { ReadData(state_->walk, sink, result); }

std::shared_ptr<const Source> Reader::OpenEntrySource(EntryDataResult& result, std::uint64_t memoryBound) {
    MemberSpool spool(memoryBound);
    ReadData(state_->walk, &spool, result);
    if (spool.Failed()) {
        result.verdict = DataVerdict::kNotChecked;
        result.reason = DataReason::kReadError;
        result.problem = "the member's data could not be held: a temporary file could not be written";
        return nullptr;
    }
    if (result.verdict != DataVerdict::kOk) return nullptr;
    return spool.Finish();
}

std::unique_ptr<SourceStream> Reader::OpenEntryData(EntryDataResult& result, std::uint64_t memoryBound) {
    std::shared_ptr<const Source> source = OpenEntrySource(result, memoryBound);
    return source ? std::make_unique<SourceStream>(std::move(source)) : nullptr;
}

void Reader::GetArchiveComment(CommentText& comment) { ArchiveCommentOf(state_->walk, comment); }

void Reader::GetEntryComment(CommentText& comment) { EntryCommentOf(state_->walk, comment); }

void Reader::GetEntryName(std::string& name, std::int16_t& length) const { NameEntry(state_->walk, name, length); }

void Reader::GetEntryFullName(std::string& name) const { EntryFullName(state_->walk, name); }

void Reader::GetEntryNameIsUtf8(std::int16_t& isUtf8) const { NameIsUtf8(state_->walk, isUtf8); }

void Reader::GetEntrySizes(std::int32_t& originalSize, std::int32_t& storedSize) const {
    EntrySizes(state_->walk, originalSize, storedSize);
}

void Reader::GetEntryDate(std::int16_t& month, std::int16_t& day, std::int16_t& year) const {
    EntryDate(state_->walk, month, day, year);
}

void Reader::GetEntryTime(std::int16_t& hour, std::int16_t& minute, std::int16_t& second) const {
    EntryTime(state_->walk, hour, minute, second);
}

void Reader::GetEntryMethod(std::string& label) const { EntryMethod(state_->walk, label); }

void Reader::GetEntryCrc16(std::int16_t& crc) const { EntryCrc16(state_->walk, crc); }

void Reader::GetEntryCrc32(std::int32_t& crc) const { EntryCrc32(state_->walk, crc); }

void Reader::GetArchiveKind(std::int16_t& kind) const { kind = state_->walk.kind; }

}  // namespace archives

namespace archives {

const std::vector<KindFacts>& AllKinds() {
    static const std::vector<KindFacts> kinds = [] {
        std::vector<KindFacts> facts;
        for (const FormatRules* rules : detail::kAllFormats) {
            facts.push_back({rules->kind, rules->jsonName, rules->displayName, rules->recognitionPriority,
                             rules->extensions, rules->otherExtensions, rules->libraryWalk != nullptr});
        }
        return facts;
    }();
    return kinds;
}

const KindFacts* FactsOfKind(std::int16_t kind) {
    for (const KindFacts& facts : AllKinds()) {
        if (facts.kind == kind) return &facts;
    }
    return nullptr;
}

void MethodNameOf(std::int16_t kind, const std::string& label, std::string& name) {
    if (detail::RulesFor(kind) != nullptr) {
        if (const detail::MethodRow* row = detail::FindMethodByLabel(static_cast<ArchiveKind>(kind), label)) {
            name.assign(row->name.data(), row->name.size());
            return;
        }
    }
    name = label;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

namespace {

// Recognition looks this far into a file for an archive after a program.
constexpr std::int64_t kStubSearchLength = std::int64_t{1} << 20;
constexpr std::size_t kSearchChunk = 16 * 1024;
// No search tries more candidates than this with a walk, so that a file full
// of signature bytes costs time in proportion to its size.
constexpr int kMostTrialWalks = 16;

// The kinds in the order they bid for the start of a file: by their rules'
// recognition priority.
using RecognitionOrder = std::array<const FormatRules*, kKindCount>;
const RecognitionOrder& KindsInRecognitionOrder() {
    static const RecognitionOrder order = [] {
        RecognitionOrder sorted{};
        std::copy(std::begin(detail::kAllFormats), std::end(detail::kAllFormats), sorted.begin());
        std::stable_sort(sorted.begin(), sorted.end(), [](const FormatRules* a, const FormatRules* b) {
            return a->recognitionPriority < b->recognitionPriority;
        });
        return sorted;
    }();
    return order;
}

// A DOS or Windows program ("MZ") or an ELF one, as self-extracting
// archives begin.
bool IsProgram(const HeaderBlock& block, std::size_t bytesRead) {
    constexpr unsigned char kDosProgram[] = {'M', 'Z'};
    constexpr unsigned char kElfProgram[] = {0x7F, 'E', 'L', 'F'};
    return (bytesRead >= 2 && detail::HasBytes(block, 0, kDosProgram)) ||
           (bytesRead >= 4 && detail::HasBytes(block, 0, kElfProgram));
}

bool HasExtensionOf(const std::string& fileName, const FormatRules& rules) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return false;
    const std::string extension = UpperCase(fileName.substr(dot + 1));
    for (const auto* extensions : {&rules.extensions, &rules.otherExtensions}) {
        for (const char* own : *extensions) {
            if (own != nullptr && extension == own) return true;
        }
    }
    return false;
}

// Whether an archive of `rules`' kind may start at `offset`: its opening
// test, and its first header checked whole where the kind can.
bool PassesFirstHeader(const FormatRules& rules, const detail::ArchiveFile& file, std::int64_t offset) {
    std::size_t bytesRead = 0;
    const HeaderBlock block = BlockAt(file, offset, bytesRead);
    if (bytesRead == 0 || !rules.passesOpeningTest(block)) return false;
    // A directory's opening header is no entry: its entries are checked as
    // the walk reaches them.
    if (rules.checkHeader == nullptr || rules.shape == WalkShape::kDirectory) return true;
    const detail::LargeSizes none;
    return !rules.checkHeader(detail::EntryContext{block, offset + 1, file, none}).damaged;
}

// Walks the candidate as a walk that checks itself would, and keeps it only
// when the walk reaches the kind's proper end; in a record of its own, on
// the file already open.
bool WalksToItsProperEnd(const platform::WindowedFile& opened, const FormatRules& rules, std::int64_t offset) {
    if (offset >= kLastPosition) return false;  // no walk opens there
    ArchiveState walk;
    std::int16_t status = kStatusOk;
    platform::WindowedFile file = opened.Another();
    OpenFileAt(walk, file, rules, offset, "*.*", status, EntryStops::kNamedEntries);
    while (status == kStatusOk) FindNext(walk, status);
    ArchiveVerdict verdict;
    VerdictOf(walk, verdict);
    return verdict.verdict == Verdict::kComplete;
}

// An archive appended to a program: every signature in the first 1 MiB, in
// file order. Returns the kind found, or KindNone.
std::int16_t FindAfterProgram(const platform::WindowedFile& opened, const detail::ArchiveFile& file, std::int64_t fileSize,
                              std::int64_t& offset) {
    int trials = 0;
    const auto tryCandidate = [&](const FormatRules& rules, std::int64_t at) {
        if (at <= 0 || trials >= kMostTrialWalks || !PassesFirstHeader(rules, file, at)) return false;
        ++trials;
        return WalksToItsProperEnd(opened, rules, at);
    };
    // Chunks overlap by a header block, so that no signature is cut.
    const std::int64_t searchEnd = std::min(fileSize, kStubSearchLength);
    std::string chunk(kSearchChunk, '\0');
    for (std::int64_t start = 1; start < searchEnd && trials < kMostTrialWalks;
         start += static_cast<std::int64_t>(kSearchChunk - kHeaderBlockSize)) {
        const std::size_t got = ReadArchiveAt(file.handle, start, chunk);
        const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
        const std::size_t scan = std::min<std::size_t>(got, static_cast<std::size_t>(searchEnd - start));
        for (std::size_t i = 0; i < scan && trials < kMostTrialWalks; ++i) {
            for (const FormatRules* rules : detail::kAllFormats) {
                if (rules->signatureAt == nullptr || !rules->signatureAt(bytes, got, i)) continue;
                const std::int64_t at = start + static_cast<std::int64_t>(i);
                if (tryCandidate(*rules, at)) {
                    offset = at;
                    return rules->kind;
                }
            }
        }
        if (got < chunk.size()) break;
    }
    return KindNone;
}

// IdentifyArchive on the file open in `opened`, of `fileSize` bytes;
// `fileName` for its extension.
void IdentifyOpened(platform::WindowedFile& opened, const std::string& fileName, std::int64_t fileSize, std::int16_t& kind,
                    std::int64_t& offset, std::int16_t& status) {
    const detail::ArchiveFile file = FileOf(&opened);
    std::string first(kHeaderBlockSize, ' ');
    std::int16_t count = 0;
    std::int16_t readStatus = kStatusOk;
    ReadBlockOf(opened, first, count, readStatus);
    if (readStatus > 0) {
        status = readStatus;
        return;
    }
    const std::size_t bytesRead = count > 0 ? static_cast<std::size_t>(count) : 0;
    const HeaderBlock block = AsBlock(first);

    status = kStatusUnusable;
    // At the start: the surest bid wins; the extension breaks no tie, as the
    // kinds' tests do not overlap once the header checks hold.
    for (const FormatRules* candidate : KindsInRecognitionOrder()) {
        const FormatRules& rules = *candidate;
        if ((bytesRead > 0 && PassesFirstHeader(rules, file, 0)) ||
            (rules.isEmptyArchive != nullptr &&
             rules.isEmptyArchive(block, bytesRead, fileSize, HasExtensionOf(fileName, rules)))) {
            kind = rules.kind;
            status = kStatusOk;
            break;
        }
    }
    // A file that holds an archive twice, or two of a kind one after the
    // other (a download resumed from its start, appending the whole file
    // again), is read as the peers read it: the archive whose index closes
    // the file, at its offset, the one before it being what precedes it.
    if (status == kStatusOk && offset == 0) {
        const FormatRules* found = detail::RulesFor(kind);
        if (found != nullptr && found->startFromIndex != nullptr) {
            const std::int64_t at = found->startFromIndex(file, fileSize);
            if (at > 0 && at < fileSize) offset = at;
        }
    }
    // An index that checks out whole (a ZIP end record and central
    // directory) places its archive whatever precedes it: zeros, a stub of
    // any bytes, a program, or a first header that is damaged.
    for (const FormatRules* rules : detail::kAllFormats) {
        if (status == kStatusOk || rules->startFromIndex == nullptr) continue;
        const std::int64_t at = rules->startFromIndex(file, fileSize);
        if (at >= 0 && at < std::max<std::int64_t>(fileSize, 1)) {
            kind = rules->kind;
            offset = at;
            status = kStatusOk;
        }
    }
    // A kind's signature at the very start whose header fails its check is
    // that kind, damaged: a program never begins with one.
    for (const FormatRules* candidate : KindsInRecognitionOrder()) {
        const FormatRules& rules = *candidate;
        if (status == kStatusOk || bytesRead == 0) break;
        if (rules.signatureAt != nullptr && rules.signatureAt(block.data(), bytesRead, 0) &&
            rules.passesOpeningTest(block)) {
            kind = rules.kind;
            status = kStatusOk;
        }
    }
    // Only a program carries an archive after itself: a file whose first
    // header is damaged is no program, and an intact header found further on
    // must not pass for a whole archive.
    if (status != kStatusOk && IsProgram(block, bytesRead)) {
        kind = FindAfterProgram(opened, file, fileSize, offset);
        if (kind != KindNone) status = kStatusOk;
    }
}

}  // namespace

bool MayBeginArchive(const unsigned char* bytes, std::size_t size) {
    if (bytes == nullptr || size == 0) return false;
    HeaderBlock block;
    block.fill(' ');
    const std::size_t held = std::min(size, kHeaderBlockSize);
    std::memcpy(block.data(), bytes, held);
    if (IsProgram(block, held)) return true;
    for (const FormatRules* rules : detail::kAllFormats) {
        if (rules->signatureAt != nullptr ? rules->signatureAt(bytes, size, 0) : rules->passesOpeningTest(block)) {
            return true;
        }
    }
    return false;
}

void IdentifyArchive(const std::string& fileName, std::int16_t& kind, std::int64_t& offset, std::int16_t& status) {
    kind = KindNone;
    offset = 0;
    status = kStatusOk;
    platform::WindowedFile opened;
    const int fd = platform::OpenForReading(fileName, status);
    if (fd < 0) return;
    opened.Attach(fd, true);
    IdentifyOpened(opened, fileName, std::max<std::int64_t>(opened.Size(), 0), kind, offset, status);
}

namespace {

// Recognition on a caller's descriptor, read through `file`. `size`: the
// file's size when the caller has asked fstat already (a regular file),
// else -1.
void IdentifyDescriptor(platform::WindowedFile& file, int descriptor, const std::string& fileName, std::int64_t size,
                        std::int16_t& kind, std::int64_t& offset, std::int16_t& status) {
    kind = KindNone;
    offset = 0;
    status = kStatusOk;
    file.Close();
    if (descriptor < 0) {
        status = dossupport::kErrorInvalidHandle;
        return;
    }
    if (size < 0) {
        // Only regular files, as a name opens them.
        struct stat info {};
        if (fstat(descriptor, &info) != 0) {
            status = dossupport::kErrorInvalidHandle;
            return;
        }
        if (!S_ISREG(info.st_mode)) {
            status = dossupport::kErrorAccessDenied;
            return;
        }
        size = std::max<std::int64_t>(info.st_size, 0);
    }
    file.Attach(descriptor, false, size);
    file.KnowFolderOf(fileName);
    IdentifyOpened(file, fileName, size, kind, offset, status);
}

}  // namespace

void IdentifyArchive(int descriptor, const std::string& fileName, std::int16_t& kind, std::int64_t& offset,
                     std::int16_t& status) {
    platform::WindowedFile opened;
    IdentifyDescriptor(opened, descriptor, fileName, -1, kind, offset, status);
}

namespace {

void LookAtOpened(platform::WindowedFile& opened, FileLook& look, std::int16_t& status) {
    const detail::ArchiveFile file = FileOf(&opened);
    const std::int64_t fileSize = std::max<std::int64_t>(opened.Size(), 0);
    std::string first(kHeaderBlockSize, ' ');
    std::int16_t count = 0;
    std::int16_t readStatus = kStatusOk;
    ReadBlockOf(opened, first, count, readStatus);
    if (readStatus > 0) {
        status = readStatus;
        return;
    }
    const std::size_t bytesRead = count > 0 ? static_cast<std::size_t>(count) : 0;
    const HeaderBlock block = AsBlock(first);
    for (const FormatRules* candidate : KindsInRecognitionOrder()) {
        const FormatRules& rules = *candidate;
        bool looks = false;
        if (rules.looksLike != nullptr) {
            looks = rules.looksLike(file, fileSize, block, bytesRead, look);
        } else if (bytesRead > 0) {
            looks = rules.signatureAt != nullptr ? rules.signatureAt(block.data(), bytesRead, 0)
                                                 : rules.passesOpeningTest(block);
        }
        if (looks) {
            look.kind = rules.kind;
            break;
        }
        look = FileLook{};
    }
}

}  // namespace

void LookAtFile(const std::string& fileName, FileLook& look, std::int16_t& status) {
    look = FileLook{};
    status = kStatusOk;
    platform::WindowedFile opened;
    const int fd = platform::OpenForReading(fileName, status);
    if (fd < 0) return;
    opened.Attach(fd, true);
    LookAtOpened(opened, look, status);
}

void LookAtSource(std::shared_ptr<const Source> source, FileLook& look, std::int16_t& status) {
    look = FileLook{};
    status = kStatusOk;
    if (source == nullptr) {
        status = dossupport::kErrorInvalidHandle;
        return;
    }
    platform::WindowedFile opened;
    opened.Attach(std::move(source));
    LookAtOpened(opened, look, status);
}

void Reader::Identify(int descriptor, const std::string& fileName, std::int16_t& kind, std::int64_t& offset,
                      std::int16_t& status, std::int64_t size) {
    IdentifyDescriptor(state_->identified, descriptor, fileName, size, kind, offset, status);
}

void Reader::Identify(std::shared_ptr<const Source> source, const std::string& fileName, std::int16_t& kind,
                      std::int64_t& offset, std::int16_t& status) {
    platform::WindowedFile& file = state_->identified;
    file.Close();
    kind = KindNone;
    offset = 0;
    status = kStatusOk;
    if (source == nullptr) {
        status = dossupport::kErrorInvalidHandle;
        return;
    }
    file.Attach(std::move(source));
    IdentifyOpened(file, fileName, std::max<std::int64_t>(file.Size(), 0), kind, offset, status);
}

std::int16_t Reader::OpenIdentified(std::int16_t kind, std::int64_t offset, const std::string& pattern,
                                    EntryStops stops) {
    CloseWalk(state_->walk);
    std::int16_t& status = state_->status;
    platform::WindowedFile& identified = state_->identified;
    if (!identified.IsOpen()) return status = dossupport::kErrorInvalidHandle;
    const FormatRules* rules = RulesForOpeningAt(kind, offset, false, status);
    if (rules == nullptr) {
        identified.Close();
        return status;
    }
    // The walk takes the file over, and leaves `identified` closed.
    OpenFileAt(state_->walk, identified, *rules, offset, pattern, status, stops);
    identified.Close();
    return status;
}

}  // namespace archives
