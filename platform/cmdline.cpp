/*
 * Keeps a copy of argv in a function-local static that CommandLine and HasSwitch read, so
 * SetCommandLine must run first or both see an empty list.
 */
#include "platform/cmdline.h"

#include <strings.h>

namespace kx::platform {
namespace {
std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}
}  // namespace

void SetCommandLine(int argc, char** argv) {
    args().assign(argv, argv + argc);
}

const std::vector<std::string>& CommandLine() { return args(); }

bool HasSwitch(const char* name) {
    const auto& a = args();
    for (size_t i = 1; i < a.size(); ++i)
        if (strcasecmp(a[i].c_str(), name) == 0) return true;
    return false;
}
}  // namespace kx::platform
