// An archive open for reading, as a value: a walk over its entries, each
// described in turn, the walk's verdict, its members' data and comments.
//
// Each Reader holds its own file and walk, and shares nothing with another:
// any number may be open at once, and different Readers may be used from
// different threads without a lock of the caller's (one Reader by one thread
// at a time). (Behind the scenes the process keeps one cache of directory
// listings, for names whose case differs from their files': bounded, behind
// its own lock, and checked against the directory on every use, so that it
// never changes what a name opens.) The operations of archives.h that take no Reader work on one
// reader of the library's own; IdentifyArchive, LookAtFile and
// ExamineArchive use none and may be called from any thread.
//
//     std::int16_t kind = 0, status = 0;
//     std::int64_t offset = 0;
//     archives::IdentifyArchive(path, kind, offset, status);
//     archives::Reader reader;
//     for (status = reader.Open(path, kind, offset); status == archives::kStatusOk; status = reader.Next()) {
//         reader.GetEntryInfo(info);
//         ...
//     }
//     reader.GetArchiveVerdict(verdict);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive_source.h"
#include "archives.h"

namespace archives {

class Reader {
public:
    Reader();
    ~Reader();  // closes the archive
    // A Reader moved from is left closed, with nothing read.
    Reader(Reader&& other);
    Reader& operator=(Reader&& other);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `fileName` (a Linux path, as IdentifyArchive takes it) as an
    // archive of `kind` that starts at the 0-based `offset`, and walks to the
    // first entry it stops on, checking as it goes what the verdict needs: as
    // OpenArchiveAt. Returns the status: kStatusOk on an entry; else the walk
    // has ended (GetArchiveVerdict tells how), or the DOS error number of the
    // open (no file is open then). An archive open before is closed. The
    // other cabinets of a set are opened beside the file, by the names its
    // header gives (Source::OpenSibling).
    std::int16_t Open(const std::string& fileName, std::int16_t kind, std::int64_t offset,
                      const std::string& pattern = "*.*", EntryStops stops = EntryStops::kNamedEntries);
    // The same on `descriptor`, open for reading on a regular file. It is
    // read with pread (its own offset does not move) and stays the caller's:
    // the Reader does not close it, and it must stay open while the Reader
    // reads it.
    std::int16_t Open(int descriptor, std::int16_t kind, std::int64_t offset, const std::string& pattern = "*.*",
                      EntryStops stops = EntryStops::kNamedEntries);
    // The same on `source` (archive_source.h): a block of memory, or any
    // other source of bytes, read as a file is read. The Reader holds the
    // source while it reads it.
    std::int16_t Open(std::shared_ptr<const Source> source, std::int16_t kind, std::int64_t offset,
                      const std::string& pattern = "*.*", EntryStops stops = EntryStops::kNamedEntries);
    // Recognition, as IdentifyArchive on `descriptor` does (the same kind,
    // offset and status), through this Reader's own reading of the file,
    // which OpenIdentified goes on with: a small archive is read once for
    // both. `size`: the file's size when the caller has asked fstat already
    // (the descriptor then on a regular file), else -1. The descriptor stays
    // the caller's, and must stay open until OpenIdentified (or until the
    // next Identify or open of this Reader, which forgets it). `fileName`
    // is taken for the descriptor's path: the walk OpenIdentified opens
    // finds a set's other cabinets in its folder. (Open on a descriptor
    // alone knows no folder: it opens no other file.)
    void Identify(int descriptor, const std::string& fileName, std::int16_t& kind, std::int64_t& offset,
                  std::int16_t& status, std::int64_t size = -1);
    // Recognition on `source`, as on a file of that content named
    // `fileName` (only its extension is read: the kind of a proper empty
    // archive), which OpenIdentified goes on with.
    void Identify(std::shared_ptr<const Source> source, const std::string& fileName, std::int16_t& kind,
                  std::int64_t& offset, std::int16_t& status);
    // Open on the descriptor the last Identify read, taking over what it
    // read: as Open(descriptor, ...) with the same arguments. With no file
    // identified since the last open: kErrorInvalidHandle.
    std::int16_t OpenIdentified(std::int16_t kind, std::int64_t offset, const std::string& pattern = "*.*",
                                EntryStops stops = EntryStops::kNamedEntries);
    // Opens the last part of a split ZIP archive and walks its central
    // directory, which names every member of the set: as OpenSplitArchive.
    // Returns the status as Open does.
    std::int16_t OpenSplit(const std::string& fileName);
    // The same on `descriptor`, as Open takes one: read with pread, left
    // open and where it stood.
    std::int16_t OpenSplit(int descriptor);
    // Opens as OpenArchive does: the name upper-cased, the default extensions
    // probed, the kind from the name's extension; the walk checks nothing.
    std::int16_t OpenDosName(const std::string& archiveName, const std::string& pattern);

    // The next entry the walk stops on, as FindNextEntry steps: kStatusOk
    // on an entry; once the walk has ended, the status it ended with.
    std::int16_t Next();
    // The status of the last Open or Next.
    std::int16_t Status() const;
    bool IsOpen() const;
    // Closes the file; the entry the walk stood on stays described.
    void Close();

    // After the walk has ended: the entries the archive's index names that
    // the walk did not reach (FindNextIndexedEntry).
    std::int16_t NextIndexed();

    // The entry the walk stands on, and the walk's verdict: as the
    // operations of archives.h of the same names.
    void GetEntryInfo(EntryInfo& info);
    void GetArchiveVerdict(ArchiveVerdict& verdict) const;
    void ReadEntryData(DataSink* sink, EntryDataResult& result);
    // The data of the entry the walk stands on as a source that another
    // Reader opens (an archive inside this one): decoded once and checked
    // as ReadEntryData does, and held in memory up to `memoryBound` bytes,
    // beyond that in an unnamed temporary file. Null unless the data came
    // whole with its check value holding (`result` says what became of it),
    // or when the temporary file could not be written (result's problem
    // says so). The source keeps nothing of this Reader.
    std::shared_ptr<const Source> OpenEntrySource(EntryDataResult& result,
                                                  std::uint64_t memoryBound = kEntrySourceMemoryBound);
    static constexpr std::uint64_t kEntrySourceMemoryBound = 64ull << 20;
    // The same data as a stream the caller reads from (Read, until it gives
    // 0). It is decoded and checked before its first byte is handed out, so
    // a stream gives only bytes whose check value held; null as for
    // OpenEntrySource.
    std::unique_ptr<SourceStream> OpenEntryData(EntryDataResult& result,
                                                std::uint64_t memoryBound = kEntrySourceMemoryBound);
    void GetArchiveComment(CommentText& comment);
    void GetEntryComment(CommentText& comment);
    void GetEntryName(std::string& name, std::int16_t& length) const;
    void GetEntryFullName(std::string& name) const;
    void GetEntryNameIsUtf8(std::int16_t& isUtf8) const;
    void GetEntrySizes(std::int32_t& originalSize, std::int32_t& storedSize) const;
    void GetEntryDate(std::int16_t& month, std::int16_t& day, std::int16_t& year) const;
    void GetEntryTime(std::int16_t& hour, std::int16_t& minute, std::int16_t& second) const;
    void GetEntryMethod(std::string& label) const;
    void GetEntryCrc16(std::int16_t& crc) const;
    void GetEntryCrc32(std::int32_t& crc) const;
    void GetArchiveKind(std::int16_t& kind) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace archives
