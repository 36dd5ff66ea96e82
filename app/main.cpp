// The executable's entry: hands over to the shell's start-up, which never returns.
#include "platform/gtk/run.h"

int main(int argc, char** argv) { quenmarrow::platform::gtk::run(argc, argv, {}); }
