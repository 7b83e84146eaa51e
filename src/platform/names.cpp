// DOS name resolution on Linux: a name that does not exist as given is
// looked up again component by component, ignoring the case of a-z, as DOS
// finds files whatever the case they were written in.
#include "names.h"

#include "dossupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <cerrno>
#include <unordered_map>
#include <vector>

namespace dossupport {
namespace detail {
namespace {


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

// A directory's entries in folded order, kept so that a collection of
// thousands of archives costs one listing and a binary search per name. The
// cache is the process's one, the only state Readers share: behind a lock
// (readers in several threads open files), at most kMostCachedDirectories
// (past that it starts over), and never stale: each use compares the
// directory's inode and change time with the listing's and lists it again
// when they differ (and makes sure an entry it finds is still there), so what
// a name opens is what a fresh listing gives.
struct DirectoryListing {
    struct timespec modified {};
    ino_t inode = 0;
    std::vector<std::string> names;
};

constexpr std::size_t kMostCachedDirectories = 4096;

struct DirectoryCache {
    std::mutex lock;
    std::unordered_map<std::string, DirectoryListing> listings;
};

DirectoryCache& TheDirectoryCache() {
    static DirectoryCache cache;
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
    DirectoryCache& shared = TheDirectoryCache();
    const std::lock_guard<std::mutex> hold(shared.lock);
    auto& cache = shared.listings;
    if (stat(directory.c_str(), &info) != 0) return false;
    auto cached = cache.find(directory);
    if (cached != cache.end()) {
        const DirectoryListing& listed = cached->second;
        if (listed.inode == info.st_ino && listed.modified.tv_sec == info.st_mtim.tv_sec &&
            listed.modified.tv_nsec == info.st_mtim.tv_nsec) {
            const std::string* name = FindIgnoringCase(listed, component);
            if (name == nullptr) return false;
            // A change in the same clock tick as the listing may leave the
            // change time as it was: the entry found must still be there.
            struct stat entry {};
            if (lstat((directory + "/" + *name).c_str(), &entry) == 0) {
                found = *name;
                return true;
            }
        }
    }
    if (cached == cache.end() && cache.size() >= kMostCachedDirectories) cache.clear();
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

}  // namespace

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

}  // namespace detail

bool ResolveName(const std::string& name, std::string& path) {
    const std::string given = detail::SystemName(name);
    if (given.empty()) return false;
    if (detail::EntryExists(given)) {
        path = given;
        return true;
    }
    return detail::ResolveIgnoringCase(given, path);
}

}  // namespace dossupport
