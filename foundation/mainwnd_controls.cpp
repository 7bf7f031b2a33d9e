/*
 * Lists the main window's controls by name and builds them on a form in a fixed order. The skinned
 * background comes first, followed by the title buttons, the message label, the type image, the
 * command buttons, the time digits, the keypad, the DV buttons and digits, and the volume display.
 * Later code finds them by name through FindComponent, so these names are the link between form
 * and skin. ShowMainControlsForKind then shows or hides the device-specific groups.
 */
#include "foundation/mainwnd_controls.h"

#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "kestro/I_XCAPTURE.h"
#include "vcl/extctrls.h"
#include "vcl/stdctrls.h"

namespace kx::foundation {

namespace {
// Stored as ints so they compare directly with the int kind parameter.
constexpr int kDvKind = static_cast<int>(VideoDeviceKind::DVCamcorder);
constexpr int kTvKind = static_cast<int>(VideoDeviceKind::TVTuner);
}  // namespace

const char* const kMainTitleButtons[4] = {"WebBM", "HelpBM", "MinBM", "CloseBM"};
const char* const kMainCommandButtons[6] = {"StartBM", "StopBM", "SnapshotBM", "OpenDirBM", "BurnBM", "OptionBM"};
const char* const kMainTimeDigits[8] = {"HourNum1", "HourNum2", "ListChara1", "MinNum1",
                                        "MinNum2",  "ListChara2", "SecNum1",  "SecNum2"};
const char* const kMainKeypad[14] = {"C0BM", "C1BM", "C2BM", "C3BM", "C4BM", "C5BM",  "C6BM",
                                     "C7BM", "C8BM", "C9BM", "CSBM", "CSetBM", "CPreBM", "CNextBM"};
const char* const kMainDvButtons[3] = {"DPlayBM", "DForwardBM", "DBackwardBM"};
const char* const kMainDvDigits[8] = {"DHour1Num", "DHour2Num", "DListChara1", "DMin1Num",
                                      "DMin2Num",  "DListChara2", "DSec1Num",  "DSec2Num"};

bool IsMainDigitName(const std::string& name) {
    // The separators ListChara1/2 and DListChara1/2 count as digits here; keypad names do not.
    for (const auto* list : {&kMainTimeDigits, &kMainDvDigits})
        for (const char* n : *list)
            if (name == n) return true;
    return name == "VolNum";
}

void BuildMainWindowControls(vcl::TCustomForm* f) {
    auto* back = new TwqSkinForm(f);
    back->SetName("MainSkinForm");
    // The background is added first, and TwqSkinForm lowers itself beneath later siblings when
    // parented.
    back->SetParent(f);
    auto button = [&](const char* name, bool masked) {
        auto* b = new TwqSkinButton(f);
        b->SetName(name);
        b->SetParent(f);
        // Only the title buttons are created masked.
        b->SetMask(masked);
        return b;
    };
    auto number = [&](const char* name, int max) {
        auto* n = new TwqSkinNumber(f);
        n->SetName(name);
        n->SetParent(f);
        n->SetMin(0);
        // Max 10 gives an 11-frame strip: ten digit frames and, as frame 10, the separator.
        n->SetMax(max);
        return n;
    };
    for (const char* n : kMainTitleButtons) button(n, true);
    auto* msg = new vcl::TLabel(f);
    msg->SetName("MsgLB");
    msg->SetParent(f);
    msg->Font()->SetColor(vcl::clLime);
    msg->SetTransparent(true);
    auto* type = new vcl::TImage(f);
    type->SetName("TypeIMG");
    type->SetParent(f);
    type->SetCenter(true);
    type->SetTransparent(true);
    for (const char* n : kMainCommandButtons) button(n, false);
    for (const char* n : kMainTimeDigits) number(n, 10);
    for (const char* n : kMainKeypad) button(n, false);
    for (const char* n : kMainDvButtons) button(n, false);
    for (const char* n : kMainDvDigits) number(n, 10);
    // The separators show the digit bitmap's last frame.
    for (const char* n : {"ListChara1", "ListChara2", "DListChara1", "DListChara2"})
        if (auto* d = dynamic_cast<TwqSkinNumber*>(f->FindComponent(n))) d->SetValue(10);
    // Volume has 15 frames, values 0..14, and starts at 7.
    auto* vol = number("VolNum", 14);
    vol->SetValue(7);
    vol->SetCursor(vcl::crHandPoint);
}

const char* MainBackgroundFor(int kind) {
    // Any kind other than DV or TV, camera included, gets Cambg.bmp.
    return kind == kDvKind ? "DVbg.bmp" : kind == kTvKind ? "TVbg.bmp" : "Cambg.bmp";
}

void ShowMainControlsForKind(vcl::TCustomForm* f, int kind) {
    auto show = [&](const auto& names, bool visible) {
        for (const char* n : names)
            if (auto* c = dynamic_cast<vcl::TControl*>(f->FindComponent(n))) c->SetVisible(visible);
    };
    // Only these three groups change; every other control keeps its visibility.
    show(kMainKeypad, kind == kTvKind);
    show(kMainDvButtons, kind == kDvKind);
    show(kMainDvDigits, kind == kDvKind);
}

}  // namespace kx::foundation
