// RAR member data through the library: each member of the real archives
// matched and checked, damage in a member's data found at that member and
// at no other, the members the library does not decode told why, and a
// member read twice.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_reader.h"
#include "archives.h"
#include "test_support.h"

using namespace archives;
using testing_support::FixturePath;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class StringSink : public DataSink {
public:
    bool Take(const unsigned char* bytes, std::size_t size) override {
        bytes_.append(reinterpret_cast<const char*>(bytes), size);
        return true;
    }
    std::string bytes_;
};

struct Member {
    EntryInfo info;
    EntryDataResult result;
    std::string bytes;
};

std::map<std::string, Member> ReadMembers(const std::string& path) {
    std::map<std::string, Member> members;
    std::int16_t kind = KindNone, status = 0;
    std::int64_t offset = 0;
    IdentifyArchive(path, kind, offset, status);
    EXPECT_EQ(status, kStatusOk) << path;
    EXPECT_EQ(kind, KindRar) << path;
    Reader reader;
    for (status = reader.Open(path, kind, offset, "*.*", EntryStops::kEveryEntry); status == kStatusOk;
         status = reader.Next()) {
        Member member;
        reader.GetEntryInfo(member.info);
        StringSink sink;
        reader.ReadEntryData(&sink, member.result);
        member.bytes = sink.bytes_;
        members[member.info.path] = member;
    }
    return members;
}

std::string Outcome(const EntryDataResult& result) {
    switch (result.verdict) {
        case DataVerdict::kOk: return "ok";
        case DataVerdict::kCheckError: return "crc";
        case DataVerdict::kDamaged: return "damaged";
        case DataVerdict::kNotChecked: break;
    }
    switch (result.reason) {
        case DataReason::kUnsupportedMethod: return "method";
        case DataReason::kEncrypted: return "encrypted";
        case DataReason::kSplit: return "split";
        case DataReason::kNotDecoded: return "not decoded";
        default: return "?";
    }
}

struct SampleCase {
    const char* fixture;  // under rar/
    std::size_t members;
    // The outcome of every member but those named in `others` ("NAME=outcome;...").
    const char* outcome;
    const char* others;
};

TEST(RarDataTest, EachMemberOfTheSamplesCheckedThroughTheLibrary) {
    const SampleCase cases[] = {
        {"read_format_rar.rar", 5, "ok", ""},
        {"read_format_rar_compress_normal.rar", 6, "ok", ""},
        {"read_format_rar_unicode.rar", 6, "ok", ""},
        {"read_format_rar_windows.rar", 5, "ok", ""},
        {"read_format_rar_subblock.rar", 1, "ok", ""},
        {"read_format_rar_noeof.rar", 1, "ok", ""},
        {"read_format_rar_sfx.exe", 5, "ok", ""},
        {"read_format_rar4_encrypted.rar", 4, "ok", "b.txt=encrypted;d.txt=encrypted"},
        {"read_format_rar5_stored.rar", 1, "ok", ""},
        {"read_format_rar5_multiple_files.rar", 4, "ok", ""},
        {"read_format_rar5_win32.rar", 8, "ok", ""},
        {"read_format_rar5_symlink.rar", 4, "ok", ""},
        {"read_format_rar5_unicode.rar", 3, "ok", ""},
        {"read_format_rar5_sfx.exe", 1, "ok", ""},
        {"rar_multivolume_single_file.part1.rar", 1, "split", ""},
        {"read_format_rar5_multiarchive.part01.rar", 1, "split", ""},
        {"gen_rar2_dos.rar", 3, "ok", ""},
        {"gen_rar4_empty_name.rar", 1, "ok", ""},
        {"gen_rar4_unicode.rar", 4, "ok", ""},
        {"gen_rar5_unicode.rar", 4, "ok", ""},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::map<std::string, std::string> others;
        std::istringstream list(c.others);
        for (std::string item; std::getline(list, item, ';');) {
            others[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
        }
        const auto members = ReadMembers(FixturePath(std::string("rar/") + c.fixture));
        EXPECT_EQ(members.size(), c.members);
        for (const auto& [name, member] : members) {
            const auto other = others.find(name);
            EXPECT_EQ(Outcome(member.result), other != others.end() ? other->second : c.outcome)
                << name << ": " << member.result.problem;
            if (member.result.verdict == DataVerdict::kOk && !member.info.isDirectory &&
                member.info.linkTarget.empty()) {
                EXPECT_EQ(member.bytes.size(), member.info.originalSize) << name;
            }
        }
    }
}

// RAR 3 and 4 store a symbolic link's target as its data; RAR 5 keeps it in
// the header, and the link's data is that target where the size counts it.
TEST(RarDataTest, LinksTargetsAreTheirData) {
    const auto rar3 = ReadMembers(FixturePath("rar/read_format_rar.rar"));
    EXPECT_EQ(rar3.at("testlink").bytes, "test.txt");
    const auto rar5 = ReadMembers(FixturePath("rar/read_format_rar5_symlink.rar"));
    EXPECT_EQ(rar5.at("symlink.txt").bytes, "file.txt");
    EXPECT_EQ(rar5.at("dirlink").bytes, "dir");
    const auto hard = ReadMembers(FixturePath("rar/read_format_rar5_unicode.rar"));
    const Member& hardLink = hard.at("\xE2\x92\xBD\xE2\x93\x90\xE2\x93\xA1\xE2\x93\x93 \xE2\x93\x81\xE2\x93\x98\xE2\x93\x9D\xE2\x93\x9A.txt");
    EXPECT_EQ(hardLink.info.linkTarget, "\xF0\x9F\x91\x8B\xF0\x9F\x8C\x8E.txt");
    EXPECT_EQ(Outcome(hardLink.result), "ok");
}

// A byte flipped inside one member's data: that member fails, as a CRC
// error or as damage the library finds, and the members beside it stay ok.
TEST(RarDataTest, AFlippedByteIsFoundAtItsMember) {
    struct Case {
        const char* fixture;
        const char* victim;
        std::size_t into;  // bytes into the victim's data
        const char* outcome;
    } cases[] = {
        {"read_format_rar.rar", "test.txt", 3, "crc"},
        {"read_format_rar_compress_normal.rar", "LibarchiveAddingTest.html", 2000, ""},
        {"read_format_rar5_multiple_files.rar", "test2.bin", 100, ""},
        {"read_format_rar5_win32.rar", "test3.bin", 50, ""},
    };
    TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string path = FixturePath(std::string("rar/") + c.fixture);
        const auto before = ReadMembers(path);
        const Member& victim = before.at(c.victim);
        ASSERT_GE(victim.info.dataOffset, 0);
        std::string bytes = ReadFile(path);
        bytes[static_cast<std::size_t>(victim.info.dataOffset) + c.into] ^= 0x10;
        const auto after = ReadMembers(temp.Write(c.fixture, bytes));
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, member] : after) {
            const std::string outcome = Outcome(member.result);
            if (name != c.victim) {
                EXPECT_EQ(outcome, Outcome(before.at(name).result)) << name;
            } else if (*c.outcome != '\0') {
                EXPECT_EQ(outcome, c.outcome) << member.result.problem;
            } else {
                EXPECT_TRUE(outcome == "crc" || outcome == "damaged") << outcome << ": " << member.result.problem;
            }
        }
    }
}

// RAR 4 headers patched to what the library does not decode, their header
// CRC made right again: the member is not checked, and says why.
TEST(RarDataTest, WhatTheLibraryDoesNotDecodeIsToldFromTheHeader) {
    const std::string path = FixturePath("rar/read_format_rar_compress_normal.rar");
    const std::string original = ReadFile(path);
    // The marker (7 bytes) and the archive header (13) come first.
    constexpr std::size_t kFirstFile = 20;
    constexpr std::size_t kFlags = 3, kHeaderSize = 5, kVersion = 24, kMethod = 25;
    const auto patched = [&](auto change) {
        std::string bytes = original;
        change(bytes);
        const std::size_t size = static_cast<unsigned char>(bytes[kFirstFile + kHeaderSize]) |
                                 (static_cast<unsigned char>(bytes[kFirstFile + kHeaderSize + 1]) << 8);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + kFirstFile + 2),
                               static_cast<uInt>(size - 2));
        return testing_support::Patch(bytes, kFirstFile, testing_support::U16(crc & 0xFFFF));
    };
    struct Case {
        const char* file;
        std::string bytes;
        const char* problem;
        // The members after it: the library passes an old method's member,
        // and stops at a solid one's header.
        const char* after;
    } cases[] = {
        {"OLD.RAR", patched([](std::string& b) { b[kFirstFile + kVersion] = 20; }),
         "RAR 1.5 and 2.0 methods are not decoded here", "ok"},
        {"SOLID.RAR", patched([](std::string& b) { b[kFirstFile + kFlags] |= 0x10; }),
         "a solid member of RAR 4, which the library does not decode", "not decoded"},
    };
    ASSERT_EQ(original[kFirstFile + kMethod], 0x33);
    TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto members = ReadMembers(temp.Write(c.file, c.bytes));
        const Member& first = members.at("LibarchiveAddingTest.html");
        EXPECT_EQ(Outcome(first.result), "method");
        EXPECT_EQ(first.result.problem, c.problem);
        EXPECT_EQ(first.bytes, "");
        const EntryDataResult& next = members.at("testdir/test.txt").result;
        EXPECT_EQ(Outcome(next), c.after) << next.problem;
    }
}

// The library gives a member's data once: a second read of the same member,
// and a walk that starts over, open it again.
TEST(RarDataTest, AMemberReadTwice) {
    Reader reader;
    ASSERT_EQ(reader.Open(FixturePath("rar/read_format_rar5_multiple_files.rar"), KindRar, 0), kStatusOk);
    ASSERT_EQ(reader.Next(), kStatusOk);
    for (int round = 0; round < 2; ++round) {
        StringSink sink;
        EntryDataResult result;
        reader.ReadEntryData(&sink, result);
        EXPECT_EQ(Outcome(result), "ok") << result.problem;
        EXPECT_EQ(sink.bytes_.size(), 4096u);
    }
    EntryDataResult result;
    const auto source = reader.OpenEntrySource(result);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Size(), 4096);
}

}  // namespace
