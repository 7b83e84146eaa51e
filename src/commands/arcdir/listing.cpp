// The arcdir command.
#include "listing.h"

#include <algorithm>
#include <cstring>

#include "archives.h"
#include "text.h"

namespace listing {
namespace {

constexpr int kFieldWidth = 16;
constexpr int kShownNameLength = 12;  // the name buffer's size
constexpr const char* kAllNames = "*.*";
constexpr const char kBlanks[] = "                 ";  // 17: the widest padding, after a ZOO name of length -1

}  // namespace

std::string CommandTail(const std::vector<std::string>& arguments) {
    std::string tail;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0) tail += ' ';
        tail += arguments[i];
    }
    return tail;
}

std::string ArchiveNameFromTail(const std::string& tail) {
    std::size_t first = 0;
    while (first < tail.size() && (tail[first] == ' ' || tail[first] == '\t')) ++first;
    std::size_t last = tail.size();
    while (last > first && (tail[last - 1] == ' ' || tail[last - 1] == '\0')) --last;
    while (first < last && (tail[first] == ' ' || tail[first] == '\0')) ++first;
    return tail.substr(first, last - first);
}

void WriteNameField(BufferedOutput& out, const std::string& buffer, int length, bool toTerminal) {
    const int shown = (length < 0 || length > kShownNameLength) ? kShownNameLength : length;
    const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(shown), buffer.size());
    if (toTerminal) {
        std::string glyphs;
        text::AppendCp437Glyphs(glyphs, buffer.data(), bytes);
        out.Write(glyphs);
    } else if (length >= 0 && length <= kShownNameLength && buffer.size() >= kShownNameLength) {
        // The usual field, a whole name and its blanks, goes out in one piece,
        // put together from copies of fixed size (the buffer's 12 bytes, then
        // 16 blanks from the name's end on), not two writes.
        char field[kShownNameLength + kFieldWidth];
        std::memcpy(field, buffer.data(), kShownNameLength);
        std::memcpy(field + bytes, kBlanks, kFieldWidth);
        out.Write(field, kFieldWidth);
        return;
    } else {
        out.Write(buffer.data(), bytes);
    }
    if (length < kFieldWidth) out.Write(kBlanks, static_cast<std::size_t>(kFieldWidth - length));
}

int RunListing(const std::string& tail, BufferedOutput& out, bool toTerminal, BufferedOutput& errors) {
    int exitStatus = kExitListed;
    const std::string archiveName = ArchiveNameFromTail(tail);
    if (archiveName.empty()) {
        out.Write(kNoNameMessage, std::strlen(kNoNameMessage));
        exitStatus = kExitNoName;
    } else {
        std::int16_t status = 0;
        archives::OpenArchive(archiveName, kAllNames, status);
        if (status != archives::kStatusOk) {
            out.Write(kCannotOpenMessage, std::strlen(kCannotOpenMessage));
            exitStatus = kExitCannotOpen;
        } else {
            std::string name(kShownNameLength, ' ');
            do {
                std::int16_t length = 0;
                archives::GetEntryName(name, length);
                WriteNameField(out, name, length, toTerminal);
                if (out.Failed()) break;
                archives::FindNextEntry(status);
            } while (status == archives::kStatusOk);
        }
        // Also after a failed opening test: the file may be open by then.
        archives::CloseArchive();
    }
    return FlushOrReport(out, errors, "arcdir") ? exitStatus : kExitCannotOpen;
}

}  // namespace listing
