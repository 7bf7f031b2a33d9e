// Our runtime's writer fed by hand, its files read back by ffprobe: how it
// places samples whose times come early, go back or leave gaps.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "neighbours/wmvcore/wmvcore.h"
#include "testutil.h"

namespace {

using namespace wm;
using kx::test::FindProgram;

constexpr Guid kLan256{0xBBC75500, 0x33D2, 0x4466, {0xB8, 0x6B, 0x12, 0x2B, 0x20, 0x1C, 0xC9, 0xAE}};  // 320x240, 25 fps

// Packet times of one stream.
std::vector<double> Times(const std::string& file, const char* select) {
    auto r = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", select, "-show_entries",
                                   "packet=pts_time", "-of", "csv=p=0", file});
    std::vector<double> t;
    std::istringstream in(r.out);
    for (double v; in >> v;) t.push_back(v);
    return t;
}

// Each decoded sound frame as heard: its time and its loudness (RMS, dB).
std::vector<std::pair<double, double>> Heard(const std::string& file) {
    auto r = kx::test::RunProcess({FindProgram("ffmpeg"), "-v", "error", "-copyts", "-i", file, "-map", "0:a:0", "-af",
                                   "astats=metadata=1:reset=1,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:"
                                   "file=-",
                                   "-f", "null", "-"});
    std::vector<std::pair<double, double>> heard;
    std::istringstream in(r.out);
    double time = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("pts_time:"), level = line.find("RMS_level=");
        if (at != std::string::npos) time = std::atof(line.c_str() + at + 9);
        if (level != std::string::npos) heard.emplace_back(time, std::atof(line.c_str() + level + 10));
    }
    return heard;
}

class RuntimeFile : public ::testing::Test {
protected:
    void SetUp() override {
        WMProfileManager* manager = nullptr;
        ASSERT_TRUE(Succeeded(WMCreateProfileManager(&manager)));
        WMProfile* profile = nullptr;
        ASSERT_TRUE(Succeeded(manager->LoadProfileByID(kLan256, &profile)));
        manager->Release();
        ASSERT_TRUE(Succeeded(WMCreateWriter(nullptr, &writer_)));
        ASSERT_TRUE(Succeeded(writer_->SetProfile(profile)));
        profile->Release();
        const std::u16string name(file_.begin(), file_.end());
        ASSERT_TRUE(Succeeded(writer_->SetOutputFilename(name.c_str())));
        // Input 0 is sound (44.1 kHz stereo PCM as the profile made it), 1 the pictures at 320x240.
        ASSERT_TRUE(Succeeded(writer_->BeginWriting()));
    }
    void TearDown() override {
        if (writer_) writer_->Release();
    }
    void Write(uint32_t input, uint32_t bytes, int64_t time, bool tone = false) {
        NSSBuffer* s = nullptr;
        ASSERT_TRUE(Succeeded(writer_->AllocateSample(bytes, &s)));
        uint8_t* p = nullptr;
        s->GetBuffer(&p);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(input ? 128 : 0);
        // A 1 kHz tone, 16-bit stereo, the same in both channels.
        for (uint32_t i = 0; tone && i + 4 <= bytes; i += 4) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (i / 4) / 44100.0));
            std::memcpy(p + i, &v, 2);
            std::memcpy(p + i + 2, &v, 2);
        }
        s->SetLength(bytes);
        EXPECT_TRUE(Succeeded(writer_->WriteSample(input, static_cast<uint64_t>(time), 0, s)));
        s->Release();
    }
    void Picture(int64_t ms) { Write(1, 320 * 240 * 3 / 2, ms * 10000); }
    void Sound(int64_t ms, int64_t lengthMs, bool tone = false) {
        Write(0, static_cast<uint32_t>(44100 * lengthMs / 1000 * 4), ms * 10000, tone);
    }

    kx::test::TempDir tmp_;
    std::string file_ = tmp_ / "t.wmv";
    WMWriter* writer_ = nullptr;
};

TEST_F(RuntimeFile, PicturesGoingBackOrSharingASlotAreLeftOut) {
    for (int64_t ms : {1000, 1040, 1080, 1070, 1120, 1125, 1160}) Picture(ms);
    Sound(1000, 200);
    ASSERT_TRUE(Succeeded(writer_->EndWriting()));
    const std::vector<double> v = Times(file_, "v:0");
    ASSERT_EQ(v.size(), 5u);  // 1070 goes back (to just past 1080), 1125 shares 1120's slot
    EXPECT_NEAR(v.back() - v.front(), 0.16, 0.002);
}

TEST_F(RuntimeFile, SoundBeforeTheOriginIsDroppedAndLostSoundIsFilled) {
    // Pictures alone for over half a second settle the origin at the first.
    for (int n = 0; n < 15; ++n) Picture(1000 + 40 * n);
    Sound(900, 300, true);   // its first 100 ms lie before the origin
    Sound(1400, 100, true);  // 200 ms lost before it
    ASSERT_TRUE(Succeeded(writer_->EndWriting()));
    const std::vector<double> v = Times(file_, "v:0");
    ASSERT_EQ(v.size(), 15u);
    // What is heard: the tone from the first picture on, the 200 ms lost
    // as silence, then the last 100 ms (in whole frames).
    const auto heard = Heard(file_);
    ASSERT_GE(heard.size(), 3u);
    const double frame = heard[1].first - heard[0].first;
    auto loud = [](const std::pair<double, double>& f) { return f.second > -40; };
    const auto first = std::find_if(heard.begin(), heard.end(), loud);
    ASSERT_NE(first, heard.end());
    EXPECT_NEAR(first->first, v[0], 0.002) << "the first sound heard begins with the first picture";
    int quiet = 0;
    for (const auto& f : heard) {
        if (f.first < v[0] + 0.2 || f.first + frame > v[0] + 0.4) continue;
        EXPECT_FALSE(loud(f)) << f.first << ": the lost sound is silence";
        ++quiet;
    }
    EXPECT_GE(quiet, 2);
    const auto last = std::find_if(heard.rbegin(), heard.rend(), loud);
    EXPECT_NEAR(last->first + frame - v[0], 0.5, frame + 0.002);
}

// Sound and pictures come from two threads: whichever writes after the file
// failed hears the same failure and its reason, so it can tell the user why.
TEST_F(RuntimeFile, EverySampleAfterAFailedWriteHearsTheReason) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 150000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t seed = 1;
    HRESULT first = S_OK;
    int firstErrno = 0;
    auto put = [&](uint32_t input, uint32_t bytes, int64_t time) {
        NSSBuffer* s = nullptr;
        EXPECT_TRUE(Succeeded(writer_->AllocateSample(bytes, &s)));
        uint8_t* p = nullptr;
        s->GetBuffer(&p);
        for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
        s->SetLength(bytes);
        errno = 0;
        const HRESULT r = writer_->WriteSample(input, static_cast<uint64_t>(time), 0, s);
        const int why = errno;
        s->Release();
        return std::pair{r, why};
    };
    for (int n = 0; n < 400 && Succeeded(first); ++n) {
        std::tie(first, firstErrno) = put(1, 320 * 240 * 3 / 2, (1000 + 40 * n) * 10000LL);
        if (Succeeded(first)) std::tie(first, firstErrno) = put(0, 44100 / 25 * 4, (1000 + 40 * n) * 10000LL);
    }
    const auto [sound, soundErrno] = put(0, 44100 / 25 * 4, 100000000);
    const auto [picture, pictureErrno] = put(1, 320 * 240 * 3 / 2, 100000000);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(first, E_FAIL);
    EXPECT_EQ(firstErrno, EFBIG);
    for (const auto& [r, why] : {std::pair{sound, soundErrno}, std::pair{picture, pictureErrno}}) {
        EXPECT_EQ(r, E_FAIL);
        EXPECT_EQ(why, EFBIG);
    }
}

}  // namespace
