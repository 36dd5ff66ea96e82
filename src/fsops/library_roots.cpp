// LIBRARY_ROOTS. No system call happens under its mutex.
#include "fsops/library_roots.h"

#include <mutex>
#include <vector>

#include "common/path_compare.h"

namespace quenmarrow::fsops {
namespace {

// Keeps one list of root paths for the whole process, built on first use and guarded by its mutex.
// Lookups return copies, so callers hold nothing that a later registration could invalidate.
struct Registry {
    std::mutex mutex;
    std::vector<std::string> roots;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_library_root(const std::filesystem::path& root) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& known : r.roots)
        if (common::same_path(known, root.native())) return;
    r.roots.push_back(root.native());
}

std::optional<std::string> find_library_root(std::string_view path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::string* best = nullptr;
    for (const auto& root : r.roots) {
        if (!common::path_starts_with(path, root)) continue;
        // With roots /a and /a/b, the path /a/b/c gives /a/b.
        if (best == nullptr || root.size() >= best->size()) best = &root;
    }
    if (best == nullptr) return std::nullopt;
    // Copied while the lock is still held, since best points into the vector.
    return *best;
}

std::vector<std::string> library_roots_snapshot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.roots;
}

}  // namespace quenmarrow::fsops
