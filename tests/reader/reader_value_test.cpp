// Readers as values: several archives open at once, walks interleaved, and
// walks in several threads, each giving what the library's own reader gives
// walking the same file alone. The thread cases also run under
// ThreadSanitizer (CI's thread step).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "archive_reader.h"
#include "archives.h"
#include "dossupport.h"
#include "test_support.h"

namespace {

// Every archive among the fixtures (and the files beside them that hold
// none: recognition must say so alike), in a fixed order.
std::vector<std::string> FixtureFiles() {
    std::vector<std::string> files;
    std::vector<std::string> folders = {FIXTURES_DIR};
    while (!folders.empty()) {
        const std::string folder = folders.back();
        folders.pop_back();
        DIR* stream = opendir(folder.c_str());
        if (stream == nullptr) continue;
        while (const dirent* entry = readdir(stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = folder + "/" + name;
            if (entry->d_type == DT_DIR) {
                folders.push_back(path);
                continue;
            }
            const auto endsWith = [&](const char* tail) {
                const std::string t = tail;
                return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
            };
            if (endsWith(".arcdir") || endsWith(".py") || endsWith(".md")) continue;
            files.push_back(path);
        }
        closedir(stream);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadWhole(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[65536];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return bytes;
}

// Takes a member's bytes into a running hash.
class HashingSink : public archives::DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ULL;
        return true;
    }
    std::uint64_t hash() const { return hash_; }

private:
    std::uint64_t hash_ = 14695981039346656037ULL;
};

void AppendInfo(std::string& out, const archives::EntryInfo& info) {
    out += "path=" + info.path + (info.pathIsUtf8 ? " utf8" : "") + " sizes=" + std::to_string(info.originalSize) + "/" +
           std::to_string(info.storedSize) + " data=" + std::to_string(info.dataOffset) + "+" +
           std::to_string(info.dataLength) + " check=" + std::to_string(info.checkValue) + "/" +
           std::to_string(info.checkValueBits) + " time=" + std::to_string(static_cast<int>(info.timeKind)) + ":" +
           std::to_string(info.dosDate) + ":" + std::to_string(info.dosTime) + ":" + std::to_string(info.unixTime) +
           " method=" + info.method + " flags=" + std::to_string(info.isDirectory) + std::to_string(info.isEncrypted) +
           std::to_string(static_cast<int>(info.host)) + std::to_string(info.splitBefore) +
           std::to_string(info.splitAfter) + std::to_string(info.fromIndex) + std::to_string(info.headerCut) +
           std::to_string(info.isDamaged) + " volume=" + std::to_string(info.volume) +
           " attributes=" + std::to_string(info.hasDosAttributes) + ":" + std::to_string(info.dosAttributes) + "/" +
           std::to_string(info.hasUnixMode) + ":" + std::to_string(info.unixMode) + " link=" + info.linkTarget +
           " unknown=" + std::to_string(info.unknownFields) + "\n";
}

void AppendData(std::string& out, const archives::EntryDataResult& data, std::uint64_t hash) {
    out += "data=" + std::to_string(static_cast<int>(data.verdict)) + "/" + std::to_string(static_cast<int>(data.reason)) +
           " " + data.problem + " at " + std::to_string(data.problemOffset) + " from " + std::to_string(data.dataOffset) +
           " size=" + std::to_string(data.decodedSize) + " check=" + std::to_string(data.checkValue) +
           " hash=" + std::to_string(hash) + "\n";
}

void AppendComment(std::string& out, const char* what, const archives::CommentText& comment) {
    if (!comment.bytes.empty() || comment.cut) out += std::string(what) + "=" + comment.bytes + "\n";
}

void AppendVerdict(std::string& out, const archives::ArchiveVerdict& verdict) {
    out += "verdict=" + std::to_string(static_cast<int>(verdict.verdict)) + " at " +
           std::to_string(verdict.problemOffset) + " " + verdict.problem + " entries=" + std::to_string(verdict.entries) +
           " entry=" + std::to_string(verdict.problemEntry) + " volume=" + std::to_string(verdict.volume) +
           " trailing=" + std::to_string(verdict.trailingBytes) + " gap=" + std::to_string(verdict.gapBytes) + "\n";
}

// The last part of a split ZIP: walked from its central directory.
bool IsSplitZipsLastPart(const archives::FileLook& look, std::int16_t lookStatus) {
    return lookStatus == archives::kStatusOk && look.kind == archives::KindZip && look.lastVolume;
}

// The walk of `path` through the library's own reader, alone: the
// transcript every other walk of the file must equal.
std::string WalkAlone(const std::string& path) {
    std::string out;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(path, kind, offset, status);
    out += "identified " + std::to_string(kind) + " at " + std::to_string(offset) + " status " +
           std::to_string(status) + "\n";
    if (status != archives::kStatusOk) {
        archives::FileLook look;
        archives::LookAtFile(path, look, status);
        out += "looks " + std::to_string(look.kind) + " " + std::to_string(look.volume) + "\n";
        if (!IsSplitZipsLastPart(look, status)) return out;
        archives::OpenSplitArchive(path, status);
    } else {
        archives::OpenArchiveAt(path, kind, offset, "*.*", status, archives::EntryStops::kEveryEntry);
    }
    archives::CommentText comment;
    archives::GetArchiveComment(comment);
    AppendComment(out, "archive comment", comment);
    while (status == archives::kStatusOk) {
        std::string name;
        archives::GetEntryFullName(name);
        out += "entry " + name + "\n";
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        AppendInfo(out, info);
        archives::GetEntryComment(comment);
        AppendComment(out, "comment", comment);
        HashingSink sink;
        archives::EntryDataResult data;
        archives::ReadEntryData(&sink, data);
        AppendData(out, data, sink.hash());
        archives::FindNextEntry(status);
    }
    out += "ended " + std::to_string(status) + "\n";
    archives::ArchiveVerdict verdict;
    archives::GetArchiveVerdict(verdict);
    AppendVerdict(out, verdict);
    for (archives::FindNextIndexedEntry(status); status == archives::kStatusOk; archives::FindNextIndexedEntry(status)) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        AppendInfo(out, info);
    }
    archives::CloseArchive();
    return out;
}

// How a ReaderWalk finds and opens its file.
enum class Opening {
    kByName,               // IdentifyArchive and Open on the name
    kIdentified,           // a descriptor: Identify, then OpenIdentified
    kIdentifiedGivenSize,  // the same, told the size fstat gave
    kMemory,               // the file's bytes in memory: Identify on the source, then OpenIdentified
    kMemoryOpened,         // the same bytes: IdentifyArchive by name, then Open on the source
};

// A file's bytes in memory that still know the file's folder: a set's
// other volumes are opened beside the file, as for the file itself.
class BytesBesideTheFile final : public archives::Source {
public:
    explicit BytesBesideTheFile(const std::string& path) : bytes_(archives::MemorySource(ReadWhole(path))), path_(path) {}
    std::int64_t Size() const override { return bytes_->Size(); }
    std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const override {
        return bytes_->ReadAt(offset, into, size);
    }
    std::shared_ptr<const archives::Source> OpenSibling(const std::string& name, std::int16_t& status) const override {
        const std::shared_ptr<const archives::Source> file = archives::FileSource(path_, status);
        return file != nullptr ? file->OpenSibling(name, status) : nullptr;
    }

private:
    std::shared_ptr<const archives::Source> bytes_;
    std::string path_;
};

// The same walk through a Reader, one stop per Step, so that walks can be
// interleaved.
class ReaderWalk {
public:
    explicit ReaderWalk(std::string path, Opening opening = Opening::kByName)
        : path_(std::move(path)), opening_(opening) {}
    ~ReaderWalk() {
        if (fd_ >= 0) close(fd_);
    }

    // Takes the walk one stop further; false once it has ended.
    bool Step() {
        if (done_) return false;
        if (!opened_) {
            opened_ = true;
            std::int16_t kind = 0, status = 0;
            std::int64_t offset = 0;
            const bool inMemory = opening_ == Opening::kMemory || opening_ == Opening::kMemoryOpened;
            if (inMemory) source_ = std::make_shared<BytesBesideTheFile>(path_);
            if (opening_ == Opening::kByName || opening_ == Opening::kMemoryOpened) {
                archives::IdentifyArchive(path_, kind, offset, status);
            } else if (opening_ == Opening::kMemory) {
                reader_.Identify(source_, path_, kind, offset, status);
            } else {
                fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat info {};
                const bool sized = opening_ == Opening::kIdentifiedGivenSize && fstat(fd_, &info) == 0;
                reader_.Identify(fd_, path_, kind, offset, status, sized ? info.st_size : -1);
            }
            out_ += "identified " + std::to_string(kind) + " at " + std::to_string(offset) + " status " +
                    std::to_string(status) + "\n";
            if (status != archives::kStatusOk) {
                archives::FileLook look;
                archives::LookAtFile(path_, look, status);
                out_ += "looks " + std::to_string(look.kind) + " " + std::to_string(look.volume) + "\n";
                if (!IsSplitZipsLastPart(look, status)) {
                    done_ = true;
                    return false;
                }
                if (fd_ >= 0) {
                    reader_.OpenSplit(fd_);
                } else {
                    reader_.OpenSplit(path_);
                }
            } else if (fd_ >= 0 || opening_ == Opening::kMemory) {
                reader_.OpenIdentified(kind, offset, "*.*", archives::EntryStops::kEveryEntry);
            } else if (opening_ == Opening::kMemoryOpened) {
                reader_.Open(source_, kind, offset, "*.*", archives::EntryStops::kEveryEntry);
            } else {
                reader_.Open(path_, kind, offset, "*.*", archives::EntryStops::kEveryEntry);
            }
            archives::CommentText comment;
            reader_.GetArchiveComment(comment);
            AppendComment(out_, "archive comment", comment);
        } else {
            reader_.Next();
        }
        if (reader_.Status() == archives::kStatusOk) {
            std::string name;
            reader_.GetEntryFullName(name);
            out_ += "entry " + name + "\n";
            archives::EntryInfo info;
            reader_.GetEntryInfo(info);
            AppendInfo(out_, info);
            archives::CommentText comment;
            reader_.GetEntryComment(comment);
            AppendComment(out_, "comment", comment);
            HashingSink sink;
            archives::EntryDataResult data;
            reader_.ReadEntryData(&sink, data);
            AppendData(out_, data, sink.hash());
            return true;
        }
        reader_.Next();  // settles nothing more: the status it ended with
        out_ += "ended " + std::to_string(reader_.Status()) + "\n";
        archives::ArchiveVerdict verdict;
        reader_.GetArchiveVerdict(verdict);
        AppendVerdict(out_, verdict);
        while (reader_.NextIndexed() == archives::kStatusOk) {
            archives::EntryInfo info;
            reader_.GetEntryInfo(info);
            AppendInfo(out_, info);
        }
        reader_.Close();
        done_ = true;
        return false;
    }

    const std::string& path() const { return path_; }
    const std::string& transcript() const { return out_; }

private:
    std::string path_;
    Opening opening_;
    int fd_ = -1;
    std::shared_ptr<const archives::Source> source_;
    archives::Reader reader_;
    bool opened_ = false;
    bool done_ = false;
    std::string out_;
};

std::string WalkWithReader(const std::string& path, Opening opening = Opening::kByName) {
    ReaderWalk walk(path, opening);
    while (walk.Step()) {
    }
    return walk.transcript();
}

class ReaderValueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = FixtureFiles();
        for (const std::string& file : files_) alone_.push_back(WalkAlone(file));
    }
    static std::vector<std::string> files_;
    static std::vector<std::string> alone_;  // WalkAlone of each file
};

std::vector<std::string> ReaderValueTest::files_;
std::vector<std::string> ReaderValueTest::alone_;

TEST_F(ReaderValueTest, FixturesAreFound) {
    // Enough to mean something: the fixtures of every kind.
    EXPECT_GT(files_.size(), 100u);
}

TEST_F(ReaderValueTest, AReaderWalksAsTheLibrarysOwnReader) {
    for (std::size_t i = 0; i < files_.size(); ++i) EXPECT_EQ(WalkWithReader(files_[i]), alone_[i]) << files_[i];
}

// Each file beside the next: two walks open at once, one step of each in
// turn, then the longer one to its end.
TEST_F(ReaderValueTest, TwoArchivesOpenAtOnceWalkAsEachAlone) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const std::size_t j = (i + 1) % files_.size();
        ReaderWalk first(files_[i]);
        ReaderWalk second(files_[j]);
        bool more = true;
        while (more) {
            const bool a = first.Step();
            const bool b = second.Step();
            more = a || b;
        }
        EXPECT_EQ(first.transcript(), alone_[i]) << files_[i] << " beside " << files_[j];
        EXPECT_EQ(second.transcript(), alone_[j]) << files_[j] << " beside " << files_[i];
    }
}

// The library's own reader walks on, untouched, while Readers open and walk
// other archives between its steps.
TEST_F(ReaderValueTest, ReadersLeaveTheLibrarysOwnWalkAlone) {
    const std::string zip = std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP";
    const std::string arj = std::string(FIXTURES_DIR) + "/ARJDOS.ARJ";
    const std::string arjAlone = WalkAlone(arj);
    std::int16_t status = 0;
    archives::OpenArchive(zip, "*.*", status);
    std::vector<std::string> names;
    while (status == archives::kStatusOk) {
        EXPECT_EQ(WalkWithReader(arj), arjAlone);
        std::string name;
        archives::GetEntryFullName(name);
        names.push_back(name);
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
    std::vector<std::string> alone;
    archives::OpenArchive(zip, "*.*", status);
    while (status == archives::kStatusOk) {
        std::string name;
        archives::GetEntryFullName(name);
        alone.push_back(name);
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
    EXPECT_FALSE(names.empty());
    EXPECT_EQ(names, alone);
}

// A caller's descriptor: read where it stands, neither moved nor closed.
TEST_F(ReaderValueTest, AReaderReadsACallersDescriptorWithoutMovingOrClosingIt) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        std::int16_t kind = 0, status = 0;
        std::int64_t offset = 0;
        archives::IdentifyArchive(files_[i], kind, offset, status);
        if (status != archives::kStatusOk) continue;
        const int fd = open(files_[i].c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << files_[i];
        ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
        std::vector<std::string> byDescriptor, byName;
        {
            archives::Reader reader;
            for (status = reader.Open(fd, kind, offset, "*.*", archives::EntryStops::kEveryEntry);
                 status == archives::kStatusOk; status = reader.Next()) {
                archives::EntryInfo info;
                reader.GetEntryInfo(info);
                byDescriptor.push_back(info.path);
            }
        }
        archives::Reader reader;
        for (status = reader.Open(files_[i], kind, offset, "*.*", archives::EntryStops::kEveryEntry);
             status == archives::kStatusOk; status = reader.Next()) {
            archives::EntryInfo info;
            reader.GetEntryInfo(info);
            byName.push_back(info.path);
        }
        EXPECT_EQ(byDescriptor, byName) << files_[i];
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7) << files_[i];
        EXPECT_EQ(close(fd), 0) << files_[i];  // still open: the Reader left it
    }
}

// The split ZIP among the fixtures is walked (the transcripts hold its
// members' parts) and a file that is no split ZIP's last part is refused.
TEST_F(ReaderValueTest, ASplitZipIsWalkedFromItsLastPart) {
    const std::string set = std::string(FIXTURES_DIR) + "/collection/split/";
    const auto found = std::find(files_.begin(), files_.end(), set + "SPLIT.zip");
    ASSERT_NE(found, files_.end());
    const std::string& transcript = alone_[static_cast<std::size_t>(found - files_.begin())];
    EXPECT_NE(transcript.find("entry HUGE.BIN"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find(" volume=1 "), std::string::npos) << transcript;
    archives::Reader reader;
    for (const char* other : {"SPLIT.z01", "../zip/GAMES.ZIP", "../other/EMPTY.ZIP"}) {
        EXPECT_EQ(reader.OpenSplit(set + other), archives::kStatusUnusable) << other;
        EXPECT_FALSE(reader.IsOpen()) << other;
    }
    EXPECT_EQ(reader.OpenSplit(set + "NO-SUCH.zip"), 2);
    EXPECT_EQ(reader.OpenSplit(set + "SPLIT.zip"), archives::kStatusOk);
    // On a caller's descriptor: the same walk, the descriptor neither moved
    // nor closed.
    std::vector<std::string> byName, byDescriptor;
    for (std::int16_t status = reader.OpenSplit(set + "SPLIT.zip"); status == archives::kStatusOk; status = reader.Next()) {
        archives::EntryInfo info;
        reader.GetEntryInfo(info);
        byName.push_back(info.path + " " + std::to_string(info.volume));
    }
    const int fd = open((set + "SPLIT.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    for (std::int16_t status = reader.OpenSplit(fd); status == archives::kStatusOk; status = reader.Next()) {
        archives::EntryInfo info;
        reader.GetEntryInfo(info);
        byDescriptor.push_back(info.path + " " + std::to_string(info.volume));
    }
    reader.Close();
    EXPECT_EQ(byDescriptor, byName);
    EXPECT_EQ(byName.size(), 2u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(reader.OpenSplit(-1), 6);
}

// Recognition on a caller's descriptor finds what the name finds (programs
// with an archive after them, empty archives known by their extension,
// files that hold none), and leaves the descriptor where it stands, open.
TEST_F(ReaderValueTest, IdentifyingACallersDescriptorFindsWhatTheNameFinds) {
    for (const std::string& file : files_) {
        std::int16_t kind = 0, status = 0, kindByFd = 0, statusByFd = 0;
        std::int64_t offset = 0, offsetByFd = 0;
        archives::IdentifyArchive(file, kind, offset, status);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
        archives::IdentifyArchive(fd, file, kindByFd, offsetByFd, statusByFd);
        EXPECT_EQ(statusByFd, status) << file;
        EXPECT_EQ(kindByFd, kind) << file;
        EXPECT_EQ(offsetByFd, offset) << file;
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7) << file;
        EXPECT_EQ(close(fd), 0) << file;
    }
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(-1, "X.ZIP", kind, offset, status);
    EXPECT_EQ(status, 6);  // no such descriptor
    const int folder = open(FIXTURES_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    archives::IdentifyArchive(folder, FIXTURES_DIR, kind, offset, status);
    EXPECT_EQ(status, 5);  // only regular files
    close(folder);
}

// A file's bytes in memory are read as the file is: the same kind, offset
// (an archive after a program among them), entries, data, comments and
// verdict, whether the memory was recognised or only opened (the memory
// given the file's siblings, for a set's other cabinets).
TEST_F(ReaderValueTest, BytesInMemoryWalkAsTheFile) {
    for (const Opening opening : {Opening::kMemory, Opening::kMemoryOpened}) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            EXPECT_EQ(WalkWithReader(files_[i], opening), alone_[i]) << files_[i];
        }
    }
}

// Bytes that stay the caller's, and a source whose reads fail.
TEST(ReaderSourceTest, CallersBytesAndFailedReads) {
    const std::string bytes = ReadWhole(std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP");
    ASSERT_FALSE(bytes.empty());
    archives::Reader reader;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    reader.Identify(archives::MemorySource(bytes.data(), bytes.size()), "", kind, offset, status);
    EXPECT_EQ(kind, archives::KindZip);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), archives::kStatusOk);

    class Failing final : public archives::Source {
    public:
        std::int64_t Size() const override { return 4096; }
        std::int64_t ReadAt(std::int64_t, unsigned char*, std::size_t) const override { return -1; }
    };
    reader.Identify(std::make_shared<Failing>(), "X.ZIP", kind, offset, status);
    EXPECT_NE(status, archives::kStatusOk);
    EXPECT_EQ(kind, archives::KindNone);
    EXPECT_NE(reader.Open(std::make_shared<Failing>(), archives::KindZip, 0), archives::kStatusOk);
    EXPECT_NE(reader.Open(std::shared_ptr<const archives::Source>(), archives::KindZip, 0), archives::kStatusOk);
}

// A file's siblings: the files of its folder, found by bare names as DOS
// finds them; none for bytes that lie in no folder.
TEST(ReaderSourceTest, AFileSourceOpensItsSiblingsByBareNames) {
    testing_support::TempDir folder;
    folder.Write("FIRST.CAB", "first");
    folder.Write("second.cab", "second");
    ::mkdir((folder.path() + "/SUB").c_str(), 0700);
    folder.Write("SUB/THIRD.CAB", "third");
    std::int16_t status = -1;
    const std::shared_ptr<const archives::Source> first = archives::FileSource(folder.path() + "/FIRST.CAB", status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(status, archives::kStatusOk);
    EXPECT_EQ(first->Size(), 5);
    const struct {
        const char* name;
        std::int64_t size;  // -1: nothing opens
        std::int16_t status;
    } cases[] = {
        {"SECOND.CAB", 6, archives::kStatusOk},  // the case of a-z ignored
        {"second.cab", 6, archives::kStatusOk},
        {"FIRST.CAB", 5, archives::kStatusOk},
        {"MISSING.CAB", -1, dossupport::kErrorFileNotFound},
        {"SUB/THIRD.CAB", -1, dossupport::kErrorPathNotFound},
        {"SUB\\THIRD.CAB", -1, dossupport::kErrorPathNotFound},
        {"..", -1, dossupport::kErrorPathNotFound},
        {"", -1, dossupport::kErrorPathNotFound},
        {"SUB", -1, dossupport::kErrorAccessDenied},  // a folder is no file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const archives::Source> sibling = first->OpenSibling(c.name, status);
        EXPECT_EQ(sibling != nullptr ? sibling->Size() : -1, c.size);
        EXPECT_EQ(status, c.status);
        // A sibling's siblings are its folder's files too.
        if (sibling != nullptr) {
            EXPECT_NE(sibling->OpenSibling("FIRST.CAB", status), nullptr);
        }
    }
    EXPECT_EQ(archives::MemorySource(std::string("bytes"))->OpenSibling("FIRST.CAB", status), nullptr);
    EXPECT_EQ(status, archives::kStatusOk);
    EXPECT_EQ(archives::FileSource(folder.path() + "/MISSING.CAB", status), nullptr);
    EXPECT_EQ(status, dossupport::kErrorFileNotFound);
}

// The walk of whatever `source` holds, opened as a file of that name would
// be, from recognition on.
std::string WalkSource(std::shared_ptr<const archives::Source> source, const std::string& name) {
    std::string out;
    archives::Reader reader;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    reader.Identify(std::move(source), name, kind, offset, status);
    out += "identified " + std::to_string(kind) + " at " + std::to_string(offset) + " status " +
           std::to_string(status) + "\n";
    if (status != archives::kStatusOk) return out;
    for (status = reader.OpenIdentified(kind, offset, "*.*", archives::EntryStops::kEveryEntry);
         status == archives::kStatusOk; status = reader.Next()) {
        archives::EntryInfo info;
        reader.GetEntryInfo(info);
        AppendInfo(out, info);
        HashingSink sink;
        archives::EntryDataResult data;
        reader.ReadEntryData(&sink, data);
        AppendData(out, data, sink.hash());
    }
    archives::ArchiveVerdict verdict;
    reader.GetArchiveVerdict(verdict);
    AppendVerdict(out, verdict);
    return out;
}

// An archive inside an archive, opened from its member's data, walks as
// the same archive on disk: stored or deflated, held in memory or spooled
// to a temporary file, two levels down.
TEST(EntrySourceTest, AnInnerArchiveWalksAsTheFileItWasMadeFrom) {
    const std::string fixtures = FIXTURES_DIR;
    for (const std::uint64_t memoryBound : {archives::Reader::kEntrySourceMemoryBound, std::uint64_t{0}}) {
        SCOPED_TRACE(memoryBound);
        archives::Reader outer;
        ASSERT_EQ(outer.Open(fixtures + "/nested/DEEP.ZIP", archives::KindZip, 0), archives::kStatusOk);
        archives::EntryDataResult data;
        const std::shared_ptr<const archives::Source> nested = outer.OpenEntrySource(data, memoryBound);
        ASSERT_NE(nested, nullptr) << data.problem;
        EXPECT_EQ(data.verdict, archives::DataVerdict::kOk);
        archives::Reader middle;
        std::vector<std::string> names;
        for (std::int16_t status = middle.Open(nested, archives::KindZip, 0); status == archives::kStatusOk;
             status = middle.Next()) {
            archives::EntryInfo info;
            middle.GetEntryInfo(info);
            names.push_back(info.path);
            const std::shared_ptr<const archives::Source> inner = middle.OpenEntrySource(data, memoryBound);
            ASSERT_NE(inner, nullptr) << info.path << ": " << data.problem;
            EXPECT_EQ(inner->Size(), static_cast<std::int64_t>(info.originalSize));
            const std::string file = fixtures + "/" + info.path;
            EXPECT_EQ(WalkSource(inner, info.path), WalkSource(archives::MemorySource(ReadWhole(file)), info.path))
                << info.path;
            EXPECT_NE(WalkSource(inner, info.path).find("verdict=1 "), std::string::npos) << info.path;
        }
        EXPECT_EQ(names, (std::vector<std::string>{"ARJDOS.ARJ", "LZH1.LZH", "ZOOBASIC.ZOO"}));
    }
}

// A member's data pulled as a stream, in pieces of any size: the very
// bytes of the file it was made from; a damaged member gives no stream.
TEST(EntrySourceTest, DataPulledAsAStreamIsTheMembersBytes) {
    const std::string fixtures = FIXTURES_DIR;
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        archives::Reader reader;
        ASSERT_EQ(reader.Open(fixtures + "/nested/NESTED.ZIP", archives::KindZip, 0), archives::kStatusOk);
        archives::EntryInfo info;
        reader.GetEntryInfo(info);
        archives::EntryDataResult data;
        const std::unique_ptr<archives::SourceStream> stream = reader.OpenEntryData(data);
        ASSERT_NE(stream, nullptr) << data.problem;
        EXPECT_EQ(stream->Size(), static_cast<std::int64_t>(info.originalSize));
        std::string pulled;
        std::vector<unsigned char> buffer(piece);
        for (std::int64_t got; (got = stream->Read(buffer.data(), piece)) > 0;) {
            pulled.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
        }
        EXPECT_EQ(stream->Position(), stream->Size());
        EXPECT_EQ(pulled, ReadWhole(fixtures + "/" + info.path)) << info.path << " in pieces of " << piece;
        EXPECT_EQ(stream->Read(buffer.data(), piece), 0);
    }
    std::string bytes = ReadWhole(fixtures + "/nested/NESTED.ZIP");
    bytes[60] = static_cast<char>(bytes[60] ^ 0x40);
    archives::Reader reader;
    ASSERT_EQ(reader.Open(archives::MemorySource(bytes), archives::KindZip, 0), archives::kStatusOk);
    archives::EntryDataResult data;
    EXPECT_EQ(reader.OpenEntryData(data), nullptr);
    EXPECT_EQ(data.verdict, archives::DataVerdict::kCheckError);
}

// A member whose data is not whole gives no source, and says why.
TEST(EntrySourceTest, DamagedDataOpensNothing) {
    std::string bytes = ReadWhole(std::string(FIXTURES_DIR) + "/nested/NESTED.ZIP");
    ASSERT_GT(bytes.size(), 100u);
    bytes[60] = static_cast<char>(bytes[60] ^ 0x40);  // inside ARJDOS.ARJ, stored first
    archives::Reader reader;
    ASSERT_EQ(reader.Open(archives::MemorySource(bytes), archives::KindZip, 0), archives::kStatusOk);
    archives::EntryDataResult data;
    EXPECT_EQ(reader.OpenEntrySource(data), nullptr);
    EXPECT_EQ(data.verdict, archives::DataVerdict::kCheckError);
    EXPECT_NE(data.problem.find("CRC"), std::string::npos);
}

// Recognition and the walk on one reading of a caller's descriptor: the
// same kind, offset, entries, data, comments and verdict as by name, with
// the size asked by the Reader or given; the descriptor neither moved nor
// closed.
TEST_F(ReaderValueTest, AnIdentifiedDescriptorWalksAsTheName) {
    for (const Opening opening : {Opening::kIdentified, Opening::kIdentifiedGivenSize}) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            EXPECT_EQ(WalkWithReader(files_[i], opening), alone_[i]) << files_[i];
        }
    }
    const std::string zip = std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP";
    const int fd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
    archives::Reader reader;
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    reader.Identify(fd, zip, kind, offset, status);
    ASSERT_EQ(status, archives::kStatusOk);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), archives::kStatusOk);
    EXPECT_TRUE(reader.IsOpen());
    reader.Close();
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7);
    EXPECT_EQ(close(fd), 0);
}

// OpenIdentified opens only what the last Identify read, once; Identify
// refuses what IdentifyArchive on a descriptor refuses.
TEST_F(ReaderValueTest, OpenIdentifiedNeedsAFileJustIdentified) {
    const std::string zip = std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP";
    const std::string arj = std::string(FIXTURES_DIR) + "/ARJDOS.ARJ";
    archives::Reader reader;
    EXPECT_EQ(reader.OpenIdentified(archives::KindZip, 0), 6);  // nothing identified
    const int fd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    reader.Identify(fd, zip, kind, offset, status);
    ASSERT_EQ(status, archives::kStatusOk);
    EXPECT_EQ(reader.OpenIdentified(archives::KindNone, 0), archives::kStatusUnusable);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), 6);  // taken by the open before
    reader.Identify(fd, zip, kind, offset, status);
    EXPECT_EQ(reader.Open(arj, archives::KindArj, 0), archives::kStatusOk);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), 6);  // forgotten by another open
    reader.Identify(fd, zip, kind, offset, status);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), archives::kStatusOk);
    EXPECT_EQ(reader.OpenIdentified(kind, offset), 6);  // once
    close(fd);
    reader.Identify(-1, "X.ZIP", kind, offset, status);
    EXPECT_EQ(status, 6);  // no such descriptor
    const int folder = open(FIXTURES_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    reader.Identify(folder, FIXTURES_DIR, kind, offset, status);
    EXPECT_EQ(status, 5);  // only regular files
    EXPECT_EQ(reader.OpenIdentified(archives::KindZip, 0), 6);
    close(folder);
}

TEST_F(ReaderValueTest, OpeningFailuresAreReportedAsTheOperationsReportThem) {
    archives::Reader reader;
    EXPECT_EQ(reader.Open(std::string(FIXTURES_DIR) + "/NO-SUCH.ZIP", archives::KindZip, 0), 2);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(reader.Open(std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP", archives::KindNone, 0),
              archives::kStatusUnusable);
    EXPECT_EQ(reader.Open(-1, archives::KindZip, 0), 6);  // no such descriptor
    const int folder = open(FIXTURES_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(reader.Open(folder, archives::KindZip, 0), 5);  // only regular files
    close(folder);
    EXPECT_EQ(reader.Next(), archives::kStatusNoArchive);
}

TEST_F(ReaderValueTest, AMovedReaderWalksOnAndTheOneMovedFromIsClosed) {
    const std::string zip = std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP";
    archives::Reader first;
    ASSERT_EQ(first.Open(zip, archives::KindZip, 0), archives::kStatusOk);
    std::string firstName;
    first.GetEntryFullName(firstName);
    archives::Reader second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.Next(), archives::kStatusNoArchive);
    std::string name;
    second.GetEntryFullName(name);
    EXPECT_EQ(name, firstName);
    std::vector<std::string> rest;
    while (second.Next() == archives::kStatusOk) {
        second.GetEntryFullName(name);
        rest.push_back(name);
    }
    EXPECT_FALSE(rest.empty());
}

// Four threads walk every fixture, each from its own place in the list, so
// that different archives (and now and then the same one) are walked at
// once; recognition runs in each thread too.
TEST_F(ReaderValueTest, ThreadsWalkingArchivesAtOnceGetWhatWalksAloneGet) {
    constexpr std::size_t kThreads = 4;
    std::vector<std::vector<std::string>> found(kThreads, std::vector<std::string>(files_.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::size_t start = t * files_.size() / kThreads;
            for (std::size_t k = 0; k < files_.size(); ++k) {
                const std::size_t i = (start + k) % files_.size();
                found[t][i] = WalkWithReader(files_[i]);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            EXPECT_EQ(found[t][i], alone_[i]) << "thread " << t << ": " << files_[i];
        }
    }
}

// The operation that opens files by name and keeps no walk, from several
// threads at once, on names whose case differs from the files' in folders
// not looked up before: the lookup that ignores case fills its cache, which
// the threads share, from each of them.
TEST_F(ReaderValueTest, ThreadsExamineArchivesAtOnce) {
    char folderTemplate[] = "/tmp/readervalueXXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string zip = std::string(FIXTURES_DIR) + "/ZIPBASIC.ZIP";
    constexpr int kThreads = 4;
    constexpr int kFoldersEach = 8;
    std::vector<std::string> made;
    for (int k = 0; k < kThreads * kFoldersEach; ++k) {
        const std::string sub = folder + "/sub" + std::to_string(k);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(symlink(zip.c_str(), (sub + "/archive.zip").c_str()), 0);
        made.push_back(sub);
    }
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = t; k < kThreads * kFoldersEach; k += kThreads) {
                std::int16_t kind = 0, status = 0;
                // Upper-cased as a DOS name: only a lookup ignoring case finds it.
                archives::ExamineArchive(made[static_cast<std::size_t>(k)] + "/ARCHIVE", kind, status);
                if (kind != archives::KindZip || status != archives::kStatusOk) ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    for (const std::string& sub : made) {
        unlink((sub + "/archive.zip").c_str());
        rmdir(sub.c_str());
    }
    rmdir(folder.c_str());
}

}  // namespace
