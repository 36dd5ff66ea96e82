// FakeCloud: the cloud service's sign-in, catalog and publishing endpoints on
// 127.0.0.1 over TLS (cpp-httplib's SSLServer with a TestCa certificate). It
// checks what a real service would (single-use codes bound to challenge,
// redirect URI and client id; PKCE S256; rotating refresh tokens; idempotency
// keys; expected revisions and metadata versions), keeps a skill model per
// organization that its catalog routes render, logs every request, and lets a
// test override a route's status, delay, body or redirect. RawTlsServer
// records a request head byte for byte and answers given bytes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_cloud_model.h"
#include "support/test_ca.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}

namespace quenmarrow::testing {

struct LoggedRequest {
    std::string method;
    std::string path;
    std::string target;  // as sent, percent-encoding and query kept
    int client_port = 0;
    std::vector<std::string> header_lines;  // "name: value", in the server's (sorted) order
    std::string body;
};

struct RouteKnobs {
    std::optional<int> status;
    std::chrono::milliseconds delay{0};
    std::optional<std::string> body;
    // Declares the whole body's length, sends half of it, then closes.
    bool truncated = false;
    std::optional<std::string> redirect;  // a Location answered with 302
};

// An answer given by method and raw target before any route runs: the target
// exactly, or any target matching `pattern` (a regular expression). Header
// lines go as given; the body in 64 KiB blocks, with its length declared or
// chunked, or cut off after `truncate_after` bytes with the whole length declared.
struct ScriptedAnswer {
    std::string method;
    std::string target;
    bool pattern = false;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;
    std::optional<std::size_t> truncate_after;
    bool hold = false;  // waits for release_scripted()
};

// How the bundle route answers, after its bearer check.
struct BundleKnobs {
    std::optional<int> status;
    std::optional<std::uint64_t> declared_length;  // sent as Content-Length; the body as it is
    bool chunked = false;                          // no length, the body in chunks
    bool breaks_off = false;                       // the whole length declared, half sent
    // This many requests (counted from now) hold their answer until release_bundles.
    int stall = 0;
};

// How a write route ("upload", "metadata", "favorite") answers, after its bearer check.
struct WriteKnobs {
    // Answered before any key is looked at or anything changes; a 3xx also gets a Location.
    std::optional<int> status{};
    std::optional<std::string> body{};  // with `status`; {"error":"forced"} when none
    bool lost = false;                // applied and its reply stored, then closed unanswered
    bool broken_off = false;          // the answer's whole length declared, half of it sent
    // The next `times` requests of the route take the knobs above; none: every one.
    std::optional<int> times{};
    // This many requests (from now) wait, their key in progress, until release_writes.
    int hold = 0;
};

class FakeCloud {
public:
    // Serves with `ca`'s server certificate (a fresh CA when none is given).
    explicit FakeCloud(std::shared_ptr<TestCa> ca = nullptr);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    const TestCa& ca() const { return *ca_; }

    // Routes: "authorize", "token", "revoke".
    void set_knobs(const std::string& route, RouteKnobs knobs);
    void set_expires_in(long seconds);
    // The authorize route redirects with error=access_denied, or with this state.
    void deny_authorization(bool deny);
    void redirect_with_state(std::optional<std::string> state);
    // Makes a refresh token valid, as if an earlier sign-in had issued it.
    void issue_refresh_token(const std::string& token);

    // The catalog routes ("organizations", "skills", "revisions") answer 401
    // unless the bearer is an access token this fake issued; the knobs apply
    // after that check.
    std::string issue_access_token();
    // The payload of access tokens issued from now on ("access-N.{payload}.sig",
    // the payload URL-safe Base64); {"sub":"user-1"} until set.
    void set_token_payload(std::string json);
    // Each access token issued from now on takes the next of these in turn (at least one).
    void set_token_payloads(std::vector<std::string> payloads);

    // How long an idle kept connection stays open (1 s unless set). Stopping
    // waits this long for each one a client still keeps, so raise it only for a
    // test that counts connections across pauses; set it before the first request.
    void set_keep_alive_seconds(int seconds);

    // Scripted answers, tried in the order added, before every route.
    void script(ScriptedAnswer answer);
    void release_scripted();
    // Scripted requests that arrived and are held now.
    std::size_t held() const;
    void set_organizations(std::string body);
    // An organization without skills set answers 404.
    void set_skills(const std::string& organization_id, int status, std::string body);
    // Answers for the skill id and for the slug alike; a second call for the skill replaces the first.
    void set_revisions(const std::string& organization_id, const std::string& skill_id,
                       const std::string& slug, std::string body);
    // "id" or "slug" for every revisions request that found its skill.
    std::vector<std::string> revision_lookups() const;
    std::size_t catalog_requests() const;

    // GET /v1/revisions/{id}/bundle: the body and one "x-quenmarrow-content-hash"
    // line per value (none: no header); an unknown revision answers 404.
    void set_bundle(const std::string& revision_id, std::string body, std::vector<std::string> hash_values);
    void set_bundle_knobs(BundleKnobs knobs);
    void release_bundles();
    static std::string bundle_path(const std::string& revision_id) {
        return "/v1/revisions/" + revision_id + "/bundle";
    }
    // Bundle requests received so far, answered or still held.
    std::size_t bundle_requests() const;

    // The write routes: POST {revisions_path} (header "x-quenmarrow-expected-revision"),
    // PATCH {skill_path}, PUT {favorite_path}; each needs an "idempotency-key". A key
    // seen before gets its stored answer again, byte for byte; a key whose first
    // request is still held answers 409 {"error":"idempotency_in_progress"}.
    static std::string skill_path(const std::string& organization_id, const std::string& slug) {
        return "/v1/organizations/" + organization_id + "/skills/" + slug;
    }
    static std::string revisions_path(const std::string& organization_id, const std::string& slug) {
        return skill_path(organization_id, slug) + "/revisions";
    }
    static std::string favorite_path(const std::string& organization_id, const std::string& slug) {
        return skill_path(organization_id, slug) + "/favorite";
    }
    void set_write_knobs(const std::string& route, WriteKnobs knobs);
    void release_writes();
    // Write requests waiting now; waits up to `timeout` for `count` of them.
    std::size_t held_writes() const;
    bool wait_for_held_writes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The POST, PATCH and PUT requests received, answered or not.
    std::vector<LoggedRequest> writes() const;

    // The skill model. The skills route renders an organization's model unless
    // set_skills gave it a body; the revisions route finds model skills by id or
    // slug; the bundle route serves every revision the model holds.
    void open_organization(const std::string& organization_id);
    // Adds the skill, or replaces the one with its slug; returns its id.
    std::string put_skill(const std::string& organization_id, CloudSkillModel skill);
    std::optional<CloudSkillModel> skill(const std::string& organization_id, const std::string& slug) const;
    void delete_skill(const std::string& organization_id, const std::string& slug);
    // A revision made elsewhere; none when the skill is unknown or the bundle unreadable.
    std::optional<CloudRevisionModel> add_revision(const std::string& organization_id, const std::string& slug,
                                                   const std::string& bundle);
    // The bytes an upload sent, as kept under its revision id.
    std::optional<std::string> uploaded_bundle(const std::string& revision_id) const;

    std::vector<LoggedRequest> requests() const;
    std::size_t count(const std::string& path) const;
    std::vector<std::string> revoked() const;
    std::set<std::string> valid_refresh_tokens() const;

    static constexpr const char* kAuthorizePath = "/api/auth/desktop/authorize";
    static constexpr const char* kTokenPath = "/api/auth/desktop/token";
    static constexpr const char* kRevokePath = "/api/auth/desktop/revoke";
    static constexpr const char* kOrganizationsPath = "/v1/me/organizations";

private:
    struct Grant {
        std::string challenge, redirect_uri, client_id;
    };
    struct Revisions {
        std::string skill_id, slug, body;
    };
    struct WriteRoute {
        WriteKnobs knobs;
        int hold_left = 0;
    };
    void install_write_routes();
    void serve_write(const std::string& route, const httplib::Request& request, httplib::Response& response,
                     const std::function<ModelReply(const httplib::Request&)>& apply);
    void log_request(const httplib::Request& request);
    std::string next_token(const char* prefix);
    std::string next_access_token();
    bool bearer_issued(const std::string& authorization) const;

    std::shared_ptr<TestCa> ca_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex lock_;
    std::map<std::string, RouteKnobs> knobs_;
    std::vector<LoggedRequest> log_;
    std::map<std::string, Grant> codes_;
    std::set<std::string> refresh_tokens_;
    std::set<std::string> access_tokens_;
    std::string organizations_ = R"({"organizations":[]})";
    std::map<std::string, std::pair<int, std::string>> skills_;
    std::multimap<std::string, Revisions> revisions_;
    std::vector<std::string> revision_lookups_;
    std::vector<std::string> revoked_;
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> bundles_;
    BundleKnobs bundle_knobs_;
    std::condition_variable bundle_released_;
    bool released_ = false;
    long expires_in_ = 3600;
    std::vector<std::string> token_payloads_{R"({"sub":"user-1"})"};
    std::size_t issued_payloads_ = 0;
    std::vector<ScriptedAnswer> scripted_;
    std::condition_variable scripted_released_;
    bool scripted_open_ = false;
    std::size_t held_ = 0;
    FakeCloudModel model_;
    std::map<std::string, WriteRoute> write_routes_;
    std::map<std::string, ModelReply> replies_;  // by idempotency key
    std::set<std::string> in_progress_;
    std::condition_variable writes_released_;
    bool writes_open_ = true;
    std::size_t held_writes_ = 0;
    bool deny_ = false;
    std::optional<std::string> wrong_state_;
    unsigned counter_ = 0;
};

// One TLS listener on 127.0.0.1 of our own: every connection's request head
// (and the body its content-length announces) is recorded as received, then
// `answer` is written and the connection closed.
class RawTlsServer {
public:
    RawTlsServer(const TestCa& ca, std::string answer);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> heads() const;
    std::vector<std::string> bodies() const;

private:
    void serve();

    std::string answer_;
    void* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<std::string> heads_, bodies_;
};

// Query parameters of a URL, decoded ("+" as space, percent groups).
std::multimap<std::string, std::string> query_parameters(const std::string& url);
std::string percent_decode(const std::string& text);

}  // namespace quenmarrow::testing
