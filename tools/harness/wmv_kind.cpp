/*
 * Runs one "encode --kind wmv" recording the way a capture engine would, then prints a one-line
 * JSON report. The kind's own options are split off and the rest go through the common parser; all
 * of them are checked before the pipeline is created. The harness then registers itself as the
 * host, fills EncodeParams for a YV12 picture source and 16-bit stereo sound, and opens the encode
 * pipeline with a SplitTracker watching its parts. A sound thread and the main thread feed the
 * pipeline together, paced against each other through the shared FeedClocks, and the thread is
 * joined before the pipeline is closed and released.
 */
#include "tools/harness/wmv_kind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_components.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "kestro/ids.h"
#include "tools/harness/feed_support.h"
#include "tools/harness/options.h"
#include "tools/harness/sources.h"

namespace kx::harness {
namespace {

using namespace kx::engine;

// The program folder handed to the packages; kept for the host's lifetime.
std::string& HostFolder() {
    // Filled once, on first use. The host table hands out its c_str, which stays valid because the
    // string lives as long as the process.
    static std::string folder = ProgramFolder();
    return folder;
}

void ConnectAsHost() {
    // Static, so the table handed over by pointer stays alive after this function returns.
    static QXHOSTSERVICES services{
        [](__QXCOMPONENTINFO*) {},
        [](uint32_t) -> I_QXUNKNOWN* { return nullptr; },  // the engine's own table answers
        [](const char*, va_list) -> int32_t { return 0; },
        []() -> const char* { return HostFolder().c_str(); },
        [](QXMULTILANG*) {},
        [](QXMULTILANG** head) { return head; },
    };
    QxConnectModule(&services);
}

struct WmvOptions {
    int profile = 15;
    int quality = 80;
    bool noPictures = false;
};

// Takes the kind's own options out of argv; the rest are the common ones.
bool SplitArguments(int argc, char** argv, WmvOptions* w, std::vector<char*>* rest) {
    // argv[0] and argv[1] (the program and "encode") pass on unchanged, so the common parser sees
    // the same command shape.
    rest->assign(argv, argv + 2);
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value. It must be all decimal digits within lo..hi, so
        // "12x", an empty text or a missing value fail.
        auto number = [&](int lo, int hi, int* v) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            if (*end || end == argv[i] || n < lo || n > hi) return false;
            *v = static_cast<int>(n);
            return true;
        };
        if (a == "--profile" || a == "--quality") {
            const bool ok = a == "--profile" ? number(0, 1000, &w->profile) : number(0, 100, &w->quality);
            if (!ok) {
                std::fprintf(stderr, "kxharness: bad value for %s\n", a.c_str());
                return false;
            }
        } else if (a == "--in" && i + 1 < argc && std::strcmp(argv[i + 1], "none") == 0) {
            w->noPictures = true;
            ++i;
        } else {
            rest->push_back(argv[i]);
        }
    }
    return true;
}

}  // namespace

bool IsWmvCommand(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "encode") != 0) return false;
    // The first --kind decides. A --kind with no word after it is not counted.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--kind") == 0) return std::strcmp(argv[i + 1], "wmv") == 0;
    return false;
}

int RunWmvCommand(int argc, char** argv) {
    WmvOptions w;
    std::vector<char*> rest;
    Options o;
    if (!SplitArguments(argc, argv, &w, &rest) || !ParseOptions(static_cast<int>(rest.size()), rest.data(), &o)) {
        std::fprintf(stderr, "kxharness: wmv adds --profile N (0..16, default 15), --quality Q (0..100, default 80), "
                             "--in none (sound alone)\n");
        return 2;
    }
    if (o.out.empty()) {
        std::fprintf(stderr, "kxharness: --out is required\n");
        return 2;
    }
    // The path must be shorter than KX_TEXT_FIELD, so a path of exactly that many bytes is
    // refused.
    if (o.out.size() >= KX_TEXT_FIELD) {
        std::fprintf(stderr, "kxharness: output path too long\n");
        return 2;
    }
    // The output is claimed before the host is connected or anything is opened, so a refused lock
    // leaves nothing to undo.
    if (!LockOutput(o.out, false)) return 1;
    ConnectAsHost();
    // A zero size or rate means the defaults: 720x576 at 25 fps.
    const int width = o.width ? o.width : 720, height = o.height ? o.height : 576;
    const double fps = o.fps > 0 ? o.fps : 25.0;
    const int64_t frames = FramesToFeed(o, fps);
    const bool hasAudio = o.audio != "none";
    if (w.noPictures && !hasAudio) {
        std::fprintf(stderr, "kxharness: --in none needs sound\n");
        return 2;
    }
    if (frames < 1) {
        std::fprintf(stderr, "kxharness: --seconds gives no whole frame at this rate\n");
        return 2;
    }
    PictureSource src;
    std::string error;
    if (!w.noPictures && !src.Open(o.in, width, height, fps, &error)) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return 1;
    }
    FILE* soundFile = nullptr;
    if (hasAudio && o.audio != "sine" && !(soundFile = std::fopen(o.audio.c_str(), "rb"))) {
        std::fprintf(stderr, "kxharness: cannot open sound file %s\n", o.audio.c_str());
        return 1;
    }

    EncodeParams p{};
    p.encoderKind = EncoderKind::WMV;
    p.hasAudio = hasAudio ? 1 : 0;
    // Frames per second in thousandths: 25 gives 25000 and 29.97 gives 29970. The value is 0 when
    // there are no pictures.
    p.frameRate = w.noPictures ? 0 : static_cast<int32_t>(std::lround(fps * 1000));
    p.video.sourceWidth = p.video.destWidth = width;
    p.video.sourceHeight = p.video.destHeight = height;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    // YV12 rows are packed, so the luma stride equals the width.
    p.video.sourceStride = width;
    p.audio.sourceSampleRate = p.audio.audioSampleRate = o.audioRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = kx::samplecode::S16;
    p.kind.wmv.encoderProfile = w.profile;
    p.kind.wmv.quaty = w.quality;

    HarnessNotifier notices;
    kx::engine::ScopedEngineNotifier scopedNotices(&notices);
    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline) {
        std::fprintf(stderr, "kxharness: no encode pipeline\n");
        return 1;
    }
    SplitTracker core;
    // The tracker is set up before Open. The progress callback is attached only once Open has
    // succeeded.
    core.SetUp(o, o.out, pipeline, false);
    if (!pipeline->Open(&p, o.out.c_str())) {
        std::fprintf(stderr, "kxharness: the pipeline could not open %s\n", o.out.c_str());
        // On failure, everything taken so far is given back: the pipeline, the splitter and the
        // sound file.
        pipeline->Close();
        pipeline->Release();
        QxRelease(core.splitter);
        if (soundFile) std::fclose(soundFile);
        return 1;
    }
    pipeline->SetCallback(&SplitTracker::OnProgress, &core);

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpu();
    const bool audioFirst = o.timing == "audio-first";
    // Times run in 100 ns ticks (1e7 a second, as below), so audio-first starts the pictures 0.6 s
    // after the sound.
    const int64_t videoLead = audioFirst ? 6000000 : 0;
    const double mediaSeconds = static_cast<double>(frames) / fps;
    double videoCpu = 0, audioCpu = 0;
    int64_t framesIn = 0;
    FeedClocks clocks(kFirstSampleTime + videoLead, kFirstSampleTime, w.noPictures, !hasAudio);
    std::thread sound;
    // Without --audio-seconds, the sound lasts as long as the pictures plus their lead: 10 s of
    // pictures at audio-first gives 10.6 s of sound.
    const double soundSeconds = o.audioSeconds >= 0 ? o.audioSeconds : mediaSeconds + videoLead / 1e7;
    if (hasAudio)
        sound = std::thread([&] {
            FeedSound(o, soundSeconds, soundFile, pipeline, clocks, audioCpu, true);
        });
    if (!w.noPictures) {
        std::vector<uint8_t> i420, frame;
        Jitter j{4242};
        for (int64_t n = 0; n < frames && !StopSignal(); ++n) {
            if (!src.Next(i420)) break;
            // The time of frame n: at 25 fps, frame 25 lies 10,000,000 ticks after the first
            // picture time.
            int64_t time = kFirstSampleTime + videoLead + static_cast<int64_t>(std::llround(n * 1e7 / fps));
            // The clock moves before the wait and before any frame is skipped, so lost frames
            // still advance time.
            FeedClocks::Advance(clocks.video, time);
            FeedClocks::WaitFor(time, clocks.audio, clocks.audioDone);
            // 75 frames is 3 s at 25 fps. Frames 40..42 of each such run are left out and do not
            // count in framesIn.
            if (o.timing == "gaps" && n % 75 >= 40 && n % 75 < 43) continue;  // three frames lost every 3 s
            // The jitter moves only the timestamp handed to the pipeline, not the clocks.
            if (o.timing == "jitter") time += j.Next(80000);
            ToSourceFormat(i420, width, height, "yv12", frame);
            const double c0 = ThreadCpu();
            pipeline->PutVideoFrame(frame.data(), time, 0);
            videoCpu += ThreadCpu() - c0;
            // As capture does once the disk is full: the recording stops.
            if (pipeline->OutputFailed()) break;
            ++framesIn;
        }
        // Marks the video side finished in the shared clocks, also after an early break.
        FeedClocks::Finish(clocks.video, clocks.videoDone);
    }
    if (sound.joinable()) sound.join();
    if (soundFile) std::fclose(soundFile);
    // Read before Close, while the pipeline is still open.
    const int64_t pictures = pipeline->GetFrameCount();
    const double c0 = ThreadCpu();
    pipeline->Close();
    // The cost of Close is charged to the video side.
    videoCpu += ThreadCpu() - c0;
    pipeline->Release();
    QxRelease(core.splitter);
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    const PartsSummary written = SummariseParts(core.parts);
    // A failed write or finish is a failure, also when bytes reached the disk.
    const bool writeFailed = !notices.First().empty();
    // A notice from the engine takes the place of the empty-output message.
    if (writeFailed) error = notices.First();
    else if (written.bytes == 0) error = "no output was written";
    // A stop signal finishes the file (header, index) as a stop does, and still fails the run.
    const int stopSignal = StopSignal();
    // A stop signal is named first, with any other error after it, joined by "; ".
    if (stopSignal) error = StopSignalText(stopSignal) + (error.empty() ? "" : "; " + error);
    std::printf(
        "{\"kind\":\"wmv\",\"profile\":%d,\"quality\":%d,\"frames_in\":%lld,\"pictures_out\":%lld,\"bytes\":%lld,"
        "\"cpu_seconds\":%.3f,\"wall_seconds\":%.3f,\"pipeline_cpu_seconds\":%.3f,\"media_seconds\":%.3f,"
        "\"splits\":%lld,\"parts\":[%s],\"write_failed\":%s,\"error\":\"%s\"}\n",
        w.profile, w.quality, static_cast<long long>(framesIn), static_cast<long long>(pictures),
        static_cast<long long>(written.bytes), cpu, wall, videoCpu + audioCpu, w.noPictures ? soundSeconds : mediaSeconds,
        static_cast<long long>(core.splits), written.json.c_str(), writeFailed ? "true" : "false",
        JsonEscape(error).c_str());
    if (!error.empty()) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        // SIGINT (2) gives 130, as a shell reports a death by signal; other errors give 1.
        return stopSignal ? 128 + stopSignal : 1;
    }
    return 0;
}

}  // namespace kx::harness
