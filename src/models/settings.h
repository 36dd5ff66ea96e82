// The record of "settings.json": its indented writer (keys in a fixed order,
// maps in byte order of their keys, empty optional members left out) and its
// strict reader (repeated keys and null booleans refused; a missing
// libraryRoot refuses the file; a missing onboardingCompleted reads as true).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error/core_error.h"
#include "json/json.h"

namespace quenmarrow::models {

struct ProjectFolderAccess {
    std::string path;
    std::optional<std::string> bookmark;  // written only when present

    bool operator==(const ProjectFolderAccess&) const = default;
};
constexpr auto json_form(json::Tag<ProjectFolderAccess>) {
    return json::record("ProjectFolderAccess", json::field("path", &ProjectFolderAccess::path),
                        json::omitted("bookmark", &ProjectFolderAccess::bookmark));
}

inline constexpr std::uint64_t kDefaultAutoUpdateIntervalMinutes = 15;

struct Settings {
    std::string library_root;
    std::optional<std::string> library_bookmark;
    std::map<std::string, std::string> agent_folders;    // agent id -> folder path
    std::map<std::string, std::string> agent_bookmarks;  // agent id -> folder authorization
    bool folders_confirmed = false;
    bool onboarding_completed = true;
    std::map<std::string, ProjectFolderAccess> project_folders;  // project id -> access
    bool auto_update = true;
    std::uint64_t auto_update_interval_minutes = kDefaultAutoUpdateIntervalMinutes;

    bool operator==(const Settings&) const = default;
};
constexpr auto json_form(json::Tag<Settings>) {
    using S = Settings;
    return json::record("Settings", json::field("libraryRoot", &S::library_root),
                        json::omitted("libraryBookmark", &S::library_bookmark),
                        json::defaulted("agentFolders", &S::agent_folders),
                        json::omitted("agentBookmarks", &S::agent_bookmarks),
                        json::defaulted("foldersConfirmed", &S::folders_confirmed),
                        json::defaulted("onboardingCompleted", &S::onboarding_completed),
                        json::omitted("projectFolders", &S::project_folders),
                        json::defaulted("autoUpdate", &S::auto_update),
                        json::defaulted("autoUpdateIntervalMinutes", &S::auto_update_interval_minutes))
        .objects_only();
}

// The interval wherever it is used: 0 counts as 1, above 1440 as 1440.
std::uint64_t clamped_interval_minutes(std::uint64_t stored);

struct SettingsRead {
    Settings settings;
    // A file without the key is rewritten once by the service.
    bool onboarding_completed_present = false;
};

// Two-space indentation, one final line feed.
std::string settings_file_text(const Settings& settings);
Result<SettingsRead> read_settings_text(std::string_view text);

}  // namespace quenmarrow::models
