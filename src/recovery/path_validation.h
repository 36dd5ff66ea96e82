// Checks of the paths recovery reads back from disk and from the database,
// made before anything at them is touched. Pure: nothing is changed.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "error/core_error.h"

namespace quenmarrow::recovery {

// A plan's folder directly in "Staging/Transactions", a real canonical folder.
Result<void> validate_recovery_container(const std::filesystem::path& library_root,
                                         const std::filesystem::path& folder);
// A path named in a recovery journal: inside the library, or one of `authorized`.
Result<void> validate_recovery_original(const std::filesystem::path& library_root,
                                        const std::filesystem::path& path,
                                        const std::set<std::filesystem::path>& authorized);
// "Skills/{id}/content" of the library, a real folder reached without a link.
Result<void> validate_recovery_link_target(const std::filesystem::path& library_root,
                                           const std::filesystem::path& target);
// "Staging/{uuid}/content" named in a plan.
Result<void> validate_staging_content_path(const std::filesystem::path& library_root,
                                           const std::filesystem::path& path);

}  // namespace quenmarrow::recovery
