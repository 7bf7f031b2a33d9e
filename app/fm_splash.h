// The splash box shown while the main window is built.
#pragma once
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace kx::app {

class TSplashWnd : public vcl::TForm {
public:
    explicit TSplashWnd(vcl::TComponent* owner);

    vcl::TImage* SplashIMG;
    vcl::TLabel* MsgLabel;

    void FormCreate(vcl::TObject* Sender);
    void SplashIMGMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X,
                            int Y);
};

// Shows the form and waits, at most timeoutMs, until it is on the screen and
// painted, so that it is seen while the caller's long work runs.
void ShowOnScreen(vcl::TCustomForm* form, int timeoutMs = 2000);

}  // namespace kx::app
