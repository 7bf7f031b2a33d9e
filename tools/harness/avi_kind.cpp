// kxharness --kind avi: the encode pipeline with the AVI writer, fed like a
// capture engine (a picture thread and a sound thread with synthetic capture
// times), split by the output splitter when asked.
#include "tools/harness/avi_kind.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_components.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"
#include "tools/harness/feed_support.h"
#include "tools/harness/sources.h"

namespace kx::harness {
namespace {

using namespace kx::engine;

// The MP2 sound rate in bits per second, passed as audioBitsRate.
constexpr int32_t kMp2BitRate = 224000;

// The total frames of an AVI file as its OpenDML header states them.
int64_t HeaderFrames(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<uint8_t> head(1 << 16);
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    // Starts at 12 to step past the RIFF header and scans the first 64 KiB for the dmlh chunk. The
    // chunk's 4-byte id and 4-byte size are followed by the total frame count, read at i + 8 in
    // host byte order. A missing file, or no dmlh in that span, gives 0.
    for (size_t i = 12; i + 12 <= n; ++i)
        if (std::memcmp(&head[i], "dmlh", 4) == 0) {
            uint32_t frames;
            std::memcpy(&frames, &head[i + 8], 4);
            return frames;
        }
    return 0;
}

DWORD FourccOf(const std::string& text) {
    // Pads to four characters with spaces, so "XVD" becomes "XVD " while "DX50" is unchanged.
    // Longer text has already been refused.
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < text.size(); ++i) c[i] = text[i];
    return KxMakeFourcc(c[0], c[1], c[2], c[3]);
}


}  // namespace

// Checks the options, opens the picture source and sound file, and fills EncodeParams. It then
// locks the output and opens the pipeline, with a SplitTracker recording the parts. Pictures are
// fed on this thread and sound on a second thread. After the feed, the pipeline is closed, the
// parts' headers are summed, and one JSON line is printed.
int RunAviKind(const Options& o) {
    const bool pictures = o.in != "none";
    const bool sound = o.audio != "none";
    const bool ntsc = o.standard == "ntsc";
    const int width = o.width ? o.width : 720;
    // With no size or rate given, NTSC gives 720x480 at 30000/1001 frames per second, and anything
    // else gives 720x576 at 25.
    const int height = o.height ? o.height : (ntsc ? 480 : 576);
    const double fps = o.fps > 0 ? o.fps : (ntsc ? 30000.0 / 1001 : 25.0);
    if (o.pixfmt != "yv12") {
        std::fprintf(stderr, "kxharness: --kind avi takes --pixfmt yv12 only\n");
        return 2;
    }
    if (!pictures && !sound) {
        std::fprintf(stderr, "kxharness: --in none with --audio none records nothing\n");
        return 2;
    }
    const int64_t frames = FramesToFeed(o, fps);
    if (frames < 1) {
        std::fprintf(stderr, "kxharness: --seconds gives no whole frame at this rate\n");
        return 2;
    }
    if (o.out.size() >= KX_TEXT_FIELD || o.codec.size() > 4) {
        std::fprintf(stderr, "kxharness: output path too long or --codec not a FOURCC\n");
        return 2;
    }
    PictureSource src;
    std::string error;
    if (pictures && !src.Open(o.in, width, height, fps, &error)) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return 1;
    }
    // Starts empty, with fclose as the closer. OpenSoundFile fills it when sound is wanted.
    SoundFile audioFile(nullptr, &std::fclose);
    if (!OpenSoundFile(o, audioFile)) return 1;

    EncodeParams p{};
    p.encoderKind = EncoderKind::AVI;
    p.hasAudio = sound ? 1 : 0;
    // The frame rate is given in thousandths: 25 becomes 25000 and 30000/1001 becomes 29970. It is
    // 0 when only sound is recorded.
    p.frameRate = pictures ? static_cast<int32_t>(std::lround(fps * 1000)) : 0;
    p.video.sourceWidth = p.video.destWidth = width;
    p.video.sourceHeight = p.video.destHeight = height;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    // A stride equal to the width means the luma rows are packed with no padding.
    p.video.sourceStride = width;
    p.audio.sourceSampleRate = p.audio.audioSampleRate = o.audioRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = kx::samplecode::S16;
    p.kind.avi.fccHandler = FourccOf(o.codec);
    p.kind.avi.videoBitsRate = o.bitrate > 0 ? o.bitrate : 1000;  // KB/s
    p.kind.avi.audioBitsRate = kMp2BitRate;
    p.kind.avi.aspectX = o.aspect == "16:9" ? 16 : 4;
    p.kind.avi.aspectY = o.aspect == "16:9" ? 9 : 3;

    // The output is locked before any pipeline exists. A refusal returns before anything is
    // created.
    if (!LockOutput(o.out, false)) return 1;
    HarnessNotifier notices;
    // Engine notices for this run go to notices. Any notice later marks the run as a write
    // failure.
    kx::engine::ScopedEngineNotifier scopedNotices(&notices);
    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline) return 1;
    SplitTracker core;
    core.SetUp(o, o.out, pipeline, false);
    // If Open fails, the pipeline is closed and released, and the splitter that SetUp created is
    // released too.
    if (!pipeline->Open(&p, o.out.c_str())) {
        std::fprintf(stderr, "kxharness: the pipeline could not open %s (codec %s)\n", o.out.c_str(), o.codec.c_str());
        pipeline->Close();
        pipeline->Release();
        QxRelease(core.splitter);
        return 1;
    }
    pipeline->SetCallback(&SplitTracker::OnProgress, &core);

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpu();
    const double mediaSeconds = static_cast<double>(frames) / fps;
    // Times run at 1e7 per second (see n * 1e7 / fps below), so audio-first starts pictures
    // 6000000 units, or 0.6 s, after sound.
    const int64_t videoLead = o.timing == "audio-first" ? 6000000 : 0;
    const bool jitter = o.timing == "jitter", gaps = o.timing == "gaps";
    // A stream that is absent gets a clock far in the future and is marked done, so the other
    // stream never waits on it.
    FeedClocks clocks(pictures ? kFirstSampleTime + videoLead : INT64_MAX / 2, sound ? kFirstSampleTime : INT64_MAX / 2,
                      !pictures, !sound);
    double videoCpu = 0, audioCpu = 0;
    int64_t framesIn = 0;

    std::thread audioThread;
    // By default, sound covers the pictures plus the lead: 10 s of pictures with audio-first gives
    // 10.6 s of sound.
    const double soundSeconds = o.audioSeconds >= 0 ? o.audioSeconds : mediaSeconds + videoLead / 1e7;
    if (sound)
        audioThread = std::thread([&] { FeedSound(o, soundSeconds, audioFile.get(), pipeline, clocks, audioCpu, true); });

    if (pictures) {
        std::vector<uint8_t> i420, yv12;
        Jitter j{4242};
        for (int64_t n = 0; n < frames && !StopSignal(); ++n) {
            if (!src.Next(i420)) break;
            // At 25 fps, frame 25 lands 1e7 units (one second) after kFirstSampleTime plus the
            // lead.
            int64_t time = kFirstSampleTime + videoLead + static_cast<int64_t>(std::llround(n * 1e7 / fps));
            // The video clock advances first, and then the thread waits until audio has reached
            // the same time, which keeps the two feeds in step.
            FeedClocks::Advance(clocks.video, time);
            FeedClocks::WaitFor(time, clocks.audio, clocks.audioDone);
            // The clocks still advance for a dropped frame, but it is not fed and not counted in
            // framesIn. At 25 fps, 75 frames span the 3 s.
            if (gaps && n % 75 >= 40 && n % 75 < 43) continue;  // three frames lost every 3 s
            // Jitter moves only the time handed to the pipeline, never the video clock.
            if (jitter) time += j.Next(80000);
            ToSourceFormat(i420, width, height, "yv12", yv12);
            const double c0 = ThreadCpu();
            pipeline->PutVideoFrame(yv12.data(), time, 0);
            videoCpu += ThreadCpu() - c0;
            if (pipeline->OutputFailed()) break;
            ++framesIn;
        }
        // Marks video as done so that the sound thread stops waiting on it.
        FeedClocks::Finish(clocks.video, clocks.videoDone);
    }
    if (audioThread.joinable()) audioThread.join();
    bool writeFailed = pipeline->OutputFailed();
    // The CPU used by Close is added to the video share.
    const double c0 = ThreadCpu();
    pipeline->Close();
    videoCpu += ThreadCpu() - c0;
    if (!notices.First().empty()) writeFailed = true;
    pipeline->Release();
    QxRelease(core.splitter);

    const PartsSummary written = SummariseParts(core.parts);
    int64_t picturesOut = 0;
    // pictures_out sums the header counts of the parts still present on disk.
    for (const std::string& part : written.present) picturesOut += HeaderFrames(part);
    if (writeFailed) error = notices.First().empty() ? "writing the output failed" : notices.First();
    else if (pictures && framesIn == 0) error = "--in " + o.in + " gave no picture";
    // A stop signal finishes the file (index, lengths) as a stop does, and still fails the run.
    const int stopSignal = StopSignal();
    // A stop signal's text comes first, before any write error, and the exit code becomes 128 plus
    // the signal number.
    if (stopSignal) error = StopSignalText(stopSignal) + (error.empty() ? "" : "; " + error);
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf(
        "{\"kind\":\"avi\",\"codec\":\"%s\",\"frames_in\":%lld,\"pictures_out\":%lld,\"bytes\":%lld,"
        "\"cpu_seconds\":%.3f,\"wall_seconds\":%.3f,\"pipeline_cpu_seconds\":%.3f,\"media_seconds\":%.3f,"
        "\"splits\":%zu,\"parts\":[%s],\"write_failed\":%s,\"error\":\"%s\"}\n",
        JsonEscape(o.codec).c_str(), static_cast<long long>(framesIn), static_cast<long long>(picturesOut),
        static_cast<long long>(written.bytes), cpu, wall, videoCpu + audioCpu, mediaSeconds, core.parts.size() - 1,
        written.json.c_str(), writeFailed ? "true" : "false", JsonEscape(error).c_str());
    if (!error.empty()) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return stopSignal ? 128 + stopSignal : 1;
    }
    return 0;
}

}  // namespace kx::harness
