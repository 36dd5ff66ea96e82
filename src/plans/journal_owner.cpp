/*
 * Derives a library root and an owner name from a journal folder's path, then stores a swap record
 * under that owner. put_swap_record depends on journal_owner to turn away any other folder before
 * a database is reached. The record is written as JSON text.
 */
#include "plans/journal_owner.h"

#include "common/utf8.h"
#include "plans/generated_names.h"
#include "plans/journal_database.h"
#include "platform/sys/sys.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

std::optional<JournalOwner> journal_owner(const std::filesystem::path& folder) {
    const std::string name = folder.filename().native();
    if (!common::is_valid_utf8(name)) return std::nullopt;
    const auto parent = folder.parent_path();
    if (parent.filename() == "Transactions") {
        // The root lies two levels above the Transactions folder, so /L/x/Transactions/p gives /L.
        // For /L/Staging/Pending it is one level above Staging.
        const auto root = parent.parent_path().parent_path();
        std::optional<std::string> owner;
        if (service::validate_identifier(name)) owner = name;
        // The prefixes are tried only when the name is not itself a valid identifier.
        if (!owner) owner = moved_transaction_plan(name, kRetiringPrefix);
        if (!owner) owner = moved_transaction_plan(name, kRetainedPrefix);
        if (!owner) return std::nullopt;
        return JournalOwner{root, *owner};
    }
    if (name == "Pending" && parent.filename() == "Staging")
        return JournalOwner{parent.parent_path(), "pending"};
    return std::nullopt;
}

Result<void> put_swap_record(const std::filesystem::path& journal_folder, std::string_view record_id,
                             const models::SwapRecord& record,
                             const std::optional<std::string>& file_identity, JournalDatabase* shared) {
    auto owner = journal_owner(journal_folder);
    if (!owner) return fail("Journal record is outside a journal");
    auto database = QM_TRY(DatabaseUse::of(owner->library_root, shared));
    QM_TRY(database->put_swap_record(owner->owner, record_id, json::write_text(record), file_identity));
    platform::sys::crash_point("swap_record.row_written");
    return {};
}

}  // namespace quenmarrow::plans
