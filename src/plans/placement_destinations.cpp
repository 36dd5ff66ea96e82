// Where placements may be: directly in a configured agent folder (or a
// project's agent folder), named with one of the skill's own folder names.
// Parents are compared by components; no link is resolved.
#include <algorithm>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/folder_names.h"
#include "fsops/os_result.h"
#include "service/path_guards.h"
#include "service/projects.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {

namespace {

// Finds the folder by agent id among the validated locations. The whole set is validated first, so
// an error from that step ends the lookup before an id is compared.
Result<std::filesystem::path> configured_agent_folder(const models::Settings& settings,
                                                      std::string_view agent_id) {
    for (auto& [id, folder] : QM_TRY(QuenmarrowService::validated_agent_locations(settings)))
        if (id == agent_id) return folder;
    return fail("Agent folder is not configured");
}

// Rebuilds the parent from all components but the last and compares it with the folder. For the
// folder "/u/skills", "/u/skills/x" matches, while "/u/skills/sub/x" has the parent
// "/u/skills/sub" and does not. A path with a single component has no parent to compare.
bool directly_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto components = common::path_components(path.native());
    if (components.size() < 2) return false;
    std::filesystem::path parent;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= std::string(components[i]);
    return common::same_path(parent.native(), folder.native());
}

// Uses the same component split as directly_in, so the name and the parent that are checked come
// from one reading of the path.
std::string last_component(const std::filesystem::path& path) {
    auto components = common::path_components(path.native());
    return components.empty() ? std::string() : std::string(components.back());
}

}  // namespace

// Works out the folder from the settings as they are now and then tests the destination against
// it, so a plan made under older settings is refused once the folder has moved. On success it
// returns the folder, not the destination.
Result<std::filesystem::path> QuenmarrowService::validate_placement_destination(
    const database::LibraryDatabase& database, std::string_view skill_id, std::string_view agent_id,
    const std::optional<std::string>& project_id, const std::filesystem::path& destination) {
    auto settings = QM_TRY(require_confirmed_settings());
    std::filesystem::path folder;
    if (project_id) {
        // A project's folder depends on the library, so the stored library root is validated
        // before it is used to find the project.
        auto root = QM_TRY(validate_stored_library(settings.library_root));
        folder =
            QM_TRY(project_agent_directory(root, settings.project_folders, database, *project_id, agent_id));
    } else {
        folder = QM_TRY(configured_agent_folder(settings, agent_id));
    }
    const std::string name = last_component(destination);
    // The cheap tests on the path come first, and the skill's folder names are looked up in the
    // database only when both pass.
    bool inside = common::is_valid_utf8(name) && directly_in(destination, folder);
    if (inside) {
        auto names = database::placement_folder_names(database, skill_id);
        inside = std::find(names.begin(), names.end(), name) != names.end();
    }
    if (!inside) return fail("Placement destination is outside the configured agent folder");
    return folder;
}

// Gives three answers: true, false for a destination that does not fit, and an error when
// something could not be read. Callers can then skip a misplaced copy without mistaking a disk
// failure for one.
Result<bool> QuenmarrowService::placement_destination_valid(const database::LibraryDatabase& database,
                                                            std::string_view skill_id,
                                                            std::string_view agent_id,
                                                            const std::optional<std::string>& project_id,
                                                            const std::filesystem::path& destination) {
    auto folder = validate_placement_destination(database, skill_id, agent_id, project_id, destination);
    if (folder) return true;
    // What is (or is not) at a configured path is the check's answer; a read that failed is not.
    if (fsops::is_failed_read(folder.error())) return std::unexpected(std::move(folder).error());
    return false;
}

// A looser check than validate_placement_destination: the path must lie directly in the agent's
// configured folder, but its name is not compared with a skill's names, and project folders are
// not considered.
Result<std::filesystem::path> QuenmarrowService::validate_observed_placement_path(
    std::string_view agent_id, const std::filesystem::path& path) {
    auto settings = QM_TRY(require_confirmed_settings());
    auto folder = QM_TRY(configured_agent_folder(settings, agent_id));
    if (!directly_in(path, folder)) return fail("Placement is outside the configured agent folder");
    QM_TRY(enforce_test_path(path));
    return folder;
}

}  // namespace quenmarrow::service
