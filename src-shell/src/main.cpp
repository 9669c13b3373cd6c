#include "lib.hpp"

int main() {
    tessaryn::run();
    return 0;
}
