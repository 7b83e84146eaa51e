// A printed member's bytes, and the terminal rule for them.
#include "printing.h"

#include "text.h"

namespace scan {
namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEscape = 0x1B;
// The longest parameter list of a colour sequence taken: enough for a reset,
// attributes and a 24-bit foreground and background.
constexpr std::size_t kLongestColourParameters = 40;
constexpr char kColourReset[] = "\x1B[0m";
// The most colour sequences' bytes taken up again after an indent; past it
// only the last sequence is, so that a text of many sequences and many lines
// cannot multiply its size.
constexpr std::size_t kMostColoursInForce = 256;

// The length of the well-formed UTF-8 sequence of a printable character
// (U+00A0 and above) at `at`; 0 when none begins there, and -1 when the
// bytes end before that can be told.
int PrintableSequenceAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    char32_t codePoint = 0;
    const int length = text::DecodeUtf8At(bytes, size, at, codePoint);
    if (length == text::kUtf8CutShort) return -1;
    // ASCII is not taken here, nor U+0080-U+009F: control codes.
    return length > 1 && codePoint >= 0xA0 ? length : 0;
}

// The length of the colour sequence (ESC [ parameters m) at `at`, which
// holds ESC; 0 when none is there, and -1 when the bytes end before that can
// be told.
int ColourSequenceAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    std::size_t next = at + 1;
    if (next == size) return -1;
    if (bytes[next] != '[') return 0;
    for (++next; next - at - 2 <= kLongestColourParameters; ++next) {
        if (next == size) return -1;
        const unsigned char byte = bytes[next];
        if (byte == 'm') return static_cast<int>(next - at + 1);
        if ((byte < '0' || byte > '9') && byte != ';' && byte != ':') return 0;
    }
    return 0;
}

// Whether the colour sequence `sequence` resets and does no more (ESC [ m,
// ESC [ 0 m).
bool IsResetOnly(const std::string& sequence) {
    return sequence.find_first_not_of('0', 2) == sequence.size() - 1;
}

// Whether the colour sequence `sequence` begins with a reset (no parameter,
// or 0 first): the colours before it no longer count.
bool BeginsWithReset(const std::string& sequence) {
    const std::size_t first = 2;  // after ESC [
    std::size_t end = first;
    while (end < sequence.size() && sequence[end] >= '0' && sequence[end] <= '9') ++end;
    if (end < sequence.size() && sequence[end] == ':') return false;  // a sub-parameter list
    for (std::size_t k = first; k < end; ++k) {
        if (sequence[k] != '0') return false;
    }
    return true;
}

}  // namespace

void TerminalText::Add(const unsigned char* bytes, std::size_t size, std::string& out) {
    if (waiting_.empty()) {
        Render(bytes, size, false, out);
        return;
    }
    std::string joined;
    joined.swap(waiting_);
    joined.append(reinterpret_cast<const char*>(bytes), size);
    Render(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), false, out);
}

void TerminalText::End(std::string& out) {
    std::string rest;
    rest.swap(waiting_);
    Render(reinterpret_cast<const unsigned char*>(rest.data()), rest.size(), true, out);
}

void TerminalText::Render(const unsigned char* bytes, std::size_t size, bool final, std::string& out) {
    std::size_t at = 0;
    while (at < size) {
        const unsigned char byte = bytes[at];
        if ((byte >= 0x20 && byte < 0x7F) || byte == kTab || byte == kLineFeed) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        if (byte == kCarriageReturn) {
            if (at + 1 == size && !final) break;  // its LF may come in the next piece
            if (at + 1 < size && bytes[at + 1] == kLineFeed) {
                ++at;  // CR LF: the LF alone
                continue;
            }
        } else if (byte == kEscape && colours_) {
            const int length = ColourSequenceAt(bytes, size, at);
            if (length < 0 && !final) break;  // the sequence may end in the next piece
            if (length > 0) {
                out.append(reinterpret_cast<const char*>(bytes + at), static_cast<std::size_t>(length));
                at += static_cast<std::size_t>(length);
                continue;
            }
        } else if (byte >= 0x80 && !codePage437_) {
            const int length = PrintableSequenceAt(bytes, size, at);
            if (length < 0 && !final) break;  // the sequence may end in the next piece
            if (length > 0) {
                out.append(reinterpret_cast<const char*>(bytes + at), static_cast<std::size_t>(length));
                at += static_cast<std::size_t>(length);
                continue;
            }
        }
        text::AppendUtf8(out, text::Cp437Glyph(byte));
        ++at;
    }
    waiting_.assign(reinterpret_cast<const char*>(bytes + at), size - at);
}

bool TerminalText::ReadsAsUtf8(const unsigned char* bytes, std::size_t size, bool final) {
    std::size_t at = 0;
    while (at < size) {
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        // A control character's sequence (U+0080-U+009F) is UTF-8 too.
        const int length = bytes[at] == 0xC2 && at + 1 < size && bytes[at + 1] >= 0x80 && bytes[at + 1] < 0xA0
                               ? 2
                               : PrintableSequenceAt(bytes, size, at);
        if (length < 0) return !final;
        if (length == 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string TerminalTextOf(const std::string& bytes, bool colours) {
    TerminalText rule;
    if (colours) rule.KeepColours();
    std::string text;
    rule.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text);
    rule.End(text);
    return text;
}

std::string DescribedLines(const std::string& label, const std::string& text, bool cut, bool colours) {
    std::string shown = TerminalTextOf(text, colours);
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    // The colour sequences in force since the last reset (the terminal rule
    // lets no other ESC through), taken up again after each indent.
    std::string inForce;
    bool coloured = false;
    std::string lines = label;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const char c = shown[at];
        if (c == static_cast<char>(kEscape)) {
            const std::size_t end = shown.find('m', at);
            const std::string sequence = shown.substr(at, end - at + 1);
            if (BeginsWithReset(sequence) || inForce.size() + sequence.size() > kMostColoursInForce) inForce.clear();
            if (!IsResetOnly(sequence)) inForce += sequence;
            coloured = true;
            lines += sequence;
            at = end;
            continue;
        }
        if (c == '\n' && coloured) lines += kColourReset;
        lines += c;
        if (c == '\n') {
            lines.append(label.size(), ' ');
            lines += inForce;
        }
    }
    if (coloured) lines += kColourReset;
    if (cut) lines += " [cut at 64 KiB]";
    return lines + "\n";
}

bool DescriptionSink::Take(const unsigned char* bytes, std::size_t size) {
    const std::size_t room = archives::kMostCommentBytes - text_.size();
    text_.append(reinterpret_cast<const char*>(bytes), size < room ? size : room);
    if (size > room) cut_ = true;
    return readOn_ || !cut_;
}

bool PrintSink::Take(const unsigned char* bytes, std::size_t size) {
    if (!terminal_) {
        out_.Write(reinterpret_cast<const char*>(bytes), size);
    } else if (!told_) {
        held_.append(reinterpret_cast<const char*>(bytes), size);
        if (held_.size() >= kTellingBytes) Tell(false);
    } else {
        text_.clear();
        rule_.Add(bytes, size, text_);
        out_.Write(text_);
    }
    return !out_.Failed();
}

void PrintSink::Tell(bool final) {
    told_ = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(held_.data());
    if (!TerminalText::ReadsAsUtf8(bytes, held_.size(), final)) rule_.TakeAsCodePage437();
    text_.clear();
    rule_.Add(bytes, held_.size(), text_);
    out_.Write(text_);
    held_.clear();
    held_.shrink_to_fit();
}

void PrintSink::Finish() {
    if (!terminal_) return;
    if (!told_) Tell(true);
    text_.clear();
    rule_.End(text_);
    out_.Write(text_);
}

}  // namespace scan
