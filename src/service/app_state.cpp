// The AppState snapshot: read without the library coordination. Failures to
// reach the library become the unavailable state with the user's sentence;
// failures of the four reads are errors.
#include <cstdio>

#include "database/publishers_packs.h"
#include "database/skills.h"
#include "error/command_error.h"
#include "service/app_state_point.h"
#include "service/quenmarrow_service.h"

#ifdef QM_TEST_BUILD
#include "platform/sys/sys.h"
#endif

namespace quenmarrow::service {

namespace {

// Counts and lists keep their defaults; only the path, the status and the user's sentence are
// filled in.
models::AppState unavailable(std::string root_path, const CoreError& error) {
    models::AppState state;
    state.library.root_path = std::move(root_path);
    state.library.status = models::LibraryStatus::Unavailable;
    state.library.error_message = command_error(error).message;
    return state;
}

}  // namespace

Result<models::AppState> QuenmarrowService::app_state() {
#ifdef QM_TEST_BUILD
    if (auto reached = platform::sys::fault_point(kAppStateReadPoint); !reached)
        return fail(CoreError::from_os(reached.error()));
#endif
    auto settings = QM_TRY(read_settings());
    // Having no settings yet is a normal state, not an error; only a failed read of the settings
    // leaves through the line above.
    if (!settings) return models::AppState::unconfigured();
    // The path as stored, before validation, so the unavailable state can still show which folder
    // was meant.
    const std::string root_path = settings->library_root;
    // The lambda gives QM_TRY its own place to return to: a failure lands in root and becomes the
    // unavailable state, where it would otherwise leave app_state as an error. Folder access is
    // activated before the path is validated.
    auto root = [&]() -> Result<std::filesystem::path> {
        QM_TRY(activate_configured_folder_access(*settings));
        return validate_stored_library(settings->library_root);
    }();
    if (!root) return unavailable(root_path, root.error());
    auto db = database::LibraryDatabase::open(*root);
    if (!db) {
        std::fprintf(stderr, "Quenmarrow library unavailable: %s\n", db.error().message().c_str());
        return unavailable(root_path, db.error());
    }
    const auto counts = QM_TRY(database::counts(*db));
    models::AppState state;
    state.skills = QM_TRY(database::list_skills(*db));
    state.publishers = QM_TRY(database::list_publishers(*db));
    state.packs = QM_TRY(database::list_packs(*db));
    // Updating is laid over the statuses just read, in this snapshot only; nothing is written to
    // the database. A skill with local changes keeps that status even while it is in the set, and
    // if the lock yields nothing the statuses stay as read.
    if (auto updating = updating_skills_.lock()) {
        for (auto& skill : state.skills)
            if (skill.cloud && (*updating)->contains(skill.id) &&
                skill.cloud->sync_status != models::CloudSyncStatus::LocalChanges)
                skill.cloud->sync_status = models::CloudSyncStatus::Updating;
    }
    state.library = models::LibraryState{root_path,         models::LibraryStatus::Ready, counts.skills,
                                         counts.placements, counts.open_reviews,          std::nullopt};
    state.review_count = counts.open_reviews;
    return state;
}

}  // namespace quenmarrow::service
