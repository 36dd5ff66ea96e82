// The settings file's reader: any text is either refused or gives settings
// whose written file reads back to the same settings, with the key
// onboardingCompleted present.
#include "fuzz_support.h"
#include "models/settings.h"

using namespace quenmarrow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = models::read_settings_text(fuzz::text_of(data, size));
    if (!read) return 0;
    const std::string file = models::settings_file_text(read->settings);
    fuzz::require(!file.empty() && file.back() == '\n', "the settings file does not end in a line feed");
    auto again = models::read_settings_text(file);
    fuzz::require(again.has_value(), "a written settings file cannot be read back");
    fuzz::require(again->settings == read->settings, "a written settings file reads back different");
    fuzz::require(again->onboarding_completed_present, "a written file lacks onboardingCompleted");
    models::clamped_interval_minutes(read->settings.auto_update_interval_minutes);
    return 0;
}
