// Private to the reader: RAR member data, decoded and checked through
// libarchive, which decodes RAR 2.9 to 4 and RAR 5.
#pragma once

#include <cstdint>

#include "archives.h"
#include "formats.h"

namespace archives {
namespace detail {

// DataPlace::flags of a RAR member: its header keeps a BLAKE2 hash and no
// CRC (RAR 5), which the library checks itself.
constexpr unsigned kRarDataWithoutCrc = 0x0001;
// A symbolic link or junction of RAR 5: the header holds the target (the
// description's linkTarget), the unpacked size is its length, and nothing
// is stored; RAR 3 and 4 store the target as the member's data.
constexpr unsigned kRarDataSymbolicLink = 0x0002;
// A hard link or file copy of RAR 5: its data is another member's.
constexpr unsigned kRarDataOtherMembers = 0x0004;

// Whether the block is a file header, named or not: the members the
// library counts.
bool IsRarFileHeader(const HeaderBlock& block);

// The data of the member whose header starts at the 0-based `headerAt`,
// matched to the library's member by its place among the archive's members
// and by its name. The library's errors become the result's words: never
// an exception, never an abort.
void ReadRarDataThroughLibrary(const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                               const DataPlace& place, LibraryContext& library, DataSink* sink,
                               EntryDataResult& result);

}  // namespace detail
}  // namespace archives
