// A successful sign-in wakes the background sync loop once; a failed or
// unsupported one wakes nothing. Sign-out closes the catalog cache only once
// CloudAuth signed out, and the closing never changes the answer.
#include "shell/sign_in_commands.h"

#include "cloud/cloud_auth.h"
#include "cloud/sync_bridge/catalog_cache.h"
#include "shell/blocking_answer.h"
#include "shell/sync_bridge_commands.h"
#include "shell/trigger_cloud_sync.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;

// Turns a CloudAuth result into a command answer: an error becomes a CoreError first and so
// reaches the page as a domain error, a value is written as a record.
template <class T>
CommandOutcome answer_auth(const cloud::AuthResult<T>& result) {
    if (!result) return std::unexpected(Rejection(cloud::to_core_error(result.error())));
    return answer_record(*result);
}

void cloud_session(AnswerLater later, Auth auth) {
    answer_from_blocking_pool(std::move(later), [auth] { return answer_auth(auth->session()); });
}

void cloud_access_token(AnswerLater later, Auth auth) {
    answer_from_blocking_pool(std::move(later), [auth] { return answer_auth(auth->access_token()); });
}

// The job captures its own copies of the handle and the auth pointer, so it does not depend on the
// caller's references.
void cloud_sign_in(AnswerLater later, const AppHandle& app, Auth auth) {
    answer_from_blocking_pool(std::move(later), [app, auth] {
        auto session = auth->sign_in();
        // Both tests are needed: a call can succeed and still return a session that is not signed
        // in.
        if (session && session->signed_in) trigger_cloud_sync(app);
        return answer_auth(session);
    });
}

void cloud_sign_out(AnswerLater later, const AppHandle& app, Auth auth) {
    answer_from_blocking_pool(std::move(later), [app, auth] {
        auto session = auth->sign_out();
        // A type that was never made shared comes back as a null pointer and is handed on as such.
        // The temporary shared pointers live until the call returns, which keeps the raw pointers
        // valid throughout.
        if (session)
            cloud::sync_bridge::close_catalog_cache(app.state().get<cloud::sync_bridge::CatalogCache>().get(),
                                                    app.state().get<platform::sql::SqlInstances>().get());
        // Answers with the sign-out result itself, after the cache has been dealt with.
        return answer_auth(session);
    });
}

}  // namespace

void register_sign_in_commands(CommandRegistry& registry) {
    registry.add("cloud_sign_in", &cloud_sign_in);
    registry.add("cloud_session", &cloud_session);
    registry.add("cloud_access_token", &cloud_access_token);
    registry.add("cloud_sign_out", &cloud_sign_out);
}

}  // namespace quenmarrow::shell
