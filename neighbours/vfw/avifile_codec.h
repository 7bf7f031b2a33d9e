// What the AVIFile functions ask of the compressor layer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avifile.h"

namespace kx::vfw {

// A compressor of this handler can be opened.
bool CompressorExists(DWORD streamType, DWORD handler);
// The format the options' codec makes of `in` (a bitmap header): the file's
// stream format for a compressed stream of `rate` / `scale` frames a second.
bool CompressedFormat(const AVICOMPRESSOPTIONS& options, DWORD rate, DWORD scale, const void* in, size_t inBytes,
                      std::vector<uint8_t>* out);

}  // namespace kx::vfw
