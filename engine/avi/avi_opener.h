// The encode pipeline's opener of the AVI output kind.
#pragma once
#include "kestro/I_OUTPUTWRITER.h"
#include "kestro/records.h"

namespace kx::engine {

// Fills the AVI writer's open record from the job and answers its Open.
bool OpenAviWriter(I_OUTPUTWRITER* writer, const EncodeParams& params, const char* path);

}  // namespace kx::engine
