// The download and the installation through the real library service and the
// fake cloud: a confirmed download is a stored revision with the catalog's tree
// hash, a plain install applies without a dialog, a hostile bundle leaves no
// staging behind, and a download cut off mid-way leaves an area that a fresh
// process neither imports nor discards beyond its record.
#include "cloud/download_service/library_download_service.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "cloud/download/install_revision.h"
#include "cloud/download/prepare_download.h"
#include "platform/sys/hooks.h"
#include "service/forced_placement.h"
#include "staging/staging_fixture.h"
#include "support/crash_harness.h"
#include "support/fake_catalog.h"

namespace quenmarrow::cloud::download {
namespace {

namespace fs = std::filesystem;
namespace hooks = platform::sys::hooks;
using models::ChangePlanStatus;
using platform::sys::Call;
using staging::token_of;
using staging::tree_tokens;
using testing::FakeCatalog;
using testing::Published;

constexpr int kEnded = 77;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A chosen library with its watchers stopped (the crash cases fork).
class LibraryDownload : public staging::StagingFixture, public FakeCatalog {
protected:
    // "skill" in org-a: SKILL.md, an executable script and a note.
    Published publish_skill() {
        const auto folder = new_source("skill");
        testing::make_dirs(folder + "/tools");
        testing::write_file(folder + "/SKILL.md", "---\nname: skill\n---\nBody\n");
        testing::write_file(folder + "/tools/run.sh", "echo run\n");
        fs::permissions(folder + "/tools/run.sh", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
        testing::write_file(folder + "/docs.md", "notes\n");
        auto published = served("skill", folder);
        add_skill("org-a", "skill", "A title", published);
        return published;
    }

    Result<models::ChangePlan> prepare(LibraryDownloadService& downloads) {
        return prepare_cloud_download_with(auth(), downloads, {"skill"}, catalog_http, bundle_http);
    }

    // The staging areas on disk (folders named by a UUID) and the recorded ones.
    std::set<fs::path> areas() const {
        std::set<fs::path> found;
        if (!fs::exists(root / "Staging")) return found;
        for (const auto& entry : fs::directory_iterator(root / "Staging"))
            if (staging::staging_name(entry.path())) found.insert(entry.path());
        return found;
    }
    bool any_area_row() { return !db().all_staging_manifests().value().empty(); }

    // A revision of "skill" in org-a, as the install command names it.
    Result<models::ChangePlan> install(const Published& revision,
                                       const std::optional<ForcedPlacement>& decision = std::nullopt) {
        return install_revision(auth(), downloads, catalog_http, bundle_http,
                                RevisionInstall{"org-a", "skill", revision.revision_id, revision.hash},
                                decision);
    }
    // "skill" installed at `first`; the catalog then offers a revision that declares another name.
    Published installed_then_renamed(Published& first) {
        first = publish("org-a", "skill");
        const auto renamed = content("skill", "renamed");
        skills["org-a"].clear();
        add_skill("org-a", "skill", "A title", renamed);
        set_revisions("org-a", "skill", {{first, "skill", "org-a"}, {renamed, "skill", "org-a"}});
        auto installed = install(first);
        EXPECT_TRUE(installed) << installed.error().message();
        return renamed;
    }

    LibraryDownloadService downloads{service};
};

TEST_F(LibraryDownload, AConfirmedDownloadIsTheCatalogsRevision) {
    const auto published = publish_skill();
    auto plan = prepare(downloads);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "import");
    ASSERT_EQ(plan->status, ChangePlanStatus::Prepared);
    auto confirmed = service->confirm_plan(plan->id);
    ASSERT_TRUE(confirmed) << confirmed.error().message();
    EXPECT_EQ(confirmed->plan.status, ChangePlanStatus::Completed);

    const fs::path content = root / "Revisions" / published.hash / "content";
    auto stored = fsops::hash_directory(content);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->content_hash, published.hash);
    EXPECT_EQ(mode_of(content / "tools/run.sh"), 0755u);
    EXPECT_EQ(mode_of(content / "SKILL.md"), 0644u);
    // The applied plan took its staging area with it.
    EXPECT_TRUE(areas().empty());
    EXPECT_FALSE(any_area_row());

    const auto links = service->local_cloud_links().value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].cloud_skill_id, "skill");
    EXPECT_EQ(links[0].downloaded_hash, published.hash);
}

// Nothing but install_revision confirms: the plan comes back applied.
TEST_F(LibraryDownload, APlainInstallAppliesWithoutADialog) {
    const auto published = publish_skill();
    set_revisions("org-a", "skill", {{published, "skill", "org-a"}});
    const RevisionInstall job{"org-a", "skill", published.revision_id, published.hash};

    auto plan = install_revision(auth(), downloads, catalog_http, bundle_http, job, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "import");
    EXPECT_EQ(plan->status, ChangePlanStatus::Completed);
    auto state = service->app_state();
    ASSERT_TRUE(state) << state.error().message();
    ASSERT_EQ(state->skills.size(), 1u);
    EXPECT_TRUE(fs::exists(root / "Revisions" / published.hash / "content/SKILL.md"));
    EXPECT_EQ(fake.bundle_requests(), 1u);

    // The same revision again: the library holds it, so nothing is downloaded.
    auto again = install_revision(auth(), downloads, catalog_http, bundle_http, job, std::nullopt);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->status, ChangePlanStatus::Completed);
    EXPECT_TRUE(again->operations.empty());
    EXPECT_EQ(fake.bundle_requests(), 1u);
    EXPECT_TRUE(areas().empty());
    EXPECT_FALSE(any_area_row());
}

// Two revisions with the same content: taking the older one pins it, taking
// the current one then clears the pin without a download.
TEST_F(LibraryDownload, TheRevisionChoiceSetsAndClearsThePin) {
    const auto current = publish("org-a", "skill");
    const auto older = content("skill", "skill");
    ASSERT_EQ(older.hash, current.hash);
    set_revisions("org-a", "skill", {{older, "skill", "org-a"}, {current, "skill", "org-a"}});
    auto pinned = install(older);
    ASSERT_TRUE(pinned) << pinned.error().message();
    EXPECT_EQ(pinned->status, ChangePlanStatus::Completed);
    auto links = service->local_cloud_links().value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].pinned_revision_id, older.revision_id);

    auto unpinned = install(current);
    ASSERT_TRUE(unpinned) << unpinned.error().message();
    EXPECT_EQ(unpinned->status, ChangePlanStatus::Completed);
    EXPECT_TRUE(unpinned->operations.empty());
    links = service->local_cloud_links().value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].pinned_revision_id, std::nullopt);
    EXPECT_EQ(fake.bundle_requests(), 1u);
}

// A new revision that declares another name is held back as a naming review;
// its download does not stay in Staging.
TEST_F(LibraryDownload, ARenamingInstallOpensANamingReview) {
    Published first;
    const auto renamed = installed_then_renamed(first);
    auto paused = install(renamed);
    ASSERT_TRUE(paused) << paused.error().message();
    EXPECT_EQ(paused->status, ChangePlanStatus::NeedsReview);
    EXPECT_TRUE(paused->operations.empty());
    EXPECT_EQ(fake.bundle_requests(), 2u);
    const auto reviews = service->reviews().value();
    std::size_t naming = 0;
    for (const auto& review : reviews) {
        if (review.kind != "update_review") continue;
        ++naming;
        EXPECT_EQ(review.details.value("reason", std::string()), "naming");
    }
    EXPECT_EQ(naming, 1u);
    EXPECT_TRUE(areas().empty());
    EXPECT_FALSE(any_area_row());
    // The library still holds the first revision as the skill's current one.
    const auto links = service->local_cloud_links().value();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].current_revision_hash, first.hash);
}

// Taking the reviewed revision from Review: the decision is checked against the
// library, then the download becomes an unconfirmed update plan.
TEST_F(LibraryDownload, AReviewedDecisionPreparesAnUpdatePlan) {
    Published first;
    const auto renamed = installed_then_renamed(first);
    ASSERT_EQ(install(renamed)->status, ChangePlanStatus::NeedsReview);
    std::string review_id;
    const auto items = service->reviews().value();
    for (const auto& review : items)
        if (review.kind == "update_review") review_id = review.id;
    ASSERT_TRUE(service->ensure_review_token(review_id));
    auto record = service->update_review(review_id);
    ASSERT_TRUE(record) << record.error().message();
    ForcedPlacement decision;
    decision.state = record->state;
    decision.review_id = record->review_id;
    decision.review_token = record->review_token;

    auto stale = decision;
    stale.review_token = std::string(32, '0');
    auto refused =
        prepare_reviewed_revision_with(auth(), downloads, catalog_http, bundle_http,
                                       {"org-a", "skill", renamed.revision_id, renamed.hash}, stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), service::kReviewedCopyChanged);
    EXPECT_EQ(fake.bundle_requests(), 2u);

    auto plan =
        prepare_reviewed_revision_with(auth(), downloads, catalog_http, bundle_http,
                                       {"org-a", "skill", renamed.revision_id, renamed.hash}, decision);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->kind, "cloud_update");
    EXPECT_EQ(plan->status, ChangePlanStatus::Prepared);
    EXPECT_EQ(fake.bundle_requests(), 3u);
    // The plan holds the staged download until it is applied or cancelled.
    EXPECT_EQ(areas().size(), 1u);
    EXPECT_TRUE(any_area_row());
}

TEST_F(LibraryDownload, AHostileBundleLeavesNoStaging) {
    namespace bundle = testing::bundle;
    const auto skill_md = bundle::file_entry({"SKILL.md", "---\nname: skill\n---\n"});
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases{
        {"unsafe path", skill_md + bundle::file_entry({"../x", "x"}) + bundle::end_marker(),
         "Cloud skill download is not a safe skill bundle: a path is unsafe"},
        {"symlink", skill_md + bundle::entry(bundle::header("link", 0, '2'), "") + bundle::end_marker(),
         "Cloud skill download is not a safe skill bundle: the skill contains a symlink"},
        {"content other than announced", skill_md + bundle::file_entry({"x.md", "x"}) + bundle::end_marker(),
         "Cloud skill download failed verification: the content hash does not match"},
    };
    const auto published = publish_skill();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fake.set_bundle(published.revision_id, each.body, {published.hash});
        auto plan = prepare(downloads);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), each.error);
        EXPECT_TRUE(areas().empty());
        EXPECT_FALSE(any_area_row());
        EXPECT_EQ(leftover_reviews(), 0u);
    }
}

// A child that runs the preparation and is cut off, then a fresh process that
// looks at the library and discards the area the child left.
class InterruptedDownload : public LibraryDownload {
protected:
    // Forks the preparation; `cut` ends the child, answering how it ended.
    testing::ChildEnd prepare_in_child(const std::function<void()>& arm,
                                       const std::function<void(pid_t)>& cut) {
        fake.issue_refresh_token("refresh-start");
        const pid_t pid = ::fork();
        if (pid == 0) {
            hooks::ScopedHooks scoped;
            arm();
            auto plan = prepare(downloads);
            ::_exit(plan ? 0 : 1);
        }
        cut(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        fake.release_bundles();
        testing::ChildEnd end;
        end.killed = WIFSIGNALED(status);
        end.code = end.killed ? WTERMSIG(status) : WEXITSTATUS(status);
        return end;
    }

    // The area the child made, with its record as it stands.
    fs::path the_new_area(const std::set<fs::path>& before) {
        std::optional<fs::path> made;
        for (const auto& area : areas())
            if (!before.contains(area)) made = area;
        EXPECT_TRUE(made);
        return made.value_or(fs::path());
    }

    // A fresh process finds nothing imported and discards the area; the parent
    // then checks that exactly the recorded entries went and the rest was reported once.
    void fresh_process_discards(const fs::path& area) {
        const auto rows = manifest(area);
        ASSERT_TRUE(rows);
        std::map<std::string, std::string> recorded;
        for (const auto& row : *rows) recorded[row.path] = row.identity;
        auto present = tree_tokens(area);
        present[""] = token_of(area);
        const auto reviews = leftover_reviews();

        const auto end = testing::run_in_child([&] {
            auto fresh = service::QuenmarrowService::create(settings_path, manager);
            auto state = fresh->app_state();
            if (!state) return 2;
            if (!state->skills.empty()) return 3;
            auto links = fresh->local_cloud_links();
            if (!links || !links->empty()) return 4;
            if (fs::exists(root / "Revisions") && !fs::is_empty(root / "Revisions")) return 5;
            fresh->discard_staging(area);
            return 0;
        });
        ASSERT_FALSE(end.killed) << end.describe();
        ASSERT_EQ(end.code, 0) << "a fresh process found the download imported (" << end.describe() << ")";

        // Recorded files with their identities went; nothing unrecorded was touched.
        bool unrecorded = false;
        for (const auto& [relative, identity] : present) {
            const bool listed = recorded.contains(relative) && recorded[relative] == identity;
            if (!listed) {
                unrecorded = true;
                EXPECT_EQ(token_of(area / relative), identity) << relative;
            } else if (!relative.empty() && fs::is_regular_file(fs::symlink_status(area / relative))) {
                ADD_FAILURE() << "recorded file left: " << relative;
            }
        }
        ASSERT_TRUE(unrecorded) << "the cut left nothing unrecorded to report";
        EXPECT_TRUE(fs::exists(area));
        EXPECT_EQ(leftover_reviews(), reviews + 1);
        // Reported once: another discard adds no second report.
        service->discard_staging(area);
        EXPECT_EQ(leftover_reviews(), reviews + 1);
    }
};

TEST_F(InterruptedDownload, AChildKilledWhileTheBodyStalls) {
    publish_skill();
    testing::BundleKnobs knobs;
    knobs.stall = 1;
    fake.set_bundle_knobs(knobs);
    const auto before = areas();
    const auto end =
        prepare_in_child([] {},
                         [&](pid_t pid) {
                             const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                             while (fake.bundle_requests() == 0 && std::chrono::steady_clock::now() < limit)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                             ::kill(pid, SIGKILL);
                         });
    ASSERT_TRUE(end.killed_by_sigkill()) << end.describe();
    ASSERT_EQ(fake.bundle_requests(), 1u);
    const auto area = the_new_area(before);
    ASSERT_FALSE(area.empty());
    fresh_process_discards(area);
}

TEST_F(InterruptedDownload, AChildEndedAtItsHundredthCreatedFile) {
    const auto folder = new_source("skill");
    testing::write_file(folder + "/SKILL.md", "---\nname: skill\n---\n");
    for (int i = 0; i < 150; ++i) testing::write_file(folder + "/f" + std::to_string(1000 + i) + ".md", "x");
    const auto published = served("skill", folder);
    add_skill("org-a", "skill", "A title", published);
    const auto before = areas();
    const auto end = prepare_in_child(
        [] {
            hooks::exit_before_call({Call::openat, "/content/"}, 100, kEnded);
        },
        [](pid_t) {});
    ASSERT_FALSE(end.killed) << end.describe();
    ASSERT_EQ(end.code, kEnded) << end.describe();
    const auto area = the_new_area(before);
    ASSERT_FALSE(area.empty());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(area / "content"))
        if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 99u);
    fresh_process_discards(area);
}

}  // namespace
}  // namespace quenmarrow::cloud::download
