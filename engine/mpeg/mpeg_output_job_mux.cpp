// The job's link to the program-stream multiplexer component.
#include "engine/mpeg/mpeg_output_job_mux.h"

namespace kx::engine {

// No multiplexer in this build yet: an MPEG job cannot open.
MpegJobMuxer* CreateDefaultMpegJobMuxer() { return nullptr; }

}  // namespace kx::engine
