// RAR member data through libarchive. Our walk stays the judge of the
// headers; the library is asked only for the data of the member our walk
// stands on, found among its own members by the count of file headers
// before it and held to its name. A walk that reads its members in order
// keeps one library reader open across them (the walk's LibrarySession), so
// that the archive is read once; a member asked for again, or one before
// the library's place, opens a new one.
#include "rar_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "library.h"
#include "memberdata.h"

namespace archives {
namespace detail {
namespace {

// The library's reader over the archive's bytes from its first (the marker,
// past any program before it), read through the walk's file.
class RarLibrarySession final : public LibrarySession {
public:
    ~RarLibrarySession() override {
        if (archive_ != nullptr) library_->read_free(archive_);
    }

    bool Open(const ArchiveFile& file, std::int64_t start) {
        if (!client_.Attach(file, start)) return Fail("the archive cannot be read");
        std::string failure;
        library_ = LoadLibArchive(failure);
        if (library_ == nullptr) return Fail(failure);
        const Utf8Names names;
        archive_ = library_->read_new();
        if (archive_ == nullptr) return Fail("the library could not be started");
        if (library_->read_support_format_rar(archive_) != ARCHIVE_OK ||
            library_->read_support_format_rar5(archive_) != ARCHIVE_OK || !client_.SetCallbacks(*library_, archive_) ||
            OpenLocked() != ARCHIVE_OK) {
            return Fail(LibraryWords());
        }
        return true;
    }

    // Moves the library on by `members` of its members; false when it
    // cannot (failure() says why).
    bool Skip(std::uint64_t members) {
        const Utf8Names names;
        for (std::uint64_t i = 0; i < members; ++i) {
            int status = ARCHIVE_FATAL;
            {
                const std::lock_guard<std::mutex> hold(LibraryHeaderLock());
                status = library_->read_next_header(archive_, &entry_);
            }
            if (status == ARCHIVE_EOF) return Fail("the library finds fewer members");
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return Fail(LibraryWords());
            dataRead_ = false;
        }
        return true;
    }

    int OpenLocked() {
        const std::lock_guard<std::mutex> hold(LibraryHeaderLock());
        return library_->read_open1(archive_);
    }

    bool Fail(std::string words) {
        failed_ = true;
        failure_ = std::move(words);
        return false;
    }

    std::string LibraryWords() const {
        const char* words = archive_ != nullptr ? library_->error_string(archive_) : nullptr;
        if (client_.ReadFailed()) return "read error";
        return words != nullptr && *words != '\0' ? words : "the library gives no reason";
    }

    void Refresh(const ArchiveFile& file) { client_.Refresh(file); }
    bool ReadFailed() const { return client_.ReadFailed(); }

    // Set once Open has loaded the library.
    const LibArchiveFunctions* library_ = nullptr;
    struct archive* archive_ = nullptr;
    struct archive_entry* entry_ = nullptr;
    // The 0-based header of the member the library stands on (-1: none yet),
    // and whether its data has been read (the library gives it once).
    std::int64_t headerAt_ = -1;
    bool dataRead_ = false;
    bool failed_ = false;
    std::string failure_;

private:
    LibraryClient client_;
};

// The file headers (the walk's entries, and any without a name) that start after the
// 0-based `after` and no later than `headerAt`, counted by a walk of the
// chain from `from`; -1 where the chain does not lead to `headerAt`.
std::int64_t EntriesUpTo(const ArchiveFile& file, std::int64_t from, std::int64_t after, std::int64_t headerAt) {
    std::int64_t count = 0;
    std::int64_t at = from;
    for (;;) {
        std::size_t bytesRead = 0;
        const HeaderBlock block = BlockAt(file, at, bytesRead);
        if (bytesRead == 0) return -1;
        if (at > after && IsRarFileHeader(block)) ++count;
        if (at == headerAt) return count;
        // Every step moves strictly forward and stops at the member's header.
        const std::int64_t next = kRarRules.nextPosition(at + 1, block) - 1;
        if (next <= at || next > headerAt) return -1;
        at = next;
    }
}

// The library's member as a decoder: its data, or a link's target, which
// RAR 3 and 4 store as the member's data.
class LibraryStream final : public Decoder {
public:
    LibraryStream(RarLibrarySession& session, std::uint64_t originalSize)
        : session_(session), originalSize_(originalSize) {
        const LibArchiveFunctions& library = *session.library_;
        if (library.entry_filetype(session.entry_) == AE_IFLNK) {
            const char* target = library.entry_symlink(session.entry_);
            if (target == nullptr) target = library.entry_symlink_utf8(session.entry_);
            if (target != nullptr) link_ = target;
            isLink_ = true;
        }
    }

    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        if (Damaged() || ended_) return 0;
        if (isLink_) {
            const std::size_t piece = std::min(size, link_.size() - linkAt_);
            std::memcpy(buffer, link_.data() + linkAt_, piece);
            linkAt_ += piece;
            delivered_ += piece;
            return piece;
        }
        la_ssize_t got = 0;
        {
            const Utf8Names names;
            got = session_.library_->read_data(session_.archive_, buffer, size);
        }
        if (got < 0) {
            // The library checks the CRC itself: at the end of the data, our
            // own check tells the same and says which value the data gives.
            session_.failed_ = true;
            if (delivered_ == originalSize_) {
                ended_ = true;
                return 0;
            }
            return Fail(0, session_.LibraryWords());
        }
        delivered_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }

private:
    RarLibrarySession& session_;
    std::uint64_t originalSize_;
    std::uint64_t delivered_ = 0;
    bool ended_ = false;
    bool isLink_ = false;
    std::string link_;
    std::size_t linkAt_ = 0;
};

// Nothing to read: the stream's input is the library's own, or none.
class NoBytes final : public ByteSource {
public:
    explicit NoBytes(const RarLibrarySession* session = nullptr) : session_(session) {}
    std::size_t Read(unsigned char* /*buffer*/, std::size_t /*size*/) override { return 0; }
    bool Failed() const override { return session_ != nullptr && session_->ReadFailed(); }

private:
    const RarLibrarySession* session_;
};

// A link's target from its header, as its data.
class TargetStream final : public Decoder {
public:
    explicit TargetStream(const std::string& target) : target_(target) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t piece = std::min(size, target_.size() - at_);
        std::memcpy(buffer, target_.data() + at_, piece);
        at_ += piece;
        return piece;
    }

private:
    const std::string& target_;
    std::size_t at_ = 0;
};

bool SameName(const LibArchiveFunctions& library, const EntryInfo& info, const archive_entry* entry) {
    // (const_cast: the library's getters take a non-const entry.)
    auto* mutableEntry = const_cast<archive_entry*>(entry);
    const char* raw = library.entry_pathname(mutableEntry);
    if (raw != nullptr && info.path == raw) return true;
    const char* utf8 = library.entry_pathname_utf8(mutableEntry);
    return utf8 != nullptr && info.path == utf8;
}

void NotChecked(EntryDataResult& result, std::string words) {
    result.verdict = DataVerdict::kNotChecked;
    result.reason = DataReason::kNotDecoded;
    result.problem = std::move(words);
}

}  // namespace

void ReadRarDataThroughLibrary(const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                               const DataPlace& place, LibraryContext& library, DataSink* sink,
                               EntryDataResult& result) {
    if ((place.flags & kRarDataOtherMembers) != 0 && info.storedSize == 0) {
        // A hard link is whole where its target is; a copy is not a link.
        if (info.linkTarget.empty()) {
            NotChecked(result, "a file copy: its data is another member's");
        } else {
            result.verdict = DataVerdict::kOk;
            result.reason = DataReason::kNone;
        }
        return;
    }
    if ((place.flags & kRarDataSymbolicLink) != 0 && info.storedSize == 0) {
        // The target as the link's data, as RAR 3 and 4 store it, where the
        // unpacked size counts it (a link written on Windows counts none).
        const std::string none;
        TargetStream stream(info.originalSize == 0 ? none : info.linkTarget);
        NoBytes input;
        DecodeParams params;
        params.originalSize = info.originalSize;
        CheckedMember member;
        member.check = kNoCheck;
        member.dataOffset = place.offset;
        DecodeCheckedWith(stream, input, params, member, sink, result);
        return;
    }
    auto* session = dynamic_cast<RarLibrarySession*>(library.session->get());
    if (session != nullptr) session->Refresh(file);
    // The library gives each member's data once, and moves only forward.
    if (session == nullptr || session->failed_ || session->headerAt_ > headerAt ||
        (session->headerAt_ == headerAt && session->dataRead_)) {
        auto fresh = std::make_unique<RarLibrarySession>();
        session = fresh.get();
        library.session->reset(fresh.release());
        if (!session->Open(file, library.archiveStart)) {
            NotChecked(result, "the library cannot read the archive: " + session->failure_);
            return;
        }
    }
    if (session->headerAt_ != headerAt) {
        const bool fresh = session->headerAt_ < 0;
        const std::int64_t from = fresh ? library.archiveStart : session->headerAt_;
        const std::int64_t members = EntriesUpTo(file, from, fresh ? library.archiveStart - 1 : from, headerAt);
        if (members <= 0) {
            session->Fail("lost");
            NotChecked(result, "the member's place among the archive's members is not found");
            return;
        }
        if (!session->Skip(static_cast<std::uint64_t>(members))) {
            NotChecked(result, "the library stops before this member: " + session->failure_);
            return;
        }
        session->headerAt_ = headerAt;
    }
    if (!SameName(*session->library_, info, session->entry_)) {
        session->Fail("another name");
        NotChecked(result, "the library's member in its place has another name");
        return;
    }
    session->dataRead_ = true;
    LibraryStream stream(*session, info.originalSize);
    NoBytes input(session);
    DecodeParams params;
    params.storedSize = info.storedSize;
    params.originalSize = info.originalSize;
    CheckedMember member;
    member.expectedCheckValue = info.checkValue;
    member.check = (place.flags & kRarDataWithoutCrc) != 0 ? kNoCheck : kCrc32Zip;
    member.dataOffset = place.offset;
    DecodeCheckedWith(stream, input, params, member, sink, result);
    // The library tells no byte of the damage: the member's data is where
    // it lies.
    if (result.verdict == DataVerdict::kDamaged) result.problemOffset = place.offset;
}

}  // namespace detail
}  // namespace archives
