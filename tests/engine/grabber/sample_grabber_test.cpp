// The sample grabber on a clock of the test's own: time rebasing, the waits
// that keep the streams together, format changes and the frame-rate estimate.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/grabber/grabber_clock.h"
#include "engine/grabber/sample_grabber.h"

namespace {
using namespace kx::engine;

// Time moves only when someone sleeps.
class FakeClock : public GrabberClock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int32_t ms) override {
        now += ms;
        ++sleeps;
        if (onSleep) onSleep(sleeps);
    }
    int64_t now = 1'000'000;
    int64_t sleeps = 0;
    std::function<void(int64_t)> onSleep;
};

struct Delivered {
    bool video;
    int64_t time;
    int32_t bytes;
};
std::vector<Delivered> g_delivered;
std::mutex g_deliveredLock;
int g_formats = 0;
int g_ends = 0;
// Video frames delivered more than 2 s ahead of the sound delivered so far.
std::atomic<int> g_videoAhead{0};

void OnVideo(const uint8_t*, int64_t t) {
    if (t > GetGrabberMarks().audioTime + 20'000'000) ++g_videoAhead;
    std::lock_guard lock(g_deliveredLock);
    g_delivered.push_back({true, t, 0});
}
void OnAudio(const uint8_t*, int32_t bytes, int64_t t) {
    std::lock_guard lock(g_deliveredLock);
    g_delivered.push_back({false, t, bytes});
}
void OnEnd() { ++g_ends; }
void OnFormat() { ++g_formats; }

constexpr int64_t kMs = 10'000;  // 100 ns units per millisecond
const uint8_t kData[16] = {};

GrabberMediaType VideoType() {
    GrabberMediaType t;
    t.subtype = GrabberSubtype::YUY2;
    t.width = 320;
    t.height = 240;
    t.stride = 640;
    t.frameRate = 25000;
    return t;
}

GrabberMediaType SoundType(GrabberSubtype s = GrabberSubtype::PCM) {
    GrabberMediaType t;
    t.subtype = s;
    t.sampleRate = 48000;
    t.channels = 2;
    t.bitsPerSample = 16;
    return t;
}

class Grabber : public ::testing::Test {
protected:
    void SetUp() override {
        SetGrabberClock(&clock);
        g_delivered.clear();
        g_formats = g_ends = 0;
        grabber = static_cast<CSampleGrabber*>(QxSharedFactory<CSampleGrabber>());
        ASSERT_NE(grabber, nullptr);
        filter = grabber->CreateFilter(OnVideo, OnAudio, OnEnd, OnFormat, false);
        ASSERT_NE(filter, nullptr);
        video = filter->GetPin(0);
        audio = filter->GetPin(1);
    }
    void TearDown() override {
        grabber->Release();
        SetGrabberClock(nullptr);
    }
    void Connect(bool withSound = true) {
        ASSERT_TRUE(video->Connect(VideoType()));
        if (withSound) {
            ASSERT_TRUE(audio->Connect(SoundType()));
        }
        grabber->SetEnabled(true);
    }
    void PutVideo(int64_t t) { video->Receive({kData, sizeof kData, t, nullptr}); }
    void PutSound(int64_t t) { audio->Receive({kData, sizeof kData, t, nullptr}); }
    int64_t LastTime() const { return g_delivered.back().time; }
    // Sound in half-second steps (a step above 1 s would be a jump).
    void SoundUpTo(int64_t from, int64_t to) {
        for (int64_t t = from; t <= to; t += 5'000'000) PutSound(t);
    }

    FakeClock clock;
    CSampleGrabber* grabber = nullptr;
    I_GRABBERFILTER* filter = nullptr;
    I_GRABBERPIN* video = nullptr;
    I_GRABBERPIN* audio = nullptr;
};

TEST_F(Grabber, PinsNamesAndMediaTypes) {
    EXPECT_EQ(filter->GetPinCount(), 2);
    EXPECT_STREQ(video->GetName(), "Video Input");
    EXPECT_STREQ(audio->GetName(), "Audio Input");
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);
    for (auto s : {GrabberSubtype::RGB24, GrabberSubtype::RGB32, GrabberSubtype::YV12, GrabberSubtype::YUY2}) {
        GrabberMediaType t = VideoType();
        t.subtype = s;
        EXPECT_TRUE(video->CheckMediaType(t));
        EXPECT_FALSE(audio->CheckMediaType(t));
    }
    EXPECT_FALSE(video->CheckMediaType(SoundType()));
    EXPECT_TRUE(audio->CheckMediaType(SoundType()));
    // AC-3 only when the creator allows it.
    EXPECT_FALSE(audio->CheckMediaType(SoundType(GrabberSubtype::DolbyAC3)));
    EXPECT_FALSE(audio->CheckMediaType(SoundType(GrabberSubtype::WaveAC3)));
    filter = grabber->CreateFilter(OnVideo, OnAudio, OnEnd, OnFormat, true);
    EXPECT_TRUE(filter->GetPin(1)->CheckMediaType(SoundType(GrabberSubtype::DolbyAC3)));
    EXPECT_TRUE(filter->GetPin(1)->CheckMediaType(SoundType(GrabberSubtype::WaveAC3)));
    EXPECT_FALSE(filter->GetPin(1)->CheckMediaType(SoundType(GrabberSubtype::Other)));
}

TEST_F(Grabber, GetPinsOnlyWhenConnected) {
    EXPECT_EQ(grabber->GetVideoPin(), nullptr);
    EXPECT_EQ(grabber->GetAudioPin(), nullptr);
    EXPECT_FALSE(audio->Connect(VideoType()));
    EXPECT_EQ(grabber->GetAudioPin(), nullptr);
    Connect();
    EXPECT_EQ(grabber->GetVideoPin(), video);
    EXPECT_EQ(grabber->GetAudioPin(), audio);
    audio->Disconnect();
    EXPECT_EQ(grabber->GetAudioPin(), nullptr);
}

TEST_F(Grabber, NewFilterDeliversNothingUntilEnabled) {
    ASSERT_TRUE(video->Connect(VideoType()));
    ASSERT_TRUE(audio->Connect(SoundType()));
    PutVideo(0);
    PutSound(0);
    EXPECT_TRUE(g_delivered.empty());
    EXPECT_FALSE(grabber->SetEnabled(true));
    PutVideo(0);
    PutSound(0);
    EXPECT_EQ(g_delivered.size(), 2u);
    // A new filter starts disabled again.
    filter = grabber->CreateFilter(OnVideo, OnAudio, OnEnd, OnFormat, false);
    ASSERT_TRUE(filter->GetPin(0)->Connect(VideoType()));
    filter->GetPin(0)->Receive({kData, sizeof kData, 0, nullptr});
    EXPECT_EQ(g_delivered.size(), 2u);
}

TEST_F(Grabber, EmptySamplesDeliverNothing) {
    Connect();
    video->Receive({nullptr, 16, 0, nullptr});
    video->Receive({kData, 0, 0, nullptr});
    audio->Receive({kData, 0, 0, nullptr});
    EXPECT_TRUE(g_delivered.empty());
}

TEST_F(Grabber, TimesStartNearZeroAndJumpsContinueJustAfterTheLastTime) {
    Connect(false);  // no waits in the way
    // A stream that starts far from zero is rebased to 40 ms (video) or 32 ms (sound).
    PutVideo(5000 * 10'000'000LL);
    EXPECT_EQ(LastTime(), 40 * kMs);
    PutSound(7000 * 10'000'000LL);
    EXPECT_EQ(LastTime(), 32 * kMs);
    // Steady times pass through, shifted by the offset.
    PutVideo(5000 * 10'000'000LL + 40 * kMs);
    EXPECT_EQ(LastTime(), 80 * kMs);
    // A 30 s video jump goes on 40 ms after the last time.
    PutVideo(5030 * 10'000'000LL + 80 * kMs);
    EXPECT_EQ(LastTime(), 120 * kMs);
    // 9 s ahead is no jump; 0.2 s back is one.
    PutVideo(5039 * 10'000'000LL + 80 * kMs);
    EXPECT_EQ(LastTime(), 120 * kMs + 9 * 10'000'000LL);
    PutSound(7000 * 10'000'000LL + 20 * kMs);  // 20 ms on: no jump
    EXPECT_EQ(LastTime(), 52 * kMs);
    // A 2 s sound jump goes on 32 ms after the last time.
    PutSound(7002 * 10'000'000LL + 20 * kMs);
    EXPECT_EQ(LastTime(), 84 * kMs);
    // Backwards by more than 0.1 s is a jump too.
    PutSound(7000 * 10'000'000LL);
    EXPECT_EQ(LastTime(), 116 * kMs);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(Grabber, WithoutInterleaveTheRawTimesPass) {
    Connect();
    grabber->SetInterleave(false);
    PutVideo(123456789);
    EXPECT_EQ(LastTime(), 123456789);
    PutSound(987654321);
    EXPECT_EQ(LastTime(), 987654321);
    grabber->SetInterleave(true);
}

TEST_F(Grabber, VideoFarAheadWaitsTwoSecondsThenTheNextFrameDoesNot) {
    Connect();
    PutSound(0);
    PutVideo(0);
    clock.sleeps = 0;
    const int64_t before = clock.now;
    PutVideo(3 * 10'000'000LL);  // 3 s ahead of the sound
    EXPECT_EQ(clock.now - before, kInterleaveWaitMs);
    EXPECT_NEAR(clock.sleeps, 2000, 1);
    ASSERT_EQ(g_delivered.size(), 3u);
    EXPECT_TRUE(g_delivered.back().video);
    EXPECT_TRUE(GetGrabberMarks().videoGaveUp);
    // The next frame goes at once, until sound arrives.
    clock.sleeps = 0;
    PutVideo(3 * 10'000'000LL + 40 * kMs);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(g_delivered.size(), 4u);
    PutSound(20 * kMs);
    EXPECT_FALSE(GetGrabberMarks().videoGaveUp);
    PutVideo(3 * 10'000'000LL + 80 * kMs);
    EXPECT_NEAR(clock.sleeps, 2000, 1);
}

TEST_F(Grabber, NoWaitsWithoutAConnectedSoundPin) {
    Connect(false);
    PutVideo(0);
    PutVideo(3 * 10'000'000LL);
    PutVideo(9 * 10'000'000LL);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(g_delivered.size(), 3u);
    // Connected once and gone again: no waits either.
    ASSERT_TRUE(audio->Connect(SoundType()));
    audio->Disconnect();
    PutVideo(9 * 10'000'000LL + 40 * kMs);
    EXPECT_EQ(clock.sleeps, 0);
}

TEST_F(Grabber, SoundWaitsOnlyForDeliveringVideoAndGivesUpAfterTwoSeconds) {
    // No video pin: sound never waits.
    ASSERT_TRUE(audio->Connect(SoundType()));
    grabber->SetEnabled(true);
    SoundUpTo(0, 3 * 10'000'000LL);
    EXPECT_EQ(LastTime(), 3 * 10'000'000LL);
    EXPECT_EQ(clock.sleeps, 0);
    // Video connected but nothing delivered yet: still no wait.
    ASSERT_TRUE(video->Connect(VideoType()));
    PutSound(3 * 10'000'000LL + 20 * kMs);
    EXPECT_EQ(clock.sleeps, 0);
    // Video delivering and 3 s behind: the sound waits about 2 s, once.
    PutVideo(0);
    clock.sleeps = 0;
    PutSound(3 * 10'000'000LL + 40 * kMs);
    EXPECT_NEAR(clock.sleeps, 2000, 1);
    EXPECT_FALSE(g_delivered.back().video);
    EXPECT_FALSE(GetGrabberMarks().audioWaiting);
    clock.sleeps = 0;
    PutSound(3 * 10'000'000LL + 60 * kMs);
    EXPECT_EQ(clock.sleeps, 0);
    // The next video frame lets it wait again.
    PutVideo(40 * kMs);
    PutSound(3 * 10'000'000LL + 80 * kMs);
    EXPECT_NEAR(clock.sleeps, 2000, 1);
}

TEST_F(Grabber, SoundWaitEndsWhenTheVideoCatchesUp) {
    Connect();
    PutVideo(0);
    SoundUpTo(0, 20'000'000);
    EXPECT_EQ(clock.sleeps, 0);
    // The video thread's part, played from the sleeps of the waiting sound.
    clock.onSleep = [&](int64_t n) {
        if (n == 100) {
            clock.onSleep = nullptr;
            PutVideo(10'000'000);  // 1 s: within 2 s of the 2.5 s sound
        }
    };
    PutSound(25'000'000);
    EXPECT_EQ(clock.sleeps, 100);
    EXPECT_EQ(g_delivered.back().time, 25'000'000);
}

TEST_F(Grabber, DisablingReleasesAWaitingFrameWithoutDeliveringIt) {
    Connect();
    PutSound(0);
    PutVideo(0);
    const size_t before = g_delivered.size();
    clock.onSleep = [&](int64_t n) {
        if (n == 10) grabber->SetEnabled(false);
    };
    PutVideo(3 * 10'000'000LL);
    EXPECT_EQ(clock.sleeps, 10);
    EXPECT_EQ(g_delivered.size(), before);
}

// Both streams on their own threads and the steady clock: the video, fed
// as fast as it comes, is held back until the slower sound is within 2 s.
TEST_F(Grabber, TwoStreamsOnTheirOwnThreadsStayTogether) {
    SetGrabberClock(nullptr);
    Connect();
    g_videoAhead = 0;
    std::thread video([&] {
        for (int i = 0; i < 100; ++i) PutVideo(i * 400'000LL);
    });
    std::thread sound([&] {
        for (int i = 0; i < 100; ++i) {
            PutSound(i * 400'000LL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    video.join();
    sound.join();
    EXPECT_EQ(g_videoAhead, 0);
    int64_t lastVideo = -1, lastSound = -1;
    int videos = 0, sounds = 0;
    for (const Delivered& d : g_delivered) {
        int64_t& last = d.video ? lastVideo : lastSound;
        EXPECT_GT(d.time, last);
        last = d.time;
        ++(d.video ? videos : sounds);
    }
    EXPECT_EQ(videos, 100);
    EXPECT_EQ(sounds, 100);
}

TEST_F(Grabber, EndOfStreamCallsBackAndEndsTheWaits) {
    Connect();
    PutSound(0);
    PutVideo(0);
    filter->EndOfStream();
    EXPECT_EQ(g_ends, 1);
    PutVideo(3 * 10'000'000LL);
    EXPECT_EQ(clock.sleeps, 0);
    // Enabling again clears the end marks.
    grabber->SetEnabled(true);
    PutVideo(3 * 10'000'000LL + 40 * kMs);
    EXPECT_NEAR(clock.sleeps, 2000, 1);
}

TEST_F(Grabber, FormatChangeCallsBackAndDeliversNoData) {
    Connect();
    GrabberMediaType wider = VideoType();
    wider.width = 640;
    wider.stride = 1280;
    EXPECT_TRUE(video->Receive({kData, sizeof kData, 0, &wider}));
    EXPECT_EQ(g_formats, 1);
    EXPECT_TRUE(g_delivered.empty());
    GrabberMediaType now;
    ASSERT_TRUE(video->GetMediaType(&now));
    EXPECT_EQ(now.width, 640);
    // A sound type change does the same; a refused type is refused.
    EXPECT_TRUE(audio->Receive({kData, sizeof kData, 0, &wider}) == false);
    EXPECT_TRUE(audio->Receive({kData, sizeof kData, 0, nullptr}));
    EXPECT_EQ(g_delivered.size(), 1u);
    GrabberMediaType mono = SoundType();
    mono.channels = 1;
    EXPECT_TRUE(audio->Receive({kData, sizeof kData, 0, &mono}));
    EXPECT_EQ(g_formats, 2);
    EXPECT_EQ(g_delivered.size(), 1u);
}

TEST_F(Grabber, ResetInterleaveStartsTheTimesAfresh) {
    Connect();
    PutVideo(5000 * 10'000'000LL);
    PutVideo(5000 * 10'000'000LL + 40 * kMs);
    EXPECT_EQ(grabber->ResetInterleave(), 0);
    auto marks = GetGrabberMarks();
    EXPECT_EQ(marks.videoTime, 0);
    EXPECT_EQ(marks.videoOffset, 0);
    PutVideo(9000 * 10'000'000LL);
    EXPECT_EQ(LastTime(), 40 * kMs);
}

// Frame rates from the kept video times.
struct RateCase {
    const char* name;
    int count;
    int64_t num, den;  // time of frame i = i * num / den (100 ns units)
    bool backwards;
    int32_t expected;
};

TEST_F(Grabber, SourceFrameRate) {
    const RateCase cases[] = {
        {"25 fps", 60, 400'000, 1, false, 25000},
        {"29.97 fps", 60, 10'010'000, 30, false, 29970},  // 30000/1001
        {"50 fps", 60, 200'000, 1, false, 50000},
        {"too few kept times", 22, 400'000, 1, false, 25000},
        {"standing still", 60, 0, 1, false, 25000},
        {"running backwards", 60, 400'000, 1, true, 25000},
        {"faster than any device", 60, 10, 1, false, kMaxFrameRate},
        {"slower than one a second", 60, 30'000'000, 1, false, kMinFrameRate},
    };
    for (const RateCase& c : cases) {
        filter = grabber->CreateFilter(OnVideo, OnAudio, OnEnd, OnFormat, false);
        video = filter->GetPin(0);
        ASSERT_TRUE(video->Connect(VideoType()));
        for (int i = 0; i < c.count; ++i) {
            const int64_t t = static_cast<int64_t>(i) * c.num / c.den;
            PutVideo(c.backwards ? 1'000'000'000 - t : t);
        }
        EXPECT_EQ(grabber->GetSourceFrameRate(), c.expected) << c.name;
    }
}

TEST_F(Grabber, SourceFrameRateWithoutSamplesGivesUpAfterTwentySeconds) {
    EXPECT_EQ(grabber->GetSourceFrameRate(), 25000);  // no connected video pin: at once
    EXPECT_EQ(clock.sleeps, 0);
    ASSERT_TRUE(video->Connect(VideoType()));
    const int64_t before = clock.now;
    EXPECT_EQ(grabber->GetSourceFrameRate(), 25000);
    EXPECT_EQ(clock.now - before, 20'000);
}

}  // namespace
