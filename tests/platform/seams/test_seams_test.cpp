// The stand-ins a test build offers for the user (dialog answers, the browser,
// the page channel) are named by environment variables; a production build
// reads none of them, whatever the environment holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/dialogs/script_file_dialogs.h"
#include "platform/seams/test_variable.h"
#include "platform/url/handoff_launcher.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::seams {
namespace {

using nlohmann::json;

// Points all four variables at values of the test's own before each test. Both builds use this
// fixture, so the production test runs with the variables really set.
class TestSeams : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv(kDialogScriptVariable, (dir / "dialogs.json").c_str(), 1);
        ::setenv(kBrowserHandoffVariable, (dir / "browser.txt").c_str(), 1);
        ::setenv(kPageChannelVariable, (dir / "page.sock").c_str(), 1);
        ::setenv(kHoldAtPointVariable, "confirm.claimed", 1);
    }
    // The variables belong to the process, so they are removed for the tests that follow; values
    // from before SetUp are not brought back.
    void TearDown() override {
        for (const char* name : {kDialogScriptVariable, kBrowserHandoffVariable, kPageChannelVariable, kHoldAtPointVariable}) ::unsetenv(name);
    }
    testing::TempDir dir;
};

#ifdef QM_TEST_BUILD

TEST_F(TestSeams, ATestBuildReadsEachVariableWhenSetAndNotEmpty) {
    EXPECT_EQ(test_seam_variable(kPageChannelVariable), dir / "page.sock");
    ::setenv(kPageChannelVariable, "", 1);
    // A variable set to nothing reads the same as one that is not set.
    EXPECT_EQ(test_seam_variable(kPageChannelVariable), std::nullopt);
    ::unsetenv(kPageChannelVariable);
    EXPECT_EQ(test_seam_variable(kPageChannelVariable), std::nullopt);
}

TEST_F(TestSeams, ScriptedDialogsPickFoldersInTurnAndConfirmOnlyTitlesMappedToTrue) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a dialog reads it.
    std::ofstream(dir / "dialogs.json")
        << R"({"folders": ["/picked/one", "/picked/two"], "confirm": {"Yes please": true, "No thanks": false}})";
    auto dialogs = dialogs::script_file_dialogs_from_environment();
    ASSERT_NE(dialogs, nullptr);
    // The script has two folders, so the third pick finds none left. That is a successful call
    // with an empty choice, which is how a cancelled dialog looks.
    const std::optional<std::filesystem::path> picks[] = {"/picked/one", "/picked/two", std::nullopt};
    for (const auto& expected : picks) {
        auto picked = dialogs->pick_folder("Choose");
        ASSERT_TRUE(picked);
        EXPECT_EQ(*picked, expected);
    }
    EXPECT_TRUE(dialogs->confirm("Yes please", "m"));
    EXPECT_FALSE(dialogs->confirm("No thanks", "m"));
    // A title the script does not mention counts as refused.
    EXPECT_FALSE(dialogs->confirm("Never heard of", "m"));
    // A script rewritten later is read at the next dialog; an unreadable one answers "cancelled".
    std::ofstream(dir / "dialogs.json", std::ios::trunc) << R"({"folders": ["/picked/three"]})";
    // Three picks have been made by now, yet the new list is read from its first entry: the
    // position does not carry over to a rewritten script.
    EXPECT_EQ(dialogs->pick_folder("Again").value(), std::optional<std::filesystem::path>("/picked/three"));
    std::ofstream(dir / "dialogs.json", std::ios::trunc) << "{not json";
    EXPECT_EQ(dialogs->pick_folder("Broken").value(), std::nullopt);
    EXPECT_FALSE(dialogs->confirm("Yes please", "m"));

    std::ifstream log(dir / "dialogs.json.log");
    std::vector<json> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(json::parse(line));
    // Three picks and three confirmations, then two picks and one confirmation after the rewrites.
    // Dialogs answered from the broken script are logged too.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], (json{{"kind", "folder"}, {"title", "Choose"}, {"message", ""}, {"answer", "/picked/one"}}));
    // The cancelled third pick is logged with a null answer.
    EXPECT_EQ(lines[2]["answer"], nullptr);
    EXPECT_EQ(lines[3], (json{{"kind", "confirm"}, {"title", "Yes please"}, {"message", "m"}, {"answer", true}}));
    EXPECT_EQ(lines[4]["answer"], false);
}

TEST_F(TestSeams, TheHandoffLauncherAppendsEachAddressAsALine) {
    auto launch = url::handoff_launcher_from_environment();
    ASSERT_TRUE(launch);
    EXPECT_TRUE(launch("file:///tmp/a.html"));
    EXPECT_TRUE(launch("file:///tmp/b.html"));
    std::ifstream in(dir / "browser.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second address follows the first instead of replacing it, each ended by a newline.
    EXPECT_EQ(text, "file:///tmp/a.html\nfile:///tmp/b.html\n");
    ::setenv(kBrowserHandoffVariable, (dir / "missing/browser.txt").c_str(), 1);
    // The folder "missing" does not exist, so the file cannot be written. The launcher is still
    // made; the call reports the failure.
    EXPECT_FALSE(url::handoff_launcher_from_environment()("file:///tmp/c.html"));
}

#else

TEST_F(TestSeams, AProductionBuildIgnoresEveryVariable) {
    // A valid script is in place, so the null result below cannot come from a missing or broken
    // file.
    std::ofstream(dir / "dialogs.json") << R"({"folders": ["/picked/one"], "confirm": {"Yes": true}})";
    for (const char* name : {kDialogScriptVariable, kBrowserHandoffVariable, kPageChannelVariable, kHoldAtPointVariable})
        EXPECT_EQ(test_seam_variable(name), std::nullopt) << name;
    EXPECT_EQ(dialogs::script_file_dialogs_from_environment(), nullptr);
    // An empty function, which a caller can test before using it.
    EXPECT_FALSE(url::handoff_launcher_from_environment());
}

#endif

}  // namespace
}  // namespace quenmarrow::platform::seams
