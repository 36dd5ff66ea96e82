// A cloud skill renamed in the catalog (new title, new slug) while its managed
// copy sits under the folder name it was placed with: every path that installs
// the newer revision applies it to that copy too, and the skill updates again.
#include <functional>
#include <memory>
#include <string>

#include "cloud/download/install_revision.h"
#include "cloud/sync/reviewed_update.h"
#include "cloud/sync/sync_pass.h"
#include "cloud/sync/update_commands.h"
#include "cloud/sync_service/automatic_install_fixture.h"

namespace quenmarrow::cloud::sync {
namespace {

using testing_support::AutomaticInstallFixture;
using testing_support::kSlug;
using testing_support::Published;
namespace fs = std::filesystem;

class RenamedSkillUpdate;

struct UpdatePath {
    const char* name;
    // Installs the offered revision by that path; answers the plan's status, the outcome, or the error text.
    std::function<std::string(RenamedSkillUpdate&)> update;
    const char* answer;
};

void PrintTo(const UpdatePath& path, std::ostream* out) { *out << path.name; }

class RenamedSkillUpdate : public AutomaticInstallFixture, public ::testing::WithParamInterface<UpdatePath> {
public:
    using ReviewDecisionFixture::open_update_review;
    using ReviewDecisionFixture::record;

    void SetUp() override {
        AutomaticInstallFixture::SetUp();
        if (HasFatalFailure()) return;
        // Neither the new slug nor the new title's slug is the copy's folder name.
        const auto placed_as = fs::path(copy).filename().string();
        ASSERT_NE(placed_as, kSlug);
        ASSERT_NE(placed_as, "renamed-title");
        renamed(r2, 6);
    }
    void renamed(const Published& current, int version) {
        offered = current;
        current_version = version;
        skills["org-a"].clear();
        add_skill("org-a", "s", "Renamed title", current, std::string(R"(,"slug":")") + kSlug + "\"");
    }
    // A prepared plan confirmed; otherwise its status or error.
    std::string confirmed(const Result<models::ChangePlan>& plan) {
        if (!plan) return plan.error().message();
        if (plan->status != models::ChangePlanStatus::Prepared) return std::string(json::enum_text(plan->status));
        auto done = service->confirm_plan(plan->id);
        return done ? std::string(json::enum_text(done->plan.status)) : done.error().message();
    }
    std::string apply_all() {
        return confirmed(
            apply_cloud_updates_with(auth(), sync, models::CloudUpdateSelectAll{}, catalog_http, *bundle_http));
    }
    std::vector<std::string> placements() { return rows("SELECT path || ' ' || status FROM placements"); }
    std::vector<std::string> failed_plans() { return rows("SELECT id FROM change_plans WHERE status = 'failed'"); }
    std::string apply_review(const std::string& id) {
        const auto shown = record(id);
        return confirmed(apply_update_review_with(auth(), sync, catalog_http, bundle_http, id,
                                                  {shown.review_token, shown.candidate.content_hash}));
    }

    Published offered;
    std::string declared = "s";  // the name SKILL.md declares once the offered revision is in
};

const UpdatePath kPaths[] = {
    {"automatic_install",
     [](RenamedSkillUpdate& f) {
         auto outcome = f.install(f.request_for(f.r2));
         return outcome ? std::string(json::enum_text(*outcome)) : outcome.error().message();
     },
     "applied"},
    {"background_pass",
     [](RenamedSkillUpdate& f) {
         const auto auth = f.auth();
         auto pass = auto_update_tick_with(&auth, &f.sync, f.catalog_http, *f.bundle_http);
         if (!pass) return pass.error().message();
         return std::string(*pass == AutoUpdateOutcome::Applied ? "applied" : "not applied");
     },
     "applied"},
    {"apply_cloud_updates", [](RenamedSkillUpdate& f) { return f.apply_all(); }, "completed"},
    {"apply_update_review", [](RenamedSkillUpdate& f) { return f.apply_review(f.open_update_review()); },
     "completed"},
    {"apply_update_review_of_a_naming_review",
     [](RenamedSkillUpdate& f) {
         f.declared = "s-declared";
         f.renamed(f.revision_of("two, renaming", f.declared), 6);
         auto outcome = f.install(f.request_for(f.offered));
         if (!outcome || *outcome != models::AutomaticInstallOutcome::NeedsReview) return std::string("no review");
         return f.apply_review(f.review_id("update_review"));
     },
     "completed"},
    {"install_cloud_revision",
     [](RenamedSkillUpdate& f) {
         auto plan = download::install_revision(f.auth(), f.sync, f.catalog_http, f.bundle_http,
                                                {"org-a", "s", f.r2.revision_id, f.r2.hash}, std::nullopt);
         return plan ? std::string(json::enum_text(plan->status)) : plan.error().message();
     },
     "completed"},
};

TEST_P(RenamedSkillUpdate, ReachesTheCopyUnderItsOldName) {
    EXPECT_EQ(GetParam().update(*this), GetParam().answer);
    expect_copies_at(offered.hash);
    EXPECT_EQ(sync.local_cloud_links().value().at(0).slug, kSlug);
    EXPECT_EQ(placements(), std::vector<std::string>{copy + " healthy"});
    EXPECT_EQ(failed_plans(), std::vector<std::string>{});

    // The next update goes through as well.
    const auto r3 = revision_of("three", declared);
    renamed(r3, 7);
    EXPECT_EQ(apply_all(), "completed");
    EXPECT_EQ(hash_of(library_copy()), r3.hash);
}

INSTANTIATE_TEST_SUITE_P(EachPath, RenamedSkillUpdate, ::testing::ValuesIn(kPaths),
                         [](const auto& path) { return std::string(path.param.name); });

}  // namespace
}  // namespace quenmarrow::cloud::sync
