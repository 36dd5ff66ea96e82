// Nothing staged by a failing step stays behind: stage_one discards its own
// area, stage_downloads every area of its call, and a failing pause every area
// it was given and had not yet discarded.
#include "cloud/download/staging_steps.h"

#include <algorithm>

#include "cloud/download/bundle_limits.h"
#include "cloud/download/download_revision.h"

namespace quenmarrow::cloud::download {

namespace {

// Must stay a single path component, because areas are found again as content_path.parent_path().
// With a nested name that parent would be a folder inside the area, not the area.
const char* const kContentFolder = "content";

// Fills `manifest` only on success. The area belongs to the caller from then on; on failure it is
// discarded here.
Result<std::unique_ptr<StagingArea>> staged_download(CloudDownloadService& service, const BundleHttp& http,
                                                     const Bearer& bearer,
                                                     const catalog::TargetRevision& target,
                                                     fsops::ContentManifest& manifest) {
    auto area = QM_TRY(service.new_staging_area());
    BundleRevision revision{target.id, target.content_hash};
    auto written =
        area->write_folder(kContentFolder, [&](fsops::TreeSink& sink, const std::filesystem::path& folder) {
            return download_revision(http, bearer.api_origin, bearer.access_token, revision, sink, folder);
        });
    // The discard's own result is ignored so that the caller sees why the download failed.
    if (!written) {
        (void)area->discard();
        return fail(written.error());
    }
    manifest = std::move(*written);
    return area;
}

// Ignores each result, so one area that cannot be removed does not stop the rest.
void discard_areas(CloudDownloadService& service, const std::vector<staging::StagedCloudSkill>& staged) {
    for (const auto& skill : staged) (void)service.discard_staging(skill.content_path.parent_path());
}

}  // namespace

// The download comes before the snapshot, so a failing snapshot has a filled area to discard.
Result<staging::StagedCloudSkill> stage_one(CloudDownloadService& service, const BundleHttp& http,
                                            const Bearer& bearer, const DownloadRequest& request,
                                            int choice) {
    fsops::ContentManifest manifest;
    auto area = QM_TRY(staged_download(service, http, bearer, request.target, manifest));
    auto snapshot =
        cloud_snapshot(request.organization, request.skill, request.target.id, request.target.version);
    if (!snapshot) {
        (void)area->discard();
        return fail(snapshot.error());
    }
    // kChosenRevision gives true and false for the two flags, kChosenCurrent true and true, and
    // any other choice false and false.
    snapshot->source.chosen_revision = choice == kChosenRevision || choice == kChosenCurrent;
    snapshot->source.current_target = choice == kChosenCurrent;
    // The area object ends with this call and only its path travels on; later discards go through
    // the service by that path.
    return staging::StagedCloudSkill{std::move(snapshot->source),         std::move(snapshot->title),
                                     std::move(snapshot->publisher_name), std::move(snapshot->description),
                                     area->path() / kContentFolder,       std::move(manifest)};
}

// All or nothing for the areas: if the third of three requests fails, those of the first two are
// discarded and only the error is returned.
Result<std::vector<staging::StagedCloudSkill>> stage_downloads(CloudDownloadService& service,
                                                               const BundleHttp& http, const Bearer& bearer,
                                                               const std::vector<DownloadRequest>& requests,
                                                               int choice, const ExpectedStates& expected,
                                                               bool skip_installed_check) {
    std::vector<staging::StagedCloudSkill> staged;
    for (const auto& request : requests) {
        if (!skip_installed_check) {
            // True means the target is already installed, so nothing is staged for it. The result
            // can therefore be shorter than `requests`, even empty, and must not be matched to it
            // by index.
            auto installed = service.reconcile_same_content_revision_as_decided(
                request.organization.id, request.skill.id, request.target.id, request.target.version,
                request.target.content_hash, choice, &expected);
            if (!installed) {
                discard_areas(service, staged);
                return fail(installed.error());
            }
            if (*installed) continue;
        }
        auto one = stage_one(service, http, bearer, request, choice);
        if (!one) {
            discard_areas(service, staged);
            return fail(one.error());
        }
        staged.push_back(std::move(*one));
    }
    return staged;
}

// Returns the area, not its content folder, and drops the manifest. Discarding the area on success
// is left to the caller.
Result<std::filesystem::path> stage_candidate(CloudDownloadService& service, const BundleHttp& http,
                                              const Bearer& bearer, const catalog::TargetRevision& revision) {
    fsops::ContentManifest manifest;
    auto area = QM_TRY(staged_download(service, http, bearer, revision, manifest));
    return area->path();
}

Result<models::ChangePlan> prepare_update_or_discard(CloudDownloadService& service,
                                                     std::vector<staging::StagedCloudSkill> staged,
                                                     const std::optional<ForcedPlacement>& decision,
                                                     const ExpectedStates& expected) {
    // The paths are copied out before `staged` is moved into the service, since a moved-from list
    // can no longer say which areas to discard.
    std::vector<std::filesystem::path> areas;
    areas.reserve(staged.size());
    for (const auto& skill : staged) areas.push_back(skill.content_path.parent_path());
    // Each area is tried even when another could not be removed.
    auto discard = [&]() noexcept {
        // The inner catch is needed because the lambda is noexcept: an exception leaving it would
        // end the process, and it would also skip the remaining areas.
        for (const auto& area : areas) {
            try {
                (void)service.discard_staging(area);
            } catch (...) {
            }
        }
    };
    try {
        auto plan = service.prepare_cloud_update(std::move(staged), decision, expected);
        if (!plan) discard();
        return plan;
    } catch (...) {
        // Discards first, then passes the original exception on unchanged, so a throw and a
        // returned failure both clear the areas.
        discard();
        throw;
    }
}

// Splits the staged skills in two: those whose naming would change get an update review and lose
// their area, the others are returned for import. Skills without a local link are kept without a
// check.
Result<PauseOutcome> pause_renamed(CloudDownloadService& service,
                                   std::vector<staging::StagedCloudSkill> staged,
                                   const ExpectedStates& expected, bool chosen_revision) {
    // Runs parallel to `staged` by index, so `staged` must not be reordered or shortened while the
    // loops run.
    std::vector<bool> discarded(staged.size(), false);
    auto failed = [&](CoreError error) -> Result<PauseOutcome> {
        for (std::size_t i = 0; i < staged.size(); ++i)
            if (!discarded[i]) (void)service.discard_staging(staged[i].content_path.parent_path());
        return fail(std::move(error));
    };
    auto links = service.local_cloud_links();
    if (!links) return failed(links.error());
    PauseOutcome outcome;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        auto& skill = staged[i];
        auto link = std::find_if(links->begin(), links->end(), [&](const database::LocalCloudLink& l) {
            return l.organization_id == skill.source.organization_id &&
                   l.cloud_skill_id == skill.source.cloud_skill_id;
        });
        if (link == links->end()) continue;
        // The expected state wins over the link, so the comparison uses the hash that was read
        // before the download; the link serves only skills without such a state.
        auto state = expected.find(link->skill_id);
        std::optional<std::string> installed = state != expected.end()
                                                   ? std::optional(state->second.installed_hash)
                                                   : link->current_revision_hash;
        // Without an installed hash there is no earlier content to compare names with, so the
        // skill is kept.
        if (!installed) continue;
        auto change = service.naming_shown(*installed, skill.content_path);
        if (!change) return failed(change.error());
        if (!*change) continue;
        UpdateReviewRequest review{
            UpdateCandidate{skill.source.cloud_revision_id, skill.manifest.content_hash,
                            skill.source.cloud_revision_version},
            state != expected.end() ? state->second.installed_revision_version : link->cloud_revision_version,
            link->skill_id,
            skill.source.organization_id,
            skill.source.cloud_skill_id,
            skill.source.slug,
            "naming",
            skill.content_path,
            chosen_revision};
        // The review is opened while the area still exists, because it is given content_path.
        // Discarding first would hand it a path to a removed folder.
        if (auto opened = service.open_update_review(review); !opened) return failed(opened.error());
        (void)service.discard_staging(skill.content_path.parent_path());
        // Keeps a later failure from discarding this area again, and keeps the skill out of
        // `kept`.
        discarded[i] = true;
        ++outcome.paused;
    }
    // Moving waits until every skill has been checked, because `failed` still reads each
    // content_path. With three staged and the second paused, `kept` holds the first and third in
    // that order and `paused` is 1.
    for (std::size_t i = 0; i < staged.size(); ++i)
        if (!discarded[i]) outcome.kept.push_back(std::move(staged[i]));
    return outcome;
}

// Turns token errors into the texts shown for downloads: no configuration and no session both ask
// for sign-in, while a rejected session has its own text.
Result<std::string> access_token_for_download(const CloudAuth& auth) {
    auto token = auth.access_token();
    if (token) return std::move(token->access_token);
    switch (token.error()) {
        case CloudAuthError::NotConfigured:
        case CloudAuthError::Required:
            return fail("desktop sign-in is required");
        case CloudAuthError::Rejected:
            return fail(std::string(kSignInRejected));
        case CloudAuthError::TimedOut:
        case CloudAuthError::Unreachable:
            // Timeouts and unreachable servers share the return after the switch, which also
            // covers a value that no case names.
            break;
    }
    return fail(std::string(kCouldNotReach));
}

}  // namespace quenmarrow::cloud::download
