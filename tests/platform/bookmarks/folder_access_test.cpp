// FolderAccessManager over the scripted provider: all-or-nothing activation,
// refreshed stale bookmarks, the unchanged-list shortcut, and the unsandboxed no-op.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "platform/bookmarks/folder_access.h"
#include "platform/bookmarks/record_bookmarks.h"
#include "support/scripted_bookmarks.h"
#include "support/temp_dir.h"

namespace quenmarrow::platform::bookmarks {
namespace {

using ScriptedProvider = testing::ScriptedProvider;

// Shortens the lists below: the scripted bookmark text for a folder path, where a "|stale" suffix
// makes it resolve as stale and "!x" makes it fail to resolve.
std::string text_of(const std::string& data) { return testing::scripted_bookmark_text(data); }

// The manager and the tests share one scripted provider, so a test drives the manager and then
// reads the effect from the provider: `held` lists the folders whose access is open, and
// `resolves` counts the resolutions made. Both folders exist on disk before a test body runs,
// because activation refuses a configured path that is missing.
class FolderAccessTest : public ::testing::Test {
protected:
    FolderAccessTest() {
        testing::make_dirs(dir / "lib");
        testing::make_dirs(dir / "agent");
    }
    testing::TempDir dir;
    // Must stay declared before `manager`: members are initialised in declaration order, and the
    // manager's initialiser copies this pointer.
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    FolderAccessManager manager{true, provider};
};

TEST_F(FolderAccessTest, StaleBookmarkComesBackRefreshedAndSameListResolvesNothing) {
    std::vector<FolderAuthorization> list = {
        FolderAuthorization::make("library", dir / "lib", text_of(dir / "lib")),
        FolderAuthorization::make("agent:claude", dir / "agent", text_of(dir / "agent|stale")),
    };
    // The answer maps an authorization's id to its replacement text and holds only the entries
    // that came back stale, so "library" is absent from it.
    auto refreshed = manager.activate(list);
    ASSERT_TRUE(refreshed) << refreshed.error().message();
    EXPECT_EQ(*refreshed, (std::map<std::string, std::string>{{"agent:claude", text_of(dir / "agent")}}));
    EXPECT_EQ(provider->held.size(), 2u);

    // The second call passes the same list, still with the stale text. An unchanged count shows
    // that the comparison is with the list as it was given, not with the refreshed texts, and the
    // answer is empty because nothing was resolved anew.
    int resolves = provider->resolves;
    auto again = manager.activate(list);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(provider->resolves, resolves);
    EXPECT_EQ(provider->held.size(), 2u);

    // An empty list is a valid activation that replaces the former one, and so releases every
    // folder held.
    ASSERT_TRUE(manager.activate({}));
    EXPECT_TRUE(provider->held.empty());
}

TEST_F(FolderAccessTest, FailedActivationReleasesOnlyWhatItStarted) {
    ASSERT_TRUE(manager.activate({FolderAuthorization::make("library", dir / "lib", text_of(dir / "lib"))}));
    // `held` is a multiset, so a folder started twice counts twice and a missing release cannot
    // hide behind an earlier hold.
    ASSERT_EQ(provider->held, (std::multiset<std::string>{dir / "lib"}));

    struct Case {
        std::string second_bookmark;
        std::filesystem::path second_path;
        std::string message;
    };
    // Each case spoils the second entry in one way while the first stays valid. Text that does not
    // decode and empty text give different messages. In the last three the bookmark resolves or
    // could resolve, but the configured folder is missing, the resolved folder is missing, or the
    // two are different folders.
    const Case cases[] = {
        {"not base64!", dir / "agent", "A stored security-scoped folder authorization is invalid"},
        {text_of(dir / "agent").substr(0, text_of(dir / "agent").size() - 1), dir / "agent",
         "A stored security-scoped folder authorization is invalid"},
        {"YWI", dir / "agent", "A stored security-scoped folder authorization is invalid"},
        {"YWJ=", dir / "agent", "A stored security-scoped folder authorization is invalid"},  // stray bits before "="
        {"", dir / "agent", "A stored security-scoped folder authorization has an invalid size"},
        {text_of("!x"), dir / "agent",
         "Could not restore security-scoped access to an authorized folder: the security-scoped bookmark could not "
         "be resolved"},
        {text_of(dir / "agent"), dir / "missing", "An authorized folder is unavailable; choose it again in Settings"},
        {text_of(dir / "gone"), dir / "agent", "A resolved security-scoped folder authorization is unavailable"},
        {text_of(dir / "lib"), dir / "agent", "A folder authorization no longer matches its configured path; choose it again"},
    };
    for (const auto& c : cases) {
        // "library" now points at the agent folder, so this list differs from the active one and
        // cannot take the unchanged-list shortcut.
        auto result = manager.activate({
            FolderAuthorization::make("library", dir / "agent", text_of(dir / "agent")),
            FolderAuthorization::make("agent:a", c.second_path, c.second_bookmark),
        });
        ASSERT_FALSE(result) << c.message;
        EXPECT_EQ(result.error().message(), c.message);
        // The earlier activation must survive a failure exactly. In the last case the bad bookmark
        // names "lib", which is already held: one entry must remain, where a leak would leave two
        // and releasing too much would leave none.
        EXPECT_EQ(provider->held, (std::multiset<std::string>{dir / "lib"})) << c.message;
    }
}

TEST_F(FolderAccessTest, OutsideTheSandboxNothingIsResolvedOrRecorded) {
    FolderAccessManager plain(false, provider);
    // The same malformed text fails in the sandboxed manager above; here it passes, since
    // bookmarks are not looked at.
    auto result = plain.activate({FolderAuthorization::make("library", dir / "lib", "not base64!")});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(provider->resolves, 0);
    auto selection = plain.bookmark_selection(dir / "lib");
    ASSERT_TRUE(selection);
    // Success with no bookmark inside: the outer check is for an error, this one for the absent
    // value.
    EXPECT_FALSE(*selection);
}

TEST(FolderAccessSandbox, PresentVariableOfAnyValueMeansSandboxed) {
    const char* saved = std::getenv("APP_SANDBOX_CONTAINER_ID");
    // Copied before the loop, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    const std::string kept = saved ? saved : "";
    const std::pair<const char*, bool> cases[] = {{nullptr, false}, {"", true}, {"com.quenmarrow.desktop", true}};
    // A null value stands for an unset variable, which keeps it distinct from one that is set but
    // empty; the latter still counts as sandboxed.
    for (const auto& [value, sandboxed] : cases) {
        if (value) {
            ::setenv("APP_SANDBOX_CONTAINER_ID", value, 1);
        } else {
            ::unsetenv("APP_SANDBOX_CONTAINER_ID");
        }
        EXPECT_EQ(FolderAccessManager::sandbox_from_environment(), sandboxed) << (value ? value : "(unset)");
        EXPECT_EQ(FolderAccessManager::from_environment().sandboxed(), sandboxed);
    }
    // `saved` is only tested for null here, never read, so a variable that was present but empty
    // is restored as present.
    if (saved) {
        ::setenv("APP_SANDBOX_CONTAINER_ID", kept.c_str(), 1);
    } else {
        ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    }
}

TEST_F(FolderAccessTest, BookmarkSelectionReportsTheProviderFailure) {
    testing::write_file(dir / "file", "x");
    auto result = manager.bookmark_selection(dir / "file");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Could not authorize the selected folder: the path is not a directory");
}

TEST(RecordBookmarks, ResolvesAndTurnsStaleWhenTheFolderIsReplaced) {
    testing::TempDir dir;
    testing::make_dirs(dir / "lib");
    RecordBookmarkProvider provider;
    // The trailing "/." checks that the recorded path is normalised: resolving gives back plain
    // "lib".
    auto data = provider.create_read_write_directory_bookmark(dir / "lib/.");
    ASSERT_TRUE(data);
    auto resolved = provider.resolve_security_scoped_bookmark(*data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, dir / "lib");
    EXPECT_FALSE(resolved->stale);

    testing::make_dirs(dir / "other");  // made first, so its inode cannot be the old one
    std::filesystem::remove(dir / "lib");
    std::filesystem::rename(dir / "other", dir / "lib");
    // The old record still resolves, since a folder exists at its path, but that folder has
    // another inode, so it is reported stale together with a fresh record.
    resolved = provider.resolve_security_scoped_bookmark(*data);
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->stale);
    ASSERT_TRUE(resolved->fresh);
    auto fresh = provider.resolve_security_scoped_bookmark(*resolved->fresh);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->stale);

    // With no folder at the path there is nothing to refresh, so the result is an error and not a
    // stale bookmark.
    std::filesystem::remove(dir / "lib");
    EXPECT_EQ(provider.resolve_security_scoped_bookmark(*data).error(), BookmarkError::resolve_failed);
    EXPECT_EQ(provider.resolve_security_scoped_bookmark({'x'}).error(), BookmarkError::resolve_failed);
    // Stored texts come from the settings file: records of the wrong shape are refused, not trusted.
    for (std::string record : {R"({"v":"1","path":"/","dev":1,"ino":1})", R"({"v":2,"path":"/","dev":1,"ino":1})",
                               R"({"path":"/","dev":1,"ino":1})", R"({"v":1,"path":7,"dev":1,"ino":1})",
                               R"({"v":1,"path":"/","dev":-1,"ino":1})", R"({"v":1,"path":"/","dev":1})",
                               R"([1])", R"("x")"}) {
        auto outcome = provider.resolve_security_scoped_bookmark(BookmarkData(record.begin(), record.end()));
        ASSERT_FALSE(outcome) << record;
        EXPECT_EQ(outcome.error(), BookmarkError::resolve_failed) << record;
    }
    // These records have the right shape but no absolute path, which is a separate error from a
    // malformed record.
    for (std::string record : {R"({"v":1,"path":"relative","dev":1,"ino":1})", R"({"v":1,"path":"","dev":1,"ino":1})"}) {
        auto outcome = provider.resolve_security_scoped_bookmark(BookmarkData(record.begin(), record.end()));
        ASSERT_FALSE(outcome) << record;
        EXPECT_EQ(outcome.error(), BookmarkError::no_filesystem_path) << record;
    }
    testing::write_file(dir / "file", "x");
    EXPECT_EQ(provider.create_read_write_directory_bookmark(dir / "file").error(), BookmarkError::not_a_directory);
    // A folder whose name is not UTF-8 cannot be recorded as text: refused, never thrown.
    testing::make_dirs(dir / "bad\xff");
    // The byte 0xFF never occurs in UTF-8. The folder does exist, so the refusal comes from
    // recording its name and not from the directory check.
    EXPECT_EQ(provider.create_read_write_directory_bookmark(dir / "bad\xff").error(), BookmarkError::create_failed);
}

}  // namespace
}  // namespace quenmarrow::platform::bookmarks
