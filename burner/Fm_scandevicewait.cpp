/*
 * Builds a borderless, stay-on-top, screen-centred 286x50 box whose lowered panel fills it and
 * holds a one-line label, and records the form in the global ScanDeviceWait pointer. The
 * translator is created by the create event and released on close or destruction; the destructor
 * clears the global only while it still points at this form, so a later instance stays registered.
 */
#include "burner/Fm_scandevicewait.h"

namespace kx::dravik {

TScanDeviceWait* ScanDeviceWait = nullptr;

TScanDeviceWait::TScanDeviceWait(vcl::TComponent* owner) : vcl::TForm(owner) {
    using namespace vcl;
    SetName("ScanDeviceWait");
    SetCaption("Dravik");
    SetBorderStyle(bsNone);
    SetBorderIcons(0);
    SetFormStyle(fsStayOnTop);
    SetPosition(poScreenCenter);
    SetClientWidth(286);
    SetClientHeight(50);
    Panel1 = new TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetBevelOuter(bvLowered);
    Panel1->SetBounds(0, 0, 286, 50);
    Panel1->SetAlign(alClient);
    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(Panel1);
    Label1->SetCaption("Scanning SCSI/IDE bus, please wait...");
    Label1->SetBounds(24, 18, 240, 13);
    OnCreate = vcl::Method(this, &TScanDeviceWait::FormCreate);
    OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
    ScanDeviceWait = this;
}

TScanDeviceWait::~TScanDeviceWait() {
    translator_.reset();
    if (ScanDeviceWait == this) ScanDeviceWait = nullptr;
}

void TScanDeviceWait::FormCreate(vcl::TObject*) {
    translator_ = std::make_unique<kx::foundation::MultiLangAutoForm>(this, "ScanDeviceWait");
}

void TScanDeviceWait::FormClose(vcl::TObject*, vcl::TCloseAction&) { translator_.reset(); }

}  // namespace kx::dravik
