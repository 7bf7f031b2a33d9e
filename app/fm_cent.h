// The progress box shown while a DVD recording's IFO files are written.
#pragma once
#include "kestro/wintypes.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace kx::foundation {
class MultiLangAutoForm;
}

namespace kx::app {

class TCentWnd : public vcl::TForm {
public:
    explicit TCentWnd(vcl::TComponent* owner);

    vcl::TPanel* Panel1;
    vcl::TLabel* Label1;
    vcl::TProgressBar* CentPB;

    // The id of the registered "Update Cent" message that carries the percent
    // in wParam; until it is set no message is taken for progress.
    void SetProgressMessage(UINT id) { progressMessage = id; }
    // The main window keeps the full bar on screen for a moment and closes
    // the box itself; without it the box closes at 100.
    void SetHoldAtEnd(bool hold) { holdAtEnd = hold; }
    void WndProc(vcl::TMessage& message) override;

    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void FormMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);

private:
    kx::foundation::MultiLangAutoForm* langClient = nullptr;
    UINT progressMessage = 0;
    bool holdAtEnd = false;
};

}  // namespace kx::app
