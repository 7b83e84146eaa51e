#include "listing_sinks.h"

#include <optional>

#include "printing.h"

namespace scan {

std::string ShownName(const std::string& archive, const std::vector<std::string>& inner) {
    std::string shown = archive;
    for (const std::string& name : inner) shown += " > " + name;
    return shown;
}

namespace {

// One JSON object per entry, one per archive.
class JsonLinesSink final : public ListingSink {
public:
    void FileBegins(const FileRecord& /*file*/) override {}
    void ArchiveBegins(const ArchiveStart& start) override {
        records_.emplace(start.archive, start.kind.jsonName, true, &start.inner);
    }
    // In place in the output where it can be.
    void EntryListed(const Entry& entry) override {
        const std::size_t room = records_->Room(entry);
        if (char* const at = out_->Reserve(room)) {
            out_->Commit(records_->Put(at, entry));
            return;
        }
        if (line_.size() < room) line_.resize(room);
        const char* const end = records_->Put(line_.data(), entry);
        out_->Write(line_.data(), static_cast<std::size_t>(end - line_.data()));
    }
    void ArchiveConcluded(const ArchiveRecord& record, RecordPlace /*place*/) override {
        out_->Write(ArchiveJson(record));
        records_.reset();
    }
    void FileEnds(const FileOutcome& /*outcome*/) override {}

private:
    std::optional<EntryRecordWriter> records_;  // the archive being listed's
    std::vector<char> line_;                    // room for an entry's record
};

// A table per archive: its title, a row per entry, its totals; with --all a
// line for each file that holds no archive.
class TableSink final : public ListingSink {
public:
    explicit TableSink(const Options& options) : options_(options) {}

    void FileBegins(const FileRecord& /*file*/) override {}
    // In a walk with -p, an archive's table begins with its first match:
    // one that has none shows none, unless it is damaged.
    void ArchiveBegins(const ArchiveStart& start) override {
        pendingHeader_.clear();
        opened_ = start.opened;
        matchesOnly_ = start.matchesOnly;
        if (!start.opened) return;
        pendingHeader_ = TableHeader(ShownName(start.archive, start.inner), start.kind.displayName, options_.test, start.offset);
        if (!start.matchesOnly) BeginTable();
    }
    void EntryListed(const Entry& entry) override {
        BeginTable();
        out_->Write(TableRow(entry));
        if (options_.describe && !entry.comment.empty()) {
            out_->Write(DescribedLines("    Comment: ", entry.comment, entry.commentCut, options_.terminal));
        }
        if (options_.describe && !entry.commentProblem.empty()) {
            out_->Write("    Comment: [not decoded whole: " + TerminalSafe(entry.commentProblem) + "]\n");
        }
    }
    void ListingEnds(const ArchiveRecord& record, const ListingTotals& totals) override {
        if (opened_ && !(matchesOnly_ && totals.noMatch)) {
            BeginTable();
            out_->Write(TableTotals(totals.original, totals.stored, totals.listed, options_.test ? &totals.counts : nullptr,
                                    &totals.saved, record.gapBytes, record.trailingBytes, record.deleted));
            if (record.verdict != ScanVerdict::kComplete) out_->Write(TableProblem(record));
            if (!record.sha256.empty()) out_->Write("SHA-256: " + record.sha256 + "\n");
            if (options_.describe && !record.comment.empty()) {
                out_->Write(DescribedLines("Comment: ", record.comment, record.commentCut, options_.terminal));
            }
            if (options_.describe && !record.commentProblem.empty()) {
                out_->Write("Comment: [not decoded whole: " + TerminalSafe(record.commentProblem) + "]\n");
            }
            if (!record.descriptionProblem.empty()) {
                out_->Write(TerminalSafe(record.descriptionFrom) + ": [not shown: " + TerminalSafe(record.descriptionProblem) +
                            "]\n");
            } else if (!record.descriptionFrom.empty()) {
                out_->Write(DescribedLines(TerminalSafe(record.descriptionFrom) + ": ", record.description,
                                           record.descriptionCut, options_.terminal));
            }
        }
        pendingHeader_.clear();
    }
    // --all: a file with no table of its own has its line in the listing.
    void ArchiveConcluded(const ArchiveRecord& record, RecordPlace place) override {
        if (place != RecordPlace::kAlone || !options_.all) return;
        out_->TableStart();
        out_->Write(FileLine(record));
    }
    void FileEnds(const FileOutcome& /*outcome*/) override {}

private:
    // The table's start, held until a row or the totals need it.
    void BeginTable() {
        if (pendingHeader_.empty()) return;
        out_->TableStart();
        out_->Write(pendingHeader_);
        pendingHeader_.clear();
    }

    const Options& options_;
    std::string pendingHeader_;
    bool opened_ = false;
    bool matchesOnly_ = false;
};

}  // namespace

std::unique_ptr<ListingSink> NewListingSink(const Options& options) {
    if (options.json) return std::make_unique<JsonLinesSink>();
    if (!options.catalog.empty()) return nullptr;
    return std::make_unique<TableSink>(options);
}

}  // namespace scan
