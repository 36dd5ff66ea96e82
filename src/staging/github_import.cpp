// The GitHub import road: parse, read the default branch when the address has
// none, take the decision under the coordination, download without it, stage
// on the calling thread, then store the plan in the library step. The library
// is never locked across a network request.
#include <exception>
#include <utility>

#include "common/utf8.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "reviews/naming_consent.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/github_archive.h"
#include "staging/github_fetch.h"
#include "staging/github_repository.h"
#include "staging/github_requests.h"
#include "staging/github_source.h"
#include "staging/import_records.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

namespace {

using staging::GithubFetchFailure;
using Stage = GithubFetchFailure::Stage;

// Turns a GitHub address into a stored change plan. prepare_url_import drives the work: it settles
// the branch, asks github_import_decision what the library holds for that source, fetches and
// stages the archive, validates the result and passes it to store_github_import. The coordination
// is entered twice, once for the decision and once for the plan, so the store step compares the
// library with the earlier decision. The StagingCleanup made during staging holds the area until a
// plan exists.
constexpr std::size_t kArchiveCap = 26'214'400;
// The over-cap text in default_branch spells out this same number, so the two must change
// together.
constexpr std::size_t kRepositoryCap = 1'048'576;

// The opening words of an error by where the request failed: while sending, through a status
// outside 200-299, or while the body was read.
struct Contexts {
    std::string_view sending;
    std::string_view unavailable;
    std::string_view body;
};
constexpr Contexts kRepositoryContexts{"Could not inspect GitHub repository",
                                       "GitHub repository was unavailable",
                                       "GitHub returned invalid repository metadata"};
constexpr Contexts kArchiveContexts{"Could not download GitHub repository", "GitHub archive was unavailable",
                                    "GitHub download failed"};

// One GET, its failure in the texts of the request's contexts; a status outside
// 200-299 is a failure too. `over_cap` is the text of a body past the cap.
Result<std::string> fetch(std::string_view url, std::size_t cap, const Contexts& contexts,
                          std::string_view over_cap) {
    auto answer = staging::github_get(url, cap);
    if (!answer) {
        const auto& [stage, failure] = answer.error();
        // A time-out has one text for both requests, so it is settled before the stage is looked
        // at.
        if (failure.timed_out) return fail(std::string(staging::kGithubTimedOut));
        switch (stage) {
            case Stage::not_built:
                return fail("Could not initialize HTTP client: " + failure.text);
            case Stage::sending:
                return fail(staging::github_request_error(contexts.sending, failure));
            case Stage::body:
                return fail(staging::github_request_error(contexts.body, failure));
            case Stage::over_cap:
                return fail(std::string(over_cap));
        }
    }
    // Redirects that github_get handed back unfollowed end here too: a 302 without a Location
    // becomes "HTTP status 302".
    if (answer->status < 200 || answer->status > 299)
        return fail(staging::github_request_error(contexts.unavailable,
                                                  {false, "HTTP status " + std::to_string(answer->status)}));
    return std::move(answer->body);
}

Result<std::string> default_branch(const staging::GithubSource& source) {
    std::string url =
        "https://" + std::string(staging::kGithubApiHost) + "/repos/" + source.owner + "/" + source.repo;
    auto body =
        QM_TRY(fetch(url, kRepositoryCap, kRepositoryContexts,
                     "GitHub returned invalid repository metadata: the answer is larger than 1048576 bytes"));
    auto branch = staging::github_default_branch(body);
    if (!branch)
        return fail(
            staging::github_request_error(kRepositoryContexts.body, {false, branch.error().message()}));
    return std::move(*branch);
}

// Asked for the decision and again after the download, since nothing holds the library in between;
// the second answer is where the import is staged and stored. A successful but empty root means no
// library has been chosen.
Result<std::filesystem::path> configured_root(QuenmarrowService& service) {
    auto root = QM_TRY(service.library_root());
    if (!root) return fail(std::string(staging::kChooseLibraryFirst));
    return std::move(*root);
}

// The library step, under the coordination: records, binding, plan.
Result<models::ChangePlan> store_github_import(QuenmarrowService& service, const std::filesystem::path& root,
                                               std::string_view coordinate,
                                               const std::filesystem::path& content,
                                               const fsops::ContentManifest& manifest,
                                               const GithubImportDecision& decision,
                                               staging::StagingCleanup& cleanup) {
    auto database = QM_TRY(database::LibraryDatabase::open(root));
    auto identity = QM_TRY(staging::import_identity(database, coordinate));
    std::string time = now();
    // The steps run inside a lambda so that their early returns come back to this function, where
    // a failure still has to drop the provisional identity.
    auto stored = [&]() -> Result<models::ChangePlan> {
        staging::ImportSource records{"managed",
                                      json::Value{{"kind", "repository"},
                                                  {"source", "Technical GitHub source; not display metadata"},
                                                  {"value", std::string(coordinate)}},
                                      "github", coordinate};
        QM_TRY(staging::record_import_source(database, identity, records, manifest.content_hash, time));
        std::vector<models::PlanOperation> operations;
        // A provisional identity needs no binding. A known one is bound to the state decided
        // before the download if the decision names the same skill; if not, a current revision
        // refuses the import. For example, when the source was unknown at decision time but
        // another import has since given it a revision, the decision is empty and this one stops.
        // A known skill without a revision goes on.
        if (!identity.provisional) {
            if (decision && decision->first == identity.skill_id) {
                operations.push_back(reviews::import_binding(root, identity.skill_id, manifest.content_hash,
                                                             content, decision->second));
            } else if (QM_TRY(database::current_revision(database, identity.skill_id))) {
                return fail(std::string(staging::kImportChangedMeanwhile));
            }
        }
        operations.push_back(staging::commit_import_for(identity, manifest,
                                                        common::to_lossy_utf8(content.native()), coordinate));
        // The area is released from the cleanup only after the plan was created; an earlier
        // failure returns with the cleanup still holding it.
        auto plan = QM_TRY(service.create_plan_paused(root, database, "url_import", operations));
        (void)cleanup.take();
        return plan;
    }();
    if (!stored) staging::drop_provisional_identity(database, identity);
    return stored;
}

}  // namespace

Result<GithubImportDecision> QuenmarrowService::github_import_decision(const staging::GithubSource& source,
                                                                       std::string_view branch) {
    // prepare_url_import builds the coordinate again from the same source and branch, so the
    // lookup here and the later records use the same key.
    std::string coordinate = staging::github_source_coordinate(source, branch);
    auto root = QM_TRY(configured_root(*this));
    return with_coordinated_library_mutation(root, [&]() -> Result<GithubImportDecision> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        auto known = QM_TRY(database::identity_for_source(database, coordinate));
        // An empty decision has two causes: the source is not known to the library, or it is known
        // but has no decision state. Both are successes and let the download go ahead.
        if (!known) return GithubImportDecision{};
        auto state = QM_TRY(decision_state(root, database, *known));
        if (!state) return GithubImportDecision{};
        return GithubImportDecision{std::pair{std::move(*known), std::move(*state)}};
    });
}

Result<std::pair<staging::StagingCleanup, std::filesystem::path>>
QuenmarrowService::prepare_downloaded_github_import(const std::filesystem::path& library_root,
                                                    std::string_view archive,
                                                    std::string_view selected_path) {
    // The cleanup takes the area before anything is written, so a failed extraction returns with
    // the area still in its care.
    staging::StagingCleanup cleanup(QM_TRY(staging::StagingArea::create(library_root)));
    // Must name the same folder as the write_folder call below, because validation and the plan
    // later read from this path.
    std::filesystem::path content = cleanup.area()->path() / "content";
    QM_TRY(cleanup.area()->write_folder("content", [&](fsops::TreeSink& sink) {
        return staging::extract_github_archive_into(archive, selected_path, sink);
    }));
    return std::pair{std::move(cleanup), std::move(content)};
}

Result<models::ChangePlan> QuenmarrowService::prepare_url_import(std::string_view source_url) {
    auto source = QM_TRY(staging::parse_github_source(source_url));
    // The extra request is made only when the address names no branch.
    std::string branch = source.branch ? *source.branch : QM_TRY(default_branch(source));
    // Applies to a branch from the address and to one GitHub reported, since both go into the
    // download URL and the coordinate.
    QM_TRY(staging::validate_github_segment(branch, "branch"));
    // Placed before the archive request, so a missing library or an unreadable database ends the
    // import without that download.
    auto decision = QM_TRY(github_import_decision(source, branch));
    // The refs/heads/ prefix selects a branch even where a tag has the same name.
    std::string url = "https://" + std::string(staging::kGithubArchiveHost) + "/" + source.owner + "/" +
                      source.repo + "/tar.gz/refs/heads/" + branch;
    auto archive =
        QM_TRY(fetch(url, kArchiveCap, kArchiveContexts, "GitHub archive exceeds the 25 MB download limit"));

    std::string coordinate = staging::github_source_coordinate(source, branch);
    auto root = QM_TRY(configured_root(*this));
    // The extraction runs here, on the caller's (blocking) thread; nothing thrown passes this frame.
    Result<std::pair<staging::StagingCleanup, std::filesystem::path>> staged =
        fail("GitHub archive extraction task failed: the task ended without a result");
    try {
        staged = prepare_downloaded_github_import(root, archive, source.path);
    } catch (const std::exception& error) {
        staged = fail(std::string("GitHub archive extraction task failed: ") + error.what());
    } catch (...) {
        staged = fail("GitHub archive extraction task failed: unknown error");
    }
    if (!staged) return fail(std::move(staged).error());
    // These are references into `staged`, which therefore has to live until the store step has
    // finished with the cleanup.
    auto& [cleanup, content] = *staged;
    // Swapping with an empty string gives back the archive's memory, up to 25 MiB, before
    // validation; clear() would normally keep the capacity.
    std::string().swap(archive);
    // Hashing and checking the staged files happens outside the coordination, which is entered
    // only for the short library step below.
    auto manifest = QM_TRY(fsops::validate_skill_source(content));
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        return store_github_import(*this, root, coordinate, content, manifest, decision, cleanup);
    });
}

}  // namespace quenmarrow::service
