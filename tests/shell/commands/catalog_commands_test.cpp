// The catalog, metadata and document commands through the real command path:
// validation answers as the page sees them, the events each edit pushes, and
// which cloud pushes a metadata save queues.
#include <gtest/gtest.h>

#include <string>

#include "commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using json = nlohmann::json;

// One answer covers every limit on publisher texts and skill metadata tested here. It names the
// field `metadata` rather than the offending input, and it is compared as text, so its key order
// counts too.
constexpr std::string_view kMetadataRejected =
    R"({"code":"VALIDATION","message":"Review the Quenmarrow metadata selection and try again.","field":"metadata","recoverable":true})";

class CatalogCommands : public CommandsFixture {
protected:
    // Serialises the arguments first, so each call passes through the same text decoding as one
    // from the page.
    std::string call(std::string_view name, const json& args) { return h.call(name, args.dump()); }

    // The smallest input these tests save: all lists empty, not a favourite and no notes. Tests
    // copy it and change one field, so a refusal can be traced to that field.
    json metadata_input(const std::string& skill_id, const std::string& publisher_id) {
        return {{"skillId", skill_id},
                {"displayName", "Alpha"},
                {"publisherId", publisher_id},
                {"packIds", json::array()},
                {"categories", json::array()},
                {"tags", json::array()},
                {"compatibleAgents", json::array()},
                {"favorite", false}};
    }
    // The command takes a single record argument under the key `input`, hence the extra level of
    // nesting.
    std::string save_metadata(const json& input) { return call("save_skill_metadata", {{"input", input}}); }
    // Saved straight through the service: no event, nothing queued.
    void store_metadata(const json& input) {
        // Uses the JSON reader for the record, so the baseline is built from the same input shape
        // as a save through the command. The ASSERT macros need a void function, and a failure
        // leaves this helper without ending the calling test.
        auto record = quenmarrow::json::read_value<models::SkillMetadataInput>(input);
        ASSERT_TRUE(record) << record.error().message();
        auto saved = h.service->save_skill_metadata(*record);
        ASSERT_TRUE(saved) << saved.error().message();
    }
};

TEST_F(CatalogCommands, PublisherTextsOutsideTheirLimitsAreRejectedAndPushNothing) {
    // The first name is blank once trimmed and the second is 121 characters long. The third input
    // has a valid name, so its 281-character description is what gets it refused; 280 characters
    // are accepted further down.
    const json refused[] = {
        {{"displayName", "   "}},
        {{"displayName", std::string(121, 'a')}},
        {{"displayName", "Acme"}, {"shortDescription", std::string(281, 'a')}},
    };
    for (const json& input : refused)
        EXPECT_EQ(call("save_publisher", {{"input", input}}), CommandHarness::error(kMetadataRejected))
            << input;
    EXPECT_EQ(events(), std::vector<std::string>{});
    // Publishers with an empty display name are left out of the count, so it says whether one of
    // the refused inputs was stored under a name.
    EXPECT_EQ(rows("SELECT count(*) FROM publishers WHERE display_name != ''").at(0), "0");

    // The name has surrounding spaces, which must be gone from the stored record, and the
    // description sits exactly at the accepted length.
    const std::string saved =
        call("save_publisher",
             {{"input", {{"displayName", " Acme "}, {"shortDescription", std::string(280, 'a')}}}});
    ASSERT_TRUE(value_of(saved).is_object()) << saved;
    EXPECT_EQ(value_of(saved)["displayName"], "Acme");
    EXPECT_EQ(events(), std::vector<std::string>{"inventory:metadata_changed"});
    // The answer keeps the record's own key order.
    EXPECT_EQ(saved.find(R"("value":{"id":)"), saved.find("\"value\""));
}

TEST_F(CatalogCommands, APackGetsAnIdAndSortOrderZeroAndABadIdTouchesNothing) {
    const std::string publisher_id = publisher();
    const std::string saved =
        call("save_pack", {{"input", {{"publisherId", publisher_id}, {"displayName", "Tools"}}}});
    const json pack = value_of(saved);
    ASSERT_TRUE(pack.is_object()) << saved;
    EXPECT_EQ(pack["sortOrder"], 0);
    // A UUID in text form has 36 characters, 32 hex digits and 4 hyphens. Its version digit is at
    // index 14, after 8 digits, a hyphen, 4 digits and another hyphen.
    EXPECT_EQ(pack["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(pack["id"].get<std::string>()[14], '4') << "a version 4 UUID";
    EXPECT_EQ(events(), std::vector<std::string>{"inventory:metadata_changed"});
    // The event carries the whole state, already including the new pack, so the page need not ask
    // again.
    EXPECT_EQ(json::parse(event_text(0))["state"]["packs"].size(), 1u);

    // Drops the event of the successful save, so the check after the refusal sees just what the
    // refusal pushed.
    forget_events();
    // An id supplied by the page is checked before anything is written. The name `Other` must not
    // appear in the table, neither as a new pack nor in place of `Tools`.
    EXPECT_EQ(call("save_pack",
                   {{"input", {{"id", "x"}, {"publisherId", publisher_id}, {"displayName", "Other"}}}}),
              mapped("Pack identifier is invalid"));
    EXPECT_EQ(new_events(), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT display_name FROM packs"), std::vector<std::string>{"Tools"});
}

TEST_F(CatalogCommands, ArtworkIsAManagedTokenOrNothing) {
    struct Case {
        std::string artwork;
        bool passes;
    };
    // Covers a URL, a path separator, and both sides of the length limit: 41 characters fail and
    // 40 pass. An empty text passes because it means no artwork.
    const Case cases[] = {{"https://a", false},
                          {"a/b", false},
                          {std::string(41, 'a'), false},
                          {"", true},
                          {std::string(40, 'a'), true}};
    for (const Case& c : cases) {
        const std::string answer =
            call("save_publisher", {{"input", {{"displayName", "Acme"}, {"artwork", c.artwork}}}});
        // A refused token is answered with its own sentence through mapped(), not with the general
        // metadata rejection that over-long texts get.
        if (c.passes)
            EXPECT_TRUE(value_of(answer).is_object()) << c.artwork << answer;
        else
            EXPECT_EQ(answer,
                      mapped("Artwork must be a Quenmarrow-managed token, not a URL or filesystem path"))
                << c.artwork;
    }
}

TEST_F(CatalogCommands, APackOrderNamesEachPackOfThePublisherOnce) {
    const std::string mine = publisher("Mine");
    const std::string theirs = publisher("Theirs");
    // Creates a pack through the command and returns its new id. If the save failed, the answer
    // would hold no id text and the conversion would throw, ending the test.
    auto pack = [&](const std::string& owner, const std::string& name) {
        return value_of(call("save_pack", {{"input", {{"publisherId", owner}, {"displayName", name}}}}))["id"]
            .get<std::string>();
    };
    const std::string a = pack(mine, "A"), b = pack(mine, "B"), foreign = pack(theirs, "C");
    forget_events();
    // Sorted by id rather than by sort order, so a partial reorder changes the text of a row and
    // not its position, and the comparison points at the pack that moved.
    const std::vector<std::string> orders = rows("SELECT id || ':' || sort_order FROM packs ORDER BY id");
    // Each list breaks the rule in one way: a repeated pack, a pack of another publisher, and one
    // left out. In the first, three entries cover just two packs, so comparing sets alone would
    // not catch it.
    for (const json& ids : {json{a, a, b}, json{a, b, foreign}, json{a}}) {
        EXPECT_EQ(call("reorder_packs", {{"input", {{"publisherId", mine}, {"packIds", ids}}}}),
                  mapped("Pack order must contain each publisher pack exactly once"))
            << ids;
        // Checked after every refusal, because a list rejected halfway through must not have
        // renumbered the packs before the bad entry.
        EXPECT_EQ(rows("SELECT id || ':' || sort_order FROM packs ORDER BY id"), orders);
    }
    EXPECT_EQ(new_events(), std::vector<std::string>{});

    const std::string empty = publisher("Empty");
    forget_events();
    // For a publisher without packs the empty list names each of them exactly once, so it is a
    // valid order. It succeeds and is announced like any other.
    const std::string answer =
        call("reorder_packs", {{"input", {{"publisherId", empty}, {"packIds", json::array()}}}});
    EXPECT_TRUE(value_of(answer).contains("reviewCount")) << answer;
    ASSERT_EQ(new_events(), std::vector<std::string>{"inventory:metadata_changed"});
    // The newest event's state must equal the command's own answer, so a page that uses either
    // ends up with the same data.
    EXPECT_EQ(json::parse(h.sink->texts().back().second)["state"], value_of(answer));
}

TEST_F(CatalogCommands, SkillMetadataListsAndNotesAreChecked) {
    const std::string skill = import_skill("alpha");
    const std::string publisher_id = publisher();
    forget_events();
    json many = metadata_input(skill, publisher_id);
    many["tags"] = json::array();
    // Produces `t0` to `t50`, which is 51 distinct tags; no tag is too long or repeated, so the
    // count alone is at fault.
    for (int i = 0; i < 51; ++i) many["tags"].push_back("t" + std::to_string(i));
    json long_tag = metadata_input(skill, publisher_id);
    // A single tag of 81 characters, so the length of one entry is tested apart from the number of
    // entries.
    long_tag["tags"] = {std::string(81, 't')};
    json bell = metadata_input(skill, publisher_id);
    // A control character in the notes. The JSON dump escapes it, so the arguments still parse and
    // the refusal comes from the validation of the notes.
    bell["notes"] = "ring\x07";
    for (const json& input : {many, long_tag, bell})
        EXPECT_EQ(save_metadata(input), CommandHarness::error(kMetadataRejected)) << input["tags"].size();
    EXPECT_EQ(new_events(), std::vector<std::string>{});

    json notes = metadata_input(skill, publisher_id);
    // Tabs and line breaks are the control characters that notes may contain. The text also comes
    // back with its final line break, so notes are not trimmed as display names are.
    notes["notes"] = "one\ttwo\nthree\n";
    const std::string answer = save_metadata(notes);
    EXPECT_EQ(value_of(answer)["notes"], "one\ttwo\nthree\n") << answer;
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:metadata_changed", "reviews"}));
}

TEST_F(CatalogCommands, ALinkedSkillQueuesOnlyWhatChanged) {
    share_cloud();
    const std::string skill = import_skill("alpha");
    const std::string publisher_id = publisher();
    link(skill);
    // The same input is stored first and then saved again through the command, so the first save
    // below compares equal. Without this baseline it would count as a change.
    const json input = metadata_input(skill, publisher_id);
    store_metadata(input);
    // Returns both queue lengths as one text, pending uploads first and favourites second: `0 1`
    // means that just a favourite is waiting.
    auto queued = [&] {
        return rows(
                   "SELECT (SELECT count(*) FROM cloud_outbox WHERE status = 'pending') || ' ' || "
                   "(SELECT count(*) FROM cloud_favorite_outbox)")
            .at(0);
    };

    forget_events();
    EXPECT_TRUE(value_of(save_metadata(input)).is_object());
    EXPECT_EQ(queued(), "0 0") << "nothing changed";
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:metadata_changed", "reviews"}));

    // Differs from the baseline in one field, and that field has a queue of its own, so the upload
    // queue must stay empty.
    json favorite = input;
    favorite["favorite"] = true;
    forget_events();
    EXPECT_EQ(value_of(save_metadata(favorite))["favorite"], true);
    EXPECT_EQ(queued(), "0 1") << "only the favourite";
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:metadata_changed", "reviews"}));

    // Copied from `input`, not from `favorite`, so this save sets the tag and also turns the
    // favourite back off. Both queues are therefore affected.
    json both = input;
    both["tags"] = {"pdf"};
    forget_events();
    EXPECT_TRUE(value_of(save_metadata(both)).is_object());
    EXPECT_EQ(queued(), "1 1");
    // The favourite queue still has one row after two changes, and it holds the latest value, 0.
    // The earlier 1 was replaced rather than followed by a second row.
    EXPECT_EQ(rows("SELECT favorite FROM cloud_favorite_outbox"), std::vector<std::string>{"0"})
        << "the saved value is pushed";
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:metadata_changed", "reviews"}));
    // Three saves ran but the first queued nothing, so two passes are expected.
    EXPECT_EQ(passes(), 2) << "one pass for each save that queued something";
}

TEST_F(CatalogCommands, MatchingADiscoveryPushesTheStateAndTheReviews) {
    const std::string target = import_skill("alpha");
    store_metadata(metadata_input(target, publisher()));
    // A skill folder written straight into the agent's directory is unknown to the library until
    // the scan finds it.
    testing::make_dirs(agent + "/found");
    testing::write_file(agent + "/found/SKILL.md", "---\nname: found\n---\nFound\n");
    ASSERT_TRUE(h.service->scan_inventory());
    // A discovered skill has no revision yet, and that is how it is told apart from the imported
    // one.
    const auto discovered = rows("SELECT id FROM skills WHERE current_revision_hash IS NULL");
    ASSERT_EQ(discovered.size(), 1u);
    forget_events();

    const std::string answer = call(
        "match_skill_metadata", {{"input", {{"sourceSkillId", discovered[0]}, {"targetSkillId", target}}}});
    ASSERT_TRUE(value_of(answer).contains("skills")) << answer;
    EXPECT_EQ(new_events(), (std::vector<std::string>{"inventory:metadata_changed", "reviews"}));
    EXPECT_EQ(json::parse(event_text(0))["state"], value_of(answer));
    // Matching folds the discovered entry into the target: two skills before, one after.
    EXPECT_EQ(rows("SELECT count(*) FROM skills"), std::vector<std::string>{"1"});
}

TEST_F(CatalogCommands, DocumentsAreReadFromTheRevisionAndAnOversizedEntrypointFallsBack) {
    const std::string skill = import_skill("alpha", "Alpha body\n");
    forget_events();
    // A null `contentHash` reads as an absent optional and selects the current revision. The hash
    // in the answer is compared with the database below to confirm which one was read.
    const json current =
        value_of(call("read_skill_document", {{"skillId", skill}, {"contentHash", nullptr}}));
    EXPECT_EQ(current["source"], "revision");
    EXPECT_EQ(current["isCurrent"], true);
    EXPECT_EQ(current["contentHash"], rows("SELECT current_revision_hash FROM skills").at(0));
    EXPECT_EQ(current["entrypoint"]["status"], "ready");

    // At 2 MiB the body is well over the 1 MiB preview limit quoted in the message below.
    const std::string big_body(2 * 1024 * 1024, 'x');
    const std::string lone = import_skill("lone", big_body);
    // This skill has no other document to fall back on, so the answer keeps the path `SKILL.md`
    // with an empty text and zero length, and the entrypoint says why.
    const json lone_document = value_of(call("read_skill_document", {{"skillId", lone}}));
    EXPECT_EQ(
        lone_document["entrypoint"],
        json::parse(R"({"status":"unreadable","message":"SKILL.md is too large to preview (limit: 1 MiB).",)"
                    R"("reason":"too-large"})"));
    EXPECT_EQ(lone_document["path"], "SKILL.md");
    EXPECT_EQ(lone_document["markdown"], "");
    EXPECT_EQ(lone_document["byteLength"], 0);

    // Here the oversized `SKILL.md` has two neighbours: a Markdown guide that can be shown
    // instead, and a script that cannot.
    const std::string source = h.library + "/Incoming/big";
    testing::make_dirs(source + "/docs");
    testing::make_dirs(source + "/bin");
    testing::write_file(source + "/SKILL.md", "---\nname: big\n---\n" + big_body);
    testing::write_file(source + "/docs/guide.md", "# Guide\n");
    testing::write_file(source + "/bin/run.sh", "#!/bin/sh\n");
    auto plan = h.service->prepare_local_import(source);
    ASSERT_TRUE(plan) << plan.error().message();
    // The plan already carries the new skill's id before it is confirmed. std::get throws if the
    // first operation is not an import, which would end the test.
    const std::string big = std::get<models::CommitImport>(plan->operations[0]).skill_id;
    catalogue(big, "big");
    ASSERT_TRUE(h.service->confirm_plan(plan->id));
    const json shown = value_of(call("read_skill_document", {{"skillId", big}}));
    // The entrypoint still reports its own problem while the path and text come from the guide, so
    // the page can show a document and explain the fallback.
    EXPECT_EQ(shown["entrypoint"]["reason"], "too-large");
    EXPECT_EQ(shown["path"], "docs/guide.md");
    EXPECT_EQ(shown["markdown"], "# Guide\n");
    // The script exists in the skill but does not count as a document, so asking for its path gets
    // the same answer as a path that is not there.
    EXPECT_EQ(call("read_skill_document", {{"skillId", big}, {"path", "bin/run.sh"}}),
              mapped("Document not found in this skill"));
    EXPECT_EQ(new_events(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quenmarrow::shell
