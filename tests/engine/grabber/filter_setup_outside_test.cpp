// The filter setup over GStreamer: plug-in candidates beside the program go
// through GStreamer's own scan, and playability is asked of real files.
#include <gtest/gtest.h>
#include <gst/gst.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "engine/grabber/filter_setup.h"
#include "testutil.h"

namespace {
using kx::engine::CFilterSetup;
using kx::test::FindProgram;

bool MappedHere(const std::string& path) {
    return kx::test::ReadFile("/proc/self/maps").find(path) != std::string::npos;
}

class FilterSetup : public ::testing::Test {
protected:
    void SetUp() override {
        // A registry of this test's own, so that the scan leaves no trace elsewhere.
        setenv("GST_REGISTRY", (dir / "registry.bin").c_str(), 1);
        CFilterSetup::SetFolderForTesting(dir.path().c_str());
    }
    void TearDown() override { CFilterSetup::SetFolderForTesting(nullptr); }
    kx::test::TempDir dir;
};

TEST_F(FilterSetup, CandidatesThatAreNoPluginsAreNeverLoaded) {
    std::filesystem::create_directories(dir / "Filter");
    kx::test::WriteFile(dir / "Filter/notalib.so", "this is not a library");
    kx::test::CopyFile("/bin/true", dir / "Filter/program.so");
    QxPtr<I_FILTERSETUP> setup(static_cast<I_FILTERSETUP*>(kx::engine::CreateFilterSetup()));
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->IsAvailable());
    EXPECT_FALSE(MappedHere(dir / "Filter/notalib.so"));
    EXPECT_FALSE(MappedHere(dir / "Filter/program.so"));
    // A missing folder is no failure either.
    EXPECT_FALSE(kx::engine::ScanPluginFolder(dir / "NoSuchFolder"));
}

TEST_F(FilterSetup, PlayabilityOfTheTestFiles) {
    QxPtr<I_FILTERSETUP> setup(static_cast<I_FILTERSETUP*>(kx::engine::CreateFilterSetup()));
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->CanPlayQuickTime());  // no file yet
    EXPECT_FALSE(setup->CanPlayRealMedia());
    auto made = kx::test::RunProcess({FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120:rate=25:duration=1", "-c:v", "mjpeg",
                                      dir / "test.mov"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(setup->CanPlayQuickTime());
    // A damaged file is not playable.
    kx::test::WriteFile(dir / "test.rm", ".RMF damaged");
    EXPECT_FALSE(setup->CanPlayRealMedia());
    GstElementFactory* asf = gst_element_factory_find("asfmux");
    if (!asf) asf = gst_element_factory_find("avmux_asf");
    EXPECT_EQ(setup->CanWriteAsf(), asf != nullptr);
    if (asf) gst_object_unref(asf);
}

}  // namespace
