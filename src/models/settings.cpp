// Text form of the settings file and its reader.
#include "models/settings.h"

#include <algorithm>

namespace quenmarrow::models {

std::uint64_t clamped_interval_minutes(std::uint64_t stored) {
    return std::clamp<std::uint64_t>(stored, 1, 1440);
}

std::string settings_file_text(const Settings& settings) { return json::write_pretty_text(settings); }

Result<SettingsRead> read_settings_text(std::string_view text) {
    json::Buffered node = QM_TRY(json::to_result(json::parse_buffered(text)));
    Settings settings = QM_TRY(json::to_result(json::read<Settings>(node)));
    bool present = node.is_object() && node.find("onboardingCompleted") != nullptr;
    return SettingsRead{std::move(settings), present};
}

}  // namespace quenmarrow::models
