// Seam-backed path queries and component checks.
#include "service/path_text.h"

#include <fcntl.h>
#include <fmt/format.h>

#include "common/utf8.h"
#include "fsops/path_parts.h"
#include "platform/sys/sys.h"

namespace quenmarrow::service {

namespace sys = platform::sys;

// Looks at the entry itself, so a symlink is reported as a link and a dangling one still succeeds;
// project_agent_directory depends on this to tell a link from a real folder.
Result<struct stat> lstat_path(const std::filesystem::path& path) {
    auto info = sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!info) return fail(CoreError::from_os(info.error()));
    return *info;
}

// Follows links, unlike lstat_path: the answer describes the target, and a dangling link is an
// error.
Result<struct stat> stat_path(const std::filesystem::path& path) {
    auto info = sys::fstatat(AT_FDCWD, path.native(), 0);
    if (!info) return fail(CoreError::from_os(info.error()));
    return *info;
}

// The whole path must exist, because realpath fails on a missing component.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    auto resolved = sys::realpath(path.native());
    if (!resolved) return fail(CoreError::from_os(resolved.error()));
    return std::filesystem::path(std::move(*resolved));
}

// Compares whole components, so a name that merely contains two dots, such as "a..b", does not
// count.
bool has_parent_component(const std::filesystem::path& path) {
    for (const auto& part : fsops::split_components(path.native()))
        if (part.kind == fsops::ComponentKind::parent) return true;
    return false;
}

bool is_absolute_without_traversal(const std::filesystem::path& path) {
    const auto parts = fsops::split_components(path.native());
    // An empty path has no components and is refused here, before front() could be called on an
    // empty list.
    if (parts.empty() || parts.front().kind != fsops::ComponentKind::root) return false;
    for (const auto& part : parts)
        if (part.kind == fsops::ComponentKind::parent || part.kind == fsops::ComponentKind::current)
            return false;
    return true;
}

Result<void> require_utf8_path(const std::filesystem::path& path, std::string_view label) {
    if (!common::is_valid_utf8(path.native()))
        return fail(fmt::format("{} path is not valid UTF-8 text", label));
    return {};
}

}  // namespace quenmarrow::service
