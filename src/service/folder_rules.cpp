// Directory validation and overlap checks. In the confined mode a chosen
// directory is guarded both as given and in its canonical form.
#include "service/folder_rules.h"

#include <fmt/format.h>

#include <vector>

#include "common/path_compare.h"
#include "service/path_guards.h"
#include "service/path_text.h"

namespace quenmarrow::service {

namespace {

using Folder = std::pair<std::string_view, std::string>;  // agent id, path text

// Reports the first conflict only, library conflicts before those between agents. Each pair is
// compared once, which is enough because paths_overlap gives the same answer in either order.
Result<void> reject_overlaps(std::string_view library_root, const std::vector<Folder>& folders) {
    for (const auto& [id, path] : folders)
        if (paths_overlap(path, library_root))
            return fail(
                fmt::format("Agent folder for {} must not be the Quenmarrow Library or contain it", id));
    for (std::size_t i = 0; i < folders.size(); ++i)
        for (std::size_t j = i + 1; j < folders.size(); ++j)
            if (paths_overlap(folders[i].second, folders[j].second))
                return fail(fmt::format(
                    "Agent folders for {} and {} must not be the same directory or nested inside each other",
                    folders[i].first, folders[j].first));
    return {};
}

}  // namespace

// The checks run from cheap to costly: the text of the path, then its last component, then the
// whole path resolved. The given path is guarded before the first disk access when a test root is
// set.
Result<std::filesystem::path> validate_existing_directory(const std::filesystem::path& path,
                                                          std::string_view label) {
    const auto root = QM_TRY(validated_test_root());
    if (root) QM_TRY(guard_path_against(*root, path));
    if (!is_absolute_without_traversal(path))
        return fail(fmt::format("{} must be an absolute directory without traversal", label));
    // lstat does not follow a link in the last component, so a symlink to a directory is refused
    // here.
    if (!S_ISDIR(QM_TRY(lstat_path(path)).st_mode))
        return fail(fmt::format("{} must be an existing directory, not a symlink", label));
    auto canonical = QM_TRY(canonical_path(path));
    // Catches links further up the path: if "/a/link" points to "/a/real", then "/a/link/b"
    // resolves to "/a/real/b" and no longer matches what was given.
    if (!common::same_path(canonical.native(), path.native()))
        return fail(fmt::format("{} contains a symlink or non-canonical component", label));
    if (root) QM_TRY(enforce_test_path(canonical));
    return canonical;
}

// Looks both ways because either path may be the outer one. "/a/b" and "/a/b/c" overlap, as do two
// equal paths; "/a/b" and "/a/bc" do not, since whole components are compared.
bool paths_overlap(std::string_view first, std::string_view second) {
    return common::path_starts_with(first, second) || common::path_starts_with(second, first);
}

Result<void> reject_overlapping_agent_folders(const std::filesystem::path& library_root,
                                              const AgentFolders& folders) {
    // The library root is resolved as well, so that canonical paths are compared with canonical
    // paths; otherwise a link in its path could hide an overlap.
    const auto root = QM_TRY(canonical_path(library_root));
    std::vector<Folder> canonical;
    for (const auto& [id, path] : folders)
        canonical.emplace_back(id, QM_TRY(validate_existing_directory(path, "Agent folder")).native());
    return reject_overlaps(root.native(), canonical);
}

Result<void> reject_lexically_overlapping_agent_folders(std::string_view library_root,
                                                        const AgentFolders& folders) {
    // The ids become views into the keys of `folders`, which outlives this list; the paths are
    // copied.
    std::vector<Folder> stored(folders.begin(), folders.end());
    return reject_overlaps(library_root, stored);
}

}  // namespace quenmarrow::service
