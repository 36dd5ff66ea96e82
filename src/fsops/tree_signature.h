// A digest of a folder tree's metadata: every entry's relative name, kind,
// identity, size, mode and change times, read without following a link. Any
// write, rename, creation or removal inside the tree moves some entry's change
// time, so an equal digest taken later says that nothing in the tree changed
// in between, provided that every change time it holds was already some
// seconds in the past when it was taken (TreeHashMemo's settle time).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quenmarrow::fsops {

struct TreeSignature {
    std::string digest;
    // The newest change or modification time of any entry, the root included.
    std::chrono::system_clock::time_point newest;
};

// None when the tree cannot be read whole, or holds a link, a special file, more
// entries than a skill may or folders more than 32 deep: such a tree is never
// vouched for by its metadata.
std::optional<TreeSignature> tree_signature(const std::filesystem::path& root);

}  // namespace quenmarrow::fsops
