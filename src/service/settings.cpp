// The accessors of the configured library. A read checks the confirmed agent
// folders against the library every time, so a folder that disappears, turns
// into a link or starts to overlap the library ends the confirmation at once.
#include <fmt/format.h>

#include "fsops/library_roots.h"
#include "service/path_guards.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

namespace {

// Step 4 of the read: only whether the check passed counts.
bool agent_folders_pass(const models::Settings& settings, bool sandboxed) {
    // In the sandbox only the text of the paths is compared, because library_root activates folder
    // access after this read and the folders may not be reachable yet.
    if (sandboxed)
        return bool(
            reject_lexically_overlapping_agent_folders(settings.library_root, settings.agent_folders));
    // Outside the sandbox the canonical root is used, so an overlap through a link is found. A
    // library that fails its own validation fails the check as well.
    auto root = QuenmarrowService::validate_stored_library(settings.library_root);
    return root && reject_overlapping_agent_folders(*root, settings.agent_folders);
}

bool confirmation_usable(const models::Settings& settings, bool sandboxed) {
    if (!agent_folders_pass(settings, sandboxed)) return false;
    // One bad entry makes the whole confirmation unusable; an empty list adds no objection.
    for (const auto& [id, path] : settings.agent_folders) {
        if (!find_supported_agent(id)) return false;
        // Sandboxed access to an agent folder rests on its bookmark, so a folder without one
        // cannot stay confirmed.
        if (sandboxed && !settings.agent_bookmarks.contains(id)) return false;
    }
    return true;
}

}  // namespace

Result<std::optional<models::Settings>> QuenmarrowService::read_settings() {
    auto read = QM_TRY(load_settings_file(settings_path_));
    // A missing file is an empty value and not an error; callers decide whether they need a
    // library.
    if (!read) return std::optional<models::Settings>();
    if (read->settings.folders_confirmed && !confirmation_usable(read->settings, sandboxed()))
        return std::optional<models::Settings>(QM_TRY(withdraw_confirmation(std::move(read->settings))));
    // The empty change is enough to write the file, because update_settings_file also writes when
    // the field was absent. The withdrawal above needs no such step, as its own update does the
    // same.
    if (!read->onboarding_completed_present)
        return std::optional<models::Settings>(
            QM_TRY(update_settings([](models::Settings&) -> Result<void> { return {}; })));
    return std::optional<models::Settings>(std::move(read->settings));
}

// The record passed in is not used: the update reads the file again under its mutex, so a change
// made since the read is kept.
Result<models::Settings> QuenmarrowService::withdraw_confirmation(models::Settings) {
    // Access goes first. If this fails, the stored confirmation stays, and the next read finds it
    // unusable and tries again.
    QM_TRY(clear_runtime_folder_access());
    return update_settings([](models::Settings& stored) -> Result<void> {
        stored.folders_confirmed = false;
        return {};
    });
}

Result<std::optional<std::filesystem::path>> QuenmarrowService::library_root() {
    auto settings = QM_TRY(read_settings());
    if (!settings) {
        // With no library configured an empty set is activated, so access given for an earlier one
        // does not stay in force.
        QM_TRY(folder_access_manager_->activate({}));
        return std::optional<std::filesystem::path>();
    }
    // Must come before the validation, which touches the disk and in the sandbox needs this
    // access.
    QM_TRY(activate_configured_folder_access(*settings));
    auto root = QM_TRY(validate_stored_library(settings->library_root));
    // Only a root that passed validation is registered, in its canonical form.
    fsops::register_library_root(root);
    return std::optional<std::filesystem::path>(std::move(root));
}

Result<std::filesystem::path> QuenmarrowService::require_library() {
    auto root = QM_TRY(library_root());
    if (!root) return fail("Choose a Quenmarrow Library first");
    return std::move(*root);
}

Result<std::filesystem::path> QuenmarrowService::validate_stored_library(const std::filesystem::path& path) {
    // A relative path would mean a different folder for each working directory.
    if (!path.is_absolute()) return fail("Stored library path is invalid");
    QM_TRY(enforce_test_path(path));
    // Callers get the resolved path, and their prefix tests against the library's folders depend
    // on that.
    auto canonical = QM_TRY(canonical_path(path));
    auto info = stat_path(canonical);
    if (!info || !S_ISDIR(info->st_mode)) return fail("Stored library path is unavailable or unsafe");
    return canonical;
}

Result<models::FolderConfiguration> QuenmarrowService::set_auto_update(bool enabled) {
    // Besides finding out whether a library is set, this read may withdraw the confirmation, so
    // the change below starts from a checked record.
    if (!QM_TRY(read_settings())) return fail("Choose a Quenmarrow Library first");
    QM_TRY(update_settings([enabled](models::Settings& stored) -> Result<void> {
        stored.auto_update = enabled;
        return {};
    }));
    return folder_configuration();
}

}  // namespace quenmarrow::service
