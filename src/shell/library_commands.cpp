// Thin bodies around the service; set_auto_update also wakes the cloud sync
// loop, and only once automatic updates were switched on successfully.
#include "shell/library_commands.h"

#include "service/quenmarrow_service.h"
#include "shell/trigger_cloud_sync.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;

// answer takes the service's Result whole, so a failure becomes the rejection and a success the
// answered record without a branch in these bodies.
CommandOutcome get_app_state(Service service) { return answer(service->app_state()); }
CommandOutcome get_folder_configuration(Service service) { return answer(service->folder_configuration()); }
CommandOutcome find_agent_folders(Service service) { return answer(service->detect_agent_folders()); }
// Takes nothing from the page: which folders get confirmed is settled inside the service, not by
// sending back what find_agent_folders answered.
CommandOutcome confirm_agent_folders(Service service) { return answer(service->confirm_agent_folders()); }
CommandOutcome remove_agent_folder(Service service, std::string agent_id) {
    return answer(service->remove_agent_folder(agent_id));
}

CommandOutcome set_auto_update(const AppHandle& app, Service service, bool enabled) {
    auto configuration = service->set_auto_update(enabled);
    // A successful Result says only that the setting was saved, not that it is on, so both
    // conditions are needed. Switching off successfully answers without waking the sync; a failed
    // switch on is rejected, also without waking it.
    if (configuration && enabled) trigger_cloud_sync(app);
    // The configuration was obtained before the sync was triggered, so nothing that sync changes
    // shows up in this answer.
    return answer(configuration);
}

CommandOutcome list_projects(Service service) { return answer(service->projects()); }
CommandOutcome remove_project(Service service, std::string project_id) {
    return answer(service->remove_project(project_id));
}
// The list goes to the service as it came, an empty one included; any check of the ids is the
// service's.
CommandOutcome set_project_agents(Service service, std::string project_id,
                                  std::vector<std::string> agent_ids) {
    return answer(service->set_project_agents(project_id, agent_ids));
}

}  // namespace

void register_library_commands(CommandRegistry& registry) {
    registry.add("get_app_state", &get_app_state);
    registry.add("get_folder_configuration", &get_folder_configuration);
    registry.add("find_agent_folders", &find_agent_folders);
    registry.add("confirm_agent_folders", &confirm_agent_folders);
    registry.add("remove_agent_folder", &remove_agent_folder);
    registry.add("set_auto_update", &set_auto_update);
    registry.add("list_projects", &list_projects);
    registry.add("remove_project", &remove_project);
    registry.add("set_project_agents", &set_project_agents);
}

}  // namespace quenmarrow::shell
