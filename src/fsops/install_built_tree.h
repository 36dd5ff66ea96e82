// install_built_tree_reporting: the swap of replace_tree_reporting for a tree
// its caller built in the scratch folder and flushed file by file (a tree copy
// and write_new_file do). That tree itself is renamed in, with no copy of it;
// it is never discarded here, its builder does that when the call fails.
#pragma once

#include <filesystem>

#include "fsops/held_dir.h"
#include "fsops/replace_tree.h"
#include "fsops/swap_recorder.h"

namespace quenmarrow::fsops {

ReplaceResult install_built_tree_reporting(const HeldDir& built, const std::filesystem::path& destination,
                                           const std::filesystem::path& scratch, SwapRecorder& recorder);

}  // namespace quenmarrow::fsops
