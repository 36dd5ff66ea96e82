// The plan step marks its skills for its whole run; every blocking step goes
// through `blocking`, and a failure ends the plan with that step's text.
#include "cloud/sync/update_plans.h"

#include <algorithm>
#include <set>

#include "cloud/download/staging_steps.h"

namespace quenmarrow::cloud::sync {

namespace {

// Accepts 1 to 100 bytes of ASCII letters, digits, "_" and "-". The ranges are spelled out, so the
// result does not depend on the locale.
bool is_update_target(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-';
    });
}

Result<std::set<std::string, std::less<>>> selected_ids(const std::vector<std::string>& ids) {
    if (ids.empty()) return fail("Choose at least one skill to update");
    // Counts the ids as sent, before duplicates collapse in the set: 201 copies of one id are
    // refused, 200 copies become a single id.
    if (ids.size() > kMaxSelectedUpdates) return fail("Cloud skill update request is too large");
    std::set<std::string, std::less<>> kept;
    for (const auto& id : ids) {
        // One malformed id refuses the whole selection instead of being skipped.
        if (!is_update_target(id)) return fail(std::string(kUpdateTargetInvalid));
        kept.insert(id);
    }
    return kept;
}

// Organization and cloud skill must both match. The pointer refers into `checks`, so it holds only
// while that vector is unchanged; null means no check was recorded.
const NamingCheck* naming_check_for(const std::vector<NamingCheck>& checks,
                                    const staging::StagedCloudSkill& skill) {
    auto found = std::find_if(checks.begin(), checks.end(), [&](const NamingCheck& check) {
        return check.organization_id == skill.source.organization_id &&
               check.cloud_skill_id == skill.source.cloud_skill_id;
    });
    return found == checks.end() ? nullptr : &*found;
}

// Keeps the staged skills that do not rename theirs, or rename it as consented;
// the others wait in a naming review and their areas are discarded. On a
// failure every area not yet discarded goes too, so none is left unnamed.
Result<std::vector<staging::StagedCloudSkill>> divert_renames(SyncService& service,
                                                              std::vector<staging::StagedCloudSkill> staged,
                                                              const std::vector<NamingCheck>& checks,
                                                              const download::ExpectedStates& expected,
                                                              std::size_t& diverted) {
    // Runs parallel to `staged`. Nothing is erased until the end, so the indexes stay matched and
    // a failure can tell which areas are already gone.
    std::vector<bool> discarded(staged.size(), false);
    auto failed = [&](CoreError error) -> Result<std::vector<staging::StagedCloudSkill>> {
        // The content lies one level inside its staging area, hence the parent path. Discard
        // results are ignored so that the caller gets the error that caused the stop.
        for (std::size_t i = 0; i < staged.size(); ++i)
            if (!discarded[i]) (void)service.discard_staging(staged[i].content_path.parent_path());
        return fail(std::move(error));
    };
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const auto& skill = staged[i];
        const auto* check = naming_check_for(checks, skill);
        if (!check) continue;
        auto state = expected.find(check->local_skill_id);
        if (state == expected.end()) continue;
        // Compares the installed content, by hash, with the staged content, so this has to run
        // while the staging area still exists.
        auto change = service.naming_shown(state->second.installed_hash, skill.content_path);
        if (!change) return failed(change.error());
        // No name change keeps the skill. Otherwise the change must equal the consented one
        // exactly; without consent, or with consent to a different change, it goes to review.
        if (!*change || *change == check->consented_name) continue;
        reviews::UpdateReviewRequest review{check->candidate,
                                            state->second.installed_revision_version,
                                            check->local_skill_id,
                                            check->organization_id,
                                            check->cloud_skill_id,
                                            check->slug,
                                            "naming",
                                            skill.content_path,
                                            false};
        // The review is opened from the staged content, so the area is discarded only afterwards.
        // If opening fails, this skill's flag is still false and the cleanup takes its area too.
        if (auto opened = service.open_update_review(review); !opened) return failed(opened.error());
        (void)service.discard_staging(skill.content_path.parent_path());
        discarded[i] = true;
        ++diverted;
    }
    std::vector<staging::StagedCloudSkill> kept;
    for (std::size_t i = 0; i < staged.size(); ++i)
        if (!discarded[i]) kept.push_back(std::move(staged[i]));
    return kept;
}

}  // namespace

Result<std::vector<PendingUpdate>> select_updates(const std::vector<PendingUpdate>& pending,
                                                  const models::CloudUpdateSelection& selection) {
    std::vector<PendingUpdate> kept;
    if (std::holds_alternative<models::CloudUpdateSelectAll>(selection)) {
        // An empty result is not an error here; with everything held, "all" simply selects
        // nothing.
        std::copy_if(pending.begin(), pending.end(), std::back_inserter(kept),
                     [](const PendingUpdate& update) { return !update.held; });
        return kept;
    }
    const auto ids = QM_TRY(selected_ids(std::get<std::vector<std::string>>(selection)));
    // A well-formed id with no pending update is dropped silently: choosing a and b when only b is
    // pending keeps b.
    std::copy_if(pending.begin(), pending.end(), std::back_inserter(kept),
                 [&](const PendingUpdate& update) { return ids.contains(update.item.cloud_skill_id); });
    auto held_for = [&](std::string_view reason) {
        return std::any_of(kept.begin(), kept.end(), [&](const PendingUpdate& update) {
            return update.held && update.hold_reason == reason;
        });
    };
    // Unlike "all", a named selection fails as a whole if it includes a held update. Naming is
    // tested first, so a mix of naming and pinned holds reports the naming text.
    if (held_for("naming")) return fail(std::string(kNamingHeld));
    if (std::any_of(kept.begin(), kept.end(), [](const PendingUpdate& update) { return update.held; }))
        return fail(std::string(kPinnedHeld));
    return kept;
}

reviews::UpdateCandidate candidate_of(const PendingUpdate& update) {
    const auto& target = update.request.target;
    return {target.id, target.content_hash, target.version};
}

UpdatingGuard::UpdatingGuard(SyncService& service, std::vector<std::string> skill_ids)
    : service_(service), skill_ids_(std::move(skill_ids)) {
    // Uses the member, since the parameter of nearly the same name has been moved from by now.
    service_.mark_updating(skill_ids_);
}

// Hands back the same list that was marked, on every way out of the owning scope, including early
// failures.
UpdatingGuard::~UpdatingGuard() { service_.finish_updating(skill_ids_); }

Result<models::ChangePlan> prepare_update_plan(const std::optional<service::ForcedPlacement>& decision,
                                               const std::vector<PendingUpdate>& updates,
                                               const catalog::OrganizationCatalog& catalog,
                                               const download::BundleHttp& bundle_http,
                                               SyncService& service) {
    std::vector<std::string> skill_ids;
    skill_ids.reserve(updates.size());
    for (const auto& update : updates) skill_ids.push_back(update.item.local_skill_id);
    // Takes effect before the first read and lasts until the plan is returned. The guard gets its
    // own copy of the ids, so `skill_ids` stays usable below.
    const UpdatingGuard guard(service, skill_ids);

    const bool allow = decision && decision->library_copy;
    std::vector<NamingCheck> naming_checks;
    // With a reviewed decision no naming checks are collected, and the rename step further down is
    // skipped as well.
    if (!decision)
        for (const auto& update : updates)
            naming_checks.push_back(NamingCheck{update.item.local_skill_id, update.request.organization.id,
                                                update.request.skill.id, update.item.slug,
                                                candidate_of(update), update.consented_name});

    // Dereferences `decision`, so it may be called only when there is one. The first id that fails
    // ends the plan before anything is staged.
    auto check_decision = [&]() -> Result<void> {
        for (const auto& id : skill_ids) QM_TRY(service.check_reviewed_decision(*decision, id));
        return {};
    };
    if (decision) QM_TRY(blocking(check_decision));

    download::ExpectedStates expected;
    auto read_expected_states = [&]() -> Result<void> {
        for (const auto& update : updates) {
            auto state = QM_TRY(service.expected_update_state_or_hold(
                update.item.local_skill_id, update.pinned_revision_id, update.request.target.content_hash,
                std::nullopt, allow));
            // An update without a state is held, and its absence from the map is the only record
            // of that; the count and the request filter below both rely on it.
            if (state) expected[update.item.local_skill_id] = std::move(*state);
        }
        return {};
    };
    QM_TRY(blocking(read_expected_states));
    // With three updates and states for two of them, this gives 1 and two requests go on to
    // staging.
    const auto held =
        static_cast<std::size_t>(std::count_if(updates.begin(), updates.end(), [&](const auto& update) {
            return !expected.contains(update.item.local_skill_id);
        }));

    std::vector<download::DownloadRequest> requests;
    for (const auto& update : updates)
        if (expected.contains(update.item.local_skill_id)) requests.push_back(update.request);
    const download::Bearer bearer{catalog.api_origin, catalog.access_token};
    auto staged = QM_TRY(blocking([&] {
        return download::stage_downloads(service, bundle_http, bearer, requests, download::kNoChoice,
                                         expected, decision.has_value());
    }));

    std::size_t diverted = 0;
    // Must come before the plan is prepared, so that renaming skills are already out of the list
    // it receives.
    if (!decision)
        staged = QM_TRY(blocking(
            [&] { return divert_renames(service, std::move(staged), naming_checks, expected, diverted); }));

    // Reached even when every update was held or diverted, so the list may be empty.
    auto plan = QM_TRY(blocking(
        [&] { return download::prepare_update_or_discard(service, std::move(staged), decision, expected); }));
    // Only a completed plan is relabelled; any other status is passed on untouched. Held outranks
    // diverted: one held and two diverted answer Held, and two diverted alone answer NeedsReview.
    if (plan.status == models::ChangePlanStatus::Completed) {
        if (held > 0)
            plan.status = models::ChangePlanStatus::Held;
        else if (diverted > 0)
            plan.status = models::ChangePlanStatus::NeedsReview;
    }
    return plan;
}

}  // namespace quenmarrow::cloud::sync
