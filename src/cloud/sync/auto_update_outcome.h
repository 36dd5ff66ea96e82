// How one background pass ended when it did not fail, and the reason of the
// inventory event each outcome pushes (none: the library did not change).
#pragma once

#include <array>
#include <optional>
#include <utility>

#include "models/documents.h"

namespace quenmarrow::cloud::sync {

// Names the ways a pass can end and maps them to inventory events through one table.
// inventory_reason scans kInventoryReasons and returns the reason of the matching row. NoLibrary,
// SignedOut, Unchanged and Skipped have no row, so they give none.
enum class AutoUpdateOutcome {
    NoLibrary,
    SignedOut,
    Unchanged,
    MetadataChanged,
    MetadataConflicts,
    UpdatesAvailable,
    Applied,
    Skipped,
    NeedsReview,
    NameChanged,
    Held,
    Failed,
};

// The size has to grow with a new row. If it were larger than the list, the zero-filled remainder
// would match NoLibrary and give it a reason.
inline constexpr std::array<std::pair<AutoUpdateOutcome, models::InventoryChangeReason>, 8> kInventoryReasons = {{
    {AutoUpdateOutcome::MetadataChanged, models::InventoryChangeReason::MetadataChanged},
    {AutoUpdateOutcome::MetadataConflicts, models::InventoryChangeReason::MetadataChanged},
    {AutoUpdateOutcome::UpdatesAvailable, models::InventoryChangeReason::CloudUpdateAvailable},
    {AutoUpdateOutcome::Applied, models::InventoryChangeReason::CloudUpdateApplied},
    {AutoUpdateOutcome::NeedsReview, models::InventoryChangeReason::CloudUpdateNeedsReview},
    {AutoUpdateOutcome::NameChanged, models::InventoryChangeReason::CloudUpdateRenamed},
    {AutoUpdateOutcome::Held, models::InventoryChangeReason::CloudUpdateHeld},
    {AutoUpdateOutcome::Failed, models::InventoryChangeReason::CloudUpdateFailed},
}};

constexpr std::optional<models::InventoryChangeReason> inventory_reason(AutoUpdateOutcome outcome) {
    for (const auto& [listed, reason] : kInventoryReasons)
        if (listed == outcome) return reason;
    // A new outcome without a row compiles and ends here, pushing no event.
    return std::nullopt;
}

}  // namespace quenmarrow::cloud::sync
