// kxharness --kind rm: the RealMedia job and the host's part for the writer.
#pragma once
#include <cstdint>
#include <string>

#include "kestro/records.h"
#include "tools/harness/options.h"

namespace kx::harness {

// The video mode that leaves the picture pin out: a file of sound alone.
constexpr RmVideoMode kRmNoVideo = static_cast<RmVideoMode>(4);

// The RealMedia part of the job from --audience, --video-mode, --audio-mode
// and the --clip-* texts.
void FillRealMediaJob(const Options& o, EncodeParams* p);
// The program's folder for the writer, as a host would name it: the one
// above the harness's own, where rmbe3260.so lies.
void PrepareRealMediaHost();
// The pictures a RealMedia file holds: the packets of its video stream (the
// engine repeats and drops pictures on its frame grid, so this is not the
// count handed to it). -1 when the file cannot be read.
int64_t RealMediaPictures(const std::string& path);

}  // namespace kx::harness
