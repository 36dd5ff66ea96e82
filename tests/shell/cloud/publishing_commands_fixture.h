// The publishing commands through the real router, on the harness's chosen
// library, against the publishing fake cloud with the shared CloudAuth.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/upload/publishing_cloud.h"
#include "models/domain_error_dto.h"
#include "support/command_harness.h"

namespace quenmarrow::shell {

class PublishingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.choose_library();
        // The watchers would reconcile behind the tests' backs and push their own events.
        ASSERT_TRUE(h.service->clear_runtime_folder_access());
        ASSERT_TRUE(h.service->join_retired_watcher_workers());
        cloud.open_account();
        h.state->manage(cloud.auth);
    }

    // "inventory:{reason}" or "reviews", in order.
    std::vector<std::string> events() const {
        std::vector<std::string> kinds;
        for (const auto& [name, payload] : h.sink->events())
            kinds.push_back(name == "inventory://changed" ? "inventory:" + payload["reason"].get<std::string>()
                            : name == "review://changed"  ? std::string("reviews")
                                                          : name);
        return kinds;
    }
    static std::string mapped(std::string_view message) {
        return testing::CommandHarness::error(models::domain_error_text(command_error(message)));
    }
    std::string state_answer() {
        return testing::CommandHarness::ok(json::write_text(h.service->app_state().value()));
    }
    // Waits up to 10 s for `done`.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    testing::CommandHarness h;
    cloud::upload::testing_support::PublishingCloud cloud{h.library, h.dir / "sources", h.service};
};

}  // namespace quenmarrow::shell
