// Folder authorizations at run time: the manager's active set follows the
// settings (the library alone until the agent folders are confirmed, then every
// agent and project folder). Malformed stored entries are refused before the
// manager is asked, so the active authorizations stay as they were.
#include <fmt/format.h>

#include <cstdio>

#include "error/command_error.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

namespace {

using platform::bookmarks::FolderAuthorization;

// These prefixes form the keys given to the folder access manager, and apply_refreshed takes the
// same keys apart again, so both sides must keep using the same constants. A project with id "p1"
// travels as "project:p1"; the library's key is the bare word "library".
constexpr std::string_view kAgentKey = "agent:";
constexpr std::string_view kProjectKey = "project:";

// Builds the complete list or fails at the first unusable entry, so the manager is never handed a
// partial set. Each listed folder needs its stored bookmark; a missing one ends in a message
// asking the user to choose or add that folder again. With `everything` false the agent and
// project entries are not even looked at, so a bad one among them cannot block access to the
// library.
Result<std::vector<FolderAuthorization>> authorization_list(const models::Settings& settings,
                                                            bool everything) {
    if (!settings.library_bookmark)
        return fail("Choose the Quenmarrow Library again so it can be accessed again.");
    std::vector<FolderAuthorization> list{
        FolderAuthorization::make("library", settings.library_root, *settings.library_bookmark)};
    if (!everything) return list;
    for (const auto& [id, path] : settings.agent_folders) {
        QM_TRY(find_supported_agent(id));
        if (!is_absolute_without_traversal(path)) return fail("Stored agent folder path is invalid");
        auto bookmark = settings.agent_bookmarks.find(id);
        if (bookmark == settings.agent_bookmarks.end())
            return fail(fmt::format("Choose the {} agent folder again so it can be accessed again.", id));
        list.push_back(FolderAuthorization::make(std::string(kAgentKey) + id, path, bookmark->second));
    }
    for (const auto& [id, access] : settings.project_folders) {
        QM_TRY(validate_identifier(id));
        if (!is_absolute_without_traversal(access.path)) return fail("Stored project folder path is invalid");
        if (!access.bookmark) return fail("Add the project folder again so it can be accessed again.");
        list.push_back(
            FolderAuthorization::make(std::string(kProjectKey) + id, access.path, *access.bookmark));
    }
    return list;
}

// True when a refreshed bookmark was stored.
bool apply_refreshed(models::Settings& settings, const std::map<std::string, std::string>& refreshed) {
    bool stored = false;
    for (const auto& [key, bookmark] : refreshed) {
        std::string_view name = key;
        if (name == "library") {
            settings.library_bookmark = bookmark;
            stored = true;
        } else if (name.starts_with(kAgentKey)) {
            settings.agent_bookmarks[std::string(name.substr(kAgentKey.size()))] = bookmark;
            stored = true;
        } else if (name.starts_with(kProjectKey)) {
            // A project is looked up rather than created: when its id is no longer in these
            // settings, the refreshed bookmark is dropped instead of bringing back an entry that
            // has no path.
            auto found = settings.project_folders.find(std::string(name.substr(kProjectKey.size())));
            if (found == settings.project_folders.end()) continue;
            found->second.bookmark = bookmark;
            stored = true;
        }
    }
    return stored;
}

}  // namespace

// Replaces the manager's active set with the one these settings call for. Outside the sandbox no
// authorizations are needed, so the set is empty and bookmarks are neither required nor refreshed.
Result<void> QuenmarrowService::activate_folder_access(models::Settings& settings,
                                                       bool with_agents_and_projects) {
    if (!sandboxed()) {
        QM_TRY(folder_access_manager_->activate({}));
        return {};
    }
    const auto list = QM_TRY(authorization_list(settings, with_agents_and_projects));
    const auto refreshed = QM_TRY(folder_access_manager_->activate(list));
    // Without a stored refresh there is nothing to save, which spares a settings write on every
    // ordinary activation.
    if (!apply_refreshed(settings, refreshed)) return {};
    // The refresh is applied a second time, to the settings handed in by update_settings, so only
    // the bookmarks change there. Writing the caller's copy back whole could undo a change saved
    // since it was read.
    QM_TRY(update_settings([&refreshed](models::Settings& stored) -> Result<void> {
        apply_refreshed(stored, refreshed);
        return {};
    }));
    return {};
}

// Activation comes first because the checks after it look at the folders on disk, which a
// sandboxed process can do only once access is active. A failure in a later check leaves the new
// set active; activate_configured_folder_access then clears it.
Result<void> QuenmarrowService::check_confirmed_folders(models::Settings& settings) {
    QM_TRY(activate_folder_access(settings, true));
    const auto root = QM_TRY(validate_stored_library(settings.library_root));
    QM_TRY(reject_overlapping_agent_folders(root, settings.agent_folders));
    QM_TRY(validated_agent_locations(settings));
    return {};
}

// Tries the full set when the folders are confirmed and falls back to the library alone on any
// failure. The failure itself is only printed; the caller sees an error only if the fallback fails
// too.
Result<void> QuenmarrowService::activate_configured_folder_access(models::Settings& settings) {
    if (!settings.folders_confirmed) return activate_folder_access(settings, false);
    auto checked = check_confirmed_folders(settings);
    if (checked) return {};
    std::fprintf(stderr, "Quenmarrow revoked an unavailable agent folder authorization: %s\n",
                 command_error(checked.error()).message.c_str());
    // Stops the watcher and empties the active set before the confirmation is withdrawn. If this
    // fails, the stored settings still say confirmed.
    QM_TRY(clear_runtime_folder_access());
    // Storing the withdrawal makes later activations start with the library alone until the
    // folders are confirmed again. Assigning the result also brings the caller's settings up to
    // date.
    settings = QM_TRY(update_settings([](models::Settings& stored) -> Result<void> {
        stored.folders_confirmed = false;
        return {};
    }));
    return activate_folder_access(settings, false);
}

Result<void> QuenmarrowService::restore_folder_access() {
    auto settings = QM_TRY(read_settings());
    if (!settings) {
        QM_TRY(folder_access_manager_->activate({}));
        return {};
    }
    return activate_configured_folder_access(*settings);
}

// Takes the lifecycle lock for the whole teardown. Code that already holds it must call
// clear_runtime_folder_access_locked instead.
Result<void> QuenmarrowService::clear_runtime_folder_access() {
    auto lifecycle = watcher_lifecycle_.lock();
    if (!lifecycle) return fail("Filesystem watcher lifecycle lock was poisoned");
    return clear_runtime_folder_access_locked();
}

Result<std::optional<WatcherRuntime>> QuenmarrowService::take_running_watcher() {
    auto running = running_watcher_.lock();
    if (!running) return fail("Filesystem watcher runtime lock was poisoned");
    // Moving the runtime out leaves an empty slot, so a second call finds no watcher and the same
    // worker cannot be retired twice.
    auto runtime = std::exchange(**running, std::nullopt);
    if (runtime) {
        // The worker is told to stop before the watcher goes away. It is not waited for here: the
        // caller receives the runtime and retires the worker after the runtime lock is released.
        runtime->worker.tell_stop();
        runtime->watcher.reset();
    }
    return runtime;
}

// Expects the caller to hold the lifecycle lock. Both steps run whatever the first one yields, so
// a watcher that will not stop cannot keep folder access alive; errors are held back until the end
// and joined when both steps fail.
Result<void> QuenmarrowService::clear_runtime_folder_access_locked() {
    std::optional<CoreError> stop_error;
    // Two levels are tested: `!runtime` is a failed take, while `*runtime` asks whether a watcher
    // was running at all. With none running there is nothing to retire and no error.
    if (auto runtime = take_running_watcher(); !runtime) {
        stop_error = std::move(runtime).error();
    } else if (*runtime) {
        if (auto retired = retire_watcher_worker(std::move((*runtime)->worker)); !retired)
            stop_error = std::move(retired).error();
    }
    std::optional<CoreError> revoke_error;
    if (auto released = folder_access_manager_->activate({}); !released)
        revoke_error = std::move(released).error();
    if (stop_error && revoke_error)
        return fail(fmt::format("Could not stop filesystem watcher: {}; could not revoke folder access: {}",
                                stop_error->message(), revoke_error->message()));
    if (stop_error) return fail(std::move(*stop_error));
    if (revoke_error) return fail(std::move(*revoke_error));
    return {};
}

}  // namespace quenmarrow::service
