// Change plans and their six operation variants. The operation list is a
// stored format (column operations_json): what the writer produces reads back
// to an equal list, a list that fails to read yields nothing partial, and every
// identifier stands in the text literally as a JSON string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/core_error.h"
#include "json/json.h"
#include "models/cloud_import_source.h"
#include "models/library_state.h"
#include "models/plan_operation_parts.h"
#include "models/reviews.h"

namespace quenmarrow::models {

// Defines the steps of a change plan as plain structs, joins them in the PlanOperation variant and
// holds a list of them in ChangePlan. For storage, plan_operations_text writes the list through
// the json_form of each step, and read_plan_operations turns the text back into the same variants.
// Key names, type names and the choice between field, defaulted and omitted are therefore part of
// the stored format, and changing one affects plans that are already saved. Hashes and
// preconditions travel as data: these types record what is expected but do not compare it with
// anything.
struct CommitImport {
    std::string skill_id;
    // Read as defaulted, so an operation stored without this key still loads, with false. A plain
    // field would give up that allowance.
    bool provisional_identity = false;
    std::string title;
    std::optional<std::string> description;  // written as null when absent
    std::string publisher_name;
    std::string content_hash;
    std::string staged_content;
    std::string source_path;
    // Unsigned, as is total_bytes, so a negative number has no representation. The staged content
    // is held only as a string and neither total is derived from it here.
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::optional<CloudImportSource> cloud;  // left out when absent

    // Reading a stored list back to an equal list is judged by this comparison, which goes down
    // into the optional cloud source. A new member left out of json_form would be lost in storage
    // and break that equality whenever it differs from its default.
    bool operator==(const CommitImport&) const = default;
};
constexpr auto json_form(json::Tag<CommitImport>) {
    using O = CommitImport;
    // Two kinds of absence are mixed on purpose of the format: with neither a description nor a
    // cloud source, the object contains "description":null and has no "cloud" key at all.
    return json::record(
        "variant PlanOperation::CommitImport", json::field("skillId", &O::skill_id),
        json::defaulted("provisionalIdentity", &O::provisional_identity), json::field("title", &O::title),
        json::field("description", &O::description), json::field("publisherName", &O::publisher_name),
        json::field("contentHash", &O::content_hash), json::field("stagedContent", &O::staged_content),
        json::field("sourcePath", &O::source_path), json::field("fileCount", &O::file_count),
        json::field("totalBytes", &O::total_bytes), json::omitted("cloud", &O::cloud));
}

// Describes a placement that has no id yet, so the target is given by agent, destination and,
// where there is one, project. RefreshPlacement carries a placement_id instead of a mode.
struct PlaceSkill {
    std::string skill_id;
    std::string agent_id;
    std::string destination;
    // ManagedCopy is only the starting value in memory. The mode is listed as a plain field below,
    // not as a defaulted one, so stored text is expected to state it.
    PlacementMode mode = PlacementMode::ManagedCopy;
    PathPrecondition destination_precondition;
    // The revision hash and the working hash are separate expectations of the same type. Swapped
    // values would compile and be stored without complaint, so fill them by name.
    std::string expected_revision_hash;
    std::string expected_working_hash;
    std::optional<std::string> project_id;  // left out when absent

    bool operator==(const PlaceSkill&) const = default;
};
constexpr auto json_form(json::Tag<PlaceSkill>) {
    using O = PlaceSkill;
    return json::record("variant PlanOperation::PlaceSkill", json::field("skillId", &O::skill_id),
                        json::field("agentId", &O::agent_id), json::field("destination", &O::destination),
                        json::field("mode", &O::mode),
                        json::field("destinationPrecondition", &O::destination_precondition),
                        json::field("expectedRevisionHash", &O::expected_revision_hash),
                        json::field("expectedWorkingHash", &O::expected_working_hash),
                        json::omitted("projectId", &O::project_id));
}

// Ties the step to an existing placement through placement_id while repeating its agent and
// destination. The struct does not check that these agree with each other.
struct RefreshPlacement {
    std::string skill_id;
    std::string placement_id;
    std::string agent_id;
    std::optional<std::string> project_id;  // left out when absent
    std::string destination;
    PathPrecondition destination_precondition;
    std::string expected_revision_hash;
    std::string expected_placement_hash;
    // Optional here but required in CommitExternalChange, so code that handles both cannot assume
    // that a review exists.
    std::optional<std::string> review_id;  // left out when absent

    bool operator==(const RefreshPlacement&) const = default;
};
constexpr auto json_form(json::Tag<RefreshPlacement>) {
    using O = RefreshPlacement;
    // The project key, when present, stands between "agentId" and "destination". Moving it would
    // alter the written text of a plan even though reading by key name would give an equal value.
    return json::record("variant PlanOperation::RefreshPlacement", json::field("skillId", &O::skill_id),
                        json::field("placementId", &O::placement_id), json::field("agentId", &O::agent_id),
                        json::omitted("projectId", &O::project_id),
                        json::field("destination", &O::destination),
                        json::field("destinationPrecondition", &O::destination_precondition),
                        json::field("expectedRevisionHash", &O::expected_revision_hash),
                        json::field("expectedPlacementHash", &O::expected_placement_hash),
                        json::omitted("reviewId", &O::review_id));
}

// Every member is required and written as a plain field, so the key set of this step does not vary
// from one plan to another.
struct CommitExternalChange {
    std::string review_id;
    std::string skill_id;
    std::string content_hash;
    std::string staged_content;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;

    bool operator==(const CommitExternalChange&) const = default;
};
constexpr auto json_form(json::Tag<CommitExternalChange>) {
    using O = CommitExternalChange;
    return json::record("variant PlanOperation::CommitExternalChange", json::field("reviewId", &O::review_id),
                        json::field("skillId", &O::skill_id), json::field("contentHash", &O::content_hash),
                        json::field("stagedContent", &O::staged_content),
                        json::field("fileCount", &O::file_count), json::field("totalBytes", &O::total_bytes));
}

// Holds three hashes with different roles: content_hash names the content to restore, and the two
// expected hashes describe the state it is to replace. All are strings, so the compiler will not
// notice an exchange.
struct RestoreRevision {
    std::string skill_id;
    std::string content_hash;
    std::string expected_current_hash;
    std::string expected_working_hash;
    std::optional<CloudRestoreTarget> cloud;          // left out when absent
    std::optional<DeclaredNameChange> declared_name;  // left out when absent

    bool operator==(const RestoreRevision&) const = default;
};
constexpr auto json_form(json::Tag<RestoreRevision>) {
    using O = RestoreRevision;
    return json::record("variant PlanOperation::RestoreRevision", json::field("skillId", &O::skill_id),
                        json::field("contentHash", &O::content_hash),
                        json::field("expectedCurrentHash", &O::expected_current_hash),
                        json::field("expectedWorkingHash", &O::expected_working_hash),
                        json::omitted("cloud", &O::cloud), json::omitted("declaredName", &O::declared_name));
}

// The review and candidate identifiers may each be missing, but candidate_hash and the reviewed
// state may not, so these two are what a reader can rely on in every step of this kind.
struct ConfirmReviewedUpdate {
    std::string skill_id;
    std::optional<std::string> review_id;              // null when absent
    std::optional<std::string> review_token;           // null when absent
    std::optional<std::string> candidate_revision_id;  // null when absent
    std::string candidate_hash;
    // None is different from version 0: the first is written as null and the second as the number
    // 0.
    std::optional<std::int64_t> candidate_version;  // null when absent
    LocalUpdateState reviewed;
    std::optional<DeclaredNameChange> declared_name;  // left out when absent
    std::optional<PinOutcome> pin_outcome;            // left out when absent; see state_pin_outcomes

    bool operator==(const ConfirmReviewedUpdate&) const = default;
};
constexpr auto json_form(json::Tag<ConfirmReviewedUpdate>) {
    using O = ConfirmReviewedUpdate;
    // With no review id and no pin outcome, the object has "reviewId":null but no "pinOutcome"
    // key. Exchanging field and omitted for either one changes the stored text.
    return json::record(
        "variant PlanOperation::ConfirmReviewedUpdate", json::field("skillId", &O::skill_id),
        json::field("reviewId", &O::review_id), json::field("reviewToken", &O::review_token),
        json::field("candidateRevisionId", &O::candidate_revision_id),
        json::field("candidateHash", &O::candidate_hash),
        json::field("candidateVersion", &O::candidate_version), json::field("reviewed", &O::reviewed),
        json::omitted("declaredName", &O::declared_name), json::omitted("pinOutcome", &O::pin_outcome));
}

// Written as an object whose first key is "type"; read with "type" anywhere.
using PlanOperation = std::variant<CommitImport, PlaceSkill, RefreshPlacement, CommitExternalChange,
                                   RestoreRevision, ConfirmReviewedUpdate>;
// The type names pair with the variant's alternatives by position. RestoreRevision has index 4 and
// takes the fifth name, "restore_revision". A new operation must go into the same place in both
// lists, otherwise the later steps are written under the wrong names.
constexpr auto json_form(json::Tag<PlanOperation>) {
    return json::tagged<PlanOperation>("PlanOperation", "type", "commit_import", "place_skill",
                                       "refresh_placement", "commit_external_change", "restore_revision",
                                       "confirm_reviewed_update");
}
// Uses the variant's index to pick from the same name list that JSON uses, so both agree without a
// second table. The operation must hold a value: a variant left valueless by an exception has no
// usable index.
std::string_view operation_type(const PlanOperation& operation);

// Plans in "held" and "needs_review" are answered by cloud commands only;
// they are never stored.
enum class ChangePlanStatus { Prepared, Confirmed, Completed, Failed, Cancelled, Held, NeedsReview };
// Spellings follow the enumerators by position, so Held, at index 5, is the sixth name.
constexpr auto json_form(json::Tag<ChangePlanStatus>) {
    return json::enumeration<ChangePlanStatus>("prepared", "confirmed", "completed", "failed", "cancelled",
                                               "held", "needs_review");
}

// Written, never read from JSON: the plan loader builds it from its row.
struct ChangePlan {
    std::string id;
    // Free text, unlike status. It is not checked against the operations in the list, and the
    // operations do not set it.
    std::string kind;
    ChangePlanStatus status = ChangePlanStatus::Prepared;
    // List order matters to both the stored array and the comparison: the same steps in another
    // order make a different plan.
    std::vector<PlanOperation> operations;
    std::string created_at;

    bool operator==(const ChangePlan&) const = default;
};
// The operations go through the same variant form as the stored column, so a change to a step's
// keys shows up in both places.
constexpr auto json_form(json::Tag<ChangePlan>) {
    return json::record("ChangePlan", json::field("id", &ChangePlan::id),
                        json::field("kind", &ChangePlan::kind), json::field("status", &ChangePlan::status),
                        json::field("operations", &ChangePlan::operations),
                        json::field("createdAt", &ChangePlan::created_at));
}

// The stored operations column: one compact array in list order.
std::string plan_operations_text(const std::vector<PlanOperation>& operations);
// The whole list, or the first failure with the reader's position.
Result<std::vector<PlanOperation>> read_plan_operations(std::string_view text);

}  // namespace quenmarrow::models
