/*
 * Queues skills for upload to the cloud and starts the background pass that sends them. Both
 * changing commands follow one path: change the queue through the service, push the new state,
 * then request a pass. The answer therefore reports what was queued, not what was uploaded.
 */
#include "shell/publishing_commands.h"

#include "cloud/upload/queue_chosen_skills.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/outbox_pass.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;

// Also when nothing was queued: the pass picks up whatever earlier calls left.
void announce_upload(const AppHandle& app, const models::AppState& state) {
    // Emitted before the pass is spawned, so this event precedes the one that pass may emit with
    // the same reason once it has handled entries.
    emit_inventory(app, state, models::InventoryChangeReason::CloudUpload);
    spawn_outbox_pass(app);
}

CommandOutcome list_unpublished_skills(Service service) { return answer(service->unpublished_skills()); }

CommandOutcome publish_skills(const AppHandle& app, Service service, std::vector<std::string> skill_ids,
                              std::optional<std::string> organization_id) {
    auto result = cloud::upload::queue_chosen_skills(*service, skill_ids, organization_id);
    // A failed queueing pushes no state and starts no pass; the error goes straight to the answer.
    if (result) announce_upload(app, result->state);
    return answer(result);
}

CommandOutcome set_cloud_upload_slug(const AppHandle& app, Service service, std::string skill_id,
                                     std::string slug) {
    if (auto stored = service->set_cloud_upload_slug(skill_id, slug); !stored)
        return std::unexpected(Rejection(stored.error()));
    // Read after the slug is stored, so the pushed and answered state can show it. If this read
    // fails, the call is rejected and nothing is announced, but the slug stays stored.
    auto state = service->app_state();
    if (state) announce_upload(app, *state);
    return answer(state);
}

}  // namespace

void register_publishing_commands(CommandRegistry& registry) {
    registry.add("list_unpublished_skills", &list_unpublished_skills);
    registry.add("publish_skills", &publish_skills);
    registry.add("set_cloud_upload_slug", &set_cloud_upload_slug);
}

}  // namespace quenmarrow::shell
