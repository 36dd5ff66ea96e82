/*
 * Checks paths that recovery reads back against the library layout and returns an error at the
 * first rule a path breaks. Paths are split into components and compared through same(), so the
 * text part of each check works on whole names. The container and link-target checks look at the
 * disk only once the text has the right shape, because a path can be spelled correctly and still
 * lead elsewhere through a link. The functions keep no state, so a result describes the disk only
 * at the moment of the call.
 */
#include "recovery/path_validation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "plans/generated_names.h"
#include "platform/sys/sys.h"
#include "service/path_guards.h"
#include "service/shared_operations.h"

namespace quenmarrow::recovery {

namespace sys = platform::sys;

namespace {

// A path such as "/lib/Skills/../x" is refused here, since the prefix comparisons used later work
// on the text and would count it as inside "Skills".
bool lexically_clean_absolute(const std::filesystem::path& path) {
    if (!path.is_absolute()) return false;
    for (const auto& component : path)
        if (component == "." || component == "..") return false;
    return true;
}

bool same(const std::filesystem::path& a, const std::filesystem::path& b) {
    return common::same_path(a.native(), b.native());
}

// The parent by components, none for the root or a single name.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    auto components = common::path_components(path.native());
    if (components.size() < 2) return std::nullopt;
    std::filesystem::path parent;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) parent /= std::string(components[i]);
    return parent;
}

std::string name_of(const std::filesystem::path& path) {
    auto components = common::path_components(path.native());
    return components.empty() ? std::string() : std::string(components.back());
}

// A link is described as itself, so S_ISDIR on the result is false even for a link that leads to a
// directory.
Result<struct stat> lstat_of(const std::filesystem::path& path) {
    auto st = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!st) return std::unexpected(CoreError::from_os(st.error()));
    return *st;
}

}  // namespace

Result<void> validate_recovery_container(const std::filesystem::path& library_root,
                                         const std::filesystem::path& folder) {
    // The parent must equal the transactions folder exactly, so "Staging/Transactions/a/b" fails:
    // its parent is "Staging/Transactions/a".
    auto parent = parent_of(folder);
    if (!parent || !same(*parent, library_root / "Staging" / "Transactions"))
        return fail("Recovery transaction is outside library staging");
    const std::string name = name_of(folder);
    if (name.empty() || !common::is_valid_utf8(name)) return fail("Recovery transaction has an invalid name");
    QM_TRY(service::validate_identifier(name));
    auto st = QM_TRY(lstat_of(folder));
    if (!S_ISDIR(st.st_mode)) return fail("Recovery transaction is not a regular directory");
    // The lstat above speaks only for the last component. Comparing with realpath also catches a
    // link higher up, for example when "Staging" itself is one.
    auto canonical = sys::realpath(folder.native());
    if (!canonical) return std::unexpected(CoreError::from_os(canonical.error()));
    if (!same(*canonical, folder)) return fail("Recovery transaction is not canonical");
    return {};
}

Result<void> validate_recovery_original(const std::filesystem::path& library_root,
                                        const std::filesystem::path& path,
                                        const std::set<std::filesystem::path>& authorized) {
    if (!lexically_clean_absolute(path)) return fail("Recovery original must be an absolute canonical path");
    auto parent = parent_of(path);
    if (!parent) return fail("Recovery original has no parent");
    // Only the parent is resolved. The entry itself may be missing or be a link, which is a normal
    // state for something recovery has to put back.
    auto resolved = QM_TRY(service::resolve_guarded_path(*parent));
    const bool canonical_parent = same(resolved, *parent);
    // The library root has itself as a prefix, so it is excluded by name; otherwise a journal
    // could name the whole library as one original.
    const bool inside =
        common::path_starts_with(path.native(), library_root.native()) && !same(path, library_root);
    bool listed = false;
    // Each entry is compared with same() instead of a set lookup, so that authorized paths match
    // by the same rule as the other paths here.
    for (const auto& each : authorized) listed = listed || same(each, path);
    if (canonical_parent && (inside || listed)) return {};
    return fail("Recovery original is outside the current authorized paths");
}

Result<void> validate_recovery_link_target(const std::filesystem::path& library_root,
                                           const std::filesystem::path& target) {
    constexpr std::string_view kOutside = "Recovery symlink target is outside managed skill content";
    if (!lexically_clean_absolute(target))
        return fail("Recovery symlink target must be an absolute canonical path");
    const auto skills = library_root / "Skills";
    auto components = common::path_components(target.native());
    // The depth is where the skill id sits. If "Skills" has 4 components, the target must have 6,
    // with the id at index 4 and "content" at index 5.
    const std::size_t depth = common::path_components(skills.native()).size();
    if (!common::path_starts_with(target.native(), skills.native()) || components.size() != depth + 2)
        return fail(std::string(kOutside));
    const std::string skill_id(components[depth]);
    if (!common::is_valid_utf8(skill_id)) return fail("Recovery symlink target has an invalid skill id");
    QM_TRY(service::validate_identifier(skill_id));
    if (components[depth + 1] != "content") return fail(std::string(kOutside));
    auto st = lstat_of(target);
    if (!st || !S_ISDIR(st->st_mode))
        return fail("Recovery symlink target must be a real managed skill content directory");
    auto parent = parent_of(target);
    if (!parent) return fail("Recovery symlink target has no parent");
    // Both are resolved because the lstat would not notice a skill folder that is a link:
    // "content" behind it is still a real directory.
    auto resolved_parent = QM_TRY(service::resolve_guarded_path(*parent));
    auto resolved_target = QM_TRY(service::resolve_guarded_path(target));
    if (!same(resolved_parent, *parent) || !same(resolved_target, target))
        return fail("Recovery symlink target escaped managed skill content");
    return {};
}

Result<void> validate_staging_content_path(const std::filesystem::path& library_root,
                                           const std::filesystem::path& path) {
    auto parent = parent_of(path);
    if (!parent) return fail("Invalid staged content path");
    const std::string staging_name = name_of(*parent);
    if (staging_name.empty() || !common::is_valid_utf8(staging_name))
        return fail("Invalid staging directory");
    // This may be empty for a short path, so the condition below tests it before reading it.
    auto grandparent = parent_of(*parent);
    // Staged content only lives in folders that the staging area names by a canonical version-4 UUID.
    const bool valid = name_of(path) == "content" && grandparent &&
                       same(*grandparent, library_root / "Staging") &&
                       service::validate_identifier(staging_name) && staging_name != "Quarantine" &&
                       staging_name != "Transactions" && plans::is_canonical_uuid(staging_name);
    if (!valid) return fail("Plan contains an invalid staging path");
    return {};
}

}  // namespace quenmarrow::recovery
