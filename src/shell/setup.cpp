// Setup in its fixed order. The test-root checks refuse links at the root and
// at "config" and a "config" that canonicalizes outside the root, so the
// isolated mode can never write settings elsewhere.
#include "shell/setup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/path_compare.h"
#include "platform/sys/sys.h"

namespace quenmarrow::shell {

namespace {

// Reads the entry's own metadata; true when it is a symbolic link. A failure
// names the entry, so a test root without its "config" folder says which.
Result<bool> is_link(std::string_view name, const std::filesystem::path& path) {
    auto info = platform::sys::fstatat(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!info) return fail(fmt::format("{} {}: {}", name, path.native(), CoreError::from_os(info.error()).message()));
    return S_ISLNK(info->st_mode);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    auto resolved = platform::sys::realpath(path.native());
    if (!resolved) return fail(CoreError::from_os(resolved.error()));
    return std::filesystem::path(*resolved);
}

}  // namespace

Result<void> install_application_menu(DesktopShell& shell, const AppHandle& app) {
    return shell.set_application_menu(application_menu(), [app](std::string_view id) { handle_menu_event(app, id); });
}

Result<std::filesystem::path> resolve_settings_path(const std::optional<std::filesystem::path>& test_root,
                                                    DesktopShell& shell) {
    if (!test_root) return QM_TRY(shell.app_config_dir()) / "settings.json";
    if (QM_TRY(is_link("Test root", *test_root))) return fail("Test root must not be a symlink");
    auto root = QM_TRY(canonical_path(*test_root));
    auto config = root / "config";
    if (QM_TRY(is_link("Test config", config))) return fail("Test config must not be a symlink");
    config = QM_TRY(canonical_path(config));
    if (!common::path_starts_with(config.native(), root.native())) return fail("Test config escaped the test root");
    return config / "settings.json";
}

Result<void> setup_application(DesktopShell& shell, const AppHandle& app, const StartupSteps& steps) {
    QM_TRY(install_application_menu(shell, app));
    if (steps.register_updater) QM_TRY(steps.register_updater(app));
    std::optional<std::filesystem::path> test_root;
    if (steps.validated_test_root) test_root = QM_TRY(steps.validated_test_root());
    auto settings_path = QM_TRY(resolve_settings_path(test_root, shell));
    if (!settings_path.has_parent_path()) return fail("Settings path has no parent folder");
    if (steps.start_services) QM_TRY(steps.start_services(app, settings_path));
    return {};
}

}  // namespace quenmarrow::shell
