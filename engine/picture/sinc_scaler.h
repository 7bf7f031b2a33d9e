// Reducing scaler for YV12 pictures: 4 taps, 16 sub-pixel phases, sin(x)/x
// coefficients widened by the shrink factor and normalised to 4096. An
// output sample's taps are the two source samples either side of its centre.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/dsp/picture.h"
#include "engine/picture/picture_steps.h"

namespace kx::engine {

class SincScaler {
public:
    using CoefficientTable = int16_t[16][4];  // phase, tap

    // Coefficients for ratio output / source (widened only when below 1).
    static void Coefficients(double ratio, CoefficientTable& out);
    // Where output sample `output` lies in the source, in sixteenths of a
    // source pixel: sample centres map to sample centres, so the picture
    // keeps its place at any ratio.
    static int32_t SamplePosition(int output, int sourceSize, int outputSize);
    // 16.16 step of source pixels per output pixel.
    static int32_t StepOf(int sourceSize, int outputSize);

    // Builds the tables and the row ring, sized from the output width. False
    // for sizes that are empty or too large.
    bool Init(int dstWidth, int dstHeight, int srcWidth, int srcHeight);

    // Y with the full sizes, U and V with every size halved. ByLevel and Vector
    // run the multiply-add paths; Scalar the reference.
    void Scale(const Yv12ConstPlanes& src, const Yv12Planes& dst, StepPath path = StepPath::ByLevel);

    bool ready() const { return dstW_ > 0; }
    int32_t columnStep() const { return colStep_; }
    int32_t rowStep() const { return rowStep_; }
    int firstInnerColumn() const { return k0_; }
    const CoefficientTable& columnCoefficients() const { return colCoef_; }
    const CoefficientTable& rowCoefficients() const { return rowCoef_; }

private:
    // inner: outputs with all taps in the row go to the table's row kernel.
    void Plane(const PictureFunctions& k, const uint8_t* src, int srcPitch, int srcW, int srcH, uint8_t* dst,
               int dstPitch, int outW, int outH, bool inner);
    void InnerRun(int w, int n, int& inner, int& innerEnd) const;
    void FilterRow(const PictureFunctions& k, const uint8_t* s, int w, uint8_t* out, int n, int inner,
                   int innerEnd) const;

    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
    int32_t colStep_ = 0, rowStep_ = 0;
    int k0_ = 0;
    CoefficientTable colCoef_{};
    CoefficientTable rowCoef_{};
    std::vector<int32_t> colIndex_;     // per output column: source index of the first tap
    std::vector<int32_t> colPhase_;     // per output column: phase 0..15
    std::vector<int16_t> colTaps_;      // per output column: its four coefficients
    int groupStart_ = 0;                   // the first output with all taps in the row
    std::vector<SincRowGroup> groups_;     // from groupStart_ on, for the shuffling row kernel
    int ringPitch_ = 0;
    std::vector<uint8_t> ring_;         // four row-filtered rows
};

}  // namespace kx::engine
