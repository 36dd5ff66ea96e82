// Typed reading: exact keys, missing and repeated fields, positions, numbers held
// exactly, positional records, enumerations, tagged and untagged variants.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <variant>

#include "json/json.h"

namespace sample {

namespace json = quenmarrow::json;

struct Pack {
    std::string id;
    std::string display_name;
    std::int64_t sort_order = 0;
};
constexpr auto json_form(json::Tag<Pack>) {
    // The order of the fields matters as well as their keys: a Pack given as ["p","d",3] is read
    // by position, with 3 as sortOrder.
    return json::record("CloudImportPack", json::field("id", &Pack::id),
                        json::field("displayName", &Pack::display_name), json::field("sortOrder", &Pack::sort_order));
}

enum class Mode { unmanaged, symlink, managed_copy };
constexpr auto json_form(json::Tag<Mode>) {
    // Texts are matched to enumerators by position, so a new enumerator needs its text at the same
    // place in this list.
    return json::enumeration<Mode>("unmanaged", "symlink", "managed_copy");
}
enum class Kind { personal, team };
constexpr auto json_form(json::Tag<Kind>) { return json::enumeration<Kind>("personal", "team"); }

struct Source {
    std::string organization_id;
    std::optional<std::string> role;
    Kind kind = Kind::personal;
    std::optional<Pack> pack;
    std::vector<std::string> tags;
    std::uint64_t count = 0;
    bool chosen = false;
    std::optional<std::string> note;
    // Not the value a missing key gives: the form supplies 30, and the tests look for 30 to see
    // that the form's default wins over this one.
    std::int64_t interval = 60;
};
constexpr auto json_form(json::Tag<Source>) {
    // The nine fields are also the nine positions of a Source written as an array, so moving one
    // changes which arrays read. The last five may be cut from the end of an array; the first four
    // may not, even role and pack, which can hold null.
    return json::record("Source", json::field("organizationId", &Source::organization_id),
                        json::field("role", &Source::role), json::field("kind", &Source::kind),
                        json::field("pack", &Source::pack), json::defaulted("tags", &Source::tags),
                        json::defaulted("count", &Source::count), json::defaulted("chosen", &Source::chosen),
                        json::omitted("note", &Source::note),
                        json::defaulted("interval", &Source::interval, [] { return std::int64_t{30}; }));
}

struct Pin {
    std::string revision_id;
    std::optional<std::int64_t> revision_version;
};
constexpr auto json_form(json::Tag<Pin>) {
    // revisionVersion is optional, so an object without it still reads and leaves the member
    // empty; writing then gives it as null.
    return json::record("PinOutcome::Pin", json::field("revisionId", &Pin::revision_id),
                        json::field("revisionVersion", &Pin::revision_version));
}
struct Release {};
struct Unchanged {};
using PinOutcome = std::variant<Pin, Release, Unchanged>;
// The tag texts follow the order of the variant's alternatives. Release and Unchanged have no
// members, so the tag is all that is written for them: {"kind":"release"}.
constexpr auto json_form(json::Tag<PinOutcome>) {
    return json::tagged<PinOutcome>("PinOutcome", "kind", "pin", "release", "unchanged");
}

struct All {};
// All holds no data; the exact string "all" stands for it, and "All" does not match.
constexpr auto json_form(json::Tag<All>) { return json::constant<All>("all"); }
using Selection = std::variant<All, std::vector<std::string>>;
// With no tag, the shape of the value decides: the string "all" gives All, an array of strings the
// vector. The name given here, not the alias Selection, appears in the error.
constexpr auto json_form(json::Tag<Selection>) { return json::untagged<Selection>("CloudUpdateSelection"); }

}  // namespace sample


namespace json = quenmarrow::json;
using sample::Source;

namespace {

// Success comes back as the marker "<read>", so one table can hold both texts that read and texts
// that fail. Messages on this path end with the position.
template <class T>
std::string text_error(std::string_view text) {
    auto read = json::read_text<T>(text);
    return read ? std::string("<read>") : read.error().message();
}

// Goes through the generic value, which keeps no positions, so the messages end without one. A
// text that does not even parse is marked "<bad text: ...>" to keep it apart from a typed reading
// error.
template <class T>
std::string value_error(std::string_view text) {
    auto value = json::parse_value(text);
    if (!value) return "<bad text: " + value.error().text() + ">";
    auto read = json::read_value<T>(*value);
    return read ? std::string("<read>") : read.error().message();
}

}  // namespace

TEST(Reading, RecordErrorsOnTheTextPath) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The columns follow a rule. A missing field is reported at the closing brace of its own
    // object, a duplicate at the end of the repeated key, and a wrong value at its last character:
    // 1.5 fills columns 69 to 71, so the error says 71, while -1 ends at 70. A number of the wrong
    // kind is an invalid type, even 3.0 for an integer, but an integer out of range is an invalid
    // value.
    const Case cases[] = {
        {R"({"role":null,"kind":"team","pack":null})", "missing field `organizationId` at line 1 column 39"},
        {R"({"organization_id":"o","kind":"team"})", "missing field `organizationId` at line 1 column 37"},
        {R"({"organizationId":"o","role":null,"pack":null})", "missing field `kind` at line 1 column 46"},
        {"{\"organizationId\":\"o\",\n\"organizationId\":\"o\"}", "duplicate field `organizationId` at line 2 column 16"},
        {R"({"organizationId":5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"({"organizationId":"o","role":null,"kind":"Team","pack":null})",
         "unknown variant `Team`, expected `personal` or `team` at line 1 column 47"},
        {R"({"organizationId":"o","role":null,"kind":true,"pack":null})",
         "invalid type: boolean `true`, expected string or map at line 1 column 45"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":{"id":"p","displayName":"d"}})",
         "missing field `sortOrder` at line 1 column 83"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"tags":null})",
         "invalid type: null, expected a sequence at line 1 column 71"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"tags":["a",1]})",
         "invalid type: integer `1`, expected a string at line 1 column 73"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"count":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 71"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"count":3.0})",
         "invalid type: floating point `3.0`, expected u64 at line 1 column 71"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"count":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 70"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"interval":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 90"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null,"chosen":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 74"},
        {R"("o")", "invalid type: string \"o\", expected struct Source at line 1 column 3"},
        {R"({"organizationId":"o","role":null,"kind":"team","pack":null} x)", "trailing characters at line 1 column 62"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<Source>(c.text), c.error) << c.text;
}

TEST(Reading, UnknownAndRepeatedUnknownKeysAreSkipped) {
    // Keys match by exact case, so "Kind" is unknown and its value "bad" is never held against the
    // enumeration. Skipped keys may repeat, even with values of different types.
    auto source = json::read_text<Source>(
        R"({"x":1,"x":[{"deep":true}],"Kind":"bad","organizationId":"o","role":"admin","kind":"team","pack":null})");
    ASSERT_TRUE(source) << source.error().message();
    EXPECT_EQ(source->organization_id, "o");
    EXPECT_EQ(source->role, "admin");
    EXPECT_EQ(source->kind, sample::Kind::team);
    // Missing defaulted keys keep the member default or take the given default.
    EXPECT_EQ(source->interval, 30);
    EXPECT_TRUE(source->tags.empty());
}

TEST(Reading, GenericValueKeepsTheLastRepeatedKey) {
    // The same repetition is an error when read straight from text. Here the generic value has
    // already dropped the first entry, so the typed read sees a single key.
    auto value = json::parse_value(R"({"organizationId":"first","organizationId":"last","role":null,"kind":"team","pack":null})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["organizationId"], "last");
    auto source = json::read_value<Source>(*value);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->organization_id, "last");
    // Errors read from a value have no position.
    EXPECT_EQ(value_error<Source>(R"({"organizationId":5})"), "invalid type: integer `5`, expected a string");
}

TEST(Reading, IntegersAreExact) {
    struct Numbers {
        std::uint64_t u = 0;
        std::int64_t i = 0;
    };
    // The form is built and used directly, without a json_form for the local struct.
    auto form = json::record("Numbers", json::field("u", &Numbers::u), json::field("i", &Numbers::i));
    // These are the largest uint64 and the smallest int64. A detour through double would lose the
    // first, since 18446744073709551615 rounds to 18446744073709551616 there.
    auto node = json::parse_buffered(R"({"u":18446744073709551615,"i":-9223372036854775808})");
    ASSERT_TRUE(node);
    auto numbers = form.read(*node);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->u, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(numbers->i, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(json::write_compact(form.write<json::OrderedValue>(*numbers)).value(),
              R"({"u":18446744073709551615,"i":-9223372036854775808})");
    auto value = json::parse_value("[18446744073709551615,-9223372036854775808,1.0]");
    ASSERT_TRUE(value);
    // 1.0 must come back as 1.0 and not 1, so the generic value has to remember that it was a
    // floating point number.
    EXPECT_EQ(json::write_compact(*value).value(), "[18446744073709551615,-9223372036854775808,1.0]");
}

TEST(Reading, PositionalRecords) {
    struct Case {
        const char* text;
        const char* text_error;
        const char* value_error;
    };
    // Four elements are enough because the other five have defaults. Too short an array names the
    // first position that is required but absent: ["o"] stops at 1, the place of role. Too long a
    // one is worded differently on the two paths. Text errors point at the closing bracket.
    const Case cases[] = {
        {R"(["o",null,"team",null])", "<read>", "<read>"},
        {R"(["o",null,"team",null,["t"],1,true,"n",5])", "<read>", "<read>"},
        {R"(["o"])", "invalid length 1, expected struct Source with 9 elements at line 1 column 5",
         "invalid length 1, expected struct Source with 9 elements"},
        {R"([])", "invalid length 0, expected struct Source with 9 elements at line 1 column 2",
         "invalid length 0, expected struct Source with 9 elements"},
        {R"(["o",null,"team",null,[],1,true,"n",5,0])", "invalid length 10, expected 9 elements in sequence at line 1 column 40",
         "invalid length 10, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<Source>(c.text), c.text_error) << c.text;
        EXPECT_EQ(value_error<Source>(c.text), c.value_error) << c.text;
    }
    // Defaulted values may stand between required ones; the count names the
    // first position that cannot be cut.
    struct Gap {
        std::string a;
        std::optional<std::string> b;
        std::string c;
    };
    auto gap = json::record("Gap", json::field("a", &Gap::a), json::defaulted("b", &Gap::b), json::field("c", &Gap::c));
    // With only "a" given, position 1 is b, which has a default, and position 2 is c, which has
    // none. The message therefore says 2, although the array holds one element.
    EXPECT_EQ(gap.read(*json::parse_buffered(R"(["a"])")).error().message(),
              "invalid length 2, expected struct Gap with 3 elements");

    // The nested Pack is read by position too, so both levels may be arrays in the same text.
    auto source = json::read_text<Source>(R"(["o",null,"team",["p","d",3]])");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pack->sort_order, 3);
}

TEST(Reading, EnumerationShapes) {
    EXPECT_EQ(json::read_text<sample::Mode>(R"("managed_copy")"), sample::Mode::managed_copy);
    // An object with the variant's text as its key and null as its content is a second accepted
    // shape.
    EXPECT_EQ(json::read_text<sample::Mode>(R"({"symlink":null})"), sample::Mode::symlink);
    EXPECT_EQ(text_error<sample::Mode>(R"("Symlink")"),
              "unknown variant `Symlink`, expected one of `unmanaged`, `symlink`, `managed_copy` at line 1 column 9");
    EXPECT_EQ(text_error<sample::Mode>("1"), "invalid type: integer `1`, expected string or map at line 1 column 1");
    // enum_text gives the bare text, while write_text gives JSON, with the quotes.
    EXPECT_EQ(json::enum_text(sample::Mode::symlink), "symlink");
    EXPECT_EQ(json::write_text(sample::Mode::managed_copy), R"("managed_copy")");
}

TEST(Reading, UnknownVariantListsOneTwoOrMoreTexts) {
    enum class Only { only };
    // The wording depends on the count: one text stands alone, two are joined by "or", and three
    // follow "one of". The forms are used directly, so Only needs no json_form.
    auto one = json::enumeration<Only>("only");
    auto two = json::enumeration<sample::Kind>("personal", "team");
    auto three = json::enumeration<sample::Mode>("unmanaged", "symlink", "managed_copy");
    auto node = json::parse_buffered(R"("x")");
    ASSERT_TRUE(node);
    EXPECT_EQ(one.read(*node).error().text(), "unknown variant `x`, expected `only` at line 1 column 3");
    EXPECT_EQ(two.read(*node).error().text(), "unknown variant `x`, expected `personal` or `team` at line 1 column 3");
    EXPECT_EQ(three.read(*node).error().text(),
              "unknown variant `x`, expected one of `unmanaged`, `symlink`, `managed_copy` at line 1 column 3");
}

TEST(Reading, MapsRefuseRepeatedKeysOnlyOnTheTextPath) {
    using Flags = std::map<std::string, bool>;
    const char* text = "{\"a\":true,\n\"b\":false,\"a\":false}";
    auto from_text = json::read_text<Flags>(text);
    ASSERT_FALSE(from_text);
    EXPECT_EQ(from_text.error().message(), "duplicate field `a` at line 2 column 13");
    auto value = json::parse_value(text);
    ASSERT_TRUE(value);
    auto from_value = json::read_value<Flags>(*value);
    ASSERT_TRUE(from_value) << from_value.error().message();
    // The added parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(*from_value, (Flags{{"a", false}, {"b", false}}));
    EXPECT_EQ(text_error<Flags>(R"({"a":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 6");
}

TEST(Reading, InternallyTaggedVariants) {
    using sample::PinOutcome;
    // The alternative is not known until "kind" is seen, so members that come before the tag must
    // be kept and read afterwards.
    auto late_tag = json::read_text<PinOutcome>(R"({"revisionId":"r1","kind":"pin"})");
    ASSERT_TRUE(late_tag);
    EXPECT_EQ(std::get<sample::Pin>(*late_tag).revision_id, "r1");
    EXPECT_FALSE(std::get<sample::Pin>(*late_tag).revision_version);
    // The tag is written first, wherever it stood in the text that was read.
    EXPECT_EQ(json::write_text(*late_tag), R"({"kind":"pin","revisionId":"r1","revisionVersion":null})");
    // revisionId means nothing to Release, so it is skipped as an unknown key and is gone when the
    // value is written again.
    auto release = json::read_text<PinOutcome>(R"({"kind":"release","revisionId":"r1"})");
    ASSERT_TRUE(release);
    EXPECT_EQ(json::write_text(*release), R"({"kind":"release"})");

    struct Case {
        const char* text;
        const char* error;
    };
    // The two duplicates are reported at different places. A repeated tag is refused at its key,
    // column 37, even with the same text. A repeated revisionId is found only when the alternative
    // is read from the finished object, so its error stands at the closing brace, column 48.
    const Case cases[] = {
        {R"({"revisionId":"r1"})", "missing field `kind` at line 1 column 19"},
        {R"({"kind":"pinned"})", "unknown variant `pinned`, expected one of `pin`, `release`, `unchanged` at line 1 column 16"},
        {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"kind":"pin","revisionId":"a","kind":"pin"})", "duplicate field `kind` at line 1 column 37"},
        {R"({"kind":"pin","revisionId":"a","revisionId":"a"})", "duplicate field `revisionId` at line 1 column 48"},
        {R"({"kind":"pin"})", "missing field `revisionId` at line 1 column 14"},
        {R"("pin")", "invalid type: string \"pin\", expected internally tagged enum PinOutcome at line 1 column 5"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<PinOutcome>(c.text), c.error) << c.text;
}

TEST(Reading, UntaggedVariants) {
    auto all = json::read_text<sample::Selection>(R"("all")");
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::holds_alternative<sample::All>(*all));
    // An empty array is still an array, so it gives the second alternative with no ids.
    auto ids = json::read_text<sample::Selection>(R"([])");
    ASSERT_TRUE(ids);
    EXPECT_TRUE(std::get<1>(*ids).empty());
    // One wrong item spoils the whole array, so ["a",1] matches neither alternative. The error
    // does not tell which one came closest or why.
    for (const char* text : {R"("All")", R"(["a",1])", "null"})
        EXPECT_EQ(value_error<sample::Selection>(text), "data did not match any variant of untagged enum CloudUpdateSelection")
            << text;
}

TEST(Reading, SyntaxErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Where the text ends too early, the column is that of the last character read, or 0 for an
    // empty text. Otherwise it is that of the character that does not fit, as with the bracket
    // after the comma in [1,]. Line breaks start the column count again.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"tru", "expected ident at line 1 column 3"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[]\n\n  \"late\"", "trailing characters at line 3 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_value(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().text(), c.error) << c.text;
    }
    // The brackets are balanced, so depth is the only thing wrong with this text.
    std::string deep(200, '[');
    EXPECT_EQ(json::parse_value(deep + std::string(200, ']')).error().message(), "recursion limit exceeded");
}

namespace {

// QM_TRY leaves the function on failure and hands the JSON error on as the error of the core
// Result. Source is read from the buffered value, which still has its positions.
quenmarrow::Result<std::string> organization_of(std::string_view text) {
    auto node = QM_TRY(json::parse_buffered(text));
    auto source = QM_TRY(json::read<Source>(node));
    return source.organization_id;
}

}  // namespace

TEST(Reading, JsonErrorsPropagateAsCoreErrors) {
    // The three calls cover success, a failure in parsing and a failure in typed reading. Both
    // errors must keep their line and column in message() after the conversion.
    EXPECT_EQ(organization_of(R"({"organizationId":"o","role":null,"kind":"team","pack":null})").value(), "o");
    EXPECT_EQ(organization_of("[1").error().message(), "EOF while parsing a list at line 1 column 2");
    EXPECT_EQ(organization_of(R"({"organizationId":1})").error().message(),
              "invalid type: integer `1`, expected a string at line 1 column 19");
}
