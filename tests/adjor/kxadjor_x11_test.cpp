// kxadjor under a real X server: the AVI, WMV and DVD pages as the screen
// shows them, saved to build/artifacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testutil.h"

namespace fs = std::filesystem;

TEST(KxAdjorX11, ScreenshotsOfThePages) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server";
    kx::test::TempDir dir;
    kx::test::CopyFile(KX_BIN_DIR "/kxadjor", dir / "kxadjor");
    // The copied binary may lose its execute bit in the copy, so owner permissions are added
    // before RunProcess starts it.
    fs::permissions(dir / "kxadjor", fs::perms::owner_all, fs::perm_options::add);
    // The library folder and Sennix.so are linked beside the copied binary rather than copied.
    fs::create_directory_symlink(KX_BIN_DIR "/lib", dir / "lib");
    fs::create_symlink(KX_BIN_DIR "/Sennix.so", dir / "Sennix.so");
    fs::create_directories(KX_BUILD_DIR "/artifacts");
    for (const char* kind : {"avi", "wmv", "dvd"}) {
        std::string shot = std::string(KX_BUILD_DIR "/artifacts/adjor_") + kind + ".png";
        // An old screenshot is removed first, so a file left by an earlier run cannot pass the
        // checks below.
        fs::remove(shot);
        auto r = kx::test::RunProcess({dir / "kxadjor", "show", "--kind", kind, "--screenshot", shot},
                                      {"QT_QPA_PLATFORM=xcb"}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string png = kx::test::ReadFile(shot);
        // The PNG signature takes 8 bytes and the IHDR chunk follows, so width sits at offset 16
        // and height at 20, both big-endian; 24 bytes is the least that holds both.
        ASSERT_GE(png.size(), 24u);
        auto be32 = [&](size_t at) {
            return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                   (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
        };
        // Bytes 1 to 3 of the PNG signature are the ASCII letters PNG.
        EXPECT_EQ(png.substr(1, 3), "PNG");
        // The shot must be 450 by 457 pixels for every kind.
        EXPECT_EQ(be32(16), 450u) << kind;  // the client area
        EXPECT_EQ(be32(20), 457u) << kind;
    }
}
