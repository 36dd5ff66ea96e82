// Free helpers of the local update state.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/change_plan.h"
#include "service/quenmarrow_service.h"

namespace quenmarrow::reviews {

// The cloud revision of the first commit_import of the skill and hash whose cloud source was chosen.
std::optional<service::RevisionCandidate> chosen_candidate_of(
    const std::vector<models::PlanOperation>& operations, std::string_view skill_id,
    std::string_view content_hash);

// The library copy: Skills/{skill}/content below the root.
std::filesystem::path library_copy_of(const std::filesystem::path& root, std::string_view skill_id);

}  // namespace quenmarrow::reviews
