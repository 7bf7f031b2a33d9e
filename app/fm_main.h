// The capture application's main window. So far the window itself: its form,
// its translator, the second-start message and the closing steps.
#pragma once
#include <cstdint>
#include <string>

#include "kestro/records.h"
#include "vcl/forms.h"

namespace kx::foundation {
class CCoreInstance;
class MultiLangAutoForm;
}  // namespace kx::foundation

namespace kx::app {

class TMainWnd : public vcl::TForm {
public:
    explicit TMainWnd(vcl::TComponent* owner);

    void WndProc(vcl::TMessage& message) override;

    void FormCreate(vcl::TObject* Sender);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    void FormDestroy(vcl::TObject* Sender);

private:
    // What every closing handler does, each step only while its field is set.
    void CloseSteps();
    // What the last two handlers add: the translator leaves.
    void ReleaseForm();

    kx::foundation::CCoreInstance* coreInstance = nullptr;
    kx::foundation::MultiLangAutoForm* langClient = nullptr;
    CaptureJob* currentJob = nullptr;
};

}  // namespace kx::app
