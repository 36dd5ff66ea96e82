// Pin outcomes of reviewed updates, derived from the plan's own operations,
// and the declared-name change of a reviewed-update operation. Pure: no I/O.
#include "models/pin_outcomes.h"

#include <type_traits>

namespace quenmarrow::models {

namespace {

// The outcome decided by one operation that matched the reviewed content.
PinOutcome decided_by(const CommitExternalChange&, bool) { return PinOutcomeUnchanged{}; }

// A restore with no cloud side still decides: it yields Unchanged, which is a real outcome and not
// an absent one. With a cloud side it pins that revision, whether or not a pin exists already.
PinOutcome decided_by(const RestoreRevision& restore, bool) {
    if (!restore.cloud) return PinOutcomeUnchanged{};
    return PinOutcomePin{restore.cloud->cloud_revision_id, restore.cloud->cloud_revision_version};
}

// The existing pin matters only when the cloud side does not pin its revision: a pinned skill then
// gets Release, an unpinned one Unchanged.
PinOutcome decided_by(const CommitImport& commit, bool has_pin) {
    if (!commit.cloud) return PinOutcomeUnchanged{};
    if (commit.cloud->pins_revision())
        return PinOutcomePin{commit.cloud->cloud_revision_id, commit.cloud->cloud_revision_version};
    if (has_pin) return PinOutcomeRelease{};
    return PinOutcomeUnchanged{};
}

}  // namespace

// The order of operations counts. If an import without a cloud side precedes a cloud restore of
// the same skill and hash, the answer is Unchanged and the restore is not looked at.
std::optional<PinOutcome> pin_outcome_for(std::span<const PlanOperation> operations,
                                          std::string_view skill_id, std::string_view content_hash,
                                          const std::optional<std::string>& pinned_revision_id) {
    for (const auto& operation : operations) {
        std::optional<PinOutcome> outcome = std::visit(
            [&](const auto& op) -> std::optional<PinOutcome> {
                using Op = std::decay_t<decltype(op)>;
                // The compile-time test keeps the member accesses below from being compiled for
                // the other operation types, which need not have these members.
                if constexpr (std::is_same_v<Op, CommitImport> || std::is_same_v<Op, CommitExternalChange> ||
                              std::is_same_v<Op, RestoreRevision>) {
                    // Both skill and hash must match; otherwise the search moves on to the next
                    // operation.
                    if (op.skill_id != skill_id || op.content_hash != content_hash) return std::nullopt;
                    return decided_by(op, pinned_revision_id.has_value());
                } else {
                    return std::nullopt;
                }
            },
            operation);
        if (outcome) return outcome;
    }
    return std::nullopt;
}

// Derives every outcome before writing one, so the search runs over an unmodified list. Slots of
// other operations stay empty and are not read.
void state_pin_outcomes(std::vector<PlanOperation>& operations) {
    std::vector<std::optional<PinOutcome>> derived(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (const auto* update = std::get_if<ConfirmReviewedUpdate>(&operations[i]))
            derived[i] = pin_outcome_for(operations, update->skill_id, update->candidate_hash,
                                         update->reviewed.pinned_revision_id);
    }
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // Assigned even when nothing was derived, which clears an outcome the update already
        // carried.
        if (auto* update = std::get_if<ConfirmReviewedUpdate>(&operations[i]))
            update->pin_outcome = std::move(derived[i]);
    }
}

// Works on its own copy; an empty change clears the name, and other operation types come back
// unchanged.
PlanOperation with_declared_name(PlanOperation operation, std::optional<DeclaredNameChange> declared_name) {
    if (auto* update = std::get_if<ConfirmReviewedUpdate>(&operation))
        update->declared_name = std::move(declared_name);
    return operation;
}

}  // namespace quenmarrow::models
