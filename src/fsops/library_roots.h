// The process-wide registry of library roots: paths below which every folder is
// reached by a no-follow walk. Append-only, one mutex held only while the list is
// searched or extended; component-equal paths are one root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmarrow::fsops {

void register_library_root(const std::filesystem::path& root);

// The registered root that contains `path` component by component: the longest
// in bytes, the later registered on equal length.
std::optional<std::string> find_library_root(std::string_view path);

// The registered roots in registration order.
std::vector<std::string> library_roots_snapshot();

}  // namespace quenmarrow::fsops
