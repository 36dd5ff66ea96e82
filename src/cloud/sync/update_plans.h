// Update plans: chosen pending updates of a check turned into one "cloud_update"
// change plan, with held copies, renaming revisions and already-held content
// answered by the plan's status instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/catalog/loading.h"
#include "cloud/download/bundle_http.h"
#include "cloud/sync/sync_service.h"
#include "cloud/sync/update_check.h"
#include "models/change_plan.h"
#include "models/cloud_links.h"
#include "service/decision_records.h"

namespace quenmarrow::cloud::sync {

inline constexpr std::size_t kMaxSelectedUpdates = 200;
inline constexpr std::string_view kUpdateTargetInvalid = "Cloud skill update target is invalid";
inline constexpr std::string_view kNamingHeld =
    "This skill's name changed in the cloud. Review the update in Review before taking it.";
inline constexpr std::string_view kPinnedHeld =
    "This skill is pinned to the revision you chose. Review its update in Review before taking it.";

// The pending updates the selection names, in pending order; "all" leaves out held ones.
Result<std::vector<PendingUpdate>> select_updates(const std::vector<PendingUpdate>& pending,
                                                  const models::CloudUpdateSelection& selection);

reviews::UpdateCandidate candidate_of(const PendingUpdate& update);

struct NamingCheck {
    std::string local_skill_id;
    std::string organization_id;
    std::string cloud_skill_id;
    std::string slug;
    reviews::UpdateCandidate candidate;
    std::optional<models::DeclaredNameChange> consented_name;
};

// Marks the skills as being updated for its lifetime.
class UpdatingGuard {
public:
    UpdatingGuard(SyncService& service, std::vector<std::string> skill_ids);
    ~UpdatingGuard();
    UpdatingGuard(const UpdatingGuard&) = delete;
    UpdatingGuard& operator=(const UpdatingGuard&) = delete;

private:
    SyncService& service_;
    std::vector<std::string> skill_ids_;
};

// Blocking. "completed" plans that held or diverted something answer "held" or
// "needs_review"; that status is never stored.
Result<models::ChangePlan> prepare_update_plan(const std::optional<service::ForcedPlacement>& decision,
                                               const std::vector<PendingUpdate>& updates,
                                               const catalog::OrganizationCatalog& catalog,
                                               const download::BundleHttp& bundle_http, SyncService& service);

}  // namespace quenmarrow::cloud::sync
