// Ten-second recordings from the virtual camera and tone through the sample
// grabber into the real encode pipeline, the way the recording core drives
// them, with every core kept busy, checked by ffprobe and ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "capture_host.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_XCAPTURE.h"
#include "kestro/ids.h"

namespace {
using namespace std::chrono_literals;
using kx::test::FindProgram;

// "key=value" lines of one ffprobe section per map.
std::vector<std::map<std::string, std::string>> Probe(const std::string& file, const char* entries) {
    auto r = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", entries, "-of",
                                   "default=nw=0", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::map<std::string, std::string>> sections;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[STREAM]", 0) == 0 || line.rfind("[FORMAT]", 0) == 0)
            sections.emplace_back();
        else if (auto eq = line.find('='); eq != std::string::npos && !sections.empty())
            sections.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return sections;
}

bool KeepGoing(I_ENCODEPIPELINE*, void*) { return true; }

// One busy-looping child process per core for as long as it lives: the
// encoder then cannot keep up, as on a loaded machine.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) children_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : children_) kill(pid, SIGKILL);
        for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> children_;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Recording {
    const char* name;
    MpegKind kind;
    int32_t destWidth, destHeight;
    const char* videoCodec;
};

// Test names and listings show the kind, not the bytes of the record.
void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

class CaptureRecording : public ::testing::TestWithParam<Recording> {};

TEST_P(CaptureRecording, TenSecondsFromTheVirtualCamera) {
    const Recording& rec = GetParam();
    ASSERT_TRUE(kx::test::LoadCapturePackages());
    QxPtr<I_ENCODEPIPELINE> pipeline(QxCreate<I_ENCODEPIPELINE>(kx::id::EncodePipeline));
    ASSERT_TRUE(pipeline);
    QxPtr<I_XCAPTURE> engine(QxCreate<I_XCAPTURE>(kx::id::CaptureEngine));
    ASSERT_TRUE(engine);
    std::vector<VideoDeviceEntry> videos(engine->GetVideoDeviceCount());
    engine->GetVideoDevices(videos.data());
    std::vector<AudioDeviceEntry> audios(engine->GetAudioDeviceCount());
    engine->GetAudioDevices(audios.data());
    ASSERT_TRUE(engine->SelectVideoDevice(&videos[0]));
    ASSERT_TRUE(engine->SelectAudioDevice(&audios[0]));
    ASSERT_TRUE(engine->SelectVideoFormat(8));  // YUY2 720 x 576 at 25
    ASSERT_TRUE(engine->BuildGraph());
    ASSERT_TRUE(engine->StartPreview());

    // The job as the recording core completes it from the source format.
    CaptureFormat f{};
    ASSERT_TRUE(engine->GetCaptureFormat(&f));
    EncodeParams p{};
    p.encoderKind = EncoderKind::MPEG;
    p.hasAudio = 1;
    p.frameRate = f.frameRate;
    p.video.sourceWidth = f.width;
    p.video.sourceHeight = f.height;
    p.video.pixelFormat = f.pixelFormat;
    p.video.sourceStride = f.stride;
    p.video.overTurn = f.overTurn;
    p.video.destWidth = rec.destWidth;
    p.video.destHeight = rec.destHeight;
    p.video.adjustHeight = 100;
    p.audio.sourceSampleRate = f.sampleRate;
    p.audio.sourceChannels = f.channels;
    p.audio.sourceBits = f.bitsPerSample;
    p.audio.audioReserved = f.audioReserved;
    p.audio.audioSampleRate = 48000;
    p.kind.mpeg.mpegKind = rec.kind;
    p.kind.mpeg.quaty = 4;
    p.kind.mpeg.frameCode = FrameCode::AUTO;
    p.kind.mpeg.aspectCode = AspectCode::AUTO;
    p.kind.mpeg.aspectX = f.aspectX;
    p.kind.mpeg.aspectY = f.aspectY;
    p.kind.mpeg.audioBitsRate = 224000;

    kx::test::TempDir dir;
    const std::string out = dir / (std::string(rec.name) + (rec.kind == MpegKind::DVD ? ".VOB" : ".mpg"));
    ASSERT_TRUE(pipeline->Open(&p, out.c_str()));
    using Clock = std::chrono::steady_clock;
    Clock::time_point startedBefore, startedAfter, stoppedBefore, stoppedAfter;
    {
        BusyCores busy;
        startedBefore = Clock::now();
        ASSERT_TRUE(engine->StartCapture(pipeline.get()));
        startedAfter = Clock::now();
        pipeline->SetCallback(&KeepGoing, nullptr);
        std::this_thread::sleep_until(startedBefore + 10s);
        stoppedBefore = Clock::now();
        ASSERT_TRUE(engine->StopCapture());
        stoppedAfter = Clock::now();
    }
    // The recording ran on the capture clock from somewhere inside StartCapture
    // to somewhere inside StopCapture.
    const double shortest = Seconds(stoppedBefore - startedAfter);
    const double longest = Seconds(stoppedAfter - startedBefore);
    const int32_t accepted = pipeline->GetFrameCount();
    const int32_t dropped = engine->GetDroppedFrames();
    pipeline->Close();
    engine->CloseDevices();
    // Every frame of the span reached the pipeline or was counted as dropped.
    const double rate = f.frameRate / 1000.0;
    EXPECT_GE(accepted + dropped, shortest * rate - 2) << accepted << " accepted, " << dropped << " dropped";
    EXPECT_LE(accepted + dropped, longest * rate + 2) << accepted << " accepted, " << dropped << " dropped";
    EXPECT_GT(accepted, 0);

    const auto sections = Probe(out, "stream=codec_type,codec_name,width,height,sample_rate,start_time:format=duration");
    std::map<std::string, std::string> video, audio, format;
    for (const auto& s : sections) {
        if (s.count("codec_type") && s.at("codec_type") == "video") video = s;
        else if (s.count("codec_type") && s.at("codec_type") == "audio") audio = s;
        else if (s.count("duration")) format = s;
    }
    EXPECT_EQ(video["codec_name"], rec.videoCodec);
    EXPECT_EQ(video["width"], std::to_string(rec.destWidth));
    EXPECT_EQ(video["height"], std::to_string(rec.destHeight));
    EXPECT_EQ(audio["sample_rate"], "48000");
    // The file lasts as long as the recording ran: frames the encoder could
    // not take are dropped, never queued past the stop or made up.
    const double duration = std::atof(format["duration"].c_str());
    EXPECT_GE(duration, shortest - 0.3) << "recorded from " << shortest << " to " << longest << " s";
    EXPECT_LE(duration, longest + 0.1) << "recorded from " << shortest << " to " << longest << " s";
    // Sound and picture start together (within a frame).
    EXPECT_NEAR(std::atof(video["start_time"].c_str()), std::atof(audio["start_time"].c_str()), 0.041);

    auto decode = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-err_detect",
                                        "+crccheck+bitstream+buffer+explode", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    std::string warnings = decode.err;
    if (rec.kind == MpegKind::DVD) {
        // A DVD VOB opens with its navigation packs, a stream without time stamps.
        const std::string nav = "start time for stream 0 is not set in estimate_timings_from_pts\n";
        const size_t at = warnings.find(nav);
        if (at != std::string::npos) {
            const size_t begin = warnings.rfind('\n', at);
            const size_t from = begin == std::string::npos ? 0 : begin + 1;
            warnings.erase(from, at + nav.size() - from);
        }
    }
    EXPECT_EQ(warnings, "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaptureRecording,
                         ::testing::Values(Recording{"Dvd", MpegKind::DVD, 720, 576, "mpeg2video"},
                                           Recording{"Mpeg1", MpegKind::MPEG1, 352, 288, "mpeg1video"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
