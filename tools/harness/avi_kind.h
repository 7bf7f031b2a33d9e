// kxharness --kind avi: the encode pipeline with the AVI writer.
//   --codec FOURCC (DIVX)  --bitrate KB/s (1000)  --in none: sound alone
// Sound is MP2 at 224 kbit/s. pictures_out counts the frames in the file(s),
// repeats included, as their headers state them.
#pragma once
#include "tools/harness/options.h"

namespace kx::harness {

int RunAviKind(const Options& options);

}  // namespace kx::harness
