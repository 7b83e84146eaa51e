// ACE archives built in the test from the published layout (acefile's
// notes on ACE 1.0 and 2.0): directories, recovery records, volumes,
// encrypted members, 64-bit sizes, header CRCs and archives after a program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace_bits.h"
#include "archives.h"
#include "test_support.h"
#include "walked.h"

namespace {

using archives::Verdict;
using testing_support::U16;
using testing_support::U32;
using walked::WalkBytes;

// Packs a DOS date and time as a 32-bit value, year minus 1980 at bit 25 down to seconds halved at
// bit 0: 44, 3, 15, 10, 20, 15 is 2024-03-15 10:20:30, the stamp every expected entry shows.
constexpr std::uint32_t kDosStamp = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;

// A header: its CRC (ACE's CRC-32 without the final inversion, low 16
// bits) and size before the type, flags and the rest.
std::string Header(unsigned type, unsigned flags, const std::string& rest) {
    // The CRC and the size both cover only this body, so the size leaves out its own four bytes of
    // CRC and size.
    const std::string body = std::string(1, static_cast<char>(type)) + U16(flags) + rest;
    const std::uint32_t crc = ~testing_support::Crc32Of(body);
    return U16(crc & 0xFFFF) + U16(static_cast<unsigned>(body.size())) + body;
}

std::string Main(unsigned flags = 0, unsigned volume = 0, const std::string& more = "") {
    // The byte after the two 14h bytes is the host that HostFromTheMainHeader expects as Windows;
    // then the volume number, the stamp and eight zero bytes; `more` carries what the flags
    // announce (an advert with 1000h, a comment's length and bytes with 0002h).
    return Header(0, flags, std::string("**ACE**") + '\x14' + '\x14' + '\x02' + static_cast<char>(volume) + U32(kDosStamp) +
                                std::string(8, '\0') + more);
}

// By default a stored member of the five bytes "hello", so both of its sizes are 5 and its data
// follows its header as it is.
struct AceFile {
    std::string name = "README.TXT";
    std::string data = "hello";
    unsigned flags = 0x0001;
    std::uint32_t attributes = 0x20;
    unsigned method = 0, quality = 0;
    bool wide = false;  // type 3, 64-bit sizes
    std::string comment;  // compressed, after the name (flag 0002h)
};

std::string File(const AceFile& f) {
    const std::uint64_t size = f.data.size();
    // A wide header writes each size as two 32-bit halves with the high half zero; both hold the
    // data's length, since the data is stored as it is.
    std::string sizes = f.wide ? U32(static_cast<std::uint32_t>(size)) + U32(0) + U32(static_cast<std::uint32_t>(size)) + U32(0)
                               : U32(static_cast<std::uint32_t>(size)) + U32(static_cast<std::uint32_t>(size));
    // The data's CRC is inverted as the header's is, which is why an empty directory lists
    // ffffffff.
    const std::string rest = sizes + U32(kDosStamp) + U32(f.attributes) + U32(~testing_support::Crc32Of(f.data)) +
                             static_cast<char>(f.method) + static_cast<char>(f.quality) + U16(0x000A) + U16(0) +
                             U16(static_cast<unsigned>(f.name.size())) + f.name +
                             (f.comment.empty() ? "" : U16(static_cast<unsigned>(f.comment.size())) + f.comment);
    // Type 3 and flag 0004h go together for wide members, and flag 0002h is set only when a
    // comment was appended after the name.
    return Header(f.wide ? 3 : 1, f.flags | (f.wide ? 0x0004 : 0) | (f.comment.empty() ? 0 : 0x0002), rest) + f.data;
}

std::string Recovery(const std::string& data) {
    // The 32-bit size tells the walk how far to skip past the record's data; if it skipped
    // wrongly, BIG.DAT after the 40 bytes would not be listed.
    return Header(2, 0x0001, U32(static_cast<std::uint32_t>(data.size())) + "ACE recovery") + data;
}

TEST(AceTest, MembersDirectoriesAndOtherHeaders) {
    AceFile directory;
    directory.name = "DOCS";
    directory.data = "";
    directory.attributes = 0x10;
    AceFile inDirectory;
    inDirectory.name = "DOCS\\NOTES.TXT";
    inDirectory.method = 1;
    inDirectory.quality = 3;
    AceFile wide;
    wide.name = "BIG.DAT";
    wide.wide = true;
    const std::string archive =
        Main(0x1000, 0, std::string("\x03" "ads", 4)) + File(AceFile{}) + File(directory) + File(inDirectory) +
        Recovery(std::string(40, 'r')) + File(wide);
    const walked::Walked walked = WalkBytes(archive);
    EXPECT_EQ(walked.kind, archives::KindAce);
    // Four entries from five headers: the recovery record is passed over, the backslash becomes a
    // slash, attribute 10h marks a directory with "d", and method 1 is labelled lz77.
    EXPECT_EQ(walked.entries, (std::vector<std::string>{
                                  "README.TXT|5|5|2024-03-15 10:20:30|stored|c9ef5979|",
                                  "DOCS|0|0|2024-03-15 10:20:30|stored|ffffffff|d",
                                  "DOCS/NOTES.TXT|5|5|2024-03-15 10:20:30|lz77|c9ef5979|",
                                  "BIG.DAT|5|5|2024-03-15 10:20:30|stored|c9ef5979|",
                              }));
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
}

TEST(AceTest, VolumesAndEncryptedMembers) {
    AceFile split;
    // Flags 1000h and 2000h show as "<>", a member continued from and into other volumes; flag
    // 4000h shows as "e".
    split.flags = 0x0001 | 0x1000 | 0x2000;
    AceFile locked;
    locked.flags = 0x0001 | 0x4000;
    const walked::Walked walked = WalkBytes(Main(0x0800, 2) + File(split) + File(locked));
    EXPECT_EQ(walked.entries, (std::vector<std::string>{
                                  "README.TXT|5|5|2024-03-15 10:20:30|stored|c9ef5979|<>",
                                  "README.TXT|5|5|2024-03-15 10:20:30|stored|c9ef5979|e",
                              }));
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
    // The main header's volume byte is 2, and the verdict reports one more than it.
    EXPECT_EQ(walked.verdict.volume, 3);
}

TEST(AceTest, Verdicts) {
    const std::string main = Main();
    const std::string first = File(AceFile{});
    const std::string whole = main + first + File(AceFile{});
    std::string badCrc = whole;
    // Byte 20 of a file header lies past its CRC and size, so only the CRC check can notice the
    // flip; the problem is placed at that header's start.
    badCrc[main.size() + first.size() + 20] ^= 0x01;  // a byte of the second file header
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t entries;
        Verdict verdict;
        std::int64_t problemOffset;
        std::string problem;
    };
    const Case cases[] = {
        {"whole", whole, 2, Verdict::kComplete, -1, ""},
        {"a header CRC error", badCrc, 2, Verdict::kDamaged, static_cast<std::int64_t>(main.size() + first.size()),
         "header CRC error"},
        {"bytes that are no header", whole + "JUNK AFTER THE END", 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size()), "not a header"},
        {"data cut short", whole.substr(0, whole.size() - 1), 2, Verdict::kDamaged,
         static_cast<std::int64_t>(whole.size() - 1), "truncated: entry README.TXT needs 1 bytes more"},
        {"a header cut short", whole.substr(0, main.size() + first.size() + 10), 1, Verdict::kDamaged,
         static_cast<std::int64_t>(main.size() + first.size() + 10), "truncated: a header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const walked::Walked walked = WalkBytes(c.bytes);
        EXPECT_EQ(walked.kind, archives::KindAce);
        EXPECT_EQ(walked.entries.size(), c.entries);
        EXPECT_EQ(walked.verdict.verdict, c.verdict);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

// After a program: found by its main header, whose CRC holds, and walked to
// the end of the file.
TEST(AceTest, AfterAProgram) {
    // The stub holds "**ACE**" with no valid header around it, so the search accepts a main header
    // only where its CRC holds.
    const std::string stub = "MZ" + std::string(500, '\0') + "**ACE** in the stub's text";
    const walked::Walked walked = WalkBytes(stub + Main() + File(AceFile{}));
    EXPECT_EQ(walked.kind, archives::KindAce);
    // The archive's offset is where the real main header begins, just past the stub.
    EXPECT_EQ(walked.offset, static_cast<std::int64_t>(stub.size()));
    EXPECT_EQ(walked.entries.size(), 1u);
    EXPECT_EQ(walked.verdict.verdict, Verdict::kComplete);
}

// The host is the main header's, wherever the archive starts.
TEST(AceTest, HostFromTheMainHeader) {
    const std::string stub = "MZ" + std::string(300, '\0');
    testing_support::TempDir dir;
    const std::string path = dir.Write("x.exe", stub + Main() + File(AceFile{}));
    std::int16_t status = archives::kStatusOk;
    // Opening at the stub's length reads the host from that main header, not from the stub.
    archives::OpenArchiveAt(path, archives::KindAce, static_cast<std::int64_t>(stub.size()), "*.*", status);
    ASSERT_EQ(status, archives::kStatusOk);
    archives::EntryInfo info;
    archives::GetEntryInfo(info);
    EXPECT_EQ(info.host, archives::HostSystem::kWindows);  // 2: Win32
    archives::CloseArchive();
}

// Comments, compressed: the main header's after its advert, a member's
// after its name; one that does not decode says why, and the walk goes on.
TEST(AceTest, CompressedComments) {
    const auto comment = [](unsigned size) {
        return std::move(ace_bits::AceBitString().Put(size, 15).Table({{'A', 1}, {'B', 2}, {256, 3}, {257, 4}}));
    };
    // Decodes as "ABABABA", the same stream AceCommentTest checks; flag 0002h sends its 16-bit
    // length and bytes after the advert.
    const std::string main = comment(7).OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(4).Bytes();
    AceFile commented;
    commented.comment = comment(3).OfWidth(1).OfWidth(2).OfWidth(1).Bytes();
    AceFile damaged;
    damaged.name = "BAD.TXT";
    // A comment that opens with a match has no earlier bytes to copy from, so it is reported as
    // damaged.
    damaged.comment = comment(2).OfWidth(3).Bytes();
    AceFile cut;
    cut.name = "CUT.TXT";
    // Three bytes hold the 15-bit size but not the whole table, so the data ends early.
    cut.comment = comment(3).OfWidth(1).Bytes().substr(0, 3);
    AceFile plain;
    plain.name = "PLAIN.TXT";
    const std::string advert = std::string("\x03" "ads", 4);
    testing_support::TempDir dir;
    const std::string path = dir.Write(
        "c.ace", Main(0x1000 | 0x0002, 0, advert + U16(static_cast<unsigned>(main.size())) + main) + File(commented) +
                     File(damaged) + File(cut) + File(plain));
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, archives::KindAce, 0, "*.*", status);
    archives::CommentText archiveComment;
    archives::GetArchiveComment(archiveComment);
    EXPECT_EQ(archiveComment.bytes, "ABABABA");
    EXPECT_EQ(archiveComment.problem, "");
    std::vector<std::string> comments;
    // FindNextEntry sets status past the last member; until then, each Get call reads the current
    // member.
    while (status == archives::kStatusOk) {
        archives::EntryInfo info;
        archives::GetEntryInfo(info);
        archives::CommentText entryComment;
        archives::GetEntryComment(entryComment);
        // Only the first three bytes are compared, since a damaged comment may keep some bytes
        // from before the damage.
        comments.push_back(info.path + "|" + entryComment.bytes.substr(0, 3) + "|" + entryComment.problem);
        archives::FindNextEntry(status);
    }
    archives::ArchiveVerdict verdict;
    archives::GetArchiveVerdict(verdict);
    archives::CloseArchive();
    EXPECT_EQ(comments, (std::vector<std::string>{"README.TXT|ABA|", "BAD.TXT||a match before the first byte",
                                                  "CUT.TXT||the data ends early", "PLAIN.TXT||"}));
    // Comments that fail to decode are reported on their members alone and do not change the
    // archive's verdict.
    EXPECT_EQ(verdict.verdict, Verdict::kComplete);
}

}  // namespace
