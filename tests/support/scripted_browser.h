// ScriptedBrowser: the production SystemBrowser with the browser played on a
// thread of its own. It is launched as a browser is, with the redirect page's
// "file:" address, reads the address from the page, and then either follows a
// FakeCloud's redirect to the loopback or sends bytes a test chose. What it was
// launched with, where the page was and what the browser was answered are
// kept for the test.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/system_browser.h"
#include "support/fake_cloud.h"
#include "support/loopback_client.h"

namespace quenmarrow::testing {

// The address of a redirect page's meta refresh, its entities decoded; empty when there is none.
inline std::string redirect_page_address(const std::string& html) {
    const std::string marker = "content=\"0; url=";
    auto start = html.find(marker);
    if (start == html.npos) return {};
    start += marker.size();
    std::string escaped = html.substr(start, html.find('"', start) - start);
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        bool decoded = false;
        for (auto [entity, c] : {std::pair{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                 {"&#39;", '\''}}) {
            std::string_view name(entity);
            if (escaped.compare(i, name.size(), name) == 0) {
                out += c;
                i += name.size() - 1;
                decoded = true;
                break;
            }
        }
        if (!decoded) out += escaped[i];
    }
    return out;
}

// The path of a "file://" address, percent-decoded.
inline std::string file_uri_path(const std::string& uri) {
    std::string path;
    for (std::size_t i = 7; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size()) {
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

class ScriptedBrowser final : public cloud::BrowserOpener {
public:
    enum class Act { follow_fake, send, silent, fail };

    struct Launch {
        std::string argument;  // the "file:" address the browser was started with
        std::string page;      // the page file's path
        mode_t page_mode = 0, folder_mode = 0;
    };

    Act act = Act::follow_fake;
    std::string ca_file;  // for follow_fake
    // For send: the bytes for the loopback, given the state and redirect URI sent.
    std::function<std::string(const std::string& state)> request;
    std::string bind_address = "127.0.0.1";
    // For send: run on the browser's thread just before its visit, with the listener's port.
    std::function<void(int port)> before_visit;

    ~ScriptedBrowser() override { finish(); }

    cloud::AuthResult<std::unique_ptr<cloud::BrowserPage>> open(std::string_view url) override {
        finish();
        return system_.open(url);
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
    // The addresses read from the pages.
    std::vector<std::string> opened() {
        std::lock_guard lock(lock_);
        return opened_;
    }
    std::vector<Launch> launches() {
        std::lock_guard lock(lock_);
        return launches_;
    }

private:
    bool launch(const std::string& argument) {
        std::lock_guard lock(lock_);
        Launch launched{argument, file_uri_path(argument)};
        struct stat info {};
        if (::lstat(launched.page.c_str(), &info) == 0) launched.page_mode = info.st_mode;
        std::string folder = launched.page.substr(0, launched.page.rfind('/'));
        if (::lstat(folder.c_str(), &info) == 0) launched.folder_mode = info.st_mode;
        launches_.push_back(launched);
        std::ifstream in(launched.page);
        std::stringstream html;
        html << in.rdbuf();
        std::string address = redirect_page_address(html.str());
        opened_.push_back(address);
        if (act == Act::fail) return false;
        if (act == Act::silent) return true;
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
                if (state != params.end() && redirect != params.end()) {
                    if (before_visit) before_visit(loopback_port(redirect->second));
                    answer =
                        visit_loopback(bind_address, loopback_port(redirect->second), request(state->second));
                }
            }
            std::lock_guard inner(lock_);
            seen_ = std::move(answer);
        });
        return true;
    }

    std::mutex lock_;
    std::thread thread_;
    std::string seen_;
    std::vector<std::string> opened_;
    std::vector<Launch> launches_;
    cloud::SystemBrowser system_{[this](const std::string& argument) { return launch(argument); }};
};

}  // namespace quenmarrow::testing
