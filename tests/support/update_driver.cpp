// A stand-in for the application in the restart tests: copied into a folder of
// its own and run there, it installs the update the loopback fake offers over
// itself and restarts into it. "--probe" only says that it is the old one.
//   update_driver <ca file> <endpoint> <key file> <expected version> [crash point]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/test_cloud_environment.h"
#include "platform/sys/hooks.h"
#include "platform/update/self_update_service.h"
#include "platform/update/update_limits.h"
#include "shell/updater/updater.h"

namespace update = quenmarrow::platform::update;

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--probe") {
        std::puts("old");
        return 0;
    }
    if (argc < 5) return 2;
    std::ifstream key_file(argv[3]);
    std::stringstream key;
    key << key_file.rdbuf();
    quenmarrow::platform::http::set_test_cloud_environment(
        {std::nullopt, std::nullopt, std::string(argv[1])});
    update::set_test_update_settings(update::TestUpdateSettings{std::string(argv[2]), key.str(), {}});
    if (argc > 5) quenmarrow::platform::sys::hooks::exit_at_point(argv[5], 77);

    auto service = update::make_self_update_service(std::vector<std::string>(argv, argv + argc));
    if (!service) return 3;
    auto installed = quenmarrow::updater::install(
        **service, "0.2.0", argv[4],
        [](const std::function<quenmarrow::Result<void>()>& restart) { return restart(); });
    std::fprintf(stderr, "%s\n", installed ? "restart returned" : installed.error().message().c_str());
    return 4;
}
