// The kinds libarchive walks (7z, tar, cpio, gzip, bzip2, xz): recognised
// by content, listed as the peers list them (bsdtar -tvf, 7z l -slt), their
// members' data read through the library, and damage reported with the
// library's words, from a file, a descriptor and a block of memory alike.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "archives.h"
#include "test_support.h"

namespace {

using archives::DataVerdict;
using archives::EntryInfo;
using archives::Verdict;
using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::TempDir;

std::string LibraryFixture(const std::string& name) { return FixturePath("library/" + name); }

// A member's data, collected.
class Collect final : public archives::DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        data.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string data;
};

struct Member {
    EntryInfo info;
    archives::EntryDataResult data;
    std::string bytes;
};

struct Listing {
    std::int16_t kind = archives::KindNone;
    std::int16_t identifyStatus = -2;
    std::vector<Member> members;
    archives::ArchiveVerdict verdict;
};

enum class From { kPath, kDescriptor, kMemory };

// Identifies and walks the fixture through a Reader opened on `from`,
// reading every member's data.
Listing Walk(const std::string& path, From from = From::kPath) {
    Listing listing;
    std::int64_t offset = 0;
    archives::IdentifyArchive(path, listing.kind, offset, listing.identifyStatus);
    if (listing.identifyStatus != archives::kStatusOk) return listing;
    archives::Reader reader;
    int fd = -1;
    std::int16_t status = 0;
    switch (from) {
        case From::kPath:
            status = reader.Open(path, listing.kind, offset, "*.*", archives::EntryStops::kEveryEntry);
            break;
        case From::kDescriptor:
            fd = open(path.c_str(), O_RDONLY);
            status = reader.Open(fd, listing.kind, offset, "*.*", archives::EntryStops::kEveryEntry);
            break;
        case From::kMemory:
            status = reader.Open(archives::MemorySource(ReadFile(path)), listing.kind, offset, "*.*",
                                 archives::EntryStops::kEveryEntry);
            break;
    }
    for (int guard = 0; status == archives::kStatusOk && guard < 1000; ++guard) {
        Member member;
        reader.GetEntryInfo(member.info);
        Collect collect;
        reader.ReadEntryData(&collect, member.data);
        member.bytes = collect.data;
        listing.members.push_back(member);
        status = reader.Next();
    }
    reader.GetArchiveVerdict(listing.verdict);
    reader.Close();
    if (fd >= 0) close(fd);
    return listing;
}

std::string ModeText(std::uint32_t mode) {
    std::string text = "----------";
    switch (mode & 0170000) {
        case 0040000: text[0] = 'd'; break;
        case 0120000: text[0] = 'l'; break;
        default: break;
    }
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        if ((mode & (0400u >> bit)) != 0) text[1 + bit] = letters[bit];
    }
    return text;
}

// A line as bsdtar -tvf prints it: mode, links, owner, group, size, the
// date (a year for times over six months old), name and link.
struct BsdtarLine {
    std::string mode, size, date, name, link;
};

std::vector<BsdtarLine> ReadBsdtarListing(const std::string& path) {
    std::vector<BsdtarLine> lines;
    std::istringstream in(ReadFile(path));
    for (std::string text; std::getline(in, text);) {
        std::istringstream fields(text);
        BsdtarLine line;
        std::string links, owner, group, month, day, year;
        fields >> line.mode >> links >> owner >> group >> line.size >> month >> day >> year;
        line.date = month + " " + day + " " + year;
        std::string rest;
        std::getline(fields, rest);
        rest = rest.substr(1);
        for (const std::string arrow : {" -> ", " link to "}) {
            const std::size_t at = rest.find(arrow);
            if (at != std::string::npos) {
                line.link = rest.substr(at + arrow.size());
                rest.resize(at);
            }
        }
        line.name = rest;
        lines.push_back(line);
    }
    return lines;
}

std::string BsdtarDate(std::int64_t unixTime) {
    const std::time_t seconds = static_cast<std::time_t>(unixTime);
    std::tm broken{};
    gmtime_r(&seconds, &broken);
    char text[32];
    std::strftime(text, sizeof text, "%b %e %Y", &broken);
    std::string date = text;
    // "%e" pads the day with a blank; the listing's fields are split on blanks.
    std::istringstream fields(date);
    std::string month, day, year;
    fields >> month >> day >> year;
    return month + " " + day + " " + year;
}

// ---------------------------------------------------------------------------
// Every unmodified fixture: complete, listed as the peers list it, and each
// member's data read whole through the library.

struct CompleteCase {
    const char* file;
    std::int16_t kind;
    const char* method;  // every member's; null: the library does not tell
};

const CompleteCase kCompleteCases[] = {
    {"LIBTAR.TAR", archives::KindTar, "stored"},   {"LIBPAX.TAR", archives::KindTar, "stored"},
    {"LIBTAR.TGZ", archives::KindTar, "gzip"},     {"LIBTAR.TBZ", archives::KindTar, "bzip2"},
    {"LIBTAR.TXZ", archives::KindTar, "xz"},       {"LIB7Z.7Z", archives::KindSevenZip, nullptr},
    {"LIBODC.CPIO", archives::KindCpio, "stored"}, {"LIBNEWC.CPIO", archives::KindCpio, "stored"},
    {"LIBGZ.GZ", archives::KindGzip, "gzip"},      {"LIBNAME.GZ", archives::KindGzip, "gzip"},
    {"LIBBZ2.BZ2", archives::KindBzip2, "bzip2"},  {"LIBXZ.XZ", archives::KindXz, "xz"},
    {"LIBSFX.EXE", archives::KindSevenZip, nullptr},
};

class CompleteLibraryFixtureTest : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompleteLibraryFixtureTest, IsCompleteWithEveryMembersDataRead) {
    const CompleteCase& c = GetParam();
    for (const From from : {From::kPath, From::kDescriptor, From::kMemory}) {
        SCOPED_TRACE(static_cast<int>(from));
        const Listing listing = Walk(LibraryFixture(c.file), from);
        ASSERT_EQ(listing.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(listing.kind, c.kind);
        EXPECT_EQ(listing.verdict.verdict, Verdict::kComplete) << listing.verdict.problem;
        EXPECT_EQ(listing.verdict.entries, listing.members.size());
        ASSERT_FALSE(listing.members.empty());
        for (const Member& member : listing.members) {
            SCOPED_TRACE(member.info.path);
            EXPECT_EQ(member.data.verdict, DataVerdict::kOk) << member.data.problem;
            EXPECT_EQ(member.data.decodedSize, member.bytes.size());
            if (member.info.Knows(archives::kFieldOriginalSize) && member.info.linkTarget.empty()) {
                EXPECT_EQ(member.bytes.size(), member.info.originalSize);
            }
            if (c.method == nullptr) {
                EXPECT_FALSE(member.info.Knows(archives::kFieldMethod));
            } else {
                EXPECT_EQ(member.info.method, c.method);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompleteLibraryFixtureTest, ::testing::ValuesIn(kCompleteCases),
                         [](const ::testing::TestParamInfo<CompleteCase>& info) {
                             return testing_support::TestNameOf(info.param.file);
                         });

// The archives' listings held to bsdtar's: names, sizes, types and
// permissions, dates, link targets, in its order.
TEST(LibraryListingTest, ListsAsBsdtarDoes) {
    for (const char* file : {"LIBTAR.TAR", "LIBPAX.TAR", "LIBTAR.TGZ", "LIBTAR.TBZ", "LIBTAR.TXZ", "LIB7Z.7Z",
                             "LIBODC.CPIO", "LIBNEWC.CPIO"}) {
        SCOPED_TRACE(file);
        const Listing listing = Walk(LibraryFixture(file));
        const std::vector<BsdtarLine> expected = ReadBsdtarListing(LibraryFixture(std::string(file) + ".bsdtar"));
        ASSERT_EQ(listing.members.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const EntryInfo& info = listing.members[i].info;
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(info.path, expected[i].name);
            EXPECT_EQ(std::to_string(info.originalSize), expected[i].size);
            EXPECT_TRUE(info.hasUnixMode);
            // A hard link is a file whose data is another member's.
            EXPECT_EQ(ModeText(info.unixMode).substr(1), expected[i].mode.substr(1));
            EXPECT_EQ(info.isDirectory, expected[i].mode[0] == 'd');
            EXPECT_EQ(info.linkTarget, expected[i].link);
            ASSERT_EQ(info.timeKind, archives::EntryTimeKind::kUnix);
            EXPECT_EQ(BsdtarDate(info.unixTime), expected[i].date);
        }
    }
}

// The 7z archive held to 7z's own listing: every path, size and time to the
// second (a symbolic link's size there is its target's length, which the
// library gives as the link's target instead).
TEST(LibraryListingTest, ListsSevenZipAs7zDoes) {
    struct Slt {
        std::string path, size, modified, attributes;
    };
    std::vector<Slt> expected;
    std::istringstream in(ReadFile(LibraryFixture("LIB7Z.7Z.7zslt")));
    for (std::string line; std::getline(in, line);) {
        const auto value = [&](const char* key) {
            const std::string prefix = std::string(key) + " = ";
            return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : std::string("\x01");
        };
        if (value("Path") != "\x01") expected.push_back({value("Path"), "", "", ""});
        if (expected.empty()) continue;
        if (value("Size") != "\x01") expected.back().size = value("Size");
        if (value("Modified") != "\x01") expected.back().modified = value("Modified");
        if (value("Attributes") != "\x01") expected.back().attributes = value("Attributes");
    }
    const Listing listing = Walk(LibraryFixture("LIB7Z.7Z"));
    ASSERT_EQ(expected.size(), 5u);
    ASSERT_EQ(listing.members.size(), expected.size());
    std::vector<std::string> ours, theirs;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const EntryInfo& info = listing.members[i].info;
        const std::time_t seconds = static_cast<std::time_t>(info.unixTime);
        std::tm broken{};
        gmtime_r(&seconds, &broken);
        char time[40];
        std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S.0000000", &broken);
        const bool link = !info.linkTarget.empty();
        std::string path = info.path;
        if (!path.empty() && path.back() == '/') path.pop_back();
        ours.push_back(path + "|" + (link ? std::to_string(info.linkTarget.size()) : std::to_string(info.originalSize)) +
                       "|" + time + "|" + ModeText(info.unixMode));
        const std::string& attributes = expected[i].attributes;
        theirs.push_back(expected[i].path + "|" + expected[i].size + "|" + expected[i].modified + "|" +
                         attributes.substr(attributes.find(' ') + 1));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs);
}

// A stream compressed whole is one member: its data is the original file
// (docs/long.txt in the tar), its name the one a gzip header keeps.
TEST(LibraryListingTest, ACompressedStreamIsOneMemberWithTheOriginalData) {
    const Listing tar = Walk(LibraryFixture("LIBTAR.TAR"));
    std::string original;
    for (const Member& member : tar.members) {
        if (member.info.path == "docs/long.txt") original = member.bytes;
    }
    ASSERT_EQ(original.size(), 5490u);
    const struct {
        const char* file;
        const char* name;  // empty: the stream keeps none
        std::int64_t unixTime;
    } cases[] = {{"LIBGZ.GZ", "", 0}, {"LIBNAME.GZ", "long.txt", 1710498031}, {"LIBBZ2.BZ2", "", 0}, {"LIBXZ.XZ", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Listing listing = Walk(LibraryFixture(c.file));
        ASSERT_EQ(listing.members.size(), 1u);
        const Member& member = listing.members[0];
        EXPECT_EQ(member.info.path, c.name);
        EXPECT_EQ(member.info.Knows(archives::kFieldPath), *c.name != '\0');
        EXPECT_FALSE(member.info.Knows(archives::kFieldOriginalSize));
        EXPECT_EQ(member.info.storedSize, ReadFile(LibraryFixture(c.file)).size());
        EXPECT_EQ(member.info.timeKind,
                  c.unixTime != 0 ? archives::EntryTimeKind::kUnix : archives::EntryTimeKind::kNone);
        EXPECT_EQ(member.info.unixTime, c.unixTime);
        EXPECT_EQ(member.bytes, original);
    }
}

// ---------------------------------------------------------------------------
// Damaged copies (make_library_fixtures.sh): the walk's verdict with the
// library's words, the members' data read as --test reads it; a member whose
// data the library cannot decode may end the walk too.

TEST(LibraryDamageTest, EachDamagedCopyHasItsVerdict) {
    const struct {
        const char* file;
        std::int16_t kind;
        Verdict verdict;
        const char* problem;       // the walk's, in part
        std::uint64_t entries;
        DataVerdict worstData;     // the worst of its members' data
    } cases[] = {
        {"LIBCUT.TAR", archives::KindTar, Verdict::kDamaged, "Truncated tar archive", 1, DataVerdict::kOk},
        // So short that the library meets the cut while it looks at the
        // stream's start: a damaged gzip stream, not known as a tar.
        {"LIBCUT.TGZ", archives::KindGzip, Verdict::kDamaged, "truncated gzip input", 0, DataVerdict::kOk},
        {"LIBCUT.7Z", archives::KindSevenZip, Verdict::kDamaged, "", 0, DataVerdict::kOk},
        // Its headers are whole; the packed stream all members share breaks
        // in the second member's data, and the library cannot go on past it.
        {"LIBFLIP.7Z", archives::KindSevenZip, Verdict::kDamaged, "Decompression failed", 3, DataVerdict::kDamaged},
        {"LIBFLIP.XZ", archives::KindXz, Verdict::kDamaged, "Corrupted input data", 0, DataVerdict::kOk},
        {"LIBCRC.GZ", archives::KindGzip, Verdict::kComplete, "", 1, DataVerdict::kCheckError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Listing listing = Walk(LibraryFixture(c.file));
        ASSERT_EQ(listing.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(listing.kind, c.kind);
        EXPECT_EQ(listing.verdict.verdict, c.verdict) << listing.verdict.problem;
        EXPECT_NE(listing.verdict.problem.find(c.problem), std::string::npos) << listing.verdict.problem;
        EXPECT_EQ(listing.verdict.entries, c.entries);
        if (c.verdict == Verdict::kDamaged) {
            EXPECT_FALSE(listing.verdict.problem.empty());
            EXPECT_GE(listing.verdict.problemOffset, 0);
            EXPECT_EQ(listing.verdict.problemEntry, c.entries);
        }
        DataVerdict worst = DataVerdict::kOk;
        for (const Member& member : listing.members) {
            if (member.data.verdict != DataVerdict::kOk) {
                worst = member.data.verdict;
                EXPECT_FALSE(member.data.problem.empty());
            }
        }
        EXPECT_EQ(worst, c.worstData);
    }
}

// ---------------------------------------------------------------------------
// Recognition: a compressed stream is tar or cpio by what it holds, else the
// compressor's; a start that passes the opening test but not the header's
// own check is no archive of the kind.

TEST(LibraryRecognitionTest, ACompressedStreamIsKnownByWhatItHolds) {
    TempDir dir;
    const std::string tar = ReadFile(LibraryFixture("LIBTAR.TAR"));
    std::string badSum = tar;
    badSum[0] = 'X';  // the name's first byte: the checksum no longer holds
    const std::string sevenZip = ReadFile(LibraryFixture("LIB7Z.7Z"));
    std::string noStart = sevenZip;
    noStart[12] ^= 0x01;  // the start header its CRC covers
    // A 7z after a program: found where it begins; a broken one is not
    // taken for one, nor is a 7z's signature alone.
    const std::string program = "MZ" + std::string(998, '\x90');
    std::string cutAfterProgram = program + sevenZip;
    cutAfterProgram.resize(program.size() + sevenZip.size() / 2);
    const struct {
        const char* name;
        std::string bytes;
        std::int16_t kind;  // KindNone: no archive
        std::int64_t offset;
    } cases[] = {
        {"a.tar", tar, archives::KindTar, 0},
        {"a.tgz", ReadFile(LibraryFixture("LIBTAR.TGZ")), archives::KindTar, 0},
        {"a.gz", ReadFile(LibraryFixture("LIBGZ.GZ")), archives::KindGzip, 0},
        {"a.cpio", ReadFile(LibraryFixture("LIBNEWC.CPIO")), archives::KindCpio, 0},
        {"bad.tar", badSum, archives::KindNone, 0},
        {"bad.7z", noStart, archives::KindNone, 0},
        {"sfx.exe", program + sevenZip, archives::KindSevenZip, 1000},
        {"sfxbad.exe", program + noStart, archives::KindNone, 0},
        {"sfxcut.exe", cutAfterProgram, archives::KindNone, 0},
        {"sfxsignature.exe", program + sevenZip.substr(0, 6) + std::string(100, '\0'), archives::KindNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int16_t kind = -1, status = -1;
        std::int64_t offset = -1;
        archives::IdentifyArchive(dir.Write(c.name, c.bytes), kind, offset, status);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(status, c.kind == archives::KindNone ? archives::kStatusUnusable : archives::kStatusOk);
        if (c.kind != archives::KindNone) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

// A member's data asked for twice: the library gives it once, and a reader
// of its own brings the second read to the same bytes.
TEST(LibraryDataTest, AMembersDataReadTwiceIsTheSame) {
    for (const char* file : {"LIBTAR.TXZ", "LIB7Z.7Z"}) {
        SCOPED_TRACE(file);
        const std::string path = LibraryFixture(file);
        std::int16_t kind = 0, status = 0;
        std::int64_t offset = 0;
        archives::IdentifyArchive(path, kind, offset, status);
        archives::Reader reader;
        int seen = 0;
        for (status = reader.Open(path, kind, offset); status == archives::kStatusOk; status = reader.Next()) {
            Collect first, second;
            archives::EntryDataResult one, two;
            reader.ReadEntryData(&first, one);
            reader.ReadEntryData(&second, two);
            EXPECT_EQ(one.verdict, DataVerdict::kOk) << one.problem;
            EXPECT_EQ(two.verdict, DataVerdict::kOk) << two.problem;
            EXPECT_EQ(first.data, second.data);
            ++seen;
        }
        EXPECT_EQ(seen, 5);
    }
}

// The DOS lister's operations read no header block of these kinds: they
// describe the library's entry, and OpenArchive's names never reach them.
TEST(LibraryDataTest, TheBlockOperationsDescribeTheLibrarysEntry) {
    const std::string path = LibraryFixture("LIBTAR.TAR");
    std::int16_t status = 0;
    archives::OpenArchiveAt(path, archives::KindTar, 0, "*.txt", status);
    ASSERT_EQ(status, archives::kStatusOk);
    std::string name(12, ' ');
    std::int16_t length = 0;
    archives::GetEntryName(name, length);
    EXPECT_EQ(name.substr(0, static_cast<std::size_t>(length)), "readme.txt");
    std::int32_t original = 0, stored = 0;
    archives::GetEntrySizes(original, stored);
    EXPECT_EQ(original, 30);
    std::int16_t month = 0, day = 0, year = 0;
    archives::GetEntryDate(month, day, year);
    EXPECT_EQ(std::vector<int>({year, month, day}), std::vector<int>({2024, 3, 15}));
    archives::FindNextEntry(status);
    std::string full;
    archives::GetEntryFullName(full);
    EXPECT_EQ(full, "docs/notes.txt");
    archives::CloseArchive();

    archives::OpenArchive(path, "*.*", status);
    EXPECT_NE(status, archives::kStatusOk);
}

}  // namespace
