// The executable's entry: hands over to the shell's start-up, which never
// returns, with the library service's start-up hooks.
#include "platform/gtk/run.h"
#include "shell/library_startup.h"

int main(int argc, char** argv) {
    const auto steps = quenmarrow::shell::library_startup_steps();
    quenmarrow::platform::gtk::run(argc, argv, steps);
}
