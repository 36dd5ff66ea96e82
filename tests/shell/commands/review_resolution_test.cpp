// Reviews of a placed copy close once their cause is gone and never before:
// through refresh_review for each kind, and through placing the skill again
// over an edited or a deleted copy, each with the one push that shows it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands_fixture.h"

namespace quenmarrow::shell {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The fixture imports one skill, places it into the agent folder and sets aside a duplicate of the
// fresh copy, so that a test can damage the copy and later restore the same contents. SetUp has to
// keep that order: placing needs the skill's id, and the duplicate needs the placed copy. The
// parameterised suite causes one kind of review, refreshes, restores and refreshes again, while
// the two single tests place the skill over the damage instead. Calling mark() right before the
// step under test limits pushed_lists() to what that step pushed.
class ReviewResolution : public CommandsFixture {
public:
    std::string skill;
    std::string copy;
    std::string saved = h.dir / "saved-copy";

    void SetUp() override {
        CommandsFixture::SetUp();
        share_cloud();
        skill = import_skill("alpha");
        copy = place();
        fs::copy(copy, saved, fs::copy_options::recursive);
    }
    // Places the skill into the agent folder through the commands; answers the copy's path.
    std::string place() {
        const json plan = value_of(h.call(
            "prepare_placement",
            json{{"skillId", skill}, {"targets", {{{"kind", "agent"}, {"agentId", "claude"}}}}}.dump()));
        // The yes has to be queued before confirm_change_plan is called, because the scripted
        // dialog answers during that call.
        h.dialogs->queue_confirm(true);
        const std::string answer = h.call("confirm_change_plan", json{{"planId", plan["id"]}}.dump());
        EXPECT_EQ(value_of(answer)["plan"]["status"], "completed") << answer;
        return plan["operations"][0]["destination"];
    }
    void edit() { testing::write_file(copy + "/SKILL.md", "---\nname: alpha\n---\nEdited\n"); }
    void remove_copy() { fs::remove_all(copy); }
    void put_back() {
        // The damaged copy is removed first because fs::copy without an overwrite option reports
        // an error on a file that already exists.
        fs::remove_all(copy);
        fs::copy(saved, copy, fs::copy_options::recursive);
    }
    std::vector<std::string> open_kinds() {
        return rows("SELECT kind FROM review_items WHERE status = 'open' ORDER BY kind");
    }
    std::string placement_id() { return rows("SELECT id FROM placements").at(0); }
    // The review lists pushed since forget_events.
    std::vector<json> pushed_lists() {
        std::vector<json> lists;
        const auto all = h.sink->events();
        for (std::size_t i = seen; i < all.size(); ++i)
            if (all[i].first == "review://changed") lists.push_back(all[i].second["items"]);
        return lists;
    }
    // The count is taken after forget_events, so seen is a valid start index into the sink's list
    // as it stands then.
    void mark() {
        forget_events();
        seen = h.sink->events().size();
    }
    std::size_t seen = 0;
};

struct Kind {
    const char* kind;
    void (ReviewResolution::*cause)();
    bool inserted;  // opened by the cloud code, not by the refresh: inserted here
};

class EachKind : public ReviewResolution, public ::testing::WithParamInterface<Kind> {};

TEST_P(EachKind, StaysOpenWhileItsCauseHoldsAndIsResolvedOnceItIsGone) {
    const auto& kind = GetParam();
    (this->*kind.cause)();
    if (kind.inserted)
        sql("INSERT INTO review_items (id, kind, skill_id, placement_id, details_json, status, created_at) VALUES "
            "('r-local', 'local_changes', '" +
            skill + "', '" + placement_id() + "', '{\"path\":\"" + copy +
            "\"}', 'open', '2026-01-01T00:00:00+00:00')");
    // For the kinds that the refresh opens itself, the second call is the first to meet an already
    // open review, which is where closing too early would show.
    h.call("refresh_review");
    h.call("refresh_review");
    const auto kinds = open_kinds();
    // The kind is looked up instead of comparing the whole list, since the same edit serves two
    // kinds and both may be open.
    EXPECT_NE(std::ranges::find(kinds, kind.kind), kinds.end()) << "cause still present: still open";

    put_back();
    mark();
    const json items = value_of(h.call("refresh_review"));
    EXPECT_EQ(open_kinds(), std::vector<std::string>{});
    EXPECT_EQ(items, json::array());
    // Exactly one push with an empty list is accepted; a second push, or a list that still names
    // an item, fails.
    EXPECT_EQ(pushed_lists(), std::vector<json>{json::array()});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachKind,
    ::testing::Values(Kind{"external_change", &ReviewResolution::edit, false},
                      Kind{"local_changes", &ReviewResolution::edit, true},
                      Kind{"broken_placement", &ReviewResolution::remove_copy, false}),
    [](const auto& each) { return std::string(each.param.kind); });

TEST_F(ReviewResolution, PlacingAgainOverAnEditedCopyResolvesItsReview) {
    edit();
    const json items = value_of(h.call("refresh_review"));
    ASSERT_EQ(items.size(), 1u) << items;
    ASSERT_EQ(items[0]["kind"], "external_change");
    mark();
    place();
    EXPECT_EQ(pushed_lists().size(), 1u);
    // Reviews of other kinds may remain in the pushed list, so the check excludes just the kind
    // whose cause is gone.
    for (const auto& list : pushed_lists())
        for (const auto& item : list) EXPECT_NE(item["kind"], "external_change") << item;
    // The row is kept and marked resolved, not deleted, so exactly one row must come back.
    EXPECT_EQ(rows("SELECT status FROM review_items WHERE kind = 'external_change'"),
              std::vector<std::string>{"resolved"});
    // The id and token were read before the second placing, so they belong to the review that has
    // just been resolved.
    const std::string token = items[0]["details"]["reviewToken"];
    const json saved_again = json::parse(h.call(
        "save_external_change", json{{"reviewId", items[0]["id"]}, {"reviewToken", token}}.dump()));
    EXPECT_NE(saved_again["error"]["code"], "PLAN_STALE") << "no review is left to be stale";
}

TEST_F(ReviewResolution, PlacingAgainWhereTheCopyWasDeletedResolvesItsReview) {
    remove_copy();
    const json items = value_of(h.call("refresh_review"));
    ASSERT_EQ(items.size(), 1u) << items;
    ASSERT_EQ(items[0]["kind"], "broken_placement");
    mark();
    place();
    EXPECT_EQ(pushed_lists(), std::vector<json>{json::array()});
    EXPECT_EQ(open_kinds(), std::vector<std::string>{});
    EXPECT_EQ(rows("SELECT status FROM placements"), std::vector<std::string>{"healthy"});
}

}  // namespace
}  // namespace quenmarrow::shell
