// The MPEG presets: each kind's row, the standard, the aspect rule, the
// letterbox height and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_notifier.h"
#include "engine/pipeline/mpeg_presets.h"
#include "tests/engine/support/mpeg_job.h"

namespace {
using namespace kx::engine;

// Builds a job with a 720x576 source at 25000 by default. The rate is in thousandths of a frame
// per second, as the 29970-to-30000 rounding further down shows.
EncodeParams Job(MpegKind kind, int32_t w = 720, int32_t h = 576, int32_t rate = 25000) {
    return kx::test::MpegJob(kind, w, h, 3, rate);
}

// One kind's expected presets at a PAL source. bitRate is -1 for plain MPEG-1, the only kind in
// the table without a fixed rate.
struct Row {
    MpegKind kind;
    int32_t muxType, mpeg2, floor, bitRate, width, height, sampleRate, audioBitRate, aspect;
};

TEST(MpegPresets, EachKindAtPal) {
    const Row rows[] = {
        {MpegKind::MPEG1, 1, 0, 1, -1, 720, 576, 48000, 192000, 8},
        {MpegKind::MPEG2, 4, 1, 1, 9000000, 720, 576, 48000, 192000, 2},
        {MpegKind::NULLVCD, 2, 0, 1, 1150000, 352, 288, 44100, 192000, 8},
        {MpegKind::VCD, 3, 0, 0, 1150000, 352, 288, 44100, 224000, 8},
        {MpegKind::SVCD, 5, 1, 1, 2400000, 480, 576, 44100, 224000, 2},
        {MpegKind::DVD, 6, 1, 1, 9000000, 720, 576, 48000, 192000, 2},
        {MpegKind::MINIDVD, 6, 1, 1, 9000000, 720, 576, 48000, 192000, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        EncodeParams p = Job(r.kind);
        // With 4:3 declared, the 720x576 source counts as a television picture, so the MPEG-1
        // kinds get pel aspect 8 rather than square pels (code 1).
        p.kind.mpeg.aspectX = 4;  // a capture card's 4:3 picture
        p.kind.mpeg.aspectY = 3;
        MpegVideoParams v;
        MpegMuxParams m{};
        // The build fills both outputs and writes the chosen size and sample rate back into p. The
        // checks below compare both copies.
        ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
        EXPECT_EQ(m.muxType, r.muxType);
        EXPECT_EQ(v.mpeg2, r.mpeg2);
        EXPECT_EQ(v.qualityFloor, r.floor);
        EXPECT_EQ(v.bitRate, r.bitRate);
        EXPECT_EQ(v.destWidth, r.width);
        EXPECT_EQ(v.destHeight, r.height);
        EXPECT_EQ(p.video.destWidth, r.width);
        EXPECT_EQ(p.video.destHeight, r.height);
        EXPECT_EQ(m.audioSampleRate, r.sampleRate);
        EXPECT_EQ(p.audio.audioSampleRate, r.sampleRate);
        EXPECT_EQ(m.audioBitsRate, r.audioBitRate);
        EXPECT_EQ(v.aspectCode, r.aspect);
        // Every row is at 25 fps, so all kinds share the PAL frame-rate code 3 and a 12-picture
        // GOP.
        EXPECT_EQ(v.frameRateCode, 3);
        EXPECT_EQ(v.gopLength, 12);
        EXPECT_EQ(v.quaty, 3);
    }
}

// AUTO rounds the rate to whole frames per second (29970 to 30000, 23976 to 24000) and treats 0 as
// 25000. The rates shown other than 25 fps take the NTSC code 4, a 15-picture GOP and 480 lines.
// An explicit code keeps the rounded rate but sets code, GOP and height itself.
TEST(MpegPresets, StandardFromRateAndCode) {
    struct Case {
        int32_t rate;
        FrameCode code;
        int32_t rounded, frameRateCode, gop, height;
    } cases[] = {
        {0, FrameCode::AUTO, 25000, 3, 12, 576},
        {29970, FrameCode::AUTO, 30000, 4, 15, 480},
        {23976, FrameCode::AUTO, 24000, 4, 15, 480},
        {30000, FrameCode::PAL, 30000, 3, 12, 576},  // the code wins over the rate
        {25000, FrameCode::NTSC, 25000, 4, 15, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Every source here is 720x480, so a 576-line result shows that the DVD height comes from
        // the standard, not from the source.
        EncodeParams p = Job(MpegKind::DVD, 720, 480, c.rate);
        p.kind.mpeg.frameCode = c.code;
        MpegVideoParams v;
        MpegMuxParams m{};
        ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
        EXPECT_EQ(p.frameRate, c.rounded);
        EXPECT_EQ(v.frameRate, c.rounded);
        EXPECT_EQ(v.frameRateCode, c.frameRateCode);
        EXPECT_EQ(v.gopLength, c.gop);
        EXPECT_EQ(v.destHeight, c.height);
    }
}

// The kind in p is rewritten to DVD by the build. The row table shows that MINIDVD already gets
// DVD's values.
TEST(MpegPresets, MiniDvdBecomesDvdInParams) {
    EncodeParams p = Job(MpegKind::MINIDVD);
    MpegVideoParams v;
    MpegMuxParams m{};
    ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
    EXPECT_EQ(p.kind.mpeg.mpegKind, MpegKind::DVD);
}

// The non-disc kinds round the requested size down to multiples of 16 (721x577 to 720x576, 350x250
// to 336x240). A zero takes the source's side first: 0x200 on a 352x288 source becomes 352x192.
TEST(MpegPresets, OwnSizesRoundToMacroblocksAndZeroMeansSource) {
    struct Case {
        MpegKind kind;
        int32_t srcW, srcH, destW, destH, wantW, wantH;
    } cases[] = {
        {MpegKind::MPEG1, 721, 577, 721, 577, 720, 576},
        {MpegKind::MPEG2, 350, 250, 350, 250, 336, 240},
        {MpegKind::MPEG1, 640, 480, 0, 0, 640, 480},
        {MpegKind::MPEG2, 352, 288, 0, 200, 352, 192},
    };
    for (const Case& c : cases) {
        EncodeParams p = Job(c.kind, c.srcW, c.srcH);
        p.video.destWidth = c.destW;
        p.video.destHeight = c.destH;
        MpegVideoParams v;
        MpegMuxParams m{};
        ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
        EXPECT_EQ(v.destWidth, c.wantW);
        EXPECT_EQ(v.destHeight, c.wantH);
        EXPECT_EQ(p.video.destWidth, c.wantW);
    }
}

TEST(MpegPresets, RefusesKindsAndSizesTheEncoderCannotTake) {
    // Values outside the enum, below MPEG1 or past MINIDVD, are refused without touching the
    // notifier.
    for (int32_t kind : {-1, 7, 9}) {
        EncodeParams p = Job(static_cast<MpegKind>(kind));
        MpegVideoParams v;
        MpegMuxParams m{};
        EXPECT_FALSE(BuildMpegPresets(&p, &v, &m)) << kind;
    }
    // A size the encoder cannot code is named to the user, not blamed on the path.
    struct Notices : IEngineNotifier {
        std::vector<std::string> texts;
        void Notify(NoticeLevel level, const char*, const char* text) override {
            if (level == NoticeLevel::Stop) texts.emplace_back(text);
        }
    } notices;
    // Routes engine notices to the collector for the rest of this test.
    ScopedEngineNotifier scoped(&notices);
    struct Size {
        MpegKind kind;
        int32_t w, h;
        const char* named;
    } bad[] = {{MpegKind::MPEG2, 0, 0, "0 x 0"},      {MpegKind::MPEG2, 15, 480, "0 x 480"},
               {MpegKind::MPEG2, 1040, 576, "1040 x 576"}, {MpegKind::MPEG1, 1280, 720, "1280 x 720"},
               {MpegKind::MPEG2, 1920, 1080, "1920 x "}, {MpegKind::MPEG2, 720, 8, "720 x 0"}};
    for (const Size& s : bad) {
        // Cleared per case, so the count of one belongs to this size alone.
        notices.texts.clear();
        EncodeParams p = Job(s.kind, s.w, s.h);
        MpegVideoParams v;
        MpegMuxParams m{};
        EXPECT_FALSE(BuildMpegPresets(&p, &v, &m)) << s.w << "x" << s.h;
        ASSERT_EQ(notices.texts.size(), 1u) << s.w << "x" << s.h;
        EXPECT_NE(notices.texts[0].find(s.named), std::string::npos) << notices.texts[0];
        EXPECT_NE(notices.texts[0].find("1024"), std::string::npos) << notices.texts[0];
    }
    // The preset sizes of the disc kinds take any source.
    notices.texts.clear();
    // A 1920x1080 source is refused for MPEG-2 above, but DVD codes its preset size, so it passes
    // with no notice.
    EncodeParams dvd = Job(MpegKind::DVD, 1920, 1080);
    MpegVideoParams v;
    MpegMuxParams m{};
    EXPECT_TRUE(BuildMpegPresets(&dvd, &v, &m));
    EXPECT_TRUE(notices.texts.empty());
}

// The MPEG-1 kinds write a pel aspect. A square-pixel source whose shape the
// picture keeps shows as it is (code 1, no letterbox); a television picture,
// or one squeezed into another shape, takes the standard's pel aspect.
TEST(MpegPresets, SquarePixelSourcesKeepSquarePels) {
    // aspect is the expected code and height the expected adjustHeight percent.
    struct Case {
        MpegKind kind;
        int32_t w, h, ax, ay, destW, destH, rate;
        int32_t aspect, height;
    } cases[] = {
        {MpegKind::MPEG1, 640, 480, 4, 3, 640, 480, 25000, 1, 100},
        {MpegKind::MPEG1, 640, 480, 0, 0, 640, 480, 29970, 1, 100},
        {MpegKind::MPEG1, 640, 480, 4, 3, 320, 240, 25000, 1, 100},
        {MpegKind::MPEG1, 1024, 576, 16, 9, 1024, 576, 25000, 1, 100},
        {MpegKind::MPEG1, 720, 576, 4, 3, 720, 576, 25000, 8, 97},
        {MpegKind::MPEG1, 720, 480, 4, 3, 720, 480, 29970, 12, 97},
        {MpegKind::MPEG1, 640, 480, 4, 3, 352, 288, 25000, 8, 97},
        {MpegKind::VCD, 640, 480, 4, 3, 640, 480, 25000, 8, 97},
        {MpegKind::MPEG2, 640, 480, 4, 3, 640, 480, 25000, 2, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " to " + std::to_string(c.destW) + "x" + std::to_string(c.destH));
        EncodeParams p = Job(c.kind, c.w, c.h, c.rate);
        p.kind.mpeg.aspectX = c.ax;
        p.kind.mpeg.aspectY = c.ay;
        p.video.destWidth = c.destW;
        p.video.destHeight = c.destH;
        MpegVideoParams v;
        MpegMuxParams m{};
        ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
        EXPECT_EQ(v.aspectCode, c.aspect);
        EXPECT_EQ(p.video.adjustHeight, c.height);
    }
}

// The source's field order reaches the encoder in the MPEG-2 kinds only.
TEST(MpegPresets, FieldOrderReachesTheMpeg2Kinds) {
    for (MpegKind kind : {MpegKind::MPEG1, MpegKind::MPEG2, MpegKind::NULLVCD, MpegKind::VCD, MpegKind::SVCD,
                          MpegKind::DVD, MpegKind::MINIDVD}) {
        for (uint8_t order : {0, 1, 2, 7}) {
            EncodeParams p = Job(kind);
            p.fieldOrder = order;
            MpegVideoParams v;
            MpegMuxParams m{};
            ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
            // Orders 0 to 2 pass through on the MPEG-2 kinds. Order 7, or any order on an MPEG-1
            // kind, arrives as 0.
            const uint8_t want = v.mpeg2 && order <= 2 ? order : 0;
            EXPECT_EQ(v.fieldOrder, want) << static_cast<int>(kind) << " " << int(order);
        }
    }
}

TEST(MpegPresets, NoSoundMeansNoAudioStream) {
    EncodeParams p = Job(MpegKind::VCD);
    p.hasAudio = 0;
    MpegVideoParams v;
    MpegMuxParams m{};
    ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
    // Without sound, the muxer gets zero sample rate and zero audio bit rate, and so no audio
    // stream.
    EXPECT_EQ(m.audioSampleRate, 0);
    EXPECT_EQ(m.audioBitsRate, 0);
}

// Under AUTO with no declared aspect, the MPEG-2 kinds compare width*9 with height*16. For
// 1280x720 both are 11520 and the result is 16:9 (3), so only a strictly smaller width*9 gives 4:3
// (2). A declared 16:9 or RATIO_16_9 gives 3. The MPEG-1 kinds stay at 8 even when 16:9 is asked
// for.
TEST(MpegPresets, Mpeg2KindsTakeTheDvdAspectRule) {
    struct Case {
        MpegKind kind;
        int32_t w, h, ax, ay;
        AspectCode code;
        int32_t want;
    } cases[] = {
        {MpegKind::DVD, 720, 480, 0, 0, AspectCode::AUTO, 2},  // 6480 < 7680
        {MpegKind::DVD, 720, 576, 16, 9, AspectCode::AUTO, 3},
        {MpegKind::DVD, 1280, 720, 0, 0, AspectCode::AUTO, 3},
        {MpegKind::DVD, 720, 576, 0, 0, AspectCode::RATIO_16_9, 3},
        {MpegKind::SVCD, 720, 576, 16, 9, AspectCode::AUTO, 3},
        {MpegKind::MPEG2, 640, 480, 0, 0, AspectCode::AUTO, 2},
        {MpegKind::MPEG1, 960, 540, 0, 0, AspectCode::AUTO, 8},
        {MpegKind::VCD, 720, 576, 16, 9, AspectCode::RATIO_16_9, 8},
    };
    for (const Case& c : cases) {
        EncodeParams p = Job(c.kind, c.w, c.h);
        p.kind.mpeg.aspectX = c.ax;
        p.kind.mpeg.aspectY = c.ay;
        p.kind.mpeg.aspectCode = c.code;
        MpegVideoParams v;
        MpegMuxParams m{};
        ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
        EXPECT_EQ(v.aspectCode, c.want) << static_cast<int>(c.kind) << " " << c.w << "x" << c.h;
    }
}

TEST(MpegPresets, LetterboxHeight) {
    // 4:3 on a 4:3 DVD fills the picture; a 4:3 source in the MPEG-1 kind
    // (pel aspect 8) gives 17600 x 540 / 97200 = 97.
    EXPECT_EQ(PresetHeightPercent(720, 576, 4, 3, 2), 100);
    EXPECT_EQ(PresetHeightPercent(720, 576, 4, 3, 8), 97);
    // A 720x576 source with no declared aspect on a 16:9 picture would work out above 100, and is
    // held at 100.
    EXPECT_EQ(PresetHeightPercent(720, 576, 0, 0, 3), 100);  // capped
    // (16/9) / (1280/544) is about 0.756, giving 75.
    EXPECT_EQ(PresetHeightPercent(1280, 544, 0, 0, 3), 75);  // 2.35:1 on 16:9

    EncodeParams p = Job(MpegKind::MPEG1);
    p.kind.mpeg.aspectX = 4;
    p.kind.mpeg.aspectY = 3;
    MpegVideoParams v;
    MpegMuxParams m{};
    ASSERT_TRUE(BuildMpegPresets(&p, &v, &m));
    // The build stores the letterbox percent in adjustHeight when the job did not set one.
    EXPECT_EQ(p.video.adjustHeight, 97);

    EncodeParams own = Job(MpegKind::MPEG1);
    // Any nonzero adjustHeight is kept as given.
    own.video.adjustHeight = 80;  // the user's own letterbox stays
    ASSERT_TRUE(BuildMpegPresets(&own, &v, &m));
    EXPECT_EQ(own.video.adjustHeight, 80);

    // A zero-size source still builds for DVD, but no percent can be derived from it, so
    // adjustHeight stays 0.
    EncodeParams zeroWidth = Job(MpegKind::DVD, 0, 0);
    zeroWidth.video.adjustHeight = 0;
    ASSERT_TRUE(BuildMpegPresets(&zeroWidth, &v, &m));
    EXPECT_EQ(zeroWidth.video.adjustHeight, 0);
}

}  // namespace
