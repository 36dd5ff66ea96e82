// The library as the front end sees it: the AppState snapshot, skill
// summaries, placements, projects, agent folders and revisions. Every key is
// always written; the stored texts of modes, statuses, kinds and evidence are
// read leniently, and two snapshots compare as generic JSON values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/core_error.h"
#include "json/json.h"
#include "models/catalog.h"
#include "models/cloud_links.h"

namespace quenmarrow::models {

// Unconfigured is what a fresh LibraryState holds, and AppState::unconfigured relies on that.
enum class LibraryStatus { Unconfigured, Ready, Unavailable };
// As in the other enumerations of this header, the texts pair with the enumerators by position, so
// the two lists must change together.
constexpr auto json_form(json::Tag<LibraryStatus>) {
    return json::enumeration<LibraryStatus>("unconfigured", "ready", "unavailable");
}
// skill_status_for picks among these, from worst to best: Broken wins over Drifted, and Managed or
// Unmanaged is chosen only when neither applies.
enum class SkillStatus { Managed, Unmanaged, Drifted, Broken };
constexpr auto json_form(json::Tag<SkillStatus>) {
    return json::enumeration<SkillStatus>("managed", "unmanaged", "drifted", "broken");
}
// Global doubles as the fallback of skill_source_kind_from_stored, so it can also stand for absent
// or unknown stored text.
enum class SkillSourceKind { Managed, Global, Project, Plugin };
constexpr auto json_form(json::Tag<SkillSourceKind>) {
    return json::enumeration<SkillSourceKind>("managed", "global", "project", "plugin");
}
// There is no "no issue" enumerator; that case is an empty optional, as in
// SkillSummary::issue_kind.
enum class SkillIssueKind { Duplicate, Missing, SourceIssue };
constexpr auto json_form(json::Tag<SkillIssueKind>) {
    return json::enumeration<SkillIssueKind>("duplicate", "missing", "source_issue");
}
enum class MetadataStatus { Ready, Required };
constexpr auto json_form(json::Tag<MetadataStatus>) {
    return json::enumeration<MetadataStatus>("ready", "required");
}
// Failed covers two stored cases, the state "failed" and a "pending" row with a last error. None
// covers a row that does not exist as well as a state text that is not recognised.
enum class UploadStatus { None, Pending, Failed, Conflict };
constexpr auto json_form(json::Tag<UploadStatus>) {
    return json::enumeration<UploadStatus>("none", "pending", "failed", "conflict");
}
// None stands last, so a value-initialised kind would be Frontmatter. Members of this type
// therefore need their default spelled out, as PublisherEvidence does.
enum class PublisherEvidenceKind { Frontmatter, PluginManifest, Repository, None };
constexpr auto json_form(json::Tag<PublisherEvidenceKind>) {
    return json::enumeration<PublisherEvidenceKind>("frontmatter", "plugin_manifest", "repository", "none");
}
// Read strictly only inside stored plans; columns are read leniently below.
enum class PlacementMode { Unmanaged, Symlink, ManagedCopy };
// These texts are also spelled out in placement_mode_from_stored, which compares literals instead
// of using this list; a renamed text has to change in both places.
constexpr auto json_form(json::Tag<PlacementMode>) {
    return json::enumeration<PlacementMode>("unmanaged", "symlink", "managed_copy");
}
// For skill_status_for, Missing weighs as much as Broken, Drifted comes next, and Healthy and
// Unmanaged have no influence.
enum class PlacementStatus { Healthy, Unmanaged, Drifted, Missing, Broken };
constexpr auto json_form(json::Tag<PlacementStatus>) {
    return json::enumeration<PlacementStatus>("healthy", "unmanaged", "drifted", "missing", "broken");
}

// Lenient readers of stored column texts; they never fail.
SkillSourceKind skill_source_kind_from_stored(std::optional<std::string_view> text);
// None for absent text and for text that names no kind, so a caller cannot tell the two apart.
std::optional<SkillIssueKind> skill_issue_kind_from_stored(std::optional<std::string_view> text);
// Only "managed_copy" and "symlink" are matched; "unmanaged" and unknown text both end as
// Unmanaged.
PlacementMode placement_mode_from_stored(std::string_view text);
// Unknown text reads as Healthy, so such a placement does not change the result of
// skill_status_for.
PlacementStatus placement_status_from_stored(std::string_view text);
// The outbox row's state and whether it holds a last error; no row is "none".
UploadStatus upload_status_from_stored(std::optional<std::string_view> state, bool has_last_error);

struct PublisherEvidence {
    PublisherEvidenceKind kind = PublisherEvidenceKind::None;
    std::optional<std::string> value;
    // No default text here: a PublisherEvidence built directly lacks the sentence that
    // publisher_evidence_from_stored fills in.
    std::string source;

    bool operator==(const PublisherEvidence&) const = default;
};
// This order (kind, value, source) applies to text written directly from the record. The stored
// column goes through the sorted value instead, so the two texts differ byte for byte; compare the
// records, not the texts.
constexpr auto json_form(json::Tag<PublisherEvidence>) {
    return json::record("PublisherEvidence", json::field("kind", &PublisherEvidence::kind),
                        json::field("value", &PublisherEvidence::value),
                        json::field("source", &PublisherEvidence::source));
}
// Besides standing for an absent column, this is the source of stored evidence whose "source" is
// missing or not a string.
inline constexpr std::string_view kNoPublisherEvidence = "No publisher evidence was found";
// The column publisher_evidence_json: none reads as "no evidence"; text that is
// not JSON fails with the parser's message; any JSON value is taken leniently.
Result<PublisherEvidence> publisher_evidence_from_stored(std::optional<std::string_view> text);
// Stored form: compact text of the sorted value ("kind", "source", "value").
std::string publisher_evidence_stored_text(const PublisherEvidence& value);

struct SkillSummary {
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::string publisher_name;
    std::optional<std::string> current_revision_hash;
    std::uint64_t placement_count = 0;
    // A plain stored result: changing placement_count or the revision hash does not update it, so
    // compute it again with skill_status_for. The default equals that function's answer for no
    // placements and no current revision.
    SkillStatus status = SkillStatus::Unmanaged;
    SkillSourceKind source_kind = SkillSourceKind::Global;
    bool read_only = false;
    PublisherEvidence publisher_evidence;
    std::optional<SkillIssueKind> issue_kind;
    std::vector<std::string> compatible_agents;
    // Starts as Required, so a summary counts as lacking metadata until the code that fills it
    // says otherwise.
    MetadataStatus metadata_status = MetadataStatus::Required;
    std::optional<std::string> publisher_id;
    std::optional<std::string> primary_pack_id;
    std::optional<std::string> artwork;
    std::vector<std::string> categories;
    std::vector<std::string> tags;
    bool favorite = false;
    // None is written as null, and its key stays in the record.
    std::optional<CloudLink> cloud;
    // Held apart from cloud: an upload state can be given whether or not a link is present.
    UploadStatus upload_status = UploadStatus::None;

    bool operator==(const SkillSummary&) const = default;
};
constexpr auto json_form(json::Tag<SkillSummary>) {
    using S = SkillSummary;
    // Naming a member here also makes it part of same_snapshot, which compares the JSON values of
    // whole states. One left out would change without that comparison noticing.
    return json::record(
        "SkillSummary", json::field("id", &S::id), json::field("title", &S::title),
        json::field("description", &S::description), json::field("publisherName", &S::publisher_name),
        json::field("currentRevisionHash", &S::current_revision_hash),
        json::field("placementCount", &S::placement_count), json::field("status", &S::status),
        json::field("sourceKind", &S::source_kind), json::field("readOnly", &S::read_only),
        json::field("publisherEvidence", &S::publisher_evidence), json::field("issueKind", &S::issue_kind),
        json::field("compatibleAgents", &S::compatible_agents),
        json::field("metadataStatus", &S::metadata_status), json::field("publisherId", &S::publisher_id),
        json::field("primaryPackId", &S::primary_pack_id), json::field("artwork", &S::artwork),
        json::field("categories", &S::categories), json::field("tags", &S::tags),
        json::field("favorite", &S::favorite), json::field("cloud", &S::cloud),
        json::field("uploadStatus", &S::upload_status));
}
inline constexpr std::string_view kUnidentifiedSkillTitle = "Unidentified skill";
inline constexpr std::string_view kMetadataRequiredPublisher = "Metadata required";

// These defaults are the library part of AppState::unconfigured: no root path, zero counts and no
// error message. Changing one changes that snapshot too.
struct LibraryState {
    std::optional<std::string> root_path;
    LibraryStatus status = LibraryStatus::Unconfigured;
    std::uint64_t skill_count = 0;
    std::uint64_t placement_count = 0;
    std::uint64_t review_count = 0;
    std::optional<std::string> error_message;

    bool operator==(const LibraryState&) const = default;
};
constexpr auto json_form(json::Tag<LibraryState>) {
    using L = LibraryState;
    return json::record(
        "LibraryState", json::field("rootPath", &L::root_path), json::field("status", &L::status),
        json::field("skillCount", &L::skill_count), json::field("placementCount", &L::placement_count),
        json::field("reviewCount", &L::review_count), json::field("errorMessage", &L::error_message));
}

// The snapshot is embedded in ScanResult, ConfirmResult, PublishSkillsResult and
// InventoryChangedDto, so a key added or renamed here changes all four.
struct AppState {
    LibraryState library;
    std::vector<SkillSummary> skills;
    std::vector<Publisher> publishers;
    std::vector<Pack> packs;
    // Written next to library.review_count, which is a separate member; whoever fills the snapshot
    // sets both, and a difference in either makes two snapshots unequal.
    std::uint64_t review_count = 0;

    bool operator==(const AppState&) const = default;
    // The snapshot when no library is configured.
    static AppState unconfigured() { return AppState{}; }
};
// Order within skills, publishers and packs counts in comparisons: the same skills listed in
// another order make a different snapshot, so build the lists in a stable order.
constexpr auto json_form(json::Tag<AppState>) {
    return json::record(
        "AppState", json::field("library", &AppState::library), json::field("skills", &AppState::skills),
        json::field("publishers", &AppState::publishers), json::field("packs", &AppState::packs),
        json::field("reviewCount", &AppState::review_count));
}

struct Placement {
    std::string id;
    std::string skill_id;
    std::string agent_id;
    // Plain text rather than an enum, so json_form writes whatever it holds without checking it.
    std::string scope;  // "global" or "project"
    std::string path;
    // Both defaults match the fallbacks of the lenient readers: Unmanaged for the mode and Healthy
    // for the status.
    PlacementMode mode = PlacementMode::Unmanaged;
    PlacementStatus status = PlacementStatus::Healthy;
    std::optional<std::string> observed_hash;
    // A null here is still written, like observedHash.
    std::optional<std::string> project_id;

    bool operator==(const Placement&) const = default;
};
constexpr auto json_form(json::Tag<Placement>) {
    using P = Placement;
    return json::record("Placement", json::field("id", &P::id), json::field("skillId", &P::skill_id),
                        json::field("agentId", &P::agent_id), json::field("scope", &P::scope),
                        json::field("path", &P::path), json::field("mode", &P::mode),
                        json::field("status", &P::status), json::field("observedHash", &P::observed_hash),
                        json::field("projectId", &P::project_id));
}

struct Project {
    std::string id;
    std::string name;
    std::string path;
    // Compared as an ordered list, so the same ids in another order make two projects unequal.
    std::vector<std::string> agent_ids;

    bool operator==(const Project&) const = default;
};
constexpr auto json_form(json::Tag<Project>) {
    return json::record("Project", json::field("id", &Project::id), json::field("name", &Project::name),
                        json::field("path", &Project::path), json::field("agentIds", &Project::agent_ids));
}

struct AgentFolder {
    std::string id;
    std::string label;
    // None is written as null, which keeps an agent without a folder in the list.
    std::optional<std::string> path;

    bool operator==(const AgentFolder&) const = default;
};
constexpr auto json_form(json::Tag<AgentFolder>) {
    return json::record("AgentFolder", json::field("id", &AgentFolder::id),
                        json::field("label", &AgentFolder::label), json::field("path", &AgentFolder::path));
}

// The record names its skill by id, so it can be read apart from the SkillDetail that lists it.
struct RevisionSummary {
    std::string content_hash;
    std::string skill_id;
    std::string created_at;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    // Set per record; nothing here keeps a list of revisions from marking several or none as
    // current.
    bool is_current = false;

    bool operator==(const RevisionSummary&) const = default;
};
constexpr auto json_form(json::Tag<RevisionSummary>) {
    using R = RevisionSummary;
    return json::record("RevisionSummary", json::field("contentHash", &R::content_hash),
                        json::field("skillId", &R::skill_id), json::field("createdAt", &R::created_at),
                        json::field("fileCount", &R::file_count), json::field("totalBytes", &R::total_bytes),
                        json::field("isCurrent", &R::is_current));
}

// The skill's status from its placements' statuses and whether it has a
// current revision.
SkillStatus skill_status_for(std::span<const PlacementStatus> placements, bool has_current_revision);

// Equal when their JSON values are equal: every key, value and list order.
bool same_snapshot(const AppState& a, const AppState& b);

}  // namespace quenmarrow::models
