/*
 * Turns entries just made in a transaction folder into database rows keyed by plan and relative
 * path. A single path is first split into its folder and relative part, then takes the same route
 * as a whole map. The plan id and the library root are both derived from the folder's path, so the
 * folder must sit at its usual depth. A caller that passes a shared connection must hold its mutex
 * for the whole call.
 */
#include "plans/created_entries.h"

#include <vector>

#include "common/utf8.h"
#include "plans/apply_points.h"
#include "plans/journal_database.h"
#include "plans/transaction_folder.h"
#include "platform/sys/sys.h"
#include "service/shared_operations.h"

namespace quenmarrow::plans {

bool plain_relative(std::string_view text) {
    if (text.empty() || !common::is_valid_utf8(text)) return false;
    std::size_t start = 0;
    // The bound includes text.size() so that a trailing slash is seen: for "a/" start becomes 2,
    // equal to the size, and the empty last component is refused. "a/b" ends with start at 4 and
    // passes.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view component = text.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

Result<void> note_created(const std::filesystem::path& transaction_folder, const CreatedMap& entries,
                          JournalDatabase* shared) {
    if (entries.empty()) return {};
    const std::string plan_id = transaction_folder.filename().native();
    if (!service::validate_identifier(plan_id)) return fail("Recovery transaction has an invalid name");
    std::vector<database::CreatedEntry> rows;
    for (const auto& [relative, mark] : entries) {
        // An entry with an unusual path is left out without an error, and the others are still
        // recorded.
        if (!plain_relative(relative)) continue;
        rows.push_back({.plan_id = plan_id,
                        .relative_path = relative,
                        .identity = mark.identity,
                        .is_dir = mark.is_dir});
    }
    // Goes from L/Staging/Transactions/p up to L.
    auto library_root = transaction_folder.parent_path().parent_path().parent_path();
    auto database = QM_TRY(DatabaseUse::of(library_root, shared));
    QM_TRY(reach_point(points::kEntryRegistering));
    QM_TRY(database->record_created_entries(rows));
    platform::sys::crash_point("created_entries.recorded");
    return {};
}

Result<void> note_created_path(const std::filesystem::path& path, const std::optional<std::string>& identity,
                               bool is_dir, JournalDatabase* shared) {
    // Without a token there is nothing to recognise the entry by later, so nothing is recorded and
    // the call still succeeds.
    if (!identity) return {};
    auto entry = transaction_entry(path);
    if (!entry) return {};
    return note_created(entry->first,
                        CreatedMap{{entry->second.generic_string(), CreatedMark{*identity, is_dir}}}, shared);
}

}  // namespace quenmarrow::plans
