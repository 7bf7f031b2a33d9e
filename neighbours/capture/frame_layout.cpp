/*
 * Works out the stride and frame size of each output pixel layout, and copies a mapped GStreamer
 * frame into that layout row by row, since source strides may differ from the output's. Call
 * MakeFrameLayout first: RepackFrame takes the FrameLayout's width, stride and format as given and
 * writes exactly layout.bytes into the output.
 */
#include "neighbours/capture/frame_layout.h"

#include <cstring>

namespace kx::capture {

bool MakeFrameLayout(SourcePixelFormat format, int32_t width, int32_t height, FrameLayout* out) {
    // Besides even, non-empty sizes, each side is limited to 8192 pixels.
    if (!out || width <= 0 || height <= 0 || width % 2 || height % 2 || width > 8192 || height > 8192)
        return false;
    FrameLayout l;
    l.format = format;
    l.width = width;
    l.height = height;
    switch (format) {
    // Rows are rounded up to a multiple of four bytes, e.g. width 642: 1926 + 3 = 1929, masked
    // down to 1928.
    case SourcePixelFormat::RGB24: l.stride = (width * 3 + 3) & ~3; break;
    case SourcePixelFormat::RGB32: l.stride = width * 4; break;
    case SourcePixelFormat::YUY2: l.stride = width * 2; break;
    case SourcePixelFormat::YV12: l.stride = width; break;
    default: return false;
    }
    l.bytes = static_cast<size_t>(l.stride) * height;
    // YV12 adds two quarter-size chroma planes, e.g. 640 x 480: 307200 + 2 x 320 x 240 = 460800
    // bytes.
    if (format == SourcePixelFormat::YV12) l.bytes += 2 * static_cast<size_t>(width / 2) * (height / 2);
    *out = l;
    return true;
}

void RepackFrame(const SourcePlanes& src, const FrameLayout& l, uint8_t* out) {
    const int32_t h = l.height;
    switch (l.format) {
    case SourcePixelFormat::RGB24:
    case SourcePixelFormat::RGB32: {
        const size_t row = static_cast<size_t>(l.width) * (l.format == SourcePixelFormat::RGB24 ? 3 : 4);
        for (int32_t y = 0; y < h; ++y) {
            // Source row y lands at output row h - 1 - y, and the bytes past the pixel data up to
            // the stride are zeroed.
            uint8_t* d = out + static_cast<size_t>(h - 1 - y) * l.stride;  // bottom-up
            std::memcpy(d, src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0], row);
            std::memset(d + row, 0, l.stride - row);
        }
        break;
    }
    case SourcePixelFormat::YUY2:
        // YUY2 rows have no padding, so each row copies exactly stride bytes.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(out + static_cast<size_t>(y) * l.stride,
                        src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0], l.stride);
        break;
    case SourcePixelFormat::YV12: {
        const int32_t cw = l.width / 2, ch = h / 2;
        // The output puts V straight after Y and U after V, while the source gives U as plane 1
        // and V as plane 2.
        uint8_t* v = out + static_cast<size_t>(l.width) * h;
        uint8_t* u = v + static_cast<size_t>(cw) * ch;
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(out + static_cast<size_t>(y) * l.width,
                        src.data[0] + static_cast<ptrdiff_t>(y) * src.stride[0], l.width);
        for (int32_t y = 0; y < ch; ++y) {
            std::memcpy(u + static_cast<size_t>(y) * cw, src.data[1] + static_cast<ptrdiff_t>(y) * src.stride[1], cw);
            std::memcpy(v + static_cast<size_t>(y) * cw, src.data[2] + static_cast<ptrdiff_t>(y) * src.stride[2], cw);
        }
        break;
    }
    }
}

}  // namespace kx::capture
