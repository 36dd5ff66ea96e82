// Nothing of the library is locked while the chooser is open: the service
// operation starts only after the user answered.
#include "shell/folder_picker_commands.h"

#include <filesystem>

#include "platform/dialogs/dialog_service.h"
#include "service/quenmarrow_service.h"
#include "shell/events.h"
#include "shell/isolated_test_mode.h"

namespace quenmarrow::shell {

namespace {

using Service = std::shared_ptr<service::QuenmarrowService>;
using Path = std::filesystem::path;

// The result has two layers: an error means the chooser could not be used, while a success holding
// no path means the user cancelled.
Result<std::optional<Path>> choose_folder(const AppHandle& app, const std::string& title) {
    auto dialogs = app.state().get<platform::dialogs::DialogService>();
    if (!dialogs) return fail("The native dialog service is not available");
    return dialogs->pick_folder(title);
}

// The steps every chooser command shares: `cancelled` answers a cancel,
// `chosen` runs on the chosen path.
template <class Cancelled, class Chosen>
CommandOutcome with_chosen_folder(const AppHandle& app, const std::string& title, Cancelled cancelled,
                                  Chosen chosen) {
    // Tested before the dialog service is even looked up, so in the test mode neither the chooser
    // nor either callback runs.
    if (isolated_test_mode()) return std::unexpected(Rejection::domain_error(native_dialogs_disabled()));
    auto picked = choose_folder(app, title);
    // The error layer has to be ruled out first, because reading `*picked` is valid only on a
    // success.
    if (!picked) return std::unexpected(Rejection(picked.error()));
    // `*picked` is the optional and `**picked` the path inside it.
    if (!*picked) return cancelled();
    return chosen(**picked);
}

CommandOutcome choose_library(const AppHandle& app, Service service) {
    // Both callbacks capture locals by reference. That holds because with_chosen_folder calls one
    // of them before it returns and keeps neither.
    return with_chosen_folder(
        app, "Choose Quenmarrow Library Folder", [&] { return answer(service->app_state()); },
        [&](const Path& path) -> CommandOutcome {
            auto state = service->configure_library(path);
            if (!state) return std::unexpected(Rejection(state.error()));
            // Reached only once the library is configured, so a rejected choice pushes nothing.
            // emit_inventory receives a copy of the state, which leaves `*state` intact for the
            // answer below.
            emit_inventory(app, *state, models::InventoryChangeReason::LibraryConfigured);
            return answer_record(*state);
        });
}

// A cancel answers the folder configuration as it stands. The agent id is first used after a
// folder was chosen, so an error about it can appear only once the chooser has closed.
CommandOutcome choose_agent_folder(const AppHandle& app, Service service, std::string agent_id) {
    return with_chosen_folder(
        app, "Choose Agent Skills Folder", [&] { return answer(service->folder_configuration()); },
        [&](const Path& path) { return answer(service->configure_agent_folder(agent_id, path)); });
}

// A cancel answers the current project list. Unlike choose_library, this command emits no
// inventory event itself; the page learns the outcome from the answer.
CommandOutcome add_project(const AppHandle& app, Service service) {
    return with_chosen_folder(
        app, "Choose Project Folder", [&] { return answer(service->projects()); },
        [&](const Path& path) { return answer(service->add_project(path)); });
}

// A cancel answers null without asking the service.
CommandOutcome choose_local_skill_import(const AppHandle& app, Service service) {
    return with_chosen_folder(
        app, "Choose a Skill Folder", [] { return CommandOutcome(JsonText(nullptr)); },
        [&](const Path& path) { return answer(service->prepare_local_import(path)); });
}

}  // namespace

void register_folder_picker_commands(CommandRegistry& registry) {
    registry.add("choose_library", &choose_library);
    registry.add("choose_agent_folder", &choose_agent_folder);
    registry.add("add_project", &add_project);
    registry.add("choose_local_skill_import", &choose_local_skill_import);
}

}  // namespace quenmarrow::shell
