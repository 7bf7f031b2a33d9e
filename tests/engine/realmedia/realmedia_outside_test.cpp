// The RealMedia writer with the build engine stand-in of the program's
// folder, read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine_components.h"
#include "engine/realmedia/realmedia_writer.h"
#include "tests/support/testutil.h"

namespace {

using kx::engine::CRealMediaWriter;
using kx::engine::RealMediaWriterParams;
using kx::test::FindProgram;
using kx::test::ProcessResult;
using kx::test::RunProcess;
using kx::test::TempDir;

// The tests that read a file back need both ffmpeg and ffprobe and skip without them; the refusal
// test with an empty folder does not call this, because it reads nothing back.
bool HaveTools() { return kx::test::CommandExists("ffmpeg") && kx::test::CommandExists("ffprobe"); }

// Points the writer's two folders at KX_BIN_DIR for as long as the object lives, and sets them
// back to null when it is destroyed, so each return path out of Record restores them.
struct Folders {
    Folders() { CRealMediaWriter::SetFoldersForTesting(KX_BIN_DIR, KX_BIN_DIR); }
    ~Folders() { CRealMediaWriter::SetFoldersForTesting(nullptr, nullptr); }
};

// A moving YV12 picture and a 440 Hz stereo tone.
std::vector<uint8_t> Picture(int w, int h, int n) {
    // Builds a YV12 buffer of w*h luma bytes plus two quarter-size chroma planes, all 128. It then
    // paints the luma plane with a checkerboard of 16-pixel squares that moves 4 pixels per
    // picture. For example, at n = 4 the pixel x = 0, y = 0 reads (16/16 + 0) % 2 = 1, so it gets
    // 200; at n = 0 the same pixel gets 50.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(((x + 4 * n) / 16 + y / 16) % 2 ? 200 : 50);
    return f;
}

// Makes 16-bit interleaved stereo, 4 bytes per frame, with the same sample in both channels. The
// phase comes from the absolute sample index first + i, so blocks made one after another join
// without a jump in the wave.
std::vector<uint8_t> Tone(int rate, int64_t first, int frames) {
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (first + i) / rate));
    return pcm;
}

// These defaults (720x576, 25 fps, 48 kHz, audience 8, video mode 0, audio mode 3) are what the
// first test expects to come out as rv20 video with stereo 48 kHz ac3 sound.
struct Recording {
    int w = 720, h = 576;
    double fps = 25;
    int seconds = 2;
    int rate = 48000;
    int audience = 8, videoMode = 0, audioMode = 3;
};

// Feeds pictures and sound with exact capture times; false when Open fails.
bool Record(const Recording& r, const std::string& path, std::string* why = nullptr) {
    Folders folders;
    auto* w = kx::engine::CreateEngine<I_OUTPUTWRITER>(kx::engine::kRealMediaWriterId);
    if (!w) return false;
    RealMediaWriterParams p{path.c_str(), r.w, r.h, static_cast<float>(r.fps), "Title \xB1\xEA\xCC\xE2", "An Author",
                            "(c) 2026", "A comment", r.audience, r.videoMode, r.audioMode, r.rate};
    if (!w->Open(&p, nullptr)) {
        w->Release();
        return false;
    }
    // Number of pictures is round(seconds * fps); for example, 10 s at 25 fps gives 250.
    const int frames = static_cast<int>(std::lround(r.seconds * r.fps));
    // Times are in 100 ns units, so the recording starts at 1 s. Picture n then sits at start +
    // round(n * 1e7 / fps); at 25 fps, n = 1 gives 10,400,000.
    const int64_t start = 10000000;
    int64_t soundDone = 0;
    // Failures are accumulated rather than acted on, so every picture and every block is still fed
    // after a write fails.
    bool ok = true;
    for (int n = 0; n < frames; ++n) {
        const int64_t t = start + static_cast<int64_t>(std::llround(n * 1e7 / r.fps));
        auto pic = Picture(r.w, r.h, n);
        ok &= w->WriteVideo(pic.data(), t);
        // Sound up to the next picture, in blocks of 40 ms or less.
        const int64_t until = static_cast<int64_t>(std::llround((n + 1) * r.rate / r.fps));
        while (soundDone < until) {
            // Blocks hold at most rate / 25 samples, which is 40 ms. At 48 kHz and 25 fps that is
            // 1920 samples, so each picture is followed by one block.
            const int block = static_cast<int>(std::min<int64_t>(until - soundDone, r.rate / 25));
            auto pcm = Tone(r.rate, soundDone, block);
            // The block's time is its first sample converted to 100 ns units. For example,
            // soundDone = 1920 at 48 kHz gives start + 400,000, the same time as picture 1.
            ok &= w->WriteAudio(pcm.data(), static_cast<int32_t>(pcm.size()), start + soundDone * 10000000 / r.rate);
            soundDone += block;
        }
    }
    // Close and Release run whether or not a write failed, so the file is finished even then.
    w->Close();
    w->Release();
    // The reason is filled in only for failed writes. A failed Open returns false earlier without
    // setting it.
    if (!ok && why) *why = "a write failed";
    return ok;
}

std::string Probe(const std::string& path, const std::string& entries) {
    // default=nw=1 prints bare key=value lines without section wrappers, which lets the tests
    // compare the whole output as one exact string.
    return RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", entries, "-of", "default=nw=1", path}).out;
}

TEST(RealMediaOutside, MusicStereoAtTheTopAudience) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    const std::string out = dir / "clip.rm";
    Recording r;
    r.seconds = 10;
    ASSERT_TRUE(Record(r, out));
    EXPECT_EQ(Probe(out, "format=format_name"), "format_name=rm\n");
    // Video is listed before audio, so this exact string also checks the order of the streams in
    // the file.
    EXPECT_EQ(Probe(out, "stream=codec_name,codec_tag_string,width,height,sample_rate,channels"),
              "codec_name=rv20\ncodec_tag_string=RV20\nwidth=720\nheight=576\n"
              "codec_name=ac3\ncodec_tag_string=dnet\nsample_rate=48000\nchannels=2\n");
    EXPECT_EQ(Probe(out, "format_tags=author,copyright,comment"),
              "TAG:author=An Author\nTAG:copyright=(c) 2026\nTAG:comment=A comment\n");
    // The title is code-page text that ffprobe shows in UTF-8 only: its bytes are looked for in the file.
    EXPECT_NE(kx::test::ReadFile(out).find("Title \xB1\xEA\xCC\xE2"), std::string::npos);
    // With -v warning, any warning or error lands on stderr. -xerror and the explode flag stop at
    // the first fault, so an empty stderr means the whole file decoded without complaint.
    ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                  "+crccheck+bitstream+buffer+explode", "-i", out, "-enc_time_base", "-1", "-f", "null",
                                  "-"});
    EXPECT_EQ(d.err, "");
    // Every picture fed is one in the file, 40 ms apart.
    ProcessResult v = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts", "-of", "csv=p=0", out});
    std::istringstream in(v.out);
    std::vector<long> pts;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pts.push_back(std::stol(line));
    // 10 s at 25 fps is 250 pictures. The check after it requires each pair of neighbouring packet
    // times to differ by exactly 40 in ffprobe's pts units.
    ASSERT_EQ(pts.size(), 250u);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i] - pts[i - 1], 40) << i;
}

TEST(RealMediaOutside, ModesAudiencesAndRefusals) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    struct Case {
        const char* what;
        int audience, videoMode, audioMode;
        const char* streams;  // ffprobe's codec_name,codec_tag_string,sample_rate,channels; "" : Open fails
    } cases[] = {
        {"voice", 8, 0, 0, "codec_name=rv20\ncodec_tag_string=RV20\ncodec_name=ra_144\ncodec_tag_string=lpcJ\nsample_rate=8000\nchannels=1\n"},
        {"music at a modem's rate", 1, 0, 2, "codec_name=rv20\ncodec_tag_string=RV20\ncodec_name=ra_144\ncodec_tag_string=lpcJ\nsample_rate=8000\nchannels=1\n"},
        {"mono music", 5, 1, 2, "codec_name=rv20\ncodec_tag_string=RV20\ncodec_name=ac3\ncodec_tag_string=dnet\nsample_rate=48000\nchannels=1\n"},
        {"no sound", 8, 0, 4, "codec_name=rv20\ncodec_tag_string=RV20\n"},
        {"no pictures", 8, 4, 3, "codec_name=ac3\ncodec_tag_string=dnet\nsample_rate=48000\nchannels=2\n"},
        {"no audience", 9, 0, 3, ""},
        {"mode out of range", 8, 5, 3, ""},
    };
    // An empty streams string marks a case where Open must fail. For those cases the test also
    // checks that no file was left behind.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string out = dir / (std::string(k.what) + ".rm");
        Recording r;
        r.w = 352;
        r.h = 288;
        r.audience = k.audience;
        r.videoMode = k.videoMode;
        r.audioMode = k.audioMode;
        const bool opened = Record(r, out);
        // Record also returns false when a write fails, so a failed write in a case that should
        // open shows up here as well.
        EXPECT_EQ(opened, *k.streams != 0);
        if (!*k.streams) {
            EXPECT_FALSE(std::ifstream(out).good());
            continue;
        }
        // These strings pin down how the audience and sound mode choose the codec. For example,
        // audio mode 0, or audience 1 with mode 2, gives 8 kHz mono ra_144; audio mode 4 leaves
        // the audio stream out, and video mode 4 leaves the video stream out.
        EXPECT_EQ(Probe(out, "stream=codec_name,codec_tag_string,sample_rate,channels"), k.streams);
        ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-i", out,
                                      "-enc_time_base", "-1", "-f", "null", "-"});
        EXPECT_EQ(d.err, "");
    }
}

TEST(RealMediaOutside, SharpAndSlideshowThinThePictures) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    struct Case {
        int mode;
        int least, most;  // pictures in 6 s of 25 fps
        bool allKeys;
    } cases[] = {{2, 74, 76, false}, {3, 5, 7, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        const std::string out = dir / ("mode" + std::to_string(k.mode) + ".rm");
        Recording r;
        r.w = 352;
        r.h = 288;
        r.seconds = 6;
        r.videoMode = k.mode;
        ASSERT_TRUE(Record(r, out));
        ProcessResult v = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=flags", "-of", "csv=p=0", out});
        std::istringstream in(v.out);
        int pictures = 0, keys = 0;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) ++pictures, keys += line.find('K') != std::string::npos;
        EXPECT_GE(pictures, k.least);
        EXPECT_LE(pictures, k.most);
        if (k.allKeys) {
            EXPECT_EQ(keys, pictures);
        }
    }
}

TEST(RealMediaOutside, WithoutTheEngineOpenFails) {
    TempDir dir;
    // Both folders point at an empty temporary folder, which holds no build engine. Creating the
    // writer still succeeds, but opening it must fail.
    CRealMediaWriter::SetFoldersForTesting(dir.path().c_str(), dir.path().c_str());
    auto* w = kx::engine::CreateEngine<I_OUTPUTWRITER>(kx::engine::kRealMediaWriterId);
    ASSERT_NE(w, nullptr);
    const std::string out = dir / "none.rm";
    RealMediaWriterParams p{out.c_str(), 352, 288, 25, "", "", "", "", 8, 0, 3, 48000};
    EXPECT_FALSE(w->Open(&p, nullptr));
    // A refused Open leaves no output file behind.
    EXPECT_FALSE(std::ifstream(out).good());
    w->Release();
    CRealMediaWriter::SetFoldersForTesting(nullptr, nullptr);
}

// Start and end of each stream, in seconds, from ffprobe.
struct Span {
    // A value of -1 means the stream's start or end was never read.
    double start = -1, end = -1;
};
std::vector<Span> Spans(const std::string& path) {
    ProcessResult r = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "stream=start_time,duration",
                                  "-of", "csv=p=0", path});
    std::vector<Span> spans;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        double a = 0, d = 0;
        // Only lines where both start and duration parse as numbers are kept, so a stream
        // reporting N/A is dropped. The end is start plus duration.
        if (std::sscanf(line.c_str(), "%lf,%lf", &a, &d) == 2) spans.push_back({a, a + d});
    }
    return spans;
}

TEST(RealMediaOutside, HarnessRecordsThroughThePipeline) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    const std::string out = dir / "h.rm";
    ProcessResult h = RunProcess({KX_HARNESS, "encode", "--kind", "rm", "--out", out, "--seconds", "10",
                                  "--clip-title", "Harness Title", "--clip-author", "Harness Author", "--clip-copyright",
                                  "Harness Rights", "--clip-comment", "Harness Comment"},
                                 {}, 300);
    ASSERT_EQ(h.exitCode, 0) << h.err;
    // The harness reports its counts as JSON on stdout. Ten seconds at 25 fps must give 250
    // pictures in and 250 out.
    EXPECT_NE(h.out.find("\"frames_in\":250,\"pictures_out\":250"), std::string::npos) << h.out;
    EXPECT_EQ(Probe(out, "format=format_name"), "format_name=rm\n");
    EXPECT_EQ(Probe(out, "stream=codec_name,codec_tag_string,width,height,channels"),
              "codec_name=rv20\ncodec_tag_string=RV20\nwidth=720\nheight=576\n"
              "codec_name=ac3\ncodec_tag_string=dnet\nchannels=2\n");
    EXPECT_EQ(Probe(out, "format_tags=title,author,copyright,comment"),
              "TAG:title=Harness Title\nTAG:author=Harness Author\nTAG:copyright=Harness Rights\n"
              "TAG:comment=Harness Comment\n");
    ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                  "+crccheck+bitstream+buffer+explode", "-i", out, "-enc_time_base", "-1", "-f", "null",
                                  "-"});
    EXPECT_EQ(d.err, "");
    auto spans = Spans(out);
    ASSERT_EQ(spans.size(), 2u);
    // The two streams must start within one picture (40 ms) of each other.
    EXPECT_NEAR(spans[0].start, spans[1].start, 0.04);
    // The ends may differ by one picture plus one ac3 frame (1536 / 48000 = 0.032 s), with 1 ms of
    // slack.
    EXPECT_NEAR(spans[0].end, spans[1].end, 0.04 + 0.032 + 0.001);

    // Refused before any file is made.
    const std::string none = dir / "none.rm";
    // Audience 9 is out of range. The harness must exit non-zero, name the target audience in its
    // error, and create no file.
    ProcessResult bad = RunProcess({KX_HARNESS, "encode", "--kind", "rm", "--out", none, "--seconds", "1",
                                    "--audience", "9"});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE(bad.err.find("target audience"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::ifstream(none).good());
}

// Video mode 4 and --in none record sound alone: a right file and exit 0.
TEST(RealMediaOutside, HarnessRecordsSoundAlone) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    for (const char* how : {"--video-mode", "--in"}) {
        SCOPED_TRACE(how);
        // Skipping the leading "--" names the files "video-mode.rm" and "in.rm".
        const std::string out = dir / (std::string(how + 2) + ".rm");
        ProcessResult h = RunProcess({KX_HARNESS, "encode", "--kind", "rm", "--out", out, "--seconds", "4", how,
                                      std::string(how) == "--in" ? "none" : "4"},
                                     {}, 300);
        ASSERT_EQ(h.exitCode, 0) << h.err << h.out;
        // A sound-only run must report an empty error string in its JSON and exit 0.
        EXPECT_NE(h.out.find("\"error\":\"\""), std::string::npos) << h.out;
        EXPECT_EQ(Probe(out, "stream=codec_type"), "codec_type=audio\n");
        auto spans = Spans(out);
        ASSERT_EQ(spans.size(), 1u);
        // A single audio stream must last the requested 4 s, within 0.1 s.
        EXPECT_NEAR(spans[0].end - spans[0].start, 4.0, 0.1);
    }
}

TEST(RealMediaOutside, SoundAndPictureStayInStep) {
    if (!HaveTools()) GTEST_SKIP() << "ffmpeg/ffprobe missing";
    TempDir dir;
    struct Case {
        const char* size;
        const char* fps;
        const char* timing;
        const char* rate;
        double frame;  // seconds
    } cases[] = {
        {"352x288", "25", "jitter", "44100", 0.04},
        {"720x480", "30000/1001", "audio-first", "48000", 1001.0 / 30000},
        {"352x290", "25", "gaps", "32000", 0.04},  // 4n+2 rows: coded 2 shorter
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.size) + " " + k.timing);
        const std::string out = dir / (std::string(k.timing) + ".rm");
        ProcessResult h = RunProcess({KX_HARNESS, "encode", "--kind", "rm", "--out", out, "--seconds", "4", "--size",
                                      k.size, "--fps", k.fps, "--timing", k.timing, "--audio-rate", k.rate},
                                     {}, 300);
        ASSERT_EQ(h.exitCode, 0) << h.err;
        ProcessResult d = RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-i", out,
                                      "-enc_time_base", "-1", "-f", "null", "-"});
        EXPECT_EQ(d.err, "");
        // The harness counts the pictures the file holds, as readers decode
        // them: the engine repeats one for every picture lost in a gap.
        ProcessResult frames = RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                           "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                                           "default=nw=1:nk=1", out});
        // The trailing comma keeps a count from matching as a prefix of a larger one; for example,
        // 25 cannot match "pictures_out":250.
        EXPECT_NE(h.out.find("\"pictures_out\":" + std::to_string(std::atoi(frames.out.c_str())) + ","),
                  std::string::npos)
            << h.out << " decoded " << frames.out;
        auto spans = Spans(out);
        ASSERT_EQ(spans.size(), 2u);
        EXPECT_NEAR(spans[0].start, spans[1].start, k.frame);
        // One frame plus one sound frame (1,536 samples of ac3).
        EXPECT_NEAR(spans[0].end, spans[1].end, k.frame + 1536.0 / std::atoi(k.rate) + 0.001);
    }
}

}  // namespace
