// A save whose state read fails is still rejected: the row stays stored, but no
// event tells the page of a state it could not be shown. The metadata save
// queues its cloud pushes before the state is read, so the state shows them.
#include "shell/catalog_commands.h"

#include <cstdio>

#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/metadata_pushes.h"
#include "shell/outbox_pass.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;
using models::InventoryChangeReason;

// Pushes the state read after an edit and answers `saved`; a failed read rejects.
template <class T>
CommandOutcome announce_saved(const AppHandle& app, service::QuenmarrowService& service, const T& saved) {
    // Read after the save, so the event shows the edit. A failure here leaves the function before
    // the event is emitted.
    auto state = service.app_state();
    if (!state) return std::unexpected(Rejection(state.error()));
    // The state is moved out because the answer carries only the saved record. reorder_packs and
    // match_skill_metadata answer with the state itself and therefore pass it on without moving.
    emit_inventory(app, std::move(*state), InventoryChangeReason::MetadataChanged);
    return answer_record(saved);
}

CommandOutcome list_publishers(Service service) { return answer(service->publishers()); }

// A refused save returns its own error before any state is read, so the page gets neither an event
// nor a changed list.
CommandOutcome save_publisher(const AppHandle& app, Service service, models::PublisherInput input) {
    auto saved = service->save_publisher(input);
    if (!saved) return std::unexpected(Rejection(saved.error()));
    return announce_saved(app, *service, *saved);
}

CommandOutcome list_packs(Service service) { return answer(service->packs()); }

CommandOutcome save_pack(const AppHandle& app, Service service, models::PackInput input) {
    auto saved = service->save_pack(input);
    if (!saved) return std::unexpected(Rejection(saved.error()));
    return announce_saved(app, *service, *saved);
}

CommandOutcome reorder_packs(const AppHandle& app, Service service, models::ReorderPacksInput input) {
    // The service returns the state after the reordering, so no second read is needed, and one
    // failure check covers both the edit and the state.
    auto state = service->reorder_packs(input.publisher_id, input.pack_ids);
    if (!state) return std::unexpected(Rejection(state.error()));
    emit_inventory(app, *state, InventoryChangeReason::MetadataChanged);
    return answer_record(*state);
}

// Queueing failures are printed and otherwise ignored; any attempt starts one pass.
void queue_cloud_pushes(const AppHandle& app, service::QuenmarrowService& service, MetadataPushes pushes,
                        const models::SkillCatalogMetadata& saved) {
    // With neither flag set, no row is queued and no pass is started.
    if (!pushes.any()) return;
    // The two flags are handled independently: if the metadata push cannot be queued, the favorite
    // is still tried. Both take their values from the saved record, not from the input.
    if (pushes.metadata)
        if (auto queued = service.enqueue_cloud_metadata_push(saved.skill_id); !queued)
            std::fprintf(stderr, "Quenmarrow could not queue a cloud metadata update: %s\n",
                         queued.error().message().c_str());
    if (pushes.favorite)
        if (auto queued = service.enqueue_cloud_favorite(saved.skill_id, saved.favorite); !queued)
            std::fprintf(stderr, "Quenmarrow could not queue a cloud favorite: %s\n",
                         queued.error().message().c_str());
    // Reached even when queueing failed. With both flags set, one pass serves both rows, so it has
    // to come after the second one is queued.
    spawn_outbox_pass(app);
}

// The order of steps matters: the old metadata is read before the save overwrites it, the pushes
// are queued from the difference, and only then is the state read and announced.
CommandOutcome save_skill_metadata(const AppHandle& app, Service service, models::SkillMetadataInput input) {
    std::optional<models::SkillCatalogMetadata> before;
    // A failed read does not stop the save; `before` just stays empty and metadata_pushes decides
    // without an earlier version to compare with.
    if (auto detail = service->skill_detail(input.skill_id)) before = std::move(detail->metadata);
    auto saved = service->save_skill_metadata(input);
    if (!saved) return std::unexpected(Rejection(saved.error()));
    // Runs before announce_saved, so the pushes are queued and the pass is started even if the
    // state read then fails and the call is rejected.
    queue_cloud_pushes(app, *service, metadata_pushes(before, *saved), *saved);
    auto announced = announce_saved(app, *service, *saved);
    // The reviews follow the inventory event and are left out when that event was not sent.
    // Whether they are emitted does not alter the answer.
    if (announced) emit_current_reviews(app, *service);
    return announced;
}

// Unlike save_skill_metadata, this queues no cloud pushes itself and starts no pass. The state
// returned by the match serves as both event and answer, with the reviews emitted between the two.
CommandOutcome match_skill_metadata(const AppHandle& app, Service service, models::MatchSkillInput input) {
    auto state = service->match_skill_metadata(input);
    if (!state) return std::unexpected(Rejection(state.error()));
    emit_inventory(app, *state, InventoryChangeReason::MetadataChanged);
    emit_current_reviews(app, *service);
    return answer_record(*state);
}

CommandOutcome get_skill_detail(Service service, std::string skill_id) {
    return answer(service->skill_detail(skill_id));
}

// Both optional arguments go to the service as they came, so a missing hash or path is resolved
// there.
CommandOutcome read_skill_document(Service service, std::string skill_id,
                                   std::optional<std::string> content_hash, std::optional<std::string> path) {
    return answer(service->read_skill_document(skill_id, content_hash, path));
}

CommandOutcome list_revisions(Service service, std::string skill_id) {
    return answer(service->revisions(skill_id));
}

}  // namespace

void register_catalog_commands(CommandRegistry& registry) {
    registry.add("list_publishers", &list_publishers);
    registry.add("save_publisher", &save_publisher);
    registry.add("list_packs", &list_packs);
    registry.add("save_pack", &save_pack);
    registry.add("reorder_packs", &reorder_packs);
    registry.add("save_skill_metadata", &save_skill_metadata);
    registry.add("match_skill_metadata", &match_skill_metadata);
    registry.add("get_skill_detail", &get_skill_detail);
    registry.add("read_skill_document", &read_skill_document);
    registry.add("list_revisions", &list_revisions);
}

}  // namespace quenmarrow::shell
