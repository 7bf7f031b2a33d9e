// The pipeline's Windows Media opener: the writer's open record from the job.
#pragma once
#include "kestro/I_OUTPUTWRITER.h"
#include "kestro/records.h"

namespace kx::engine {

// Fills the open record from params and opens writer on path.
bool OpenWmvWriter(I_OUTPUTWRITER* writer, const EncodeParams& params, const char* path);

}  // namespace kx::engine
