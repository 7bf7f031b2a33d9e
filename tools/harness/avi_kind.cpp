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
#include "engine/pipeline/encode_pipeline.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "kestro/ids.h"
#include "neighbours/vfw/vfw.h"
#include "tools/harness/sources.h"

namespace kx::harness {
namespace {

using namespace kx::engine;

constexpr int64_t kFirstSampleTime = 10000000;
constexpr int32_t kMp2BitRate = 224000;

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
double ProcessCpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int64_t FileSize(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The total frames of an AVI file as its OpenDML header states them.
int64_t HeaderFrames(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::vector<uint8_t> head(1 << 16);
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    for (size_t i = 12; i + 12 <= n; ++i)
        if (std::memcmp(&head[i], "dmlh", 4) == 0) {
            uint32_t frames;
            std::memcpy(&frames, &head[i + 8], 4);
            return frames;
        }
    return 0;
}

DWORD FourccOf(const std::string& text) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < text.size(); ++i) c[i] = text[i];
    return KxMakeFourcc(c[0], c[1], c[2], c[3]);
}

struct Jitter {
    uint32_t seed;
    int64_t Next(int64_t range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int64_t>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
    }
};

struct Core {
    I_OUTPUTSPLITTER* splitter = nullptr;
    SplitState split{};
    std::vector<std::string> parts;
};

bool OnProgress(I_ENCODEPIPELINE* pipeline, void* user) {
    auto* core = static_cast<Core*>(user);
    if (core->split.sizeLimit && core->splitter) {
        const int64_t bytes = pipeline->GetBytesWritten();
        const std::string before = core->split.currentPath;
        core->splitter->CheckSplit(static_cast<uint64_t>(bytes < 0 ? 0 : bytes), core->split.currentPath,
                                   &core->split);
        if (before != core->split.currentPath) core->parts.emplace_back(core->split.currentPath);
    }
    return true;
}

// Each feeding thread keeps within 0.2 s of capture time of the other.
struct Clocks {
    std::atomic<int64_t> video{0}, audio{0};
    std::atomic<bool> videoDone{false}, audioDone{false};
    static void WaitFor(int64_t t, const std::atomic<int64_t>& other, const std::atomic<bool>& done) {
        while (!done.load() && t > other.load() + 2000000) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
};

}  // namespace

int RunAviKind(const Options& o) {
    const bool pictures = o.in != "none";
    const bool sound = o.audio != "none";
    const bool ntsc = o.standard == "ntsc";
    const int width = o.width ? o.width : 720;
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
    std::unique_ptr<FILE, int (*)(FILE*)> audioFile(nullptr, &std::fclose);
    if (sound && o.audio != "sine") {
        audioFile.reset(std::fopen(o.audio.c_str(), "rb"));
        if (!audioFile) {
            std::fprintf(stderr, "kxharness: cannot open sound file %s\n", o.audio.c_str());
            return 1;
        }
    }

    EncodeParams p{};
    p.encoderKind = EncoderKind::AVI;
    p.hasAudio = sound ? 1 : 0;
    p.frameRate = pictures ? static_cast<int32_t>(std::lround(fps * 1000)) : 0;
    p.video.sourceWidth = p.video.destWidth = width;
    p.video.sourceHeight = p.video.destHeight = height;
    p.video.pixelFormat = SourcePixelFormat::YV12;
    p.video.sourceStride = width;
    p.audio.sourceSampleRate = p.audio.audioSampleRate = o.audioRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = kx::samplecode::S16;
    p.kind.avi.fccHandler = FourccOf(o.codec);
    p.kind.avi.videoBitsRate = o.bitrate > 0 ? o.bitrate : 1000;  // KB/s
    p.kind.avi.audioBitsRate = kMp2BitRate;

    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline) return 1;
    Core core;
    core.parts.push_back(o.out);
    (void)kx::SetFixedText(core.split.basePath, o.out);
    (void)kx::SetFixedText(core.split.currentPath, o.out);
    core.split.sizeLimit = static_cast<int64_t>(o.splitMb) * 1048576;
    core.split.pipeline = pipeline;
    if (o.splitMb) core.splitter = CreateEngine<I_OUTPUTSPLITTER>(kx::id::OutputSplitter);
    if (!pipeline->Open(&p, o.out.c_str())) {
        std::fprintf(stderr, "kxharness: the pipeline could not open %s (codec %s)\n", o.out.c_str(), o.codec.c_str());
        pipeline->Close();
        pipeline->Release();
        QxRelease(core.splitter);
        return 1;
    }
    pipeline->SetCallback(&OnProgress, &core);
    auto* pipe = static_cast<CEncodePipeline*>(pipeline);

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpu();
    const double mediaSeconds = static_cast<double>(frames) / fps;
    const int64_t videoLead = o.timing == "audio-first" ? 6000000 : 0;
    const bool jitter = o.timing == "jitter", gaps = o.timing == "gaps";
    Clocks clocks;
    clocks.video.store(pictures ? kFirstSampleTime + videoLead : INT64_MAX / 2);
    clocks.videoDone.store(!pictures);
    clocks.audio.store(sound ? kFirstSampleTime : INT64_MAX / 2);
    clocks.audioDone.store(!sound);
    double videoCpu = 0, audioCpu = 0;
    int64_t framesIn = 0;

    std::thread audioThread;
    if (sound)
        audioThread = std::thread([&] {
            const int rate = o.audioRate, block = rate / 50;
            const double seconds = o.audioSeconds >= 0 ? o.audioSeconds : mediaSeconds + videoLead / 1e7;
            const int64_t total = static_cast<int64_t>(seconds * rate);
            std::vector<int16_t> pcm(static_cast<size_t>(block) * 2);
            Jitter j{777};
            int64_t k = 0;
            for (int64_t s = 0; s < total; s += block, ++k) {
                const int n = static_cast<int>(std::min<int64_t>(block, total - s));
                if (audioFile) {
                    if (std::fread(pcm.data(), 4, static_cast<size_t>(n), audioFile.get()) != static_cast<size_t>(n))
                        break;
                } else {
                    for (int i = 0; i < n; ++i) {
                        const double t = static_cast<double>(s + i) / rate;
                        pcm[2 * i] = pcm[2 * i + 1] =
                            static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
                    }
                }
                int64_t time = kFirstSampleTime + s * 10000000 / rate;
                clocks.audio.store(time);
                Clocks::WaitFor(time, clocks.video, clocks.videoDone);
                if (gaps && k % 200 >= 100 && k % 200 < 105) continue;  // 100 ms lost every 4 s
                if (jitter) time += j.Next(50000);
                const double c0 = ThreadCpu();
                pipe->PutAudio(reinterpret_cast<const uint8_t*>(pcm.data()), n * 4, time);
                audioCpu += ThreadCpu() - c0;
                if (pipe->OutputFailed()) break;
            }
            clocks.audio.store(INT64_MAX / 2);
            clocks.audioDone.store(true);
        });

    if (pictures) {
        std::vector<uint8_t> i420, yv12;
        const size_t ySize = static_cast<size_t>(width) * height, cSize = ySize / 4;
        Jitter j{4242};
        for (int64_t n = 0; n < frames; ++n) {
            if (!src.Next(i420)) break;
            int64_t time = kFirstSampleTime + videoLead + static_cast<int64_t>(std::llround(n * 1e7 / fps));
            clocks.video.store(time);
            Clocks::WaitFor(time, clocks.audio, clocks.audioDone);
            if (gaps && n % 75 >= 40 && n % 75 < 43) continue;  // three frames lost every 3 s
            if (jitter) time += j.Next(80000);
            yv12.resize(ySize + 2 * cSize);
            std::memcpy(yv12.data(), i420.data(), ySize);
            std::memcpy(yv12.data() + ySize, i420.data() + ySize + cSize, cSize);
            std::memcpy(yv12.data() + ySize + cSize, i420.data() + ySize, cSize);
            const double c0 = ThreadCpu();
            pipe->PutVideoFrame(yv12.data(), time, 0);
            videoCpu += ThreadCpu() - c0;
            if (pipe->OutputFailed()) break;
            ++framesIn;
        }
        clocks.video.store(INT64_MAX / 2);
        clocks.videoDone.store(true);
    }
    if (audioThread.joinable()) audioThread.join();
    const bool writeFailed = pipe->OutputFailed();
    const double c0 = ThreadCpu();
    pipeline->Close();
    videoCpu += ThreadCpu() - c0;
    pipeline->Release();
    QxRelease(core.splitter);

    int64_t bytes = 0, picturesOut = 0;
    std::string partsJson;
    for (const std::string& part : core.parts) {
        const int64_t size = FileSize(part);
        if (size < 0) continue;
        bytes += size;
        picturesOut += HeaderFrames(part);
        if (!partsJson.empty()) partsJson += ",";
        partsJson += "\"" + JsonEscape(part) + "\"";
    }
    if (writeFailed) error = "writing the output failed";
    else if (pictures && framesIn == 0) error = "--in " + o.in + " gave no picture";
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf(
        "{\"kind\":\"avi\",\"codec\":\"%s\",\"frames_in\":%lld,\"pictures_out\":%lld,\"bytes\":%lld,"
        "\"cpu_seconds\":%.3f,\"wall_seconds\":%.3f,\"pipeline_cpu_seconds\":%.3f,\"media_seconds\":%.3f,"
        "\"splits\":%zu,\"parts\":[%s],\"write_failed\":%s,\"error\":\"%s\"}\n",
        JsonEscape(o.codec).c_str(), static_cast<long long>(framesIn), static_cast<long long>(picturesOut),
        static_cast<long long>(bytes), cpu, wall, videoCpu + audioCpu, mediaSeconds, core.parts.size() - 1,
        partsJson.c_str(), writeFailed ? "true" : "false", JsonEscape(error).c_str());
    if (!error.empty()) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace kx::harness
