// arcscan's JSON records and table rows.
#include "format.h"

#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>

#include "archives.h"
#include "text.h"

namespace scan {
namespace {

#define ARCSCAN_INLINE inline __attribute__((always_inline))

constexpr char32_t kReplacement = 0xFFFD;

// Bytes that go into a JSON string as they are: printable ASCII other than
// '"' and '\\'. Asked of every byte of every name.
constexpr std::array<bool, 256> PlainJsonBytes() {
    std::array<bool, 256> plain{};
    for (unsigned byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '"' && byte != '\\';
    return plain;
}
constexpr std::array<bool, 256> kPlainJson = PlainJsonBytes();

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

constexpr std::array<char, 200> DecimalPairs() {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}
constexpr std::array<char, 512> HexPairs() {
    constexpr char kDigits[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int n = 0; n < 256; ++n) {
        pairs[2 * n] = kDigits[n >> 4];
        pairs[2 * n + 1] = kDigits[n & 0xF];
    }
    return pairs;
}
constexpr std::array<char, 200> kDecimalPairs = DecimalPairs();  // "00" to "99"
constexpr std::array<char, 512> kHexPairs = HexPairs();          // "00" to "ff"

// A JSON string's text takes at most this many bytes per byte of its
// source: "\u0000" for a NUL or control code.
constexpr std::size_t kMostJsonBytesPerByte = 6;
// The most a record writes besides its strings: field names, punctuation
// and flags (an entry's take 220 bytes, 70 more with --test and 76 for its
// SHA-256, 120 for the DOS words, attributes, host and volume; an
// archive's fewer), and fifteen
// numbers of at most 20 characters (sizes, the data's offset, Unix time,
// the date and time as ints, the DOS words, the check value, the
// attributes, the volume, the data problem's byte).
constexpr std::size_t kMostFieldBytes = 912;
constexpr std::size_t kMostDecimalDigits = 20;  // of a 64-bit number, with the sign
constexpr std::size_t kCopySlack = 24;          // RecordWriter::Decimal's copy, past the last number

// A JSON line is put together for every entry of every archive, so its
// pieces are formatted by hand (snprintf took a third of arcscan's time),
// straight into memory the caller has made room for: appending piece by
// piece to a string took another third.
class RecordWriter {
public:
    explicit RecordWriter(char* at) : end_(at) {}
    char* End() const { return end_; }

    template <std::size_t N>
    void Text(const char (&text)[N]) {
        std::memcpy(end_, text, N - 1);
        end_ += N - 1;
    }
    // A boolean field: `key` (",\"name\":") and its value.
    template <std::size_t N>
    void Flag(const char (&key)[N], bool value) {
        Text(key);
        if (value) {
            Text("true");
        } else {
            Text("false");
        }
    }
    void Bytes(const std::string& bytes) {
        std::memcpy(end_, bytes.data(), bytes.size());
        end_ += bytes.size();
    }
    // Takes back the last `count` bytes written.
    void Back(std::size_t count) { end_ -= count; }
    void Chars(const char* text) {
        const std::size_t length = std::strlen(text);
        std::memcpy(end_, text, length);
        end_ += length;
    }
    // Two digits a step from the pairs' table, inlined, not std::to_chars
    // out of line: every record holds several numbers.
    ARCSCAN_INLINE void Decimal(std::uint64_t value) {
        // The digits end at kMostDecimalDigits; the bytes after them let the
        // copy below move 8, 16 or 24 bytes at once (the record's room has
        // kCopySlack bytes for what it writes past the number).
        char digits[kMostDecimalDigits + 8];
        char* first = digits + kMostDecimalDigits;
        while (value >= 100) {
            first -= 2;
            std::memcpy(first, &kDecimalPairs[2 * (value % 100)], 2);
            value /= 100;
        }
        if (value >= 10) {
            first -= 2;
            std::memcpy(first, &kDecimalPairs[2 * value], 2);
        } else {
            *--first = static_cast<char>('0' + value);
        }
        const auto length = static_cast<std::size_t>(digits + kMostDecimalDigits - first);
        if (length <= 8) {
            std::memcpy(end_, first, 8);
        } else if (length <= 16) {
            std::memcpy(end_, first, 16);
        } else {
            std::memcpy(end_, first, 24);
        }
        end_ += length;
    }
    // The member data's offset, null where it is not known.
    ARCSCAN_INLINE void DataOffset(std::int64_t offset) {
        if (offset < 0) {
            Text(",\"data_offset\":null");
        } else {
            Text(",\"data_offset\":");
            Decimal(static_cast<std::uint64_t>(offset));
        }
    }
    ARCSCAN_INLINE void SignedDecimal(std::int64_t value) {
        if (value < 0) {
            *end_++ = '-';
            Decimal(0 - static_cast<std::uint64_t>(value));
        } else {
            Decimal(static_cast<std::uint64_t>(value));
        }
    }
    // `value` zero-padded to `width` digits, as "%0*d" writes it.
    // Inlined: every entry of every archive has a date and a time.
    ARCSCAN_INLINE void Padded(int value, int width) {
        if (value >= 0 && value < 100 && width == 2) {  // months, days, hours, minutes, seconds
            TwoDigits(value);
            return;
        }
        if (value >= 1000 && value < 10000 && width == 4) {  // years
            TwoDigits(value / 100);
            TwoDigits(value % 100);
            return;
        }
        char digits[16];
        char* const last = std::to_chars(digits, digits + sizeof digits, value).ptr;
        const int length = static_cast<int>(last - digits);
        const bool negative = value < 0;
        if (negative) *end_++ = '-';
        for (int pad = length; pad < width; ++pad) *end_++ = '0';
        std::memcpy(end_, digits + (negative ? 1 : 0), static_cast<std::size_t>(length - (negative ? 1 : 0)));
        end_ += length - (negative ? 1 : 0);
    }
    // "YYYY-MM-DD" and "HH:MM:SS", as stored or in local time.
    ARCSCAN_INLINE void Date(const Entry& entry) {
        Padded(entry.year, 4);
        Text("-");
        Padded(entry.month, 2);
        Text("-");
        Padded(entry.day, 2);
    }
    ARCSCAN_INLINE void Time(const Entry& entry) {
        Padded(entry.hour, 2);
        Text(":");
        Padded(entry.minute, 2);
        Text(":");
        Padded(entry.second, 2);
    }
    // The record's "date" and "time" fields, each after a comma: null for
    // an entry that stores no time; for words that are no calendar date or
    // clock time, null and the words as stored ("dos_date", "dos_time").
    ARCSCAN_INLINE void DateAndTime(const Entry& entry) {
        if (!entry.hasTime) {
            Text(",\"date\":null,\"time\":null");
            return;
        }
        if (entry.dateIsValid) {
            Text(",\"date\":\"");
            Date(entry);
            Text("\"");
        } else {
            Text(",\"date\":null,\"dos_date\":");
            Decimal(entry.dosDate);
        }
        if (entry.timeIsValid) {
            Text(",\"time\":\"");
            Time(entry);
            Text("\"");
        } else {
            Text(",\"time\":null,\"dos_time\":");
            Decimal(entry.dosTime);
        }
    }
    // `digits` (2, 4 or 8) lower-case hex digits, a byte at a time.
    ARCSCAN_INLINE void Hex(std::uint32_t value, int digits) {
        if (digits == 8) {
            HexPair(value >> 24);
            HexPair((value >> 16) & 0xFF);
        }
        if (digits >= 4) HexPair((value >> 8) & 0xFF);
        HexPair(value & 0xFF);
    }

    // JSON string text (without the quotes), at most kMostJsonBytesPerByte
    // bytes per byte of the source; printable ASCII other than '"' and '\\'
    // goes out as it is. The loops keep their place in a local: a store
    // through a char pointer could change end_, which would be reloaded.
    ARCSCAN_INLINE void JsonDosText(const std::string& bytes) {
        char* out = end_;
        const std::size_t size = bytes.size();
        std::size_t i = CopyPlainRun(bytes.data(), size, out);
        out += i;
        for (; i < size; ++i) {
            const char c = bytes[i];
            const auto byte = static_cast<unsigned char>(c);
            if (kPlainJson[byte]) {
                *out++ = c;
            } else if (byte == '"' || byte == '\\') {
                *out++ = '\\';
                *out++ = c;
            } else if (byte == 0) {
                out = PutEscape(out, 0);
            } else {
                out = text::PutUtf8(out, text::Cp437Glyph(byte));
            }
        }
        end_ = out;
    }
    void JsonUtf8Text(const std::string& utf8) {
        char* out = end_;
        const char* const bytes = utf8.data();
        const std::size_t size = utf8.size();
        std::size_t i = CopyPlainRun(bytes, size, out);
        out += i;
        while (i < size) {
            if (kPlainJson[static_cast<unsigned char>(bytes[i])]) {
                *out++ = bytes[i++];
                continue;
            }
            char32_t codePoint = 0;
            const std::size_t length = text::DecodeUtf8At(utf8, i, codePoint);
            if (length == 0) {
                out = text::PutUtf8(out, kReplacement);
                ++i;
                continue;
            }
            if (codePoint == '"' || codePoint == '\\') {
                *out++ = '\\';
                *out++ = static_cast<char>(codePoint);
            } else if (IsControl(codePoint)) {
                // JSON needs only U+0000-U+001F escaped; C1 codes are escaped
                // too, so that no control character reaches a terminal.
                out = PutEscape(out, codePoint);
            } else {
                std::memcpy(out, bytes + i, length);
                out += length;
            }
            i += length;
        }
        end_ = out;
    }

private:
    // Copies the plain text (kPlainJson) that `text` starts with to `out`,
    // eight bytes a step, and returns its length: most names are all plain.
    // It stops at or before the first byte that is not; where the text is
    // eight bytes or more and ends plain, its last step overlaps the one
    // before.
    ARCSCAN_INLINE static std::size_t CopyPlainRun(const char* text, std::size_t size, char* out) {
        std::size_t done = 0;
        std::uint64_t eight = 0;
        for (; size - done >= 8; done += 8) {
            std::memcpy(&eight, text + done, 8);
            if (!AllPlain(eight)) return done;
            std::memcpy(out + done, &eight, 8);
        }
        if (done == size || done == 0) return done;
        std::memcpy(&eight, text + size - 8, 8);
        if (!AllPlain(eight)) return done;
        std::memcpy(out + size - 8, &eight, 8);
        return size;
    }
    // Whether each of the eight bytes is plain: not 80h or above, not below
    // 20h, not 7Fh, '"' or '\\'. (A byte's test may borrow from the byte
    // above it, which only marks a word that has a failing byte already.)
    ARCSCAN_INLINE static bool AllPlain(std::uint64_t eight) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
        const auto hasZeroByte = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
        const std::uint64_t below20 = (eight - 0x20 * kOnes) & ~eight & kHighBits;
        return ((eight & kHighBits) | below20 | hasZeroByte(eight ^ (0x7F * kOnes)) | hasZeroByte(eight ^ ('"' * kOnes)) |
                hasZeroByte(eight ^ ('\\' * kOnes))) == 0;
    }
    ARCSCAN_INLINE void TwoDigits(int value) {
        std::memcpy(end_, &kDecimalPairs[2 * value], 2);
        end_ += 2;
    }
    void HexPair(std::uint32_t byte) {
        std::memcpy(end_, &kHexPairs[2 * byte], 2);
        end_ += 2;
    }
    // "\u" and four hex digits, for a code point below 10000h.
    static char* PutEscape(char* out, char32_t codePoint) {
        std::memcpy(out, "\\u", 2);
        std::memcpy(out + 2, &kHexPairs[2 * (codePoint >> 8 & 0xFF)], 2);
        std::memcpy(out + 4, &kHexPairs[2 * (codePoint & 0xFF)], 2);
        return out + 6;
    }

    char* end_;
};

// Appends what `write` writes with a RecordWriter, given room for `most` bytes.
template <typename Write>
void AppendWritten(std::string& line, std::size_t most, Write write) {
    const std::size_t start = line.size();
    line.resize(start + most);
    RecordWriter writer(&line[start]);
    write(writer);
    line.resize(static_cast<std::size_t>(writer.End() - line.data()));
}

// A table shows "-" for a time the header does not store, "?" for one the
// file does not hold.
// Appends what `write` writes with a RecordWriter, through room on the
// stack: a table's field is short, and the string is not filled first.
template <typename Write>
void AppendField(std::string& line, Write write) {
    char field[kMostFieldBytes];
    RecordWriter writer(field);
    write(writer);
    line.append(field, static_cast<std::size_t>(writer.End() - field));
}

void AppendDate(std::string& row, const Entry& entry) {
    if (!entry.Knows(archives::kFieldTime)) {
        row += "?         ";
    } else if (!entry.hasTime) {
        row += "-         ";
    } else {
        AppendField(row, [&](RecordWriter& text) { text.Date(entry); });
    }
}

void AppendTime(std::string& row, const Entry& entry) {
    if (!entry.Knows(archives::kFieldTime)) {
        row += "?       ";
    } else if (!entry.hasTime) {
        row += "-       ";
    } else {
        AppendField(row, [&](RecordWriter& text) { text.Time(entry); });
    }
}

// `length` bytes of `text` right-aligned in `width` columns of ASCII.
void AppendRightAligned(std::string& row, const char* text, std::size_t length, std::size_t width) {
    if (length < width) row.append(width - length, ' ');
    row.append(text, length);
}

// What was appended from `start` on, padded with blanks to `width` columns
// of a terminal (one per code point).
void PadFrom(std::string& row, std::size_t start, std::size_t width) {
    std::size_t columns = 0;
    for (std::size_t i = start; i < row.size(); ++i) {
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++columns;
    }
    if (columns < width) row.append(width - columns, ' ');
}

void AppendSize(std::string& row, bool known, std::uint64_t size, std::size_t width) {
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, size);
    if (known) {
        AppendRightAligned(row, digits, static_cast<std::size_t>(written.ptr - digits), width);
    } else {
        AppendRightAligned(row, "?", 1, width);
    }
}

// SavingText's words into `out` (room for 24 bytes); their length.
std::size_t PutSaving(char* out, std::uint64_t original, std::uint64_t stored) {
    if (original == 0) {
        std::memcpy(out, "0%", 2);
        return 2;
    }
    const double saving =
        100.0 * (static_cast<double>(original) - static_cast<double>(stored)) / static_cast<double>(original);
    if (saving < -999.0) {
        std::memcpy(out, "<-999%", 6);
        return 6;
    }
    char* const end = std::to_chars(out, out + 23, std::lround(saving)).ptr;
    *end = '%';
    return static_cast<std::size_t>(end + 1 - out);
}

}  // namespace

const char* DataText(DataMark mark) {
    switch (mark) {
        case DataMark::kOk: return "ok";
        case DataMark::kCrcError: return "crc error";
        case DataMark::kDamaged: return "damaged";
        case DataMark::kNotChecked: return "not checked";
        case DataMark::kNotTested: break;
    }
    return nullptr;
}

const char* DataTableMark(DataMark mark) {
    switch (mark) {
        case DataMark::kOk: return "ok  ";
        // As the record's "data" tells them apart: a CRC error is not a
        // local header missing or a decoder's failure.
        case DataMark::kCrcError: return "CRC!";
        case DataMark::kDamaged: return "DMG!";
        case DataMark::kNotChecked: return "--  ";
        case DataMark::kNotTested: break;
    }
    return "";
}

std::string CommentAsUtf8(const std::string& bytes, bool isUtf8) {
    if (isUtf8) return bytes;
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text::AppendUtf8(text, text::Cp437Glyph(byte));
        }
    }
    return text;
}

void AppendJsonDosText(std::string& out, const std::string& bytes) {
    AppendWritten(out, kMostJsonBytesPerByte * bytes.size(), [&](RecordWriter& writer) { writer.JsonDosText(bytes); });
}

void AppendJsonUtf8Text(std::string& out, const std::string& utf8) {
    AppendWritten(out, kMostJsonBytesPerByte * utf8.size(), [&](RecordWriter& writer) { writer.JsonUtf8Text(utf8); });
}

std::string TerminalSafe(const std::string& utf8) { return WithoutControls(utf8, "?"); }

std::string TerminalPath(const std::string& path) {
    std::string safe;
    std::size_t i = 0;
    while (i < path.size()) {
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(path, i, codePoint);
        if (length == 0 || IsControl(codePoint) || path[i] == '\\') {
            // Each byte that is no text escaped, so that caf\xe9 and caf\xe8
            // stay apart and a real "?" is a "?"; a backslash doubled.
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < bytes; ++k) {
                const auto byte = static_cast<unsigned char>(path[i + k]);
                if (byte == '\\') {
                    safe += "\\\\";
                    continue;
                }
                static const char kHex[] = "0123456789abcdef";
                safe += "\\x";
                safe += kHex[byte >> 4];
                safe += kHex[byte & 15];
            }
            i += bytes;
        } else {
            safe.append(path, i, length);
            i += length;
        }
    }
    return safe;
}

std::string TerminalUtf8(const std::string& utf8) { return WithoutControls(utf8, "\xEF\xBF\xBD"); }

namespace {

// A path that is not UTF-8 keeps its bytes beside the text, so that a
// record can be joined to its file and the file opened again.
void AppendArchiveHex(std::string& out, const std::string& archive) {
    if (IsUtf8(archive)) return;
    out += "\",\"archive_hex\":\"";
    for (const char c : archive) out.append(&kHexPairs[2 * static_cast<unsigned char>(c)], 2);
}

}  // namespace

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        // ASCII eight bytes a step: asked of every archive's path, twice.
        std::uint64_t eight = 0;
        if (text.size() - i >= 8 && (std::memcpy(&eight, text.data() + i, 8), (eight & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(text, i, codePoint);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string EscapedText(const std::string& utf8) {
    std::string escaped;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t codePoint = 0;
        const std::size_t length = text::DecodeUtf8At(utf8, i, codePoint);
        if (length == 0) {
            escaped += "\xEF\xBF\xBD";
            ++i;
        } else if (IsControl(codePoint)) {
            escaped += "\\u00";
            escaped.append(&kHexPairs[2 * (codePoint & 0xFF)], 2);
            i += length;
        } else {
            escaped.append(utf8, i, length);
            i += length;
        }
    }
    return escaped;
}

std::string DosTextAsUtf8(const std::string& bytes) {
    std::string utf8;
    for (const char c : bytes) {
        if (c == '\0') {
            utf8 += '\0';
        } else {
            text::AppendUtf8(utf8, text::Cp437Glyph(static_cast<unsigned char>(c)));
        }
    }
    return utf8;
}

std::string EntryJsonPrefix(const std::string& archive, const char* kindName, const std::vector<std::string>* inner) {
    std::string prefix = "{\"type\":\"entry\",\"archive\":\"";
    AppendJsonUtf8Text(prefix, archive);
    AppendArchiveHex(prefix, archive);
    if (inner != nullptr && !inner->empty()) {
        prefix += "\",\"inner\":[";
        for (std::size_t i = 0; i < inner->size(); ++i) {
            prefix += i == 0 ? "\"" : ",\"";
            AppendJsonUtf8Text(prefix, (*inner)[i]);
            prefix += "\"";
        }
        prefix += "],\"kind\":\"";
    } else {
        prefix += "\",\"kind\":\"";
    }
    prefix += kindName;
    prefix += "\",\"name\":\"";
    return prefix;
}

std::string EntryJson(const std::string& archive, const char* kindName, const Entry& entry) {
    const std::string prefix = EntryJsonPrefix(archive, kindName);
    std::string line(EntryJsonRoom(prefix, entry), '\0');
    line.resize(static_cast<std::size_t>(PutEntryJson(&line[0], prefix, entry) - line.data()));
    return line;
}

std::size_t EntryJsonRoom(const std::string& prefix, const Entry& entry) {
    return prefix.size() +
           kMostJsonBytesPerByte * (entry.name.size() + entry.linkTarget.size() + entry.method.size() +
                                    entry.dataProblem.size() + entry.comment.size() +
                                    entry.commentProblem.size()) +
           kMostFieldBytes + kCopySlack;
}

namespace {

// The entry's volume (where known), attributes and host.
[[gnu::always_inline]] inline void PutVolumeAttributesAndHost(RecordWriter& record, const Entry& entry) {
    if (entry.volume != 0) {
        record.Text(",\"volume\":");
        record.SignedDecimal(entry.volume);
    }
    if (entry.hasDosAttributes || entry.hasUnixMode) {
        record.Text(",\"attributes\":{");
        if (entry.hasDosAttributes) {
            record.Text("\"dos\":");
            record.Decimal(entry.dosAttributes);
            if (entry.hasUnixMode) record.Text(",");
        }
        if (entry.hasUnixMode) {
            record.Text("\"unix\":");
            record.Decimal(entry.unixMode);
        }
        record.Text("}");
    } else {
        record.Text(",\"attributes\":null");
    }
    if (entry.host != nullptr) {
        record.Text(",\"host\":\"");
        record.Chars(entry.host);
        record.Text("\"");
    } else {
        record.Text(",\"host\":null");
    }
}

// The record's run from the method to the check value's opening quote.
ARCSCAN_INLINE void PutMethodAndTime(RecordWriter& record, const Entry& entry) {
    record.Text(",\"method\":\"");
    record.JsonDosText(entry.method);
    record.Text("\"");
    record.DateAndTime(entry);
    record.Text(",\"crc\":\"");
}

// The record's run of flags, volume, attributes and host.
ARCSCAN_INLINE void PutFlagsAttributesAndHost(RecordWriter& record, const Entry& entry) {
    record.Flag(",\"directory\":", entry.directory);
    record.Flag(",\"encrypted\":", entry.encrypted);
    record.Flag(",\"split_before\":", entry.splitBefore);
    record.Flag(",\"split_after\":", entry.splitAfter);
    PutVolumeAttributesAndHost(record, entry);
}

// The entry's name (and a link's target) as JSON text, after the prefix's
// opening quote.
ARCSCAN_INLINE void PutNameAndLink(RecordWriter& record, const Entry& entry) {
    if (entry.nameIsUtf8) {
        record.JsonUtf8Text(entry.name);
    } else {
        record.JsonDosText(entry.name);
    }
    if (!entry.linkTarget.empty()) {
        record.Text("\",\"link_target\":\"");
        if (entry.nameIsUtf8) {
            record.JsonUtf8Text(entry.linkTarget);
        } else {
            record.JsonDosText(entry.linkTarget);
        }
    }
}

// With --test: what became of the entry's data.
ARCSCAN_INLINE void PutDataMark(RecordWriter& record, const Entry& entry) {
    if (entry.data == DataMark::kNotTested) return;
    record.Text(",\"data\":\"");
    record.Chars(DataText(entry.data));
    record.Text("\"");
    if (entry.data != DataMark::kOk) {
        record.Text(",\"data_problem\":\"");
        record.JsonUtf8Text(entry.dataProblem);
        record.Text("\"");
    }
    if (entry.dataProblemOffset >= 0) {
        record.Text(",\"data_problem_offset\":");
        record.SignedDecimal(entry.dataProblemOffset);
    }
    if (!entry.sha256.empty()) {
        record.Text(",\"sha256\":\"");
        record.Bytes(entry.sha256);
        record.Text("\"");
    }
}

// The record of an entry that lacks fields (its header is cut): each one the
// file does not hold is null. (Cold: out of the common record's way.)
[[gnu::cold, gnu::noinline]] char* PutEntryJsonLacking(char* out, const std::string& prefix, const Entry& entry) {
    RecordWriter record(out);
    record.Bytes(prefix);
    if (!entry.Knows(archives::kFieldPath)) {
        record.Back(1);  // the prefix's opening quote
        record.Text("null");
    } else {
        PutNameAndLink(record, entry);
        record.Text("\"");
    }
    record.Text(",\"original_size\":");
    if (!entry.Knows(archives::kFieldOriginalSize)) {
        record.Text("null");
    } else {
        record.Decimal(entry.originalSize);
    }
    record.Text(",\"stored_size\":");
    if (!entry.Knows(archives::kFieldStoredSize)) {
        record.Text("null");
    } else {
        record.Decimal(entry.storedSize);
    }
    record.DataOffset(entry.dataOffset);
    if (!entry.Knows(archives::kFieldMethod)) {
        record.Text(",\"method\":null");
    } else {
        record.Text(",\"method\":\"");
        record.JsonDosText(entry.method);
        record.Text("\"");
    }
    record.DateAndTime(entry);
    if (!entry.Knows(archives::kFieldCheckValue)) {
        record.Text(",\"crc\":null");
    } else {
        record.Text(",\"crc\":\"");
        record.Hex(entry.crc, entry.crcDigits);
        record.Text("\"");
    }
    if (entry.hasUnixTime) {
        record.Text(",\"unix_time\":");
        record.SignedDecimal(entry.unixTime);
    }
    if (!entry.Knows(archives::kFieldAttributes)) {
        record.Text(",\"directory\":null,\"encrypted\":null,\"split_before\":null,\"split_after\":null"
                    ",\"attributes\":null,\"host\":null");
    } else {
        PutFlagsAttributesAndHost(record, entry);
    }
    PutDataMark(record, entry);
    if (entry.damaged) record.Text(",\"damaged\":true");
    if (entry.deleted) record.Text(",\"deleted\":true");
    record.Text("}\n");
    return record.End();
}

}  // namespace

namespace {

// The record of an entry that knows every field; `methodAndTime` and
// `flags` write those runs (PutMethodAndTime, PutFlagsAttributesAndHost, or
// a copy of the same bytes).
template <typename MethodAndTime, typename Flags>
ARCSCAN_INLINE char* PutWholeEntryJson(char* out, const std::string& prefix, const Entry& entry, MethodAndTime methodAndTime,
                                       Flags flags) {
    RecordWriter record(out);
    record.Bytes(prefix);
    PutNameAndLink(record, entry);
    record.Text("\",\"original_size\":");
    record.Decimal(entry.originalSize);
    record.Text(",\"stored_size\":");
    record.Decimal(entry.storedSize);
    record.DataOffset(entry.dataOffset);
    methodAndTime(record, entry);
    record.Hex(entry.crc, entry.crcDigits);
    record.Text("\"");
    if (entry.hasUnixTime) {
        record.Text(",\"unix_time\":");
        record.SignedDecimal(entry.unixTime);
    }
    flags(record, entry);
    PutDataMark(record, entry);
    if (!entry.comment.empty()) {
        record.Text(",\"comment\":\"");
        record.JsonUtf8Text(entry.comment);
        record.Text("\"");
        if (entry.commentCut) record.Text(",\"comment_cut\":true");
    }
    if (!entry.commentProblem.empty()) {
        record.Text(",\"comment_problem\":\"");
        record.JsonUtf8Text(entry.commentProblem);
        record.Text("\"");
    }
    if (entry.fromCentralDirectory) record.Text(",\"from_central_directory\":true");
    if (entry.damaged) record.Text(",\"damaged\":true");
    if (entry.deleted) record.Text(",\"deleted\":true");
    record.Text("}\n");
    return record.End();
}

// Makes `run` again with `put`, given `room` for it.
template <typename Put>
void MakeRun(std::string& run, std::size_t room, Put put) {
    run.resize(room);
    RecordWriter writer(&run[0]);
    put(writer);
    run.resize(static_cast<std::size_t>(writer.End() - run.data()));
}

}  // namespace

char* PutEntryJson(char* out, const std::string& prefix, const Entry& entry) {
    // Nearly every entry knows every field: its record is written straight.
    if (entry.unknownFields != 0) return PutEntryJsonLacking(out, prefix, entry);
    return PutWholeEntryJson(
        out, prefix, entry, [](RecordWriter& record, const Entry& e) { PutMethodAndTime(record, e); },
        [](RecordWriter& record, const Entry& e) { PutFlagsAttributesAndHost(record, e); });
}

EntryRecordWriter::EntryRecordWriter(const std::string& archive, const char* kindName, bool json,
                                     const std::vector<std::string>* inner)
    : prefix_(json ? EntryJsonPrefix(archive, kindName, inner) : std::string()) {}

std::size_t EntryRecordWriter::Room(const Entry& entry) const { return EntryJsonRoom(prefix_, entry); }

EntryRecordWriter::TimeFields EntryRecordWriter::TimeFieldsOf(const Entry& e) {
    return {e.hasTime, e.dateIsValid, e.timeIsValid, e.year, e.month, e.day, e.hour, e.minute, e.second, e.dosDate, e.dosTime};
}

bool EntryRecordWriter::Shows(const TimeFields& f, const Entry& e) {
    return f.year == e.year && f.month == e.month && f.day == e.day && f.hour == e.hour && f.minute == e.minute &&
           f.second == e.second && f.hasTime == e.hasTime && f.dateIsValid == e.dateIsValid &&
           f.timeIsValid == e.timeIsValid && f.dosDate == e.dosDate && f.dosTime == e.dosTime;
}

EntryRecordWriter::FlagFields EntryRecordWriter::FlagFieldsOf(const Entry& e) {
    return {e.directory,        e.encrypted,     e.splitBefore, e.splitAfter, e.volume,
            e.hasDosAttributes, e.dosAttributes, e.hasUnixMode, e.unixMode,   e.host};
}

bool EntryRecordWriter::Shows(const FlagFields& f, const Entry& e) {
    return f.unixMode == e.unixMode && f.dosAttributes == e.dosAttributes && f.host == e.host && f.volume == e.volume &&
           f.directory == e.directory && f.encrypted == e.encrypted && f.splitBefore == e.splitBefore &&
           f.splitAfter == e.splitAfter && f.hasDosAttributes == e.hasDosAttributes && f.hasUnixMode == e.hasUnixMode;
}

char* EntryRecordWriter::Put(char* out, const Entry& entry) {
    if (entry.unknownFields != 0) return PutEntryJsonLacking(out, prefix_, entry);
    return PutWholeEntryJson(
        out, prefix_, entry,
        [this](RecordWriter& record, const Entry& e) {
            if (!methodRunMade_ || !Shows(runTime_, e) || e.method != runMethod_) {
                MakeRun(methodRun_, kMostJsonBytesPerByte * e.method.size() + kMostFieldBytes + kCopySlack,
                        [&](RecordWriter& writer) { PutMethodAndTime(writer, e); });
                runMethod_ = e.method;
                runTime_ = TimeFieldsOf(e);
                methodRunMade_ = true;
            }
            record.Bytes(methodRun_);
        },
        [this](RecordWriter& record, const Entry& e) {
            if (!flagsRunMade_ || !Shows(runFlags_, e)) {
                MakeRun(flagsRun_, kMostFieldBytes + kCopySlack, [&](RecordWriter& writer) { PutFlagsAttributesAndHost(writer, e); });
                runFlags_ = FlagFieldsOf(e);
                flagsRunMade_ = true;
            }
            record.Bytes(flagsRun_);
        });
}

const char* HostText(archives::HostSystem host) {
    switch (host) {
        case archives::HostSystem::kDos: return "dos";
        case archives::HostSystem::kUnix: return "unix";
        case archives::HostSystem::kWindows: return "windows";
        case archives::HostSystem::kOs2: return "os2";
        case archives::HostSystem::kMac: return "mac";
        case archives::HostSystem::kAmiga: return "amiga";
        case archives::HostSystem::kOther: return "other";
        case archives::HostSystem::kUnknown: break;
    }
    return nullptr;
}

std::string SavingText(std::uint64_t original, std::uint64_t stored) {
    char saving[24];
    return std::string(saving, PutSaving(saving, original, stored));
}

// Columns: original 10, stored 10, saving 6, method 8, date 10, time 8,
// check value 8, then the name: an 8.3 name ends in column 79.
std::string TableHeader(const std::string& archive, const char* kindTitle, bool tested, std::int64_t offset) {
    // An archive that does not start at the file's first byte (after a
    // program, a self-extractor's) says where it starts.
    if (offset > 0) {
        return TableHeader(archive, (std::string(kindTitle) + " at byte " + std::to_string(offset)).c_str(), tested, 0);
    }
    if (tested) {
        return "Archive: " + TerminalPath(archive) + " (" + kindTitle + ")\n" +
               "  Original     Stored  Saved Method   Date       Time     Check    Test Name\n"
               "---------- ---------- ------ -------- ---------- -------- -------- ---- ------------\n";
    }
    return "Archive: " + TerminalPath(archive) + " (" + kindTitle + ")\n" +
           "  Original     Stored  Saved Method   Date       Time     Check    Name\n"
           "---------- ---------- ------ -------- ---------- -------- -------- ------------\n";
}

std::string TableRow(const Entry& entry) {
    std::string row;
    AppendTableRow(row, entry);
    return row;
}

void AppendTableRow(std::string& row, const Entry& entry) {
    const bool originalKnown = entry.Knows(archives::kFieldOriginalSize);
    const bool storedKnown = entry.Knows(archives::kFieldStoredSize);
    AppendSize(row, originalKnown, entry.originalSize, 10);
    row += ' ';
    AppendSize(row, storedKnown, entry.storedSize, 10);
    row += ' ';
    if (originalKnown && storedKnown) {
        char saving[24];
        AppendRightAligned(row, saving, PutSaving(saving, entry.originalSize, entry.storedSize), 6);
    } else {
        AppendRightAligned(row, "?", 1, 6);
    }
    row += ' ';
    const std::size_t method = row.size();
    if (entry.Knows(archives::kFieldMethod)) {
        text::AppendCp437Glyphs(row, entry.method.data(), entry.method.size());
    } else {
        row += '?';
    }
    PadFrom(row, method, 8);
    row += ' ';
    AppendDate(row, entry);
    row += ' ';
    AppendTime(row, entry);
    row += ' ';
    const std::size_t check = row.size();
    if (entry.Knows(archives::kFieldCheckValue)) {
        AppendField(row, [&](RecordWriter& text) { text.Hex(entry.crc, entry.crcDigits); });
    } else {
        row += '?';
    }
    PadFrom(row, check, 8);
    row += ' ';
    if (entry.data != DataMark::kNotTested) {
        row += DataTableMark(entry.data);
        row += ' ';
    }
    const std::size_t name = row.size();
    if (!entry.Knows(archives::kFieldPath)) {
        row += '?';
    } else if (entry.nameIsUtf8) {
        row += TerminalUtf8(entry.name);
    } else {
        text::AppendCp437Glyphs(row, entry.name.data(), entry.name.size());
    }
    // Directories end with "/" as every lister shows them; an encrypted
    // entry says so after its name, and so does the one the archive's
    // damage lies at.
    if (entry.directory && (row.size() == name || row.back() != '/')) row += '/';
    // A symbolic link shows where it points, as ls -l does.
    if (!entry.linkTarget.empty()) {
        row += " -> ";
        if (entry.nameIsUtf8) {
            row += TerminalUtf8(entry.linkTarget);
        } else {
            text::AppendCp437Glyphs(row, entry.linkTarget.data(), entry.linkTarget.size());
        }
    }
    if (entry.encrypted) row += " (encrypted)";
    if (entry.damaged) row += " (damaged)";
    if (entry.deleted) row += " (deleted)";
    // A part of a member split over volumes says so, as arj v marks it.
    if (entry.splitBefore && entry.splitAfter) {
        row += " (split: from the volume before, on into the next)";
    } else if (entry.splitBefore) {
        row += " (split: from the volume before)";
    } else if (entry.splitAfter) {
        row += " (split: on into the next volume)";
    }
    if (entry.fromCentralDirectory) row += " (central directory)";
    row += '\n';
}

std::string TableTotals(std::uint64_t original, std::uint64_t stored, std::uint64_t entries, const DataCounts* counts,
                        const SizeTotals* saved, std::uint64_t gapBytes, std::uint64_t trailingBytes,
                        std::uint64_t deleted) {
    const std::string saving =
        saved != nullptr ? SavingText(saved->original, saved->stored) : SavingText(original, stored);
    char totals[256];
    std::snprintf(totals, sizeof totals, "%10llu %10llu %6s %*s %llu %s", static_cast<unsigned long long>(original),
                  static_cast<unsigned long long>(stored), saving.c_str(), counts != nullptr ? 42 : 37,
                  "", static_cast<unsigned long long>(entries), entries == 1 ? "entry" : "entries");
    std::string text = totals;
    if (counts != nullptr) {
        text += ", " + std::to_string(counts->ok) + " ok, " + std::to_string(counts->failed) + " failed, " +
                std::to_string(counts->notChecked) + " not checked";
    }
    if (deleted != 0) text += ", " + std::to_string(deleted) + " deleted";
    const auto bytes = [](std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); };
    std::string notes;
    if (gapBytes != 0) notes = bytes(gapBytes) + " between entries";
    if (trailingBytes != 0) notes += (notes.empty() ? "" : ", ") + bytes(trailingBytes) + " after the archive's end";
    if (!notes.empty()) text += " (" + notes + ")";
    return (counts != nullptr ? "---------- ---------- ------ -------- ---------- -------- -------- ---- ------------\n"
                              : "---------- ---------- ------ -------- ---------- -------- -------- ------------\n") +
           text + "\n";
}

const char* VerdictText(ScanVerdict verdict) {
    switch (verdict) {
        case ScanVerdict::kComplete:
            return "complete";
        case ScanVerdict::kDamaged:
            return "damaged";
        case ScanVerdict::kNotAnArchive:
            return "not an archive";
        case ScanVerdict::kUnreadable:
            break;
    }
    return "unreadable";
}

std::string ArchiveJson(const ArchiveRecord& record) {
    std::string line;
    // The archive's path as text and, where it is not UTF-8, as hex.
    const std::size_t most =
        (kMostJsonBytesPerByte + 2) * record.archive.size() +
        kMostJsonBytesPerByte * (record.problem.size() + record.comment.size() + record.commentProblem.size() + record.description.size() +
                                 record.descriptionFrom.size() + record.descriptionProblem.size() +
                                 record.volumeSet.size()) +
        record.sha256.size() + kMostFieldBytes + kCopySlack;
    std::size_t innerBytes = 0;
    for (const std::string& name : record.inner) innerBytes += kMostJsonBytesPerByte * name.size() + 4;
    AppendWritten(line, most + innerBytes + (record.inner.empty() ? 0 : 40), [&](RecordWriter& text) {
        text.Text("{\"type\":\"archive\",\"archive\":\"");
        text.JsonUtf8Text(record.archive);
        if (!IsUtf8(record.archive)) {
            text.Text("\",\"archive_hex\":\"");
            for (const char c : record.archive) text.Hex(static_cast<unsigned char>(c), 2);
        }
        if (!record.inner.empty()) {
            text.Text("\",\"inner\":[");
            for (std::size_t i = 0; i < record.inner.size(); ++i) {
                if (i != 0) text.Text(",");
                text.Text("\"");
                text.JsonUtf8Text(record.inner[i]);
                text.Text("\"");
            }
            text.Text("],\"depth\":");
            text.Decimal(record.inner.size());
            text.Text(",\"kind\":");
            if (record.kindName != nullptr) {
                text.Text("\"");
                text.Chars(record.kindName);
                text.Text("\",\"offset\":");
            } else {
                text.Text("null,\"offset\":");
            }
        } else if (record.kindName != nullptr) {
            text.Text("\",\"kind\":\"");
            text.Chars(record.kindName);
            text.Text("\",\"offset\":");
        } else if (record.looksLike != nullptr) {
            text.Text("\",\"kind\":null,\"looks_like\":\"");
            text.Chars(record.looksLike);
            text.Text("\",\"offset\":");
        } else {
            text.Text("\",\"kind\":null,\"offset\":");
        }
        text.SignedDecimal(record.offset);
        text.Text(",\"entries\":");
        text.Decimal(record.entries);
        if (record.tested) {
            text.Text(",\"checked\":");
            text.Decimal(record.checked);
            text.Text(",\"unchecked\":");
            text.Decimal(record.unchecked);
        }
        if (record.volume != 0) {
            text.Text(",\"volume\":");
            text.SignedDecimal(record.volume);
        }
        if (!record.volumeSet.empty()) {
            text.Text(",\"volume_set\":\"");
            text.JsonUtf8Text(record.volumeSet);
            text.Text("\"");
        }
        if (record.deleted != 0) {
            text.Text(",\"deleted\":");
            text.Decimal(record.deleted);
        }
        if (record.hasFileFacts) {
            text.Text(",\"size\":");
            text.Decimal(record.size);
            if (record.hasMtime) {
                text.Text(",\"mtime\":");
                text.SignedDecimal(record.mtime);
            }
        }
        if (!record.sha256.empty()) {
            text.Text(",\"sha256\":\"");
            text.Bytes(record.sha256);
            text.Text("\"");
        }
        text.Text(",\"verdict\":\"");
        text.Chars(VerdictText(record.verdict));
        text.Text("\"");
        if (record.gapBytes != 0) {
            text.Text(",\"gap_bytes\":");
            text.Decimal(record.gapBytes);
        }
        if (record.trailingBytes != 0) {
            text.Text(",\"trailing_bytes\":");
            text.Decimal(record.trailingBytes);
        }
        if (record.verdict != ScanVerdict::kComplete) {
            text.Text(",\"problem\":\"");
            text.JsonUtf8Text(record.problem);
            text.Text("\"");
            if (record.problemOffset >= 0) {
                text.Text(",\"problem_offset\":");
                text.SignedDecimal(record.problemOffset);
            }
            if (record.problemEntry != 0) {
                text.Text(",\"problem_entry\":");
                text.Decimal(record.problemEntry);
            }
        }
        if (!record.comment.empty()) {
            text.Text(",\"comment\":\"");
            text.JsonUtf8Text(record.comment);
            text.Text("\"");
            if (record.commentCut) text.Text(",\"comment_cut\":true");
        }
        if (!record.commentProblem.empty()) {
            text.Text(",\"comment_problem\":\"");
            text.JsonUtf8Text(record.commentProblem);
            text.Text("\"");
        }
        if (!record.descriptionProblem.empty()) {
            text.Text(",\"description\":null,\"description_from\":\"");
            text.JsonUtf8Text(record.descriptionFrom);
            text.Text("\",\"description_problem\":\"");
            text.JsonUtf8Text(record.descriptionProblem);
            text.Text("\"");
        } else if (!record.descriptionFrom.empty()) {
            text.Text(",\"description\":\"");
            text.JsonUtf8Text(record.description);
            text.Text("\",\"description_from\":\"");
            text.JsonUtf8Text(record.descriptionFrom);
            text.Text("\"");
            if (record.descriptionCut) text.Text(",\"description_cut\":true");
        }
        text.Text("}\n");
    });
    return line;
}

std::string MessageLine(const std::string& place, const std::string& words) {
    return "arcscan: " + EscapedText(place) + ": " + EscapedText(words) + "\n";
}

std::string ReasonText(const ArchiveRecord& record) {
    if (record.problemOffset < 0 || record.verdict == ScanVerdict::kComplete) return record.problem;
    const std::string at = std::to_string(record.problemOffset);
    if (record.verdict == ScanVerdict::kDamaged) return "damaged at byte " + at + ": " + record.problem;
    // A failed read happened at its byte; what cannot be read (encrypted
    // headers) goes on from it.
    if (record.problem == "read error") return record.problem + " at byte " + at;
    return record.problem + " from byte " + at;
}

std::string FileLine(const ArchiveRecord& record) {
    return "File: " + TerminalPath(record.archive) + ": " + TerminalSafe(ReasonText(record)) + "\n";
}

std::string TableProblem(const ArchiveRecord& record) {
    std::string line = TerminalSafe(ReasonText(record));
    if (!line.empty() && line[0] >= 'a' && line[0] <= 'z') line[0] = static_cast<char>(line[0] - 'a' + 'A');
    return line + "\n";
}

void CountRecord(const ArchiveRecord& record, std::int16_t kind, Tally& tally) {
    const auto verdict = static_cast<std::size_t>(record.verdict);
    ++tally.byVerdict[verdict];
    if (kind > 0 && static_cast<std::size_t>(kind) <= archives::kKindCount) ++tally.byKind[kind][verdict];
    if (record.looksLike == nullptr) return;
    for (auto& [name, count] : tally.looksLike) {
        if (name == record.looksLike) {
            ++count;
            return;
        }
    }
    tally.looksLike.emplace_back(record.looksLike, 1);
}

void AddTally(const Tally& part, Tally& tally) {
    tally.archives += part.archives;
    tally.entries += part.entries;
    tally.damaged += part.damaged;
    tally.unreadable += part.unreadable;
    tally.notArchives += part.notArchives;
    tally.skipped += part.skipped;
    tally.otherRecorded += part.otherRecorded;
    tally.parts += part.parts;
    tally.nestedRun = tally.nestedRun || part.nestedRun;
    tally.nested += part.nested;
    tally.notOpened += part.notOpened;
    tally.examined += part.examined;
    tally.listed += part.listed;
    tally.originalBytes += part.originalBytes;
    tally.storedBytes += part.storedBytes;
    for (std::size_t verdict = 0; verdict < 4; ++verdict) tally.byVerdict[verdict] += part.byVerdict[verdict];
    for (std::size_t kind = 0; kind <= archives::kKindCount; ++kind) {
        for (std::size_t verdict = 0; verdict < 4; ++verdict) tally.byKind[kind][verdict] += part.byKind[kind][verdict];
    }
    tally.deleted += part.deleted;
    tally.unmatched += part.unmatched;
    tally.tested = tally.tested || part.tested;
    tally.checked += part.checked;
    tally.unchecked += part.unchecked;
    tally.uncheckedArchives += part.uncheckedArchives;
    for (std::size_t reason = 0; reason < 4; ++reason) tally.uncheckedBecause[reason] += part.uncheckedBecause[reason];
    // In the order the run met them.
    for (const auto& [name, count] : part.looksLike) {
        auto known = tally.looksLike.begin();
        while (known != tally.looksLike.end() && known->first != name) ++known;
        if (known != tally.looksLike.end()) {
            known->second += count;
        } else {
            tally.looksLike.emplace_back(name, count);
        }
    }
}

namespace {

std::string Counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "3 ZIP, 1 LZH": the archives of each kind found, in the kinds' order.
std::string KindCounts(const Tally& tally) {
    std::string text;
    for (std::int16_t kind = 1; kind <= static_cast<std::int16_t>(archives::kKindCount); ++kind) {
        std::uint64_t count = 0;
        for (const std::uint64_t n : tally.byKind[kind]) count += n;
        const archives::KindFacts* facts = archives::FactsOfKind(kind);
        if (count == 0 || facts == nullptr) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + facts->displayName;
    }
    return text;
}

}  // namespace

std::string SummaryText(const Tally& tally) {
    const std::string kinds = KindCounts(tally);
    std::string text = "arcscan: " + Counted(tally.examined, "file", "files") + ", " +
                       Counted(tally.archives, "archive", "archives") +
                       (tally.nestedRun ? " and " + std::to_string(tally.nested) + " inside them" : "") +
                       (kinds.empty() ? "" : " (" + kinds + ")") +
                       (tally.notOpened != 0 ? ", " + std::to_string(tally.notOpened) + " not opened" : "") +
                       ", " + Counted(tally.entries, "entry", "entries") +
                       (tally.deleted != 0 ? " (and " + std::to_string(tally.deleted) + " deleted)" : "") +
                       (tally.listed != tally.entries ? ", " + std::to_string(tally.listed) + " listed" : "") + " of " +
                       Counted(tally.originalBytes, "byte", "bytes") + " (" + std::to_string(tally.storedBytes) +
                       " stored); " + std::to_string(tally.damaged) + " damaged, " + std::to_string(tally.unreadable) +
                       " unreadable, ";
    if (tally.notArchives != 0) text += Counted(tally.notArchives, "not an archive", "not archives") + ", ";
    if (tally.parts != 0) {
        text += Counted(tally.parts, "volume listed with its last", "volumes listed with their last") + ", ";
    }
    // With --all the other files have records: they are not skipped.
    if (tally.otherRecorded != 0) {
        text += Counted(tally.otherRecorded, "other file given a record", "other files given records");
        if (tally.skipped == 0) return text + "\n";
        text += ", ";
    }
    return text + Counted(tally.skipped, "other file skipped", "other files skipped") + "\n";
}

UncheckedReason UncheckedReasonOf(archives::DataReason reason) {
    switch (reason) {
        case archives::DataReason::kUnsupportedMethod:
        case archives::DataReason::kRarData:
            return UncheckedReason::kMethod;
        case archives::DataReason::kEncrypted:
            return UncheckedReason::kEncrypted;
        case archives::DataReason::kSplit:
            return UncheckedReason::kVolume;
        default:
            return UncheckedReason::kOther;
    }
}

std::string UncheckedNote(const Tally& tally) {
    if (tally.unchecked == 0) return std::string();
    static const char* const kWhy[] = {" in a method not decoded here", " encrypted", " split across volumes",
                                       " not read"};
    std::string text = "arcscan: " + Counted(tally.unchecked, "member", "members") + " of " +
                       Counted(tally.uncheckedArchives, "archive", "archives") + " not checked:";
    bool first = true;
    for (std::size_t reason = 0; reason < 4; ++reason) {
        if (tally.uncheckedBecause[reason] == 0) continue;
        text += (first ? " " : ", ") + std::to_string(tally.uncheckedBecause[reason]) + kWhy[reason];
        first = false;
    }
    return text + "\n";
}

std::string SummaryJson(const Tally& tally) {
    std::string line = "{\"type\":\"summary\",\"files\":" + std::to_string(tally.examined) +
                       ",\"archives\":" + std::to_string(tally.archives) + ",\"kinds\":{";
    static constexpr ScanVerdict kVerdicts[] = {ScanVerdict::kComplete, ScanVerdict::kDamaged,
                                                ScanVerdict::kNotAnArchive, ScanVerdict::kUnreadable};
    bool firstKind = true;
    for (std::int16_t kind = 1; kind <= static_cast<std::int16_t>(archives::kKindCount); ++kind) {
        const archives::KindFacts* facts = archives::FactsOfKind(kind);
        std::uint64_t count = 0;
        for (const std::uint64_t n : tally.byKind[kind]) count += n;
        if (facts == nullptr || count == 0) continue;
        line += firstKind ? "\"" : ",\"";
        firstKind = false;
        line += std::string(facts->jsonName) + "\":{";
        bool firstVerdict = true;
        for (const ScanVerdict verdict : kVerdicts) {
            const std::uint64_t n = tally.byKind[kind][static_cast<std::size_t>(verdict)];
            if (n == 0) continue;
            line += std::string(firstVerdict ? "\"" : ",\"") + VerdictText(verdict) + "\":" + std::to_string(n);
            firstVerdict = false;
        }
        line += "}";
    }
    line += "},\"verdicts\":{";
    for (const ScanVerdict verdict : kVerdicts) {
        line += std::string(verdict == ScanVerdict::kComplete ? "\"" : ",\"") + VerdictText(verdict) +
                "\":" + std::to_string(tally.byVerdict[static_cast<std::size_t>(verdict)]);
    }
    line += "},\"looks_like\":{";
    for (std::size_t i = 0; i < tally.looksLike.size(); ++i) {
        line += (i == 0 ? "\"" : ",\"") + tally.looksLike[i].first + "\":" + std::to_string(tally.looksLike[i].second);
    }
    line += "},\"entries\":" + std::to_string(tally.entries) + ",\"listed\":" + std::to_string(tally.listed) +
            ",\"original_size\":" + std::to_string(tally.originalBytes) +
            ",\"stored_size\":" + std::to_string(tally.storedBytes) +
            ",\"parts\":" + std::to_string(tally.parts) + ",\"other_files\":" + std::to_string(tally.skipped + tally.otherRecorded);
    if (tally.deleted != 0) line += ",\"deleted\":" + std::to_string(tally.deleted);
    if (tally.nestedRun) {
        line += ",\"nested\":" + std::to_string(tally.nested) + ",\"not_opened\":" + std::to_string(tally.notOpened);
    }
    if (tally.tested) {
        line += ",\"checked\":" + std::to_string(tally.checked) + ",\"unchecked\":" + std::to_string(tally.unchecked);
    }
    line += "}\n";
    return line;
}

}  // namespace scan
