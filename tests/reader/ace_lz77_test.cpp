// ACE's LZ77 and blocked data (ace_lz77.cpp) on streams made by hand.
#include "ace_bits.h"
#include "decoder_test_support.h"

namespace archives {
namespace detail {
namespace {

using namespace decoder_tests;
using ace_bits::AceBitString;

constexpr unsigned kModeSymbol = 283;

// A block of one symbol, a change of mode: to executables' (`wide`: 32-bit
// calls) or to delta's.
AceBitString ExeMode(unsigned wide) {
    return std::move(AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(2, 8).Put(wide, 8));
}
AceBitString DeltaMode(unsigned distance, unsigned length) {
    return std::move(
        AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(1, 8).Put(distance, 8).Put(length, 17));
}

TEST(AceLz77Test, HandMadeStreams) {
    struct Case {
        const char* name;
        int method;  // 1: ACE 1.0's LZ77, 2: ACE 2.0's blocked
        std::string stored;
        std::uint64_t size;
        std::string bytes;     // decoded, when whole
        const char* problem;   // "" when whole
        bool damaged;          // false with a problem: declined
    };
    const Case cases[] = {
        {"four bytes in one block", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(4, 15).Code("0000").Bytes(), 4,
         "AAAA", "", false},
        {"a block of one byte, then another", 1,
         AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").OnlySymbol('B').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         2, "AB", "", false},
        {"a match before the first byte finds zeros", 2,
         AceBitString().OnlySymbol(260).ShortestLengths().Put(1, 15).Code("0").Code("0").Bytes(), 2, std::string(2, '\0'),
         "", false},
        {"a code no symbol has", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("1").Bytes(), 4, "",
         "invalid Huffman code", true},
        {"a block that ends before the size", 1, AceBitString().OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         8, "", "the data ends early", true},
        {"a match past the size", 1, AceBitString().OnlySymbol(260).ShortestLengths().Put(1, 15).Code("0").Code("0").Bytes(), 1,
         "", "more data than the header declares", true},
        // A distance of 21 bits (its top one not sent) in a member of four bytes.
        {"a distance beyond the dictionary", 1,
         AceBitString().OnlySymbol(281).ShortestLengths().Put(1, 15).Code("0").Put(0, 20).Code("0").Bytes(), 4, "",
         "distance beyond the window", true},
        {"a change of mode in ACE 1.0", 1,
         AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(0, 8).Bytes(), 4, "",
         "a change of mode in ACE 1.0 data", true},
        {"an unknown mode", 2, AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(8, 8).Bytes(),
         4, "", "an unknown mode", true},
        {"LZ77 mode again", 2,
         AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(0, 8)
             .OnlySymbol('A').ShortestLengths().Put(1, 15).Code("0").Bytes(),
         1, "A", "", false},
        {"sound", 2, AceBitString().OnlySymbol(kModeSymbol).ShortestLengths().Put(1, 15).Code("0").Put(3, 8).Bytes(), 4, "",
         "ACE 2.0's sound mode is not decoded here", false},
        {"a filter of executables: a call's 32-bit operand", 2,
         ExeMode(1).Table({{'A', 1}, {0xE8, 2}, {0, 3}, {'B', 4}}).ShortestLengths().Put(7, 15)
             .OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(4).Bytes(),
         7, std::string("A\xE8\xFF\xFF\xFF\xFF" "B", 7), "", false},
        {"a filter of executables: a call's 16-bit operand", 2,
         ExeMode(0).Table({{'A', 1}, {0xE8, 2}, {0, 3}, {'B', 4}}).ShortestLengths().Put(7, 15)
             .OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(4).Bytes(),
         7, std::string("A\xE8\xFF\xFF\0\0B", 7), "", false},
        {"a filter of executables: a jump's operand is 16 bits", 2,
         ExeMode(1).Table({{'A', 1}, {0xE9, 2}, {0, 3}, {'B', 4}}).ShortestLengths().Put(7, 15)
             .OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(4).Bytes(),
         7, std::string("A\xE9\xFF\xFF\0\0B", 7), "", false},
        {"a filter of executables: a call within four bytes of the end", 2,
         ExeMode(1).Table({{'A', 1}, {0xE8, 2}, {0, 3}, {'B', 4}}).ShortestLengths().Put(6, 15)
             .OfWidth(1).OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(3).OfWidth(4).Bytes(),
         6, std::string("AA\xE8\0\0B", 6), "", false},
        {"LZ77 mode leaves calls as they are", 2,
         AceBitString().Table({{'A', 1}, {0xE8, 2}, {0, 3}, {'B', 4}}).ShortestLengths().Put(7, 15)
             .OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(3).OfWidth(4).Bytes(),
         7, std::string("A\xE8\0\0\0\0B", 7), "", false},
        // Raw bytes of 1: sums 1 to 8; planes of every second byte.
        {"delta blocks", 2, DeltaMode(2, 4).OnlySymbol(1).ShortestLengths().Put(8, 15).Code("00000000").Bytes(), 8,
         std::string("\x01\x03\x02\x04\x05\x07\x06\x08", 8), "", false},
        {"a delta block of a length no multiple of its distance", 2,
         DeltaMode(3, 4).OnlySymbol(1).ShortestLengths().Put(4, 15).Code("0000").Bytes(), 4, "",
         "a delta block whose length is no multiple of its distance", true},
        {"a delta block past the size", 2, DeltaMode(2, 8).OnlySymbol(1).ShortestLengths().Put(4, 15).Code("0000").Bytes(),
         4, "", "a delta block past the member's size", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = Decode(Row(KindAce, c.method), c.stored, c.size);
        EXPECT_EQ(decoded.problem, c.problem);
        EXPECT_EQ(decoded.damaged, c.damaged);
        if (*c.problem == '\0') {
            EXPECT_EQ(decoded.bytes, c.bytes);
        }
    }
}


// A comment: its size in 15 bits, one code table, then bytes and matches
// (256 + n: n + 2 bytes from after the last place where the two bytes
// before summed as the two before this symbol do).
AceBitString CommentOf(unsigned size) {
    return std::move(AceBitString().Put(size, 15).Table({{'A', 1}, {'B', 2}, {256, 3}, {257, 4}}));
}

TEST(AceCommentTest, HandMadeComments) {
    struct Case {
        const char* name;
        std::string stored;
        std::string text;
        const char* problem;  // "" when whole
    };
    const Case cases[] = {
        {"bytes alone", CommentOf(3).OfWidth(1).OfWidth(2).OfWidth(1).Bytes(), "ABA", ""},
        // "AB", then "AB" again from the start, then "ABA" from the
        // second "AB".
        {"matches from the last place of a pair", CommentOf(7).OfWidth(1).OfWidth(2).OfWidth(3).OfWidth(4).Bytes(), "ABABABA", ""},
        {"a match cut at the size", CommentOf(3).OfWidth(1).OfWidth(2).OfWidth(3).Bytes(), "ABA", ""},
        {"an empty comment", CommentOf(0).Bytes(), "", ""},
        {"a match first", CommentOf(2).OfWidth(3).Bytes(), "", "a match before the first byte"},
        {"a code no symbol has", CommentOf(2).OfWidth(1).Code("1111").Bytes(), "A", "invalid Huffman code"},
        {"the data ends before the size", CommentOf(500).OfWidth(2).Bytes(), "B", "the data ends early"},
        {"no table", AceBitString().Put(5, 15).Bytes().substr(0, 2), "", "the data ends early"},
        {"nothing", "", "", "the data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "stale";
        std::string problem = "stale";
        const bool whole = DecodeAceComment(c.stored, text, problem);
        EXPECT_EQ(whole, *c.problem == '\0');
        EXPECT_EQ(problem, c.problem);
        // What came before the damage: the padding of the last word decodes
        // as the shortest code's bytes, so only the start is certain.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
        if (*c.problem == '\0') {
            EXPECT_EQ(text, c.text);
        }
    }
}

}  // namespace
}  // namespace detail
}  // namespace archives
