// The gate of (organization, cloud skill) is taken before any library call and
// held by a scope guard for the whole blocking part, so installs of one skill
// run one at a time and the gate is released on every path.
#include "cloud/download/install_revision.h"

#include <algorithm>

#include "cloud/blocking_job.h"
#include "cloud/catalog/loading.h"
#include "cloud/catalog/normalise.h"
#include "cloud/download/bundle_limits.h"
#include "cloud/download/install_gate_hold.h"
#include "cloud/download/prepare_download.h"
#include "cloud/download/staging_steps.h"

namespace quenmarrow::cloud::download {

namespace {

// Installs one chosen revision of a cloud skill in two blocking jobs. The first looks the revision
// up in the catalog and carries the result over in a Found; the second takes the gate, downloads,
// stages and prepares the plan. Without a decision the plan is also confirmed, unless it needs
// review; with a decision it is handed back unconfirmed.
template <class F>
auto job(F&& step) {
    return run_blocking_job(std::forward<F>(step), CoreError(std::string(kDownloadTaskFailed)));
}

struct Found {
    DownloadRequest request;
    std::string api_origin;
    std::string access_token;
    int choice = kChosenRevision;
};

// Walks from organization to skill to revision and copies what it finds, since the pointers reach
// into the local catalog. The access token in the result is the one used for the catalog.
Result<Found> find_revision(const catalog::CatalogHttpHandle& http, const CloudAuth& auth,
                            const RevisionInstall& install, bool reviewed) {
    auto catalog = QM_TRY(catalog_for_download(http, auth));
    const catalog::OrganizationSkills* offered = nullptr;
    for (const auto& organization : catalog.organizations)
        if (organization.organization.id == install.organization_id) offered = &organization;
    const catalog::CloudSkill* skill = nullptr;
    if (offered) {
        auto found = std::find_if(offered->skills.begin(), offered->skills.end(),
                                  [&](const catalog::CloudSkill& s) { return s.id == install.skill_id; });
        if (found != offered->skills.end()) skill = &*found;
    }
    // An unknown organization and an unknown skill end in the same message.
    if (!skill) return fail("Cloud skill download target is not in the cloud library");
    auto revisions = catalog::load_skill_revisions(http, catalog.api_origin, catalog.access_token,
                                                   install.organization_id, install.skill_id);
    if (!revisions) {
        if (revisions.error() == catalog::CatalogError::Refused) return fail(std::string(kSignInRejected));
        return fail("Cloud skill download could not load the cloud library");
    }
    auto revision =
        std::find_if(revisions->begin(), revisions->end(), [&](const catalog::CatalogRevision& r) {
            // All three ids must match, so a revision listed under another skill or organization
            // is never accepted.
            return r.id == install.revision_id && r.skill_id == install.skill_id &&
                   r.organization_id == install.organization_id;
        });
    if (revision == revisions->end())
        return fail("Cloud skill download revision does not belong to this skill");
    // The caller's hash must equal the catalog's exactly. If the catalog now lists other content
    // for this revision, the install stops before anything is downloaded.
    if (revision->content_hash != install.expected_hash) return fail(verification_failed());

    Found found{DownloadRequest{
                    *skill, catalog::TargetRevision{revision->version, revision->id, revision->content_hash},
                    offered->organization},
                catalog.api_origin, catalog.access_token, kChosenRevision};
    auto current = catalog::target_revision_for_device(*skill);
    // A reviewed install keeps kChosenRevision even when the revision is the current one.
    if (!reviewed && current && current->id == revision->id) found.choice = kChosenCurrent;
    return found;
}

Result<models::ChangePlan> blocking_part(const CloudAuth& auth, CloudDownloadService& service,
                                         const BundleHttp& http, const Found& found,
                                         staging::CloudInstallGate& gate,
                                         const std::optional<ForcedPlacement>& decision) {
    const InstallGateHold held(gate);

    const auto& request = found.request;
    const auto& target = request.target;
    // When the service reports that this same content is already in place, there is nothing to
    // fetch. A decision skips this shortcut and always goes on to staging.
    if (!decision) {
        bool installed = QM_TRY(service.reconcile_same_content_revision_as_decided(
            request.organization.id, request.skill.id, target.id, target.version, target.content_hash,
            found.choice, nullptr));
        if (installed) return service.completed_import_plan();
    }
    // Read after the reconcile call and under the gate, so an install that was queued sees the
    // links left by the one before it.
    auto links = QM_TRY(service.local_cloud_links());
    auto link = std::find_if(links.begin(), links.end(), [&](const database::LocalCloudLink& l) {
        return l.organization_id == request.organization.id && l.cloud_skill_id == request.skill.id;
    });
    bool linked = link != links.end();
    if (decision) {
        if (!linked) return fail("Only downloaded skills can take the cloud version");
        QM_TRY(service.check_reviewed_decision(*decision, link->skill_id));
    }
    // Stays empty for a skill with no local link, as there is no earlier state to compare with.
    ExpectedStates expected;
    if (linked) {
        // The last argument lets the update pass over a changed library copy, and only a decision
        // with library_copy set turns it on. An empty state means the update is held, so nothing
        // is downloaded.
        auto state = QM_TRY(service.expected_update_state_or_hold(
            link->skill_id, link->pinned_revision_id, target.content_hash,
            RevisionCandidate{target.id, target.version}, decision && decision->library_copy));
        if (!state) return fail(std::string(kLibraryCopyChanged));
        expected[link->skill_id] = std::move(*state);
    }
    // Asked for again instead of using the token in found, which may have expired while this
    // install waited at the gate.
    Bearer bearer{found.api_origin, QM_TRY(access_token_for_download(auth))};
    auto staged = QM_TRY(
        stage_downloads(service, http, bearer, {request}, found.choice, expected, decision.has_value()));
    // The reviewed path ends here; pausing for renamed skills and confirming belong to installs
    // without a decision.
    if (decision) return prepare_update_or_discard(service, std::move(staged), decision, expected);

    auto outcome =
        QM_TRY(pause_renamed(service, std::move(staged), expected, found.choice == kChosenRevision));
    // Only one request was staged, so a paused skill leaves nothing to install. The completed plan
    // is reused with its status changed to say that a review is waiting.
    if (outcome.paused > 0) {
        auto plan = service.completed_import_plan();
        plan.status = models::ChangePlanStatus::NeedsReview;
        return plan;
    }
    auto plan = QM_TRY(service.prepare_cloud_import(std::move(outcome.kept), expected));
    // Only a Prepared plan can be confirmed here; one in another state goes back to the caller as
    // it is.
    if (plan.status != models::ChangePlanStatus::Prepared) return plan;
    auto confirmed = QM_TRY(service.confirm_plan(plan.id));
    return std::move(confirmed.plan);
}

}  // namespace

Result<models::ChangePlan> install_revision(const CloudAuth& auth, CloudDownloadService& service,
                                            const catalog::CatalogHttpHandle& catalog_http,
                                            const BundleHttpHandle& bundle_http,
                                            const RevisionInstall& install,
                                            const std::optional<ForcedPlacement>& decision) {
    auto job_input = QM_TRY(normalised(install, "Cloud skill download target is invalid"));
    auto found = QM_TRY(job([&]() -> Result<Found> {
        // Checked first, so a library problem is reported before any catalog request is made.
        if (auto root = library_for_download(service); !root) return fail(root.error());
        return find_revision(catalog_http, auth, job_input, decision.has_value());
    }));
    // This handle stays alive until the job below returns; the job only borrows the gate and its
    // mutex.
    auto gate = service.cloud_install_gate(job_input.organization_id, job_input.skill_id);
    return job([&] { return blocking_part(auth, service, *bundle_http, found, *gate, decision); });
}

// Passing a decision always selects the reviewed path, so the returned plan still has to be
// confirmed by the caller.
Result<models::ChangePlan> prepare_reviewed_revision_with(
    const CloudAuth& auth, CloudDownloadService& service, const catalog::CatalogHttpHandle& catalog_http,
    const BundleHttpHandle& bundle_http, const RevisionInstall& install, const ForcedPlacement& decision) {
    return install_revision(auth, service, catalog_http, bundle_http, install, decision);
}

}  // namespace quenmarrow::cloud::download
