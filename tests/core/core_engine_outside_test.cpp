// The recording core with the real capture engine package (virtual devices
// only) and the real engine package, loaded by the host's loader: preview,
// snapshots, ten-second recordings of every MPEG kind in their folder
// layouts, splits, and DVD authoring at the stop. Checked by outside readers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/qxhost.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "tests/core/headless_core.h"
#include "platform/win32.h"
#include "testutil.h"
#include "media_lengths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
using kx::test::FindProgram;

// Runs its body once per process and caches the answer, so a failed load fails every later test's
// setup without a retry. Links each package from the binary folder into a private temporary
// folder, points the host at that folder, and then loads from it.
bool LoadPackages() {
    static bool loaded = [] {
        // The environment is set first, before any package code runs in this process.
        setenv("KESTRO_CAPTURE_VIRTUAL_ONLY", "1", 1);
        // The last argument 0 keeps a GST_REGISTRY already in the environment; the build's
        // registry file is used only when none is set.
        setenv("GST_REGISTRY", KX_BUILD_DIR "/tests/capture-gst-registry.bin", 0);
        // Static, so the folder and its links stay in place for the whole process and not only for
        // this lambda.
        static kx::test::TempDir folder;
        // A fresh folder and a single run mean create_symlink, which throws on an existing name,
        // never meets a duplicate.
        for (const char* name : {"Pendrix.so", "KxCaptureEngine.so", "lib", "rmbe3260.so"})
            fs::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
        kx::host::SetHostFolderForTesting(folder.path());
        // This result becomes the cached value returned by every later call.
        return kx::host::LoadPackages();
    }();
    return loaded;
}

// One value of the first video stream (a VOB's first stream is its navigation data).
std::string ProbeValue(const std::string& file, const char* entry) {
    // With output format default=nw=1:nk=1, ffprobe prints only the bare value of each entry, one
    // per line, with no section wrappers or keys.
    auto r = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", entry, "-of", "default=nw=1:nk=1", file});
    // Trailing line ends are trimmed so the value compares directly with strings such as "bmp"; an
    // empty output gives an empty string.
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Each test gets a core made through the host with an owner window, open devices and a running
// preview. The first listed device must be the virtual camera. Every message box is counted in
// questions_ and answered with answer_.
class CoreWithEngine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(LoadPackages());
        // The responder captures this fixture; TearDown clears it so it never calls into a fixture
        // that has gone.
        kx::win::SetMessageBoxResponder([this](const kx::win::MessageBoxCall&) {
            ++questions_;
            return answer_;
        });
        // A null core fails the setup with the message below rather than crashing later.
        core_.reset(QxCreate<I_XCORE>(kx::id::XCore));
        ASSERT_TRUE(core_) << "no capture engine or video window";
        ASSERT_TRUE(core_->SetOwnerWindow(0x1234));
        ASSERT_TRUE(core_->OpenDevices());
        int32_t count = 0;
        VideoDeviceEntry* list = nullptr;
        ASSERT_TRUE(core_->GetVideoDevices(&count, &list));
        ASSERT_GE(count, 1);
        EXPECT_STREQ(list[0].name, "Kestro Virtual Camera");
        // Every test starts from a running preview; the snapshot test depends on it to have a
        // picture to write.
        ASSERT_TRUE(core_->StartPreview(0, 600, 800, 600));
    }
    void TearDown() override {
        // The core is released before the responder is cleared, so any box shown while it shuts
        // down still gets an answer.
        core_.reset();
        kx::win::SetMessageBoxResponder(nullptr);
    }
    // True only when the host can make an encode pipeline component; the component is dropped
    // again at once. Tests that record use it to skip.
    bool HasPipeline() {
        QxPtr<I_QXUNKNOWN> p(kx::host::CreateComponent(kx::id::EncodePipeline));
        return static_cast<bool>(p);
    }
    // Records until the pipeline accepted `frames` frames (bounded).
    void RecordFrames(int frames) {
        // Polls the frame count of the pipeline the host hands out every 100 ms, for at most 600
        // rounds (about a minute), stopping as soon as the count is reached. A shortfall is a
        // non-fatal failure, so the caller still stops the recording.
        QxPtr<I_ENCODEPIPELINE> pipeline(QxCreate<I_ENCODEPIPELINE>(kx::id::EncodePipeline));
        ASSERT_TRUE(pipeline);
        for (int i = 0; i < 600 && pipeline->GetFrameCount() < frames; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_GE(pipeline->GetFrameCount(), frames);
    }
    // The two DVD kinds get 720x576; the other MPEG kinds get 352x288. The fixed title makes every
    // output path predictable, for example "<dir>/2006-5-1-20-15-3.mpg". The directory gets a
    // trailing '/' because the core joins names onto it directly.
    static CaptureJob MpegJob(const std::string& dir, MpegKind kind) {
        CaptureJob job{};
        EncodeParams& p = job.params;
        p.encoderKind = EncoderKind::MPEG;
        p.hasAudio = 1;
        bool dvd = kind == MpegKind::DVD || kind == MpegKind::MINIDVD;
        p.video.destWidth = dvd ? 720 : 352;
        p.video.destHeight = dvd ? 576 : 288;
        p.video.adjustHeight = 100;
        p.audio.audioSampleRate = 48000;
        p.kind.mpeg.mpegKind = kind;
        p.kind.mpeg.quaty = 4;
        p.kind.mpeg.frameCode = FrameCode::AUTO;
        p.kind.mpeg.aspectCode = AspectCode::AUTO;
        p.kind.mpeg.audioBitsRate = 224000;
        (void)kx::SetFixedText(job.outputDir, dir + "/");
        (void)kx::SetFixedText(job.title, "2006-5-1-20-15-3");
        return job;
    }

    QxPtr<I_XCORE> core_;
    // Number of message boxes shown since a test last reset it.
    int questions_ = 0;
    // Reply given to every box; tests switch it to IDNO to see what a refused overwrite keeps.
    int answer_ = kx::win::IDYES;
};

TEST_F(CoreWithEngine, SnapshotIsABitmapAndTheOverwriteQuestionGuardsIt) {
    kx::test::TempDir tmp;
    const std::string folder = tmp / "shots/";
    const std::string path = folder + "shot.bmp";
    // The first calls may succeed without writing anything, so the loop below repeats the call
    // until the file appears.
    ASSERT_TRUE(core_->Snapshot(folder.c_str(), path.c_str()));
    // The engine writes only once the preview has shown a picture.
    for (int i = 0; i < 100 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(core_->Snapshot(folder.c_str(), path.c_str()));
    }
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(ProbeValue(path, "stream=codec_name"), "bmp");
    EXPECT_GT(std::atoi(ProbeValue(path, "stream=width").c_str()), 0);
    EXPECT_GT(std::atoi(ProbeValue(path, "stream=height").c_str()), 0);

    // Distinct content, so any rewrite by the engine would show up in the read below.
    kx::test::WriteFile(path, "keep");
    answer_ = kx::win::IDNO;
    questions_ = 0;
    // With IDNO the call fails after exactly one question and the file keeps "keep".
    EXPECT_FALSE(core_->Snapshot(folder.c_str(), path.c_str()));
    EXPECT_EQ(questions_, 1);
    EXPECT_EQ(kx::test::ReadFile(path), "keep");
    answer_ = kx::win::IDYES;
    // With IDYES the same path is written again; the preview already has a picture, so no retry
    // loop is needed.
    EXPECT_TRUE(core_->Snapshot(folder.c_str(), path.c_str()));
    EXPECT_EQ(ProbeValue(path, "stream=codec_name"), "bmp");
}

// One recording case: name becomes the test-name suffix, and codec is the prefix that ffprobe's
// codec_name must start with.
struct Kind {
    const char* name;
    MpegKind kind;
    const char* codec;
};

class CoreRecording : public CoreWithEngine, public ::testing::WithParamInterface<Kind> {};

TEST_P(CoreRecording, TenSecondsIntoTheFolderLayout) {
    if (!HasPipeline())
        GTEST_SKIP() << "the engine package of this build offers no encode pipeline "
                        "(the pipeline and DVD work is not merged yet)";
    const Kind& k = GetParam();
    // Only the two DVD kinds write into a disc folder and are authored at the stop.
    const bool dvd = k.kind == MpegKind::DVD || k.kind == MpegKind::MINIDVD;
    kx::test::TempDir tmp;
    CaptureJob job = MpegJob(tmp / "Videos", k.kind);
    ASSERT_TRUE(core_->StartRecording(&job));
    // 250 frames; the duration check below expects the file to last more than 9.5 seconds.
    RecordFrames(250);
    std::vector<int32_t> percents;
    // The window records the wParam of each progress message the core sends to it while stopping.
    UINT message = core_->GetProgressMessage();
    HWND box = kx::win::CreateWindowHandle("KxTestProgress", "", [&](HWND, UINT m, WPARAM w, LPARAM) {
        if (m == message) percents.push_back(static_cast<int32_t>(w));
        return LRESULT{0};
    });
    // The flag asks for authoring only for the DVD kinds; the progress window receives the
    // percentages.
    ASSERT_TRUE(core_->StopRecording(box, dvd));
    kx::win::DestroyWindowHandle(box);

    const std::string base = tmp / "Videos/2006-5-1-20-15-3";
    // A DVD goes to "<title>/DISK_0/VIDEO_TS/VTS_01_1.VOB"; every other kind goes to "<title>.mpg"
    // beside the folder.
    const std::string file = dvd ? base + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : base + ".mpg";
    EXPECT_EQ(std::string(job.fullPath), file);
    ASSERT_TRUE(fs::is_regular_file(file));
    // Only the first strlen(codec) characters are compared, so any name that starts with the
    // expected codec passes.
    EXPECT_EQ(ProbeValue(file, "stream=codec_name").substr(0, std::string(k.codec).size()), k.codec);
    double seconds = std::atof(ProbeValue(file, "format=duration").c_str());
    EXPECT_GT(seconds, 9.5);
    if (dvd) {
        EXPECT_TRUE(fs::is_directory(base + "/DISK_0/AUDIO_TS"));
        EXPECT_TRUE(fs::is_regular_file(base + "/DISK_0/VIDEO_TS/VIDEO_TS.IFO"));
        EXPECT_TRUE(fs::is_regular_file(base + "/DISK_0/VIDEO_TS/VTS_01_0.IFO"));
        // lsdvd -x reads the whole disc folder; a zero exit and no consistency complaints on
        // stderr mean the navigation files are readable.
        auto lsdvd = kx::test::RunProcess({FindProgram("lsdvd"), "-x", base + "/DISK_0"});
        EXPECT_EQ(lsdvd.exitCode, 0) << lsdvd.err;
        EXPECT_EQ(lsdvd.err.find("CHECK_VALUE failed"), std::string::npos) << lsdvd.err;
        EXPECT_EQ(lsdvd.err.find("Zero check failed"), std::string::npos) << lsdvd.err;
        // dvdauthor takes the VOB again into a separate folder; any "ERR:" in its output means the
        // stream is not fit for authoring.
        auto author = kx::test::RunProcess({FindProgram("dvdauthor"), "-o", tmp / "chk", "-t", file});
        EXPECT_EQ((author.out + author.err).find("ERR:"), std::string::npos) << author.err;
        // The last progress message must report completion at 100.
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
    }

    // The same title again: No keeps the file, Yes records over it.
    const auto size = fs::file_size(file);
    // Same folder and title again, so the core meets the file it just wrote.
    CaptureJob again = MpegJob(tmp / "Videos", k.kind);
    answer_ = kx::win::IDNO;
    questions_ = 0;
    // With IDNO the start fails after one question and the earlier file keeps its size.
    EXPECT_FALSE(core_->StartRecording(&again));
    EXPECT_EQ(questions_, 1);
    EXPECT_EQ(fs::file_size(file), size);
    answer_ = kx::win::IDYES;
    CaptureJob third = MpegJob(tmp / "Videos", k.kind);
    // With IDYES the core records over the file; 25 frames give a size different from the
    // 250-frame file.
    ASSERT_TRUE(core_->StartRecording(&third));
    RecordFrames(25);
    // No progress window and no authoring here, even for the DVD kinds.
    EXPECT_TRUE(core_->StopRecording(0, false));
    EXPECT_NE(fs::file_size(file), size);
}

// The lambda turns each case's name into the test name, such as
// Kinds/CoreRecording.TenSecondsIntoTheFolderLayout/Dvd.
INSTANTIATE_TEST_SUITE_P(Kinds, CoreRecording,
                         ::testing::Values(Kind{"Mpeg1", MpegKind::MPEG1, "mpeg1video"},
                                           Kind{"Mpeg2", MpegKind::MPEG2, "mpeg2video"},
                                           Kind{"NullVcd", MpegKind::NULLVCD, "mpeg1video"},
                                           Kind{"Vcd", MpegKind::VCD, "mpeg1video"},
                                           Kind{"Svcd", MpegKind::SVCD, "mpeg2video"},
                                           Kind{"Dvd", MpegKind::DVD, "mpeg2video"},
                                           Kind{"MiniDvd", MpegKind::MINIDVD, "mpeg2video"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ten seconds of AVI from the virtual camera and tone: DIVX and MP2 as the
// kind promises, a clean decode, and sound as long as the pictures.
TEST_F(CoreWithEngine, TenSecondsOfAvi) {
    // Builds the AVI job field by field instead of through MpegJob.
    if (!HasPipeline()) GTEST_SKIP() << "the engine package of this build offers no encode pipeline";
    kx::test::TempDir tmp;
    CaptureJob job{};
    EncodeParams& p = job.params;
    p.encoderKind = EncoderKind::AVI;
    p.hasAudio = 1;
    p.video.destWidth = 720;
    p.video.destHeight = 576;
    p.video.adjustHeight = 100;
    p.audio.audioSampleRate = 48000;
    // Packs the four letters with 'D' in the lowest byte, the order the codec_tag_string check
    // below reads back as "DIVX".
    p.kind.avi.fccHandler = 'D' | 'I' << 8 | 'V' << 16 | 'X' << 24;
    p.kind.avi.videoBitsRate = 1000;
    p.kind.avi.audioBitsRate = 224000;
    (void)kx::SetFixedText(job.outputDir, tmp / "Videos/");
    (void)kx::SetFixedText(job.title, "2006-5-1-20-15-3");
    ASSERT_TRUE(core_->StartRecording(&job));
    RecordFrames(250);
    ASSERT_TRUE(core_->StopRecording(0, false));
    const std::string file = tmp / "Videos/2006-5-1-20-15-3.avi";
    ASSERT_EQ(std::string(job.fullPath), file);
    // Like ProbeValue, but the stream is chosen per call, so both the picture stream and the sound
    // stream can be read.
    auto probe = [&](const char* stream, const char* entry) {
        auto r = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", stream,
                                       "-show_entries", entry, "-of", "default=nw=1:nk=1", file});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    };
    EXPECT_EQ(probe("v:0", "stream=codec_name"), "mpeg4");
    EXPECT_EQ(probe("v:0", "stream=codec_tag_string"), "DIVX");
    EXPECT_EQ(probe("v:0", "stream=width"), "720");
    EXPECT_EQ(probe("v:0", "stream=height"), "576");
    EXPECT_EQ(probe("v:0", "stream=r_frame_rate"), "25/1");
    EXPECT_EQ(probe("a:0", "stream=codec_name"), "mp2");
    EXPECT_EQ(probe("a:0", "stream=codec_tag_string"), "P[0][0][0]");
    EXPECT_EQ(probe("a:0", "stream=sample_rate"), "48000");
    EXPECT_EQ(probe("a:0", "stream=channels"), "2");
    EXPECT_EQ(probe("a:0", "stream=bit_rate"), "224000");
    // -xerror and the strict -err_detect flags stop ffmpeg at the first decode error; a clean pass
    // leaves exit code 0 and an empty stderr.
    auto decode = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                        "+crccheck+bitstream+buffer+explode", "-i", file, "-f", "null", "-"},
                                       {}, 300);
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");
    // Pictures lost on the way (a busy machine) leave empty chunks, so the
    // header's frame count, the time stamps and the sound all follow the
    // capture clock: picture and sound last equally long within one frame
    // time plus one MP2 frame.
    const kx::test::MediaLengths m = kx::test::MeasureLengths(file);
    // MeasureLengths reports problems in error; Describe prints the measured numbers with any
    // failure.
    ASSERT_TRUE(m.error.empty()) << m.Describe();
    // Slots count picture time steps whether or not a picture filled them, so at least 250 must
    // exist even if pictures were lost.
    EXPECT_GE(m.slots, 250) << m.Describe();
    EXPECT_LE(m.pictures, m.slots) << m.Describe();
    // The AVI header's frame count must equal the measured slots, empty chunks included.
    EXPECT_EQ(std::to_string(m.slots), probe("v:0", "stream=nb_frames"));
    // An MP2 frame holds 1152 samples, which sets the sound part of the allowed difference.
    EXPECT_EQ(m.soundFrame, 1152);
    EXPECT_TRUE(m.InStep()) << m.Describe();
}

// Every output kind keeps picture and sound in step on the capture clock,
// however busy the machine: pictures the capture, the pipeline or a busy
// writer lost are made up (a repeated picture, or AVI's empty chunk), sound
// gaps are filled, and both streams end together. Read by ffprobe: picture
// slots from the time stamps, sound from its decoded samples.
struct StepKind {
    // Test name used by PrintTo and by the instantiation's name lambda.
    const char* name;
    EncoderKind encoder;
    // Read only when encoder is MPEG; the other cases pass MPEG1 so that MpegJob still builds its
    // common fields.
    MpegKind mpeg;
};

// Lets GoogleTest print a parameter by its name instead of its raw bytes.
void PrintTo(const StepKind& k, std::ostream* os) { *os << k.name; }

class CoreInStep : public CoreWithEngine, public ::testing::WithParamInterface<StepKind> {
protected:
    // Starts from MpegJob for the shared fields. MPEG cases return it unchanged; the others switch
    // to 720x576 and replace the kind block with a freshly initialised one, so no MPEG setting
    // from MpegJob lingers there.
    CaptureJob JobFor(const StepKind& k, const std::string& dir) {
        CaptureJob job = MpegJob(dir, k.mpeg);
        EncodeParams& p = job.params;
        p.encoderKind = k.encoder;
        if (k.encoder == EncoderKind::MPEG) return job;
        p.video.destWidth = 720;
        p.video.destHeight = 576;
        if (k.encoder == EncoderKind::AVI) {
            p.kind.avi = AviEncodeParams{};
            p.kind.avi.fccHandler = 'D' | 'I' << 8 | 'V' << 16 | 'X' << 24;
            p.kind.avi.videoBitsRate = 1000;
            p.kind.avi.audioBitsRate = 224000;
        } else if (k.encoder == EncoderKind::WMV) {
            p.kind.wmv = WmvEncodeParams{};
            p.kind.wmv.encoderProfile = 15;
            p.kind.wmv.quaty = 80;
        } else {
            // Every encoder that is neither MPEG, AVI nor WMV gets the RM settings.
            p.kind.rm = RmEncodeParams{};
            p.kind.rm.quaty = RmAudience::DSL_CABLE_512;
            p.kind.rm.videoMode = RmVideoMode::NORMAL;
            p.kind.rm.audioMode = RmAudioMode::MUSIC_STEREO;
        }
        return job;
    }
};

TEST_P(CoreInStep, PictureAndSoundLastEquallyLong) {
    if (!HasPipeline()) GTEST_SKIP() << "the engine package of this build offers no encode pipeline";
    const StepKind& k = GetParam();
    kx::test::TempDir tmp;
    CaptureJob job = JobFor(k, tmp / "Videos");
    ASSERT_TRUE(core_->StartRecording(&job));
    // Five seconds of the capture clock from the first picture taken: on a
    // busy machine far fewer pictures may get through.
    RecordFrames(1);
    // Waits for the first picture, then sleeps five seconds of wall time, so the length follows
    // the capture clock and not a frame count.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(core_->StopRecording(0, false));
    // StartRecording filled fullPath with the path the core chose.
    const std::string file = job.fullPath;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    const kx::test::MediaLengths m = kx::test::MeasureLengths(file);
    ASSERT_TRUE(m.error.empty()) << m.Describe();
    // Twenty-five slots is a loose lower bound, so a busy machine still passes.
    EXPECT_GE(m.slots, 25) << m.Describe();
    // AVI and WMV may hold fewer pictures than slots; the other kinds must fill every slot within
    // one.
    if (k.encoder == EncoderKind::AVI || k.encoder == EncoderKind::WMV) {
        // Empty chunks, or gaps in the stamps, stand for lost pictures.
        EXPECT_LE(m.pictures, m.slots) << m.Describe();
    } else {
        // The MPEG kinds and RealMedia repeat a picture in every slot.
        EXPECT_NEAR(m.pictures, m.slots, 1) << m.Describe();
    }
    EXPECT_TRUE(m.InStep()) << m.Describe();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CoreInStep,
                         ::testing::Values(StepKind{"Avi", EncoderKind::AVI, MpegKind::MPEG1},
                                           StepKind{"Wmv", EncoderKind::WMV, MpegKind::MPEG1},
                                           StepKind{"Rm", EncoderKind::RM, MpegKind::MPEG1},
                                           StepKind{"Mpeg1", EncoderKind::MPEG, MpegKind::MPEG1},
                                           StepKind{"Mpeg2", EncoderKind::MPEG, MpegKind::MPEG2},
                                           StepKind{"NullVcd", EncoderKind::MPEG, MpegKind::NULLVCD},
                                           StepKind{"Vcd", EncoderKind::MPEG, MpegKind::VCD},
                                           StepKind{"Svcd", EncoderKind::MPEG, MpegKind::SVCD},
                                           StepKind{"Dvd", EncoderKind::MPEG, MpegKind::DVD},
                                           StepKind{"MiniDvd", EncoderKind::MPEG, MpegKind::MINIDVD}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreWithEngine, SplitPartsAndDiscFoldersAreAllAuthored) {
    if (!HasPipeline())
        GTEST_SKIP() << "the engine package of this build offers no encode pipeline "
                        "(the pipeline and DVD work is not merged yet)";
    kx::test::TempDir tmp;
    // Plain parts.
    CaptureJob plain = MpegJob(tmp / "Plain", MpegKind::MPEG2);
    // A small split size forces at least a second part, named with a "_2" suffix after the title.
    plain.spliteSize = 100000;
    ASSERT_TRUE(core_->StartRecording(&plain));
    RecordFrames(150);
    ASSERT_TRUE(core_->StopRecording(0, false));
    EXPECT_TRUE(fs::is_regular_file(tmp / "Plain/2006-5-1-20-15-3.mpg"));
    EXPECT_TRUE(fs::is_regular_file(tmp / "Plain/2006-5-1-20-15-3_2.mpg"));

    // Disc folders: every folder of the list gets its navigation files.
    CaptureJob disc = MpegJob(tmp / "Disc", MpegKind::DVD);
    // A constant-size DVD with a small split size spreads over several DISK_n folders.
    disc.params.kind.mpeg.constSize = 1;
    disc.spliteSize = 150000;
    ASSERT_TRUE(core_->StartRecording(&disc));
    RecordFrames(150);
    // GetSplitState is reached through the concrete core class that the host created.
    auto* core = static_cast<kx::host::CXCore*>(core_.get());
    int folders = 0;
    // The folders are counted while still recording, because the core drops its split state when
    // the recording stops.
    for (auto* n = core->GetSplitState()->firstFolder; n; n = n->next) ++folders;
    EXPECT_GE(folders, 2);
    ASSERT_TRUE(core_->StopRecording(0, true));
    // Disc folders are numbered from DISK_0 in the order of the folder list, and each one must be
    // authored and readable by lsdvd.
    for (int i = 0; i < folders; ++i) {
        const std::string d = tmp / ("Disc/2006-5-1-20-15-3/DISK_" + std::to_string(i));
        EXPECT_TRUE(fs::is_directory(d + "/AUDIO_TS")) << d;
        EXPECT_TRUE(fs::is_regular_file(d + "/VIDEO_TS/VIDEO_TS.IFO")) << d;
        auto lsdvd = kx::test::RunProcess({FindProgram("lsdvd"), "-x", d});
        EXPECT_EQ(lsdvd.exitCode, 0) << d << lsdvd.err;
    }
}

// Television from the tuner is interlaced, top field first: a DVD the core
// records from it is coded as fields in that order.
TEST_F(CoreWithEngine, DvdFromTheTunerKeepsTopFieldFirst) {
    if (!HasPipeline()) GTEST_SKIP() << "the engine package of this build offers no encode pipeline";
    int32_t count = 0;
    VideoDeviceEntry* list = nullptr;
    ASSERT_TRUE(core_->GetVideoDevices(&count, &list));
    int32_t tuner = -1;
    for (int32_t i = 0; i < count; ++i)
        if (std::string(list[i].name) == "Kestro Virtual TV Tuner") tuner = i;
    ASSERT_GE(tuner, 0);
    // Preview stops before the device changes; the devices are then reopened and the preview is
    // started again, the same order SetUp uses.
    ASSERT_TRUE(core_->StopPreview());
    ASSERT_TRUE(core_->SetVideoDeviceIndex(tuner));
    ASSERT_TRUE(core_->OpenDevices());
    ASSERT_TRUE(core_->StartPreview(0, 600, 800, 600));
    kx::test::TempDir tmp;
    // The DVD folder goes straight into the temporary folder, so the VOB path starts at the title.
    CaptureJob job = MpegJob(tmp.path(), MpegKind::DVD);
    ASSERT_TRUE(core_->StartRecording(&job));
    RecordFrames(25);
    ASSERT_TRUE(core_->StopRecording(0, false));
    const std::string vob = tmp / "2006-5-1-20-15-3/DISK_0/VIDEO_TS/VTS_01_1.VOB";
    ASSERT_TRUE(fs::is_regular_file(vob));
    // ffprobe reports "tt" when the top field is coded first and shown first.
    EXPECT_EQ(ProbeValue(vob, "stream=field_order"), "tt");
}

}  // namespace

// RealMedia through the core: the build engine beside the packages, the
// clip's texts in the file.
TEST_F(CoreWithEngine, TenSecondsOfRealMedia) {
    // This test sits outside the unnamed namespace but uses the same fixture and checks as the
    // tests inside it.
    if (!HasPipeline()) GTEST_SKIP() << "the engine package of this build offers no encode pipeline";
    kx::test::TempDir tmp;
    // MpegJob supplies the shared fields; the encoder and the kind block are then switched to RM.
    CaptureJob job = MpegJob(tmp / "Videos", MpegKind::MPEG1);
    EncodeParams& p = job.params;
    p.encoderKind = EncoderKind::RM;
    // A fresh RM block, so no MPEG value from MpegJob remains in the kind settings.
    p.kind.rm = RmEncodeParams{};
    p.video.destWidth = 720;
    p.video.destHeight = 576;
    p.kind.rm.quaty = RmAudience::DSL_CABLE_512;
    p.kind.rm.videoMode = RmVideoMode::NORMAL;
    p.kind.rm.audioMode = RmAudioMode::MUSIC_STEREO;
    (void)kx::SetFixedText(p.kind.rm.title, "Core Title");
    (void)kx::SetFixedText(p.kind.rm.author, "Core Author");
    (void)kx::SetFixedText(p.kind.rm.copyRight, "Core Rights");
    (void)kx::SetFixedText(p.kind.rm.comment, "Core Comment");
    // The four text fields set above must come back as format tags in the probe output below.
    ASSERT_TRUE(core_->StartRecording(&job));
    RecordFrames(250);
    ASSERT_TRUE(core_->StopRecording(0, false));
    const std::string file = job.fullPath;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    auto probe = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries",
                                       "format=format_name:format_tags=title,author,copyright,comment:"
                                       "stream=codec_name,codec_tag_string,width,height,channels",
                                       "-of", "default=nw=1", file});
    // The expected output is exact: stream entries in stream order first, then the format name and
    // the four tags.
    EXPECT_EQ(probe.out,
              "codec_name=rv20\ncodec_tag_string=RV20\nwidth=720\nheight=576\n"
              "codec_name=ac3\ncodec_tag_string=dnet\nchannels=2\n"
              "format_name=rm\nTAG:title=Core Title\nTAG:author=Core Author\nTAG:copyright=Core Rights\n"
              "TAG:comment=Core Comment\n");
    // The decode must leave stderr empty; the duration check then confirms about ten seconds.
    auto decode = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                        "+crccheck+bitstream+buffer+explode", "-i", file, "-enc_time_base", "-1",
                                        "-f", "null", "-"});
    EXPECT_EQ(decode.err, "");
    EXPECT_GT(std::atof(ProbeValue(file, "format=duration").c_str()), 9.5);
}

namespace {

// Windows Media through the loader: the engine finds our runtime in lib/.
TEST_F(CoreWithEngine, TenSecondsOfWindowsMedia) {
    // Built field by field like the AVI test, with WMV profile and quality settings.
    if (!HasPipeline()) GTEST_SKIP() << "the engine package of this build offers no encode pipeline";
    kx::test::TempDir tmp;
    CaptureJob job{};
    EncodeParams& p = job.params;
    p.encoderKind = EncoderKind::WMV;
    p.hasAudio = 1;
    p.video.destWidth = 720;
    p.video.destHeight = 576;
    p.video.adjustHeight = 100;
    p.audio.audioSampleRate = 48000;
    p.kind.wmv.encoderProfile = 15;
    p.kind.wmv.quaty = 80;
    (void)kx::SetFixedText(job.outputDir, tmp / "Videos/");
    (void)kx::SetFixedText(job.title, "2006-5-1-20-15-3");
    ASSERT_TRUE(core_->StartRecording(&job));
    RecordFrames(250);
    ASSERT_TRUE(core_->StopRecording(0, false));

    const std::string file = tmp / "Videos/2006-5-1-20-15-3.wmv";
    ASSERT_TRUE(fs::is_regular_file(file));
    // -count_frames makes ffprobe decode the stream so nb_read_frames is filled; csv=p=0 prints
    // the values comma-separated with no section name.
    auto probe = [&](const char* select, const char* entries) {
        auto r = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", select,
                                       "-count_frames", "-show_entries", entries, "-of", "csv=p=0", file});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    };
    EXPECT_EQ(probe("v", "stream=codec_name,width,height"), "wmv2,720,576");
    EXPECT_EQ(probe("a", "stream=codec_name,sample_rate,channels"), "wmav2,48000,2");
    // Counts decoded pictures, not a header field, so lost pictures would lower it below 250.
    const int frames = std::atoi(probe("v", "stream=nb_read_frames").c_str());
    EXPECT_GE(frames, 250);
    // -guess_layout_max 0 stops ffmpeg guessing a channel layout, which would otherwise add a
    // warning to stderr.
    auto r = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "warning", "-xerror", "-err_detect",
                                   "+crccheck+bitstream+buffer+explode", "-guess_layout_max", "0", "-i", file, "-f",
                                   "null", "-"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    // Sound and picture begin together: the first sound frame the decoder
    // gives out (the first coded one only primes it) lies at the first picture.
    auto first = [&](const char* select, const char* entries) {
        // -read_intervals "%+#4" reads only the first four packets; atof takes the first number
        // printed, the earliest time of the chosen stream.
        auto pr = kx::test::RunProcess({FindProgram("ffprobe"), "-v", "error", "-select_streams", select,
                                        "-read_intervals", "%+#4", "-show_entries", entries, "-of", "csv=p=0", file});
        // 0.04 s is one frame at 25 frames per second, and 0.002 s allows for ASF's millisecond
        // rounding in the test below.
        return std::atof(pr.out.c_str());
    };
    // Within one frame, give or take ASF's millisecond times.
    EXPECT_NEAR(first("v:0", "packet=pts_time"), first("a:0", "frame=pts_time"), 0.04 + 0.002);
}

}  // namespace
