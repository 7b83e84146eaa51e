// CD images walked as folders: each file in an ISO 9660 image examined as
// a file on disk is, named by the image's name and its path inside (Rock
// Ridge and Joliet names), --test and --nested as for any file; a cut image
// reported, never a crash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arcscan_command.h"

namespace {

using namespace arcscan_testing;

std::vector<std::string> ArchiveNames(const std::vector<json>& records) {
    std::vector<std::string> names;
    for (const json& record : records) names.push_back(record["archive"].get<std::string>() + " " + record["kind"].get<std::string>() + " " + record["verdict"].get<std::string>());
    return names;
}

const std::vector<std::string> kImageArchives = {
    "library/IMAGE.ISO/GAMES/ZIPBASIC.ZIP zip complete",
    "library/IMAGE.ISO/utils/LIBTAR.TGZ tar complete",
    "library/IMAGE.ISO/utils/deeper/A Long Name.lzh lzh complete",
};

// Named, and met in a walk, an image is a folder: its archives are listed
// (the text file beside them is none) and tested with --test; the image
// has no record of its own.
TEST(ImageTest, AnImagesArchivesAreListedAsFilesAre) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--json", "--test", "library/IMAGE.ISO"},
          std::vector<std::string>{"--json", "--test", "-r", "library/IMAGE.ISO"}}) {
        const RunResult result = Arcscan(arguments, InFixtures());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::vector<json> records = ArchiveRecords(result.out);
        EXPECT_EQ(ArchiveNames(records), kImageArchives);
        for (const json& line : Records(result.out)) {
            if (line["type"] != "entry") continue;
            EXPECT_EQ(line["data"], "ok") << line["name"].get<std::string>();
        }
    }
    const RunResult table = Arcscan({"library/IMAGE.ISO"}, InFixtures());
    EXPECT_NE(table.out.find("Archive: library/IMAGE.ISO/utils/deeper/A Long Name.lzh (LZH)"), std::string::npos)
        << table.out;
}

// --nested goes on inside the image's archives as inside any file's.
TEST(ImageTest, NestedGoesOnInsideTheImagesArchives) {
    const RunResult result = Arcscan({"--json", "--nested", "library/IMAGE.ISO"}, InFixtures());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<json> records = ArchiveRecords(result.out);
    ASSERT_GE(records.size(), kImageArchives.size());
}

// A cut image: the files past the cut are not read, which is reported and
// fails the run; those before it are listed.
TEST(ImageTest, ACutImageIsReported) {
    const RunResult result = Arcscan({"--json", "library/CUT.ISO"}, InFixtures());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("library/CUT.ISO"), std::string::npos) << result.err;
    Records(result.out);  // every line parses
}

}  // namespace
