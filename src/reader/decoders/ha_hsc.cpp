// HA's method 2 (HSC): a finite-context model of the last four bytes, its
// predictions sent through the arithmetic decoder (ha_arithmetic.h).
//
// The model remembers up to 10,000 contexts (strings of 0 to 4 bytes, found
// through a hash of their bytes) and for each the bytes that followed it,
// with counts, in 32,760 blocks shared by all. A byte is looked up in the
// longest context known, then in shorter ones after an escape, the bytes
// already refused masked out; where no context knows it, it comes evenly
// from the bytes still open, and an escape there ends the data. The escape's
// count follows the context's rare bytes and how often escapes came lately.
// Contexts are reused least recently used first, a context's counts are
// halved when they grow large or stop predicting well, and when blocks run
// out the rarest bytes of one context after another are dropped. After
// 2,500 contexts of four bytes have been reused, contexts grow to three
// bytes only.
#include <cstdint>
#include <memory>

#include "ha_arithmetic.h"
#include "methods.h"
#include "window.h"

namespace archives {
namespace detail {
namespace {

constexpr unsigned kLongestContext = 4;
constexpr unsigned kContexts = 10000;
constexpr unsigned kBlocks = 32760;  // the first kContexts are the contexts' own
constexpr unsigned kHashSize = 16384;
constexpr std::uint16_t kNil = 0xFFFF;
constexpr unsigned kEndOfData = 256;
constexpr std::uint16_t kEscaped = 0x8000;  // on a context of the update stack: the byte was new to it
constexpr unsigned char kUnused = 0xFF;

constexpr unsigned char kInitialEscapeLimit = 32;
constexpr unsigned char kCalmAfter = 5;     // escapes unlikely after this many hits in a row
constexpr unsigned char kCalmestAfter = 10;
constexpr std::uint16_t kSmallTotal = 4;
constexpr std::uint16_t kRare = 3;          // a count below this is a rare byte
constexpr std::uint16_t kMostTotal = 8000;
constexpr unsigned char kRefreshStart = 4;
constexpr int kFourByteReusesBeforeShorter = kContexts / 4;

// The writer's table for hashing: a linear congruential series (16807, mod
// 2^31 - 1, from 10), each value cut to the table's size.
const std::uint16_t* HashSeries() {
    static const std::unique_ptr<std::uint16_t[]> series = [] {
        std::unique_ptr<std::uint16_t[]> values(new std::uint16_t[kHashSize]);
        std::int64_t z = 10;
        for (unsigned i = 0; i < kHashSize; ++i) {
            z = z * 16807 % 2147483647;
            values[i] = static_cast<std::uint16_t>(z & (kHashSize - 1));
        }
        return values;
    }();
    return series.get();
}

class HaHscDecoder final : public RingDecoder {
public:
    HaHscDecoder(ByteSource& source, const DecodeParams& params)
        : RingDecoder(source, params, 0, 1, 0), coder_(input_), series_(HashSeries()) {
        initialEscapes_[0] = kInitialEscapeLimit / 2;
        for (unsigned i = 1; i <= kLongestContext; ++i) initialEscapes_[i] = kInitialEscapeLimit / 2 - 1;
        for (std::uint16_t& head : hashHeads_) head = kNil;
        for (unsigned i = 0; i < kContexts; ++i) {
            newer_[i] = static_cast<std::uint16_t>(i - 1);
            older_[i] = static_cast<std::uint16_t>(i + 1);
            order_[i] = kUnused;
            next_[i] = kNil;
        }
        for (unsigned i = kContexts; i < kBlocks - 1; ++i) next_[i] = static_cast<std::uint16_t>(i + 1);
        next_[kBlocks - 1] = kNil;
    }

private:
    void Produce() override {
        const std::uint64_t limit = Limit();
        while (produced_ < limit) {
            unsigned symbol;
            if (!NextSymbol(symbol)) return;
            if (symbol == kEndOfData) {
                Fail(coder_.Consumed(), "the data ends early");
                return;
            }
            PutByte(static_cast<unsigned char>(symbol));
            if (coder_.RanOut()) {
                Fail(coder_.Consumed(), "the data ends early");
                return;
            }
        }
    }

    // The writer ends the data with an escape from every context.
    void Finish() override {
        unsigned symbol;
        if (!NextSymbol(symbol)) return;
        if (symbol != kEndOfData) {
            Fail(coder_.Consumed(), "more data than the header declares");
        } else if (coder_.RanOut()) {
            Fail(coder_.Consumed(), "the data ends early");
        }
    }

    // The next byte, or kEndOfData, with the model learning it; false on
    // damage.
    bool NextSymbol(unsigned& symbol) {
        std::uint16_t context = FindLongest();
        const unsigned shortestNew = context == kNil ? 0 : order_[context] + 1u;
        unsigned longestNew = maxOrder_ + 1u;
        for (;;) {
            if (context == kNil) {
                symbol = DecodeUnseen();
                break;
            }
            symbol = maskedCount_ != 0 ? DecodeAfterEscape(context) : DecodeFirst(context);
            if (symbol != kEndOfData) {
                MoveToFront(context);
                break;
            }
            context = FindNext();
        }
        if (symbol == kEndOfData) return true;
        if (!Learn(symbol)) return false;
        while (longestNew > shortestNew) MakeContext(static_cast<unsigned char>(--longestNew), symbol);
        recent_[3] = recent_[2];
        recent_[2] = recent_[1];
        recent_[1] = recent_[0];
        recent_[0] = static_cast<unsigned char>(symbol);
        return true;
    }

    std::uint16_t HashOf(const unsigned char* bytes, unsigned length) const {
        std::uint16_t hash = 0;
        for (unsigned i = 0; i < length; ++i) hash = series_[(bytes[i] + hash) & (kHashSize - 1)];
        return hash;
    }

    std::uint16_t FindLongest() {
        hashes_[0] = 0;
        for (unsigned i = 1; i <= kLongestContext; ++i) {
            hashes_[i] = series_[(recent_[i - 1] + hashes_[i - 1]) & (kHashSize - 1)];
        }
        stackSize_ = 0;
        while (maskedCount_ != 0) masked_[maskedStack_[--maskedCount_]] = false;
        searchLength_ = kLongestContext + 1;
        return FindNext();
    }

    // The longest known context shorter than the last one found.
    std::uint16_t FindNext() {
        for (unsigned length = searchLength_; length-- > 0;) {
            for (std::uint16_t context = hashHeads_[hashes_[length]]; context != kNil; context = hashNext_[context]) {
                if (order_[context] != length) continue;
                bool same = true;
                for (unsigned i = 0; i < length; ++i) same = same && text_[context][i] == recent_[i];
                if (same) {
                    searchLength_ = length;
                    return context;
                }
            }
        }
        return kNil;
    }

    unsigned EscapeCount(unsigned rare, std::uint16_t context) const {
        const unsigned total = totals_[context];
        const unsigned distinct = extraBytes_[context] + 1u;
        if (total == 1) return initialEscapes_[order_[context]] >= kInitialEscapeLimit / 2 ? 2 : 1;
        if (extraBytes_[context] == 255) return 1;
        if (extraBytes_[context] != 0 && distinct * 2 >= total) {
            rare = static_cast<std::uint16_t>(rare * distinct * 2 / total);
            if (distinct == total) rare += distinct / 2;
        }
        return rare != 0 ? rare : 1;
    }

    // Marks the context's bytes refused, those not masked yet; the last
    // block of its chain, where a new byte will go.
    std::uint16_t MaskAll(std::uint16_t context) {
        std::uint16_t last = context;
        for (std::uint16_t block = context; block != kNil; last = block, block = next_[block]) {
            if (!masked_[symbols_[block]]) {
                maskedStack_[maskedCount_++] = symbols_[block];
                masked_[symbols_[block]] = true;
            }
        }
        return last;
    }

    void CountInitialEscape(std::uint16_t context, bool escaped) {
        if (totals_[context] != 1) return;
        unsigned char& count = initialEscapes_[order_[context]];
        if (escaped && count < kInitialEscapeLimit) ++count;
        if (!escaped && count != 0) --count;
    }

    // In the longest context, nothing masked yet: after a run of hits the
    // bytes' counts weigh double (or four times, in a young context).
    unsigned DecodeFirst(std::uint16_t context) {
        const unsigned escape = EscapeCount(rareBytes_[context], context);
        unsigned shift = 0;
        if (hits_ >= kCalmAfter) shift = totals_[context] <= kSmallTotal && hits_ == kCalmestAfter ? 2 : 1;
        const unsigned total = (static_cast<unsigned>(totals_[context]) << shift) + escape;
        const unsigned threshold = coder_.Threshold(total) >> shift;
        unsigned below = 0;
        std::uint16_t block = context;
        for (; block != kNil; block = next_[block]) {
            if (below + counts_[block] > threshold) break;
            below += counts_[block];
        }
        stackSize_ = 1;
        if (block != kNil) {
            coder_.Take(below << shift, (below + counts_[block]) << shift, total);
            CountInitialEscape(context, false);
            blockStack_[0] = block;
            contextStack_[0] = context;
            if (hits_ < kCalmestAfter) ++hits_;
            return symbols_[block];
        }
        coder_.Take(total - escape, total, total);
        CountInitialEscape(context, true);
        blockStack_[0] = MaskAll(context);
        contextStack_[0] = static_cast<std::uint16_t>(kEscaped | context);
        hits_ = 0;
        return kEndOfData;
    }

    unsigned DecodeAfterEscape(std::uint16_t context) {
        unsigned open = 0;
        unsigned rare = 0;
        for (std::uint16_t block = context; block != kNil; block = next_[block]) {
            if (masked_[symbols_[block]]) continue;
            open += counts_[block];
            if (counts_[block] < kRare) ++rare;
        }
        const unsigned escape = EscapeCount(rare, context);
        const unsigned total = open + escape;
        const unsigned threshold = coder_.Threshold(total);
        unsigned below = 0;
        std::uint16_t block = context;
        for (; block != kNil; block = next_[block]) {
            if (masked_[symbols_[block]]) continue;
            if (below + counts_[block] > threshold) break;
            below += counts_[block];
        }
        if (block != kNil) {
            coder_.Take(below, below + counts_[block], total);
            CountInitialEscape(context, false);
            blockStack_[stackSize_] = block;
            contextStack_[stackSize_++] = context;
            ++hits_;
            return symbols_[block];
        }
        coder_.Take(open, total, total);
        CountInitialEscape(context, true);
        contextStack_[stackSize_] = static_cast<std::uint16_t>(kEscaped | context);
        blockStack_[stackSize_++] = MaskAll(context);
        return kEndOfData;
    }

    // A byte no context offered: each open byte alike, and the end.
    unsigned DecodeUnseen() {
        const unsigned total = 257 - maskedCount_;
        const unsigned threshold = coder_.Threshold(total);
        unsigned below = 0;
        unsigned symbol = 0;
        for (; symbol < 256; ++symbol) {
            if (masked_[symbol]) continue;
            if (below + 1 > threshold) break;
            ++below;
        }
        coder_.Take(below, below + 1, total);
        return symbol;
    }

    // Each context the byte was looked up in counts it (a new block where
    // it was new), and is refreshed when its counts grow large or keep
    // missing.
    bool Learn(unsigned symbol) {
        while (stackSize_ != 0) {
            std::uint16_t block = blockStack_[--stackSize_];
            std::uint16_t context = contextStack_[stackSize_];
            if ((context & kEscaped) != 0) {
                context = static_cast<std::uint16_t>(context & ~kEscaped);
                if (freeBlocks_ == kNil && !FreeBlocks()) return false;
                next_[block] = freeBlocks_;
                block = freeBlocks_;
                freeBlocks_ = next_[freeBlocks_];
                next_[block] = kNil;
                counts_[block] = 1;
                symbols_[block] = static_cast<unsigned char>(symbol);
                ++extraBytes_[context];
                ++rareBytes_[context];
            } else if (++counts_[block] == kRare) {
                --rareBytes_[context];
            }
            ++totals_[context];
            if (counts_[block] * 2u < totals_[context] / (extraBytes_[context] + 1u)) {
                --refresh_[context];
            } else if (refresh_[context] < kRefreshStart) {
                ++refresh_[context];
            }
            if (refresh_[context] == 0 || totals_[context] >= kMostTotal) {
                ++refresh_[context];
                rareBytes_[context] = 0;
                totals_[context] = 0;
                for (std::uint16_t i = context; i != kNil; i = next_[i]) {
                    if (counts_[i] > 1) {
                        counts_[i] = static_cast<std::uint16_t>(counts_[i] >> 1);
                        totals_[context] = static_cast<std::uint16_t>(totals_[context] + counts_[i]);
                        if (counts_[i] < kRare) ++rareBytes_[context];
                    } else {
                        ++totals_[context];
                        ++rareBytes_[context];
                    }
                }
            }
        }
        return true;
    }

    // No block is free: the rarest bytes of the next context with more than
    // one (not one being updated) are dropped, and its counts divided.
    bool FreeBlocks() {
        for (unsigned tries = 0;; ++tries) {
            // A model always has a context with blocks to spare; a bound
            // all the same.
            if (tries > 2 * kContexts) {
                Fail(coder_.Consumed(), "a context model with no block to free");
                return false;
            }
            if (++releaseAt_ == kContexts) releaseAt_ = 0;
            if (next_[releaseAt_] == kNil) continue;
            bool inUse = false;
            for (unsigned i = 0; i <= stackSize_; ++i) inUse = inUse || (contextStack_[i] & ~kEscaped) == releaseAt_;
            if (!inUse) break;
        }
        const std::uint16_t context = releaseAt_;
        std::uint16_t divisor = counts_[context];
        for (std::uint16_t i = next_[context]; i != kNil; i = next_[i]) {
            if (counts_[i] < divisor) divisor = counts_[i];
        }
        ++divisor;
        if (counts_[context] < divisor) {
            // The context's own block is among the rarest: the first block
            // that is not takes its place, and the ones before it go.
            std::uint16_t keep = next_[context];
            while (counts_[keep] < divisor && next_[keep] != kNil) keep = next_[keep];
            counts_[context] = counts_[keep];
            symbols_[context] = symbols_[keep];
            const std::uint16_t rest = next_[keep];
            next_[keep] = freeBlocks_;
            freeBlocks_ = next_[context];
            next_[context] = rest;
            if (rest == kNil) {
                extraBytes_[context] = 0;
                totals_[context] = counts_[context];
                rareBytes_[context] = totals_[context] < kRare ? 1 : 0;
                return true;
            }
        }
        counts_[context] = static_cast<std::uint16_t>(counts_[context] / divisor);
        totals_[context] = counts_[context];
        rareBytes_[context] = totals_[context] < kRare ? 1 : 0;
        extraBytes_[context] = 0;
        for (std::uint16_t before = context, i = next_[context]; i != kNil;) {
            if (counts_[i] < divisor) {
                next_[before] = next_[i];
                next_[i] = freeBlocks_;
                freeBlocks_ = i;
                i = next_[before];
            } else {
                ++extraBytes_[context];
                counts_[i] = static_cast<std::uint16_t>(counts_[i] / divisor);
                totals_[context] = static_cast<std::uint16_t>(totals_[context] + counts_[i]);
                if (counts_[i] < kRare) ++rareBytes_[context];
                before = i;
                i = next_[i];
            }
        }
        return true;
    }

    // A context of `length` bytes (the latest first) that `symbol` followed,
    // in the slot of the least recently used one.
    void MakeContext(unsigned char length, unsigned symbol) {
        const std::uint16_t context = oldest_;
        oldest_ = newer_[context];
        newer_[newest_] = context;
        older_[context] = newest_;
        newest_ = context;
        if (order_[context] != kUnused) {
            if (order_[context] == kLongestContext && fourByteReuses_ > 0 && --fourByteReuses_ == 0) {
                maxOrder_ = kLongestContext - 1;
            }
            const std::uint16_t hash = HashOf(text_[context], order_[context]);
            if (hashHeads_[hash] == context) {
                hashHeads_[hash] = hashNext_[context];
            } else {
                std::uint16_t i = hashHeads_[hash];
                while (i != kNil && hashNext_[i] != context) i = hashNext_[i];
                if (i != kNil) hashNext_[i] = hashNext_[context];
            }
            if (next_[context] != kNil) {
                std::uint16_t last = next_[context];
                while (next_[last] != kNil) last = next_[last];
                next_[last] = freeBlocks_;
                freeBlocks_ = next_[context];
            }
        }
        next_[context] = kNil;
        rareBytes_[context] = 1;
        totals_[context] = 1;
        counts_[context] = 1;
        symbols_[context] = static_cast<unsigned char>(symbol);
        refresh_[context] = kRefreshStart;
        extraBytes_[context] = 0;
        order_[context] = length;
        for (unsigned i = 0; i < kLongestContext; ++i) text_[context][i] = recent_[i];
        const std::uint16_t hash = HashOf(recent_, length);
        hashNext_[context] = hashHeads_[hash];
        hashHeads_[hash] = context;
    }

    void MoveToFront(std::uint16_t context) {
        if (context == newest_) return;
        if (context == oldest_) {
            oldest_ = newer_[context];
        } else {
            newer_[older_[context]] = newer_[context];
            older_[newer_[context]] = older_[context];
        }
        newer_[newest_] = context;
        older_[context] = newest_;
        newest_ = context;
    }

    HaArithmeticDecoder coder_;
    const std::uint16_t* series_;

    // The contexts.
    std::uint16_t hashHeads_[kHashSize];
    std::uint16_t hashNext_[kContexts];
    unsigned char text_[kContexts][kLongestContext];
    unsigned char order_[kContexts];       // its length, or kUnused
    unsigned char extraBytes_[kContexts];  // the bytes that followed it, less one
    std::uint16_t totals_[kContexts];
    unsigned char rareBytes_[kContexts];   // bytes of a count below kRare (wraps, as the writer's)
    unsigned char refresh_[kContexts];
    // The list of contexts by use: older_ leads from the newest to the oldest.
    std::uint16_t newer_[kContexts];
    std::uint16_t older_[kContexts];
    std::uint16_t newest_ = 0;
    std::uint16_t oldest_ = kContexts - 1;

    // The blocks: a byte and its count, chained from its context's own.
    std::uint16_t counts_[kBlocks];
    unsigned char symbols_[kBlocks];
    std::uint16_t next_[kBlocks];
    std::uint16_t freeBlocks_ = kContexts;
    std::uint16_t releaseAt_ = 0;

    // The bytes refused by the contexts escaped from.
    bool masked_[256] = {};
    unsigned char maskedStack_[256];
    unsigned maskedCount_ = 0;

    // The contexts a byte was looked up in, each with its block (the byte's,
    // or the chain's last where it was new).
    unsigned stackSize_ = 0;
    std::uint16_t contextStack_[kLongestContext + 1] = {};
    std::uint16_t blockStack_[kLongestContext + 1] = {};

    unsigned char recent_[kLongestContext] = {};
    std::uint16_t hashes_[kLongestContext + 1] = {};
    unsigned searchLength_ = 0;
    unsigned char hits_ = 0;
    unsigned char initialEscapes_[kLongestContext + 1];
    unsigned maxOrder_ = kLongestContext;
    int fourByteReuses_ = kFourByteReusesBeforeShorter;
};

}  // namespace

std::unique_ptr<Decoder> MakeHaHscDecoder(ByteSource& input, const DecodeParams& params) {
    return std::make_unique<HaHscDecoder>(input, params);
}

}  // namespace detail
}  // namespace archives
