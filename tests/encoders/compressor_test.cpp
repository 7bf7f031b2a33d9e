// The compressor layer on its own: registry, formats, state, sequences, chooser.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "neighbours/vfw/vfw.h"

namespace {

const DWORD DIVX = KxFourccFromText("DIVX");
const DWORD HFYU = KxFourccFromText("HFYU");

// Returns w*h luma bytes followed by w*h/2 chroma bytes at 128, so 176x144 gives 25344 + 12672 =
// 38016 bytes. The luma gradient shifts with seed so consecutive frames differ.
std::vector<uint8_t> Yv12Frame(int w, int h, int seed) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + y * 2 + seed * 3) & 0xFF);
    std::memset(f.data() + static_cast<size_t>(w) * h, 128, static_cast<size_t>(w) * h / 2);
    return f;
}

bool Present(DWORD fourcc) {
    ICINFO info;
    return ICInfo(ICTYPE_VIDEO, fourcc, &info) != 0;
}

// Closes the handle on scope exit. h is 0 when ICOpen fails, so callers assert on it before use.
struct Hic {
    HIC h;
    explicit Hic(DWORD fourcc, UINT mode = ICMODE_COMPRESS) : h(ICOpen(ICTYPE_VIDEO, fourcc, mode)) {}
    ~Hic() {
        if (h) ICClose(h);
    }
};

TEST(Compressor, EnumerationAndHandles) {
    ICINFO info{};
    std::set<DWORD> seen;
    DWORD i = 0;
    // Walks compressors by index until ICInfo returns 0, requiring each FOURCC to appear once and
    // each entry to have a name.
    for (; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
        EXPECT_TRUE(seen.insert(info.fccHandler).second) << KxFourccText(info.fccHandler);
        EXPECT_NE(info.szName[0], 0);
    }
    EXPECT_GT(i, 0u);
    ASSERT_TRUE(Present(DIVX));
    EXPECT_FALSE(ICInfo(KxFourccFromText("audc"), 0, &info));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, KxFourccFromText("NONE"), ICMODE_QUERY), 0u);
    // Only compress and query modes open; decompress mode is refused even for a listed compressor.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, DIVX, ICMODE_DECOMPRESS), 0u);  // compressors only
    HIC h = ICOpen(ICTYPE_VIDEO, DIVX, ICMODE_QUERY);
    ASSERT_NE(h, 0u);
    ICINFO got{};
    // ICGetInfo returns the number of bytes it filled.
    EXPECT_EQ(ICGetInfo(h, &got, sizeof got), static_cast<LRESULT>(sizeof got));
    EXPECT_EQ(got.fccHandler, DIVX);
    EXPECT_EQ(ICClose(h), ICERR_OK);
    // A closed handle is gone for good.
    EXPECT_EQ(ICClose(h), ICERR_BADHANDLE);
    EXPECT_EQ(ICSendMessage(h, ICM_COMPRESS_QUERY, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(ICGetInfo(h, &got, sizeof got), 0);
}

TEST(Compressor, QueryAcceptsPlanarAndRgbInputOnly) {
    Hic c(DIVX, ICMODE_QUERY);
    ASSERT_NE(c.h, 0u);
    struct Case {
        const char* what;
        LONG w, h;
        WORD bits;
        DWORD compression;
        WORD planes;
        bool accepted;
    } cases[] = {
        {"YV12 probe picture", 720, 480, 12, KX_FOURCC_YV12, 1, true},
        {"I420", 176, 144, 12, KX_FOURCC_I420, 1, true},
        {"RGB 24 bottom-up", 176, 144, 24, BI_RGB, 1, true},
        {"RGB 32 top-down", 176, -144, 32, BI_RGB, 1, true},
        {"YUY2", 720, 480, 16, KxFourccFromText("YUY2"), 1, false},
        {"YV12 of odd width", 719, 480, 12, KX_FOURCC_YV12, 1, false},
        {"YV12 upside down", 720, -480, 12, KX_FOURCC_YV12, 1, false},
        {"two planes", 720, 480, 12, KX_FOURCC_YV12, 2, false},
        {"no width", 0, 480, 12, KX_FOURCC_YV12, 1, false},
        {"huge", 100000, 480, 12, KX_FOURCC_YV12, 1, false},
    };
    for (const Case& k : cases) {
        // Starts from a valid probe picture and overrides one field per case. YV12 must have an
        // even width, a positive height and one plane. RGB also accepts a negative height, meaning
        // top-down.
        BITMAPINFO bi = KxProbePicture(k.w, k.h);
        bi.bmiHeader.biBitCount = k.bits;
        bi.bmiHeader.biCompression = k.compression;
        bi.bmiHeader.biPlanes = k.planes;
        EXPECT_EQ(ICCompressQuery(c.h, &bi, nullptr) == ICERR_OK, k.accepted) << k.what;
    }
    EXPECT_EQ(ICCompressQuery(c.h, nullptr, nullptr), ICERR_BADPARAM);
}

TEST(Compressor, OutputFormatCarriesFourccAndExtradata) {
    for (DWORD fcc : {DIVX, HFYU}) {
        if (!Present(fcc)) continue;
        Hic c(fcc, ICMODE_QUERY);
        BITMAPINFO in = KxProbePicture(176, 144);
        LRESULT size = ICCompressGetFormatSize(c.h, &in);
        ASSERT_GE(size, static_cast<LRESULT>(sizeof(BITMAPINFOHEADER))) << KxFourccText(fcc);
        // Eight spare bytes filled with 0xEE detect any write beyond the size the compressor
        // reported.
        std::vector<uint8_t> buf(static_cast<size_t>(size) + 8, 0xEE);
        auto* out = reinterpret_cast<BITMAPINFO*>(buf.data());
        ASSERT_EQ(ICCompressGetFormat(c.h, &in, out), ICERR_OK);
        EXPECT_EQ(out->bmiHeader.biCompression, fcc);
        // biSize covers the whole reported format, so codec extradata lies inside it, right after
        // the 40-byte header.
        EXPECT_EQ(out->bmiHeader.biSize, static_cast<DWORD>(size));
        EXPECT_EQ(out->bmiHeader.biWidth, 176);
        EXPECT_EQ(out->bmiHeader.biHeight, 144);
        EXPECT_EQ(buf[static_cast<size_t>(size)], 0xEE);  // nothing past what it asked for
        if (fcc == HFYU) EXPECT_GT(size, 40) << "huffyuv needs its tables in the header";
        EXPECT_EQ(ICCompressQuery(c.h, &in, out), ICERR_OK);
        out->bmiHeader.biCompression = KxFourccFromText("XXXX");
        // An output format naming another FOURCC is refused.
        EXPECT_EQ(ICCompressQuery(c.h, &in, out), ICERR_BADFORMAT);
        // The worst-case frame size is at least one byte per pixel, here 176*144 = 25344.
        EXPECT_GE(ICCompressGetSize(c.h, &in, nullptr), 176 * 144);
    }
}

TEST(Compressor, DefaultsAnsweredBothWays) {
    Hic c(DIVX, ICMODE_QUERY);
    EXPECT_GT(ICGetDefaultKeyFrameRate(c.h), 1u);
    // The wrapper and the raw message return the same value.
    EXPECT_EQ(ICSendMessage(c.h, ICM_GETDEFAULTKEYFRAMERATE, 0, 0), static_cast<LRESULT>(ICGetDefaultKeyFrameRate(c.h)));
    EXPECT_EQ(ICGetDefaultQuality(c.h), 7500u);
    if (Present(KxFourccFromText("MJPG"))) {
        Hic m(KxFourccFromText("MJPG"), ICMODE_QUERY);
        EXPECT_EQ(ICGetDefaultKeyFrameRate(m.h), 1u);  // every picture stands alone
    }
    // A message number the compressor does not handle returns ICERR_UNSUPPORTED.
    EXPECT_EQ(ICSendMessage(c.h, 0x7777, 0, 0), ICERR_UNSUPPORTED);
}

TEST(Compressor, StateRoundTripsAndDamagedBlobsAreRefused) {
    Hic c(DIVX, ICMODE_QUERY);
    const LRESULT n = ICGetStateSize(c.h);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> defaults(static_cast<size_t>(n));
    ASSERT_EQ(ICGetState(c.h, defaults.data(), static_cast<DWORD>(n)), n);
    ASSERT_EQ(ICSendMessage(c.h, ICM_SETQUALITY, 9000, 0), ICERR_OK);
    std::vector<uint8_t> changed(static_cast<size_t>(n));
    ASSERT_EQ(ICGetState(c.h, changed.data(), static_cast<DWORD>(n)), n);
    EXPECT_NE(changed, defaults);

    // Into a fresh compressor: the good blob is taken, each damaged one refused whole.
    std::vector<std::pair<const char*, std::vector<uint8_t>>> damaged;
    // XOR with 0x40 flips one bit, at the first byte, two inner offsets and the last byte.
    for (size_t i : {size_t(0), size_t(9), size_t(13), static_cast<size_t>(n) - 1}) {
        auto b = changed;
        b[i] ^= 0x40;
        damaged.push_back({"a flipped byte", b});
    }
    damaged.push_back({"cut short", std::vector<uint8_t>(changed.begin(), changed.end() - 1)});
    auto longer = changed;
    longer.push_back(0);
    damaged.push_back({"too long", longer});
    for (const auto& [what, blob] : damaged) {
        Hic fresh(DIVX, ICMODE_QUERY);
        // ICSetState returns 0 for a refused blob and the byte count for an accepted one.
        EXPECT_EQ(ICSetState(fresh.h, blob.data(), static_cast<DWORD>(blob.size())), 0) << what;
        std::vector<uint8_t> now(static_cast<size_t>(n));
        ICGetState(fresh.h, now.data(), static_cast<DWORD>(n));
        // A refused blob leaves no partial change: the fresh compressor still reports its
        // defaults.
        EXPECT_EQ(now, defaults) << what;
    }
    if (Present(HFYU)) {  // another compressor's state is not this one's
        Hic other(HFYU, ICMODE_QUERY);
        EXPECT_EQ(ICSetState(other.h, changed.data(), static_cast<DWORD>(n)), 0);
    }
    Hic fresh(DIVX, ICMODE_QUERY);
    EXPECT_EQ(ICSetState(fresh.h, changed.data(), static_cast<DWORD>(n)), n);
    std::vector<uint8_t> now(static_cast<size_t>(n));
    ICGetState(fresh.h, now.data(), static_cast<DWORD>(n));
    EXPECT_EQ(now, changed);
}

// Key frames first and every lKey frames, one frame out per frame in, for every codec.
TEST(Compressor, SequenceGivesKeyFramesOnTheGrid) {
    ICINFO info;
    for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) {
        const std::string name = KxFourccText(info.fccHandler);
        COMPVARS cv{};
        cv.cbSize = sizeof cv;
        cv.dwFlags = ICMF_COMPVARS_VALID;
        cv.hic = ICOpen(ICTYPE_VIDEO, info.fccHandler, ICMODE_COMPRESS);
        cv.fccHandler = info.fccHandler;
        // lKey 4 over frames 0-8 puts key frames on the grid at 0, 4 and 8; only those frames are
        // checked, so other frames may also be key frames.
        cv.lKey = 4;
        cv.lDataRate = 300;
        cv.lQ = ICQUALITY_DEFAULT;
        BITMAPINFO in = KxProbePicture(176, 144);
        ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in)) << name;
        ASSERT_NE(cv.lpbiOut, nullptr);
        EXPECT_EQ(cv.lpbiOut->bmiHeader.biCompression, info.fccHandler);
        for (int f = 0; f < 9; ++f) {
            auto frame = Yv12Frame(176, 144, f);
            BOOL key = 0;
            LONG size = -1;
            void* data = ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size);
            ASSERT_NE(data, nullptr) << name << " frame " << f;
            EXPECT_GT(size, 0) << name;
            if (f % 4 == 0) EXPECT_TRUE(key) << name << " frame " << f;
        }
        ICSeqCompressFrameEnd(&cv);
        ICCompressorFree(&cv);
        // ICCompressorFree clears hic and lpbiOut in the record.
        EXPECT_EQ(cv.hic, 0u);
        EXPECT_EQ(cv.lpbiOut, nullptr);
    }
}

TEST(Compressor, FrameOfAnotherSizeIsRefused) {
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    cv.hic = ICOpen(ICTYPE_VIDEO, DIVX, ICMODE_COMPRESS);
    cv.lDataRate = 500;
    BITMAPINFO in = KxProbePicture(176, 144);
    ASSERT_TRUE(ICSeqCompressFrameStart(&cv, &in));
    auto frame = Yv12Frame(176, 144, 0);
    BOOL key;
    LONG size;
    ASSERT_NE(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);
    // Changing the input width after start makes the next frame fail, and restoring it makes
    // frames succeed again, so the size is checked against the started format on every frame.
    cv.lpbiIn->bmiHeader.biWidth = 352;
    EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);
    cv.lpbiIn->bmiHeader.biWidth = 176;
    EXPECT_NE(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);

    // The message path checks the same.
    BITMAPINFO outFormat{};
    ASSERT_EQ(ICCompressGetFormat(cv.hic, &in, &outFormat), ICERR_OK);
    std::vector<uint8_t> out(static_cast<size_t>(ICCompressGetSize(cv.hic, &in, &outFormat)));
    BITMAPINFO bigger = KxProbePicture(352, 288);
    DWORD flags = 0;
    // The direct ICCompress path also refuses an input larger than the format the output was
    // derived for.
    EXPECT_EQ(ICCompress(cv.hic, 0, &outFormat.bmiHeader, out.data(), &bigger.bmiHeader, frame.data(), nullptr,
                         &flags, 2, 0, 0, nullptr, nullptr),
              ICERR_BADFORMAT);
    EXPECT_EQ(ICCompress(cv.hic, ICCOMPRESS_KEYFRAME, &outFormat.bmiHeader, out.data(), &in.bmiHeader, frame.data(),
                         nullptr, &flags, 2, 0, 0, nullptr, nullptr),
              ICERR_OK);
    // ICCOMPRESS_KEYFRAME requests a key frame and is answered with AVIIF_KEYFRAME in flags.
    EXPECT_EQ(flags, AVIIF_KEYFRAME);
    EXPECT_GT(outFormat.bmiHeader.biSizeImage, 0u);
    ICSeqCompressFrameEnd(&cv);
    // After ICSeqCompressFrameEnd the record no longer compresses frames.
    EXPECT_EQ(ICSeqCompressFrame(&cv, 0, frame.data(), &key, &size), nullptr);  // ended
    ICCompressorFree(&cv);
}

TEST(Compressor, SequenceNeedsAValidRecord) {
    BITMAPINFO in = KxProbePicture(176, 144);
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    // No hic in the record, so start fails.
    EXPECT_FALSE(ICSeqCompressFrameStart(&cv, &in));  // no compressor
    cv.hic = ICOpen(ICTYPE_VIDEO, DIVX, ICMODE_COMPRESS);
    // cbSize must equal sizeof(COMPVARS); 64 is refused.
    cv.cbSize = 64;
    EXPECT_FALSE(ICSeqCompressFrameStart(&cv, &in));  // not our record's size
    cv.cbSize = sizeof cv;
    BITMAPINFO odd = KxProbePicture(175, 144);
    // An odd width of 175 fails because YV12 input needs an even width.
    EXPECT_FALSE(ICSeqCompressFrameStart(&cv, &odd));
    // A damaged state is refused and the defaults compress.
    uint8_t junk[24] = {1, 2, 3};
    cv.lpState = junk;
    cv.cbState = sizeof junk;
    // Start still succeeds with a damaged state, falling back to the defaults.
    EXPECT_TRUE(ICSeqCompressFrameStart(&cv, &in));
    // A null frame pointer yields null rather than a compressed frame.
    EXPECT_EQ(ICSeqCompressFrame(&cv, 0, nullptr, nullptr, nullptr), nullptr);
    ICCompressorFree(&cv);
    EXPECT_EQ(cv.lpState, static_cast<void*>(junk));  // the caller's own stays the caller's
}

TEST(Chooser, ResponderSeesTheOffersAndRateIsNeverZero) {
    // The refusing entry fails the probe picture, so it must never appear among the offers.
    KxAddTestCompressor({KxFourccFromText("TRFS"), "Refusing", "refuses everything", "mpeg4"},
                        [](const BITMAPINFOHEADER&) { return false; });
    KxChooserRequest seen;
    KxSetChooserResponder([&](const KxChooserRequest& r) {
        seen = r;
        KxChooserAnswer a;
        a.chosen = true;
        a.fccHandler = DIVX;
        a.dataRate = 0;
        return a;
    });
    BITMAPINFO probe = KxProbePicture();
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    ASSERT_TRUE(ICCompressorChoose(0, ICMF_CHOOSE_KEYFRAME, &probe, nullptr, &cv, nullptr));
    ASSERT_FALSE(seen.offers.empty());
    EXPECT_EQ(seen.offers[0].fccHandler, KX_FOURCC_DIB);
    EXPECT_EQ(seen.offers[0].name, "Full frames (uncompressed)");
    // The request opens on rate 1000, and an answered rate of 0 is stored as 1000 in the record.
    EXPECT_EQ(seen.dataRate, 1000);
    for (const auto& o : seen.offers) EXPECT_NE(o.fccHandler, KxFourccFromText("TRFS"));
    EXPECT_EQ(cv.fccHandler, DIVX);
    EXPECT_NE(cv.hic, 0u);
    EXPECT_EQ(cv.lDataRate, 1000);
    EXPECT_GT(cv.lKey, 0);
    ICCompressorFree(&cv);

    // An answer that was not offered is no choice.
    KxSetChooserResponder([](const KxChooserRequest&) {
        KxChooserAnswer a;
        a.chosen = true;
        a.fccHandler = KxFourccFromText("TRFS");
        return a;
    });
    COMPVARS none{};
    none.cbSize = sizeof none;
    // Choosing a FOURCC that was not among the offers counts as no choice: the call returns false
    // and no handle is opened.
    EXPECT_FALSE(ICCompressorChoose(0, 0, &probe, nullptr, &none, nullptr));
    EXPECT_EQ(none.hic, 0u);
    // Responder and test compressors are process-wide, so they are cleared before later tests run.
    KxSetChooserResponder({});
    KxClearTestCompressors();
}

TEST(Chooser, WithoutScreenOrResponderItCancelsAtOnce) {
    // With no responder installed, and no QApplication created in this binary, the chooser returns
    // false at once and leaves the record's fccHandler at 0.
    KxSetChooserResponder({});
    COMPVARS cv{};
    cv.cbSize = sizeof cv;
    BITMAPINFO probe = KxProbePicture();
    EXPECT_FALSE(ICCompressorChoose(0, ICMF_CHOOSE_KEYFRAME, &probe, nullptr, &cv, nullptr));
    EXPECT_EQ(cv.fccHandler, 0u);
}

}  // namespace
