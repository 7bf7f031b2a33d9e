// The programs make their application object first thing, so that a box
// shown while the packages load (a missing language file, a failed start)
// reaches the screen and the scripted user, not only stderr.
#pragma once
#include <cstdlib>

#include "vcl/forms.h"

namespace kx::host {

inline void StartUserInterface() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Without a screen the boxes go to stderr, as before.
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) vcl::EnsureApplication();
}

}  // namespace kx::host
