/*
 * Holds the per-frame YV12 steps. Each step picks a kernel table by StepPath through
 * PictureFunctionsForPath and walks the planes it is given. The converters go two source rows at a
 * time, so each pair yields one chroma row, and an odd last row goes to the scalar row routine.
 * Turning swaps rows through a stack buffer, crop blackout fills the plane margins, and softening
 * blends rows downwards through the kernels with the rounding chosen for the level.
 */
#include "engine/picture/picture_steps.h"

#include <algorithm>
#include <cstring>

#include "engine/cpu_level.h"
#include "engine/dsp/dsp_level.h"

namespace kx::engine {

Yv12Planes PackedYv12(uint8_t* frame, int pitch, int height) {
    Yv12Planes p;
    // V follows Y and U follows V: a pitch of 720 and a height of 480 put V at 345600 and U at
    // 432000.
    const size_t ySize = static_cast<size_t>(pitch) * height;
    p.y = frame;
    p.v = frame + ySize;
    p.u = frame + ySize + static_cast<size_t>(pitch / 2) * (height / 2);
    p.yPitch = pitch;
    p.cPitch = pitch / 2;
    return p;
}

Yv12ConstPlanes PackedYv12(const uint8_t* frame, int pitch, int height) {
    // Builds the same pointers from a const frame; the result only reads through them.
    return Yv12ConstPlanes(PackedYv12(const_cast<uint8_t*>(frame), pitch, height));
}

SoftenArithmetic SoftenArithmeticForLevel(int32_t level) {
    return HasIntegerSse(level) ? SoftenArithmetic::Average : SoftenArithmetic::Halving;
}

const PictureFunctions& PictureFunctionsForPath(StepPath path) {
    switch (path) {
    case StepPath::Scalar: return PictureFunctionsFor(dsp::kScalarOnly);
    case StepPath::Vector: return PictureFunctionsFor(dsp::kTopLevel);
    default: return PictureFunctionsFor(GetCpuLevel());
    }
}

namespace {

// Rows top to bottom, so that each row pairs with the one below before that
// one is softened in turn.
void SoftenAll(const PictureFunctions& k, int r, const Yv12Planes& f, int w, int h) {
    // The height rounds down to even, so 5 rows soften as 4. r selects the rounding variant of
    // each kernel.
    h &= ~1;
    if (w <= 0 || h < 2) return;
    // Row y is blended with row y + 1 while that row is still unsoftened; the last two rows take
    // their own kernel.
    for (int y = 0; y + 2 < h; ++y) k.softenBlockRow[r](f.y + y * f.yPitch, f.y + (y + 1) * f.yPitch, w);
    k.softenPenultimateRow[r](f.y + (h - 2) * f.yPitch, f.y + (h - 1) * f.yPitch, w);
    uint8_t* last = f.y + (h - 1) * f.yPitch;
    // The last row is smoothed left to right in place, each pixel averaged with its already
    // updated left neighbour: 0, 100, 100 becomes 0, 50, 75.
    for (int x = 1; x < w; ++x) last[x] = static_cast<uint8_t>((last[x - 1] + last[x]) >> 1);

    const int cw = w / 2, ch = h / 2;
    if (cw <= 0) return;
    for (uint8_t* plane : {f.u, f.v}) {
        // ch is at least 1 here because h >= 2; with a single chroma row, only the last-row kernel
        // runs.
        for (int y = 0; y + 1 < ch; ++y)
            k.softenBlockRow[r](plane + y * f.cPitch, plane + (y + 1) * f.cPitch, cw);
        k.softenLastChromaRow[r](plane + (ch - 1) * f.cPitch, cw);
    }
}

}  // namespace

void ConvertRgbToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                      int height, bool bottomUp, int bytesPerPixel, StepPath path) {
    if (width <= 0 || height <= 0 || (bytesPerPixel != 3 && bytesPerPixel != 4)) return;
    const PictureFunctions& k = PictureFunctionsForPath(path);
    const RowPairFunction pair = bytesPerPixel == 3 ? k.rgb24Pair : k.rgb32Pair;
    auto sourceRow = [&](int r) {
        // With bottomUp, picture row 0 of a 4-row image comes from source row 3.
        return src + static_cast<ptrdiff_t>(bottomUp ? height - 1 - r : r) * srcPitch;
    };
    for (int r = 0; r < height; r += 2) {
        const uint8_t* top = sourceRow(r);
        uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch;
        uint8_t* u = dst.u + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        uint8_t* v = dst.v + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        // An odd last row has no partner, so it goes to the scalar routine with no lower row, and
        // the loop ends.
        if (r + 1 >= height) {
            RgbRowsScalar(top, nullptr, y0, nullptr, u, v, 0, width, bytesPerPixel);
            break;
        }
        const uint8_t* bottom = sourceRow(r + 1);
        uint8_t* y1 = y0 + dst.yPitch;
        pair(top, bottom, y0, y1, u, v, width);
    }
}

void ConvertYuy2ToYv12(const uint8_t* src, int srcPitch, const Yv12Planes& dst, int width,
                       int height, StepPath path) {
    if (width <= 0 || height <= 0) return;
    const RowPairFunction pair = PictureFunctionsForPath(path).yuy2Pair;
    for (int r = 0; r < height; r += 2) {
        const uint8_t* top = src + static_cast<ptrdiff_t>(r) * srcPitch;
        uint8_t* y0 = dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch;
        uint8_t* u = dst.u + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        uint8_t* v = dst.v + static_cast<ptrdiff_t>(r / 2) * dst.cPitch;
        // An odd last row is handled as in the RGB conversion, with no lower row.
        if (r + 1 >= height) {
            Yuy2RowsScalar(top, nullptr, y0, nullptr, u, v, 0, width);
            break;
        }
        pair(top, top + srcPitch, y0, y0 + dst.yPitch, u, v, width);
    }
}

void RepackYv12(const Yv12ConstPlanes& src, const Yv12Planes& dst, int width, int height) {
    if (width <= 0 || height <= 0) return;
    for (int r = 0; r < height; ++r)
        std::memcpy(dst.y + static_cast<ptrdiff_t>(r) * dst.yPitch,
                    src.y + static_cast<ptrdiff_t>(r) * src.yPitch, width);
    // Chroma copies width / 2 bytes for each of height / 2 rows, so an odd last column or row has
    // no chroma of its own.
    for (int r = 0; r < height / 2; ++r) {
        std::memcpy(dst.u + static_cast<ptrdiff_t>(r) * dst.cPitch,
                    src.u + static_cast<ptrdiff_t>(r) * src.cPitch, width / 2);
        std::memcpy(dst.v + static_cast<ptrdiff_t>(r) * dst.cPitch,
                    src.v + static_cast<ptrdiff_t>(r) * src.cPitch, width / 2);
    }
}

namespace {
void SwapRows(uint8_t* a, uint8_t* b, int bytes) {
    uint8_t buffer[1024];
    // Rows longer than the buffer are swapped in pieces: 2000 bytes go as 1024, then 976.
    for (int done = 0; done < bytes; done += static_cast<int>(sizeof buffer)) {
        const int n = std::min<int>(sizeof buffer, bytes - done);
        std::memcpy(buffer, a + done, n);
        std::memcpy(a + done, b + done, n);
        std::memcpy(b + done, buffer, n);
    }
}

void TurnPlane(uint8_t* plane, int pitch, int width, int rows) {
    // Row i swaps with row rows - 1 - i; the middle row of an odd count stays where it is.
    for (int i = 0; i < rows / 2; ++i)
        SwapRows(plane + static_cast<ptrdiff_t>(i) * pitch,
                 plane + static_cast<ptrdiff_t>(rows - 1 - i) * pitch, width);
}
}  // namespace

void TurnUpsideDown(const Yv12Planes& frame, int width, int height) {
    if (width <= 0 || height <= 0) return;
    TurnPlane(frame.y, frame.yPitch, width, height);
    TurnPlane(frame.v, frame.cPitch, width / 2, height / 2);
    TurnPlane(frame.u, frame.cPitch, width / 2, height / 2);
}

namespace {
void BlackPlane(uint8_t* plane, int pitch, int w, int h, int l, int t, int r, int b, uint8_t fill) {
    // Clamping keeps 0 <= l <= r <= w and 0 <= t <= b <= h. A right edge left of the left edge
    // makes r equal to l, so every row is filled whole.
    l = std::clamp(l, 0, w);
    r = std::clamp(r, l, w);
    t = std::clamp(t, 0, h);
    b = std::clamp(b, t, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pitch;
        // Rows outside t..b-1 are filled whole; the rows inside fill 0..l-1 and r..w-1. For
        // example, w 8 with l 2 and r 6 fills columns 0, 1, 6 and 7.
        if (y < t || y >= b) {
            std::memset(row, fill, w);
        } else {
            std::memset(row, fill, l);
            std::memset(row + r, fill, w - r);
        }
    }
}
}  // namespace

void BlackOutsideCrop(const Yv12Planes& frame, int width, int height, int clipLeft, int clipTop,
                      int clipRight, int clipBottom) {
    if (width <= 0 || height <= 0) return;
    BlackPlane(frame.y, frame.yPitch, width, height, clipLeft, clipTop, clipRight, clipBottom, 0);
    for (uint8_t* plane : {frame.u, frame.v})
        BlackPlane(plane, frame.cPitch, width / 2, height / 2, clipLeft / 2, clipTop / 2,
                   clipRight / 2, clipBottom / 2, 128);
}

void Soften(const Yv12Planes& frame, int width, int height, StepPath path) {
    // The rounding follows the running level even when path forces the scalar or vector kernels.
    Soften(frame, width, height, path, SoftenArithmeticForLevel(GetCpuLevel()));
}

void Soften(const Yv12Planes& frame, int width, int height, StepPath path,
            SoftenArithmetic arithmetic) {
    SoftenAll(PictureFunctionsForPath(path),
              arithmetic == SoftenArithmetic::Average ? kSoftenAverage : kSoftenHalving, frame, width, height);
}

}  // namespace kx::engine
