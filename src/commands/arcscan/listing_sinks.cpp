#include "listing_sinks.h"

#include <optional>

#include "printing.h"
#include "run.h"

namespace scan {

std::string ShownName(const std::string& archive, const std::vector<std::string>& inner) {
    std::string shown = archive;
    for (const std::string& name : inner) shown += " > " + name;
    return shown;
}

void ListingSink::MessageReported(const MessageRecord& message) { out_->Report(MessageLine(message.place, message.words)); }

void ListingSink::MessagesKept(const std::string& lines) {
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        out_->Report(lines.substr(start, end - start));
        start = end;
    }
}

bool ListingSink::RunEnds(const SummaryRecord& summary, BufferedOutput& /*out*/, BufferedOutput& errors) {
    if (options_.quiet) return true;
    const Tally& tally = summary.tally;
    // Members not checked are no damage, but a test that passed them by
    // says so, whether or not a summary follows.
    errors.Write(UncheckedNote(tally));
    if (tally.unmatched != 0) {
        errors.Write(std::string(kProgram) + ": " + std::to_string(tally.unmatched) +
                     (tally.unmatched == 1 ? " archive has" : " archives have") + " no entry matching " +
                     EscapedText(options_.patterns.Text()) + "\n");
    }
    // A run over more than one file ends with its summary.
    if (tally.examined > 1) errors.Write(SummaryText(tally));
    return true;
}

namespace {

// One JSON object per entry, one per archive, and after more than one
// file the summary's.
class JsonLinesSink final : public ListingSink {
public:
    explicit JsonLinesSink(const Options& options) : ListingSink(options) {}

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
    bool RunEnds(const SummaryRecord& summary, BufferedOutput& out, BufferedOutput& errors) override {
        if (summary.tally.examined > 1) {
            out.Write(SummaryJson(summary.tally));
            if (!FlushOrReport(out, errors, kProgram)) return false;
        }
        return ListingSink::RunEnds(summary, out, errors);
    }

private:
    std::optional<EntryRecordWriter> records_;  // the archive being listed's
    std::vector<char> line_;                    // room for an entry's record
};

// A table per archive: its title, a row per entry, its totals; with --all a
// line for each file that holds no archive.
class TableSink final : public ListingSink {
public:
    explicit TableSink(const Options& options) : ListingSink(options) {}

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
        row_.clear();
        AppendTableRow(row_, entry);
        out_->Write(row_);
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

private:
    // The table's start, held until a row or the totals need it.
    void BeginTable() {
        if (pendingHeader_.empty()) return;
        out_->TableStart();
        out_->Write(pendingHeader_);
        pendingHeader_.clear();
    }

    std::string pendingHeader_;
    std::string row_;  // an entry's, its storage kept from row to row
    bool opened_ = false;
    bool matchesOnly_ = false;
};

}  // namespace

std::unique_ptr<ListingSink> NewListingSink(const Options& options) {
    if (options.json) return std::make_unique<JsonLinesSink>(options);
    if (!options.catalog.empty()) return std::make_unique<ListingSink>(options);
    return std::make_unique<TableSink>(options);
}

}  // namespace scan
