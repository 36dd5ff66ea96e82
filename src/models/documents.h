// Records that exist only to be handed to the front end: skill documents,
// command results and event payloads. They are written as compact JSON text
// (json::write_text), keys in declaration order, and never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "models/catalog.h"
#include "models/change_plan.h"
#include "models/domain_error_dto.h"
#include "models/library_state.h"
#include "models/reviews.h"

namespace quenmarrow::models {

enum class DocumentSource { Revision, Source };
// Each json_form overload stands beside its type so that argument-dependent lookup through the Tag
// argument can find it. The texts carry no enumerator names and pair by position: Revision with
// "revision", Source with "source". A new enumerator needs its text at the same place in this
// list.
constexpr auto json_form(json::Tag<DocumentSource>) {
    return json::enumeration<DocumentSource>("revision", "source");
}
// InvalidText and TooLarge have messages of their own in unreadable_message, while Other takes the
// general one.
enum class UnreadableReason { InvalidText, TooLarge, Other };
// The texts here are hyphenated, unlike the underscored ones of InventoryChangeReason, so one
// spelling rule cannot be applied to both.
constexpr auto json_form(json::Tag<UnreadableReason>) {
    return json::enumeration<UnreadableReason>("invalid-text", "too-large", "other");
}
// The message the document reader pairs with each reason.
std::string_view unreadable_message(UnreadableReason reason);

// Ready with an empty markdown is still a different state from EntrypointMissing, and the two
// compare unequal inside the variant.
struct EntrypointReady {
    std::string markdown;
    bool operator==(const EntrypointReady&) const = default;
};
constexpr auto json_form(json::Tag<EntrypointReady>) {
    return json::record("variant SkillEntrypoint::Ready",
                        json::field("markdown", &EntrypointReady::markdown));
}
// It has no fields and no json_form, because the "status" text says all there is to say. The
// defaulted comparison is still needed: without it the variant, and so SkillDocument, could not be
// compared.
struct EntrypointMissing {
    bool operator==(const EntrypointMissing&) const = default;
};
// The struct itself does not tie message to reason. Build it through unreadable_entrypoint, which
// looks the message up from the reason, so that the two agree.
struct EntrypointUnreadable {
    std::string message;
    UnreadableReason reason = UnreadableReason::Other;
    bool operator==(const EntrypointUnreadable&) const = default;
};
constexpr auto json_form(json::Tag<EntrypointUnreadable>) {
    return json::record("variant SkillEntrypoint::Unreadable",
                        json::field("message", &EntrypointUnreadable::message),
                        json::field("reason", &EntrypointUnreadable::reason));
}
using SkillEntrypoint = std::variant<EntrypointReady, EntrypointMissing, EntrypointUnreadable>;
// The status texts follow the order of the variant's alternatives, so EntrypointMissing, the
// second one, is written as "missing". Reordering the alternatives without the texts would label
// states wrongly. The variant is only an alias of a standard type; lookup reaches this overload
// through the alternatives' namespace.
constexpr auto json_form(json::Tag<SkillEntrypoint>) {
    return json::tagged<SkillEntrypoint>("SkillEntrypoint", "status", "ready", "missing", "unreadable");
}
// An unreadable entrypoint with the reader's message for its reason.
SkillEntrypoint unreadable_entrypoint(UnreadableReason reason);

struct SkillDocument {
    std::string skill_id;
    std::string content_hash;
    DocumentSource source = DocumentSource::Revision;
    bool is_current = false;
    std::string path;
    std::vector<std::string> documents;
    std::vector<std::string> files;
    std::string markdown;
    // Set separately by whoever fills the record; nothing here derives it from markdown or checks
    // the two against each other.
    std::uint64_t byte_length = 0;
    // The explicit default matters: a default-constructed variant holds its first alternative,
    // which would be Ready with no text. This way a document whose entrypoint was not set reads as
    // missing.
    SkillEntrypoint entrypoint = EntrypointMissing{};

    bool operator==(const SkillDocument&) const = default;
};
constexpr auto json_form(json::Tag<SkillDocument>) {
    using D = SkillDocument;
    // The keys come from this list and not from the struct, so a member added above stays out of
    // the JSON until it is named here, although the defaulted comparison takes it in at once.
    return json::record("SkillDocument", json::field("skillId", &D::skill_id),
                        json::field("contentHash", &D::content_hash), json::field("source", &D::source),
                        json::field("isCurrent", &D::is_current), json::field("path", &D::path),
                        json::field("documents", &D::documents), json::field("files", &D::files),
                        json::field("markdown", &D::markdown), json::field("byteLength", &D::byte_length),
                        json::field("entrypoint", &D::entrypoint));
}

struct SkillDetail {
    SkillSummary skill;
    // None is written as null, so the "metadata" key stays present for a skill without catalog
    // metadata.
    std::optional<SkillCatalogMetadata> metadata;
    std::vector<Placement> placements;
    std::vector<RevisionSummary> revisions;

    bool operator==(const SkillDetail&) const = default;
};
constexpr auto json_form(json::Tag<SkillDetail>) {
    return json::record("SkillDetail", json::field("skill", &SkillDetail::skill),
                        json::field("metadata", &SkillDetail::metadata),
                        json::field("placements", &SkillDetail::placements),
                        json::field("revisions", &SkillDetail::revisions));
}

// The counts and warnings describe one scan, while state is a whole library snapshot sent along
// with them.
struct ScanResult {
    std::uint64_t scanned_locations = 0;
    std::uint64_t discovered_skills = 0;
    std::vector<std::string> warnings;
    AppState state;

    bool operator==(const ScanResult&) const = default;
};
constexpr auto json_form(json::Tag<ScanResult>) {
    return json::record("ScanResult", json::field("scannedLocations", &ScanResult::scanned_locations),
                        json::field("discoveredSkills", &ScanResult::discovered_skills),
                        json::field("warnings", &ScanResult::warnings),
                        json::field("state", &ScanResult::state));
}

// The defaults describe an untouched setup: no library root, nothing confirmed, onboarding not
// completed, no agents, and automatic updates on.
struct FolderConfiguration {
    std::optional<std::string> library_root;
    bool confirmed = false;
    bool onboarding_completed = false;
    std::vector<AgentFolder> agents;
    bool auto_update = true;
    // The interval is kept apart from auto_update: turning updates off does not clear it, and the
    // record sets no lower or upper bound.
    std::uint64_t auto_update_interval_minutes = 15;

    bool operator==(const FolderConfiguration&) const = default;
};
constexpr auto json_form(json::Tag<FolderConfiguration>) {
    using F = FolderConfiguration;
    return json::record("FolderConfiguration", json::field("libraryRoot", &F::library_root),
                        json::field("confirmed", &F::confirmed),
                        json::field("onboardingCompleted", &F::onboarding_completed),
                        json::field("agents", &F::agents), json::field("autoUpdate", &F::auto_update),
                        json::field("autoUpdateIntervalMinutes", &F::auto_update_interval_minutes));
}

// A declined confirmation answers null: write a std::optional<ConfirmResult>.
struct ConfirmResult {
    ChangePlan plan;
    AppState state;

    bool operator==(const ConfirmResult&) const = default;
};
// Both parts are nested through their own json_form, so a change to the form of ChangePlan or
// AppState shows up here too.
constexpr auto json_form(json::Tag<ConfirmResult>) {
    return json::record("ConfirmResult", json::field("plan", &ConfirmResult::plan),
                        json::field("state", &ConfirmResult::state));
}

struct PublishSkillsResult {
    // Ids only; the matching summaries, where there are any, have to be looked up in state.skills
    // by id.
    std::vector<std::string> queued_skill_ids;
    AppState state;

    bool operator==(const PublishSkillsResult&) const = default;
};
constexpr auto json_form(json::Tag<PublishSkillsResult>) {
    return json::record("PublishSkillsResult",
                        json::field("queuedSkillIds", &PublishSkillsResult::queued_skill_ids),
                        json::field("state", &PublishSkillsResult::state));
}

// Order matters here, since json_form below pairs these with their texts by position.
enum class InventoryChangeReason {
    LibraryConfigured,
    ScanCompleted,
    ChangePlanCompleted,
    FilesystemReconciled,
    CloudUpload,
    MetadataChanged,
    CloudUpdateAvailable,
    CloudUpdateApplied,
    CloudUpdateNeedsReview,
    CloudUpdateHeld,
    CloudUpdateRenamed,
    CloudUpdateFailed,
    CloudPinReleased,
    CloudDownloadPrepared,
};
// CloudUpload is fifth in the enum and takes the fifth text, "cloud_upload". An enumerator
// inserted before it without a text at the same place would shift the texts of those after it, so
// edit both lists together.
constexpr auto json_form(json::Tag<InventoryChangeReason>) {
    return json::enumeration<InventoryChangeReason>(
        "library_configured", "scan_completed", "change_plan_completed", "filesystem_reconciled",
        "cloud_upload", "metadata_changed", "cloud_update_available", "cloud_update_applied",
        "cloud_update_needs_review", "cloud_update_held", "cloud_update_renamed", "cloud_update_failed",
        "cloud_pin_released", "cloud_download_prepared");
}

// The names must match what the listener subscribes to, character for character. The views point
// at string literals, which live for the whole program, and inline gives one shared definition to
// all files that include this header.
inline constexpr std::string_view kInventoryChangedEvent = "inventory://changed";
inline constexpr std::string_view kReviewChangedEvent = "review://changed";
inline constexpr std::string_view kImportPreparedEvent = "import://prepared";
inline constexpr std::string_view kImportFailedEvent = "import://failed";

struct InventoryChangedDto {
    AppState state;
    // The default is a real reason and not a neutral one: an event sent without setting it reports
    // "scan_completed".
    InventoryChangeReason reason = InventoryChangeReason::ScanCompleted;

    bool operator==(const InventoryChangedDto&) const = default;
};
constexpr auto json_form(json::Tag<InventoryChangedDto>) {
    return json::record("InventoryChangedDto", json::field("state", &InventoryChangedDto::state),
                        json::field("reason", &InventoryChangedDto::reason));
}

// An aggregate, so it can be filled by hand with a count that disagrees with the list; go through
// review_changed, where three items give a reviewCount of 3.
struct ReviewChangedDto {
    std::vector<ReviewItem> items;
    std::uint64_t review_count = 0;  // always items.size(); see review_changed

    bool operator==(const ReviewChangedDto&) const = default;
};
constexpr auto json_form(json::Tag<ReviewChangedDto>) {
    return json::record("ReviewChangedDto", json::field("items", &ReviewChangedDto::items),
                        json::field("reviewCount", &ReviewChangedDto::review_count));
}
// Takes the list by value, so a caller that no longer needs it can move it in and avoid a copy.
ReviewChangedDto review_changed(std::vector<ReviewItem> items);

// The plan travels whole inside the event, so the receiver gets it without a second request.
struct ImportPreparedDto {
    ChangePlan plan;
    std::string source;

    bool operator==(const ImportPreparedDto&) const = default;
};
constexpr auto json_form(json::Tag<ImportPreparedDto>) {
    return json::record("ImportPreparedDto", json::field("plan", &ImportPreparedDto::plan),
                        json::field("source", &ImportPreparedDto::source));
}

// "error" is the DomainErrorDto text form: "field" left out when absent.
struct ImportFailedDto {
    // DomainErrorDto belongs to the outer namespace, and its json_form is declared there in
    // models/domain_error_dto.h; that header must stay included for this record to be written.
    DomainErrorDto error;
    std::string source;

    bool operator==(const ImportFailedDto&) const = default;
};
constexpr auto json_form(json::Tag<ImportFailedDto>) {
    return json::record("ImportFailedDto", json::field("error", &ImportFailedDto::error),
                        json::field("source", &ImportFailedDto::source));
}

}  // namespace quenmarrow::models
