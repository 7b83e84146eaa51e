/*
 * Creates scratch directories and files, runs the program under test in a child process while
 * collecting its standard output and error, and builds ZIP, ARC, LZH, ZOO and ARJ images byte by
 * byte from the little-endian encoders U8, U16 and U32. The archive builders stack on each other:
 * ZipStreamedEntry and ZipArchive reuse ZipLocalEntry, ZipOf wraps ZipArchive, and ArjArchive
 * joins ArjHeader blocks, each carrying a Crc32Of checksum. Cp437Reference builds its 256-entry
 * table once, from glyphs written out here and from iconv, and then keeps it for later calls.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive_kinds.h"
#include "utf8_encode.h"

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in the buffer itself, so it gets the string's writable
    // contiguous storage.
    std::string pattern = (std::filesystem::temp_directory_path() / "arcdir-test-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every filesystem call here takes an error_code, so the destructor never throws even when the
    // tree is partly gone.
    std::error_code ignored;
    // Make every directory writable again so that removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

// `name` is taken relative to the directory; WriteFile throws when the file cannot be written.
std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string full = path_ + "/" + name;
    WriteFile(full, bytes);
    return full;
}

// The current directory belongs to the whole process, so tests that use this must not run in
// parallel threads; the constructor throws when `directory` cannot be entered, while the
// destructor ignores errors.
ChangeDirectory::ChangeDirectory(const std::string& directory) {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(directory);
}

ChangeDirectory::~ChangeDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

// Pieces are written in order, so a later piece overwrites an earlier one where they overlap; the
// file ends where the furthest piece ends and the gaps read back as zeros. A failed write does not
// stop the loop: the remaining pieces are still tried and false is returned at the end.
bool WriteSparse(const std::string& path, const std::vector<std::pair<std::int64_t, std::string>>& pieces) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool written = true;
    for (const auto& [offset, bytes] : pieces) {
        if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
            written = false;
        }
    }
    close(fd);
    return written;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The single check after the write catches both a failed open and a failed or short write.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// FIXTURES_DIR has to be defined when this file is compiled.
std::string FixturePath(const std::string& name) { return std::string(FIXTURES_DIR) + "/" + name; }

// Extensions are compared exactly, leading dot included and case-sensitive, so "a.zip" is left out
// when a kind lists "ZIP"; null slots in a kind's list are skipped.
std::vector<std::string> ArchiveFixtures() {
    std::vector<std::string> extensions;
    for (const archives::KindFacts& facts : archives::AllKinds()) {
        for (const char* extension : facts.extensions) {
            if (extension != nullptr) extensions.push_back(std::string(".") + extension);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FIXTURES_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// For example "a-b.ZIP" becomes "a_b_ZIP".
std::string TestNameOf(const std::string& text) {
    std::string name = text;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

namespace {

// Makes one read per call: EINTR or EAGAIN leave the pipe open for the next poll, while end of
// file or any other error marks it closed.
void DrainInto(int fd, std::string& into, bool& open) {
    char chunk[65536];
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
        into.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

}  // namespace

// Setup failures in the child exit with 126, a failed exec with 127, and a failed switch to nobody
// with kCannotDropPrivileges; the parent reads both pipes until they close or the timeout passes,
// then reaps the child.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
    // Opened while the path is still reachable: nobody may not search the
    // folders the program lies in.
    const bool drop = options.unprivileged && geteuid() == 0;
    // Because of O_CLOEXEC, fexecve can later run this descriptor only when it is a binary and not
    // a script.
    const int program = drop ? open(argv[0].c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (drop && program < 0) throw std::runtime_error("cannot open " + argv[0]);
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // chdir happens before the switch to nobody, so `cwd` must be searchable by nobody only
        // for what the program itself does later.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        // putenv adds to the inherited environment, and both exec paths pass environ, so these
        // entries reach the program.
        for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
        if (options.closeStdout) {
            // Standard output is left closed, so the program's writes to it fail rather than
            // reaching a file or pipe.
            close(STDOUT_FILENO);
        } else if (!options.stdoutPath.empty()) {
            int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(126);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        } else {
            dup2(outPipe[1], STDOUT_FILENO);
        }
        dup2(errPipe[1], STDERR_FILENO);
        // All four pipe ends are closed once duplicated, so the parent sees end of file only when
        // the program's own copies close.
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        if (options.closeStdin) {
            close(STDIN_FILENO);
        } else {
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
            // When stdin was already closed, open returns 0 and the descriptor is itself the new
            // stdin, so only a number above 2 may be closed.
            if (devNull > 2) close(devNull);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // An ignored SIGPIPE would survive exec, so the default is restored for the program.
        signal(SIGPIPE, SIG_DFL);
        if (drop) {
            constexpr uid_t kNobody = 65534;
            // Groups and gid are changed first, because after setuid the process can no longer
            // change them.
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                const char message[] = "cannot switch to user nobody (uid 65534)\n";
                (void)!write(STDERR_FILENO, message, sizeof message - 1);
                _exit(kCannotDropPrivileges);
            }
            // The program runs from the descriptor opened before the switch, not from a path
            // nobody might be unable to reach.
            fexecve(program, args.data(), environ);
            _exit(127);
        }
        // execv does no PATH search: argv[0] must be a path.
        execv(args[0], args.data());
        _exit(127);
    }
    if (program >= 0) close(program);
    // The parent drops its write ends; otherwise the reads below would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    RunResult result;
    bool outOpen = true;
    bool errOpen = true;
    // The 200 ms poll timeout ensures the deadline is checked at least that often even when the
    // child prints nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            break;
        }
        int ready = poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR) break;
        // POLLHUP is also accepted so that the final read can see end of file once the writer has
        // gone.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) DrainInto(outPipe[0], result.out, outOpen);
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) DrainInto(errPipe[0], result.err, errOpen);
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // After a kill, exitCode keeps its -1 default and `signal` holds the signal number.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

RunOptions InDirectory(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
}

// Each encoder emits the lowest byte first: U32(0x12345678) gives 78 56 34 12.
std::string U8(unsigned value) { return std::string(1, static_cast<char>(value & 0xFF)); }
std::string U16(unsigned value) { return U8(value) + U8(value >> 8); }
std::string U32(std::uint32_t value) { return U16(value & 0xFFFF) + U16(value >> 16); }

// An `offset` past the end throws std::out_of_range; a field running past the end grows the
// string.
std::string Patch(std::string bytes, std::size_t offset, const std::string& field) {
    bytes.replace(offset, field.size(), field);
    return bytes;
}

namespace {

// The symbols a DOS screen shows for 01h-1Fh, as the code page 437 chart
// draws them; 00h has none and shows as a blank.
constexpr char32_t kControlGlyphs[32] = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',  // 00h-07h
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',  // 08h-0Fh
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',  // 10h-17h
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',  // 18h-1Fh
};
constexpr char32_t kDeleteGlyph = U'⌂';  // 7Fh

// ASCII goes in unchanged, the written-out glyphs then replace 00h-1Fh and 7Fh, and iconv must
// turn each byte 80h-FFh into exactly one 4-byte little-endian code point.
std::array<char32_t, 256> Cp437Table() {
    std::array<char32_t, 256> table{};
    for (unsigned byte = 0; byte < 0x80; ++byte) table[byte] = byte;
    for (unsigned byte = 0; byte < 0x20; ++byte) table[byte] = kControlGlyphs[byte];
    table[0x7F] = kDeleteGlyph;
    const iconv_t converter = iconv_open("UTF-32LE", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no CP437");
    for (unsigned byte = 0x80; byte < 0x100; ++byte) {
        char in = static_cast<char>(byte);
        unsigned char out[8] = {};
        char* inAt = &in;
        char* outAt = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1, outLeft = sizeof out;
        if (iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1) ||
            sizeof out - outLeft != 4) {
            iconv_close(converter);
            throw std::runtime_error("iconv cannot convert CP437 byte " + std::to_string(byte));
        }
        // out[3] is widened before the shift so that the top byte does not overflow an int.
        table[byte] = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
    }
    iconv_close(converter);
    return table;
}

}  // namespace

char32_t Cp437Reference(unsigned char byte) {
    // Built on the first call; if the build throws, the next call tries again.
    static const std::array<char32_t, 256> table = Cp437Table();
    return table[byte];
}

std::string Cp437ReferenceUtf8(const std::string& bytes) {
    std::string utf8;
    for (unsigned char byte : bytes) utf8 += Utf8Of(Cp437Reference(byte));
    return utf8;
}

// Version needed 10 and both size fields equal to the data length, as for a stored entry.
std::string ZipLocalEntry(const ZipMember& m) {
    return "PK\x03\x04" + U16(10) + U16(m.flags) + U16(m.method) + U16(m.dosTime) + U16(m.dosDate) + U32(m.crc) +
           U32(static_cast<std::uint32_t>(m.data.size())) + U32(static_cast<std::uint32_t>(m.data.size())) +
           U16(static_cast<unsigned>(m.name.size())) + U16(static_cast<unsigned>(m.extra.size())) + m.name + m.extra +
           m.data;
}

std::string ZipDescriptor(std::uint32_t crc, std::uint32_t compressedSize, std::uint32_t originalSize,
                          bool signature) {
    return (signature ? std::string("PK\x07\x08") : std::string()) + U32(crc) + U32(compressedSize) +
           U32(originalSize);
}

// The CRC is saved before it is zeroed so the descriptor can still carry it.
std::string ZipStreamedEntry(ZipMember m, Descriptor descriptor, bool sizesInHeader) {
    const std::uint32_t crc = m.crc;
    const auto size = static_cast<std::uint32_t>(m.data.size());
    m.flags = static_cast<std::uint16_t>(m.flags | 0x0008);
    m.crc = 0;
    std::string entry = ZipLocalEntry(m);
    // Offset 18 follows the signature (4), version, flags, method, time, date (2 each) and CRC
    // (4); the 8 bytes zeroed there are the two sizes.
    if (!sizesInHeader) entry.replace(18, 8, std::string(8, '\0'));
    if (descriptor != Descriptor::None) entry += ZipDescriptor(crc, size, size, descriptor == Descriptor::Signed);
    return entry;
}

std::string ZipCentralEnd() {
    // A 46-byte central header with all fields zero, then a 22-byte end record with all fields
    // zero.
    return std::string("PK\x01\x02", 4) + std::string(42, '\0') + std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

std::string ZipOf(const std::vector<std::string>& names, const std::string& data) {
    std::vector<std::pair<std::string, std::string>> members;
    for (const std::string& name : names) members.emplace_back(name, data);
    return ZipArchive(members);
}

std::uint32_t Crc32Of(const std::string& bytes) {
    // Bit by bit, from the polynomial: the tests' own, not the reader's table.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // 0xEDB88320 is the reflected CRC-32 polynomial, so "123456789" yields CBF43926h.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string archive;
    std::string directory;
    for (const auto& [name, data] : members) {
        ZipMember member;
        member.name = name;
        member.data = data;
        // The offset is taken before the entry is appended, so it points at that entry's
        // signature.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        archive += ZipLocalEntry(member);
        const auto size = static_cast<std::uint32_t>(data.size());
        // Made-by version 20 and needed version 10; the extra, comment, disk and attribute fields
        // are zero.
        directory += std::string("PK\x01\x02", 4) + U16(20) + U16(10) + U16(member.flags) + U16(member.method) +
                     U16(member.dosTime) + U16(member.dosDate) + U32(member.crc) + U32(size) + U32(size) +
                     U16(static_cast<unsigned>(name.size())) + U16(0) + U16(0) + U16(0) + U16(0) + U32(0) +
                     U32(offset) + name;
    }
    const auto entries = static_cast<unsigned>(members.size());
    // The directory offset is the size of the local entries, since the directory follows them
    // directly.
    return archive + directory + std::string("PK\x05\x06", 4) + U16(0) + U16(0) + U16(entries) + U16(entries) +
           U32(static_cast<std::uint32_t>(directory.size())) + U32(static_cast<std::uint32_t>(archive.size())) + U16(0);
}

std::string ArcEntry(const std::string& name, const std::string& data, unsigned method) {
    // The name field is exactly 13 bytes: longer names are cut, shorter ones NUL-padded.
    std::string field = name.substr(0, 13);
    field.resize(13, '\0');
    std::string header = "\x1A" + U8(method) + field + U32(static_cast<std::uint32_t>(data.size())) + U16(0x586F) +
                         U16(0x5A8F) + U16(0xF00F);
    // A method-1 header has no original-size field, so it is 4 bytes shorter.
    if (method != 1) header += U32(static_cast<std::uint32_t>(data.size()));
    return header + data;
}

// A 1Ah marker followed by method 0 ends the archive.
std::string ArcEnd() { return std::string("\x1A\x00", 2); }

std::string LzhEntry(const std::string& name, const std::string& data, const std::string& method) {
    std::string body = method + U32(static_cast<std::uint32_t>(data.size())) +
                       U32(static_cast<std::uint32_t>(data.size())) + U16(0x5A8F) + U16(0x586F) + U8(0x20) + U8(0) +
                       U8(static_cast<unsigned>(name.size())) + name + U16(0xBEEF);
    unsigned checksum = 0;
    for (unsigned char c : body) checksum += c;
    // The size byte counts the body alone: with name "A" the body is 22 + 1 = 23 bytes. The
    // checksum is the body's byte sum modulo 256.
    return U8(static_cast<unsigned>(body.size())) + U8(checksum & 0xFF) + body + data;
}

std::string LzhEnd() { return std::string(1, '\0'); }

std::string Lzh2Entry(const std::string& directory, const std::string& name, const std::string& data,
                      std::size_t padding, unsigned level) {
    // Each extended header: its size (counting these 2 bytes), type, data.
    auto extension = [](unsigned type, const std::string& bytes) {
        // The length counts the 2 size bytes, the type byte and the data, so the name "A" gives 4.
        return U16(static_cast<unsigned>(bytes.size() + 3)) + U8(type) + bytes;
    };
    std::string extensions = extension(0x00, U16(0)) + extension(0x01, name);
    if (!directory.empty()) extensions += extension(0x02, directory);
    if (padding != 0) extensions += extension(0x3F, std::string(padding, 'c'));
    // A zero-size extension ends the chain.
    extensions += U16(0);
    // 24 counts the bytes before the extensions: size 2, method 5, two sizes and the time 4 each,
    // then 1, 1, 2 and 1.
    const auto size = static_cast<unsigned>(24 + extensions.size());
    return U16(size) + "-lh0-" + U32(static_cast<std::uint32_t>(data.size())) +
           U32(static_cast<std::uint32_t>(data.size())) + U32(1710498031) + U8(0x20) + U8(level) + U16(0xBEEF) +
           U8('U') + extensions + data;
}

std::string ZooArchive(const std::vector<ZooMember>& members) {
    const unsigned char tag[] = {0xDC, 0xA7, 0xC4, 0xFD};
    const std::string tagBytes(reinterpret_cast<const char*>(tag), 4);
    constexpr std::uint32_t kOpeningSize = 42;
    constexpr std::uint32_t kEntrySize = 51;
    std::string text = "ZOO 2.10 Archive.\x1A";
    text.resize(20, '\0');
    // The second offset is the first negated modulo 2^32, so the two add up to zero; the opening
    // is 20 + 4 + 4 + 4 + 1 + 1 + 1 + 4 + 2 + 1 = 42 bytes.
    std::string archive = text + tagBytes + U32(kOpeningSize) + U32(static_cast<std::uint32_t>(-kOpeningSize)) +
                          U8(2) + U8(0) + U8(1) + U32(0) + U16(0) + U8(0);
    for (const ZooMember& m : members) {
        const std::uint32_t here = static_cast<std::uint32_t>(archive.size());
        // Data starts after the 51-byte entry and the 5-byte "@)#(\0" marker: the first entry, at
        // 42, has data at 98, and 3 data bytes put `next` at 101.
        const std::uint32_t dataAt = here + kEntrySize + 5;
        const std::uint32_t next = dataAt + static_cast<std::uint32_t>(m.data.size());
        std::string name = m.name.substr(0, 13);
        name.resize(13, '\0');
        archive += tagBytes + U8(1) + U8(0) + U32(next) + U32(dataAt) + U16(0x586F) + U16(0x5A8F) + U16(0xF00F) +
                   U32(static_cast<std::uint32_t>(m.data.size())) + U32(static_cast<std::uint32_t>(m.data.size())) +
                   U8(2) + U8(0) + U8(m.deleted ? 1 : 0) + U8(0) + U32(0) + U16(0) + name;
        archive += std::string("@)#(\0", 5) + m.data;
    }
    // The closing entry has `next` 0 and is padded with zeros to the full 51 bytes (10 + 41).
    archive += tagBytes + U8(1) + U8(0) + U32(0) + std::string(kEntrySize - 10, '\0');
    return archive;
}

std::string ArjHeader(unsigned fileType, const std::string& name, std::uint32_t compressedSize,
                      unsigned firstHeaderSize) {
    // The fields listed add up to 30 bytes, so the default size pads nothing and a smaller
    // `firstHeaderSize` cuts fields off; the first byte records that size.
    std::string fixed = U8(firstHeaderSize) + U8(11) + U8(1) + U8(0) + U8(0) + U8(0) + U8(fileType) + U8(0) +
                        U32(0x586F5A8F) + U32(compressedSize) + U32(compressedSize) + U32(0xCAFEBABE) + U16(0) +
                        U16(0) + U16(0);
    fixed.resize(firstHeaderSize, '\0');
    // After the name comes an empty comment, each ending in a NUL.
    const std::string basic = fixed + name + std::string(1, '\0') + std::string(1, '\0');
    // The basic header is framed by the 60h EAh marker and its 16-bit length, then its CRC-32 and
    // a zero extended-header size.
    return "\x60\xEA" + U16(static_cast<unsigned>(basic.size())) + basic + U32(Crc32Of(basic)) + U16(0);
}

std::string ArjArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    // File type 2 marks the archive's main header; members use type 0.
    std::string archive = ArjHeader(2, "ARCHIVE.ARJ", 0);
    for (const auto& member : members) {
        archive += ArjHeader(0, member.first, static_cast<std::uint32_t>(member.second.size())) + member.second;
    }
    // A header whose size field is zero ends the archive.
    return archive + std::string("\x60\xEA\x00\x00", 4);
}

}  // namespace testing_support
