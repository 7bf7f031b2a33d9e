// TScanDeviceWait: the small box shown while the burn dialog looks for drives.
#pragma once
#include <memory>

#include "foundation/multilang_form.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace kx::dravik {

class TScanDeviceWait : public vcl::TForm {
public:
    explicit TScanDeviceWait(vcl::TComponent* owner);
    ~TScanDeviceWait() override;
    vcl::TPanel* Panel1;
    vcl::TLabel* Label1;
    void FormCreate(vcl::TObject* Sender);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);

private:
    std::unique_ptr<kx::foundation::MultiLangAutoForm> translator_;
};

extern TScanDeviceWait* ScanDeviceWait;

}  // namespace kx::dravik
