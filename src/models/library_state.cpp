// Lenient readers of the stored texts behind skills and placements, the
// stored form of publisher evidence, and the snapshot comparison.
#include "models/library_state.h"

namespace quenmarrow::models {

// An optional without a value equals none of the literals, so absent text needs no test of its own
// and falls through to Global, as unknown text does.
SkillSourceKind skill_source_kind_from_stored(std::optional<std::string_view> text) {
    if (text == "managed") return SkillSourceKind::Managed;
    if (text == "project") return SkillSourceKind::Project;
    if (text == "plugin") return SkillSourceKind::Plugin;
    return SkillSourceKind::Global;
}

// There is no fallback kind: absent and unknown text both give none, meaning no issue.
std::optional<SkillIssueKind> skill_issue_kind_from_stored(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return json::enum_from_text<SkillIssueKind>(*text);
}

PlacementMode placement_mode_from_stored(std::string_view text) {
    if (text == "managed_copy") return PlacementMode::ManagedCopy;
    if (text == "symlink") return PlacementMode::Symlink;
    return PlacementMode::Unmanaged;
}

PlacementStatus placement_status_from_stored(std::string_view text) {
    return json::enum_from_text<PlacementStatus>(text).value_or(PlacementStatus::Healthy);
}

UploadStatus upload_status_from_stored(std::optional<std::string_view> state, bool has_last_error) {
    if (!state) return UploadStatus::None;
    if (*state == "failed") return UploadStatus::Failed;
    // A pending row that already holds an error is shown as failed; without one it stays pending.
    if (*state == "pending") return has_last_error ? UploadStatus::Failed : UploadStatus::Pending;
    if (*state == "conflict") return UploadStatus::Conflict;
    return UploadStatus::None;
}

Result<PublisherEvidence> publisher_evidence_from_stored(std::optional<std::string_view> text) {
    // Start from "no evidence" and overwrite one member at a time, only where the key exists and
    // has the right type. So {"kind":"repository","value":5} gives Repository, no value and the
    // default source text.
    PublisherEvidence evidence{PublisherEvidenceKind::None, std::nullopt, std::string(kNoPublisherEvidence)};
    if (!text) return evidence;
    // The only way to fail: QM_TRY hands a parse error back to the caller. JSON that parses but is
    // not an object gives the defaults.
    json::Value value = QM_TRY(json::to_result(json::parse_value(*text)));
    if (!value.is_object()) return evidence;
    auto kind = value.find("kind");
    if (kind != value.end() && kind->is_string()) {
        auto known = json::enum_from_text<PublisherEvidenceKind>(kind->get_ref<const std::string&>());
        if (known) evidence.kind = *known;
    }
    auto found = value.find("value");
    if (found != value.end() && found->is_string()) evidence.value = found->get<std::string>();
    auto source = value.find("source");
    if (source != value.end() && source->is_string()) evidence.source = source->get<std::string>();
    return evidence;
}

std::string publisher_evidence_stored_text(const PublisherEvidence& value) {
    return json::write_value_text(value);
}

SkillStatus skill_status_for(std::span<const PlacementStatus> placements, bool has_current_revision) {
    bool drifted = false;
    for (PlacementStatus status : placements) {
        // Broken and Missing decide at once, but drift is only remembered, because a later
        // placement may still be broken: Drifted then Missing gives Broken.
        if (status == PlacementStatus::Broken || status == PlacementStatus::Missing)
            return SkillStatus::Broken;
        drifted = drifted || status == PlacementStatus::Drifted;
    }
    if (drifted) return SkillStatus::Drifted;
    // Reached when the list is empty or holds only Healthy and Unmanaged placements; the revision
    // alone then decides.
    return has_current_revision ? SkillStatus::Managed : SkillStatus::Unmanaged;
}

bool same_snapshot(const AppState& a, const AppState& b) { return json::to_value(a) == json::to_value(b); }

}  // namespace quenmarrow::models
