// arcscan's runs over many files: each name that cannot be listed with its
// reason, trees and collections walked and accounted for, lists answered as
// they come, an interrupt, the summary, write errors.
#include "arcscan_command.h"

#include <map>

namespace {

using namespace arcscan_testing;

// Each name that cannot be listed gets its reason in words, on standard
// error and in its archive record; the archives after it are still listed.
TEST_F(ArcscanCommandTest, EachReasonInWordsAndTheRestIsListed) {
    CopyFixture(dir, "ZIPBASIC.ZIP", "GOOD.ZIP");
    CopyFixture(dir, "ARJDIRS.ARJ", "DIRS.ARJ");  // directories only
    const std::string basic = ReadFile(FixturePath("ZIPBASIC.ZIP"));
    dir.Write("CUT.ZIP", basic.substr(0, 300));
    dir.Write("NOTES.TXT", "text");
    dir.Write("BAD.ZIP", "not a zip");
    dir.Write("EMPTY.ARJ", "");
    mkdir((dir.path() + "/DIR.LZH").c_str(), 0755);
    mkfifo((dir.path() + "/FIFO.ARC").c_str(), 0644);  // opened, it would block a reader without O_NONBLOCK
    symlink("/proc/self/mem", (dir.path() + "/MEM.ARC").c_str());
    symlink("LOOP.ZIP", (dir.path() + "/LOOP.ZIP").c_str());
    struct Case {
        std::string name;
        std::string verdict;
        std::string message;  // on standard error; empty: none
        const char* kind;     // in the record; null: none
    };
    const Case cases[] = {
        {"GOOD.ZIP", "complete", "", "zip"},
        {"good", "complete", "", "zip"},
        {"DIRS.ARJ", "complete", "", "arj"},  // the note that no entry matches is left out by -q
        {"MISSING.ZIP", "unreadable", "arcscan: MISSING.ZIP: no such file or directory\n", nullptr},
        {"missing", "unreadable", "arcscan: missing: no such file or directory\n", nullptr},
        {"NODIR/X.ARJ", "unreadable", "arcscan: NODIR/X.ARJ: no such file or directory\n", nullptr},
        {"NOTES.TXT/X.ZIP", "unreadable", "arcscan: NOTES.TXT/X.ZIP: no such file or directory\n", nullptr},
        {"DIR.LZH", "unreadable", "arcscan: DIR.LZH: is a directory\n", nullptr},
        {"FIFO.ARC", "unreadable", "arcscan: FIFO.ARC: not a regular file\n", nullptr},
        {"/dev/null", "unreadable", "arcscan: /dev/null: not a regular file\n", nullptr},
        {"LOOP.ZIP", "unreadable", "arcscan: LOOP.ZIP: too many levels of symbolic links\n", nullptr},
        {"MEM.ARC", "unreadable", "arcscan: MEM.ARC: read error\n", nullptr},
        {"NOTES.TXT", "not an archive", "arcscan: NOTES.TXT: not an archive\n", nullptr},
        {"BAD.ZIP", "not an archive", "arcscan: BAD.ZIP: named like a ZIP archive, but holds none\n", nullptr},
        {"EMPTY.ARJ", "not an archive", "arcscan: EMPTY.ARJ: an empty file, named like an ARJ archive\n", nullptr},
        {"CUT.ZIP", "damaged", "arcscan: CUT.ZIP: damaged at byte ", "zip"},
        {"\x1B[2J.ZIP", "unreadable", "arcscan: \\u001b[2J.ZIP: no such file or directory\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options = InDir();
        options.timeoutSeconds = 10;
        const RunResult result = Arcscan({"--json", "-q", c.name, "GOOD.ZIP"}, options);
        if (c.message.empty() || c.verdict != "damaged") {
            EXPECT_EQ(result.err, c.message);
        } else {
            EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        }
        EXPECT_EQ(result.exitCode, c.verdict == "complete" ? 0 : 1);
        const std::vector<json> records = ArchiveRecords(result.out);
        ASSERT_EQ(records.size(), 2u);
        const json& record = records[0];
        EXPECT_EQ(record["archive"], c.name == "\x1B[2J.ZIP" ? "\x1B[2J.ZIP" : c.name);
        EXPECT_EQ(record["verdict"], c.verdict);
        if (c.kind != nullptr) {
            EXPECT_EQ(record["kind"], c.kind);
        } else {
            EXPECT_TRUE(record.contains("kind"));  // null: written out exactly in ArchiveRecordTest
            EXPECT_FALSE(record["kind"].is_string());
            EXPECT_EQ(record["entries"], 0);
            EXPECT_EQ(record["offset"], 0);
        }
        if (c.verdict == "complete") {
            EXPECT_FALSE(record.contains("problem"));
        } else if (c.verdict != "damaged") {
            // The words after "NAME: " on standard error.
            EXPECT_EQ(record["problem"], c.message.substr(c.message.find(": ", 9) + 2, std::string::npos).substr(
                                             0, c.message.size() - c.message.find(": ", 9) - 3));
            EXPECT_FALSE(record.contains("problem_offset"));
        }
        EXPECT_EQ(records[1]["archive"], "GOOD.ZIP");
        EXPECT_EQ(records[1]["verdict"], "complete");
    }
}

// A file the user may not read. Root reads every file, so as root arcscan
// runs as nobody (in a folder opened to it).
TEST_F(ArcscanCommandTest, AnUnreadableArchiveIsNamedWithItsReason) {
    const std::string locked = CopyFixture(dir, "ZIPBASIC.ZIP", "LOCKED.ZIP");
    CopyFixture(dir, "ZIPBASIC.ZIP", "GOOD.ZIP");
    chmod(locked.c_str(), 0);
    chmod(dir.path().c_str(), 0755);
    RunOptions options = InDir();
    options.unprivileged = true;
    const RunResult result = Arcscan({"--json", "-q", "LOCKED.ZIP", "GOOD.ZIP"}, options);
    if (result.exitCode == kCannotDropPrivileges) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.err, "arcscan: LOCKED.ZIP: permission denied\n");
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> records = ArchiveRecords(result.out);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]["archive"], "LOCKED.ZIP");
    EXPECT_EQ(records[0]["verdict"], "unreadable");
    EXPECT_EQ(records[0]["problem"], "permission denied");
    EXPECT_EQ(records.back()["archive"], "GOOD.ZIP");
    EXPECT_EQ(records.back()["verdict"], "complete");
}

// The kind comes from the content, whatever the name says.
TEST_F(ArcscanCommandTest, TheKindComesFromTheContent) {
    CopyFixture(dir, "LZH0.LZH", "X.ZIP");
    CopyFixture(dir, "ZIPBASIC.ZIP", "GAME.EXE");
    CopyFixture(dir, "JARTOOL.ZIP", "tool.jar");
    CopyFixture(dir, "LZH2.LZH", "amiga.lha");
    CopyFixture(dir, "ARJDOS.ARJ", "DATA.DAT");
    const std::pair<const char*, const char*> cases[] = {
        {"X.ZIP", "lzh"}, {"GAME.EXE", "zip"}, {"tool.jar", "zip"}, {"amiga.lha", "lzh"}, {"DATA.DAT", "arj"}};
    for (const auto& [name, kind] : cases) {
        const RunResult result = Arcscan({"--json", name}, InDir());
        EXPECT_EQ(result.exitCode, 0) << name << ": " << result.err;
        const std::vector<json> records = ArchiveRecords(result.out);
        ASSERT_EQ(records.size(), 1u) << name;
        EXPECT_EQ(records[0]["kind"], kind) << name;
        EXPECT_EQ(records[0]["verdict"], "complete") << name;
        const std::vector<json> entries = JsonLines(result.out);
        ASSERT_FALSE(entries.empty()) << name;
        EXPECT_EQ(entries[0]["kind"], kind) << name;
    }
    const RunResult table = Arcscan({"X.ZIP"}, InDir());
    EXPECT_EQ(table.out.rfind("Archive: X.ZIP (LZH)\n", 0), 0u) << table.out;
}

TEST_F(ArcscanTreeTest, WalksInByteOrderAndSkipsWhatIsNoArchive) {
    RunOptions options = InDir();
    options.timeoutSeconds = 10;
    const RunResult result = Arcscan({"-r", "--json", "tree"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> named;
    std::uint64_t entries = 0;
    for (const json& record : ArchiveRecords(result.out)) {
        named.push_back(record["archive"]);
        EXPECT_EQ(record["verdict"], "complete");
        entries += record["entries"].get<std::uint64_t>();
    }
    EXPECT_EQ(named, archives_);
    for (const json& entry : JsonLines(result.out)) {
        EXPECT_NE(std::find(archives_.begin(), archives_.end(), entry["archive"].get<std::string>()), archives_.end());
    }
    EXPECT_EQ(result.err, "arcscan: 9 files, 5 archives (1 LZH, 2 ZIP, 1 ZOO, 1 ARJ), " + std::to_string(entries) +
                              " entries of 2309 bytes (853 stored); 0 damaged, 0 unreadable, 4 other files skipped\n");

    const RunResult quiet = Arcscan({"-r", "-q", "tree/"}, options);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out.rfind("Archive: tree/B/one.zip (ZIP)\n", 0), 0u) << quiet.out;

    // Without -r a directory is no archive.
    const RunResult flat = Arcscan({"--json", "tree"}, options);
    EXPECT_EQ(flat.err, "arcscan: tree: is a directory\n");
    EXPECT_EQ(flat.exitCode, 1);
}

// Nothing vanishes from a walk: a file named or begun like an archive that
// holds none, a kind the reader does not list, a part of a split archive
// each gets a record and makes the exit status 1; --all gives the other
// files a record too, without failing the run.
TEST_F(ArcscanTreeTest, EveryFileNamedOrBegunLikeAnArchiveIsAccountedFor) {
    for (const char* folder : {"tree/c", "tree/d"}) mkdir((dir.path() + "/" + folder).c_str(), 0755);
    ZipMember part;
    part.name = "A.TXT";
    part.data = "abc";
    dir.Write("tree/c/s.bin", std::string("SIT!", 4) + std::string(30, '\0'));
    // A first local header flipped and the central directory cut off: no
    // ZIP to find (with its directory, it is a damaged ZIP, listed).
    dir.Write("tree/c/flip.zip", "Q" + ReadFile(FixturePath("ZIPBASIC.ZIP")).substr(1, 300));
    dir.Write("tree/c/nothing.arj", "");
    dir.Write("tree/c/P.z01", std::string("PK\x07\x08", 4) + ZipLocalEntry(part));
    dir.Write("tree/c/P.z02", "the middle of a member's data");
    dir.Write("tree/c/V.a01", "not an ARJ volume");
    // Named like kinds the reader does not list, called by their own names.
    dir.Write("tree/c/old.ha", "text");
    dir.Write("tree/c/n.xz", "text");
    dir.Write("tree/c/empty.cab", "");
    dir.Write("tree/c/notes.txt", "text");
    struct Expected {
        std::string archive;
        std::string looksLike;
        std::int64_t volume;
        std::string problem;
    };
    const std::vector<Expected> expected = {
        {"tree/c/P.z01", "zip", 1, "volume 1 of a split ZIP archive, not listed alone"},
        {"tree/c/P.z02", "zip", 2, "volume 2 of a split ZIP archive, not listed alone"},
        {"tree/c/V.a01", "arj", 2, "named as volume 2 of a multi-volume ARJ archive, but holds none"},
        {"tree/c/empty.cab", "cab", 0, "an empty file, named like a CAB archive"},
        {"tree/c/flip.zip", "zip", 0, "named like a ZIP archive, but holds none"},
        {"tree/c/n.xz", "xz", 0, "named like an XZ archive, but holds none"},
        {"tree/c/nothing.arj", "arj", 0, "an empty file, named like an ARJ archive"},
        {"tree/c/old.ha", "ha", 0, "named like an HA archive, but holds none"},
        {"tree/c/s.bin", "stuffit", 0, "a StuffIt archive, not listed"},
    };
    RunOptions options = InDir();
    options.timeoutSeconds = 10;
    const RunResult result = Arcscan({"-r", "--json", "tree/c"}, options);
    EXPECT_EQ(result.exitCode, 1);
    const std::vector<json> records = ArchiveRecords(result.out);
    ASSERT_EQ(records.size(), expected.size()) << result.out;
    std::string messages;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json& record = records[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.archive);
        EXPECT_EQ(record["archive"], e.archive);
        EXPECT_TRUE(record["kind"].is_null());
        EXPECT_EQ(record["looks_like"], e.looksLike);
        EXPECT_EQ(record.contains("volume") ? record["volume"].get<std::int64_t>() : 0, e.volume);
        EXPECT_EQ(record["verdict"], "not an archive");
        EXPECT_EQ(record["problem"], e.problem);
        messages += "arcscan: " + e.archive + ": " + e.problem + "\n";
    }
    EXPECT_EQ(result.err, messages + "arcscan: 10 files, 0 archives, 0 entries of 0 bytes (0 stored); 0 damaged, "
                                     "0 unreadable, 9 not archives, 1 other file skipped\n");

    // --all: the text file too, with no kind and no failure of its own.
    dir.Write("tree/d/notes.txt", "text");
    dir.Write("tree/d/empty", "");
    SetTime("tree/d/notes.txt");
    SetTime("tree/d/empty");
    const RunResult all = Arcscan({"-r", "--all", "--json", "tree/d"}, options);
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.err, "arcscan: 2 files, 0 archives, 0 entries of 0 bytes (0 stored); 0 damaged, 0 unreadable, "
                       "2 other files given records\n");
    EXPECT_EQ(all.out,
              "{\"type\":\"archive\",\"archive\":\"tree/d/empty\",\"kind\":null,\"offset\":0,\"entries\":0,"
              "\"size\":0,\"mtime\":1710498030,\"verdict\":\"not an archive\",\"problem\":\"an empty file\"}\n"
              "{\"type\":\"archive\",\"archive\":\"tree/d/notes.txt\",\"kind\":null,\"offset\":0,\"entries\":0,"
              "\"size\":4,\"mtime\":1710498030,\"verdict\":\"not an archive\",\"problem\":\"not an archive\"}\n"
              "{\"type\":\"summary\",\"files\":2,\"archives\":0,\"kinds\":{},\"verdicts\":{\"complete\":0,"
              "\"damaged\":0,\"not an archive\":2,\"unreadable\":0},\"looks_like\":{},\"entries\":0,\"listed\":0,"
              "\"original_size\":0,\"stored_size\":0,\"parts\":0,\"other_files\":2}\n");
}

// The collection in tests/fixtures/collection (made by make_collection.sh),
// walked as a keeper walks one: every file accounted for, volumes marked,
// records that join, totals and fixity, held record by record to what
// collection.jsonl and collection.err say (written out once, checked by
// hand). Every file's time is set, and a copy of names/CUT.ZIP is given a
// name that is not UTF-8, as make_collection.sh --expected does.
TEST_F(ArcscanCommandTest, TheCollectionIsAccountedForFileByFile) {
    const std::string source = std::string(FIXTURES_DIR) + "/collection";
    std::filesystem::copy(source, dir.path() + "/collection", std::filesystem::copy_options::recursive);
    CopyFixture(dir, "collection/names/CUT.ZIP", "collection/names/caf\xE9.zip");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() + "/collection")) {
        SetTime(entry.path().string().substr(dir.path().size() + 1));
    }
    SetTime("collection");
    RunOptions options = InDir();
    options.environment = {"TZ=UTC"};
    const RunResult result = Arcscan({"-r", "--json", "--hash", "collection"}, options);
    EXPECT_EQ(result.exitCode, 1);
    const std::string expected = ReadFile(FixturePath("collection.jsonl"));
    // Line by line, so that a difference names its record.
    std::vector<std::string> lines, expectedLines;
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(result.out.substr(start, end - start));
    }
    for (std::size_t start = 0, end; (end = expected.find('\n', start)) != std::string::npos; start = end + 1) {
        expectedLines.push_back(expected.substr(start, end - start));
    }
    EXPECT_EQ(lines.size(), expectedLines.size());
    for (std::size_t i = 0; i < std::min(lines.size(), expectedLines.size()); ++i) EXPECT_EQ(lines[i], expectedLines[i]);
    EXPECT_EQ(result.err, ReadFile(FixturePath("collection.err")));
    Records(result.out);  // every line parses

    // -p on paths: the FILE_ID.DIZ in a folder, in either case of the pattern.
    const RunResult diz = Arcscan({"-r", "--json", "-q", "-p", "file_id.diz", "collection"}, options);
    std::vector<std::string> found;
    for (const json& entry : JsonLines(diz.out)) found.push_back(entry["archive"].get<std::string>() + ": " + entry["name"].get<std::string>());
    // (FLIP.ZIP's from its central directory: its first local header is damaged.)
    EXPECT_EQ(found, (std::vector<std::string>{"collection/dates/BADDATE.ZIP: pkg12/FILE_ID.DIZ",
                                               "collection/other/FLIP.ZIP: pkg12/FILE_ID.DIZ",
                                               "collection/zip/GAMES.ZIP: pkg12/FILE_ID.DIZ"}));
    // --all: the text file too.
    const RunResult all = Arcscan({"-r", "--json", "-q", "--all", "collection/other"}, options);
    std::vector<std::string> archives;
    for (const json& record : ArchiveRecords(all.out)) archives.push_back(record["archive"]);
    EXPECT_NE(std::find(archives.begin(), archives.end(), "collection/other/notes.txt"), archives.end());
    EXPECT_EQ(archives.size(), 6u);
    // --print on a split ZIP's last part: its members are named from the
    // central directory, the data of those in earlier parts is not printed
    // from this part alone, and the part is no damaged ZIP.
    const RunResult print = Arcscan({"--print", "README.TXT", "collection/split/SPLIT.zip"}, options);
    EXPECT_EQ(print.exitCode, 1);
    EXPECT_EQ(print.out, "");
    EXPECT_EQ(print.err,
              "arcscan: collection/split/SPLIT.zip: entry README.TXT: the member's data lies in volume 1 of the split archive\n");
}

// Damage and an unreadable folder are reported; the walk goes on past them.
TEST_F(ArcscanTreeTest, DamageAndUnreadableFoldersAreReportedAndTheWalkGoesOn) {
    const std::string basic = ReadFile(FixturePath("ZIPBASIC.ZIP"));
    dir.Write("tree/a/cut.zip", basic.substr(0, 300));
    mkdir((dir.path() + "/tree/a/locked").c_str(), 0755);
    CopyFixture(dir, "ZIPBASIC.ZIP", "tree/a/locked/hidden.zip");
    chmod((dir.path() + "/tree/a/locked").c_str(), 0);
    chmod(dir.path().c_str(), 0755);
    RunOptions options = InDir();
    options.unprivileged = true;
    options.timeoutSeconds = 10;
    const RunResult result = Arcscan({"-r", "--json", "tree"}, options);
    chmod((dir.path() + "/tree/a/locked").c_str(), 0755);
    if (result.exitCode == kCannotDropPrivileges) GTEST_SKIP() << result.err;
    EXPECT_EQ(result.exitCode, 1);
    std::vector<std::pair<std::string, std::string>> verdicts;
    for (const json& record : ArchiveRecords(result.out)) verdicts.emplace_back(record["archive"], record["verdict"]);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tree/B/one.zip", "complete"},  {"tree/Z.ZOO", "complete"},      {"tree/a/cut.zip", "damaged"},
        {"tree/a/deep/three", "complete"}, {"tree/a/link.zip", "complete"}, {"tree/a/locked", "unreadable"},
        {"tree/a/two.LZH", "complete"},
    };
    EXPECT_EQ(verdicts, expected);
    EXPECT_NE(result.err.find("arcscan: tree/a/cut.zip: damaged at byte "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("arcscan: tree/a/locked: permission denied\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" 1 damaged, 1 unreadable, 4 other files skipped\n"), std::string::npos) << result.err;
}

// Streaming: an archive's records reach the output before the next name
// of a list is read, so that a list typed or piped slowly is answered as it
// goes; an archive read from standard input, spooled where it is a pipe.
TEST_F(ArcscanCommandTest, ListsAreAnsweredAsTheyComeAndStandardInputIsAnArchive) {
    CopyFixture(dir, "SAMPLE.ZIP", "SAMPLE.ZIP");
    CopyFixture(dir, "LZH0.LZH", "LZH0.LZH");
    RunOptions options = InDir();
    options.timeoutSeconds = 15;
    // The second name is given only once the first archive's record is out
    // (or, if it never comes, after 5 seconds, which the test then sees).
    const std::string script =
        "(echo SAMPLE.ZIP; i=0; while ! grep -q '\"type\":\"archive\"' out.txt 2>/dev/null; do"
        "   i=$((i+1)); if [ $i -gt 100 ]; then echo late > late.txt; break; fi; sleep 0.05; done;"
        " echo LZH0.LZH) | \"$0\" --json -q --files-from - > out.txt; echo $? > status.txt";
    testing_support::Run({"/bin/sh", "-c", script, kArcscan}, options);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/late.txt")) << "the records waited for the next name";
    std::vector<std::string> archives;
    for (const json& record : ArchiveRecords(ReadFile(dir.path() + "/out.txt"))) archives.push_back(record["archive"]);
    EXPECT_EQ(archives, (std::vector<std::string>{"SAMPLE.ZIP", "LZH0.LZH"}));
    EXPECT_EQ(ReadFile(dir.path() + "/status.txt"), "0\n");

    // "-": from a pipe (read into memory first: no modification time), and
    // from a file redirected to standard input.
    for (const std::string& feed : {std::string("cat SAMPLE.ZIP | "), std::string("")}) {
        const std::string command = feed + "exec \"$0\" --json -" + (feed.empty() ? " < SAMPLE.ZIP" : "");
        const RunResult result = testing_support::Run({"/bin/sh", "-c", command, kArcscan}, InDir());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(JsonLines(result.out).size(), 7u);
        const std::vector<json> records = ArchiveRecords(result.out);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["archive"], "-");
        EXPECT_EQ(records[0]["verdict"], "complete");
        EXPECT_EQ(records[0]["size"], 998);
        EXPECT_EQ(records[0].contains("mtime"), feed.empty()) << feed;
    }
    const RunResult text = testing_support::Run({"/bin/sh", "-c", "echo text | exec \"$0\" -", kArcscan}, InDir());
    EXPECT_EQ(text.err, "arcscan: -: not an archive\n");
    EXPECT_EQ(text.exitCode, 1);
    const RunResult both = Arcscan({"--files-from", "-", "-"}, InDir());
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.err.rfind("arcscan: standard input cannot hold both the list of names and an archive\n", 0), 0u);
}

// An archive piped to "-" is examined from the bytes read, as the file is
// (no temporary file): the same records, but for the name and the file's
// modification time, with --test and --hash, whatever its kind; a file that
// holds no archive is described as the file is.
TEST_F(ArcscanCommandTest, APipedArchiveHasTheFilesRecords) {
    dir.Write("junk-in", std::string("PK\x03\x04", 4) + std::string(60, 'x'));
    const auto withoutFileName = [](const json& record) {
        std::map<std::string, json> members = record.items();
        members.erase("archive");
        members.erase("mtime");
        return members;
    };
    for (const std::string fixture : {"SAMPLE.ZIP", "LZH1UNIX.LZH", "ARCBASIC.ARC", "ARJDIRS.ARJ", "ZOODEL.ZOO",
                                      "rar/gen_rar4_names.rar", "bbs/license1.ace", "bbs/asc.ha", "library/LIBTAR.TGZ",
                                      "ZIPCUTDATA.ZIP", "nested/NESTED.ZIP", "junk-in"}) {
        const std::string name = fixture == "junk-in" ? fixture : "sample-in";
        if (name != fixture) CopyFixture(dir, fixture, name);
        const RunResult fromFile = Arcscan({"--json", "--test", "--hash", "--nested", name}, InDir());
        const RunResult fromPipe = testing_support::Run(
            {"/bin/sh", "-c", "cat \"$1\" | exec \"$0\" --json --test --hash --nested -", kArcscan, name}, InDir());
        EXPECT_EQ(fromPipe.exitCode, fromFile.exitCode) << fixture << fromPipe.err;
        std::string errors = fromFile.err;
        const std::string named = "arcscan: " + name;
        for (std::size_t at = errors.find(named); at != std::string::npos; at = errors.find(named, at)) {
            errors.replace(at, named.size(), "arcscan: -");
        }
        EXPECT_EQ(fromPipe.err, errors) << fixture;
        const std::vector<json> fileRecords = Records(fromFile.out);
        const std::vector<json> pipeRecords = Records(fromPipe.out);
        ASSERT_EQ(pipeRecords.size(), fileRecords.size()) << fixture;
        ASSERT_FALSE(pipeRecords.empty()) << fixture;
        for (std::size_t i = 0; i < fileRecords.size(); ++i) {
            EXPECT_EQ(pipeRecords[i]["archive"], "-") << fixture;
            EXPECT_FALSE(pipeRecords[i].contains("mtime")) << fixture;
            EXPECT_EQ(withoutFileName(pipeRecords[i]), withoutFileName(fileRecords[i])) << fixture << " record " << i;
        }
    }
}

// SIGINT: the archive in hand is finished, record by record, and nothing
// after it is listed; standard error says so and the exit status is 130.
TEST_F(ArcscanCommandTest, AnInterruptFinishesTheArchiveInHandAndStops) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back("MEMBER" + std::to_string(i) + ".TXT");
    dir.Write("BIG.ZIP", WholeZipOf(names));
    CopyFixture(dir, "SAMPLE.ZIP", "SAMPLE.ZIP");
    dir.Write("list.txt", "BIG.ZIP\nSAMPLE.ZIP\n");
    const std::string out = InterruptedInAWrite("--json", InDir());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::vector<json> records = Records(out);  // every line whole
    EXPECT_EQ(JsonLines(out).size(), names.size());
    const std::vector<json> archives = ArchiveRecords(out);
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0]["archive"], "BIG.ZIP");
    EXPECT_EQ(records.back()["type"], "archive");  // no summary for a run cut short
    EXPECT_EQ(ReadFile(dir.path() + "/err.txt"), "arcscan: interrupted\n");
    EXPECT_EQ(ReadFile(dir.path() + "/status.txt"), "130\n");
}

// The summary after a run over more than one file, none after one; -q
// leaves it out, and the notes, but never a problem.
TEST_F(ArcscanCommandTest, SummaryAfterMoreThanOneFile) {
    CopyFixture(dir, "ZIPBASIC.ZIP", "A.ZIP");
    CopyFixture(dir, "LZH0.LZH", "B.LZH");
    dir.Write("C.TXT", "text");
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
        int exitCode;
    };
    const Case cases[] = {
        {{"A.ZIP"}, "", 0},
        {{"A.ZIP", "B.LZH"},
         "arcscan: 2 files, 2 archives (1 LZH, 1 ZIP), 7 entries of 1120 bytes (398 stored); 0 damaged, 0 unreadable, "
         "0 other files skipped\n",
         0},
        {{"-q", "A.ZIP", "B.LZH"}, "", 0},
        {{"A.ZIP", "C.TXT", "D.ZIP"},
         "arcscan: C.TXT: not an archive\narcscan: D.ZIP: no such file or directory\n"
         "arcscan: 3 files, 1 archive (1 ZIP), 4 entries of 680 bytes (307 stored); 0 damaged, 1 unreadable, "
         "1 not an archive, 0 other files skipped\n",
         1},
        {{"--quiet", "A.ZIP", "C.TXT"}, "arcscan: C.TXT: not an archive\n", 1},
        {{"-p", "*.NONE", "A.ZIP", "B.LZH"},
         "arcscan: A.ZIP: no entry matches *.NONE\narcscan: B.LZH: no entry matches *.NONE\n"
         "arcscan: 2 files, 2 archives (1 LZH, 1 ZIP), 7 entries, 0 listed of 0 bytes (0 stored); 0 damaged, "
         "0 unreadable, "
         "0 other files skipped\n",
         0},
    };
    for (const Case& c : cases) {
        const RunResult result = Arcscan(c.arguments, InDir());
        EXPECT_EQ(result.err, c.err) << c.arguments[0];
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0];
    }
}

TEST_F(ArcscanCommandTest, WriteErrorsAreReportedAndAClosedPipeEndsQuietly) {
    dir.Write("T.ZIP", WholeZipOf({"A.TXT"}));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"T.ZIP"}, {"--json", "T.ZIP"}, {"--help"}}) {
        RunOptions options = InDir();
        options.stdoutPath = "/dev/full";
        const RunResult result = Arcscan(arguments, options);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_EQ(result.err, "arcscan: write error: No space left on device\n") << arguments[0];
    }

    // Far more than a pipe holds, read by a consumer that stops at once.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("F" + std::to_string(i) + ".TXT");
    dir.Write("MANY.ZIP", WholeZipOf(names));
    const RunResult result = testing_support::Run({"/bin/bash", "-c", "'" + kArcscan + "' --json MANY.ZIP | head -c 10 >/dev/null; "
                                                       "echo ${PIPESTATUS[0]}"},
                                 InDir());
    EXPECT_EQ(result.out, "141\n");  // ended by SIGPIPE
    EXPECT_EQ(result.err, "");
}

}  // namespace
