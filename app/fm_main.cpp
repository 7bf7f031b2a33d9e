#include "app/fm_main.h"

#include "app/appstate.h"
#include "app/xeyeins.h"
#include "foundation/core_instance.h"
#include "foundation/multilang_form.h"

namespace kx::app {

TMainWnd::TMainWnd(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetName("MainWnd");
    SetBorderStyle(vcl::bsNone);
    SetPosition(vcl::poScreenCenter);
    SetShowHint(true);
    SetClientWidth(500);
    SetClientHeight(300);

    OnCreate = vcl::Method(this, &TMainWnd::FormCreate);
    OnCloseQuery = vcl::Method(this, &TMainWnd::FormCloseQuery);
    OnClose = vcl::Method(this, &TMainWnd::FormClose);
    OnDestroy = vcl::Method(this, &TMainWnd::FormDestroy);
}

void TMainWnd::FormCreate(vcl::TObject*) {
    langClient = new kx::foundation::MultiLangAutoForm(this, "MainWnd");
    // The core's boxes and messages belong to this window.
    if (appCore) appCore->SetOwnerWindow(Handle());
    SetCaption(MAINWND_TITLE);
}

void TMainWnd::WndProc(vcl::TMessage& message) {
    if (message.Msg == MSG_SECONDINSTANCE) {
        // Another start of the program: this one comes forward instead.
        vcl::Application->Restore();
        vcl::SetForegroundWindow(Handle());
    }
    vcl::TForm::WndProc(message);
}

void TMainWnd::CloseSteps() {
    if (coreInstance) {
        delete coreInstance;  // releases and closes the mutex
        coreInstance = nullptr;
    }
    if (currentJob) {
        delete currentJob;
        currentJob = nullptr;
    }
}

void TMainWnd::ReleaseForm() {
    // The client's destruction takes it out of the list and releases CMultiLang.
    delete langClient;
    langClient = nullptr;
}

void TMainWnd::FormCloseQuery(vcl::TObject*, bool& CanClose) {
    CloseSteps();
    CanClose = true;
}

void TMainWnd::FormClose(vcl::TObject*, vcl::TCloseAction&) {
    CloseSteps();
    ReleaseForm();
}

void TMainWnd::FormDestroy(vcl::TObject*) {
    CloseSteps();
    ReleaseForm();
}

}  // namespace kx::app
