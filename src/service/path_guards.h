// The path guards: the confined mode, decided afresh from the environment and
// the file system at every check (nothing cached, no lock), and the checks of
// single paths against its root. In the mode every path the system creates,
// changes or trusts must lie inside the confinement root, reached without links.
#pragma once

#include <filesystem>
#include <optional>

#include "error/core_error.h"

namespace quenmarrow::service {

inline constexpr std::string_view kTestRootMarker = ".quenmarrow-test-root";

// The canonical confinement root when the mode is on, none when it is off.
Result<std::optional<std::filesystem::path>> validated_test_root();
// Succeeds at once when the mode is off; otherwise guard_path_against the root.
Result<void> enforce_test_path(const std::filesystem::path& path);
// The path lies inside the root without a link on the way.
Result<void> guard_path_against(const std::filesystem::path& root, const std::filesystem::path& path);
// No existing component of the path below the root is a link.
Result<void> reject_symlink_components(const std::filesystem::path& root, const std::filesystem::path& path);
// The path with its existing part resolved; the rest may not exist.
Result<std::filesystem::path> resolve_guarded_path(const std::filesystem::path& path);
// A placement path read back from the database; the placement itself may be a link.
Result<void> enforce_persisted_placement_path(const std::filesystem::path& path);

}  // namespace quenmarrow::service
