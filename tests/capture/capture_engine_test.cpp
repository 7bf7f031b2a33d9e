// The capture engine package, loaded by the host together with the engine
// package: virtual devices through the sample grabber into a recording
// pipeline, the tuner, the DV transport, the preview sink and snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "capture_host.h"
#include "fake_pipeline.h"
#include "host/qxhost.h"
#include "kestro/I_SAMPLEGRABBER.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/ids.h"
#include "neighbours/capture/capture_engine.h"
#include "testutil.h"

namespace {
using kx::test::FakePipeline;
using namespace std::chrono_literals;

// Each test starts with the capture packages loaded, a new engine, and both device lists read from
// it.
class CaptureEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kx::test::LoadCapturePackages());
        engine.reset(QxCreate<I_XCAPTURE>(kx::id::CaptureEngine));
        ASSERT_TRUE(engine);
        const int32_t n = engine->GetVideoDeviceCount();
        // Each list is sized by the matching count query and then filled in one call, which
        // expects at most that many entries to be written.
        videos.assign(n, VideoDeviceEntry{});
        ASSERT_TRUE(engine->GetVideoDevices(videos.data()));
        audios.assign(engine->GetAudioDeviceCount(), AudioDeviceEntry{});
        ASSERT_TRUE(engine->GetAudioDevices(audios.data()));
    }
    void TearDown() override {
        // Closing in teardown stops any graph or capture a failed assertion left running.
        if (engine) engine->CloseDevices();
    }

    // Returns null for an unknown name, and SelectVideoDevice then fails the assertion in Open.
    const VideoDeviceEntry* Video(const char* name) {
        for (auto& v : videos)
            if (std::string(v.name) == name) return &v;
        return nullptr;
    }
    // Opens a device (with the tone unless told otherwise) and the chosen format.
    void Open(const char* name, int32_t formatIndex = 0, bool sound = true) {
        ASSERT_TRUE(engine->SelectVideoDevice(Video(name)));
        if (sound) {
            ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
        }
        ASSERT_TRUE(engine->SelectVideoFormat(formatIndex));
        ASSERT_TRUE(engine->BuildGraph());
    }
    // Records until the pipeline has had `frames` frames (a busy machine
    // starts the graph late), then stops the capture.
    void Record(FakePipeline& p, size_t frames) {
        // The preview is started before the capture in every test; after CloseDevices there is no
        // graph and StartCapture fails.
        ASSERT_TRUE(engine->StartPreview());
        ASSERT_TRUE(engine->StartCapture(&p));
        WaitForFrames(p, frames);
        ASSERT_TRUE(engine->StopCapture());
        // Marked only after StopCapture returns, the point after which the tests expect
        // callsAfterStop to stay zero.
        p.stopped = true;
    }
    static void WaitForFrames(FakePipeline& p, size_t frames) {
        // Waits at most 1000 × 10 ms = 10 s and returns quietly; callers check the frame count
        // themselves.
        for (int i = 0; i < 1000 && p.FrameCount() < frames; ++i) std::this_thread::sleep_for(10ms);
    }

    QxPtr<I_XCAPTURE> engine;
    std::vector<VideoDeviceEntry> videos;
    std::vector<AudioDeviceEntry> audios;
};

// The virtual devices come first in a fixed order: camera, tuner, DV camcorder, then the tone as
// the first sound device.
TEST_F(CaptureEngineTest, VirtualDevicesAreAlwaysThere) {
    ASSERT_GE(videos.size(), 3u);
    EXPECT_STREQ(videos[0].name, kx::capture::kVirtualCameraName);
    EXPECT_EQ(videos[0].kind, VideoDeviceKind::Camera);
    EXPECT_EQ(videos[1].kind, VideoDeviceKind::TVTuner);
    EXPECT_EQ(videos[2].kind, VideoDeviceKind::DVCamcorder);
    ASSERT_GE(audios.size(), 1u);
    EXPECT_STREQ(audios[0].name, kx::capture::kVirtualToneName);
    AudioInputList* inputs = engine->GetAudioInputs(&audios[0]);
    ASSERT_NE(inputs, nullptr);
    EXPECT_EQ(inputs->GetCount(), 1);
    char names[1][KX_TEXT_FIELD] = {};
    inputs->GetNames(names);
    EXPECT_STREQ(names[0], "Tone");
    EXPECT_TRUE(inputs->Select(0));
    // The tone has a single input, so index 1 is refused.
    EXPECT_FALSE(inputs->Select(1));
    inputs->Release();
    VideoDeviceEntry unknown{};
    std::strcpy(unknown.name, "No Such Camera");
    EXPECT_FALSE(engine->SelectVideoDevice(&unknown));
    // The failed selection leaves no device chosen, so no graph can be built.
    EXPECT_FALSE(engine->BuildGraph());  // nothing chosen yet
}

TEST_F(CaptureEngineTest, FormatListsAndTheCaptureFormat) {
    Open(kx::capture::kVirtualCameraName);
    DeviceVideoFormatList* list = engine->GetVideoFormats();
    ASSERT_NE(list, nullptr);
    // The virtual camera offers 16 formats, and format 0, the one Open picks, is the current one.
    ASSERT_EQ(list->GetCount(), 16);
    std::vector<DeviceVideoFormatEntry> all(16);
    list->GetAll(all.data());
    DeviceVideoFormat current{};
    list->GetCurrent(&current);
    EXPECT_TRUE(current.subtype == kx::subtype::YUY2);
    EXPECT_EQ(current.width, 640);
    EXPECT_EQ(current.height, 480);
    EXPECT_EQ(current.frameRate, 25000);
    EXPECT_TRUE(all[1].subtype == kx::subtype::RGB24);
    EXPECT_EQ(all[15].frameRate, 29970);
    char name[KX_TEXT_FIELD];
    ASSERT_TRUE(list->GetSubtypeName(kx::subtype::YV12, name));
    EXPECT_STREQ(name, "YV12");
    EXPECT_FALSE(list->GetSubtypeName(KXGUID{1, 2, 3, {}}, name));
    list->Release();

    DeviceAudioFormatList* sound = engine->GetAudioFormats();
    ASSERT_NE(sound, nullptr);
    DeviceAudioFormat af{};
    sound->GetCurrent(&af);
    EXPECT_EQ(af.sampleRate, 48000);
    EXPECT_EQ(af.channels, 2);
    EXPECT_EQ(af.bitsPerSample, 16);
    sound->Release();

    CaptureFormat f{};
    ASSERT_TRUE(engine->GetCaptureFormat(&f));
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.pixelFormat, SourcePixelFormat::YUY2);
    // YUY2 packs 2 bytes per pixel: 640 × 2 = 1280.
    EXPECT_EQ(f.stride, 1280);
    EXPECT_EQ(f.frameRate, 25000);
    EXPECT_EQ(f.overTurn, 0);
    EXPECT_EQ(f.fieldOrder, 0);  // a camera's frames are whole pictures
    EXPECT_EQ(f.sampleRate, 48000);
    EXPECT_EQ(f.bitsPerSample, 16);
    EXPECT_FALSE(engine->HasPropertyPage(PropertyPageIndex::VideoCapture));
    EXPECT_FALSE(engine->ShowPropertyPage(PropertyPageIndex::VideoCapture));
    engine->CloseDevices();
    // With the devices closed there is no format to report.
    EXPECT_FALSE(engine->GetCaptureFormat(&f));
}

// The tuner's composite input shows colour bars: a light picture whose top
// left corner carries the dark label box. Each format must keep that corner
// at the top of the picture in its own row order.
TEST_F(CaptureEngineTest, EveryFormatReachesThePipelineInItsRowLayout) {
    // The tuner is 720 wide, so the strides are 720 × 2 for YUY2, × 3 for RGB24, × 4 for RGB32,
    // and 720 for the YV12 luma plane.
    struct Case {
        int32_t index;
        SourcePixelFormat format;
        int32_t stride;
    } cases[] = {{0, SourcePixelFormat::YUY2, 1440},
                 {1, SourcePixelFormat::RGB24, 2160},
                 {2, SourcePixelFormat::RGB32, 2880},
                 {3, SourcePixelFormat::YV12, 720}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        Open(kx::capture::kVirtualTunerName, c.index, false);
        ASSERT_TRUE(engine->SetInput(1));
        CaptureFormat f{};
        ASSERT_TRUE(engine->GetCaptureFormat(&f));
        EXPECT_EQ(f.pixelFormat, c.format);
        EXPECT_EQ(f.stride, c.stride);
        EXPECT_EQ(f.sampleRate, 0);  // no sound chosen
        FakePipeline p;
        p.frameBytes = static_cast<size_t>(f.stride) * f.height;
        Record(p, 4);
        const auto frames = p.Frames();
        ASSERT_GE(frames.size(), 3u);
        const auto& pic = frames.back().bytes;
        // Brightness of picture pixel (x, y), y counted from the top.
        auto light = [&](int x, int y) -> int {
            switch (c.format) {
            case SourcePixelFormat::YUY2: return pic[static_cast<size_t>(y) * f.stride + 2 * x];
            case SourcePixelFormat::YV12: return pic[static_cast<size_t>(y) * f.stride + x];
            case SourcePixelFormat::RGB24: return pic[static_cast<size_t>(f.height - 1 - y) * f.stride + 3 * x + 1];
            case SourcePixelFormat::RGB32: return pic[static_cast<size_t>(f.height - 1 - y) * f.stride + 4 * x + 1];
            }
            return -1;
        };
        // The label box scales with the picture: 576 / 120 = 4, so its sample point is (8, 8).
        const int scale = f.height / 120;
        EXPECT_GT(light(0, 0), 120);                  // the bars
        EXPECT_LT(light(2 * scale, 2 * scale), 40);   // the label box
        // Only checks that the format is one the lambda handles and that the last row lies inside
        // the frame.
        EXPECT_GT(light(0, f.height - 1), -1);
        EXPECT_EQ(p.callsAfterStop, 0);
        engine->CloseDevices();
    }
}

TEST_F(CaptureEngineTest, SoundAndPicturesArriveWithTimesFromZero) {
    Open(kx::capture::kVirtualCameraName);
    FakePipeline p;
    ASSERT_TRUE(engine->StartPreview());
    // Times count from the start of capture: the first of each can be no later
    // than the wall time that passed until it arrived, however busy the machine.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(engine->StartCapture(&p));
    for (int i = 0; i < 1000 && (p.FrameCount() < 1 || p.Sounds().empty()); ++i) std::this_thread::sleep_for(10ms);
    // Nanoseconds divided by 100 give 100 ns units, the same unit as the frame times, so 400'000
    // is 40 ms.
    const int64_t firstWithin =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count() / 100;
    WaitForFrames(p, 30);
    ASSERT_TRUE(engine->StopCapture());
    p.stopped = true;
    const auto frames = p.Frames();
    const auto sounds = p.Sounds();
    ASSERT_GE(frames.size(), 30u);
    ASSERT_GE(sounds.size(), 15u);
    EXPECT_GE(frames.front().time, 0);
    EXPECT_LE(frames.front().time, firstWithin);
    EXPECT_GE(sounds.front().time, 0);
    EXPECT_LE(sounds.front().time, firstWithin);
    // Frames keep to the 40 ms grid; on a busy machine the camera may skip a
    // slot, and every skipped one is counted as dropped.
    int64_t skipped = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const int64_t step = frames[i].time - frames[i - 1].time;
        EXPECT_GT(step, 0) << i;
        EXPECT_EQ(step % 400'000, 0) << i << ": " << step;
        // A step of 800'000 is two grid slots, so it counts one skipped frame.
        skipped += step / 400'000 - 1;
    }
    EXPECT_GE(engine->GetDroppedFrames(), skipped);
    for (size_t i = 1; i < sounds.size(); ++i) {
        // Starts from the second packet. At 48000 Hz, 40 ms is 1920 samples, each of 2 channels ×
        // 2 bytes.
        EXPECT_EQ(sounds[i].bytes, 1920 * 4) << i;  // 40 ms of 16-bit stereo
        EXPECT_EQ(sounds[i].time - sounds[i - 1].time, 400'000) << i;
    }
}

TEST_F(CaptureEngineTest, SourceFrameRateThroughTheGrabber) {
    QxPtr<I_SAMPLEGRABBER> grabber(QxCreate<I_SAMPLEGRABBER>(kx::id::SampleGrabber));
    ASSERT_TRUE(grabber);
    struct Case {
        int32_t country;
        int32_t rate;
    } cases[] = {{86, 25000}, {1, 29970}};
    for (const Case& c : cases) {
        ASSERT_TRUE(engine->SelectVideoDevice(Video(kx::capture::kVirtualTunerName)));
        ASSERT_TRUE(engine->SetCountryCode(c.country));
        ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
        ASSERT_TRUE(engine->BuildGraph());
        CaptureFormat f{};
        ASSERT_TRUE(engine->GetCaptureFormat(&f));
        EXPECT_EQ(f.frameRate, c.rate);
        EXPECT_EQ(f.fieldOrder, 1);  // broadcast television, top field first
        FakePipeline p;
        ASSERT_TRUE(engine->StartPreview());
        ASSERT_TRUE(engine->StartCapture(&p));
        // The grabber estimates from the time stamps it saw: m steps over k
        // frame periods of the grid the engine stamps on. A steady source gives
        // the rate itself; a starved one skips slots, so k > m and the estimate
        // is lower, but it stays on the grid and never above the source rate.
        const int32_t got = grabber->GetSourceFrameRate();
        // One unit of slack covers rounding in the estimate.
        EXPECT_LE(got, c.rate + 1);
        bool onGrid = false;
        // Accepts any rate · m / k within 2, for m up to 19 and k from m to 50m; for example 25000
        // with m = 1 and k = 2 accepts 12500.
        for (int m = 1; m <= 19 && !onGrid; ++m)
            for (int k = m; k <= 50 * m && !onGrid; ++k)
                onGrid = std::abs(got - static_cast<double>(c.rate) * m / k) <= 2.0;
        EXPECT_TRUE(onGrid) << got;
        ASSERT_TRUE(engine->StopCapture());
        engine->CloseDevices();
    }
}

TEST_F(CaptureEngineTest, NoPipelineCallAfterStopCaptureReturns) {
    Open(kx::capture::kVirtualCameraName, 0);
    for (int round = 0; round < 3; ++round) {
        FakePipeline p;
        // Each pipeline call takes 15 ms, so StopCapture is likely to meet one in progress;
        // inflight 0 shows that it waited for that call.
        p.callDelayMs = 15;  // calls overlap the stop
        ASSERT_TRUE(engine->StartPreview());
        ASSERT_TRUE(engine->StartCapture(&p));
        WaitForFrames(p, 5);
        ASSERT_TRUE(engine->StopCapture());
        EXPECT_EQ(p.inflight, 0);
        p.stopped = true;
        // The preview keeps the graph running, so frames would still arrive if the capture had not
        // really been detached.
        std::this_thread::sleep_for(200ms);  // the graph keeps running for the preview
        EXPECT_EQ(p.callsAfterStop, 0) << round;
        EXPECT_GT(p.FrameCount(), 0u);
    }
}

TEST_F(CaptureEngineTest, StoppingThePreviewOrClosingStopsTheCaptureFirst) {
    Open(kx::capture::kVirtualCameraName);
    FakePipeline p;
    ASSERT_TRUE(engine->StartPreview());
    ASSERT_TRUE(engine->StartCapture(&p));
    // A second capture is refused while one is running.
    EXPECT_FALSE(engine->StartCapture(&p));  // one capture at a time
    WaitForFrames(p, 3);
    // Closing must end the capture before the graph goes away; callsAfterStop checks that.
    engine->CloseDevices();
    p.stopped = true;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(p.callsAfterStop, 0);
    EXPECT_FALSE(engine->StartCapture(&p));  // no graph
}

// Frames may arrive on the engine's thread while the test reads them, so each access holds the
// lock.
struct Sink : I_CAPTUREFRAMESINK {
    std::mutex lock;
    std::vector<uint8_t> last;
    int32_t width = 0, height = 0, count = 0;
    void OnPreviewFrame(const CapturePreviewFrame& f) override {
        std::lock_guard g(lock);
        width = f.width;
        height = f.height;
        last.assign(f.pixels, f.pixels + static_cast<size_t>(f.stride) * f.height);
        ++count;
    }
    int32_t Count() {
        std::lock_guard g(lock);
        return count;
    }
    uint64_t Sum() {
        std::lock_guard g(lock);
        uint64_t s = 0;
        // A rolling hash over every seventh byte of the last frame; different channels give
        // different sums.
        for (size_t i = 0; i < last.size(); i += 7) s = s * 31 + last[i];
        return s;
    }
    void WaitFor(int32_t frames) {
        // The target counts from the frames already seen, and the wait gives up after 3 s.
        const int32_t target = Count() + frames;
        for (int i = 0; i < 300 && Count() < target; ++i) std::this_thread::sleep_for(10ms);
    }
};

TEST_F(CaptureEngineTest, TunerChannelsShowDifferentPicturesAndTheScanFindsThem) {
    ASSERT_TRUE(engine->SelectVideoDevice(Video(kx::capture::kVirtualTunerName)));
    ASSERT_TRUE(engine->SetCountryCode(86));
    ASSERT_TRUE(engine->BuildGraph());
    EXPECT_TRUE(engine->HasTVTuner());
    EXPECT_FALSE(engine->HasDVTransport());
    EXPECT_TRUE(engine->GetTVStandards() & kx::tvstandard::PAL_D);
    EXPECT_EQ(engine->GetCountryCode(), 86);
    EXPECT_EQ(engine->GetInputCount(), 3);
    EXPECT_STREQ(engine->GetInputName(0), "Tuner");
    EXPECT_EQ(engine->GetInputName(3), nullptr);

    I_CAPTURERENDERER* renderer = engine->GetVideoWindow();
    ASSERT_NE(renderer, nullptr);
    int32_t w = 0, h = 0;
    renderer->GetVideoSize(&w, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    Sink sink;
    renderer->SetFrameSink(&sink);
    ASSERT_TRUE(engine->StartPreview());
    ASSERT_TRUE(engine->SetChannel(2));
    sink.WaitFor(3);
    const uint64_t ch2 = sink.Sum();
    ASSERT_TRUE(engine->SetChannel(4));
    sink.WaitFor(3);
    const uint64_t ch4 = sink.Sum();
    EXPECT_NE(ch2, ch4);
    EXPECT_EQ(sink.width, 720);

    struct Scan {
        int steps = 0, found = 0, stopAfter = 1000;
        // A false flag counts as a found station; returning false ends the scan after stopAfter
        // steps.
        static bool Step(int32_t, void* ctx, bool flag) {
            auto* s = static_cast<Scan*>(ctx);
            ++s->steps;
            if (!flag) ++s->found;
            return s->steps < s->stopAfter;
        }
    };
    Scan all;
    EXPECT_EQ(engine->ScanChannels(&Scan::Step, &all), 7);
    EXPECT_EQ(all.found, 7);
    EXPECT_EQ(all.steps, 68);  // channels 2 to 69
    // The scan puts the tuner back on the channel it was on before.
    EXPECT_EQ(engine->GetChannel(), 4);  // back where it was
    Scan some;
    some.stopAfter = 5;  // channels 2..6: stations 2, 4, 6
    EXPECT_EQ(engine->ScanChannels(&Scan::Step, &some), 3);
    EXPECT_EQ(some.steps, 5);
    ASSERT_TRUE(engine->SetCable(true));
    bool cable = false;
    ASSERT_TRUE(engine->GetCable(&cable));
    EXPECT_TRUE(cable);
    Scan catv;
    // Cable tuning finds 8 stations.
    EXPECT_EQ(engine->ScanChannels(&Scan::Step, &catv), 8);
    EXPECT_FALSE(engine->SetChannel(126));
    EXPECT_FALSE(engine->SetInput(3));

    renderer->SetFrameSink(nullptr);
    const int32_t seen = sink.Count();
    std::this_thread::sleep_for(100ms);
    // Once the sink is detached, no more frames are delivered to it.
    EXPECT_EQ(sink.Count(), seen);  // detached: nothing more
    renderer->Release();
}

TEST_F(CaptureEngineTest, DvTransportOnlyOnTheCamcorder) {
    Open(kx::capture::kVirtualCameraName);
    EXPECT_FALSE(engine->HasDVTransport());
    EXPECT_FALSE(engine->DVCommand(DVTransportCommand::Play));
    EXPECT_FALSE(engine->HasTVTuner());
    EXPECT_FALSE(engine->SetChannel(4));
    engine->CloseDevices();
    Open(kx::capture::kVirtualDvName);
    CaptureFormat dv{};
    ASSERT_TRUE(engine->GetCaptureFormat(&dv));
    EXPECT_EQ(dv.fieldOrder, 2);  // DV is bottom field first
    EXPECT_TRUE(engine->HasDVTransport());
    EXPECT_EQ(engine->GetDVTime(), 0);
    EXPECT_TRUE(engine->DVCommand(DVTransportCommand::FastForward));
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(engine->DVCommand(DVTransportCommand::Stop));
    // 250 ms of fast forward at ten times the speed moves the tape about 2.5 units, so at least 2.
    EXPECT_GE(engine->GetDVTime(), 2);  // ten times as fast
    EXPECT_EQ(engine->GetDVMode(), 3);
}

TEST_F(CaptureEngineTest, SnapshotOfTheCurrentPicture) {
    kx::test::TempDir dir;
    // Format 4 is YUY2 at 320 × 240, as the comment says.
    Open(kx::capture::kVirtualCameraName, 4);  // YUY2 320 x 240
    // Fails before the preview has produced any picture.
    EXPECT_FALSE(engine->Snapshot((dir / "early.bmp").c_str()));  // no picture yet
    I_CAPTURERENDERER* renderer = engine->GetVideoWindow();
    Sink sink;
    renderer->SetFrameSink(&sink);
    ASSERT_TRUE(engine->StartPreview());
    sink.WaitFor(2);
    renderer->SetFrameSink(nullptr);
    renderer->Release();
    ASSERT_TRUE(engine->Snapshot((dir / "shot.bmp").c_str()));
    const std::string f = kx::test::ReadFile(dir / "shot.bmp");
    // A 54-byte header plus 320 × 3 × 240 = 230400 bytes; rows of 960 bytes are already a multiple
    // of 4, so BMP needs no padding.
    ASSERT_EQ(f.size(), 54u + 320 * 3 * 240);
    EXPECT_EQ(f.substr(0, 2), "BM");
    // Fails for a folder that does not exist and for a null path.
    EXPECT_FALSE(engine->Snapshot((dir / "no/such/folder.bmp").c_str()));
    EXPECT_FALSE(engine->Snapshot(nullptr));
}

}  // namespace
