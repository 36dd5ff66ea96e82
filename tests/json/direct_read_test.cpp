// Reading typed values straight from text against reading them through the
// buffered value: the same value wherever both read, none wherever the buffered
// read fails (so its error is the one reported), and the common well-formed
// shapes read without falling back.
#include "json/direct_read.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/text_mutations.h"

namespace sample_direct {

namespace json = quenmarrow::json;

enum class Mode { plain, linked };
// The texts pair with the enumerators by position, so "linked" reads as Mode::linked only while
// both lists keep the same order.
constexpr auto json_form(json::Tag<Mode>) { return json::enumeration<Mode>("plain", "linked"); }

struct Inner {
    std::string name;
    std::optional<std::int64_t> n;
    bool operator==(const Inner&) const = default;
};
constexpr auto json_form(json::Tag<Inner>) {
    // An Inner may also come as an array in this field order: ["z",3] gives name "z" and n 3.
    return json::record("Inner", json::field("name", &Inner::name), json::defaulted("n", &Inner::n));
}

struct Add {
    std::int32_t by = 0;
    bool operator==(const Add&) const = default;
};
constexpr auto json_form(json::Tag<Add>) { return json::record("Add", json::field("by", &Add::by)); }
struct Reset {
    bool operator==(const Reset&) const = default;
};
using Step = std::variant<Add, Reset>;
// The text under "kind" picks the alternative by its place in Step, so "add" gives an Add and
// "reset" a Reset, which carries no data.
constexpr auto json_form(json::Tag<Step>) { return json::tagged<Step>("Step", "kind", "add", "reset"); }

struct Doc {
    std::string id;
    std::optional<std::string> note;
    std::int32_t small = 0;
    std::uint8_t byte = 0;
    double ratio = 0;
    bool flag = false;
    std::vector<Inner> inners;
    std::map<std::string, std::int64_t> counts;
    std::optional<Inner> maybe;
    Mode mode = Mode::plain;
    json::Buffered raw;
    std::vector<Step> steps;
    // Starts non-empty so that "tags":[] in kFull has a visible effect: the vector must come out
    // empty, not as "kept".
    std::vector<std::string> tags = {"kept"};
    // Differs from the 7 given in the form, which shows that a missing key takes the form's
    // default and not this one.
    std::int64_t fallback = 0;
    bool operator==(const Doc&) const = default;
};
constexpr auto json_form(json::Tag<Doc>) {
    using D = Doc;
    // objects_only refuses a whole Doc written as an array, while the Inner records inside it may
    // still be arrays.
    return json::record("Doc", json::field("id", &D::id), json::field("note", &D::note),
                        json::field("small", &D::small), json::defaulted("byte", &D::byte),
                        json::defaulted("ratio", &D::ratio), json::defaulted("flag", &D::flag),
                        json::defaulted("inners", &D::inners), json::defaulted("counts", &D::counts),
                        json::field("maybe", &D::maybe), json::defaulted("mode", &D::mode),
                        json::defaulted("raw", &D::raw), json::defaulted("steps", &D::steps),
                        json::omitted("tags", &D::tags), json::defaulted("fallback", &D::fallback, [] { return 7; }))
        .objects_only();
}

}  // namespace sample_direct

namespace {

namespace json = quenmarrow::json;
using sample_direct::Doc;

// Whatever the direct read gives, the buffered read gives alike; whatever the
// buffered read refuses, the direct read gives none.
template <class T>
void expect_agrees(const std::string& text) {
    // A direct read that gives none is no failure here, since read_text can still fall back. Tests
    // that need a direct read to succeed must check that themselves.
    const auto direct = json::read_text_directly<T>(text);
    const auto buffered = json::read_text_buffered<T>(text);
    if (direct) {
        ASSERT_TRUE(buffered.has_value()) << "read directly what the buffered read refuses: " << text;
        EXPECT_TRUE(*direct == *buffered) << text;
    }
    // The fallback must not show from outside: read_text succeeds exactly where the buffered read
    // does, and when it fails it gives the same message, position included.
    const auto chosen = json::read_text<T>(text);
    ASSERT_EQ(chosen.has_value(), buffered.has_value()) << text;
    if (!chosen) {
        EXPECT_EQ(chosen.error().message(), buffered.error().message()) << text;
    }
}

const std::string kFull =
    R"({"id":"a\u00e9\n","note":null,"small":-5,"byte":255,"ratio":2.5e1,"flag":true,)"
    R"("inners":[{"name":"x","n":-1},{"name":"y","n":null},["z",3]],"counts":{"a":1,"b":2},)"
    R"("maybe":{"name":"m","extra":[1,{"deep":[true]}]},"mode":"linked","raw":{"k":[1,"v"]},)"
    R"("steps":[{"kind":"add","by":3},{"kind":"reset"}],"tags":[],"unknown":{"a":[null,1.5,"s"]}})";

TEST(DirectRead, ReadsTheCommonShapesWithoutTheBufferedValue) {
    // After kFull come missing defaulted keys, other key order with white space around the tokens,
    // both ends of int32, an integer read into a double, and an unknown key given twice, which is
    // allowed where a known one is not.
    const std::vector<std::string> texts = {
        kFull,
        R"({"id":"","note":"n","small":0,"maybe":null})",
        " \n{ \"maybe\" : null , \"id\" : \"x\" , \"note\" : \"y\" , \"small\" : 2147483647 }\t",
        R"({"id":"x","note":null,"small":-2147483648,"maybe":null,"ratio":3,"counts":{}})",
        R"({"id":"x","note":null,"small":1,"maybe":null,"unknown":1,"unknown":2})",
    };
    for (const auto& text : texts) {
        // Checked apart from expect_agrees, which would also pass if the direct read gave none.
        EXPECT_TRUE(json::read_text_directly<Doc>(text).has_value()) << text;
        expect_agrees<Doc>(text);
    }
    const Doc full = *json::read_text_directly<Doc>(kFull);
    EXPECT_EQ(full.id, "a\xC3\xA9\n");
    EXPECT_EQ(full.inners.size(), 3u);
    EXPECT_EQ(full.inners[2], (sample_direct::Inner{"z", 3}));
    EXPECT_TRUE(full.tags.empty());
    EXPECT_EQ(full.fallback, 7);
    // Positions of a buffered member are those of the whole text.
    ASSERT_TRUE(full.raw.end.has_value());
    EXPECT_EQ(full.raw, *json::parse_buffered(kFull)->find("raw"));
}

TEST(DirectRead, GivesNoneWhereTheBufferedReadFails) {
    // Lacks the braces and "small", so each text adds its own ending; the first adds nothing and
    // fails for want of "small".
    const std::string base = R"("id":"x","note":null,"maybe":null)";
    // Most of the object texts give a good "small", leaving one bad piece as the cause. The limits
    // are missed by one: 2147483648 for int32, 256 for uint8. The NUL is appended as a std::string
    // because a literal would end at it. The surrogate pair is well-formed JSON that the direct
    // read merely declines.
    const std::vector<std::string> texts = {
        "{" + base + "}",                                   // small missing
        "{" + base + R"(,"small":1,"small":2})",            // a known key twice
        "{" + base + R"(,"small":2147483648})",             // out of range
        "{" + base + R"(,"small":1.0})",                    // a float for an integer
        "{" + base + R"(,"small":1,"byte":-1})",            // negative for unsigned
        "{" + base + R"(,"small":1,"byte":256})",           //
        "{" + base + R"(,"small":"1"})",                    // wrong type
        "{" + base + R"(,"small":1,"flag":1})",             //
        "{" + base + R"(,"small":1,"mode":"other"})",       // unknown enumeration text
        "{" + base + R"(,"small":1,"steps":[{"by":1}]})",   // tag missing
        "{" + base + R"(,"small":1,"counts":{"a":1,"a":2}})",
        "{" + base + R"(,"small":1,"inners":[{"name":1}]})",
        "{" + base + R"(,"small":1} x)",
        "{" + base + R"(,"small":1})" + std::string(1, '\0'),
        "{" + base + R"(,"small":1,"unknown":[1,]})",       // bad syntax in a skipped value
        "{" + base + R"(,"small":1,"unknown":"\ud83d\ude00"})",  // beyond the quick reader
        "{" + base + R"(,"small":1,"unknown":1e999})",
        "[\"x\",null,1]",                                   // objects only
        "\xEF\xBB\xBF{" + base + R"(,"small":1})",
        "null", "", "{",
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(json::read_text_directly<Doc>(text).has_value()) << text;
        expect_agrees<Doc>(text);
    }
}

TEST(DirectRead, NestsInSkippedValuesNoDeeperThanTheLimit) {
    // The enclosing object takes one level itself, so kMaxDepth - 1 arrays just reach the limit
    // and kMaxDepth arrays pass it.
    const auto doc = [](std::size_t depth) {
        return R"({"id":"x","note":null,"small":1,"maybe":null,"unknown":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    expect_agrees<Doc>(doc(json::kMaxDepth - 1));
    EXPECT_TRUE(json::read_text_directly<Doc>(doc(json::kMaxDepth - 1)).has_value());
    EXPECT_FALSE(json::read_text_directly<Doc>(doc(json::kMaxDepth)).has_value());
    expect_agrees<Doc>(doc(json::kMaxDepth));
    // At this depth a reader that recursed without a limit could exhaust the stack, so this also
    // checks that the depth is cut off in time.
    expect_agrees<Doc>(doc(100'000));
    // The two vectors take the first two brackets, then a string is expected where a third bracket
    // stands, and nothing is ever closed. The error must still be the buffered read's.
    expect_agrees<std::vector<std::vector<std::string>>>(std::string(100'000, '['));
}

TEST(DirectRead, AgreesOnMutatedDocuments) {
    // The standard fixes the sequence of mt19937, so this seed repeats the same texts on a given
    // platform and a failure can be reproduced.
    std::mt19937 random(11);
    for (int round = 0; round < 20'000; ++round) {
        const std::string text = quenmarrow::testing::mutated_json(kFull, random);
        expect_agrees<Doc>(text);
        // An ASSERT in expect_agrees leaves only that function, so the loop has to stop itself
        // after the first bad text.
        if (HasFailure()) break;
    }
}

}  // namespace
