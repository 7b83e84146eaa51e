// 7z, tar, cpio, and files compressed whole by gzip, bzip2 or xz: kinds whose
// archives libarchive walks. Our rows recognise them by their published
// signatures and first headers; the library reads every header and member,
// and its own checks (7z's CRCs, a compressed stream's check value and end)
// decide the verdicts.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "checksums.h"
#include "formats.h"
#include "library.h"
#include "loaded_libraries.h"

namespace archives {
namespace detail {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

// 7z signature header:
//   +0  6  37 7A BC AF 27 1C
//   +6  2  format version
//   +8  4  CRC-32 of the 20 bytes from +12
//  +12  8  next header offset | +20 8 next header size | +28 4 next header CRC
constexpr unsigned char kSevenZipSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kSevenZipStartHeaderCrc = 8;
constexpr std::size_t kSevenZipStartHeader = 12;
constexpr std::size_t kSevenZipStartHeaderLength = 20;

// gzip member header:
//   +0  2  1F 8B
//   +2  1  method (8: deflate)
//   +3  1  flags: 02h header CRC, 04h extra field, 08h name, 10h comment; E0h reserved
//   +4  4  modification time (Unix seconds; 0: none)
//   +8  1  extra flags | +9 1 system
//  +10     extra field (2-byte length first), name (NUL-ended), ...
constexpr unsigned char kGzipSignature[] = {0x1F, 0x8B, 0x08};
constexpr std::size_t kGzipFlags = 3;
constexpr std::size_t kGzipTime = 4;
constexpr std::size_t kGzipFixedLength = 10;
constexpr unsigned kGzipFlagExtra = 0x04, kGzipFlagName = 0x08, kGzipFlagsReserved = 0xE0;

// bzip2 stream: "BZh", the block size '1' to '9', then a block's magic
// (31 41 59 26 53 59) or, for an empty stream, the end's (17 72 45 38 50 90).
constexpr unsigned char kBzip2Signature[] = {'B', 'Z', 'h'};
constexpr std::size_t kBzip2Level = 3;
constexpr std::size_t kBzip2FirstMagic = 4;
constexpr unsigned char kBzip2BlockMagic[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char kBzip2EndMagic[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// xz stream header:
//   +0  6  FD 37 7A 58 5A 00
//   +6  2  stream flags (00h, then the check type in the low four bits)
//   +8  4  CRC-32 of the stream flags
constexpr unsigned char kXzSignature[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr std::size_t kXzFlags = 6;
constexpr std::size_t kXzFlagsCrc = 8;

// tar header, 512 bytes:
//   +0 100  name | +100 8 mode (octal) | +108 8 uid | +116 8 gid
//  +124 12  size | +136 12 mtime | +148 8 checksum (octal) | +156 1 type
//  +257  6  "ustar" magic (POSIX; absent in V7 headers)
constexpr std::size_t kTarHeaderLength = 512;
constexpr std::size_t kTarMode = 100;
constexpr std::size_t kTarModeLength = 8;
constexpr std::size_t kTarChecksum = 148;
constexpr std::size_t kTarChecksumLength = 8;

// cpio headers: ASCII "070707" (odc, octal fields), "070701" and "070702"
// (newc and its CRC form, hex fields); or binary, the magic 070707 octal
// (71C7h) as a 16-bit word in the writer's byte order:
//   +0 2 magic | ... | +20 2 name size | +22 4 file size | +26 the name
constexpr std::size_t kCpioMagicLength = 6;
constexpr std::uint16_t kCpioBinaryMagic = 0x71C7;
constexpr std::size_t kCpioBinaryNameSize = 20;
constexpr std::size_t kCpioBinaryName = 26;
constexpr std::size_t kCpioMostBinaryName = 4096;

// ISO 9660 image: 32 KiB of system area (zeros where no boot code is put
// there), then volume descriptors of 2 KiB each, the first at 8000h:
//   +0 1 type (1: primary) | +1 5 "CD001" | +6 1 version (1)
constexpr std::int64_t kIsoFirstDescriptor = 0x8000;
constexpr unsigned char kIsoIdentifier[] = {'C', 'D', '0', '0', '1', 0x01};
constexpr std::size_t kIsoIdentifierOffset = 1;

// What the library reads: an archive format, possibly inside a compressed
// stream, or a compressed stream alone (the library's "raw" format).
enum class Container { kSevenZip, kTar, kCpio, kGzip, kBzip2, kXz, kIso9660 };

bool IsGzipHeader(const unsigned char* bytes, std::size_t size) {
    return HasBytesAt(bytes, size, 0, kGzipSignature) && size > kGzipFlags &&
           (bytes[kGzipFlags] & kGzipFlagsReserved) == 0;
}

bool IsBzip2Header(const unsigned char* bytes, std::size_t size) {
    return HasBytesAt(bytes, size, 0, kBzip2Signature) && size > kBzip2Level && bytes[kBzip2Level] >= '1' &&
           bytes[kBzip2Level] <= '9' &&
           (HasBytesAt(bytes, size, kBzip2FirstMagic, kBzip2BlockMagic) ||
            HasBytesAt(bytes, size, kBzip2FirstMagic, kBzip2EndMagic));
}

bool IsXzHeader(const unsigned char* bytes, std::size_t size) {
    return HasBytesAt(bytes, size, 0, kXzSignature) && size >= kXzFlagsCrc + 4 && bytes[kXzFlags] == 0 &&
           (bytes[kXzFlags + 1] & 0xF0) == 0 && Crc32(bytes + kXzFlags, 2) == ReadU32(bytes, size, kXzFlagsCrc);
}

bool IsCompressedStream(const unsigned char* bytes, std::size_t size) {
    return IsGzipHeader(bytes, size) || IsBzip2Header(bytes, size) || IsXzHeader(bytes, size);
}

// An octal field as tar writes it: blanks, digits, then a blank or NUL.
bool ReadOctal(const unsigned char* field, std::size_t width, std::uint64_t& value) {
    value = 0;
    std::size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        value = value * 8 + static_cast<unsigned>(field[i] - '0');
        digits = true;
    }
    for (; i < width; ++i) {
        if (field[i] != ' ' && field[i] != '\0') return false;
    }
    return digits;
}

// A tar header's checksum: the sum of its bytes with the checksum field
// taken as blanks, as unsigned bytes (POSIX) or signed (some old writers).
bool TarChecksumHolds(const unsigned char* header, std::size_t size) {
    if (size < kTarHeaderLength || header[0] == 0) return false;
    std::uint64_t stored = 0;
    if (!ReadOctal(header + kTarChecksum, kTarChecksumLength, stored)) return false;
    std::int64_t unsignedSum = 0, signedSum = 0;
    for (std::size_t i = 0; i < kTarHeaderLength; ++i) {
        const bool inField = i >= kTarChecksum && i < kTarChecksum + kTarChecksumLength;
        const unsigned char byte = inField ? ' ' : header[i];
        unsignedSum += byte;
        signedSum += static_cast<signed char>(byte);
    }
    return static_cast<std::int64_t>(stored) == unsignedSum || static_cast<std::int64_t>(stored) == signedSum;
}

// What the first 128 bytes of a tar header can tell: a name, and an octal
// mode.
bool LooksLikeTarHeader(const unsigned char* bytes, std::size_t size) {
    if (size < kTarMode + kTarModeLength || bytes[0] == 0) return false;
    std::uint64_t mode = 0;
    return ReadOctal(bytes + kTarMode, kTarModeLength, mode);
}

bool IsAsciiCpioMagic(const unsigned char* bytes, std::size_t size) {
    if (size < kCpioMagicLength + 6 || std::memcmp(bytes, "07070", 5) != 0) return false;
    if (bytes[5] != '7' && bytes[5] != '1' && bytes[5] != '2') return false;
    // The first field after the magic: octal (odc) or hex digits (newc).
    for (std::size_t i = kCpioMagicLength; i < kCpioMagicLength + 6; ++i) {
        if (!std::isxdigit(bytes[i])) return false;
    }
    return true;
}

std::uint16_t ReadWord(const unsigned char* bytes, std::size_t size, std::size_t offset, bool bigEndian) {
    const std::uint16_t little = ReadU16(bytes, size, offset);
    return bigEndian ? static_cast<std::uint16_t>((little >> 8) | (little << 8)) : little;
}

// A binary cpio header: the magic in either byte order, and a name whose
// size the header gives ending in its NUL.
bool IsBinaryCpioHeader(const unsigned char* bytes, std::size_t size) {
    for (const bool bigEndian : {false, true}) {
        if (ReadWord(bytes, size, 0, bigEndian) != kCpioBinaryMagic) continue;
        const std::size_t nameSize = ReadWord(bytes, size, kCpioBinaryNameSize, bigEndian);
        if (nameSize == 0 || nameSize > kCpioMostBinaryName) return false;
        const std::size_t nul = kCpioBinaryName + nameSize - 1;
        return nul < size && bytes[nul] == 0 && bytes[kCpioBinaryName] != 0;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The library's reader over the archive's bytes from its first, read
// through the walk's file.

class LibraryReader {
public:
    LibraryReader(const ArchiveFile& file, std::int64_t start) : file_(file), start_(start) {}
    ~LibraryReader() {
        if (archive_ != nullptr) library_->read_free(archive_);
    }
    LibraryReader(const LibraryReader&) = delete;
    LibraryReader& operator=(const LibraryReader&) = delete;

    // The library started on the container's formats and filters; false
    // with Words() saying why not.
    bool Open(Container container) {
        if (file_.readData == nullptr || !client_.Attach(file_, start_)) return Fail("the archive cannot be read");
        std::string failure;
        library_ = LoadLibArchive(failure);
        if (library_ == nullptr) {
            libraryMissing_ = true;
            return Fail(failure);
        }
        archive_ = library_->read_new();
        if (archive_ == nullptr) return Fail("the library could not be started");
        bool supported = true;
        const auto support = [&](int result) { supported = supported && result == ARCHIVE_OK; };
        switch (container) {
            case Container::kSevenZip:
                support(library_->read_support_format_7zip(archive_));
                break;
            case Container::kIso9660:
                support(library_->read_support_format_iso9660(archive_));
                break;
            case Container::kTar:
            case Container::kCpio:
                support(container == Container::kTar ? library_->read_support_format_tar(archive_)
                                                     : library_->read_support_format_cpio(archive_));
                support(library_->read_support_filter_gzip(archive_));
                support(library_->read_support_filter_bzip2(archive_));
                support(library_->read_support_filter_xz(archive_));
                break;
            case Container::kGzip:
            case Container::kBzip2:
            case Container::kXz:
                support(container == Container::kGzip    ? library_->read_support_filter_gzip(archive_)
                        : container == Container::kBzip2 ? library_->read_support_filter_bzip2(archive_)
                                                         : library_->read_support_filter_xz(archive_));
                support(library_->read_support_format_raw(archive_));
                break;
        }
        if (!supported || !client_.SetCallbacks(*library_, archive_)) {
            return Fail(LibraryWords());
        }
        int opened = ARCHIVE_FATAL;
        {
            const Utf8Names names;
            const std::lock_guard<std::mutex> hold(LibraryHeaderLock());
            opened = library_->read_open1(archive_);
        }
        if (opened != ARCHIVE_OK) return Fail(LibraryWords());
        return true;
    }

    // ARCHIVE_OK or ARCHIVE_WARN on an entry, ARCHIVE_EOF at the end, or the
    // library's failure.
    int NextHeader(archive_entry*& entry) {
        const Utf8Names names;
        const std::lock_guard<std::mutex> hold(LibraryHeaderLock());
        return library_->read_next_header(archive_, &entry);
    }

    la_ssize_t ReadData(unsigned char* into, std::size_t size) {
        const Utf8Names names;
        return library_->read_data(archive_, into, size);
    }

    bool Fail(std::string words) {
        failure_ = std::move(words);
        return false;
    }
    const std::string& Failure() const { return failure_; }

    std::string LibraryWords() const {
        if (client_.ReadFailed()) return "read error";
        const char* words = archive_ != nullptr ? library_->error_string(archive_) : nullptr;
        return words != nullptr && *words != '\0' ? words : "damaged or cut short (the library gives no reason)";
    }

    // The 0-based byte of the file the library has read up to, for damage
    // it reports: the stored bytes its filters took, within the archive.
    std::int64_t Position() const {
        const la_int64_t taken = archive_ != nullptr ? library_->filter_bytes(archive_, -1) : 0;
        return start_ + std::clamp<std::int64_t>(taken, 0, client_.Size());
    }

    std::int64_t Size() const { return client_.Size(); }
    struct archive* Archive() const { return archive_; }
    // Once Open has succeeded.
    const LibArchiveFunctions& Library() const { return *library_; }
    // Open failed because the library itself cannot be loaded (Failure()
    // says why): the archive is not listed, not damaged.
    bool LibraryMissing() const { return libraryMissing_; }

private:
    ArchiveFile file_;
    std::int64_t start_ = 0;
    LibraryClient client_;
    const LibArchiveFunctions* library_ = nullptr;
    bool libraryMissing_ = false;
    struct archive* archive_ = nullptr;
    std::string failure_;
};

// The first `count` bytes a compressed stream at the entry's header decodes
// to (fewer where it holds fewer or is damaged), for the recognition of a
// compressed tar or cpio archive.
std::string DecodedStart(const EntryContext& entry, std::size_t count) {
    LibraryReader reader(entry.file, entry.position - 1);
    const std::string_view first = entry.BlockView();
    const auto* bytes = reinterpret_cast<const unsigned char*>(first.data());
    const Container stream = IsGzipHeader(bytes, first.size())    ? Container::kGzip
                             : IsBzip2Header(bytes, first.size()) ? Container::kBzip2
                                                                  : Container::kXz;
    archive_entry* header = nullptr;
    if (!reader.Open(stream)) return {};
    const int status = reader.NextHeader(header);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return {};
    // A stream the filter did not take is read raw: not the compressed one.
    if (reader.Library().filter_count(reader.Archive()) < 2) return {};
    std::string decoded(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const la_ssize_t piece = reader.ReadData(reinterpret_cast<unsigned char*>(&decoded[got]), count - got);
        if (piece <= 0) break;
        got += static_cast<std::size_t>(piece);
    }
    decoded.resize(got);
    return decoded;
}

const char* FilterName(int code) {
    switch (code) {
        case ARCHIVE_FILTER_NONE: return "stored";
        case ARCHIVE_FILTER_GZIP: return "gzip";
        case ARCHIVE_FILTER_BZIP2: return "bzip2";
        case ARCHIVE_FILTER_XZ: return "xz";
        default: return nullptr;
    }
}

int FilterOf(Container container) {
    switch (container) {
        case Container::kGzip: return ARCHIVE_FILTER_GZIP;
        case Container::kBzip2: return ARCHIVE_FILTER_BZIP2;
        case Container::kXz: return ARCHIVE_FILTER_XZ;
        default: return ARCHIVE_FILTER_NONE;
    }
}

bool IsStream(Container container) {
    return container == Container::kGzip || container == Container::kBzip2 || container == Container::kXz;
}

// The name a gzip header keeps (the compressed file's own), and its time.
void DescribeGzipHeader(const ArchiveFile& file, std::int64_t start, EntryInfo& info) {
    std::string header(kGzipFixedLength + 2 + 1024, '\0');
    header.resize(file.readAt(file.handle, start, header));
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    if (!IsGzipHeader(bytes, header.size()) || header.size() < kGzipFixedLength) return;
    const unsigned flags = bytes[kGzipFlags];
    if (const std::uint32_t seconds = ReadU32(bytes, header.size(), kGzipTime); seconds != 0) {
        info.timeKind = EntryTimeKind::kUnix;
        info.unixTime = seconds;
    }
    std::size_t at = kGzipFixedLength;
    if ((flags & kGzipFlagExtra) != 0) at += 2 + ReadU16(bytes, header.size(), at);
    if ((flags & kGzipFlagName) == 0 || at >= header.size()) return;
    const std::size_t nul = header.find('\0', at);
    if (nul == std::string::npos || nul == at) return;
    // gzip keeps the name as the system gave it: Latin-1 by its rules, the
    // file system's bytes in practice.
    info.path = header.substr(at, nul - at);
    info.pathIsUtf8 = IsValidUtf8(info.path);
}

// ---------------------------------------------------------------------------

class ContainerWalk final : public LibraryWalk {
public:
    ContainerWalk(const ArchiveFile& file, std::int64_t start, Container container)
        : file_(file), start_(start), container_(container) {
        reader_.reset(new LibraryReader(file, start));
        opened_ = reader_->Open(container);
    }

    bool Next(EntryInfo& info, Finding& ending) override {
        if (!opened_) {
            ending = Damage(start_, reader_->Failure());
            if (reader_->LibraryMissing()) {
                ending.damaged = false;
                ending.unreadable = true;
                ending.problem = "not listed: " + reader_->Failure();
            }
            return false;
        }
        if (ended_) return false;
        // A member whose data failed leaves the library's reader unable to
        // go on; the walk goes on with one of its own, brought past the
        // headers already listed, so that reading data never changes what
        // the walk lists.
        if (spent_) {
            auto fresh = std::make_unique<LibraryReader>(file_, start_);
            if (!fresh->Open(container_) || !SkipTo(*fresh, entries_)) {
                ended_ = true;
                const std::string words = fresh->Failure().empty() ? fresh->LibraryWords() : fresh->Failure();
                ending = Damage(fresh->Position(), words);
                return false;
            }
            reader_ = std::move(fresh);
            spent_ = false;
        }
        archive_entry* entry = nullptr;
        const int status = reader_->NextHeader(entry);
        if (status == ARCHIVE_EOF) {
            ended_ = true;
            return false;
        }
        if ((status != ARCHIVE_OK && status != ARCHIVE_WARN) || entry == nullptr) {
            ended_ = true;
            ending = Damage(reader_->Position(), reader_->LibraryWords());
            return false;
        }
        if (entries_ == 0 && !IsExpectedContainer()) {
            ended_ = true;
            ending = Damage(start_, "the library reads it as another format");
            return false;
        }
        ++entries_;
        dataRead_ = false;
        Describe(entry, info);
        current_ = info;
        return true;
    }

    void ReadData(DataSink* sink, EntryDataResult& result) override {
        result.method = current_.method;
        result.checkValueBits = 0;
        if (current_.isEncrypted) {
            result.verdict = DataVerdict::kNotChecked;
            result.reason = DataReason::kEncrypted;
            result.problem = "encrypted";
            return;
        }
        // The library gives each member's data once: asked again, a reader
        // of its own is brought to the member.
        LibraryReader* reader = reader_.get();
        std::unique_ptr<LibraryReader> again;
        if (dataRead_) {
            again.reset(new LibraryReader(file_, start_));
            if (!again->Open(container_) || !SkipTo(*again, entries_)) {
                result.verdict = DataVerdict::kNotChecked;
                result.reason = DataReason::kReadError;
                result.problem = "the library cannot come back to this member";
                return;
            }
            reader = again.get();
        }
        dataRead_ = true;
        std::unique_ptr<unsigned char[]> piece(new unsigned char[kReadPiece]);
        std::uint32_t crc = 0;
        for (;;) {
            const la_ssize_t got = reader->ReadData(piece.get(), kReadPiece);
            if (got < 0) {
                if (reader == reader_.get()) spent_ = true;
                result.verdict = DataVerdict::kDamaged;
                result.reason = DataReason::kNone;
                result.problem = reader->LibraryWords();
                result.problemOffset = reader->Position();
                return;
            }
            if (got == 0) break;
            result.decodedSize += static_cast<std::uint64_t>(got);
            if (container_ == Container::kGzip) crc = Crc32Update(crc, piece.get(), static_cast<std::size_t>(got));
            if (sink != nullptr && !sink->Take(piece.get(), static_cast<std::size_t>(got))) {
                result.verdict = DataVerdict::kNotChecked;
                result.reason = DataReason::kStopped;
                result.problem = "stopped";
                return;
            }
        }
        // The library may end a member's data early without a word (an
        // image cut short): fewer bytes than its size is damage.
        if (current_.Knows(kFieldOriginalSize) && current_.linkTarget.empty() &&
            result.decodedSize < current_.originalSize) {
            result.verdict = DataVerdict::kDamaged;
            result.reason = DataReason::kNone;
            result.problem = "the data ends " + std::to_string(current_.originalSize - result.decodedSize) +
                             " bytes before its size";
            result.problemOffset = reader->Position();
            return;
        }
        result.verdict = DataVerdict::kOk;
        result.reason = DataReason::kNone;
        result.problem.clear();
        if (container_ == Container::kGzip) HoldToGzipTrailer(crc, result);
    }

private:
    // The library does not hold a gzip stream to the CRC-32 and size its
    // trailer keeps: where the size the file's last trailer gives is the
    // decoded size (one member, nothing after it), its CRC must hold too.
    void HoldToGzipTrailer(std::uint32_t crc, EntryDataResult& result) const {
        constexpr std::size_t kTrailerLength = 8;
        const std::int64_t fileSize = file_.sizeOf != nullptr ? file_.sizeOf(file_.handle) : -1;
        if (fileSize - start_ < static_cast<std::int64_t>(kGzipFixedLength + kTrailerLength)) return;
        std::string trailer(kTrailerLength, '\0');
        if (file_.readAt(file_.handle, fileSize - static_cast<std::int64_t>(kTrailerLength), trailer) != kTrailerLength) return;
        const auto* bytes = reinterpret_cast<const unsigned char*>(trailer.data());
        if (ReadU32(bytes, kTrailerLength, 4) != static_cast<std::uint32_t>(result.decodedSize)) return;
        result.checkValueBits = 32;
        result.checkValue = crc;
        result.expectedCheckValue = ReadU32(bytes, kTrailerLength, 0);
        if (result.checkValue == result.expectedCheckValue) return;
        result.verdict = DataVerdict::kCheckError;
        result.problem = "CRC error";
        result.problemOffset = start_;
    }

    // The walk's first header: the library read the format and filter the
    // kind says, not another it also knows (a stream it could not decode
    // read raw).
    bool IsExpectedContainer() const {
        const LibArchiveFunctions& library = reader_->Library();
        struct archive* archive = reader_->Archive();
        if (IsStream(container_)) return library.filter_code(archive, 0) == FilterOf(container_);
        const int format = library.format(archive) & ARCHIVE_FORMAT_BASE_MASK;
        switch (container_) {
            case Container::kSevenZip: return format == ARCHIVE_FORMAT_7ZIP;
            case Container::kTar: return format == ARCHIVE_FORMAT_TAR;
            case Container::kCpio: return format == ARCHIVE_FORMAT_CPIO;
            case Container::kIso9660: return format == ARCHIVE_FORMAT_ISO9660;
            default: return false;
        }
    }

    static bool SkipTo(LibraryReader& reader, std::uint64_t entry) {
        archive_entry* header = nullptr;
        for (std::uint64_t i = 0; i < entry; ++i) {
            const int status = reader.NextHeader(header);
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return false;
        }
        return true;
    }

    void Describe(archive_entry* entry, EntryInfo& info) const {
        const LibArchiveFunctions& library = reader_->Library();
        const char* path = library.entry_pathname(entry);
        if (path == nullptr) path = library.entry_pathname_utf8(entry);
        if (path != nullptr) info.path = path;
        if (IsStream(container_)) {
            info.path.clear();
            if (container_ == Container::kGzip) DescribeGzipHeader(file_, start_, info);
        }
        // Names as the library gives them: UTF-8 from 7z's UTF-16, the
        // writer's bytes from tar and cpio, which Unix systems write in UTF-8.
        info.pathIsUtf8 = IsValidUtf8(info.path);
        if (info.path.empty()) MarkUnknown(info, kFieldPath);

        const int filter = library.filter_code(reader_->Archive(), 0);
        if (IsStream(container_)) {
            // The stream is the member: its original size is known once it is read.
            MarkUnknown(info, kFieldOriginalSize);
            info.storedSize = static_cast<std::uint64_t>(reader_->Size());
        } else if (library.entry_size_is_set(entry) != 0 && library.entry_size(entry) >= 0) {
            info.originalSize = static_cast<std::uint64_t>(library.entry_size(entry));
            // tar, cpio and images store members whole (the archive may be
            // compressed whole); 7z's packed streams are not told per member.
            if (container_ == Container::kSevenZip) {
                MarkUnknown(info, kFieldStoredSize);
            } else {
                info.storedSize = info.originalSize;
            }
        } else {
            MarkUnknown(info, kFieldOriginalSize | kFieldStoredSize);
        }
        if (!IsStream(container_) && library.entry_mtime_is_set(entry) != 0) {
            info.timeKind = EntryTimeKind::kUnix;
            info.unixTime = library.entry_mtime(entry);
        }
        if (container_ == Container::kSevenZip) {
            // The library does not tell a 7z member's coders.
            MarkUnknown(info, kFieldMethod);
        } else if (const char* name = FilterName(filter)) {
            info.method = name;
        } else {
            info.method = library.filter_name(reader_->Archive(), 0);
        }
        // No kind here keeps a CRC the library hands out.
        MarkUnknown(info, kFieldCheckValue);
        const mode_t type = library.entry_filetype(entry);
        info.isDirectory = type == AE_IFDIR;
        info.isEncrypted = library.entry_is_encrypted(entry) > 0;
        if (!IsStream(container_)) {
            info.hasUnixMode = true;
            info.unixMode = static_cast<std::uint32_t>(library.entry_mode(entry));
        }
        if (container_ == Container::kTar || container_ == Container::kCpio) info.host = HostSystem::kUnix;
        const char* target = type == AE_IFLNK ? library.entry_symlink(entry) : library.entry_hardlink(entry);
        if (target == nullptr) {
            target = type == AE_IFLNK ? library.entry_symlink_utf8(entry) : library.entry_hardlink_utf8(entry);
        }
        if (target != nullptr) info.linkTarget = target;
        if (info.Knows(kFieldStoredSize) && info.storedSize <= static_cast<std::uint64_t>(INT64_MAX)) {
            info.dataLength = static_cast<std::int64_t>(info.storedSize);
        }
    }

    ArchiveFile file_;
    std::int64_t start_;
    Container container_;
    std::unique_ptr<LibraryReader> reader_;
    bool opened_ = false;
    bool ended_ = false;
    bool dataRead_ = false;
    bool spent_ = false;
    std::uint64_t entries_ = 0;
    EntryInfo current_;
};

// One function per kind, not a template: the rules' table is a constant,
// and a template's instance is no constant address to every compiler's
// checks (GCC's under UndefinedBehaviorSanitizer).
std::unique_ptr<LibraryWalk> OpenWalk(const ArchiveFile& file, std::int64_t archiveStart, Container container) {
    return std::unique_ptr<LibraryWalk>(new ContainerWalk(file, archiveStart, container));
}
std::unique_ptr<LibraryWalk> OpenSevenZipWalk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kSevenZip);
}
std::unique_ptr<LibraryWalk> OpenTarWalk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kTar);
}
std::unique_ptr<LibraryWalk> OpenCpioWalk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kCpio);
}
std::unique_ptr<LibraryWalk> OpenGzipWalk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kGzip);
}
std::unique_ptr<LibraryWalk> OpenBzip2Walk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kBzip2);
}
std::unique_ptr<LibraryWalk> OpenXzWalk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kXz);
}
std::unique_ptr<LibraryWalk> OpenIso9660Walk(const ArchiveFile& file, std::int64_t start) {
    return OpenWalk(file, start, Container::kIso9660);
}

// ---------------------------------------------------------------------------
// Recognition.

bool SevenZipOpening(const HeaderBlock& block) {
    return HasBytes(block, 0, kSevenZipSignature) &&
           Crc32(block.data() + kSevenZipStartHeader, kSevenZipStartHeaderLength) ==
               ReadU32(block, kSevenZipStartHeaderCrc);
}

// A 7z archive after a program (a self-extractor's stub): the signature, a
// place the search tries only when the start header's CRC holds too.
bool SevenZipSignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    if (!HasBytesAt(bytes, size, at, kSevenZipSignature) ||
        size - at < kSevenZipStartHeader + kSevenZipStartHeaderLength) {
        return false;
    }
    return Crc32(bytes + at + kSevenZipStartHeader, kSevenZipStartHeaderLength) ==
           ReadU32(bytes, size, at + kSevenZipStartHeaderCrc);
}

bool TarOpening(const HeaderBlock& block) {
    return LooksLikeTarHeader(block.data(), kHeaderBlockSize) || IsCompressedStream(block.data(), kHeaderBlockSize);
}

bool CpioOpening(const HeaderBlock& block) {
    return IsAsciiCpioMagic(block.data(), kHeaderBlockSize) || IsBinaryCpioHeader(block.data(), kHeaderBlockSize) ||
           IsCompressedStream(block.data(), kHeaderBlockSize);
}

// An image's system area, where no boot code was put: zeros. The
// descriptors themselves lie 32 KiB on (IsoCheckFirst).
bool IsoOpening(const HeaderBlock& block) {
    return std::all_of(block.begin(), block.end(), [](unsigned char byte) { return byte == 0; });
}

bool IsoDescriptorAt(const ArchiveFile& file, std::int64_t start) {
    std::string descriptor(kIsoIdentifierOffset + sizeof kIsoIdentifier, '\0');
    const std::size_t got = file.readAt(file.handle, start + kIsoFirstDescriptor, descriptor);
    return HasBytesAt(reinterpret_cast<const unsigned char*>(descriptor.data()), got, kIsoIdentifierOffset,
                      kIsoIdentifier);
}

Finding IsoCheckFirst(const EntryContext& entry) {
    if (IsoDescriptorAt(entry.file, entry.position - 1)) return Finding{};
    return Damage(entry.position - 1, "no volume descriptor");
}

bool IsoLooksLike(const ArchiveFile& file, std::int64_t, const HeaderBlock&, std::size_t, FileLook&) {
    return IsoDescriptorAt(file, 0);
}

bool GzipOpening(const HeaderBlock& block) { return IsGzipHeader(block.data(), kHeaderBlockSize); }
bool Bzip2Opening(const HeaderBlock& block) { return IsBzip2Header(block.data(), kHeaderBlockSize); }
bool XzOpening(const HeaderBlock& block) { return IsXzHeader(block.data(), kHeaderBlockSize); }

Finding NoFinding() { return Finding{}; }

// The first header's own bytes, or a compressed stream's first decoded
// ones, for the checks that need more than the opening test's block.
std::string FirstHeaderBytes(const EntryContext& entry, std::size_t count) {
    const std::string_view block = entry.BlockView();
    if (IsCompressedStream(reinterpret_cast<const unsigned char*>(block.data()), block.size())) {
        return DecodedStart(entry, count);
    }
    return entry.HeaderBytes(0, count);
}

Finding TarCheckFirst(const EntryContext& entry) {
    const std::string header = FirstHeaderBytes(entry, kTarHeaderLength);
    if (TarChecksumHolds(reinterpret_cast<const unsigned char*>(header.data()), header.size())) return NoFinding();
    return Damage(entry.position - 1, "no tar header");
}

Finding CpioCheckFirst(const EntryContext& entry) {
    const std::string header = FirstHeaderBytes(entry, kCpioBinaryName + kCpioMostBinaryName);
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    if (IsAsciiCpioMagic(bytes, header.size()) || IsBinaryCpioHeader(bytes, header.size())) return NoFinding();
    return Damage(entry.position - 1, "no cpio header");
}

// A file that holds no archive looks like tar or cpio by its own first
// header, not by a compressed stream (which looks like its compressor).
bool TarLooksLike(const ArchiveFile& /*file*/, std::int64_t /*fileSize*/, const HeaderBlock& first,
                  std::size_t bytesRead, FileLook& /*look*/) {
    return LooksLikeTarHeader(first.data(), bytesRead);
}

bool CpioLooksLike(const ArchiveFile& /*file*/, std::int64_t /*fileSize*/, const HeaderBlock& first,
                   std::size_t bytesRead, FileLook& /*look*/) {
    return IsAsciiCpioMagic(first.data(), bytesRead) || IsBinaryCpioHeader(first.data(), bytesRead);
}

// A file that holds no archive the library reads looks like 7z or a
// compressed stream by its signature alone.
template <std::size_t N>
bool HasSignature(const HeaderBlock& first, std::size_t bytesRead, const unsigned char (&signature)[N]) {
    return HasBytesAt(first.data(), std::min(bytesRead, kHeaderBlockSize), 0, signature);
}

bool SevenZipLooksLike(const ArchiveFile&, std::int64_t, const HeaderBlock& first, std::size_t bytesRead, FileLook&) {
    return HasSignature(first, bytesRead, kSevenZipSignature);
}
bool GzipLooksLike(const ArchiveFile&, std::int64_t, const HeaderBlock& first, std::size_t bytesRead, FileLook&) {
    return HasSignature(first, bytesRead, kGzipSignature);
}
bool Bzip2LooksLike(const ArchiveFile&, std::int64_t, const HeaderBlock& first, std::size_t bytesRead, FileLook&) {
    return HasSignature(first, bytesRead, kBzip2Signature);
}
bool XzLooksLike(const ArchiveFile&, std::int64_t, const HeaderBlock& first, std::size_t bytesRead, FileLook&) {
    return HasSignature(first, bytesRead, kXzSignature);
}

}  // namespace

// After every kind of our own: a tar or cpio archive, compressed or not,
// before a compressed stream that holds something else.
constexpr FormatRules kSevenZipRules = RulesBuilder(KindSevenZip)
                                           .Names("7z", "7Z")
                                           .RecognitionPriority(21)
                                           .OtherExtensions("7Z")
                                           .WalkedByLibrary(SevenZipOpening, nullptr, OpenSevenZipWalk)
                                           .SignatureAt(SevenZipSignatureAt)
                                           .LooksLike(SevenZipLooksLike)
                                           .Build();

constexpr FormatRules kTarRules = RulesBuilder(KindTar)
                                      .Names("tar", "TAR")
                                      .RecognitionPriority(22)
                                      .OtherExtensions("TAR", "TGZ")
                                      .WalkedByLibrary(TarOpening, TarCheckFirst, OpenTarWalk)
                                      .LooksLike(TarLooksLike)
                                      .Build();

constexpr FormatRules kCpioRules = RulesBuilder(KindCpio)
                                       .Names("cpio", "CPIO")
                                       .RecognitionPriority(23)
                                       .OtherExtensions("CPIO")
                                       .WalkedByLibrary(CpioOpening, CpioCheckFirst, OpenCpioWalk)
                                       .LooksLike(CpioLooksLike)
                                       .Build();

constexpr FormatRules kXzRules = RulesBuilder(KindXz)
                                     .Names("xz", "XZ")
                                     .RecognitionPriority(24)
                                     .OtherExtensions("XZ", "TXZ")
                                     .WalkedByLibrary(XzOpening, nullptr, OpenXzWalk)
                                     .LooksLike(XzLooksLike)
                                     .Build();

constexpr FormatRules kBzip2Rules = RulesBuilder(KindBzip2)
                                        .Names("bzip2", "BZIP2")
                                        .RecognitionPriority(25)
                                        .OtherExtensions("BZ2", "TBZ")
                                        .WalkedByLibrary(Bzip2Opening, nullptr, OpenBzip2Walk)
                                        .LooksLike(Bzip2LooksLike)
                                        .Build();

constexpr FormatRules kGzipRules = RulesBuilder(KindGzip)
                                       .Names("gzip", "GZIP")
                                       .RecognitionPriority(26)
                                       .OtherExtensions("GZ", "TAZ")
                                       .WalkedByLibrary(GzipOpening, nullptr, OpenGzipWalk)
                                       .LooksLike(GzipLooksLike)
                                       .Build();

// Last: its opening test (a block of zeros) says least.
constexpr FormatRules kIso9660Rules = RulesBuilder(KindIso9660)
                                          .Names("iso9660", "ISO 9660")
                                          .RecognitionPriority(27)
                                          .OtherExtensions("ISO")
                                          .WalkedByLibrary(IsoOpening, IsoCheckFirst, OpenIso9660Walk)
                                          .LooksLike(IsoLooksLike)
                                          .Build();

}  // namespace detail
}  // namespace archives
