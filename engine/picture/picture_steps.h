// Per-frame picture steps of the format converter: colour conversion to YV12,
// repacking, turning, crop blackout and softening. Each step works on planes
// given explicitly (pointers and row pitches) and allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/dsp/picture.h"

namespace kx::engine {

// The planes of one YV12 picture. Y rows are yPitch bytes apart, U and V rows cPitch.
struct Yv12Planes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int yPitch = 0;
    int cPitch = 0;
};

struct Yv12ConstPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yPitch = 0;
    int cPitch = 0;

    Yv12ConstPlanes() = default;
    Yv12ConstPlanes(const uint8_t* y_, const uint8_t* u_, const uint8_t* v_, int yp, int cp)
        : y(y_), u(u_), v(v_), yPitch(yp), cPitch(cp) {}
    Yv12ConstPlanes(const Yv12Planes& p)  // NOLINT: a writable picture reads as well
        : y(p.y), u(p.u), v(p.v), yPitch(p.yPitch), cPitch(p.cPitch) {}
};

// A frame laid out as one block: Y (pitch `pitch`), V at pitch x height,
// U at pitch x height x 5/4, chroma rows pitch/2 apart.
Yv12Planes PackedYv12(uint8_t* frame, int pitch, int height);
Yv12ConstPlanes PackedYv12(const uint8_t* frame, int pitch, int height);
// Bytes of a packed frame of width x height.
inline size_t PackedYv12Size(int width, int height) {
    return static_cast<size_t>(width) * height + 2 * (static_cast<size_t>(width / 2) * (height / 2));
}

// Which code runs: the one the processor level picks, or a forced one
// (tests and benchmarks compare them).
enum class StepPath { ByLevel, Scalar, Vector };

// The kernel table a path runs: the level's, the scalar one, or the top level's.
const PictureFunctions& PictureFunctionsForPath(StepPath path);

// The two roundings of the soften step: levels 0 and 1 use halving arithmetic,
// levels 2 and 3 the rounded byte average.
enum class SoftenArithmetic { Halving, Average };
SoftenArithmetic SoftenArithmeticForLevel(int32_t level);

// RGB24 (bytesPerPixel 3: B, G, R) or RGB32 (4: B, G, R, ignored) to YV12 of
// the same size. bottomUp takes the source's last row as the picture's top.
// Y is written for every pixel; U and V for each whole 2 x 2 block.
void ConvertRgbToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                      int height, bool bottomUp, int bytesPerPixel,
                      StepPath path = StepPath::ByLevel);

// YUY2 (Y0 U Y1 V) to YV12; chroma of each row pair comes from its upper row.
void ConvertYuy2ToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                       int height, StepPath path = StepPath::ByLevel);

// Copies width x height luma and the halves of chroma between pitches.
void RepackYv12(const Yv12ConstPlanes& src, const Yv12Planes& dst, int width, int height);

// Turns a picture upside down in place through a fixed 1,024-byte buffer
// (rows of any width are swapped piecewise).
void TurnUpsideDown(const Yv12Planes& frame, int width, int height);

// Y 0 and U/V 128 outside the columns clipLeft..clipRight-1 and rows
// clipTop..clipBottom-1 (chroma: the same halved).
void BlackOutsideCrop(const Yv12Planes& frame, int width, int height, int clipLeft, int clipTop,
                      int clipRight, int clipBottom);

// Softens in place (height rounded down to even). ByLevel picks the arithmetic
// from the level too; the overload forces both.
void Soften(const Yv12Planes& frame, int width, int height, StepPath path = StepPath::ByLevel);
void Soften(const Yv12Planes& frame, int width, int height, StepPath path,
            SoftenArithmetic arithmetic);

}  // namespace kx::engine
