// The row layouts in which the engine hands pictures to the encode pipeline,
// and the repacking of GStreamer's padded planes into them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kestro/records.h"

namespace kx::capture {

// RGB24 (B, G, R) and RGB32 (B, G, R, x) rows run bottom-up, each padded to
// four bytes; YUY2 rows are width x 2 bytes; YV12 is one block: Y rows of
// width bytes, then V, then U, rows width / 2 bytes.
struct FrameLayout {
    SourcePixelFormat format = SourcePixelFormat::YUY2;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // bytes per row (Y rows for YV12)
    size_t bytes = 0;    // of one whole frame
};

// False for an odd or empty size (every layout needs even sizes).
bool MakeFrameLayout(SourcePixelFormat format, int32_t width, int32_t height, FrameLayout* out);

// Source planes as GStreamer maps them, top-down. For YV12 the planes are
// Y, U, V in that order (whatever the source's plane order).
struct SourcePlanes {
    const uint8_t* data[3] = {};
    int32_t stride[3] = {};
};

// Writes one frame of `layout` into `out` (layout.bytes long).
void RepackFrame(const SourcePlanes& src, const FrameLayout& layout, uint8_t* out);

}  // namespace kx::capture
