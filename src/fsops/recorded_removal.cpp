// Recorded removal. Each entry is walked to afresh from a duplicate of the root
// descriptor with at most two further descriptors open, so the walk is bounded
// whatever the depth; a mismatch skips only that entry.
#include "fsops/recorded_removal.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "fsops/manifest_order.h"
#include "fsops/open_dir.h"
#include "fsops/os_result.h"
#include "fsops/path_parts.h"
#include "fsops/remove_bound.h"
#include "fsops/unlink_bound.h"

namespace quenmarrow::fsops {
namespace {

using FolderMap = std::map<std::string, std::vector<PathIdentity>, ManifestOrder>;

bool is_one_of(const PathIdentity& identity, const std::vector<PathIdentity>& identities) {
    return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

// Removes one entry when every step proves it is the recorded one; a skipped entry
// is a success too, only a failed duplicate of the root descriptor is an error.
Result<void> remove_one(int root_fd, const std::filesystem::path& root, const RecordedEntry& entry,
                        const FolderMap& folders) {
    const auto parts = split_components(entry.path);
    if (parts.empty()) return {};
    for (const auto& part : parts)
        if (part.kind != ComponentKind::normal) return {};
    auto current = QM_TRY(os_result(sys::dup_cloexec(root_fd)));
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = open_subdir_nofollow(current.get(), parts[i].text);
        if (!next) return {};
        const auto st = sys::fstat(next->get());
        if (!st) return {};
        walked = join_path(walked, parts[i].text);
        const auto recorded = folders.find(walked);
        if (recorded == folders.end() || !is_one_of(identity_of(*st), recorded->second)) return {};
        current = std::move(*next);
    }
    const std::string_view last = parts.back().text;
    const auto st = sys::fstatat(current.get(), last, AT_SYMLINK_NOFOLLOW);
    if (!st || S_ISDIR(st->st_mode) != entry.is_dir || !is_one_of(identity_of(*st), entry.identities)) return {};
    // A folder that still holds something unrecorded stays where unlink_bound leaves it.
    (void)unlink_bound(current.get(), last, identity_of(*st), entry.is_dir, join_path(root.native(), entry.path));
    return {};
}

}  // namespace

Result<void> remove_recorded_entries(const std::filesystem::path& root, const PathIdentity& root_identity,
                                     const std::vector<RecordedEntry>& entries) {
    const auto parent = QM_TRY(open_parent_dir(root));
    const auto root_fd = QM_TRY(os_result(open_subdir_nofollow(parent.dir.get(), parent.name)));
    const auto st = QM_TRY(os_result(sys::fstat(root_fd.get())));
    if (identity_of(st) != root_identity) return fail(identity_changed());

    FolderMap folders;
    for (const auto& entry : entries)
        if (entry.is_dir) folders[entry.path] = entry.identities;

    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::size_t> depth(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) depth[i] = split_components(entries[i].path).size();
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });

    for (const std::size_t index : order) QM_TRY(remove_one(root_fd.get(), root, entries[index], folders));
    return {};
}

Result<void> remove_recorded_tree(const std::filesystem::path& root, const PathIdentity& root_identity,
                                  const std::vector<RecordedEntry>& entries) {
    QM_TRY(remove_recorded_entries(root, root_identity, entries));
    if (!remove_entry_bound(root, root_identity)) return fail(identity_changed_at(root));
    return {};
}

}  // namespace quenmarrow::fsops
