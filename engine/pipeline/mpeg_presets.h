// The MPEG presets of the encode pipeline: turn a job's MPEG settings into the
// records of the MPEG output job and write the preset picture size, sample
// rate, rounded frame rate and picture height percent back into the job's
// working copy, so that the converter delivers what the encoder expects.
#pragma once
#include <cstdint>

#include "kestro/I_MPEGOUTPUTJOB.h"
#include "kestro/records.h"

namespace kx::engine {

// Fills `video` and `mux` from `params` and changes `params` in place. False,
// before anything is created, for an MPEG kind outside 0..6 or a picture size
// the encoder cannot code (the values already changed stay changed).
bool BuildMpegPresets(EncodeParams* params, MpegVideoParams* video, MpegMuxParams* mux);

// The sizes capture cards deliver television pictures at (720 and 704 by 480
// and 576, 352 by 240 and 288, 480 by 480 and 576): 4:3 pictures whatever
// their pixel count says, when the job names no aspect of its own.
bool IsStandardCaptureSize(int32_t w, int32_t h);

// The picture height percent of the letterbox for a source of width w and
// height h (or aspect x:y when both are non-zero) under an aspect code.
int32_t PresetHeightPercent(uint32_t w, uint32_t h, uint32_t aspectX, uint32_t aspectY, int32_t aspectCode);

}  // namespace kx::engine
