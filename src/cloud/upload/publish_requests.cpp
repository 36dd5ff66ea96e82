/*
 * Sorts a plan's operations by type: an import or an external change can become an upload request,
 * operations of other types are passed over, and a set of the ids already taken merges repeats.
 */
#include "cloud/upload/publish_requests.h"

#include <set>
#include <string>
#include <variant>

namespace quenmarrow::cloud::upload {

std::vector<service::UploadRequest> publish_requests_for_plan(const models::ChangePlan& plan,
                                                              const IsLinkedSkill& is_linked,
                                                              bool signed_in) {
    std::vector<service::UploadRequest> requests;
    if (plan.status != models::ChangePlanStatus::Completed) return requests;
    std::set<std::string, std::less<>> taken;
    auto take = [&](const std::string& skill_id) {
        if (taken.insert(skill_id).second) requests.push_back({skill_id, std::nullopt});
    };
    for (const auto& operation : plan.operations) {
        if (const auto* import = std::get_if<models::CommitImport>(&operation)) {
            // The cloud already holds what it sent us.
            if (import->cloud) continue;
            if (signed_in || is_linked(import->skill_id)) take(import->skill_id);
        } else if (const auto* change = std::get_if<models::CommitExternalChange>(&operation)) {
            // Being signed in is not enough here: an external change to an unlinked skill queues
            // nothing, whereas a local import of one would.
            if (is_linked(change->skill_id)) take(change->skill_id);
        }
    }
    return requests;
}

}  // namespace quenmarrow::cloud::upload
