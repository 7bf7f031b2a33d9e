// The recording core with the virtual camera, the engine package and the
// user-interface package: a job filled by the encoder settings component, as
// the options dialog fills it, gets the camera's clip pixels when recording
// starts and keeps the frame rate chosen on the Encode page.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/qxhost.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "tests/core/headless_core.h"
#include "kestro/I_XENCADJOR.h"
#include "platform/win32.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

}  // namespace

TEST(CoreWithEncoderSettings, AFilledJobGetsTheCamerasClipAndKeepsItsFrameRate) {
    setenv("KESTRO_CAPTURE_VIRTUAL_ONLY", "1", 1);
    setenv("GST_REGISTRY", KX_BUILD_DIR "/tests/capture-gst-registry.bin", 0);
    kx::test::TempDir folder;
    for (const char* name : {"Pendrix.so", "KxCaptureEngine.so", "Sennix.so", "lib"})
        fs::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
    kx::test::WriteFile(folder / "Pendrix.ini",
                        "[Encode]\nClipLeft=10\nClipRight=90\nClipTop=25\nClipBottom=75\nSourceFrameCode=15\n");
    kx::host::SetHostFolderForTesting(folder.path());
    ASSERT_TRUE(kx::host::LoadPackages());
    kx::win::SetMessageBoxResponder([](const kx::win::MessageBoxCall&) { return kx::win::IDYES; });
    {
        QxPtr<I_XCORE> core(QxCreate<I_XCORE>(kx::id::XCore));
        ASSERT_TRUE(core);
        ASSERT_TRUE(core->SetOwnerWindow(0x1234));
        ASSERT_TRUE(core->OpenDevices());
        ASSERT_TRUE(core->StartPreview(0, 600, 800, 600));
        // The options dialog's component, held while the recording starts.
        QxPtr<I_XENCADJOR> adjor(QxCreate<I_XENCADJOR>(kx::id::XEncAdjor));
        ASSERT_TRUE(adjor) << "no encoder settings component in Sennix";

        kx::test::TempDir out;
        CaptureJob job{};
        job.params.encoderKind = EncoderKind::MPEG;
        job.params.hasAudio = 1;
        job.params.kind.mpeg.mpegKind = MpegKind::MPEG1;
        (void)kx::SetFixedText(job.outputDir, out.path() + "/");
        (void)kx::SetFixedText(job.title, "clip");
        ASSERT_TRUE(adjor->GetEncoderSettings(&job.params, &job.spliteSize, &job.chapterLength, 1));
        EXPECT_EQ(job.params.frameRate, 15000);
        EXPECT_EQ(job.params.video.clipRight, 0);  // no source size yet

        bool started = core->StartRecording(&job);
        const VideoFormat& v = job.params.video;
        ASSERT_GT(v.sourceWidth, 0);
        ASSERT_GT(v.sourceHeight, 0);
        EXPECT_EQ(v.clipLeft, 10 * v.sourceWidth / 100);
        EXPECT_EQ(v.clipRight, 90 * v.sourceWidth / 100);
        EXPECT_EQ(v.clipTop, 25 * v.sourceHeight / 100);
        EXPECT_EQ(v.clipBottom, 75 * v.sourceHeight / 100);
        EXPECT_EQ(job.params.frameRate, 15000);
        EXPECT_EQ(job.params.kind.mpeg.aspectX, 4);  // AUTO: the camera's aspect
        if (started) {
            std::this_thread::sleep_for(500ms);
            EXPECT_TRUE(core->StopRecording(0, false));
        }
    }
    kx::win::SetMessageBoxResponder(nullptr);
    kx::host::UnloadPackages();
}
