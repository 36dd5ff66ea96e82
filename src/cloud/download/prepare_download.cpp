// Each step that touches the disk, the library or the network is one job run
// through run_blocking_job, awaited before the next; whatever escapes a job is
// "Cloud skill download task failed". No lock is held across steps.
#include "cloud/download/prepare_download.h"

#include <algorithm>
#include <set>

#include "cloud/blocking_job.h"
#include "cloud/download/bundle_limits.h"
#include "cloud/download/staging_steps.h"

namespace quenmarrow::cloud::download {

namespace {

// Steps capture the caller's locals by reference, which holds only because the job is awaited
// before the caller goes on.
template <class F>
auto job(F&& step) {
    return run_blocking_job(std::forward<F>(step), CoreError(std::string(kDownloadTaskFailed)));
}

// A requested skill that already has a local link. It carries both ids because held skills are
// tracked by cloud id and expected states by local id.
struct LinkedTarget {
    std::string cloud_skill_id;
    std::string local_skill_id;
    std::optional<std::string> pinned_revision_id;
    std::string content_hash;
    bool content_differs = false;
};

const char* const kPinned =
    "This skill is pinned to the revision you chose. Review its update in Review before taking it.";

// Keeps the order of `ids` and fails as a whole on the first id that cannot be served. When two
// organizations list the same skill id, the first in catalog order is taken as the one offering
// it.
Result<std::vector<DownloadRequest>> find_requests(const catalog::OrganizationCatalog& catalog,
                                                   const std::vector<std::string>& ids) {
    std::vector<DownloadRequest> requests;
    for (const auto& id : ids) {
        const catalog::CloudSkill* found = nullptr;
        const catalog::CloudOrganization* offered_by = nullptr;
        for (const auto& organization : catalog.organizations) {
            auto skill = std::find_if(organization.skills.begin(), organization.skills.end(),
                                      [&](const catalog::CloudSkill& s) { return s.id == id; });
            if (skill != organization.skills.end()) {
                found = &*skill;
                offered_by = &organization.organization;
                break;
            }
        }
        if (!found) return fail("Cloud skill download target is not in the cloud library");
        auto target = catalog::target_revision_for_device(*found);
        if (!target) return fail("Cloud skill download target has no revision yet");
        requests.push_back(DownloadRequest{*found, std::move(*target), *offered_by});
    }
    return requests;
}

}  // namespace

// Two different sign-in failures exist here: a refused load means the sign-in was rejected, while
// a load that succeeds but holds no catalog means nobody is signed in.
Result<catalog::OrganizationCatalog> catalog_for_download(const catalog::CatalogHttpHandle& http,
                                                          const CloudAuth& auth) {
    auto loaded = catalog::load_organization_catalog(http, auth);
    if (!loaded) {
        if (loaded.error() == catalog::CatalogError::Refused) return fail(std::string(kSignInRejected));
        return fail("Cloud skill download could not load the cloud library");
    }
    if (!*loaded) return fail("desktop sign-in is required");
    return std::move(**loaded);
}

Result<std::filesystem::path> library_for_download(CloudDownloadService& service) {
    auto root = QM_TRY(service.library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return std::move(*root);
}

// The ids are vetted before any job runs, and every refusal up to the staging job comes before a
// bundle is downloaded.
Result<models::ChangePlan> prepare_cloud_download_with(const CloudAuth& auth, CloudDownloadService& service,
                                                       const std::vector<std::string>& cloud_skill_ids,
                                                       const catalog::CatalogHttpHandle& catalog_http,
                                                       const BundleHttpHandle& bundle_http) {
    auto ids = QM_TRY(requested_ids(cloud_skill_ids));
    // Only the existence of a library matters here and its path is dropped; asking first spares a
    // catalog request that could lead nowhere.
    QM_TRY(job([&] { return library_for_download(service); }));
    auto catalog = QM_TRY(job([&] { return catalog_for_download(catalog_http, auth); }));
    auto requests = QM_TRY(find_requests(catalog, ids));
    auto links = QM_TRY(job([&] { return service.local_cloud_links(); }));

    std::vector<LinkedTarget> linked;
    for (const auto& request : requests) {
        // Both ids must match: a link to the same skill id under another organization does not
        // count, and the request goes on as unlinked.
        auto link = std::find_if(links.begin(), links.end(), [&](const database::LocalCloudLink& l) {
            return l.organization_id == request.organization.id && l.cloud_skill_id == request.skill.id;
        });
        if (link == links.end()) continue;
        // A pinned skill passes only when its downloaded hash already equals the target's. With A
        // pinned at h1 and offered at h2, the whole call fails, so a skill B chosen along with it
        // is not downloaded either.
        if (link->pinned_revision_id && link->downloaded_hash != request.target.content_hash)
            return fail(kPinned);
        linked.push_back(LinkedTarget{request.skill.id, link->skill_id, link->pinned_revision_id,
                                      request.target.content_hash,
                                      link->current_revision_hash != request.target.content_hash});
    }
    std::set<std::string> held;  // cloud skill ids
    // Keyed by local skill id and filled before staging; staging, pausing and the import plan are
    // all given these same states.
    ExpectedStates expected;
    auto read_states = [&]() -> Result<void> {
        for (const auto& target : linked) {
            if (target.content_differs) {
                // Only differing content can be held: an empty state means the service held the
                // skill, which then gets no entry in `expected`. Matching content takes the plain
                // read below.
                auto state = QM_TRY(
                    service.expected_update_state_or_hold(target.local_skill_id, target.pinned_revision_id,
                                                          target.content_hash, std::nullopt, false));
                if (!state)
                    held.insert(target.cloud_skill_id);
                else
                    expected[target.local_skill_id] = std::move(*state);
            } else {
                expected[target.local_skill_id] =
                    QM_TRY(service.expected_update_state(target.local_skill_id, target.pinned_revision_id));
            }
        }
        return {};
    };
    QM_TRY(job(read_states));
    // Held skills leave the list before staging, so nothing is downloaded for them. The list may
    // become empty; the later steps then run on an empty list.
    std::erase_if(requests, [&](const DownloadRequest& request) { return held.contains(request.skill.id); });

    Bearer bearer{catalog.api_origin, catalog.access_token};
    auto staged = QM_TRY(job([&] {
        return stage_downloads(service, *bundle_http, bearer, requests, kNoChoice, expected, false);
    }));
    std::size_t paused = 0;
    // Moves `staged` away, so this step can run only once. `paused` is handed out by reference
    // because the job's result carries the plan alone.
    auto import_kept = [&]() -> Result<models::ChangePlan> {
        auto outcome = QM_TRY(pause_renamed(service, std::move(staged), expected, false));
        paused = outcome.paused;
        return service.prepare_cloud_import(std::move(outcome.kept), expected);
    };
    auto plan = QM_TRY(job(import_kept));
    // Only a completed plan is restated; any other status is kept as the service gave it. Held
    // outranks paused: with one skill held and another paused for naming, the plan reads Held.
    if (plan.status == models::ChangePlanStatus::Completed) {
        if (!held.empty())
            plan.status = models::ChangePlanStatus::Held;
        else if (paused > 0)
            plan.status = models::ChangePlanStatus::NeedsReview;
    }
    return plan;
}

// The two reads are independent: if one fails, its event is left out silently and the other is
// still pushed.
void publish_after_preparation(AppEvents& events, CloudDownloadService& service) {
    if (auto state = service.app_state())
        events.push_inventory(*state, models::InventoryChangeReason::CloudDownloadPrepared);
    if (auto items = service.reviews()) events.push_reviews(*items);
}

}  // namespace quenmarrow::cloud::download
