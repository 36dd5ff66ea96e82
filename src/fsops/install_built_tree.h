// install_built_tree_reporting: the swap of replace_tree_reporting for a tree
// its caller built in the scratch folder and flushed file by file (a tree copy
// and write_new_file do). That tree itself is renamed in, with no copy of it;
// it is never discarded here, its builder does that when the call fails.
// `built_hash` is the tree's hash when its builder took it from the bytes it
// wrote below the held folder; without it the tree is hashed here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "fsops/held_dir.h"
#include "fsops/replace_tree.h"
#include "fsops/swap_recorder.h"

namespace quenmarrow::fsops {

// replace_tree_reporting answering, on success, the tree hash its intent holds
// for what is now at the destination, taken from the bytes the copy wrote
// (none when it could not be told).
using HashedReplace = std::expected<std::optional<std::string>, ReplaceFailure>;
HashedReplace replace_tree_hashed(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const std::filesystem::path& scratch, const std::optional<std::string>& expected_hash,
                                  SwapRecorder& recorder);

ReplaceResult install_built_tree_reporting(const HeldDir& built, const std::filesystem::path& destination,
                                           const std::filesystem::path& scratch, SwapRecorder& recorder,
                                           std::optional<std::string> built_hash = std::nullopt);

}  // namespace quenmarrow::fsops
