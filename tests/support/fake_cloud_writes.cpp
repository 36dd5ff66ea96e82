// The fake's write routes: bearer, forced answers, idempotency keys, held
// requests and lost replies around the model. A lost reply shuts the server's
// side of the connection down before anything is written, so the client sees
// the request vanish after the change was made.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "support/fake_cloud.h"

namespace quenmarrow::testing {

namespace {

// The server's end of the connection from `client_port`, found among this
// process's descriptors (the request does not carry its socket).
void drop_connection(int server_port, int client_port) {
    // With the error code, the iterator's constructor does not throw when the directory cannot be
    // opened; the loop then has nothing to visit.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(item.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET)
            continue;
        // A client in this same process puts both ends of the connection in the list. With server
        // port 40001 and client port 50002, the server's end has local 40001 and peer 50002; the
        // client's end has them swapped and is skipped here.
        if (ntohs(local.sin_port) != server_port) continue;
        // The listening socket shares the local port but has no peer, so this call fails on it and
        // it stays open.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        // Shut down, not closed: the HTTP server still owns the descriptor and closes it itself.
        if (ntohs(peer.sin_port) == client_port) ::shutdown(fd, SHUT_RDWR);
    }
}

// A broken-off answer declares the full length, writes the first half and returns false, which
// makes httplib abandon the connection. A 21-byte text goes out as 10 bytes under a Content-Length
// of 21.
void answer(httplib::Response& response, int status, const std::string& text, bool broken_off) {
    response.status = status;
    if (!broken_off) {
        response.set_content(text, "application/json");
        return;
    }
    // The provider runs after this function has returned, so it shares ownership of the text.
    auto body = std::make_shared<std::string>(text);
    response.set_content_provider(body->size(), "application/json",
                                  [body](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset == 0) sink.write(body->data(), body->size() / 2);
                                      return false;
                                  });
}

}  // namespace

void FakeCloud::log_request(const httplib::Request& request) {
    LoggedRequest logged{request.method, request.path, request.target, request.remote_port, {}, request.body};
    for (const auto& [name, value] : request.headers) logged.header_lines.push_back(name + ": " + value);
    std::lock_guard lock(lock_);
    log_.push_back(std::move(logged));
}

void FakeCloud::install_write_routes() {
    // The name given here is the key into write_routes_, so set_write_knobs must use the same
    // "upload", "metadata" or "favorite" to reach a route.
    const auto route = [this](const char* name, std::function<ModelReply(const httplib::Request&)> apply) {
        return [this, name, apply](const httplib::Request& request, httplib::Response& response) {
            serve_write(name, request, response, apply);
        };
    };
    server_->Post(R"(/v1/organizations/([^/]+)/skills/([^/]+)/revisions)",
                  route("upload", [this](const httplib::Request& request) {
                      return model_.upload(request.matches[1], request.matches[2],
                                           request.get_header_value("x-quenmarrow-expected-revision"), request.body);
                  }));
    server_->Patch(R"(/v1/organizations/([^/]+)/skills/([^/]+))",
                   route("metadata", [this](const httplib::Request& request) {
                       return model_.patch(request.matches[1], request.matches[2], request.body);
                   }));
    server_->Put(R"(/v1/organizations/([^/]+)/skills/([^/]+)/favorite)",
                 route("favorite", [this](const httplib::Request& request) {
                     return model_.favorite(request.matches[1], request.matches[2], request.body);
                 }));
}

// The order matters: a request is logged even if its bearer is refused, and a refused one uses up
// no knobs. Forced answers come before the idempotency key is read, so they change neither the
// model nor the stored replies.
void FakeCloud::serve_write(const std::string& route, const httplib::Request& request, httplib::Response& response,
                            const std::function<ModelReply(const httplib::Request&)>& apply) {
    log_request(request);
    if (!bearer_issued(request.get_header_value("Authorization"))) {
        response.status = 401;
        response.set_content(R"({"error":"unauthorized"})", "application/json");
        return;
    }
    std::unique_lock lock(lock_);
    WriteRoute& state = write_routes_[route];
    // Copied first, because the next line may reset the knobs on their last use. With times = 2
    // the first request leaves 1, the second reaches 0 and resets them, yet both act on their own
    // copy.
    const WriteKnobs knobs = state.knobs;
    if (state.knobs.times && --*state.knobs.times <= 0) state.knobs = WriteKnobs{};
    if (knobs.status) {
        lock.unlock();
        if (*knobs.status >= 300 && *knobs.status < 400) response.set_header("Location", origin() + "/v1/elsewhere");
        answer(response, *knobs.status, knobs.body.value_or(R"({"error":"forced"})"), knobs.broken_off);
        return;
    }
    const std::string key = request.get_header_value("Idempotency-Key");
    ModelReply reply;
    if (key.empty()) {
        reply = {400, R"({"error":"idempotency_key_required"})"};
    } else if (auto stored = replies_.find(key); stored != replies_.end()) {
        reply = stored->second;
    } else if (in_progress_.contains(key)) {
        reply = {409, R"({"error":"idempotency_in_progress"})"};
    } else {
        // Marked before the wait below, which gives up the lock: a second request with this key
        // must find it in progress and get 409 instead of applying the change twice.
        in_progress_.insert(key);
        if (state.hold_left > 0) {
            --state.hold_left;
            ++held_writes_;
            // Waiting releases lock_, so other requests, held_writes and release_writes can run
            // meanwhile.
            writes_released_.wait(lock, [this] { return writes_open_; });
            --held_writes_;
        }
        // The model has no lock of its own, so the change is applied with lock_ held. Storing the
        // reply and clearing the mark under the same lock leaves no moment when a retry finds
        // neither.
        reply = apply(request);
        replies_[key] = reply;
        in_progress_.erase(key);
    }
    lock.unlock();
    // The reply is already stored, so a retry with the same key gets it without a second change.
    // Replays are dropped as well while the knob is set; times = 1 lets the retry through.
    if (knobs.lost) {
        drop_connection(port_, request.remote_port);
        return;
    }
    answer(response, reply.status, reply.body, knobs.broken_off);
}

// Replaces the route's knobs and its count of requests to hold. The gate writes_open_ is shared by
// all routes: a hold above zero closes it, while a hold of zero does not reopen it.
void FakeCloud::set_write_knobs(const std::string& route, WriteKnobs knobs) {
    std::lock_guard lock(lock_);
    WriteRoute& state = write_routes_[route];
    state.hold_left = knobs.hold;
    if (knobs.hold > 0) writes_open_ = false;
    state.knobs = std::move(knobs);
}

// The flag changes under the lock so that a writer between its check and its sleep cannot miss the
// wake-up. The gate then stays open until knobs with a hold are set again.
void FakeCloud::release_writes() {
    {
        std::lock_guard lock(lock_);
        writes_open_ = true;
    }
    writes_released_.notify_all();
}

std::size_t FakeCloud::held_writes() const {
    std::lock_guard lock(lock_);
    return held_writes_;
}

// Polls, taking the lock afresh each round so that requests can reach their wait. The count is
// tested before the deadline, so a count of 0 succeeds even with no time allowed.
bool FakeCloud::wait_for_held_writes(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (held_writes() < count) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Includes refused, forced and replayed requests, since logging comes before any of those
// decisions.
std::vector<LoggedRequest> FakeCloud::writes() const {
    std::lock_guard lock(lock_);
    std::vector<LoggedRequest> out;
    for (const auto& request : log_)
        if (request.method != "GET" && request.path.starts_with("/v1/")) out.push_back(request);
    return out;
}

void FakeCloud::open_organization(const std::string& organization_id) {
    std::lock_guard lock(lock_);
    model_.open_organization(organization_id);
}

std::string FakeCloud::put_skill(const std::string& organization_id, CloudSkillModel skill) {
    std::lock_guard lock(lock_);
    return model_.put_skill(organization_id, std::move(skill));
}

// Returns a copy, because the pointer from find leads into the model, which may change once the
// lock is released.
std::optional<CloudSkillModel> FakeCloud::skill(const std::string& organization_id, const std::string& slug) const {
    std::lock_guard lock(lock_);
    const auto* found = model_.find(organization_id, slug);
    return found ? std::optional<CloudSkillModel>(*found) : std::nullopt;
}

// Only sets the flag; the skill stays in the model. An unknown slug is ignored.
void FakeCloud::delete_skill(const std::string& organization_id, const std::string& slug) {
    std::lock_guard lock(lock_);
    if (auto* found = model_.find(organization_id, slug)) found->deleted = true;
}

std::optional<CloudRevisionModel> FakeCloud::add_revision(const std::string& organization_id, const std::string& slug,
                                                          const std::string& bundle) {
    std::lock_guard lock(lock_);
    return model_.add_revision(organization_id, slug, bundle);
}

std::optional<std::string> FakeCloud::uploaded_bundle(const std::string& revision_id) const {
    std::lock_guard lock(lock_);
    auto found = model_.bundles().find(revision_id);
    return found == model_.bundles().end() ? std::nullopt : std::optional<std::string>(found->second.first);
}

}  // namespace quenmarrow::testing
