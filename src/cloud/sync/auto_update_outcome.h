// How one background pass ended when it did not fail, and the reason of the
// inventory event each outcome pushes (none: the library did not change).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace quenmarrow::cloud::sync {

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

inline constexpr std::array<std::pair<AutoUpdateOutcome, std::string_view>, 8> kInventoryReasons = {{
    {AutoUpdateOutcome::MetadataChanged, "metadata_changed"},
    {AutoUpdateOutcome::MetadataConflicts, "metadata_changed"},
    {AutoUpdateOutcome::UpdatesAvailable, "cloud_update_available"},
    {AutoUpdateOutcome::Applied, "cloud_update_applied"},
    {AutoUpdateOutcome::NeedsReview, "cloud_update_needs_review"},
    {AutoUpdateOutcome::NameChanged, "cloud_update_renamed"},
    {AutoUpdateOutcome::Held, "cloud_update_held"},
    {AutoUpdateOutcome::Failed, "cloud_update_failed"},
}};

constexpr std::optional<std::string_view> inventory_reason(AutoUpdateOutcome outcome) {
    for (const auto& [listed, reason] : kInventoryReasons)
        if (listed == outcome) return reason;
    return std::nullopt;
}

}  // namespace quenmarrow::cloud::sync
