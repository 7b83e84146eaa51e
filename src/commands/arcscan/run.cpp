// arcscan's run over the archives named.
#include "run.h"

#include <ctime>
#include <utility>

#include "archives.h"
#include "dossupport.h"
#include "format.h"

namespace scan {
namespace {

// A Unix time in local time (TZ honoured), as the peers show it.
void SetLocalTime(std::int64_t seconds, Entry& entry) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) local = std::tm{};  // out of the calendar's range
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entry.second = local.tm_sec;
}

// Everything the reader says about the entry it stands on. `info` and
// `entry` are reused from entry to entry, so that their strings keep their
// storage.
void DescribeCurrentEntry(archives::EntryInfo& info, Entry& entry) {
    archives::GetEntryInfo(info);
    entry.name.assign(info.path);
    entry.nameIsUtf8 = info.pathIsUtf8;
    entry.originalSize = info.originalSize;
    entry.storedSize = info.storedSize;
    entry.method.assign(info.method);
    entry.hasUnixTime = info.timeKind == archives::EntryTimeKind::kUnix;
    entry.unixTime = entry.hasUnixTime ? info.unixTime : 0;
    if (entry.hasUnixTime) {
        SetLocalTime(info.unixTime, entry);
    } else {
        // DOS words taken apart as stored: no range check, no zone.
        entry.year = (info.dosDate >> 9) + 1980;
        entry.month = (info.dosDate >> 5) & 0x0F;
        entry.day = info.dosDate & 0x1F;
        entry.hour = info.dosTime >> 11;
        entry.minute = (info.dosTime >> 5) & 0x3F;
        entry.second = (info.dosTime & 0x1F) * 2;
    }
    entry.crc = info.checkValue;
    entry.crcDigits = info.checkValueBits == 16 ? 4 : 8;
    entry.directory = info.isDirectory;
    entry.encrypted = info.isEncrypted;
}

// Standard output goes first, so that a message stands after what was listed before it.
void Report(BufferedOutput& out, BufferedOutput& errors, const std::string& archive, const std::string& message) {
    out.Flush();
    errors.Write(std::string(kProgram) + ": " + TerminalSafe(archive) + ": " + message + "\n");
    errors.Flush();
}

// Lists one archive; false when it could not be opened or read.
// `tablesWritten` counts the tables so far, which a blank line separates.
bool ScanArchive(const std::string& archive, const Options& options, int& tablesWritten, BufferedOutput& out,
                 BufferedOutput& errors) {
    std::int16_t status = 0;
    archives::OpenArchive(archive, options.pattern, status);
    if (status != archives::kStatusOk) {
        // A failed open may leave the file open in the reader's record.
        archives::CloseArchive();
        std::int16_t kind = archives::KindNone, why = 0;
        archives::ExamineArchive(archive, kind, why);
        if (why != archives::kStatusOk) {
            Report(out, errors, archive, FailureReason(kind, why));
            return false;
        }
        if (!options.json) {
            if (tablesWritten++ != 0) out.Put('\n');
            const KindText* kindText = TextFor(kind);
            out.Write(TableHeader(archive, kindText != nullptr ? kindText->title : "?"));
            out.Write(TableTotals(0, 0, 0));
        }
        Report(out, errors, archive, "no entry matches " + options.pattern);
        return true;
    }

    std::int16_t kindCode = archives::KindNone;
    archives::GetArchiveKind(kindCode);
    const KindText* kind = TextFor(kindCode);
    if (kind == nullptr) {  // not reached: an open archive has a kind
        archives::CloseArchive();
        return false;
    }
    if (!options.json) {
        if (tablesWritten++ != 0) out.Put('\n');
        out.Write(TableHeader(archive, kind->title));
    }
    std::uint64_t original = 0, stored = 0, entries = 0;
    const std::string jsonPrefix = options.json ? EntryJsonPrefix(archive, kind->jsonName) : std::string();
    std::string line;
    archives::EntryInfo info;
    Entry entry;
    do {
        DescribeCurrentEntry(info, entry);
        if (options.json) {
            line.clear();
            AppendEntryJson(line, jsonPrefix, entry);
            out.Write(line);
        } else {
            out.Write(TableRow(entry));
        }
        original += entry.originalSize;
        stored += entry.storedSize;
        ++entries;
        if (out.Failed()) break;
        archives::FindNextEntry(status);
    } while (status == archives::kStatusOk);
    archives::CloseArchive();
    if (!options.json) out.Write(TableTotals(original, stored, entries));

    // Only a ZOO walk ends with a DOS error number: its read failed.
    if (status > 0 && status != archives::kStatusUnusable && !out.Failed()) {
        Report(out, errors, archive, "read error");
        return false;
    }
    return true;
}

}  // namespace

std::string FailureReason(std::int16_t kind, std::int16_t status) {
    switch (status) {
        case dossupport::kErrorFileNotFound:
        case dossupport::kErrorPathNotFound:
            return "no such file or directory";
        case dossupport::kErrorTooManyOpenFiles:
            return "too many open files";
        case dossupport::kErrorAccessDenied:  // DOS says so of directories and devices too
            return "not a regular file, or no permission to read it";
        case archives::kStatusUnusable: {
            const KindText* kindText = TextFor(kind);
            if (kindText == nullptr) return "not a recognised archive kind";
            return std::string("not a valid ") + kindText->title + " archive";
        }
        default:
            return "read error";
    }
}

int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors) {
    int exitStatus = kExitListed;
    int tablesWritten = 0;
    for (const std::string& archive : options.archives) {
        if (!ScanArchive(archive, options, tablesWritten, out, errors)) exitStatus = kExitFailed;
        if (out.Failed()) break;
    }
    return FlushOrReport(out, errors, kProgram) ? exitStatus : kExitFailed;
}

}  // namespace scan
