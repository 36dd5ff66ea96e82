// Setup step 2: the service is made shared for the commands, once; a failed
// registration fails setup before the settings path is looked at.
#include <gtest/gtest.h>

#include "../recording_sink.h"
#include "platform/update/self_update_service.h"
#include "shell/setup.h"
#include "shell/updater/update_registration.h"

namespace quenmarrow::shell {
namespace {

// Answers both shell calls with success and counts in asked how often the settings folder was
// requested, so the test can tell how far setup got.
class NoShell final : public DesktopShell {
public:
    Result<void> set_application_menu(const std::vector<Submenu>&,
                                      std::function<void(std::string_view)>) override {
        return {};
    }
    Result<std::filesystem::path> app_config_dir() override {
        ++asked;
        return std::filesystem::path("/nonexistent/quenmarrow");
    }
    int asked = 0;
};

TEST(UpdateRegistration, SharesTheServiceOnceAndASecondRegistrationFailsSetup) {
    TestApp app;
    char arg0[] = "quenmarrow", arg1[] = "--flag";
    char* argv[] = {arg0, arg1, nullptr};
    StartupSteps steps;
    // The count of 2 leaves out the closing null pointer, as main's argc does.
    steps.register_updater = self_update_registration(2, argv);
    NoShell shell;
    ASSERT_TRUE(setup_application(shell, app.handle, steps));
    EXPECT_NE(app.state->get<platform::update::SelfUpdateService>(), nullptr);
    EXPECT_EQ(shell.asked, 1);

    // This second run uses the same application state, where the service from the first run is
    // still held. The asked count staying at 1 shows that setup stopped before the settings path.
    auto again = setup_application(shell, app.handle, steps);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "The self-update service is already registered");
    EXPECT_EQ(shell.asked, 1);
}

}  // namespace
}  // namespace quenmarrow::shell
