// The library list: every skill with its catalog metadata, publisher, cloud
// link, placements and queued upload, in one grouped statement. Placement
// severities: broken and missing 3, drifted 2, anything else 0.
#include <string>

#include "database/json_columns.h"
#include "database/placements.h"
#include "database/skill_metadata.h"
#include "database/skills.h"

namespace quenmarrow::database {

namespace {

// The row readers below address columns by position, 0 to 37, so a new column goes at the end or
// all later indexes shift. Placements is the one join that can give several rows per skill; the
// others match at most one, which keeps COUNT(p.id) correct, and it is 0 for a skill without
// placements. MAX takes the worst placement: one drifted and one missing give 3. Skills without a
// display name sort last, because IS NULL is 0 for named ones.
constexpr std::string_view kListSkills =
    "SELECT s.id, m.display_name, m.short_description, pub.display_name, s.current_revision_hash, "
    "COUNT(p.id), COALESCE(MAX(CASE p.status WHEN 'broken' THEN 3 WHEN 'missing' THEN 3 "
    "WHEN 'drifted' THEN 2 ELSE 0 END), 0), "
    "s.source_kind, COALESCE(s.read_only, 0), s.publisher_evidence_json, s.issue_kind, "
    "m.compatible_agents_json, m.skill_id IS NOT NULL, m.publisher_id, m.primary_pack_id, m.artwork, "
    "m.categories_json, m.tags_json, COALESCE(m.favorite, 0), "
    "c.organization_id, c.organization_name, c.organization_kind, c.organization_role, c.cloud_skill_id, "
    "c.slug, c.cloud_revision_id, c.cloud_revision_hash, c.cloud_revision_version, c.cloud_metadata_version, "
    "c.downloaded_hash, c.last_synced_at, c.pinned_revision_id, c.previous_revision_hash, "
    "c.previous_revision_id, c.previous_revision_version, "
    "EXISTS (SELECT 1 FROM skill_revisions r WHERE r.skill_id = s.id AND r.content_hash = c.previous_revision_hash), "
    "o.status, o.last_error IS NOT NULL "
    "FROM skills s "
    "LEFT JOIN skill_catalog_metadata m ON m.skill_id = s.id "
    "LEFT JOIN publishers pub ON pub.id = m.publisher_id "
    "LEFT JOIN cloud_links c ON c.skill_id = s.id "
    "LEFT JOIN cloud_outbox o ON o.skill_id = s.id "
    "LEFT JOIN placements p ON p.skill_id = s.id "
    "GROUP BY s.id "
    "ORDER BY m.display_name IS NULL, lower(m.display_name)";

// These two must match the numbers in the CASE of kListSkills; changing one side alone would
// misreport the status.
constexpr std::int64_t kDriftedSeverity = 2;
constexpr std::int64_t kBrokenSeverity = 3;

// Same guard as size_column: the sign is checked before the cast, and the error carries the
// column.
Result<std::uint64_t> count_column(const Statement& row, int column) {
    std::int64_t value = QM_TRY(row.integer(column));
    if (value < 0) return fail(row.conversion_error(column, "negative count"));
    return static_cast<std::uint64_t>(value);
}

// Drift is tested first, so a skill with drifted placements reports LocalChanges even when a newer
// cloud revision exists. Without a cloud hash there is nothing to compare, which counts as
// Downloaded. A cloud hash with no downloaded hash compares unequal and gives UpdateAvailable.
models::CloudSyncStatus sync_status(std::int64_t severity, const std::optional<std::string>& cloud_hash,
                                    const std::optional<std::string>& downloaded_hash) {
    if (severity == kDriftedSeverity) return models::CloudSyncStatus::LocalChanges;
    if (!cloud_hash || cloud_hash == downloaded_hash) return models::CloudSyncStatus::Downloaded;
    return models::CloudSyncStatus::UpdateAvailable;
}

// Columns 19 onwards; called only when the link row exists.
Result<models::CloudLink> cloud_link_from_row(const Statement& row, const models::SkillSummary& skill,
                                              std::int64_t severity) {
    // Columns declared NOT NULL in cloud_links are read with text, those that may be NULL with the
    // optional readers.
    models::CloudLink link;
    link.organization_id = QM_TRY(row.text(19));
    link.organization_name = QM_TRY(row.text(20));
    link.organization_kind = models::organization_kind_from_stored(QM_TRY(row.text(21)));
    if (auto role = QM_TRY(row.optional_text(22))) link.organization_role = models::organization_role_from_stored(*role);
    link.cloud_skill_id = QM_TRY(row.text(23));
    link.slug = QM_TRY(row.text(24));
    link.cloud_revision_id = QM_TRY(row.optional_text(25));
    link.cloud_revision_hash = QM_TRY(row.optional_text(26));
    link.cloud_revision_version = QM_TRY(row.optional_integer(27));
    link.cloud_metadata_version = QM_TRY(row.optional_integer(28));
    link.downloaded_hash = QM_TRY(row.optional_text(29));
    link.last_synced_at = QM_TRY(row.optional_text(30));
    link.pinned_revision_id = QM_TRY(row.optional_text(31));
    link.local_skill_id = skill.id;
    // The previous revision is offered only if its hash and id are known and its content is still
    // stored for this skill (column 35). With a downloaded hash of B and a previous one of A, A is
    // offered while the skill is at B and withheld once it moves to C. The version may be missing.
    auto previous_hash = QM_TRY(row.optional_text(32));
    auto previous_id = QM_TRY(row.optional_text(33));
    auto previous_version = QM_TRY(row.optional_integer(34));
    bool previous_stored = QM_TRY(row.flag(35));
    // Only while the skill still holds the content that was downloaded.
    if (previous_hash && previous_id && previous_stored && skill.current_revision_hash && link.downloaded_hash &&
        *skill.current_revision_hash == *link.downloaded_hash)
        link.previous_revision = models::PreviousCloudRevision{*previous_hash, *previous_id, previous_version};
    // Must come after the two hashes are filled in above, since it compares them.
    link.sync_status = sync_status(severity, link.cloud_revision_hash, link.downloaded_hash);
    return link;
}

// Builds one list entry from the current row. Missing catalog data is no error: the title and
// publisher fall back to fixed texts, and metadata_status becomes Required.
Result<models::SkillSummary> summary_from_row(const Statement& row) {
    models::SkillSummary skill;
    skill.id = QM_TRY(row.text(0));
    auto display_name = QM_TRY(row.optional_text(1));
    skill.title = display_name ? *display_name : std::string(models::kUnidentifiedSkillTitle);
    skill.description = QM_TRY(row.optional_text(2));
    auto publisher = QM_TRY(row.optional_text(3));
    skill.publisher_name = publisher ? *publisher : std::string(models::kMetadataRequiredPublisher);
    skill.current_revision_hash = QM_TRY(row.optional_text(4));
    skill.placement_count = QM_TRY(count_column(row, 5));
    std::int64_t severity = QM_TRY(row.integer(6));
    // Severity 3 covers both broken and missing placements. With neither a broken nor a drifted
    // placement, the status depends on the pointer: Managed if a current revision is set,
    // Unmanaged if not.
    if (severity == kBrokenSeverity)
        skill.status = models::SkillStatus::Broken;
    else if (severity == kDriftedSeverity)
        skill.status = models::SkillStatus::Drifted;
    else
        skill.status = skill.current_revision_hash ? models::SkillStatus::Managed : models::SkillStatus::Unmanaged;
    auto source_kind = QM_TRY(row.optional_text(7));
    skill.source_kind = models::skill_source_kind_from_stored(source_kind);
    skill.read_only = QM_TRY(row.flag(8));
    // NULL evidence is handed to the parser as nullopt. Text that fails to parse is reported as a
    // conversion error on column 9, which fails the row instead of dropping the evidence.
    if (row.is_null(9)) {
        skill.publisher_evidence = QM_TRY(models::publisher_evidence_from_stored(std::nullopt));
    } else {
        std::string evidence = QM_TRY(row.text(9));
        auto parsed = models::publisher_evidence_from_stored(evidence);
        if (!parsed) return fail(row.conversion_error(9, parsed.error().message()));
        skill.publisher_evidence = std::move(*parsed);
    }
    auto issue_kind = QM_TRY(row.optional_text(10));
    skill.issue_kind = models::skill_issue_kind_from_stored(issue_kind);
    skill.compatible_agents = QM_TRY(json_array_or_empty(row, 11));
    // Column 12 tests m.skill_id, the key of the metadata row, so it tells whether the row exists
    // even when its optional fields are NULL.
    skill.metadata_status = QM_TRY(row.flag(12)) ? models::MetadataStatus::Ready : models::MetadataStatus::Required;
    skill.publisher_id = QM_TRY(row.optional_text(13));
    skill.primary_pack_id = QM_TRY(row.optional_text(14));
    skill.artwork = QM_TRY(row.optional_text(15));
    skill.categories = QM_TRY(json_array_or_empty(row, 16));
    skill.tags = QM_TRY(json_array_or_empty(row, 17));
    skill.favorite = QM_TRY(row.flag(18));
    // organization_id is NOT NULL in cloud_links, so NULL here means the skill has no link row.
    // The call needs skill.id and skill.current_revision_hash, which are set above.
    if (!row.is_null(19)) skill.cloud = QM_TRY(cloud_link_from_row(row, skill, severity));
    auto upload_state = QM_TRY(row.optional_text(36));
    // Carries only whether an error text is stored, not the text itself.
    bool has_error = !row.is_null(37) && QM_TRY(row.flag(37));
    skill.upload_status = models::upload_status_from_stored(upload_state, has_error);
    return skill;
}

}  // namespace

// Gives callers the same text that list_skills prepares.
std::string_view list_skills_statement() { return kListSkills; }

// A single row that can't be converted fails the whole list.
Result<std::vector<models::SkillSummary>> list_skills(const LibraryDatabase& db) {
    Statement statement = QM_TRY(db.connection().prepare(kListSkills));
    std::vector<models::SkillSummary> skills;
    while (QM_TRY(statement.step())) skills.push_back(QM_TRY(summary_from_row(statement)));
    return skills;
}

// Picks the skill out of the full list, so the summary here is built by the same rules as in
// list_skills, and a bad row of another skill fails this call too. An unknown id gives an empty
// optional, not an error, and skips the three further queries.
Result<std::optional<models::SkillDetail>> skill_detail(const LibraryDatabase& db, std::string_view skill_id) {
    std::optional<models::SkillDetail> detail;
    for (auto& skill : QM_TRY(list_skills(db))) {
        if (skill.id != skill_id) continue;
        detail.emplace();
        detail->skill = std::move(skill);
        break;
    }
    if (!detail) return detail;
    detail->metadata = QM_TRY(skill_metadata(db, skill_id));
    detail->placements = QM_TRY(list_placements(db, skill_id));
    detail->revisions = QM_TRY(list_revisions(db, skill_id));
    return detail;
}

}  // namespace quenmarrow::database
