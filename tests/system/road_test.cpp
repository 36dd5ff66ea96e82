// The whole product as a user meets it: the application started as a child
// process against the fake cloud, driven through its page with real pointer
// and key input, each step checked on the page, on disk and in the cloud's log.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "road.h"
#include "shell/window/test_pointer.h"

namespace quenmarrow::system_test {
namespace {

namespace pointer = shell::window::pointer;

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
        const std::string dialog = std::string("Place “") + skill.title + "”";
        ASSERT_TRUE(road.page.click({"checkbox", "Claude Code", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"checkbox", "Codex", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.click({"button", "Review copy plan", "dialog", dialog})) << road.page.outline();
        ASSERT_TRUE(road.page.wait_for({"button", "Apply change plan"})) << road.page.outline();
        road.screenshot("03-change-plan");
        ASSERT_TRUE(road.page.click({"button", "Apply change plan"})) << road.page.outline();
        EXPECT_TRUE(eventually([&] { return !road.page.present({"button", "Apply change plan"}); }, 60s))
            << road.page.outline();
        EXPECT_TRUE(eventually([&] {
            return tree_hash(road.claude() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug) &&
                   tree_hash(road.codex() + "/" + skill.slug) == road.bundle_hashes.at(skill.slug);
        }));
        expect_placed(skill.slug, road.bundle_hashes.at(skill.slug));
        road.screenshot("03-placed");
        EXPECT_EQ(road.dialogs_shown().back().value("title", ""), "Confirm Quenmarrow Change");
    }

    Road road;
};

TEST_F(SystemRoad, FromSignInToUpload) {
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_NO_FATAL_FAILURE(onboard());
    ASSERT_NO_FATAL_FAILURE(download_and_place());
    std::printf("%s\n", road.page.outline().c_str());
    for (const auto& shown : road.dialogs_shown()) std::printf("%s\n", shown.dump().c_str());
}

}  // namespace
}  // namespace quenmarrow::system_test
