// UC2: the members' data, then a central directory that is itself
// compressed (UC2's own method, without a master); every name, size, date
// and check value lies in that directory. The walk checks the archive's
// headers, decodes the directory (its checksum is in the extended header)
// and lists its files and directories.
//
//   0 "UC2" 1Ah   4 the archive's length (after these 13 bytes, up to the
//   copy of them that ends the file)   8 the length + 01B2C3D4h
//  12 damage protection
//  13 extended header: 13 the directory's volume (32)  17 its offset (32)
//     21 its checksum (16)  23 busy  24 version made by (16)
//     26 version needed (16)  28 reserved
//  a compressed stream's description (10 bytes): its compressed length
//     (32; 0: up to the archive's end)  its method (16)  its master (32:
//     0 the built-in master dictionary, 1 none, else a master block's index)
//
// The decoded directory is records, each opened by its type byte:
//   1 directory: the common part, then its index (32)
//   2 file: the common part, its length (32), checksum (16), a stream's
//     description, where its data lies (volume 32, offset 32)
//     common part (22): parent directory's index (32; 0: the root)
//     attributes (8)  DOS time and date (32)  8.3 name (11, blank-padded)
//     hidden (8)  tags follow (8); each tag: its name (16, NUL-ended), size
//     of its data (32), another follows (8), then its data
//   3 master block: index (32), key (32), bytes of the files that use it
//     (32), their number (32), its length (16), a checksum its writer left
//     unset (16), a stream's description, where it lies (volume, offset)
//   4 the end: beta (8), locked (8), serial (32), volume label (11, shown
//     as the archive's comment), (32)
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "checksums.h"
#include "formats.h"
#include "memberdata.h"
#include "uc2_ultra.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned char kUc2Magic[] = {'U', 'C', '2', 0x1A};
constexpr std::size_t kUc2LengthOffset = 4;
constexpr std::size_t kUc2LengthCheckOffset = 8;
constexpr std::uint32_t kUc2LengthKey = 0x01B2C3D4;
constexpr std::size_t kUc2FileHeaderSize = 13;
constexpr std::size_t kUc2DirectoryVolumeOffset = 13;
constexpr std::size_t kUc2DirectoryOffset = 17;
constexpr std::size_t kUc2DirectoryChecksumOffset = 21;
constexpr std::size_t kUc2BusyOffset = 23;
constexpr std::int64_t kUc2HeadersSize = 29;

// A compressed stream's description.
constexpr std::size_t kStreamLength = 0;
constexpr std::size_t kStreamMethod = 4;
constexpr std::size_t kStreamMaster = 6;
constexpr std::size_t kStreamSize = 10;
constexpr std::uint32_t kBuiltInMaster = 0;
constexpr std::uint32_t kNoMaster = 1;
// A master block's own master written as this means the built-in one.
constexpr std::uint32_t kBuiltInMasterToo = 0xDEDEDEDE;

// The directory's records.
constexpr unsigned char kDirectoryRecord = 1;
constexpr unsigned char kFileRecord = 2;
constexpr unsigned char kMasterRecord = 3;
constexpr unsigned char kEndRecord = 4;
constexpr std::size_t kCommonParent = 0;
constexpr std::size_t kCommonAttributes = 4;
constexpr std::size_t kCommonTime = 5;
constexpr std::size_t kCommonName = 9;
constexpr std::size_t kCommonNameSize = 11;
constexpr std::size_t kCommonTags = 21;
constexpr std::size_t kCommonSize = 22;
constexpr std::size_t kDirectoryIndex = kCommonSize;
constexpr std::size_t kDirectorySize = kCommonSize + 4;
constexpr std::size_t kFileLength = kCommonSize;
constexpr std::size_t kFileChecksum = kCommonSize + 4;
constexpr std::size_t kFileStream = kCommonSize + 6;
constexpr std::size_t kFileVolume = kFileStream + kStreamSize;
constexpr std::size_t kFileOffset = kFileVolume + 4;
constexpr std::size_t kFileSize = kFileOffset + 4;
constexpr std::size_t kMasterIndex = 0;
constexpr std::size_t kMasterLength = 16;
constexpr std::size_t kMasterStream = 20;
constexpr std::size_t kMasterVolume = kMasterStream + kStreamSize;
constexpr std::size_t kMasterOffset = kMasterVolume + 4;
constexpr std::size_t kMasterSize = kMasterOffset + 4;
constexpr std::size_t kTagName = 0;
constexpr std::size_t kTagNameSize = 16;
constexpr std::size_t kTagDataSize = 16;
constexpr std::size_t kTagAnother = 20;
constexpr std::size_t kTagSize = 21;
constexpr std::size_t kEndLabel = 6;
constexpr std::size_t kEndLabelSize = 11;
constexpr std::size_t kEndSize = 21;
constexpr char kLongNameTag[] = "AIP:Win95 LongN";

// The most the directory may decode to: far beyond any real archive's, and
// reached only as fast as the stream gives it.
constexpr std::uint64_t kMostDirectoryBytes = 32u << 20;
// Directories nest no deeper than this; deeper is a loop.
constexpr unsigned kMostDirectoryDepth = 256;
// Master blocks that lean on one another no deeper than this.
constexpr unsigned kMostMasterChain = 16;

// The methods: 1 to 9 plain, the rest with a delta filter of some
// channels. The writer picks 2 to 5 for its settings.
#define UC2_ULTRA(number, label, channels) {number, {}, label, "ultra", MakeUc2Decoder, channels}
constexpr MethodRow kUc2Methods[] = {
    UC2_ULTRA(1, "method 1", 0), UC2_ULTRA(2, "fast", 0), UC2_ULTRA(3, "normal", 0), UC2_ULTRA(4, "tight", 0),
    UC2_ULTRA(5, "super tight", 0), UC2_ULTRA(6, "method 6", 0), UC2_ULTRA(7, "method 7", 0),
    UC2_ULTRA(8, "method 8", 0), UC2_ULTRA(9, "method 9", 0),
    UC2_ULTRA(21, "method 21, delta", 1), UC2_ULTRA(22, "method 22, delta", 1), UC2_ULTRA(23, "method 23, delta", 1),
    UC2_ULTRA(24, "method 24, delta", 1), UC2_ULTRA(25, "method 25, delta", 1), UC2_ULTRA(26, "method 26, delta", 1),
    UC2_ULTRA(27, "method 27, delta", 1), UC2_ULTRA(28, "method 28, delta", 1), UC2_ULTRA(29, "method 29, delta", 1),
    UC2_ULTRA(30, "tight, delta 1", 1), UC2_ULTRA(31, "tight, delta 2", 2), UC2_ULTRA(32, "tight, delta 3", 3),
    UC2_ULTRA(33, "tight, delta 4", 4), UC2_ULTRA(34, "tight, delta 5", 5), UC2_ULTRA(35, "tight, delta 6", 6),
    UC2_ULTRA(36, "tight, delta 7", 7), UC2_ULTRA(37, "tight, delta 8", 8), UC2_ULTRA(38, "tight, delta 9", 9),
    UC2_ULTRA(39, "tight, delta 10", 10),
    UC2_ULTRA(40, "super tight, delta 1", 1), UC2_ULTRA(41, "super tight, delta 2", 2),
    UC2_ULTRA(42, "super tight, delta 3", 3), UC2_ULTRA(43, "super tight, delta 4", 4),
    UC2_ULTRA(44, "super tight, delta 5", 5), UC2_ULTRA(45, "super tight, delta 6", 6),
    UC2_ULTRA(46, "super tight, delta 7", 7), UC2_ULTRA(47, "super tight, delta 8", 8),
    UC2_ULTRA(48, "super tight, delta 9", 9), UC2_ULTRA(49, "super tight, delta 10", 10),
    {80, {}, "turbo", "turbo", nullptr, 0},
};
#undef UC2_ULTRA

bool IsUc2Header(const HeaderBlock& block) {
    return HasBytes(block, 0, kUc2Magic) &&
           ReadU32(block, kUc2LengthOffset) + kUc2LengthKey == ReadU32(block, kUc2LengthCheckOffset);
}

bool Uc2SignatureAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    return HasBytesAt(bytes, size, at, kUc2Magic);
}

std::string ReadAt(const ArchiveFile& file, std::int64_t offset, std::size_t size) {
    std::string bytes(size, '\0');
    bytes.resize(file.readAt(file.handle, offset, bytes));
    return bytes;
}

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A compressed stream as its description and place give it.
struct Stream {
    std::uint32_t compressed = 0;
    unsigned method = 0;
    std::uint32_t master = kNoMaster;
    std::uint32_t volume = 1;
    std::int64_t offset = 0;  // 0-based in the file
};

Stream StreamAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    Stream stream;
    stream.compressed = ReadU32(bytes, size, at + kStreamLength);
    stream.method = ReadU16(bytes, size, at + kStreamMethod);
    stream.master = ReadU32(bytes, size, at + kStreamMaster);
    return stream;
}

// A file or directory of the central directory.
struct Uc2Entry {
    bool isDirectory = false;
    std::uint32_t parent = 0;
    std::uint32_t index = 0;  // a directory's, for its children
    std::string name;
    unsigned attributes = 0;
    std::uint32_t dosTime = 0;
    std::uint32_t length = 0;
    std::uint16_t checksum = 0;
    Stream stream;
    std::string path;
};

struct Uc2Master {
    std::uint16_t length = 0;
    Stream stream;
};

// The 8.3 name as its blank-padded fields hold it.
std::string ShortName(const unsigned char* field) {
    const auto part = [&](std::size_t from, std::size_t width) {
        std::size_t end = from;
        while (end < from + width && field[end] != 0) ++end;
        while (end > from && field[end - 1] == ' ') --end;
        return std::string(reinterpret_cast<const char*>(field + from), end - from);
    };
    const std::string base = part(0, 8);
    const std::string extension = part(8, kCommonNameSize - 8);
    return extension.empty() ? base : base + "." + extension;
}

std::string Hex16(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

std::string MethodLabel(unsigned method) {
    for (const MethodRow& row : kUc2Methods) {
        if (row.number == static_cast<std::int32_t>(method)) return std::string(row.label);
    }
    return "method " + std::to_string(method);
}

// The archive as its headers and decoded directory give it.
struct Uc2Archive {
    std::int64_t start = 0;
    std::int64_t bodyEnd = 0;     // where the closing copy starts
    std::int64_t directory = 0;   // the directory's description
    std::vector<Uc2Entry> entries;
    std::map<std::uint32_t, Uc2Master> masters;
    // The entries to list before the walk ends with `ending`; the last of
    // them is damaged where `ending` is and damagedEntry is set.
    std::size_t listed = 0;
    bool damagedEntry = false;
    Finding ending;
    // The volume label the end record holds, its blanks trimmed.
    std::string label;
};

class DirectoryReader {
public:
    DirectoryReader(const std::string& bytes, std::int64_t at) : bytes_(bytes), at_(at) {}

    // The directory's records, until its end record: false with `ending`
    // the damage.
    bool Read(Uc2Archive& archive) {
        std::map<std::uint32_t, std::pair<std::string, std::uint32_t>> directories;
        for (;;) {
            if (next_ >= bytes_.size()) return Fail(archive, "the central directory ends before its end record");
            const unsigned char type = Bytes(bytes_)[next_++];
            if (type == kEndRecord) {
                const std::size_t at = next_;
                if (!Take(kEndSize)) return Fail(archive, "the central directory ends inside its end record");
                std::string label = bytes_.substr(at + kEndLabel, kEndLabelSize);
                label.resize(std::min(label.find('\0'), label.size()));
                while (!label.empty() && label.back() == ' ') label.pop_back();
                archive.label = std::move(label);
                break;
            }
            if (type == kMasterRecord) {
                const std::size_t at = next_;
                if (!Take(kMasterSize)) return Fail(archive, "the central directory ends inside a master block's record");
                Uc2Master master;
                master.length = ReadU16(Bytes(bytes_), bytes_.size(), at + kMasterLength);
                master.stream = StreamAt(Bytes(bytes_), bytes_.size(), at + kMasterStream);
                master.stream.volume = ReadU32(Bytes(bytes_), bytes_.size(), at + kMasterVolume);
                master.stream.offset = ReadU32(Bytes(bytes_), bytes_.size(), at + kMasterOffset);
                archive.masters[ReadU32(Bytes(bytes_), bytes_.size(), at + kMasterIndex)] = master;
                continue;
            }
            if (type != kDirectoryRecord && type != kFileRecord) {
                return Fail(archive, "a record of unknown type " + std::to_string(type) + " in the central directory");
            }
            const std::size_t at = next_;
            if (!Take(type == kFileRecord ? kFileSize : kDirectorySize)) {
                return Fail(archive, "the central directory ends inside an entry");
            }
            const unsigned char* record = Bytes(bytes_) + at;
            const std::size_t size = bytes_.size() - at;
            Uc2Entry entry;
            entry.isDirectory = type == kDirectoryRecord;
            entry.parent = ReadU32(record, size, kCommonParent);
            entry.attributes = record[kCommonAttributes];
            entry.dosTime = ReadU32(record, size, kCommonTime);
            entry.name = ShortName(record + kCommonName);
            if (entry.isDirectory) {
                entry.index = ReadU32(record, size, kDirectoryIndex);
            } else {
                entry.length = ReadU32(record, size, kFileLength);
                entry.checksum = ReadU16(record, size, kFileChecksum);
                entry.stream = StreamAt(record, size, kFileStream);
                entry.stream.volume = ReadU32(record, size, kFileVolume);
                entry.stream.offset = ReadU32(record, size, kFileOffset);
            }
            if (record[kCommonTags] != 0 && !ReadTags(entry.name)) {
                return Fail(archive, "the central directory ends inside an entry's tags");
            }
            if (entry.isDirectory) directories[entry.index] = {entry.name, entry.parent};
            archive.entries.push_back(std::move(entry));
        }
        // Paths once every directory is known: the writer may name a
        // directory after the entries in it.
        for (Uc2Entry& entry : archive.entries) {
            std::string path = entry.name;
            std::uint32_t parent = entry.parent;
            for (unsigned depth = 0; parent != 0; ++depth) {
                const auto found = directories.find(parent);
                if (found == directories.end()) {
                    return Fail(archive, "an entry's directory (" + std::to_string(parent) +
                                             ") is not in the central directory");
                }
                if (depth == kMostDirectoryDepth) return Fail(archive, "the central directory's directories form a loop");
                path = found->second.first + "/" + path;
                parent = found->second.second;
            }
            entry.path = std::move(path);
        }
        return true;
    }

private:
    bool Take(std::size_t count) {
        if (count > bytes_.size() - next_) return false;
        next_ += count;
        return true;
    }

    // Tags until the last; a long name replaces the 8.3 one.
    bool ReadTags(std::string& name) {
        for (;;) {
            const std::size_t at = next_;
            if (!Take(kTagSize)) return false;
            const unsigned char* tag = Bytes(bytes_) + at;
            const std::uint32_t dataSize = ReadU32(tag, kTagSize, kTagDataSize);
            const bool another = tag[kTagAnother] != 0;
            const std::size_t data = next_;
            if (!Take(dataSize)) return false;
            if (std::memcmp(tag + kTagName, kLongNameTag, sizeof kLongNameTag) == 0) {
                const char* text = bytes_.data() + data;
                const void* nul = std::memchr(text, 0, dataSize);
                const std::size_t length = nul == nullptr ? dataSize : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
                if (length != 0) name.assign(text, length);
            }
            static_assert(kTagNameSize == sizeof kLongNameTag, "the long name tag fills its field");
            if (!another) return true;
        }
    }

    bool Fail(Uc2Archive& archive, std::string words) {
        archive.entries.clear();
        archive.ending = Damage(at_, std::move(words));
        return false;
    }

    const std::string& bytes_;
    std::int64_t at_;
    std::size_t next_ = 0;
};

// Whether a stream lies wholly between the archive's headers and `end`.
bool LiesWithin(const Uc2Archive& archive, const Stream& stream, std::int64_t end) {
    return stream.offset >= archive.start + kUc2HeadersSize &&
           stream.offset + static_cast<std::int64_t>(stream.compressed) <= end;
}

// The headers checked against the file, the directory decoded and read.
void ReadArchive(const ArchiveFile& file, Uc2Archive& archive) {
    const std::int64_t start = archive.start;
    const std::int64_t fileSize = file.sizeOf(file.handle);
    const std::string headers = ReadAt(file, start, static_cast<std::size_t>(kUc2HeadersSize));
    const unsigned char* bytes = Bytes(headers);
    const std::size_t size = headers.size();
    if (size < static_cast<std::size_t>(kUc2HeadersSize)) {
        archive.ending = Damage(fileSize, "truncated: the headers are cut short");
        return;
    }
    const std::int64_t length = ReadU32(bytes, size, kUc2LengthOffset);
    const std::int64_t bodyEnd = start + static_cast<std::int64_t>(kUc2FileHeaderSize) + length;
    archive.bodyEnd = bodyEnd;
    if (bodyEnd > fileSize) {
        archive.ending = Damage(fileSize, "truncated: the archive is " + std::to_string(bodyEnd - fileSize) +
                                              " bytes longer than the file");
        return;
    }
    // The writer closes the archive with a copy of its first 13 bytes.
    const std::string copy = ReadAt(file, bodyEnd, kUc2FileHeaderSize);
    std::int64_t archiveEnd = bodyEnd;
    if (!copy.empty()) {
        if (copy != headers.substr(0, kUc2FileHeaderSize)) {
            archive.ending = Damage(bodyEnd, "the closing copy of the archive header differs");
            return;
        }
        archiveEnd = bodyEnd + static_cast<std::int64_t>(kUc2FileHeaderSize);
    }
    if (bytes[kUc2BusyOffset] != 0) {
        archive.ending = Damage(start, "the archive was left unfinished (its busy mark is set)");
        return;
    }
    const std::uint32_t volume = ReadU32(bytes, size, kUc2DirectoryVolumeOffset);
    const std::int64_t directory = start + ReadU32(bytes, size, kUc2DirectoryOffset);
    archive.directory = directory;
    if (volume > 1) {
        archive.ending = Unreadable(start, "the central directory lies in volume " + std::to_string(volume));
        archive.ending.volume = volume;
        return;
    }
    if (directory + static_cast<std::int64_t>(kStreamSize) > bodyEnd || directory < start + kUc2HeadersSize) {
        archive.ending = Damage(start + static_cast<std::int64_t>(kUc2DirectoryOffset),
                                "the central directory's place lies outside the archive");
        return;
    }
    const std::string description = ReadAt(file, directory, kStreamSize);
    const Stream stream = StreamAt(Bytes(description), description.size(), 0);
    const std::int64_t directoryData = directory + static_cast<std::int64_t>(kStreamSize);
    const std::int64_t directoryEnd = stream.compressed == 0 ? bodyEnd : directoryData + stream.compressed;
    if (directoryEnd > bodyEnd) {
        archive.ending = Damage(directory, "the central directory runs past the archive's end");
        return;
    }
    const MethodRow* row = FindMethod(KindUc2, static_cast<std::int32_t>(stream.method));
    if (row == nullptr || row->make == nullptr || stream.master != kNoMaster) {
        archive.ending = Damage(directory, "the central directory's method (" + std::to_string(stream.method) +
                                               ", master " + std::to_string(stream.master) + ") is none its writer uses");
        return;
    }

    ArchiveByteSource source(file, directoryData, static_cast<std::uint64_t>(directoryEnd - directoryData));
    DecodeParams params;
    params.storedSize = static_cast<std::uint64_t>(directoryEnd - directoryData);
    params.originalSize = kMostDirectoryBytes;
    params.variant = row->variant;
    const std::unique_ptr<Uc2Decoder> decoder = MakeUc2UltraDecoder(source, params, {}, true);
    std::string decoded;
    unsigned char piece[16 * 1024];
    while (const std::size_t got = decoder->Read(piece, sizeof piece)) decoded.append(reinterpret_cast<char*>(piece), got);
    if (source.Failed()) {
        archive.ending = Unreadable(directoryData, "read error in the central directory");
        return;
    }
    if (decoder->Damaged()) {
        archive.ending = Damage(directoryData + static_cast<std::int64_t>(decoder->Problem().inputOffset),
                                "the central directory does not decode: " + decoder->Problem().words);
        return;
    }
    const std::uint16_t expected = ReadU16(bytes, size, kUc2DirectoryChecksumOffset);
    if (decoder->Checksum() != expected) {
        archive.ending = Damage(directory, "the central directory's checksum does not hold: it decodes to " +
                                               Hex16(decoder->Checksum()) + ", the header says " + Hex16(expected));
        return;
    }
    DirectoryReader reader(decoded, directory);
    if (!reader.Read(archive)) return;

    for (Uc2Entry& entry : archive.entries) entry.stream.offset += start;
    for (auto& master : archive.masters) master.second.stream.offset += start;
    archive.listed = archive.entries.size();
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const Uc2Entry& entry = archive.entries[i];
        if (entry.isDirectory || entry.stream.volume != 1 || LiesWithin(archive, entry.stream, directory)) continue;
        archive.listed = i + 1;
        archive.damagedEntry = true;
        archive.ending = Damage(directory, entry.path + ": its data lies outside the archive");
        archive.ending.problemIsDosText = true;
        return;
    }
    archive.ending.archiveEnd = archiveEnd;
}

class Uc2Walk final : public LibraryWalk {
public:
    Uc2Walk(const ArchiveFile& file, std::int64_t start) : file_(file) {
        archive_.start = start;
        ReadArchive(file, archive_);
    }

    bool Next(EntryInfo& info, Finding& ending) override {
        if (next_ >= archive_.listed) {
            ending = archive_.ending;
            return false;
        }
        current_ = next_++;
        const Uc2Entry& entry = archive_.entries[current_];
        info.path = entry.path;
        info.isDirectory = entry.isDirectory;
        info.host = HostSystem::kDos;
        info.hasDosAttributes = true;
        info.dosAttributes = entry.attributes;
        info.timeKind = EntryTimeKind::kDos;
        info.dosTime = static_cast<std::uint16_t>(entry.dosTime & 0xFFFF);
        info.dosDate = static_cast<std::uint16_t>(entry.dosTime >> 16);
        if (!entry.isDirectory) {
            info.originalSize = entry.length;
            info.storedSize = entry.stream.compressed;
            info.dataOffset = entry.stream.offset;
            info.dataLength = entry.stream.compressed;
            info.checkValue = entry.checksum;
            info.checkValueBits = 16;
            info.method = MethodLabel(entry.stream.method);
        }
        info.isDamaged = archive_.damagedEntry && next_ == archive_.listed;
        return true;
    }

    void ReadData(DataSink* sink, EntryDataResult& result) override {
        const Uc2Entry& entry = archive_.entries[current_];
        result.method = entry.isDirectory ? std::string() : MethodLabel(entry.stream.method);
        if (entry.isDirectory) {
            result.verdict = DataVerdict::kOk;
            result.reason = DataReason::kNone;
            return;
        }
        result.dataOffset = entry.stream.offset;
        result.checkValueBits = 16;
        result.expectedCheckValue = entry.checksum;
        if (entry.stream.volume != 1) {
            NotChecked(result, DataReason::kSplit, "its data lies in volume " + std::to_string(entry.stream.volume));
            return;
        }
        // Damage is placed where the directory names the data: the place
        // it names may lie beyond the file.
        if (!LiesWithin(archive_, entry.stream, archive_.directory)) {
            Damaged(result, archive_.directory, "its data lies outside the archive");
            return;
        }
        const MethodRow* row = FindMethod(KindUc2, static_cast<std::int32_t>(entry.stream.method));
        if (row == nullptr || row->make == nullptr) {
            NotChecked(result, DataReason::kUnsupportedMethod, "method " + result.method + " is not decoded here");
            return;
        }
        std::string master;
        if (!MasterOf(entry.stream.master, result, master)) return;

        ArchiveByteSource source(file_, entry.stream.offset, entry.stream.compressed);
        DecodeParams params;
        params.storedSize = entry.stream.compressed;
        params.originalSize = entry.length;
        params.variant = row->variant;
        const std::unique_ptr<Uc2Decoder> decoder = MakeUc2UltraDecoder(source, params, master, false);
        std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]);
        while (const std::size_t got = decoder->Read(piece.get(), kPiece)) {
            result.decodedSize += got;
            if (sink != nullptr && !sink->Take(piece.get(), got)) {
                NotChecked(result, DataReason::kStopped, "stopped");
                return;
            }
        }
        if (source.Failed()) {
            NotChecked(result, DataReason::kReadError, "read error");
            return;
        }
        if (decoder->Damaged()) {
            Damaged(result, entry.stream.offset + static_cast<std::int64_t>(decoder->Problem().inputOffset),
                    decoder->Problem().words);
            return;
        }
        result.checkValue = decoder->Checksum();
        result.reason = DataReason::kNone;
        if (result.checkValue == entry.checksum) {
            result.verdict = DataVerdict::kOk;
            return;
        }
        result.verdict = DataVerdict::kCheckError;
        result.problemOffset = entry.stream.offset;
        result.problem = "checksum error: the data gives " + Hex16(result.checkValue) + ", the directory says " +
                         Hex16(entry.checksum);
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;

    static void NotChecked(EntryDataResult& result, DataReason reason, std::string words) {
        result.verdict = DataVerdict::kNotChecked;
        result.reason = reason;
        result.problem = std::move(words);
    }

    static void Damaged(EntryDataResult& result, std::int64_t offset, std::string words) {
        result.verdict = DataVerdict::kDamaged;
        result.reason = DataReason::kNone;
        result.problemOffset = offset;
        result.problem = std::move(words);
    }

    // The bytes a stream's window starts with: none, or the master block
    // it names, decoded (with the blocks it leans on) once per walk. False
    // with `result` saying why where it cannot be had.
    bool MasterOf(std::uint32_t index, EntryDataResult& result, std::string& bytes) {
        if (index == kNoMaster) return true;
        if (index == kBuiltInMaster) {
            NotChecked(result, DataReason::kUnsupportedMethod,
                       "method " + result.method +
                           " against UC2's built-in master dictionary, which this build does not hold");
            return false;
        }
        // The chain from this block to the first one that needs no other.
        std::vector<std::uint32_t> chain;
        for (std::uint32_t at = index; at != kNoMaster && decodedMasters_.count(at) == 0;) {
            if (at == kBuiltInMaster || at == kBuiltInMasterToo) {
                NotChecked(result, DataReason::kUnsupportedMethod,
                           "method " + result.method + " against master block " + std::to_string(index) +
                               ", itself against UC2's built-in master dictionary, which this build does not hold");
                return false;
            }
            const auto found = archive_.masters.find(at);
            if (found == archive_.masters.end()) {
                Damaged(result, archive_.directory, "its master block " + std::to_string(at) + " is not in the central directory");
                return false;
            }
            if (chain.size() == kMostMasterChain ||
                std::find(chain.begin(), chain.end(), at) != chain.end()) {
                Damaged(result, archive_.directory, "its master blocks lean on one another in a loop");
                return false;
            }
            chain.push_back(at);
            at = found->second.stream.master;
        }
        for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
            const Uc2Master& master = archive_.masters.at(*step);
            if (master.stream.volume != 1) {
                NotChecked(result, DataReason::kSplit,
                           "its master block " + std::to_string(*step) + " lies in volume " + std::to_string(master.stream.volume));
                return false;
            }
            if (!LiesWithin(archive_, master.stream, archive_.directory)) {
                Damaged(result, archive_.directory, "its master block " + std::to_string(*step) + " lies outside the archive");
                return false;
            }
            const MethodRow* row = FindMethod(KindUc2, static_cast<std::int32_t>(master.stream.method));
            if (row == nullptr || row->make == nullptr) {
                NotChecked(result, DataReason::kUnsupportedMethod,
                           "its master block " + std::to_string(*step) + " is in method " +
                               MethodLabel(master.stream.method) + ", not decoded here");
                return false;
            }
            const std::uint32_t below = master.stream.master;
            const std::string& prefix = below == kNoMaster ? std::string() : decodedMasters_.at(below);
            ArchiveByteSource source(file_, master.stream.offset, master.stream.compressed);
            DecodeParams params;
            params.storedSize = master.stream.compressed;
            params.originalSize = master.length;
            params.variant = row->variant;
            const std::unique_ptr<Uc2Decoder> decoder = MakeUc2UltraDecoder(source, params, prefix, false);
            std::string decoded;
            unsigned char piece[16 * 1024];
            while (const std::size_t got = decoder->Read(piece, sizeof piece)) decoded.append(reinterpret_cast<char*>(piece), got);
            if (source.Failed()) {
                NotChecked(result, DataReason::kReadError, "read error");
                return false;
            }
            if (decoder->Damaged()) {
                Damaged(result, master.stream.offset + static_cast<std::int64_t>(decoder->Problem().inputOffset),
                        "its master block " + std::to_string(*step) + ": " + decoder->Problem().words);
                return false;
            }
            decodedMasters_[*step] = std::move(decoded);
        }
        bytes = decodedMasters_.at(index);
        return true;
    }

    ArchiveFile file_;
    Uc2Archive archive_;
    std::size_t next_ = 0;
    std::size_t current_ = 0;
    std::map<std::uint32_t, std::string> decodedMasters_;
};

// The archive's volume label, as its comment: the directory read again
// (the walk keeps its own).
void Uc2ArchiveComment(const ArchiveFile& file, std::int64_t start, std::int64_t /*fileSize*/, CommentText& comment) {
    Uc2Archive archive;
    archive.start = start;
    ReadArchive(file, archive);
    SetComment(comment, archive.label, false);
}

std::unique_ptr<LibraryWalk> OpenUc2Walk(const ArchiveFile& file, std::int64_t archiveStart) {
    return std::make_unique<Uc2Walk>(file, archiveStart);
}

}  // namespace

constexpr FormatRules kUc2Rules = RulesBuilder(KindUc2)
                                      .Names("uc2", "UC2")
                                      .OtherExtensions("UC2")
                                      .RecognitionPriority(11)
                                      .WalkedByLibrary(IsUc2Header, nullptr, OpenUc2Walk)
                                      .SignatureAt(Uc2SignatureAt)
                                      .Methods(kUc2Methods)
                                      .ArchiveComment(Uc2ArchiveComment)
                                      .Build();

}  // namespace detail
}  // namespace archives
