// Helpers shared by the tests: temporary directories, files, running the
// commands, and builders for small archives byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const;  // returns the full path

private:
    std::string path_;
};

// Runs the process with the current directory `cwd` for as long as it lives.
class ChangeDirectory {
public:
    explicit ChangeDirectory(const std::string& directory);
    ~ChangeDirectory();

private:
    std::string previous_;
};

std::string ReadFile(const std::string& path);
// Writes `bytes` at each 0-based offset of a new file, leaving holes between
// them (a sparse file); false when the file system refuses.
bool WriteSparse(const std::string& path, const std::vector<std::pair<std::int64_t, std::string>>& pieces);
void WriteFile(const std::string& path, const std::string& bytes);
std::string FixturePath(const std::string& name);
// The fixtures that are archives (by the extensions the kinds' rows give:
// .ZIP, .LZH, .ARC, .PAK, .ZOO, .ARJ), not the listings, scripts and notes
// beside them; sorted.
std::vector<std::string> ArchiveFixtures();
// `text` as a GoogleTest name: every character but a letter or digit becomes "_".
std::string TestNameOf(const std::string& text);

struct RunResult {
    int exitCode = -1;   // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;               // empty: the current directory
    bool closeStdin = false;
    bool closeStdout = false;
    std::string stdoutPath;        // when set, standard output goes to this file (e.g. /dev/full)
    int timeoutSeconds = 20;
    // "NAME=value" entries set in the child's environment (TZ=UTC, ...).
    std::vector<std::string> environment;
    // Run as root, the child switches to nobody (uid and gid 65534) before it
    // runs the program, so that file permissions hold for it; the program
    // must be a binary, and `cwd` (entered before the switch) searchable and
    // readable by nobody. When the switch fails the child exits with
    // kCannotDropPrivileges and says why on standard error.
    bool unprivileged = false;
};
constexpr int kCannotDropPrivileges = 125;

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});
RunOptions InDirectory(const std::string& cwd);

// Little-endian encoders.
std::string U8(unsigned value);
std::string U16(unsigned value);
std::string U32(std::uint32_t value);

// `bytes` with `field` written over it at `offset`.
std::string Patch(std::string bytes, std::size_t offset, const std::string& field);

// The glyph a DOS screen shows for each byte, from sources apart from the
// project's table: 80h-FFh from the C library's iconv (CP437), 00h-1Fh and
// 7Fh written out from the code page 437 chart (00h, which has none, as a
// blank), 20h-7Eh ASCII. Throws when iconv has no CP437.
char32_t Cp437Reference(unsigned char byte);
// Each byte of `bytes` as that glyph, in UTF-8.
std::string Cp437ReferenceUtf8(const std::string& bytes);

// The CRC-32 of ZIP and ARJ, computed bit by bit.
std::uint32_t Crc32Of(const std::string& bytes);

// Archive builders: each returns one entry (header and data) or a whole archive.
struct ZipMember {
    std::string name;
    std::string data;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0x5A8F;  // 11:20:30
    std::uint16_t dosDate = 0x586F;  // 2024-03-15
    std::uint32_t crc = 0x12345678;
    std::string extra;
    std::uint16_t flags = 0;
};
std::string ZipLocalEntry(const ZipMember& member);
// An entry as a stream writer leaves it: flag bit 3, CRC 0, and sizes 0 unless
// `sizesInHeader`; then the data and, when `descriptor` is set, its data
// descriptor with or without the signature.
enum class Descriptor { None, Signed, Unsigned };
std::string ZipStreamedEntry(ZipMember member, Descriptor descriptor, bool sizesInHeader = false);
std::string ZipDescriptor(std::uint32_t crc, std::uint32_t compressedSize, std::uint32_t originalSize,
                          bool signature);
std::string ZipCentralEnd();  // a central directory header start, then the end record
// A ZIP of stored members with these names, each holding `data`.
std::string ZipOf(const std::vector<std::string>& names, const std::string& data = "x");
// A ZIP of stored members, each with its name and data.
std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& members);

std::string ArcEntry(const std::string& name, const std::string& data, unsigned method = 2);
std::string ArcEnd();

std::string LzhEntry(const std::string& name, const std::string& data, const std::string& method = "-lh0-");
std::string LzhEnd();
// A level-2 LZH entry (header level byte `level`): extended headers for the
// file name and, when not empty, the directory (as stored, FFh separators and
// all), then `padding` bytes of a comment header; Unix time 1710498031
// (2024-03-15 10:20:31 UTC), CRC-16 BEEFh.
std::string Lzh2Entry(const std::string& directory, const std::string& name, const std::string& data,
                      std::size_t padding = 0, unsigned level = 2);

struct ZooMember {
    std::string name;  // up to 13 bytes, NUL-padded
    std::string data;
    bool deleted = false;
};
std::string ZooArchive(const std::vector<ZooMember>& members);

std::string ArjHeader(unsigned fileType, const std::string& name, std::uint32_t compressedSize,
                      unsigned firstHeaderSize = 30);
std::string ArjArchive(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace testing_support
