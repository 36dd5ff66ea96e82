// Local folder imports: a folder inside "Incoming" or a confirmed agent folder
// is copied into a staging area under the library coordination, proven equal
// to the source, and prepared as a plan of kind "import". Nothing outside
// "Staging" changes on disk until the plan is confirmed.
#include <utility>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/placements.h"
#include "database/skill_metadata.h"
#include "fsops/hashing.h"
#include "platform/sys/sys.h"
#include "reviews/naming_consent.h"
#include "service/folder_rules.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/import_records.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {

namespace {

// Prepares an import plan from a folder the user names or from a copy already discovered for a
// skill. Both entry points open the database inside the coordinated mutation, settle on one
// checked path and hand it to stage_local_import. That method hashes the source, records the
// identity, copies the tree, hashes the copy and creates the plan. Until the plan exists, a
// failure gives back the staging folder and a provisional identity.
constexpr std::string_view kNotUtf8 = "Import source path is not valid UTF-8 text";

// Does nothing when no test root is set; a failure to determine the root is returned like a
// refused path.
Result<void> guard_against_test_root(const std::filesystem::path& source) {
    if (auto root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*root, source));
    return {};
}

// Turns "no library chosen" into an error, so callers get a usable path or stop.
Result<std::filesystem::path> configured_root(QuenmarrowService& service) {
    auto root = QM_TRY(service.library_root());
    if (!root) return fail(std::string(staging::kChooseLibraryFirst));
    return std::move(*root);
}

Result<void> require_utf8(const std::filesystem::path& path) {
    if (!common::is_valid_utf8(path.native())) return fail(std::string(kNotUtf8));
    return {};
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return common::path_starts_with(path.native(), folder.native());
}

}  // namespace

Result<models::ChangePlan> QuenmarrowService::prepare_local_import(const std::filesystem::path& source) {
    QM_TRY(guard_against_test_root(source));
    auto root = QM_TRY(configured_root(*this));
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        // From here on the path returned by validation is used, not the caller's spelling, so the
        // checks and the copy concern the same path.
        auto validated = QM_TRY(validate_existing_directory(source, "Import source"));
        QM_TRY(require_utf8(validated));
        QM_TRY(validate_authorized_import_source(validated));
        return stage_local_import(root, database, validated);
    });
}

// Imports the copy behind the first suitable placement of a skill. The skill must have metadata
// already, otherwise nothing is staged.
Result<models::ChangePlan> QuenmarrowService::prepare_import(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    auto root = QM_TRY(configured_root(*this));
    return with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        if (!QM_TRY(database::skill_metadata(database, skill_id)))
            return fail("Add Quenmarrow metadata before importing this artifact");
        std::optional<std::string> chosen;
        // The first placement that is unmanaged and has an acceptable path wins; the others are
        // passed over without an error.
        for (const auto& placement : QM_TRY(database::list_placements(database, skill_id))) {
            if (placement.mode != models::PlacementMode::Unmanaged) continue;
            if (!validate_observed_placement_path(placement.agent_id, placement.path)) continue;
            chosen = placement.path;
            break;
        }
        if (!chosen) return fail("No discovered unmanaged placement is available to import");
        // Resolves symbolic links first, so the authorization below judges where the folder really
        // lies and not where a link to it stands.
        auto canonical = platform::sys::realpath(*chosen);
        if (!canonical) return fail(CoreError::from_os(canonical.error()));
        std::filesystem::path path(*canonical);
        QM_TRY(require_utf8(path));
        QM_TRY(validate_authorized_import_source(path));
        return stage_local_import(root, database, path);
    });
}

Result<void> QuenmarrowService::validate_authorized_import_source(const std::filesystem::path& path) {
    auto settings = QM_TRY(read_settings());
    if (!settings) return fail(std::string(staging::kChooseLibraryFirst));
    auto root = QM_TRY(validate_stored_library(settings->library_root));
    // Must come before the test against the whole library: "Incoming" lies inside the root, so the
    // reverse order would refuse every folder in it.
    if (inside(path, root / "Incoming")) return {};
    if (inside(path, root)) return fail("Import source inside the library must be under Incoming");
    // Agent folders count only once they are confirmed; before that "Incoming" is the only
    // accepted place.
    if (settings->folders_confirmed) {
        auto confirmed = QM_TRY(require_confirmed_settings());
        for (const auto& [agent, folder] : QM_TRY(validated_agent_locations(confirmed)))
            if (inside(path, folder)) return {};
    }
    return fail("Import source must be inside Incoming or a confirmed agent folder");
}

// Expects the library coordination to be held, as both callers do. The order matters: the source
// is hashed before the copy, so that hash can serve as the reference for what was staged.
Result<models::ChangePlan> QuenmarrowService::stage_local_import(const std::filesystem::path& library_root,
                                                                 database::LibraryDatabase& database,
                                                                 const std::filesystem::path& source) {
    // Both checks are made again on the exact path about to be copied; prepare_import does not
    // call the test-root guard itself.
    QM_TRY(guard_against_test_root(source));
    QM_TRY(validate_authorized_import_source(source));
    auto manifest = QM_TRY(fsops::validate_skill_source(source));
    // Both callers have required valid UTF-8, so the lossy conversion changes nothing and distinct
    // paths keep distinct coordinates.
    std::string coordinate = common::to_lossy_utf8(source.native());
    auto identity = QM_TRY(staging::import_identity(database, coordinate));
    std::string time = now();

    // Failures from here on take a provisional identity away again.
    auto staged = [&]() -> Result<models::ChangePlan> {
        staging::ImportSource records{
            "global",
            json::Value{{"kind", "none"}, {"source", "Local source coordinate"}, {"value", nullptr}},
            "local_import", coordinate};
        QM_TRY(staging::record_import_source(database, identity, records, manifest.content_hash, time));
        // The cleanup owns the area, so each early return below discards the staged folder.
        staging::StagingCleanup cleanup(QM_TRY(staging::StagingArea::create(library_root)));
        staging::StagingArea& area = *cleanup.area();
        std::filesystem::path content = area.path() / "content";
        QM_TRY(area.copy_tree_as("content", source));
        // Hashes the copy, then confirms that "content" is still the folder recorded while
        // writing; a folder swapped in under that name would fail the second step.
        auto staged_manifest = QM_TRY(fsops::hash_directory(content));
        QM_TRY(area.still_holds("content"));
        // If a file changes between the first hash and its copying, the two hashes differ and the
        // import stops instead of planning content nobody hashed at the source.
        if (staged_manifest.content_hash != manifest.content_hash)
            return fail("Source changed while it was being staged");

        std::vector<models::PlanOperation> operations;
        std::string staged_text = common::to_lossy_utf8(content.native());
        // A provisional identity has no earlier state to bind to. For a known skill the binding is
        // added only when decision_state returns one, and it precedes the commit in the list.
        if (!identity.provisional) {
            if (auto state = QM_TRY(decision_state(library_root, database, identity.skill_id)))
                operations.push_back(reviews::import_binding(library_root, identity.skill_id,
                                                             manifest.content_hash, content, *state));
        }
        operations.push_back(staging::commit_import_for(identity, manifest, staged_text, coordinate));
        // The area is released from the cleanup only after the plan is created, because the plan's
        // staged_content points into that folder; a failure here still discards it.
        auto plan = QM_TRY(create_plan_paused(library_root, database, "import", operations));
        (void)cleanup.take();
        return plan;
    }();
    // The lambda has returned by now, so on failure the staging folder was discarded before the
    // identity is dropped.
    if (!staged) staging::drop_provisional_identity(database, identity);
    return staged;
}

}  // namespace quenmarrow::service
