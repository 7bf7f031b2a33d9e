// Variable-length codes and scan tables of MPEG-1/MPEG-2 video.
#pragma once
#include <cstdint>

#include "engine/dsp/quant.h"
#include "engine/dsp/scan.h"
#include "engine/mpeg/picture_type.h"

namespace kx::engine {

struct VideoVlc {
    uint16_t code;  // right-aligned
    uint8_t len;    // 0: no code
};

// Zigzag scan: position in scan order -> index in natural (row-major) order.
// The kernels own the table; the encoder reads the same one.
inline constexpr const uint8_t (&kVideoZigzag)[64] = dsp::kScanOrder;

// macroblock_address_increment 1..33 (index 0 unused) and its escape.
extern const VideoVlc kVideoAddressIncrement[34];
inline constexpr VideoVlc kVideoAddressEscape{0x008, 11};

// coded_block_pattern 0..63 (0 only in MPEG-2).
extern const VideoVlc kVideoCbp[64];
// motion_code magnitude 0..16, without its sign bit.
extern const VideoVlc kVideoMotionCode[17];
// dct_dc_size 0..11.
extern const VideoVlc kVideoDcSizeLuma[12];
extern const VideoVlc kVideoDcSizeChroma[12];

// Macroblock type flags.
enum : int32_t {
    kMbIntra = 1,
    kMbPattern = 2,
    kMbBackward = 4,
    kMbForward = 8,
    kMbQuant = 16,
};
// macroblock_type code for picture type 1 (I), 2 (P), 3 (B) and the flags;
// len 0 when the combination has no code.
VideoVlc VideoMacroblockType(PictureType pictureType, int32_t flags);

// DCT coefficient table zero, without the sign bit: entry for (run, |level|)
// or len 0 when the pair needs an escape. run 0..31, level 1..40.
VideoVlc VideoDctCoefficient(int32_t run, int32_t level);

struct VideoDctEntry {
    uint8_t run;
    uint8_t level;
    uint16_t code;
    uint8_t len;
};
// Every entry of the table (111 pairs), for tests.
extern const VideoDctEntry kVideoDctTable[111];

inline constexpr VideoVlc kVideoDctEscape{0x01, 6};
inline constexpr VideoVlc kVideoEndOfBlock{0x2, 2};

}  // namespace kx::engine
