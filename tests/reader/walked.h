// An archive as a caller sees it, for the tests of the kinds found by
// content: recognised, walked by OpenArchiveAt with every entry, each entry
// described in one line, and the verdict.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archives.h"
#include "test_support.h"

namespace walked {

// An entry in one line: path|original|stored|time|method|check|flags, the
// time in UTC for a Unix time, as stored for DOS words; the original size
// "?" where the header holds none; flags: d directory, e encrypted, < and >
// continued from and into another volume.
inline std::string EntryLine(const archives::EntryInfo& info) {
    char time[32] = "-";
    if (info.timeKind == archives::EntryTimeKind::kDos) {
        std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", (info.dosDate >> 9) + 1980,
                      info.dosDate >> 5 & 15, info.dosDate & 31, info.dosTime >> 11, info.dosTime >> 5 & 63,
                      (info.dosTime & 31) * 2);
    } else if (info.timeKind == archives::EntryTimeKind::kUnix) {
        const std::time_t seconds = static_cast<std::time_t>(info.unixTime);
        std::tm broken{};
        gmtime_r(&seconds, &broken);
        std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &broken);
    }
    char check[16];
    std::snprintf(check, sizeof check, info.checkValueBits == 16 ? "%04x" : "%08x", info.checkValue);
    std::string flags;
    if (info.isDirectory) flags += 'd';
    if (info.isEncrypted) flags += 'e';
    if (info.splitBefore) flags += '<';
    if (info.splitAfter) flags += '>';
    const std::string original =
        info.Knows(archives::kFieldOriginalSize) ? std::to_string(info.originalSize) : std::string("?");
    return info.path + "|" + original + "|" + std::to_string(info.storedSize) + "|" + time + "|" + info.method + "|" +
           check + "|" + flags;
}

struct Walked {
    std::int16_t kind = archives::KindNone;
    std::int64_t offset = -1;
    std::int16_t identifyStatus = archives::kStatusUnusable;
    std::vector<std::string> entries;
    std::vector<std::int64_t> dataOffsets;
    std::vector<std::string> names;  // as GetEntryFullName gives them
    archives::ArchiveVerdict verdict;
};

inline Walked IdentifyAndWalk(const std::string& path) {
    Walked walked;
    archives::IdentifyArchive(path, walked.kind, walked.offset, walked.identifyStatus);
    if (walked.identifyStatus != archives::kStatusOk) return walked;
    std::int16_t status = archives::kStatusOk;
    archives::OpenArchiveAt(path, walked.kind, walked.offset, "*.*", status, archives::EntryStops::kEveryEntry);
    archives::EntryInfo info;
    while (status == archives::kStatusOk) {
        archives::GetEntryInfo(info);
        walked.entries.push_back(EntryLine(info));
        walked.dataOffsets.push_back(info.dataOffset);
        std::string name;
        archives::GetEntryFullName(name);
        walked.names.push_back(name);
        archives::FindNextEntry(status);
    }
    archives::GetArchiveVerdict(walked.verdict);
    archives::CloseArchive();
    return walked;
}

// `bytes` written to a file called `name` and walked so.
inline Walked WalkBytes(const std::string& bytes, const std::string& name = "archive.bin") {
    testing_support::TempDir dir;
    dir.Write(name, bytes);
    return IdentifyAndWalk(dir.path() + "/" + name);
}

}  // namespace walked
