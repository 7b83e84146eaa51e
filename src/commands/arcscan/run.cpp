// arcscan's run over the archives named.
#include "run.h"

#include "archives.h"
#include "dossupport.h"
#include "format.h"

namespace scan {
namespace {

std::string TrimBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Everything the reader says about the entry it stands on.
Entry CurrentEntry(const KindText& kind) {
    Entry entry;
    archives::GetEntryFullName(entry.name);
    std::int16_t isUtf8 = 0;
    archives::GetEntryNameIsUtf8(isUtf8);
    entry.nameIsUtf8 = isUtf8 != 0;
    std::int32_t original = 0, stored = 0;
    archives::GetEntrySizes(original, stored);
    entry.originalSize = static_cast<std::uint32_t>(original);
    entry.storedSize = static_cast<std::uint32_t>(stored);
    std::string label;
    archives::GetEntryMethod(label);
    entry.method = TrimBlanks(label);
    archives::GetEntryDate(entry.month, entry.day, entry.year);
    archives::GetEntryTime(entry.hour, entry.minute, entry.second);
    // The 32-bit form holds a 16-bit check value zero-extended.
    std::int32_t crc = 0;
    archives::GetEntryCrc32(crc);
    entry.crc = static_cast<std::uint32_t>(crc);
    entry.crcDigits = kind.crcDigits;
    return entry;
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
    do {
        const Entry entry = CurrentEntry(*kind);
        if (options.json) {
            out.Write(EntryJson(archive, kind->jsonName, entry));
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
