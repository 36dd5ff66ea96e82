// No text of the page names another platform: every embedded file of the
// built page is free of "Mac", "macOS" and "Keychain", except where a library
// tests the platform it runs on (an identifier the user never sees).
#include <gtest/gtest.h>

#include <sstream>

#include "assets/embedded_assets.h"
#include "support/platform_words.h"

namespace quenmarrow::assets {
namespace {

// Matches allowed because their surroundings show they are not shown text.
const std::vector<std::string> kNotShown = {
    "(/^Mac/i)",  // react-aria tests navigator.platform for its keyboard conventions
};

TEST(PlatformWording, NoPageTextNamesAnotherPlatform) {
    std::ostringstream found;
    std::size_t scripts = 0;
    for (const auto& asset : all_assets()) {
        // Fonts and images hold no text the page shows.
        const auto type = asset.content_type;
        if (!type.starts_with("text/") && type.find("javascript") == std::string_view::npos &&
            type.find("json") == std::string_view::npos && type.find("svg") == std::string_view::npos)
            continue;
        auto bytes = decompress_asset(asset);
        ASSERT_TRUE(bytes) << asset.path;
        if (asset.path.ends_with(".js")) ++scripts;
        for (const auto& match : testing::platform_words(*bytes)) {
            bool allowed = false;
            for (const auto& context : kNotShown) allowed = allowed || match.find(context) != std::string::npos;
            if (!allowed) found << asset.path << ": " << match << "\n";
        }
    }
    EXPECT_GT(scripts, 0u);
    EXPECT_EQ(found.str(), "");
}

}  // namespace
}  // namespace quenmarrow::assets
