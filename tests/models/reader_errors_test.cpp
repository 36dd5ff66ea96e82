// Reader error tables, one per record family: every row is an input and the
// exact message it fails with ("ok" when it reads). Rows read from JSON text
// end in the reader's position; rows read from a parsed value never do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/catalog.h"
#include "models/change_plan.h"
#include "models/cloud_import_source.h"
#include "models/settings.h"

namespace quenmarrow::models {
namespace {

struct Row {
    std::string input;
    std::string expected;
};

// A success is reduced to "ok" and its value is dropped, so an "ok" row proves that the input
// reads but not what it reads as. Where the fields matter, the tests below read the record again
// and look at them.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? std::string("ok") : result.error().message();
}

// Reads `input` as JSON text with duplicates and positions kept.
template <class T>
std::string from_text(const std::string& input) {
    return outcome(json::read_text<T>(input));
}

// Parses `input` into a generic value first (last repeated key wins).
template <class T>
std::string from_value(const std::string& input) {
    auto value = json::parse_value(input);
    // A row that is not JSON at all gets a prefix of its own, so a typo in a table cannot pass for
    // a message of the record reader.
    if (!value) return "unparsable test input: " + value.error().text();
    return outcome(json::read_value<T>(*value));
}

// Rows are checked with EXPECT, so one wrong row does not hide the ones after it. All failures
// share this line, hence the input printed with each. The reader is a std::function so that both
// the template helpers and the lambdas further down fit.
void check_table(const std::vector<Row>& rows, const std::function<std::string(const std::string&)>& read) {
    for (const auto& row : rows) EXPECT_EQ(read(row.input), row.expected) << "input: " << row.input;
}

TEST(ReaderErrors, CatalogInputsFromArgumentValues) {
    // An object may leave out optional keys and carry unknown ones, but an array has to fill all
    // five places: four elements fail with length 4 even though the last place could be null. A
    // required field tells absent from null: without `displayName` the field is missing, with null
    // it has the wrong type.
    check_table(
        {
            {R"({"displayName":"P"})", "ok"},
            {R"({"id":null,"displayName":"P","other":[1]})", "ok"},
            {R"({})", "missing field `displayName`"},
            {R"({"displayName":null})", "invalid type: null, expected a string"},
            {R"("P")", R"(invalid type: string "P", expected struct PublisherInput)"},
            {R"([null,"P",null,null,null])", "ok"},
            {R"([null,"P",null,null])", "invalid length 4, expected struct PublisherInput with 5 elements"},
            {R"([null,"P",null,null,null,1])", "invalid length 6, expected fewer elements in array"},
        },
        from_value<PublisherInput>);
    // The two number rows fail for different reasons. 1.5 is the wrong type, while
    // 9223372036854775808 is an integer but one more than the largest i64, so the message speaks
    // of an invalid value.
    check_table(
        {
            {R"({"publisherId":"p","displayName":"D","sortOrder":null})", "ok"},
            {R"({"id":"x"})", "missing field `publisherId`"},
            {R"({"publisherId":"p","displayName":"D","sortOrder":1.5})",
             "invalid type: floating point `1.5`, expected i64"},
            {R"({"publisherId":"p","displayName":"D","sortOrder":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64"},
        },
        from_value<PackInput>);
    // The keys the metadata rows have in common, without braces. `tags` and `favorite` are left
    // out because those are what the rows vary.
    const std::string metadata =
        R"("skillId":"s","displayName":"S","publisherId":"p","packIds":[],"categories":[],"compatibleAgents":[])";
    // A wrong element inside `tags` is described by itself, with neither its index nor the field's
    // name. Nothing is converted: the string "yes" is not taken for a boolean.
    check_table(
        {
            {"{" + metadata + R"(,"tags":[],"favorite":true})", "ok"},
            {"{" + metadata + R"(,"tags":null,"favorite":true})", "invalid type: null, expected a sequence"},
            {"{" + metadata + R"(,"tags":["a",2],"favorite":true})",
             "invalid type: integer `2`, expected a string"},
            {"{" + metadata + R"(,"tags":[]})", "missing field `favorite`"},
            {"{" + metadata + R"(,"tags":[],"favorite":"yes"})",
             R"(invalid type: string "yes", expected a boolean)"},
        },
        from_value<SkillMetadataInput>);
    // With one of two array elements given, the length in the message is 1, the number of elements
    // found.
    check_table({{R"(["p"])", "invalid length 1, expected struct ReorderPacksInput with 2 elements"}},
                from_value<ReorderPacksInput>);
    check_table({{"true", "invalid type: boolean `true`, expected struct MatchSkillInput"}},
                from_value<MatchSkillInput>);

    // Parsing to a generic value keeps one entry per key, so "a" is gone before the record reader
    // starts and no duplicate can be reported. The ids differ to show that the later one survives.
    auto repeated = json::parse_value(R"({"sourceSkillId":"a","targetSkillId":"t","sourceSkillId":"b"})");
    ASSERT_TRUE(repeated);
    auto match = json::read_value<MatchSkillInput>(*repeated);
    ASSERT_TRUE(match) << match.error().message();
    EXPECT_EQ(match->source_skill_id, "b");
}

TEST(ReaderErrors, CloudEnumerationsAndCommandArguments) {
    // Variant names match by exact case. The message joins two names with "or" but lists three
    // after "one of", so adding a variant to a pair changes the wording as well as the names.
    check_table({{R"("team")", "ok"}, {R"("Team")", "unknown variant `Team`, expected `personal` or `team`"}},
                from_value<OrganizationKind>);
    check_table({{R"("boss")", "unknown variant `boss`, expected one of `owner`, `admin`, `member`"}},
                from_value<OrganizationRole>);
    // A value of the wrong type is told that a string or map was expected, unlike a plain string
    // field, whose message says "a string".
    check_table(
        {
            {R"("take_cloud")", "ok"},
            {R"("keep")", "unknown variant `keep`, expected `keep_mine` or `take_cloud`"},
            {"true", "invalid type: boolean `true`, expected string or map"},
        },
        from_value<LocalChangeChoice>);
    // An untagged enumeration has no key that says which form was meant, so a failure names no
    // cause. Even ["a",1], which is wrong in one element, gets this general text.
    const std::string no_match = "data did not match any variant of untagged enum CloudUpdateSelection";
    // Four forms read: the exact word "all", the integer 0, an object whose one key is `all` with
    // null, and a list of strings, which may be empty. Near misses of each are refused, such as
    // 0.0 for 0 or a second key beside `all`.
    check_table(
        {
            {R"("all")", "ok"},
            {"0", "ok"},
            {R"({"all":null})", "ok"},
            {R"([])", "ok"},
            {R"(["a","b"])", "ok"},
            {R"(["all"])", "ok"},
            {R"("All")", no_match},
            {R"("ALL")", no_match},
            {R"("some")", no_match},
            {R"(["a",1])", no_match},
            {"null", no_match},
            {"true", no_match},
            {"5", no_match},
            {"1", no_match},
            {"-1", no_match},
            {"0.0", no_match},
            {R"({"all":0})", no_match},
            {R"({"all":null,"x":1})", no_match},
            {R"({"All":null})", no_match},
            {"{}", no_match},
        },
        from_value<CloudUpdateSelection>);

    // Every spelling of "all" reads as the same selection, and ["all"] stays one id.
    for (const char* text : {R"("all")", "0", R"({"all":null})"}) {
        auto read = json::read_text<CloudUpdateSelection>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_TRUE(std::holds_alternative<CloudUpdateSelectAll>(*read)) << text;
        // Writing does not keep the spelling that was read: 0 and the object form both come out as
        // the word.
        EXPECT_EQ(json::write_text(*read), R"("all")") << text;
    }
    auto one_id = json::read_text<CloudUpdateSelection>(R"(["all"])");
    ASSERT_TRUE(one_id);
    EXPECT_EQ(std::get<std::vector<std::string>>(*one_id), std::vector<std::string>{"all"});

    // The same reader is given values built in code here, with no JSON text behind them.
    auto all = json::read_value<CloudUpdateSelection>(json::Value("all"));
    ASSERT_TRUE(all);
    EXPECT_TRUE(std::holds_alternative<CloudUpdateSelectAll>(*all));
    // An empty list is a selection of no ids. It has to stay apart from the "all" selection, which
    // would mean the opposite.
    auto none = json::read_value<CloudUpdateSelection>(json::Value::array());
    ASSERT_TRUE(none);
    EXPECT_EQ(std::get<std::vector<std::string>>(*none), std::vector<std::string>{});
}

// The required keys of a source, to which each row adds or removes keys.
const std::string kSourceKeys =
    R"("organizationId":"o","organizationName":"O","organizationKind":"team","cloudSkillId":"c",)"
    R"("slug":"s","cloudRevisionId":"r","categories":[],"compatibleAgents":[],"favorite":false)";

// Gives the source keys with another value for `favorite`. The search takes the first "false" in
// the text, so this holds as long as `favorite` is the one key in kSourceKeys with that value; 5
// is the length of the word.
std::string with_favorite(const std::string& value) {
    std::string keys = kSourceKeys;
    return keys.replace(keys.find("false"), 5, value);
}

// In an array, the length in the message is the index of the first place that is empty and has no
// default. ["o","O","team"] fills places 0 to 2, place 3 is the role and may be absent, and place
// 4, the cloud skill id, may not, so three elements report length 4.
TEST(ReaderErrors, CloudImportSourceOnBothPaths) {
    // Rows that fail alike on both paths (no position on the value path).
    struct Both {
        std::string input;
        std::string message;
        std::string position;  // appended on the text path
    };
    // Columns count the characters read so far. A missing field is noticed at the closing brace,
    // so the first row, 47 characters long, fails at 47. A bad value is reported right behind it:
    // the brace, the 176 characters of kSourceKeys and the 12 of `,"tags":null` make 189. For a
    // nested record it is the inner brace or bracket that counts. The snake_case keys of the first
    // row are unknown names and are skipped.
    std::vector<Both> rows = {
        {R"({"organization_id":"o","organization_name":"O"})", "missing field `organizationId`",
         " at line 1 column 47"},
        {R"({"organizationId":"o","organizationName":"O","organizationKind":"team","cloudSkillId":"c",)"
         R"("cloudRevisionId":"r","categories":[],"compatibleAgents":[]})",
         "missing field `slug`", " at line 1 column 150"},
        {"{" + kSourceKeys + R"(,"tags":null})", "invalid type: null, expected a sequence",
         " at line 1 column 189"},
        {"{" + with_favorite("null") + "}", "invalid type: null, expected a boolean",
         " at line 1 column 176"},
        {"{" + kSourceKeys + R"(,"chosenRevision":null})", "invalid type: null, expected a boolean",
         " at line 1 column 199"},
        {"{" + kSourceKeys + R"(,"cloudRevisionVersion":3.0})",
         "invalid type: floating point `3.0`, expected i64", " at line 1 column 204"},
        {"{" + kSourceKeys + R"(,"organizationRole":"Owner"})",
         "unknown variant `Owner`, expected one of `owner`, `admin`, `member`", " at line 1 column 204"},
        {"{" + kSourceKeys + R"(,"pack":{"id":"k","displayName":"K"}})", "missing field `sortOrder`",
         " at line 1 column 213"},
        {R"("source")", R"(invalid type: string "source", expected struct CloudImportSource)",
         " at line 1 column 8"},
        {R"(["o","O","team"])", "invalid length 4, expected struct CloudImportSource with 19 elements",
         " at line 1 column 16"},
        {R"(["o","O","team",null,"c","s","r",null,null,["k","K"],[],[],false])",
         "invalid length 2, expected struct CloudImportPack with 3 elements", " at line 1 column 52"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(from_text<CloudImportSource>(row.input), row.message + row.position) << row.input;
        EXPECT_EQ(from_value<CloudImportSource>(row.input), row.message) << row.input;
    }

    // Rows where the paths differ: repeated keys, and an over-long array.
    const std::string twice = "{" + kSourceKeys + R"(,"slug":"s","x":1,"x":2})";
    // The text reader stops right behind the second `"slug"`, before its value: 1 + 176 + 7 = 184.
    // That both values are equal does not help.
    EXPECT_EQ(from_text<CloudImportSource>(twice), "duplicate field `slug` at line 1 column 184");
    // The parsed value holds one `slug` and one `x`, and `x` is unknown and ignored, so nothing is
    // left to object to.
    EXPECT_EQ(from_value<CloudImportSource>(twice), "ok");
    const std::string twenty =
        R"(["o","O","team",null,"c","s","r",null,null,null,[],[],false,[],null,null,null,)"
        R"(false,false,1])";
    // Both paths count all twenty elements but word the failure differently. Column 92 is the
    // closing bracket, so the array is read to its end before it is refused.
    EXPECT_EQ(from_text<CloudImportSource>(twenty),
              "invalid length 20, expected 19 elements in sequence at line 1 column 92");
    EXPECT_EQ(from_value<CloudImportSource>(twenty), "invalid length 20, expected fewer elements in array");
}

TEST(ReaderErrors, CloudImportSourceDefaults) {
    // Null reads as absent for the role, publisher and pack, whereas null for `tags` or
    // `chosenRevision` is an error in the table above. Those two have a default for a missing key,
    // which is not the same as accepting null.
    auto minimal = json::read_text<CloudImportSource>(
        "{" + kSourceKeys + R"(,"organizationRole":null,"publisher":null,"pack":null})");
    ASSERT_TRUE(minimal) << minimal.error().message();
    EXPECT_FALSE(minimal->organization_role);
    EXPECT_FALSE(minimal->publisher);
    EXPECT_TRUE(minimal->tags.empty());
    EXPECT_FALSE(minimal->chosen_revision);
    // The writer puts out fields that were never given, with their defaults. The comparison covers
    // the exact end of the text, so it fixes the order of the last six keys too.
    EXPECT_TRUE(json::write_text(*minimal).ends_with(
        R"("tags":[],"notes":null,"artwork":null,"metadataVersion":null,)"
        R"("chosenRevision":false,"currentTarget":false})"));

    // Thirteen elements reach as far as `favorite`, the last place without a default, and the six
    // after it are filled in. The publisher inside is given as an array as well, and -1 shows that
    // the revision version is signed.
    auto positional = json::read_text<CloudImportSource>(
        R"(["o","O","personal","member","c","s","r",-1,["p","P"],null,["x"],["claude"],true])");
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->organization_role, OrganizationRole::Member);
    EXPECT_EQ(positional->cloud_revision_version, -1);
    EXPECT_EQ(positional->publisher, (CloudImportPublisher{"p", "P"}));
    EXPECT_TRUE(positional->tags.empty());
    EXPECT_FALSE(positional->current_target);
}

TEST(ReaderErrors, PlanOperationPartsFromText) {
    // `kind` is a plain string here, not a fixed set of variants: "socket" reads, and a number is
    // told that a string was expected.
    check_table(
        {
            {R"({"kind":"absent"})", "ok"},
            {R"({"kind":"socket","fingerprint":"x"})", "ok"},
            {R"({"fingerprint":"x"})", "missing field `kind` at line 1 column 19"},
            {R"({"kind":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
            {R"({"kind":"file","kind":"file"})", "duplicate field `kind` at line 1 column 21"},
            {R"("absent")",
             R"(invalid type: string "absent", expected struct PathPrecondition at line 1 column 8)"},
        },
        from_text<PathPrecondition>);
    // The tag may come after the fields that depend on it. An unknown tag is reported as soon as
    // it is read, at column 16. The other fields are judged once the object is complete: the bad
    // "7" ends at column 52, but the error carries 53, the closing brace. `pin` needs a revision
    // id, so the tag alone is not enough.
    check_table(
        {
            {R"({"kind":"release","revisionId":"r1"})", "ok"},
            {R"({"revisionId":"r1","kind":"pin"})", "ok"},
            {R"({"revisionId":"r1"})", "missing field `kind` at line 1 column 19"},
            {R"({"kind":"pinned"})",
             "unknown variant `pinned`, expected one of `pin`, `release`, `unchanged` at line 1 column 16"},
            {R"({"kind":"pin"})", "missing field `revisionId` at line 1 column 14"},
            {R"({"kind":"pin","revisionId":"r","revisionVersion":"7"})",
             R"(invalid type: string "7", expected i64 at line 1 column 53)"},
            {R"(["pin"])",
             "invalid type: sequence, expected internally tagged enum PinOutcome at line 1 column 7"},
        },
        from_text<PinOutcome>);
    // Both names may be absent, so the empty object reads. A name that is present still has to be
    // a string and may not be given twice.
    check_table(
        {
            {R"({})", "ok"},
            {R"({"installed":1})", "invalid type: integer `1`, expected a string at line 1 column 14"},
            {R"({"candidate":"a","candidate":"a"})", "duplicate field `candidate` at line 1 column 28"},
        },
        from_text<DeclaredNameChange>);
}

TEST(ReaderErrors, PlacementTargetsFromArgumentValues) {
    // The tag decides which fields count. An agent target ignores `projectId`, while a project
    // target fails without it. A numeric tag is told that a variant identifier was expected, not a
    // string.
    check_table(
        {
            {R"({"kind":"agent","agentId":"a","projectId":"p"})", "ok"},
            {R"({"kind":"project","agentId":"a"})", "missing field `projectId`"},
            {R"({"agentId":"a"})", "missing field `kind`"},
            {R"({"kind":1,"agentId":"a"})", "invalid type: integer `1`, expected variant identifier"},
            {R"({"kind":"team","agentId":"a"})", "unknown variant `team`, expected `agent` or `project`"},
        },
        from_value<PlacementTarget>);
    // The second element has its tag last and its ids in the other order, so fields must be
    // matched by name.
    auto targets = json::read_value<std::vector<PlacementTarget>>(
        *json::parse_value(R"([{"kind":"agent","agentId":"a","projectId":"p"},)"
                           R"({"agentId":"b","projectId":"p","kind":"project"}])"));
    ASSERT_TRUE(targets);
    // PlacementTargetProject takes the project id first and the agent id second, the reverse of
    // the JSON above. The first element's `projectId` leaves no trace.
    EXPECT_EQ(*targets,
              (std::vector<PlacementTarget>{PlacementTargetAgent{"a"}, PlacementTargetProject{"p", "b"}}));
}

TEST(ReaderErrors, ReviewRecords) {
    // The second row lacks `hash` as well as `localEdits`, yet the message names `localEdits`: a
    // missing hash counts as none.
    check_table(
        {
            {R"({"placementId":"p","agentId":"a","path":"/x","hash":null,"localEdits":false})", "ok"},
            {R"({"placementId":"p","agentId":"a","path":"/x"})",
             "missing field `localEdits` at line 1 column 45"},
            {R"({"placementId":"p","placementId":"q"})", "duplicate field `placementId` at line 1 column 32"},
        },
        from_text<UpdateDestination>);
    // The action is refused where it ends, at column 60, before the brace that closes the object
    // at 61.
    check_table(
        {
            {R"({"placementId":"p","agentId":"a","path":"/x","action":"keep"})",
             "unknown variant `keep`, expected one of `replace`, `recreate`, `keep_local_edits` at line 1 "
             "column 60"},
        },
        from_text<RestoreCopy>);
    // A target without copies has to say so with an empty list; leaving the key out is an error.
    check_table(
        {
            {R"({"cloudRevisionId":"r","copies":[]})", "ok"},
            {R"({"cloudRevisionId":"r"})", "missing field `copies` at line 1 column 23"},
        },
        from_text<CloudRestoreTarget>);
    // Update review details: a parsed value, extra keys beside the six.
    check_table(
        {
            {R"({"installedHash":"i","localHash":"l","destinations":[],"reviewToken":"t","installedHash":"j"})",
             "ok"},
            {R"({"installedHash":"i","localHash":"l","destinations":{}})",
             "invalid type: map, expected a sequence"},
            {R"({"installedHash":"i","destinations":[]})", "missing field `localHash`"},
        },
        from_value<LocalUpdateState>);
}

TEST(ReaderErrors, PlanOperationListFromStoredText) {
    // The required fields of a commit_import, 134 characters without braces or tag. `skillId` has
    // to stay first, because one row below cuts it off by length.
    const std::string commit =
        R"("skillId":"s","title":"T","publisherName":"P","contentHash":"h","stagedContent":"/st",)"
        R"("sourcePath":"/src","fileCount":1,"totalBytes":2)";
    // Puts another number in place of the file count. The 12 skips `"fileCount":` and lands on the
    // digit, and one character is replaced, so `commit` must keep a single-digit count.
    auto with_count = [&](const std::string& count) {
        std::string keys = commit;
        return keys.replace(keys.find("\"fileCount\":1") + 12, 1, count);
    };
    // Faults in the tag are reported where they are read, for instance a second `type` at column
    // 31. Faults in the other fields surface at the object's closing brace: the repeated `skillId`
    // gives 25 + 134 + 14 + 1 = 174, not the column behind the key. `commit.substr(14)` drops
    // `"skillId":"s",`, and the capitalised `SkillId` put in its place is an unknown key, so the
    // field counts as missing. Trailing text is reported at its first character.
    check_table(
        {
            {"[]", "ok"},
            {R"([{"type":"commit_import",)" + commit + "}]", "ok"},
            {R"(["commit_import"])",
             R"(invalid type: string "commit_import", expected internally tagged enum PlanOperation)"
             " at line 1 column 16"},
            {"[{" + commit + "}]", "missing field `type` at line 1 column 137"},
            {R"([{"type":"commit_import","type":"commit_import",)" + commit + "}]",
             "duplicate field `type` at line 1 column 31"},
            {R"([{"type":5}])", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
            {R"([{"type":"Commit_import"}])",
             "unknown variant `Commit_import`, expected one of `commit_import`, `place_skill`, "
             "`refresh_placement`, "
             "`commit_external_change`, `restore_revision`, `confirm_reviewed_update` at line 1 column 24"},
            {R"([{"type":"commit_import",)" + commit + R"(,"skillId":"s"}])",
             "duplicate field `skillId` at line 1 column 174"},
            {R"([{"type":"commit_import","SkillId":"s",)" + commit.substr(14) + "}]",
             "missing field `skillId` at line 1 column 160"},
            {R"([{"type":"commit_import",)" + commit + R"(,"provisionalIdentity":null}])",
             "invalid type: null, expected a boolean at line 1 column 187"},
            {R"([{"type":"commit_import",)" + with_count("-1") + "}]",
             "invalid value: integer `-1`, expected u64 at line 1 column 161"},
            {R"([{"type":"commit_import",)" + with_count("1.5") + "}]",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 162"},
            {R"([{"type":"place_skill","skillId":"s","agentId":"a","destination":"/d","mode":"Symlink"}])",
             "unknown variant `Symlink`, expected one of `unmanaged`, `symlink`, `managed_copy` at line 1 "
             "column 87"},
            {"[] x", "trailing characters at line 1 column 4"},
        },
        [](const std::string& text) { return outcome(read_plan_operations(text)); });
}

TEST(ReaderErrors, SettingsFile) {
    // Fields with a default may be absent but not null, while the bookmark accepts null. The
    // interval takes the whole u64 range, up to 18446744073709551615, because the reader sets no
    // limit of its own. Repeated map keys are reported right behind the second key, as repeated
    // fields are: the second "claude" ends at column 58.
    check_table(
        {
            {R"({"libraryRoot":"/l"})", "ok"},
            {R"({"libraryRoot":"/l","libraryBookmark":null,"unknown":{"a":1}})", "ok"},
            {R"({"agentFolders":{}})", "missing field `libraryRoot` at line 1 column 19"},
            {R"({"libraryRoot":"/l","autoUpdate":true,"autoUpdate":true})",
             "duplicate field `autoUpdate` at line 1 column 50"},
            {R"({"libraryRoot":"/l","foldersConfirmed":null})",
             "invalid type: null, expected a boolean at line 1 column 43"},
            {R"({"libraryRoot":"/l","agentFolders":null})",
             "invalid type: null, expected a map at line 1 column 39"},
            {R"({"libraryRoot":"/l","autoUpdateIntervalMinutes":-1})",
             "invalid value: integer `-1`, expected u64 at line 1 column 50"},
            {R"({"libraryRoot":"/l","autoUpdateIntervalMinutes":2.5})",
             "invalid type: floating point `2.5`, expected u64 at line 1 column 51"},
            {R"({"libraryRoot":"/l","projectFolders":{"p":{"bookmark":"b"}}})",
             "missing field `path` at line 1 column 58"},
            // A key given twice is an error inside the three maps too.
            {R"({"libraryRoot":"/l","agentFolders":{"claude":"/a","claude":"/b"}})",
             "duplicate field `claude` at line 1 column 58"},
            {R"({"libraryRoot":"/l","agentBookmarks":{"codex":"a","codex":"b"}})",
             "duplicate field `codex` at line 1 column 57"},
            {R"({"libraryRoot":"/l","projectFolders":{"p":{"path":"/p"},"p":{"path":"/q"}}})",
             "duplicate field `p` at line 1 column 59"},
            {R"({"libraryRoot":"/l","onboardingCompleted":null})",
             "invalid type: null, expected a boolean at line 1 column 46"},
            {R"({"libraryRoot":null})", "invalid type: null, expected a string at line 1 column 19"},
            {R"({"libraryRoot":"/l","autoUpdateIntervalMinutes":18446744073709551615})", "ok"},
            {R"({"libraryRoot":"/l","autoUpdateIntervalMinutes":"15"})",
             R"(invalid type: string "15", expected u64 at line 1 column 52)"},
            {R"({"libraryRoot":"/l"} {})", "trailing characters at line 1 column 22"},
        },
        [](const std::string& text) { return outcome(read_settings_text(text)); });
}

}  // namespace
}  // namespace quenmarrow::models
