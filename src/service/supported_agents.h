// The built-in table of the five agents whose skills folders the service
// manages, in the fixed order of the folder configuration and of detection.
// Ids are compared exactly; case matters.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::service {

struct SupportedAgent {
    std::string_view id;
    std::string_view label;
    std::string_view home_folder;     // relative to HOME
    std::string_view project_folder;  // relative to a project folder
};

std::span<const SupportedAgent> supported_agents();
// "Unsupported agent" for an id not in the table.
Result<const SupportedAgent*> find_supported_agent(std::string_view id);
// "~/{home_folder}", for messages only.
Result<std::string> standard_agent_folder_path(std::string_view id);

}  // namespace quenmarrow::service
