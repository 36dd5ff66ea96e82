// GithubRepository: of GitHub's repository description only "default_branch"
// is read; every other key is ignored.
#pragma once

#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::staging {

// The text of "default_branch", or why the answer is not a repository description.
Result<std::string> github_default_branch(std::string_view body);

}  // namespace quenmarrow::staging
