// Private to the reader: a member's data decoded and checked, for the entry
// a walk stands on or for raw data handed in (the tests, the fuzz target).
#pragma once

#include <cstdint>
#include <memory>

#include "archives.h"
#include "decoder.h"
#include "formats.h"
#include "methods.h"

namespace archives {
namespace detail {

// A member's stored bytes, `size` of them from the 0-based `offset` of the
// archive, read through the file's readData in pieces of a bounded buffer.
class ArchiveByteSource final : public ByteSource {
public:
    ArchiveByteSource(const ArchiveFile& file, std::int64_t offset, std::uint64_t size);
    std::size_t Read(unsigned char* buffer, std::size_t size) override;
    bool Failed() const override { return failed_; }
    bool EndedEarly() const override { return ended_; }
    // Stored bytes read from the file so far.
    std::uint64_t Delivered() const { return delivered_; }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    const ArchiveFile& file_;
    std::int64_t next_;      // the next byte to read from the file
    std::uint64_t left_;     // stored bytes not yet read from the file
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t start_ = 0, end_ = 0;  // the buffered bytes not yet handed out
    bool failed_ = false;
    bool ended_ = false;  // the file ended before the stored size
    std::uint64_t delivered_ = 0;
};

// Where the check value and the problem's byte come from.
struct CheckedMember {
    std::uint32_t expectedCheckValue = 0;
    CheckAlgorithm check = kCrc32Zip;
    std::int64_t dataOffset = 0;  // 0-based, for the problem's byte
    // The original size is only a bound (DataPlace::sizeUnknown): the data
    // may end before it, at its decoder's own end.
    bool sizeIsBound = false;
};

// Decodes `input` with `row`'s decoder into `sink` (may be null), computes
// the check value on the way and fills `result` (everything but `method`).
void DecodeChecked(const MethodRow& row, ByteSource& input, const DecodeParams& params, const CheckedMember& member,
                   DataSink* sink, EntryDataResult& result);
// The same with a decoder already made (a library's stream, which reads
// its input itself: `input` then tells only of failed reads).
void DecodeCheckedWith(Decoder& decoder, ByteSource& input, const DecodeParams& params, const CheckedMember& member,
                       DataSink* sink, EntryDataResult& result);

// The data path for the entry `entry` holds, through the kind's rules.
// `library`: the walk's part in a read through a library (null: such data
// is not checked).
void ReadMemberData(const FormatRules& rules, const EntryContext& entry, DataSink* sink, EntryDataResult& result,
                    LibraryContext* library = nullptr);

// The data path for an entry described (`info`) and placed (`place`) apart
// from a walk (an archive index's); `headerAt`, 0-based, is its header's
// byte, where damage with no byte of its own is told.
void ReadPlacedMemberData(ArchiveKind kind, const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                          const DataPlace& place, DataSink* sink, EntryDataResult& result,
                          LibraryContext* library = nullptr);

}  // namespace detail
}  // namespace archives
