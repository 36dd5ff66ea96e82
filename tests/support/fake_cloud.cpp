// The fake's routes and the raw TLS listener. Everything the routes share is
// behind one mutex; handlers run on cpp-httplib's worker threads.
#include "support/fake_cloud.h"
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <limits>
#include <regex>

namespace quenmarrow::testing {

namespace {

// Plays the cloud over HTTPS for tests: sign-in, token, revoke, catalog and bundle routes answer
// from state that the tests set. A request first meets the scripted answers in the pre-routing
// handler; when none matches, its route logs it, applies the knobs and then answers from stored
// data or the model. Routes and setters share that state under lock_, and held requests wait on
// condition variables until a release call. RawTlsServer stands apart: one thread that records
// what each TLS client sends and gives a fixed answer.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
    // which needs the extra place: 32 bytes take 44 + 1. The resize below drops the NUL again.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // Base64url differs from plain base64 in these two characters and in the padding removed
    // above. A 32-byte digest ends up as 43 characters, the length the authorize route asks of a
    // challenge.
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// Computes the PKCE S256 challenge of a verifier. The token route compares it with the challenge
// that the authorize route stored with the code.
std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// Gives -1 for anything but a hex digit, which lets percent_decode recognise a malformed escape
// and keep it as text.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits first and decodes afterwards, so an encoded '&' or '=' stays inside its name or value.
// "a=1&&b" gives a with "1" and b with an empty value; the empty piece between is skipped.
std::multimap<std::string, std::string> form_fields(const std::string& body) {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
    // The last piece sets start to one past the size, which ends the loop. An empty body makes one
    // pass with an empty piece and yields no fields.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string piece = body.substr(start, end - start);
        if (!piece.empty()) {
            auto eq = piece.find('=');
            // Without '=' eq is npos, so substr takes the whole piece as the name.
            fields.emplace(percent_decode(piece.substr(0, eq)),
                           eq == std::string::npos ? "" : percent_decode(piece.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

// A missing field and an empty one both come back as "", so callers can't tell them apart.
std::string field(const std::multimap<std::string, std::string>& fields, const std::string& name) {
    auto found = fields.find(name);
    return found == fields.end() ? "" : found->second;
}

// Encodes a value for a redirect's query. A space becomes %20 and '+' becomes %2B, so
// percent_decode, which reads a bare '+' as a space, gets the same text back.
std::string component(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned: a negative char would be out of range for isalnum and would give a wrong
    // index into digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += {'%', digits[c >> 4], digits[c & 15]};
    }
    return out;
}

}  // namespace

// Decodes form encoding: "a%2Bb+c" becomes "a+b c". An escape that is cut short or has a wrong
// digit, such as "%4" or "%zz", is kept as it stands.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Steps over the two digits; the loop's own increment steps over the '%'.
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// Leaves out the fragment: in "x?a=1#f" the '?' is at 1 and the '#' at 5, so 5 - 1 - 1 = 3
// characters are taken, "a=1". A URL without '?' has no parameters.
std::multimap<std::string, std::string> query_parameters(const std::string& url) {
    auto question = url.find('?');
    if (question == std::string::npos) return {};
    return form_fields(url.substr(
        question + 1, url.find('#') == std::string::npos ? std::string::npos : url.find('#') - question - 1));
}

// Uses the given CA, or makes one when the pointer is null. The routes are installed before
// start_on_loopback at the end, so the first request already finds them.
FakeCloud::FakeCloud(std::shared_ptr<TestCa> ca) : ca_(ca ? std::move(ca) : std::make_shared<TestCa>()) {
    server_ = std::make_unique<httplib::SSLServer>(ca_->cert_file().c_str(), ca_->key_file().c_str());
    EXPECT_TRUE(server_->is_valid());

    // Logs the request and copies the route's knobs in one locked step. The lock is gone on
    // return, so a delay in apply doesn't hold up other requests, and a later set_knobs doesn't
    // change one already under way.
    auto log_and_knobs = [this](const httplib::Request& request, const std::string& route) {
        LoggedRequest logged{request.method, request.path, request.target, request.remote_port, {}, request.body};
        for (const auto& [name, value] : request.headers) logged.header_lines.push_back(name + ": " + value);
        std::lock_guard lock(lock_);
        log_.push_back(std::move(logged));
        auto found = knobs_.find(route);
        return found == knobs_.end() ? RouteKnobs{} : found->second;
    };
    // Applies the knobs that replace an answer; true when the answer is made.
    auto apply = [](const RouteKnobs& knobs, httplib::Response& response) {
        // The delay comes first and doesn't count as an answer: with only a delay set, apply
        // returns false and the route gives its usual reply, late.
        if (knobs.delay.count()) std::this_thread::sleep_for(knobs.delay);
        if (knobs.redirect) {
            response.status = knobs.status.value_or(302);
            response.set_header("Location", *knobs.redirect);
            return true;
        }
        if (!knobs.body) {
            // A status without a body is a complete answer with no content. With neither, the
            // route goes on to its own data.
            if (knobs.status) response.status = *knobs.status;
            return knobs.status.has_value();
        }
        response.status = knobs.status.value_or(200);
        if (knobs.truncated) {
            // The provider runs after this handler has returned, so it shares ownership of the
            // body.
            auto body = std::make_shared<std::string>(*knobs.body);
            response.set_content_provider(body->size(), "application/json",
                                          [body](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The declared length is the whole body but only
                                              // half is sent: of 100 bytes the client gets 50,
                                              // then returning false breaks the transfer off.
                                              if (offset == 0) sink.write(body->data(), body->size() / 2);
                                              return false;
                                          });
        } else {
            response.set_content(*knobs.body, "application/json");
        }
        return true;
    };

    // A lost reply shuts a connection down under the server's own writes.
    std::signal(SIGPIPE, SIG_IGN);
    // Without it each answer waits for the client's delayed ACK, about 50 ms.
    server_->set_tcp_nodelay(true);
    // Lifts the limit on requests per connection, so the server doesn't close a busy connection
    // because of its request count.
    server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    // Stopping waits out each idle kept connection, and the bridge's shared
    // client keeps its own open: a second idle is enough for the tests.
    server_->set_keep_alive_timeout(1);
    // A held or stalled request blocks its worker thread until released, so the pool leaves room
    // for others to be served meanwhile. The server owns the queue returned here.
    server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Runs before any route is chosen, so a scripted answer can stand in for a route or for a path
    // that has none. Such a request skips the route's bearer check and knobs.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        std::optional<ScriptedAnswer> found;
        {
            std::unique_lock lock(lock_);
            // The first match in the order of adding wins. It is copied and not removed, so it
            // also answers later requests of the same kind.
            for (const auto& answer : scripted_) {
                if (answer.method != request.method) continue;
                // The target includes the query string, and regex_match must cover all of it: a
                // pattern for "/v1/organizations" doesn't match "/v1/organizations?x=1".
                if (answer.pattern ? std::regex_match(request.target, std::regex(answer.target))
                                   : answer.target == request.target) {
                    found = answer;
                    break;
                }
            }
            // Left unlogged here because the route logs the request itself; logging before this
            // check would enter it twice.
            if (!found) return httplib::Server::HandlerResponse::Unhandled;
            LoggedRequest logged{request.method, request.path, request.target, request.remote_port, {}, request.body};
            for (const auto& [name, value] : request.headers) logged.header_lines.push_back(name + ": " + value);
            log_.push_back(std::move(logged));
            if (found->hold) {
                ++held_;
                // Waiting gives up lock_, so other requests, held() and release_scripted can
                // proceed. Once the flag is open, a held answer passes straight through. The
                // request was logged before the wait, so tests can already see it.
                scripted_released_.wait(lock, [this] { return scripted_open_; });
                --held_;
            }
        }
        response.status = found->status;
        for (const auto& [name, value] : found->headers) response.set_header(name, value);
        auto body = std::make_shared<std::string>(std::move(found->body));
        const std::string type = response.has_header("Content-Type") ? response.get_header_value("Content-Type")
                                                                      : "application/json";
        static constexpr std::size_t kBlock = 64 * 1024;
        if (found->chunked) {
            response.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min(kBlock, body->size() - offset));
            });
        } else {
            // The full length is declared whatever the cut: a body of 100 with truncate_after 10
            // sends 10 bytes, and the next call returns false and breaks the reply off. Without a
            // cut the whole body goes out.
            const std::size_t cut = found->truncate_after.value_or(body->size());
            response.set_content_provider(body->size(), type,
                                          [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset >= cut) return false;
                                              // The smallest of block, rest of the body and rest
                                              // before the cut, so a write never passes either
                                              // end.
                                              return sink.write(body->data() + offset,
                                                                std::min({kBlock, body->size() - offset, cut - offset}));
                                          });
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    server_->Get(kAuthorizePath, [=, this](const httplib::Request& request, httplib::Response& response) {
        auto knobs = log_and_knobs(request, "authorize");
        if (apply(knobs, response)) return;
        std::string redirect = request.get_param_value("redirect_uri");
        std::string state = request.get_param_value("state");
        // Both the challenge and the state must have 43 characters, the length of 32 bytes in
        // base64url without padding.
        bool valid = request.get_param_value("response_type") == "code" &&
                     request.get_param_value("client_id") == "quenmarrow-desktop" &&
                     redirect.starts_with("http://127.0.0.1:") &&
                     request.get_param_value("code_challenge_method") == "S256" &&
                     request.get_param_value("code_challenge").size() == 43 && state.size() == 43;
        if (!valid) {
            response.status = 400;
            response.set_content("bad authorization request", "text/plain");
            return;
        }
        std::lock_guard lock(lock_);
        if (deny_) {
            response.status = 302;
            // The refusal goes back through the redirect with the client's own state, so the
            // client can match it to its request.
            response.set_header("Location", redirect + "?error=access_denied&state=" + component(state));
            return;
        }
        std::string code = next_token("code-0123456789abcdef-");
        // Ties the code to this challenge and redirect address; the token route refuses it when
        // either differs.
        codes_[code] = Grant{request.get_param_value("code_challenge"), redirect, "quenmarrow-desktop"};
        response.status = 302;
        response.set_header("Location", redirect + "?code=" + component(code) +
                                            "&state=" + component(wrong_state_.value_or(state)));
    });

    server_->Post(kTokenPath, [=, this](const httplib::Request& request, httplib::Response& response) {
        auto knobs = log_and_knobs(request, "token");
        if (apply(knobs, response)) return;
        auto fields = form_fields(request.body);
        // Held to the end of the handler: checking a grant, using it up and storing new tokens is
        // one step. next_access_token and next_token rely on this lock and take none themselves.
        std::lock_guard lock(lock_);
        auto refuse = [&] {
            response.status = 400;
            response.set_content(R"({"error":"invalid_grant"})", "application/json");
        };
        std::string grant = field(fields, "grant_type");
        if (field(fields, "client_id") != "quenmarrow-desktop") return refuse();
        if (grant == "authorization_code") {
            auto found = codes_.find(field(fields, "code"));
            if (found == codes_.end()) return refuse();
            // Copied because the erase below destroys the stored grant.
            Grant bound = found->second;
            codes_.erase(found);  // single use, even when the rest is wrong
            if (bound.redirect_uri != field(fields, "redirect_uri") ||
                bound.challenge != s256(field(fields, "code_verifier")))
                return refuse();
        } else if (grant == "refresh_token") {
            // erase returns how many tokens it removed, so the check and the use are one step: a
            // refresh token works once, and a second try gets invalid_grant.
            if (!refresh_tokens_.erase(field(fields, "refresh_token"))) return refuse();
        } else {
            return refuse();
        }
        std::string access = next_access_token();
        std::string refresh = next_token("refresh-");
        // Replaces the refresh token just used, or starts the chain after a sign-in.
        refresh_tokens_.insert(refresh);
        access_tokens_.insert(access);
        response.set_content(R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":)" +
                                 std::to_string(expires_in_) + R"(,"refresh_token":")" + refresh + R"("})",
                             "application/json");
    });

    // Records the token and answers 200 even when it was not valid. A request without the field is
    // recorded as an empty string.
    server_->Post(kRevokePath, [=, this](const httplib::Request& request, httplib::Response& response) {
        auto knobs = log_and_knobs(request, "revoke");
        if (apply(knobs, response)) return;
        auto fields = form_fields(request.body);
        std::lock_guard lock(lock_);
        revoked_.push_back(field(fields, "refresh_token"));
        refresh_tokens_.erase(field(fields, "refresh_token"));
        response.status = 200;
    });

    // The catalog routes: the bearer first, then the knobs, then the data.
    auto catalog_route = [=, this](const httplib::Request& request, httplib::Response& response,
                                   const std::string& route) {
        auto knobs = log_and_knobs(request, route);
        // bearer_issued takes lock_ itself, so this must run while the lock is free. The request
        // is already logged, so refused calls count in the log too.
        if (!bearer_issued(request.get_header_value("Authorization"))) {
            response.status = 401;
            response.set_content(R"({"error":"unauthorized"})", "application/json");
            return false;
        }
        // True tells the route to fill in its own data; false means the response is already made.
        // The routes take lock_ only after this returns.
        return !apply(knobs, response);
    };
    server_->Get(kOrganizationsPath, [=, this](const httplib::Request& request, httplib::Response& response) {
        if (!catalog_route(request, response, "organizations")) return;
        std::lock_guard lock(lock_);
        response.set_content(organizations_, "application/json");
    });
    server_->Get(R"(/v1/organizations/([^/]+)/skills)",
                 [=, this](const httplib::Request& request, httplib::Response& response) {
                     if (!catalog_route(request, response, "skills")) return;
                     std::lock_guard lock(lock_);
                     auto found = skills_.find(request.matches[1]);
                     // An answer stored by set_skills goes before the model's list, even when its
                     // status is an error. An organization known to neither gets 404.
                     if (found != skills_.end()) {
                         response.status = found->second.first;
                         response.set_content(found->second.second, "application/json");
                     } else if (auto body = model_.skills_body(request.matches[1])) {
                         response.set_content(*body, "application/json");
                     } else {
                         response.status = 404;
                     }
                 });
    // The skill may be named by its id or its slug. Stored answers are searched before the model,
    // and revision_lookups_ notes which form the client used.
    server_->Get(R"(/v1/organizations/([^/]+)/skills/([^/]+)/revisions)",
                 [=, this](const httplib::Request& request, httplib::Response& response) {
                     if (!catalog_route(request, response, "revisions")) return;
                     std::lock_guard lock(lock_);
                     std::string segment = request.matches[2];
                     auto [first, last] = revisions_.equal_range(request.matches[1]);
                     for (auto it = first; it != last; ++it) {
                         if (segment != it->second.skill_id && segment != it->second.slug) continue;
                         // When id and slug are the same text, the lookup counts as "id".
                         revision_lookups_.push_back(segment == it->second.skill_id ? "id" : "slug");
                         response.set_content(it->second.body, "application/json");
                         return;
                     }
                     if (auto body = model_.revisions_body(request.matches[1], segment)) {
                         // Here the kind is told by find: a segment it matches is noted as a slug,
                         // any other as an id.
                         revision_lookups_.push_back(model_.find(request.matches[1], segment) ? "slug" : "id");
                         response.set_content(*body, "application/json");
                         return;
                     }
                     response.status = 404;
                 });

    server_->Get(R"(/v1/revisions/([^/]+)/bundle)", [=, this](const httplib::Request& request,
                                                              httplib::Response& response) {
        if (!catalog_route(request, response, "bundle")) return;
        std::unique_lock lock(lock_);
        // Copied before a possible stall, so a waiting request keeps the knobs it arrived under
        // even if set_bundle_knobs runs meanwhile.
        BundleKnobs knobs = bundle_knobs_;
        if (bundle_knobs_.stall > 0) {
            // The stall is a count of requests to hold: with 2, the first two wait for
            // release_bundles and the third is answered at once. The wait gives up lock_ so that
            // others can run.
            --bundle_knobs_.stall;
            bundle_released_.wait(lock, [this] { return released_; });
        }
        std::shared_ptr<std::string> body;
        if (auto found = bundles_.find(request.matches[1]); found != bundles_.end()) {
            // A copy of its own, so set_bundle can replace the stored bundle while this one is
            // being sent.
            body = std::make_shared<std::string>(found->second.first);
            // Each value becomes a header line of its own: an empty list sends no hash header, and
            // two values send it twice.
            for (const auto& value : found->second.second)
                response.headers.emplace("x-quenmarrow-content-hash", value);
        } else if (auto uploaded = model_.bundles().find(request.matches[1]); uploaded != model_.bundles().end()) {
            body = std::make_shared<std::string>(uploaded->second.first);
            response.headers.emplace("x-quenmarrow-content-hash", uploaded->second.second);
        } else {
            response.status = 404;
            return;
        }
        // Everything below uses the copies, so the lock needn't be held while the reply is built.
        lock.unlock();
        response.status = knobs.status.value_or(200);
        const char* type = "application/x-tar";
        if (knobs.chunked) {
            // Sends no Content-Length; done() marks the end once the whole body is out.
            response.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, std::min<std::size_t>(65536, body->size() - offset));
            });
        } else if (knobs.breaks_off || knobs.declared_length) {
            // With a body of 100, a declared length of 150 sends 100 and then breaks off, while 40
            // sends just 40 and completes. breaks_off sends 50 whatever length is declared.
            std::size_t declared = knobs.declared_length.value_or(body->size());
            std::size_t sent = knobs.breaks_off ? body->size() / 2 : std::min(body->size(), declared);
            response.set_content_provider(
                declared, type, [body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset < sent)
                        return sink.write(body->data() + offset, std::min<std::size_t>(65536, sent - offset));
                    return false;
                });
        } else {
            response.set_content(*body, type);
        }
    });

    install_write_routes();
    port_ = testing::start_on_loopback(*server_, thread_);
}

// The releases must come first: a handler still waiting on a condition variable would keep its
// worker thread busy, and the server could not finish stopping.
FakeCloud::~FakeCloud() {
    release_bundles();
    release_writes();
    release_scripted();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// The caller must hold lock_. Codes, access tokens and refresh tokens draw on the same counter, so
// no number is given out twice.
std::string FakeCloud::next_token(const char* prefix) { return prefix + std::to_string(++counter_); }

// Replaces all the knobs of a route at once; an earlier delay is lost unless given again. The
// route is the name its handler passes to log_and_knobs, such as "token" or "skills".
void FakeCloud::set_knobs(const std::string& route, RouteKnobs knobs) {
    std::lock_guard lock(lock_);
    knobs_[route] = std::move(knobs);
}
void FakeCloud::set_keep_alive_seconds(int seconds) { server_->set_keep_alive_timeout(seconds); }

void FakeCloud::set_expires_in(long seconds) {
    std::lock_guard lock(lock_);
    expires_in_ = seconds;
}
void FakeCloud::deny_authorization(bool deny) {
    std::lock_guard lock(lock_);
    deny_ = deny;
}
// An empty optional brings back the echo of the client's own state.
void FakeCloud::redirect_with_state(std::optional<std::string> state) {
    std::lock_guard lock(lock_);
    wrong_state_ = std::move(state);
}
// Makes a token valid without a sign-in, so a test can start from a stored session. Like an issued
// one, it is used up by its first refresh.
void FakeCloud::issue_refresh_token(const std::string& token) {
    std::lock_guard lock(lock_);
    refresh_tokens_.insert(token);
}
// Takes lock_, so it must not be called with the lock held. "Bearer " has seven characters, and
// the rest must be an issued token exactly.
bool FakeCloud::bearer_issued(const std::string& authorization) const {
    std::lock_guard lock(lock_);
    return authorization.starts_with("Bearer ") && access_tokens_.contains(authorization.substr(7));
}
// Gives a valid bearer without going through the token route, so no request is logged and no
// refresh token is made.
std::string FakeCloud::issue_access_token() {
    std::lock_guard lock(lock_);
    std::string token = next_access_token();
    access_tokens_.insert(token);
    return token;
}
// Shapes the token like a JWT with the payload as its middle part, as in "access-5.<payload>.sig".
// Payloads are taken in turn: with two set, the third token carries the first again. The caller
// must hold lock_.
std::string FakeCloud::next_access_token() {
    const std::string& payload = token_payloads_[issued_payloads_++ % token_payloads_.size()];
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    return next_token("access-") + "." + base64url(bytes, payload.size()) + ".sig";
}
// The running count needn't be reset, since any count modulo one is 0.
void FakeCloud::set_token_payload(std::string json) {
    std::lock_guard lock(lock_);
    token_payloads_ = {std::move(json)};
}
// Starts again at the first payload. The list needs at least one entry, because next_access_token
// divides by its size.
void FakeCloud::set_token_payloads(std::vector<std::string> payloads) {
    std::lock_guard lock(lock_);
    token_payloads_ = std::move(payloads);
    issued_payloads_ = 0;
}
void FakeCloud::script(ScriptedAnswer answer) {
    std::lock_guard lock(lock_);
    scripted_.push_back(std::move(answer));
}
void FakeCloud::release_scripted() {
    std::lock_guard lock(lock_);
    scripted_open_ = true;
    scripted_released_.notify_all();
}
// Counts the requests waiting now, so a test can wait until one is really held before it acts.
std::size_t FakeCloud::held() const {
    std::lock_guard lock(lock_);
    return held_;
}
void FakeCloud::set_organizations(std::string body) {
    std::lock_guard lock(lock_);
    organizations_ = std::move(body);
}
// From now on this answer hides the model's list for the organization.
void FakeCloud::set_skills(const std::string& organization_id, int status, std::string body) {
    std::lock_guard lock(lock_);
    skills_[organization_id] = {status, std::move(body)};
}
void FakeCloud::set_revisions(const std::string& organization_id, const std::string& skill_id,
                              const std::string& slug, std::string body) {
    std::lock_guard lock(lock_);
    // A later answer for the same skill replaces the earlier one.
    auto [first, last] = revisions_.equal_range(organization_id);
    // The multimap is keyed by organization alone, so the skill is searched within that range. The
    // slug is replaced along with the body.
    for (auto it = first; it != last; ++it)
        if (it->second.skill_id == skill_id) {
            it->second = Revisions{skill_id, slug, std::move(body)};
            return;
        }
    revisions_.emplace(organization_id, Revisions{skill_id, slug, std::move(body)});
}
std::vector<std::string> FakeCloud::revision_lookups() const {
    std::lock_guard lock(lock_);
    return revision_lookups_;
}
// Each comparison adds 0 or 1. Requests are logged before the bearer check, so those refused with
// 401 are counted as well.
std::size_t FakeCloud::catalog_requests() const {
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const auto& request : log_) n += request.path.starts_with("/v1/");
    return n;
}
void FakeCloud::set_bundle(const std::string& revision_id, std::string body,
                           std::vector<std::string> hash_values) {
    std::lock_guard lock(lock_);
    bundles_[revision_id] = {std::move(body), std::move(hash_values)};
}
// Closes the gate again, so a new stall count holds requests even after an earlier
// release_bundles.
void FakeCloud::set_bundle_knobs(BundleKnobs knobs) {
    std::lock_guard lock(lock_);
    bundle_knobs_ = std::move(knobs);
    released_ = false;
}
// The gate stays open until the next set_bundle_knobs, so a request that reaches its stall after
// this call doesn't wait.
void FakeCloud::release_bundles() {
    {
        std::lock_guard lock(lock_);
        released_ = true;
    }
    bundle_released_.notify_all();
}
std::size_t FakeCloud::bundle_requests() const {
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const auto& request : log_) n += request.path.ends_with("/bundle");
    return n;
}
// Returns a copy, which stays as it is while worker threads go on logging.
std::vector<LoggedRequest> FakeCloud::requests() const {
    std::lock_guard lock(lock_);
    return log_;
}
// Compares the path without its query string, and it must match in full.
std::size_t FakeCloud::count(const std::string& path) const {
    std::lock_guard lock(lock_);
    std::size_t n = 0;
    for (const auto& request : log_) n += request.path == path;
    return n;
}
std::vector<std::string> FakeCloud::revoked() const {
    std::lock_guard lock(lock_);
    return revoked_;
}
std::set<std::string> FakeCloud::valid_refresh_tokens() const {
    std::lock_guard lock(lock_);
    return refresh_tokens_;
}

// Sets up the certificate, the key and the listening socket before the thread starts, because
// serve() uses them from its first pass.
RawTlsServer::RawTlsServer(const TestCa& ca, std::string answer) : answer_(std::move(answer)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx, ca.cert_file().c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx, ca.key_file().c_str(), SSL_FILETYPE_PEM), 1);
    ctx_ = ctx;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one; getsockname below reads it back.
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Joins before closing the listener and freeing the context, since the thread uses both. An idle
// serve() notices the flag within about 20 ms.
RawTlsServer::~RawTlsServer() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Handles one connection at a time and gives each the same answer, whatever was asked. It reads
// one request per connection and then closes it.
void RawTlsServer::serve() {
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (stopping_) return;
        }
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout brings the loop back to the stopping_ check; a plain accept would
        // block until the next client.
        if (::poll(&waiting, 1, 20) <= 0) continue;
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, connection);
        // A client that fails the handshake, for example by rejecting the certificate, leaves no
        // entry in heads_ or bodies_.
        if (SSL_accept(ssl) == 1) {
            std::string received;
            char chunk[4096];
            std::size_t head_end = std::string::npos;
            // Stays zero without a Content-Length, so such a request ends with its head.
            std::size_t wanted = 0;
            for (;;) {
                int got = SSL_read(ssl, chunk, sizeof chunk);
                if (got <= 0) break;
                received.append(chunk, static_cast<std::size_t>(got));
                // Searches all that has been received, since the blank line may be split between
                // two reads.
                if (head_end == std::string::npos &&
                    (head_end = received.find("\r\n\r\n")) != std::string::npos) {
                    // Moves past the blank line: the head keeps it and the body starts right here.
                    head_end += 4;
                    std::string head = received.substr(0, head_end);
                    // Header names may come in any case. Only this copy is lowered; heads_ gets
                    // the text as it was sent.
                    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    auto at = head.find("\r\ncontent-length:");
                    // The searched text has 17 characters, CR and LF included. stoul skips the
                    // space after the colon and stops at the line's end.
                    if (at != std::string::npos) wanted = std::stoul(head.substr(at + 17));
                }
                // With a head of 120 bytes and a length of 30, reading stops at 150 rather than
                // waiting for the client, which is itself waiting for the answer.
                if (head_end != std::string::npos && received.size() >= head_end + wanted) break;
            }
            {
                std::lock_guard lock(lock_);
                // If the client stopped before the blank line, all of it counts as head and the
                // body is empty. Both lists grow together, so the same index means the same
                // request.
                heads_.push_back(
                    received.substr(0, head_end == std::string::npos ? received.size() : head_end));
                bodies_.push_back(head_end == std::string::npos ? "" : received.substr(head_end));
            }
            // Sent after the request is recorded, so a test that has the answer also finds the
            // request in heads() and bodies().
            SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(connection);
    }
}

std::vector<std::string> RawTlsServer::heads() const {
    std::lock_guard lock(lock_);
    return heads_;
}
std::vector<std::string> RawTlsServer::bodies() const {
    std::lock_guard lock(lock_);
    return bodies_;
}

}  // namespace quenmarrow::testing
