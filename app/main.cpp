// The executable's entry: hands over to the composition root, which never
// returns, with the library service's start-up hooks.
#include "shell/library_startup.h"
#include "shell/updater/update_registration.h"
#include "shell/window/run.h"

int main(int argc, char** argv) {
    auto steps = quenmarrow::shell::library_startup_steps();
    // Before the toolkit takes its own options out of argv.
    steps.register_updater = quenmarrow::shell::self_update_registration(argc, argv);
    quenmarrow::shell::window::run(argc, argv, steps);
}
