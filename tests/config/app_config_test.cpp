// The built-in configuration as the shell and the commands see it: identity,
// the one window, the policy line, updater and package values, the icon and the
// plugin permission gate.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "config/app_config.h"

namespace quenmarrow::config {
namespace {

// Compares the built-in configuration with literal values, so a value changed in the configuration
// has to be changed here as well. The tests move from plain fields to the base policy text, then
// to the policy one page gets, which is that text with script hashes of the embedded assets added,
// and last to the permission table and the check that answers for a key and a window. No test
// leaves state for another, so they can run alone or in any order.
TEST(ApplicationConfig, IdentityWindowPackageAndUpdater) {
    const ApplicationConfig& c = application_config();
    EXPECT_EQ(c.product_name, "Quenmarrow");
    EXPECT_EQ(c.version, "0.2.0");
    EXPECT_EQ(c.identifier, "com.quenmarrow.desktop");

    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.page, "index.html");
    EXPECT_EQ(c.window.title, "Quenmarrow");
    EXPECT_EQ(c.window.width, 1240);
    EXPECT_EQ(c.window.height, 760);
    EXPECT_EQ(c.window.min_width, 980);
    EXPECT_EQ(c.window.min_height, 620);

    EXPECT_EQ(c.package.name, "Quenmarrow");
    EXPECT_EQ(c.package.version, "0.2.0");
    EXPECT_EQ(c.package.authors, "Quenmarrow");
    EXPECT_EQ(c.package.description, "Quenmarrow local skill library");
    EXPECT_EQ(c.package.package_name, "quenmarrow-desktop");

    EXPECT_TRUE(c.updater.endpoints.empty());
    EXPECT_TRUE(c.updater.pubkey.empty());

    EXPECT_EQ(c.default_window_icon.width, 32);
    EXPECT_EQ(c.default_window_icon.height, 32);
    // 32 by 32 pixels at four bytes each give 4096. This is an ASSERT because the lines below
    // index into the buffer and would read past the end of a shorter one.
    ASSERT_EQ(c.default_window_icon.rgba.size(), 4096u);
    // Corners are transparent, the centre of the rounded square is opaque.
    EXPECT_EQ(c.default_window_icon.rgba[3], 0);
    // Row 16, column 4, then the fourth byte of that pixel, which is its alpha: (512 + 4) * 4 + 3
    // = 2067.
    EXPECT_EQ(c.default_window_icon.rgba[(16 * 32 + 4) * 4 + 3], 255);
}

TEST(ApplicationConfig, PolicyNamesOnlyOwnSchemeAndNoLoopback) {
    std::string_view policy = application_config().content_security_policy;
    // The trailing space is part of the value: page hashes are appended straight after it, so
    // without it the first hash would run into "quenmarrow:".
    EXPECT_EQ(policy,
              "default-src 'self' quenmarrow:; connect-src 'self'; img-src 'self' blob: data:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; base-uri 'none'; form-action 'none'; "
              "object-src 'none'; script-src 'self' quenmarrow: ");
    EXPECT_EQ(policy.find("127.0.0.1"), std::string_view::npos);
    EXPECT_EQ(policy.find("localhost"), std::string_view::npos);
}

TEST(ApplicationConfig, PagePolicyAppendsModuleThenInlineHashes) {
    // Puts one space between parts and none before the first, because the base policy already ends
    // with a space.
    auto joined = [](std::vector<std::string_view> parts) {
        std::string out;
        for (std::string_view part : parts) out += (out.empty() ? "" : " ") + std::string(part);
        return out;
    };
    auto modules = assets::script_module_hashes();
    auto inline_scripts = assets::inline_script_hashes("/index.html");
    ASSERT_FALSE(modules.empty());
    ASSERT_EQ(inline_scripts.size(), 2u);  // the route preload and the theme script

    // Whole strings are compared below, so the order counts: module hashes come first, then those
    // of the inline scripts.
    std::vector<std::string_view> page(modules.begin(), modules.end());
    page.insert(page.end(), inline_scripts.begin(), inline_scripts.end());
    const std::string base(application_config().content_security_policy);
    EXPECT_EQ(page_content_security_policy("/index.html"), base + joined(page));
    // A path that is not a page gets only the module hashes.
    EXPECT_EQ(page_content_security_policy("/quenmarrow-icon.svg"),
              base + joined({modules.begin(), modules.end()}));
}

TEST(PluginPermissions, TableHoldsTheGrantedKeysForMainOnly) {
    auto table = application_config().plugin_permissions;
    ASSERT_EQ(table.size(), 101u);
    std::set<std::string_view> keys;
    std::map<std::string_view, int> per_plugin;
    for (const PluginPermission& p : table) {
        EXPECT_TRUE(keys.insert(p.key).second) << "duplicate " << p.key;
        EXPECT_EQ(p.window_pattern, "main");
        ASSERT_TRUE(p.key.starts_with("plugin:"));
        // "plugin:" is 7 characters. For "plugin:sql|select" the bar is at 10, so 3 characters
        // from position 7 give "sql".
        per_plugin[p.key.substr(7, p.key.find('|') - 7)]++;
    }
    // The counts add up to the 101 entries asserted above. A permission added or removed needs
    // both numbers changed, and the map shows which plugin moved.
    const std::map<std::string_view, int> expected = {
        {"app", 8},   {"dialog", 3}, {"event", 4}, {"image", 5},    {"menu", 22},    {"path", 8},
        {"resources", 1}, {"sql", 2}, {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_plugin, expected);
}

TEST(PluginPermissions, GateAdmitsAndRefuses) {
    struct Case {
        std::string_view key;
        std::string_view window;
        bool permitted;
    };
    // Most refusals differ from a granted pair in one respect: a command that is not granted,
    // another window, a key with no command after the bar, or a key without its prefix. "mainx"
    // shows that a window name merely starting with "main" does not match.
    const Case cases[] = {
        {"plugin:sql|select", "main", true},
        {"plugin:sql|execute", "main", true},
        {"plugin:event|listen", "main", true},
        {"plugin:window|title", "main", true},
        {"plugin:sql|load", "main", false},
        {"plugin:sql|close", "main", false},
        {"plugin:window|set_title", "main", false},
        {"plugin:webview|set_webview_size", "main", false},
        {"plugin:sql|select", "other", false},
        {"plugin:sql|select", "mainx", false},
        {"plugin:sql|select", "", false},
        {"plugin:sql|", "main", false},
        {"sql|select", "main", false},
        {"get_app_state", "main", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_plugin_command_permitted(c.key, c.window), c.permitted) << c.key << " from " << c.window;
}

}  // namespace
}  // namespace quenmarrow::config
