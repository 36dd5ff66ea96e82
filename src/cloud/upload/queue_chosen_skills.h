// The user's choice of local skills to publish for the first time: checked
// whole before anything is queued, then queued through the service.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error/core_error.h"
#include "models/documents.h"

namespace quenmarrow::service {
class QuenmarrowService;
}

namespace quenmarrow::cloud::upload {

inline constexpr std::size_t kMaxChosenSkills = 200;

Result<models::PublishSkillsResult> queue_chosen_skills(service::QuenmarrowService& service,
                                                        const std::vector<std::string>& skill_ids,
                                                        const std::optional<std::string>& organization_id);

}  // namespace quenmarrow::cloud::upload
