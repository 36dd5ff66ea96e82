// The self-update records answered to the page: ReleaseStatus and the check's
// result, tagged by "status" ("current" or "available"); an available
// release's notes and publication time are written as null when absent.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace quenmarrow::models {

struct ReleaseStatus {
    bool configured = false;
    std::string current_version;

    bool operator==(const ReleaseStatus&) const = default;
};
constexpr auto json_form(json::Tag<ReleaseStatus>) {
    return json::record("ReleaseStatus", json::field("configured", &ReleaseStatus::configured),
                        json::field("currentVersion", &ReleaseStatus::current_version));
}

}  // namespace quenmarrow::models

namespace quenmarrow::updater {

struct UpdateCurrent {
    std::string current_version;

    bool operator==(const UpdateCurrent&) const = default;
};
constexpr auto json_form(json::Tag<UpdateCurrent>) {
    return json::record("UpdateCurrent", json::field("currentVersion", &UpdateCurrent::current_version));
}

struct UpdateAvailable {
    std::string current_version;
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> published_at;

    bool operator==(const UpdateAvailable&) const = default;
};
constexpr auto json_form(json::Tag<UpdateAvailable>) {
    return json::record("UpdateAvailable", json::field("currentVersion", &UpdateAvailable::current_version),
                        json::field("version", &UpdateAvailable::version),
                        json::field("notes", &UpdateAvailable::notes),
                        json::field("publishedAt", &UpdateAvailable::published_at));
}

using UpdateCheckResult = std::variant<UpdateCurrent, UpdateAvailable>;
constexpr auto json_form(json::Tag<UpdateCheckResult>) {
    return json::tagged<UpdateCheckResult>("UpdateCheckResult", "status", "current", "available");
}

}  // namespace quenmarrow::updater
