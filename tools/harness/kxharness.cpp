// kxharness: runs the real engine code without the user interface.
//   kxharness encode --kind KIND --out PATH [options]
// Prints one JSON line at the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cpu_level.h"
#include "engine/mpeg/video/video_encoder.h"
#include "tools/harness/author.h"
#include "tools/harness/codecs.h"
#include "tools/harness/feed_support.h"
#include "tools/harness/avi_kind.h"
#include "tools/harness/options.h"
#include "tools/harness/pipeline_kinds.h"
#include "tools/harness/sources.h"
#include "tools/harness/wmv_kind.h"

namespace {

using namespace kx::engine;

using kx::harness::Options;

// Prints the reason and the full usage to stderr. The answer, 2, becomes the exit code for bad
// arguments.
int Usage(const char* why) {
    std::fprintf(stderr,
                 "kxharness: %s\n"
                 "usage: kxharness encode --kind KIND --out PATH [--in SRC] [--pixfmt F] [--size WxH]\n"
                 "       [--fps R] [--seconds S | --frames N] [--audio A] [--audio-rate HZ]\n"
                 "       [--audio-seconds S]\n"
                 "       [--standard pal|ntsc] [--aspect X:Y, e.g. 4:3|16:9] [--bitrate BPS] [--quant Q]\n"
                 "         (no --standard: the one --fps implies, 25 PAL, 29.97 or 23.976 NTSC, else PAL; a\n"
                 "          contradicting --standard is refused, and the MPEG pipeline kinds take those rates only)\n"
                 "       [--gop N] [--speed] [--timing exact|jitter|gaps|audio-first]\n"
                 "       [--split-mb N] [--author] [--chapters S] [--level N (0-3; 4: SSE2 forms alone)] [--recon FILE]\n"
                 "       --kind wmv adds [--profile N] [--quality Q] [--in none]\n"
                 "       --kind avi: [--codec FOURCC (DIVX)] [--bitrate KB/s (1000)] [--in none: sound alone]\n"
                 "       --kind rm: [--audience N] [--video-mode N (4: no picture)] [--in none: sound alone]\n"
                 "       [--audio-mode N] [--clip-title T]\n"
                 "       [--clip-author T] [--clip-copyright T] [--clip-comment T]\n"
                 "       SIGTERM, SIGINT or SIGHUP ends an encode as its last frame would (files closed, DVD\n"
                 "       authored with --author), prints the JSON line and exits 128 + the signal\n"
                 "       kxharness author DISC_FOLDER [--chapters S]\n"
                 "       kxharness codecs | compress --fourcc F ... | availability [--folder DIR] [--choose LIST]\n",
                 why);
    return 2;
}

// Picks the MPEG frame-rate code (an index 1-8 into rates) nearest to fps, and the strict < keeps
// the lower code on a tie. For example, 25 gives 3, 29.97 gives 4, 23.976 gives 1, and 48 gives 6
// because 50 is nearest.
int FrameRateCode(double fps) {
    static const double rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    int best = 3;
    double bestErr = 1e9;
    for (int c = 1; c <= 8; ++c) {
        double e = std::fabs(rates[c] - fps);
        if (e < bestErr) {
            bestErr = e;
            best = c;
        }
    }
    return best;
}

// Picture output of the encoder: the harness's own state.
struct OutputState {
    FILE* file = nullptr;
    FILE* recon = nullptr;
    int64_t pictures = 0;
    int64_t bytes = 0;
    bool failed = false;
};
// It is global because OnPicture gets only an int32 and no pointer to user state.
OutputState g_out;

// Called by the encoder with each coded picture; the argument is ignored.
int32_t OnPicture(int32_t) {
    MpegVideoEncoder& enc = VideoEncoder();
    // Bits are rounded up to whole bytes, so 1001 bits give 126 bytes.
    const size_t n = (enc.bitCount() + 7) / 8;
    // A short write sets `failed` for the rest of the run, and `bytes` still counts n.
    if (std::fwrite(enc.bitstreamBuffer(), 1, n, g_out.file) != n) g_out.failed = true;
    g_out.bytes += static_cast<int64_t>(n);
    ++g_out.pictures;
    // The reconstruction gets every picture but B ones: the Y plane, then planes 1 and 2 at a
    // quarter of its size each.
    if (g_out.recon && enc.pictureType() != PictureType::B) {
        const size_t ySize = static_cast<size_t>(enc.width()) * enc.height();
        std::fwrite(enc.currentPlane(0), 1, ySize, g_out.recon);
        std::fwrite(enc.currentPlane(1), 1, ySize / 4, g_out.recon);
        std::fwrite(enc.currentPlane(2), 1, ySize / 4, g_out.recon);
    }
    // Empties the bit writer, so the next callback counts and writes only its own picture's bits.
    enc.ResetBitWriter();
    return 0;
}

// Gives the whole process's CPU time in seconds, with every thread counted.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int EncodeElementary(const Options& o) {
    // The built-in sources work out their own size and rate, while a raw file needs --size and
    // --fps.
    const bool builtIn = o.in == "noise" || o.in == "motion" || o.in == "interlaced";
    if (!builtIn && (o.width == 0 || o.fps <= 0)) return Usage("a raw I420 source needs --size WxH and --fps");
    const bool mpeg2 = o.kind == "es-mpeg2";
    const bool ntsc = o.standard == "ntsc";
    // The defaults are 720 wide, 576 high for PAL or 480 for NTSC, and 25 or 29.97 fps.
    const int width = o.width ? o.width : 720;
    const int height = o.height ? o.height : (ntsc ? 480 : 576);
    const double fps = o.fps > 0 ? o.fps : (ntsc ? 30000.0 / 1001 : 25.0);
    if (width % 16 || height % 16) return Usage("--size must be a multiple of 16 for the elementary stream kinds");
    if (o.pixfmt != "yv12") return Usage("the elementary stream kinds take --pixfmt yv12 only");

    MpegVideoParams p;
    p.frameRateCode = FrameRateCode(fps);
    // As the presets do: film rate on the NTSC standard is coded at 29.97
    // with 3:2 pulldown (MPEG-2; MPEG-1 keeps its own film rate code).
    if (mpeg2 && ntsc && std::fabs(fps - 24.0) < 0.1) p.frameRateCode = 4;
    // fps is rounded to whole frames per second, then multiplied by 1000. For example, 29.97 gives
    // 29970, then 30, then 30000, and 23.976 gives 24000.
    p.frameRate = static_cast<int32_t>((static_cast<uint32_t>(std::lround(fps * 1000)) + 500) / 1000 * 1000);
    p.destWidth = width;
    p.destHeight = height;
    p.bitRate = o.bitrate;
    // Here "pal" means rate code 3 (25) or 6 (50), whatever --standard says.
    const bool pal = p.frameRateCode == 3 || p.frameRateCode == 6;
    const bool wide = o.aspect == "16:9";
    // MPEG-2 codes the display aspect: 3 for 16:9 and 2 for 4:3. MPEG-1 codes the pixel aspect by
    // line system: 3 or 8 for 625 lines, and 6 or 12 for 525.
    if (mpeg2) p.aspectCode = wide ? 3 : 2;
    else p.aspectCode = wide ? (pal ? 3 : 6) : (pal ? 8 : 12);
    p.gopLength = o.gop > 0 ? o.gop : (pal ? 12 : 15);
    p.quaty = o.quant;
    p.mpeg2 = mpeg2 ? 1 : 0;
    // The floor is off only for MPEG-1 when --bitrate is not -1.
    p.qualityFloor = (!mpeg2 && o.bitrate != -1) ? 0 : 1;
    p.bySpeed = o.speed ? 1 : 0;

    kx::harness::PictureSource src;
    std::string error;
    if (!src.Open(o.in, width, height, fps, &error)) {
        std::fprintf(stderr, "kxharness: %s\n", error.c_str());
        return 1;
    }
    // Set only after Open, because the field order comes from the opened source.
    p.fieldOrder = src.interlaced() ? 1 : 0;

    std::optional<ScopedCpuLevel> forced;
    // The optional holds the forced CPU level until the function returns.
    if (o.level >= 0) forced.emplace(o.level);

    g_out.file = std::fopen(o.out.c_str(), "wb");
    if (!g_out.file) {
        std::fprintf(stderr, "kxharness: cannot create %s\n", o.out.c_str());
        return 1;
    }
    if (!o.recon.empty()) {
        g_out.recon = std::fopen(o.recon.c_str(), "wb");
        if (!g_out.recon) {
            std::fprintf(stderr, "kxharness: cannot create %s\n", o.recon.c_str());
            return 1;
        }
    }
    const int64_t total = kx::harness::FramesToFeed(o, fps);
    if (total < 1) return Usage("--seconds gives no whole frame at this rate");
    // The encoder refusing the settings exits 2, as an argument error does.
    if (!InitVideoEncoder(&p)) {
        std::fprintf(stderr, "kxharness: the encoder refused the settings (%dx%d, --bitrate %d, --gop %d)\n", width,
                     height, o.bitrate, o.gop);
        return 2;
    }
    std::vector<uint8_t> i420, yv12;
    const size_t ySize = static_cast<size_t>(width) * height, cSize = ySize / 4;
    // The YV12 buffer is sized once and reused for every frame.
    yv12.resize(ySize + 2 * cSize);
    int64_t framesIn = 0;
    double encodeSeconds = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    // Stops at `total`, at a stop signal or at the end of the source, so framesIn counts only the
    // frames actually fed.
    for (; framesIn < total && !kx::harness::StopSignal(); ++framesIn) {
        if (!src.Next(i420)) break;
        std::memcpy(yv12.data(), i420.data(), ySize);
        std::memcpy(yv12.data() + ySize, i420.data() + ySize + cSize, cSize);  // V
        std::memcpy(yv12.data() + ySize + cSize, i420.data() + ySize, cSize);  // U
        // encodeSeconds covers EncodeFrame alone, while `cpu` also includes reading and converting
        // frames.
        const double e0 = CpuSeconds();
        EncodeFrame(yv12.data(), OnPicture, false, nullptr);
        encodeSeconds += CpuSeconds() - e0;
    }
    // EndVideoSequence is handed OnPicture for the pictures it emits. The bits left in the writer
    // afterwards are written directly, adding to bytes but not to pictures.
    EndVideoSequence(OnPicture);
    {
        MpegVideoEncoder& enc = VideoEncoder();
        const size_t n = (enc.bitCount() + 7) / 8;
        if (std::fwrite(enc.bitstreamBuffer(), 1, n, g_out.file) != n) g_out.failed = true;
        g_out.bytes += static_cast<int64_t>(n);
        enc.ResetBitWriter();
    }
    // Read before CloseVideoEncoder.
    const int level = VideoEncoder().cpuLevel();
    CloseVideoEncoder();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // A failing fclose also counts as a write failure, since buffered bytes are flushed there.
    if (std::fclose(g_out.file) != 0) g_out.failed = true;
    if (g_out.recon) std::fclose(g_out.recon);
    // A write failure exits 1 before any JSON line is printed.
    if (g_out.failed) {
        std::fprintf(stderr, "kxharness: writing %s failed\n", o.out.c_str());
        return 1;
    }
    // Producing no picture is a failure, unless a stop signal cut the run short.
    if (g_out.pictures == 0 && !kx::harness::StopSignal()) {
        std::fprintf(stderr, "kxharness: --in %s gave no picture\n", o.in.c_str());
        return 1;
    }
    // A stop signal ends the stream as its last frame does, and still fails the run.
    const int stopSignal = kx::harness::StopSignal();
    const std::string stopped =
        stopSignal ? ",\"error\":\"" + kx::harness::JsonEscape(kx::harness::StopSignalText(stopSignal)) + "\"" : "";
    std::printf(
        "{\"kind\":\"%s\",\"frames_in\":%lld,\"pictures_out\":%lld,\"bytes\":%lld,\"cpu_seconds\":%.3f,"
        "\"wall_seconds\":%.3f,\"encode_cpu_seconds\":%.3f,\"width\":%d,\"height\":%d,\"level\":%d%s}\n",
        o.kind.c_str(), static_cast<long long>(framesIn), static_cast<long long>(g_out.pictures),
        static_cast<long long>(g_out.bytes), cpu, wall, encodeSeconds, width, height, level, stopped.c_str());
    // The exit code is 128 plus the signal, so SIGINT (2) exits 130.
    if (stopSignal) {
        std::fprintf(stderr, "kxharness: %s\n", kx::harness::StopSignalText(stopSignal).c_str());
        return 128 + stopSignal;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "author" is dispatched before any signal handler is installed.
    if (argc >= 2 && std::strcmp(argv[1], "author") == 0) return kx::harness::AuthorCommand(argc, argv);
    // A recording ends on SIGTERM, SIGINT and SIGHUP as on its last frame.
    if (argc >= 2 && std::strcmp(argv[1], "encode") == 0) kx::harness::CatchStopSignals();
    if (kx::harness::IsWmvCommand(argc, argv)) return kx::harness::RunWmvCommand(argc, argv);
    // CodecCommand answers -1 for commands that are not its own, so dispatch falls through to
    // encode.
    if (int rc = kx::harness::CodecCommand(argc, argv); rc >= 0) return rc;
    if (argc < 2 || std::strcmp(argv[1], "encode") != 0) return Usage("the commands are \"encode\" and \"author\"");
    Options o;
    if (!kx::harness::ParseOptions(argc, argv, &o)) return Usage("see the usage below");
    if (o.kind.empty() || o.out.empty()) return Usage("--kind and --out are required");
    // The elementary-stream kinds are encoded here, and the other kinds run elsewhere.
    if (o.kind == "es-mpeg1" || o.kind == "es-mpeg2") return EncodeElementary(o);
    if (kx::harness::IsPipelineKind(o.kind)) return kx::harness::RunPipelineKind(o);
    if (o.kind == "avi") return kx::harness::RunAviKind(o);
    return Usage(("unknown kind \"" + o.kind + "\"").c_str());
}
