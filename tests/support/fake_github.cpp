// The host of a request is its Host header (curl sends the real name, as the
// connection is only redirected by CURLOPT_CONNECT_TO). Stalled answers wait on
// one condition until release_stalls or the destructor, so stop() never hangs.
// Test builds only: the HTTP layer has its seams only there.
#ifdef QM_TEST_BUILD

#include "support/fake_github.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/http/test_cloud_environment.h"
#include "platform/http/test_connect_to.h"
#include "support/loopback_server.h"

namespace quenmarrow::testing {

namespace {

// Drops a port so that routes can be keyed by bare name: "api.github.com:443" becomes
// "api.github.com". A request without the header gives an empty host.
std::string host_of(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    return host;
}

}  // namespace

FakeGithub::FakeGithub(std::shared_ptr<TestCa> ca)
    : ca_(ca ? std::move(ca) : std::make_shared<TestCa>(kGithubNames)) {
    server_ = std::make_unique<httplib::SSLServer>(ca_->cert_file().c_str(), ca_->key_file().c_str());
    EXPECT_TRUE(server_->is_valid());
    server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(lock_);
        // Logged before the lookup, so requests that end in 404 appear too.
        log_.push_back({host_of(request), request.path});
        auto found = routes_.find({host_of(request), request.path});
        if (found == routes_.end()) {
            response.status = 404;
            response.set_content("{\"message\":\"Not Found\"}", "application/json");
            return;
        }
        // A copy, because the lock is released below and set_route may replace the stored route
        // meanwhile.
        GithubRoute route = found->second;
        if (route.before_answer) {
            // Unlocked so that the callback may call set_route or log without deadlock. A change
            // it makes to this same route counts from the next request on.
            lock.unlock();
            route.before_answer();
            lock.lock();
        }
        if (route.stall == GithubRoute::Stall::before_status) {
            wake_.wait(lock, [this] { return released_; });
            response.status = 500;
            return;
        }
        lock.unlock();
        response.status = route.status;
        if (route.location) response.set_header("Location", *route.location);
        auto body = std::make_shared<std::string>(std::move(route.body));
        // A non-zero generated_bytes takes precedence over the route's body.
        std::uint64_t total = route.generated_bytes ? route.generated_bytes : body->size();
        if (route.generated_bytes) *body = std::string(65536, 'z');
        // Returns at most 64 KiB from the offset. Generated bodies reuse one block from its start,
        // so 100000 bytes go out as 65536 and then 34464 without the whole body being held in
        // memory.
        auto piece = [body, generated = route.generated_bytes != 0](std::uint64_t offset, std::uint64_t end) {
            std::uint64_t length = std::min<std::uint64_t>(65536, end - offset);
            return std::string_view(body->data() + (generated ? 0 : offset), length);
        };
        // Takes the lock itself: the provider runs after the handler has returned and its lock is
        // gone.
        auto stall_here = [this] {
            std::unique_lock wait_lock(lock_);
            wake_.wait(wait_lock, [this] { return released_; });
        };
        std::uint64_t sent_until = route.close_midway ? total / 2 : total;
        bool stall = route.stall == GithubRoute::Stall::after_first_bytes;
        // Called repeatedly with the offset reached so far. True asks for another call, false
        // breaks the connection off. With close_midway and a 10-byte body, sent_until is 5: the
        // first call writes 5 bytes and the second, at offset 5, returns false.
        auto provide = [this, piece, stall_here, sent_until, stall, total](std::uint64_t offset,
                                                                           httplib::DataSink& sink) {
            if (offset >= total) {
                // A chunked answer needs done() to send its closing chunk; without it the client
                // would not see the end.
                sink.done();
                return true;
            }
            if (offset >= sent_until) return false;
            auto bytes = piece(offset, sent_until);
            // At most 16 bytes leave before the stall, so the client has a started body that makes
            // no progress.
            if (stall) bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), 16));
            if (!sink.write(bytes.data(), bytes.size())) return false;
            // Counted only after a successful write, so a client that hangs up early keeps the
            // total low.
            sent_ += bytes.size();
            if (stall) {
                stall_here();
                return false;
            }
            return true;
        };
        // An empty answer carries its length, so the client does not wait for a close.
        if (total == 0 && !route.chunked) {
            response.set_content("", route.content_type);
            return;
        }
        if (route.chunked) {
            response.set_chunked_content_provider(
                route.content_type,
                [provide](size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
        } else {
            // Declares the full total even when sent_until is half of it, which is how the client
            // can tell that the body was cut short.
            response.set_content_provider(
                static_cast<size_t>(total), route.content_type,
                [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        }
    });
    port_ = testing::start_on_loopback(*server_, thread_);
}

// Stalled handlers are woken first, since the server's threads cannot finish while one still
// waits.
FakeGithub::~FakeGithub() {
    release_stalls();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeGithub::set_route(const std::string& host, const std::string& path, GithubRoute route) {
    std::lock_guard lock(lock_);
    routes_[{host, path}] = std::move(route);
}

std::vector<GithubLogEntry> FakeGithub::log() const {
    std::lock_guard lock(lock_);
    return log_;
}

// Filters the copy that log() returns; taking lock_ here as well would deadlock inside log().
std::vector<GithubLogEntry> FakeGithub::log_of(const std::string& host) const {
    std::vector<GithubLogEntry> entries;
    for (auto& entry : log())
        if (entry.host == host) entries.push_back(entry);
    return entries;
}

// The release is permanent: released_ is not set back, so later stalled routes break off without
// waiting.
void FakeGithub::release_stalls() {
    {
        std::lock_guard lock(lock_);
        released_ = true;
    }
    wake_.notify_all();
}

namespace {

// All three hosts lead to one port; the fake tells them apart by the Host header.
void point_at(const FakeGithub& fake, const std::string& ca_file, std::chrono::milliseconds connect,
              std::chrono::milliseconds whole) {
    platform::http::set_test_connect_to(
        {{"api.github.com", fake.port()}, {"codeload.github.com", fake.port()}, {"github.com", fake.port()}});
    platform::http::TestCloudEnvironment environment;
    environment.ca_file = ca_file;
    platform::http::set_test_cloud_environment(environment);
    platform::http::set_test_import_timeouts({connect, whole});
}

}  // namespace

GithubAtFake::GithubAtFake(const FakeGithub& fake, std::chrono::milliseconds connect,
                           std::chrono::milliseconds whole) {
    point_at(fake, fake.ca().ca_file(), connect, whole);
}

// When the given CA did not sign the fake's certificate, a client that verifies it refuses the
// connection. The time-outs equal the other constructor's defaults.
GithubAtFake::GithubAtFake(const FakeGithub& fake, const TestCa& trusted) {
    point_at(fake, trusted.ca_file(), std::chrono::seconds(10), std::chrono::seconds(60));
}

// Puts back empty settings, not the previous ones, so two guards must not overlap: the first to
// end would clear the other's.
GithubAtFake::~GithubAtFake() {
    platform::http::set_test_connect_to({});
    platform::http::set_test_cloud_environment({});
    platform::http::set_test_import_timeouts({});
}

}  // namespace quenmarrow::testing

#endif
