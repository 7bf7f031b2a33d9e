/*
 * Holds the luma of a 24-bit bitmap and ORs it into frames. SetOverlay checks the header, converts
 * the bottom-up pixels to YV12 through ConvertRgbToYv12 and keeps only Y. Apply ORs those rows
 * into the centre of a luma plane with the row kernel of the chosen path.
 */
#include "engine/picture/overlay.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kx::engine {

namespace {
// Reads are little-endian; the top byte is widened first so that shifting it by 24 cannot overflow
// an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr int kMaxSide = 4096;
}  // namespace

void OverlayImage::Clear() {
    width_ = height_ = 0;
    luma_.clear();
    luma_.shrink_to_fit();
}

bool OverlayImage::SetOverlay(const uint8_t* bitmap, size_t length) {
    Clear();
    if (!bitmap || length < 40) return false;
    const uint32_t headerSize = U32(bitmap);
    const int32_t w = static_cast<int32_t>(U32(bitmap + 4));
    const int32_t h = static_cast<int32_t>(U32(bitmap + 8));
    const uint16_t bits = U16(bitmap + 14);
    const uint32_t compression = U32(bitmap + 16);
    // Keeping headerSize within length keeps the start of the pixels inside the buffer.
    if (headerSize < 40 || headerSize > length || bits != 24 || compression != 0) return false;
    if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) return false;
    // Rows are padded to 4 bytes: a width of 5 takes 15 bytes, stored in 16.
    const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    if (rowBytes * h > length - headerSize) return false;
    try {
        luma_.assign(static_cast<size_t>(w) * (h + 1), 0);
        std::vector<uint8_t> chroma(static_cast<size_t>(w / 2) * (h / 2) * 2 + 1);
        Yv12Planes planes;
        planes.y = luma_.data();
        planes.yPitch = w;
        planes.v = chroma.data();
        planes.u = chroma.data() + static_cast<size_t>(w / 2) * (h / 2);
        planes.cPitch = w / 2;
        ConvertRgbToYv12(bitmap + headerSize, static_cast<int>(rowBytes), planes, w, h, true, 3);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    width_ = w;
    height_ = h;
    return true;
}

void OverlayImage::Apply(uint8_t* y, int pitch, int width, int height, StepPath path) const {
    if (!hasImage() || !y || width <= 0 || height <= 0) return;
    // The image is clipped to both sizes and centred: a 100-wide image on a 720-wide plane starts
    // at column 310. An image wider than the plane gives its left w columns.
    const int w = std::min(width_, width), h = std::min(height_, height);
    const int top = (height - h) / 2, left = (width - w) / 2;
    const OrRowFunction orRow = PictureFunctionsForPath(path).orRow;
    for (int r = 0; r < h; ++r)
        orRow(y + static_cast<ptrdiff_t>(top + r) * pitch + left, luma_.data() + static_cast<size_t>(r) * width_, w);
}

}  // namespace kx::engine
