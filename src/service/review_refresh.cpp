// The review refresh of placed copies: every managed copy and library link is
// examined, hashed and compared before any write, then the new statuses and
// reviews are written in one transaction with a savepoint per placement. An
// error that ends the refresh still writes what was examined before it.
#include <optional>

#include "common/path_compare.h"
#include "database/placements.h"
#include "database/skills.h"
#include "database/sqlite_transaction.h"
#include "fsops/folder_diff.h"
#include "fsops/tree_hash_memo.h"
#include "platform/sys/sys.h"
#include "reviews/declared_names.h"
#include "service/path_guards.h"
#include "service/placement_reviews.h"
#include "service/path_text.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {

namespace {

// Compares placed copies on disk with the current revision of their skill and stores what it
// finds. The refresh has two phases that share a vector of these records: examine fills one from
// the file system for a placement, then record writes it as a status and either opens a review or
// resolves the settled ones. refresh_review enters the coordinated mutation and calls
// refresh_review_locked, which opens the database and hands it to refresh_review_inner. Whether
// review is set, not the status, decides which of the two record does.
struct Observation {
    std::string placement_id;
    std::string skill_id;
    models::PlacementStatus status = models::PlacementStatus::Healthy;
    // Stays empty when the copy is missing, its link is not acceptable or it could not be hashed.
    std::optional<std::string> observed_hash;
    std::optional<json::Value> review;  // broken_placement or external_change details
};

// In the confined mode the path must pass the guard; off, nothing is checked.
Result<void> guard_confined(const std::filesystem::path& path) {
    // No test root means the mode is off and the path passes. An error while finding the root
    // fails the guard, so it is never taken for "off".
    if (auto test_root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*test_root, path));
    return {};
}

// The diff and declared-name parts of an external_change; what cannot be made is left out.
json::Value drift_details(const std::filesystem::path& root, const models::Placement& placement,
                          const std::filesystem::path& copy, const std::optional<std::string>& current,
                          const std::string& observed) {
    // The diff starts as null so that the key is present even when no diff can be made.
    // observedHash is what save_external_change later compares with the hash it measures itself.
    json::Value details{{"path", placement.path}, {"observedHash", observed}, {"diff", nullptr}};
    // Without a current revision there is nothing to compare with, so the review carries only the
    // path and the hash.
    if (!current) return details;
    if (auto shown = reviews::naming_shown(root, *current, copy)) details["declaredName"] = *shown;
    // A revision's folder is named by its content hash, the same value examine compares with the
    // hash of the copy.
    const auto revision = root / "Revisions" / *current / "content";
    // A refused or failed step from here on only costs the diff; the drift itself is still
    // reported.
    if (!guard_confined(revision)) return details;
    if (auto diff = fsops::diff_directories(revision, copy)) details["diff"] = json::to_value(*diff);
    return details;
}

}  // namespace

Result<std::vector<models::ReviewItem>> QuenmarrowService::refresh_review() {
    const auto root = QM_TRY(require_library());
    // The list leaves the lambda through this optional because body returns no value. The
    // dereference at the end is reached only after success, since QM_TRY returns on an error
    // first.
    std::optional<std::vector<models::ReviewItem>> reviews;
    auto body = [&]() -> Result<void> {
        reviews = QM_TRY(refresh_review_locked(root));
        return {};
    };
    QM_TRY(with_coordinated_library_mutation(root, body));
    return std::move(*reviews);
}

Result<std::vector<models::ReviewItem>> QuenmarrowService::refresh_review_locked(
    const std::filesystem::path& root) {
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    // If the examination stopped early, its error is returned here and the caller gets no list,
    // although the earlier observations were written.
    QM_TRY(refresh_review_inner(root, db));
    return db.list_reviews();
}

Result<void> QuenmarrowService::refresh_review_inner(const std::filesystem::path& root,
                                                     database::LibraryDatabase& db) {
    // Taken once, so the rows written by one refresh all carry the same time.
    const std::string time = now();
    const auto skills = root / "Skills";
    std::vector<Observation> observations;

    // No value skips the placement and leaves its row and reviews untouched, an Observation is
    // recorded later, and an error ends the examination of the remaining placements.
    auto examine = [&](const models::Placement& placement) -> Result<std::optional<Observation>> {
        if (placement.mode == models::PlacementMode::Unmanaged) return std::nullopt;
        // A destination that fails this check is skipped, while save_external_change_locked
        // returns the same failure to its caller.
        if (!validate_placement_destination(db, placement.skill_id, placement.agent_id, placement.project_id,
                                            placement.path))
            return std::nullopt;
        const std::filesystem::path path = placement.path;
        QM_TRY(enforce_persisted_placement_path(path));
        Observation seen;
        seen.placement_id = placement.id;
        seen.skill_id = placement.skill_id;
        const json::Value broken{{"path", placement.path}, {"observedHash", nullptr}, {"diff", nullptr}};
        // The entry itself is looked at, not what it points to, so a link whose target is gone is
        // Broken further down and not Missing.
        if (!lstat_path(path)) {
            seen.status = models::PlacementStatus::Missing;
            seen.review = broken;
            return seen;
        }
        std::filesystem::path content = path;
        if (placement.mode == models::PlacementMode::Symlink) {
            QM_TRY(enforce_persisted_placement_path(path));
            auto target = canonical_path(path);
            // The target must have resolved before it is dereferenced. The prefix test works on
            // canonical text: root comes canonical from validate_stored_library, so a link
            // resolving outside root/Skills is found however it is written.
            const bool acceptable = target && guard_confined(*target) &&
                                    common::path_starts_with(target->native(), skills.native());
            if (!acceptable) {
                seen.status = models::PlacementStatus::Broken;
                seen.review = json::Value{{"path", placement.path}};
                return seen;
            }
            // From here the target is hashed and compared, while the details keep naming the
            // placement's own path.
            content = *target;
        }
        QM_TRY(guard_confined(content));
        // A copy that cannot be hashed is a finding about that copy, not an error, so the other
        // placements are still examined.
        auto hash = fsops::shared_tree_hashes().content_hash(content);
        if (!hash) {
            seen.status = models::PlacementStatus::Broken;
            seen.review = broken;
            return seen;
        }
        const auto current = QM_TRY(database::current_revision(db, placement.skill_id));
        seen.observed_hash = *hash;
        // An empty current never equals a hash, so a copy of a skill without a current revision
        // counts as Drifted. On a match the record keeps its defaults, Healthy and no review.
        if (current == *hash) return seen;
        seen.status = models::PlacementStatus::Drifted;
        seen.review = drift_details(root, placement, content, current, *hash);
        return seen;
    };

    // Run at once, with its error kept in examined instead of returned. If the third of five
    // placements fails, the first two are still written below.
    auto examined = [&]() -> Result<void> {
        for (const auto& placement : QM_TRY(database::all_placements(db)))
            if (auto seen = QM_TRY(examine(placement))) observations.push_back(std::move(*seen));
        return {};
    }();

    auto record = [&](std::size_t i) -> Result<void> {
        const auto& seen = observations[i];
        QM_TRY(database::update_placement_observation(db, seen.placement_id, seen.status, seen.observed_hash,
                                                      time));
        if (seen.review) {
            // Missing and Broken share one review kind; only Drifted, where there is readable
            // content to save, becomes an external_change.
            const char* kind =
                seen.status == models::PlacementStatus::Drifted ? "external_change" : "broken_placement";
            QM_TRY(db.open_review(kind, seen.skill_id, seen.placement_id, *seen.review, time));
        } else {
            // A copy that is the revision again leaves nothing for these reviews to decide.
            QM_TRY(resolve_sound_placement_reviews(db, seen.placement_id, time));
        }
        platform::sys::crash_point("review_refresh_placement_written");
        return {};
    };
    // A write error returns here and so hides an examination error; the latter is returned only
    // after the writes succeeded.
    QM_TRY(database::record_each_in_one_transaction(db.connection(), observations.size(), record));
    return examined;
}

}  // namespace quenmarrow::service
