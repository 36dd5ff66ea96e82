#include "plans/record_files.h"

#include <optional>

#include "database/sqlite_transaction.h"
#include "fsops/file_writes.h"
#include "fsops/open_dir.h"
#include "json/json.h"
#include "plans/created_entries.h"
#include "plans/generated_names.h"
#include "plans/journal_database.h"
#include "plans/record_folder.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "recovery/refused_paths.h"

namespace quenmarrow::plans {

namespace sys = platform::sys;

namespace {

// The verified record folder of the file, or its parent by the no-follow walk outside every journal.
Result<sys::UniqueFd> record_folder_of(const std::filesystem::path& file, JournalDatabase* shared) {
    auto verified = QM_TRY(verified_record_folder(file.parent_path(), shared));
    if (verified) return std::move(*verified);
    auto parent = QM_TRY(fsops::open_parent(file));
    return std::move(parent.dir);
}

// The shared connection is of the library whose transaction holds the file.
bool of_library(const std::filesystem::path& file, const JournalDatabase& shared) {
    auto entry = transaction_entry(file);
    return entry && entry->first.parent_path().parent_path().parent_path() == shared.library_root();
}

// The created-entry row and the caller's write in one commit of the shared
// connection, before the file has its name. A crash leaves both or neither; with
// neither, the file is still the temporary that recovery discards. A failing
// caller's write keeps the row.
Result<void> noted_along(const std::filesystem::path& file, const std::string& token, JournalDatabase& shared,
                         const RecordedAlong& along) {
    auto& connection = QM_TRY(shared.get())->connection();
    std::optional<database::Transaction> commit;
    if (!connection.in_transaction())
        commit.emplace(
            QM_TRY(database::Transaction::begin(connection, database::Transaction::Behavior::Immediate)));
    QM_TRY(note_created_path(file, token, false, &shared));
    auto written = along(token);
    if (commit) QM_TRY(commit->commit());
    return written;
}

// Registers the file under the identity it is about to have, before the rename
// gives it its name: a crash never leaves a named record file that its
// transaction does not know, and the registration shares the caller's commit.
fsops::BeforeRename registration(const std::filesystem::path& file, JournalDatabase* shared,
                                 const RecordedAlong& along) {
    return [&file, shared, &along](const fsops::PathIdentity& identity) -> Result<void> {
        const std::string token = fsops::path_identity_token_of(identity);
        if (along && shared && of_library(file, *shared)) return noted_along(file, token, *shared, along);
        QM_TRY(note_created_path(file, token, false, shared));
        if (along) QM_TRY(along(token));
        return {};
    };
}

Result<std::string> settled(const std::filesystem::path& file, Result<fsops::PathIdentity> written) {
    if (!written) {
        recovery::report_left_temp(written.error());
        // A replace that found another file under the name says so without a path: that file is refused.
        if (written.error().message() == fsops::kIdentityChangedMessage) recovery::refuse_record(file);
        return std::unexpected(std::move(written).error());
    }
    return fsops::path_identity_token_of(*written);
}

Result<fsops::PathIdentity> created(const std::filesystem::path& file, std::string_view bytes,
                                    JournalDatabase* shared, const fsops::BeforeRename& before = {}) {
    auto folder = QM_TRY(record_folder_of(file, shared));
    auto identity =
        QM_TRY(fsops::create_file_at(folder.get(), file.filename().native(), bytes, file, before));
    sys::crash_point("record_file.created");
    return identity;
}

Result<fsops::PathIdentity> replaced(const std::filesystem::path& file, const fsops::PathIdentity& expected,
                                     std::string_view bytes, JournalDatabase* shared,
                                     const fsops::BeforeRename& before = {}) {
    auto folder = QM_TRY(record_folder_of(file, shared));
    auto identity =
        QM_TRY(fsops::replace_file_at(folder.get(), file.filename().native(), expected, bytes, file, before));
    sys::crash_point("record_file.replaced");
    return identity;
}

}  // namespace

Result<fsops::PathIdentity> record_create(const std::filesystem::path& file, std::string_view bytes) {
    return created(file, bytes, nullptr);
}

Result<fsops::PathIdentity> record_replace(const std::filesystem::path& file,
                                           const fsops::PathIdentity& expected, std::string_view bytes) {
    return replaced(file, expected, bytes, nullptr);
}

Result<std::string> create_record_file(const std::filesystem::path& file, std::string_view text,
                                       JournalDatabase* shared, const RecordedAlong& along) {
    std::string bytes(text);
    if (!bytes.ends_with('\n')) bytes += '\n';
    return settled(file, created(file, bytes, shared, registration(file, shared, along)));
}

Result<std::string> replace_record_file(const std::filesystem::path& file, std::string_view expected_token,
                                        std::string_view text, JournalDatabase* shared,
                                        const RecordedAlong& along) {
    auto expected = parse_identity_token(expected_token);
    if (!expected) {
        recovery::refuse_record(file);
        return fail(fsops::identity_changed());
    }
    std::string bytes(text);
    if (!bytes.ends_with('\n')) bytes += '\n';
    return settled(file, replaced(file, fsops::PathIdentity{expected->first, expected->second}, bytes, shared,
                                  registration(file, shared, along)));
}

Result<std::string> create_json_record(const std::filesystem::path& file,
                                       const models::RecoveryJournal& journal) {
    return create_record_file(file, json::write_pretty_text(journal));
}

Result<std::string> create_json_record(const std::filesystem::path& file, std::uint64_t started_count) {
    return create_record_file(file, std::to_string(started_count));
}

Result<std::string> create_json_record(const std::filesystem::path& file, const std::string& time) {
    return create_record_file(file, json::write_record_compact(json::Value(time)));
}

}  // namespace quenmarrow::plans
