// discard_scratch. Without an expected hash the content never counts as proven,
// so such a tree is only ever moved to its tomb.
#include "fsops/discard_scratch.h"

#include "common/uuid.h"
#include "fsops/durable.h"
#include "fsops/hashing.h"
#include "fsops/identity_renames.h"
#include "fsops/path_parts.h"
#include "fsops/remove_bound.h"
#include "fsops/tree_manifest.h"

namespace quenmarrow::fsops {

// Moves the tree to a fresh tomb name in the same parent folder and decides there whether it may
// be removed. The tomb path is reported before the rename, so a crash between the two leaves a
// name already on record. Two manifests bracket the hash, and the removal is bound to the first; a
// return before that leaves the tree in place.
void discard_scratch(const std::filesystem::path& path, const PathIdentity& expected,
                     const std::optional<std::string>& expected_hash, const TombReporter& report_tomb) {
    const auto parent = parent_of(path.native());
    if (!parent) return;
    const std::filesystem::path tomb = join_path(*parent, std::string(kTombPrefix) + common::new_uuid_v4());
    if (!report_tomb(tomb)) return;
    if (!rename_if_same_identity(path, tomb, expected)) return;
    (void)sync_rename(path, tomb);
    const auto first = tree_manifest(tomb);
    if (!first) return;
    bool proven = false;
    if (expected_hash) {
        const auto hashed = hash_directory(tomb);
        proven = hashed && hashed->content_hash == *expected_hash;
    }
    const auto root = first->find("");
    if (root == first->end() || root->second.identity != expected) return;
    // Taken after the hash was read, so a manifest that changed in the meantime keeps the tomb.
    const auto second = tree_manifest(tomb);
    if (!second || *second != *first || !proven) return;
    (void)remove_tree_bound(tomb, *first);
}

}  // namespace quenmarrow::fsops
