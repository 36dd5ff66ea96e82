// cloud_sync_fetch fetches no token and asks nothing of the sign-in: the
// page's own "authorization" header is what the cloud decides on. The
// account's check that nobody signed in or out meanwhile is the credential
// generation read before the token request and again under the cache mutex.
#include "shell/sync_bridge_commands.h"

#include "cloud/cloud_auth.h"
#include "cloud/sync_bridge/bridge_errors.h"
#include "cloud/sync_bridge/forward.h"
#include "cloud/sync_bridge/token_subject.h"
#include "cloud/sync_bridge/validate_request.h"
#include "shell/blocking_answer.h"

namespace quenmarrow::shell {

namespace {

using Auth = std::shared_ptr<cloud::CloudAuth>;
using Cache = std::shared_ptr<cloud::sync_bridge::CatalogCache>;
using Sql = std::shared_ptr<platform::sql::SqlInstances>;
namespace bridge = cloud::sync_bridge;

CommandOutcome failed(std::string text) { return std::unexpected(Rejection(CoreError(std::move(text)))); }

// Checks the configuration, the request and the HTTP client in turn, and the first failure answers
// at once. Nothing is sent until all three have passed.
void cloud_sync_fetch(AnswerLater later, Auth auth, models::SyncFetchRequest request) {
    if (!auth->config()) return later.answer(failed(bridge::auth_error(cloud::CloudAuthError::Required)));
    auto validated = bridge::validate_request(auth->config()->api_origin, request);
    if (!validated) return later.answer(failed(validated.error()));
    const auto& client = bridge::http_client();
    if (!client) return later.answer(failed(bridge::unreachable()));
    // Moved from only after the early answers above, which still need it. Sharing lets both the
    // post function and the result callback hold it until the request is finished.
    auto shared = std::move(later).share();
    // Jobs that forward hands over are spawned on the runtime.
    bridge::Post post = [shared](std::function<void()> job) { shared->runtime().spawn(std::move(job)); };
    bridge::forward(**client, *validated, request.headers, request.body, std::move(post),
                    [shared](bridge::FetchResult result) {
                        if (!result) return shared->answer(failed(result.error()));
                        shared->answer(answer_record(*result));
                    });
}

// Runs on the blocking pool and borrows its arguments; the job in cloud_sync_account holds the
// shared pointers that keep them alive.
CommandOutcome sync_account(cloud::CloudAuth& auth, bridge::CatalogCache& cache, platform::sql::SqlInstances& sql) {
    if (!auth.config()) return failed(bridge::auth_error(cloud::CloudAuthError::Required));
    const std::string& origin = auth.config()->api_origin;
    // Must be read before the token is requested. If it is 4 here and 5 when the check below runs,
    // the check returns false, so a token from an earlier session is noticed. Reading it after the
    // request would miss a change made meanwhile.
    const std::uint64_t generation = auth.generation();
    auto token = auth.access_token();
    if (!token) return failed(bridge::auth_error(token.error()));
    auto subject = bridge::token_subject(token->access_token);
    // A token whose subject cannot be read is reported as Rejected, the same as a refused
    // credential.
    if (!subject) return failed(bridge::auth_error(cloud::CloudAuthError::Rejected));
    auto name = bridge::open_catalog_cache(cache, sql, origin, *subject,
                                           [&auth, generation] { return auth.generation() == generation; });
    if (!name) return std::unexpected(Rejection(name.error()));
    // The subject is moved only now, because opening the cache needed it.
    return answer_record(models::CloudSyncAccount{origin, std::move(*subject), std::move(*name)});
}

void cloud_sync_account(AnswerLater later, Auth auth, Cache cache, Sql sql) {
    answer_from_blocking_pool(std::move(later), [auth, cache, sql] { return sync_account(*auth, *cache, *sql); });
}

}  // namespace

void register_sync_bridge_commands(CommandRegistry& registry) {
    registry.add("cloud_sync_account", &cloud_sync_account);
    registry.add("cloud_sync_fetch", &cloud_sync_fetch);
}

}  // namespace quenmarrow::shell
