// DOS support services on Linux.
//
// File positions live in user space and reads are served from a read-ahead
// window, so the reader's per-entry position query, seek and 128-byte read
// cost no system call while they stay inside the window. For a file that does
// not change while it is read, every result is what the plain DOS calls would
// give: the same bytes, the same short reads at the end of the file. A file
// that changes meanwhile can only give other bytes, never a crash (which is
// why the window is read with pread and not mapped: a page beyond a
// truncation would raise SIGBUS).
#include "dossupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dossupport {
namespace {

// ---------------------------------------------------------------------------
// Error numbers

std::int16_t DosErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        default:
            return kErrorGeneralFailure;
    }
}

// ---------------------------------------------------------------------------
// Case-insensitive name resolution

unsigned char FoldCase(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Orders names as if a-z were upper case, and names that then look alike by
// their bytes: the first of several matches of a name is then the first in
// byte order, and a binary search finds it.
bool FoldedBefore(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
        const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// A directory's entries in folded order, kept for the life of the process,
// so that a collection of thousands of archives costs one listing and a
// binary search per name. A miss re-reads the directory when it has changed
// since it was listed.
struct DirectoryListing {
    struct timespec modified {};
    ino_t inode = 0;
    std::vector<std::string> names;
};

std::unordered_map<std::string, DirectoryListing>& DirectoryCache() {
    static std::unordered_map<std::string, DirectoryListing> cache;
    return cache;
}

bool ReadDirectory(const std::string& directory, const struct stat& info, DirectoryListing& listing) {
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr) return false;
    listing.names.clear();
    while (const struct dirent* entry = readdir(stream)) {
        listing.names.emplace_back(entry->d_name);
    }
    closedir(stream);
    std::sort(listing.names.begin(), listing.names.end(), [](const std::string& a, const std::string& b) {
        if (FoldedBefore(a, b)) return true;
        if (FoldedBefore(b, a)) return false;
        return a < b;
    });
    listing.modified = info.st_mtim;
    listing.inode = info.st_ino;
    return true;
}

const std::string* FindIgnoringCase(const DirectoryListing& listing, const std::string& component) {
    auto first = std::lower_bound(listing.names.begin(), listing.names.end(), component, FoldedBefore);
    if (first != listing.names.end() && EqualIgnoringCase(*first, component)) return &*first;
    return nullptr;
}

// The entry of `directory` that `component` names when case is ignored; the
// first in byte order when several do.
bool LookUpIgnoringCase(const std::string& directory, const std::string& component, std::string& found) {
    struct stat info {};
    auto& cache = DirectoryCache();
    auto cached = cache.find(directory);
    if (cached != cache.end()) {
        if (const std::string* name = FindIgnoringCase(cached->second, component)) {
            found = *name;
            return true;
        }
        if (stat(directory.c_str(), &info) != 0) return false;
        const DirectoryListing& old = cached->second;
        if (old.inode == info.st_ino && old.modified.tv_sec == info.st_mtim.tv_sec &&
            old.modified.tv_nsec == info.st_mtim.tv_nsec) {
            return false;
        }
    } else if (stat(directory.c_str(), &info) != 0) {
        return false;
    }
    DirectoryListing& listing = cache[directory];
    if (!ReadDirectory(directory, info, listing)) {
        cache.erase(directory);
        return false;
    }
    if (const std::string* name = FindIgnoringCase(listing, component)) {
        found = *name;
        return true;
    }
    return false;
}

bool EntryExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// Resolves each component of `path` that does not exist as given against its
// directory, ignoring the case of a-z. Returns false when some component has
// no match at all; the caller then reports the error of the name as given.
bool ResolveIgnoringCase(const std::string& path, std::string& resolved) {
    std::string prefix = (!path.empty() && path[0] == '/') ? "/" : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        std::string candidate = prefix;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        candidate += component;
        if (component != "." && component != ".." && !EntryExists(candidate)) {
            std::string match;
            if (!LookUpIgnoringCase(prefix.empty() ? "." : prefix, component, match)) return false;
            candidate.resize(candidate.size() - component.size());
            candidate += match;
        }
        prefix = candidate;
    }
    if (!path.empty() && path.back() == '/') prefix += '/';
    resolved = prefix;
    return true;
}

// The name as the system sees it: DOS names end at the first NUL.
std::string SystemName(const std::string& name) { return name.substr(0, name.find('\0')); }

// Opens a regular file for reading only; never blocks on a FIFO.
// Returns the descriptor, or -1 with errno set.
int OpenRegularFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int OpenResolved(const std::string& name) {
    std::string path = SystemName(name);
    int fd = OpenRegularFile(path);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
    int savedError = errno;
    std::string resolved;
    if (ResolveIgnoringCase(path, resolved) && resolved != path) return OpenRegularFile(resolved);
    errno = savedError;
    return -1;
}

// ---------------------------------------------------------------------------
// Open files

constexpr std::size_t kWindowSize = 64 * 1024;
constexpr std::size_t kHeaderReadSize = 128;
// A read after a long jump fills only a sector: an archive of large members
// would otherwise copy a whole window per header and use 128 bytes of it
// (512 bytes took a third of the system time of 4 KiB on 2,000 such jumps).
constexpr std::size_t kJumpReadSize = 512;

struct OpenRecord {
    int fd = -1;
    std::int64_t position = 0;  // 0-based, like the system's file offset
    std::unique_ptr<unsigned char[]> window;
    std::int64_t windowStart = 0;
    std::size_t windowLength = 0;
    bool windowReachesEnd = false;  // the fill that made the window met the end of the file
    std::int64_t lastReadAt = -1;   // where the previous read began
};

std::map<std::int16_t, OpenRecord>& OpenFiles() {
    static std::map<std::int16_t, OpenRecord> files;
    return files;
}

// The reader asks about the same handle several times per entry; map nodes
// stay put until erased, so the last one found is remembered.
struct LastFound {
    std::int16_t handle = 0;
    OpenRecord* record = nullptr;
};

LastFound lastFound;

OpenRecord* FindOpenInMap(std::int16_t handle) {
    auto& files = OpenFiles();
    auto found = files.find(handle);
    if (found == files.end()) return nullptr;
    lastFound.handle = handle;
    lastFound.record = &found->second;
    return lastFound.record;
}

inline OpenRecord* FindOpen(std::int16_t handle) {
    if (lastFound.record != nullptr && lastFound.handle == handle) return lastFound.record;
    return FindOpenInMap(handle);
}

// Reads up to `length` bytes at `offset`, retrying partial reads.
// Returns the bytes read, or -1 when the first read fails.
ssize_t ReadFully(int fd, unsigned char* into, std::size_t length, std::int64_t offset) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::int16_t FileExists(const std::string& name) {
    if (name.empty()) return 0;
    int fd = OpenResolved(name);
    if (fd < 0) return 0;
    close(fd);
    return -1;
}

void OpenFile(const std::string& name, std::int16_t /*access*/, std::int16_t /*share*/, std::int16_t& handle,
              std::int16_t& status) {
    // Read-only whatever the access value; Linux has no share modes.
    if (name.empty()) {
        status = kErrorFileNotFound;
        return;
    }
    int fd = OpenResolved(name);
    if (fd < 0) {
        handle = 0;
        status = DosErrorFromErrno(errno);
        return;
    }
    if (fd == 0) {
        // Standard input was closed; 0 would read as "no file", so move it.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        int error = errno;
        close(fd);
        if (moved < 0) {
            handle = 0;
            status = DosErrorFromErrno(error);
            return;
        }
        fd = moved;
    }
    if (fd > INT16_MAX) {
        close(fd);
        handle = 0;
        status = kErrorTooManyOpenFiles;
        return;
    }
    handle = static_cast<std::int16_t>(fd);
    OpenRecord& record = OpenFiles()[handle];
    record = OpenRecord{};
    record.fd = fd;
    status = 0;
}

void ReadBlock(std::int16_t handle, std::string& buffer, std::int16_t& count, std::int16_t& status) {
    if (buffer.empty()) return;
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) {
        count = 0;
        status = kErrorInvalidHandle;
        return;
    }
    // A DOS read moves at most what a 16-bit signed count can report.
    const std::size_t wanted = std::min<std::size_t>(buffer.size(), INT16_MAX);
    std::size_t delivered = 0;

    if (wanted > kWindowSize) {
        ssize_t got = ReadFully(file->fd, reinterpret_cast<unsigned char*>(&buffer[0]), wanted, file->position);
        if (got < 0) {
            count = 0;
            status = DosErrorFromErrno(errno);
            return;
        }
        delivered = static_cast<std::size_t>(got);
    } else {
        const std::int64_t windowEnd = file->windowStart + static_cast<std::int64_t>(file->windowLength);
        const bool inside = file->window && file->position >= file->windowStart && file->position <= windowEnd;
        std::size_t available = inside ? static_cast<std::size_t>(windowEnd - file->position) : 0;
        if (!inside || (available < wanted && !file->windowReachesEnd)) {
            // Reading that runs on past the window, or hops less than a window
            // from the previous read, gets a whole window; a longer jump a block.
            const std::int64_t hop = file->position - file->lastReadAt;
            const bool runsOn = inside || (file->lastReadAt >= 0 && hop > 0 && hop < std::int64_t{kWindowSize});
            const std::size_t fill = runsOn ? kWindowSize : std::max(kJumpReadSize, wanted);
            if (!file->window) file->window.reset(new unsigned char[kWindowSize]);
            ssize_t got = ReadFully(file->fd, file->window.get(), fill, file->position);
            if (got < 0) {
                file->windowLength = 0;
                count = 0;
                status = DosErrorFromErrno(errno);
                return;
            }
            file->windowStart = file->position;
            file->windowLength = static_cast<std::size_t>(got);
            file->windowReachesEnd = file->windowLength < fill;
            available = file->windowLength;
        }
        file->lastReadAt = file->position;
        delivered = std::min(wanted, available);
        const unsigned char* from = file->window.get() + (file->position - file->windowStart);
        // The reader's header block is the common read: a copy of fixed size.
        if (delivered == kHeaderReadSize) {
            std::memcpy(&buffer[0], from, kHeaderReadSize);
        } else {
            std::memcpy(&buffer[0], from, delivered);
        }
    }
    file->position += static_cast<std::int64_t>(delivered);
    count = static_cast<std::int16_t>(delivered);
    status = delivered < buffer.size() ? kShortRead : 0;
}

void SeekTo(std::int16_t handle, const std::int32_t& position) {
    OpenRecord* file = FindOpen(handle);
    // DOS refuses a move before the start of the file; errors are not reported.
    if (file == nullptr || position < 1) return;
    file->position = static_cast<std::int64_t>(position) - 1;
}

void CurrentPosition(std::int16_t handle, std::int32_t& position) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) return;
    // DOS file pointers are 32 bits wide; the reader never walks past them.
    position = static_cast<std::int32_t>(static_cast<std::uint32_t>(file->position + 1));
}

void CloseFile(std::int16_t handle) {
    auto& files = OpenFiles();
    auto found = files.find(handle);
    if (found == files.end()) return;
    close(found->second.fd);
    if (lastFound.record == &found->second) lastFound = LastFound{};
    files.erase(found);
}

std::int64_t FileSize(std::int16_t handle) {
    OpenRecord* file = FindOpen(handle);
    if (file == nullptr) return -1;
    struct stat info {};
    if (fstat(file->fd, &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// ---------------------------------------------------------------------------
// 8.3 name matching

namespace {

constexpr std::size_t kNameFieldWidth = 8;
constexpr std::size_t kExtensionFieldWidth = 3;
constexpr std::size_t kExpandedWidth = kNameFieldWidth + 1 + kExtensionFieldWidth;
using ExpandedName = std::array<char, kExpandedWidth>;

void SkipPastDot(const std::string& text, std::size_t& next) {
    while (next < text.size()) {
        if (text[next++] == '.') return;
    }
}

// Expands one field from `text` starting at `next`, leaving `next` where the
// following field starts.
void ExpandField(const std::string& text, std::size_t& next, char* field, std::size_t width, bool isNameField) {
    std::size_t stored = 0;
    while (true) {
        if (next >= text.size()) {
            std::fill(field + stored, field + width, '\0');
            return;
        }
        char c = text[next++];
        if (c == '.') {
            // A leading "." in the name field reads as "*.".
            char filler = (stored == 0 && isNameField) ? '*' : '\0';
            std::fill(field + stored, field + width, filler);
            return;
        }
        if (c == '*') {
            std::fill(field + stored, field + width, '*');
            SkipPastDot(text, next);
            return;
        }
        field[stored++] = c;
        if (stored == width) {
            SkipPastDot(text, next);
            return;
        }
    }
}

ExpandedName Expand(const std::string& text) {
    ExpandedName expanded{};
    std::size_t next = 0;
    ExpandField(text, next, expanded.data(), kNameFieldWidth, true);
    expanded[kNameFieldWidth] = '.';
    ExpandField(text, next, expanded.data() + kNameFieldWidth + 1, kExtensionFieldWidth, false);
    return expanded;
}

// A walk matches every name against the same pattern, so its expansion is
// kept; "*.*" expands to stars only and then matches without expanding names.
struct ExpandedPattern {
    std::string text;
    ExpandedName expanded{};
    bool matchesAll = false;
    bool valid = false;
};

// Patterns are a few characters long: a plain loop beats a call to memcmp.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

ExpandedPattern lastPattern;  // namespace scope: no guard check per call

const ExpandedPattern& ExpandPattern(const std::string& pattern) {
    ExpandedPattern& last = lastPattern;
    if (!last.valid || !SameText(last.text, pattern)) {
        last.text = pattern;
        last.expanded = Expand(pattern);
        // The dot between the fields is in every expansion and always matches.
        last.matchesAll = true;
        for (std::size_t i = 0; i < kExpandedWidth; ++i) {
            if (i != kNameFieldWidth && last.expanded[i] != '*') last.matchesAll = false;
        }
        last.valid = true;
    }
    return last;
}

}  // namespace

void MatchName(const std::string& pattern, const std::string& name, std::int16_t& result) {
    const ExpandedPattern& expandedPattern = ExpandPattern(pattern);
    if (expandedPattern.matchesAll) {
        result = -1;
        return;
    }
    const ExpandedName& wanted = expandedPattern.expanded;
    const ExpandedName candidate = Expand(name);
    for (std::size_t i = 0; i < kExpandedWidth; ++i) {
        const char p = wanted[i];
        const char n = candidate[i];
        const bool matches = p == '*' || (p == '?' ? n != '\0' : p == n);
        if (!matches) {
            result = 0;
            return;
        }
    }
    result = -1;
}

void ShiftRight(std::int32_t& value, std::uint16_t count) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value);
    value = static_cast<std::int32_t>(count >= 32 ? 0u : bits >> count);
}

}  // namespace dossupport
