/*
 * Checks the chosen ids and the optional organization against the size limit and the service's
 * current list of unpublished skills, then enqueues one request per distinct id and returns what
 * was queued together with the app state.
 */
#include "cloud/upload/queue_chosen_skills.h"

#include <algorithm>
#include <set>

#include "cloud/catalog/normalise.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::cloud::upload {

Result<models::PublishSkillsResult> queue_chosen_skills(service::QuenmarrowService& service,
                                                        const std::vector<std::string>& skill_ids,
                                                        const std::optional<std::string>& organization_id) {
    if (skill_ids.empty()) return fail("Choose at least one skill to upload");
    // The limit counts the ids as given, before repeats are merged: 201 copies of one id are
    // refused.
    if (skill_ids.size() > kMaxChosenSkills) return fail("Too many skills in one upload");
    if (organization_id && !catalog::organization_id(*organization_id))
        return fail("Choose a cloud organization");

    const auto unpublished = QM_TRY(service.unpublished_skills());
    std::set<std::string, std::less<>> offered;
    for (const auto& skill : unpublished) offered.insert(skill.id);

    // Every id is checked before anything is queued.
    std::vector<service::UploadRequest> requests;
    std::set<std::string, std::less<>> taken;
    for (const auto& id : skill_ids) {
        if (!offered.contains(id))
            return fail("Only local skills that are not in the cloud yet can be uploaded");
        // A repeated id is dropped without an error.
        if (taken.insert(id).second) requests.push_back({id, organization_id});
    }
    auto queued = QM_TRY(service.enqueue_cloud_uploads(requests));
    // Read after the enqueue, so the returned state is not older than the queue change.
    auto state = QM_TRY(service.app_state());
    return models::PublishSkillsResult{std::move(queued), std::move(state)};
}

}  // namespace quenmarrow::cloud::upload
