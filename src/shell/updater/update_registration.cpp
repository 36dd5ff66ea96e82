/*
 * Copies argv into owned strings at once, so the hook does not depend on main's array when it runs
 * later. The hook then builds the service and shares it; a second registration fails instead of
 * replacing the first.
 */
#include "shell/updater/update_registration.h"

#include "platform/update/self_update_service.h"

namespace quenmarrow::shell {

Result<void> register_self_update(const AppHandle& app, std::vector<std::string> argv) {
    auto service = QM_TRY(platform::update::make_self_update_service(std::move(argv)));
    if (!app.state().manage(std::move(service))) return fail("The self-update service is already registered");
    return {};
}

std::function<Result<void>(const AppHandle&)> self_update_registration(int argc, char** argv) {
    std::vector<std::string> original(argv, argv + argc);
    return [original](const AppHandle& app) { return register_self_update(app, original); };
}

}  // namespace quenmarrow::shell
