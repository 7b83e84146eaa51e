// arcscan --print: a member's decoded bytes on standard output, as they
// are when it is piped or redirected, and on a terminal as text that cannot
// control it.
#pragma once

#include <cstddef>
#include <string>

#include "archives.h"
#include "output.h"

namespace scan {

// The terminal rule, for bytes that come in pieces: tabs, line ends (LF,
// and CR LF as LF) and printable ASCII as they are; each well-formed UTF-8
// sequence of a printable character as it is; every other byte (the control
// codes, ESC among them, and code page 437 text) as its code page 437
// glyph, as the listing shows names.
class TerminalText {
public:
    // Appends the text for `bytes` to `out`. The last bytes, when they may
    // begin a sequence the next piece ends (or be the CR of a CR LF), wait
    // for it.
    void Add(const unsigned char* bytes, std::size_t size, std::string& out);
    // Appends the text for the bytes that wait: the data has ended.
    void End(std::string& out);
    // Every byte from 80h as its code page 437 glyph, none taken as UTF-8:
    // for text that is not UTF-8 (a pair such as C4h BFh, two box-drawing
    // characters, is a well-formed UTF-8 sequence too).
    void TakeAsCodePage437() { codePage437_ = true; }
    // Colour sequences (SGR: ESC [ digits, ';' and ':' m) as they are, so that
    // ANSI art shows in its colours; every other sequence stays escaped. No
    // SGR moves the cursor, clears the screen or answers back.
    void KeepColours() { colours_ = true; }

    // Whether `bytes` read as UTF-8: every byte from 80h is part of a
    // well-formed sequence (one cut by the bytes' end aside, unless `final`).
    static bool ReadsAsUtf8(const unsigned char* bytes, std::size_t size, bool final);

private:
    void Render(const unsigned char* bytes, std::size_t size, bool final, std::string& out);
    std::string waiting_;  // a cut UTF-8 sequence, a CR, or a cut colour sequence
    bool codePage437_ = false;
    bool colours_ = false;
};

// A whole text by the terminal rule (comments and descriptions), with its
// colour sequences kept where `colours`.
std::string TerminalTextOf(const std::string& bytes, bool colours = false);

// A comment or description for the table by the terminal rule, each line
// after the first indented under `label`. With `colours`, each line ends with
// the colours reset and the next takes them up again after its indent, and
// the text ends with them reset: no colour runs into the indent or past the text.
std::string DescribedLines(const std::string& label, const std::string& text, bool cut, bool colours);

// The sink ReadEntryData writes a printed member into.
class PrintSink final : public archives::DataSink {
public:
    PrintSink(BufferedOutput& out, bool terminal) : out_(out), terminal_(terminal) {}
    // False once a write to standard output has failed: the read stops.
    bool Take(const unsigned char* bytes, std::size_t size) override;
    // Writes what waits; call once the member's data has ended.
    void Finish();

private:
    // The member's first bytes, held until they tell whether it is UTF-8
    // or code page 437 text; then every byte of it is read the one way.
    static constexpr std::size_t kTellingBytes = 64 * 1024;
    void Tell(bool final);

    BufferedOutput& out_;
    const bool terminal_;
    TerminalText rule_;
    std::string text_;  // reused from piece to piece
    std::string held_;
    bool told_ = false;
};

// The sink a description (FILE_ID.DIZ) is read into: its first
// archives::kMostCommentBytes bytes kept. With `readOn` the read goes on
// past them (its data is tested too); else it stops there.
class DescriptionSink final : public archives::DataSink {
public:
    explicit DescriptionSink(bool readOn) : readOn_(readOn) {}
    bool Take(const unsigned char* bytes, std::size_t size) override;
    const std::string& Text() const { return text_; }
    bool Cut() const { return cut_; }

private:
    const bool readOn_;
    std::string text_;
    bool cut_ = false;
};

}  // namespace scan
