// The confined mode's checks, in the order they are specified; the first
// failure answers. Links are looked at without following them wherever a
// component could be swapped for one.
#include "service/path_guards.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/path_compare.h"
#include "common/utf8.h"
#include "fsops/path_parts.h"
#include "fsops/regular_files.h"
#include "service/path_text.h"

namespace quenmarrow::service {

namespace {

// Confines file access to one test directory when the test environment variables are set.
// validated_test_root checks those variables and yields the canonical root, or no root when the
// mode is off, in which case the enforce functions accept the path as it is. guard_path_against
// does the confining in three steps: the path's text, then links along it, then the place it
// resolves to. The environment and the marker are read again on each enforce call; nothing is
// cached.
constexpr std::size_t kMarkerReadLimit = 1 << 20;

const char* env(const char* name) { return std::getenv(name); }

// Accepts exactly 64 hex digits in either case. The unsigned char matters because isxdigit is
// undefined for negative values.
bool is_hex_nonce(std::string_view text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

bool under(const std::filesystem::path& path, const std::filesystem::path& root) {
    return common::path_starts_with(path.native(), root.native());
}

// Absolute, inside the root component by component, without "..".
bool lexically_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    return path.is_absolute() && under(path, root) && !has_parent_component(path);
}

// The link test has to precede canonicalization, which would replace the link by its target and
// hide it.
Result<std::filesystem::path> canonical_unlinked_root(const std::filesystem::path& root) {
    if (S_ISLNK(QM_TRY(lstat_path(root)).st_mode)) return fail("Test root must not be a symlink");
    return canonical_path(root);
}

}  // namespace

Result<std::optional<std::filesystem::path>> validated_test_root() {
    const char* mode = env("QUENMARROW_TEST_MODE");
    // Only the exact text "1" turns the mode on; "true" or "01" counts as off.
    const bool on = mode != nullptr && common::is_valid_utf8(mode) && std::string_view(mode) == "1";
    const char* root_text = env("QUENMARROW_TEST_ROOT");
    if (!on) {
        // A root without the mode is an error, so a half-configured test run stops instead of
        // working on real paths.
        if (root_text != nullptr) return fail("QUENMARROW_TEST_ROOT requires QUENMARROW_TEST_MODE=1");
        return std::optional<std::filesystem::path>();
    }
    if (root_text == nullptr) return fail("Test mode requires QUENMARROW_TEST_ROOT");
    const char* parent_text = env("QUENMARROW_TEST_PARENT");
    if (parent_text == nullptr) return fail("Test mode requires QUENMARROW_TEST_PARENT");
    const char* nonce = env("QUENMARROW_TEST_NONCE");
    if (nonce == nullptr || !common::is_valid_utf8(nonce))
        return fail("Test mode requires QUENMARROW_TEST_NONCE");
    if (!is_hex_nonce(nonce)) return fail("Test nonce is invalid");

    const std::filesystem::path root(root_text), parent(parent_text);
    const auto root_info = QM_TRY(lstat_path(root));
    const auto parent_info = QM_TRY(lstat_path(parent));
    if (S_ISLNK(root_info.st_mode) || S_ISLNK(parent_info.st_mode))
        return fail("Test root and parent must not be symlinks");
    const auto canonical_root = QM_TRY(canonical_path(root));
    const auto canonical_parent = QM_TRY(canonical_path(parent));
    const auto root_parent = fsops::parent_of(canonical_root.native());
    // With parent /t/p, the root /t/p/r passes and /t/p/x/r fails. Canonical paths are compared,
    // so the spelling in the variables does not matter.
    if (!root_parent || !common::same_path(*root_parent, canonical_parent.native()))
        return fail("Test root must be a direct test-parent child");
    // The mask keeps the nine permission bits: 0700 passes, while 0750 or 0500 fails.
    if ((root_info.st_mode & 0777) != 0700) return fail("Test root permissions must be 0700");

    const auto marker = canonical_root / kTestRootMarker;
    if (S_ISLNK(QM_TRY(lstat_path(marker)).st_mode)) return fail("Test root marker is invalid");
    const auto bytes = QM_TRY(fsops::read_regular_bytes(marker, kMarkerReadLimit));
    // White space around the marker's text is ignored, so a trailing newline is fine, but the
    // nonce must match in letter case.
    if (common::trim_white_space(common::to_lossy_utf8(bytes)) != std::string_view(nonce))
        return fail("Test root marker is invalid");

    // An unset HOME, or one that cannot be examined, has nothing to compare and is skipped.
    if (const char* home = env("HOME"); home != nullptr && stat_path(home)) {
        const auto canonical_home = QM_TRY(canonical_path(home));
        if (common::same_path(canonical_home.native(), canonical_root.native()))
            return fail("Test root cannot be HOME");
    }
    return std::optional<std::filesystem::path>(canonical_root);
}

Result<void> enforce_test_path(const std::filesystem::path& path) {
    const auto root = QM_TRY(validated_test_root());
    if (!root) return {};
    return guard_path_against(*root, path);
}

Result<void> guard_path_against(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto canonical_root = QM_TRY(canonical_unlinked_root(root));
    // The path must already be spelled from the canonical root. If /tmp links to /private/tmp and
    // the root is /private/tmp/t, then /tmp/t/a is refused although it names a place inside.
    if (!lexically_inside(path, canonical_root))
        return fail("Test path is lexically outside QUENMARROW_TEST_ROOT");
    QM_TRY(reject_symlink_components(canonical_root, path));
    if (!under(QM_TRY(resolve_guarded_path(path)), canonical_root))
        return fail("Test path escaped QUENMARROW_TEST_ROOT");
    return {};
}

Result<void> reject_symlink_components(const std::filesystem::path& root, const std::filesystem::path& path) {
    if (!under(path, root)) return fail("Test path escaped its root");
    const auto parts = fsops::split_components(path.native());
    // The root's own components are skipped, since the walk starts at the root. For root/a/b it
    // examines root/a and then root/a/b.
    const std::size_t skip = common::path_components(root.native()).size();
    std::string reached = root.native();
    for (std::size_t i = skip; i < parts.size(); ++i) {
        if (parts[i].kind != fsops::ComponentKind::normal)
            return fail("Test path contains an invalid component");
        reached = fsops::join_path(reached, parts[i].text);
        auto info = lstat_path(reached);
        if (!info) {
            // A component that does not exist yet is allowed, so paths about to be created can be
            // checked. The loop goes on because later components must still be of the normal kind.
            if (info.error().os_error() == ENOENT) continue;
            return fail(std::move(info).error());
        }
        if (S_ISLNK(info->st_mode)) return fail("Test paths must not contain symlinks");
    }
    return {};
}

// Canonicalization needs an existing path, so this climbs to the nearest existing ancestor and
// puts the missing names back. If only /r/a exists, /r/a/b/c collects c and then b, and the
// reverse loop appends b and then c to the canonical /r/a.
Result<std::filesystem::path> resolve_guarded_path(const std::filesystem::path& path) {
    if (has_parent_component(path)) return fail("Test path contains parent traversal");
    std::string existing = path.native();
    std::vector<std::string> missing;
    while (!stat_path(existing)) {
        auto name = fsops::final_name_of(existing);
        auto parent = fsops::parent_of(existing);
        if (!name || !parent || parent->empty()) return fail("Test path has no existing ancestor");
        missing.push_back(std::move(*name));
        existing = std::move(*parent);
    }
    std::string resolved = QM_TRY(canonical_path(existing)).native();
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved = fsops::join_path(resolved, *it);
    return std::filesystem::path(std::move(resolved));
}

// A looser variant of enforce_test_path for recorded placements, whose last component may itself
// be a symlink. The directories above it get the full guard, links refused.
Result<void> enforce_persisted_placement_path(const std::filesystem::path& path) {
    const auto root = QM_TRY(validated_test_root());
    if (!root) return {};
    const auto canonical_root = QM_TRY(canonical_path(*root));
    if (!lexically_inside(path, canonical_root))
        return fail("Persisted test path is lexically outside QUENMARROW_TEST_ROOT");
    // Unreachable in practice: a path inside a root that is a child of its parent has a parent.
    const auto parent = fsops::parent_of(path.native());
    if (!parent || parent->empty()) return fail("Persisted test path has no parent");
    QM_TRY(guard_path_against(canonical_root, *parent));
    // The last component is followed here, so a placement link that leads to an existing target
    // outside the root is refused.
    if (!under(QM_TRY(resolve_guarded_path(path)), canonical_root))
        return fail("Persisted test path escaped QUENMARROW_TEST_ROOT");
    return {};
}

}  // namespace quenmarrow::service
