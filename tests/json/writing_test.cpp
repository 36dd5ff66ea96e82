// Writers: escaping, key orders, the indented form, invalid UTF-8, and the
// equality of generic numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "json/json.h"

namespace json = quenmarrow::json;

namespace {

// The members are declared out of alphabetical order, so a text in declaration order and one in
// sorted order cannot match by accident. alpha and hidden have the same type but different
// registrations, which sets null apart from a key that is left out.
struct Entry {
    std::string zeta;
    std::optional<std::string> alpha;
    std::vector<std::int64_t> list;
    std::map<std::string, bool> flags;
    std::optional<std::string> hidden;
};
// The order of the entries here is the key order of write_text. A json::field is written even when
// unset or empty, as null or [], while json::omitted drops the key of an empty map or an unset
// optional.
constexpr auto json_form(json::Tag<Entry>) {
    return json::record("Entry", json::field("zeta", &Entry::zeta), json::field("alpha", &Entry::alpha),
                        json::field("list", &Entry::list), json::omitted("flags", &Entry::flags),
                        json::omitted("hidden", &Entry::hidden));
}

// Holds the kinds of number the writers could disagree on, a double and a full-range unsigned
// integer, next to a generic value with content of its own.
struct Measured {
    double ratio = 0;
    std::uint64_t count = 0;
    json::Value extra;
};
constexpr auto json_form(json::Tag<Measured>) {
    return json::record("Measured", json::field("ratio", &Measured::ratio),
                        json::field("count", &Measured::count), json::field("extra", &Measured::extra));
}
struct Plain {};
using Choice = std::variant<Plain, Measured>;
// The tag texts are listed in the same order as the variant's alternatives, so a new alternative
// needs its text at the matching place.
constexpr auto json_form(json::Tag<Choice>) {
    return json::tagged<Choice>("Choice", "kind", "plain", "measured");
}

}  // namespace

TEST(Writing, EscapesOnlyWhatJsonRequires) {
    std::string text = "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / \xc3\xa9\xe2\x82\xac";
    EXPECT_EQ(json::write_compact(json::Value(text)).value(),
              "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / \xc3\xa9\xe2\x82\xac\"");
}

TEST(Writing, InvalidUtf8IsReplacedNotThrown) {
    // The literal is split after \xff because b is a hex digit and would otherwise be read as part
    // of the escape. The flags key ends in a lone lead byte, so a key is tested as well as a
    // value.
    Entry entry{.zeta =
                    "a\xff"
                    "b",
                .alpha = {},
                .list = {},
                .flags = {{"k\xc3", true}},
                .hidden = {}};
    // Each broken sequence becomes one U+FFFD, the bytes ef bf bd, and the b after it survives.
    // The unset hidden leaves no key.
    EXPECT_EQ(json::write_text(entry),
              "{\"zeta\":\"a\xef\xbf\xbd"
              "b\",\"alpha\":null,\"list\":[],\"flags\":{\"k\xef\xbf\xbd\":true}}");
    EXPECT_NO_THROW(json::write_pretty_text(entry));
    EXPECT_NO_THROW(json::write_value_text(entry));
}

TEST(Writing, DeclarationOrderSortedOrderAndIndentedForm) {
    Entry entry{
        .zeta = "z", .alpha = "a", .list = {1, -2}, .flags = {{"b", false}, {"a", true}}, .hidden = {}};
    EXPECT_EQ(json::write_text(entry),
              R"({"zeta":"z","alpha":"a","list":[1,-2],"flags":{"a":true,"b":false}})");
    // The value form sorts the record's keys too, so zeta moves from first to last. In both forms
    // the flags come out as a then b, because std::map orders them whatever the initialiser's
    // order.
    EXPECT_EQ(json::write_value_text(entry),
              R"({"alpha":"a","flags":{"a":true,"b":false},"list":[1,-2],"zeta":"z"})");
    EXPECT_EQ(json::write_pretty_text(entry),
              "{\n  \"zeta\": \"z\",\n  \"alpha\": \"a\",\n  \"list\": [\n    1,\n    -2\n  ],\n"
              "  \"flags\": {\n    \"a\": true,\n    \"b\": false\n  }\n}\n");
    // Emptying both containers shows the two registrations side by side: list stays as [] on one
    // line, while flags disappears with its key.
    entry.list.clear();
    entry.flags.clear();
    EXPECT_EQ(json::write_pretty_text(entry),
              "{\n  \"zeta\": \"z\",\n  \"alpha\": \"a\",\n  \"list\": []\n}\n");
    // Sorted keys are byte order: upper case before lower case, "é" after "z".
    auto value = json::parse_value("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}");
    ASSERT_TRUE(value);
    // The order follows the first bytes: Z is 0x5a, z is 0x7a and é starts with 0xc3.
    EXPECT_EQ(json::write_compact(*value).value(), "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
}

// The counting pass gives the written size to the byte, so the reserved
// writer grows once and leaves room for the answer envelope.
template <class T>
void expect_counted_exactly(const T& value, const std::string& written) {
    // The counting writer goes through the same put call as a real one but keeps no text, so
    // size() has the full length while take() is empty.
    json::TextWriter count = json::TextWriter::counting();
    json::Format<T>::put(count, value);
    EXPECT_EQ(count.size(), written.size());
    EXPECT_TRUE(count.take().empty());
    const std::string reserved = json::write_text_reserved(value);
    EXPECT_EQ(reserved, written);
    EXPECT_GE(reserved.capacity(), written.size() + json::TextWriter::kRoomAfter);
}

// The direct writer gives the ordered value's bytes, whatever the strings and numbers hold.
TEST(Writing, DirectTextEqualsTheOrderedValue) {
    // The list mixes valid text with overlong, surrogate, out-of-range and cut-off UTF-8. The text
    // with a NUL needs its explicit length of 9, since construction from a bare pointer would stop
    // after "nul".
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "q\" b\\",
                                      "\b\t\n\f\r\x01\x1f\x7f",
                                      std::string("nul\0after", 9),
                                      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
                                      "\xff",
                                      "\xc0\x80",
                                      "\xed\xa0\x80",
                                      "\xf4\x90\x80\x80",
                                      "\xe2\x82",
                                      "a\xe2\x82",
                                      "\xf0\x9f\x98",
                                      "\x80",
                                      std::string(100000, 'x')};
    // Plain runs are scanned a word at a time: what ends one sits at every offset around a word's edge.
    for (std::size_t offset = 0; offset < 18; ++offset)
        for (std::string_view special :
             {"\x01", "\"", "\\", "\x7f", "\xc3\xa9", "\xff", "\xe2\x82", "\x1f\x20"})
            texts.push_back(std::string(offset, 'a') + std::string(special) + std::string(offset % 11, ' '));
    for (const auto& text : texts) {
        // One text is used as a plain string, a set optional, a map key and an omitted-when-unset
        // optional, so each of these paths has to escape and replace alike.
        Entry entry{.zeta = text, .alpha = text, .list = {0, -1}, .flags = {{text, true}}, .hidden = text};
        const std::string written = json::write_text(entry);
        // The same record takes two routes, straight to text and through an ordered value. A
        // change to the escaping or number format of one route alone fails here.
        EXPECT_EQ(written, json::write_record_compact(json::to_ordered(entry))) << text.size();
        expect_counted_exactly(entry, written);
    }
    // The values include negative zero, the smallest subnormal double, NaN and infinity. JSON has
    // no number for the last two; the test fixes no spelling for them, only that both routes
    // agree.
    for (double ratio :
         {0.0, -0.0, 1.0, 0.1, 1e300, 5e-324, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // The largest uint64 does not fit a signed 64-bit integer, so a route that converts
        // through one would differ. The generic value is given with b before a and an escaped é,
        // so its text differs from its source.
        std::vector<Choice> choices = {Plain{},
                                       Measured{ratio, std::numeric_limits<std::uint64_t>::max(),
                                                *json::parse_value(R"({"b":[1,2.5,null],"a":"\u00e9"})")}};
        const std::string written = json::write_text(choices);
        EXPECT_EQ(written, json::write_record_compact(json::to_ordered(choices))) << ratio;
        expect_counted_exactly(choices, written);
    }
}

TEST(Writing, RoundTripsThroughText) {
    Entry entry{.zeta = "z",
                .alpha = {},
                .list = {std::numeric_limits<std::int64_t>::min()},
                .flags = {},
                .hidden = "h"};
    // The smallest int64 has no positive counterpart in 64 bits, so a reader that negates after
    // parsing would lose it. alpha comes back unset from null, and the empty flags, whose key was
    // never written, must not make the read fail.
    auto back = json::read_text<Entry>(json::write_text(entry));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->list, entry.list);
    EXPECT_EQ(back->hidden, "h");
    EXPECT_FALSE(back->alpha);
}

// Review and snapshot comparisons use generic-value equality; we keep
// nlohmann's: numbers compare by value, so 1 and 1.0 are equal.
TEST(Writing, GenericNumbersCompareByValue) {
    EXPECT_EQ(*json::parse_value("1"), *json::parse_value("1.0"));
    EXPECT_EQ(*json::parse_value(R"({"a":[1]})"), *json::parse_value(R"({"a":[1.0]})"));
    EXPECT_NE(*json::parse_value("1"), *json::parse_value("\"1\""));
    // Their texts still differ.
    EXPECT_EQ(json::write_compact(*json::parse_value("[1,1.0]")).value(), "[1,1.0]");
}
