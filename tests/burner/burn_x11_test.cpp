// Both views of the burn dialog on a real X server, kept under build/artifacts
// for a look by eye.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include "burner/Fm_burn.h"
#include "engine/settings/settings_store.h"
#include "fake_engine.h"
#include "host/qxhost.h"
#include "kestro/ids.h"
#include "testutil.h"
#include "vcl/forms.h"
#include "vcl/services.h"

namespace {
// Component records at namespace scope, built before any test runs, so the host can create the
// settings store and the fake burning engine by their ids once the packages load.
__QXCOMPONENTINFO g_storeRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore,
                                &kx::engine::CreateSettingsStore);
__QXCOMPONENTINFO g_engineRecord(QX_DEFAULT_PRIORITY, kx::id::DiscBurnEngine,
                                 &kx::test::CreateFakeEngine);

// Without a DISPLAY the test skips; otherwise it asks for the xcb platform before the application
// is made and then checks which platform Qt really chose, because the variable has no effect on an
// application that already exists.
bool UseX11() {
    if (!getenv("DISPLAY")) return false;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    vcl::EnsureApplication();
    return QGuiApplication::platformName() == "xcb";
}

// Pumps events until the window is exposed, giving up after 3 s, then for a further ms
// milliseconds so layout and painting finish before the screen is grabbed; a window that never
// gets exposed still gets the extra wait.
void Settle(QWidget* w, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 3000 && !(w->windowHandle() && w->windowHandle()->isExposed()))
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QElapsedTimer more;
    more.start();
    while (more.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Copies the area from the screen at the control's global position instead of rendering the
// widget, so the picture is what the X server shows, including anything that covers the dialog.
QImage Grab(vcl::TControl* c) {
    QRect r(c->Widget()->mapToGlobal(QPoint(0, 0)), c->Widget()->size());
    return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}
}  // namespace

TEST(BurnX11, BothViewsScreenshots) {
    if (!UseX11()) GTEST_SKIP() << "no X server";
    kx::test::TempDir folder;
    kx::host::SetHostFolderForTesting(folder.path());
    kx::host::LoadPackages();
    // Two fake drives with the same profile and top speed, so the dialog's drive scan finds the
    // letters e and z.
    kx::test::World().drives['e'] = {"Fake DVD writer", 0x11, 21120};
    kx::test::World().drives['z'] = {"Image recorder", 0x11, 21120};
    // Replaces the dialog's sleep with a no-op so waits in the burner code do not slow the test.
    vcl::Services().sleep = [](DWORD) {};

    auto* dialog = vcl::Create<kx::dravik::TBurn>(nullptr);
    dialog->SetVisible(true);  // OnShow scans the drives and empties the list
    dialog->AddBurnFile("/home/user/Videos/DISK_0");
    Settle(dialog, 500);
    QImage design = Grab(dialog);

    dialog->ShowBurnView();
    dialog->OutputMemo->Lines()->Add("Writing...");
    dialog->CentBar->SetProgress(40);
    dialog->RemTimeLabel->SetCaption("00:02:00");
    Settle(dialog, 500);
    QImage burning = Grab(dialog);

    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(design.save(KX_BUILD_DIR "/artifacts/burn_dialog_design.png", "PNG"));
    EXPECT_TRUE(burning.save(KX_BUILD_DIR "/artifacts/burn_dialog_burning.png", "PNG"));
    // Checked only after both pictures are saved, so the artifacts exist even when the size is
    // wrong.
    ASSERT_EQ(design.size(), QSize(588, 382));
    // The gauge's filled part shows only in the burn view.
    QPoint gauge = dialog->CentBar->Widget()->mapTo(dialog->Widget(), QPoint(10, 9));
    EXPECT_NE(design.pixel(gauge), burning.pixel(gauge));
    // Returns to the design view before the dialog is freed, then services are reset and packages
    // unloaded after the dialog is gone.
    dialog->ShowDesignView();
    dialog->Free();
    vcl::ResetServices();
    kx::host::UnloadPackages();
}
