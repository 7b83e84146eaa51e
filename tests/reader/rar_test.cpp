// The RAR rules on headers built in the test from the public layouts of RAR
// 1.5-4 and RAR 5: the block rules on the 128-byte block, and the describe,
// check and end rules on headers served from a string as the file.
#include <gtest/gtest.h>

#include <climits>

#include "checksums.h"
#include "formats.h"
#include "header_block.h"

namespace {

using namespace rule_tests;
using archives::detail::kRarRules;
using archives::detail::Crc32;

// The length is passed because the marker contains NUL bytes; without it the string would stop at
// the first NUL and lose its last byte.
const std::string kMarker4("Rar!\x1a\x07\x00", 7);
// Eight bytes, one more than the RAR 4 marker; the opening test refuses the same marker with
// version byte 2.
const std::string kMarker5("Rar!\x1a\x07\x01\x00", 8);

// 2024-03-15 10:20:30 as DOS words, and as Unix time.
constexpr std::uint16_t kDosDate = (44 << 9) | (3 << 5) | 15;
// DOS time packs the hour at bit 11, the minute at bit 5 and the seconds halved in the low five
// bits, so 15 there stands for 30 seconds.
constexpr std::uint16_t kDosTime = (10 << 11) | (20 << 5) | 15;
// RAR 5 headers and Windows time records carry this value, and the describe and detail tests
// expect it back.
constexpr std::uint32_t kUnixTime = 1710498030;

// The CRC-32 of the bytes; RAR 4 blocks keep only its low 16 bits, RAR 5 headers all 32.
std::uint32_t CrcOf(const std::string& bytes) {
    return Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// --- RAR 1.5 to 4: blocks with a CRC-16 of the header from offset 2. ---

std::string Block4(unsigned type, std::uint16_t flags, const std::string& body) {
    // The header is the type byte, 2-byte flags and a 2-byte size that counts the whole block: 7
    // bytes for CRC, type, flags and size, plus the body. An empty body gives size 7, so kEnd4 is
    // 7 bytes long.
    const std::string header = std::string(1, static_cast<char>(type)) + Le16(flags) +
                               Le16(static_cast<std::uint16_t>(7 + body.size())) + body;
    // The CRC covers everything after itself, from offset 2, and is cut to 16 bits by the cast.
    return Le16(static_cast<std::uint16_t>(CrcOf(header))) + header;
}

// Defaults for a RAR 4 file header; each test copies it and changes only the fields it needs.
struct File4 {
    // Holds everything after the fixed fields, so a Unicode name goes here after the narrow name
    // and a NUL.
    std::string name = "A.TXT";  // the whole name field
    // With 0x8000 set the next position adds the packed size as a data area: the default header
    // steps 37 + 100 bytes.
    std::uint16_t flags = 0x8000;
    // Only the low 32 bits go into the fixed fields; the high halves are written only when flags
    // has 0x0100.
    std::uint64_t packed = 100, unpacked = 423;
    // The tests read host 2 as Windows, and method 0x30 as "stored", 0x33 as "normal" and 0x35 as
    // "best".
    unsigned host = 3, method = 0x30;
    // Written as the file's CRC; the tests expect it back as the check value.
    std::uint32_t crc = 0xCAFEBABE;
};

// Builds a type 0x74 block whose fixed fields take 25 bytes, so the name starts at offset 32 and
// the default header is 32 + 5 = 37 bytes long. With 0x0100 set it grows to 45 bytes and the name
// moves to 40.
std::string Header4(const File4& f) {
    // Flag 0x0100 adds the high 32 bits of both sizes.
    const bool large = (f.flags & 0x0100) != 0;
    std::string body = Le32(static_cast<std::uint32_t>(f.packed)) + Le32(static_cast<std::uint32_t>(f.unpacked)) +
                       std::string(1, static_cast<char>(f.host)) + Le32(f.crc) + Le16(kDosTime) + Le16(kDosDate) +
                       std::string(1, '\x1d') + std::string(1, static_cast<char>(f.method)) +
                       Le16(static_cast<std::uint16_t>(f.name.size())) + Le32(0x20);
    // The high halves sit after the attributes and before the name, which is why they move the
    // name by 8 bytes.
    if (large) body += Le32(static_cast<std::uint32_t>(f.packed >> 32)) + Le32(static_cast<std::uint32_t>(f.unpacked >> 32));
    return Block4(0x74, f.flags, body + f.name);
}

// --- RAR 5: blocks with a CRC-32 of the header from its size on. ---

std::string Vint(std::uint64_t value) {
    std::string out;
    // A do-loop, so that zero still writes one byte, 00.
    do {
        unsigned char byte = value & 0x7F;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value != 0);
    return out;
}

// The header is a size vint, the type, the flags, an optional extra-area size, an optional data
// size, then the fields and the extra area. The size counts only what follows it. A CRC-32 of the
// header from the size on goes in front as 4 bytes.
std::string Block5(std::uint64_t type, std::uint64_t flags, const std::string& fields, const std::string& extra = "",
                   std::uint64_t dataSize = 0) {
    // A non-empty extra area forces flag 0x0001, so that its size is written and callers need not
    // set the flag.
    if (!extra.empty()) flags |= 0x0001;
    std::string rest = Vint(type) + Vint(flags);
    if ((flags & 0x0001) != 0) rest += Vint(extra.size());
    // The data size is written only when the caller sets 0x0002, whatever dataSize holds.
    if ((flags & 0x0002) != 0) rest += Vint(dataSize);
    rest += fields + extra;
    // The size vint is computed after rest is complete; a rest of 128 bytes or more takes a 2-byte
    // size.
    const std::string header = Vint(rest.size()) + rest;
    return Le32(CrcOf(header)) + header;
}

// Defaults for a RAR 5 file header, copied and changed per test like File4.
struct File5 {
    std::string name = "a.txt";
    // 0x0002 writes the data size; the directory cases clear it so the step is the header alone.
    // The describe test adds 0x0008 and 0x0010 and expects both split flags.
    std::uint64_t blockFlags = 0x0002;
    // 0x0001 marks a directory in the tests; 0x0002 writes the 4-byte time and 0x0004 the CRC.
    std::uint64_t fileFlags = 0x0006;  // Unix time and CRC
    std::uint64_t unpacked = 423, dataSize = 100;
    std::uint32_t time = kUnixTime;
    // The method sits from bit 7 up: the tests read 0 as "stored", 3 as "normal" and 5 as "best".
    std::uint64_t compression = 3 << 7;  // normal
    // The tests read host 1 as Unix and host 0 as Windows.
    std::uint64_t host = 1;
    // Records built with Record; when non-empty they make Block5 set the extra-area flag.
    std::string extra;
};

// Fields in order: file flags, unpacked size, attributes 0644, optional time, optional CRC,
// compression, host, and the name's length and bytes. The name is last, so a long name runs past
// the block.
std::string Header5(const File5& f) {
    std::string fields = Vint(f.fileFlags) + Vint(f.unpacked) + Vint(0644);
    if ((f.fileFlags & 0x0002) != 0) fields += Le32(f.time);
    // The CRC is fixed rather than taken from File5, and matches the value the tests expect as the
    // check value.
    if ((f.fileFlags & 0x0004) != 0) fields += Le32(0xCAFEBABE);
    fields += Vint(f.compression) + Vint(f.host) + Vint(f.name.size()) + f.name;
    return Block5(2, f.blockFlags, fields, f.extra, f.dataSize);
}

// A record is a size vint followed by the type vint and the data; the size counts the type and the
// data but not itself.
std::string Record(std::uint64_t type, const std::string& data) {
    const std::string body = Vint(type) + data;
    return Vint(body.size()) + body;
}

// A type 3 record with flags 0x0002 and one 64-bit time, written as two little-endian 32-bit
// halves.
std::string WindowsTimeRecord(std::int64_t unixTime) {
    // The offset and the factor of 10,000,000 turn seconds into 100-nanosecond ticks. The 1234567
    // ticks are less than one second, so a reader that drops the fraction gets unixTime back
    // exactly, as the tests expect.
    const std::uint64_t filetime = static_cast<std::uint64_t>(unixTime + 11644473600LL) * 10000000ULL + 1234567;
    return Record(3, Vint(0x0002) + Le32(static_cast<std::uint32_t>(filetime)) +
                         Le32(static_cast<std::uint32_t>(filetime >> 32)));
}

// The block is filled with spaces first, and at most kHeaderBlockSize bytes are copied, so a short
// input such as a 7-byte marker is followed by spaces, not zeros.
HeaderBlock BlockOf(const std::string& bytes) {
    HeaderBlock block;
    block.fill(' ');
    bytes.copy(reinterpret_cast<char*>(block.data()), kHeaderBlockSize);
    return block;
}

// Reads served from a string, for the rules that read the file.
struct Served {
    // One shared slot that CheckOf and EndOf point at their string before each call; the string
    // has to outlive the call, and only one served file exists at a time.
    static const std::string*& Bytes() {
        static const std::string* bytes = nullptr;
        return bytes;
    }
    // Any handle but null: the file is open.
    static void* Handle() {
        // The address of a static, so the handle is the same non-null value on every call.
        static int file = 0;
        return &file;
    }
    // Ignores the handle and dereferences Bytes, so Bytes must be set first.
    static std::int64_t SizeOf(void*) { return static_cast<std::int64_t>(Bytes()->size()); }
    // Returns 0 for a null handle, a negative offset, or an offset at or past the end. Otherwise
    // it copies the smaller of the buffer size and the bytes left into the buffer's start: a
    // 250-byte string read at 200 into 128 bytes gives 50. The rest of the buffer keeps its old
    // contents.
    static std::size_t ReadAt(void* handle, std::int64_t offset, std::string& buffer) {
        const std::string& all = *Bytes();
        if (handle == nullptr || offset < 0 || static_cast<std::size_t>(offset) >= all.size()) return 0;
        const std::size_t got = std::min(buffer.size(), all.size() - static_cast<std::size_t>(offset));
        all.copy(&buffer[0], got, static_cast<std::size_t>(offset));
        return got;
    }
};

// Checks the header at the start of fileBytes, with the block holding its first bytes and the rest
// reachable through the served reads.
archives::detail::Finding CheckOf(const std::string& fileBytes) {
    // Must come before the check, since SizeOf and ReadAt dereference this pointer.
    Served::Bytes() = &fileBytes;
    const HeaderBlock block = BlockOf(fileBytes);
    const archives::detail::ArchiveFile file = {Served::Handle(), Served::SizeOf, Served::ReadAt};
    const archives::detail::LargeSizes none;
    // The last field is the number of bytes really in the block: a 37-byte header reports 37, a
    // 300-byte one the block size.
    return kRarRules.checkHeader(
        archives::detail::EntryContext{block, 1, file, none, std::min(fileBytes.size(), kHeaderBlockSize)});
}

// The end rule at `at` of an archive that starts at 0.
archives::detail::Finding EndOf(const std::string& archive, std::size_t at) {
    Served::Bytes() = &archive;
    // At or past the end the block is all spaces and bytesRead is 0, which is what the walk sees
    // at the real end of the file.
    const HeaderBlock block = BlockOf(at < archive.size() ? archive.substr(at) : std::string());
    const archives::detail::ArchiveFile file = {Served::Handle(), Served::SizeOf, Served::ReadAt};
    // Bytes left from at, capped at the block size.
    const std::size_t bytesRead = at < archive.size() ? std::min(archive.size() - at, kHeaderBlockSize) : 0;
    const archives::detail::EndContext end = {
        block, bytesRead, static_cast<std::int64_t>(at) + 1, 0, static_cast<std::int64_t>(archive.size()), 3, file};
    return kRarRules.classifyEnd(end);
}

// Type 0x73 with a 6-byte body, so 13 bytes in all, which is the step the NextPosition test
// expects.
const std::string kArchive4 = Block4(0x73, 0, std::string(6, '\0'));
// Type 0x7B with flags 0x4000 and no body: a 7-byte block.
const std::string kEnd4 = Block4(0x7B, 0x4000, "");
// Type 1 whose only field is a zero flags vint; the volume cases below write other flags and a
// number here.
const std::string kMain5 = Block5(1, 0, Vint(0));
// Type 5 with zero flags; a RAR 5 archive without it counts as damaged in the end tests.
const std::string kEnd5 = Block5(5, 0, Vint(0));

// A RAR 5 file header whose CRC's third byte is the RAR 4 type `type`, so
// that its first bytes read as a RAR 4 block too: found by varying the time.
std::string Rar5HeaderLookingLikeRar4(unsigned type) {
    // Bytes 0 to 3 hold the CRC-32, and RAR 4 reads its type at offset 2, so this tries headers
    // until the CRC's third byte equals type.
    File5 f;
    // Changing the time changes the CRC, because the default file flags write the time into the
    // header. The loop has no bound and ends only when a match is found, roughly one try in 256.
    for (f.time = kUnixTime;; ++f.time) {
        const std::string header = Header5(f);
        if (static_cast<unsigned char>(header[2]) == type) return header;
    }
}

// A RAR 4 file header whose header size is `missing` bytes less than its
// fields and name take: the name runs past the header's end.
std::string Header4NameCut(const File4& f, std::uint16_t missing) {
    // The default File4 header is 37 bytes; with missing 1 the size field says 36, so the name's
    // last byte lies past the header.
    std::string header = Header4(f);
    // The size is counted in the same 16 bits Block4 writes.
    const std::uint16_t size = static_cast<std::uint16_t>(header.size() - missing);
    // The size field sits at bytes 5 and 6, after the 2-byte CRC, the type and the 2-byte flags,
    // low byte first. The CRC is left as computed for the full header.
    header[5] = static_cast<char>(size & 0xFF);
    header[6] = static_cast<char>(size >> 8);
    return header;
}

// Only the two markers pass the opening test; file, archive, service and main headers pass the
// step test; end, encrypted, unknown-type and malformed headers pass neither.
TEST(RarRulesTest, OpeningAndStepTests) {
    struct Case {
        const char* name;
        std::string bytes;
        bool opens, steps;
    };
    File4 encrypted4;
    File4 large4;
    // Used with Header4NameCut to check the cut is measured from the moved name at 40.
    large4.flags = 0x8100;  // the high 32 bits of both sizes: the name starts at 40
    // The "header size 6" case keeps kEnd4's first five bytes and writes a size below the 7-byte
    // minimum. The "size of 11 bytes" case is four CRC bytes and then a size vint of ten
    // continuation bytes and a final 01.
    const Case cases[] = {
        {"RAR 4 marker", kMarker4, true, false},
        {"RAR 5 marker", kMarker5, true, false},
        {"marker with version byte 2", std::string("Rar!\x1a\x07\x02\x00", 8), false, false},
        {"RAR 4 archive header", kArchive4, false, true},
        {"RAR 4 archive header, headers encrypted", Block4(0x73, 0x0080, std::string(6, '\0')), false, false},
        {"RAR 4 file header", Header4(File4{}), false, true},
        {"RAR 4 file header, name 1 byte past the header", Header4NameCut(File4{}, 1), false, false},
        {"RAR 4 file header with large sizes", Header4(large4), false, true},
        {"RAR 4 file header with large sizes, name 1 byte past the header", Header4NameCut(large4, 1), false, false},
        {"RAR 4 file header with large sizes, name 8 bytes past the header", Header4NameCut(large4, 8), false, false},
        {"RAR 4 service block", Block4(0x7A, 0x8000, std::string(25, '\0') + "CMT"), false, true},
        {"RAR 4 end block", kEnd4, false, false},
        {"RAR 4 type 7Ch", Block4(0x7C, 0, ""), false, false},
        {"RAR 4 header size 6", kEnd4.substr(0, 5) + Le16(6), false, false},
        {"RAR 5 main header", kMain5, false, true},
        {"RAR 5 file header", Header5(File5{}), false, true},
        {"RAR 5 service header", Block5(3, 0, Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(3) + "CMT"), false,
         true},
        {"RAR 5 encryption header", Block5(4, 0, Vint(0) + Vint(0) + std::string(16, 'S')), false, false},
        {"RAR 5 end header", kEnd5, false, false},
        {"RAR 5 type 6", Block5(6, 0, ""), false, false},
        {"RAR 5 size of 11 bytes", std::string(4, 'C') + std::string(10, '\x80') + "\x01\x02\x00", false, false},
        // Its first bytes also read as a RAR 4 end block of size 0202h.
        {"RAR 5 file header, CRC byte 2 the RAR 4 end type", Rar5HeaderLookingLikeRar4(0x7B), false, true},
        {"zero block", std::string(128, '\0'), false, false},
    };
    // Each case is checked against both tests, so a block that opens must not also step and the
    // other way round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderBlock block = BlockOf(c.bytes);
        // A marker opens the walk but has no header to step over.
        EXPECT_EQ(kRarRules.passesOpeningTest(block), c.opens);
        EXPECT_EQ(kRarRules.passesStepTest(block), c.steps);
    }
}

// Header size plus data size; sizes beyond any file are refused (the step
// lands past the walk's bound).
TEST(RarRulesTest, NextPosition) {
    // An arbitrary start, so every expected value shows the step added to a non-zero position.
    constexpr std::int64_t kAt = 1001;
    File4 large;
    large.flags = 0x8100;
    // High half 5 and low half 7: the header is 45 bytes, so the step is 45 + (5 << 32) + 7.
    large.packed = (std::uint64_t{5} << 32) + 7;
    File4 hostile = large;
    // All ones: the step would go past any file, so the expected result is one past kLastPosition.
    hostile.packed = ~std::uint64_t{0};
    File5 huge;
    // Five GiB needs more than 32 bits; the vint holds it in five bytes.
    huge.dataSize = std::uint64_t{5} << 30;
    File5 hostile5;
    hostile5.dataSize = ~std::uint64_t{0};
    File5 directory;
    // Without flag 0x0002 no data size is written, so the step is only the header's length.
    directory.blockFlags = 0;
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t expected;
    };
    // Type 0x78 with flag 0x8000 reads its first body field as a data size, 11 + 5000; without the
    // flag the same four bytes are only body, so the step is 11. A zero block does not move the
    // position.
    const Case cases[] = {
        {"RAR 4 marker", kMarker4, kAt + 7},
        {"RAR 5 marker", kMarker5, kAt + 8},
        {"RAR 4 archive header", kArchive4, kAt + 13},
        {"RAR 4 file header", Header4(File4{}), kAt + 37 + 100},
        {"RAR 4 file header, 64-bit size", Header4(large), kAt + 45 + (std::int64_t{5} << 32) + 7},
        {"RAR 4 long block", Block4(0x78, 0x8000, Le32(5000)), kAt + 11 + 5000},
        {"RAR 4 block without long-block flag", Block4(0x78, 0x0000, Le32(5000)), kAt + 11},
        {"RAR 4 size FFFFFFFF_FFFFFFFFh", Header4(hostile), archives::detail::kLastPosition + 1},
        {"RAR 5 main header", kMain5, kAt + static_cast<std::int64_t>(kMain5.size())},
        {"RAR 5 file header", Header5(File5{}), kAt + static_cast<std::int64_t>(Header5(File5{}).size()) + 100},
        {"RAR 5 file of 5 GiB", Header5(huge),
         kAt + static_cast<std::int64_t>(Header5(huge).size()) + (std::int64_t{5} << 30)},
        {"RAR 5 data size 2^64 - 1", Header5(hostile5), archives::detail::kLastPosition + 1},
        {"RAR 5 directory without data area", Header5(directory),
         kAt + static_cast<std::int64_t>(Header5(directory).size())},
        {"not a block", std::string(128, '\0'), kAt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block is built fresh for each case, so padding from one case never leaks into
        // another.
        EXPECT_EQ(kRarRules.nextPosition(kAt, BlockOf(c.bytes)), c.expected);
    }
}

// File headers alone name an entry; the name as far as the block holds it.
TEST(RarRulesTest, BlockName) {
    File4 plain;
    // The backslash is kept in the block name; only DescribeEntry turns it into a slash.
    plain.name = "DIR\\A.TXT";
    File4 unicode;
    // 0x0200 marks a Unicode name after the narrow one; the block name stops at the NUL, giving 6
    // bytes.
    unicode.flags = 0x8200;
    unicode.name = std::string("A?.TXT\0\0\x10\xFF\x01", 11);
    File4 long4;
    // The name starts at 32, so the block holds only 128 - 32 = 96 of its bytes while the reported
    // length is still 300.
    long4.name = std::string(300, 'n');
    File4 large;
    large.flags = 0x8100;
    File5 long5;
    // The block holds 128 minus the bytes before the name, which is the header's length less 1000.
    long5.name = std::string(1000, 'm');
    struct Case {
        const char* name;
        std::string bytes;
        Name expected;
    };
    // Headers that are not file headers name nothing, shown as {0, ""}. The last case checks that
    // a RAR 5 header is read as RAR 5 even when its CRC makes it look like a RAR 4 archive header.
    const Case cases[] = {
        {"RAR 4 file", Header4(plain), {9, "DIR\\A.TXT"}},
        {"RAR 4 file, narrow name before the Unicode one", Header4(unicode), {6, "A?.TXT"}},
        {"RAR 4 file, name beyond the block", Header4(long4), {300, std::string(128 - 32, 'n')}},
        {"RAR 4 file, 64-bit sizes move the name", Header4(large), {5, "A.TXT"}},
        {"RAR 4 marker", kMarker4, {0, ""}},
        {"RAR 4 archive header", kArchive4, {0, ""}},
        {"RAR 4 service block", Block4(0x7A, 0x8000, std::string(25, '\0') + "CMT"), {0, ""}},
        {"RAR 5 file", Header5(File5{}), {5, "a.txt"}},
        {"RAR 5 file, name beyond the block", Header5(long5),
         {1000, std::string(128 - (Header5(long5).size() - 1000), 'm')}},
        {"RAR 5 main header", kMain5, {0, ""}},
        {"RAR 5 service header", Block5(3, 0, Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(3) + "CMT"),
         {0, ""}},
        {"RAR 5 file, CRC byte 2 a RAR 4 type", Rar5HeaderLookingLikeRar4(0x73), {5, "a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // NameOf gives the length stored in the header together with the bytes the block holds, so
        // a cut name keeps its full length.
        EXPECT_EQ(NameOf(kRarRules, BlockOf(c.bytes)), c.expected);
    }
}

TEST(RarRulesTest, BlockDetails) {
    File4 best;
    // 0x35 is the method the block reports as "best".
    best.method = 0x35;
    File4 large;
    large.flags = 0x8100;
    // Only the low halves are read from the block: the expected sizes are 6 unpacked and 5 packed,
    // not the full 64-bit values.
    large.packed = (std::uint64_t{1} << 32) + 5;
    large.unpacked = (std::uint64_t{2} << 32) + 6;
    File5 windows;
    // Without 0x0002 the header holds no time, so the stamp must come from the Windows time record
    // in the extra area.
    windows.fileFlags = 0x0004;
    windows.compression = 0;
    windows.extra = WindowsTimeRecord(kUnixTime);
    File5 noTime = windows;
    // With neither a header time nor a record, the stamp falls back to a fixed string with zero
    // month and day.
    noTime.extra.clear();
    struct Case {
        const char* name;
        std::string bytes;
        Sizes sizes;
        std::string stamp, label;
        std::uint32_t check;
    };
    // Sizes are listed unpacked first; labels are padded with spaces to 12 characters, and an end
    // header gives an empty label.
    const Case cases[] = {
        {"RAR 4 stored", Header4(File4{}), {423, 100}, "2024-03-15 10:20:30", "stored      ", 0xCAFEBABE},
        {"RAR 4 best", Header4(best), {423, 100}, "2024-03-15 10:20:30", "best        ", 0xCAFEBABE},
        {"RAR 4 64-bit sizes: the low 32 bits", Header4(large), {6, 5}, "2024-03-15 10:20:30", "stored      ",
         0xCAFEBABE},
        {"RAR 5 Unix time in the header", Header5(File5{}), {423, 100}, "2024-03-15 10:20:30", "normal      ",
         0xCAFEBABE},
        {"RAR 5 Windows time record", Header5(windows), {423, 100}, "2024-03-15 10:20:30", "stored      ", 0xCAFEBABE},
        {"RAR 5 without a time", Header5(noTime), {423, 100}, "1980-00-00 00:00:00", "stored      ", 0xCAFEBABE},
        {"RAR 5 end header", kEnd5, {0, 0}, "1980-00-00 00:00:00", "            ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderBlock block = BlockOf(c.bytes);
        EXPECT_EQ(SizesOf(kRarRules, block), c.sizes);
        EXPECT_EQ(LabelOf(kRarRules, block), c.label);
        EXPECT_EQ(StampOf(kRarRules, block), c.stamp);
        // A check of 0 means the case has no CRC, as for the end header, so checkValue is not
        // asked.
        if (c.check != 0) {
            EXPECT_EQ(kRarRules.checkValue(block), c.check);
        }
    }
}

// The whole entry, read beyond the block where the header is longer.
TEST(RarDescribeTest, Rar4) {
    struct Case {
        const char* name;
        File4 file;
        std::string path;
        bool utf8;
    };
    // High byte 30h, then items 2 (U+65E5 in 16 bits), 1 (42h with the high
    // byte: U+3042), 0 ("\\"), 3 (a run of 1 + 2 copied from the narrow
    // name: "ABC"); then 3 with correction 1 (80h: a run of 0 + 2, each
    // narrow byte + 1 with the high byte: "?@" -> U+3040 U+3041).
    const std::string encoded = "\x30\x93\xE5\x65\x42\x5C\x01\xC0\x80\x01";
    // Host 2 is the Windows host; the narrow name holds the placeholders, then a NUL and then the
    // encoded name.
    File4 unicode;
    unicode.flags = 0x8200;
    unicode.host = 2;
    unicode.name = "??\\ABC?@" + std::string(1, '\0') + encoded;
    File4 utf8Only = unicode;
    // With the Unicode flag but no NUL, the whole field is read as UTF-8.
    utf8Only.name = "\xE6\x97\xA5/x";
    File4 dos;
    dos.host = 0;
    // Host 0 keeps the 0x90 bytes as they are and marks the path as not UTF-8.
    dos.name = "DIR\\R\x90SUM\x90.TXT";
    File4 unixName;
    // The default host 3 gives a UTF-8 path, and its backslash still becomes a slash.
    unixName.name = "d\xC3\xA9j\xC3\xA0/a\\b";
    File4 longName;
    // 204 bytes put the header well past the 128-byte block, so the rest must be read through the
    // file.
    longName.name = std::string(200, 'x') + "\\end";
    const Case cases[] = {
        {"Unicode name after the narrow one", unicode, "\xE6\x97\xA5\xE3\x81\x82\\ABC\xE3\x81\x80\xE3\x81\x81", true},
        {"Unicode flag without a NUL: UTF-8", utf8Only, "\xE6\x97\xA5/x", true},
        {"DOS name, code page 437", dos, "DIR/R\x90SUM\x90.TXT", false},
        {"Unix name, UTF-8", unixName, "d\xC3\xA9j\xC3\xA0/a/b", true},
        {"name of 204 bytes, beyond the block", longName, std::string(200, 'x') + "/end", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 100 data bytes follow the header, matching the default packed size.
        const archives::EntryInfo info = DescribeEntry(kRarRules, Header4(c.file) + std::string(100, 'D'));
        std::string expected = c.path;
        // "\" is shown as "/" whatever the name's source.
        std::replace(expected.begin(), expected.end(), '\\', '/');
        EXPECT_EQ(info.path, expected);
        EXPECT_EQ(info.pathIsUtf8, c.utf8);
    }

    File4 entry;
    // Beside the long-block and 64-bit size flags, these bits set what the test expects as split
    // before, split after, encrypted and directory.
    entry.flags = 0x8000 | 0x0100 | 0x0001 | 0x0002 | 0x0004 | 0x00E0;
    entry.packed = (std::uint64_t{1} << 32) + 5;
    entry.unpacked = (std::uint64_t{2} << 32) + 6;
    entry.host = 2;
    entry.method = 0x33;
    // The full 64-bit sizes come back here, unlike the block's low halves in BlockDetails.
    const archives::EntryInfo info = DescribeEntry(kRarRules, Header4(entry));
    EXPECT_EQ(info.path, "A.TXT");
    EXPECT_EQ(info.originalSize, (std::uint64_t{2} << 32) + 6);
    EXPECT_EQ(info.storedSize, (std::uint64_t{1} << 32) + 5);
    EXPECT_EQ(info.checkValue, 0xCAFEBABEu);
    EXPECT_EQ(info.checkValueBits, 32);
    EXPECT_EQ(info.timeKind, archives::EntryTimeKind::kDos);
    EXPECT_EQ(info.dosDate, kDosDate);
    EXPECT_EQ(info.dosTime, kDosTime);
    EXPECT_EQ(info.method, "normal");
    EXPECT_EQ(info.host, archives::HostSystem::kWindows);
    EXPECT_TRUE(info.isDirectory);
    EXPECT_TRUE(info.isEncrypted);
    EXPECT_TRUE(info.splitBefore);
    EXPECT_TRUE(info.splitAfter);

    // Closed file: the block's part of a long name.
    const archives::EntryInfo closed = DescribeEntry(kRarRules, Header4(longName), false);
    EXPECT_EQ(closed.path, std::string(128 - 32, 'x'));
}

// Hostile encoded names end at the field's end, whatever their items ask.
TEST(RarDescribeTest, Rar4UnicodeNameBounded) {
    // Each encoded part follows the narrow name "ab" and its NUL; cut items give an empty path,
    // and runs copy at most the two narrow bytes.
    const std::pair<std::string, std::string> cases[] = {
        {std::string("\x00", 1), ""},                    // the high byte alone
        {std::string("\x00\x80", 2), ""},                // a 16-bit item without its bytes
        {std::string("\x00\xC0", 2), ""},                // a run without its length
        {std::string("\x00\xC0\xFF", 3), ""},            // a corrected run without its correction
        {std::string("\x00\xC0\x7F", 3), "ab"},          // a run of 129 from a narrow name of 2
        {std::string("\x00\xFF\x7F\xFF\x7F", 5), "ab"},  // runs past the narrow name
    };
    for (const auto& c : cases) {
        File4 f;
        f.flags = 0x8200;
        // The NUL is part of the field, so the encoded part starts right after "ab".
        f.name = std::string("ab\0", 3) + c.first;
        const archives::EntryInfo info = DescribeEntry(kRarRules, Header4(f));
        EXPECT_EQ(info.path, c.second);
        // An empty decoded path is still marked as UTF-8.
        EXPECT_TRUE(info.pathIsUtf8);
    }
}

TEST(RarDescribeTest, Rar5) {
    File5 f;
    // 300 bytes of p put the name and all that follows it past the block.
    f.name = std::string(300, 'p') + "/\xE6\x97\xA5.txt";
    f.blockFlags = 0x0002 | 0x0008 | 0x0010;
    // No header time: the time must come from the record after the encryption record, beyond the
    // block.
    f.fileFlags = 0x0004;
    // Sizes above 32 bits, to check that the RAR 5 vints keep all 64 bits.
    f.unpacked = std::uint64_t{5} << 32;
    f.dataSize = std::uint64_t{3} << 32;
    f.compression = 5 << 7;
    f.host = 0;
    // The time record lies beyond the block, after an encryption record.
    f.extra = Record(1, std::string(20, 'E')) + WindowsTimeRecord(kUnixTime);
    const archives::EntryInfo info = DescribeEntry(kRarRules, Header5(f));
    EXPECT_EQ(info.path, f.name);
    EXPECT_TRUE(info.pathIsUtf8);
    EXPECT_EQ(info.originalSize, std::uint64_t{5} << 32);
    EXPECT_EQ(info.storedSize, std::uint64_t{3} << 32);
    EXPECT_EQ(info.checkValue, 0xCAFEBABEu);
    EXPECT_EQ(info.timeKind, archives::EntryTimeKind::kUnix);
    EXPECT_EQ(info.unixTime, kUnixTime);
    EXPECT_EQ(info.method, "best");
    EXPECT_EQ(info.host, archives::HostSystem::kWindows);
    EXPECT_TRUE(info.isEncrypted);
    EXPECT_TRUE(info.splitBefore);
    EXPECT_TRUE(info.splitAfter);
    EXPECT_FALSE(info.isDirectory);

    File5 directory;
    // 0x0001 gives the directory and 0x0002 puts the Unix time in the header; the default host 1
    // gives Unix.
    directory.fileFlags = 0x0001 | 0x0002;
    directory.blockFlags = 0;
    directory.compression = 0;
    const archives::EntryInfo dir = DescribeEntry(kRarRules, Header5(directory));
    EXPECT_TRUE(dir.isDirectory);
    EXPECT_FALSE(dir.isEncrypted);
    EXPECT_EQ(dir.host, archives::HostSystem::kUnix);
    EXPECT_EQ(dir.unixTime, kUnixTime);
    EXPECT_EQ(dir.method, "stored");

    // A record that claims more than the area holds ends the search.
    File5 broken = directory;
    broken.fileFlags = 0x0001;
    // The record's size vint says 50, but the extra area holds only three bytes, so the reader
    // must stop rather than read on.
    broken.extra = Vint(50) + Vint(3) + Vint(2);
    const archives::EntryInfo none = DescribeEntry(kRarRules, Header5(broken));
    // 0x0002 was cleared, so the broken record was the only source of a time.
    EXPECT_EQ(none.timeKind, archives::EntryTimeKind::kNone);
    EXPECT_EQ(none.path, "a.txt");
}

TEST(RarCheckHeaderTest, HeaderCrcs) {
    File4 long4;
    long4.name = std::string(300, 'n');
    File5 long5;
    long5.name = std::string(300, 'm');
    // Flips the lowest bit of one byte, which is enough to change both CRC-16 and CRC-32.
    const auto flipped = [](std::string bytes, std::size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;  // null: no damage
    };
    // Offsets 300 and 250 lie past the 128-byte block, so the CRC check has to read the rest of
    // the header from the file. Offsets 0 and 3 hit the CRCs themselves. The markers have no CRC
    // and count as intact.
    const Case cases[] = {
        {"RAR 4 marker: fixed bytes", kMarker4, nullptr},
        {"RAR 4 file header", Header4(File4{}), nullptr},
        {"RAR 4 long header", Header4(long4), nullptr},
        {"RAR 4 name byte beyond the block", flipped(Header4(long4), 300), "header CRC error"},
        {"RAR 4 CRC", flipped(Header4(File4{}), 0), "header CRC error"},
        {"RAR 4 cut short", Header4(long4).substr(0, 200), "the header is cut short"},
        {"RAR 5 marker", kMarker5, nullptr},
        {"RAR 5 file header", Header5(File5{}), nullptr},
        {"RAR 5 long header", Header5(long5), nullptr},
        {"RAR 5 name byte beyond the block", flipped(Header5(long5), 250), "header CRC error"},
        {"RAR 5 CRC", flipped(Header5(File5{}), 3), "header CRC error"},
        {"RAR 5 cut short", Header5(long5).substr(0, 200), "the header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const archives::detail::Finding finding = CheckOf(c.bytes);
        // Damage is always reported at offset 0, the header's start in these single-header files.
        EXPECT_EQ(finding.damaged, c.problem != nullptr);
        if (c.problem != nullptr) {
            EXPECT_EQ(finding.problem, c.problem);
            EXPECT_EQ(finding.offset, 0);
        }
    }
}

// Where the walk stopped: the end block (with a volume's number), the end
// of a RAR 1.5-4 file, encrypted headers, or damage.
TEST(RarClassifyEndTest, Ends) {
    // Marker, archive header, file header and its 100 data bytes, so the end case's offset is just
    // past the data.
    const std::string body4 = kMarker4 + kArchive4 + Header4(File4{}) + std::string(100, 'D');
    const std::string body5 = kMarker5 + kMain5 + Header5(File5{}) + std::string(100, 'D');
    // Archive header flag 0x0001 marks a volume, whose end block may carry a number.
    const std::string volume4 = kMarker4 + Block4(0x73, 0x0001, std::string(6, '\0')) + Header4(File4{}) +
                                std::string(100, 'D');
    // 0x0101 marks the first volume; with no number in the end block it is reported as volume 1.
    const std::string firstVolume4 = kMarker4 + Block4(0x73, 0x0101, std::string(6, '\0'));
    // Main header flags 0x0003 with number 6; the reported volume is one more, 7.
    const std::string volume5 = kMarker5 + Block5(1, 0, Vint(0x0003) + Vint(6));
    const std::string firstVolume5 = kMarker5 + Block5(1, 0, Vint(0x0001));
    struct Case {
        const char* name;
        std::string archive;
        std::size_t at;
        bool damaged, unreadable;
        std::int64_t volume;
        const char* problem;
    };
    // End block flags 0x4009 with number 2 give volume 3; 0x400B puts a data CRC before the number
    // 1, giving 2. The end of a RAR 4 file is a clean end, but a RAR 5 file without its end header
    // is damaged. Offsets 7 and 8 are the header just after each marker.
    const Case cases[] = {
        {"RAR 4 end block", body4 + kEnd4, body4.size(), false, false, 0, ""},
        {"RAR 4 end of file", body4, body4.size(), false, false, 0, ""},
        {"RAR 4 end block with its CRC wrong", body4 + kEnd4.substr(0, 1) + "\xAA" + kEnd4.substr(2), body4.size(),
         true, false, 0, "header CRC error"},
        {"RAR 4 volume 3", volume4 + Block4(0x7B, 0x4009, Le16(2)), volume4.size(), false, false, 3, ""},
        {"RAR 4 volume 2, after a data CRC", volume4 + Block4(0x7B, 0x400B, Le32(0x12345678) + Le16(1)),
         volume4.size(), false, false, 2, ""},
        {"RAR 4 first volume without a number", firstVolume4 + kEnd4, firstVolume4.size(), false, false, 1, ""},
        {"RAR 4 encrypted headers", kMarker4 + Block4(0x73, 0x0080, std::string(6, '\0')) + "garbage", 7, false, true,
         0, "headers are encrypted"},
        {"RAR 4 garbage", body4 + "garbage", body4.size(), true, false, 0, "not a header"},
        {"RAR 5 end header", body5 + kEnd5, body5.size(), false, false, 0, ""},
        {"RAR 5 end of file", body5, body5.size(), true, false, 0, "the end of archive header is missing"},
        {"RAR 5 volume 7", volume5 + kEnd5, volume5.size(), false, false, 7, ""},
        {"RAR 5 first volume", firstVolume5 + kEnd5, firstVolume5.size(), false, false, 1, ""},
        {"RAR 5 encryption header", kMarker5 + Block5(4, 0, Vint(0) + Vint(0) + std::string(16, 'S')), 8, false, true,
         0, "headers are encrypted"},
        {"RAR 5 marker again", body5 + kMarker5, body5.size(), true, false, 0, "not a header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const archives::detail::Finding finding = EndOf(c.archive, c.at);
        EXPECT_EQ(finding.damaged, c.damaged);
        EXPECT_EQ(finding.unreadable, c.unreadable);
        EXPECT_EQ(finding.volume, c.volume);
        EXPECT_EQ(finding.problem, c.problem);
        if (c.damaged || c.unreadable) {
            // The offset names the start of the block that stopped the walk.
            EXPECT_EQ(finding.offset, static_cast<std::int64_t>(c.at));
        }
    }
}

TEST(RarRulesTest, SignatureAt) {
    // "MZ stub " is 8 bytes, so the RAR 4 marker sits at 8, the RAR 5 marker at 16, and a marker
    // cut to six bytes at 24.
    const std::string bytes = "MZ stub " + kMarker4 + " " + kMarker5 + "Rar!\x1a\x07";
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_TRUE(kRarRules.signatureAt(data, bytes.size(), 8));
    EXPECT_TRUE(kRarRules.signatureAt(data, bytes.size(), 16));
    EXPECT_FALSE(kRarRules.signatureAt(data, bytes.size(), 0));
    EXPECT_FALSE(kRarRules.signatureAt(data, bytes.size(), 24));  // cut by the end of the bytes
    // An offset past the end is refused rather than read.
    EXPECT_FALSE(kRarRules.signatureAt(data, bytes.size(), bytes.size() + 5));
}

}  // namespace
