// A small, strict JSON reader for the tests: arcscan's JSON Lines and the
// peers' recorded details are parsed back with it. Strict on purpose: a
// string must be valid UTF-8 and free of raw control characters, numbers
// follow the JSON grammar, and nothing may follow the value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "utf8_encode.h"

namespace testjson {

class Value {
public:
    enum class Type { Null, Bool, Integer, Real, String, Array, Object, Discarded };

    // Parses one whole JSON text; throws std::runtime_error when it is not one.
    static Value parse(const std::string& text) {
        // The parser starts at byte 0 and reads the text by reference, so it never outlives the
        // string passed in.
        Parser parser{text, 0};
        Value value = parser.ParseValue(0);
        parser.SkipBlanks();
        // Only blanks may follow the value: "1 2" fails here with "text after the value", after
        // the first value has parsed.
        if (parser.at != text.size()) parser.Fail("text after the value");
        return value;
    }
    // As above, but an invalid text gives a discarded value when `exceptions` is false.
    static Value parse(const std::string& text, std::nullptr_t, bool exceptions) {
        // With `exceptions` true the call behaves exactly like the one-argument parse, so errors
        // still propagate as std::runtime_error.
        if (exceptions) return parse(text);
        try {
            return parse(text);
        } catch (const std::runtime_error&) {
            // This is the only place a Discarded value is made; callers test for it with
            // is_discarded() instead of catching.
            Value discarded;
            discarded.type_ = Type::Discarded;
            return discarded;
        }
    }

    bool is_null() const { return type_ == Type::Null; }
    bool is_discarded() const { return type_ == Type::Discarded; }
    bool is_object() const { return type_ == Type::Object; }
    bool is_array() const { return type_ == Type::Array; }
    bool is_string() const { return type_ == Type::String; }
    bool is_bool() const { return type_ == Type::Bool; }
    bool is_number() const { return type_ == Type::Integer || type_ == Type::Real; }
    // Reals never count as unsigned, even positive ones such as 2.5, because only the Integer type
    // carries a magnitude.
    bool is_number_unsigned() const { return type_ == Type::Integer && !negative_; }

    // Scalars, null and discarded values report size 0 rather than throwing.
    std::size_t size() const { return type_ == Type::Array ? items_.size() : type_ == Type::Object ? members_.size() : 0; }

    // A string member, or `fallback` when there is no such string.
    std::string value(const std::string& key, const std::string& fallback) const {
        if (!contains(key)) return fallback;
        const Value& member = (*this)[key];
        // A member that exists but is not a string (a number, say) also yields the fallback.
        return member.is_string() ? member.text_ : fallback;
    }

    bool contains(const std::string& key) const { return type_ == Type::Object && members_.count(key) != 0; }
    // An object's members, by key (empty for anything else).
    const std::map<std::string, Value>& items() const { return members_; }

    const Value& operator[](const std::string& key) const {
        // Indexing a non-object by key throws, but a missing key on an object does not: it returns
        // the shared null value.
        if (type_ != Type::Object) throw std::runtime_error("JSON: not an object");
        auto found = members_.find(key);
        // Null() hands back a function-local static, so the returned reference stays valid after
        // this object is gone.
        return found == members_.end() ? Null() : found->second;
    }
    const Value& operator[](const char* key) const { return (*this)[std::string(key)]; }
    const Value& operator[](std::size_t index) const {
        // Unlike key lookup, an out-of-range index throws rather than returning null.
        if (type_ != Type::Array || index >= items_.size()) throw std::runtime_error("JSON: no such array item");
        return items_[index];
    }
    const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }

    template <typename T>
    T get() const {
        if constexpr (std::is_same_v<T, std::string>) {
            if (type_ != Type::String) throw std::runtime_error("JSON: not a string");
            return text_;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (type_ != Type::Bool) throw std::runtime_error("JSON: not a boolean");
            return boolean_;
        } else {
            static_assert(std::is_integral_v<T>, "get<T>: string, bool or an integer type");
            if (type_ != Type::Integer) throw std::runtime_error("JSON: not an integer");
            // A negative integer is rebuilt by negating the magnitude as int64 and then converting
            // to T; a positive one is converted directly.
            return negative_ ? static_cast<T>(-static_cast<std::int64_t>(magnitude_)) : static_cast<T>(magnitude_);
        }
    }

    operator std::string() const { return get<std::string>(); }
    // Converting to int goes through get<int>, so a real, string or other non-integer throws
    // instead of truncating.
    operator int() const { return get<int>(); }

    friend bool operator==(const Value& a, const Value& b) {
        // Values of different types are never equal, so the integer 1 and the real 1.0 compare
        // unequal.
        if (a.type_ != b.type_) return false;
        switch (a.type_) {
            case Type::Bool:
                return a.boolean_ == b.boolean_;
            case Type::Integer:
                return a.negative_ == b.negative_ && a.magnitude_ == b.magnitude_;
            case Type::Real:
            case Type::String:
                // Reals compare by their literal text, so 1.0 and 1.00 are unequal although
                // numerically the same.
                return a.text_ == b.text_;
            case Type::Array:
                return a.items_ == b.items_;
            case Type::Object:
                return a.members_ == b.members_;
            default:
                // Null and Discarded carry no payload, so two values of either kind are equal
                // whenever their types match.
                return true;
        }
    }
    friend bool operator==(const Value& a, const std::string& b) { return a.type_ == Type::String && a.text_ == b; }
    friend bool operator==(const Value& a, const char* b) { return a == std::string(b); }
    // bool is excluded so that comparing with true or false does not match this integer overload.
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    friend bool operator==(const Value& a, T b) {
        if (a.type_ != Type::Integer) return false;
        // A negative right-hand side matches only a negative Integer with the same magnitude, e.g.
        // -5 matches negative_ true, magnitude_ 5.
        if (b < 0) return a.negative_ && a.magnitude_ == static_cast<std::uint64_t>(-static_cast<std::int64_t>(b));
        return !a.negative_ && a.magnitude_ == static_cast<std::uint64_t>(b);
    }
    template <typename T>
    friend bool operator!=(const Value& a, const T& b) {
        return !(a == b);
    }

    friend std::ostream& operator<<(std::ostream& out, const Value& value) {
        switch (value.type_) {
            case Type::Null:
                return out << "null";
            case Type::Discarded:
                return out << "<discarded>";
            case Type::Bool:
                return out << (value.boolean_ ? "true" : "false");
            case Type::Integer:
                // Integers print as an optional minus sign followed by the unsigned magnitude.
                return out << (value.negative_ ? "-" : "") << value.magnitude_;
            case Type::Real:
                return out << value.text_;
            case Type::String:
                // String bytes are written between quotes as stored, without re-escaping.
                return out << '"' << value.text_ << '"';
            case Type::Array: {
                out << '[';
                for (std::size_t i = 0; i < value.items_.size(); ++i) out << (i ? "," : "") << value.items_[i];
                return out << ']';
            }
            case Type::Object: {
                out << '{';
                bool first = true;
                for (const auto& member : value.members_) {
                    // Members print in the map's key order, not in the order they appeared in the
                    // parsed text.
                    out << (first ? "" : ",") << '"' << member.first << "\":" << member.second;
                    first = false;
                }
                return out << '}';
            }
        }
        return out;
    }

private:
    // A default-constructed Value is null; Null() relies on this.
    Type type_ = Type::Null;
    bool boolean_ = false;
    bool negative_ = false;
    // The magnitude holds the absolute value, with negative_ as the sign, so positive integers up
    // to 18446744073709551615 fit.
    std::uint64_t magnitude_ = 0;
    // A real keeps its exact source text, so it loses no digits and is never converted to a
    // floating type.
    std::string text_;  // a string's bytes, or a real number's text
    std::vector<Value> items_;
    std::map<std::string, Value> members_;

    static const Value& Null() {
        static const Value null;
        return null;
    }

    // Recursive-descent parser over `text`; `at` is the byte cursor that every step advances and
    // that Fail reports.
    struct Parser {
        const std::string& text;
        std::size_t at;

        [[noreturn]] void Fail(const char* what) const {
            throw std::runtime_error(std::string("JSON: ") + what + " at byte " + std::to_string(at));
        }
        void SkipBlanks() {
            // Only JSON's four whitespace characters are skipped; anything else, such as a form
            // feed, stops the skip.
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
                ++at;
            }
        }
        bool Take(const char* word) {
            const std::string w(word);
            // Matches the literal at the cursor and consumes it only on a full match, leaving `at`
            // unchanged otherwise.
            if (text.compare(at, w.size(), w) != 0) return false;
            at += w.size();
            return true;
        }
        Value ParseValue(int depth) {
            // Each nested array or object adds one to `depth`, so very deep input fails cleanly
            // instead of exhausting the stack.
            if (depth > 64) Fail("nesting too deep");
            SkipBlanks();
            if (at >= text.size()) Fail("missing value");
            Value value;
            const char c = text[at];
            if (c == '{') {
                value.type_ = Type::Object;
                ++at;
                SkipBlanks();
                if (at < text.size() && text[at] == '}') {
                    ++at;
                    return value;
                }
                while (true) {
                    SkipBlanks();
                    if (at >= text.size() || text[at] != '"') Fail("expected a member name");
                    std::string key = ParseString();
                    SkipBlanks();
                    if (at >= text.size() || text[at] != ':') Fail("expected ':'");
                    ++at;
                    // The member's value is parsed before insertion, so a repeated key fails only
                    // after its second value has been read.
                    if (!value.members_.emplace(key, ParseValue(depth + 1)).second) Fail("duplicate member");
                    SkipBlanks();
                    if (at < text.size() && text[at] == ',') {
                        ++at;
                    } else if (at < text.size() && text[at] == '}') {
                        ++at;
                        return value;
                    } else {
                        Fail("expected ',' or '}'");
                    }
                }
            }
            if (c == '[') {
                value.type_ = Type::Array;
                ++at;
                SkipBlanks();
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    return value;
                }
                while (true) {
                    value.items_.push_back(ParseValue(depth + 1));
                    SkipBlanks();
                    if (at < text.size() && text[at] == ',') {
                        ++at;
                    } else if (at < text.size() && text[at] == ']') {
                        ++at;
                        return value;
                    } else {
                        Fail("expected ',' or ']'");
                    }
                }
            }
            if (c == '"') {
                value.type_ = Type::String;
                value.text_ = ParseString();
                return value;
            }
            if (Take("true")) {
                value.type_ = Type::Bool;
                value.boolean_ = true;
                return value;
            }
            if (Take("false")) {
                value.type_ = Type::Bool;
                return value;
            }
            if (Take("null")) return value;
            // Anything not recognised above falls through to number parsing, where a stray
            // character fails as "expected a value".
            return ParseNumber();
        }
        Value ParseNumber() {
            const std::size_t start = at;
            Value value;
            value.type_ = Type::Integer;
            // The sign is consumed before `start` is passed, so a real's stored text keeps its
            // minus sign.
            if (at < text.size() && text[at] == '-') {
                value.negative_ = true;
                ++at;
            }
            // Advances over a run of ASCII digits and returns how many it consumed.
            auto digits = [&] {
                const std::size_t from = at;
                while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
                return at - from;
            };
            const std::size_t integerStart = at;
            const std::size_t integerDigits = digits();
            if (integerDigits == 0) Fail("expected a value");
            // "0" and "0.5" pass because they have one integer digit; "01" fails.
            if (integerDigits > 1 && text[integerStart] == '0') Fail("leading zero");
            if (at < text.size() && text[at] == '.') {
                ++at;
                if (digits() == 0) Fail("expected digits after '.'");
                // A fraction or an exponent, or both, turn the number into a Real; without either
                // it stays an Integer.
                value.type_ = Type::Real;
            }
            if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
                ++at;
                if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
                if (digits() == 0) Fail("expected exponent digits");
                value.type_ = Type::Real;
            }
            if (value.type_ == Type::Real) {
                value.text_ = text.substr(start, at - start);
                return value;
            }
            // Every 64-bit unsigned number (sizes from Zip64 fields), no more.
            if (integerDigits > 20) Fail("integer too large");
            const std::string digitText = text.substr(integerStart, integerDigits);
            // At exactly 20 digits a string comparison equals a numeric one, so
            // "18446744073709551616" is rejected while the maximum passes.
            if (integerDigits == 20 && digitText > "18446744073709551615") Fail("integer too large");
            value.magnitude_ = std::stoull(digitText);
            // "-0" is stored as plain 0 so it compares equal to the integer 0.
            if (value.negative_ && value.magnitude_ == 0) value.negative_ = false;
            return value;
        }
        // Reads exactly four hex digits of either case; for example "00e9" yields 0xE9.
        unsigned Hex4() {
            if (at + 4 > text.size()) Fail("short \\u escape");
            unsigned code = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = text[at++];
                code <<= 4;
                if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
                else Fail("bad \\u escape");
            }
            return code;
        }
        // One UTF-8 sequence, checked: no overlong forms, no surrogates, at most U+10FFFF.
        void CopyUtf8(std::string& out) {
            // The lead byte decides how many continuation bytes follow and the smallest code point
            // that length may encode.
            const unsigned char lead = static_cast<unsigned char>(text[at]);
            int extra = 0;
            unsigned code = 0;
            unsigned minimum = 0;
            if (lead < 0x80) {
                // ASCII bytes are copied as they are, one at a time.
                out += text[at++];
                return;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                // Lead bytes C0 and C1 are excluded because they can only start overlong two-byte
                // forms.
                extra = 1, code = lead & 0x1F, minimum = 0x80;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                extra = 2, code = lead & 0x0F, minimum = 0x800;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                extra = 3, code = lead & 0x07, minimum = 0x10000;
            } else {
                Fail("invalid UTF-8");
            }
            // The last continuation byte must lie inside the text; a sequence cut off by the end
            // of the input fails here.
            if (at + static_cast<std::size_t>(extra) >= text.size()) Fail("truncated UTF-8");
            for (int i = 1; i <= extra; ++i) {
                const unsigned char next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
                if ((next & 0xC0) != 0x80) Fail("invalid UTF-8");
                code = (code << 6) | (next & 0x3F);
            }
            // For example, E0 80 80 decodes to 0 and fails as overlong, ED A0 80 gives 0xD800, a
            // surrogate, and F4 90 80 80 gives 0x110000, above the limit.
            if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) Fail("invalid UTF-8");
            // Valid bytes are copied unchanged; the decoded code point is used only for checking.
            out.append(text, at, static_cast<std::size_t>(extra) + 1);
            at += static_cast<std::size_t>(extra) + 1;
        }
        std::string ParseString() {
            // Callers have already checked that the cursor is on the opening quote.
            ++at;  // the opening quote
            std::string out;
            while (true) {
                if (at >= text.size()) Fail("unterminated string");
                const unsigned char c = static_cast<unsigned char>(text[at]);
                if (c == '"') {
                    ++at;
                    return out;
                }
                // Bytes below 0x20 must be escaped; 0x7F is allowed raw.
                if (c < 0x20) Fail("raw control character in a string");
                if (c != '\\') {
                    CopyUtf8(out);
                    continue;
                }
                // A backslash as the last byte fails here rather than reading past the end.
                if (++at >= text.size()) Fail("unterminated escape");
                const char e = text[at++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        unsigned code = Hex4();
                        if (code >= 0xD800 && code <= 0xDBFF) {
                            if (!Take("\\u")) Fail("lone high surrogate");
                            const unsigned low = Hex4();
                            if (low < 0xDC00 || low > 0xDFFF) Fail("bad low surrogate");
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else if (code >= 0xDC00 && code <= 0xDFFF) {
                            Fail("lone low surrogate");
                        }
                        // The code point, from a single escape or a surrogate pair, is appended
                        // through Utf8Of.
                        out += testing_support::Utf8Of(code);
                        break;
                    }
                    default:
                        Fail("unknown escape");
                }
            }
        }
    };
};

}  // namespace testjson
