// One start's single-instance check, for the test that starts two at once:
// waits for a byte on stdin, checks, prints "first" or "second", then keeps
// its guard until stdin closes.
#include <unistd.h>

#include <cstdio>

#include "app/xeyeins.h"

int main() {
    char go = 0;
    if (read(0, &go, 1) != 1) return 2;
    kx::app::CXeyeInstance guard;
    std::puts(guard.IsFirstInstance() ? "first" : "second");
    std::fflush(stdout);
    while (read(0, &go, 1) > 0) {
    }
    return 0;
}
