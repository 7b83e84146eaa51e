// The examination of one unit of a run: a file found by its content and
// listed, a name that could not be read, a walk's file that is no regular
// file; the records of each handed to the sinks.
#include "examine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "archives.h"
#include "dossupport.h"
#include "format.h"
#include "listing_sinks.h"
#include "printing.h"
#include "run.h"
#include "sha256.h"
#include "sniff.h"
#include "text.h"

namespace scan {
namespace {

// A Unix time in local time (TZ honoured), as the peers show it.
void SetLocalTime(std::int64_t seconds, Entry& entry) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) local = std::tm{};  // out of the calendar's range
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entry.second = local.tm_sec;
}

// The method's name as arcscan gives it, for entry after entry: an archive's
// entries mostly share a few methods, so the last one is kept.
class MethodNames {
public:
    const std::string& For(std::int16_t kind, const std::string& method) {
        if (kind != kind_ || method != method_) {
            kind_ = kind;
            method_ = method;
            archives::MethodNameOf(kind, method, name_);
        }
        return name_;
    }

private:
    std::int16_t kind_ = archives::KindNone;
    std::string method_;
    std::string name_;
};

// Copies `from` into `to` (a name is copied for every entry): clear and
// append cost about half of what assign's general replace does.
inline void CopyText(std::string& to, const std::string& from) {
    to.clear();
    to.append(from);
}

// Copies `from` where `to` does not hold it already: an archive's entries
// mostly share their method, and most have no link target.
inline void AssignIfChanged(std::string& to, const std::string& from) {
    if (to.size() != from.size() || (!from.empty() && std::memcmp(to.data(), from.data(), from.size()) != 0)) {
        CopyText(to, from);
    }
}

// Everything the reader says about the entry it stands on. `info` and
// `entry` are reused from entry to entry, so that their strings keep their
// storage.
// Inlined into the walk's loop: a second caller (the central directory's
// entries) would put it out of line.
[[gnu::always_inline]] inline void DescribeCurrentEntry(archives::Reader& reader, std::int16_t kind,
                                                        archives::EntryInfo& info, MethodNames& methods, Entry& entry) {
    reader.GetEntryInfo(info);
    entry.sha256.clear();
    CopyText(entry.name, info.path);
    entry.nameIsUtf8 = info.pathIsUtf8;
    entry.originalSize = info.originalSize;
    entry.storedSize = info.storedSize;
    entry.dataOffset = info.dataOffset;
    AssignIfChanged(entry.method, methods.For(kind, info.method));
    // The entry before, whose local time the fields may hold already.
    const bool convertedBefore = entry.hasUnixTime;
    const std::int64_t timeBefore = entry.unixTime;
    entry.hasTime = info.timeKind != archives::EntryTimeKind::kNone;
    entry.hasUnixTime = info.timeKind == archives::EntryTimeKind::kUnix;
    entry.unixTime = entry.hasUnixTime ? info.unixTime : 0;
    if (entry.hasUnixTime) {
        // Entries of an archive often share their time: converted once
        // (localtime_r costs a few hundred instructions).
        if (!convertedBefore || timeBefore != info.unixTime) SetLocalTime(info.unixTime, entry);
        entry.dateIsValid = entry.timeIsValid = true;
        entry.fromDosWords = false;
    } else if (!entry.fromDosWords || info.dosDate != entry.dosDate || info.dosTime != entry.dosTime ||
               info.dosSecondAdded != entry.dosSecondAdded) {
        // DOS words taken apart as stored, no zone; the table shows them so.
        // (Entries of an archive mostly share their words: taken apart once.)
        entry.fromDosWords = true;
        entry.dosDate = info.dosDate;
        entry.dosTime = info.dosTime;
        const archives::DosStamp stamp = archives::DecodeDosStamp(info.dosDate, info.dosTime);
        entry.year = stamp.year;
        entry.month = stamp.month;
        entry.day = stamp.day;
        entry.hour = stamp.hour;
        entry.minute = stamp.minute;
        entry.dosSecondAdded = info.dosSecondAdded;
        // (Within the minute: the words' seconds are at most 58 when valid.)
        entry.second = stamp.second + info.dosSecondAdded;
        entry.dateIsValid = IsCalendarDate(entry.year, entry.month, entry.day);
        entry.timeIsValid = IsClockTime(entry.hour, entry.minute, entry.second);
    }
    entry.crc = info.checkValue;
    entry.crcDigits = info.checkValueBits == 16 ? 4 : 8;
    entry.directory = info.isDirectory;
    entry.encrypted = info.isEncrypted;
    entry.splitBefore = info.splitBefore;
    entry.splitAfter = info.splitAfter;
    entry.unknownFields = info.unknownFields;
    entry.damaged = info.isDamaged;
    entry.deleted = info.isDeleted;
    entry.fromCentralDirectory = info.fromIndex;
    entry.volume = info.volume;
    AssignIfChanged(entry.linkTarget, info.linkTarget);
    entry.hasDosAttributes = info.hasDosAttributes;
    entry.dosAttributes = info.dosAttributes;
    entry.hasUnixMode = info.hasUnixMode;
    entry.unixMode = info.unixMode;
    entry.host = HostText(info.host);
}

// The entry's name in UTF-8, for words about it.
std::string NameText(const Entry& entry) {
    if (entry.nameIsUtf8) return entry.name;
    std::string name;
    text::AppendCp437Glyphs(name, entry.name.data(), entry.name.size());
    return name;
}

// "entry NAME", or "entry N" (its number among the entries walked) where the
// name is empty, blanks only, or not held by the file: words never name an
// entry by nothing.
std::string EntryWords(const Entry& entry, std::uint64_t number) {
    if (entry.Knows(archives::kFieldPath) && entry.name.find_first_not_of(' ') != std::string::npos) {
        return "entry " + NameText(entry);
    }
    return "entry " + std::to_string(number);
}

// What --test found of the entry's data, into its record.
void MarkData(const archives::EntryDataResult& result, Entry& entry) {
    entry.dataProblem.clear();
    entry.dataProblemOffset = -1;
    switch (result.verdict) {
        case archives::DataVerdict::kOk:
            entry.data = DataMark::kOk;
            return;
        case archives::DataVerdict::kCheckError:
            entry.data = DataMark::kCrcError;
            entry.dataProblemOffset = result.problemOffset;
            break;
        case archives::DataVerdict::kDamaged:
            entry.data = DataMark::kDamaged;
            entry.dataProblemOffset = result.problemOffset;
            break;
        case archives::DataVerdict::kNotChecked:
            entry.data = DataMark::kNotChecked;
            break;
    }
    entry.dataProblem = result.problem;
}

// A top-level FILE_ID.DIZ or DESC.SDI, in any case: the upload's
// description as BBS software reads it. 2 for FILE_ID.DIZ, which wins; 1
// for DESC.SDI; 0 for any other path.
int DescriptionRank(const std::string& path) {
    const auto same = [&](const char* name) {
        const std::size_t length = std::strlen(name);
        if (path.size() != length) return false;
        for (std::size_t i = 0; i < length; ++i) {
            char c = path[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != name[i]) return false;
        }
        return true;
    };
    return same("FILE_ID.DIZ") ? 2 : same("DESC.SDI") ? 1 : 0;
}

// --nested: looks at a member's first bytes for the start of an archive
// and, where they may begin one, keeps the member's data to open it (in
// memory up to a bound, beyond it in an unnamed temporary file), counting
// it against the file's budget. `alsoTest`: the read tests the member too,
// and is never stopped for the probe's sake; `keep`: false at the depth
// limit, where an archive is only noticed.
class InnerProbe final : public archives::DataSink {
public:
    InnerProbe(std::uint64_t& budgetLeft, bool alsoTest, bool keep)
        : budgetLeft_(budgetLeft), alsoTest_(alsoTest), keep_(keep) {}

    bool Take(const unsigned char* bytes, std::size_t size) override {
        if (RunInterrupted()) return false;
        if (state_ == State::kUndecided) {
            const std::size_t wanted = std::min(size, kPeekSize - head_.size());
            head_.append(reinterpret_cast<const char*>(bytes), wanted);
            if (head_.size() < kPeekSize) return true;
            Decide();
            if (state_ == State::kKeeping && !Keep(reinterpret_cast<const unsigned char*>(head_.data()), head_.size())) {
                return alsoTest_;
            }
            bytes += wanted;
            size -= wanted;
            if (size == 0) return state_ == State::kKeeping || alsoTest_;
        }
        if (state_ == State::kKeeping) return Keep(bytes, size) || alsoTest_;
        return alsoTest_;
    }

    // After the read: a member shorter than the look decided on what came.
    void Finish() {
        if (state_ != State::kUndecided) return;
        Decide();
        if (state_ == State::kKeeping) Keep(reinterpret_cast<const unsigned char*>(head_.data()), head_.size());
    }

    bool MayBeArchive() const { return state_ == State::kKeeping || state_ == State::kNoticed || state_ == State::kOverBudget; }
    bool OverBudget() const { return state_ == State::kOverBudget; }
    bool Noticed() const { return state_ == State::kNoticed; }
    bool SpoolFailed() const { return spool_ != nullptr && spool_->Failed(); }
    std::shared_ptr<const archives::Source> Source() { return state_ == State::kKeeping && spool_ ? spool_->Finish() : nullptr; }

private:
    enum class State { kUndecided, kNotArchive, kKeeping, kNoticed, kOverBudget };
    static constexpr std::size_t kPeekSize = 512;

    void Decide() {
        if (!archives::MayBeginArchive(reinterpret_cast<const unsigned char*>(head_.data()), head_.size())) {
            state_ = State::kNotArchive;
        } else if (!keep_) {
            state_ = State::kNoticed;
        } else {
            state_ = State::kKeeping;
            spool_ = std::make_unique<archives::MemberSpool>(archives::Reader::kEntrySourceMemoryBound);
        }
    }

    bool Keep(const unsigned char* bytes, std::size_t size) {
        if (size > budgetLeft_) {
            state_ = State::kOverBudget;
            spool_.reset();
            return false;
        }
        budgetLeft_ -= size;
        if (!spool_->Take(bytes, size)) {
            state_ = State::kNotArchive;
            failed_ = true;
            return false;
        }
        return true;
    }

    std::uint64_t& budgetLeft_;
    bool alsoTest_;
    bool keep_;
    State state_ = State::kUndecided;
    std::string head_;
    std::unique_ptr<archives::MemberSpool> spool_;
    bool failed_ = false;
};

// A test's read of a member, stopped by SIGINT or SIGTERM within the
// decoder's next piece: a member of gigabytes is not decoded to its end
// before the run stops (its data is then "not checked": "stopped").
class InterruptibleCheck final : public archives::DataSink {
public:
    bool Take(const unsigned char*, std::size_t) override { return !RunInterrupted(); }
};

// --test's record of the members of one archive whose data it has decoded,
// so that no data is decoded twice however many entries name it: members
// with the very same data (place, length, method, sizes and check value: many
// directory entries naming one member's data, a bomb's construction) take the
// first one's result; members whose data overlaps another's without being the
// same decode against the file's budget of decoded bytes. `offset`: where
// the member's data starts in the file.
class TestedData {
public:
    // The result of the member tested before whose data is `entry`'s, and
    // its data's SHA-256 (empty unless it was whole); null when there is none.
    struct Tested {
        archives::EntryDataResult result;
        std::string sha256;
    };
    const Tested* Same(const Entry& entry, std::int64_t offset) const {
        const auto found = results_.find(KeyOf(entry, offset));
        return found == results_.end() ? nullptr : &found->second;
    }

    // Whether `length` bytes at `offset` share a byte with data tested before.
    bool Overlaps(std::int64_t offset, std::uint64_t length) const {
        if (offset < 0 || length == 0) return false;
        const std::uint64_t start = static_cast<std::uint64_t>(offset);
        const std::uint64_t end = start + length;
        const auto after = covered_.upper_bound(start);
        if (after != covered_.end() && after->first < end) return true;
        return after != covered_.begin() && std::prev(after)->second > start;
    }

    void Add(const Entry& entry, std::int64_t offset, const archives::EntryDataResult& result, const std::string& sha256) {
        if (offset < 0) return;
        results_.emplace(KeyOf(entry, offset), Tested{result, sha256});
        std::uint64_t start = static_cast<std::uint64_t>(offset);
        std::uint64_t end = start + entry.storedSize;
        if (end == start) return;
        // Kept as disjoint spans: those the new one meets are merged into it.
        auto at = covered_.upper_bound(start);
        if (at != covered_.begin() && std::prev(at)->second >= start) --at;
        while (at != covered_.end() && at->first <= end) {
            start = std::min(start, at->first);
            end = std::max(end, at->second);
            at = covered_.erase(at);
        }
        covered_.emplace(start, end);
    }

    std::uint64_t shared = 0;  // members that took another's result

private:
    using Key = std::tuple<std::int64_t, std::uint64_t, std::uint64_t, std::string, std::uint32_t, bool>;
    static Key KeyOf(const Entry& entry, std::int64_t offset) {
        return {offset, entry.storedSize, entry.originalSize, entry.method, entry.crc, entry.encrypted};
    }
    std::map<Key, Tested> results_;
    std::map<std::uint64_t, std::uint64_t> covered_;  // start -> end of the data decoded
};

// A read that stops at the data's first bytes: where a member's data lies,
// learnt from its own header.
class StopAtOnce final : public archives::DataSink {
public:
    bool Take(const unsigned char*, std::size_t) override { return false; }
};

// A test's read of a member whose data overlaps another's: every byte it
// decodes counts against the file's budget, and the read stops when that is
// spent (or at SIGINT or SIGTERM).
class BudgetedCheck final : public archives::DataSink {
public:
    explicit BudgetedCheck(std::uint64_t& budgetLeft) : budgetLeft_(budgetLeft) {}
    bool Take(const unsigned char*, std::size_t size) override {
        if (RunInterrupted()) return false;
        if (size > budgetLeft_) {
            spent_ = true;
            budgetLeft_ = 0;
            return false;
        }
        budgetLeft_ -= size;
        return true;
    }
    bool Spent() const { return spent_; }

private:
    std::uint64_t& budgetLeft_;
    bool spent_ = false;
};

// --test: the SHA-256 of a member's decoded data, taken as the data passes
// to the sink that reads it, so that the one decode gives both.
class DigestingSink final : public archives::DataSink {
public:
    archives::DataSink* Around(archives::DataSink* inner) {
        inner_ = inner;
        digest_ = Sha256();
        return this;
    }
    bool Take(const unsigned char* bytes, std::size_t size) override {
        digest_.Update(bytes, size);
        return inner_->Take(bytes, size);
    }
    std::string FinishHex() { return digest_.FinishHex(); }

private:
    archives::DataSink* inner_ = nullptr;
    Sha256 digest_;
};

// A member found to hold an archive, to be listed after its parent.
struct InnerArchive {
    std::string name;  // the member's path as UTF-8 text
    std::uint64_t entry;  // its number (from 0) among the records of the archive around it
    std::shared_ptr<const archives::Source> source;
};


class FileExaminer final : public Examiner {
public:
    FileExaminer(const Options& options, std::unique_ptr<RecordSink> records, Catalogue* catalogue)
        : options_(options),
          records_(std::move(records)),
          listing_(NewListingSink(options)),
          catalogue_(catalogue),
          recordsWanted_(options.json || records_ != nullptr) {
        if (records_ != nullptr) sinks_.push_back(records_.get());
        sinks_.push_back(listing_.get());
    }

    void Run(const Task& task, Sink& sink, TaskResult& result) override {
        out_ = &sink;
        listing_->Into(&sink);
        result_ = &result;
        result.tally.nestedRun = options_.nestedDepth != 0;
        switch (task.what) {
            case Task::What::kFile:
                ScanFile(task.title, task.path, task.named, task.statKnown ? &task.info : nullptr, task.held);
                break;
            case Task::What::kUnreadable:
                RecordsBegin(task.title, nullptr, false);
                Unreadable(task.title, task.path);
                RecordsEnd();
                break;
            case Task::What::kReport:
                result_->failed = true;
                Report(task.title, task.path);
                break;
            case Task::What::kOther: {
                RecordsBegin(task.title, nullptr, false);
                ArchiveRecord record;
                record.archive = task.title;
                record.verdict = ScanVerdict::kNotAnArchive;
                record.problem = task.path;
                OtherFileRecord(record);
                RecordsEnd();
                break;
            }
        }
        listing_->Into(nullptr);
        out_ = nullptr;
        result_ = nullptr;
    }

    std::uint64_t FileBytes() const override { return fileBytes_; }

private:
    // The sinks' file: each record until RecordsEnd is about it.
    void RecordsBegin(const std::string& title, const struct stat* info, bool fromPipe) {
        FileRecord file;
        file.path = title;
        if (info != nullptr) {
            file.statKnown = true;
            file.size = static_cast<std::uint64_t>(info->st_size);
            file.mtime = static_cast<std::int64_t>(info->st_mtime);
            file.inode = static_cast<std::uint64_t>(info->st_ino);
            file.device = static_cast<std::uint64_t>(info->st_dev);
        }
        file.fromPipe = fromPipe;
        for (RecordSink* sink : sinks_) sink->FileBegins(file);
    }
    // The unit is the file: its result is what the file added to the run.
    void RecordsEnd() {
        outcome_.tally = result_->tally;
        outcome_.messages.clear();
        outcome_.failed = result_->failed;
        for (RecordSink* sink : sinks_) sink->FileEnds(outcome_);
    }

    // A file the catalogue holds unchanged from an earlier scan: its
    // records stand, and what it added to that scan is added again.
    bool TakenOver(const std::string& title, const struct stat& info) {
        FileRecord file;
        file.path = title;
        file.statKnown = true;
        file.size = static_cast<std::uint64_t>(info.st_size);
        file.mtime = static_cast<std::int64_t>(info.st_mtime);
        file.inode = static_cast<std::uint64_t>(info.st_ino);
        file.device = static_cast<std::uint64_t>(info.st_dev);
        if (!catalogue_->TakeOver(file, outcome_)) return false;
        AddTally(outcome_.tally, result_->tally);
        result_->failed = result_->failed || outcome_.failed;
        listing_->MessagesKept(outcome_.messages);
        return true;
    }

    void PutArchiveRecord(const ArchiveRecord& record, RecordPlace place) {
        for (RecordSink* sink : sinks_) sink->ArchiveConcluded(record, place);
    }

    // A regular file: found by its content, listed, given its verdict.
    // `info`: what stat said of it, or null when it was not asked yet.
    // The file is opened once, for its facts, its recognition and its walk.
    // `held`: standard input's bytes, read from a pipe (`path` names no file).
    void ScanFile(const std::string& title, const std::string& path, bool named, const struct stat* info,
                  const std::shared_ptr<const archives::Source>& held) {
        named_ = named;
        fileBytes_ = info != nullptr ? static_cast<std::uint64_t>(info->st_size) : 0;
        FileFacts facts;
        facts.path = &path;
        facts.held = held;
        struct stat asked {};
        // A rescan costs a stat for a file that has not changed.
        if (catalogue_ != nullptr && !options_.rescanAll && held == nullptr) {
            if (info == nullptr && stat(path.c_str(), &asked) == 0 && S_ISREG(asked.st_mode)) info = &asked;
            if (info != nullptr) fileBytes_ = static_cast<std::uint64_t>(info->st_size);
            if (info != nullptr && TakenOver(title, *info)) return;
        }
        if (held == nullptr) facts.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const int openError = errno;
        if (info == nullptr && (facts.fd >= 0 ? fstat(facts.fd, &asked) : stat(path.c_str(), &asked)) == 0) {
            info = &asked;
            // The open file's own size: recognition need not ask again.
            if (facts.fd >= 0 && S_ISREG(asked.st_mode)) facts.openSize = static_cast<std::int64_t>(asked.st_size);
        }
        if (info != nullptr) {
            facts.known = true;
            facts.size = static_cast<std::uint64_t>(info->st_size);
            fileBytes_ = facts.size;
            facts.mtime = static_cast<std::int64_t>(info->st_mtime);
            facts.hasMtime = held == nullptr;
        }
        file_ = &facts;
        budgetLeft_ = options_.nestedBudget;
        budgetNoted_ = false;
        RecordsBegin(title, info, held != nullptr);
        if (held != nullptr) {
            ScanContent(title, path, named);
        } else if (facts.fd >= 0) {
            ScanContent(title, path, named);
            close(facts.fd);
        } else {
            Unreadable(title, ReasonForDosError(dossupport::DosErrorOf(openError)));
        }
        RecordsEnd();
        file_ = nullptr;
        identified_ = false;
    }

    // A walk of the file being examined: on what its recognition read,
    // the first time.
    std::int16_t OpenReader(std::int16_t kind, std::int64_t offset) {
        if (identified_) {
            identified_ = false;
            return reader_.OpenIdentified(kind, offset, "*.*", archives::EntryStops::kEveryEntryAndDeleted);
        }
        if (innerSource_ != nullptr) return reader_.Open(innerSource_, kind, offset, "*.*", archives::EntryStops::kEveryEntryAndDeleted);
        if (file_->held != nullptr) return reader_.Open(file_->held, kind, offset, "*.*", archives::EntryStops::kEveryEntryAndDeleted);
        return reader_.Open(file_->fd, kind, offset, "*.*", archives::EntryStops::kEveryEntryAndDeleted);
    }

    std::string ShownName(const std::string& title) const { return scan::ShownName(title, chain_); }

    // --nested: whether the members of the archive being listed are looked
    // into, and whether an archive found in one is opened (below the depth).
    bool LooksInside() const { return options_.nestedDepth != 0; }
    bool OpensInside() const { return chain_.size() < options_.nestedDepth; }

    // Whether the entry described may be an archive to look into.
    bool MayHoldArchive() const {
        return LooksInside() && !entry_.deleted && !entry_.directory && entry_.linkTarget.empty() &&
               entry_.originalSize != 0;
    }

    // Whether the entry's name says archive (its extension names a kind we
    // read, or a program's): a member that may be one though its data could
    // not be read says why.
    bool NamedLikeArchive() const {
        const std::string name = NameText(entry_);
        const NameLook look = LookAtName(name);
        if (look.kindName != nullptr && IsListedKind(look.kindName)) return true;
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        std::string extension = name.substr(dot + 1);
        for (char& c : extension) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return extension == "EXE" || extension == "COM";
    }

    // After the member's data was read through `probe`: an archive found in
    // it is kept for listing after its parent; one that cannot be opened is
    // noted, with the reason.
    void ConsiderInner(const std::string& title, InnerProbe& probe, std::vector<InnerArchive>& pending) {
        probe.Finish();
        const std::string name = NameText(entry_);
        std::string why;
        if (probe.Noticed()) {
            why = "the depth limit (" + std::to_string(options_.nestedDepth) + ") is reached";
        } else if (probe.OverBudget()) {
            why = "the budget of " + std::to_string(options_.nestedBudget) + " decoded bytes for this file is spent";
        } else if (probe.SpoolFailed()) {
            why = "its data could not be held: a temporary file could not be written";
        } else if (probe.MayBeArchive() && data_.verdict == archives::DataVerdict::kOk) {
            std::shared_ptr<const archives::Source> source = probe.Source();
            if (source != nullptr) {
                pending.push_back({name, listedInArchive_, std::move(source)});
                return;
            }
            why = "its data could not be held";
        } else if (data_.reason == archives::DataReason::kStopped || RunInterrupted()) {
            return;  // not an archive, or the run is stopping
        } else if (probe.MayBeArchive() || (data_.verdict != archives::DataVerdict::kOk && NamedLikeArchive())) {
            why = data_.problem.empty() ? "its data cannot be read" : data_.problem;
        } else {
            return;
        }
        ++result_->tally.notOpened;
        // Once the budget is spent, every later member would say so: the
        // first says it for the file, the summary counts the rest.
        if (probe.OverBudget()) {
            if (budgetNoted_) return;
            budgetNoted_ = true;
            why += " (members after it are not opened)";
        }
        if (!options_.quiet) Note(ShownName(title) + " > " + name, "not opened: " + why);
    }

    // Each archive found inside the one just listed, listed in turn.
    void ListInner(const std::string& title, std::vector<InnerArchive>& pending) {
        for (InnerArchive& inner : pending) {
            if (out_->Failed() || RunInterrupted()) break;
            chain_.push_back(inner.name);
            std::int16_t kind = archives::KindNone;
            std::int64_t offset = 0;
            std::int16_t status = 0;
            reader_.Identify(inner.source, inner.name, kind, offset, status);
            identified_ = status == archives::kStatusOk;
            // A first look that took a program or a stray header for an
            // archive's start, where none is found: an ordinary member.
            if (identified_ && archives::FactsOfKind(kind) != nullptr) {
                innerSource_ = inner.source;
                parentEntry_ = inner.entry;
                ListArchive(title, inner.name, *archives::FactsOfKind(kind), offset);
                innerSource_.reset();
            }
            identified_ = false;
            inner.source.reset();
            chain_.pop_back();
        }
    }

    void ScanContent(const std::string& title, const std::string& path, bool named) {
        std::int16_t kind = archives::KindNone;
        std::int64_t offset = 0;
        std::int16_t status = 0;
        if (file_->held != nullptr) {
            reader_.Identify(file_->held, path, kind, offset, status);
        } else {
            reader_.Identify(file_->fd, path, kind, offset, status, file_->openSize);
        }
        identified_ = status == archives::kStatusOk;
        if (status == archives::kStatusUnusable || (status == archives::kStatusOk && archives::FactsOfKind(kind) == nullptr)) {
            NoArchiveIn(title, path, named);
            return;
        }
        if (status != archives::kStatusOk) {
            Unreadable(title, ReasonForDosError(status));
            return;
        }
        if (kind == archives::KindIso9660) {
            WalkImage(title, offset);
            return;
        }
        ListArchive(title, path, *archives::FactsOfKind(kind), offset);
    }

    // A CD image, walked as a folder: each file in it examined as a file on
    // disk is, named by the image's name and its path inside (it has no
    // size, time or hash of its own in the records); the image itself has a
    // record only when its walk ends damaged or unreadable.
    void WalkImage(const std::string& title, std::int64_t offset) {
        identified_ = false;
        archives::Reader image;
        std::int16_t status = image.Open(file_->fd, archives::KindIso9660, offset, "*.*", archives::EntryStops::kEveryEntry);
        const FileFacts* imageFile = file_;
        FileFacts member;
        member.fd = file_->fd;
        archives::EntryInfo info;
        for (; status == archives::kStatusOk && !out_->Failed() && !RunInterrupted(); status = image.Next()) {
            image.GetEntryInfo(info);
            if (info.isDirectory || !info.linkTarget.empty() || info.originalSize == 0) continue;
            const std::string inside = title + "/" + info.path;
            archives::EntryDataResult read;
            std::shared_ptr<const archives::Source> source = image.OpenEntrySource(read);
            if (source == nullptr) {
                result_->failed = true;
                Note(inside, "not read: " + (read.problem.empty() ? std::string("its data cannot be read") : read.problem));
                continue;
            }
            std::int16_t kind = archives::KindNone, found = 0;
            std::int64_t at = 0;
            reader_.Identify(source, info.path, kind, at, found);
            identified_ = found == archives::kStatusOk;
            if (identified_ && archives::FactsOfKind(kind) != nullptr) {
                file_ = &member;
                imagePath_ = info.path;
                ListArchive(inside, info.path, *archives::FactsOfKind(kind), at);
                imagePath_.clear();
                file_ = imageFile;
            }
            identified_ = false;
        }
        archives::ArchiveVerdict verdict;
        image.GetArchiveVerdict(verdict);
        if (verdict.verdict != archives::Verdict::kDamaged && verdict.verdict != archives::Verdict::kUnreadable) return;
        ArchiveRecord record;
        record.archive = title;
        record.kindName = archives::FactsOfKind(archives::KindIso9660)->jsonName;
        record.verdict = verdict.verdict == archives::Verdict::kDamaged ? ScanVerdict::kDamaged : ScanVerdict::kUnreadable;
        record.problem = verdict.problem;
        record.problemOffset = verdict.problemOffset;
        Conclude(record, archives::KindIso9660, RecordPlace::kAlone);
    }

    // A file in which no archive was found. Named, or in a walk named or
    // begun like an archive (or a part of one), it is reported; other files
    // in a walk are skipped, or with --all given a record.
    void NoArchiveIn(const std::string& title, const std::string& path, bool named) {
        archives::FileLook look;
        std::int16_t status = 0;
        if (file_->held != nullptr) {
            archives::LookAtSource(file_->held, look, status);
        } else {
            archives::LookAtFile(path, look, status);
        }
        if (status != archives::kStatusOk) look = archives::FileLook{};
        // The last part of a split ZIP lists the set from its central directory.
        if (look.kind == archives::KindZip && look.lastVolume && SplitArchiveOpens()) {
            ListArchive(title, path, *archives::FactsOfKind(archives::KindZip), 0, true);
            return;
        }
        ArchiveRecord record;
        record.archive = title;
        record.verdict = ScanVerdict::kNotAnArchive;
        std::string start(kSniffedBytes, '\0');
        start.resize(ReadStart(path, start));
        const bool archiveLike = WhatItMayBe(path, start, look, record);
        // A part of a split ZIP before its last is listed with the last,
        // when that is there: no failure, and nothing to report.
        std::string lastPart;
        if (record.volume != 0 && !look.lastVolume && record.looksLike != nullptr &&
            std::strcmp(record.looksLike, "zip") == 0 && file_->held == nullptr && FindLastPart(path, record.volume, lastPart)) {
            record.problem = "volume " + std::to_string(record.volume) + " of a split ZIP archive, listed with its last volume " + lastPart;
            record.volumeSet = FirstVolumeOf(title, "zip");
            AddFileFacts(record);
            CountRecord(record, archives::KindNone, result_->tally);
            ++result_->tally.parts;
            PutArchiveRecord(record, RecordPlace::kWithAnotherFile);
            return;
        }
        if (!named && !archiveLike) {
            if (!options_.all) {
                ++result_->tally.skipped;
            } else {
                OtherFileRecord(record);
            }
            return;
        }
        ++result_->tally.notArchives;
        Conclude(record, archives::KindNone, RecordPlace::kAlone);
    }

    // --all: a file of a walk that is no archive, given its record, or in
    // a table its line; no failure.
    void OtherFileRecord(ArchiveRecord& record) {
        ++result_->tally.otherRecorded;
        AddFileFacts(record);
        CountRecord(record, archives::KindNone, result_->tally);
        PutArchiveRecord(record, RecordPlace::kAlone);
    }

    // What a file that holds no archive may be, in the record's problem,
    // and whether it is an archive of some kind or named like one.
    // `start`: the file's first bytes.
    static bool WhatItMayBe(const std::string& path, const std::string& start, const archives::FileLook& look,
                            ArchiveRecord& record) {
        const NameLook byName = LookAtName(path);
        const std::size_t size = start.size();
        const OtherKind* other = size != 0 ? OtherKindOf(reinterpret_cast<const unsigned char*>(start.data()), size) : nullptr;
        if (archives::FactsOfKind(look.kind) != nullptr) {
            const archives::KindFacts& kind = *archives::FactsOfKind(look.kind);
            record.looksLike = kind.jsonName;
            record.volume = look.volume != 0 ? look.volume
                            : byName.kindName != nullptr && std::string(byName.kindName) == kind.jsonName ? byName.volume
                                                                                                           : 0;
            record.problem = record.volume == 0 ? "begins like " + WithArticle(kind.displayName) + " archive, but holds none"
                                                : VolumeText(kind, record.volume, look.lastVolume);
            return true;
        }
        if (other != nullptr) {
            record.looksLike = other->jsonName;
            record.problem = std::string(other->description) + ", not listed";
            return true;
        }
        if (byName.kindName != nullptr) {
            record.looksLike = byName.kindName;
            record.volume = byName.volume;
            const std::string like = KindPhrase(byName.kindName);
            if (byName.volume != 0 && std::string(byName.kindName) == "zip") {
                record.problem = VolumeText(*archives::FactsOfKind(archives::KindZip), byName.volume, false);
            } else if (byName.volume != 0) {
                record.problem = "named as volume " + std::to_string(byName.volume) + " of a multi-volume " +
                                 like.substr(like.find(' ') + 1) + ", but holds none";
            } else if (size == 0) {
                record.problem = "an empty file, named like " + like;
            } else if (IsListedKind(byName.kindName)) {
                record.problem = "named like " + like + ", but holds none";
            } else {
                // Its start was looked at, and is not that kind's.
                record.problem = "named like " + like + ", but does not begin like one";
            }
            return true;
        }
        record.problem = size == 0 ? "an empty file" : "not an archive";
        return false;
    }

    // The path of the first volume of the set `path` is a volume of, as the
    // sets' names run: NAME.ARJ for NAME.A01 (the extension's case kept),
    // NAME.part1.rar for NAME.part2.rar, NAME.rar for NAME.r00, NAME.z01
    // for a split ZIP's NAME.zip. One identity for every volume of a set.
    static std::string FirstVolumeOf(const std::string& path, const char* kindName) {
        const std::size_t dot = path.rfind('.');
        const std::size_t slash = path.rfind('/');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
        const std::string stem = path.substr(0, dot);
        const std::string extension = path.substr(dot + 1);
        const bool lower = !extension.empty() && extension[0] >= 'a' && extension[0] <= 'z';
        const std::string kind = kindName != nullptr ? kindName : "";
        if (kind == "arj") return stem + (lower ? ".arj" : ".ARJ");
        if (kind == "zip") return stem + (lower ? ".z01" : ".Z01");
        if (kind == "rar") {
            const std::size_t part = stem.rfind(".part");
            if (part != std::string::npos && part + 5 < stem.size() &&
                stem.find_first_not_of("0123456789", part + 5) == std::string::npos) {
                const std::size_t digits = stem.size() - part - 5;
                return stem.substr(0, part + 5) + std::string(digits - 1, '0') + "1." + extension;
            }
            return stem + (lower ? ".rar" : ".RAR");
        }
        return path;
    }

    // Whether the worker's reader walks the central directory of the split ZIP's last part.
    bool SplitArchiveOpens() {
        if (file_->fd < 0) return false;
        const std::int16_t status = reader_.OpenSplit(file_->fd);
        reader_.Close();
        return status == archives::kStatusOk;
    }

    // The last part of the split ZIP that `path` (NAME.zNN) is part
    // `volume` of: NAME.zip (in any case) holding a later part's end record.
    static bool FindLastPart(const std::string& path, std::int64_t volume, std::string& lastPart) {
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos) return false;
        for (const char* extension : {".zip", ".ZIP", ".Zip"}) {
            const std::string candidate = path.substr(0, dot) + extension;
            archives::FileLook look;
            std::int16_t status = 0;
            archives::LookAtFile(candidate, look, status);
            if (status == archives::kStatusOk && look.kind == archives::KindZip && look.lastVolume && look.volume > volume) {
                // Named as it is on disk (SPLIT.ZIP, found for SPLIT.zip).
                std::string onDisk = candidate;
                struct stat exact {};
                if (stat(candidate.c_str(), &exact) != 0) dossupport::ResolveName(candidate, onDisk);
                const std::size_t slash = onDisk.rfind('/');
                lastPart = onDisk.substr(slash == std::string::npos ? 0 : slash + 1);
                return true;
            }
        }
        return false;
    }

    static std::string VolumeText(const archives::KindFacts& kind, std::int64_t volume, bool last) {
        return (last ? "the last volume (" + std::to_string(volume) + ")" : "volume " + std::to_string(volume)) + " of a split " +
               kind.displayName + " archive, not listed alone";
    }

    // The first bytes of a file (fewer when it is shorter, none when it
    // cannot be read).
    std::size_t ReadStart(const std::string& path, std::string& bytes) const {
        if (file_->held != nullptr) {
            std::vector<unsigned char> start(bytes.size());
            const std::int64_t got = file_->held->ReadAt(0, start.data(), start.size());
            const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
            std::copy(start.begin(), start.begin() + static_cast<std::ptrdiff_t>(size), bytes.begin());
            return size;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return 0;
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(fd);
        return got;
    }

    // What --test found of a member: counted, and the first bad one (its
    // byte, its problem and its number among the entries) kept.
    struct FirstBadMember {
        std::int64_t offset = -1;
        std::string problem;
        std::uint64_t entry = 0;
    };
    void CountData(DataCounts& counts, FirstBadMember& first, std::uint64_t number) {
        MarkData(data_, entry_);
        if (entry_.data == DataMark::kOk) entry_.sha256 = digestHex_;
        if (entry_.data == DataMark::kOk) {
            ++counts.ok;
        } else if (entry_.data == DataMark::kNotChecked) {
            ++counts.notChecked;
            ++result_->tally.uncheckedBecause[static_cast<std::size_t>(UncheckedReasonOf(data_.reason))];
        } else {
            ++counts.failed;
            if (first.problem.empty()) {
                first.offset = entry_.dataProblemOffset;
                first.entry = number;
                first.problem = EntryWords(entry_, number) + ": " + entry_.dataProblem;
            }
        }
    }

    // What a listing adds up: the entries listed and their sizes. Only sizes
    // the headers hold count (an unknown one is 0); the saving only of
    // entries with both, so those that lack one are summed apart too.
    struct ListedSums {
        std::uint64_t listed = 0;
        std::uint64_t deleted = 0;  // listed marked deleted, counted apart
        std::uint64_t original = 0, stored = 0;
        std::uint64_t unsavedOriginal = 0, unsavedStored = 0;
    };

    // (These three are inlined into both listings' loops, run for every
    // entry.)
    // Whether -p takes the entry described.
    [[gnu::always_inline]] bool PatternsTake(const Entry& entry) const {
        return options_.patterns.Empty() || options_.patterns.Matches(entry.nameIsUtf8 ? entry.name : DosTextAsUtf8(entry.name));
    }

    // The comment of the entry described, where the output shows it.
    [[gnu::always_inline]] void TakeEntryComment() {
        entry_.comment.clear();
        entry_.commentCut = false;
        entry_.commentProblem.clear();
        if (!recordsWanted_ && !options_.describe) return;
        reader_.GetEntryComment(comment_);
        if (!comment_.bytes.empty()) {
            entry_.comment = CommentAsUtf8(comment_.bytes, comment_.isUtf8);
            entry_.commentCut = comment_.cut;
        }
        entry_.commentProblem = comment_.problem;
    }

    // The entry to the sinks, and its sizes into the sums.
    [[gnu::always_inline]] void ShowEntry(ListedSums& sums) {
        for (RecordSink* sink : sinks_) sink->EntryListed(entry_);
        ++listedInArchive_;
        if (entry_.deleted) {
            ++sums.deleted;
            return;
        }
        ++sums.listed;
        sums.original += entry_.originalSize;
        sums.stored += entry_.storedSize;
        if (entry_.unknownFields != 0 &&
            (!entry_.Knows(archives::kFieldOriginalSize) || !entry_.Knows(archives::kFieldStoredSize))) {
            sums.unsavedOriginal += entry_.originalSize;
            sums.unsavedStored += entry_.storedSize;
        }
        result_->tally.originalBytes += entry_.originalSize;
        result_->tally.storedBytes += entry_.storedSize;
    }

    // --test of the entry described, its data decoded at most once in the
    // archive (TestedData).
    void TestEntryData(TestedData& tested) {
        // Only a member whose header holds its own check value: members that
        // share a stream (a solid block, a CAB folder) are told apart by it.
        if (info_.checkValueBits == 0 || !entry_.Knows(archives::kFieldCheckValue)) {
            reader_.ReadEntryData(Digested(&check_), data_);
            TakeDigest();
            return;
        }
        std::int64_t offset = entry_.dataOffset;
        if (offset < 0 && info_.fromIndex) {
            // Described from the central directory: where its data lies is
            // learnt from its local header, by a read stopped at once.
            StopAtOnce peek;
            reader_.ReadEntryData(Digested(&peek), data_);
            offset = data_.dataOffset;
            if (data_.reason != archives::DataReason::kStopped) {
                TakeDigest();
                tested.Add(entry_, offset, data_, digestHex_);  // that read was the whole of it
                return;
            }
        }
        if (const TestedData::Tested* same = offset >= 0 ? tested.Same(entry_, offset) : nullptr) {
            data_ = same->result;
            digestHex_ = same->sha256;
            ++tested.shared;
            return;
        }
        if (tested.Overlaps(offset, entry_.storedSize)) {
            BudgetedCheck check(budgetLeft_);
            reader_.ReadEntryData(Digested(&check), data_);
            if (check.Spent()) {
                data_.verdict = archives::DataVerdict::kNotChecked;
                data_.reason = archives::DataReason::kStopped;
                data_.problem = "its data overlaps another member's, and the file's budget of decoded bytes is spent";
                data_.problemOffset = -1;
            }
        } else {
            reader_.ReadEntryData(Digested(&check_), data_);
        }
        TakeDigest();
        tested.Add(entry_, offset, data_, digestHex_);
    }

    // --describe: the FILE_ID.DIZ (or DESC.SDI) text found so far.
    struct FoundDescription {
        std::string text, from;
        bool cut = false;
        int rank = 0;
        std::string why;  // the description found but not read: why not
    };

    // One archive's listing as it goes: what its open, its walk and its
    // end have found.
    struct ArchiveListing {
        ArchiveListing(const std::string& title, const std::string& path, const archives::KindFacts& kind,
                       std::int64_t offset)
            : title(title), path(path), kind(kind), offset(offset) {}

        const std::string& title;
        const std::string& path;  // the archive's file (a volume is numbered by its name)
        const archives::KindFacts& kind;
        const std::int64_t offset;
        std::int16_t status = 0;   // the open's, then the walk's last step's
        bool opened = false;       // the walk began, whether or not an entry matched
        bool matchesOnly = false;  // in a walk with -p: shown only where an entry matches
        std::uint64_t walked = 0;  // the entries walked, numbered as the verdict numbers them
        ListedSums sums;
        DataCounts counts;    // --test
        FirstBadMember bad;   // --test
        TestedData tested;    // --test
        FoundDescription description;       // --describe
        std::vector<InnerArchive> pending;  // --nested: archives found inside, listed after this one
        archives::ArchiveVerdict verdict;   // once the walk has ended
        archives::CommentText comment;
        bool noMatch = false;  // complete, with entries, none of which -p takes
    };

    // `splitSet`: the last part of a split ZIP, listed from its central directory.
    void ListArchive(const std::string& title, const std::string& path, const archives::KindFacts& kind, std::int64_t offset,
                     bool splitSet = false) {
        if (!options_.print.Empty()) {
            PrintArchive(title, kind, offset, splitSet);
            return;
        }
        ArchiveListing listing(title, path, kind, offset);
        BeginListing(listing, splitSet);
        if (listing.status == archives::kStatusOk) WalkEntries(listing);
        // Then the entries the central directory names that the walk did
        // not reach (past bytes between entries, or a damaged header).
        if (listing.opened && !out_->Failed()) ListIndexedEntries(listing);
        EndWalk(listing);
        if (out_->Failed()) return;
        ArchiveRecord record = RecordOfListing(listing);
        CountListing(listing, record);
        EndListing(listing, record);
        Conclude(record, kind.kind, RecordPlace::kAfterListing);
        ListInner(title, listing.pending);
    }

    // The walk of the file being examined, at the archive's start, or over
    // the central directory of a split set's last part.
    std::int16_t OpenWalk(const archives::KindFacts& kind, std::int64_t offset, bool splitSet) {
        return splitSet ? reader_.OpenSplit(file_->fd) : OpenReader(kind.kind, offset);
    }

    // The archive opened, counted, and its listing begun in the sinks.
    void BeginListing(ArchiveListing& listing, bool splitSet) {
        ++(chain_.empty() ? result_->tally.archives : result_->tally.nested);
        listedInArchive_ = 0;
        // Every entry is walked, directories named only in extended headers
        // too: -p is matched here, against the whole path.
        listing.status = OpenWalk(listing.kind, listing.offset, splitSet);
        // A DOS error number is a failed open.
        listing.opened = listing.status <= 0 || listing.status == archives::kStatusUnusable;
        listing.matchesOnly = !named_ && !options_.patterns.Empty();
        const ArchiveStart start{listing.title, chain_, parentEntry_, listing.kind, listing.offset, listing.opened,
                                 listing.matchesOnly};
        for (RecordSink* sink : sinks_) sink->ArchiveBegins(start);
    }

    // Each entry the walk stops at: described, matched, its data read where
    // an option asks, and listed.
    void WalkEntries(ArchiveListing& listing) {
        const bool readsData = options_.test || options_.describe || LooksInside();
        do {
            DescribeCurrentEntry(reader_, listing.kind.kind, info_, methods_, entry_);
            // Numbered as the verdict numbers entries: deleted members apart.
            if (!entry_.deleted) ++listing.walked;
            if (PatternsTake(entry_)) {
                TakeEntryComment();
                if (readsData) ReadListedEntryData(listing);
                ShowEntry(listing.sums);
                if (out_->Failed()) break;
            }
            listing.status = reader_.Next();
        } while (listing.status == archives::kStatusOk);
    }

    // The data of the entry described, read once for all that asks for it:
    // --nested's look inside, --test, --describe's FILE_ID.DIZ.
    void ReadListedEntryData(ArchiveListing& listing) {
        // With --describe, the first FILE_ID.DIZ at the top (else DESC.SDI)
        // is read; with --test that read is its test too.
        const int rank = options_.describe && !entry_.directory && !entry_.deleted ? DescriptionRank(entry_.name) : 0;
        const bool describeThis = rank > listing.description.rank;
        if (entry_.deleted) {
            // Not among the entries: its data is no part of the test.
            if (options_.test) {
                entry_.data = DataMark::kNotChecked;
                entry_.dataProblem = "deleted";
                entry_.dataProblemOffset = -1;
            }
            return;
        }
        if (describeThis) {
            ReadDescription(listing.description, rank);
        } else if (MayHoldArchive()) {
            // One read tests the member and looks inside it.
            InnerProbe probe(budgetLeft_, options_.test, OpensInside());
            reader_.ReadEntryData(Digested(&probe), data_);
            TakeDigest();
            ConsiderInner(listing.title, probe, listing.pending);
        } else if (options_.test) {
            TestEntryData(listing.tested);
        }
        if (options_.test) CountData(listing.counts, listing.bad, listing.walked);
    }

    // The entry described is the best description so far: its text, kept
    // when whole or cut where its first 64 KiB end.
    void ReadDescription(FoundDescription& description, int rank) {
        DescriptionSink sink(options_.test);
        reader_.ReadEntryData(Digested(&sink), data_);
        TakeDigest();
        if (data_.verdict == archives::DataVerdict::kOk || data_.reason == archives::DataReason::kStopped) {
            description.text = CommentAsUtf8(sink.Text(), false);
            description.from = NameText(entry_);
            description.cut = sink.Cut();
            description.rank = rank;
            description.why.clear();
        } else if (description.why.empty() && description.from.empty()) {
            // Encrypted, in a method not decoded, damaged: said, not left
            // out in silence.
            description.from = NameText(entry_);
            description.why = data_.problem.empty() ? "its data cannot be read" : data_.problem;
        }
    }

    // The ZIP central directory's entries that the walk did not reach, once
    // it has ended, listed as the walk's are, with -p, and counted; with
    // --test their data read from the local headers the directory names.
    // They are numbered after the entries the walk passed.
    void ListIndexedEntries(ArchiveListing& listing) {
        std::uint64_t number = listing.walked;
        for (std::int16_t status = reader_.NextIndexed(); status == archives::kStatusOk && !out_->Failed();
             status = reader_.NextIndexed()) {
            ++number;
            DescribeCurrentEntry(reader_, listing.kind.kind, info_, methods_, entry_);
            if (!PatternsTake(entry_)) continue;
            TakeEntryComment();
            if (options_.test) {
                TestEntryData(listing.tested);
                CountData(listing.counts, listing.bad, number);
            }
            ShowEntry(listing.sums);
        }
    }

    // The walk ended: its verdict and the archive's comment taken, the
    // reader closed.
    void EndWalk(ArchiveListing& listing) {
        if (listing.tested.shared != 0 && !options_.quiet) {
            const std::uint64_t shared = listing.tested.shared;
            Note(ShownName(listing.title), std::to_string(shared) + (shared == 1 ? " entry names" : " entries name") +
                                               " the data of an entry before it: tested once");
        }
        reader_.GetArchiveVerdict(listing.verdict);
        if (listing.opened && (recordsWanted_ || options_.describe)) reader_.GetArchiveComment(listing.comment);
        reader_.Close();
        // The problem's words as UTF-8, an entry named in them as its record names it.
        if (listing.verdict.problemIsDosText) listing.verdict.problem = DosTextAsUtf8(listing.verdict.problem);
    }

    // The record of an archive, before its verdict: where it lies.
    ArchiveRecord RecordOfArchive(const std::string& title, const archives::KindFacts& kind, std::int64_t offset) const {
        ArchiveRecord record;
        record.archive = title;
        record.inner = chain_;
        record.imagePath = imagePath_;
        record.kindName = kind.jsonName;
        record.offset = offset;
        return record;
    }

    // What the listing found, as the archive's record: the reader's verdict
    // in the record's terms, unless a bad member's data came first.
    ArchiveRecord RecordOfListing(const ArchiveListing& listing) const {
        ArchiveRecord record = RecordOfArchive(listing.title, listing.kind, listing.offset);
        const ListedSums& sums = listing.sums;
        record.entries = sums.listed;
        record.volume = listing.verdict.volume;
        record.deleted = sums.deleted;
        record.comment = CommentAsUtf8(listing.comment.bytes, listing.comment.isUtf8);
        record.commentCut = listing.comment.cut;
        record.commentProblem = listing.comment.problem;
        record.description = listing.description.text;
        record.descriptionFrom = listing.description.from;
        record.descriptionCut = listing.description.cut;
        record.descriptionProblem = listing.description.why;
        // A set whose headers do not number its volumes (ARJ): by the name.
        if (record.volume == 0 && listing.verdict.inVolumeSet) record.volume = VolumeByName(listing.path, listing.kind.jsonName);
        if (record.volume != 0 && chain_.empty()) {
            // A cabinet set's headers name its first volume, beside this one.
            const std::string& first = listing.verdict.firstVolumeName;
            const std::size_t slash = listing.title.rfind('/');
            record.volumeSet = first.empty() ? FirstVolumeOf(listing.title, listing.kind.jsonName)
                               : slash == std::string::npos ? first
                                                            : listing.title.substr(0, slash + 1) + first;
            // Named as it is on disk (set1.cab, found for SET1.CAB).
            struct stat exact {};
            std::string onDisk;
            if (!first.empty() && stat(record.volumeSet.c_str(), &exact) != 0 &&
                dossupport::ResolveName(record.volumeSet, onDisk)) {
                record.volumeSet = onDisk;
            }
        }
        record.tested = options_.test;
        record.checked = listing.counts.ok + listing.counts.failed;
        record.unchecked = listing.counts.notChecked;
        TakeVerdict(listing, record);
        // A bad member's data is damage too; the first damage found in
        // the file is the one the verdict names.
        const FirstBadMember& bad = listing.bad;
        if (!bad.problem.empty() &&
            (record.verdict == ScanVerdict::kComplete ||
             (record.verdict == ScanVerdict::kDamaged && bad.offset < record.problemOffset))) {
            record.verdict = ScanVerdict::kDamaged;
            record.problem = bad.problem;
            record.problemOffset = bad.offset;
            record.problemEntry = bad.entry;
            record.trailingBytes = record.gapBytes = 0;  // said of complete archives only
        }
        return record;
    }

    // The reader's verdict on the walk, into the record.
    static void TakeVerdict(const ArchiveListing& listing, ArchiveRecord& record) {
        const archives::ArchiveVerdict& verdict = listing.verdict;
        switch (verdict.verdict) {
            case archives::Verdict::kComplete:
                record.entries = verdict.entries;
                record.trailingBytes = verdict.trailingBytes;
                record.gapBytes = verdict.gapBytes;
                break;
            case archives::Verdict::kDamaged:
                record.entries = verdict.entries;
                record.verdict = ScanVerdict::kDamaged;
                record.problem = verdict.problem.empty() ? "damaged" : verdict.problem;
                record.problemOffset = verdict.problemOffset;
                record.problemEntry = verdict.problemEntry;
                break;
            case archives::Verdict::kUnreadable:
                record.entries = verdict.entries;
                record.verdict = ScanVerdict::kUnreadable;
                record.problem = verdict.problem.empty() ? "read error" : verdict.problem;
                record.problemOffset = verdict.problemOffset;
                break;
            case archives::Verdict::kNotEnded:
                // No walk to judge: the open itself failed. A walk that the
                // reader left without a verdict is judged by how it ended:
                // only a ZOO walk ends with a DOS error, from a failed read.
                if (listing.status > 0 && listing.status != archives::kStatusUnusable) {
                    record.verdict = ScanVerdict::kUnreadable;
                    record.problem =
                        listing.opened || listing.sums.listed != 0 ? "read error" : ReasonForDosError(listing.status);
                }
                break;
        }
    }

    // The listing's counts into the file's tally. A damaged or unreadable
    // archive is counted before the table's --hash reads the file: where
    // that read fails, AddFileFacts moves the count to the unreadable ones.
    void CountListing(ArchiveListing& listing, const ArchiveRecord& record) {
        Tally& tally = result_->tally;
        tally.deleted += listing.sums.deleted;
        if (options_.test) {
            tally.tested = true;
            tally.checked += record.checked;
            tally.unchecked += record.unchecked;
            if (record.unchecked != 0) ++tally.uncheckedArchives;
        }
        CountVerdict(record);
        listing.noMatch = record.verdict == ScanVerdict::kComplete && listing.sums.listed == 0 &&
                          listing.sums.deleted == 0 && record.entries != 0;
        // An empty archive is no news; entries none of which matches are:
        // in a walk, one note at the end counts them.
        if (listing.noMatch && listing.matchesOnly) ++tally.unmatched;
        tally.listed += listing.sums.listed;
    }

    void CountVerdict(const ArchiveRecord& record) {
        if (record.verdict == ScanVerdict::kUnreadable) ++result_->tally.unreadable;
        if (record.verdict == ScanVerdict::kDamaged) ++result_->tally.damaged;
    }

    // The listing's close in the sinks (a table's totals), with its notes:
    // a description not shown, and a named archive none of whose entries matches.
    void EndListing(const ArchiveListing& listing, ArchiveRecord& record) {
        if (!listing.description.why.empty() && !options_.quiet) {
            Note(ShownName(listing.title), listing.description.from + " not shown: " + listing.description.why);
        }
        AddFileFacts(record);
        const ListedSums& sums = listing.sums;
        ListingTotals totals;
        totals.original = sums.original;
        totals.stored = sums.stored;
        totals.listed = sums.listed;
        totals.saved = {sums.original - sums.unsavedOriginal, sums.stored - sums.unsavedStored};
        totals.counts = listing.counts;
        totals.noMatch = listing.noMatch;
        for (RecordSink* sink : sinks_) sink->ListingEnds(record, totals);
        if (listing.noMatch && !listing.matchesOnly && !options_.quiet) {
            Note(ShownName(listing.title), "no entry matches " + options_.patterns.Text());
        }
    }

    // --print: the data of the entries that match, to standard output, and
    // on standard error each that is not whole; then the archive's verdict.
    void PrintArchive(const std::string& title, const archives::KindFacts& kind, std::int64_t offset,
                      bool splitSet) {
        ++result_->tally.archives;
        std::int16_t status = OpenWalk(kind, offset, splitSet);
        std::uint64_t printed = 0;
        std::uint64_t walked = 0;
        const auto printMatching = [&] {
            ++walked;
            DescribeCurrentEntry(reader_, kind.kind, info_, methods_, entry_);
            const std::string name = entry_.nameIsUtf8 ? entry_.name : DosTextAsUtf8(entry_.name);
            if (entry_.directory || entry_.deleted || !options_.print.Matches(name)) return;
            PrintSink sink(*out_->Direct(), options_.terminal);
            reader_.ReadEntryData(&sink, data_);
            sink.Finish();
            ++printed;
            if (data_.verdict != archives::DataVerdict::kOk && !out_->Failed()) {
                result_->failed = true;
                Report(title, EntryWords(entry_, walked) + ": " + data_.problem);
            }
        };
        while (status == archives::kStatusOk && !out_->Failed()) {
            printMatching();
            status = reader_.Next();
        }
        archives::ArchiveVerdict verdict;
        reader_.GetArchiveVerdict(verdict);
        // Then the members the central directory names past the walk's end.
        for (status = reader_.NextIndexed(); status == archives::kStatusOk && !out_->Failed(); status = reader_.NextIndexed()) {
            printMatching();
        }
        reader_.Close();
        if (out_->Failed()) return;
        result_->printedAny = result_->printedAny || printed != 0;
        ArchiveRecord record = RecordOfArchive(title, kind, offset);
        record.entries = verdict.entries;
        if (verdict.problemIsDosText) verdict.problem = DosTextAsUtf8(verdict.problem);
        if (verdict.verdict == archives::Verdict::kDamaged || verdict.verdict == archives::Verdict::kUnreadable) {
            record.verdict = verdict.verdict == archives::Verdict::kDamaged ? ScanVerdict::kDamaged : ScanVerdict::kUnreadable;
            record.problem = verdict.problem;
            record.problemOffset = verdict.problemOffset;
            CountVerdict(record);
        }
        if (printed == 0 && !options_.quiet) Note(title, "no entry matches " + options_.print.Text());
        Conclude(record, kind.kind, RecordPlace::kAfterListing);
    }

    // A name, file or directory that could not be read.
    void Unreadable(const std::string& title, const std::string& reason) {
        ArchiveRecord record;
        record.archive = title;
        record.verdict = ScanVerdict::kUnreadable;
        record.problem = reason;
        ++result_->tally.unreadable;
        Conclude(record, archives::KindNone, RecordPlace::kAlone);
    }

    // The archive record, and the reason on standard error when the verdict
    // is not "complete".
    void Conclude(ArchiveRecord& record, std::int16_t kind, RecordPlace place) {
        AddFileFacts(record);
        result_->tally.entries += record.entries;
        CountRecord(record, kind, result_->tally);
        PutArchiveRecord(record, place);
        if (record.verdict != ScanVerdict::kComplete) {
            result_->failed = true;
            Report(record.inner.empty() ? record.archive : ShownName(record.archive), ReasonText(record));
        }
    }

    // The size and time of the file the record is about, and with --hash its
    // SHA-256 (a file that cannot be read to its end is unreadable).
    void AddFileFacts(ArchiveRecord& record) {
        // An archive inside another has no file of its own.
        if (file_ == nullptr || !file_->known || record.hasFileFacts || !record.inner.empty()) return;
        record.hasFileFacts = true;
        record.size = file_->size;
        record.mtime = file_->mtime;
        record.hasMtime = file_->hasMtime;
        if (!options_.hash) return;
        int error = 0;
        const bool hashed = file_->held != nullptr ? Sha256OfSource(*file_->held, record.sha256, error)
                                                   : Sha256OfFile(*file_->path, record.sha256, error);
        if (!hashed && record.verdict != ScanVerdict::kUnreadable) {
            if (record.verdict == ScanVerdict::kDamaged) --result_->tally.damaged;
            if (record.verdict == ScanVerdict::kNotAnArchive) --result_->tally.notArchives;
            ++result_->tally.unreadable;
            record.verdict = ScanVerdict::kUnreadable;
            record.problem = ReasonForErrno(error);
            record.problemOffset = -1;
        }
    }

    // A message about `place`, to the sinks in its place among the records.
    void Report(const std::string& place, const std::string& words) {
        const MessageRecord message{place, words};
        for (RecordSink* sink : sinks_) sink->MessageReported(message);
    }
    void Note(const std::string& place, const std::string& words) { Report(place, words); }

    bool named_ = true;  // the file in hand was named (not met in a walk)

    // The regular file being examined, for its records.
    struct FileFacts {
        const std::string* path = nullptr;
        int fd = -1;         // open for reading
        bool known = false;  // stat answered
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        bool hasMtime = true;  // false for an archive copied from a pipe
        std::int64_t openSize = -1;  // what fstat said of `fd`, a regular file's
        std::shared_ptr<const archives::Source> held;  // standard input's bytes, in place of `fd`
    };
    const FileFacts* file_ = nullptr;

    static constexpr std::size_t kSniffedBytes = 1024;  // a tar header's magic lies at 257

    const Options& options_;
    const std::unique_ptr<RecordSink> records_;
    const std::unique_ptr<ListingSink> listing_;  // the JSON Lines, the table, or the messages alone
    std::vector<RecordSink*> sinks_;              // the record sink, if any, and the listing
    Catalogue* const catalogue_;  // --catalog: for the files it holds unchanged
    FileOutcome outcome_;
    const bool recordsWanted_;  // records made (JSON, or the record sink's), with every field they hold
    // The entries listed so far of the archive being listed, and for an
    // archive inside one the number of the entry it lies in.
    std::uint64_t listedInArchive_ = 0;
    std::uint64_t parentEntry_ = 0;
    Sink* out_ = nullptr;
    TaskResult* result_ = nullptr;
    archives::Reader reader_;  // the worker's own: workers walk archives at once
    bool identified_ = false;  // reader_ holds the file being examined, recognised
    std::string imagePath_;    // the file being examined lies in a CD image: its path there
    // --nested: the members the archive being listed lies in (empty for the
    // file's own), the inner archive's data while it is opened, and what is
    // left of the file's budget of decoded bytes.
    std::vector<std::string> chain_;
    std::shared_ptr<const archives::Source> innerSource_;
    std::uint64_t budgetLeft_ = 0;
    bool budgetNoted_ = false;
    InterruptibleCheck check_;
    DigestingSink digest_;
    // The sink a member's data is read into, with --test through the digest.
    archives::DataSink* Digested(archives::DataSink* sink) { return options_.test ? digest_.Around(sink) : sink; }
    // After a read through Digested: the data's SHA-256 where it came whole.
    void TakeDigest() {
        digestHex_ = options_.test && data_.verdict == archives::DataVerdict::kOk ? digest_.FinishHex() : std::string();
    }
    std::string digestHex_;
    // Reused from entry to entry and archive to archive, so that their strings keep their storage.
    archives::EntryInfo info_;
    archives::EntryDataResult data_;
    archives::CommentText comment_;
    MethodNames methods_;
    Entry entry_;
    std::uint64_t fileBytes_ = 0;  // the size of the file examined last
};

}  // namespace

std::unique_ptr<Examiner> NewExaminer(const Options& options, std::unique_ptr<RecordSink> records, Catalogue* catalogue) {
    return std::make_unique<FileExaminer>(options, std::move(records), catalogue);
}

}  // namespace scan
