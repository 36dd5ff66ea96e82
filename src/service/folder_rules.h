// The folder rules that hold in every mode: a chosen folder is an existing,
// canonical directory reached without links; two paths overlap when one is the
// other or lies inside it; agent folders overlap neither the library nor each other.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "error/core_error.h"

namespace quenmarrow::service {

using AgentFolders = std::map<std::string, std::string>;  // agent id -> folder path text

// The canonical directory; `label` names it in messages ("Agent folder", "Project folder").
Result<std::filesystem::path> validate_existing_directory(const std::filesystem::path& path,
                                                          std::string_view label);
// Compared as given, component by component; nothing is resolved.
bool paths_overlap(std::string_view first, std::string_view second);
// Every folder validated, then the library and each pair, in id order.
Result<void> reject_overlapping_agent_folders(const std::filesystem::path& library_root,
                                              const AgentFolders& folders);
// The same overlap checks on the stored texts, touching nothing on disk.
Result<void> reject_lexically_overlapping_agent_folders(std::string_view library_root,
                                                        const AgentFolders& folders);

}  // namespace quenmarrow::service
