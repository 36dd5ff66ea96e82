// FakeGithub: the three GitHub hosts on one loopback TLS server (cpp-httplib's
// SSLServer, port 0, a certificate for "api.github.com", "codeload.github.com"
// and "github.com" signed by a test CA). Each (host, path) route answers as
// set: status, Location, JSON or archive bytes, fixed-length or chunked, a
// stall until the fake stops (before the status or after the first bytes) or a
// close in the middle. It logs (host, path) and counts the body bytes it sent.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace quenmarrow::testing {

inline constexpr const char* kGithubNames = "DNS:api.github.com,DNS:codeload.github.com,DNS:github.com";

struct GithubRoute {
    int status = 200;
    std::optional<std::string> location;
    std::string body;
    // When set, the body is this many 'z' bytes, made as they are sent.
    std::uint64_t generated_bytes = 0;
    bool chunked = false;
    enum class Stall { none, before_status, after_first_bytes };
    Stall stall = Stall::none;
    // Declares the whole length, sends half of the body, then closes.
    bool close_midway = false;
    std::string content_type = "application/octet-stream";
    // Runs on the server's thread before the route answers.
    std::function<void()> before_answer;
};

struct GithubLogEntry {
    std::string host;
    std::string path;
    bool operator==(const GithubLogEntry&) const = default;
};

class FakeGithub {
public:
    // A CA made for the GitHub names when none is given.
    explicit FakeGithub(std::shared_ptr<TestCa> ca = nullptr);
    ~FakeGithub();
    FakeGithub(const FakeGithub&) = delete;
    FakeGithub& operator=(const FakeGithub&) = delete;

    int port() const { return port_; }
    const TestCa& ca() const { return *ca_; }

    void set_route(const std::string& host, const std::string& path, GithubRoute route);
    std::vector<GithubLogEntry> log() const;
    std::vector<GithubLogEntry> log_of(const std::string& host) const;
    std::uint64_t body_bytes_sent() const { return sent_; }
    // Wakes every stalled answer; they then break off.
    void release_stalls();

private:
    std::shared_ptr<TestCa> ca_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
    std::map<std::pair<std::string, std::string>, GithubRoute> routes_;
    std::vector<GithubLogEntry> log_;
    std::atomic<std::uint64_t> sent_{0};
};

// Points the HTTP layer at the fake for the guard's lifetime: the GitHub hosts
// connect to its port, its CA is trusted, and the import's time-outs are set.
class GithubAtFake {
public:
    explicit GithubAtFake(const FakeGithub& fake,
                          std::chrono::milliseconds connect = std::chrono::seconds(10),
                          std::chrono::milliseconds whole = std::chrono::seconds(60));
    // Trusts `trusted`'s CA instead of the fake's.
    GithubAtFake(const FakeGithub& fake, const TestCa& trusted);
    ~GithubAtFake();
    GithubAtFake(const GithubAtFake&) = delete;
    GithubAtFake& operator=(const GithubAtFake&) = delete;
};

}  // namespace quenmarrow::testing
