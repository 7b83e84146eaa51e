// The listing command's pieces: the archive name from the command tail and
// the 16-column name fields.
#include "listing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "test_support.h"

namespace {

TEST(ArchiveNameTest, TrimsTheCommandTailAsDosDoes) {
    struct Case {
        std::string tail;
        std::string name;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\t", ""},                          // only tabs
        {"  test.zip   ", "test.zip"},
        {"\t test.zip", "test.zip"},
        {"test.zip\t", "test.zip\t"},          // a trailing tab stays part of the name
        {std::string(" \0 a.zip\0 ", 10), "a.zip"},
        {"my archive.zip", "my archive.zip"},  // a second word is part of the name
        {" \t x", "x"},
        {"\t \t x", "x"},                      // any mix of leading blanks and tabs
    };
    for (const Case& c : cases) EXPECT_EQ(listing::ArchiveNameFromTail(c.tail), c.name) << "'" << c.tail << "'";
}

TEST(ArchiveNameTest, ArgumentsJoinWithSingleBlanks) {
    EXPECT_EQ(listing::CommandTail({"my", "archive.zip"}), "my archive.zip");
    EXPECT_EQ(listing::CommandTail({"my archive.zip"}), "my archive.zip");
    EXPECT_EQ(listing::CommandTail({}), "");
}

// Captures what one name field writes.
std::string Field(const std::string& buffer, int length, bool toTerminal) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/out";
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        BufferedOutput out(fd);
        listing::WriteNameField(out, buffer, length, toTerminal);
        out.Flush();
        close(fd);
    }
    return testing_support::ReadFile(path);
}

TEST(NameFieldTest, SixteenColumnsWhateverTheLength) {
    struct Case {
        std::string buffer;
        int length;
        std::string written;
    };
    const Case cases[] = {
        {"README.TXT  ", 10, "README.TXT      "},
        {"A           ", 1, "A               "},
        {"ABCDEFGHIJKL", 12, "ABCDEFGHIJKL    "},
        {"SUBDIR/LONGN", 19, "SUBDIR/LONGN"},  // 12 characters, no blanks
        {"ABCDEFGHIJKL", 14, "ABCDEFGHIJKL  "},
        {"ABCDEFGHIJKL", 16, "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKL", 17, "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKL", 18, "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKL", -1, "ABCDEFGHIJKL" + std::string(17, ' ')},  // ZOO name without NUL
        {std::string("A\x1B[2JB\x7F\xFF    ", 12), 8, std::string("A\x1B[2JB\x7F\xFF        ", 16)},  // bytes as they are
    };
    for (const Case& c : cases) EXPECT_EQ(Field(c.buffer, c.length, false), c.written) << c.length;
}

TEST(NameFieldTest, OnATerminalEveryByteIsAGlyph) {
    struct Case {
        std::string buffer;
        int length;
        std::string written;
    };
    const Case cases[] = {
        {std::string("\x1B[2J", 4), 4, "\u2190[2J            "},
        {std::string("\x01\x07\x7F", 3), 3, "\u263A\u2022\u2302             "},
        {std::string("\x80\xE1\xFF", 3), 3, "\u00C7\u00DF\u00A0             "},
        {std::string("A\0B", 3), 3, "A B             "},
        {"PLAIN.TXT", 9, "PLAIN.TXT       "},
    };
    for (const Case& c : cases) EXPECT_EQ(Field(c.buffer, c.length, true), c.written);
}

}  // namespace
