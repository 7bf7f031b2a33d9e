// Picks and opens the file writer of a job's kind (AVI, Windows Media,
// RealMedia); the MPEG kinds have their own output job.
#pragma once
#include "kestro/I_OUTPUTWRITER.h"
#include "kestro/records.h"

namespace kx::engine {

// Creates the writer of params.encoderKind into `writer` (kept there even when
// its Open fails, for the caller to close and release) and answers its Open.
// A build with the MPEG kinds alone has no writer here.
bool OpenOutputWriter(const EncodeParams& params, const char* path, I_OUTPUTWRITER** writer);

}  // namespace kx::engine
