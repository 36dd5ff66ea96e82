// The recovery data of a confirmed plan, written before its first operation:
// the transaction folder and its anchors row, a verified byte copy of the
// database, snapshots of every path the plan changes, the started count 0 and
// the recovery journal. The anchors row is written with the registration of each
// matching file, before the file takes its name, so a file that cannot be
// written is only printed once the row holds it.
#include <cstdio>

#include "common/sha256.h"
#include "fsops/durable.h"
#include "fsops/file_writes.h"
#include "fsops/flush_batch.h"
#include "fsops/identities.h"
#include "fsops/identity.h"
#include "fsops/library_layout.h"
#include "fsops/mkdir_verified.h"
#include "fsops/os_result.h"
#include "fsops/regular_files.h"
#include "json/json.h"
#include "plans/apply_points.h"
#include "plans/created_entries.h"
#include "plans/journal_database.h"
#include "plans/record_files.h"
#include "plans/record_folder.h"
#include "plans/transaction_folder.h"
#include "recovery/refused_paths.h"
#include "service/path_guards.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::service {
namespace {

namespace sys = platform::sys;
constexpr std::string_view kBackupName = "database.sqlite";

Result<void> guard_confined(const std::filesystem::path& path) {
    if (auto confinement = QM_TRY(validated_test_root())) QM_TRY(guard_path_against(*confinement, path));
    return {};
}

// The backup must still be the regular file that was created.
Result<void> still_backup(int folder, const fsops::PathIdentity& identity,
                          const std::filesystem::path& path) {
    if (fsops::is_regular_file_at(folder, kBackupName, identity)) return {};
    recovery::refuse_record(path);
    return fail(fsops::identity_changed_at(path));
}

// Writes the image and reads it back whole; the SHA-256 of what was read.
Result<std::string> write_backup(int folder, fsops::NewFile& file, const std::string& image,
                                 const std::filesystem::path& path) {
    QM_TRY(fsops::os_result(sys::write_all(file.fd.get(), image)));
    QM_TRY(fsops::full_fsync(file.fd.get()));
    QM_TRY(still_backup(folder, file.identity, path));
    auto reopened = QM_TRY(fsops::open_regular_in(folder, kBackupName, path.native()));
    const auto st = QM_TRY(fsops::os_result(sys::fstat(reopened.get())));
    const auto size = static_cast<std::size_t>(st.st_size);
    auto bytes = QM_TRY(fsops::read_up_to(reopened.get(), size + 1));
    if (bytes.size() != size)
        return fail("The database backup could not be read back completely. Nothing was changed.");
    return common::sha256_hex(bytes);
}

}  // namespace

Result<models::RecoveryJournal> QuenmarrowService::prepare_atomic_recovery(
    const std::filesystem::path& root, database::LibraryDatabase& database, const models::ChangePlan& plan) {
    const auto folder = plans::transaction_directory(root, plan.id);
    QM_TRY(guard_confined(folder));
    auto transactions = QM_TRY(fsops::open_library_folder(root, {"Staging", "Transactions"}, std::nullopt));
    // The new folder's name is flushed beside the commit of the row that anchors it, and
    // the backup's beside the commit that registers it: each pair is durable before the
    // next step, and a row durable ahead of its name finds nothing, as if never made.
    const auto made = QM_TRY(fsops::mkdir_verified(transactions.get(), plan.id, folder.native()));
    const auto anchor_root = [&]() -> Result<void> {
        QM_TRY(plans::reach_point(plans::points::kRecoveryFolderCreated));
        return database.put_transaction_anchors(
            {.plan_id = plan.id, .root_identity = fsops::path_identity_token_of(made.identity)});
    };
    QM_TRY(fsops::flush_beside(transactions.get(), anchor_root));
    QM_TRY(plans::reach_point(plans::points::kRecoveryAnchorsWritten));

    const auto backup = folder / std::string(kBackupName);
    QM_TRY(guard_confined(backup));
    auto verified = QM_TRY(plans::verified_record_folder(folder));
    if (!verified) return fail("Recovery transaction is outside library staging");
    const int record_folder = verified->get();
    const auto registered = [&](const fsops::PathIdentity& identity) {
        return plans::note_created_path(backup, fsops::path_identity_token_of(identity), false);
    };
    auto file = QM_TRY(fsops::create_empty_file_at(record_folder, kBackupName, registered));
    QM_TRY(plans::reach_point(plans::points::kRecoveryBackupCreated));
    QM_TRY(still_backup(record_folder, file.identity, backup));
    const auto image = QM_TRY(database.serialized());
    const auto backup_hash = QM_TRY(write_backup(record_folder, file, image, backup));
    QM_TRY(plans::reach_point(plans::points::kRecoveryBackupWritten));

    auto anchors = QM_TRY(database.transaction_anchors(plan.id));
    auto row = anchors ? std::move(*anchors) : database::TransactionAnchors{.plan_id = plan.id};
    row.backup_identity = fsops::path_identity_token_of(file.identity);
    row.backup_hash = backup_hash;
    QM_TRY(database.put_transaction_anchors(row));
    QM_TRY(plans::reach_point(plans::points::kRecoveryBackupAnchored));
    QM_TRY(plans::note_database_files(folder));

    const auto targets = QM_TRY(affected_paths(root, database, plan.operations, plan.operations.size()));
    const auto paths = folder / "paths";
    QM_TRY(enforce_test_path(paths));
    std::vector<plans::CreatedPath> created;
    auto snapshots = plans::snapshot_paths_recording(targets, paths, created);
    plans::CreatedMap entries;
    for (const auto& entry : created) {
        auto relative = entry.path.lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") continue;
        entries[relative.generic_string()] = {entry.identity, entry.is_dir};
    }
    QM_TRY(plans::note_created(folder, entries));
    if (!snapshots) return fail(std::move(snapshots).error());
    // Only the folders the snapshots copied into "paths" are not flushed yet: each
    // copied file was flushed as it was made, and the folder, "database.sqlite" and
    // "started.json" were each flushed with their folder when made.
    const bool copied = entries.size() > (entries.contains("paths") ? 1u : 0u);
    QM_TRY(plans::reach_point(plans::points::kRecoverySnapshotsTaken));

    // Each anchors column goes in the commit that registers its file, before the file
    // takes its name; when the file cannot be written the row still holds the column.
    const auto shared = plans::JournalDatabase::of(root);
    auto anchored_record = [&](const std::filesystem::path& record, std::string_view text,
                               const plans::TransactionStateChange& change) -> Result<Result<std::string>> {
        auto anchor = [&]() -> Result<void> {
            auto* connection = QM_TRY(shared->get());
            return plans::update_transaction_state(*connection, plan.id, change);
        };
        const plans::RecordedAlong anchored = [&](const std::string&) { return anchor(); };
        auto written = plans::create_record_file(record, text, shared.get(), anchored);
        if (!written) QM_TRY(anchor());
        return written;
    };

    auto started = QM_TRY(anchored_record(folder / "started.json", "0", plans::ResetStartedOperations{}));
    QM_TRY(plans::reach_point(plans::points::kRecoveryStartedAnchored));
    std::optional<std::string> started_token;
    if (started) {
        started_token = std::move(*started);
    } else {
        recovery::report_left_temp(started.error());
        std::fprintf(stderr, "Quenmarrow could not copy the started count to disk: %s\n",
                     started.error().message().c_str());
    }
    set_started_record_token(started_token);
    QM_TRY(plans::reach_point(plans::points::kRecoveryStartedWritten));
    if (copied) QM_TRY(fsops::sync_folders(paths));

    models::RecoveryJournal journal{.plan_id = plan.id, .snapshots = std::move(*snapshots)};
    auto written = QM_TRY(anchored_record(folder / "recovery.json", json::write_pretty_text(journal),
                                          plans::SetRecoveryJournal{json::write_text(journal)}));
    QM_TRY(plans::reach_point(plans::points::kRecoveryJournalAnchored));
    if (!written) {
        recovery::report_left_temp(written.error());
        std::fprintf(stderr, "Quenmarrow could not copy the recovery journal to disk: %s\n",
                     written.error().message().c_str());
    }
    QM_TRY(plans::reach_point(plans::points::kRecoveryJournalWritten));
    return journal;
}

}  // namespace quenmarrow::service
