// The one category the cloud catalog carries for a skill: the first category
// that is not blank, trimmed of Unicode white space and cut to 80 characters.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quenmarrow::database {

std::optional<std::string> cloud_category(const std::vector<std::string>& categories);

}  // namespace quenmarrow::database
