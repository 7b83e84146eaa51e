// Two archives open at once, their walks taken a step each in turn: each
// archives::Reader holds its own file and walk. Prints each entry as
// "1 NAME" or "2 NAME", then each archive's verdict.
#include <archive_reader.h>

#include <cstdio>
#include <string>

namespace {

// Recognises the archive in `path` and opens a walk of it.
std::int16_t OpenFound(archives::Reader& reader, const char* path) {
    std::int16_t kind = 0, status = 0;
    std::int64_t offset = 0;
    archives::IdentifyArchive(path, kind, offset, status);
    return status == archives::kStatusOk ? reader.Open(path, kind, offset) : status;
}

void PrintEntry(int which, archives::Reader& reader) {
    archives::EntryInfo info;
    reader.GetEntryInfo(info);
    std::printf("%d %s\n", which, info.path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    archives::Reader first, second;
    std::int16_t one = OpenFound(first, argv[1]);
    std::int16_t two = OpenFound(second, argv[2]);
    while (one == archives::kStatusOk || two == archives::kStatusOk) {
        if (one == archives::kStatusOk) {
            PrintEntry(1, first);
            one = first.Next();
        }
        if (two == archives::kStatusOk) {
            PrintEntry(2, second);
            two = second.Next();
        }
    }
    archives::ArchiveVerdict verdict;
    first.GetArchiveVerdict(verdict);
    const bool firstComplete = verdict.verdict == archives::Verdict::kComplete;
    second.GetArchiveVerdict(verdict);
    const bool secondComplete = verdict.verdict == archives::Verdict::kComplete;
    std::printf("%s %s\n", firstComplete ? "complete" : "not complete", secondComplete ? "complete" : "not complete");
    return firstComplete && secondComplete ? 0 : 1;
}
