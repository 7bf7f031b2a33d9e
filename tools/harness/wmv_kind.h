// The Windows Media kind of kxharness: the encode pipeline writing through
// the Windows Media runtime, fed like a capture engine.
#pragma once

namespace kx::harness {

// "encode --kind wmv ...".
bool IsWmvCommand(int argc, char** argv);
// Reads the kind's own options (--profile, --quality, --in none) and the
// common ones; answers the exit code.
int RunWmvCommand(int argc, char** argv);

}  // namespace kx::harness
