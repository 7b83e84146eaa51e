// Lists the entry names and sizes of the archive named on the command line
// through the installed headers and library.
#include <archives.h>
#include <dossupport.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::int16_t status = 0;
    archives::OpenArchive(argv[1], "*.*", status);
    while (status == archives::kStatusOk) {
        std::string name;
        std::int32_t original = 0, stored = 0;
        archives::GetEntryFullName(name);
        archives::GetEntrySizes(original, stored);
        std::printf("%s %ld %ld\n", name.c_str(), static_cast<long>(original), static_cast<long>(stored));
        archives::FindNextEntry(status);
    }
    archives::CloseArchive();
    std::int16_t matched = 0;
    dossupport::MatchName("*.TXT", "A.TXT", matched);
    return matched != 0 ? 0 : 1;
}
