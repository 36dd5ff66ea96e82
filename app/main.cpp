// The executable's entry: hands over to the composition root, which never returns.
#include "shell/window/run.h"

int main(int argc, char** argv) { quenmarrow::shell::window::run(argc, argv, {}); }
