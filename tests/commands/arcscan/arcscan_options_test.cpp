// arcscan's options as a user gives them: patterns, names as given and from
// a list, what no match means, usage, help and version.
#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

// -p on paths as a collection's keeper writes them: the whole path or its
// last component, letters in either case, any of several patterns.
TEST_F(ArcscanCommandTest, PatternsMatchPathsOrTheirLastComponent) {
    // There are eight entries, including a backslash path, a directory entry "docs/" and a name
    // with brackets. Together they exercise separator handling, last-component matching and
    // escaped brackets.
    const std::vector<std::string> names = {"README.TXT",      "pkg12\\FILE_ID.DIZ", "docs/readme.txt", "docs/sub/a.doc",
                                            "GAME.EXE",        "docs/",              "x[1].txt",        "sub/file_id.diz"};
    dir.Write("P.ZIP", WholeZipOf(names));
    struct Case {
        std::vector<std::string> patterns;
        std::vector<std::string> listed;
    };
    // Listings appear in archive order. The backslash in pkg12 comes back as a slash. "docs"
    // matches the directory "docs/". "*.*" leaves out "docs/" because nothing after its dot
    // matches. "*.TXT" and "*.txt" select the same entries, so case is ignored.
    const Case cases[] = {
        {{"FILE_ID.DIZ"}, {"pkg12/FILE_ID.DIZ", "sub/file_id.diz"}},
        {{"*.txt"}, {"README.TXT", "docs/readme.txt", "x[1].txt"}},
        {{"*.TXT"}, {"README.TXT", "docs/readme.txt", "x[1].txt"}},
        {{"docs/*"}, {"docs/readme.txt", "docs/sub/a.doc", "docs/"}},
        {{"*/FILE_ID.DIZ"}, {"pkg12/FILE_ID.DIZ", "sub/file_id.diz"}},
        {{"docs"}, {"docs/"}},
        {{"?ame.exe"}, {"GAME.EXE"}},
        {{"[gr]*"}, {"README.TXT", "docs/readme.txt", "GAME.EXE"}},
        {{"x\\[1].txt"}, {"x[1].txt"}},
        {{"x[[]1].txt"}, {"x[1].txt"}},
        {{"*.doc", "*.exe"}, {"docs/sub/a.doc", "GAME.EXE"}},
        {{"*.*"}, {"README.TXT", "pkg12/FILE_ID.DIZ", "docs/readme.txt", "docs/sub/a.doc", "GAME.EXE", "x[1].txt",
                   "sub/file_id.diz"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments;
        // Each pattern gets its own -p, and an entry is listed when any of them matches. For
        // example, "*.doc" and "*.exe" together list a.doc and GAME.EXE.
        for (const std::string& pattern : c.patterns) arguments.insert(arguments.end(), {"-p", pattern});
        arguments.insert(arguments.end(), {"--json", "P.ZIP"});
        const RunResult result = Arcscan(arguments, InDir());
        std::vector<std::string> listed;
        // Only entry lines are collected here; the archive record has no part in the listing.
        for (const json& line : JsonLines(result.out)) listed.push_back(line["name"]);
        EXPECT_EQ(listed, c.listed) << c.patterns[0];
        // The archive record counts every entry, whatever the patterns take.
        EXPECT_EQ(ArchiveRecords(result.out).at(0)["entries"], names.size());
    }
    // Both the separate-argument and the = spellings of the long option should select only
    // GAME.EXE.
    for (const std::vector<std::string>& spelling :
         std::vector<std::vector<std::string>>{{"--pattern", "*.EXE"}, {"--pattern=*.EXE"}}) {
        std::vector<std::string> arguments = spelling;
        arguments.insert(arguments.end(), {"--json", "P.ZIP"});
        EXPECT_EQ(JsonLines(Arcscan(arguments, InDir()).out).size(), 1u) << spelling[0];
    }
    // When nothing matches, every pattern is named, joined by "or", and the exit code stays 0.
    const RunResult none = Arcscan({"-p", "*.none", "-p", "x", "P.ZIP"}, InDir());
    EXPECT_EQ(none.err, "arcscan: P.ZIP: no entry matches *.none or x\n");
    EXPECT_EQ(none.exitCode, 0);
}

TEST_F(ArcscanCommandTest, NoMatchingEntryIsANoteNotAFailure) {
    dir.Write("P.ZIP", WholeZipOf({"GAME.EXE"}));
    // Fixing the archive's time makes the mtime field, and so the whole JSON record, comparable
    // byte for byte.
    SetTime("P.ZIP");
    const RunResult json = Arcscan({"--json", "-p", "*.TXT", "P.ZIP"}, InDir());
    // The archive record is still written, with entries 1, while no entry line follows it.
    EXPECT_EQ(json.out,
              "{\"type\":\"archive\",\"archive\":\"P.ZIP\",\"kind\":\"zip\",\"offset\":0,\"entries\":1,"
              "\"size\":115,\"mtime\":1710498030,\"verdict\":\"complete\"}\n");
    EXPECT_EQ(json.err, "arcscan: P.ZIP: no entry matches *.TXT\n");
    EXPECT_EQ(json.exitCode, 0);
    // The table form still prints its header and reports 0 entries.
    const RunResult table = Arcscan({"-p", "*.TXT", "P.ZIP"}, InDir());
    EXPECT_NE(table.out.find("Archive: P.ZIP (ZIP)\n"), std::string::npos);
    EXPECT_NE(table.out.find(" 0 entries\n"), std::string::npos);
    EXPECT_EQ(table.exitCode, 0);
    // -q silences the note but leaves the exit code at 0.
    const RunResult quiet = Arcscan({"-q", "-p", "*.TXT", "P.ZIP"}, InDir());
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.exitCode, 0);
}

// The name as given first, in its exact spelling; DOS's resolution only when
// no file has that name. The title is always the name as given.
TEST_F(ArcscanCommandTest, NamesAreOpenedAsGivenBeforeDosResolution) {
    // Games.zip and GAMES.ZIP differ only in case, so which one a run opens shows whether the
    // exact spelling won; their entry counts, 4 and 7, tell them apart.
    CopyFixture(dir, "ZIPBASIC.ZIP", "Games.zip");  // first entry README.TXT, 4 entries
    CopyFixture(dir, "SAMPLE.ZIP", "GAMES.ZIP");    // 7 entries
    CopyFixture(dir, "ZIPBASIC.ZIP", "basic");      // no extension at all
    CopyFixture(dir, "LZH0.LZH", "TOOLS.LZH");
    // The name "tools" has no file of its own; it opens TOOLS.LZH because .LZH is tried before
    // .ARC.
    CopyFixture(dir, "ARCBASIC.ARC", "Tools.arc");  // .LZH is tried before .ARC
    mkdir((dir.path() + "/Sub").c_str(), 0755);
    CopyFixture(dir, "ARJDOS.ARJ", "Sub/Inner.Arj");
    struct Case {
        std::string name;
        std::string kind;
        std::uint64_t entries;
    };
    // For "games.zip" no file has that exact name, and GAMES.ZIP sorts before Games.zip in byte
    // order ('A' is 0x41, 'a' is 0x61). "SUB/INNER" matches each component without regard to case
    // and then gains the .Arj extension.
    const Case cases[] = {
        {"Games.zip", "zip", 4},      {"GAMES.ZIP", "zip", 7},   {"./Games.zip", "zip", 4},
        {"games.zip", "zip", 7},      // no exact name: the first match in byte order, GAMES.ZIP
        {"basic", "zip", 4},          {"./basic", "zip", 4},     {dir.path() + "/basic", "zip", 4},
        {"tools", "lzh", 3},          {"./tools", "lzh", 3},     {"Tools.arc", "arc", 0},
        {"sub/inner.arj", "arj", 3},  {"SUB/INNER", "arj", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = Arcscan({"--json", c.name}, InDir());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<json> records = ArchiveRecords(result.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["archive"], c.name);
        EXPECT_EQ(records[0]["kind"], c.kind);
        // The entry count is checked for every kind except arc.
        if (c.kind != "arc") {
            EXPECT_EQ(records[0]["entries"].get<std::uint64_t>(), c.entries);
        }
        // Entry lines carry the name as given, not the name DOS resolution found.
        for (const json& entry : JsonLines(result.out)) EXPECT_EQ(entry["archive"], c.name);
    }
    // Side by side, each spelling lists its own file.
    const RunResult both = Arcscan({"--json", "Games.zip", "GAMES.ZIP"}, InDir());
    // The 4 entries of Games.zip come first and the 7 of GAMES.ZIP follow, 11 in all. So
    // entries[4] is the first entry of the second archive and entries[5] is its second.
    const std::vector<json> entries = JsonLines(both.out);
    ASSERT_EQ(entries.size(), 11u);
    EXPECT_EQ(entries[0]["archive"], "Games.zip");
    EXPECT_EQ(entries[4]["archive"], "GAMES.ZIP");
    EXPECT_EQ(entries[4]["name"], "README.TXT");
    EXPECT_EQ(entries[5]["name"], "FILE_ID.DIZ");
}

// Names from a list: one per line, or NUL-separated, from a file or from
// standard input; names with blanks stay whole.
TEST_F(ArcscanCommandTest, NamesFromAList) {
    CopyFixture(dir, "ZIPBASIC.ZIP", "first one.zip");
    CopyFixture(dir, "LZH0.LZH", "line\nbreak.lzh");
    CopyFixture(dir, "ARJDOS.ARJ", "THIRD.ARJ");
    // The blank line is skipped. missing.zip still gets an archive record and makes the exit code
    // 1. "third" resolves to THIRD.ARJ but is reported as written. The last line counts even
    // without a line end.
    dir.Write("lines.txt", "first one.zip\nTHIRD.ARJ\n\nmissing.zip\nthird");  // no line end after the last
    // The length is given because the literal holds NULs: 14 characters plus a NUL, then 13 plus a
    // NUL, makes 29.
    dir.Write("nul.list", std::string("line\nbreak.lzh\0first one.zip\0", 29));
    struct Case {
        std::vector<std::string> arguments;
        std::string input;  // piped to standard input when not empty
        std::vector<std::string> archives;
        int exitCode;
    };
    const Case cases[] = {
        {{"--files-from", "lines.txt"}, "", {"first one.zip", "THIRD.ARJ", "missing.zip", "third"}, 1},
        {{"--files-from=nul.list", "-0"}, "", {"line\nbreak.lzh", "first one.zip"}, 0},
        {{"--null", "--files-from", "-"}, std::string("THIRD.ARJ\0", 10), {"THIRD.ARJ"}, 0},
        {{"--files-from", "-"}, "THIRD.ARJ\nfirst one.zip\n", {"THIRD.ARJ", "first one.zip"}, 0},
        // A list with DOS line ends: the CR is no part of the name.
        {{"--files-from", "-"}, "THIRD.ARJ\r\nfirst one.zip\r\n", {"THIRD.ARJ", "first one.zip"}, 0},
        {{"--files-from", "-"}, "THIRD.ARJ\r", {"THIRD.ARJ"}, 0},
        {{"THIRD.ARJ", "--files-from", "-"}, "first one.zip\n", {"THIRD.ARJ", "first one.zip"}, 0},
        {{"--files-from", "no such list"}, "", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        // Inside sh -c, $0 is the arcscan binary and $1 is the input. printf '%s' pipes the input
        // without adding a line end. -q keeps notes out of the comparison.
        std::string command = "printf '%s' \"$1\" | exec \"$0\" --json -q";
        std::vector<std::string> argv = {"/bin/sh", "-c", "", kArcscan, c.input};
        for (std::size_t i = 0; i < c.arguments.size(); ++i) {
            // Each case argument is quoted so blanks and newlines stay whole. The braces keep
            // positions past nine from reading as $1 followed by a digit.
            command += " \"${" + std::to_string(i + 2) + "}\"";
            argv.push_back(c.arguments[i]);
        }
        // The command is set only after every argument has been appended.
        argv[2] = command;
        if (c.input.find('\0') != std::string::npos) {
            // printf cannot pass a NUL from an argument: the list goes through a file.
            dir.Write("stdin.list", c.input);
            // This drops the printf pipe but keeps the quoted arguments. Standard input comes from
            // the file, which the relative path finds because the run happens in the directory.
            // The now-unused input argument is emptied.
            argv[2] = "exec \"$0\" --json -q" + command.substr(command.find(" \"${"));
            argv[2] += " < stdin.list";
            argv[4] = "";
        }
        // The run goes through the shell rather than Arcscan() so that standard input can be
        // supplied.
        const RunResult result = testing_support::Run(argv, InDir());
        std::vector<std::string> named;
        for (const json& record : ArchiveRecords(result.out)) named.push_back(record["archive"]);
        EXPECT_EQ(named, c.archives) << result.err;
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
    // An unreadable list yields no archive records and exit code 1, as the last case above shows.
    // This is the message it gives.
    const RunResult missing = Arcscan({"--files-from", "no such list"}, InDir());
    EXPECT_EQ(missing.err, "arcscan: no such list: no such file or directory\n");
}

TEST_F(ArcscanCommandTest, UsageHelpAndVersion) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string outStart;
        std::string errStart;
    };
    // Usage errors exit with 2. In "-yp", only the first unknown letter is reported. "--help" wins
    // over a named archive and exits with 0. For --version, only the leading "arcscan 1." is
    // compared.
    const Case cases[] = {
        {{}, 2, "", "arcscan: no archive named\nTry 'arcscan --help'"},
        {{"--json"}, 2, "", "arcscan: no archive named\n"},
        {{"-x", "A.ZIP"}, 2, "", "arcscan: unknown option '-x'\n"},
        {{"--bogus", "A.ZIP"}, 2, "", "arcscan: unknown option '--bogus'\n"},
        {{"A.ZIP", "-p"}, 2, "", "arcscan: option '-p' needs an argument\n"},
        {{"--pattern"}, 2, "", "arcscan: option '--pattern' needs an argument\n"},
        {{"-yp"}, 2, "", "arcscan: unknown option '-y'\n"},
        {{"--json=yes", "A.ZIP"}, 2, "", "arcscan: option '--json' takes no argument\n"},
        {{"-r"}, 2, "", "arcscan: no archive named\n"},
        {{"-0", "A.ZIP"}, 2, "", "arcscan: option '-0' needs --files-from\n"},
        {{"A.ZIP", "--files-from"}, 2, "", "arcscan: option '--files-from' needs an argument\n"},
        {{"--files-from="}, 2, "", "arcscan: option '--files-from' needs a file name\n"},
        {{"-h"}, 0, "Usage: arcscan [OPTIONS] ARCHIVE...\n", ""},
        {{"--help", "A.ZIP"}, 0, "Usage: arcscan [OPTIONS] ARCHIVE...\n", ""},
        {{"--version"}, 0, "arcscan 1.", ""},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcscan(c.arguments, InDir());
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(result.exitCode, c.exitCode) << label;
        // rfind(prefix, 0) == 0 is a starts-with test. An empty prefix always passes it, so the
        // checks below demand empty output in that case.
        EXPECT_EQ(result.out.rfind(c.outStart, 0), 0u) << label << ": " << result.out;
        EXPECT_EQ(result.err.rfind(c.errStart, 0), 0u) << label << ": " << result.err;
        if (c.outStart.empty()) {
            EXPECT_EQ(result.out, "") << label;
        }
        if (c.errStart.empty()) {
            EXPECT_EQ(result.err, "") << label;
        }
    }
}

}  // namespace
