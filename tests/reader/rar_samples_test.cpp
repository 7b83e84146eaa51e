// RAR archives as a caller sees them: recognised by content, walked by
// OpenArchiveAt, every entry described, and the verdict. The real archives
// in fixtures/rar (from another project's test suite, written by RAR 3, 4
// and 5) and the generator's edge cases (gen_rar.py). The expected values
// are those 7z l -slt, bsdtar -tv and lsar -L give, except where the
// fixtures README says why they differ (DOS times without RAR 3's extended
// time record, each volume's own sizes).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"

namespace {

using testing_support::FixturePath;

// An entry in one line: name|original|stored|time|method|crc|flags, the
// time in UTC for a Unix time, as stored for DOS words (with the second
// RAR 3's extended time adds); flags: d directory,
// e encrypted, < continued from the previous volume, > into the next.
std::string EntryLine(const archives::EntryInfo& info) {
    // The time column stays "-" when the entry carries neither a DOS nor a Unix time, as for
    // gen_rar5_no_time's untimed.txt; 32 bytes hold the 19 characters of "YYYY-MM-DD HH:MM:SS" and
    // its terminator.
    char time[32] = "-";
    if (info.timeKind == archives::EntryTimeKind::kDos) {
        // DOS words pack the year less 1980 in date bits 9-15, month in 5-8 and day in 0-4, and
        // hours in time bits 11-15, minutes in 5-10 and seconds halved in 0-4. The halved seconds
        // are doubled, then dosSecondAdded adds the odd second RAR 3's extended time record
        // supplies: a field of 23 with one added prints 47.
        std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", (info.dosDate >> 9) + 1980,
                      info.dosDate >> 5 & 15, info.dosDate & 31, info.dosTime >> 11, info.dosTime >> 5 & 63,
                      (info.dosTime & 31) * 2 + info.dosSecondAdded);
    } else if (info.timeKind == archives::EntryTimeKind::kUnix) {
        // Unix times are broken down in UTC with gmtime_r, so the expected strings in kSamples do
        // not depend on the machine's time zone.
        const std::time_t seconds = static_cast<std::time_t>(info.unixTime);
        std::tm broken{};
        gmtime_r(&seconds, &broken);
        std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &broken);
    }
    char crc[16];
    // Eight zero-padded lowercase hex digits, so an entry with no check value prints "00000000",
    // as every directory line expects.
    std::snprintf(crc, sizeof crc, "%08x", info.checkValue);
    // Flags are appended in the fixed order d, e, <, >, so an entry continued from one volume into
    // the next reads "<>", as in the part2 samples.
    std::string flags;
    if (info.isDirectory) flags += 'd';
    if (info.isEncrypted) flags += 'e';
    if (info.splitBefore) flags += '<';
    if (info.splitAfter) flags += '>';
    // Fields joined in the order of the kSamples strings: path, original size, stored size, time,
    // method, check value, flags.
    return info.path + "|" + std::to_string(info.originalSize) + "|" + std::to_string(info.storedSize) + "|" + time +
           "|" + info.method + "|" + crc + "|" + flags;
}

// The expected view of one fixture under fixtures/rar.
struct Sample {
    const char* file;
    // Where IdentifyArchive should find the archive: 0 for plain archives, the length of the
    // executable stub for the .exe samples (98816, 316928).
    std::int64_t offset;
    // Lines as EntryLine writes them, in walk order; empty means the entries go unchecked unless
    // the verdict is kUnreadable.
    std::vector<std::string> entries;
    archives::Verdict verdict;
    // 0 for a single archive, 1 and 2 for the first and second volume of a set.
    std::int64_t volume;
    const char* problem;  // "" when complete
};

// Lets the parameterised test name a failing sample by its file instead of dumping the struct's
// bytes.
void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.file; }

using archives::Verdict;

// Drives both RarSampleTest and CutCopiesAreNotComplete, which reuses every complete sample at
// offset 0.
const Sample kSamples[] = {
    // Real archives.
    {"read_format_rar.rar", 0,
     {"test.txt|20|20|2011-06-26 14:53:46|stored|bec8a242|", "testlink|8|8|2011-06-24 09:38:34|stored|b6c9447b|",
      "testdir/test.txt|20|20|2011-06-26 14:59:07|stored|bec8a242|",
      "testdir|0|0|2011-06-26 14:59:07|stored|00000000|d", "testemptydir|0|0|2011-06-21 21:28:59|stored|00000000|d"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar_unicode.rar", 0,
     {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt|0|0|2011-07-01 13:09:05|stored|00000000|",
      "表だよ/漢字長いファイル名long-filename-in-漢字.txt|5|5|2011-03-20 10:37:44|stored|426f9ddc|",
      "表だよ/新しいフォルダ|0|0|2011-07-01 13:09:05|stored|00000000|d",
      "表だよ|0|0|2011-07-01 13:08:31|stored|00000000|d", "表だよ/ファイル|54|54|2011-08-11 10:34:48|stored|5dfb8225|",
      "abcdefghijklmnopqrsテスト.txt|16|15|2012-03-07 16:38:58|normal|15b6d005|"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar_windows.rar", 0,
     {"testdir/test.txt|16|16|2011-08-18 12:11:24|stored|97d612f1|", "test.txt|16|16|2011-08-18 12:11:24|stored|97d612f1|",
      "testshortcut.lnk|441|441|2011-08-18 12:14:15|stored|5b5cd737|",
      "testdir|0|0|2011-08-18 12:11:43|stored|00000000|d", "testemptydir|0|0|2011-08-18 12:11:51|stored|00000000|d"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar_subblock.rar", 0, {"test.txt|20|20|2011-06-26 14:53:46|stored|bec8a242|"}, Verdict::kComplete, 0,
     ""},
    {"read_format_rar_noeof.rar", 0, {"test.txt|20|20|2011-06-26 14:53:46|stored|bec8a242|"}, Verdict::kComplete, 0,
     ""},
    {"read_format_rar_encryption_header.rar", 0, {}, Verdict::kUnreadable, 0, "headers are encrypted"},
    {"read_format_rar4_encrypted.rar", 0,
     {"a.txt|18|18|2024-03-22 10:59:09|stored|ee5a6e55|", "b.txt|18|32|2024-03-22 10:59:14|normal|a9fa1485|e",
      "c.txt|18|18|2024-03-22 10:59:28|stored|949a3d35|", "d.txt|18|32|2024-03-22 12:34:27|normal|26bae125|e"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar_compress_normal.rar", 0,
     {"LibarchiveAddingTest.html|20111|7091|2011-06-26 22:25:45|normal|5e05a663|",
      "testlink|25|25|2011-07-13 21:04:50|stored|11fcd3f1|", "testdir/test.txt|20|30|2011-06-26 14:59:07|normal|bec8a242|",
      "testdir/LibarchiveAddingTest.html|20111|7091|2011-06-26 22:25:45|normal|5e05a663|",
      "testdir|0|0|2011-07-13 21:03:37|stored|00000000|d", "testemptydir|0|0|2011-06-21 21:28:59|stored|00000000|d"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar_sfx.exe", 98816,
     {"test.txt|16|16|2011-08-18 12:11:24|stored|97d612f1|", "testshortcut.lnk|441|327|2011-08-18 12:14:15|normal|5b5cd737|",
      "testdir/test.txt|16|16|2011-08-18 12:11:24|stored|97d612f1|", "testdir|0|0|2011-08-18 12:11:43|stored|00000000|d",
      "testemptydir|0|0|2011-08-18 12:11:51|stored|00000000|d"},
     Verdict::kComplete, 0, ""},
    {"rar_multivolume_single_file.part1.rar", 0,
     {"LibarchiveAddingTest.html|20111|6893|2012-01-01 12:31:39|stored|05bcca90|>"}, Verdict::kComplete, 1, ""},
    {"rar_multivolume_single_file.part2.rar", 0,
     {"LibarchiveAddingTest.html|20111|6893|2012-01-01 12:31:39|stored|154e9438|<>"}, Verdict::kComplete, 2, ""},
    {"read_format_rar5_stored.rar", 0, {"helloworld.txt|29|29|2018-09-26 04:43:42|stored|95a043b4|"}, Verdict::kComplete, 0,
     ""},
    {"read_format_rar5_multiple_files.rar", 0,
     {"test1.bin|4096|356|2018-09-27 04:41:11|best|7e13b2c6|", "test2.bin|4096|356|2018-09-27 04:41:30|best|f166afcb|",
      "test3.bin|4096|368|2018-09-27 04:41:34|best|9fb123d9|", "test4.bin|4096|368|2018-09-27 04:41:37|best|10c43ed4|"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar5_unicode.rar", 0,
     {"👋🌎.txt|13|13|2023-09-20 18:43:24|stored|ebe6c6e6|", "Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt|13|0|2023-09-20 18:43:24|stored|00000000|",
      "𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt|0|0|2023-09-20 20:54:16|stored|00000000|"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar5_win32.rar", 0,
     {"testdir|0|0|2019-05-03 08:33:02|stored|00000000|d", "test.bin|1200|361|2018-10-02 05:05:15|normal|7cca70cd|",
      "test1.bin|4096|363|2018-10-02 05:05:13|normal|7e13b2c6|", "test2.bin|4096|363|2018-10-02 05:05:14|normal|f166afcb|",
      "test3.bin|4096|375|2018-10-02 05:05:14|normal|9fb123d9|", "test4.bin|4096|375|2018-10-02 05:05:14|normal|10c43ed4|",
      "test5.bin|4096|384|2018-10-02 05:05:15|normal|b9d155f2|", "test6.bin|4096|384|2018-10-02 05:05:15|normal|36a448ff|"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar5_symlink.rar", 0,
     {"file.txt|5|5|2019-04-17 20:31:52|stored|7d931721|", "symlink.txt|8|0|2019-04-17 20:32:23|stored|00000000|",
      "dirlink|3|0|2019-04-17 21:10:33|stored|00000000|", "dir|0|0|2019-04-17 21:10:30|stored|00000000|d"},
     Verdict::kComplete, 0, ""},
    {"read_format_rar5_encrypted_filenames.rar", 0, {}, Verdict::kUnreadable, 0, "headers are encrypted"},
    {"read_format_rar5_sfx.exe", 316928, {"test.txt.txt|3|3|2021-10-04 08:53:33|stored|884863d2|"}, Verdict::kComplete,
     0, ""},
    {"read_format_rar5_multiarchive.part01.rar", 0,
     {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test|144608|15106|2018-09-26 04:01:44|best|9505496a|>"},
     Verdict::kComplete, 1, ""},
    {"read_format_rar5_multiarchive.part02.rar", 0,
     {"home/antek/temp/build/unrar5/libarchive/bin/bsdcat_test|144608|15105|2018-09-26 04:01:44|best|32c1375d|<>"},
     Verdict::kComplete, 2, ""},

    // The generator's edge cases.
    {"gen_rar4_names.rar", 0, {}, Verdict::kComplete, 0, ""},  // names checked apart, below
    {"gen_rar5_names.rar", 0, {}, Verdict::kComplete, 0, ""},
    {"gen_rar4_empty_name.rar", 0, {"after.txt|1|1|2024-03-15 10:20:30|stored|62d277af|"}, Verdict::kComplete, 0, ""},
    {"gen_rar5_empty_name.rar", 0, {"after.txt|1|1|2024-03-15 10:20:30|stored|62d277af|"}, Verdict::kComplete, 0, ""},
    {"gen_rar4_huge.rar", 0,
     {"small.txt|5|5|2024-03-15 10:20:30|stored|3610a686|", "huge.bin|5368709120|5368709120|2024-03-15 10:20:30|stored|12345678|"},
     Verdict::kDamaged, 0, "truncated: entry huge.bin needs 5368709120 bytes more"},
    {"gen_rar5_huge.rar", 0,
     {"small.txt|5|5|2024-03-15 10:20:30|stored|3610a686|", "huge.bin|5368709120|5368709120|2024-03-15 10:20:30|stored|12345678|"},
     Verdict::kDamaged, 0, "truncated: entry huge.bin needs 5368709120 bytes more"},
    {"gen_rar4_unicode.rar", 0,
     {"Grüße.txt|11|11|2024-03-15 10:20:30|stored|85d793a7|", "日本語/テスト.txt|23|23|2024-03-15 10:20:30|stored|dc4c3bff|",
      "Ελληνικά/αρχείο.txt|33|33|2024-03-15 10:20:30|stored|2b4a8e95|", "emoji 😀.txt|14|14|2024-03-15 10:20:30|stored|d207da06|"},
     Verdict::kComplete, 0, ""},
    // RAR 5 names are UTF-8 with "/": a "\" is a character of the name.
    {"gen_rar5_unicode.rar", 0,
     {"Grüße.txt|1|1|2024-03-15 10:20:30|stored|f26d6a3e|", "日本語/テスト.txt|1|1|2024-03-15 10:20:30|stored|f26d6a3e|",
      "Ελληνικά\\αρχείο.txt|1|1|2024-03-15 10:20:30|stored|f26d6a3e|", "emoji 😀.txt|1|1|2024-03-15 10:20:30|stored|f26d6a3e|"},
     Verdict::kComplete, 0, ""},
    // Damage is found at the header whose CRC fails; the walk lists on.
    {"gen_rar4_badcrc.rar", 0,
     {"one.txt|5|5|2024-03-15 10:20:30|stored|9271ee57|", "two.txt|6|6|2024-03-15 10:20:30|stored|b61f1196|",
      "three.txt|5|5|2024-03-15 10:20:30|stored|24322064|"},
     Verdict::kDamaged, 0, "header CRC error"},
    {"gen_rar5_badcrc.rar", 0,
     {"one.txt|5|5|2024-03-15 10:20:30|stored|9271ee57|", "two.txt|6|6|2024-03-15 10:20:30|stored|b61f1169|",
      "three.txt|5|5|2024-03-15 10:20:30|stored|24322064|"},
     Verdict::kDamaged, 0, "header CRC error"},
    // RAR 2.x: no end block; a DOS name in code page 437 (90h: É).
    {"gen_rar2_dos.rar", 0,
     {"DOCS|0|0|2024-03-15 10:20:30|stored|00000000|d", "DOCS/R\x90SUM\x90.TXT|4|4|2024-03-15 10:20:30|stored|95afed9e|",
      "README.TXT|10|10|2024-03-15 10:20:30|stored|26797f79|"},
     Verdict::kComplete, 0, ""},
    // RAR 5 stores a time only when asked to: an entry without one has none
    // (7z shows an empty time, lsar none).
    {"gen_rar5_no_time.rar", 0,
     {"timed.txt|1|1|2024-03-15 10:20:30|stored|856a5aa8|", "untimed.txt|1|1|-|stored|f26d6a3e|"},
     Verdict::kComplete, 0, ""},
    {"gen_rar4_volume1.rar", 0, {"split.txt|17|4|2024-03-15 10:20:30|stored|f1194569|>"}, Verdict::kComplete, 1, ""},
    {"gen_rar4_volume2.rar", 0, {"split.txt|17|13|2024-03-15 10:20:30|stored|27e59f1a|<"}, Verdict::kComplete, 2, ""},
    {"gen_rar5_volume1.rar", 0, {"split.txt|17|4|2024-03-15 10:20:30|stored|f1194569|>"}, Verdict::kComplete, 1, ""},
    {"gen_rar5_volume2.rar", 0, {"split.txt|17|13|2024-03-15 10:20:30|stored|27e59f1a|<"}, Verdict::kComplete, 2, ""},
};

// The outcome of one identify-and-walk pass.
struct Walked {
    // kind and offset start as KindNone and -1, so a file that is not recognised fails the kind
    // and offset checks instead of passing on defaults.
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = -1;
    std::vector<std::string> entries;
    // Raw paths beside the formatted lines, for the names test, which compares paths alone.
    std::vector<std::string> paths;
    archives::ArchiveVerdict verdict;
};

// Identifies the file, opens the archive at the kind and offset found with the pattern "*.*",
// collects one line per entry until FindNextEntry reports a status other than ok, then reads the
// verdict for the whole walk before closing.
Walked IdentifyAndWalk(const std::string& path) {
    Walked walked;
    // Starts as unusable so nothing is walked unless IdentifyArchive reports ok.
    std::int16_t status = archives::kStatusUnusable;
    archives::IdentifyArchive(path, walked.kind, walked.offset, status);
    // On failure the walk has no entries and the verdict keeps its default value.
    if (status != archives::kStatusOk) return walked;
    archives::OpenArchiveAt(path, walked.kind, walked.offset, "*.*", status);
    // One EntryInfo is reused; GetEntryInfo refills it for each entry.
    archives::EntryInfo info;
    while (status == archives::kStatusOk) {
        archives::GetEntryInfo(info);
        walked.entries.push_back(EntryLine(info));
        walked.paths.push_back(info.path);
        archives::FindNextEntry(status);
    }
    // The verdict is taken after the last entry, so it covers everything the walk passed over,
    // including damage found past the last listed entry.
    archives::GetArchiveVerdict(walked.verdict);
    archives::CloseArchive();
    return walked;
}

class RarSampleTest : public ::testing::TestWithParam<Sample> {};

// Checks the kind, offset, entry lines, verdict, volume and problem text against the sample, and
// that the verdict's entry count equals the lines the walk produced.
TEST_P(RarSampleTest, IdentifiedWalkedAndJudged) {
    const Sample& sample = GetParam();
    const Walked walked = IdentifyAndWalk(FixturePath(std::string("rar/") + sample.file));
    EXPECT_EQ(walked.kind, archives::KindRar);
    EXPECT_EQ(walked.offset, sample.offset);
    // The names fixtures list no entries here, since their long paths are checked apart, yet they
    // do have entries; an unreadable sample must yield an empty list.
    if (!sample.entries.empty() || sample.verdict == Verdict::kUnreadable) {
        EXPECT_EQ(walked.entries, sample.entries);
    }
    EXPECT_EQ(walked.verdict.verdict, sample.verdict);
    EXPECT_EQ(walked.verdict.volume, sample.volume);
    EXPECT_EQ(walked.verdict.problem, sample.problem);
    EXPECT_EQ(walked.verdict.entries, walked.entries.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RarSampleTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "read_format_rar.rar" becomes "read_format_rar_rar"; the fixture
                             // names stay distinct after this mapping.
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Names of 1 to 1000 bytes, whole, in both generations: paths of 9-byte
// directories "dNNNNNNN/" and then "f"s, cut to the length.
TEST(RarSampleNamesTest, EveryLengthWhole) {
    // Lengths on each side of 128 and 256, plus the smallest and a long one.
    const std::size_t lengths[] = {1, 127, 128, 129, 255, 256, 1000};
    std::vector<std::string> expected;
    for (const std::size_t length : lengths) {
        std::string path;
        // length / 9 whole directory parts come first: for 20, two parts "d0000000/d0000001/" (18
        // bytes), then the f's, cut to 20 gives "d0000000/d0000001/ff"; for 1 there is no part,
        // only "f".
        for (std::size_t i = 0; i < length / 9; ++i) {
            char part[32];
            // "d", seven zero-padded digits and "/" make the 9 bytes the division counts on.
            std::snprintf(part, sizeof part, "d%07zu/", i);
            path += part;
        }
        // Appending length f's guarantees at least length bytes before the cut, whatever the
        // directory parts contribute.
        path += std::string(length, 'f');
        expected.push_back(path.substr(0, length));
    }
    // Both generations must give the same paths in the same order as lengths.
    for (const char* file : {"gen_rar4_names.rar", "gen_rar5_names.rar"}) {
        SCOPED_TRACE(file);
        const Walked walked = IdentifyAndWalk(FixturePath(std::string("rar/") + file));
        EXPECT_EQ(walked.paths, expected);
    }
}

// A copy of every intact archive cut in the middle (inside a header or a
// member's data) is damaged: never complete.
TEST(RarSampleDamageTest, CutCopiesAreNotComplete) {
    for (const Sample& sample : kSamples) {
        // Only samples that walk complete from offset 0 are cut; those already damaged or
        // unreadable, and the self-extracting .exe files, are skipped.
        if (sample.verdict != Verdict::kComplete || sample.offset != 0) continue;
        SCOPED_TRACE(sample.file);
        const std::string bytes = testing_support::ReadFile(FixturePath(std::string("rar/") + sample.file));
        testing_support::TempDir dir;
        // Integer halving: a 1001-byte file keeps its first 500 bytes, which may land inside a
        // header or inside a member's data.
        dir.Write("cut.rar", bytes.substr(0, bytes.size() / 2));
        const Walked walked = IdentifyAndWalk(dir.path() + "/cut.rar");
        // Only the verdict is checked; the entries listed before the cut may vary with where it
        // falls.
        EXPECT_EQ(walked.verdict.verdict, Verdict::kDamaged);
    }
}

// The marker says the generation of the blocks after it: a RAR 5 marker
// that lost its seventh byte (01h) reads as RAR 4's, a RAR 4 marker with
// 01h put in reads as RAR 5's; the blocks after it are then of the other
// generation, which 7z and lsar refuse.
TEST(RarSampleDamageTest, BlocksOfTheOtherGenerationAfterTheMarker) {
    // Each case rewrites a fixture's marker and states where the walk should report the mismatch.
    struct Case {
        const char* file;
        // A captureless lambda converts to this function pointer; it takes the file's bytes by
        // value and returns the changed copy.
        std::string (*change)(std::string bytes);
        std::int64_t problemOffset;
        const char* problem;
    };
    // Index 6 is the marker's seventh byte: erasing it leaves RAR 4's 7-byte marker before RAR 5
    // blocks, so the problem is at 7; inserting 01h there makes RAR 5's 8-byte marker before RAR 4
    // blocks, so it is at 8.
    const Case cases[] = {
        {"gen_rar5_volume2.rar", [](std::string b) { return b.erase(6, 1); }, 7,
         "a RAR 5 header after the marker of RAR 1.5-4"},
        {"gen_rar4_names.rar", [](std::string b) { return b.insert(6, 1, '\x01'); }, 8,
         "a header of RAR 1.5-4 after the marker of RAR 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing_support::TempDir dir;
        dir.Write("x.rar", c.change(testing_support::ReadFile(FixturePath(std::string("rar/") + c.file))));
        const Walked walked = IdentifyAndWalk(dir.path() + "/x.rar");
        // The changed marker is still a valid marker of the other generation, so the file is
        // recognised as RAR and the damage is found at the first block.
        EXPECT_EQ(walked.kind, archives::KindRar);
        EXPECT_EQ(walked.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(walked.verdict.problemOffset, c.problemOffset);
        EXPECT_EQ(walked.verdict.problem, c.problem);
    }
}

}  // namespace
