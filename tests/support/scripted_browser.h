// ScriptedBrowser: a BrowserOpener that plays the browser on its own thread,
// either following a FakeCloud's redirect to the loopback or sending bytes a
// test chose. What the browser was answered is kept for the test.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cloud/browser_opener.h"
#include "support/fake_cloud.h"
#include "support/loopback_client.h"

namespace quenmarrow::testing {

class ScriptedBrowser final : public cloud::BrowserOpener {
public:
    enum class Act { follow_fake, send, silent, fail };

    Act act = Act::follow_fake;
    std::string ca_file;  // for follow_fake
    // For send: the bytes for the loopback, given the state and redirect URI sent.
    std::function<std::string(const std::string& state)> request;
    std::string bind_address = "127.0.0.1";

    ~ScriptedBrowser() override { finish(); }

    cloud::AuthResult<void> open(std::string_view url) override {
        std::lock_guard lock(lock_);
        opened_.emplace_back(url);
        if (act == Act::fail) return cloud::auth_fail(cloud::CloudAuthError::Rejected);
        if (act == Act::silent) return {};
        std::string address(url);
        thread_ = std::thread([this, address] {
            std::string answer;
            if (act == Act::follow_fake) {
                auto location = fetch_redirect(address, ca_file);
                if (location) {
                    auto rest = location->substr(location->find('/', 7));
                    answer = visit_loopback(bind_address, loopback_port(*location),
                                            "GET " + rest + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                }
            } else {
                auto params = query_parameters(address);
                auto state = params.find("state");
                auto redirect = params.find("redirect_uri");
                if (state != params.end() && redirect != params.end())
                    answer =
                        visit_loopback(bind_address, loopback_port(redirect->second), request(state->second));
            }
            std::lock_guard inner(lock_);
            seen_ = std::move(answer);
        });
        return {};
    }

    // Waits for the browser's thread; then seen() is final.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::string seen() {
        finish();
        std::lock_guard lock(lock_);
        return seen_;
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(lock_);
        return opened_;
    }

private:
    std::mutex lock_;
    std::thread thread_;
    std::string seen_;
    std::vector<std::string> opened_;
};

}  // namespace quenmarrow::testing
