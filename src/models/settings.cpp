// Text form of the settings file and its reader.
#include "models/settings.h"

#include <algorithm>
#include <utility>

namespace quenmarrow::models {

std::uint64_t clamped_interval_minutes(std::uint64_t stored) {
    return std::clamp<std::uint64_t>(stored, 1, 1440);
}

std::string settings_file_text(const Settings& settings) { return json::write_pretty_text(settings); }

namespace {

bool before(const json::Error& a, const json::Error& b) {
    if (!a.position() || !b.position()) return false;
    return std::pair(a.position()->line, a.position()->column) < std::pair(b.position()->line, b.position()->column);
}

}  // namespace

Result<SettingsRead> read_settings_text(std::string_view text) {
    json::Buffered node = QM_TRY(json::to_result(json::parse_buffered(text)));
    auto settings = json::read<Settings>(node);
    // Any key given twice is an error, unknown keys' included; whichever
    // fault comes first in the text is the one reported.
    if (auto repeated = json::first_repeated_key(node); repeated && (settings || before(*repeated, settings.error())))
        return std::unexpected(json::to_core_error(*repeated));
    if (!settings) return std::unexpected(json::to_core_error(settings.error()));
    bool present = node.is_object() && node.find("onboardingCompleted") != nullptr;
    return SettingsRead{std::move(*settings), present};
}

}  // namespace quenmarrow::models
