// Archives cut inside an entry's header, as a collection holds them after a
// failed copy: what the file does not hold is not described as if it did,
// the entry the damage lies at is marked, and the problem names no bytes
// the file lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"

namespace {

using archives::EntryInfo;
using archives::Verdict;
using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::TempDir;

// What reading an entry's data gave: the result and the bytes delivered.
struct DataRead {
    archives::EntryDataResult result;
    std::uint64_t delivered = 0;
};

struct Scan {
    std::int16_t identifyStatus = 0;
    std::vector<EntryInfo> entries;
    std::vector<std::string> nameFields;  // each header's name field, as GetEntryFullName gives it
    std::vector<DataRead> data;
    archives::ArchiveVerdict verdict;
};

class CountingSink final : public archives::DataSink {
public:
    bool Take(const unsigned char*, std::size_t size) override {
        delivered += size;
        return true;
    }
    std::uint64_t delivered = 0;
};

// Identifies `path` as arcscan does, walks it, stopping on every entry, and
// describes each and reads its data.
Scan ScanFile(const std::string& path) {
    Scan scan;
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = 0;
    archives::IdentifyArchive(path, kind, offset, scan.identifyStatus);
    if (scan.identifyStatus != archives::kStatusOk) return scan;
    std::int16_t status = 0;
    archives::OpenArchiveAt(path, kind, offset, "*.*", status, archives::EntryStops::kEveryEntry);
    for (int guard = 0; status == archives::kStatusOk && guard < 10000; ++guard) {
        EntryInfo info;
        archives::GetEntryInfo(info);
        scan.entries.push_back(info);
        std::string nameField;
        archives::GetEntryFullName(nameField);
        scan.nameFields.push_back(nameField);
        CountingSink sink;
        DataRead read;
        archives::ReadEntryData(&sink, read.result);
        read.delivered = sink.delivered;
        scan.data.push_back(read);
        archives::FindNextEntry(status);
    }
    archives::GetArchiveVerdict(scan.verdict);
    archives::CloseArchive();
    return scan;
}

// The fields a description knows, as text: what is compared between the
// same entry in two files.
std::map<std::string, std::string> KnownFields(const EntryInfo& info) {
    std::map<std::string, std::string> fields;
    if (info.Knows(archives::kFieldPath)) {
        fields["path"] = info.path;
        fields["path encoding"] = info.pathIsUtf8 ? "UTF-8" : "code page";
    }
    if (info.Knows(archives::kFieldOriginalSize)) fields["original size"] = std::to_string(info.originalSize);
    if (info.Knows(archives::kFieldStoredSize)) fields["stored size"] = std::to_string(info.storedSize);
    if (info.Knows(archives::kFieldCheckValue)) fields["check value"] = std::to_string(info.checkValue);
    if (info.Knows(archives::kFieldTime)) {
        fields["time"] = std::to_string(static_cast<int>(info.timeKind)) + " " + std::to_string(info.dosDate) + " " +
                         std::to_string(info.dosTime) + " " + std::to_string(info.unixTime);
    }
    if (info.Knows(archives::kFieldMethod)) fields["method"] = info.method;
    if (info.Knows(archives::kFieldAttributes)) {
        fields["attributes"] = std::to_string(info.isDirectory) + std::to_string(info.isEncrypted) +
                               std::to_string(info.splitBefore) + std::to_string(info.splitAfter);
        // A ZIP entry's host and attributes are in its central header alone,
        // which a cut archive lacks: unknown there, never another value.
        if (info.host != archives::HostSystem::kUnknown) fields["host"] = std::to_string(static_cast<int>(info.host));
        if (info.hasDosAttributes) fields["DOS attributes"] = std::to_string(info.dosAttributes);
        if (info.hasUnixMode) fields["Unix mode"] = std::to_string(info.unixMode);
    }
    return fields;
}

// Every field `cut` knows has the value `other` gives it, where `other`
// knows it too. The name of a header cut after its name is the name the
// file holds, to which a directory or for which a long name in the bytes
// after the cut may stand: the whole archive's path, its last part, or the
// name field of the whole archive's header (`otherNameField`); the bytes
// after the cut are not held to it.
void ExpectKnownFieldsAgree(const EntryInfo& cut, const EntryInfo& other, const char* otherName, bool otherIsWhole,
                            const std::string& otherNameField = "") {
    const std::map<std::string, std::string> theirs = KnownFields(other);
    for (const auto& [field, value] : KnownFields(cut)) {
        const auto found = theirs.find(field);
        if (found == theirs.end()) continue;
        if (cut.headerCut && (field == "path" || field == "path encoding") && !otherIsWhole) continue;
        if (cut.headerCut && field == "path encoding" && found->second != value) continue;  // of another name
        if (cut.headerCut && field == "path") {
            const std::string& whole = found->second;
            const bool lastPart = whole.size() > value.size() && whole[whole.size() - value.size() - 1] == '/' &&
                                  whole.compare(whole.size() - value.size(), value.size(), value) == 0;
            std::string nameField = otherNameField;
            std::replace(nameField.begin(), nameField.end(), '\\', '/');
            EXPECT_TRUE(value == whole || lastPart || value == nameField)
                << value << " is no part of " << whole << " nor its name field " << nameField;
            continue;
        }
        EXPECT_EQ(value, found->second) << field << ", against " << otherName;
    }
}

// `bytes` with every byte from `from` on changed by `mask`: the same cut
// with other bytes after it, laid out much as the real ones (lengths stay
// small), so that the entry the cut goes through is still found there.
std::string Refilled(std::string bytes, std::size_t from, unsigned char mask) {
    for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ mask);
    return bytes;
}

class CutEntryTest : public ::testing::TestWithParam<const char*> {};

// Cut at every byte of the first two entries' headers (and on to the third
// header): each field an entry record holds is the one a file with other
// bytes after the cut gives it, and, where its name came and so places it
// among the entries, the one the whole archive gives it: no value comes from
// bytes past the end. A record that lacks a field is the last one, and the
// damage lies at it.
TEST_P(CutEntryTest, NoFieldComesFromBytesPastTheEnd) {
    const std::string fixture = GetParam();
    const std::string whole = ReadFile(FixturePath(fixture));
    TempDir dir;
    const Scan intact = ScanFile(dir.Write("WHOLE", whole));
    ASSERT_EQ(intact.verdict.verdict, Verdict::kComplete) << intact.verdict.problem;
    ASSERT_FALSE(intact.entries.empty());
    std::size_t cutsInHeaders = 0;
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Scan scan = ScanFile(dir.Write("CUT", whole.substr(0, cut)));
        if (scan.identifyStatus != archives::kStatusOk) continue;  // too little left to say what it was
        std::vector<Scan> refilled;
        for (const unsigned char mask : {0x01, 0x10}) {
            refilled.push_back(ScanFile(dir.Write("REFILLED", Refilled(whole, cut, mask))));
        }

        std::size_t damaged = 0;
        for (std::size_t i = 0; i < scan.entries.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i + 1));
            const EntryInfo& entry = scan.entries[i];
            // A header cut before its name length may be one that names no
            // entry in the whole archive (which lists the next one here).
            if (entry.Knows(archives::kFieldPath)) {
                ASSERT_LT(i, intact.entries.size());
                ExpectKnownFieldsAgree(entry, intact.entries[i], "the whole archive", true, intact.nameFields[i]);
            }
            for (const Scan& other : refilled) {
                if (i < other.entries.size()) ExpectKnownFieldsAgree(entry, other.entries[i], "other bytes after the cut", false);
            }
            if (entry.isDamaged) {
                ++damaged;
                EXPECT_EQ(scan.verdict.problemEntry, i + 1);
            }
            // A field lacking is at the cut: the last entry. (A streamed
            // entry's CRC may lack where its data descriptor is cut, and the
            // damage is found at the header that does not follow it.)
            if (entry.unknownFields != 0) {
                EXPECT_EQ(i + 1, scan.entries.size()) << "a field lacking before the cut";
            }
            // Data is read by the header's sizes and method only where the
            // file holds them: from a cut header, nothing.
            const DataRead& data = scan.data[i];
            if (entry.Knows(archives::kFieldOriginalSize)) {
                EXPECT_LE(data.delivered, entry.originalSize);
            }
            if (entry.headerCut) {
                EXPECT_EQ(data.delivered, 0u);
                EXPECT_EQ(data.result.verdict, archives::DataVerdict::kDamaged) << data.result.problem;
                EXPECT_EQ(data.result.problemOffset, static_cast<std::int64_t>(cut));
            }
            if (entry.headerCut) {
                ++cutsInHeaders;
                EXPECT_EQ(i + 1, scan.entries.size()) << "the walk went on past a cut header";
                EXPECT_TRUE(entry.isDamaged) << scan.verdict.problem;
                // Named by its number where its name did not come, if at all.
                const std::string& problem = scan.verdict.problem;
                if (!entry.Knows(archives::kFieldPath) && problem.find("entry ") != std::string::npos) {
                    EXPECT_NE(problem.find("entry " + std::to_string(i + 1)), std::string::npos) << problem;
                }
            }
        }
        EXPECT_LE(damaged, 1u);
        if (scan.verdict.verdict != Verdict::kComplete) {  // an LZH archive may end at any header
            EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
            EXPECT_LE(scan.verdict.problemOffset, static_cast<std::int64_t>(cut));
            if (damaged == 0) {
                EXPECT_EQ(scan.verdict.problemEntry, 0u);
            }
            // No name of blanks or of nothing: "entry  needs ...", "entry    ...".
            EXPECT_EQ(scan.verdict.problem.find("  "), std::string::npos) << scan.verdict.problem;
        }
        if (scan.entries.size() > 2) break;  // the cut has passed the second entry
    }
    EXPECT_GT(cutsInHeaders, 0u) << "no cut fell inside an entry's header";
}

// A problem names the entry it lies at by its whole name where the file
// holds it, else by its number; a header that is no entry (a ZIP local
// header without a name) by the entry before it. Never by blanks or an
// empty string.
TEST(CutEntryProblemTest, NamesTheEntryByItsNameOrItsNumber) {
    using testing_support::ZipLocalEntry;
    using testing_support::ZipMember;
    const auto member = [](const std::string& name, std::size_t size) {
        ZipMember m;
        m.name = name;
        m.data = std::string(size, 'd');
        return ZipLocalEntry(m);
    };
    const std::string first = member("A.TXT", 10);
    struct Case {
        const char* label;
        std::string bytes;
        std::string problem;
        std::uint64_t problemEntry;
    };
    const Case cases[] = {
        {"a named entry's data cut", first + member("B.TXT", 50).substr(0, 40), "truncated: entry B.TXT needs 45 bytes more",
         2},
        {"cut before the name length", first + member("B.TXT", 50).substr(0, 20),
         "truncated: the header of entry 2 is cut short", 2},
        {"cut inside the name", first + member("B.TXT", 50).substr(0, 32),
         "truncated: the header of entry 2 is cut short", 2},
        {"the first header cut", member("A.TXT", 10).substr(0, 8), "truncated: the header of entry 1 is cut short",
         1},
        {"an unnamed entry's data cut", first + member("", 50).substr(0, 40),
         "truncated: the header after entry 1 needs 40 bytes more", 0},
        {"an unnamed first entry's data cut", member("", 50).substr(0, 40),
         "truncated: the header before the first entry needs 40 bytes more", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Scan scan = ScanFile(dir.Write("T.ZIP", c.bytes));
        ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problem, c.problem);
        EXPECT_EQ(scan.verdict.problemOffset, static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(scan.verdict.problemEntry, c.problemEntry);
        for (std::size_t i = 0; i < scan.entries.size(); ++i) {
            EXPECT_EQ(scan.entries[i].isDamaged, i + 1 == c.problemEntry) << "entry " << i + 1;
        }
    }
}

// A header the file cuts after its name has that name, though what would
// have followed it (a ZOO long name or directory, ZIP extra blocks, LZH
// extended headers) might have added to it: the damage names the entry.
TEST(CutEntryProblemTest, AHeaderCutAfterItsNameKeepsIt) {
    const struct {
        const char* fixture;
        std::size_t cut;
        const char* name;
        const char* problem;
    } cases[] = {
        // ZOOLONG.ZOO: README.TXT's entry at 42, its name field at 80 with
        // the NUL at 90; longname.txt's at 136, its long name from 194.
        {"ZOOLONG.ZOO", 91, "README.TXT", "truncated: the header of entry README.TXT is cut short"},
        {"ZOOLONG.ZOO", 95, "README.TXT", "truncated: the header of entry README.TXT is cut short"},
        {"ZOOLONG.ZOO", 187, "longname.txt", "truncated: the header of entry longname.txt is cut short"},
        {"ZOOLONG.ZOO", 196, "longname.txt", "truncated: the header of entry longname.txt is cut short"},
        // ZIPLONG.ZIP: TWELVECH.TXT's name ends at 42, its extra blocks at 70.
        {"ZIPLONG.ZIP", 50, "TWELVECH.TXT", "truncated: the header of entry TWELVECH.TXT is cut short"},
        // LZH1UNIX.LZH: the name field ends at 30, the OS id at 32; the
        // extended headers (a directory among them) follow.
        {"LZH1UNIX.LZH", 36, "caf\xC3\xA9.txt", "extended header 1 is cut short"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " cut at " + std::to_string(c.cut));
        const std::string path = dir.Write("CUT", ReadFile(FixturePath(c.fixture)).substr(0, c.cut));
        const Scan scan = ScanFile(path);
        ASSERT_EQ(scan.identifyStatus, archives::kStatusOk);
        ASSERT_FALSE(scan.entries.empty());
        const EntryInfo& last = scan.entries.back();
        EXPECT_TRUE(last.headerCut);
        EXPECT_TRUE(last.isDamaged);
        EXPECT_TRUE(last.Knows(archives::kFieldPath));
        EXPECT_EQ(last.path, c.name);
        EXPECT_EQ(scan.verdict.verdict, Verdict::kDamaged);
        EXPECT_EQ(scan.verdict.problem, c.problem);
    }
}

const char* const kFixtures[] = {
    "ZIPBASIC.ZIP", "ZIPNONAME.ZIP", "ZIPPIPE.ZIP", "ARCBASIC.ARC", "ARCBASIC.PAK", "LZH0.LZH", "LZH1.LZH",
    "LZH1UNIX.LZH", "LZH2.LZH", "LZH3.LZH", "ZOOBASIC.ZOO", "ZOOLONG.ZOO", "ARJDOS.ARJ", "ARJUNIX.ARJ",
    "rar/read_format_rar.rar", "rar/gen_rar4_empty_name.rar", "rar/gen_rar5_no_time.rar", "rar/gen_rar5_unicode.rar",
};

INSTANTIATE_TEST_SUITE_P(Fixtures, CutEntryTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return testing_support::TestNameOf(info.param);
                         });

}  // namespace
