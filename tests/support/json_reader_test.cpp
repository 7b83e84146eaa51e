// The JSON reader the tests judge arcscan's output with must refuse what a
// strict JSON parser refuses, or the validity checks prove nothing.
#include "json_reader.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonReaderTest, RefusesWhatIsNotStrictJson) {
    const std::string refused[] = {
        "",
        "{",
        "{\"a\":1,}",
        "{\"a\":1}x",
        "{\"a\":1,\"a\":2}",
        "\"\x01\"",                  // raw control character
        "\"\xC3\"",                  // cut sequence
        "\"\xC0\xAF\"",              // overlong
        "\"\xED\xA0\x80\"",          // encoded surrogate
        "\"\xF4\x90\x80\x80\"",      // beyond U+10FFFF
        "\"\xFF\"",
        "\"\\ud800\"",               // lone surrogate escape
        "\"\\x41\"",
        "01",
        "1.",
        "-",
        "tru",
    };
    for (const std::string& text : refused) {
        EXPECT_THROW(testjson::Value::parse(text), std::runtime_error) << text;
        EXPECT_TRUE(testjson::Value::parse(text, nullptr, false).is_discarded()) << text;
    }
}

TEST(JsonReaderTest, ReadsValuesBack) {
    const testjson::Value value = testjson::Value::parse(
        " {\"s\":\"caf\\u00e9 \\ud83d\\ude00 \xE2\x86\x90\",\"n\":4294967280,\"m\":-3,\"b\":true,\"a\":[1,\"x\",null],"
        "\"z\":\"\\u0000\"} ");
    EXPECT_EQ(value["s"], "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x86\x90");
    EXPECT_EQ(value["n"], 4294967280u);
    EXPECT_TRUE(value["n"].is_number_unsigned());
    EXPECT_EQ(value["m"], -3);
    EXPECT_FALSE(value["m"].is_number_unsigned());
    EXPECT_TRUE(value["b"].get<bool>());
    EXPECT_EQ(value["a"].size(), 3u);
    EXPECT_EQ(value["a"][1], "x");
    EXPECT_EQ(value["z"], std::string(1, '\0'));
    EXPECT_FALSE(value.contains("missing"));
}

// \u escapes at each edge of the UTF-8 lengths, the bytes written out by hand.
TEST(JsonReaderTest, EscapesBecomeTheirUtf8Bytes) {
    struct Case {
        const char* escape;
        std::string bytes;
    };
    const Case cases[] = {
        {"\\u0000", std::string(1, '\0')},
        {"\\u007f", "\x7F"},
        {"\\u0080", "\xC2\x80"},
        {"\\u00A0", "\xC2\xA0"},
        {"\\u07ff", "\xDF\xBF"},
        {"\\u0800", "\xE0\xA0\x80"},
        {"\\u2302", "\xE2\x8C\x82"},
        {"\\ud7ff", "\xED\x9F\xBF"},
        {"\\ue000", "\xEE\x80\x80"},
        {"\\uffff", "\xEF\xBF\xBF"},
        {"\\ud800\\udc00", "\xF0\x90\x80\x80"},
        {"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testjson::Value::parse(std::string("\"") + c.escape + "\"").get<std::string>(), c.bytes) << c.escape;
    }
}

// Sizes read from Zip64 fields use all 64 bits.
TEST(JsonReaderTest, IntegersUpToTheLargest64BitValue) {
    EXPECT_EQ(testjson::Value::parse("18446744073709551615").get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(testjson::Value::parse("10000000000000000000").get<std::uint64_t>(), 10000000000000000000ULL);
    EXPECT_TRUE(testjson::Value::parse("18446744073709551616", nullptr, false).is_discarded());
    EXPECT_TRUE(testjson::Value::parse("100000000000000000000", nullptr, false).is_discarded());
}

}  // namespace
