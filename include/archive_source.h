// Where a Reader's bytes come from: a file, a block of memory, or anything
// else that reads at an offset and knows its size (a member of another
// archive, decoded on demand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "archives.h"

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
    // The file called `name` in the folder this source's file lies in,
    // opened for reading, as a source whose own siblings are that folder's
    // files: the other volumes of a set that names them. The name is matched
    // as DOS matches names (as given, else ignoring the case of a-z), and
    // must be a bare file name: one with a folder in it opens nothing. Null
    // when nothing opens: `status` is then the DOS error number, or
    // kStatusOk for a source that lies in no folder (a block of memory, a
    // member of another archive), which has no siblings.
    virtual std::shared_ptr<const Source> OpenSibling(const std::string& name, std::int16_t& status) const;
};

// A source over the file `fileName` names (a Linux path; the name is
// resolved as Reader::Open resolves it), opened for reading; its siblings
// are the files of its folder. Null when it cannot be opened: `status` is
// then the DOS error number.
std::shared_ptr<const Source> FileSource(const std::string& fileName, std::int16_t& status);

// LookAtFile (archives.h) of the bytes of a source.
void LookAtSource(std::shared_ptr<const Source> source, FileLook& look, std::int16_t& status);

// A source over `size` bytes at `bytes`, which stay the caller's: they must
// outlive every Reader opened on it.
std::shared_ptr<const Source> MemorySource(const void* bytes, std::size_t size);
// A source that holds its bytes itself.
std::shared_ptr<const Source> MemorySource(std::string bytes);

// A source read from its start to its end, a piece at a time: a pull
// stream of its bytes.
class SourceStream {
public:
    explicit SourceStream(std::shared_ptr<const Source> source) : source_(std::move(source)) {}
    // Up to `size` bytes into `into`: how many came (0 at the end), or -1
    // for a failed read.
    std::int64_t Read(unsigned char* into, std::size_t size);
    // The bytes read so far, and the stream's whole length.
    std::int64_t Position() const { return position_; }
    std::int64_t Size() const { return source_->Size(); }

private:
    std::shared_ptr<const Source> source_;
    std::int64_t position_ = 0;
};

// Collects a member's decoded bytes (a DataSink, archives.h) into a source:
// in memory up to `memoryBound` bytes, beyond that in an unnamed temporary
// file. Finish gives the source, or null when the file could not be
// written (Take then stopped the read).
class MemberSpool final : public DataSink {
public:
    explicit MemberSpool(std::uint64_t memoryBound) : memoryBound_(memoryBound) {}
    ~MemberSpool() override;
    MemberSpool(const MemberSpool&) = delete;
    MemberSpool& operator=(const MemberSpool&) = delete;
    bool Take(const unsigned char* bytes, std::size_t size) override;
    bool Failed() const { return failed_; }
    std::shared_ptr<const Source> Finish();

private:
    bool Write(const unsigned char* bytes, std::size_t size);
    std::uint64_t memoryBound_;
    std::string held_;
    int fd_ = -1;
    std::int64_t written_ = 0;
    bool failed_ = false;
};

}  // namespace archives
