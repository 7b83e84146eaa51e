// arcscan's JSON records and table rows.
#include "format.h"

#include <cmath>
#include <cstdio>

#include "archives.h"
#include "text.h"

namespace scan {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr KindText kKindTexts[] = {
    {archives::KindArc, "arc", "ARC", 4}, {archives::KindLzh, "lzh", "LZH", 4}, {archives::KindZip, "zip", "ZIP", 8},
    {archives::KindZoo, "zoo", "ZOO", 4}, {archives::KindArj, "arj", "ARJ", 8},
};

void AppendJsonEscape(std::string& out, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

bool IsControl(char32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0); }

// UTF-8 text for a terminal: each control character, and each byte that does
// not begin a valid sequence, becomes `replacement`.
std::string WithoutControls(const std::string& utf8, const std::string& replacement) {
    std::string safe;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(utf8, i, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            safe += replacement;
            i += length == 0 ? 1 : length;
        } else {
            safe.append(utf8, i, length);
            i += length;
        }
    }
    return safe;
}

// Columns a string takes on a terminal: one per code point.
std::size_t Columns(const std::string& utf8) {
    std::size_t columns = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

std::string PadRight(std::string padded, std::size_t width) {
    const std::size_t columns = Columns(padded);
    if (columns < width) padded.append(width - columns, ' ');
    return padded;
}

std::string Glyphs(const std::string& bytes) {
    std::string glyphs;
    text::AppendCp437Glyphs(glyphs, bytes.data(), bytes.size());
    return glyphs;
}

std::string DateText(const Entry& entry) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", entry.year, entry.month, entry.day);
    return date;
}

std::string TimeText(const Entry& entry) {
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", entry.hour, entry.minute, entry.second);
    return time;
}

std::string CrcText(const Entry& entry) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%0*x", entry.crcDigits, static_cast<unsigned>(entry.crc));
    return crc;
}

}  // namespace

const KindText* TextFor(std::int16_t kind) {
    for (const KindText& kindText : kKindTexts) {
        if (kindText.kind == kind) return &kindText;
    }
    return nullptr;
}

void AppendJsonDosText(std::string& out, const std::string& bytes) {
    for (char c : bytes) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            AppendJsonEscape(out, 0);
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            text::AppendUtf8(out, text::Cp437Glyph(byte));
        }
    }
}

void AppendJsonUtf8Text(std::string& out, const std::string& utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(utf8, i, codePoint);
        if (length == 0) {
            text::AppendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (IsControl(codePoint)) {
            // JSON needs only U+0000-U+001F escaped; C1 codes are escaped
            // too, so that no control character reaches a terminal.
            AppendJsonEscape(out, codePoint);
        } else {
            out.append(utf8, i, length);
        }
        i += length;
    }
}

std::string TerminalSafe(const std::string& utf8) { return WithoutControls(utf8, "?"); }

std::string TerminalUtf8(const std::string& utf8) { return WithoutControls(utf8, "\xEF\xBF\xBD"); }

std::string EntryJson(const std::string& archive, const char* kindName, const Entry& entry) {
    std::string line = "{\"type\":\"entry\",\"archive\":\"";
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
    line += "\",\"crc\":\"" + CrcText(entry) + "\"";
    if (entry.hasUnixTime) line += ",\"unix_time\":" + std::to_string(entry.unixTime);
    line += std::string(",\"directory\":") + (entry.directory ? "true" : "false");
    line += std::string(",\"encrypted\":") + (entry.encrypted ? "true" : "false");
    line += "}\n";
    return line;
}

std::string SavingText(std::uint64_t original, std::uint64_t stored) {
    if (original == 0) return "0%";
    const double saving =
        100.0 * (static_cast<double>(original) - static_cast<double>(stored)) / static_cast<double>(original);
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
    std::snprintf(sizes, sizeof sizes, "%10llu %10llu %6s ", static_cast<unsigned long long>(entry.originalSize),
                  static_cast<unsigned long long>(entry.storedSize),
                  SavingText(entry.originalSize, entry.storedSize).c_str());
    std::string name = entry.nameIsUtf8 ? TerminalUtf8(entry.name) : Glyphs(entry.name);
    // Directories end with "/" as every lister shows them; an encrypted
    // entry says so after its name.
    if (entry.directory && (name.empty() || name.back() != '/')) name += '/';
    if (entry.encrypted) name += " (encrypted)";
    return sizes + PadRight(Glyphs(entry.method), 8) + " " + DateText(entry) + " " + TimeText(entry) + " " +
           PadRight(CrcText(entry), 8) + " " + name + "\n";
}

std::string TableTotals(std::uint64_t original, std::uint64_t stored, std::uint64_t entries) {
    char totals[160];
    std::snprintf(totals, sizeof totals, "%10llu %10llu %6s %37s %llu %s\n", static_cast<unsigned long long>(original),
                  static_cast<unsigned long long>(stored), SavingText(original, stored).c_str(), "",
                  static_cast<unsigned long long>(entries), entries == 1 ? "entry" : "entries");
    return "---------- ---------- ------ -------- ---------- -------- -------- ------------\n" + std::string(totals);
}

}  // namespace scan
