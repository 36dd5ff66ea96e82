// A loopback server that answers exactly as the window's scheme handler does:
// the embedded table's plain bytes with their media types, and the page's
// content security policy (module and inline hashes included) on every page.
// Extra pages can be served under the policy of another page, to show what the
// policy refuses. Listens on 127.0.0.1 only, one request per connection; stops
// and closes its descriptors when destroyed.
#pragma once

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quenmarrow::testing {

class AssetServer {
public:
    AssetServer();
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Serves `body` at `path` with the policy of the page `policy_page`; call before start().
    void add_page(std::string path, std::string body, std::string policy_page);
    bool start();
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    struct ExtraPage {
        std::string body;
        std::string policy_page;
    };
    void serve();
    void answer(int connection);

    std::map<std::string, ExtraPage> extra_pages_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
    std::vector<std::thread> connections_;  // touched by the serving thread only, joined at the end
    int port_ = 0;
};

}  // namespace quenmarrow::testing
