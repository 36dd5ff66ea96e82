// Events: the drop handler's three outcomes, the inventory reasons and the
// review count.
#include <gtest/gtest.h>

#include "recording_sink.h"
#include "shell/drop_handler.h"
#include "shell/events.h"

namespace quenmarrow::shell {
namespace {

using nlohmann::json;

// Checks the events pushed by a drop and by the two emitters, both by name and by payload. The
// fake preparer takes the import service's place in the app state: it notes each path before
// deciding, fails for /bad and otherwise returns a fixed plan, so that the prepared payload can be
// compared whole. It has to be in the app state before the drop is handled.
class FakePreparer final : public LocalImportPreparer {
public:
    std::vector<std::filesystem::path> prepared;
    Result<models::ChangePlan> prepare_local_import(const std::filesystem::path& path) override {
        prepared.push_back(path);
        if (path == "/bad") return fail("Choose a Quenmarrow Library first");
        models::ChangePlan plan;
        plan.id = "plan-1";
        plan.kind = "import";
        plan.created_at = "2026-01-01T00:00:00+00:00";
        return plan;
    }
};

TEST(DropEvent, AnyCountButOneReportsTheGenericInternalError) {
    TestApp app;
    auto preparer = std::make_shared<FakePreparer>();
    // Registered under the interface type, since a lookup for LocalImportPreparer would not ask
    // for the fake's own type.
    app.state->manage<LocalImportPreparer>(preparer);
    // Two paths and none are the nearest counts on either side of the single one that is accepted.
    handle_drop_event(app.handle, {"/a", "/b"});
    handle_drop_event(app.handle, {});
    auto events = app.sink->texts();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& [name, payload] : events) {
        EXPECT_EQ(name, "import://failed");
        // The error keeps its text form: declared key order, no "field".
        EXPECT_EQ(payload, R"({"error":{"code":"INTERNAL","message":"The native operation could not be completed safely.","recoverable":true},"source":"drop"})");
    }
    // Nothing reached the preparer, so a drop of two paths is refused whole and not cut down to
    // its first.
    EXPECT_TRUE(preparer->prepared.empty());
}

TEST(DropEvent, OnePathIsPreparedOrReportsTheServiceFailure) {
    TestApp app;
    app.state->manage<LocalImportPreparer>(std::make_shared<FakePreparer>());
    handle_drop_event(app.handle, {"/good"});
    handle_drop_event(app.handle, {"/bad"});
    auto events = app.sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "import://prepared");
    // The raw text is compared, so key order counts. The status and the empty operations list were
    // not set by the fake; they come from the plan's defaults.
    EXPECT_EQ(app.sink->texts()[0].second,
              R"({"plan":{"id":"plan-1","kind":"import","status":"prepared","operations":[],"createdAt":"2026-01-01T00:00:00+00:00"},"source":"drop"})");
    EXPECT_EQ(events[1].first, "import://failed");
    EXPECT_EQ(events[1].second["error"]["code"], "LIBRARY_UNAVAILABLE");
    EXPECT_EQ(events[1].second["source"], "drop");
}

TEST(Emitters, InventoryReasonsAndReviewCount) {
    TestApp app;
    emit_inventory(app.handle, models::AppState::unconfigured(), models::InventoryChangeReason::FilesystemReconciled);
    emit_reviews(app.handle, {});
    // Default-built items are enough, because the test looks at nothing but their number. The
    // empty list above still has to push an event, with the count 0.
    emit_reviews(app.handle, {models::ReviewItem{}, models::ReviewItem{}});
    auto events = app.sink->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, "inventory://changed");
    EXPECT_TRUE(app.sink->texts()[0].second.starts_with(R"({"state":{"library":)"));
    EXPECT_EQ(events[0].second["reason"], "filesystem_reconciled");
    EXPECT_EQ(events[1].second["reviewCount"], 0);
    EXPECT_EQ(events[2].second["reviewCount"], 2);
}

}  // namespace
}  // namespace quenmarrow::shell
