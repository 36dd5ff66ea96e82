// The copy is rewritten to the rollback-journal format (file format bytes 18
// and 19 set to 1) so its in-memory image opens without WAL side files.
#include "plans/backup_copy.h"

#include "common/sha256.h"
#include "common/utf8.h"
#include "common/uuid.h"
#include "fsops/file_writes.h"
#include "fsops/identities.h"
#include "fsops/regular_files.h"
#include "fsops/remove_bound.h"
#include "plans/created_entries.h"
#include "plans/record_folder.h"
#include "recovery/refuse_backup.h"

namespace quenmarrow::plans {

namespace {

constexpr std::string_view kCopyChanged =
    "The private copy of a database backup changed before it was read; it was not used.";

// Goes up three levels, the reverse of how the folder is laid out: "/lib/Staging/Transactions/p1"
// gives "/lib".
std::filesystem::path library_of(const std::filesystem::path& transaction_folder) {
    return transaction_folder.parent_path().parent_path().parent_path();
}

}  // namespace

// A copy that was moved from has given up its folder descriptor, so only the last holder removes
// the file. The identity goes along to tie the removal to the file that was created.
BackupCopy::~BackupCopy() {
    if (folder_.get() >= 0) (void)fsops::remove_file_at(folder_.get(), name_, identity_, path_);
}

Result<BackupCopy> BackupCopy::make(const database::LibraryDatabase& database,
                                    const std::filesystem::path& transaction_folder) {
    const auto backup = transaction_folder / "database.sqlite";
    const auto refused = [&] {
        return std::unexpected(recovery::refuse_backup(library_of(transaction_folder), backup));
    };
    std::optional<database::TransactionAnchors> anchors;
    const std::string plan_id = transaction_folder.filename().native();
    if (common::is_valid_utf8(plan_id)) anchors = QM_TRY(database.transaction_anchors(plan_id));
    auto folder = QM_TRY(verified_record_folder(transaction_folder));
    if (!folder) return fail("Recovery transaction is outside library staging");
    auto content = fsops::read_regular_file_at(folder->get(), "database.sqlite");
    if (!content || content->identity_token.empty()) return refused();
    // The hash is compared only when the row also has an identity. It covers the backup's own
    // bytes, so it must be checked before the header is changed below.
    if (anchors && anchors->backup_identity) {
        if (content->identity_token != *anchors->backup_identity) return refused();
        if (anchors->backup_hash && common::sha256_hex(content->bytes) != *anchors->backup_hash)
            return refused();
    }
    std::string bytes = std::move(content->bytes);
    // Needs at least 20 bytes because offset 19 is read, and both bytes must be 2; other images
    // are copied unchanged.
    if (bytes.size() >= 20 && bytes[18] == 2 && bytes[19] == 2) bytes[18] = bytes[19] = 1;
    const std::string name = ".database-copy-" + common::new_uuid_v4() + ".sqlite";
    const auto path = transaction_folder / name;
    auto identity = QM_TRY(fsops::create_file_at(folder->get(), name, bytes, path));
    // Built before the file is registered, so that a failure from here on destroys the object and
    // removes the file. Its hash is taken after the header change and therefore differs from the
    // anchored one whenever the header was rewritten.
    BackupCopy copy(name, path, common::sha256_hex(bytes), identity, std::move(*folder));
    QM_TRY(note_created_path(path, fsops::path_identity_token_of(identity), false));
    if (!fsops::is_regular_file_at(copy.folder_.get(), name, identity)) return refused();
    return copy;
}

Result<database::LibraryDatabase> BackupCopy::load(BackupCopy copy, const database::LibraryDatabase&,
                                                   const std::filesystem::path& backup) {
    // Starts as a failure, so a copy whose identity no longer matches ends in the same refusal as
    // one that fails to load.
    Result<database::LibraryDatabase> loaded = fail(std::string(kCopyChanged));
    if (fsops::is_regular_file_at(copy.folder_.get(), copy.name_, copy.identity_))
        loaded = database::LibraryDatabase::load_verified_copy(copy.path_, copy.sha256_);
    // Taken before the copy is moved into the inner scope. The end of that scope deletes the file,
    // ahead of both the refusal and the successful return.
    const auto root = library_of(copy.path_.parent_path());
    { BackupCopy dropped = std::move(copy); }
    if (!loaded) return std::unexpected(recovery::refuse_backup(root, backup));
    return loaded;
}

}  // namespace quenmarrow::plans
