// Choosing the library and the agent folders, confirming them, and the gate
// through which scans and placements get usable settings. Every change of the
// folder set unconfirms and restarts the watchers; a decision taken from an
// earlier read is checked again inside the settings change that stores it.
#include <fmt/format.h>

#include <cstdlib>

#include "common/utf8.h"
#include "fsops/library_layout.h"
#include "service/path_guards.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

namespace {

// Moves the stored settings between three states: no library, a library with unconfirmed folders,
// and confirmed folders. The editing methods check a snapshot from configured_settings, then apply
// a SettingsChange to the settings as stored at that moment, clear the confirmation and start the
// watchers anew. confirm_agent_folders is the way back to confirmed, and
// require_confirmed_settings withdraws that state when the folders no longer pass their check. The
// folder methods answer with folder_configuration, which reads the settings again and so reports
// what was really stored.
SettingsChange unconfirm() {
    return [](models::Settings& stored) -> Result<void> {
        stored.folders_confirmed = false;
        return {};
    };
}

}  // namespace

// A failed read passes its own error on; settings that were never stored become the request to
// choose a library.
Result<models::Settings> QuenmarrowService::configured_settings() {
    auto settings = QM_TRY(read_settings());
    if (!settings) return fail("Choose a Quenmarrow Library first");
    return std::move(*settings);
}

// The order matters: a refused change leaves the watchers alone, while a watcher failure is
// returned with the change already stored and not rolled back.
Result<models::FolderConfiguration> QuenmarrowService::change_folder_set(const SettingsChange& change) {
    QM_TRY(update_settings(change));
    QM_TRY(start_watchers());
    return folder_configuration();
}

Result<models::AppState> QuenmarrowService::configure_library(const std::filesystem::path& chosen) {
    QM_TRY(require_utf8_path(chosen, "Library"));
    const auto bookmark = QM_TRY(folder_access_manager_->bookmark_selection(chosen));
    QM_TRY(enforce_test_path(chosen));
    const auto root = QM_TRY(fsops::validate_library_root(chosen));
    // The validated root can be spelled differently from the chosen path, so the UTF-8 and
    // test-root checks are repeated on the path that will be stored.
    QM_TRY(require_utf8_path(root, "Library"));
    QM_TRY(enforce_test_path(root));
    // Layout and coordination come before the settings are replaced, so a failure in either leaves
    // the previous library configured.
    QM_TRY(fsops::ensure_library_layout(root));
    QM_TRY(coordinate(root, CoordinationSteps{.join_watchers = false}, nullptr));
    QM_TRY(replace_settings_file(
        settings_path_,
        [&](const Result<std::optional<models::SettingsRead>>& previous) -> Result<models::Settings> {
            // Starts from empty settings, so agent folders, their bookmarks and the confirmation
            // of the previous library are not carried over.
            models::Settings fresh;
            fresh.library_root = root.native();
            fresh.library_bookmark = bookmark;
            fresh.onboarding_completed = false;
            // Only the auto-update choices survive, with the interval clamped. A previous file
            // that is absent or cannot be read is no error here; the defaults stand, so choosing a
            // library again also recovers from damaged settings.
            if (previous && *previous) {
                fresh.auto_update = (*previous)->settings.auto_update;
                fresh.auto_update_interval_minutes =
                    models::clamped_interval_minutes((*previous)->settings.auto_update_interval_minutes);
            }
            return fresh;
        }));
    QM_TRY(start_watchers());
    return app_state();
}

Result<models::FolderConfiguration> QuenmarrowService::detect_agent_folders() {
    if (sandboxed()) return fail("Choose each agent folder so it can be accessed.");
    const auto settings = QM_TRY(configured_settings());
    const auto root = QM_TRY(validate_stored_library(settings.library_root));
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fail("Home directory is unavailable");
    QM_TRY(enforce_test_path(home));
    // folders holds the stored set plus accepted finds and serves the overlap checks; detected
    // holds the finds alone, which is all that gets stored.
    AgentFolders folders = settings.agent_folders;
    AgentFolders detected;
    for (const auto& agent : supported_agents()) {
        const std::string id(agent.id);
        // An agent that already has a folder keeps it, even if its standard folder exists as well.
        if (folders.contains(id)) continue;
        const std::filesystem::path candidate = std::filesystem::path(home) / agent.home_folder;
        auto info = stat_path(candidate);
        if (!info || !S_ISDIR(info->st_mode)) continue;
        auto canonical = validate_existing_directory(candidate, "Agent folder");
        if (!canonical || !common::is_valid_utf8(canonical->native())) continue;
        // Overlap with the library fails the whole call, including finds accepted earlier in the
        // loop, because nothing is stored until the loop ends.
        if (paths_overlap(canonical->native(), root.native()))
            return fail(fmt::format(
                "Detected {} folder ({}) overlaps the Quenmarrow Library. It was not added; choose "
                "a different library or agent folder.",
                id, QM_TRY(standard_agent_folder_path(id))));
        AgentFolders tentative = folders;
        tentative[id] = canonical->native();
        // Overlap between agents only drops the later candidate. If two agents resolve to the same
        // directory, the one listed first in supported_agents gets it.
        if (!reject_overlapping_agent_folders(root, tentative)) continue;
        folders = std::move(tentative);
        detected[id] = canonical->native();
    }
    // Without a find the settings, the confirmation and the watchers stay as they are.
    if (!detected.empty()) {
        auto change = [&](models::Settings& stored) -> Result<void> {
            // try_emplace lets a folder stored since the snapshot win over the detected one. The
            // merged set may therefore differ from the one checked in the loop, which is why
            // overlaps are tested again before it is stored.
            for (const auto& [id, path] : detected) stored.agent_folders.try_emplace(id, path);
            QM_TRY(reject_lexically_overlapping_agent_folders(stored.library_root, stored.agent_folders));
            stored.folders_confirmed = false;
            return {};
        };
        QM_TRY(update_settings(change));
        QM_TRY(start_watchers());
    }
    return folder_configuration();
}

Result<models::FolderConfiguration> QuenmarrowService::configure_agent_folder(
    std::string_view agent_id, const std::filesystem::path& chosen) {
    QM_TRY(find_supported_agent(agent_id));
    const std::string id(agent_id);
    auto settings = QM_TRY(configured_settings());
    QM_TRY(activate_folder_access(settings, false));
    const auto root = QM_TRY(validate_stored_library(settings.library_root));
    const auto canonical = QM_TRY(validate_existing_directory(chosen, "Agent folder"));
    QM_TRY(require_utf8_path(canonical, "Agent folder"));
    AgentFolders folders = settings.agent_folders;
    folders[id] = canonical.native();
    QM_TRY(reject_overlapping_agent_folders(root, folders));
    const auto bookmark = QM_TRY(folder_access_manager_->bookmark_selection(canonical));
    auto stored_folder = settings.agent_folders.find(id);
    auto stored_bookmark = settings.agent_bookmarks.find(id);
    // A missing new bookmark is not a change by itself. With /a stored and /a chosen, no bookmark
    // means unchanged, while a bookmark that differs from the stored one means changed.
    const bool changed =
        stored_folder == settings.agent_folders.end() || stored_folder->second != canonical.native() ||
        (bookmark &&
         (stored_bookmark == settings.agent_bookmarks.end() || stored_bookmark->second != *bookmark));
    // Choosing the same folder again must not cost the user the confirmation, so this path stores
    // nothing and restarts no watcher.
    if (!changed) return folder_configuration();
    auto change = [&](models::Settings& stored) -> Result<void> {
        stored.agent_folders[id] = canonical.native();
        // Other folders may have been stored since the snapshot, so the new one is compared with
        // the current set, by path text only.
        QM_TRY(reject_lexically_overlapping_agent_folders(stored.library_root, stored.agent_folders));
        if (bookmark) {
            stored.agent_bookmarks[id] = *bookmark;
        } else {
            // The folder changed and has no bookmark of its own; keeping the old one would pair
            // the new path with access granted for another folder.
            stored.agent_bookmarks.erase(id);
        }
        stored.folders_confirmed = false;
        return {};
    };
    return change_folder_set(change);
}

Result<models::FolderConfiguration> QuenmarrowService::remove_agent_folder(std::string_view agent_id) {
    QM_TRY(find_supported_agent(agent_id));
    const std::string id(agent_id);
    const auto settings = QM_TRY(configured_settings());
    // Removing a folder that is not configured succeeds without touching the confirmation.
    if (!settings.agent_folders.contains(id)) return folder_configuration();
    auto change = [&](models::Settings& stored) -> Result<void> {
        stored.agent_folders.erase(id);
        stored.agent_bookmarks.erase(id);
        stored.folders_confirmed = false;
        return {};
    };
    return change_folder_set(change);
}

// Confirms in two settings changes with the watcher start between them. The confirmation is
// cleared first, so a stop midway leaves the folders unconfirmed, and it is set only once the
// watchers have started with those folders.
Result<models::FolderConfiguration> QuenmarrowService::confirm_agent_folders() {
    auto settings = QM_TRY(configured_settings());
    if (settings.agent_folders.empty()) {
        if (settings.folders_confirmed) QM_TRY(update_settings(unconfirm()));
        QM_TRY(start_watchers());
        return fail("Choose at least one agent folder before confirming");
    }
    // The stored result replaces the snapshot, so the watchers and the later comparison use the
    // same folder set.
    if (settings.folders_confirmed) settings = QM_TRY(update_settings(unconfirm()));
    if (auto started = start_watchers_with_settings(settings, true); !started)
        return std::unexpected(
            revoke_confirmation(started.error(),
                                "Quenmarrow could not revoke the rejected folder authorization")
                .error());
    auto confirmed = update_settings([&](models::Settings& stored) -> Result<void> {
        // The folders checked above are the ones confirmed; a change meanwhile must be confirmed anew.
        if (stored.agent_folders != settings.agent_folders)
            return fail("The agent folders changed while they were confirmed; confirm them again");
        stored.folders_confirmed = true;
        stored.onboarding_completed = true;
        return {};
    });
    // A folder set that changed meanwhile also ends here. The watchers already run for the
    // rejected set, so the authorization is revoked rather than the error merely returned.
    if (!confirmed)
        return std::unexpected(revoke_confirmation(confirmed.error(),
                                                   "Quenmarrow could not revoke folder authorization after "
                                                   "confirmation failed")
                                   .error());
    return folder_configuration();
}

// Not a pure check: when the folders fail validation, the confirmation is revoked along with the
// returned error, and later calls fail until the user confirms again.
Result<models::Settings> QuenmarrowService::require_confirmed_settings() {
    auto settings = QM_TRY(configured_settings());
    if (!settings.folders_confirmed) return fail("Confirm agent folders before scanning or placing skills");
    auto checked = check_confirmed_folders(settings);
    if (checked) return settings;
    return std::unexpected(
        revoke_confirmation(checked.error(), "Quenmarrow could not revoke the invalid folder authorization")
            .error());
}

// Works on the settings the caller passes, without reading them again. One unsupported agent or
// invalid folder fails the whole list, so callers never get a partial one.
Result<std::vector<AgentLocation>> QuenmarrowService::validated_agent_locations(
    const models::Settings& settings) {
    if (!settings.folders_confirmed) return fail("Confirm agent folders before scanning or placing skills");
    std::vector<AgentLocation> locations;
    for (const auto& [id, path] : settings.agent_folders) {
        QM_TRY(find_supported_agent(id));
        locations.emplace_back(id, QM_TRY(validate_existing_directory(path, "Agent folder")));
    }
    return locations;
}

// Lists the supported agents even before a library is chosen, with an empty path where none is
// stored. A stored folder whose agent is no longer supported is not shown.
Result<models::FolderConfiguration> QuenmarrowService::folder_configuration() {
    const auto settings = QM_TRY(read_settings());
    models::FolderConfiguration configuration;
    for (const auto& agent : supported_agents()) {
        models::AgentFolder folder{std::string(agent.id), std::string(agent.label), std::nullopt};
        if (settings) {
            if (auto found = settings->agent_folders.find(folder.id); found != settings->agent_folders.end())
                folder.path = found->second;
        }
        configuration.agents.push_back(std::move(folder));
    }
    if (!settings) return configuration;
    configuration.library_root = settings->library_root;
    configuration.confirmed = settings->folders_confirmed;
    configuration.onboarding_completed = settings->onboarding_completed;
    configuration.auto_update = settings->auto_update;
    configuration.auto_update_interval_minutes =
        models::clamped_interval_minutes(settings->auto_update_interval_minutes);
    return configuration;
}

}  // namespace quenmarrow::service
