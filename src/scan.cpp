// The arcscan command.
#include "scan.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "archives.h"
#include "cp437.h"

#ifndef ARCHIVES_VERSION
#define ARCHIVES_VERSION "unknown"
#endif

namespace scan {
namespace {

// Prefix for every message written to standard error, and the name printed by --version.
constexpr const char* kProgram = "arcscan";
// Code point appended to JSON for each byte that does not start a valid UTF-8 sequence.
constexpr char32_t kReplacement = 0xFFFD;

// How the command names each kind and how wide its check value is.
struct KindText {
    // Kind code as the reader reports it; TextFor matches on this alone.
    std::int16_t kind;
    // Inserted unescaped as the JSON "kind" value.
    const char* jsonName;
    // Shown in brackets in the table header and in the "not a valid ... archive" message.
    const char* title;
    // Hex digits of the check value: 4 makes CurrentEntry read the 16-bit CRC and any other value
    // the 32-bit one, and CrcText zero-pads to this width.
    int crcDigits;
};

constexpr KindText kKindTexts[] = {
    {archives::KindArc, "arc", "ARC", 4}, {archives::KindLzh, "lzh", "LZH", 4}, {archives::KindZip, "zip", "ZIP", 8},
    {archives::KindZoo, "zoo", "ZOO", 4}, {archives::KindArj, "arj", "ARJ", 8},
};

// Linear search of the five entries; the pointer stays valid for the whole run, and null comes
// back for a kind the table lacks, such as KindNone.
const KindText* TextFor(std::int16_t kind) {
    for (const KindText& text : kKindTexts) {
        if (text.kind == kind) return &text;
    }
    return nullptr;
}

// The length of the UTF-8 sequence at `i` that encodes one code point
// (overlong forms, surrogates and values above 10FFFFh refused), or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i, char32_t& codePoint) {
    // Reads byte k as unsigned so the mask tests see 0x80-0xFF, not negative chars.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t minimum = 0;
    // ASCII takes one byte; otherwise the top bits of the lead byte give the length, and its low
    // bits start the code point.
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        // Continuation bytes (10xxxxxx) and 0xF8-0xFF cannot begin a sequence.
        return 0;
    }
    // A sequence cut off by the end of the string is refused; callers keep i below size, so the
    // subtraction cannot wrap.
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Each following byte must be 10xxxxxx and adds six bits, e.g. C3 A9 gives (0x03 << 6) |
        // 0x29 = 0xE9.
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    // An overlong form such as C0 80 decodes to 0, below the minimum of 0x80, and is refused.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void AppendJsonEscape(std::string& out, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

// C0 controls, DEL and the C1 range 0x80-0x9F.
bool IsControl(char32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0); }

// UTF-8 text for a terminal: each control character, and each byte that does
// not begin a valid sequence, becomes `replacement`.
std::string WithoutControls(const std::string& text, const std::string& replacement) {
    std::string safe;
    std::size_t i = 0;
    // A bad byte advances by one, so the next byte is checked on its own; a control character is
    // replaced once however many bytes encode it, so C2 85 becomes a single replacement.
    while (i < text.size()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8SequenceAt(text, i, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            safe += replacement;
            i += length == 0 ? 1 : length;
        } else {
            safe.append(text, i, length);
            i += length;
        }
    }
    return safe;
}

// Columns a string takes on a terminal: one per code point.
std::size_t Columns(const std::string& utf8) {
    std::size_t columns = 0;
    for (unsigned char c : utf8) {
        // Counts every byte that is not a continuation byte, so wide or combining characters count
        // as one column each.
        if ((c & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

std::string PadRight(std::string text, std::size_t width) {
    const std::size_t columns = Columns(text);
    // Longer text is left whole, so an over-wide field shifts the rest of the row instead of being
    // cut.
    if (columns < width) text.append(width - columns, ' ');
    return text;
}

std::string Glyphs(const std::string& bytes) {
    std::string text;
    // Raw name or method bytes rendered through cp437::AppendGlyphs for the table.
    cp437::AppendGlyphs(text, bytes.data(), bytes.size());
    return text;
}

std::string DateText(const Entry& entry) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", entry.year, entry.month, entry.day);
    return text;
}

std::string TimeText(const Entry& entry) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", entry.hour, entry.minute, entry.second);
    return text;
}

std::string CrcText(const Entry& entry) {
    char text[16];
    // The width comes from crcDigits: crc 0x1A with 4 digits prints 001a.
    std::snprintf(text, sizeof text, "%0*x", entry.crcDigits, static_cast<unsigned>(entry.crc));
    return text;
}

std::string TrimBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Everything the reader says about the entry it stands on.
Entry CurrentEntry(const KindText& kind) {
    // Every getter reads the entry the reader stands on, so call this only after a successful open
    // or FindNextEntry and before CloseArchive.
    Entry entry;
    archives::GetEntryFullName(entry.name);
    std::int16_t isUtf8 = 0;
    archives::GetEntryNameIsUtf8(isUtf8);
    entry.nameIsUtf8 = isUtf8 != 0;
    std::int32_t original = 0, stored = 0;
    archives::GetEntrySizes(original, stored);
    // Signed 32-bit sizes are reinterpreted as unsigned, so a value above 2^31-1 stays positive.
    entry.originalSize = static_cast<std::uint32_t>(original);
    entry.storedSize = static_cast<std::uint32_t>(stored);
    std::string label;
    archives::GetEntryMethod(label);
    entry.method = TrimBlanks(label);
    archives::GetEntryDate(entry.month, entry.day, entry.year);
    archives::GetEntryTime(entry.hour, entry.minute, entry.second);
    entry.crcDigits = kind.crcDigits;
    if (kind.crcDigits == 4) {
        std::int16_t crc = 0;
        archives::GetEntryCrc16(crc);
        // Going through uint16_t makes an int16 of -1 become 0xFFFF rather than sign-extend to
        // 0xFFFFFFFF.
        entry.crc = static_cast<std::uint16_t>(crc);
    } else {
        std::int32_t crc = 0;
        archives::GetEntryCrc32(crc);
        entry.crc = static_cast<std::uint32_t>(crc);
    }
    return entry;
}

// Standard output goes first, so that a message stands after what was listed before it.
void Report(BufferedOutput& out, BufferedOutput& errors, const std::string& archive, const std::string& text) {
    out.Flush();
    // The archive name comes from the command line, so it is filtered before it reaches the
    // terminal.
    errors.Write(std::string(kProgram) + ": " + TerminalSafe(archive) + ": " + text + "\n");
    errors.Flush();
}

// Lists one archive; false when it could not be opened or read.
// `tablesWritten` counts the tables so far, which a blank line separates.
bool ScanArchive(const std::string& archive, const Options& options, int& tablesWritten, BufferedOutput& out,
                 BufferedOutput& errors) {
    std::int16_t status = 0;
    // The open positions the reader on the first entry matching the pattern; any other status
    // means either the file failed or nothing matched.
    archives::OpenArchive(archive, options.pattern, status);
    if (status != archives::kStatusOk) {
        // A failed open may leave the file open in the reader's record.
        archives::CloseArchive();
        std::int16_t kind = archives::KindNone, why = 0;
        // The second look tells these apart: a nonzero why is a real failure, while kStatusOk
        // means a readable archive with no match, listed as an empty table and still counted as
        // success.
        archives::ExamineArchive(archive, kind, why);
        if (why != archives::kStatusOk) {
            Report(out, errors, archive, FailureReason(kind, why));
            return false;
        }
        if (!options.json) {
            // The post-increment counts this table and puts a blank line before every table but
            // the first.
            if (tablesWritten++ != 0) out.Put('\n');
            const KindText* text = TextFor(kind);
            out.Write(TableHeader(archive, text != nullptr ? text->title : "?"));
            // An empty table's totals: 0, 0, "0%" and "0 entries".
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
    // A do-while, because a successful open already stands on the first entry.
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
        // On a write failure the loop stops with status still kStatusOk, so no read error is added
        // below.
        if (out.Failed()) break;
        archives::FindNextEntry(status);
    } while (status == archives::kStatusOk);
    // Closed on every way out of the loop, before the totals are written.
    archives::CloseArchive();
    if (!options.json) out.Write(TableTotals(original, stored, entries));

    // Only a ZOO walk ends with a DOS error number: its read failed.
    if (status > 0 && status != archives::kStatusUnusable && !out.Failed()) {
        // Reached only for positive statuses other than kStatusUnusable while output still works;
        // zero, negative and unusable statuses end the listing without a message.
        Report(out, errors, archive, "read error");
        return false;
    }
    return true;
}

void Usage(BufferedOutput& to) {
    // Written to the stream given; Main passes standard output, so --help ends through Finish with
    // status 0.
    to.Write(
        "Usage: arcscan [OPTIONS] ARCHIVE...\n"
        "List the entries of ZIP, LZH, ARC, PAK, ZOO and ARJ archives with their\n"
        "sizes, method, date, time and check value.\n"
        "\n"
        "  -p, --pattern PATTERN  list only entries whose names match the 8.3\n"
        "                         PATTERN, with * and ? (default *.*)\n"
        "      --json             one JSON object per entry (JSON Lines)\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "An ARCHIVE without a \".\" is tried with .ZIP, .LZH, .ARC, .PAK, .ZOO and .ARJ.\n"
        "Exit status: 0 every archive listed; 1 an archive could not be opened or\n"
        "read, or a write failed; 2 a usage error.\n");
}

int UsageError(BufferedOutput& errors, const std::string& problem) {
    // Flushed here because Main returns this status directly, without Finish.
    errors.Write(std::string(kProgram) + ": " + problem + "\nTry 'arcscan --help' for more information.\n");
    errors.Flush();
    return kExitUsage;
}

int Finish(int exitStatus, BufferedOutput& out, BufferedOutput& errors) {
    // The final flush decides the result: if standard output failed, any status becomes
    // kExitFailed and the error from Error() is described through strerror.
    if (!out.Flush()) {
        errors.Write(std::string(kProgram) + ": write error: " + std::strerror(out.Error()) + "\n");
        errors.Flush();
        return kExitFailed;
    }
    return exitStatus;
}

}  // namespace

void AppendJsonDosText(std::string& out, const std::string& bytes) {
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            AppendJsonEscape(out, 0);
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            // Printable ASCII is copied as is; every other byte goes through cp437::Glyph and is
            // written as UTF-8.
            out += c;
        } else {
            cp437::AppendUtf8(out, cp437::Glyph(byte));
        }
    }
}

void AppendJsonUtf8Text(std::string& out, const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8SequenceAt(text, i, codePoint);
        if (length == 0) {
            // An invalid byte becomes one U+FFFD, and the scan resumes at the next byte.
            cp437::AppendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            // Quote and backslash are single-byte code points, so the cast back to char is exact.
            out += static_cast<char>(codePoint);
        } else if (IsControl(codePoint)) {
            // JSON needs only U+0000-U+001F escaped; C1 codes are escaped
            // too, so that no control character reaches a terminal.
            AppendJsonEscape(out, codePoint);
        } else {
            // Valid sequences that are not controls are copied byte for byte, so non-ASCII
            // characters stay unescaped.
            out.append(text, i, length);
        }
        i += length;
    }
}

// Used for archive names in messages and table headers.
std::string TerminalSafe(const std::string& text) { return WithoutControls(text, "?"); }

// Used for UTF-8 entry names in the table: each invalid byte and each control character becomes
// this three-byte sequence.
std::string TerminalUtf8(const std::string& text) { return WithoutControls(text, "\xEF\xBF\xBD"); }

// Builds one JSON Lines record: the archive and UTF-8 names are escaped as UTF-8, DOS names and
// the method through the code-page path, and the sizes go in as bare numbers. The date, time and
// check value go in as strings, and a newline ends the record.
std::string EntryJson(const std::string& archive, const char* kindName, const Entry& entry) {
    std::string line = "{\"archive\":\"";
    AppendJsonUtf8Text(line, archive);
    line += "\",\"kind\":\"";
    line += kindName;
    line += "\",\"name\":\"";
    if (entry.nameIsUtf8) {
        AppendJsonUtf8Text(line, entry.name);
    } else {
        AppendJsonDosText(line, entry.name);
    }
    line += "\",\"original_size\":" + std::to_string(entry.originalSize);
    line += ",\"stored_size\":" + std::to_string(entry.storedSize);
    line += ",\"method\":\"";
    AppendJsonDosText(line, entry.method);
    line += "\",\"date\":\"" + DateText(entry);
    line += "\",\"time\":\"" + TimeText(entry);
    line += "\",\"crc\":\"" + CrcText(entry) + "\"}\n";
    return line;
}

std::string SavingText(std::uint64_t original, std::uint64_t stored) {
    // An empty original gives 0% and avoids dividing by zero.
    if (original == 0) return "0%";
    // E.g. original 1000 and stored 400 give 100 * 600 / 1000 = 60%; stored 250 of 100 gives
    // -150%.
    const double saving =
        100.0 * (static_cast<double>(original) - static_cast<double>(stored)) / static_cast<double>(original);
    // Clamped so the six-wide column still holds the text; -999% is the widest value shown.
    if (saving < -999.0) return "<-999%";
    return std::to_string(std::lround(saving)) + "%";
}

// Columns: original 10, stored 10, saving 6, method 8, date 10, time 8,
// check value 8, then the name: an 8.3 name ends in column 79.
std::string TableHeader(const std::string& archive, const char* kindTitle) {
    return "Archive: " + TerminalSafe(archive) + " (" + kindTitle + ")\n" +
           "  Original     Stored  Saved Method   Date       Time     Check    Name\n"
           "---------- ---------- ------ -------- ---------- -------- -------- ------------\n";
}

std::string TableRow(const Entry& entry) {
    char sizes[64];
    // Sizes are 32-bit, so unsigned long holds them; the saving fills the six-wide column.
    std::snprintf(sizes, sizeof sizes, "%10lu %10lu %6s ", static_cast<unsigned long>(entry.originalSize),
                  static_cast<unsigned long>(entry.storedSize),
                  SavingText(entry.originalSize, entry.storedSize).c_str());
    // The method and check value are padded to 8 columns, so a 4-digit CRC lines up with 8-digit
    // ones and the name starts in the same column on every row.
    return sizes + PadRight(Glyphs(entry.method), 8) + " " + DateText(entry) + " " + TimeText(entry) + " " +
           PadRight(CrcText(entry), 8) + " " + (entry.nameIsUtf8 ? TerminalUtf8(entry.name) : Glyphs(entry.name)) +
           "\n";
}

std::string TableTotals(std::uint64_t original, std::uint64_t stored, std::uint64_t entries) {
    char text[160];
    // The empty %37s spans method, date, time and check (8+1+10+1+8+1+8 = 37), so the entry count
    // lands under the Name column.
    std::snprintf(text, sizeof text, "%10llu %10llu %6s %37s %llu %s\n", static_cast<unsigned long long>(original),
                  static_cast<unsigned long long>(stored), SavingText(original, stored).c_str(), "",
                  static_cast<unsigned long long>(entries), entries == 1 ? "entry" : "entries");
    return "---------- ---------- ------ -------- ---------- -------- -------- ------------\n" + std::string(text);
}

std::string FailureReason(std::int16_t kind, std::int16_t status) {
    switch (status) {
        // Statuses 2-5 are read as DOS error numbers; any other status except kStatusUnusable
        // reads as a read error.
        case 2:  // file not found
        case 3:  // path not found
            return "no such file or directory";
        case 4:
            return "too many open files";
        case 5:  // access denied: DOS says so of directories and devices too
            return "not a regular file, or no permission to read it";
        case archives::kStatusUnusable: {
            const KindText* text = TextFor(kind);
            // The kind stays unknown when the examine could not identify the file.
            if (text == nullptr) return "not a recognised archive kind";
            return std::string("not a valid ") + text->title + " archive";
        }
        default:
            return "read error";
    }
}

int RunScan(const Options& options, BufferedOutput& out, BufferedOutput& errors) {
    int exitStatus = kExitListed;
    int tablesWritten = 0;
    for (const std::string& archive : options.archives) {
        // A failed archive sets exit status 1, but the archives after it are still listed.
        if (!ScanArchive(archive, options, tablesWritten, out, errors)) exitStatus = kExitFailed;
        // Once standard output has failed, no further archive is tried, and Finish reports the
        // write error.
        if (out.Failed()) break;
    }
    return Finish(exitStatus, out, errors);
}

int Main(int argc, char** argv, BufferedOutput& out, BufferedOutput& errors) {
    // Long-only options take codes above any char, so they cannot clash with short letters.
    enum { kOptionJson = 256, kOptionVersion };
    static const option kLongOptions[] = {
        {"pattern", required_argument, nullptr, 'p'},
        {"json", no_argument, nullptr, kOptionJson},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kOptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // opterr 0 silences getopt's own messages; optind 1 restarts parsing, so Main can run more
    // than once in a process.
    opterr = 0;
    optind = 1;
    // The option getopt_long stopped at: a long one as written, a short one by its letter.
    const auto offending = [&] {
        // getopt_long has already moved optind past the element it stopped at, so optind - 1 names
        // that element.
        const std::string element = optind > 1 ? argv[optind - 1] : "";
        // For a known long option, e.g. --json=1, the text is cut at '=' to show --json; an
        // unknown long option leaves optopt 0, so the whole element is shown.
        if (element.rfind("--", 0) == 0) return TerminalSafe(optopt != 0 ? element.substr(0, element.find('=')) : element);
        return TerminalSafe(std::string("-") + static_cast<char>(optopt));
    };
    for (;;) {
        // The leading ':' makes a missing argument return ':' instead of '?', which tells it apart
        // from an unknown option.
        const int option = getopt_long(argc, argv, ":p:h", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'p':
                // A later -p replaces an earlier one.
                options.pattern = optarg;
                break;
            case kOptionJson:
                options.json = true;
                break;
            case 'h':
                Usage(out);
                return Finish(kExitListed, out, errors);
            case kOptionVersion:
                out.Write(std::string(kProgram) + " " + ARCHIVES_VERSION + "\n");
                return Finish(kExitListed, out, errors);
            case ':':
                return UsageError(errors, "option '" + offending() + "' needs an argument");
            default:
                // A known long option given a value it does not take.
                if (optopt != 0 && std::strncmp(argv[optind - 1], "--", 2) == 0) {
                    return UsageError(errors, "option '" + offending() + "' takes no argument");
                }
                return UsageError(errors, "unknown option '" + offending() + "'");
        }
    }
    // At least one archive must be named.
    if (optind >= argc) return UsageError(errors, "no archive named");
    // The arguments left after the options are the archives, kept in the order given.
    options.archives.assign(argv + optind, argv + argc);
    return RunScan(options, out, errors);
}

}  // namespace scan
