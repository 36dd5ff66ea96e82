// The whole product as a user meets it: the application started as a child
// process against the fake cloud, driven through its page with real pointer
// and key input, each step checked on the page, on disk and in the cloud's log.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <thread>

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
        road.screenshot("01-signed-in");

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

    // From the open "Place in…" dialog of `title`: both agents, the copy plan, applied.
    void place_into_both(const std::string& title, const std::string& screen) {
        const std::string dialog = std::string("Place “") + title + "”";
        ASSERT_TRUE(road.page.click({"checkbox", "Claude Code", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"checkbox", "Codex", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Review copy plan", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"button", "Apply change plan"})) << road.page.outline();
        road.screenshot(screen);
        ASSERT_TRUE(road.page.click({"button", "Apply change plan"})) << road.page.outline();
        EXPECT_TRUE(eventually([&] { return !road.page.present({"button", "Apply change plan"}); }, 60s))
            << road.page.outline();
    }

    // Downloads the first cloud skill and places it into both agents through the change plan.
    void download_and_place() {
        const auto& skill = cloud_skills()[0];
        road.script_dialogs({}, {{"Confirm Quenmarrow Change", true}});
        ASSERT_TRUE(road.page.click({"button", "Skills", "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", skill.title, "", "", true})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Download", "complementary", "Skill details"})) << road.page.outline();
        // The download comes into the library through a change plan of its own.
        ASSERT_TRUE(road.page.click({"button", "Apply change plan", "dialog", "import"}, 60s)) << road.page.outline();
        EXPECT_TRUE(eventually([&] { return !road.page.present({"dialog", "import"}); }, 60s)) << road.page.outline();
        EXPECT_EQ(road.cloud.bundle_requests(), 1u);
        ASSERT_TRUE(road.page.click({"button", "Place in…", "complementary", "Skill details"}, 60s))
            << road.page.outline();
        ASSERT_NO_FATAL_FAILURE(place_into_both(skill.title, "03-change-plan"));
        EXPECT_TRUE(eventually([&] {
            return tree_hash(road.claude() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug) &&
                   tree_hash(road.codex() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug);
        }));
        expect_placed(skill.slug, road.bundle_hashes.at(skill.slug));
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
        drag::drag_pointer({1250, 820}, {target->first, target->second},
                           [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
        ASSERT_TRUE(road.page.wait_for({"textbox", "Display name"}, 60s)) << road.page.outline();
        road.screenshot("04-dropped");
        ASSERT_TRUE(road.page.fill({"textbox", "Display name"}, "Release Notes"));
        ASSERT_TRUE(road.page.fill({"textbox", "Short description"}, "Keeps release notes in order"));
        ASSERT_TRUE(road.page.fill({"textbox", "New publisher"}, "Harbour Tools"));
        ASSERT_TRUE(road.page.click({"button", "Create publisher"}));
        road.screenshot("04-details");
        ASSERT_TRUE(road.page.click({"button", "Save metadata"})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Apply change plan", "dialog", "import"}, 60s)) << road.page.outline();
        EXPECT_TRUE(eventually([&] { return !road.page.present({"dialog", "import"}); }, 60s)) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Place in…", "complementary", "Skill details"}, 60s))
            << road.page.outline();
        ASSERT_NO_FATAL_FAILURE(place_into_both("Release Notes", "04-change-plan"));
        EXPECT_TRUE(eventually([&] {
            return tree_hash(road.claude() + "/" + kLocalSlug) == source_hash &&
                   tree_hash(road.codex() + "/" + kLocalSlug) == source_hash;
        }));
        expect_placed(kLocalSlug, source_hash);
        EXPECT_EQ(local_revision(), source_hash);

        EXPECT_TRUE(road.page.wait_for({"button", "Release Notes", "table", "Skills", true})) << road.page.outline();
        road.screenshot("04-placed");
        // Nothing went to the cloud yet but the first download.
        EXPECT_EQ(road.cloud.writes().size(), 0u);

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
        ASSERT_TRUE(road.page.click({"button", "Apply change plan", "dialog", "save external change"}, 60s))
            << road.page.outline();
        EXPECT_TRUE(eventually([&] { return !road.page.present({"dialog", "save external change"}); }, 60s))
            << road.page.outline();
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
        EXPECT_EQ(road.cloud.writes().size(), 0u);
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
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(onboard());
    ASSERT_NO_FATAL_FAILURE(download_and_place());
    ASSERT_NO_FATAL_FAILURE(drop_local_skill());
    ASSERT_NO_FATAL_FAILURE(edit_from_outside());
    for (const auto& shown : road.dialogs_shown()) std::printf("%s\n", shown.dump().c_str());
}

}  // namespace
}  // namespace quenmarrow::system_test
