// The whole product as a user meets it: the application started as a child
// process against the fake cloud, driven through its page with real pointer
// and key input, each step checked on the page, on disk and in the cloud's log.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <functional>
#include <thread>

#include "cloud/keychain_secret_store.h"
#include "road.h"
#include "support/database_fixture.h"
#include "shell/window/test_drag.h"
#include "shell/window/test_pointer.h"

namespace quenmarrow::system_test {
namespace {

namespace pointer = shell::window::pointer;
namespace drag = shell::window::drag;

constexpr const char* kLocalSlug = "release-notes";

std::size_t logged(const testing::FakeCloud& cloud, const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& request : cloud.requests()) n += request.method == method && request.path == path;
    return n;
}

class SystemRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::printf("screenshots: %s/system-screens\n", QM_BINARY_DIR);
    }
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        if (!pointer::available()) GTEST_SKIP() << "the display has no test input";
    }

    // Both agent folders' copies of `slug`, each against `hash`.
    void expect_placed(const std::string& slug, const std::string& hash) {
        EXPECT_EQ(tree_hash(road.claude() + "/" + slug), hash) << "Claude Code's copy of " << slug;
        EXPECT_EQ(tree_hash(road.codex() + "/" + slug), hash) << "Codex's copy of " << slug;
    }

    // Runs one step of the road and prints how long it took.
    static void step(const char* name, const std::function<void()>& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        std::printf("step %s: %lld ms\n", name,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
    }

    // First start, sign-in, the cloud library.
    void sign_in() {
        ASSERT_TRUE(road.start()) << road.output();
        ASSERT_TRUE(road.page.wait_for({"heading", "Sign in to Quenmarrow"}, 60s)) << road.page.outline();
        road.screenshot("01-sign-in-card");
        ASSERT_TRUE(road.page.click({"button", "Sign in"})) << road.page.outline();
        ASSERT_TRUE(road.play_browser()) << road.output();
        for (const auto& skill : cloud_skills())
            EXPECT_TRUE(road.page.wait_for({"button", skill.title, "", "", true}, 60s))
                << skill.title << "\n" << road.page.outline();
        EXPECT_FALSE(road.page.present({"heading", "Sign in to Quenmarrow"}));
        road.screenshot("01-signed-in");
        // The Secret Service keeps the refresh token the fake issued.
        auto token = cloud::read_keychain_account(cloud::kRefreshTokenAccount);
        ASSERT_TRUE(token && *token) << "no refresh token in the Secret Service";
        EXPECT_TRUE(eventually([&] {
            auto kept = cloud::read_keychain_account(cloud::kRefreshTokenAccount);
            return kept && *kept && road.cloud.valid_refresh_tokens().contains(**kept);
        }));
        EXPECT_EQ(logged(road.cloud, "GET", testing::FakeCloud::kAuthorizePath), 1u);
        EXPECT_EQ(logged(road.cloud, "POST", testing::FakeCloud::kTokenPath), 1u);
        EXPECT_GE(logged(road.cloud, "GET", testing::FakeCloud::kOrganizationsPath), 1u);
        EXPECT_GE(logged(road.cloud, "GET", std::string("/v1/organizations/") + kTeam + "/skills"), 1u);
        // Nothing is placed before a library exists.
        EXPECT_TRUE(std::filesystem::is_empty(road.claude()));
        EXPECT_TRUE(std::filesystem::is_empty(road.codex()));
    }

    // The library and two agent folders through onboarding, then the scan.
    void onboard() {
        road.script_dialogs({road.library(), road.claude(), road.codex()}, json::object());
        ASSERT_TRUE(road.page.click({"button", "On this computer", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Choose library folder"})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Choose folder for Claude Code"}, 60s)) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"button", "Change folder for Claude Code"})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Choose folder for Codex"})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"button", "Change folder for Codex"})) << road.page.outline();
        road.screenshot("02-onboarding");
        ASSERT_TRUE(road.page.click({"button", "Confirm 2 agents & scan"})) << road.page.outline();
        EXPECT_TRUE(road.page.wait_for({"heading", "Nothing on this computer yet"}, 60s)) << road.page.outline();
        road.screenshot("02-scanned");

        EXPECT_TRUE(std::filesystem::is_directory(road.library())) << road.library();
        EXPECT_TRUE(std::filesystem::is_empty(road.claude()));
        EXPECT_TRUE(std::filesystem::is_empty(road.codex()));
        EXPECT_EQ(road.cloud.writes().size(), 0u);
    }

    // The selected skill's "Place in…" dialog.
    void open_placement(const std::string& title) {
        const Target agents{"checkbox", "Codex", "dialog", std::string("Place “") + title + "”"};
        ASSERT_TRUE(road.page.wait_for({"button", "Place in…", "complementary", "Skill details"}, 60s))
            << road.page.outline();
        ASSERT_TRUE(road.page.click_until({"button", "Place in…", "complementary", "Skill details"},
                                          [&] { return road.page.present(agents); }))
            << road.page.outline();
    }

    // Applies the open change-plan dialog of `kind`; true once it closed.
    bool apply_plan(const std::string& kind) {
        if (!road.page.wait_for({"button", "Apply change plan", "dialog", kind}, 60s)) return false;
        return road.page.click_until({"button", "Apply change plan", "dialog", kind},
                                     [&] { return !road.page.present({"dialog", kind}); }, 60s) ||
               eventually([&] { return !road.page.present({"dialog", kind}); }, 60s);
    }

    // From the open "Place in…" dialog of `title`: both agents, the copy plan, applied.
    void place_into_both(const std::string& title, const std::string& screen) {
        const std::string dialog = std::string("Place “") + title + "”";
        ASSERT_TRUE(road.page.wait_for({"checkbox", "Codex", "dialog", dialog})) << road.page.outline();
        // A copy already there is shown checked and cannot be chosen again.
        for (const char* agent : {"Claude Code", "Codex"})
            ASSERT_TRUE(road.page.check({"checkbox", agent, "dialog", dialog})) << agent << "\n" << road.page.outline();
        ASSERT_TRUE(road.page.click_until({"button", "Review copy plan", "dialog", dialog},
                                          [&] { return road.page.present({"dialog", "placement"}); }))
            << road.page.outline();
        road.screenshot(screen);
        ASSERT_TRUE(apply_plan("placement")) << road.page.outline();
    }

    // Downloads the first cloud skill into the library and opens its "Place in…" dialog.
    void download() {
        const auto& skill = cloud_skills()[0];
        road.script_dialogs({}, {{"Confirm Quenmarrow Change", true}});
        ASSERT_TRUE(road.page.click({"button", "Skills", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", skill.title, "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click_until({"button", "Download", "complementary", "Skill details"},
                                          [&] { return road.page.present({"dialog", "import"}); }, 60s))
            << road.page.outline();
        // The download comes into the library through a change plan of its own.
        ASSERT_TRUE(apply_plan("import")) << road.page.outline();
        EXPECT_EQ(road.cloud.bundle_requests(), 1u);
        ASSERT_NO_FATAL_FAILURE(open_placement(skill.title));
    }

    // Downloads the first cloud skill and places it into both agents through the change plan.
    void download_and_place() {
        const auto& skill = cloud_skills()[0];
        ASSERT_NO_FATAL_FAILURE(download());
        ASSERT_NO_FATAL_FAILURE(place_into_both(skill.title, "03-change-plan"));
        EXPECT_TRUE(eventually([&] {
            return tree_hash(road.claude() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug) &&
                   tree_hash(road.codex() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug);
        }));
        expect_placed(skill.slug, road.bundle_hashes.at(skill.slug));
        EXPECT_EQ(library_rows("SELECT COUNT(*) FROM placements"), std::vector<std::string>{"2"});
        EXPECT_TRUE(road.page.shows_text("Downloaded")) << road.page.text();
        road.screenshot("03-placed");
        EXPECT_EQ(road.dialogs_shown().back().value("title", ""), "Confirm Quenmarrow Change");
    }

    // A skill folder of the user's own, dropped on the window from another program.
    void drop_local_skill() {
        const std::string folder = road.incoming() + "/" + kLocalSlug;
        std::filesystem::create_directories(folder + "/scripts");
        std::ofstream(folder + "/SKILL.md") << "---\nname: " << kLocalSlug
                                            << "\ndescription: Keeps release notes in order.\n---\n# Notes\n\nSort them.\n";
        std::ofstream(folder + "/scripts/sort.sh") << "#!/bin/sh\nsort \"$1\"\n";
        auto target = road.page.locate({"main", "", "", "", true});
        ASSERT_TRUE(target) << road.page.outline();
        drag::DragSource source(1200, 780, "uris", {"file://" + folder});
        ASSERT_TRUE(source.ready());
        const auto source_hash = tree_hash(folder);
        ASSERT_FALSE(source_hash.empty());
        drag::drag_pointer({1250, 820}, {target->x, target->y},
                           [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
        ASSERT_TRUE(road.page.wait_for({"textbox", "Display name"}, 60s)) << road.page.outline();
        road.screenshot("04-dropped");
        ASSERT_TRUE(road.page.fill({"textbox", "Display name"}, "Release Notes"));
        ASSERT_TRUE(road.page.fill({"textbox", "Short description"}, "Keeps release notes in order"));
        ASSERT_TRUE(road.page.fill({"textbox", "New publisher"}, "Harbour Tools"));
        ASSERT_TRUE(road.page.click({"button", "Create publisher"}));
        road.screenshot("04-details");
        ASSERT_TRUE(road.page.click({"button", "Save metadata"})) << road.page.outline();
        ASSERT_TRUE(apply_plan("import")) << road.page.outline();
        ASSERT_NO_FATAL_FAILURE(open_placement("Release Notes"));
        ASSERT_NO_FATAL_FAILURE(place_into_both("Release Notes", "04-change-plan"));
        EXPECT_TRUE(eventually([&] {
            return tree_hash(road.claude() + "/" + kLocalSlug) == source_hash &&
                   tree_hash(road.codex() + "/" + kLocalSlug) == source_hash;
        }));
        expect_placed(kLocalSlug, source_hash);
        EXPECT_EQ(local_revision(), source_hash);

        EXPECT_TRUE(road.page.wait_for({"button", "Release Notes", "table", "Skills", true})) << road.page.outline();
        // Signed in, the imported skill goes to the user's own organization by itself.
        EXPECT_TRUE(eventually([&] {
            auto cloud = road.cloud.skill(kPersonal, kLocalSlug);
            return cloud && cloud->revisions.size() == 1 && cloud->revisions.back().content_hash == source_hash;
        }));
        road.screenshot("04-placed");


    }

    // A copy edited from outside; the review shows it and "Keep mine" makes it a revision everywhere.
    void edit_from_outside() {
        const std::string copy = road.claude() + "/" + kLocalSlug;
        std::ofstream(copy + "/SKILL.md", std::ios::app) << "\nAlso keep them short.\n";
        const auto edited = std::chrono::steady_clock::now();
        const auto edited_hash = tree_hash(copy);
        ASSERT_TRUE(road.page.wait_for({"button", "Review", "", "", true})) << road.page.outline();
        const auto shown = std::chrono::steady_clock::now() - edited;
        std::printf("the edit reached the page after %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()));
        EXPECT_LE(shown, 3s);
        ASSERT_TRUE(road.page.click({"button", "Review", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"heading", "Release Notes", "main", "Review"})) << road.page.outline();
        road.screenshot("05-review");
        ASSERT_TRUE(road.page.click({"button", "Save as revision", "main", "Review"})) << road.page.outline();
        ASSERT_TRUE(apply_plan("save external change")) << road.page.outline();
        // The other copy follows the edited one, and the library holds it as the current revision.
        EXPECT_TRUE(eventually([&] { return tree_hash(road.codex() + "/" + kLocalSlug) == edited_hash; }))
            << road.page.outline();
        expect_placed(kLocalSlug, edited_hash);
        EXPECT_EQ(local_revision(), edited_hash);
        EXPECT_EQ(library_rows("SELECT COUNT(*) FROM skill_revisions r JOIN placements p ON p.skill_id = r.skill_id "
                               "WHERE p.path = '" + copy + "'"),
                  std::vector<std::string>{"2"});
        EXPECT_TRUE(eventually([&] { return !road.page.present({"heading", "Release Notes", "main", "Review"}); }))
            << road.page.outline();
        road.screenshot("05-saved");
    }

    // The dropped skill's revisions went to the user's own organization as they were made, each
    // bundle before its details; the cloud library lists it and no upload banner is left.
    void published() {
        EXPECT_TRUE(eventually([&] {
            auto cloud = road.cloud.skill(kPersonal, kLocalSlug);
            return cloud && !cloud->revisions.empty() && cloud->revisions.back().content_hash == local_revision();
        })) << local_revision();
        auto cloud = road.cloud.skill(kPersonal, kLocalSlug);
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->revisions.size(), 2u);
        EXPECT_EQ(cloud->title, "Release Notes");
        EXPECT_EQ(cloud->publisher_name, "Harbour Tools");
        std::vector<std::string> writes;
        for (const auto& write : road.cloud.writes()) writes.push_back(write.method + " " + write.path);
        const std::string skill = testing::FakeCloud::skill_path(kPersonal, kLocalSlug);
        const std::string revision = "POST " + testing::FakeCloud::revisions_path(kPersonal, kLocalSlug);
        EXPECT_EQ(writes, (std::vector<std::string>{revision, "PATCH " + skill, revision, "PATCH " + skill}));
        ASSERT_TRUE(road.page.click({"button", "On this computer", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Release Notes", "table", "Skills", true})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"button", "Copy", "complementary", "Skill details"})) << road.page.outline();
        const auto shown = road.page.text();
        EXPECT_EQ(shown.find("Uploading to your cloud library"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Not uploaded"), std::string::npos) << shown;
        ASSERT_TRUE(road.page.click({"button", "Skills", "", "", true})) << road.page.outline();
        EXPECT_TRUE(road.page.wait_for({"button", "Release Notes", "table", "Skills", true})) << road.page.outline();
        road.screenshot("06-published");
    }

    // A newer revision of the downloaded skill, published elsewhere: a wake of the loop installs
    // it into both copies without a dialog. Switching automatic updates back on wakes the loop
    // at once; a refresh of the cloud library would not within a minute of the loop's last pass.
    void automatic_update() {
        const auto& skill = cloud_skills()[0];
        const auto dialogs = road.dialogs_shown().size();
        const auto bundles = road.cloud.bundle_requests();
        auto revision = road.cloud.add_revision(kTeam, skill.slug, cloud_bundle(skill, "\nNow with headings.\n"));
        ASSERT_TRUE(revision);
        ASSERT_TRUE(road.page.click({"button", "Settings", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Account", "dialog", "Settings"})) << road.page.outline();
        const Target automatic{"switch", "Keep downloaded skills up to date", "dialog", "Settings"};
        ASSERT_TRUE(road.page.click_until(automatic, [&] { return road.page.shows_text("Manual · updates wait", 5s); }))
            << road.page.text();
        road.screenshot("07-automatic-updates-off");
        ASSERT_TRUE(road.page.click_until(automatic, [&] { return road.page.shows_text("Automatic · every", 5s); }))
            << road.page.text();
        road.screenshot("07-automatic-updates-on");
        ASSERT_TRUE(road.page.click({"button", "Done", "dialog", "Settings"})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Skills", "", "", true})) << road.page.outline();
        EXPECT_TRUE(eventually(
            [&] {
                return tree_hash(road.claude() + "/" + skill.slug) == revision->content_hash &&
                       tree_hash(road.codex() + "/" + skill.slug) == revision->content_hash;
            },
            60s))
            << road.output();
        expect_placed(skill.slug, revision->content_hash);
        EXPECT_EQ(road.dialogs_shown().size(), dialogs) << "an automatic update asked for a dialog";
        EXPECT_EQ(road.cloud.bundle_requests(), bundles + 1);
        ASSERT_TRUE(road.page.click({"button", skill.title, "table", "Skills", true})) << road.page.outline();
        EXPECT_TRUE(road.page.shows_text(revision->content_hash.substr(0, 12))) << road.page.text();
        road.screenshot("07-updated");
    }

    // Runs a command through the page's own bridge, for a check; answers its envelope.
    json bridge(const std::string& command, const json& args) {
        auto answer = road.page.run(
            "return await window.webkit.messageHandlers.quenmarrow.postMessage({cmd: cmd, args: JSON.parse(args)});",
            {{"cmd", command}, {"args", args.dump()}});
        return answer ? *answer : json();
    }

    // Signing out: the sign-in card, the account's catalog cache closed, the refresh token
    // revoked and gone from the Secret Service.
    void sign_out() {
        const auto account = bridge("cloud_sync_account", json::object());
        ASSERT_EQ(account.value("ok", false), true) << account.dump();
        const std::string pool = account["value"].value("database", "");
        const json probe{{"db", pool}, {"query", "SELECT 1 AS one"}, {"values", json::array()}};
        const auto open = bridge("plugin:sql|select", probe);
        EXPECT_EQ(open.value("ok", false), true) << pool << " " << open.dump();
        auto token = cloud::read_keychain_account(cloud::kRefreshTokenAccount);
        ASSERT_TRUE(token && *token) << "no refresh token in the Secret Service while signed in";
        const std::string refresh = **token;

        ASSERT_TRUE(road.page.click({"button", "Robin Vale", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"menuitem", "Sign out"})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"heading", "Sign in to Quenmarrow"}, 60s)) << road.page.outline();
        road.screenshot("08-signed-out");
        const auto closed = bridge("plugin:sql|select", probe);
        EXPECT_EQ(closed.value("ok", true), false) << closed.dump();
        EXPECT_TRUE(eventually([&] {
            auto left = cloud::read_keychain_account(cloud::kRefreshTokenAccount);
            return left && !*left;
        })) << "the refresh token is still in the Secret Service";
        EXPECT_TRUE(eventually([&] {
            auto revoked = road.cloud.revoked();
            return std::find(revoked.begin(), revoked.end(), refresh) != revoked.end();
        }));
        EXPECT_FALSE(road.cloud.valid_refresh_tokens().contains(refresh));
    }

    // What is on disk and in the library after the road, as the two restarts must find it.
    struct Left {
        std::map<std::string, std::string> copies;  // path -> tree hash
        std::vector<std::string> placements, revisions, open_reviews;
        bool operator==(const Left&) const = default;
    };
    Left left_behind() {
        Left left;
        for (const auto& folder : {road.claude(), road.codex()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                left.copies[entry.path()] = tree_hash(entry.path());
        left.placements = library_rows("SELECT path, status FROM placements ORDER BY path");
        left.revisions = library_rows("SELECT skill_id, content_hash FROM skill_revisions ORDER BY 1, 2");
        left.open_reviews = library_rows("SELECT kind FROM review_items WHERE status = 'open'");
        return left;
    }

    // The menu's Quit, then a second start: signed out, everything as it was left.
    void restart() {
        const auto before = left_behind();
        EXPECT_EQ(before.copies.size(), 4u);
        EXPECT_EQ(before.placements.size(), 4u);
        EXPECT_EQ(before.open_reviews, std::vector<std::string>{});
        ASSERT_TRUE(road.quit()) << road.output();
        ASSERT_TRUE(road.start()) << road.output();
        ASSERT_TRUE(road.page.wait_for({"heading", "Sign in to Quenmarrow"}, 60s)) << road.page.outline();
        road.screenshot("09-restarted");
        const auto after = left_behind();
        EXPECT_EQ(after.copies, before.copies);
        EXPECT_EQ(after.placements, before.placements);
        EXPECT_EQ(after.revisions, before.revisions);
        EXPECT_EQ(after.open_reviews, before.open_reviews);
        EXPECT_EQ(logged(road.cloud, "POST", testing::FakeCloud::kTokenPath), 1u) << "the restart signed in again";
    }

    // The library's current revision of the dropped skill.
    std::string local_revision() {
        auto rows = library_rows("SELECT DISTINCT s.current_revision_hash FROM skills s JOIN placements p ON "
                                 "p.skill_id = s.id WHERE p.path LIKE '%/" + std::string(kLocalSlug) + "'");
        return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " revisions)";
    }

    std::vector<std::string> library_rows(const std::string& sql) {
        return testing::query_rows(road.library() + "/Library Data/quenmarrow.sqlite", sql);
    }

    Road road;
};

TEST_F(SystemRoad, FromSignInToUpload) {
    ASSERT_NO_FATAL_FAILURE(step("1 sign-in", [&] { sign_in(); }));
    ASSERT_NO_FATAL_FAILURE(step("2 onboarding", [&] { onboard(); }));
    ASSERT_NO_FATAL_FAILURE(step("3 download and placement", [&] { download_and_place(); }));
    ASSERT_NO_FATAL_FAILURE(step("4 dropped skill", [&] { drop_local_skill(); }));
    ASSERT_NO_FATAL_FAILURE(step("5 outside edit", [&] { edit_from_outside(); }));
    ASSERT_NO_FATAL_FAILURE(step("6 upload", [&] { published(); }));
    ASSERT_NO_FATAL_FAILURE(step("7 automatic update", [&] { automatic_update(); }));
    ASSERT_NO_FATAL_FAILURE(step("8 sign-out", [&] { sign_out(); }));
    ASSERT_NO_FATAL_FAILURE(step("9 quit and start again", [&] { restart(); }));
    // The only dialogs of the road: three folder picks and an accepted confirmation per plan.
    std::vector<std::string> shown;
    for (const auto& dialog : road.dialogs_shown())
        shown.push_back(dialog.value("kind", "") + ": " + dialog.value("title", "") + " -> " + dialog["answer"].dump());
    const std::string pick = "folder: Choose Agent Skills Folder -> ";
    const std::string confirm = "confirm: Confirm Quenmarrow Change -> true";
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "folder: Choose Quenmarrow Library Folder -> " + json(road.library()).dump(),
                         pick + json(road.claude()).dump(), pick + json(road.codex()).dump(),
                         confirm,  // the download's import
                         confirm,  // its placement
                         confirm,  // the dropped skill's import
                         confirm,  // its placement
                         confirm,  // the outside edit saved as a revision
                     }));
}

// The road up to step 3 with the process killed while the placement's confirmation runs,
// its transaction folder made; started again, recovery leaves each copy absent or whole,
// the page shows the library without an error, and the placement can be made again.
TEST_F(SystemRoad, AKillDuringAConfirmationIsRecoveredAndTheStepRepeated) {
    road.hold_at = "apply.placement_recorded";
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(onboard());
    const auto& skill = cloud_skills()[0];
    const auto& hash = road.bundle_hashes.at(skill.slug);
    ASSERT_NO_FATAL_FAILURE(download());
    const std::string dialog = std::string("Place “") + skill.title + "”";
    for (const char* agent : {"Claude Code", "Codex"})
        ASSERT_TRUE(road.page.check({"checkbox", agent, "dialog", dialog})) << road.page.outline();
    ASSERT_TRUE(road.page.click_until({"button", "Review copy plan", "dialog", dialog},
                                      [&] { return road.page.present({"dialog", "placement"}); }))
        << road.page.outline();
    ASSERT_TRUE(road.page.click({"button", "Apply change plan", "dialog", "placement"})) << road.page.outline();
    const auto in_flight = [&] {
        std::error_code error;
        return std::filesystem::is_directory(road.transactions(), error) &&
               !std::filesystem::is_empty(road.transactions(), error);
    };
    ASSERT_TRUE(eventually(in_flight, 60s)) << "no transaction folder appeared";
    road.screenshot("crash-03-confirming");
    road.kill();

    road.hold_at.clear();
    ASSERT_TRUE(road.start()) << road.output();
    // Still signed in: the library comes back, recovered, without an error banner.
    ASSERT_TRUE(road.page.click({"button", "On this computer", "", "", true}, 60s)) << road.page.outline();
    ASSERT_TRUE(road.page.wait_for({"button", skill.title, "table", "Skills", true}, 60s)) << road.page.outline();
    road.screenshot("crash-03-recovered");
    EXPECT_FALSE(road.page.present({"alert", ""})) << road.page.outline();
    const auto shown = road.page.text();
    EXPECT_EQ(shown.find("Library unavailable"), std::string::npos) << shown;
    EXPECT_FALSE(in_flight());
    for (const auto& copy : {road.claude() + "/" + skill.slug, road.codex() + "/" + skill.slug}) {
        const bool absent = !std::filesystem::exists(copy);
        EXPECT_TRUE(absent || tree_hash(copy) == hash) << copy << " is neither absent nor whole";
    }

    ASSERT_TRUE(road.page.click({"button", skill.title, "table", "Skills", true})) << road.page.outline();
    ASSERT_NO_FATAL_FAILURE(open_placement(skill.title));
    ASSERT_NO_FATAL_FAILURE(place_into_both(skill.title, "crash-03-change-plan"));
    EXPECT_TRUE(eventually([&] {
        return tree_hash(road.claude() + "/" + skill.slug) == hash && tree_hash(road.codex() + "/" + skill.slug) == hash;
    }));
    expect_placed(skill.slug, hash);
    road.screenshot("crash-03-placed");
}

}  // namespace
}  // namespace quenmarrow::system_test
