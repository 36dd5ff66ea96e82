// Committing a staged folder as a stored revision and as the skill's library
// copy, then bringing its managed copies along. Every folder swap goes through
// the active transaction's journal; nothing here undoes a failure itself.
#include <fmt/format.h>

#include "common/sha256.h"
#include "common/uuid.h"
#include "database/placements.h"
#include "database/skills.h"
#include "fsops/atomic_json.h"
#include "fsops/content_manifest.h"
#include "fsops/hashing.h"
#include "fsops/held_dir.h"
#include "fsops/identities.h"
#include "fsops/library_layout.h"
#include "fsops/install_built_tree.h"
#include "fsops/replace_tree.h"
#include "fsops/tree_copy.h"
#include "fsops/written_manifest.h"
#include "plans/apply_points.h"
#include "plans/journal_support.h"
#include "plans/managed_copy.h"
#include "plans/path_precondition.h"
#include "plans/side_entries.h"
#include "reviews/declared_names.h"
#include "reviews/local_update_state.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::service {
namespace {

// Turns a staged folder into a stored revision and makes it the skill's current content. The work
// runs in a fixed order: revision folder, library copy, current.json, database row, then managed
// copies, with reach_point calls marking the steps between. Revisions are named by their content
// hash, so a revision already on disk is verified and reused. The hash found while writing the
// library copy is carried on to refresh_copies, which uses it to judge and update each placement.
// refresh_managed_copies enters at that last stage alone.
constexpr std::string_view kStagedChanged = "Staged content no longer matches the reviewed plan";
constexpr std::string_view kRevisionDamaged = "Stored revision failed integrity verification";

// Follows links, so a link with no target counts as absent, as does a path that cannot be read.
bool exists_following(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Looks at the entry itself, so a dangling link counts as present and is not mistaken for a free
// name.
bool exists_no_follow(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The build folder's tree hash from the bytes written into it: the copied
// content and "manifest.json"; none where hash_directory would fail.
std::optional<std::string> build_hash_of(const fsops::ContentManifest& content, std::string_view manifest_text) {
    std::vector<fsops::ManifestFile> files;
    files.reserve(content.files.size() + 1);
    // Paths are given as seen from the build folder, one level above the content: a file listed as
    // "a.txt" is hashed as "content/a.txt".
    for (const auto& file : content.files) files.push_back({"content/" + file.path, file.size, file.sha256});
    files.push_back({"manifest.json", manifest_text.size(), common::sha256_hex(manifest_text)});
    auto hash = fsops::content_hash_of(std::move(files));
    if (!hash) return std::nullopt;
    return std::move(*hash);
}

// Hands the build folder to the discard however the installation ends.
class BuildFolderGuard {
public:
    BuildFolderGuard(std::filesystem::path root, std::filesystem::path path,
                     std::optional<std::string> identity, std::string hash, std::filesystem::path destination,
                     std::optional<std::filesystem::path> transaction)
        : root_(std::move(root)),
          path_(std::move(path)),
          identity_(std::move(identity)),
          hash_(std::move(hash)),
          destination_(std::move(destination)),
          transaction_(std::move(transaction)) {}
    // What the build holds when that is not the revision it was made for: copied bytes, ours to discard.
    void holds(std::string hash) { hash_ = std::move(hash); }
    // Copying is ruled out because two guards on one folder would both try to discard it.
    BuildFolderGuard(const BuildFolderGuard&) = delete;
    BuildFolderGuard& operator=(const BuildFolderGuard&) = delete;
    ~BuildFolderGuard() {
        // After a successful install the folder has moved to its destination, so nothing is left
        // at this path and the guard does nothing.
        if (!exists_no_follow(path_)) return;
        // A destructor cannot return an error, so the outcome is dropped. The identity and hash
        // tell the discard which folder and content to expect.
        static_cast<void>(plans::discard_side(root_, path_, identity_, hash_, destination_,
                                              "interrupted_build", transaction_));
    }

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
    std::optional<std::string> identity_;
    std::string hash_;
    std::filesystem::path destination_;
    std::optional<std::filesystem::path> transaction_;
};

// Brings the skill's managed copies along to its library copy. `written` is the
// library copy's hash when this system just wrote it; every copy made from it is
// checked against that hash from the bytes the copy wrote.
Result<void> refresh_copies(QuenmarrowService& service, const std::filesystem::path& root,
                            database::LibraryDatabase& database, std::string_view skill_id,
                            const std::optional<std::string>& previous_revision_hash,
                            const std::optional<std::string>& written) {
    const auto library_copy = reviews::library_copy_of(root, skill_id);
    // Without a hash from the writer the library copy is read from disk; this is the case for a
    // newly created skill and for refresh_managed_copies.
    const auto new_hash = written ? *written : QM_TRY(fsops::hash_directory(library_copy)).content_hash;
    const auto placements = QM_TRY(database::list_placements(database, skill_id));
    for (const auto& placement : placements) {
        if (placement.mode != models::PlacementMode::ManagedCopy) continue;
        // A destination that is no longer valid is passed over untouched, and its recorded
        // observation stays as it was.
        if (!QM_TRY(service.placement_destination_valid(database, skill_id, placement.agent_id,
                                                        placement.project_id, placement.path)))
            continue;
        if (auto confinement = QM_TRY(validated_test_root()))
            QM_TRY(guard_path_against(*confinement, library_copy));
        QM_TRY(enforce_persisted_placement_path(placement.path));
        const std::filesystem::path path = placement.path;
        // This state picks the branch. Say the previous revision is A and the new one B: a missing
        // copy is created, a copy at B is left alone, a directory at A is replaced, and anything
        // else, such as a directory at C, counts as locally changed. With no previous revision,
        // nothing that differs from B is replaced.
        auto state = QM_TRY(plans::path_precondition(path));
        if (state.kind == "absent") {
            QM_TRY(service.create_journaled_at(path, library_copy, "copy"));
        } else if (state.fingerprint == new_hash) {
        } else if (state.kind == "directory" && previous_revision_hash &&
                   state.fingerprint == *previous_revision_hash) {
            // The state just read is passed along with the expected new hash, so the replacement
            // works from the same observation that chose this branch.
            QM_TRY(replace_managed_copy(service, root, library_copy, path, state, new_hash));
        } else {
            // Only a directory's fingerprint is handed on as the copy's content; for any other
            // kind of entry the field is left empty.
            const auto fingerprint = state.kind == "directory" ? state.fingerprint : std::nullopt;
            QM_TRY(service.skip_locally_changed_copy(database, placement, library_copy, new_hash, fingerprint,
                                                     previous_revision_hash));
            continue;
        }
        // The copy holds the hash: just read from it, or written into it and checked.
        std::string observed = new_hash;
        // After a creation the recorded hash is read afresh from the library copy, the source the
        // new copy was made from.
        if (state.kind == "absent") observed = QM_TRY(fsops::hash_directory(library_copy)).content_hash;
        // Reached by created, replaced and already matching copies alike; a locally changed copy
        // has left the loop body before this and is not marked healthy.
        QM_TRY(database::update_placement_observation(database, placement.id,
                                                      models::PlacementStatus::Healthy, observed, now()));
    }
    return {};
}

}  // namespace

// The caller supplies the expected content hash, and nothing is stored under it until the staged
// files have been shown to match. expected_library_hash applies only when the skill already has a
// folder, where it is passed to the swap.
Result<void> QuenmarrowService::commit_staged_revision(
    const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view skill_id,
    std::string_view title, const std::optional<std::string>& description, std::string_view publisher_name,
    std::string_view content_hash, const std::filesystem::path& staged_content, std::uint64_t file_count,
    std::uint64_t total_bytes, const std::optional<std::string>& expected_library_hash) {
    QM_TRY(validate_identifier(skill_id));
    QM_TRY(plans::validate_hash(content_hash));

    const auto revision_folder = root / "Revisions" / std::string(content_hash);
    const auto stored = revision_folder / "content";
    fsops::ContentManifest manifest;
    // Nothing is copied in this branch. Both sides are hashed because a matching folder name
    // proves neither that the staged files are the reviewed ones nor that the stored files are
    // still intact.
    if (exists_following(stored)) {
        manifest = QM_TRY(fsops::hash_directory(staged_content));
        if (manifest.content_hash != content_hash) return fail(std::string(kStagedChanged));
        if (QM_TRY(fsops::hash_directory(stored)).content_hash != content_hash)
            return fail(std::string(kRevisionDamaged));
    } else {
        // The random suffix gives each build its own folder, so an abandoned build does not block
        // the next one.
        const auto build_path = root / "Staging" / ("revision-" + common::new_uuid_v4());
        QM_TRY(enforce_test_path(build_path));
        auto staging = QM_TRY(fsops::open_library_folder(root, {"Staging"}, std::nullopt));
        auto build =
            QM_TRY(fsops::HeldDir::create_at(staging.get(), build_path.filename().native(), build_path));
        QM_TRY(plans::reach_point(plans::points::kCommitBuildCreated));
        // From here each return runs the discard. The guard needs the identity of the folder just
        // created, and being declared after build it is destroyed first, while that folder is
        // still held open.
        BuildFolderGuard guard(root, build_path, fsops::path_identity_token_of(build.identity()),
                               std::string(content_hash), revision_folder, active_transaction_path());
        // The staged files are checked as they are copied: the stored revision is what was written.
        std::vector<fsops::CreatedEntry> created;
        std::vector<fsops::ManifestFile> files;
        QM_TRY(fsops::copy_tree_as_hashed(build, "content", staged_content, created, files));
        manifest = QM_TRY(fsops::manifest_of(std::move(files)));
        if (manifest.content_hash != content_hash) {
            // The discard compares against the hash it is given, so it must learn what was really
            // copied; the hash asked for would not describe this folder.
            guard.holds(manifest.content_hash);
            return fail(std::string(kStagedChanged));
        }
        // Kept in a variable because the same bytes are written to the file and hashed into the
        // build folder's expected hash below.
        const auto manifest_text = fsops::manifest_indented_json(manifest);
        QM_TRY(build.write_new_file("manifest.json", manifest_text));
        QM_TRY(plans::reach_point(plans::points::kCommitBuildFilled));
        auto journal = swap_journal();
        // The build folder itself goes into place: its files were flushed as they were written.
        auto installed = fsops::install_built_tree_reporting(build, revision_folder, root / "Staging", journal,
                                                             build_hash_of(manifest, manifest_text));
        if (!installed) return fail(std::move(installed).error().error);
        QM_TRY(plans::reach_point(plans::points::kCommitRevisionInstalled));
    }

    const auto skill_folder = root / "Skills" / std::string(skill_id);
    const auto library_copy = skill_folder / "content";
    std::optional<std::string> written;  // the library copy's hash as the swap wrote it
    // A skill without a folder gets one created through the journal with the stored revision as
    // its content. written stays empty on this path, so refresh_copies hashes the library copy
    // itself.
    if (!exists_no_follow(skill_folder)) {
        QM_TRY(fsops::ensure_library_folder(root, {"Skills"}, std::nullopt));
        QM_TRY(create_journaled_at(skill_folder, stored, "content"));
    } else {
        std::optional<models::PathPrecondition> before;
        // Must be read before the swap, since it is there to explain a refusal. Failing to read it
        // does not stop the commit; the message is then built without it.
        if (auto state = plans::path_precondition(library_copy)) before = std::move(*state);
        auto journal = swap_journal();
        auto replaced = fsops::replace_tree_hashed(stored, library_copy, root / "Staging",
                                                   expected_library_hash, journal);
        if (!replaced) return fail(library_swap_refused(library_copy, before, replaced.error()));
        // This hash saves refresh_copies from reading the library copy again to learn what it
        // holds.
        written = std::move(*replaced);
    }
    QM_TRY(plans::reach_point(plans::points::kCommitLibraryCopyWritten));

    // Written only after the library copy is in place, so current.json does not name content that
    // has yet to arrive.
    auto current = json::Value::object();
    current["contentHash"] = std::string(content_hash);
    QM_TRY(fsops::atomic_write_json(skill_folder / "current.json", current));
    QM_TRY(plans::reach_point(plans::points::kCommitCurrentWritten));

    database::RevisionCommit commit;
    commit.skill_id = std::string(skill_id);
    commit.title = std::string(title);
    commit.description = description;
    commit.publisher_name = std::string(publisher_name);
    commit.content_hash = std::string(content_hash);
    commit.manifest_json = fsops::manifest_compact_json(manifest);
    commit.created_at = now();
    commit.file_count = file_count;
    commit.total_bytes = total_bytes;
    // Has to be read before commit_revision records the new hash. Read afterwards it could return
    // the new revision, and managed copies still at the old one would then be treated as locally
    // changed instead of being replaced.
    const auto previous = QM_TRY(database::current_revision(database, skill_id));
    QM_TRY(database::commit_revision(database, commit));
    QM_TRY(plans::reach_point(plans::points::kCommitRecorded));
    return refresh_copies(*this, root, database, skill_id, previous, written);
}

Result<void> QuenmarrowService::refresh_managed_copies(
    const std::filesystem::path& root, database::LibraryDatabase& database, std::string_view skill_id,
    const std::optional<std::string>& previous_revision_hash) {
    // No written hash is passed, as this call has not touched the library copy; its present
    // content on disk becomes the target for the managed copies.
    return refresh_copies(*this, root, database, skill_id, previous_revision_hash, std::nullopt);
}

}  // namespace quenmarrow::service
