// Where a Reader's bytes come from: a file, a block of memory, or anything
// else that reads at an offset and knows its size (a member of another
// archive, decoded on demand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace archives {

class Source {
public:
    virtual ~Source() = default;
    // The size in bytes, or -1 when it cannot be told.
    virtual std::int64_t Size() const = 0;
    // Up to `size` bytes at the 0-based `offset` into `into`: how many came
    // (fewer only at the end, none at or past it), or -1 for a failed read.
    // Called from any thread a Reader opened on the source runs in, and by
    // several Readers at once: a source keeps no position of its own.
    virtual std::int64_t ReadAt(std::int64_t offset, unsigned char* into, std::size_t size) const = 0;
};

// A source over `size` bytes at `bytes`, which stay the caller's: they must
// outlive every Reader opened on it.
std::shared_ptr<const Source> MemorySource(const void* bytes, std::size_t size);
// A source that holds its bytes itself.
std::shared_ptr<const Source> MemorySource(std::string bytes);

}  // namespace archives
