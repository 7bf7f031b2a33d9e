// Runs the real loader from its own folder, with Kestro's own records, and
// prints what the registry holds: the order of the priority list and the
// packages kept. Used by the loader tests. With KX_TEST_VIEWER set, a debug
// viewer is "open" and each text sent to it is printed as "debug <text>".
#include <cstdio>
#include <cstdlib>

#include "host/qxhost.h"

int main() {
    using namespace kx::host;
    SetDebugSink({[]() -> HWND { return std::getenv("KX_TEST_VIEWER") ? 1 : 0; },
                  [](HWND, const char* text, uint32_t) {
                      std::printf("debug %s\n", text);
                      return true;
                  }});
    LoadPackages();
    bool again = LoadPackages();
    std::printf("again %d\norder", again ? 1 : 0);
    for (auto* r = PriorityListHead(); r; r = r->next) std::printf(" %x", r->id);
    std::printf("\n");
    for (const auto& p : LoadedPackagePaths()) {
        auto slash = p.find_last_of('/');
        std::printf("package %s\n", p.substr(slash + 1).c_str());
    }
    UnloadPackages();
    UnloadPackages();
    std::printf("unloaded %d\n", PackagesLoaded() ? 0 : 1);
    return 0;
}
