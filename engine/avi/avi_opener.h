// The encode pipeline's opener of the AVI output kind.
#pragma once
#include "kestro/I_OUTPUTWRITER.h"
#include "kestro/records.h"

namespace kx::engine {

// Fills the AVI writer's open record from the job, creates the writer into
// `writer` (kept there even when its Open fails, until the pipeline closes)
// and answers its Open.
bool OpenAviWriter(const EncodeParams& params, const char* path, I_OUTPUTWRITER** writer);

}  // namespace kx::engine
