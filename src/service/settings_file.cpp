// Reading and the serialized writes of the settings file.
#include "service/settings_file.h"

#include <cerrno>
#include <mutex>

#include "fsops/atomic_json.h"
#include "fsops/regular_files.h"
#include "json/json.h"

namespace quenmarrow::service {

namespace {

// Reads the settings record and rewrites it under one mutex that covers the read, the change and
// the write. Loading alone takes no lock. An update needs an existing record, while a replacement
// also works from a missing or unreadable one. The mutex is a local static, so it is created once,
// on first use, even when threads race for it.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

Result<void> write_settings_file(const std::filesystem::path& path, const models::Settings& settings) {
    return fsops::atomic_write_json_with_mode(path, json::to_ordered(settings), true);
}

}  // namespace

Result<std::optional<models::SettingsRead>> load_settings_file(const std::filesystem::path& path) {
    auto bytes = fsops::read_regular_bytes(path, kSettingsReadLimit);
    if (!bytes) {
        // Only a file that does not exist counts as no settings. Other read errors, such as denied
        // permission, stay errors, so they are not mistaken for a first start.
        if (bytes.error().os_error() == ENOENT) return std::optional<models::SettingsRead>();
        return fail(std::move(bytes).error());
    }
    return std::optional<models::SettingsRead>(QM_TRY(models::read_settings_text(*bytes)));
}

Result<models::Settings> update_settings_file(const std::filesystem::path& path,
                                              const SettingsChange& change) {
    // The mutex is not recursive, so a change must not itself update or replace settings, or it
    // would wait for itself forever.
    std::lock_guard lock(settings_mutex());
    auto current = QM_TRY(load_settings_file(path));
    if (!current) return fail("Choose a Quenmarrow Library first");
    // The change works on a copy so that the result can be compared: turning on auto_update when
    // it is already on writes nothing, unless onboardingCompleted was absent.
    models::Settings changed = current->settings;
    QM_TRY(change(changed));
    if (changed != current->settings || !current->onboarding_completed_present)
        QM_TRY(write_settings_file(path, changed));
    return changed;
}

Result<models::Settings> replace_settings_file(const std::filesystem::path& path,
                                               const SettingsReplacement& replacement) {
    std::lock_guard lock(settings_mutex());
    // The outcome is passed on unopened, error included, so the replacement decides what a damaged
    // file means. If it fails, the old file stays as it is.
    const auto previous = load_settings_file(path);
    models::Settings settings = QM_TRY(replacement(previous));
    QM_TRY(write_settings_file(path, settings));
    return settings;
}

}  // namespace quenmarrow::service
