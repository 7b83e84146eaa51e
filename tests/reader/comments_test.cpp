// Comments: the archive's and each member's, from zip -z and -c, arj -z and
// c -jz, and a ZOO archive built byte by byte; the walk undisturbed.
#include <gtest/gtest.h>

#include <map>

#include "archives.h"
#include "test_support.h"

using namespace archives;
using testing_support::FixturePath;

namespace {

struct Comments {
    CommentText archive;
    std::map<std::string, CommentText> entries;  // by path; only those with a comment
    std::vector<std::string> names;              // every entry, in walk order
    std::vector<std::string> indexed;            // the entries listed from the index after the walk
    Verdict verdict = Verdict::kNotEnded;
};

// `checked`: the walk that checks itself (and holds a ZIP to its central
// directory, which then gives the comments); else the plain walk.
Comments CommentsOf(const std::string& path, bool checked = true) {
    Comments comments;
    std::int16_t kind = KindNone, status = 0;
    std::int64_t offset = 0;
    IdentifyArchive(path, kind, offset, status);
    EXPECT_EQ(status, kStatusOk) << path;
    if (checked) {
        OpenArchiveAt(path, kind, offset, "*.*", status);
    } else {
        OpenArchive(path, "*.*", status);
    }
    while (status == kStatusOk) {
        EntryInfo info;
        GetEntryInfo(info);
        CommentText comment;
        GetEntryComment(comment);
        if (!comment.bytes.empty()) comments.entries[info.path] = comment;
        comments.names.push_back(info.path);
        // Asked in the middle of the walk: the walk goes on from its place.
        GetArchiveComment(comments.archive);
        FindNextEntry(status);
    }
    ArchiveVerdict verdict;
    GetArchiveVerdict(verdict);
    comments.verdict = verdict.verdict;
    for (FindNextIndexedEntry(status); status == kStatusOk; FindNextIndexedEntry(status)) {
        EntryInfo info;
        GetEntryInfo(info);
        CommentText comment;
        GetEntryComment(comment);
        if (!comment.bytes.empty()) comments.entries[info.path] = comment;
        comments.indexed.push_back(info.path);
    }
    CloseArchive();
    return comments;
}

// The same from the walk that checks itself (the comments kept as the
// central directory is held to the walk) and from the plain walk (the
// directory read for them).
TEST(CommentsTest, ZipArchiveAndMemberComments) {
    for (const bool checked : {true, false}) {
        const Comments c = CommentsOf(FixturePath("memberdata/ZCOMMENT.ZIP"), checked);
        // zip -z writes each line end of the comment read as CR CR LF.
        EXPECT_EQ(c.archive.bytes,
                  "Demo Disk \xb0\xb1\xb2 v1.0\r\r\n\x1b[1;31mCall the Dragon BBS\x1b[0m 555-1234\r\r\n\xc9\xcd\xcd\xbb\r");
        EXPECT_FALSE(c.archive.isUtf8);
        EXPECT_FALSE(c.archive.cut);
        EXPECT_EQ(c.names, (std::vector<std::string>{"FILE_ID.DIZ", "README.TXT", "SUB/FILE_ID.DIZ"}));
        ASSERT_EQ(c.entries.size(), 3u) << checked;
        EXPECT_EQ(c.entries.at("FILE_ID.DIZ").bytes, "comment for the DIZ \xb3\x07" "bell");
        EXPECT_EQ(c.entries.at("README.TXT").bytes, "the readme, caf\x82");
        EXPECT_EQ(c.entries.at("SUB/FILE_ID.DIZ").bytes, "sub one");
    }
}

// The entries the walk did not reach, listed from the central directory,
// have their comments from it; the walk's own entries keep theirs, in
// order and out of it.
TEST(CommentsTest, ZipCommentsOfEntriesListedFromTheCentralDirectory) {
    using testing_support::Patch;
    const std::string zip = testing_support::ReadFile(FixturePath("memberdata/ZCOMMENT.ZIP"));
    constexpr std::size_t kSecondLocalHeader = 126;
    testing_support::TempDir temp;
    // The second local header's signature broken: the walk ends there.
    {
        const Comments c = CommentsOf(temp.Write("CUT.ZIP", Patch(zip, kSecondLocalHeader, "XX")));
        EXPECT_EQ(c.verdict, Verdict::kDamaged);
        EXPECT_EQ(c.names, (std::vector<std::string>{"FILE_ID.DIZ"}));
        EXPECT_EQ(c.indexed, (std::vector<std::string>{"README.TXT", "SUB/FILE_ID.DIZ"}));
        ASSERT_EQ(c.entries.size(), 3u);
        EXPECT_EQ(c.entries.at("FILE_ID.DIZ").bytes, "comment for the DIZ \xb3\x07" "bell");
        EXPECT_EQ(c.entries.at("README.TXT").bytes, "the readme, caf\x82");
        EXPECT_EQ(c.entries.at("SUB/FILE_ID.DIZ").bytes, "sub one");
    }
    // The directory's last two entries swapped: the walk meets them out of
    // the directory's order, and each keeps its own comment.
    {
        constexpr std::size_t kSecondCentral = 407, kThirdCentral = 503, kEndRecord = 595;
        std::string swapped = zip;
        const std::string second = zip.substr(kSecondCentral, kThirdCentral - kSecondCentral);
        const std::string third = zip.substr(kThirdCentral, kEndRecord - kThirdCentral);
        swapped.replace(kSecondCentral, second.size() + third.size(), third + second);
        const Comments c = CommentsOf(temp.Write("SWAPPED.ZIP", swapped));
        EXPECT_EQ(c.verdict, Verdict::kComplete);
        EXPECT_EQ(c.names, (std::vector<std::string>{"FILE_ID.DIZ", "README.TXT", "SUB/FILE_ID.DIZ"}));
        EXPECT_TRUE(c.indexed.empty());
        ASSERT_EQ(c.entries.size(), 3u);
        EXPECT_EQ(c.entries.at("README.TXT").bytes, "the readme, caf\x82");
        EXPECT_EQ(c.entries.at("SUB/FILE_ID.DIZ").bytes, "sub one");
    }
}

TEST(CommentsTest, ArjArchiveAndMemberComments) {
    const Comments c = CommentsOf(FixturePath("memberdata/ACOMMENT.ARJ"));
    EXPECT_EQ(c.archive.bytes,
              "Demo Disk \xb0\xb1\xb2 v1.0\r\n\x1b[1;31mCall the Dragon BBS\x1b[0m 555-1234\r\n\xc9\xcd\xcd\xbb\r\n");
    EXPECT_EQ(c.names, (std::vector<std::string>{"DESC.SDI", "README.TXT", "FILE_ID.DIZ"}));
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries.at("README.TXT").bytes, "file comment for readme \xb3\x07\r\n");
}

TEST(CommentsTest, ArchivesWithoutCommentsHaveNone) {
    for (const char* archive : {"memberdata/ZDEFLATE.ZIP", "memberdata/LSTORED.LZH", "memberdata/ASTORED.ARJ"}) {
        const Comments c = CommentsOf(FixturePath(archive));
        EXPECT_TRUE(c.archive.bytes.empty()) << archive;
        EXPECT_TRUE(c.entries.empty()) << archive;
    }
}

// ZOO keeps comments where a position and a length point: the archive's
// from its opening header, each entry's from its directory entry.
TEST(CommentsTest, ZooArchiveAndEntryComments) {
    using testing_support::Patch;
    using testing_support::U16;
    using testing_support::U32;
    std::string zoo = testing_support::ZooArchive({{"A.TXT", "alpha", false}, {"B.TXT", "beta", false}});
    const std::string archiveComment = "ZOO \xb0 comment\r\n";
    const std::string entryComment = "about B \x1b[0m";
    const auto archiveAt = static_cast<std::uint32_t>(zoo.size());
    zoo += archiveComment;
    const auto entryAt = static_cast<std::uint32_t>(zoo.size());
    zoo += entryComment;
    constexpr std::size_t kOpeningCommentAt = 35, kOpeningCommentLengthAt = 39;
    constexpr std::size_t kFirstEntry = 42, kEntrySize = 56 + 5;  // a directory entry, then "@)#(\0" and 5 bytes of data
    const std::size_t second = kFirstEntry + kEntrySize;
    zoo = Patch(zoo, kOpeningCommentAt, U32(archiveAt));
    zoo = Patch(zoo, kOpeningCommentLengthAt, U16(static_cast<unsigned>(archiveComment.size())));
    zoo = Patch(zoo, second + 32, U32(entryAt));
    zoo = Patch(zoo, second + 36, U16(static_cast<unsigned>(entryComment.size())));
    testing_support::TempDir temp;
    const Comments c = CommentsOf(temp.Write("C.ZOO", zoo));
    EXPECT_EQ(c.archive.bytes, archiveComment);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries.at("B.TXT").bytes, entryComment);
}

// RAR's archive comment, stored, in each of its three places: inside the
// archive header (RAR 1.5-2.x), a CMT service block (RAR 3 and 4), a CMT
// service header (RAR 5, in UTF-8).
TEST(CommentsTest, RarArchiveCommentsWhereStored) {
    const std::string dos = "RAR comment \xb0\xb1\xb2\r\n\x1b[1mBBS\x1b[0m\r\n";
    const struct {
        const char* archive;
        std::string bytes;
        bool isUtf8;
    } cases[] = {
        {"memberdata/RCOMM2.RAR", dos, false},
        {"memberdata/RCOMM3.RAR", dos, false},
        {"memberdata/RCOMM5.RAR", "RAR comment \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\r\n\x1b[1mBBS\x1b[0m\r\n", true},
    };
    for (const auto& c : cases) {
        std::int16_t kind = KindNone, status = 0;
        std::int64_t offset = 0;
        IdentifyArchive(FixturePath(c.archive), kind, offset, status);
        ASSERT_EQ(kind, KindRar) << c.archive;
        OpenArchiveAt(FixturePath(c.archive), kind, offset, "*.*", status);
        ASSERT_EQ(status, kStatusOk) << c.archive;
        EntryInfo info;
        GetEntryInfo(info);
        EXPECT_EQ(info.path, "TEXT.TXT") << c.archive;
        CommentText comment;
        GetArchiveComment(comment);
        EXPECT_EQ(comment.bytes, c.bytes) << c.archive;
        EXPECT_EQ(comment.isUtf8, c.isUtf8) << c.archive;
        CloseArchive();
    }
}

TEST(CommentsTest, NoArchiveOpenNoComment) {
    CloseArchive();
    CommentText comment;
    comment.bytes = "left over";
    GetArchiveComment(comment);
    EXPECT_TRUE(comment.bytes.empty());
    comment.bytes = "left over";
    GetEntryComment(comment);
    EXPECT_TRUE(comment.bytes.empty());
}

}  // namespace
