// The leftover scan: once per run, the entries with the system's own scratch
// names directly in "Skills", "Revisions", "Staging" and the folders that
// hold placements. Whatever no journal record names and no open review
// explains gets a "leftover:" review; nothing is moved or removed.
#include <cstdio>
#include <set>

#include "common/utf8.h"
#include "database/placements.h"
#include "plans/swap_journal.h"
#include "recovery/containment_reviews.h"
#include "recovery/recovery_steps.h"
#include "recovery/refused_paths.h"
#include "recovery/transaction_names.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace {

using PathSet = std::set<std::filesystem::path>;

// Compares what lies on disk with what the journals and reviews already account for.
// scan_for_leftovers first gathers the journaled paths and the reviewed paths, then lists the
// folders chosen by scan_folders and opens a review for each candidate found in neither set. Both
// sets are built before the listing starts and are not updated during it. Paths are matched
// exactly, so a known folder does not cover entries inside it.
void add_record_paths(const std::filesystem::path& journal, PathSet& known) {
    for (const auto& [file, record] : plans::recorded_swap_files(journal))
        for (const auto* path : {&record.backup, &record.built, &record.set_aside})
            if (*path) known.insert(std::filesystem::path(**path));
}

PathSet known_paths(const std::filesystem::path& root) {
    PathSet known;
    // Each entry here is read as a journal folder of its own. The pending folder is added
    // separately because it lies beside "Transactions".
    const auto transactions = root / "Staging" / "Transactions";
    if (auto entries = list_entries(transactions))
        for (const auto& entry : *entries) add_record_paths(transactions / entry.name, known);
    add_record_paths(pending_preservations(root), known);
    return known;
}

PathSet reviewed_paths(const database::LibraryDatabase& database) {
    PathSet reviewed;
    auto reviews = database.list_reviews();
    // An unreadable review list gives an empty set, so the scan still runs and relies on the
    // "leftover:" key to avoid repeating its own reviews.
    if (!reviews) return reviewed;
    for (const auto& review : *reviews)
        if (auto path = review.details.find("path"); path != review.details.end() && path->is_string())
            reviewed.insert(std::filesystem::path(path->get<std::string>()));
    return reviewed;
}

PathSet scan_folders(service::QuenmarrowService& service, const std::filesystem::path& root,
                     const database::LibraryDatabase& database) {
    PathSet folders{root / "Skills", root / "Revisions", root / "Staging"};
    auto placements = database::all_placements(database);
    // Without the placements the scan still covers the three library folders.
    if (!placements) return folders;
    // Only a placement whose destination passes validation adds a folder. The parent is taken
    // because scratch entries lie beside the placement, and the set merges repeats: "/p/skills/a"
    // and "/p/skills/b" add "/p/skills" once.
    for (const auto& placement : *placements)
        if (service.validate_placement_destination(database, placement.skill_id, placement.agent_id,
                                                   placement.project_id, placement.path))
            folders.insert(std::filesystem::path(placement.path).parent_path());
    return folders;
}

}  // namespace

void scan_for_leftovers(service::QuenmarrowService& service, const std::filesystem::path& root,
                        database::LibraryDatabase& database) {
    const PathSet known = known_paths(root);
    const PathSet reviewed = reviewed_paths(database);
    const auto staging = root / "Staging";
    for (const auto& folder : scan_folders(service, root, database)) {
        auto entries = list_entries(folder);
        // A folder that cannot be listed is skipped, so one missing placement folder does not end
        // the scan.
        if (!entries) continue;
        for (const auto& entry : *entries) {
            // The second argument tells the name test whether the entry lies directly in
            // "Staging".
            if (!is_leftover_candidate(common::to_lossy_utf8(entry.name), folder == staging)) continue;
            const auto path = folder / entry.name;
            if (known.contains(path) || reviewed.contains(path)) continue;
            const std::string text = common::to_lossy_utf8(path.native());
            auto opened = database.open_keyed_review(
                kContainmentKind, std::nullopt, "leftover:" + text,
                containment_details(text, std::nullopt, "unexplained_leftover", kLeftoverSummary),
                service::now());
            // A failure is printed and the loop moves on. No debt is stored, but the entry stays
            // in place for a later scan to find.
            if (!opened)
                std::fprintf(stderr, "Quenmarrow could not report a leftover folder: %s\n",
                             opened.error().message().c_str());
        }
    }
}

}  // namespace quenmarrow::recovery
