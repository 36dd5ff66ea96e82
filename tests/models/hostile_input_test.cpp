// Hostile inputs through the real reading and writing paths: values nested far
// past the depth limit, bytes after the value (a NUL byte included), records
// that must be objects given as arrays, repeated settings keys, and where an
// error inside a stored plan operation is placed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/change_plan.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"
#include "models/settings.h"

namespace quenmarrow::models {
namespace {

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

template <class T>
std::string outcome(const json::Read<T>& result) {
    return result ? std::string("ok") : result.error().text();
}

// Nested arrays made by nlohmann's own (iterative) parser, not by ours.
json::Value nested_arrays(std::size_t depth) {
    return json::Value::parse(std::string(depth, '[') + std::string(depth, ']'));
}

TEST(HostileInput, DeepValuesAreRefusedOnEveryPath) {
    const std::string refused = "recursion limit exceeded";
    for (std::size_t depth : {std::size_t{129}, std::size_t{10'000}, std::size_t{100'000}}) {
        SCOPED_TRACE(depth);
        const json::Value deep = nested_arrays(depth);
        const json::OrderedValue ordered =
            json::OrderedValue::parse(std::string(depth, '[') + std::string(depth, ']'));
        EXPECT_EQ(outcome(json::read_value<json::Value>(deep)), refused);
        EXPECT_EQ(outcome(json::read_value<std::vector<PlanOperation>>(deep)), refused);
        json::Value settings = {{"libraryRoot", "/l"}};
        settings["extra"] = nested_arrays(depth);  // moved in: a copy would recurse
        EXPECT_EQ(outcome(json::read_value<Settings>(settings)), refused);
        EXPECT_EQ(outcome(json::to_buffered(deep)), refused);
        EXPECT_EQ(outcome(json::write_compact(deep)), refused);
        EXPECT_EQ(outcome(json::write_pretty(deep)), refused);
        EXPECT_EQ(outcome(json::write_compact(ordered)), refused);
        EXPECT_EQ(outcome(json::write_pretty(ordered)), refused);
    }
    // The limit is the parser's own: 128 levels pass on every path.
    const json::Value deepest = nested_arrays(128);
    EXPECT_EQ(outcome(json::read_value<json::Value>(deepest)), "ok");
    EXPECT_EQ(json::write_compact(deepest).value(), std::string(128, '[') + std::string(128, ']'));
    EXPECT_EQ(outcome(json::parse_value(json::write_compact(deepest).value())), "ok");
    EXPECT_EQ(outcome(json::parse_value(std::string(129, '[') + std::string(129, ']'))),
              refused + " at line 1 column 129");
}

TEST(HostileInputDeathTest, RecordWithATooDeepGenericMemberStopsInsteadOfOverflowing) {
    ReviewItem review;
    review.details = nested_arrays(100'000);
    EXPECT_DEATH(std::fputs(json::write_text(review).c_str(), stdout), "refusing to write a JSON value");
}

TEST(HostileInput, NothingMayFollowTheValue) {
    using namespace std::string_literals;
    struct Row {
        std::string input;
        std::string expected;
    };
    const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> paths = {
        {"parse_value", [](const std::string& t) { return outcome(json::parse_value(t)); }},
        {"plan list", [](const std::string& t) { return outcome(read_plan_operations(t)); }},
        {"settings", [](const std::string& t) { return outcome(read_settings_text(t)); }},
        {"record", [](const std::string& t) { return outcome(json::read_text<DeclaredNameChange>(t)); }},
    };
    const std::vector<Row> rows = {
        {"0\0"s, "trailing characters at line 1 column 2"},
        {"[]\0[{\"type\":\"nonsense\"}]"s, "trailing characters at line 1 column 3"},
        {"{\"libraryRoot\":\"/l\"}\0garbage"s, "trailing characters at line 1 column 21"},
        {"{\"a\":1}\0{\"b\":2}"s, "trailing characters at line 1 column 8"},
        {"{\"a\":1} \n \0"s, "trailing characters at line 2 column 2"},
    };
    // The bytes after the value are refused before any record is read.
    for (const auto& [name, read] : paths)
        for (const auto& row : rows)
            EXPECT_EQ(read(row.input), row.expected) << name << ": " << json::Value(row.input).dump();
    // A NUL inside a string is the control character it always was.
    EXPECT_EQ(outcome(json::parse_value("\"a\0b\""s)),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
    EXPECT_EQ(outcome(json::parse_value("\"a\\u0000b\""s)), "ok");
}

TEST(HostileInput, RecordsThatMustBeObjectsRefuseArrays) {
    const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> records = {
        {"struct PathPrecondition",
         [](const std::string& t) { return outcome(json::read_text<PathPrecondition>(t)); }},
        {"struct DeclaredNameChange",
         [](const std::string& t) { return outcome(json::read_text<DeclaredNameChange>(t)); }},
        {"struct UpdateDestination",
         [](const std::string& t) { return outcome(json::read_text<UpdateDestination>(t)); }},
        {"struct LocalUpdateState",
         [](const std::string& t) { return outcome(json::read_text<LocalUpdateState>(t)); }},
        {"struct CloudRestoreTarget",
         [](const std::string& t) { return outcome(json::read_text<CloudRestoreTarget>(t)); }},
        {"struct RestoreCopy", [](const std::string& t) { return outcome(json::read_text<RestoreCopy>(t)); }},
        {"struct Settings", [](const std::string& t) { return outcome(read_settings_text(t)); }},
    };
    // Arrays that the positional form would have read.
    const std::vector<std::string> arrays = {
        R"(["absent",null])",
        R"(["a","b"])",
        R"(["p","a","/x",null,false])",
        R"(["i","l",[],null,null,null])",
        R"(["r",null,null,[]])",
        R"(["p","a",null,"/x","replace"])",
        R"(["/l"])",
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string& text = arrays[i];
        EXPECT_EQ(records[i].second(text), "invalid type: sequence, expected " + records[i].first +
                                               " at line 1 column " + std::to_string(text.size()))
            << text;
    }
    // Nested inside a stored plan the same holds.
    const std::string place =
        R"([{"type":"place_skill","skillId":"s","agentId":"a","destination":"/d","mode":"symlink",)"
        R"("destinationPrecondition":["absent",null],"expectedRevisionHash":"h","expectedWorkingHash":"w"}])";
    EXPECT_EQ(outcome(read_plan_operations(place)),
              "invalid type: sequence, expected struct PathPrecondition at line 1 column " +
                  std::to_string(place.size() - 1));
    // A review's details: the caller takes a failed read as no declared-name change.
    auto details = json::parse_value(R"({"declaredName":["a","b"]})");
    ASSERT_TRUE(details);
    EXPECT_EQ(outcome(json::read_value<DeclaredNameChange>(details->at("declaredName"))),
              "invalid type: sequence, expected struct DeclaredNameChange");
    // Records whose positional form stays still read it.
    EXPECT_EQ(outcome(json::read_text<CloudImportPack>(R"(["k","K",1])")), "ok");
}

TEST(HostileInput, AnyKeyGivenTwiceInTheSettingsFileFails) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"({"libraryRoot":"/l","extra":1,"extra":2})", "duplicate field `extra` at line 1 column 37"},
        {R"({"extra":1,"extra":2,"libraryRoot":5})", "duplicate field `extra` at line 1 column 18"},
        {R"({"libraryRoot":5,"extra":1,"extra":2})",
         "invalid type: integer `5`, expected a string at line 1 column 16"},
        {R"({"libraryRoot":"/l","extra":{"a":1,"a":1}})", "duplicate field `a` at line 1 column 38"},
        {R"({"libraryRoot":"/l","projectFolders":{"p":{"path":"/p","x":1,"x":1}}})",
         "duplicate field `x` at line 1 column 64"},
        {R"({"libraryRoot":"/l","extra":[{"b":1},{"b":1}]})", "ok"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(outcome(read_settings_text(text)), expected) << text;
}

TEST(HostileInput, ErrorsInsideAStoredOperationStandAtItsClosingBrace) {
    const std::string text = R"([{"type":"commit_import","skillId":1,"title":"T"}])";
    EXPECT_EQ(outcome(read_plan_operations(text)),
              "invalid type: integer `1`, expected a string at line 1 column " +
                  std::to_string(text.find('}') + 1));
    // Over several lines the operation's end is where its brace stands.
    const std::string lines = "[\n {\"type\":\"commit_import\",\n  \"skillId\":\"s\"\n },\n 5]";
    EXPECT_EQ(outcome(read_plan_operations(lines)), "missing field `title` at line 4 column 2");
    // Faults of the tag itself are found while the object is read, where they stand.
    EXPECT_EQ(
        outcome(read_plan_operations(R"([{"type":"nonsense","skillId":1}])")),
        "unknown variant `nonsense`, expected one of `commit_import`, `place_skill`, `refresh_placement`, "
        "`commit_external_change`, `restore_revision`, `confirm_reviewed_update` at line 1 column 19");
}

}  // namespace
}  // namespace quenmarrow::models
