// The fuzz target: each input becomes one file in a memory file system,
// walked as every kind in turn (X.ZIP, X.LZH, X.ARC, X.ZOO, X.ARJ are hard
// links to it). ARCHIVES_FUZZ_KINDS=ZIP,ARJ limits the kinds, so that a long
// run can spend its executions on one kind at a time; ARCHIVES_FUZZ_DIR
// chooses where the file lives (default /dev/shm), in a directory named
// archives-fuzz-PID-XXXXXX.
//
// The process changes into its own directory, so corpus and artifact paths
// given to the fuzzer must be absolute.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exercise.h"

namespace {

struct Workplace {
    std::string directory;
    int fd = -1;  // the input file, held open for writing by the harness, never by the reader
    std::vector<std::string> names;
    bool contentOnly = false;
};

Workplace& Place() {
    static Workplace place;
    return place;
}

constexpr char kPrefix[] = "archives-fuzz-";

void RemoveDirectory(const std::string& directory) {
    for (const std::string& name : fuzzing::KindNames()) unlink((directory + "/" + name).c_str());
    rmdir(directory.c_str());
}

void RemoveWorkplace() {
    Workplace& place = Place();
    if (place.directory.empty()) return;
    RemoveDirectory(place.directory);
    place.directory.clear();
}

// A run that ends in a crash, a sanitizer report or a kill cannot clean up
// after itself: the next run removes what the dead ones of this user left.
void RemoveLeftovers(const std::string& base) {
    DIR* folder = opendir(base.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + sizeof kPrefix - 1, &end, 10);
        if (end == name.c_str() + sizeof kPrefix - 1 || *end != '-' || pid <= 0) continue;  // not PID-XXXXXX
        const std::string path = base + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // its process lives
        RemoveDirectory(path);
    }
    closedir(folder);
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "archives fuzz target: %s\n", what.c_str());
    RemoveWorkplace();  // abort() runs no exit handlers
    std::abort();
}

void SetUp() {
    Workplace& place = Place();
    const char* base = std::getenv("ARCHIVES_FUZZ_DIR");
    if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    RemoveLeftovers(base);
    std::string pattern = std::string(base) + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("cannot make a directory in " + std::string(base));
    place.directory = pattern;
    std::atexit(RemoveWorkplace);
    if (chdir(place.directory.c_str()) != 0) Fail("cannot change into " + place.directory);
    const std::string& first = fuzzing::KindNames()[0];
    place.fd = open(first.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (place.fd < 0) Fail("cannot create the input file");
    for (const std::string& name : fuzzing::KindNames()) {
        if (name != first && link(first.c_str(), name.c_str()) != 0) Fail("cannot link " + name);
    }
    const char* kinds = std::getenv("ARCHIVES_FUZZ_KINDS");
    // CONTENT: recognition, checked walks and descriptions alone (the long runs).
    place.contentOnly = kinds != nullptr && std::string(kinds) == "CONTENT";
    if (place.contentOnly) {
        place.names.push_back(first);
        return;
    }
    for (const std::string& name : fuzzing::KindNames()) {
        const std::string extension = name.substr(2);
        if (kinds == nullptr || std::string(kinds).find(extension) != std::string::npos) place.names.push_back(name);
    }
    if (place.names.empty()) Fail("ARCHIVES_FUZZ_KINDS names no kind (ZIP, LZH, ARC, ZOO, ARJ)");
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
    const int fd = Place().fd;
    if (ftruncate(fd, 0) != 0) Fail("cannot empty the input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) Fail("cannot write the input file");
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    SetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteInput(data, size);
    const unsigned variant = size == 0 ? 0 : data[size - 1];
    for (const std::string& name : Place().names) {
        const std::string broken = Place().contentOnly
                                       ? fuzzing::ExerciseContent(name, static_cast<std::int64_t>(size))
                                       : fuzzing::ExerciseArchive(name, static_cast<std::int64_t>(size), variant);
        if (!broken.empty()) Fail(name + ": " + broken);
    }
    return 0;
}
