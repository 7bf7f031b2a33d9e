// The options dialog over the real recording core and the capture engine's
// virtual TV tuner: a scan from the TV page finds the tuner's own stations,
// in the band the page chose, and the channel file keeps them.
#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
