// The bodies stay thin: the work is updater's, over the self-update service
// that setup step 2 made shared. An install restarts under the library's
// coordination when a library is configured, so no apply is cut by our exec
// (the lock file is close-on-exec).
#include "shell/updater/update_commands.h"

#include "config/app_config.h"
#include "json/json.h"
#include "service/quenmarrow_service.h"
#include "shell/isolated_test_mode.h"
#include "shell/updater/updater.h"

namespace quenmarrow::shell {

namespace {

using platform::update::SelfUpdateService;

Rejection isolated_mode_rejection() {
    return Rejection::domain_error(
        {"UPDATE_UNAVAILABLE", "Updates are unavailable in this isolated test mode.", std::nullopt, false});
}

std::string_view running_version() { return config::application_config().package.version; }

// The gate keeps its own copy of the handle and looks for the library only when it runs, which is
// after the download. A library configured in the meantime is therefore still coordinated.
updater::RestartGate coordinated_restart(const AppHandle& app) {
    return [app](const std::function<Result<void>()>& restart) -> Result<void> {
        auto library = app.state().get<service::QuenmarrowService>();
        if (!library) return restart();
        auto root = library->library_root();
        // A root that cannot be read counts like no root: the update is already installed by now,
        // so the restart goes ahead without coordination.
        if (!root || !*root) return restart();
        return library->with_coordinated_library_mutation(**root, restart);
    };
}

// The returned shared pointer keeps the service alive for the length of the command.
Result<std::shared_ptr<SelfUpdateService>> self_update_service(const AppHandle& app) {
    auto service = app.state().get<SelfUpdateService>();
    if (!service) return fail("The self-update service is not registered");
    return service;
}

}  // namespace

// Needs neither the service nor the isolated mode check, because it only validates the compiled
// constants.
CommandOutcome get_release_status(const AppHandle&) {
    return answer_record(updater::release_status(running_version()));
}

CommandOutcome check_for_update(const AppHandle& app) {
    // Tested before the service lookup, so the isolated mode gives the same rejection whether or
    // not a service was registered.
    if (isolated_test_mode()) return std::unexpected(isolated_mode_rejection());
    auto service = QM_TRY(self_update_service(app));
    return answer_record(QM_TRY(updater::check(*service, running_version())));
}

// expected_version is the version the caller agreed to install; updater::install refuses another
// one. A successful install normally ends in the restart, so the null answer is written only if
// the gate itself reports success.
CommandOutcome install_update(const AppHandle& app, std::string expected_version) {
    if (isolated_test_mode()) return std::unexpected(isolated_mode_rejection());
    auto service = QM_TRY(self_update_service(app));
    QM_TRY(updater::install(*service, running_version(), expected_version, coordinated_restart(app)));
    return JsonText::verbatim("null");
}

void register_update_commands(CommandRegistry& registry) {
    registry.add("get_release_status", &get_release_status);
    registry.add("check_for_update", &check_for_update);
    registry.add("install_update", &install_update);
}

// Goes through the same registration as the full table, so the names and bodies cannot drift
// apart.
std::vector<Command> update_commands() {
    CommandRegistry registry;
    register_update_commands(registry);
    return registry.commands();
}

}  // namespace quenmarrow::shell
