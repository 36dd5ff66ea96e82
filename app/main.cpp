// The executable's entry: hands over to the composition root, which never
// returns, with the library service's start-up hooks.
#include "shell/library_startup.h"
#include "shell/window/run.h"

int main(int argc, char** argv) {
    const auto steps = quenmarrow::shell::library_startup_steps();
    quenmarrow::shell::window::run(argc, argv, steps);
}
