// The executable's entry: hands over to the shell's start-up.
#include <cstdio>

int main() {
    std::fputs("Quenmarrow: the window is not built yet.\n", stderr);
    return 0;
}
