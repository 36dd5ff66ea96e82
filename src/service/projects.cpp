// Registering, removing and listing projects. Database changes run under the
// library coordination; the settings registration follows, and a failed write
// takes the new row out again so the two never disagree for long.
#include "service/projects.h"

#include <algorithm>
#include <cerrno>

#include "common/utf8.h"
#include "common/uuid.h"
#include "database/projects.h"
#include "fsops/library_roots.h"
#include "fsops/path_parts.h"
#include "service/path_guards.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

namespace {

constexpr std::string_view kAlreadyAdded = "This project folder was already added";

// Falls back to "Project" when the path has no final name, or the name is not UTF-8 or only white
// space. Trimming serves that test alone: a usable name keeps its outer spaces and is cut at 120
// scalars, not bytes.
std::string project_name(const std::filesystem::path& folder) {
    auto name = fsops::final_name_of(folder.native());
    if (!name || !common::is_valid_utf8(*name) || common::trim_white_space(*name).empty()) return "Project";
    return std::string(common::truncate_scalars(*name, 120));
}

// Compares path texts exactly, so callers must pass the canonical form that add_project stores;
// another spelling of the same folder would not match.
bool registered(const models::Settings& settings, std::string_view path) {
    return std::any_of(settings.project_folders.begin(), settings.project_folders.end(),
                       [&](const auto& entry) { return entry.second.path == path; });
}

}  // namespace

Result<std::filesystem::path> validate_project_folder(const std::filesystem::path& library_root,
                                                      const std::filesystem::path& folder) {
    // The overlap test compares path texts, so the folder has to be made canonical first.
    auto canonical = QM_TRY(validate_existing_directory(folder, "Project folder"));
    if (paths_overlap(canonical.native(), library_root.native()))
        return fail("Project folder must not be the Quenmarrow Library or overlap it");
    return canonical;
}

// Checks run from the cheap to the costly: identifiers, the database row, the settings
// registration, the chosen agents, and last the folders on disk.
Result<std::filesystem::path> project_agent_directory(
    const std::filesystem::path& library_root,
    const std::map<std::string, models::ProjectFolderAccess>& project_folders,
    const database::LibraryDatabase& db, std::string_view project_id, std::string_view agent_id) {
    QM_TRY(validate_identifier(project_id));
    const SupportedAgent* agent = QM_TRY(find_supported_agent(agent_id));
    const auto row = QM_TRY(database::project(db, project_id));
    if (!row) return fail("Project not found");
    auto registration = project_folders.find(std::string(project_id));
    // A registration for another path counts as none, so access granted for one folder is not used
    // for a different one named by the row.
    if (registration == project_folders.end() || registration->second.path != row->path)
        return fail("Add the project folder again so Quenmarrow can use it");
    if (std::find(row->agent_ids.begin(), row->agent_ids.end(), agent_id) == row->agent_ids.end())
        return fail("Choose this agent for the project before placing skills there");
    // The stored path is validated again at each call, since the folder may have been moved,
    // replaced or removed after it was added.
    std::string reached = QM_TRY(validate_project_folder(library_root, row->path)).native();
    // Once one component is missing, nothing below it can exist, so the rest are only joined. With
    // project "/p" and agent folder "a/b", a missing "/p/a" means one lstat and the result
    // "/p/a/b".
    bool missing = false;
    for (const auto& part : fsops::split_components(agent->project_folder)) {
        reached = fsops::join_path(reached, part.text);
        if (missing) continue;
        auto info = lstat_path(reached);
        if (!info) {
            // Only ENOENT means "not created yet"; other errors, such as a denied permission,
            // leave the component unknown and end the call.
            if (info.error().os_error() != ENOENT) return fail(std::move(info).error());
            // A symlink to a directory is refused too, because lstat_path reports the link and not
            // its target.
            missing = true;
        } else if (!S_ISDIR(info->st_mode)) {
            return fail("Project agent folder must be a real directory, not a symlink");
        }
    }
    QM_TRY(enforce_test_path(reached));
    return std::filesystem::path(std::move(reached));
}

Result<std::vector<models::Project>> QuenmarrowService::add_project(const std::filesystem::path& chosen) {
    auto settings = QM_TRY(read_settings());
    if (!settings) return fail("Choose a Quenmarrow Library first");
    QM_TRY(activate_folder_access(*settings, false));
    const auto root = QM_TRY(validate_stored_library(settings->library_root));
    fsops::register_library_root(root);
    const auto folder = QM_TRY(validate_project_folder(root, chosen));
    QM_TRY(require_utf8_path(folder, "Project folder"));
    if (registered(*settings, folder.native())) return fail(std::string(kAlreadyAdded));
    // Made before the database is touched, so a failure here leaves no row behind.
    const auto bookmark = QM_TRY(folder_access_manager_->bookmark_selection(folder));
    const models::Project project{common::new_uuid_v4(), project_name(folder), folder.native(), {}};
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::insert_project(db, project, now());
    };
    // The row is written first and the registration second; until both exist,
    // project_agent_directory refuses the project.
    QM_TRY(with_coordinated_library_mutation(root, body));
    auto stored = update_settings([&](models::Settings& current) -> Result<void> {
        // Repeats the earlier check on the settings being changed, because another call may have
        // registered the same folder since they were first read.
        if (registered(current, project.path)) return fail(std::string(kAlreadyAdded));
        current.project_folders[project.id] = models::ProjectFolderAccess{project.path, bookmark};
        return {};
    });
    if (!stored) {
        // Best effort: a failure to open the database or delete the row is dropped, so the caller
        // gets the error of the settings write that caused it.
        if (auto db = database::LibraryDatabase::open(root)) (void)database::delete_project(*db, project.id);
        return fail(std::move(stored).error());
    }
    return projects();
}

Result<std::vector<models::Project>> QuenmarrowService::remove_project(std::string_view project_id) {
    QM_TRY(validate_identifier(project_id));
    if (!QM_TRY(read_settings())) return fail("Choose a Quenmarrow Library first");
    const auto root = QM_TRY(require_library());
    const std::string id(project_id);
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::delete_project(db, id);
    };
    // The row goes before the registration. If the settings write then fails, the leftover
    // registration opens nothing, because project_agent_directory looks for the row first.
    QM_TRY(with_coordinated_library_mutation(root, body));
    QM_TRY(update_settings([&](models::Settings& current) -> Result<void> {
        // Erasing an id that has no registration does nothing and is not an error.
        current.project_folders.erase(id);
        return {};
    }));
    return projects();
}

Result<std::vector<models::Project>> QuenmarrowService::set_project_agents(
    std::string_view project_id, const std::vector<std::string>& agent_ids) {
    QM_TRY(validate_identifier(project_id));
    // Each id is checked before the database is opened, so one unknown agent leaves the stored
    // choice unchanged. Repeats are dropped and first positions kept: a, b, a becomes a, b.
    std::vector<std::string> agents;
    for (const auto& id : agent_ids) {
        QM_TRY(find_supported_agent(id));
        if (std::find(agents.begin(), agents.end(), id) == agents.end()) agents.push_back(id);
    }
    const auto root = QM_TRY(require_library());
    auto body = [&]() -> Result<void> {
        auto db = QM_TRY(database::LibraryDatabase::open(root));
        return database::set_project_agents(db, project_id, agents);
    };
    QM_TRY(with_coordinated_library_mutation(root, body));
    return projects();
}

// Reads without the library coordination. The methods above call it after their own change has
// released it, so the list may already include a change made by another caller.
Result<std::vector<models::Project>> QuenmarrowService::projects() {
    const auto root = QM_TRY(library_root());
    // Having no library configured is an empty list here, not an error as in the changing methods.
    if (!root) return std::vector<models::Project>();
    const auto db = QM_TRY(database::LibraryDatabase::open(*root));
    return database::list_projects(db);
}

}  // namespace quenmarrow::service
