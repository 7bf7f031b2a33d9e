// The host's command line, kept for the packages (the agent's "-mgr").
#pragma once
#include <string>
#include <vector>

namespace kx::platform {
void SetCommandLine(int argc, char** argv);
const std::vector<std::string>& CommandLine();
// True when an argument after the program name equals the switch (letter case ignored).
bool HasSwitch(const char* name);
}  // namespace kx::platform
