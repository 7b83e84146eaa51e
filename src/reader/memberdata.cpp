// The data path: a member's stored bytes from the file, through the decoder
// its method's row makes, into the caller's sink, with the check value
// computed on the way and compared at the end.
#include "memberdata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "checksums.h"

namespace archives {
namespace detail {

ArchiveByteSource::ArchiveByteSource(const ArchiveFile& file, std::int64_t offset, std::uint64_t size)
    : file_(file), next_(offset), left_(size) {}

std::size_t ArchiveByteSource::Read(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        if (start_ < end_) {
            const std::size_t piece = std::min(size - done, end_ - start_);
            std::memcpy(buffer + done, buffer_.get() + start_, piece);
            start_ += piece;
            done += piece;
            continue;
        }
        if (left_ == 0 || failed_ || ended_ || file_.readData == nullptr) break;
        // A large request goes straight into the caller's buffer; a small
        // one through ours, so that a bit reader's small reads cost no
        // system call each.
        const std::size_t want = size - done;
        const bool direct = want >= kBufferSize;
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(direct ? want : kBufferSize, left_));
        if (!direct && !buffer_) buffer_.reset(new unsigned char[kBufferSize]);
        unsigned char* into = direct ? buffer + done : buffer_.get();
        const std::int64_t got = file_.readData(file_.handle, next_, into, ask);
        if (got < 0) {
            failed_ = true;
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        if (count < ask) ended_ = true;
        delivered_ += count;
        next_ += got;
        left_ -= count;
        if (direct) {
            done += count;
        } else {
            start_ = 0;
            end_ = count;
        }
        if (count == 0) break;
    }
    return done;
}

namespace {

constexpr std::size_t kOutputSize = 64 * 1024;

std::string Hex(std::uint32_t value, int bits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", bits / 4, static_cast<unsigned>(value));
    return text;
}

void NotChecked(EntryDataResult& result, DataReason reason, std::string problem) {
    result.verdict = DataVerdict::kNotChecked;
    result.reason = reason;
    result.problem = std::move(problem);
}

void Damaged(EntryDataResult& result, std::int64_t offset, std::string problem) {
    result.verdict = DataVerdict::kDamaged;
    result.reason = DataReason::kNone;
    result.problemOffset = offset;
    result.problem = std::move(problem);
}

// The most a member whose header gives no size may decode to: more than
// the most a squeezed file's run-length and Huffman coding expand a stored
// byte to (a run of 255 bytes in two codes of a bit each: about 1,000 bytes
// a stored byte), and never wrapping.
std::uint64_t SizeBound(std::uint64_t storedSize) {
    constexpr std::uint64_t kMostPerStoredByte = 2048;
    constexpr std::uint64_t kLeast = 64 * 1024;
    if (storedSize > std::numeric_limits<std::uint64_t>::max() / kMostPerStoredByte) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return std::max(storedSize * kMostPerStoredByte, kLeast);
}

std::string UnsupportedWords(const std::string& method) {
    // Methods the kinds name by number read "method 7".
    if (method.rfind("method ", 0) == 0) return "unsupported " + method;
    return "unsupported method " + method;
}

// The CRCs computed here: those over the two polynomials the kinds use;
// and the sums.
bool IsComputed(const CheckAlgorithm& check) {
    if (check.form != CheckForm::kCrc) return check.bits == 16 || check.bits == 32;
    return (check.bits == 32 && check.polynomial == kCrc32Zip.polynomial) ||
           (check.bits == 16 && check.polynomial == kCrc16Arc.polynomial);
}

// HYP's checksum of the stored bytes, carried on.
std::uint32_t RotatingSumUpdate(std::uint32_t sum, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        sum += bytes[i];
        sum = sum << 1 | sum >> 31;
    }
    return sum;
}

// The stored bytes on their way to the decoder, summed for a check of them.
class SummedSource final : public ByteSource {
public:
    explicit SummedSource(ByteSource& input) : input_(input) {}
    std::size_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t got = input_.Read(buffer, size);
        sum_ = RotatingSumUpdate(sum_, buffer, got);
        return got;
    }
    bool Failed() const override { return input_.Failed(); }
    bool EndedEarly() const override { return input_.EndedEarly(); }
    // The sum of every stored byte: those the decoder left unread too.
    std::uint32_t SumOfAll() {
        unsigned char rest[4096];
        while (Read(rest, sizeof rest) != 0) {
        }
        return sum_;
    }

private:
    ByteSource& input_;
    std::uint32_t sum_ = 0;
};

std::string CheckErrorWords(bool crcForm, std::uint32_t found, std::uint32_t expected, int bits) {
    return std::string(crcForm ? "CRC error" : "checksum error") + ": the data gives " + Hex(found, bits) +
           ", the header says " + Hex(expected, bits);
}

void StartResult(const CheckedMember& member, EntryDataResult& result) {
    result.checkValueBits = member.check.bits;
    result.expectedCheckValue = member.expectedCheckValue;
    result.checkValue = 0;
    result.decodedSize = 0;
    result.problemOffset = -1;
    result.problem.clear();
}

// The decoder's bytes into the sink, checked on the way. `summed`: the
// stored bytes as the decoder took them, for a check of them (null: the
// check is of the decoded bytes). A member whose check value is not
// computed (a library checks its own) is ok when it decodes whole.
void RunDecoder(Decoder* decoder, ByteSource& input, SummedSource* summed, const DecodeParams& params,
                const CheckedMember& member, DataSink* sink, EntryDataResult& result) {
    const CheckAlgorithm& check = member.check;
    const bool checking = IsComputed(check);
    const bool ofStored = summed != nullptr && check.form == CheckForm::kRotatingSumOfStored;
    std::unique_ptr<unsigned char[]> output(new unsigned char[kOutputSize]);
    const bool wide = check.bits == 32;
    const bool crcForm = check.form == CheckForm::kCrc;
    // CRC-32 carried as its finished value (Crc32Update's), from the
    // register's initial value; CRC-16 as the register itself.
    std::uint32_t crc = wide ? ~check.initial : check.initial;
    std::uint64_t decoded = 0;
    bool stopped = false;
    bool overrun = false;
    for (;;) {
        const std::size_t got = decoder->Read(output.get(), kOutputSize);
        if (got == 0) break;
        // A decoder never hands over more than the header declares; were
        // it to, that is damage, and the sink gets no byte of it.
        if (got > params.originalSize - decoded) {
            overrun = true;
            break;
        }
        if (!checking) {
        } else if (check.form == CheckForm::kByteSum) {
            for (std::size_t i = 0; i < got; ++i) crc += output[i];
        } else if (crcForm) {
            crc = wide ? Crc32Update(crc, output.get(), got)
                       : Crc16Update(static_cast<std::uint16_t>(crc), output.get(), got);
        }
        decoded += got;
        if (sink != nullptr && !sink->Take(output.get(), got)) {
            stopped = true;
            break;
        }
    }
    result.decodedSize = decoded;
    // Bytes of the stored data taken, as the problem's place: never past its
    // end, nor past the largest offset (a Zip64 size may declare 2^64 - 1).
    const auto placeOf = [&](std::uint64_t inputOffset) {
        const std::int64_t start = std::max<std::int64_t>(member.dataOffset, 0);
        const auto room = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - start);
        return start + static_cast<std::int64_t>(std::min({inputOffset, params.storedSize, room}));
    };
    if (stopped) {
        NotChecked(result, DataReason::kStopped, "stopped");
        return;
    }
    if (input.Failed()) {
        NotChecked(result, DataReason::kReadError, "read error");
        return;
    }
    if (decoder->Declined()) {
        NotChecked(result, DataReason::kUnsupportedMethod, decoder->Problem().words);
        return;
    }
    if (decoder->Damaged()) {
        // A decoder that has taken every stored byte and wants more was
        // given bad data, unless the file itself ends early: the fault lies
        // somewhere in the member's data, not at its end, where the
        // decoder only noticed it.
        if (decoder->Problem().inputOffset >= params.storedSize && !input.EndedEarly()) {
            Damaged(result, std::max<std::int64_t>(member.dataOffset, 0),
                    "bad data: the decoder needs more than the member's " + std::to_string(params.storedSize) +
                        " bytes");
            return;
        }
        Damaged(result, placeOf(decoder->Problem().inputOffset), decoder->Problem().words);
        return;
    }
    if (overrun) {
        Damaged(result, placeOf(params.storedSize), "more data than the header declares");
        return;
    }
    if (decoded != params.originalSize && !member.sizeIsBound) {
        Damaged(result, placeOf(params.storedSize),
                "the data ends after " + std::to_string(decoded) + " of " + std::to_string(params.originalSize) +
                    " bytes");
        return;
    }
    if (!checking) {
        result.reason = DataReason::kNone;
        result.verdict = DataVerdict::kOk;
        return;
    }
    if (crcForm) {
        crc = wide ? ~crc ^ check.finalXor : (crc ^ check.finalXor) & 0xFFFFu;
    } else if (ofStored) {
        crc = summed->SumOfAll();
        if (summed->Failed()) {
            NotChecked(result, DataReason::kReadError, "read error");
            return;
        }
    } else if (!wide) {
        crc &= 0xFFFFu;
    }
    result.checkValue = crc;
    result.reason = DataReason::kNone;
    if (crc == member.expectedCheckValue) {
        result.verdict = DataVerdict::kOk;
        return;
    }
    result.verdict = DataVerdict::kCheckError;
    result.problemOffset = member.dataOffset;
    result.problem = CheckErrorWords(crcForm, crc, member.expectedCheckValue, check.bits);
}

// A member of a method not decoded here whose check value is of its stored
// bytes (HYP's): those are summed, so that damage is still found, though
// the data is never called ok without being decoded.
void CheckStoredBytesOnly(const ArchiveFile& file, const DataPlace& place, const EntryInfo& info,
                          const CheckAlgorithm& check, EntryDataResult& result) {
    CheckedMember member;
    member.expectedCheckValue = info.checkValue;
    member.check = check;
    member.dataOffset = place.offset;
    StartResult(member, result);
    ArchiveByteSource source(file, place.offset, info.storedSize);
    SummedSource summed(source);
    const std::uint32_t sum = summed.SumOfAll();
    if (source.Failed()) {
        NotChecked(result, DataReason::kReadError, "read error");
        return;
    }
    if (source.EndedEarly()) {
        Damaged(result, place.offset + static_cast<std::int64_t>(source.Delivered()),
                "the file ends inside the member's data");
        return;
    }
    result.checkValue = sum;
    if (sum != info.checkValue) {
        result.verdict = DataVerdict::kCheckError;
        result.reason = DataReason::kNone;
        result.problemOffset = place.offset;
        result.problem = CheckErrorWords(false, sum, info.checkValue, check.bits);
        return;
    }
    NotChecked(result, DataReason::kUnsupportedMethod, place.problem + "; its stored bytes' checksum holds");
}

}  // namespace

void DecodeChecked(const MethodRow& row, ByteSource& input, const DecodeParams& params, const CheckedMember& member,
                   DataSink* sink, EntryDataResult& result) {
    StartResult(member, result);
    if (!IsComputed(member.check)) {
        NotChecked(result, DataReason::kUnsupportedMethod, "its check value is not computed here");
        return;
    }
    SummedSource summed(input);
    const bool ofStored = member.check.form == CheckForm::kRotatingSumOfStored;
    std::unique_ptr<Decoder> decoder = row.make(ofStored ? static_cast<ByteSource&>(summed) : input, params);
    RunDecoder(decoder.get(), input, &summed, params, member, sink, result);
}

void DecodeCheckedWith(Decoder& decoder, ByteSource& input, const DecodeParams& params, const CheckedMember& member,
                       DataSink* sink, EntryDataResult& result) {
    StartResult(member, result);
    RunDecoder(&decoder, input, nullptr, params, member, sink, result);
}

void ReadMemberData(const FormatRules& rules, const EntryContext& entry, DataSink* sink, EntryDataResult& result,
                    LibraryContext* library) {
    EntryInfo info;
    rules.describe(entry, info);
    if (info.headerCut) {
        // Sizes, method and check value would be made of the bytes that fill
        // the block past the file's end: nothing to decode by.
        result = EntryDataResult{};
        const std::int64_t fileSize = entry.file.sizeOf != nullptr ? entry.file.sizeOf(entry.file.handle) : -1;
        Damaged(result, fileSize >= 0 ? fileSize : entry.position - 1, "the header is cut short");
        return;
    }
    if (rules.dataPlace == nullptr) {
        // A kind whose headers are listed and whose data is not located.
        result = EntryDataResult{};
        result.method = info.method;
        NotChecked(result, DataReason::kNotDecoded, std::string(rules.displayName) + " data is not checked");
        return;
    }
    const DataPlace place = rules.dataPlace(entry, info);
    ReadPlacedMemberData(rules.kind, entry.file, entry.position - 1, info, place, sink, result, library);
}

void ReadPlacedMemberData(ArchiveKind kind, const ArchiveFile& file, std::int64_t headerAt, const EntryInfo& info,
                          const DataPlace& place, DataSink* sink, EntryDataResult& result,
                          LibraryContext* library) {
    result = EntryDataResult{};
    result.method = info.method;
    if (place.found) result.dataOffset = place.offset;
    const FormatRules* rules = RulesFor(kind);
    if (rules == nullptr || (place.notDecoded && place.problem.empty())) {
        NotChecked(result, DataReason::kNotDecoded,
                   rules != nullptr && rules->dataNotDecoded != nullptr ? rules->dataNotDecoded : "not decoded here");
        return;
    }
    if (info.isDeleted) {
        NotChecked(result, DataReason::kDeleted, "deleted");
        return;
    }
    if (info.isEncrypted) {
        NotChecked(result, DataReason::kEncrypted, "encrypted");
        return;
    }
    if ((info.splitBefore || info.splitAfter) && !place.partIsWhole && !place.readAcrossVolumes) {
        NotChecked(result, DataReason::kSplit, "split across volumes");
        return;
    }
    if (place.split) {
        NotChecked(result, DataReason::kSplit, place.problem.empty() ? "split across volumes" : place.problem);
        return;
    }
    // A streamed ZIP entry whose data descriptor is not found: no size or
    // check value to hold the data to, and no "ok" without them.
    const std::uint16_t needed =
        place.sizeUnknown ? kFieldStoredSize | kFieldCheckValue : kFieldOriginalSize | kFieldStoredSize | kFieldCheckValue;
    // (A library holds the data to the sizes it reads itself.)
    if (!place.throughLibrary && (info.unknownFields & needed) != 0) {
        Damaged(result, place.found ? place.offset : headerAt, "the data descriptor is not found");
        return;
    }
    if ((info.isDirectory || !info.linkTarget.empty()) && info.storedSize == 0 && info.originalSize == 0) {
        // Nothing stored, nothing to decode: a directory is whole, and so is
        // a link whose header holds its target (LZH's "-lhd-" links).
        result.verdict = DataVerdict::kOk;
        result.reason = DataReason::kNone;
        return;
    }
    // A method the kind's data path does not decode, told by the header.
    if (place.notDecoded) {
        if (place.found && rules->check.form == CheckForm::kRotatingSumOfStored) {
            CheckStoredBytesOnly(file, place, info, rules->check, result);
        } else {
            NotChecked(result, DataReason::kUnsupportedMethod, place.problem);
        }
        return;
    }
    if (!place.found) {
        Damaged(result, headerAt, place.problem);
        return;
    }
    if (place.throughLibrary) {
        if (library == nullptr || library->session == nullptr || rules->libraryData == nullptr) {
            NotChecked(result, DataReason::kNotDecoded,
                       rules->dataNotDecoded != nullptr ? rules->dataNotDecoded : "not decoded here");
            return;
        }
        rules->libraryData(file, headerAt, info, place, *library, sink, result);
        result.method = info.method;
        if (result.problemOffset >= 0) {
            const std::int64_t fileSize = file.sizeOf != nullptr ? file.sizeOf(file.handle) : -1;
            if (fileSize >= 0 && result.problemOffset > fileSize) result.problemOffset = fileSize;
        }
        return;
    }
    const MethodRow* row = FindMethod(kind, place.method, place.lzhId);
    if (row == nullptr || row->make == nullptr) {
        NotChecked(result, DataReason::kUnsupportedMethod, UnsupportedWords(info.method));
        return;
    }
    DecodeParams params;
    params.storedSize = info.storedSize;
    params.originalSize = place.sizeUnknown ? SizeBound(info.storedSize) : info.originalSize;
    params.variant = row->variant;
    params.flags = place.flags;
    ArchiveByteSource source(file, place.offset, info.storedSize);
    CheckedMember member;
    member.expectedCheckValue = info.checkValue;
    member.check = rules->check;
    member.dataOffset = place.offset;
    member.sizeIsBound = place.sizeUnknown;
    DecodeChecked(*row, source, params, member, sink, result);
    // Damage lies among the bytes the file gave: a decoder's place may run
    // ahead of them (read-ahead, zeros after the data's end).
    if (result.verdict == DataVerdict::kDamaged) {
        const std::int64_t read = place.offset + static_cast<std::int64_t>(source.Delivered());
        if (result.problemOffset > read) result.problemOffset = read;
    }
    // A header may place the data past the file's end.
    if (result.problemOffset >= 0) {
        const std::int64_t fileSize = file.sizeOf != nullptr ? file.sizeOf(file.handle) : -1;
        if (fileSize >= 0 && result.problemOffset > fileSize) result.problemOffset = fileSize;
    }
}

}  // namespace detail
}  // namespace archives
