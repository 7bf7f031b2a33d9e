// The pipeline kinds of kxharness: the whole MPEG job driven like a capture
// engine, a video thread and a sound thread feeding the encode pipeline.
#pragma once
#include <string>

#include "tools/harness/options.h"

namespace kx::harness {

bool IsPipelineKind(const std::string& kind);
// Runs one recording of a pipeline kind; answers the exit code.
int RunPipelineKind(const Options& options);

}  // namespace kx::harness
