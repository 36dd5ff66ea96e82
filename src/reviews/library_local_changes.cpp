/*
 * Compares library copies with the installed revision and turns differences into stored reviews,
 * so that a plan does not write over local edits unnoticed. The work starts from
 * content_operations, which reduces a plan to the skills whose content it writes; the checking and
 * holding methods then pass over skills without a current revision.
 * validate_library_copy_untouched accepts or refuses a plan by weighing the copy's hash against
 * the bindings the plan carries, while hold_library_edits_of and hold_left_live deal with edits
 * found on disk. Both ways of opening a library review resolve the cloud candidate first, then
 * build the details and store them through stored_library_review.
 */
#include "reviews/library_local_changes.h"

#include <fmt/format.h>

#include <cstdio>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "fsops/identities.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "reviews/review_details.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"

namespace quenmarrow::reviews {
namespace {

// Fills only what a readable and an unreadable copy have in common. The caller adds either the
// diff and local hash or the summary before the details are made.
LibraryLocalChange library_change(const std::filesystem::path& root, std::string_view skill_id,
                                  const LibraryCandidate& candidate) {
    LibraryLocalChange change;
    change.candidate_revision_id = candidate.candidate_revision_id;
    change.candidate_revision_version = candidate.candidate_revision_version;
    change.cloud_revision_hash = candidate.cloud_revision_hash;
    change.path = common::to_lossy_utf8(library_copy_of(root, skill_id).native());
    change.skill_id = std::string(skill_id);
    return change;
}

// The first open library local-change review of the skill, read back after it was stored.
Result<models::ReviewItem> stored_library_review(database::LibraryDatabase& database,
                                                 std::string_view skill_id, const json::Value& details) {
    const auto time = service::now();
    QM_TRY(database.open_review("local_changes", std::string(skill_id), std::nullopt, details, time));
    for (auto& review : QM_TRY(database.list_reviews())) {
        // A review with a placement id concerns a placed copy of the same skill, so it must not be
        // returned as the library's own review.
        if (review.kind == "local_changes" && review.skill_id == skill_id && !review.placement_id)
            return std::move(review);
    }
    return fail("Review item not found");
}

// Any binding of the skill counts here, with or without a review id. That is enough for an
// unchanged copy; a changed one needs binding_names_library_review.
bool has_binding(const std::vector<models::PlanOperation>& operations, std::string_view skill_id) {
    return std::ranges::any_of(operations, [&](const auto& operation) {
        const auto* binding = std::get_if<models::ConfirmReviewedUpdate>(&operation);
        return binding && binding->skill_id == skill_id;
    });
}

// A binding of the skill names an open library local-change review that the plan decides.
bool binding_names_library_review(const database::LibraryDatabase& database,
                                  const std::vector<models::PlanOperation>& operations,
                                  std::string_view skill_id) {
    for (const auto& operation : operations) {
        const auto* binding = std::get_if<models::ConfirmReviewedUpdate>(&operation);
        if (!binding || binding->skill_id != skill_id || !binding->review_id) continue;
        auto review = database.get_review(*binding->review_id);
        // A failed or empty lookup counts as no match, and the search goes on with the next
        // binding.
        if (review && *review && (*review)->kind == "local_changes" && !(*review)->placement_id) return true;
    }
    return false;
}

// An absent copy, or one whose identity cannot be read, counts as unchanged and never reaches the
// hash. Once the copy is known to exist, a failed hash counts as changed, so unreadable content is
// not taken for the installed revision.
bool library_copy_changed(const std::filesystem::path& copy, std::string_view current_hash) {
    auto st = fsops::path_identity(copy);
    if (!st || !*st) return false;
    auto hash = fsops::hash_directory(copy);
    return !hash || hash->content_hash != current_hash;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> content_operations(
    const std::vector<models::PlanOperation>& operations) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& operation : operations) {
        // Other kinds of operation yield no pair. Pairs are not merged, so a skill named by two
        // operations appears twice and callers handle it twice.
        if (const auto* commit = std::get_if<models::CommitImport>(&operation))
            pairs.emplace_back(commit->skill_id, commit->content_hash);
        else if (const auto* change = std::get_if<models::CommitExternalChange>(&operation))
            pairs.emplace_back(change->skill_id, change->content_hash);
        else if (const auto* restore = std::get_if<models::RestoreRevision>(&operation))
            pairs.emplace_back(restore->skill_id, restore->content_hash);
    }
    return pairs;
}

// Picks the cloud revision in three steps: the given candidate, then the one recorded in the
// skill's stored library review, then the bare fallback hash without id or version. The middle
// step keeps the revision of an earlier review when the caller has none to name.
Result<LibraryCandidate> library_candidate(const database::LibraryDatabase& database,
                                           std::string_view skill_id, std::string_view fallback_hash,
                                           const std::optional<service::RevisionCandidate>& candidate) {
    if (candidate)
        return LibraryCandidate{std::string(fallback_hash), candidate->revision_id, candidate->version};
    for (const auto& review : QM_TRY(database.list_reviews())) {
        if (review.kind != "local_changes" || review.skill_id != skill_id || review.placement_id) continue;
        const auto& details = review.details;
        // Details that are not an object give end iterators, so the test below treats them like
        // missing keys.
        const auto id = details.is_object() ? details.find("candidateRevisionId") : details.end();
        const auto hash = details.is_object() ? details.find("cloudRevisionHash") : details.end();
        // The first library review of the skill settles the matter: if its id or hash is missing
        // or not a string, the search stops and the fallback is used.
        if (id == details.end() || hash == details.end() || !id->is_string() || !hash->is_string()) break;
        std::optional<std::int64_t> version;
        const auto stored = details.find("candidateRevisionVersion");
        // Unsigned values are kept out of the first branch so that they pass the range check in
        // the second. A stored 7 becomes version 7, while 9223372036854775808 is one above
        // INT64_MAX and leaves the version empty; the id and hash are still used.
        if (stored != details.end() && stored->is_number_integer() && !stored->is_number_unsigned())
            version = stored->get<std::int64_t>();
        else if (stored != details.end() && stored->is_number_unsigned() &&
                 stored->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            version = static_cast<std::int64_t>(stored->get<std::uint64_t>());
        return LibraryCandidate{hash->get<std::string>(), id->get<std::string>(), version};
    }
    return LibraryCandidate{std::string(fallback_hash), std::nullopt, std::nullopt};
}

}  // namespace quenmarrow::reviews

namespace quenmarrow::service {

using reviews::content_operations;
using reviews::library_copy_of;

Result<models::ReviewItem> QuenmarrowService::open_library_local_change(
    const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view skill_id,
    const models::LocalUpdateState& state, std::string_view fallback_hash,
    const std::optional<RevisionCandidate>& candidate) {
    const auto copy = library_copy_of(root, skill_id);
    // With a test root set, a copy that the guard refuses ends the call before any folder is
    // compared or review stored.
    if (auto test_root = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*test_root, copy));
    const auto installed = reviews::revision_content(root, state.installed_hash);
    // The candidate is resolved before the new details are stored, because it may have to come
    // from the review already there.
    auto change = reviews::library_change(
        root, skill_id, QM_TRY(reviews::library_candidate(database, skill_id, fallback_hash, candidate)));
    // The diff is optional. If the installed revision has no real folder or the comparison fails,
    // the review is still opened, just without a diff.
    if (fsops::is_real_directory(installed)) {
        if (auto summary = fsops::diff_directories(installed, copy)) change.diff = std::move(*summary);
    }
    // The hash comes from the caller's state and is not measured again, so the review records the
    // content that state was built from.
    change.local_hash = state.local_hash;
    return reviews::stored_library_review(database, skill_id, reviews::library_local_change_details(change));
}

Result<models::ReviewItem> QuenmarrowService::open_unreadable_library_local_change(
    const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view skill_id,
    std::string_view fallback_hash, const std::optional<RevisionCandidate>& candidate) {
    // Nothing is read from the copy here, so the fixed summary takes the place of a diff and local
    // hash.
    auto change = reviews::library_change(
        root, skill_id, QM_TRY(reviews::library_candidate(database, skill_id, fallback_hash, candidate)));
    change.summary = std::string(reviews::kUnreadableLibraryCopy);
    return reviews::stored_library_review(database, skill_id, reviews::library_local_change_details(change));
}

// Stops at the first skill that fails. An unchanged copy needs some binding of the skill, or the
// plan is stale; a changed copy needs a binding that names a library review, or the plan is
// refused because the copy changed.
Result<void> QuenmarrowService::validate_library_copy_untouched(
    const std::filesystem::path& root, const database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations) {
    for (const auto& [skill_id, hash] : content_operations(operations)) {
        const auto current = QM_TRY(database::current_revision(database, skill_id));
        if (!current) continue;
        const bool changed = reviews::library_copy_changed(library_copy_of(root, skill_id), *current);
        if (!changed) {
            if (reviews::has_binding(operations, skill_id)) continue;
            // The skill already has a revision, so a plan without a binding for it carries no
            // reviewed state to rely on, even though the copy still matches.
            return fail(std::string(reviews::kStalePlan));
        }
        if (reviews::binding_names_library_review(database, operations, skill_id)) continue;
        return fail(std::string(kLibraryCopyChanged));
    }
    return {};
}

Result<void> QuenmarrowService::hold_library_edits_of(const std::filesystem::path& root,
                                                      database::LibraryDatabase& database,
                                                      const std::vector<models::PlanOperation>& operations) {
    for (const auto& [skill_id, hash] : content_operations(operations)) {
        // Without this test a skill that is not installed yet would make local_update_state fail
        // and be given an unreadable-copy review.
        if (!QM_TRY(database::current_revision(database, skill_id))) continue;
        const auto candidate = reviews::chosen_candidate_of(operations, skill_id, hash);
        auto state = local_update_state(root, database, skill_id);
        // The error is not passed on but becomes a review of its own. When both hashes are equal
        // there is no edit to hold and no review is opened.
        if (!state) {
            QM_TRY(open_unreadable_library_local_change(root, database, skill_id, hash, candidate));
        } else if (state->installed_hash != state->local_hash) {
            QM_TRY(open_library_local_change(root, database, skill_id, *state, hash, candidate));
        }
    }
    return {};
}

// Returns nothing to the caller: failures go to stderr. The library copies and the placed copies
// are handled separately, so an error in the first part does not keep the second from running.
void QuenmarrowService::hold_left_live(const std::filesystem::path& root, database::LibraryDatabase& database,
                                       const std::vector<models::PlanOperation>& operations,
                                       const std::vector<std::filesystem::path>& left_live) {
    if (auto held = hold_library_edits_of(root, database, operations); !held)
        std::fprintf(stderr, "Quenmarrow could not open the library copy review: %s\n",
                     held.error().message().c_str());
    // The lambda gives QM_TRY a Result to return through, which the void method cannot. Its first
    // error ends the work on the remaining placed copies.
    auto copies = [&]() -> Result<void> {
        for (const auto& [skill_id, hash] : content_operations(operations)) {
            const auto current = QM_TRY(database::current_revision(database, skill_id));
            if (!current) continue;
            const auto installed = reviews::revision_content(root, *current);
            for (const auto& placement : QM_TRY(database::list_placements(database, skill_id))) {
                const std::filesystem::path path(placement.path);
                const bool left = std::ranges::any_of(left_live, [&](const auto& live) {
                    return common::same_path(live.native(), path.native());
                });
                if (!left) continue;
                // Stays empty when the copy cannot be hashed; the placement is still handed on,
                // with no observed hash.
                std::optional<std::string> observed;
                if (auto tree = fsops::hash_directory(path)) observed = tree->content_hash;
                QM_TRY(skip_locally_changed_copy(database, placement, installed, hash, observed, *current));
            }
        }
        return {};
    };
    if (auto held = copies(); !held)
        std::fprintf(stderr, "Quenmarrow could not open the copy review: %s\n",
                     held.error().message().c_str());
}

std::vector<std::filesystem::path> QuenmarrowService::held_by_review(
    const std::filesystem::path& root, const database::LibraryDatabase& database,
    const std::vector<models::PlanOperation>& operations) {
    std::vector<std::filesystem::path> paths;
    for (const auto& [skill_id, hash] : content_operations(operations)) {
        // This is the whole skill folder, one level above the content folder that library_copy_of
        // names. For a skill "notes" the list gets Skills/notes below the root, then the path of
        // each placement, whatever its mode.
        paths.push_back(root / "Skills" / skill_id);
        auto placements = database::list_placements(database, skill_id);
        // A failed listing drops only this skill's placements; its library folder is already in
        // the list.
        if (!placements) continue;
        for (const auto& placement : *placements) paths.emplace_back(placement.path);
    }
    return paths;
}

}  // namespace quenmarrow::service
