#include <unistd.h>

#include <cstdio>

#include "lib.hpp"

int main() {
    tessaryn::run();
    // Everything the application owns has been stopped and its log written:
    // leave without running the exit handlers of the ~170 shared libraries it
    // loaded, which take longer than the rest of the exit.
    std::fflush(nullptr);
    _exit(0);
}
