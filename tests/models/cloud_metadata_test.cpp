// The cloud metadata records: recognising an own write, the differences a
// conflict review shows, the stored attempts read whole or not at all, and the
// stored conflict read back with the reader's own error texts.
#include "models/cloud_metadata.h"

#include <gtest/gtest.h>

#include <limits>

namespace quenmarrow::models {
namespace {

using namespace std::string_literals;

// Fills both optional texts and uses two different tags, so resetting a field or swapping the tags
// is a real change. Each call returns a fresh object, so tests can alter their copy freely.
MetadataSnapshot snapshot() {
    MetadataSnapshot s;
    s.title = "Writer";
    s.description = "Writes";
    s.tags = {"a", "b"};
    s.notes = "n";
    s.artwork = "art-1";
    s.publisher = "Acme";
    s.pack = "Tools";
    s.category = "docs";
    return s;
}

// An attempt counts as the writer of a cloud state when the version is exactly one above the
// expected one and the fields are equal. Artwork takes part in the comparison only if the attempt
// sent it.
TEST(MetadataAttemptWrote, OnlyTheNextVersionWithTheSentFields) {
    const MetadataAttempt attempt{2, 4, snapshot(), true};
    // Applies one change to a fresh snapshot, so a row differs from the base only in the field it
    // names.
    auto with = [](auto change) {
        MetadataSnapshot s = snapshot();
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        MetadataAttempt attempt;
        MetadataSnapshot cloud;
        std::int64_t version;
        bool wrote;
    };
    // With an expected version of 4, only 5 can match. In the last row the expected version is the
    // int64 maximum, where adding one would overflow; the row offers the minimum, which a wrapped
    // sum would give, and still expects false.
    const Case cases[] = {
        {"equal at expected + 1", attempt, snapshot(), 5, true},
        {"two above", attempt, snapshot(), 6, false},
        {"the expected itself", attempt, snapshot(), 4, false},
        {"artwork differs, not sent", {2, 4, snapshot(), false}, with([](auto& s) { s.artwork = "art-2"; }), 5, true},
        {"artwork differs, sent", attempt, with([](auto& s) { s.artwork = "art-2"; }), 5, false},
        {"description null against empty", {2, 4, with([](auto& s) { s.description.reset(); }), true},
         with([](auto& s) { s.description = ""; }), 5, false},
        {"tags in another order", attempt, with([](auto& s) { s.tags = {"b", "a"}; }), 5, false},
        {"the largest expected version", {2, std::numeric_limits<std::int64_t>::max(), snapshot(), true}, snapshot(),
         std::numeric_limits<std::int64_t>::min(), false},
    };
    for (const auto& each : cases) EXPECT_EQ(each.attempt.wrote(each.cloud, each.version), each.wrote) << each.name;
}

TEST(MetadataConflictDetails, DiffKeepsRepeatsAndTellsAbsentFromEmpty) {
    MetadataSnapshot local = snapshot();
    MetadataSnapshot cloud = snapshot();
    EXPECT_EQ(metadata_field_diff(local, cloud), MetadataFieldDiff{});

    // A tag is reported when the other side does not hold it at all. The local list has b twice
    // and the cloud once, yet b appears in neither result; only c is added and a removed.
    local.tags = {"a", "b", "b"};
    cloud.tags = {"b", "c"};
    auto diff = metadata_field_diff(local, cloud);
    EXPECT_EQ(diff.tags_added, std::vector<std::string>{"c"});
    EXPECT_EQ(diff.tags_removed, std::vector<std::string>{"a"});

    // Repeats are kept in the result: a is missing from the cloud, so both copies are listed as
    // removed. Turning the lists into sets would lose one.
    local.tags = {"a", "a"};
    cloud.tags = {"b"};
    diff = metadata_field_diff(local, cloud);
    EXPECT_EQ(diff.tags_added, std::vector<std::string>{"b"});
    EXPECT_EQ(diff.tags_removed, (std::vector<std::string>{"a", "a"}));

    local = snapshot();
    cloud = snapshot();
    // An unset description and an empty one count as different. The title check makes sure that
    // this change does not mark other fields.
    local.description.reset();
    cloud.description = "";
    EXPECT_TRUE(metadata_field_diff(local, cloud).description_changed);
    EXPECT_FALSE(metadata_field_diff(local, cloud).title_changed);
}

TEST(MetadataConflictDetails, WrittenWithEveryKeyAndReadBack) {
    // Local and cloud differ in title and notes only, so exactly these two flags must be true in
    // the diff. The skill id inside cloud_apply is deliberately not the conflict's own, which
    // would show if one were written for the other.
    MetadataConflict conflict;
    conflict.skill_id = "s";
    conflict.cloud_metadata_version = 5;
    conflict.local = snapshot();
    conflict.cloud = snapshot();
    conflict.cloud.title = "Cloud";
    conflict.cloud.notes.reset();
    conflict.cloud_apply.skill_id = "other";
    conflict.cloud_apply.title = "Cloud";
    conflict.cloud_apply.source.metadata_version = 5;
    // details() gives a generic value with sorted keys, while details_record() further down is
    // written in declaration order.
    const auto details = conflict.details().value();
    EXPECT_EQ(json::write_record_compact(details["diff"]),
              R"({"artworkChanged":false,"categoryChanged":false,"descriptionChanged":false,"notesChanged":true,)"
              R"("packChanged":false,"publisherChanged":false,"tagsAdded":[],"tagsRemoved":[],"titleChanged":true})");
    // Unset optionals stay as null here. The is_null checks tell that apart from other contents,
    // and the diff text above shows its false flags and empty lists written out as well.
    EXPECT_TRUE(details["cloud"]["notes"].is_null());
    EXPECT_TRUE(details["cloudApply"]["metadataGeneration"].is_null());
    // The first 40 characters run exactly to the comma after the version, enough to fix the first
    // two keys and their order without repeating the whole record.
    EXPECT_EQ(json::write_text(conflict.details_record()).substr(0, 40), R"({"skillId":"s","cloudMetadataVersion":5,)");
    // The reader takes the version and cloudApply from the full details and is not disturbed by
    // the other keys, such as diff, local and cloud.
    auto stored = stored_metadata_conflict_from_value(details).value();
    EXPECT_EQ(stored.cloud_metadata_version, 5);
    EXPECT_EQ(stored.cloud_apply, conflict.cloud_apply);
}

// A valid attempt with only title and tags in its snapshot; the remaining snapshot fields must
// read as unset. Other tests join it into lists, so it carries no brackets of its own.
const std::string kAttempt =
    R"({"generation":3,"expectedVersion":4,"snapshot":{"title":"t","tags":["a"]},"artworkSent":true})";

TEST(StoredMetadataAttempts, ReadWholeOrNotAtAll) {
    auto read = stored_metadata_attempts("[" + kAttempt + "]");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].generation, 3);
    EXPECT_EQ(read[0].snapshot.tags, std::vector<std::string>{"a"});
    EXPECT_EQ(read[0].snapshot.description, std::nullopt);
    // An unknown key, even one with nested arrays, is skipped, and an explicit null is accepted
    // for notes just as a missing key is.
    EXPECT_EQ(stored_metadata_attempts(R"([{"generation":1,"expectedVersion":0,"extra":[[1]],"snapshot":)"
                                       R"({"title":"t","tags":[],"notes":null},"artworkSent":false}])")
                  .size(),
              1u);

    // None of these gives a partial result or an error: the answer is an empty list. The row with
    // a valid attempt followed by 1 shows that one bad element drops the good one too. The s
    // suffix keeps the NUL in the literal, which would otherwise end before it.
    const std::string hostile[] = {
        "",
        "not json",
        "{}",
        "[1]",
        "[" + kAttempt + ",1]",
        R"([{"generation":1,"expectedVersion":0,"artworkSent":false}])",
        R"([{"generation":1,"expectedVersion":0,"snapshot":{"title":"t","tags":[]},"artworkSent":"yes"}])",
        R"([{"generation":1,"expectedVersion":0,"snapshot":{"title":"t"},"artworkSent":false}])",
        R"([{"generation":1,"generation":2,"expectedVersion":0,"snapshot":{"title":"t","tags":[]},"artworkSent":false}])",
        R"([{"generation":1,"expectedVersion":0,"snapshot":{"title":"t","title":"u","tags":[]},"artworkSent":false}])",
        "[" + kAttempt + "]\0"s,
        std::string(100'000, '[') + std::string(100'000, ']'),
        "[" + kAttempt,
    };
    // The failure message is cut to 80 characters because one of the inputs is 200,000 characters
    // long.
    for (const auto& text : hostile) EXPECT_TRUE(stored_metadata_attempts(text).empty()) << text.substr(0, 80);
}

TEST(StoredMetadataAttempts, TenThousandAreRead) {
    std::string text = "[";
    // The comma goes before each attempt except the first, so the joined text stays valid JSON.
    for (int i = 0; i < 10'000; ++i) text += (i ? "," : "") + kAttempt;
    text += "]";
    EXPECT_EQ(stored_metadata_attempts(text).size(), 10'000u);
}

// Folds three outcomes into one string: the parser's error, the reader's error, or the version as
// decimal digits on success. That lets a row expect "5" or an error text in the same column.
std::string stored_outcome(const std::string& text) {
    auto value = json::parse_value(text);
    if (!value) return value.error().text();
    auto read = stored_metadata_conflict_from_value(*value);
    return read ? std::to_string(read->cloud_metadata_version) : read.error().message();
}

TEST(StoredMetadataConflictReader, ErrorsAreTheReadersOwn) {
    const std::string source =
        R"({"organizationId":"o","organizationName":"O","organizationKind":"team","cloudSkillId":"c",)"
        R"("slug":"s","cloudRevisionId":"r","categories":[],"compatibleAgents":[],"favorite":false})";
    const std::string apply = R"({"skillId":"x","title":"T","source":)" + source + "}";
    // Both arguments are pasted in as raw JSON, so a row can supply a quoted string, a fraction or
    // a number too large for the field.
    auto details = [&](const std::string& version, const std::string& cloud_apply) {
        return R"({"cloudMetadataVersion":)" + version + R"(,"cloudApply":)" + cloud_apply + "}";
    };
    // The key is removed together with its comma, so the rest still parses and the error is about
    // the missing field, not about syntax.
    std::string no_org = source;
    no_org.erase(no_org.find(R"("organizationId":"o",)"), std::string_view(R"("organizationId":"o",)").size());
    // The number 9223372036854775808 is one above the int64 maximum. With cloudMetadataVersion
    // given as 3 and then 5, the result is 5, because the generic value has already kept only the
    // last one. The long title has 1,048,576 characters and must still read.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"cloudMetadataVersion":3})", "missing field `cloudApply`"},
        {details(R"("3")", apply), "invalid type: string \"3\", expected i64"},
        {details("1.5", apply), "invalid type: floating point `1.5`, expected i64"},
        {details("9223372036854775808", apply), "invalid value: integer `9223372036854775808`, expected i64"},
        {details("3", R"({"skillId":"x","source":)" + source + "}"), "missing field `title`"},
        {details("3", R"({"skillId":"x","title":"T","source":)" + no_org + "}"), "missing field `organizationId`"},
        {R"({"cloudMetadataVersion":3,"cloudMetadataVersion":5,"cloudApply":)" + apply + "}", "5"},
        {R"({"unknown":{"a":[1]},"cloudMetadataVersion":3,"cloudApply":)" + apply + "}", "3"},
        {details("3", R"({"skillId":"x","title":")" + std::string(1 << 20, 'T') + R"(","source":)" + source + "}"),
         "3"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(stored_outcome(text), expected) << text.substr(0, 120);

    // From the text a repeated key is refused; a value nested past the limit is refused on both paths.
    EXPECT_NE(stored_metadata_conflict_from_text(
                  R"({"cloudMetadataVersion":3,"cloudMetadataVersion":5,"cloudApply":)" + apply + "}")
                  .error()
                  .message()
                  .find("duplicate field `cloudMetadataVersion`"),
              std::string::npos);
    // The deep arrays sit under an unknown key and come before the needed ones, so skipping a key
    // does not exempt its value from the depth limit.
    const std::string deep = R"({"x":)" + std::string(100'000, '[') + std::string(100'000, ']') +
                             R"(,"cloudMetadataVersion":3,"cloudApply":)" + apply + "}";
    EXPECT_NE(stored_metadata_conflict_from_text(deep).error().message().find("recursion limit exceeded"),
              std::string::npos);
    // The value is built with nlohmann's own parser because json::parse_value would refuse this
    // depth before the reader under test saw it.
    json::Value value = json::Value::object();
    value["x"] = json::Value::parse(std::string(100'000, '[') + std::string(100'000, ']'));
    EXPECT_NE(stored_metadata_conflict_from_value(value).error().message().find("recursion limit exceeded"),
              std::string::npos);
}

}  // namespace
}  // namespace quenmarrow::models
