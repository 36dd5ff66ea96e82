// The sandboxed branch of folder authorization over the scripted provider:
// a missing library authorization, stale bookmarks written back, a dead agent
// bookmark that ends the confirmation, and a repeated list that resolves nothing.
#include "service_fixture.h"
#include "support/scripted_bookmarks.h"

namespace quenmarrow::service {
namespace {

// Drives folder authorization through a manager created with its sandbox flag on and a scripted
// bookmark provider. Each test writes a settings file with chosen bookmarks and then calls the
// service. It then checks the messages, what was written back to the settings, and the provider's
// record of held folders and resolve calls.
class Sandbox : public ServiceFixture {
protected:
    // The base class has already built a service with the flag off; the body replaces it with one
    // over `sandboxed`, which is initialized by then.
    Sandbox() {
        folder("library");
        claude = folder("agents/claude");
        service = QuenmarrowService::create(settings_path, sandboxed);
    }
    // An empty bookmark leaves its key out entirely, so the file reads as one that never had a
    // bookmark.
    std::string settings(const std::string& library_bookmark, const std::string& agent_bookmark,
                         bool confirmed) {
        std::string text = "{\"libraryRoot\": \"" + library + "\"";
        if (!library_bookmark.empty()) text += ", \"libraryBookmark\": \"" + library_bookmark + "\"";
        text += ", \"agentFolders\": {\"claude\": \"" + claude + "\"}";
        if (!agent_bookmark.empty()) text += ", \"agentBookmarks\": {\"claude\": \"" + agent_bookmark + "\"}";
        text += std::string(", \"foldersConfirmed\": ") + (confirmed ? "true" : "false") +
                ", \"onboardingCompleted\": true}";
        return text;
    }
    std::string claude;
    std::shared_ptr<testing::ScriptedProvider> provider = std::make_shared<testing::ScriptedProvider>();
    // Has to be declared after `provider`, because members are initialized in declaration order
    // and this one is built from it.
    std::shared_ptr<FolderAccessManager> sandboxed = std::make_shared<FolderAccessManager>(true, provider);
};

TEST_F(Sandbox, WithoutTheLibraryBookmarkEveryUseFails) {
    write_settings(settings("", "", false));
    const std::string message = "Choose the Quenmarrow Library again so it can be accessed again.";
    EXPECT_EQ(outcome(service->require_library()), message);
    EXPECT_EQ(outcome(service->add_project(folder("work"))), message);
    EXPECT_EQ(outcome(service->configure_agent_folder("claude", claude)), message);
    EXPECT_EQ(outcome(service->detect_agent_folders()),
              "Choose each agent folder so it can be accessed.");
    // The state can still be read without access to the library; it reports the library as
    // unavailable instead of failing.
    EXPECT_EQ(service->app_state()->library.status, models::LibraryStatus::Unavailable);
}

// The stored bookmark carries the "|stale" mark. After one use the file holds the bookmark for the
// same folder without it, and nothing was printed.
TEST_F(Sandbox, StaleBookmarkIsWrittenBackSilentlyAndTheSameListResolvesNothing) {
    write_settings(settings(testing::scripted_bookmark_text(library + "|stale"), "", false));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(service->require_library());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(service->read_settings().value()->library_bookmark, testing::scripted_bookmark_text(library));
    // A multiset keeps duplicates, so this also shows that the folder is held just once.
    EXPECT_EQ(provider->held, (std::multiset<std::string>{library}));
    // The refreshed bookmark makes the next list a new one; after it the same list resolves nothing.
    ASSERT_TRUE(service->require_library());
    // Counted after the second call, since that one still meets a list that changed with the
    // refreshed bookmark.
    const int resolves = provider->resolves;
    ASSERT_TRUE(service->require_library());
    EXPECT_EQ(provider->resolves, resolves);
}

TEST_F(Sandbox, DeadAgentBookmarkEndsTheConfirmation) {
    // The confirmation starts as true so that its loss can be seen. The "!" mark makes the agent
    // bookmark fail while the library bookmark still works.
    write_settings(settings(testing::scripted_bookmark_text(library),
                            testing::scripted_bookmark_text("!" + claude), true));
    ::testing::internal::CaptureStderr();
    auto root = service->require_library();
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(printed,
              "Quenmarrow revoked an unavailable agent folder authorization: Choose the folder again in "
              "Quenmarrow so it can be accessed again.\n");
    EXPECT_FALSE(service->read_settings().value()->folders_confirmed);
    EXPECT_EQ(provider->held, (std::multiset<std::string>{library}));
}

}  // namespace
}  // namespace quenmarrow::service
