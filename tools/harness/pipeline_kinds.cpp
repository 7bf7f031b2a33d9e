#include "tools/harness/pipeline_kinds.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/engine_notifier.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "engine/engine_components.h"
#include "engine/splitter/output_splitter.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "kestro/ids.h"
#include "tools/harness/author.h"
#include "tools/harness/feed_support.h"
#include "tools/harness/options.h"
#include "tools/harness/realmedia_kind.h"
#include "tools/harness/sources.h"

namespace kx::harness {
namespace {

using namespace kx::engine;

struct Kind {
    const char* name;
    MpegKind mpegKind;
    bool dvd;
};
constexpr Kind kKinds[] = {
    {"mpeg1", MpegKind::MPEG1, false}, {"mpeg2", MpegKind::MPEG2, false}, {"nsvcd", MpegKind::NULLVCD, false},
    {"vcd", MpegKind::VCD, false},     {"svcd", MpegKind::SVCD, false},   {"dvd", MpegKind::DVD, true},
    {"minidvd", MpegKind::MINIDVD, true},
    {"rm", MpegKind::MPEG1, false},  // RealMedia: see realmedia_kind.cpp
};

bool MakeFolder(const std::string& p) {
    if (mkdir(p.c_str(), 0777) == 0) return true;
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The picture the sources give and the rate they give it at.
struct Geometry {
    bool ntsc = false;
    int width = 0, height = 0;
    double fps = 0;
    int64_t total = 0;  // frames to feed
};

// Fills `g` from the options; answers 0 or the exit code after saying why.
int ResolveGeometry(const Options& o, Geometry& g) {
    const bool builtIn = o.in == "noise" || o.in == "motion" || o.in == "interlaced" || o.in == "none";
    if (!builtIn && (o.width == 0 || o.fps <= 0)) {
        std::fprintf(stderr, "kxharness: a raw source needs --size WxH and --fps\n");
        return 2;
    }
    g.ntsc = o.standard == "ntsc";
    g.width = o.width ? o.width : 720;
    g.height = o.height ? o.height : (g.ntsc ? 480 : 576);
    g.fps = o.fps > 0 ? o.fps : (g.ntsc ? 30000.0 / 1001 : 25.0);
    if (g.width % 2 || g.height % 2) {
        std::fprintf(stderr, "kxharness: --size must be even\n");
        return 2;
    }
    g.total = FramesToFeed(o, g.fps);
    if (g.total < 1) {
        std::fprintf(stderr, "kxharness: --seconds gives no whole frame at this rate\n");
        return 2;
    }
    return 0;
}

// The job as the recording core would hand it over.
EncodeParams MakeEncodeParams(const Options& o, const Kind& kind, const Geometry& g, bool interlaced, bool hasAudio) {
    EncodeParams p{};
    p.encoderKind = EncoderKind::MPEG;
    p.hasAudio = hasAudio ? 1 : 0;
    p.frameRate = static_cast<int32_t>(std::lround(g.fps * 1000));
    p.fieldOrder = interlaced ? 1 : 0;
    VideoFormat& v = p.video;
    v.sourceWidth = g.width;
    v.sourceHeight = g.height;
    if (o.pixfmt == "yv12") {
        v.pixelFormat = SourcePixelFormat::YV12;
        v.sourceStride = g.width;
    } else if (o.pixfmt == "yuy2") {
        v.pixelFormat = SourcePixelFormat::YUY2;
        v.sourceStride = g.width * 2;
    } else if (o.pixfmt == "rgb24") {
        v.pixelFormat = SourcePixelFormat::RGB24;
        v.sourceStride = g.width * 3;
    } else {
        v.pixelFormat = SourcePixelFormat::RGB32;
        v.sourceStride = g.width * 4;
    }
    v.destWidth = g.width;
    v.destHeight = g.height;
    p.audio.sourceSampleRate = o.audioRate;
    p.audio.sourceChannels = 2;
    p.audio.sourceBits = kx::samplecode::S16;
    p.audio.audioSampleRate = o.audioRate;
    MpegEncodeParams& m = p.kind.mpeg;
    m.mpegKind = kind.mpegKind;
    m.quaty = o.quant < 2 ? 2 : (o.quant > 6 ? 6 : o.quant);
    m.bySpeed = o.speed ? 1 : 0;
    m.frameCode = g.ntsc ? FrameCode::NTSC : FrameCode::PAL;
    m.aspectCode = AspectCode::AUTO;
    // As the program's "Source aspect ratio": the shape the source is shown at.
    if (!o.aspect.empty()) AspectOf(o.aspect, &m.aspectX, &m.aspectY);
    m.audioBitsRate = 224000;
    if (std::strcmp(kind.name, "rm") == 0) FillRealMediaJob(o, &p);
    return p;
}

// Where the recording core writes: the file itself, or for DVD the first VOB
// of the first disc folder, which is created here. Answers 0 or the exit code.
int PrepareOutputPath(const Options& o, const Kind& kind, std::string& path) {
    path = o.out;
    if (kind.dvd) {
        std::string base = o.out;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        const std::string disc = base + "/DISK_0";
        if (!MakeFolder(base) || !MakeFolder(disc) || !MakeFolder(disc + "/AUDIO_TS") ||
            !MakeFolder(disc + "/VIDEO_TS")) {
            std::fprintf(stderr, "kxharness: cannot create the disc folder under %s\n", base.c_str());
            return 1;
        }
        path = disc + "/VIDEO_TS/VTS_01_1.VOB";
    }
    if (path.size() >= KX_TEXT_FIELD) {
        std::fprintf(stderr, "kxharness: output path too long\n");
        return 2;
    }
    return 0;
}

// How the feeding went.
struct FeedResult {
    int64_t framesIn = 0;
    double videoCpu = 0, audioCpu = 0;
    bool writeFailed = false;
};

// Feeds the pictures on this thread and the sound on another, until the
// source ends or the output fails.
FeedResult Feed(const Options& o, const Geometry& g, PictureSource& src, FILE* audioFile, I_ENCODEPIPELINE* pipeline) {
    FeedResult r;
    const double mediaSeconds = static_cast<double>(g.total) / g.fps;
    const int64_t videoLead = o.timing == "audio-first" ? 6000000 : 0;
    const bool jitter = o.timing == "jitter";
    const bool gaps = o.timing == "gaps";
    const bool hasAudio = o.audio != "none";
    const bool pictures = o.in != "none";
    FeedClocks clocks(pictures ? kFirstSampleTime + videoLead : INT64_MAX / 2, kFirstSampleTime, !pictures, !hasAudio);

    // Sound runs until the last picture, also when it began earlier, unless
    // it is cut short on purpose.
    const double soundSeconds = o.audioSeconds >= 0 ? o.audioSeconds : mediaSeconds + videoLead / 1e7;
    std::thread audioThread;
    if (hasAudio)
        audioThread =
            std::thread([&] { FeedSound(o, soundSeconds, audioFile, pipeline, clocks, r.audioCpu, true); });

    std::vector<uint8_t> i420, frame;
    Jitter j{4242};
    const bool yv12 = o.pixfmt == "yv12";
    for (int64_t n = 0; pictures && n < g.total && !StopSignal(); ++n) {
        if (yv12 ? !src.NextYv12(frame) : !src.Next(i420)) break;
        int64_t time = kFirstSampleTime + videoLead + static_cast<int64_t>(std::llround(n * 1e7 / g.fps));
        FeedClocks::Advance(clocks.video, time);
        FeedClocks::WaitFor(time, clocks.audio, clocks.audioDone);
        if (gaps && n % 75 >= 40 && n % 75 < 43) continue;  // three frames lost every 3 s
        if (jitter) time += j.Next(80000);
        if (!yv12) ToSourceFormat(i420, g.width, g.height, o.pixfmt, frame);
        const double c0 = ThreadCpu();
        const bool taken = pipeline->PutVideoFrame(frame.data(), time, 0) || !pipeline->OutputFailed();
        r.videoCpu += ThreadCpu() - c0;
        // As capture does once the disk is full: the recording stops.
        if (!taken) break;
        ++r.framesIn;
    }
    r.writeFailed = pipeline->OutputFailed();
    FeedClocks::Finish(clocks.video, clocks.videoDone);
    if (audioThread.joinable()) audioThread.join();
    return r;
}

// Closes the pipeline and answers the pictures coded. The job codes the
// frames it still holds when it closes: count after that.
int64_t CloseAndCount(I_ENCODEPIPELINE* pipeline, double& videoCpu) {
    const double c0 = ThreadCpu();
    pipeline->Close();
    videoCpu += ThreadCpu() - c0;
    const int64_t pictures = pipeline->PicturesWritten();
    pipeline->Release();
    return pictures;
}

// The JSON line of the run on stdout.
void PrintResult(const Options& o, const SplitTracker& core, const FeedResult& fed, int64_t pictures, double cpu,
                 double wall, double mediaSeconds, bool writeFailed, const std::string& error) {
    const PartsSummary written = SummariseParts(core.parts);
    std::printf(
        "{\"kind\":\"%s\",\"frames_in\":%lld,\"pictures_out\":%lld,\"bytes\":%lld,\"cpu_seconds\":%.3f,"
        "\"wall_seconds\":%.3f,\"pipeline_cpu_seconds\":%.3f,\"video_cpu_seconds\":%.3f,"
        "\"audio_cpu_seconds\":%.3f,\"media_seconds\":%.3f,\"splits\":%lld,"
        "\"parts\":[%s],\"write_failed\":%s,\"error\":\"%s\"}\n",
        o.kind.c_str(), static_cast<long long>(fed.framesIn), static_cast<long long>(pictures),
        static_cast<long long>(written.bytes), cpu, wall, fed.videoCpu + fed.audioCpu, fed.videoCpu, fed.audioCpu,
        mediaSeconds,
        static_cast<long long>(core.splits), written.json.c_str(), writeFailed ? "true" : "false",
        JsonEscape(error).c_str());
}

}  // namespace

bool IsPipelineKind(const std::string& kind) {
    for (const Kind& k : kKinds)
        if (kind == k.name) return true;
    return false;
}

int RunPipelineKind(const Options& o) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (o.kind == k.name) kind = &k;
    if (!kind || o.out.empty()) return 2;

    Geometry g;
    if (int code = ResolveGeometry(o, g)) return code;
    std::optional<ScopedCpuLevel> forced;
    if (o.level >= 0) forced.emplace(o.level);
    HarnessNotifier notices;
    ScopedEngineNotifier scopedNotices(&notices);

    const bool rm = std::strcmp(kind->name, "rm") == 0;
    // Sound alone: a RealMedia file without its picture pin.
    const bool fedPictures = o.in != "none";
    if (!fedPictures && (!rm || o.audio == "none")) {
        std::fprintf(stderr, "kxharness: --in none needs a sound source and --kind avi, wmv or rm\n");
        return 2;
    }
    PictureSource src;
    std::string error;
    if (fedPictures && !src.Open(o.in, g.width, g.height, g.fps, &error)) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return 1;
    }
    const bool hasAudio = o.audio != "none";
    SoundFile audioFile(nullptr, &std::fclose);
    if (!OpenSoundFile(o, audioFile)) return 1;
    EncodeParams p = MakeEncodeParams(o, *kind, g, src.interlaced(), hasAudio);
    if (rm) PrepareRealMediaHost();
    const bool soundOnly = rm && p.kind.rm.videoMode == kRmNoVideo;
    std::string path;
    if (!LockOutput(o.out, kind->dvd)) return 1;
    if (int code = PrepareOutputPath(o, *kind, path)) return code;

    auto* pipeline = CreateEngine<I_ENCODEPIPELINE>(kx::id::EncodePipeline);
    if (!pipeline) {
        std::fprintf(stderr, "kxharness: no encode pipeline\n");
        return 1;
    }
    SplitTracker core;
    core.SetUp(o, path, pipeline, kind->dvd);
    if (!pipeline->Open(&p, path.c_str())) {
        std::fprintf(stderr, "kxharness: the pipeline could not open %s\n", path.c_str());
        pipeline->Close();
        pipeline->Release();
        return 1;
    }
    pipeline->SetCallback(&SplitTracker::OnProgress, &core);

    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpu();
    FeedResult fed = Feed(o, g, src, audioFile.get(), pipeline);
    audioFile.reset();
    int64_t pictures = CloseAndCount(pipeline, fed.videoCpu);
    // The RealMedia engine puts its pictures on a frame grid of its own
    // (repeating a lost one, dropping a surplus one): count what the file holds.
    if (rm && !soundOnly) pictures = std::max<int64_t>(0, RealMediaPictures(path));
    QxRelease(core.splitter);
    // A recording stopped by a full disk is authored all the same: its whole
    // VOBUs make a title.
    std::string authorError;
    const int authorCode = o.author && kind->dvd ? AuthorDvdFolders(core.parts, o.chapterSeconds, &authorError) : 0;
    error.clear();
    // A writer that fails as it finishes its file says so only at the close.
    if (!notices.First().empty()) fed.writeFailed = true;
    if (fed.writeFailed) error = notices.First().empty() ? "writing the output failed" : notices.First();
    else if (!soundOnly && (fed.framesIn == 0 || pictures == 0)) error = "--in " + o.in + " gave no picture";
    // The IFO files are output too: a folder left without them failed to be written.
    if (authorCode != 0) error += (error.empty() ? "" : "; ") + (authorError.empty() ? "authoring failed" : authorError);
    // A stop signal finishes the files as a stop does, and still fails the run.
    const int stopSignal = StopSignal();
    if (stopSignal) error = StopSignalText(stopSignal) + (error.empty() ? "" : "; " + error);
    const double cpu = ProcessCpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

    PrintResult(o, core, fed, pictures, cpu, wall, static_cast<double>(g.total) / g.fps,
                fed.writeFailed || authorCode != 0, error);
    if (!error.empty()) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return stopSignal ? 128 + stopSignal : 1;
    }
    return authorCode;
}

}  // namespace kx::harness
