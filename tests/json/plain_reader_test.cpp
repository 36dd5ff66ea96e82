// The quick reader against the full parser: on every text it reads, the same
// value with the same positions; every text it declines still reads (or fails)
// through the full parser, as before.
#include "json/plain_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/buffered.h"
#include "json/text_mutations.h"

namespace json = quenmarrow::json;

namespace {

void expect_same_as_full(const std::string& text) {
    const auto plain = json::read_plain(text);
    const auto full = json::parse_buffered_fully(text);
    if (!plain) return;
    ASSERT_TRUE(full.has_value()) << "read a text the full parser refuses: " << text;
    EXPECT_TRUE(*plain == *full) << text;
}

}  // namespace

TEST(PlainReader, ReadsWhatTheFullParserReadsAlike) {
    const std::vector<std::string> texts = {
        "0", "-0", "7", "-7", "18446744073709551615", "-9223372036854775808", "1.5", "-0.0", "1e3", "1E+3",
        "2.5e-3", "123456789012345678901234567890.5", "0.1", "1e-300", "true", "false", "null", "\"\"",
        "\"plain\"", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
        "\"\\u0041\\u00e9\\u20AC\\u0000end\"", "[]", "{}", " [ ] ", "\n\t{\r\n}\n", "[1,2,3]",
        "[[],[[]],{}]", R"({"a":1,"a":2,"b":[true,false,null],"c":{"d":"e"}})",
        "{\n  \"id\": \"x\",\n  \"n\": 12,\n  \"list\": [\n    1.25,\n    -3\n  ]\n}\n",
        "[1 ,2\n,\n3 ]", R"({"k" : "v" , "w":{ }})"};
    for (const auto& text : texts) {
        EXPECT_TRUE(json::read_plain(text).has_value()) << text;
        expect_same_as_full(text);
    }
}

TEST(PlainReader, DeclinesWhatItNeedNotHandle) {
    const std::vector<std::string> texts = {
        "",      " ",        "[1,]",     "{\"a\" 1}", "[1 2]",     "{1:2}",   "x",      "tru",     "\"ab",
        "[] x",  "01",       "1.",       ".5",        "1e",        "-",       "+1",     "1e999",   "-1e999",
        "18446744073709551616",          "-9223372036854775809",   "\"\\ud83d\\ude00\"",   "\"\\udc00\"",
        "\"\\x\"", "\"a\nb\"", std::string("\"a\0b\"", 5), std::string("[1]\0", 4), "\xEF\xBB\xBF[]",
        "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE0\x80\xAF\"", "\"\x80\"",
        "[1]]",  "{\"a\":1}}", "[\"a\",]", "{,}", "nulll", "[true false]"};
    for (const auto& text : texts) {
        EXPECT_FALSE(json::read_plain(text).has_value()) << text;
        // Whatever it declines reads as it always did.
        EXPECT_EQ(json::parse_buffered(text).has_value(), json::parse_buffered_fully(text).has_value()) << text;
    }
}

TEST(PlainReader, NestsAsDeepAsTheLimitAndNoDeeper) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    expect_same_as_full(nested(json::kMaxDepth));
    EXPECT_TRUE(json::read_plain(nested(json::kMaxDepth)).has_value());
    EXPECT_FALSE(json::read_plain(nested(json::kMaxDepth + 1)).has_value());
    EXPECT_EQ(json::parse_buffered(nested(100'000)).error().message(), "recursion limit exceeded");
}

// Long runs of one character in each place a value can hold them.
TEST(PlainReader, LongRunsReadAlike) {
    const std::string run(100'000, '7');
    const std::vector<std::string> texts = {
        run, "-" + run, "0." + run, "1e" + std::string(5, '0') + "7", "\"" + std::string(100'000, 'a') + "\"",
        "\"" + std::string(100'000, '\\') + "\"",
        std::string(100'000, ' ') + "[]" + std::string(100'000, '\n'),
        "[" + [] {
            std::string items;
            for (int i = 0; i < 100'000; ++i) items += i ? ",0" : "0";
            return items;
        }() + "]"};
    for (const auto& text : texts) expect_same_as_full(text);
    // Only the two integers too large for their type go to the full parser.
    for (std::size_t i = 2; i < texts.size(); ++i) EXPECT_TRUE(json::read_plain(texts[i]).has_value()) << i;
}

// Mutations of a document with every kind of value: whatever the quick reader
// reads, the full parser reads to the same value.
TEST(PlainReader, AgreesOnMutatedDocuments) {
    const std::string document =
        "{\"id\":\"a\\u00e9\",\"n\":-12,\"f\":1.5e2,\"t\":true,\"z\":null,\"l\":[0,\"x\",{\"k\":[]}],"
        "\"u\":\"\xE2\x82\xAC\"}";
    std::mt19937 random(7);
    for (int round = 0; round < 20'000; ++round) {
        const std::string text = quenmarrow::testing::mutated_json(document, random);
        expect_same_as_full(text);
        if (HasFailure()) break;
    }
}
