// The walk over whole archives: opening, stepping, matching, ending.
#include "archives.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "dossupport.h"
#include "test_support.h"

namespace {

using namespace testing_support;

struct Walk {
    std::vector<std::string> names;  // as the listing shows them: the buffer cut to the length
    // The length GetEntryName reported for each entry, kept uncut: it can exceed the buffer size,
    // since the whole name length is reported, or be negative.
    std::vector<int> lengths;
    // The status OpenArchive set; 0 means the archive opened and its first entry is current.
    std::int16_t openStatus = 0;
    // The status that stopped the loop. It is the one the last FindNextEntry set, or the open
    // failure when no entry was read, or still kStatusOk if the guard ran out.
    std::int16_t endStatus = 0;
};

// Opens `name` with `pattern` and steps to the end, collecting every entry.
Walk WalkArchive(const std::string& name, const std::string& pattern = "*.*", std::size_t bufferSize = 12) {
    // Entries are collected while the status is kStatusOk, so a failed open gives no names.
    // CloseArchive runs on every path, so each call starts with no archive open.
    Walk walk;
    std::int16_t status = 0;
    // On success OpenArchive leaves the first matching entry current, so the loop reads a name
    // before it steps.
    archives::OpenArchive(name, pattern, status);
    walk.openStatus = status;
    // The guard stops after 99,999 entries, so an archive whose entries point back at each other
    // cannot hang the test. Hitting the guard leaves endStatus at kStatusOk, which no case
    // expects, so a loop shows up as a failure.
    int guard = 0;
    while (status == archives::kStatusOk && ++guard < 100000) {
        // A new blank buffer for each entry, so bytes GetEntryName leaves unwritten cannot carry
        // over from the previous name.
        std::string buffer(bufferSize, ' ');
        std::int16_t length = 0;
        archives::GetEntryName(buffer, length);
        // A name of 19 bytes in a 12-byte buffer reports length 19 and shows the 12 bytes
        // "SUBDIR/LONGN". A negative length keeps the whole buffer.
        const std::size_t shown = length < 0 ? buffer.size() : std::min<std::size_t>(length, buffer.size());
        walk.names.push_back(buffer.substr(0, shown));
        walk.lengths.push_back(length);
        archives::FindNextEntry(status);
    }
    walk.endStatus = status;
    // Closing here lets the next WalkArchive or OpenArchive in the same test start fresh.
    archives::CloseArchive();
    return walk;
}

// The current entry's name as the listing shows a short one.
std::string CurrentName() {
    // The buffer has the 12 bytes of a short listing name.
    std::string name(12, ' ');
    std::int16_t length = 0;
    archives::GetEntryName(name, length);
    // A negative length is clamped to 0, giving an empty name. substr clamps a count over 12 to
    // the buffer's size, so a 19-byte name comes back as its first 12 bytes.
    return name.substr(0, static_cast<std::size_t>(std::max<std::int16_t>(length, 0)));
}

using Names = std::vector<std::string>;

// One row of the table-driven walk test. The archive is written under fileName, walked with "*.*"
// and a 12-byte buffer, and the listed names and both statuses are compared.
struct WalkCase {
    const char* label;
    const char* fileName;
    // The bytes are built by a function each time the case runs, not stored in the table.
    std::function<std::string()> bytes;
    // The names as a 12-byte buffer shows them, so longer names appear cut to 12.
    Names names;
    // The status expected once the walk stops. It is not checked when openStatus is set.
    std::int16_t endStatus;
    std::int16_t openStatus = 0;  // when not 0, OpenArchive itself fails with it
};

// gtest prints a parameter through this, so a failing case is named by its label rather than by a
// dump of the struct's bytes.
void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.label; }

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, ListsTheNamedEntriesAndEnds) {
    const WalkCase& c = GetParam();
    TempDir dir;
    // The archive goes into a fresh temporary directory. The directory is then made current, so
    // the bare file name opens it.
    dir.Write(c.fileName, c.bytes());
    ChangeDirectory here(dir.path());
    const Walk walk = WalkArchive(c.fileName);
    // When the case expects the open to fail, only the open status and the absence of names are
    // checked; the end status is not.
    if (c.openStatus != 0) {
        EXPECT_EQ(walk.openStatus, c.openStatus);
        EXPECT_TRUE(walk.names.empty());
        return;
    }
    EXPECT_EQ(walk.openStatus, 0);
    EXPECT_EQ(walk.names, c.names);
    EXPECT_EQ(walk.endStatus, c.endStatus);
}

// Data defaults to the four bytes "data", so the default length is 4.
ZipMember Zip(const std::string& name, const std::string& data = "data") {
    ZipMember m;
    m.name = name;
    m.data = data;
    return m;
}

// Same as Zip, plus one extra field.
ZipMember Zip64(const std::string& name, const std::string& data) {
    ZipMember m = Zip(name, data);
    // The extra field is a 2-byte id of 1, a 2-byte length of 16, and 16 zero bytes matching that
    // length.
    m.extra = U16(0x0001) + U16(16) + std::string(16, '\0');  // the Zip64 sizes block
    return m;
}

// Cases with an empty name list and a trailing ninth value expect OpenArchive itself to fail with
// that value. Most such cases fail with 9999; ZOO cases whose directory yields no entry fail with
// -1. A normal ZOO walk ends with -1, while one stopped by a broken chain ends with 9999.
const WalkCase kWalkCases[] = {
    {"zip_three", "T.ZIP", [] { return ZipOf({"README.TXT", "A.B", "NOEXT"}); }, {"README.TXT", "A.B", "NOEXT"}, 9999},
    {"zip_long_names", "T.ZIP", [] { return ZipOf({"SUBDIR/LONGNAME.TXT", "ABCDEFGHIJKLMN"}); },
     {"SUBDIR/LONGN", "ABCDEFGHIJKL"}, 9999},
    {"zip_names_of_256_and_512_bytes_are_named", "T.ZIP",
     [] { return ZipOf({"A.TXT", std::string(256, 'N'), std::string(512, 'M'), "B.TXT"}); },
     {"A.TXT", std::string(12, 'N'), std::string(12, 'M'), "B.TXT"}, 9999},
    {"zip_without_central_directory_ends_past_the_file", "T.ZIP", [] { return ZipLocalEntry(Zip("ONLY.TXT")); },
     {"ONLY.TXT"}, 9999},
    {"zip_bad_signature", "T.ZIP", [] { return std::string("PK\x05\x06") + std::string(18, '\0'); }, {}, 0, 9999},
    {"zip_empty_file", "T.ZIP", [] { return std::string(); }, {}, 0, 9999},
    {"zip_negative_size_steps_backwards", "T.ZIP",
     [] { return Patch(ZipOf({"A.TXT", "B.TXT"}), 18, U32(static_cast<std::uint32_t>(-100))); }, {"A.TXT"}, 9999},
    {"zip_step_onto_itself", "T.ZIP",
     [] { return Patch(ZipOf({"A.TXT"}), 18, U32(static_cast<std::uint32_t>(-35))); }, {"A.TXT"}, 9999},
    {"zip_negative_name_length", "T.ZIP",
     [] { return Patch(ZipOf({"A.TXT", "B.TXT"}), 26, U16(0xFF00)); }, {}, 0, 9999},
    {"zip_size_past_32_bits", "T.ZIP",
     [] { return Patch(ZipOf({"A.TXT", "B.TXT"}), 18, U32(0x7FFFFFF0)); }, {"A.TXT"}, 9999},

    // Entries written to a stream: the sizes follow the data.
    {"zip_descriptors_with_and_without_signature", "T.ZIP",
     [] {
         // The first two entries give their sizes only after the data, one descriptor with its
         // signature and one without. The walk must find both descriptors to reach the plain C.TXT
         // entry.
         return ZipStreamedEntry(Zip("A.TXT", "deflated, say"), Descriptor::Signed) +
                ZipStreamedEntry(Zip("B.TXT", "an old library"), Descriptor::Unsigned) + ZipLocalEntry(Zip("C.TXT")) +
                ZipCentralEnd();
     },
     {"A.TXT", "B.TXT", "C.TXT"}, 9999},
    {"zip_descriptor_at_the_end_of_the_file", "T.ZIP",
     [] { return ZipLocalEntry(Zip("A.TXT")) + ZipStreamedEntry(Zip("B.TXT"), Descriptor::Signed); },
     {"A.TXT", "B.TXT"}, 9999},
    {"zip_empty_data_before_its_descriptor", "T.ZIP",
     [] { return ZipStreamedEntry(Zip("A.TXT", ""), Descriptor::Unsigned) + ZipOf({"B.TXT"}); }, {"A.TXT", "B.TXT"},
     9999},
    {"zip_sizes_in_header_and_a_descriptor", "T.ZIP",
     [] {
         // The third argument puts the sizes in the local header as well. The walk must still step
         // over the descriptor that follows the data.
         return ZipStreamedEntry(Zip("A.TXT"), Descriptor::Signed, true) +
                ZipStreamedEntry(Zip("B.TXT"), Descriptor::Unsigned, true) + ZipOf({"C.TXT"});
     },
     {"A.TXT", "B.TXT", "C.TXT"}, 9999},
    {"zip_sizes_in_header_without_descriptor", "T.ZIP",
     [] { return ZipStreamedEntry(Zip("A.TXT"), Descriptor::None, true) + ZipOf({"B.TXT"}); }, {"A.TXT", "B.TXT"},
     9999},
    {"zip_sizes_in_header_and_a_descriptor_of_another_size", "T.ZIP",
     [] {
         // The descriptor claims a compressed size of 5, but the default data is 4 bytes long. It
         // is not taken, so the walk cannot step past A.TXT and ends there.
         return ZipStreamedEntry(Zip("A.TXT"), Descriptor::None, true) + ZipDescriptor(1, 5, 4, true) +
                ZipOf({"B.TXT"});
     },
     {"A.TXT"}, 9999},
    {"zip_missing_descriptor_ends_the_walk", "T.ZIP",
     [] {
         // OUTER.TXT's data holds a whole local entry for INNER.TXT, but no descriptor follows the
         // data. Neither INNER.TXT nor AFTER.TXT is listed: the walk ends after OUTER.TXT.
         return ZipStreamedEntry(Zip("OUTER.TXT", ZipLocalEntry(Zip("INNER.TXT"))), Descriptor::None) +
                ZipOf({"AFTER.TXT"});
     },
     {"OUTER.TXT"}, 9999},
    {"zip_false_descriptors_in_the_data_are_passed", "T.ZIP",
     [] {
         // At 0 a descriptor of the wrong size; at 16 one of the right size
         // (its distance) but followed by no header; the true one after them.
         const std::string data = ZipDescriptor(1, 99, 99, true) + ZipDescriptor(1, 16, 16, true) + "rest";
         // B.TXT is listed, so the step landed just past A.TXT's real descriptor and not on either
         // false one.
         return ZipStreamedEntry(Zip("A.TXT", data), Descriptor::Signed) + ZipOf({"B.TXT"});
     },
     {"A.TXT", "B.TXT"}, 9999},
    {"zip_first_fitting_descriptor_wins", "T.ZIP",
     [] {
         // A descriptor of the right size followed by a header inside the
         // data is taken: the step lands on the header it precedes.
         const std::string data = ZipDescriptor(1, 0, 0, true) + ZipLocalEntry(Zip("INNER.TXT"));
         // B.TXT is not reached. After INNER.TXT come A.TXT's own descriptor bytes, not a header,
         // and the walk ends there.
         return ZipStreamedEntry(Zip("A.TXT", data), Descriptor::Signed) + ZipOf({"B.TXT"});
     },
     {"A.TXT", "INNER.TXT"}, 9999},
    {"zip64_entry_steps_as_before", "T.ZIP",
     [] {
         // The expected names are the same as in the case before, so the Zip64 extra field does
         // not change how the descriptor is searched for.
         return ZipStreamedEntry(Zip64("A.TXT", ZipLocalEntry(Zip("INNER.TXT"))), Descriptor::Signed) +
                ZipOf({"B.TXT"});
     },
     {"A.TXT", "INNER.TXT"}, 9999},

    {"arc_three", "T.ARC", [] { return ArcEntry("ONE.TXT", "1") + ArcEntry("TWO.TXT", "22") + ArcEnd(); },
     {"ONE.TXT", "TWO.TXT"}, 9999},
    {"arc_short_header_method_1", "T.ARC",
     [] { return ArcEntry("OLD.TXT", "old", 1) + ArcEntry("NEW.TXT", "new") + ArcEnd(); }, {"OLD.TXT", "NEW.TXT"},
     9999},
    {"arc_full_name_field_counts_12", "T.PAK",
     [] { return ArcEntry("ABCDEFGHIJKLM", "x") + ArcEntry("B", "y") + ArcEnd(); }, {"ABCDEFGHIJKL", "B"}, 9999},
    {"arc_empty_name_skipped", "T.ARC", [] { return ArcEntry("", "x") + ArcEntry("B", "y") + ArcEnd(); }, {"B"},
     9999},
    {"arc_end_marker_first", "T.ARC", [] { return ArcEnd(); }, {}, 0, 9999},
    {"arc_negative_size", "T.ARC",
     [] { return Patch(ArcEntry("A", "x") + ArcEntry("B", "y") + ArcEnd(), 15, U32(0xFFFFFF00)); }, {"A"}, 9999},

    {"lzh_three", "T.LZH",
     [] { return LzhEntry("A.TXT", "a") + LzhEntry("B.TXT", "bb") + LzhEntry("C.TXT", "") + LzhEnd(); },
     {"A.TXT", "B.TXT", "C.TXT"}, 9999},
    {"lzh_without_end_byte", "T.LZH", [] { return LzhEntry("A.TXT", "a"); }, {"A.TXT"}, 9999},
    {"lzh_packed_size_far_beyond", "T.LZH",
     [] { return Patch(LzhEntry("A.TXT", "a") + LzhEntry("B.TXT", "b") + LzhEnd(), 7, U32(0x7FFFFFF0)); }, {"A.TXT"},
     9999},
    {"lzh_not_lzh", "T.LZH", [] { return std::string("hello, world"); }, {}, 0, 9999},
    {"lzh_levels_0_1_2_mixed", "T.LZH",
     [] {
         // Built as an ordinary entry, then its byte 20 is set to 1, making it the level-1 entry
         // of this mixed archive.
         std::string level1 = LzhEntry("B.TXT", "b");
         level1[20] = 1;
         // C.TXT comes from a level-2 header with an empty directory name.
         return LzhEntry("A.TXT", "a") + level1 + Lzh2Entry("", "C.TXT", "c") + LzhEnd();
     },
     {"A.TXT", "B.TXT", "C.TXT"}, 9999},
    {"lzh2_header_over_255_bytes", "T.LZH",
     [] { return Lzh2Entry("", "A.TXT", "a", 300) + Lzh2Entry("", "B.TXT", "b") + LzhEnd(); }, {"A.TXT", "B.TXT"},
     9999},
    // The level byte 3 on a level-2 header: level 3 begins with its size
    // unit (the word 4), where level 2 has its header size, so both fail.
    {"lzh_level_3_byte_on_level_2_header_first", "T.LZH", [] { return Lzh2Entry("", "A.TXT", "a", 0, 3) + LzhEnd(); }, {}, 0, 9999},
    {"lzh_level_3_byte_on_level_2_header_ends_the_walk", "T.LZH",
     [] { return Lzh2Entry("", "A.TXT", "a") + Lzh2Entry("", "B.TXT", "b", 0, 3) + LzhEnd(); }, {"A.TXT"}, 9999},

    {"zoo_three", "T.ZOO", [] { return ZooArchive({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}); },
     {"A.TXT", "B.TXT", "C.TXT"}, -1},
    {"zoo_deleted_skipped", "T.ZOO",
     [] { return ZooArchive({{"A.TXT", "a"}, {"B.TXT", "b", true}, {"C.TXT", "c"}}); }, {"A.TXT", "C.TXT"}, -1},
    {"zoo_name_without_nul", "T.ZOO", [] { return ZooArchive({{"ABCDEFGHIJKLM", "a"}}); }, {"ABCDEFGHIJKL"}, -1},
    {"zoo_empty_directory", "T.ZOO", [] { return ZooArchive({}); }, {}, 0, -1},
    {"zoo_only_deleted", "T.ZOO", [] { return ZooArchive({{"A.TXT", "a", true}}); }, {}, 0, -1},
    {"zoo_first_entry_beyond_end", "T.ZOO", [] { return Patch(ZooArchive({{"A", "a"}}), 24, U32(100000)); }, {}, 0,
     -1},
    {"zoo_first_entry_offset_zero", "T.ZOO", [] { return Patch(ZooArchive({{"A", "a"}}), 24, U32(0)); }, {}, 0,
     9999},
    {"zoo_chain_cycles", "T.ZOO",
     [] {
         // Two entries. The patch rewrites B's pointer so that it leads back to A.
         std::string zoo = ZooArchive({{"A.TXT", "a"}, {"B.TXT", "b"}});
         // Both names are listed once, then the walk ends with 9999 instead of going round A and B
         // again.
         return Patch(zoo, 42 + 57 + 6, U32(42));  // B points back at A
     },
     {"A.TXT", "B.TXT"}, 9999},
    {"zoo_entry_points_at_itself", "T.ZOO",
     [] { return Patch(ZooArchive({{"A.TXT", "a"}}), 42 + 6, U32(42)); }, {"A.TXT"}, 9999},
    {"zoo_bad_tag", "T.ZOO", [] { return Patch(ZooArchive({{"A", "a"}}), 20, "XXXX"); }, {}, 0, 9999},

    {"arj_early_layout", "T.ARJ", [] { return ArjArchive({{"ONE.TXT", "1"}, {"TWO.TXT", "22"}}); },
     {"ONE.TXT", "TWO.TXT"}, 9999},
    {"arj_archive_header_time_is_no_size", "T.ARJ",
     [] {
         // An ARJ archive with one member.
         std::string arj = ArjArchive({{"ONE.TXT", "1"}});
         // ONE.TXT is still listed, so the patched word in the archive header is not read as a
         // size to skip.
         return Patch(arj, 16, U32(0x5A8F586F));  // a modification time, as ARJ 2 writes it
     },
     {"ONE.TXT"}, 9999},
    {"arj_long_fixed_part", "T.ARJ",
     [] {
         // All three headers are made with 46 as the last argument. The walk must step over the
         // larger fixed part to find LONG.TXT's data and then NEXT.TXT. The final four bytes close
         // the archive as in the other ARJ cases.
         return ArjHeader(2, "X.ARJ", 0, 46) + ArjHeader(0, "LONG.TXT", 1, 46) + "1" +
                ArjHeader(0, "NEXT.TXT", 0, 46) + std::string("\x60\xEA\x00\x00", 4);
     },
     {"LONG.TXT", "NEXT.TXT"}, 9999},
    {"arj_directories_are_not_members", "T.ARJ",
     [] { return ArjHeader(2, "X.ARJ", 0) + ArjHeader(3, "DIR", 0) + ArjHeader(0, "F.TXT", 0) + std::string("\x60\xEA\x00\x00", 4);
     },
     {"F.TXT"}, 9999},
    {"arj_only_directories", "T.ARJ",
     [] { return ArjHeader(2, "X.ARJ", 0) + ArjHeader(3, "DIR", 0) + std::string("\x60\xEA\x00\x00", 4); }, {}, 0,
     9999},
    {"arj_negative_header_size", "T.ARJ",
     [] {
         // A two-member ARJ archive.
         std::string arj = ArjArchive({{"ONE.TXT", "1"}, {"TWO.TXT", "2"}});
         // The archive header's length, which is where the first file header starts.
         const std::size_t second = ArjHeader(2, "ARCHIVE.ARJ", 0).size();
         // The patched word lies two bytes into ONE.TXT's header. ONE.TXT is still listed, but the
         // walk cannot step from it to TWO.TXT.
         return Patch(arj, second + 2, U16(0xFF00));
     },
     {"ONE.TXT"}, 9999},
};

// Each instance is named after its label, so every label must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, WalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.label); });

// The search for a descriptor reads the data in chunks (of 512 bytes, then 2,
// 8 and 16 KiB, each looked at up to 20 bytes before its end, so that they
// end at data offsets 492, 2520, 10692, 27056, ...): a descriptor that lies
// across a chunk's end, or that ends the file, is found as well as any.
TEST(ZipDescriptorSearchTest, FindsTheDescriptorWhateverTheDataSize) {
    TempDir dir;
    ChangeDirectory here(dir.path());
    // 0 tests empty data, 1 a single byte, and 70,000 lies well past all the listed chunk ends.
    std::vector<std::size_t> sizes = {0, 1, 70000};
    // Each chunk end adds the next chunk's length less the 20 looked-back bytes. For example,
    // 27056 + 16384 - 20 = 43420 for the next 16 KiB chunk.
    for (const std::size_t chunkEnd : {492, 2520, 10692, 27056, 43420}) {
        // For a chunk end of 492 this adds 492, 491, 482, 476, 472 and 471, and then 493 on the
        // next line. The descriptor therefore starts at the chunk end, straddles it, or ends just
        // before it.
        for (const std::size_t before : {0, 1, 10, 16, 20, 21}) sizes.push_back(chunkEnd - before);
        sizes.push_back(chunkEnd + 1);
    }
    for (const std::size_t size : sizes) {
        for (const Descriptor form : {Descriptor::Signed, Descriptor::Unsigned}) {
            for (const bool central : {true, false}) {
                ZipMember member = Zip("A.TXT", std::string(size, 'x'));
                // A distinct CRC is set so the value read back can only have come from the
                // descriptor.
                member.crc = 0xCAFEF00D;
                // Without a following entry the descriptor is the last thing in the file, which
                // covers the case where the search runs up to end of file.
                dir.Write("S.ZIP", ZipStreamedEntry(member, form) + (central ? ZipOf({"B.TXT"}) : std::string()));
                std::int16_t status = 0;
                archives::OpenArchive("S.ZIP", "*.*", status);
                ASSERT_EQ(status, 0);
                std::int32_t original = 0, stored = 0, crc = 0;
                // The first entry is current right after the open, so its sizes and CRC are read
                // before any step.
                archives::GetEntrySizes(original, stored);
                archives::GetEntryCrc32(crc);
                archives::CloseArchive();
                EXPECT_EQ(stored, static_cast<std::int32_t>(size)) << size;
                EXPECT_EQ(original, static_cast<std::int32_t>(size)) << size;
                // 0xCAFEF00D does not fit a positive int32, so it is compared after casting to
                // unsigned.
                EXPECT_EQ(static_cast<std::uint32_t>(crc), 0xCAFEF00Du) << size;
                // The walk also has to step past the descriptor; it lists B.TXT only when B.TXT
                // was written.
                EXPECT_EQ(WalkArchive("S.ZIP").names, central ? (Names{"A.TXT", "B.TXT"}) : Names{"A.TXT"}) << size;
            }
        }
    }
}

// A descriptor is taken only when its compressed size is its distance from
// the data start; one more or one less is not, so the walk ends at the entry
// (it cannot know the entry's size). So with the signature and without, and
// whether the descriptor is searched for (sizes 0 in the header) or expected
// right after the data (sizes in the header, as zip writing into a pipe does).
TEST(ZipDescriptorSearchTest, TakesOnlyADescriptorWhoseSizeIsItsDistance) {
    TempDir dir;
    ChangeDirectory here(dir.path());
    for (const bool sizesInHeader : {false, true}) {
        for (const bool signature : {true, false}) {
            for (const std::size_t size : {0, 1, 5, 491, 492, 493}) {
                for (const int off : {-1, 0, 1}) {
                    ZipMember member = Zip("A.TXT", std::string(size, 'x'));
                    // The claimed size is the data length plus off. For size 0 and off -1 it wraps
                    // to 0xFFFFFFFF when cast to uint32.
                    const auto claimed = static_cast<std::uint32_t>(static_cast<std::int64_t>(size) + off);
                    // No descriptor is written by ZipStreamedEntry itself. The test's own
                    // descriptor follows the data: it has CRC 0xCAFEF00D, the claimed compressed
                    // size and original size 77.
                    dir.Write("D.ZIP", ZipStreamedEntry(member, Descriptor::None, sizesInHeader) +
                                           ZipDescriptor(0xCAFEF00D, claimed, 77, signature) + ZipOf({"B.TXT"}));
                    const std::string label = std::string(sizesInHeader ? "sizes in header, " : "sizes 0, ") +
                                              (signature ? "signed, " : "unsigned, ") + std::to_string(size) +
                                              " bytes, descriptor says " + std::to_string(claimed);
                    // Only when the claim equals the data length (off 0) does the walk reach
                    // B.TXT.
                    EXPECT_EQ(WalkArchive("D.ZIP").names, off == 0 ? (Names{"A.TXT", "B.TXT"}) : Names{"A.TXT"})
                        << label;
                    // The sizes and CRC are checked only for the descriptor that was taken.
                    if (off != 0) continue;
                    std::int16_t status = 0;
                    archives::OpenArchive("D.ZIP", "*.*", status);
                    ASSERT_EQ(status, 0) << label;
                    std::int32_t original = 0, stored = 0, crc = 0;
                    archives::GetEntrySizes(original, stored);
                    archives::GetEntryCrc32(crc);
                    archives::CloseArchive();
                    EXPECT_EQ(stored, static_cast<std::int32_t>(size)) << label;
                    // 77 never equals any data length here, so getting 77 back shows the original
                    // size is read from the descriptor.
                    EXPECT_EQ(original, 77) << label;
                    EXPECT_EQ(static_cast<std::uint32_t>(crc), 0xCAFEF00Du) << label;
                }
            }
        }
    }
}

// An ARC header and its data take 25 bytes and the stored size for method 1
// (no original size field), 29 and the stored size for every other method.
// The next header put one byte early or one byte late (data one byte short
// of the stored size, or one byte over it) is not found: a step off by one
// either way would land on it there, and one of the other length on neither.
TEST(ArcStepTest, NextHeaderLiesExactlyHeaderAndStoredSizeAway) {
    TempDir dir;
    ChangeDirectory here(dir.path());
    // Method 1 takes the short header and the others take the long one, so each of the 11 methods
    // is stepped.
    for (unsigned method = 1; method <= 11; ++method) {
        // The 1-byte and 29-byte data lengths differ by 28. The existing comment relies on this: a
        // step of the other header length would land on neither shifted position.
        for (const std::size_t size : {1, 29}) {
            for (const int shift : {-1, 0, 1}) {
                std::string first = ArcEntry("FIRST.TXT", std::string(size, 'd'), method);
                // The data loses or gains one byte, but the stored size in the header stays the
                // same. The next header therefore lies one byte early or one byte late. For
                // example, a method-2 entry with 1 byte would normally put NEXT.TXT at 30, and the
                // shift makes it 29 or 31.
                if (shift < 0) first.pop_back();
                if (shift > 0) first += 'd';
                dir.Write("S.ARC", first + ArcEntry("NEXT.TXT", "n") + ArcEnd());
                // Used only in the failure message.
                const std::size_t nextAt = first.size();
                const Walk walk = WalkArchive("S.ARC");
                EXPECT_EQ(walk.names, shift == 0 ? (Names{"FIRST.TXT", "NEXT.TXT"}) : Names{"FIRST.TXT"})
                    << "method " << method << ", " << size << " bytes, next header at " << nextAt;
                if (shift == 0) {
                    // With no shift the walk must also end normally, with 9999, after NEXT.TXT.
                    EXPECT_EQ(walk.endStatus, 9999) << "method " << method << ", " << size << " bytes";
                }
            }
        }
    }
}

// A level-2 name is put together from the directory and file name headers,
// as far as they lie inside the 128-byte block.
TEST(Lzh2NameTest, JoinsDirectoryAndFileName) {
    TempDir dir;
    ChangeDirectory here(dir.path());
    struct Case {
        std::string directory, name, expected;
    };
    // The byte that separates directory parts in a level-2 directory name.
    const std::string ff = "\xFF";
    const Case cases[] = {
        {"", "A.TXT", "A.TXT"},
        {"SUB" + ff, "A.TXT", "SUB/A.TXT"},
        {"SUB" + ff + "DEEP" + ff, "A.TXT", "SUB/DEEP/A.TXT"},
        {"SUB", "A.TXT", "SUB/A.TXT"},                   // no closing FFh: one "/" is added
        {"SUB" + ff, "", "SUB/"},                        // a directory entry
        {"", "", ""},
        {"SUB" + ff, std::string(128, 'N'), std::string(96, 'N')},  // the block ends inside the file name
        // ... and five bytes into the directory name, which follows the file name
        {"DIRECTORY" + ff, std::string(88, 'N'), "DIREC/" + std::string(88, 'N')},
    };
    for (const Case& c : cases) {
        // A second entry follows, so that an entry with an empty name still leaves something to
        // list.
        dir.Write("N.LZH", Lzh2Entry(c.directory, c.name, "x") + Lzh2Entry("", "NEXT", "y") + LzhEnd());
        // A 200-byte buffer is large enough that the joined names are compared whole, not cut at
        // 12.
        const Walk walk = WalkArchive("N.LZH", "*.*", 200);
        // An entry whose joined name is empty is skipped, so only NEXT is expected.
        const Names expected = c.expected.empty() ? Names{"NEXT"} : Names{c.expected, "NEXT"};
        EXPECT_EQ(walk.names, expected) << c.expected;
        if (!c.expected.empty()) {
            // The reported length is that of the joined name, slashes included. For example,
            // "SUB/DEEP/A.TXT" gives 14.
            EXPECT_EQ(walk.lengths.front(), static_cast<int>(c.expected.size()));
        }
    }
}

// Every test gets its own temporary directory and runs with it as the current directory.
class OpenArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { here_ = std::make_unique<ChangeDirectory>(dir.path()); }
    // The ChangeDirectory is released before the fixture's TempDir is destroyed.
    void TearDown() override { here_.reset(); }

private:
    std::unique_ptr<ChangeDirectory> here_;
};

// .ZIP, .LZH, .ARC, .PAK, .ZOO and .ARJ are tried in that order: each file
// added, from the last tried to the first, is the one a name without an
// extension opens.
TEST_F(OpenArchiveTest, ProbesDefaultExtensionsInOrder) {
    // The files are listed in reverse order of probing. Each newly written file is therefore
    // probed before all the files already there.
    const struct {
        const char* file;
        std::string bytes;
        const char* name;
    } added[] = {
        {"TEST.ARJ", ArjArchive({{"FROMARJ", "x"}}), "FROMARJ"},
        {"TEST.ZOO", ZooArchive({{"FROMZOO", "x"}}), "FROMZOO"},
        {"TEST.PAK", ArcEntry("FROMPAK", "x") + ArcEnd(), "FROMPAK"},
        {"TEST.ARC", ArcEntry("FROMARC", "x") + ArcEnd(), "FROMARC"},
        {"TEST.LZH", LzhEntry("FROMLZH", "x") + LzhEnd(), "FROMLZH"},
        {"TEST.ZIP", ZipOf({"FROMZIP"}), "FROMZIP"},
    };
    for (const auto& file : added) {
        dir.Write(file.file, file.bytes);
        // The name is lower case and has no extension. After TEST.ARJ and TEST.ZOO exist, TEST.ZOO
        // opens because .ZOO is probed before .ARJ.
        EXPECT_EQ(WalkArchive("test").names, Names{file.name}) << file.file;
    }
    // An upper-case name finds the same file, the first in probe order.
    EXPECT_EQ(WalkArchive("TEST").names, Names{"FROMZIP"});
}

TEST_F(OpenArchiveTest, KindComesFromTheNameWhenNoFileExists) {
    // A name that gives a kind but matches no file reports file not found. One that gives no kind,
    // including the empty name, reports unusable.
    EXPECT_EQ(WalkArchive("MYARC").openStatus, dossupport::kErrorFileNotFound);
    EXPECT_EQ(WalkArchive("NOTES").openStatus, archives::kStatusUnusable);
    EXPECT_EQ(WalkArchive("").openStatus, archives::kStatusUnusable);
}

TEST_F(OpenArchiveTest, NameWithADotAnywhereIsUsedUnchanged) {
    // The mkdir is relative to the temporary directory, which is the current directory.
    mkdir("SUB.DIR", 0755);
    dir.Write("SUB.DIR/TEST.ZIP", ZipOf({"A"}));
    // The dot in the directory part counts, so no extension is tried and "test" is not found as
    // TEST.ZIP.
    EXPECT_EQ(WalkArchive("sub.dir/test").openStatus, archives::kStatusUnusable);
    // The lower-case path finds the upper-case directory and file.
    EXPECT_EQ(WalkArchive("sub.dir/test.zip").names, Names{"A"});
}

TEST_F(OpenArchiveTest, LowerAndMixedCaseFilesOpen) {
    // The lookups below ignore case both ways: a lower-case file opens from an upper-case name,
    // and a mixed-case file opens from a lower-case one.
    dir.Write("games.zip", ZipOf({"LOWER"}));
    dir.Write("Tools.Arj", ArjArchive({{"MIXED", "m"}}));
    EXPECT_EQ(WalkArchive("games").names, Names{"LOWER"});
    EXPECT_EQ(WalkArchive("GAMES.ZIP").names, Names{"LOWER"});
    EXPECT_EQ(WalkArchive("tools.arj").names, Names{"MIXED"});
}

TEST_F(OpenArchiveTest, PatternSelectsEntries) {
    // The lower-case "readme.txt" is never listed by the upper-case patterns below.
    dir.Write("P.ZIP", ZipOf({"README.TXT", "GAME.EXE", "SUBDIR/FILE.TXT", "NOTES.TXT", "readme.txt"}));
    struct Case {
        std::string pattern;
        Names names;
        std::int16_t openStatus;
    };
    const Case cases[] = {
        {"*.TXT", {"README.TXT", "NOTES.TXT"}, 0},  // SUBDIR/FILE.TXT is matched as SUBDIR/FILE.
        {"*.EXE", {"GAME.EXE"}, 0},
        {"README.TXT", {"README.TXT"}, 0},
        {"NOTES.TXTXXXXXXXXX", {"NOTES.TXT"}, 0},  // cut to 12
        {"*.DOC", {}, 9999},
        {"", {}, 9999},
    };
    for (const Case& c : cases) {
        const Walk walk = WalkArchive("P.ZIP", c.pattern);
        EXPECT_EQ(walk.names, c.names) << c.pattern;
        // When nothing matches, OpenArchive itself fails with 9999, so the open status is checked
        // only then.
        if (c.names.empty()) {
            EXPECT_EQ(walk.openStatus, c.openStatus) << c.pattern;
        }
    }
}

TEST_F(OpenArchiveTest, TrailingBlanksOfThePatternCountForTheFirstEntryOnly) {
    // Two entries with the same name.
    dir.Write("P.ZIP", ZipOf({"A.B", "A.B"}));
    // With one trailing blank in the pattern, only the first of the two equal entries is listed.
    EXPECT_EQ(WalkArchive("P.ZIP", "A.B ").names, Names{"A.B"});
    // Without the blank, both are listed.
    EXPECT_EQ(WalkArchive("P.ZIP", "A.B").names, (Names{"A.B", "A.B"}));
}

TEST_F(OpenArchiveTest, NameLengthIsReportedWholeAndTheBufferKeepsItsSize) {
    dir.Write("L.ZIP", ZipOf({"SUBDIR/LONGNAME.TXT"}));
    std::int16_t status = 0;
    archives::OpenArchive("L.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    struct Case {
        std::size_t bufferSize;
        std::string expected;
    };
    // Each buffer keeps its size. A 0-size buffer stays empty, and the 25-byte one keeps its last
    // six '~' after the 19 name bytes.
    const Case cases[] = {{12, "SUBDIR/LONGN"}, {4, "SUBD"}, {0, ""}, {25, "SUBDIR/LONGNAME.TXT~~~~~~"}};
    for (const Case& c : cases) {
        std::string buffer(c.bufferSize, '~');
        std::int16_t length = 0;
        archives::GetEntryName(buffer, length);
        // The length is the full 19 whatever the buffer size.
        EXPECT_EQ(length, 19);
        EXPECT_EQ(buffer, c.expected);
    }
    archives::CloseArchive();
}

TEST_F(OpenArchiveTest, AfterCloseTheWalkReportsNoArchiveAndNamesTheLastEntry) {
    dir.Write("C.ZIP", ZipOf({"FIRST", "SECOND"}));
    std::int16_t status = 0;
    archives::OpenArchive("C.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    archives::CloseArchive();
    archives::CloseArchive();  // closes nothing
    status = 0;
    // The status starts at 0 so that FindNextEntry acts on it; it then reports that no archive is
    // open.
    archives::FindNextEntry(status);
    EXPECT_EQ(status, archives::kStatusNoArchive);
    // The current-entry name is still the one read before the close.
    EXPECT_EQ(CurrentName(), "FIRST");
}

TEST_F(OpenArchiveTest, NonZeroStatusLeavesTheWalkWhereItIs) {
    dir.Write("S.ZIP", ZipOf({"FIRST", "SECOND"}));
    std::int16_t status = 0;
    archives::OpenArchive("S.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    // A non-zero status passed in is left as it is, and the walk does not move.
    status = 42;
    archives::FindNextEntry(status);
    EXPECT_EQ(status, 42);
    status = 0;
    // The next call with status 0 steps once, from FIRST to SECOND.
    archives::FindNextEntry(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(CurrentName(), "SECOND");
    archives::CloseArchive();
}

TEST_F(OpenArchiveTest, FailedOpenLeavesThePreviousEntryDescribed) {
    dir.Write("G.ZIP", ZipOf({"GOOD"}));
    std::int16_t status = 0;
    archives::OpenArchive("G.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    archives::CloseArchive();
    // The failed open does not clear the entry the previous open described.
    archives::OpenArchive("MISSING.ZIP", "*.*", status);
    EXPECT_EQ(status, dossupport::kErrorFileNotFound);
    EXPECT_EQ(CurrentName(), "GOOD");
}

// What a command learns about an archive that OpenArchive would not open.
TEST_F(OpenArchiveTest, ExamineArchiveTellsWhyAnArchiveWouldNotOpen) {
    using dossupport::kErrorAccessDenied;
    using dossupport::kErrorFileNotFound;
    using dossupport::kErrorPathNotFound;
    dir.Write("GOOD.ZIP", ZipOf({"A.TXT"}));
    dir.Write("lower.arj", ArjArchive({{"A.TXT", "x"}}));
    dir.Write("NOTES.TXT", "text");
    dir.Write("BAD.ZIP", "not a zip");
    dir.Write("EMPTY.LZH", "");
    dir.Write("NOMATCH.ARC", ArcEntry("A.TXT", "x") + ArcEnd());
    dir.Write("EMPTY.ZOO", ZooArchive({}));
    std::string beyond = ZooArchive({{"A.TXT", "x"}});
    // The four bytes at offset 24 are overwritten, not inserted, so the file keeps its length.
    beyond.replace(24, 4, U32(0x10000));  // the first directory entry lies past the end
    dir.Write("BEYOND.ZOO", beyond);
    // A directory that has an archive's name.
    mkdir((dir.path() + "/DIR.ZIP").c_str(), 0755);
    // Reading /proc/self/mem at offset 0 fails: a read error on a regular file.
    symlink("/proc/self/mem", (dir.path() + "/MEM.ARC").c_str());
    // The same read failure is also checked for the ZOO kind.
    symlink("/proc/self/mem", (dir.path() + "/MEM.ZOO").c_str());
    struct Case {
        const char* name;
        std::int16_t kind;
        std::int16_t status;
    };
    const Case cases[] = {
        {"GOOD.ZIP", archives::KindZip, archives::kStatusOk},
        {"good", archives::KindZip, archives::kStatusOk},  // upper-cased, .ZIP probed
        {"LOWER.ARJ", archives::KindArj, archives::kStatusOk},
        {"NOMATCH.ARC", archives::KindArc, archives::kStatusOk},  // valid: that no entry matches is no fault
        {"EMPTY.ZOO", archives::KindZoo, archives::kStatusOk},
        {"NOTES.TXT", archives::KindNone, archives::kStatusUnusable},
        {"NOTES", archives::KindNone, kErrorFileNotFound},
        {"BAD.ZIP", archives::KindZip, archives::kStatusUnusable},
        {"EMPTY.LZH", archives::KindLzh, archives::kStatusUnusable},
        {"BEYOND.ZOO", archives::KindZoo, archives::kStatusUnusable},
        {"MISSING.PAK", archives::KindArc, kErrorFileNotFound},
        {"NODIR/X.ZIP", archives::KindZip, kErrorFileNotFound},
        {"NOTES.TXT/X.ZIP", archives::KindZip, kErrorPathNotFound},
        {"DIR.ZIP", archives::KindZip, kErrorAccessDenied},
        {"MEM.ARC", archives::KindArc, dossupport::kErrorGeneralFailure},
        {"MEM.ZOO", archives::KindZoo, dossupport::kErrorGeneralFailure},
    };
    for (const Case& c : cases) {
        // Both outputs start at -5, a value no case expects, so each case shows that
        // ExamineArchive wrote both.
        std::int16_t kind = -5, status = -5;
        archives::ExamineArchive(c.name, kind, status);
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST_F(OpenArchiveTest, ExamineArchiveLeavesTheWalkAlone) {
    dir.Write("W.ZIP", ZipOf({"FIRST", "SECOND"}));
    dir.Write("OTHER.LZH", LzhEntry("OTHER", "x") + LzhEnd());
    std::int16_t status = 0;
    archives::OpenArchive("W.ZIP", "*.*", status);
    ASSERT_EQ(status, 0);
    std::int16_t kind = 0, examined = 0;
    // Examining another archive of another kind succeeds, while the ZIP walk stays open.
    archives::ExamineArchive("OTHER.LZH", kind, examined);
    EXPECT_EQ(examined, archives::kStatusOk);
    // The kind still reported is that of the archive being walked.
    archives::GetArchiveKind(kind);
    EXPECT_EQ(kind, archives::KindZip);
    archives::FindNextEntry(status);
    ASSERT_EQ(status, 0);
    std::string name;
    // The walk continues from where it was, to the second entry.
    archives::GetEntryFullName(name);
    EXPECT_EQ(name, "SECOND");
    archives::CloseArchive();
}

// The whole name as the header block holds it, not cut at 12.
TEST_F(OpenArchiveTest, FullNamesAreTheHeaderBytesCutToTheirLength) {
    // A 13-byte ZOO name with no NUL ending it.
    std::string noNul = ZooArchive({{"ABCDEFGHIJKLM", "x"}});
    struct Case {
        const char* file;
        std::string bytes;
        std::string name;
    };
    const Case cases[] = {
        {"Z.ZIP", ZipOf({"SUBDIR/LONGNAME.TXT"}), "SUBDIR/LONGNAME.TXT"},
        {"A.ARC", ArcEntry("THIRTEENCHARS", "x") + ArcEnd(), "THIRTEENCHAR"},  // no NUL: 12
        {"Z.ZOO", noNul, "ABCDEFGHIJKLM"},  // no NUL: its 13 bytes
        // 200 bytes named, 106 in the block: the name stops at the block's end.
        {"L.LZH", LzhEntry(std::string(200, 'N'), "x") + LzhEnd(), std::string(128 - 22, 'N')},
        {"J.ARJ", ArjArchive({{"SUB/INNER.TXT", "x"}}), "SUB/INNER.TXT"},
    };
    for (const Case& c : cases) {
        dir.Write(c.file, c.bytes);
        std::int16_t status = 0;
        archives::OpenArchive(c.file, "*.*", status);
        ASSERT_EQ(status, 0) << c.file;
        // The name starts with other text, so the test shows GetEntryFullName replaces it rather
        // than appending.
        std::string name = "previous";
        archives::GetEntryFullName(name);
        EXPECT_EQ(name, c.name) << c.file;
        archives::CloseArchive();
    }
}

// Names of every length from 1 to 40 into buffers of every size from 0 to
// 24: exactly the first min(length, size) bytes are written, none beyond.
TEST_F(OpenArchiveTest, NamesOfEveryLengthFillExactlyTheirBytes) {
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 40; ++length) {
        std::string name;
        // The letters repeat from A after Z, so a 28-byte name ends in "ZAB".
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char>('A' + i % 26);
        names.push_back(name);
    }
    // One entry per length, in order, so each step of the walk moves to the next longer name.
    dir.Write("N.ZIP", ZipOf(names));
    std::int16_t status = 0;
    archives::OpenArchive("N.ZIP", "*.*", status);
    for (const std::string& name : names) {
        ASSERT_EQ(status, 0) << name;
        for (std::size_t size = 0; size <= 24; ++size) {
            // A buffer filled with '~' shows any byte written past the name or past the buffer.
            std::string buffer(size, '~');
            std::int16_t length = 0;
            archives::GetEntryName(buffer, length);
            EXPECT_EQ(length, static_cast<std::int16_t>(name.size()));
            // For a 30-byte name in a 24-byte buffer, 24 bytes are written. For a 5-byte name, 5
            // bytes are written and 19 '~' remain.
            const std::size_t written = std::min(size, name.size());
            EXPECT_EQ(buffer, name.substr(0, written) + std::string(size - written, '~')) << name << " into " << size;
        }
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
}

// An archive cut short while it is walked: the walk lists the entries that
// still lie wholly in the file, perhaps the one the cut goes through, and
// ends there without a crash.
TEST_F(OpenArchiveTest, ArchiveCutWhileWalkedEnds) {
    std::string bytes;
    Names all;
    std::vector<std::size_t> ends;
    // Every entry has 100 bytes of data. ends records the file offset where each local entry
    // stops.
    for (int i = 0; i < 3000; ++i) {
        all.push_back("M" + std::to_string(i) + ".TXT");
        ZipMember member;
        member.name = all.back();
        member.data = std::string(100, 'd');
        bytes += ZipLocalEntry(member);
        ends.push_back(bytes.size());
    }
    // A central end record follows the entries but is not counted in bytes, so the cut falls among
    // the entries.
    const std::string path = dir.Write("CUT.ZIP", bytes + ZipCentralEnd());
    const std::size_t cut = bytes.size() / 2;
    // whole is the number of entries that end at or before the cut, all of which stay readable
    // after truncation.
    const std::size_t whole = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](std::size_t end) {
        return end <= cut;
    }));

    std::int16_t status = 0;
    archives::OpenArchive("CUT.ZIP", "*.*", status);
    Names seen;
    std::string name(12, ' ');
    std::int16_t length = 0;
    // The size bound stops the loop after one more name than the archive holds, in case the walk
    // never fails.
    while (status == archives::kStatusOk && seen.size() <= all.size()) {
        archives::GetEntryName(name, length);
        seen.push_back(name.substr(0, static_cast<std::size_t>(std::max<std::int16_t>(length, 0))));
        // The file is cut while the archive is open, after ten entries have been read.
        if (seen.size() == 10) {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        }
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
    // The walk must have stopped with a status other than kStatusOk, not at the size bound.
    EXPECT_NE(status, archives::kStatusOk);
    ASSERT_GE(seen.size(), whole);
    // At most one more entry than the whole ones may be listed: the one the cut passes through.
    EXPECT_LE(seen.size(), whole + 1);
    // The first whole names must be exactly the written ones, in order.
    EXPECT_EQ(Names(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(whole)),
              Names(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(whole)));
}

}  // namespace
