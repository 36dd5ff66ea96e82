// The settings file "settings.json": read whole (at most 16 MiB, never through
// a link), written privately by an atomic rename. Every change goes through one
// process-wide settings mutex, the innermost lock: the file is read again under
// it, changed once and written, so concurrent changes are never lost. Nothing
// else (coordination, watcher locks, folder access, database) runs under it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "error/core_error.h"
#include "models/settings.h"

namespace quenmarrow::service {

inline constexpr std::size_t kSettingsReadLimit = std::size_t{16} << 20;

// None when there is no file; no lock and no side effects.
Result<std::optional<models::SettingsRead>> load_settings_file(const std::filesystem::path& path);

// One change of the stored record. A failing change writes nothing.
using SettingsChange = std::function<Result<void>(models::Settings&)>;
// A missing file fails with "Choose a Quenmarrow Library first". Writes only when
// the record changed or lacked onboardingCompleted; answers the record as stored.
Result<models::Settings> update_settings_file(const std::filesystem::path& path,
                                              const SettingsChange& change);

// A whole new record made from the previous file as it reads (missing, unreadable or read).
using SettingsReplacement =
    std::function<Result<models::Settings>(const Result<std::optional<models::SettingsRead>>& previous)>;
Result<models::Settings> replace_settings_file(const std::filesystem::path& path,
                                               const SettingsReplacement& replacement);

}  // namespace quenmarrow::service
