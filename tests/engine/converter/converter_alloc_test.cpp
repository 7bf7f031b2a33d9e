// Counts heap allocations while frames and sound chunks are converted: after
// the formats are set, the converter must allocate nothing per frame, and
// nothing per chunk once a chunk of the same size has been seen.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "tests/engine/support/allocation_counter.h"
#include "engine/converter/format_converter.h"

using kx::test::g_allocations;

namespace {
using namespace kx::engine;

// Copies the given sizes, pitch, band percentage and blur flag into a zeroed format block; every
// other field stays zero.
VideoFormat Format(SourcePixelFormat pf, int sw, int sh, int stride, int dw, int dh, int adjust, int blur) {
    VideoFormat f{};
    f.sourceWidth = sw;
    f.sourceHeight = sh;
    f.pixelFormat = pf;
    f.sourceStride = stride;
    f.destWidth = dw;
    f.destHeight = dh;
    f.adjustHeight = adjust;
    f.blur = blur;
    return f;
}

TEST(ConverterAllocations, NoneWhileConvertingFrames) {
    // bytes is one source frame: pitch times height for packed YUY2 and RGB24, and luma plus two
    // quarter-size chroma planes for YV12, e.g. 720 × 576 × 3 / 2 = 622080.
    struct Case {
        const char* name;
        VideoFormat f;
        size_t bytes;
    } cases[] = {
        {"DV", Format(SourcePixelFormat::YUY2, 720, 576, 1440, 720, 576, 100, 1), 1440 * 576},
        {"webcam", Format(SourcePixelFormat::RGB24, 640, 480, 1920, 720, 576, 75, 0), 1920 * 480},
        {"VCD", Format(SourcePixelFormat::YV12, 720, 576, 720, 352, 288, 100, 0), 720 * 576 * 3 / 2},
        {"enlarge", Format(SourcePixelFormat::YV12, 352, 288, 352, 720, 576, 100, 1), 352 * 288 * 3 / 2},
    };
    auto* conv = static_cast<CFormatConverter*>(QxSharedFactory<CFormatConverter>());
    ASSERT_NE(conv, nullptr);
    std::vector<uint8_t> bitmap(40 + 64 * 3 * 16, 200);
    // The header words are size 40, width 64, height 16, then one word with planes 1 in its low
    // half and 24 bits in its high half, then compression 0; rows of 64 × 3 = 192 bytes need no
    // padding.
    uint32_t header[5] = {40, 64, 16, 1 | (24u << 16), 0};
    std::memcpy(bitmap.data(), header, sizeof header);
    // The overlay is set once for all cases, so blending it is also inside the counted loop.
    ASSERT_TRUE(conv->SetOverlay(bitmap.data(), bitmap.size()));
    for (auto& c : cases) {
        VideoFormat f = c.f;
        ASSERT_TRUE(conv->SetVideoFormat(&f)) << c.name;
        std::vector<uint8_t> src(c.bytes, 90);
        std::vector<uint8_t> y(f.destWidth * f.destHeight), u(y.size() / 4), v(y.size() / 4);
        const FramePlanes planes{y.data(), u.data(), v.data()};
        // Allocations are counted only around the conversions, after SetVideoFormat has had its
        // chance to allocate.
        long before = g_allocations.load();
        for (int i = 0; i < 5; ++i) {
            conv->ConvertVideo(src.data());
            // Both entry points run five times each, one into the internal frame and one into the
            // caller's planes.
            conv->ConvertVideoInto(src.data(), planes);
        }
        long during = g_allocations.load() - before;
        EXPECT_EQ(during, 0) << c.name;
        // Reset clears the format before the next case, while the overlay image stays set.
        conv->Reset();
    }
    conv->Release();
}

TEST(ConverterAllocations, NoneForSteadySoundChunks) {
    auto* conv = static_cast<CFormatConverter*>(QxSharedFactory<CFormatConverter>());
    ASSERT_NE(conv, nullptr);
    struct Case {
        int32_t rate, channels, bits, outRate;
    } cases[] = {{44100, 2, 16, 48000}, {48000, 6, 64, 48000}, {22050, 1, 8, 44100}, {96000, 2, 24, 48000}};
    for (const auto& c : cases) {
        AudioFormat a{};
        a.sourceSampleRate = c.rate;
        a.sourceChannels = c.channels;
        a.sourceBits = c.bits;
        a.audioSampleRate = c.outRate;
        ASSERT_TRUE(conv->SetAudioFormat(&a));
        // One second and a bit (with a partial frame), the size capture devices hand over.
        std::vector<uint8_t> chunk(static_cast<size_t>(c.rate) * c.channels * (c.bits == 64 ? 4 : c.bits / 8) + 1, 0);
        // The chunk takes bits / 8 bytes per sample, counting 64-bit samples as 4, plus one byte
        // of partial frame: 44100 × 2 × 2 + 1 = 176401 bytes for the first case.
        conv->ConvertAudio(chunk.data(), static_cast<int32_t>(chunk.size()));  // grows the buffers once
        // A second call that is still not counted; only the four calls below are measured.
        conv->ConvertAudio(chunk.data(), static_cast<int32_t>(chunk.size()));
        long before = g_allocations.load();
        for (int i = 0; i < 4; ++i) conv->ConvertAudio(chunk.data(), static_cast<int32_t>(chunk.size()));
        EXPECT_EQ(g_allocations.load() - before, 0) << c.rate << " " << c.channels << " " << c.bits;
        const uint8_t* out = nullptr;
        // Output must exist, which shows the measured calls converted the input rather than
        // skipping it.
        EXPECT_GT(conv->GetAudio(&out), 0);
        conv->Reset();
    }
    conv->Release();
}

}  // namespace
