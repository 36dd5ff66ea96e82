// Keeping the installed cloud revision against a renaming update, clearing a
// pin, and preparing the rollback of a downloaded skill to the revision its
// cloud link remembers. The naming review is re-checked against the present
// state; when it no longer holds it is refreshed, so its token changes.
#include "database/cloud_links.h"
#include "database/skills.h"
#include "reviews/declared_names.h"
#include "reviews/review_fields.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

inline constexpr std::string_view kUpdateReviewChanged =
    "This skill or its copies changed after you reviewed the update. Review it again.";

// None is written as null, which text_field reads back as none, so an absent id compares equal to
// an absent id when naming_review_holds next checks the refreshed details.
json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value integer_or_null(const std::optional<std::int64_t>& number) {
    return number ? json::Value(*number) : json::Value(nullptr);
}

// A key that is absent, null, text or a fraction equals no number. Unsigned values are compared as
// unsigned because a large one would change its meaning as a signed number: 18446744073709551615
// would become -1 and match an expected -1, while here the test for expected >= 0 rejects it.
bool integer_equals(const json::Value& details, std::string_view key, std::int64_t expected) {
    const auto found = details.find(key);
    if (found == details.end() || !found->is_number_integer()) return false;
    if (found->is_number_unsigned())
        return expected >= 0 && found->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
    return found->get<std::int64_t>() == expected;
}

// Step 7 of keeping the installed revision: the review still describes the skill.
bool naming_review_holds(const json::Value& details, std::string_view current,
                         const models::LocalUpdateState& state,
                         const std::optional<database::CloudRevisionInstall>& install) {
    // Details that are not an object, or that lack the key, read as none and differ from every
    // hash. They fail here, so the integer lookup below meets objects only.
    if (reviews::text_field(details, "installedHash") != current) return false;
    if (state.installed_hash != current) return false;
    // The version is compared only when the install record has one. With a recorded version 4,
    // details holding 3 or null fail; without a record this test is passed over, and
    // keep_installed_revision refuses the missing record itself.
    if (install && install->cloud_revision_version &&
        !integer_equals(details, "installedVersion", *install->cloud_revision_version))
        return false;
    // Two absent values count as equal, so a skill without a pin matches details whose
    // pinnedRevisionId is null or missing.
    return reviews::text_field(details, "installedRevisionId") == state.installed_revision_id &&
           reviews::text_field(details, "pinnedRevisionId") == state.pinned_revision_id;
}

// The naming review's details brought to the present state; its token is renewed when stored.
Result<json::Value> refreshed_naming_details(const std::filesystem::path& root,
                                             const database::LibraryDatabase& database,
                                             const models::ReviewItem& review,
                                             const models::LocalUpdateState& state) {
    // Starting from a copy keeps the keys not set below, among them the reason "naming", without
    // which keep_installed_revision would no longer find the review.
    auto details = review.details;
    const auto declared = reviews::declaration(reviews::revision_content(root, state.installed_hash));
    // The skill id is read without a test, so the caller must have refused a review without one.
    // The lookup uses the state's hash, which keeps installedVersion paired with the installedHash
    // written below.
    const auto install =
        QM_TRY(database::cloud_revision_install(database, *review.skill_id, state.installed_hash));
    details["installedHash"] = state.installed_hash;
    details["localHash"] = state.local_hash;
    details["destinations"] = json::to_value(state.destinations);
    details["pinnedRevisionId"] = text_or_null(state.pinned_revision_id);
    details["installedRevisionId"] = text_or_null(state.installed_revision_id);
    details["installedRevisionVersion"] = integer_or_null(state.installed_revision_version);
    details["installedVersion"] = integer_or_null(install ? install->cloud_revision_version : std::nullopt);
    // Only the installed side of an existing name change is renewed. A null or absent declaredName
    // stays as it is, and a revision without a plain declared name gives null.
    if (auto name = details.find("declaredName"); name != details.end() && name->is_object())
        (*name)["installed"] = declared.kind == reviews::Declaration::Kind::Named ? json::Value(declared.name)
                                                                                  : json::Value(nullptr);
    // The diff carried over may describe earlier content, and it is cleared here, not computed
    // again.
    details["diff"] = nullptr;
    return details;
}

}  // namespace

Result<void> QuenmarrowService::keep_installed_revision(std::string_view review_id,
                                                        std::string_view review_token) {
    QM_TRY(validate_identifier(review_id));
    const auto root = QM_TRY(require_library());
    // All checks, the pin and the closing of the review run inside one coordinated mutation, so
    // the state that was compared is the state that gets pinned.
    return with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        const auto review = QM_TRY(database.get_review(review_id));
        if (!review || review->kind != "update_review" ||
            reviews::text_field(review->details, "reason") != "naming")
            return fail("Review item not found");
        const auto held = database::review_token(review->details);
        // A review stored without a token matches no token passed in, so it is refused like a
        // mismatch, after ensure_review_token has run for it.
        if (!held || *held != review_token) {
            QM_TRY(database.ensure_review_token(review_id));
            return fail(std::string(kUpdateReviewChanged));
        }
        if (!review->skill_id) return fail("Review item has no skill");
        const auto& skill_id = *review->skill_id;
        const auto current = QM_TRY(database::current_revision(database, skill_id));
        if (!current) return fail("This skill has no installed revision");
        const auto state = QM_TRY(local_update_state(root, database, skill_id));
        const auto install = QM_TRY(database::cloud_revision_install(database, skill_id, *current));

        // A stale review is stored again with present details before the refusal. Nothing is
        // pinned on this path, and the user has to decide again on what the refreshed review
        // shows.
        if (!naming_review_holds(review->details, *current, state, install)) {
            const auto details = QM_TRY(refreshed_naming_details(root, database, *review, state));
            QM_TRY(database.open_review("update_review", review->skill_id, std::nullopt, details, now()));
            return fail(std::string(kUpdateReviewChanged));
        }
        // The pin needs a cloud revision id, which only the install record gives.
        // naming_review_holds accepts a missing record, so this test is what stops a revision that
        // has none.
        const auto pinned = QM_TRY(database::cloud_revision_install(database, skill_id, *current));
        if (!pinned) return fail("The installed revision is not a cloud revision");
        QM_TRY(database::set_pinned_cloud_revision(database, skill_id, pinned->cloud_revision_id));
        // The review is resolved last: if setting the pin fails, the function has already returned
        // and the review is not resolved.
        return database.resolve_review(review_id, now());
    });
}

Result<models::AppState> QuenmarrowService::unpin_cloud_revision(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    auto unpinned = with_coordinated_library_mutation(root, [&]() -> Result<void> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        const auto links = QM_TRY(database::local_cloud_links(database));
        // The cloud link marks a skill as downloaded. A skill that has a link but no pin passes,
        // and its update reviews are resolved all the same.
        if (std::ranges::find(links, skill_id, &database::LocalCloudLink::skill_id) == links.end())
            return fail("Only downloaded skills can be unpinned");
        QM_TRY(database::set_pinned_cloud_revision(database, skill_id, std::nullopt));
        return database.resolve_update_reviews(skill_id, "update_review", now());
    });
    // A failed mutation returns here, so the app state is read only after the pin is cleared and
    // the reviews are resolved.
    QM_TRY(unpinned);
    return app_state();
}

Result<models::ChangePlan> QuenmarrowService::prepare_rollback(std::string_view skill_id) {
    QM_TRY(validate_identifier(skill_id));
    const auto root = QM_TRY(require_library());
    std::optional<database::LocalCloudLink> link;
    {
        // The inner scope ends this database object before the plan is prepared; the matching link
        // is moved out because the checks and the restore below need it.
        const auto database = QM_TRY(database::LibraryDatabase::open(root));
        for (auto& candidate : QM_TRY(database::local_cloud_links(database)))
            if (candidate.skill_id == skill_id) link = std::move(candidate);
    }
    if (!link) return fail("Only downloaded skills can be rolled back");
    // Both the hash and the id are required, the hash to find the content and the id to name the
    // cloud revision. The version may be absent and is passed on as it is.
    if (!link->previous_revision_hash || !link->previous_revision_id)
        return fail("There is no earlier revision to restore");
    // Differing hashes mean the downloaded revision is not the installed one. With B downloaded
    // and A still current, the rollback is refused until that update is settled.
    if (link->current_revision_hash != link->downloaded_hash)
        return fail("Finish or review the current update before restoring an earlier revision");
    const database::CloudRevisionInstall earlier{*link->previous_revision_id,
                                                 link->previous_revision_version};
    auto prepared = with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        return prepare_restore_locked(root, skill_id, *link->previous_revision_hash, earlier);
    });
    auto plan = QM_TRY(std::move(prepared));
    // The plan is kept only if one of its restore operations carries cloud data. Without it the
    // restore would not be tied to the cloud revision the link remembers.
    const bool cloud_bound = std::ranges::any_of(plan.operations, [](const auto& operation) {
        const auto* restore = std::get_if<models::RestoreRevision>(&operation);
        return restore && restore->cloud;
    });
    if (cloud_bound) return plan;
    // The plan exists by now, so it is cancelled before the refusal. The mutation has ended, hence
    // cancel_plan and not the locked form; if cancelling fails, that error is returned instead.
    QM_TRY(cancel_plan(plan.id));
    return fail("The earlier revision is no longer known to the cloud library");
}

}  // namespace quenmarrow::service
