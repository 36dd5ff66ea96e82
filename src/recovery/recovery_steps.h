// The steps of one recovery pass, in the order the pass runs them. Each step
// reads what the earlier passes recorded and repeats nothing they did.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/library_database.h"
#include "error/core_error.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::recovery {

// One entry of a listed folder, its kind by the listing (a link is no folder).
struct ListedEntry {
    std::string name{};
    bool is_dir = false;
};
// Entries in the order the system lists them; failures are the system error.
Result<std::vector<ListedEntry>> list_entries(const std::filesystem::path& folder);

// A record file looked at: none when absent (told following links), else its kind without following.
Result<std::optional<struct stat>> look_at_record(const std::filesystem::path& file);

// A "Pending" in "Staging" that is not a folder becomes a leftover review.
void check_pending_entry(const std::filesystem::path& root);
// Every entry of "Staging/Transactions": finished, rolled back, retired, kept aside or reported.
Result<void> recover_transaction_folders(service::QuenmarrowService& service,
                                         const std::filesystem::path& root);
// One plan folder, named by its plan id.
Result<void> recover_plan_folder(service::QuenmarrowService& service, const std::filesystem::path& root,
                                 const std::filesystem::path& folder, const std::string& plan_id);
// A ".quenmarrow-retained-" folder of the older layout: quarantined once its plan is settled.
Result<void> recover_older_layout_folder(const std::filesystem::path& root,
                                         const std::filesystem::path& folder);
// Anchors rows whose folder is gone.
Result<void> recover_orphaned_anchors(service::QuenmarrowService& service, const std::filesystem::path& root);
// Confirmed plans with neither folder nor anchors row.
Result<void> fail_untraced_confirmed_plans(service::QuenmarrowService& service,
                                           const std::filesystem::path& root,
                                           database::LibraryDatabase& database);
// The records of "Staging/Pending"; nothing here fails the pass.
void settle_pending_journal(const std::filesystem::path& root, database::LibraryDatabase& database);
// Reports scratch entries that no journal record and no open review explains; touches nothing.
void scan_for_leftovers(service::QuenmarrowService& service, const std::filesystem::path& root,
                        database::LibraryDatabase& database);

}  // namespace quenmarrow::recovery
