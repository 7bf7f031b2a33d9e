// The pipeline kinds of kxharness: the whole MPEG job driven like a capture
// engine, a video thread and a sound thread feeding the encode pipeline.
#pragma once
#include <string>

namespace kx::harness {

bool IsPipelineKind(const std::string& kind);
// Parses the same command line as the rest of kxharness; answers the exit code.
int RunPipelineKind(int argc, char** argv);

}  // namespace kx::harness
