// Enlarging scaler for YV12 pictures: linear interpolation in 15-bit fixed
// point, along the rows into a temporary picture, then down the columns.
// Every output, the last column and row included, takes the pixel at its
// position and the next one; on the last pixel (row) it takes that unchanged,
// so equal sizes copy the picture and nothing past a row or frame is read.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/picture/picture_steps.h"

namespace kx::engine {

// Per output column: the source pixels moved since the previous column, the
// resulting left pixel, and the 15-bit weight of the right neighbour.
struct BilinearRowTables {
    int32_t step = 0;
    double ratio = 0;
    std::vector<uint8_t> moves;
    std::vector<int32_t> positions;
    std::vector<uint16_t> groupOffsets;  // per group of 4 columns (+1): position of its first column
    std::vector<uint8_t> groupPatterns;  // per group of 4 columns: 4 m(c+1) + 2 m(c+2) + m(c+3)
    std::vector<uint16_t> weights;
};

struct BilinearColumnTables {
    int32_t step = 0;
    double ratio = 0;
    std::vector<uint8_t> moves;
    std::vector<int32_t> positions;
    std::vector<uint16_t> weights;
};

class BilinearScaler {
public:
    // 32768 x s / d in single precision, truncated (d >= s).
    static int32_t Step(int sourceSize, int outputSize);

    // Builds the tables and the temporary (the only allocations). Fragments
    // (the vector row and column passes) are allowed at levels 2 and 3; they
    // are dropped when the output is four or more times the source width.
    // False when the sizes are not an enlargement or memory runs out.
    bool Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    bool Init(int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool fragmentsAllowed);
    void Free();

    // Scales Y with the sizes given to Init, then U and V with every size halved.
    void Scale(const Yv12ConstPlanes& src, const Yv12Planes& dst);

    bool ready() const { return srcW_ > 0; }
    bool usesFragments() const { return fragments_; }
    const BilinearRowTables& rowTables() const { return rows_; }
    const BilinearColumnTables& columnTables() const { return cols_; }

private:
    void RowPass(const uint8_t* src, int srcPitch, int srcW, int srcH, int outW, int vectorGroups);
    void ColumnPass(uint8_t* dst, int dstPitch, int srcH, int outW, int outH);

    BilinearRowTables rows_;
    BilinearColumnTables cols_;
    std::vector<BilinearFragment> fragmentTable_;  // per group of 8 columns
    LerpRowFunction lerpRow_ = nullptr;
    int vectorGroupsY_ = 0, vectorGroupsC_ = 0;
    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
    bool fragments_ = false;
    int tempPitch_ = 0;
    std::vector<uint8_t> temp_;
};

}  // namespace kx::engine
