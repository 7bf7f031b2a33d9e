// The About box of the main window's context menu.
#pragma once
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace kx::app {

class TAboutWnd : public vcl::TForm {
public:
    explicit TAboutWnd(vcl::TComponent* owner);

    vcl::TImage* AboutIMG;
    vcl::TLabel* Label2;
    vcl::TLabel* Label3;
    vcl::TLabel* WebLabel;
    vcl::TLabel* SupportLabel;
    vcl::TButton* OKBM;

    void FormCreate(vcl::TObject* Sender);
    void WebLabelClick(vcl::TObject* Sender);
    void SupportLabelClick(vcl::TObject* Sender);

private:
    void Arrange();
};

}  // namespace kx::app
