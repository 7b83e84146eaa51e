// Links in every kind that stores them: the target given apart from the
// name, and the link's data tested as what it is (the target where the kind
// stores it as data; nothing, and whole, where the header holds it).
#include <gtest/gtest.h>

#include <string>

#include "archive_reader.h"
#include "archives.h"
#include "test_support.h"

using namespace archives;
using testing_support::FixturePath;

namespace {

class StringSink : public DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        bytes_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string bytes_;
};

TEST(LinksTest, TargetsShownAndLinksTestedWhole) {
    struct Case {
        const char* fixture;
        const char* link;
        const char* target;
        const char* data;  // what the link's data reads as
    } cases[] = {
        {"LZH1LHA.LZH", "dir2/symlink1", "../file1", ""},
        {"ZIPLINK.ZIP", "d/link", "file.txt", "file.txt"},
        // The file beside the links is none.
        {"ZIPLINK.ZIP", "d/file.txt", "", "hello"},
        {"ZIPLINK.ZIP", "d/dirlink", "../d", "../d"},
        {"rar/read_format_rar.rar", "testlink", "test.txt", "test.txt"},
        {"rar/read_format_rar_compress_normal.rar", "testlink", "LibarchiveAddingTest.html",
         "LibarchiveAddingTest.html"},
        {"rar/read_format_rar5_symlink.rar", "symlink.txt", "file.txt", "file.txt"},
        {"rar/read_format_rar5_symlink.rar", "dirlink", "dir", "dir"},
        // A hard link of RAR 5: its data is its target's.
        {"rar/read_format_rar5_unicode.rar",
         "\xE2\x92\xBD\xE2\x93\x90\xE2\x93\xA1\xE2\x93\x93 \xE2\x93\x81\xE2\x93\x98\xE2\x93\x9D\xE2\x93\x9A.txt",
         "\xF0\x9F\x91\x8B\xF0\x9F\x8C\x8E.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.link);
        const std::string path = FixturePath(c.fixture);
        std::int16_t kind = KindNone, status = 0;
        std::int64_t offset = 0;
        IdentifyArchive(path, kind, offset, status);
        ASSERT_EQ(status, kStatusOk);
        Reader reader;
        bool found = false;
        for (status = reader.Open(path, kind, offset); status == kStatusOk; status = reader.Next()) {
            EntryInfo info;
            reader.GetEntryInfo(info);
            if (info.path != c.link) continue;
            found = true;
            EXPECT_EQ(info.linkTarget, c.target);
            EXPECT_FALSE(info.isDirectory);
            if (*c.target == '\0') {
                EXPECT_EQ(info.unixMode & 0170000, 0100000u);
            }
            StringSink sink;
            EntryDataResult result;
            reader.ReadEntryData(&sink, result);
            EXPECT_EQ(result.verdict, DataVerdict::kOk) << result.problem;
            EXPECT_EQ(sink.bytes_, c.data);
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
