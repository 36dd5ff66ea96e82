/*
 * Checks for, downloads and starts updates through a short-lived updater built from the compiled
 * configuration. Checking and installing are separate calls that share no state, so an install
 * asks for the offer again and compares it with the version the caller expects. Only then does it
 * download, install and pass the restart to the caller's gate.
 */
#include "shell/updater/updater.h"

#include <fmt/format.h>

#include <cstdlib>

#include "shell/updater/release_config.h"

namespace quenmarrow::updater {

namespace {

using platform::update::CreateFailure;

Result<std::unique_ptr<platform::update::Updater>> create_updater(
    platform::update::SelfUpdateService& service) {
    // An invalid or absent configuration ends here with its own message, before the service is
    // asked for anything.
    auto config = QM_TRY(ReleaseConfig::compiled());
    auto updater = service.create(config.endpoint, config.public_key);
    if (!updater) {
        const auto& failure = updater.error();
        if (failure.kind == CreateFailure::Kind::endpoint)
            return fail("Could not configure the updater endpoint: " + failure.error);
        return fail("Could not initialize the updater: " + failure.error);
    }
    // The updater sits inside the result and has a single owner, so it must be moved out.
    return std::move(*updater);
}

}  // namespace

// Available means only that the compiled constants pass their checks; no server is contacted.
models::ReleaseStatus release_status(std::string_view current_version) {
    return {ReleaseConfig::compiled().has_value(), std::string(current_version)};
}

Result<UpdateCheckResult> check(platform::update::SelfUpdateService& service,
                                std::string_view current_version) {
    auto updater = QM_TRY(create_updater(service));
    auto offered = updater->check(current_version);
    if (!offered) return fail("Could not check for updates: " + offered.error());
    // The answer has two layers: a failed result is an error, while a successful but empty one
    // means nothing is on offer.
    if (!*offered) return UpdateCurrent{std::string(current_version)};
    const auto& update = **offered;
    std::optional<std::string> published;
    if (update.published_at) published = published_at_text(*update.published_at);
    return UpdateAvailable{std::string(current_version), update.version, update.notes, published};
}

Result<void> install(platform::update::SelfUpdateService& service, std::string_view current_version,
                     std::string_view expected_version, const RestartGate& gate) {
    auto updater = QM_TRY(create_updater(service));
    auto offered = updater->check(current_version);
    if (!offered) return fail("Could not confirm the update: " + offered.error());
    if (!*offered) return fail("The update is no longer available.");
    const auto& update = **offered;
    // The versions are compared as exact text. If the caller saw 1.4.0 and 1.4.1 is offered now,
    // nothing is downloaded and the caller has to check again.
    if (update.version != expected_version)
        return fail(fmt::format("The available update changed from {} to {}. Check again before installing.",
                                expected_version, update.version));
    // Runs before the gate, so the library coordination is not held during a download.
    if (auto installed = updater->download_and_install(update); !installed)
        return fail("Could not install the update: " + installed.error());
    // A restart that works replaces the process, so the callback has only a failure to report,
    // built from the text that restart returns.
    return gate([&]() -> Result<void> { return fail("Could not install the update: " + service.restart()); });
}

std::string published_at_text(const common::Rfc3339Parts& time) {
    // Padding to nine digits keeps the leading zeros: 5000000 ns becomes 005000000 and then 005,
    // while 0 is cut down to a single 0.
    std::string fraction = fmt::format("{:09}", time.nanoseconds);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    // The sign is taken off before the division and printed separately. An offset of -30 minutes
    // thus gives -00:30:00, where the hour alone would lose the sign.
    int offset = time.offset_minutes < 0 ? -time.offset_minutes : time.offset_minutes;
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", time.year, time.month,
                       time.day, time.hour, time.minute, time.second, fraction,
                       time.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
}

}  // namespace quenmarrow::updater
