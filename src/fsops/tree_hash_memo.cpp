/*
 * Signatures and content hashes are computed without the mutex, which guards only the map, so slow
 * reads block no other lookup and two threads may hash one folder at once.
 */
#include "fsops/tree_hash_memo.h"

#include "fsops/hashing.h"
#include "fsops/tree_signature.h"

namespace quenmarrow::fsops {

Result<std::string> TreeHashMemo::content_hash(const std::filesystem::path& root) {
    const auto started = std::chrono::system_clock::now();
    // Taken before hashing, so a write during the read leaves an outdated signature stored and the
    // next lookup misses.
    const auto signature = tree_signature(root);
    if (signature) {
        std::lock_guard lock(mutex_);
        const auto found = remembered_.find(root.native());
        if (found != remembered_.end() && found->second.signature == signature->digest)
            return found->second.hash;
    }
    auto manifest = hash_directory(root);
    std::lock_guard lock(mutex_);
    // Dropped even when hashing failed; emplace below would otherwise keep the old entry.
    remembered_.erase(root.native());
    if (!manifest) return fail(std::move(manifest).error());
    // With three seconds to settle, a newest change at second 10 needs a start after 13; exactly
    // 13 is not remembered.
    if (signature && signature->newest + settled_ < started) {
        // The path that sorts first makes room, whatever its age.
        if (remembered_.size() >= room_) remembered_.erase(remembered_.begin());
        remembered_.emplace(root.native(), Remembered{signature->digest, manifest->content_hash});
    }
    return std::move(manifest->content_hash);
}

TreeHashMemo& shared_tree_hashes() {
    static auto* memo = new TreeHashMemo(TreeHashMemo::kSettled, 4096);
    return *memo;
}

bool TreeHashMemo::remembers(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    return remembered_.contains(root.native());
}

std::optional<std::string> TreeHashMemo::vouched(const std::filesystem::path& root) {
    const auto signature = tree_signature(root);
    if (!signature) return std::nullopt;
    std::lock_guard lock(mutex_);
    const auto found = remembered_.find(root.native());
    if (found == remembered_.end() || found->second.signature != signature->digest) return std::nullopt;
    return found->second.hash;
}

}  // namespace quenmarrow::fsops
