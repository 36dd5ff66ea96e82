// Cloud imports and updates: revisions the cloud code downloaded into staging
// areas become change plans, or are recorded as installed when the library
// already holds them. Each staged folder is checked again before it is
// trusted, every linked skill is bound to the state its caller reviewed, and
// every staging folder of the list goes when the preparation fails.
#include "staging/cloud_import.h"

#include <functional>
#include <utility>

#include "common/utf8.h"
#include "common/uuid.h"
#include "database/cloud_links.h"
#include "database/skills.h"
#include "fsops/hashing.h"
#include "models/pin_outcomes.h"
#include "recovery/path_validation.h"
#include "reviews/declared_names.h"
#include "reviews/naming_consent.h"
#include "service/forced_placement.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "staging/import_records.h"
#include "staging/staging_area.h"

namespace quenmarrow::service {
namespace {

constexpr std::string_view kOnlyDownloaded = "Only downloaded skills can be updated";

using Body =
    std::function<Result<models::ChangePlan>(const std::filesystem::path&, database::LibraryDatabase&)>;

// Both preparations: the library, the body in the coordination, and the clean-up of every staging folder.
Result<models::ChangePlan> in_cloud_frame(QuenmarrowService& service,
                                          const std::vector<staging::StagedCloudSkill>& staged,
                                          const Body& body) {
    const auto root = QM_TRY(service.require_library());
    // Noted before the body runs, so the clean-up covers the whole list even when the first skill
    // fails. The staging folder is the parent of the content folder.
    std::vector<std::filesystem::path> folders;
    folders.reserve(staged.size());
    for (const auto& skill : staged) folders.push_back(skill.content_path.parent_path());
    // The database is opened inside the coordination, so the links read and the plan made from
    // them belong to one locked stretch.
    auto plan = service.with_coordinated_library_mutation(root, [&]() -> Result<models::ChangePlan> {
        auto database = QM_TRY(database::LibraryDatabase::open(root));
        return body(root, database);
    });
    // Only a failure clears the folders. After a success the planned commits still name their
    // staged content, so it has to stay. The import may have discarded some of these folders
    // already.
    if (!plan)
        for (const auto& folder : folders) staging::discard_staging(root, folder);
    return plan;
}

// What the checks found: the manifest computed from the folder as it is now, and the local link,
// which is empty when the library holds no copy of this cloud skill.
struct CheckedSkill {
    fsops::ContentManifest manifest;
    std::optional<database::LocalCloudLink> link;
};

// The path is validated before the content is read, so a path outside the staging area is refused
// without being hashed. Nothing is changed here.
Result<CheckedSkill> check_staged_skill(const std::filesystem::path& root,
                                        const database::LibraryDatabase& database,
                                        const staging::StagedCloudSkill& skill) {
    QM_TRY(recovery::validate_staging_content_path(root, skill.content_path));
    auto manifest = QM_TRY(fsops::validate_skill_source(skill.content_path));
    // The manifest in the staged record dates from the download. A different hash means the folder
    // changed since then, and the whole preparation fails.
    if (manifest.content_hash != skill.manifest.content_hash)
        return fail(std::string(staging::kCloudVerificationFailed));
    // A local copy is found by organization and cloud skill together, not by its title or content.
    auto link = QM_TRY(
        database::local_cloud_link(database, skill.source.organization_id, skill.source.cloud_skill_id));
    return CheckedSkill{std::move(manifest), std::move(link)};
}

// Hash, file count and size come from the fresh manifest, while the title, description and
// publisher come from the download record. A provisional identity marks a skill id made just now,
// not one the library already has.
models::CommitImport cloud_commit(const staging::StagedCloudSkill& skill,
                                  const fsops::ContentManifest& manifest, std::string skill_id,
                                  bool provisional) {
    models::CommitImport commit;
    commit.skill_id = std::move(skill_id);
    commit.provisional_identity = provisional;
    commit.title = skill.title;
    commit.description = skill.description;
    commit.publisher_name = skill.publisher_name;
    commit.content_hash = manifest.content_hash;
    commit.staged_content = common::to_lossy_utf8(skill.content_path.native());
    commit.source_path =
        database::cloud_source_coordinate(skill.source.organization_id, skill.source.cloud_skill_id);
    commit.file_count = manifest.file_count;
    commit.total_bytes = manifest.total_bytes;
    commit.cloud = skill.source;
    return commit;
}

// Null means the caller reviewed no state for this skill, which both preparations treat as stale.
// The pointer leads into the caller's map and is valid only while that map is unchanged.
const models::LocalUpdateState* reviewed_state_of(const ReviewedStates& reviewed,
                                                  const std::string& skill_id) {
    const auto found = reviewed.find(skill_id);
    return found == reviewed.end() ? nullptr : &found->second;
}

CoreError prepared_stale() { return CoreError(std::string(staging::kImportChangedMeanwhile)); }

// Steps 3.3 to 3.6 of an already held download: true when the skill is done.
Result<bool> reconcile_held(database::LibraryDatabase& database, const std::string& skill_id,
                            const database::LocalCloudLink& link, const models::CloudImportSource& source,
                            const std::string& hash) {
    // Read once, so the observation and the install record carry the same time.
    const std::string time = now();
    const bool chosen = source.chosen_revision;
    // A pinned skill reached without choosing a revision keeps its pin and its records; the answer
    // only tells whether the link has this content.
    if (!chosen && link.pinned_revision_id) return database::cloud_link_has_content(database, skill_id, hash);
    const database::CloudRevisionObservation observation{skill_id, source.cloud_revision_id, hash,
                                                         source.cloud_revision_version, time};
    // The last argument is true only for a revision that was not chosen. The result tells whether
    // the link was changed, which decides the steps below.
    const bool changed = QM_TRY(database::reconcile_installed_cloud_revision(database, observation, !chosen));
    auto record_install = [&]() {
        return database::record_installed_revision(database, skill_id, hash, source.cloud_revision_id,
                                                   source.cloud_revision_version, time);
    };
    if (changed) {
        if (!chosen) return true;
        // Choosing the current target clears the pin, so the skill follows the cloud again;
        // choosing another revision pins the skill to that revision's id.
        const std::optional<std::string> pin =
            source.current_target ? std::nullopt : std::optional<std::string>(source.cloud_revision_id);
        QM_TRY(database::set_pinned_cloud_revision(database, skill_id, pin));
        QM_TRY(record_install());
        return true;
    }
    // The link needed no change, but a chosen revision is still recorded as installed, provided
    // that its content is really there.
    if (chosen && QM_TRY(database::cloud_link_has_content(database, skill_id, hash)))
        QM_TRY(record_install());
    // False sends the caller on to plan a normal commit for the download.
    return database::cloud_link_has_content(database, skill_id, hash);
}

}  // namespace

// Sorts each download into one of three cases: unknown to the library (a commit under a new id),
// already held (recorded without an operation), or a changed copy (a binding and a commit under
// the existing id). One stale or failed skill fails the whole list.
Result<models::ChangePlan> QuenmarrowService::prepare_cloud_import(
    std::vector<staging::StagedCloudSkill> staged, const ReviewedStates& reviewed) {
    return in_cloud_frame(
        *this, staged,
        [&](const std::filesystem::path& root,
            database::LibraryDatabase& database) -> Result<models::ChangePlan> {
            std::vector<models::PlanOperation> operations;
            for (const auto& skill : staged) {
                auto checked = QM_TRY(check_staged_skill(root, database, skill));
                const std::string& hash = checked.manifest.content_hash;
                if (!checked.link) {
                    // There is no local copy to protect, so no reviewed state is asked for and no
                    // binding is added.
                    operations.emplace_back(
                        cloud_commit(skill, checked.manifest, common::new_uuid_v4(), true));
                    continue;
                }
                const auto& link = *checked.link;
                const auto* state = reviewed_state_of(reviewed, link.skill_id);
                // Both hashes must match. With downloaded hash A, current revision hash B and a
                // staged hash B, the skill is not held and goes on to a planned commit.
                if (link.downloaded_hash == hash && link.current_revision_hash == hash) {
                    // The local state is computed again and must equal the reviewed one before
                    // reconcile_held writes to the database, so an edit made since the review
                    // stops the import.
                    if (!state || QM_TRY(local_update_state(root, database, link.skill_id)) != *state)
                        return std::unexpected(prepared_stale());
                    if (QM_TRY(reconcile_held(database, link.skill_id, link, skill.source, hash))) {
                        // No operation will refer to this content, so its folder can go now
                        // without waiting for a plan.
                        staging::discard_staging(root, skill.content_path.parent_path());
                        continue;
                    }
                }
                // Also reached by a held skill that could not be reconciled. A commit over an
                // existing skill needs a reviewed state to bind to.
                if (!state) return std::unexpected(prepared_stale());
                // The binding ties the commit after it to the reviewed state and the checked hash,
                // so the plan carries what its caller agreed to.
                operations.emplace_back(reviews::plain_binding(link.skill_id, skill.source, hash, *state));
                operations.emplace_back(cloud_commit(skill, checked.manifest, link.skill_id, false));
            }
            // All downloads were already held, or the list was empty. There is nothing to apply,
            // so a finished plan is answered and none is created.
            if (operations.empty()) return completed_import_plan();
            return create_plan_paused(root, database, "import", operations);
        });
}

// Unlike an import, an update takes no shortcut for content already held and adds no new skills.
// Each skill gives its bindings, then its commit, then its placement refreshes, and all of them go
// into one plan.
Result<models::ChangePlan> QuenmarrowService::prepare_cloud_update(
    std::vector<staging::StagedCloudSkill> staged, const std::optional<ForcedPlacement>& decision,
    const ReviewedStates& reviewed) {
    return in_cloud_frame(
        *this, staged,
        [&](const std::filesystem::path& root,
            database::LibraryDatabase& database) -> Result<models::ChangePlan> {
            // A forced decision names one review and one skill; it cannot bind a list of another length.
            if (decision && staged.size() != 1) return fail(std::string(kReviewedCopyChanged));
            std::vector<models::PlanOperation> operations;
            for (const auto& skill : staged) {
                auto checked = QM_TRY(check_staged_skill(root, database, skill));
                // Without a link there is no installed copy to update, and one such skill refuses
                // the whole list.
                if (!checked.link) return fail(std::string(kOnlyDownloaded));
                const std::string& hash = checked.manifest.content_hash;
                const std::string& skill_id = checked.link->skill_id;
                // Worked out from the staged content and the decision before this skill adds any
                // operation, but appended after its commit below.
                auto refreshes =
                    QM_TRY(plan_placement_refreshes(database, skill_id, skill.content_path, hash, decision));
                const auto* state = reviewed_state_of(reviewed, skill_id);
                if (!state) return std::unexpected(prepared_stale());
                // Compares the installed version, found by its reviewed hash, with the staged
                // folder. The outcome goes on each binding, so a change of the declared name is
                // part of what is agreed.
                auto declared = reviews::naming_change(root, state->installed_hash, skill.content_path);
                if (decision) {
                    // The decision must still hold for this exact content, and its consent must
                    // cover the naming, before its binding is added.
                    QM_TRY(decision->check(database, hash));
                    QM_TRY(reviews::check_naming_consent(root, database, *decision, state->installed_hash,
                                                         skill.content_path));
                    const RevisionCandidate candidate{skill.source.cloud_revision_id,
                                                      skill.source.cloud_revision_version};
                    // The forced binding comes in addition to the plain one below, which is added
                    // with or without a decision.
                    operations.push_back(
                        models::with_declared_name(decision->binding(skill_id, hash, candidate), declared));
                }
                operations.push_back(models::with_declared_name(
                    reviews::plain_binding(skill_id, skill.source, hash, *state), declared));
                operations.emplace_back(cloud_commit(skill, checked.manifest, skill_id, false));
                for (auto& refresh : refreshes) operations.push_back(std::move(refresh));
            }
            auto plan = QM_TRY(create_plan_paused(root, database, "cloud_update", operations));
            // An empty list leaves a plan with nothing to apply. It is marked completed in the
            // database and in the returned copy, so the two agree and it does not wait to be run.
            if (plan.operations.empty()) {
                QM_TRY(database.mark_plan(plan.id, models::ChangePlanStatus::Completed, now()));
                plan.status = models::ChangePlanStatus::Completed;
            }
            return plan;
        });
}

}  // namespace quenmarrow::service
