// The overlay image: the luma of a small picture ORed into the centre of
// every converted frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/picture/picture_steps.h"

namespace kx::engine {

class OverlayImage {
public:
    // Packed 24-bit bitmap: an information header (size, width, height, planes,
    // bit count, compression, ...) followed by bottom-up rows padded to 4 bytes.
    // Frees the previous image, then takes the new one only when the header is
    // sound (at least 40 bytes, 24 bits, uncompressed, 1..4096 pixels each way)
    // and the pixels fit in `length` bytes. Null clears the image.
    bool SetOverlay(const uint8_t* bitmap, size_t length);
    void Clear();

    // ORs the image into the centre of a luma plane of width x height.
    void Apply(uint8_t* y, int pitch, int width, int height, StepPath path = StepPath::ByLevel) const;

    bool hasImage() const { return width_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& luma() const { return luma_; }

private:
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> luma_;  // width x (height + 1), rows width apart, top row first
};

}  // namespace kx::engine
