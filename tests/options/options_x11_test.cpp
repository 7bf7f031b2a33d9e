// The options dialog of the real Kestro, used by the scripted user on the X
// server of the test run: what OK takes reaches the settings file, what
// Cancel drops never does, across two runs of the program.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <regex>

#include "../app/kestro_run.h"
#include "../app/screen_app.h"

namespace {
using namespace kestrorun;

struct Settings {
    std::string format, captureDir, preview;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "EncordFormat=" << s.format << " CaptureDir=" << s.captureDir << " Preview=" << s.preview;
}

Settings Stored(const TempDir& dir) {
    return {storedValue(dir, "EncordFormat"), storedValue(dir, "CaptureDir"), storedValue(dir, "Preview")};
}

// Opens the dialog from the main window, picks a format, a capture folder and
// the preview switch through the controls, then leaves by OK or Cancel.
std::string Script(int format, const std::string& folder, const std::string& button) {
    return "wait MainWnd\n"
           "click MainWnd.OptionBM\n"
           "wait OptionWnd\n"
           "choose OptionWnd.EncFmtRB " + std::to_string(format) + "\n"
           "click OptionWnd.EncNoPreview\n"
           "folder " + folder + "\n"
           "click OptionWnd.CapDirBM\n"
           "get OptionWnd.CapDirED Text\n"
           "get OptionWnd.EncFmtRB ItemIndex\n"
           "rect OptionWnd\n"
           // Time for the test to take the picture of the dialog.
           "sleep 3000\n"
           "click OptionWnd." + button + "\n"
           "wait MainWnd\n"
           "close MainWnd\n";
}

TEST(OptionsDialogOnScreen, OkKeepsTheChosenSettingsAndCancelDropsThem) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    ScreenApp app;

    TempDir dir;
    auto kestro = skinnedProgram(dir, "0");
    const std::string chosen = dir / "chosen", other = dir / "other";
    fs::create_directories(chosen);
    fs::create_directories(other);

    {
        SCOPED_TRACE("OK");
        Running k(kestro, virtualEnvironment(dir, Script(4, chosen, "OkBM")), dir / "ok.err");
        ASSERT_TRUE(k.Said("ui-script: get OptionWnd.CapDirED Text = " + chosen + "/")) << k.Err();
        EXPECT_TRUE(k.Said("ui-script: get OptionWnd.EncFmtRB ItemIndex = 4", 1)) << k.Err();
        std::smatch m;
        std::string err = k.Err();
        ASSERT_TRUE(k.Said("ui-script: rect OptionWnd")) << err;
        err = k.Err();
        ASSERT_TRUE(std::regex_search(err, m, std::regex("ui-script: rect OptionWnd (-?\\d+) (-?\\d+) (\\d+) (\\d+)")));
        QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]))
                          .toImage();
        ASSERT_FALSE(shot.isNull());
        QDir().mkpath(KX_BUILD_DIR "/artifacts");
        EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/options-dialog.png", "PNG"));
        EXPECT_EQ(k.Exit(), 0) << k.Err();
        EXPECT_TRUE(contains(k.Err(), "ui-script: done")) << k.Err();
        EXPECT_FALSE(std::regex_search(k.Err(), std::regex("ui-script: \\d+ failed"))) << k.Err();
    }
    const Settings afterOk = Stored(dir);
    EXPECT_EQ(afterOk, (Settings{"4", chosen + "/", "0"}));

    {
        SCOPED_TRACE("Cancel");
        Running k(kestro, virtualEnvironment(dir, Script(0, other, "CancelBM")), dir / "cancel.err");
        ASSERT_TRUE(k.Said("ui-script: get OptionWnd.CapDirED Text = " + other + "/")) << k.Err();
        EXPECT_TRUE(k.Said("ui-script: get OptionWnd.EncFmtRB ItemIndex = 0", 1)) << k.Err();
        EXPECT_EQ(k.Exit(), 0) << k.Err();
        EXPECT_TRUE(contains(k.Err(), "ui-script: done")) << k.Err();
        EXPECT_FALSE(std::regex_search(k.Err(), std::regex("ui-script: \\d+ failed"))) << k.Err();
    }
    EXPECT_EQ(Stored(dir), afterOk);
}

}  // namespace
