// The built page in headless Chromium, served with the real policy header: the
// theme is on <html> before first paint, a tampered inline script is refused,
// and the page cannot reach any address on its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "asset_server.h"
#include "assets/embedded_assets.h"

namespace quenmarrow::testing {
namespace {

using nlohmann::json;

// Runs the checks script with node from PATH; argv only, no shell.
std::string run_page_checks(const std::string& origin) {
    const std::string script = std::string(QM_SOURCE_DIR) + "/tests/config/browser/page_checks.mjs";
    const std::string web = std::string(QM_SOURCE_DIR) + "/web";
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execlp("node", "node", script.c_str(), origin.c_str(), web.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

class PageInBrowser : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const assets::EmbeddedAsset* page = assets::find_asset("/index.html");
        ASSERT_NE(page, nullptr);
        std::string html = *assets::decompress_asset(*page);
        // The theme script's text changes; its hash in the policy does not.
        std::string tampered = html;
        std::size_t at = tampered.find("localStorage.getItem(\"theme\")");
        ASSERT_NE(at, std::string::npos);
        tampered.replace(at, 29, "localStorage.getItem(\"other\")");

        static AssetServer server;
        server.add_page("/tampered.html", tampered, "/index.html");
        ASSERT_TRUE(server.start());
        std::string output = run_page_checks(server.origin());
        ASSERT_FALSE(output.empty()) << "node page_checks.mjs failed (node, web/node_modules and chromium are "
                                        "installed by scripts/setup)";
        results_ = json::parse(output);
    }
    static json results_;
};
json PageInBrowser::results_;

TEST_F(PageInBrowser, ThemeIsSetBeforeFirstPaint) {
    struct Case {
        const char* name;
        const char* class_name;
        const char* color_scheme;
    };
    const Case cases[] = {
        {"nothingStoredDark", "dark", "dark"},  {"nothingStoredLight", "light", "light"},
        {"emptyStoredDark", "dark", "dark"},    {"systemStoredDark", "dark", "dark"},
        {"lightStoredDark", "light", "light"},  {"darkStoredLight", "dark", "dark"},
        {"unknownStored", "sepia", ""},         {"unreadableStorage", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json& r = results_.at(c.name);
        ASSERT_TRUE(r.at("firstPaint").is_object());
        EXPECT_EQ(r["firstPaint"]["className"], c.class_name);
        EXPECT_EQ(r["firstPaint"]["colorScheme"], c.color_scheme);
        EXPECT_EQ(r.at("violations"), json::array()) << r.dump();
        EXPECT_EQ(r.at("failed"), json::array()) << r.dump();
    }
}

TEST_F(PageInBrowser, TamperedInlineScriptIsRefused) {
    const json& r = results_.at("tamperedInlineScript");
    EXPECT_EQ(r["firstPaint"]["className"], "");  // the script never ran
    ASSERT_EQ(r.at("violations").size(), 1u) << r.dump();
    EXPECT_EQ(r["violations"][0]["directive"], "script-src-elem");
    EXPECT_EQ(r["violations"][0]["blocked"], "inline");
    // The hashed modules still load under the same policy.
    EXPECT_EQ(r.at("failed"), json::array()) << r.dump();
}

TEST_F(PageInBrowser, DirectFetchIsBlocked) {
    const json& r = results_.at("directFetch");
    EXPECT_EQ(r["fetched"], "refused");
    ASSERT_EQ(r.at("violations").size(), 1u) << r.dump();
    EXPECT_EQ(r["violations"][0]["directive"], "connect-src");
}

}  // namespace
}  // namespace quenmarrow::testing
