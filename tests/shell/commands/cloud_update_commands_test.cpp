// The update check and apply commands through the real router against the
// HTTPS fake: the selection argument's forms, the events a check chooses from
// what it changed, the failures that still show the review list, and two
// commands at once sharing the application's one sign-in.
#include <gtest/gtest.h>

#include "cloud_commands_fixture.h"

namespace quenmarrow::shell {
namespace {

using testing::CommandHarness;
using testing::FakeCloud;
using Events = std::vector<std::string>;

// Each test publishes revisions to the fake catalog, installs one through the real install
// command, changes what the catalog offers, then calls check or apply. It judges the result by the
// envelope text, the pushed events and the rows in the library database. Calling forget_events
// just before the step under test matters, because new_events would otherwise also hold what the
// installation pushed. A review opened by one call decides the answer of the next, so the order of
// calls within a test is part of what it checks.
const std::string kInternal =
    R"({"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true})";
const std::string kNaming =
    R"({"code":"VALIDATION","message":"This skill's name changed in the cloud. Review the update in Review before taking it.","recoverable":true})";

class CloudUpdateCommands : public CloudCommandsFixture {
protected:
    // A revision of `skill_id` whose SKILL.md declares `name`, with a body of its own.
    Published revision(const std::string& skill_id, const std::string& name, const std::string& body) {
        // The folder is named after the skill id while the declared name goes into SKILL.md, so
        // the two can differ, which is what makes a renaming revision.
        const std::string folder = new_source(skill_id);
        testing::write_file(folder + "/SKILL.md", "---\nname: " + name + "\n---\n" + body + "\n");
        return served(skill_id, folder);
    }
    // `skill_id` installed from the catalog at `installed`; the catalog then offers `offered`.
    void installed_then_offered(const std::string& skill_id, const Published& installed,
                                const Published& offered) {
        set_revisions("org-a", skill_id, {{installed, skill_id, "org-a"}});
        // The catalog has to offer `installed` while it is being installed. Installing a revision
        // other than the current one pins the skill, as the pinned test shows, and a pin would
        // hold back the later update.
        replace_skill(skill_id, installed);
        // A failed ASSERT leaves only this helper, so the calling test goes on with the catalog
        // still offering `installed`.
        ASSERT_EQ(status_of(h.call("install_cloud_revision", install_args(skill_id, installed))),
                  "completed");
        replace_skill(skill_id, offered);
    }
    // The catalog entry of `skill_id` in org-a, offering `current`.
    void replace_skill(const std::string& skill_id, const Published& current, bool favorite = false) {
        auto& listed = skills["org-a"];
        // The old entry is found by its text, which works because dump() writes no spaces. The
        // closing quote in the pattern keeps "skill" from also matching an id such as "skill-2".
        std::erase_if(listed, [&](const std::string& entry) {
            return entry.find(R"("id":")" + skill_id + R"(")") != std::string::npos;
        });
        // The version is 3 whatever the revision, so two entries for one skill differ only in
        // revision id, content hash and favorite flag.
        listed.push_back(nlohmann::json{
            {"id", skill_id},
            {"title", "A title"},
            {"favorite", favorite},
            {"currentRevision", {{"id", current.revision_id}, {"version", 3}, {"contentHash", current.hash}}}}
                             .dump());
        serve();
    }
    std::string apply(const std::string& selection_json) {
        // The selection is pasted in as raw JSON, so a string must bring its own quotes: "all"
        // with its quotes gives {"cloudSkillIds":"all"}. This also lets a test send malformed
        // selections.
        return h.call("apply_cloud_updates", R"({"cloudSkillIds":)" + selection_json + "}");
    }
    std::vector<std::string> open_reviews(const std::string& kind) {
        // Each row becomes the reason, a space and the chosenRevision value, where SQLite reads a
        // JSON false as 0. If either key were absent, the whole joined text would be NULL.
        return rows(
            "SELECT json_extract(details_json, '$.reason') || ' ' || "
            "json_extract(details_json, '$.chosenRevision') FROM review_items WHERE kind = '" +
            kind + "' AND status = 'open'");
    }
};

TEST_F(CloudUpdateCommands, TheSelectionIsReadInEachOfItsForms) {
    installed_then_offered("skill", revision("skill", "skill", "one"), revision("skill", "skill", "two"));
    // The string, the integer 0 and an object whose only key is all with null select everything.
    // Near misses of each form are in the refused list below.
    for (const char* all : {R"("all")", "0", R"({"all":null})"}) {
        SCOPED_TRACE(all);
        forget_events();
        const std::string envelope = apply(all);
        EXPECT_EQ(status_of(envelope), "prepared") << envelope;
        EXPECT_EQ(value_of(envelope)["kind"], "cloud_update");
        EXPECT_EQ(value_of(envelope)["operations"].size(),
                  value_of(apply(R"(["skill"])"))["operations"].size());
        // Two applies ran since forget_events, the one under test and the one naming the skill for
        // comparison, which makes two events. Both were prepared from the same update, so
        // preparing it does not use it up.
        EXPECT_EQ(new_events(), (Events{"reviews", "reviews"}));
    }
    // Inside an array the word is an ordinary id and loses its special meaning. An unknown id is
    // no error; there is simply nothing to apply.
    EXPECT_EQ(status_of(apply(R"(["all"])")), "completed") << "one id that names no skill";

    const std::string refused =
        "invalid args `cloudSkillIds` for command `apply_cloud_updates`: data did not match any variant of "
        "untagged enum CloudUpdateSelection";
    const std::size_t requests = fake.requests().size();
    forget_events();
    // Case counts, 0.0 is not taken for 0, an extra key spoils the object, and one element that is
    // not a string refuses the whole list.
    for (const char* value : {"5", R"("some")", R"("All")", "null", "true", "0.0", "1", R"({"all":0})",
                              R"({"all":null,"x":1})", "{}", R"(["a",1])"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(apply(value), CommandHarness::rejected(refused));
    }
    // A missing key has its own message, whereas an explicit null is read as a selection and
    // refused like the other bad values.
    EXPECT_EQ(
        h.call("apply_cloud_updates", "{}"),
        CommandHarness::rejected("invalid args `cloudSkillIds` for command `apply_cloud_updates`: command "
                                 "apply_cloud_updates missing required key cloudSkillIds"));
    EXPECT_EQ(fake.requests().size(), requests) << "a refused argument reaches no body";
    EXPECT_EQ(new_events(), Events{});

    // The page never sends an empty list; its text maps to the table's fallback.
    EXPECT_EQ(apply("[]"), CommandHarness::error(kInternal));
    // The empty list passes the reading of the argument and fails in the command itself, so unlike
    // the refused forms it still pushes the reviews.
    EXPECT_EQ(new_events(), Events{"reviews"});
}

// A renaming revision waits in a naming review; naming the skill afterwards is refused with its own message.
TEST_F(CloudUpdateCommands, ASkillHeldForItsNewNameIsRefusedByName) {
    installed_then_offered("skill", revision("skill", "skill", "one"), revision("skill", "renamed", "two"));
    // This first call opens the review on which the two later calls depend. A different body alone
    // would have given "prepared", as in the test above; the changed name makes the difference.
    EXPECT_EQ(status_of(apply(R"("all")")), "needs_review");
    EXPECT_EQ(open_reviews("update_review"), std::vector<std::string>{"naming 0"});
    forget_events();
    EXPECT_EQ(apply(R"(["skill"])"), CommandHarness::error(kNaming));
    EXPECT_EQ(new_events(), Events{"reviews"});
    EXPECT_EQ(status_of(apply(R"("all")")), "completed") << "held for its name, so left out of all";
}

TEST_F(CloudUpdateCommands, ACheckAnnouncesOnlyWhatItChanged) {
    const auto current = revision("skill", "skill", "one");
    installed_then_offered("skill", current, current);

    forget_events();
    auto envelope = h.call("check_cloud_updates");
    auto summary = value_of(envelope);
    ASSERT_TRUE(summary.is_object()) << envelope;
    EXPECT_EQ(summary["updates"], nlohmann::json::array());
    EXPECT_EQ(summary["localChanges"], nlohmann::json::array());
    // The envelope is rebuilt around the time the command reported, so a further key or another
    // key order would fail here.
    EXPECT_EQ(envelope, CommandHarness::ok(R"({"checkedAt":")" + summary["checkedAt"].get<std::string>() +
                                           R"(","updates":[],"localChanges":[]})"));
    EXPECT_EQ(new_events(), Events{});
    // A check that finds nothing still writes its time to the link, and does so without an event.
    EXPECT_EQ(rows("SELECT last_synced_at FROM cloud_links"), std::vector<std::string>{summary["checkedAt"]});

    // The catalog's favourite flag alone changes metadata, not reviews.
    replace_skill("skill", current, true);
    forget_events();
    envelope = h.call("check_cloud_updates");
    EXPECT_EQ(value_of(envelope)["updates"], nlohmann::json::array()) << envelope;
    EXPECT_EQ(new_events(), Events{"inventory:metadata_changed"});
}

TEST_F(CloudUpdateCommands, APinnedUpdateIsListedAndItsReviewOpened) {
    const auto older = revision("skill", "skill", "one");
    const auto current = revision("skill", "skill", "two");
    set_revisions("org-a", "skill", {{older, "skill", "org-a"}, {current, "skill", "org-a"}});
    add_skill("org-a", "skill", "A title", current);
    // Choosing the older revision while the catalog offers a newer one is what pins the skill; the
    // next expectation confirms it.
    ASSERT_EQ(status_of(h.call("install_cloud_revision", install_args("skill", older))), "completed");
    EXPECT_EQ(rows("SELECT pinned_revision_id FROM cloud_links"),
              std::vector<std::string>{older.revision_id});

    forget_events();
    const auto envelope = h.call("check_cloud_updates");
    const auto updates = value_of(envelope)["updates"];
    ASSERT_EQ(updates.size(), 1u) << envelope;
    EXPECT_EQ(updates[0]["cloudSkillId"], "skill");
    EXPECT_EQ(updates[0]["fromHash"], older.hash);
    EXPECT_EQ(updates[0]["toHash"], current.hash);
    EXPECT_EQ(new_events(), (Events{"inventory:cloud_update_available", "reviews"}));
    EXPECT_EQ(open_reviews("update_review"), std::vector<std::string>{"pinned 0"});

    // Held, so "all" takes nothing and naming it is refused as pinned.
    EXPECT_EQ(status_of(apply(R"("all")")), "completed");
    EXPECT_EQ(
        apply(R"(["skill"])"),
        error_object("VALIDATION",
                     "This skill is pinned to the revision you chose. Review its update in Review before "
                     "taking it."));
}

TEST_F(CloudUpdateCommands, SignedOutIsRefusedAfterTheLibraryAndShowsTheReviews) {
    // Only the sign-in is taken away and the library stays chosen, so the sign-in error is the one
    // reported. With no library either command answers kLib, as the next test shows.
    store->refresh_token.reset();
    for (const auto& [command, args] : {std::pair<std::string, std::string>{"check_cloud_updates", "{}"},
                                        {"apply_cloud_updates", R"({"cloudSkillIds":"all"})"}}) {
        SCOPED_TRACE(command);
        forget_events();
        EXPECT_EQ(h.call(command, args), CommandHarness::error(kAuthRequired));
        EXPECT_EQ(new_events(), Events{"reviews"});
    }
    EXPECT_EQ(fake.catalog_requests(), 0u);
}

// Without a library nothing is asked of the cloud and nothing announced.
TEST(CloudUpdateCommandsWithoutLibrary, AreRefusedBeforeAnyRequest) {
    testing::FakeCatalog catalog;
    CommandHarness h;
    // CloudAuth is shared here so that the refusal can come only from the missing library.
    h.state->manage(std::make_shared<cloud::CloudAuth>(catalog.auth()));
    EXPECT_EQ(h.call("check_cloud_updates"), CommandHarness::error(kLib));
    EXPECT_EQ(h.call("apply_cloud_updates", R"({"cloudSkillIds":"all"})"), CommandHarness::error(kLib));
    EXPECT_TRUE(catalog.fake.requests().empty());
    EXPECT_TRUE(h.sink->events().empty());
}

// Both commands refresh the stale access token through the one shared sign-in: one token request.
TEST_F(CloudUpdateCommands, TwoCommandsAtOnceShareOneTokenRefresh) {
    // The token fetched during the installation is given a life of one second and so counts as
    // stale for both commands. The longer life set afterwards lets the refreshed token serve the
    // second command too.
    fake.set_expires_in(1);
    installed_then_offered("skill", revision("skill", "skill", "one"), revision("skill", "skill", "two"));
    fake.set_expires_in(3600);
    // The count is taken after the installation, which fetched a token of its own.
    const std::size_t tokens = fake.count(FakeCloud::kTokenPath);
    // Both commands are sent before either is waited for; waiting in between would run them one
    // after the other and not test the sharing.
    auto check = h.send("check_cloud_updates");
    auto applied = h.send("apply_cloud_updates", R"({"cloudSkillIds":"all"})");
    const auto checked = CommandHarness::wait(check);
    EXPECT_EQ(value_of(checked)["updates"].size(), 1u) << checked;
    EXPECT_EQ(status_of(CommandHarness::wait(applied)), "prepared");
    EXPECT_EQ(fake.count(FakeCloud::kTokenPath), tokens + 1);
}

}  // namespace
}  // namespace quenmarrow::shell
