// The options dialog over the real recording core and the capture engine's
// virtual TV tuner: a scan from the TV page finds the tuner's own stations,
// in the band the page chose, and the channel file keeps them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Fm_option.h"
#include "app/Xencadjordef.h"
#include "app/Xoptdef.h"
#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "foundation/xreg.h"
#include "host/qxhost.h"
#include "kestro/I_VIDEOWINDOW.h"
#include "tests/core/headless_core.h"
#include "neighbours/capture/virtual_devices.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/uiscript.h"

namespace fs = std::filesystem;
using namespace kx::app;

namespace {

__QXCOMPONENTINFO g_regRecord(QX_DEFAULT_PRIORITY, kx::id::XReg, &kx::foundation::CreateXReg);
__QXCOMPONENTINFO g_adjorRecord(QX_DEFAULT_PRIORITY, kx::id::XEncAdjor, &CreateXEncAdjor);

// The stations of the virtual tuner's aerial or cable band, by its own table.
int StationsOfBand(bool cable) {
    kx::capture::VirtualTuner tuner;
    tuner.SetCable(cable);
    int32_t lo, hi;
    tuner.ChannelRange(&lo, &hi);
    int n = 0;
    for (int32_t ch = lo; ch <= hi; ++ch) n += tuner.IsStation(ch) ? 1 : 0;
    return n;
}

std::string ScannedNames(int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += "CN_" + std::to_string(i) + "\n";
    return lines;
}

TEST(OptionsWithVirtualTuner, AScanFindsTheTunersStationsAndTheChannelFileKeepsThem) {
    setenv("KESTRO_CAPTURE_VIRTUAL_ONLY", "1", 1);
    setenv("GST_REGISTRY", KX_BUILD_DIR "/tests/capture-gst-registry.bin", 0);
    kx::test::TempDir folder;
    for (const char* name : {"KxCaptureEngine.so", "lib"})
        fs::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
    // The virtual devices in order: camera, TV tuner, DV camcorder.
    kx::win::HKEY key = 0;
    ASSERT_EQ(kx::win::RegCreateKeyExA(kx::win::HKEY_CURRENT_USER, kOptKey, &key), kx::win::ERROR_SUCCESS);
    kx::win::RegSetValueExA(key, "DefVideoDevice", kx::win::REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
    kx::win::RegCloseKey(key);
    kx::host::SetHostFolderForTesting(folder.path());
    ASSERT_TRUE(kx::host::LoadPackages());
    std::vector<std::string> boxes;
    kx::win::SetMessageBoxResponder([&](const kx::win::MessageBoxCall& c) {
        boxes.push_back(c.text);
        return kx::win::IDOK;
    });
    {
        QxPtr<I_XCORE> core(QxCreate<I_XCORE>(kx::id::XCore));
        ASSERT_TRUE(core);
        ASSERT_TRUE(core->OpenDevices());
        I_XOPT* opt = static_cast<I_XOPT*>(CreateXOpt());
        ASSERT_TRUE(opt->CreateOptions(core.get()));
        TOptionWnd* w = OptionWnd;
        ASSERT_TRUE(w->TVTAB->TabVisible()) << "the tuner is the chosen device";

        struct Band {
            const char* name;
            bool cable;
        } bands[] = {{"aerial", false}, {"cable", true}};
        for (const Band& band : bands) {
            SCOPED_TRACE(band.name);
            // Checking a radio button runs its click handler, which tells the core.
            (band.cable ? w->CableRB : w->AntennaRB)->SetChecked(true);
            w->ScanBMClick(w->ScanBM);
            const int stations = StationsOfBand(band.cable);
            ASSERT_GT(stations, 0);
            ASSERT_EQ(w->ChannelLV->Items()->Count(), stations);
            EXPECT_EQ(w->ChannelLV->Items()->Item(stations - 1)->SubItems()->Strings(0),
                      "CN_" + std::to_string(stations - 1));
            w->ApplyBMClick(w->ApplyBM);
            EXPECT_EQ(kx::test::ReadFile(folder / "channels.ini"), ScannedNames(stations));
        }
        EXPECT_NE(StationsOfBand(false), StationsOfBand(true)) << "the bands tell apart which one was scanned";
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        opt->Release();
        EXPECT_EQ(OptionWnd, nullptr);
    }
    kx::win::SetMessageBoxResponder(nullptr);
    kx::host::UnloadPackages();
}

// The scripted user's one line, run to its end; false when it failed. A page
// the click opens is answered inside the click.
bool UserDoes(const kx::test::TempDir& folder, const std::string& line) {
    kx::test::WriteFile(folder / "script.txt", line + "\n");
    std::vector<std::string> out;
    vcl::uiscript::Options o;
    o.waitMs = 10000;
    o.failHiddenOrDisabled = true;
    o.output = [&out](const std::string& said) { out.push_back(said); };
    vcl::uiscript::Start(folder / "script.txt", o);
    QElapsedTimer t;
    t.start();
    while (vcl::uiscript::Running() && t.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    vcl::uiscript::Stop();
    for (const std::string& said : out)
        if (said == "1 ok " + line) return true;
    for (const std::string& said : out) ADD_FAILURE() << said;
    return false;
}

// The five links of the devices page with each virtual video device (and the
// tone): an enabled link opens the engine's page that its caption names, a
// page the device lacks leaves its link disabled, and the links follow a
// device change made in the dialog.
TEST(OptionsWithVirtualDevices, EachEnabledLinkOpensThePageItsCaptionNames) {
    setenv("KESTRO_CAPTURE_VIRTUAL_ONLY", "1", 1);
    setenv("GST_REGISTRY", KX_BUILD_DIR "/tests/capture-gst-registry.bin", 0);
    kx::test::TempDir folder;
    for (const char* name : {"KxCaptureEngine.so", "lib"})
        fs::create_symlink(std::string(KX_BIN_DIR) + "/" + name, folder / name);
    kx::win::HKEY key = 0;
    ASSERT_EQ(kx::win::RegCreateKeyExA(kx::win::HKEY_CURRENT_USER, kOptKey, &key), kx::win::ERROR_SUCCESS);
    for (const char* value : {"DefVideoDevice", "DefAudioDevice"})
        kx::win::RegSetValueExA(key, value, kx::win::REG_SZ, reinterpret_cast<const BYTE*>("0"), 2);
    kx::win::RegCloseKey(key);
    kx::host::SetHostFolderForTesting(folder.path());
    ASSERT_TRUE(kx::host::LoadPackages());
    std::vector<std::string> boxes;
    kx::win::SetMessageBoxResponder([&](const kx::win::MessageBoxCall& c) {
        boxes.push_back(c.text);
        return kx::win::IDOK;
    });
    std::vector<std::string> titles;
    {
        QxPtr<I_XCORE> core(QxCreate<I_XCORE>(kx::id::XCore));
        ASSERT_TRUE(core);
        // The main window's part: it places the preview when the dialog asks.
        HWND main = kx::win::CreateWindowHandle("TMainWnd", "links test", [&core](HWND, UINT m, WPARAM, LPARAM) {
            if (m == MSG_PLACEPREVIEW) core->StartPreview(0, 600, 640, 480);
            return LRESULT(0);
        });
        ASSERT_TRUE(core->SetOwnerWindow(main));
        ASSERT_TRUE(core->OpenDevices());
        I_XOPT* opt = static_cast<I_XOPT*>(CreateXOpt());
        ASSERT_TRUE(opt->CreateOptions(core.get()));
        ASSERT_TRUE(core->StartPreview(0, 600, 640, 480));  // as the main window does after making the options
        TOptionWnd* w = OptionWnd;
        w->Show();
        // Every page that opens is read and cancelled.
        QTimer pages;
        QObject::connect(&pages, &QTimer::timeout, [&titles] {
            auto* page = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!page || page->objectName() != "PropertyPage") return;
            titles.push_back(page->windowTitle().toStdString());
            page->reject();
        });
        pages.start(5);

        vcl::TLabel* links[5] = {w->Label19, w->Label20, w->Label23, w->Label24, w->Label25};
        const char* const captions[5] = {"VIDEO DEVICE", "VIDEO CAPTURE", "VIDEO PREVIEW", "AUDIO DEVICE",
                                         "AUDIO CAPTURE"};
        const char* const titleOf[5] = {"Video Device", "Video Capture", "Video Preview", "Audio Device",
                                        "Audio Capture"};
        struct Device {
            const char* name;
            bool links[5];
        } devices[] = {
            {"Kestro Virtual Camera", {true, true, true, true, true}},
            {"Kestro Virtual TV Tuner", {false, true, true, true, true}},  // its settings: the TV page
            {"Kestro Virtual DV Camcorder", {false, true, true, true, true}},
        };
        for (const Device& d : devices) {
            SCOPED_TRACE(d.name);
            if (w->VNameCB->Text() != d.name) {
                ASSERT_TRUE(UserDoes(folder, std::string("choose OptionWnd.VNameCB =") + d.name));
            }
            ASSERT_EQ(w->VNameCB->Text(), d.name);
            ASSERT_EQ(w->ANameCB->Text(), "Kestro Virtual Tone");
            for (int i = 0; i < 5; ++i) {
                SCOPED_TRACE(captions[i]);
                ASSERT_EQ(links[i]->Caption(), captions[i]);
                EXPECT_EQ(links[i]->Enabled(), d.links[i]);
                if (!links[i]->Enabled()) continue;
                titles.clear();
                ASSERT_TRUE(UserDoes(folder, "click OptionWnd." + links[i]->Name()));
                EXPECT_EQ(titles, std::vector<std::string>{titleOf[i]});
            }
        }
        EXPECT_FALSE(w->TVTAB->TabVisible()) << "the DV camcorder is no tuner";
        EXPECT_TRUE(boxes.empty()) << boxes.front();
        w->Hide();
        opt->Release();
        EXPECT_EQ(OptionWnd, nullptr);
        kx::win::DestroyWindowHandle(main);
    }
    kx::win::SetMessageBoxResponder(nullptr);
    kx::host::UnloadPackages();
}

}  // namespace
