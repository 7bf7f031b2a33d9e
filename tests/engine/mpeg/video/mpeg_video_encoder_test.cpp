// The video encoder's picture order, headers, limits and determinism, read
// back from the bytes it hands out.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/mpeg/video/video_encoder.h"
#include "engine/mpeg/video/video_vlc_tables.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace kx::engine;

namespace {

struct Picture {
    PictureType type;
    int32_t displayIndex;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> luma;  // the current picture after coding
};

std::vector<Picture>* g_pictures = nullptr;

int32_t Collect(int32_t displayIndex) {
    MpegVideoEncoder& e = VideoEncoder();
    Picture p{e.pictureType(), displayIndex, {}, {}};
    p.bytes.assign(e.bitstreamBuffer(), e.bitstreamBuffer() + (e.bitCount() + 7) / 8);
    p.luma.assign(e.currentPlane(0), e.currentPlane(0) + e.width() * e.height());
    g_pictures->push_back(std::move(p));
    e.ResetBitWriter();
    return 0;
}

MpegVideoParams Params(int w, int h, bool mpeg2 = true) {
    MpegVideoParams p;
    p.destWidth = w;
    p.destHeight = h;
    p.mpeg2 = mpeg2 ? 1 : 0;
    p.aspectCode = mpeg2 ? 2 : 8;
    return p;
}

// A moving pattern with some texture, YV12.
std::vector<uint8_t> Frame(int w, int h, int n) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x + 2 * n) * 7 / 5 + (y * y) / 9 + ((x + n) / 8 + y / 8) % 2 * 60) & 255);
    for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i) f[i] = static_cast<uint8_t>(100 + (i + n) % 40);
    return f;
}

std::vector<Picture> Encode(const MpegVideoParams& p, int frames) {
    std::vector<Picture> out;
    g_pictures = &out;
    EXPECT_TRUE(InitVideoEncoder(&p));
    for (int n = 0; n < frames; ++n) {
        auto f = Frame(p.destWidth, p.destHeight, n);
        EncodeFrame(f.data(), Collect, false, nullptr);
    }
    FlushVideoEncoder(Collect);
    CloseVideoEncoder();
    g_pictures = nullptr;
    return out;
}

// Reads fields MSB first.
class BitReader {
public:
    BitReader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    uint32_t Get(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i, ++pos_) v = (v << 1) | ((d_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
        return v;
    }
    bool Seek(uint32_t code, size_t from = 0) {
        for (size_t i = from; i + 4 <= n_; ++i)
            if (d_[i] == 0 && d_[i + 1] == 0 && d_[i + 2] == 1 && d_[i + 3] == (code & 0xFF)) {
                pos_ = (i + 4) * 8;
                return true;
            }
        return false;
    }

private:
    const uint8_t* d_;
    size_t n_;
    size_t pos_ = 0;
};

struct PictureCoding {
    uint32_t f[4];
    uint32_t topFirst, repeatFirst, progressive;
};

PictureCoding ReadCodingExtension(const std::vector<uint8_t>& b) {
    BitReader r(b.data(), b.size());
    size_t from = 0;
    // The picture coding extension follows the picture start code.
    for (size_t i = 0; i + 4 <= b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) from = i;
    EXPECT_TRUE(r.Seek(0xB5, from));
    EXPECT_EQ(r.Get(4), 8u);
    PictureCoding c{};
    for (auto& f : c.f) f = r.Get(4);
    r.Get(4);  // dc precision, structure
    c.topFirst = r.Get(1);
    r.Get(5);
    c.repeatFirst = r.Get(1);
    r.Get(1);
    c.progressive = r.Get(1);
    return c;
}

TEST(MpegVideoEncoder, RefusesWhatItCannotCode) {
    EXPECT_TRUE(VideoEncoder().Init(Params(1024, 64)));
    EXPECT_FALSE(VideoEncoder().Init(Params(1040, 64)));
    EXPECT_TRUE(VideoEncoder().Init(Params(64, 2800)));
    EXPECT_FALSE(VideoEncoder().Init(Params(64, 2816)));
    auto p = Params(64, 64);
    p.aspectCode = 8;  // an MPEG-1 pel aspect, reserved in MPEG-2
    EXPECT_FALSE(VideoEncoder().Init(p));
    p.mpeg2 = 0;
    EXPECT_TRUE(VideoEncoder().Init(p));
    CloseVideoEncoder();
}

TEST(MpegVideoEncoder, CodesTheIbbpPatternWithOpenGops) {
    auto p = Params(64, 48);
    auto pics = Encode(p, 30);
    const char* expected =
        "I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 I2 B0 B1 P5 B3 B4 P8 B6 B7 P11 B9 B10 I2 B0 B1 P5 B3 B4 P7 B6 ";
    auto order = [](const std::vector<Picture>& pics) {
        std::string got;
        for (auto& pic : pics) got += std::string(1, " IPB"[int(pic.type)]) + std::to_string(pic.displayIndex) + " ";
        return got;
    };
    // The frames still held at the end are coded when the encode is flushed:
    // the last as a P picture, the one before it as a B.
    EXPECT_EQ(order(pics), expected);
    EXPECT_EQ(order(Encode(p, 1)), "I0 ");
    EXPECT_EQ(order(Encode(p, 2)), "I0 P1 ");
    EXPECT_EQ(order(Encode(p, 3)), "I0 P2 B1 ");
    EXPECT_EQ(order(Encode(p, 4)), "I0 P3 B1 B2 ");
    EXPECT_EQ(order(Encode(p, 12)), "I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 P11 B10 ");
    EXPECT_EQ(order(Encode(p, 13)), "I0 P3 B1 B2 P6 B4 B5 P9 B7 B8 I2 B0 B1 ");
    // The flushed P is the last frame: its reconstruction is close to it.
    auto last = Encode(p, 5);
    ASSERT_EQ(last.size(), 5u);
    const auto f4 = Frame(64, 48, 4);
    ASSERT_EQ(last[4].type, PictureType::P);
    ASSERT_EQ(last[4].displayIndex, 4);
    int64_t err = 0;
    for (size_t i = 0; i < last[4].luma.size(); ++i) err += std::abs(last[4].luma[i] - f4[i]);
    EXPECT_LT(err / static_cast<int64_t>(last[4].luma.size()), 3);
}

TEST(MpegVideoEncoder, WritesTheHeadersOfTheStandard) {
    auto p = Params(720, 576);
    p.bitRate = 9000000;
    auto pics = Encode(p, 1);
    ASSERT_EQ(pics.size(), 1u);
    const std::vector<uint8_t> seq = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x15, 0xF9, 0x23, 0x80,
                                      0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
    ASSERT_GE(pics[0].bytes.size(), seq.size());
    EXPECT_EQ(std::vector<uint8_t>(pics[0].bytes.begin(), pics[0].bytes.begin() + seq.size()), seq);
    // Slices 0x101 to 0x124 for 36 rows.
    BitReader r(pics[0].bytes.data(), pics[0].bytes.size());
    EXPECT_TRUE(r.Seek(0x01));
    EXPECT_TRUE(r.Seek(0x24));
    EXPECT_FALSE(r.Seek(0x25));

    // No target: the peak rate and buffer of the stream's level (main: 15
    // Mbit/s and 112 x 16 kbit; High-1440: 60 Mbit/s and 448; High: 80
    // Mbit/s and 597).
    p.bitRate = -1;
    struct Level {
        int w, h;
        uint32_t rate, vbv;
    };
    for (const Level& l : {Level{720, 576, 37500, 112}, Level{1024, 768, 150000, 448}, Level{1024, 1280, 200000, 597}}) {
        pics = Encode(Params(l.w, l.h), 1);
        BitReader n(pics[0].bytes.data(), pics[0].bytes.size());
        n.Seek(0xB3);
        n.Get(32);
        EXPECT_EQ(n.Get(18), l.rate) << l.h;
        n.Get(1);
        const uint32_t vbvLow = n.Get(10);
        n.Seek(0xB5);
        n.Get(4 + 8 + 1 + 2 + 2 + 2);
        EXPECT_EQ(n.Get(12), 0u) << l.h;
        n.Get(1);
        EXPECT_EQ(n.Get(8) << 10 | vbvLow, l.vbv) << l.h;
    }
}

// vbv_buffer_size: MPEG-1 without a rate target has the buffer the plain
// MPEG-1 system stream declares; with a target (VCD) the constrained 20.
TEST(MpegVideoEncoder, Mpeg1BufferSizeFollowsTheRateTarget) {
    for (int32_t rate : {-1, 1150000}) {
        auto p = Params(352, 288, false);
        p.bitRate = rate;
        auto pics = Encode(p, 1);
        ASSERT_EQ(pics.size(), 1u);
        BitReader r(pics[0].bytes.data(), pics[0].bytes.size());
        ASSERT_TRUE(r.Seek(0xB3));
        r.Get(32 + 18 + 1);
        EXPECT_EQ(r.Get(10), rate == -1 ? kMpeg1OpenVbvUnits : 20u) << rate;
        EXPECT_EQ(r.Get(1), rate == -1 ? 0u : 1u) << "constrained_parameters_flag";
    }
}

TEST(MpegVideoEncoder, GopTimeCodeAndBrokenLink) {
    auto pics = Encode(Params(64, 48), 40);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> gops;  // seconds, pictures, broken_link
    for (auto& pic : pics) {
        if (pic.type != PictureType::I) continue;
        BitReader r(pic.bytes.data(), pic.bytes.size());
        ASSERT_TRUE(r.Seek(0xB8));
        r.Get(1 + 5 + 6 + 1);
        uint32_t s = r.Get(6), n = r.Get(6);
        r.Get(1);
        gops.emplace_back(s, n, r.Get(1));
    }
    ASSERT_EQ(gops.size(), 4u);
    EXPECT_EQ(gops[0], std::make_tuple(0u, 0u, 1u));
    EXPECT_EQ(gops[1], std::make_tuple(0u, 12u, 0u));
    EXPECT_EQ(gops[2], std::make_tuple(0u, 24u, 0u));
    EXPECT_EQ(gops[3], std::make_tuple(1u, 11u, 0u));
}

TEST(MpegVideoEncoder, ANewTitleBreaksTheLinkOfItsFirstGop) {
    auto p = Params(64, 48);
    std::vector<Picture> out;
    g_pictures = &out;
    ASSERT_TRUE(InitVideoEncoder(&p));
    for (int n = 0; n < 36; ++n) {
        if (n == 20) VideoEncoder().MarkNewTitle();  // the GOP starting at frame 24
        auto f = Frame(64, 48, n);
        EncodeFrame(f.data(), Collect, false, nullptr);
    }
    std::vector<uint32_t> links;
    for (auto& pic : out) {
        if (pic.type != PictureType::I) continue;
        BitReader r(pic.bytes.data(), pic.bytes.size());
        ASSERT_TRUE(r.Seek(0xB8));
        r.Get(1 + 5 + 6 + 1 + 6 + 6 + 1);
        links.push_back(r.Get(1));
    }
    EXPECT_EQ(links, (std::vector<uint32_t>{1, 0, 1}));

    // The stream ends with the frames still held, then sequence_end_code
    // and nothing between the last slice and it.
    const size_t before = out.size();
    EndVideoSequence(Collect);
    ASSERT_EQ(out.size(), before + 2);
    const MpegVideoEncoder& e = VideoEncoder();
    std::vector<uint8_t> tail(e.bitstreamBuffer(), e.bitstreamBuffer() + (e.bitCount() + 7) / 8);
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 1, 0xB7}));
    CloseVideoEncoder();
    g_pictures = nullptr;
}

// Luma of every picture FFmpeg's decoder shows, in display order.
std::vector<std::vector<uint8_t>> DecodeLuma(const std::vector<Picture>& pics, size_t from, bool mpeg2) {
    std::vector<std::vector<uint8_t>> shown;
    const AVCodec* codec = avcodec_find_decoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return shown;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            std::vector<uint8_t> y;
            for (int r = 0; r < frame->height; ++r)
                y.insert(y.end(), frame->data[0] + r * frame->linesize[0], frame->data[0] + r * frame->linesize[0] + frame->width);
            shown.push_back(std::move(y));
        }
    };
    for (size_t i = from; i < pics.size(); ++i) {
        av_new_packet(pkt, static_cast<int>(pics[i].bytes.size()));
        std::memcpy(pkt->data, pics[i].bytes.data(), pics[i].bytes.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return shown;
}

// A GOP closed for a new file: its held B pictures predict from its I
// picture alone, so the stream cut at that I picture shows every one of
// them, exactly as the whole stream does.
TEST(MpegVideoEncoder, AClosedGopDecodesWholeWithoutTheGopBefore) {
    for (bool mpeg2 : {true, false}) {
        auto p = Params(64, 48, mpeg2);
        std::vector<Picture> out;
        g_pictures = &out;
        ASSERT_TRUE(InitVideoEncoder(&p));
        for (int n = 0; n < 40; ++n) {
            if (n == 17) VideoEncoder().CloseNextGop();  // the GOP whose I picture is frame 24
            auto f = Frame(64, 48, n);
            EncodeFrame(f.data(), Collect, false, nullptr);
        }
        CloseVideoEncoder();
        g_pictures = nullptr;
        std::vector<std::pair<uint32_t, uint32_t>> flags;  // closed_gop, broken_link
        size_t cut = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].type != PictureType::I) continue;
            BitReader r(out[i].bytes.data(), out[i].bytes.size());
            ASSERT_TRUE(r.Seek(0xB8));
            r.Get(1 + 5 + 6 + 1 + 6 + 6);
            const uint32_t closed = r.Get(1);
            flags.emplace_back(closed, r.Get(1));
            if (closed) cut = i;
        }
        ASSERT_EQ(flags, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 0}, {1, 0}, {0, 0}})) << mpeg2;
        // The frames held for B pictures end the GOP before (a P and a B
        // picture), so the closed GOP shows its I picture first: a reader that
        // starts there drops nothing.
        ASSERT_GE(cut, 2u);
        EXPECT_EQ(out[cut - 2].type, PictureType::P);
        EXPECT_EQ(out[cut - 1].type, PictureType::B);
        ASSERT_EQ(out[cut + 1].type, PictureType::P);
        ASSERT_EQ(out[cut + 2].type, PictureType::B);
        const auto whole = DecodeLuma(out, 0, mpeg2);
        const auto part = DecodeLuma(out, cut, mpeg2);
        ASSERT_EQ(whole.size(), out.size());
        ASSERT_EQ(part.size(), out.size() - cut) << "pictures of the cut stream";
        for (size_t i = 0; i < part.size(); ++i)
            EXPECT_EQ(part[i], whole[whole.size() - part.size() + i]) << "picture " << i << " mpeg2 " << mpeg2;
    }
}

TEST(MpegVideoEncoder, FCodesByPictureType) {
    auto pics = Encode(Params(64, 48), 4);
    ASSERT_EQ(pics.size(), 4u);
    auto i = ReadCodingExtension(pics[0].bytes), pp = ReadCodingExtension(pics[1].bytes),
         b = ReadCodingExtension(pics[2].bytes);
    EXPECT_EQ(std::vector<uint32_t>(i.f, i.f + 4), (std::vector<uint32_t>{15, 15, 15, 15}));
    EXPECT_EQ(std::vector<uint32_t>(pp.f, pp.f + 4), (std::vector<uint32_t>{3, 3, 15, 15}));
    EXPECT_EQ(std::vector<uint32_t>(b.f, b.f + 4), (std::vector<uint32_t>{3, 3, 3, 3}));
}

TEST(MpegVideoEncoder, PulldownFlagsKeepParityAcrossGops) {
    auto p = Params(64, 48);
    p.frameRate = 24000;
    p.frameRateCode = 4;
    p.gopLength = 15;
    auto pics = Encode(p, 40);
    static const uint32_t kFlags[4][3] = {{1, 1, 1}, {0, 0, 0}, {0, 1, 1}, {1, 0, 0}};
    int gop = -1;
    uint32_t checked = 0;
    for (auto& pic : pics) {
        if (pic.type == PictureType::I) ++gop;
        // Display number from the stream start: GOP 0 shows 10 pictures, later ones 12.
        uint32_t number = gop == 0 ? pic.displayIndex : 10 + (gop - 1) * 12 + pic.displayIndex;
        auto c = ReadCodingExtension(pic.bytes);
        EXPECT_EQ(c.topFirst, kFlags[number % 4][0]) << number;
        EXPECT_EQ(c.repeatFirst, kFlags[number % 4][1]) << number;
        EXPECT_EQ(c.progressive, kFlags[number % 4][2]) << number;
        ++checked;
    }
    EXPECT_GT(checked, 30u);
    EXPECT_EQ(VideoEncoder().gopLength(), 12);
    // The time code counts 24 pictures a second: the third GOP starts at 00:00:01 and 0.
    std::vector<std::pair<uint32_t, uint32_t>> codes;
    for (auto& pic : pics) {
        if (pic.type != PictureType::I) continue;
        BitReader g(pic.bytes.data(), pic.bytes.size());
        ASSERT_TRUE(g.Seek(0xB8));
        g.Get(1 + 5 + 6 + 1);
        uint32_t sec = g.Get(6);
        codes.emplace_back(sec, g.Get(6));
    }
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[1], std::make_pair(0u, 12u));
    EXPECT_EQ(codes[2], std::make_pair(1u, 0u));
    BitReader r(pics[0].bytes.data(), pics[0].bytes.size());
    r.Seek(0xB5);
    r.Get(4 + 8);
    EXPECT_EQ(r.Get(1), 0u);  // progressive_sequence
}

TEST(MpegVideoEncoder, InterlacedSourceIsMarkedInterlaced) {
    auto p = Params(64, 48);
    p.fieldOrder = 1;
    auto pics = Encode(p, 1);
    auto c = ReadCodingExtension(pics[0].bytes);
    EXPECT_EQ(c.topFirst, 1u);
    EXPECT_EQ(c.progressive, 0u);
    BitReader r(pics[0].bytes.data(), pics[0].bytes.size());
    r.Seek(0xB5);
    r.Get(4 + 8);
    EXPECT_EQ(r.Get(1), 0u);
}

TEST(MpegVideoEncoder, ConstrainedParametersAndLevel) {
    auto vcd = Params(352, 288, false);
    vcd.bitRate = 1152000;
    ASSERT_TRUE(VideoEncoder().Init(vcd));
    EXPECT_TRUE(VideoEncoder().ConstrainedParameters());
    auto big = Params(720, 576, false);
    big.bitRate = 1152000;
    ASSERT_TRUE(VideoEncoder().Init(big));
    EXPECT_FALSE(VideoEncoder().ConstrainedParameters());
    vcd.bitRate = -1;
    ASSERT_TRUE(VideoEncoder().Init(vcd));
    EXPECT_FALSE(VideoEncoder().ConstrainedParameters());
    ASSERT_TRUE(VideoEncoder().Init(Params(720, 576)));
    EXPECT_EQ(VideoEncoder().ProfileAndLevel(), 0x48);
    ASSERT_TRUE(VideoEncoder().Init(Params(1024, 768)));
    EXPECT_EQ(VideoEncoder().ProfileAndLevel(), 0x46);
    ASSERT_TRUE(VideoEncoder().Init(Params(1024, 1280)));
    EXPECT_EQ(VideoEncoder().ProfileAndLevel(), 0x44);
    CloseVideoEncoder();
}

TEST(MpegVideoEncoder, RepeatedFramesCopyTheLastInput) {
    auto p = Params(64, 48);
    std::vector<Picture> out;
    g_pictures = &out;
    ASSERT_TRUE(InitVideoEncoder(&p));
    for (int n = 0; n < 4; ++n) {  // I, B, B, P: the P is handed out with its reconstruction
        auto f = Frame(64, 48, n);
        EncodeFrame(f.data(), Collect, false, nullptr);
    }
    ASSERT_EQ(out.size(), 4u);
    ASSERT_EQ(out[1].type, PictureType::P);
    const std::vector<uint8_t> pRecon = out[1].luma;
    EncodeFrame(nullptr, Collect, true, nullptr);  // held as B: the P's reconstruction
    const MpegVideoEncoder& e = VideoEncoder();
    EXPECT_EQ(std::vector<uint8_t>(e.currentPlane(0), e.currentPlane(0) + 64 * 48), pRecon);
    EncodeFrame(nullptr, Collect, true, nullptr);  // the same again
    EXPECT_EQ(std::vector<uint8_t>(e.currentPlane(0), e.currentPlane(0) + 64 * 48), pRecon);
    // A repeat of a frame held as B copies that frame as it was input.
    auto f7 = Frame(64, 48, 7);
    EncodeFrame(f7.data(), Collect, false, nullptr);  // P (frame 6): coded, then its two B
    EncodeFrame(f7.data(), Collect, false, nullptr);  // held as the first B
    EncodeFrame(nullptr, Collect, true, nullptr);     // second B: the same input
    EXPECT_EQ(std::vector<uint8_t>(e.currentPlane(0), e.currentPlane(0) + 64 * 48),
              std::vector<uint8_t>(f7.begin(), f7.begin() + 64 * 48));
    CloseVideoEncoder();
    g_pictures = nullptr;
}

// Copies a frame into the encoder's planes, as a converter of the same format would.
class CopyingConverter : public VideoFrameConverter {
public:
    CopyingConverter(int32_t w, int32_t h) : ySize_(static_cast<size_t>(w) * h) {}
    void ConvertVideoInto(const uint8_t* frame, uint8_t* y, uint8_t* v, uint8_t* u) override {
        std::memcpy(y, frame, ySize_);
        std::memcpy(v, frame + ySize_, ySize_ / 4);
        std::memcpy(u, frame + ySize_ + ySize_ / 4, ySize_ / 4);
    }

private:
    size_t ySize_;
};

TEST(MpegVideoEncoder, CodesTheCallersFrameAsAConverterWouldWithoutWritingIt) {
    // Frames in one read-only mapping, refilled between calls, their last
    // byte right before an unreadable page: a write into them or a read past
    // their end stops the test. The stream and every reconstruction match
    // those of the same frames filled in through a converter, at every level.
    struct Shape {
        int w, h;
        bool mpeg2;
    };
    for (const Shape shape : {Shape{64, 48, true}, Shape{64, 48, false}, Shape{48, 32, true}})
        for (int level : {0, 2, 3, 4}) {
            ScopedCpuLevel forced(level);
            const int w = shape.w, h = shape.h;
            const auto p = Params(w, h, shape.mpeg2);
            const size_t size = static_cast<size_t>(w * h * 3 / 2), page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            const size_t readable = (size + page - 1) / page * page;
            void* m = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(m, MAP_FAILED);
            mprotect(static_cast<uint8_t*>(m) + readable, page, PROT_NONE);
            auto* frame = static_cast<uint8_t*>(m) + readable - size;
            std::vector<Picture> direct, copied;
            CopyingConverter copy(w, h);
            for (auto* out : {&direct, &copied}) {
                g_pictures = out;
                ASSERT_TRUE(InitVideoEncoder(&p));
                for (int n = 0; n < 16; ++n) {
                    // Still stretches give skipped macroblocks, motion coded ones.
                    const auto f = Frame(w, h, n < 8 ? n / 4 : n);
                    mprotect(m, readable, PROT_READ | PROT_WRITE);
                    std::memcpy(frame, f.data(), size);
                    mprotect(m, readable, PROT_READ);
                    EncodeFrame(frame, Collect, false, out == &direct ? nullptr : &copy);
                }
                FlushVideoEncoder(Collect);
                CloseVideoEncoder();
            }
            g_pictures = nullptr;
            munmap(m, readable + page);
            ASSERT_EQ(direct.size(), copied.size());
            for (size_t i = 0; i < direct.size(); ++i) {
                EXPECT_EQ(direct[i].bytes, copied[i].bytes) << w << "x" << h << " level " << level << " " << i;
                EXPECT_EQ(direct[i].luma, copied[i].luma) << w << "x" << h << " level " << level << " " << i;
            }
        }
}

TEST(MpegVideoEncoder, QualityLevelBySpeedMode) {
    auto p = Params(64, 48);
    p.quaty = 4;
    ASSERT_TRUE(VideoEncoder().Init(p));
    EXPECT_EQ(VideoEncoder().qualityLevel(), 3);  // "By quality": one finer
    p.bySpeed = 1;
    ASSERT_TRUE(VideoEncoder().Init(p));
    EXPECT_EQ(VideoEncoder().qualityLevel(), 4);
    SetQualityLevel(0);
    SetQualityLevel(32);
    EXPECT_EQ(VideoEncoder().qualityLevel(), 4);  // out of range: ignored
    SetQualityLevel(31);
    EXPECT_EQ(VideoEncoder().qualityLevel(), 31);
    CloseVideoEncoder();
}

TEST(MpegVideoEncoder, StreamsAreByteIdenticalAtEveryLevel) {
    for (int mpeg2 = 0; mpeg2 < 2; ++mpeg2) {
        auto p = Params(128, 96, mpeg2 != 0);
        p.bitRate = mpeg2 ? 1500000 : -1;
        std::vector<std::vector<Picture>> runs;
        for (int level : {0, 1, 2, 3}) {
            ScopedCpuLevel forced(level);
            runs.push_back(Encode(p, 26));
        }
        for (size_t r = 1; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), runs[0].size());
            for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_EQ(runs[r][i].bytes, runs[0][i].bytes) << r << " " << i;
        }
    }
}

// MPEG-1 levels stop at 255: hard-edged noise at the finest quantiser makes
// many macroblocks reach that limit and be coded again, coarser. The stream
// is the one this encoder has always written for it, at every level.
TEST(MpegVideoEncoder, Mpeg1LevelsAtTheLimitAreCodedAsBefore) {
    auto p = Params(96, 64, false);
    p.bitRate = -1;
    p.quaty = 2;  // quantiser 1
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> frames;
    for (int n = 0; n < 14; ++n) {
        std::vector<uint8_t> f(96 * 64 * 3 / 2);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x)
                f[static_cast<size_t>(y) * 96 + x] =
                    ((x + 3 * n) / 8 + y / 8) % 2 ? static_cast<uint8_t>(rng() & 255) : static_cast<uint8_t>(((x + n) & 4) ? 255 : 0);
        for (size_t i = 96 * 64; i < f.size(); ++i) f[i] = static_cast<uint8_t>(rng() & 255);
        frames.push_back(std::move(f));
    }
    for (int level : {0, 2, 3, 4}) {
        ScopedCpuLevel forced(level);
        std::vector<Picture> out;
        g_pictures = &out;
        ASSERT_TRUE(InitVideoEncoder(&p));
        for (auto& f : frames) EncodeFrame(f.data(), Collect, false, nullptr);
        FlushVideoEncoder(Collect);
        CloseVideoEncoder();
        g_pictures = nullptr;
        uint64_t h = 1469598103934665603ull;
        for (const auto& pic : out)
            for (uint8_t b : pic.bytes) h = (h ^ b) * 1099511628211ull;
        EXPECT_EQ(h, 13911489023428556459ull) << "level " << level;
    }
}

TEST(MpegVideoEncoder, BufferGrowsForAPictureBeyondOneMebibyte) {
    // MPEG-1 without a target: nothing limits the picture.
    auto p = Params(1024, 1024, false);
    p.quaty = 1;
    p.gopLength = 1;
    std::vector<Picture> out;
    g_pictures = &out;
    ASSERT_TRUE(InitVideoEncoder(&p));
    std::vector<uint8_t> f(1024 * 1024 * 3 / 2);
    std::mt19937 rng(5);
    for (auto& v : f) v = static_cast<uint8_t>(rng());
    EncodeFrame(f.data(), Collect, false, nullptr);
    CloseVideoEncoder();
    g_pictures = nullptr;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(out[0].bytes.size(), 1048576u);
    BitReader r(out[0].bytes.data(), out[0].bytes.size());
    EXPECT_TRUE(r.Seek(0x40));  // the last slice is there
}

TEST(MpegVideoEncoder, VlcTablesMatchTheStandard) {
    auto bits = [](VideoVlc v) {
        std::string s;
        for (int i = v.len - 1; i >= 0; --i) s += ((v.code >> i) & 1) ? '1' : '0';
        return s;
    };
    EXPECT_EQ(bits(kVideoAddressIncrement[1]), "1");
    EXPECT_EQ(bits(kVideoAddressIncrement[7]), "00010");
    EXPECT_EQ(bits(kVideoAddressIncrement[33]), "00000011000");
    EXPECT_EQ(bits(kVideoAddressEscape), "00000001000");
    EXPECT_EQ(bits(kVideoCbp[60]), "111");
    EXPECT_EQ(bits(kVideoCbp[63]), "001100");
    EXPECT_EQ(bits(kVideoCbp[39]), "000000010");
    EXPECT_EQ(bits(kVideoCbp[0]), "000000001");
    EXPECT_EQ(bits(kVideoMotionCode[0]), "1");
    EXPECT_EQ(bits(kVideoMotionCode[16]), "0000001100");
    EXPECT_EQ(bits(kVideoDcSizeLuma[0]), "100");
    EXPECT_EQ(bits(kVideoDcSizeLuma[11]), "111111111");
    EXPECT_EQ(bits(kVideoDcSizeChroma[11]), "1111111111");
    EXPECT_EQ(bits(VideoMacroblockType(PictureType::P, kMbForward)), "001");
    EXPECT_EQ(bits(VideoMacroblockType(PictureType::B, kMbForward | kMbPattern)), "0011");
    EXPECT_EQ(bits(VideoMacroblockType(PictureType::B, kMbIntra)), "00011");
    EXPECT_EQ(bits(VideoDctCoefficient(0, 1)), "11");
    EXPECT_EQ(bits(VideoDctCoefficient(0, 40)), "000000000010000");
    EXPECT_EQ(bits(VideoDctCoefficient(1, 18)), "0000000000010000");
    EXPECT_EQ(bits(VideoDctCoefficient(31, 1)), "0000000000011011");
    EXPECT_EQ(bits(VideoDctCoefficient(6, 3)), "0000000000010100");
    EXPECT_EQ(VideoDctCoefficient(32, 1).len, 0);
    EXPECT_EQ(VideoDctCoefficient(2, 6).len, 0);
    // Every code is a prefix-free member of the table.
    for (const auto& a : kVideoDctTable)
        for (const auto& b : kVideoDctTable) {
            if (&a == &b || a.len > b.len) continue;
            EXPECT_NE(b.code >> (b.len - a.len), a.code) << int(a.run) << "/" << int(a.level);
        }
}

// The bits written since the writer was last reset, as a string of 0 and 1.
std::string BitsOf(MpegVideoEncoder& e) {
    const uint32_t n = e.bitCount();
    e.writer().Flush();
    std::string bits;
    for (uint32_t i = 0; i < n; ++i) bits += ((e.bitstreamBuffer()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return bits;
}

// The bits one primitive writes.
template <typename F>
std::string Written(bool mpeg2, F write) {
    auto p = Params(64, 48, mpeg2);
    EXPECT_TRUE(VideoEncoder().Init(p));
    MpegVideoEncoder& e = VideoEncoder();
    e.ResetBitWriter();
    write(e);
    const std::string bits = BitsOf(e);
    CloseVideoEncoder();
    return bits;
}

TEST(MpegVideoEncoder, EscapesAndWrapsAsTheSyntaxWants) {
    // Address increments beyond 33 use the escape.
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutAddressIncrement(34); }), "00000001000" "1");
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutAddressIncrement(67); }), "00000001000" "00000001000" "1");
    // Vector differences wrap into -64..63 (f_code 3).
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutMotionDelta(64); }), "0000001100" "1" "11");   // -64
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutMotionDelta(-65); }), "0000001100" "0" "10");  // 63
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutMotionDelta(0); }), "1");
    // Levels outside the table: escape, run, then the level by syntax.
    EXPECT_EQ(Written(false, [](MpegVideoEncoder& e) { e.PutRunLevel(3, 200); }),
              "000001" "000011" "00000000" "11001000");
    EXPECT_EQ(Written(false, [](MpegVideoEncoder& e) { e.PutRunLevel(3, -200); }),
              "000001" "000011" "10000000" "00111000");
    EXPECT_EQ(Written(false, [](MpegVideoEncoder& e) { e.PutRunLevel(0, -100); }), "000001" "000000" "10011100");
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutRunLevel(3, -200); }), "000001" "000011" "111100111000");
    EXPECT_EQ(Written(true, [](MpegVideoEncoder& e) { e.PutRunLevel(1, -3); }), "001001011");  // table: 0010 0101 s
}

// Every run a block can have and every level around the coder's table range:
// the table's code with its sign, or the escape with the level as each
// standard writes it.
TEST(MpegVideoEncoder, EveryRunAndLevelHasItsCodeOrEscape) {
    auto bin = [](uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
        return s;
    };
    for (bool mpeg2 : {false, true}) {
        ASSERT_TRUE(VideoEncoder().Init(Params(64, 48, mpeg2)));
        MpegVideoEncoder& e = VideoEncoder();
        for (int32_t run = 0; run < 64; ++run)
            for (int32_t level = -66; level <= 66; ++level) {
                if (!level) continue;
                const VideoVlc v = VideoDctCoefficient(run, std::abs(level));
                const std::string want =
                    v.len ? bin(v.code, v.len) + (level < 0 ? "1" : "0")
                          : "000001" + bin(static_cast<uint32_t>(run), 6) +
                                bin(static_cast<uint32_t>(level) & (mpeg2 ? 0xFFFu : 0xFFu), mpeg2 ? 12 : 8);
                e.ResetBitWriter();
                e.PutRunLevel(run, level);
                const std::string got = BitsOf(e);
                ASSERT_EQ(got, want) << (mpeg2 ? "MPEG-2" : "MPEG-1") << " run " << run << " level " << level;
            }
        CloseVideoEncoder();
    }
}

// A coded block's codes whatever their count (the coder takes the first
// ones without a loop) and wherever the long escapes fall: each code as the
// syntax writes it, then the end of block.
TEST(MpegVideoEncoder, BlocksOfEveryLengthCodeEachCoefficientInScanOrder) {
    auto bin = [](uint32_t v, int n) {
        std::string s;
        for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
        return s;
    };
    auto code = [&](bool mpeg2, int32_t run, int32_t level, bool first) -> std::string {
        if (first && std::abs(level) == 1) return level < 0 ? "11" : "10";
        const VideoVlc v = VideoDctCoefficient(run, std::abs(level));
        if (v.len && std::abs(level) < 64) return bin(v.code, v.len) + (level < 0 ? "1" : "0");
        const std::string head = "000001" + bin(static_cast<uint32_t>(run), 6);
        if (mpeg2) return head + bin(static_cast<uint32_t>(level) & 0xFFFu, 12);
        if (std::abs(level) < 128) return head + bin(static_cast<uint32_t>(level) & 0xFFu, 8);
        return head + (level < 0 ? "10000000" : "00000000") + bin(static_cast<uint32_t>(level) & 0xFFu, 8);
    };
    std::mt19937 rng(7);
    // Short codes, codes near the table's edge, and escapes of every kind.
    const int32_t levels[] = {1, -1, 2, -3, 17, -40, 41, -63, 64, -100, 127, -128, 200, -255};
    for (bool mpeg2 : {false, true}) {
        ASSERT_TRUE(VideoEncoder().Init(Params(64, 48, mpeg2)));
        MpegVideoEncoder& e = VideoEncoder();
        for (int count = 1; count <= 64; ++count)
            for (int trial = 0; trial < 12; ++trial) {
                std::vector<int> scan(64);
                for (int i = 0; i < 64; ++i) scan[i] = i;
                std::shuffle(scan.begin(), scan.end(), rng);
                scan.resize(static_cast<size_t>(count));
                std::sort(scan.begin(), scan.end());
                alignas(16) int16_t block[64] = {};
                std::string want;
                int next = 0;
                for (int pos : scan) {
                    // Some blocks all long escapes: two of them fill a store.
                    const int32_t level = trial == 0 ? (pos & 1 ? -255 : 200) : levels[rng() % std::size(levels)];
                    block[kVideoZigzag[pos]] = static_cast<int16_t>(level);
                    want += code(mpeg2, pos - next, level, pos == 0);
                    next = pos + 1;
                }
                want += "10";
                e.ResetBitWriter();
                e.PutNonIntraCoefficients(block);
                const std::string got = BitsOf(e);
                ASSERT_EQ(got, want) << (mpeg2 ? "MPEG-2" : "MPEG-1") << " count " << count << " trial " << trial;
            }
        CloseVideoEncoder();
    }
}

// Test Model 5's start: whatever the rate, the first picture of each type
// begins at quantiser 4 (I, P) or 5 (B), and an exhausted budget still leaves
// every picture an eighth of a picture period's bits.
TEST(MpegVideoRateControl, StartsAsTestModelFiveAtEveryRate) {
    struct Case {
        int32_t bitRate;
        double frameRate;
        int32_t gop;
        double vbvBits;
    };
    const Case cases[] = {{1152000, 25.0, 12, 20 * 16384.0},
                          {2400000, 25.0, 12, 112 * 16384.0},
                          {9000000, 30000.0 / 1001, 15, 112 * 16384.0},
                          {6000000, 24.0, 15, 112 * 16384.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitRate);
        VideoRateControl rc;
        rc.Start(c.bitRate, c.frameRate, c.gop, c.vbvBits, false, 18);
        rc.StartGop(true);
        VideoRateControl b = rc;
        rc.StartPicture(PictureType::I, 0);
        EXPECT_EQ(rc.RowQuantiser(0, 0), 4);
        VideoRateControl p = b;
        p.StartPicture(PictureType::P, 0);
        EXPECT_EQ(p.RowQuantiser(0, 0), 4);
        b.StartPicture(PictureType::B, 0);
        EXPECT_EQ(b.RowQuantiser(0, 0), 5);

        // A first picture that spends ten GOPs' worth empties the budget.
        const double eighth = std::floor(c.bitRate / (c.frameRate * 8) + 0.5);
        const auto huge = static_cast<uint32_t>(10 * c.gop * c.bitRate / c.frameRate);
        rc.EndPicture(huge, 0);
        rc.StartPicture(PictureType::B, huge);
        EXPECT_LT(rc.remaining(), 0);
        EXPECT_EQ(rc.target(), eighth);
    }
}

TEST(MpegVideoRateControl, GopBudgetsAndRowQuantisers) {
    VideoRateControl rc;
    rc.Start(1152000, 25.0, 12, 20 * 16384.0, false, 18);
    // A GOP's budget is its share of the rate (552,960 bits) with a 4 % margin
    // under the channel; the stream's first GOP leaves out the two B pictures
    // it does not code.
    VideoRateControl first = rc;
    rc.StartGop();
    EXPECT_EQ(rc.remaining(), 530842);
    first.StartGop(true);
    EXPECT_EQ(first.remaining(), 442368);
    rc.StartPicture(PictureType::I, 0);
    for (int j = 0; j < 18; ++j) {
        int32_t q = rc.RowQuantiser(j, static_cast<uint32_t>(j * 100000));
        EXPECT_GE(q, 1);
        EXPECT_LE(q, 31);
    }
}

// The decoder buffer as kxvbvcheck follows it: bits arrive at the header's
// rate up to the buffer's size, a picture leaves whole, a repeated first
// field brings half a picture period more.
TEST(MpegVideoRateControl, BufferModelFillsAndEmptiesAsTheChecker) {
    VideoBufferModel m;
    m.Start(1150000, 20 * 16384.0, 25.0);
    EXPECT_DOUBLE_EQ(m.fullness(), 20 * 16384.0 * 0.8 + 46000);
    m.Remove(100000, m.Arriving(false));
    EXPECT_DOUBLE_EQ(m.fullness(), 20 * 16384.0 * 0.8 + 46000 - 100000 + 46000);
    m.Remove(0, m.Arriving(false));
    m.Remove(0, m.Arriving(false));
    EXPECT_DOUBLE_EQ(m.fullness(), 20 * 16384.0);  // full: no more arrives
    VideoBufferModel ntsc;
    ntsc.Start(9000000, 112 * 16384.0, 30000.0 / 1001);
    EXPECT_DOUBLE_EQ(ntsc.Arriving(true), 9000000 * 1.5 * 1001 / 30000);
}

// Macroblocks that would cost far more than a picture may spend: the squeeze
// climbs step by step, ends at the last resort, and the picture, at 2,000
// bits a macroblock until then and 128 after, never passes its end.
TEST(MpegVideoRateControl, SqueezeKeepsAPictureInsideItsLimit) {
    constexpr int32_t kColumns = 22, kRows = 18;
    for (int64_t end : {int64_t{60000}, int64_t{200000}, int64_t{2000000}}) {
        VideoPictureSqueeze s;
        s.Start(kColumns, kRows);
        s.StartPicture(1, end, 0);
        uint32_t bits = 0;
        int32_t highest = 0;
        for (int32_t r = 0; r < kRows; ++r)
            for (int32_t c = 0; c < kColumns; ++c) {
                const int32_t level = s.Before(c, r, bits);
                highest = std::max(highest, level);
                if (c == 0) bits += 48;
                bits += level == VideoPictureSqueeze::kLastResort ? 128 : level >= 3 ? 2000 / level : 2000;
            }
        s.EndPicture(bits);
        EXPECT_LE(bits, end) << end;
        if (end == 2000000) {
            EXPECT_EQ(highest, 0) << "far from the limit nothing changes";
        } else {
            EXPECT_GT(highest, 0) << end;
        }
    }
}

TEST(MpegVideoRateControl, PacingDropsAndRepeats) {
    VideoFramePacer pacer;
    pacer.Start(400000);
    int32_t count = -1;
    EXPECT_EQ(pacer.Classify(0, &count), 0);
    EXPECT_EQ(pacer.expected(), 400000);
    EXPECT_EQ(pacer.Classify(1300000, &count), 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(pacer.expected(), 1600000);
    EXPECT_EQ(pacer.Classify(1100000, &count), 1);
}

// At 29.97 fps three lost frames are three repeats: the frame after the gap
// keeps its own slot, so picture and sound stay together.
TEST(MpegVideoRateControl, PacingFillsAnNtscGapWithEveryLostSlot) {
    VideoFramePacer pacer;
    pacer.Start(10000000000LL / 29970);
    int32_t count = -1;
    auto frameTime = [](int64_t n) { return (n * 10010000 + 15) / 30; };  // n x 1001/30000 s
    for (int64_t n = 0; n < 40; ++n) ASSERT_EQ(pacer.Classify(frameTime(n), &count), 0) << n;
    EXPECT_EQ(pacer.Classify(frameTime(43), &count), 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(pacer.Classify(frameTime(44), &count), 0);
}

}  // namespace
