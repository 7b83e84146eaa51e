// arcscan's run over the files named, the directories walked and the lists
// read.
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "archive_reader.h"
#include "archives.h"
#include "catalogue.h"
#include "dossupport.h"
#include "examine.h"
#include "format.h"
#include "jobs.h"
#include "listing_sinks.h"
#include "progress.h"
#include "readahead.h"
#include "records.h"

namespace scan {
namespace {

// Set by SIGINT and SIGTERM: the run stops after the archive in hand, whose
// records are finished, so that no record is cut in half. Read by the
// workers too: an atomic that a signal handler may set.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

extern "C" void NoteInterrupt(int) { interrupted.store(true); }

// The handlers for the length of a run, the earlier ones put back after it.
// Without SA_RESTART, so that a read of a list waiting for its next name
// returns at once.
class InterruptHandling {
public:
    InterruptHandling() {
        interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;  // a second one ends the run at once
        sigaction(SIGINT, &action, &previousInterrupt_);
        sigaction(SIGTERM, &action, &previousTerminate_);
    }
    ~InterruptHandling() {
        sigaction(SIGINT, &previousInterrupt_, nullptr);
        sigaction(SIGTERM, &previousTerminate_, nullptr);
    }
    InterruptHandling(const InterruptHandling&) = delete;
    InterruptHandling& operator=(const InterruptHandling&) = delete;

private:
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

// ---------------------------------------------------------------------------
// The run

std::string Joined(const std::string& directory, const char* name) {
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    return path += name;
}

// The run: the names given, the directories walked and the lists read, in
// order, each file handed to the workers as a task; the summary at the end.
class Scanner {
public:
    // `catalogue`: where the records go too (--catalog), or null.
    // `progress`: the terminal's progress line, or null.
    Scanner(const Options& options, std::size_t workers, BufferedOutput& out, BufferedOutput& errors,
            Catalogue* catalogue, Progress* progress);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Names from the command line or a list, announced ahead of their
    // listing (as given: a name found by DOS's rules is not announced).
    void ScanNames(const std::vector<std::string>& names) {
        if (names.size() > 1) jobs_->Parallel();
        std::vector<std::size_t> order;
        order.reserve(names.size());
        for (const std::string& name : names) order.push_back(readAhead_.Add(name));
        for (std::size_t i = 0; i < names.size() && !Stopped(); ++i) ScanNamed(names[i], order[i]);
    }

    // A name from the command line or a list: found as the user means it.
    void ScanNamed(const std::string& name, std::size_t announced = kNotAnnounced) {
        if (name == "-") {
            ScanStandardInput();
            return;
        }
        std::string path;
        int error = 0;
        struct stat info {};
        const bool found = LocateName(name, path, info, error);
        if (!found || !S_ISDIR(info.st_mode) || !options_.recursive) ++Counts().examined;  // a walk counts its files
        if (!found) {
            SubmitUnreadable(name, ReasonForErrno(error), announced);
        } else if (S_ISDIR(info.st_mode)) {
            if (options_.recursive) {
                Walk(path);
            } else {
                SubmitUnreadable(name, "is a directory", announced);
            }
        } else if (!S_ISREG(info.st_mode)) {
            SubmitUnreadable(name, "not a regular file", announced);
        } else {
            SubmitFile(name, path, true, &info, announced);
        }
    }

    // As much of a piped standard input as is held in memory: as much as of
    // a member opened inside another.
    static constexpr std::uint64_t kStandardInputInMemory = archives::Reader::kEntrySourceMemoryBound;

    // "-": the archive on standard input. A file redirected there is read
    // where it lies; a pipe or a terminal is read to its end first, since
    // the reader seeks: into memory up to kStandardInputInMemory bytes, the
    // rest into an unnamed temporary file (gone when the examination ends).
    void ScanStandardInput() {
        ++Counts().examined;
        struct stat info {};
        if (fstat(STDIN_FILENO, &info) != 0) {
            SubmitUnreadable("-", ReasonForErrno(errno));
            return;
        }
        if (S_ISREG(info.st_mode)) {
            SubmitFile("-", "/proc/self/fd/0", true, &info);
            return;
        }
        // The files before it are written first: the read may wait for its
        // input, and their workers for the writer.
        jobs_->Drain();
        archives::MemberSpool held(kStandardInputInMemory);
        int readError = 0;
        unsigned char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (interrupted) return;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readError = errno;
            if (got <= 0 || !held.Take(buffer, static_cast<std::size_t>(got))) break;
        }
        if (readError != 0) {
            SubmitUnreadable("-", ReasonForErrno(readError));
            return;
        }
        std::shared_ptr<const archives::Source> source = held.Finish();
        if (source == nullptr) {
            SubmitUnreadable("-", "cannot hold standard input: a temporary file could not be written");
            return;
        }
        info = {};
        info.st_size = static_cast<off_t>(source->Size());
        Task task;
        task.title = "-";
        task.path = "-";
        task.named = true;
        task.statKnown = true;
        task.info = info;
        task.held = std::move(source);
        jobs_->Submit(std::move(task));
    }

    // Whether a read of `fd` would return at once (a file, or a pipe with
    // names in it or closed).
    static bool ReadWouldNotWait(int fd) {
        pollfd wanted = {fd, POLLIN, 0};
        return poll(&wanted, 1, 0) == 1;
    }

    // Names from a list, one per line or NUL-separated, as they arrive.
    void ScanList(const std::string& list) {
        const bool fromInput = list == "-";
        const int fd = fromInput ? STDIN_FILENO : open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            SubmitReport(list, ReasonForErrno(errno));
            return;
        }
        jobs_->Parallel();
        const char separator = options_.nulSeparated ? '\0' : '\n';
        std::string pending;
        std::vector<std::string> names;
        char buffer[64 * 1024];
        for (;;) {
            // What was listed reaches the output before the next names are
            // waited for (a list typed or piped slowly); while names are
            // there to read, the workers keep busy.
            if (ReadWouldNotWait(fd)) {
                jobs_->WriteReady();
            } else {
                jobs_->Drain();
                out_.Flush();  // the output is the caller's once drained
            }
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (interrupted) break;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                SubmitReport(list, ReasonForErrno(errno));
                break;
            }
            if (got == 0) break;
            // The names this read brought are listed before the next read.
            const char* start = buffer;
            const char* const end = buffer + got;
            names.clear();
            while (const char* stop = static_cast<const char*>(std::memchr(start, separator, end - start))) {
                pending.append(start, stop);
                // A list written on DOS or Windows ends its lines with CR LF.
                if (separator == '\n' && !pending.empty() && pending.back() == '\r') pending.pop_back();
                if (!pending.empty()) names.push_back(pending);
                pending.clear();
                start = stop + 1;
            }
            ScanNames(names);
            if (Stopped()) break;
            pending.append(start, end);
        }
        if (separator == '\n' && !pending.empty() && pending.back() == '\r') pending.pop_back();
        if (!pending.empty() && !Stopped()) ScanNamed(pending);
        if (!fromInput) close(fd);
    }

    int Finish() {
        jobs_->Drain();
        if (progress_ != nullptr) progress_->Stop();
        const TaskResult& results = jobs_->Results();
        const Tally& tally = results.tally;
        bool written = FlushOrReport(out_, errors_, kProgram);
        if (catalogue_ != nullptr && !catalogue_->EndScan(tally, interrupted)) {
            errors_.Write(std::string(kProgram) + ": " + EscapedText(options_.catalog) + ": " +
                          EscapedText(catalogue_->Error()) + "\n");
            written = false;
        }
        if (interrupted) {
            errors_.Write(std::string(kProgram) + ": interrupted\n");
            errors_.Flush();
            return kExitInterrupted;
        }
        // The summary follows a listing written whole, never one cut short.
        if (written) written = summary_->RunEnds(SummaryRecord{tally}, out_, errors_);
        errors_.Flush();
        // Nothing to print is a failure, as for unzip -p.
        const bool printFound = options_.print.Empty() || results.printedAny;
        return written && !results.failed && printFound ? kExitListed : kExitFailed;
    }

    bool Stopped() const { return jobs_->OutputFailed() || interrupted; }

private:
    // Directories walked just now, by device and inode: a loop through a bind
    // mount or the like ends where it meets one of them again.
    struct DirectoryId {
        dev_t device;
        ino_t inode;
        bool operator==(const DirectoryId& other) const { return device == other.device && inode == other.inode; }
    };

    // The entries of `path` in byte order; directories walked in their
    // place, symbolic links to directories not followed.
    void Walk(const std::string& path) {
        jobs_->Parallel();
        DIR* stream = opendir(path.c_str());
        if (stream == nullptr) {
            SubmitUnreadable(path, ReasonForErrno(errno));
            return;
        }
        struct stat self {};
        if (fstat(dirfd(stream), &self) == 0) {
            const DirectoryId id{self.st_dev, self.st_ino};
            if (std::find(walking_.begin(), walking_.end(), id) != walking_.end()) {
                closedir(stream);
                return;
            }
            walking_.push_back(id);
        } else {
            walking_.push_back(DirectoryId{0, 0});
        }
        std::vector<std::pair<std::string, unsigned char>> entries;
        errno = 0;
        while (const dirent* entry = readdir(stream)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            entries.emplace_back(name, entry->d_type);
        }
        const int readError = errno;
        closedir(stream);
        std::sort(entries.begin(), entries.end());
        // The files to come are announced ahead of their listing, so that a
        // slow device reads them while the ones before them are listed.
        std::vector<std::string> paths;
        paths.reserve(entries.size());
        std::vector<std::size_t> order(entries.size(), kNotAnnounced);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            paths.push_back(Joined(path, entries[i].first.c_str()));
            const unsigned char type = entries[i].second;
            if (type == DT_REG || type == DT_UNKNOWN) order[i] = readAhead_.Add(paths.back());
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (Stopped()) break;
            Visit(paths[i], entries[i].second, order[i]);
        }
        if (readError != 0) SubmitUnreadable(path, ReasonForErrno(readError));
        walking_.pop_back();
    }

    // An entry of a directory walked, by the type its listing gives (the
    // file is looked at only when the listing does not say).
    void Visit(const std::string& path, unsigned char type, std::size_t announced) {
        struct stat info {};
        bool known = false;  // `info` says what the file is
        if (type == DT_UNKNOWN) {
            if (lstat(path.c_str(), &info) != 0) {
                ++Counts().examined;
                SubmitUnreadable(path, ReasonForErrno(errno), announced);
                return;
            }
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_FIFO;
            known = type == DT_REG;
        }
        if (type == DT_DIR) {
            Walk(path);
            return;
        }
        if (type == DT_LNK) {
            // A file it leads to is examined; a directory is not entered.
            const bool found = stat(path.c_str(), &info) == 0;
            if (found && S_ISDIR(info.st_mode)) return;
            type = found && S_ISREG(info.st_mode) ? DT_REG : DT_FIFO;
            known = type == DT_REG;
        }
        ++Counts().examined;
        if (type == DT_REG) {
            SubmitFile(path, path, false, known ? &info : nullptr, announced);
        } else if (options_.all) {
            // --all: every file the walk meets has its record, whatever it is.
            Task task;
            task.what = Task::What::kOther;
            task.title = path;
            task.path = WhatIsNoFile(path);
            jobs_->Submit(std::move(task));
        } else {
            ++Counts().skipped;  // FIFOs, devices, sockets, links that lead nowhere
        }
    }

    // What a walk's entry that is no regular file is, in a record's words.
    static std::string WhatIsNoFile(const std::string& path) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return "not a regular file";
        if (S_ISLNK(info.st_mode)) {
            struct stat target {};
            if (stat(path.c_str(), &target) != 0) return "a symbolic link that leads nowhere";
            info = target;
        }
        if (S_ISFIFO(info.st_mode)) return "a FIFO, not read";
        if (S_ISSOCK(info.st_mode)) return "a socket, not read";
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not read";
        return "not a regular file";
    }

    // The counts the run itself adds (files examined and skipped), beside
    // the workers'.
    Tally& Counts() { return jobs_->Results().tally; }

    // A record for a name, file or directory that could not be read.
    void SubmitUnreadable(const std::string& title, const std::string& reason, std::size_t announced = Task::kNotAnnounced) {
        Task task;
        task.what = Task::What::kUnreadable;
        task.title = title;
        task.path = reason;
        task.announced = announced;
        jobs_->Submit(std::move(task));
    }

    void SubmitFile(const std::string& title, const std::string& path, bool named, const struct stat* info,
                    std::size_t announced = Task::kNotAnnounced) {
        Task task;
        task.title = title;
        task.path = path;
        task.named = named;
        if (info != nullptr) {
            task.statKnown = true;
            task.info = *info;
        }
        task.announced = announced;
        jobs_->Submit(std::move(task));
    }

    // A message alone, in its place among the records.
    void SubmitReport(const std::string& name, const std::string& message) {
        Task task;
        task.what = Task::What::kReport;
        task.title = name;
        task.path = message;
        jobs_->Submit(std::move(task));
    }

    static constexpr std::size_t kNotAnnounced = Task::kNotAnnounced;

    const Options& options_;
    BufferedOutput& out_;
    BufferedOutput& errors_;
    Catalogue* const catalogue_;
    Progress* const progress_;
    ReadAhead readAhead_;
    const std::unique_ptr<ListingSink> summary_;  // the listing's, for the run's summary
    std::vector<std::unique_ptr<Examiner>> examiners_;
    std::unique_ptr<OrderedJobs> jobs_;  // after the read-ahead and the examiners it uses
    std::vector<DirectoryId> walking_;
};

Scanner::Scanner(const Options& options, std::size_t workers, BufferedOutput& out, BufferedOutput& errors,
                 Catalogue* catalogue, Progress* progress)
    : options_(options),
      out_(out),
      errors_(errors),
      catalogue_(catalogue),
      progress_(progress),
      summary_(NewListingSink(options)) {
    for (std::size_t i = 0; i < workers; ++i) {
        examiners_.push_back(
            NewExaminer(options, catalogue != nullptr ? catalogue->NewSink() : nullptr, catalogue));
    }
    jobs_ = std::make_unique<OrderedJobs>(
        out, errors, workers,
        [this](std::size_t worker, const Task& task, Sink& sink, TaskResult& result) {
            Examiner& examiner = *examiners_[worker];
            examiner.Run(task, sink, result);
            if (progress_ != nullptr && task.what == Task::What::kFile) {
                progress_->FileDone(examiner.FileBytes(), result.tally.archives != 0);
            }
        },
        interrupted, &readAhead_);
}

// The workers stop before the examiners they use go.
Scanner::~Scanner() { jobs_.reset(); }

}  // namespace

bool RunInterrupted() { return interrupted.load(); }

std::string ReasonForErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "no such file or directory";
        case EISDIR:
            return "is a directory";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ELOOP:
            return "too many levels of symbolic links";
        case ENAMETOOLONG:
            return "name too long";
        case EMFILE:
        case ENFILE:
            return "too many open files";
        default:
            return "read error";
    }
}

std::string ReasonForDosError(std::int16_t status) {
    switch (status) {
        case dossupport::kErrorFileNotFound:
        case dossupport::kErrorPathNotFound:
            return "no such file or directory";  // gone since it was found
        case dossupport::kErrorTooManyOpenFiles:
            return "too many open files";
        case dossupport::kErrorAccessDenied:  // a regular file: the open was refused
            return "permission denied";
        default:
            return "read error";
    }
}

bool LocateName(const std::string& name, std::string& path, struct stat& info, int& error) {
    if (stat(name.c_str(), &info) == 0) {
        path = name;
        return true;
    }
    error = errno;
    if (error != ENOENT && error != ENOTDIR) return false;
    const std::size_t slash = name.rfind('/');
    const std::size_t lastStart = slash == std::string::npos ? 0 : slash + 1;
    std::string resolved;
    if (name.find('.', lastStart) == std::string::npos && lastStart < name.size()) {
        for (const char* extension : {".ZIP", ".LZH", ".ARC", ".PAK", ".ZOO", ".ARJ"}) {
            if (dossupport::ResolveName(name + extension, resolved) && stat(resolved.c_str(), &info) == 0 &&
                S_ISREG(info.st_mode)) {
                path = resolved;
                return true;
            }
        }
    }
    if (dossupport::ResolveName(name, resolved) && stat(resolved.c_str(), &info) == 0) {
        path = resolved;
        return true;
    }
    return false;
}

std::size_t WorkersFor(const Options& options) {
    // --print writes each member's data as it is decoded: one worker.
    if (!options.print.Empty()) return 1;
    if (options.jobs != 0) return options.jobs;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors) {
    const InterruptHandling handling;
    std::unique_ptr<Catalogue> catalogue;
    if (!options.catalog.empty()) {
        std::string error;
        catalogue = Catalogue::Open(options.catalog, error);
        if (catalogue != nullptr) {
            std::string names;
            for (const std::string& name : options.archives) names += name + "\n";
            if (!options.filesFrom.empty()) names += "--files-from " + options.filesFrom + "\n";
            if (!catalogue->BeginScan(names, options.words, RecordOptions(options), VersionText(),
                                     !options.rescanAll)) {
                error = catalogue->Error();
                catalogue.reset();
            }
        }
        if (catalogue == nullptr) {
            errors.Write(std::string(kProgram) + ": " + EscapedText(options.catalog) + ": " + EscapedText(error) + "\n");
            errors.Flush();
            return kExitFailed;
        }
    }
    std::unique_ptr<Progress> progress;
    if (Progress::Wanted(options)) progress = std::make_unique<Progress>(options, out, errors);
    Scanner scanner(options, WorkersFor(options), out, errors, catalogue.get(), progress.get());
    scanner.ScanNames(options.archives);
    if (!options.filesFrom.empty() && !scanner.Stopped()) scanner.ScanList(options.filesFrom);
    return scanner.Finish();
}

}  // namespace scan
