// Every frame fed comes out as a picture, in every kind: the harness's count,
// FFmpeg's count and the last decoded picture agree with what went in. Also
// the picture formats outside readers see: field order, pel aspect, and a
// size the encoder cannot take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {
using namespace kx::test;

const std::string kHarness = std::string(KX_BIN_DIR) + "/tools/kxharness";

bool IsDvd(const std::string& kind) { return kind == "dvd" || kind == "minidvd"; }

int64_t JsonNumber(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

// A picture that moves 6 pixels a frame over a textured background: any two
// frames differ far more than coding changes one.
std::string MovingSource(int w, int h, int frames) {
    std::string out;
    const size_t ySize = static_cast<size_t>(w) * h;
    out.reserve(ySize * 3 / 2 * frames);
    for (int n = 0; n < frames; ++n) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = x + 6 * n;
                const int v = (u / 12 + y / 12) % 2 ? 170 : 60;
                out.push_back(static_cast<char>(v + (u * 3 + y) % 23));
            }
        for (size_t i = 0; i < ySize / 2; ++i) out.push_back(static_cast<char>(128 + (i % 7) * 3 - n % 5));
    }
    return out;
}

double LumaPsnr(const char* a, const char* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - static_cast<uint8_t>(b[i]);
        se += d * d;
    }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

struct KindSize {
    const char* kind;
    int w, h;  // the kind's coded size, so the converter does not scale
};

const KindSize kKinds[] = {
    {"es-mpeg1", 176, 144}, {"es-mpeg2", 176, 144}, {"mpeg1", 176, 144}, {"mpeg2", 176, 144},
    {"nsvcd", 352, 288},    {"vcd", 352, 288},      {"svcd", 480, 576},  {"dvd", 720, 576},
    {"minidvd", 720, 576},
};
const int kCounts[] = {1, 2, 50, 51, 52, 62, 79};

struct Outcome {
    std::string label, problems;
};

// One recording of the first `frames` source frames, checked whole.
std::string CheckOne(const TempDir& dir, const KindSize& k, int frames, const std::string& source,
                     const std::string& sourcePath) {
    std::ostringstream bad;
    const std::string base = dir / (std::string(k.kind) + "-" + std::to_string(frames));
    const std::string out = IsDvd(k.kind) ? base : base + ".mpg";
    const std::string file = IsDvd(k.kind) ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
    const std::string size = std::to_string(k.w) + "x" + std::to_string(k.h);
    std::vector<std::string> args = {kHarness, "encode", "--kind", k.kind, "--out", out, "--in", sourcePath,
                                     "--size", size, "--fps", "25", "--frames", std::to_string(frames)};
    // 352x288 is a capture size, a 4:3 picture on its own, which the MPEG-1
    // pel aspects letterbox to 97 %: shown at its own shape it is coded whole.
    if (k.w == 352) args.insert(args.end(), {"--aspect", "11:9"});
    auto run = RunProcess(args, {}, 300);
    if (run.exitCode != 0) return "harness exit " + std::to_string(run.exitCode) + ": " + run.err;
    if (JsonNumber(run.out, "frames_in") != frames) bad << "frames_in " << JsonNumber(run.out, "frames_in") << "; ";
    if (JsonNumber(run.out, "pictures_out") != frames)
        bad << "pictures_out " << JsonNumber(run.out, "pictures_out") << "; ";

    auto probe = RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    if (std::atoi(probe.out.c_str()) != frames) bad << "ffprobe counts " << probe.out << probe.err << "; ";

    // The luma of every decoded picture, as decoded: the last must be the last frame fed.
    auto dec = RunProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                          {}, 120);
    const std::string& pictures = dec.out;
    const size_t frameBytes = static_cast<size_t>(k.w) * k.h * 3 / 2, luma = static_cast<size_t>(k.w) * k.h;
    if (dec.exitCode != 0 || pictures.size() != frameBytes * frames) {
        bad << "decoded " << pictures.size() / frameBytes << " pictures " << dec.err << "; ";
    } else {
        const char* last = pictures.data() + frameBytes * (frames - 1);
        const double same = LumaPsnr(last, source.data() + frameBytes * (frames - 1), luma);
        if (same < 22) bad << "last picture only " << same << " dB from the last frame; ";
        if (frames > 1) {
            const double before = LumaPsnr(last, source.data() + frameBytes * (frames - 2), luma);
            if (same < before + 6) bad << "last picture " << same << " dB from the last frame, " << before
                                      << " dB from the one before; ";
        }
    }

    if (std::string(k.kind).rfind("es-", 0) == 0) {
        // libmpeg2 follows the stream's syntax state by state.
        auto lib = RunProcess({"/usr/bin/mpeg2dec", "-v", "-o", "null", file});
        if (lib.err.find("INVALID") != std::string::npos || lib.out.find("INVALID") != std::string::npos)
            bad << "libmpeg2 reports an invalid state; ";
        auto vbv = RunProcess({std::string(KX_BIN_DIR) + "/tools/kxvbvcheck", file});
        if (vbv.exitCode != 0) bad << "decoder buffer: " << vbv.out << vbv.err << "; ";
    }
    return bad.str();
}

TEST(EveryFrame, EveryKindCodesEveryFrameFedUpToTheLast) {
    if (!CommandExists("mpeg2dec")) GTEST_SKIP() << "mpeg2dec missing (scripts/setup installs it)";
    TempDir dir;
    const int most = kCounts[sizeof kCounts / sizeof kCounts[0] - 1];
    struct Source {
        std::string frames, path;
    };
    std::vector<Source> sources;
    auto sourceFor = [&](const KindSize& k) -> const Source& {
        const std::string path = dir / ("src" + std::to_string(k.w) + "x" + std::to_string(k.h) + ".yuv");
        for (const Source& s : sources)
            if (s.path == path) return s;
        sources.push_back({MovingSource(k.w, k.h, most), path});
        WriteFile(path, sources.back().frames);
        return sources.back();
    };
    struct Job {
        const KindSize* kind;
        int frames;
        const Source* source;
    };
    std::vector<Job> jobs;
    sources.reserve(sizeof kKinds / sizeof kKinds[0]);
    for (const KindSize& k : kKinds)
        for (int n : kCounts) jobs.push_back({&k, n, &sourceFor(k)});

    // The recordings are independent: three at a time.
    std::vector<Outcome> outcomes(jobs.size());
    std::mutex next;
    size_t taken = 0;
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> lock(next);
                if (taken >= jobs.size()) return;
                i = taken++;
            }
            const Job& j = jobs[i];
            outcomes[i].label = std::string(j.kind->kind) + " " + std::to_string(j.frames) + " frames";
            outcomes[i].problems = CheckOne(dir, *j.kind, j.frames, j.source->frames, j.source->path);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    for (const Outcome& o : outcomes) EXPECT_EQ(o.problems, "") << o.label;
}

// Field order, pel aspect and an impossible size, as outside readers see them.
TEST(EveryFrame, PictureFormatsReachTheReaders) {
    TempDir dir;
    auto probe = [](const std::string& file, const char* entries) {
        return RunProcess({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                           "default=nw=1", file})
            .out;
    };
    // An interlaced source stays interlaced, top field first, in every MPEG-2 kind.
    for (const char* kind : {"mpeg2", "svcd", "dvd", "minidvd"}) {
        const std::string out = IsDvd(kind) ? dir / kind : dir / (std::string(kind) + ".mpg");
        auto run = RunProcess({kHarness, "encode", "--kind", kind, "--out", out, "--in", "interlaced", "--frames", "8"},
                              {}, 120);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string file = IsDvd(kind) ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
        EXPECT_NE(probe(file, "stream=field_order").find("field_order=tt"), std::string::npos) << kind;
    }
    // A 640 x 480 camera picture in the MPEG-1 kind keeps square pels: 4:3.
    {
        const std::string out = dir / "vga.mpg";
        auto run = RunProcess({kHarness, "encode", "--kind", "mpeg1", "--out", out, "--in", "motion", "--size",
                               "640x480", "--frames", "4"},
                              {}, 120);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string p = probe(out, "stream=width,height,sample_aspect_ratio,display_aspect_ratio");
        EXPECT_NE(p.find("width=640\nheight=480\n"), std::string::npos) << p;
        EXPECT_NE(p.find("sample_aspect_ratio=1:1"), std::string::npos) << p;
        EXPECT_NE(p.find("display_aspect_ratio=4:3"), std::string::npos) << p;
    }
    // Too wide for MPEG video: the width is named, and no file is made.
    for (const char* kind : {"mpeg1", "mpeg2"}) {
        const std::string out = dir / (std::string(kind) + "-wide.mpg");
        auto run = RunProcess({kHarness, "encode", "--kind", kind, "--out", out, "--in", "motion", "--size",
                               "1280x720", "--frames", "2"},
                              {}, 120);
        EXPECT_NE(run.exitCode, 0) << kind;
        EXPECT_NE(run.err.find("1280 x 720"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("1024"), std::string::npos) << run.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << kind << ": " << out << " was made";
    }
}

}  // namespace
