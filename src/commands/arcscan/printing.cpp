// A printed member's bytes, and the terminal rule for them.
#include "printing.h"

#include "text.h"

namespace scan {
namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;

// The length of the well-formed UTF-8 sequence of a printable character
// (U+00A0 and above) at `at`; 0 when none begins there, and -1 when the
// bytes end before that can be told.
int PrintableSequenceAt(const unsigned char* bytes, std::size_t size, std::size_t at) {
    const unsigned char lead = bytes[at];
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's bounds
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        if (lead == 0xC2) low = 0xA0;  // U+0080-U+009F are control codes
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= more; ++k) {
        if (at + k >= size) return -1;
        const unsigned char next = bytes[at + k];
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return static_cast<int>(more + 1);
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

std::string TerminalTextOf(const std::string& bytes) {
    TerminalText rule;
    std::string text;
    rule.Add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text);
    rule.End(text);
    return text;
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
