// The inventory scan: the agent folders are examined first, then what was
// found is recorded in one transaction, a savepoint per entry, so a failing
// entry leaves the ones before it recorded. The scan only records observations:
// the library's own copies and the rows of managed or cataloged skills stay as
// the library keeps them.
#include <fmt/format.h>

#include "common/sha256.h"
#include "common/uuid.h"
#include "database/placements.h"
#include "database/skill_metadata.h"
#include "database/skills.h"
#include "database/sqlite_transaction.h"
#include "platform/sys/sys.h"
#include "service/folder_rules.h"
#include "service/inventory_entries.h"
#include "service/quenmarrow_service.h"
#include "service/shared_operations.h"
#include "service/supported_agents.h"

namespace quenmarrow::service {

namespace {

// Turns the confirmed agent folders into database rows. scan_inventory takes the library
// coordination and scan_inventory_locked works inside it: settings and folders are checked first,
// examine_locations fills an Examination, and record_entry then sends each entry by kind to
// record_valid_skill, to record_source_issue or to nothing. Both writers derive ids from the
// entry's path, so a repeated scan addresses the same placement again. The review refresh, issue
// kinds and pruning come after the entries, because they work on the recorded rows.
json::Value no_evidence(std::string_view source) {
    return json::Value{{"kind", "none"}, {"value", nullptr}, {"source", std::string(source)}};
}

// The id depends on the path text alone, so the same broken source maps to one observed skill on
// each scan. It is the 13-character prefix plus the first 20 hex digits of the hash, 33 characters
// in all.
std::string source_issue_id(std::string_view path_text) {
    return "source-issue-" + common::sha256_hex(path_text).substr(0, 20);
}

Result<void> record_valid_skill(database::LibraryDatabase& db, const ExaminedEntry& entry,
                                std::string_view time) {
    const bool link = entry.kind == ExaminedEntry::Kind::LibraryLink;
    std::string skill_id;
    if (link) {
        skill_id = *entry.link_skill_id;
    } else {
        // A path seen before keeps its skill id; a fresh UUID is made only when no identity is
        // known for it. A library link skips this lookup because the examination already resolved
        // its id.
        auto known = QM_TRY(database::identity_for_source(db, entry.path_text));
        skill_id = known ? *known : common::new_uuid_v4();
    }
    const auto current = QM_TRY(database::current_revision(db, skill_id));
    // The placeholder row is written only for a skill with neither a current revision nor a
    // managed or catalog identity, so "Unidentified" values never overwrite a row the library
    // owns. The second lookup is skipped when a revision exists.
    const bool record_row = !current && !QM_TRY(database::has_managed_or_catalog_identity(db, skill_id));
    if (record_row) {
        database::ObservedSkill observed;
        observed.id = skill_id;
        observed.title = std::string(models::kUnidentifiedSkillTitle);
        observed.publisher_name = "Unknown Publisher";
        observed.source_kind = "global";
        observed.publisher_evidence = no_evidence("No technical publisher observation was found");
        observed.now = std::string(time);
        QM_TRY(database::upsert_observed_skill(db, observed));
    }
    const auto& hash = entry.manifest.content_hash;
    QM_TRY(database::link_artifact_source(db, skill_id, hash, "global", entry.path_text,
                                          json::Value{{"presentationAuthority", false}}, time));
    // The review depends on record_row too: a skill whose row was left alone is not reported as
    // lacking metadata.
    if (record_row && !QM_TRY(database::skill_metadata(db, skill_id)))
        QM_TRY(db.open_review("metadata_required", skill_id, std::nullopt,
                              json::Value{{"summary", "Unidentified skill — metadata required"}}, time));
    models::Placement placement;
    placement.id = placement_id(entry.path_text);
    placement.skill_id = skill_id;
    placement.agent_id = entry.agent_id;
    placement.scope = "configured";
    placement.path = entry.path_text;
    placement.mode = link ? models::PlacementMode::Symlink : models::PlacementMode::Unmanaged;
    // Only links are compared with the library. An absent current revision never equals a hash, so
    // a link with hash "ab" is Healthy when current is "ab", and Drifted when current is "cd" or
    // absent.
    placement.status = !link             ? models::PlacementStatus::Unmanaged
                       : current == hash ? models::PlacementStatus::Healthy
                                         : models::PlacementStatus::Drifted;
    placement.observed_hash = hash;
    QM_TRY(database::upsert_placement(db, placement, time));
    if (placement.status == models::PlacementStatus::Drifted) {
        // The expected hash stays null in the details when the skill has no current revision.
        json::Value details{{"path", entry.path_text}, {"observedHash", hash}, {"expectedHash", nullptr}};
        if (current) details["expectedHash"] = *current;
        QM_TRY(db.open_review("external_change", skill_id, placement.id, details, time));
    }
    return {};
}

Result<void> record_source_issue(database::LibraryDatabase& db, const ExaminedEntry& entry,
                                 std::string_view time) {
    database::ObservedSkill observed;
    observed.id = source_issue_id(entry.path_text);
    observed.title = entry.name;
    observed.description = "This source could not be parsed or validated.";
    observed.publisher_name = "Unknown Publisher";
    observed.source_kind = "global";
    observed.publisher_evidence = no_evidence("No defensible publisher evidence was found");
    observed.issue_kind = "source_issue";
    observed.now = std::string(time);
    QM_TRY(database::upsert_observed_skill(db, observed));
    models::Placement placement;
    // This is the same id record_valid_skill would give the path, so a folder that becomes
    // readable later updates this placement instead of adding a second one. No observed hash is
    // set, since there is no valid content to name.
    placement.id = placement_id(entry.path_text);
    placement.skill_id = observed.id;
    placement.agent_id = entry.agent_id;
    placement.scope = "configured";
    placement.path = entry.path_text;
    placement.mode = models::PlacementMode::Unmanaged;
    placement.status = models::PlacementStatus::Broken;
    QM_TRY(database::upsert_placement(db, placement, time));
    return db.open_review(
        "source_issue", observed.id, placement.id,
        json::Value{{"summary", "A read-only source has an invalid or unreadable SKILL.md."}}, time);
}

Result<void> record_entry(database::LibraryDatabase& db, const ExaminedEntry& entry, std::string_view time) {
    switch (entry.kind) {
        case ExaminedEntry::Kind::ManagedCopy:
            // Nothing is written for a managed copy, yet the caller still counts it as discovered.
            return {};
        case ExaminedEntry::Kind::SourceIssue:
            return record_source_issue(db, entry, time);
        case ExaminedEntry::Kind::DirectFolder:
        case ExaminedEntry::Kind::LibraryLink:
            return record_valid_skill(db, entry, time);
    }
    return {};
}

}  // namespace

Result<models::ScanResult> QuenmarrowService::scan_inventory() {
    const auto root = QM_TRY(require_library());
    // The coordinated body can return only success or an error, so the scan result leaves it
    // through this variable. It is read only after the coordination has succeeded.
    std::optional<models::ScanResult> result;
    auto body = [&]() -> Result<void> {
        result = QM_TRY(scan_inventory_locked(root));
        return {};
    };
    QM_TRY(with_coordinated_library_mutation(root, body));
    return std::move(*result);
}

Result<models::ScanResult> QuenmarrowService::scan_inventory_locked(const std::filesystem::path& root) {
    auto db = QM_TRY(database::LibraryDatabase::open(root));
    // One timestamp is taken for the whole scan, so its rows and reviews carry the same time.
    const std::string time = now();
    const auto settings = QM_TRY(require_confirmed_settings());
    if (!settings.folders_confirmed) return fail("Confirm agent folders before scanning or placing skills");
    std::vector<InventoryLocation> locations;
    for (const auto& [agent_id, path] : settings.agent_folders) {
        QM_TRY(find_supported_agent(agent_id));
        // One unsupported agent or unusable folder ends the scan here, before an entry is examined
        // or recorded.
        locations.push_back({agent_id, QM_TRY(validate_existing_directory(path, "Agent folder"))});
    }

    Examination examination;
    // The outcome is kept rather than returned at once: entries gathered before a failure are
    // still recorded, and the error is raised after that transaction.
    auto examined = examine_locations(db, root, locations, examination);
    std::uint64_t discovered = 0;
    auto record = [&](std::size_t i) -> Result<void> {
        const auto& entry = examination.entries[i];
        QM_TRY(record_entry(db, entry, time));
        // Counts entries after their successful recording, leaving source issues out. Three valid
        // folders and one broken one give 3.
        if (entry.kind != ExaminedEntry::Kind::SourceIssue) ++discovered;
        platform::sys::crash_point("inventory_entry_recorded");
        return {};
    };
    QM_TRY(database::record_each_in_one_transaction(db.connection(), examination.entries.size(), record));
    QM_TRY(std::move(examined));

    QM_TRY(refresh_review_inner(root, db));
    QM_TRY(database::recompute_issue_kinds(db, time));
    QM_TRY(database::prune_orphaned_legacy_skills(db));
    models::ScanResult result;
    result.scanned_locations = locations.size();
    result.discovered_skills = discovered;
    result.warnings = std::move(examination.warnings);
    // Read last, so the returned state includes the rows, reviews and pruning of this scan.
    result.state = QM_TRY(app_state());
    return result;
}

}  // namespace quenmarrow::service
