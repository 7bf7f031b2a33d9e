#include "app/fm_cent.h"

#include <algorithm>

#include "foundation/multilang_form.h"

namespace kx::app {

TCentWnd::TCentWnd(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetName("CentWnd");
    SetBorderStyle(vcl::bsNone);
    SetBorderIcons(0);
    SetFormStyle(vcl::fsStayOnTop);
    SetPosition(vcl::poScreenCenter);
    SetClientWidth(367);
    SetClientHeight(52);

    Panel1 = new vcl::TPanel(this);
    Panel1->SetName("Panel1");
    Panel1->SetParent(this);
    Panel1->SetAlign(vcl::alClient);
    Panel1->SetBevelInner(vcl::bvLowered);
    Panel1->SetBorderStyle(vcl::bsSingleBorder);
    Panel1->SetCaption("");

    Label1 = new vcl::TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(Panel1);
    Label1->SetBounds(16, 8, 200, 13);
    Label1->SetCaption("Processing,Please wait...");

    CentPB = new vcl::TProgressBar(this);
    CentPB->SetName("CentPB");
    CentPB->SetParent(Panel1);
    CentPB->SetBounds(16, 26, 333, 16);
    CentPB->SetMin(0);
    CentPB->SetMax(100);

    OnCreate = vcl::Method(this, &TCentWnd::FormCreate);
    OnDestroy = vcl::Method(this, &TCentWnd::FormDestroy);
    OnCloseQuery = vcl::Method(this, &TCentWnd::FormCloseQuery);
    OnMouseDown = vcl::Method(this, &TCentWnd::FormMouseDown);
    Panel1->OnMouseDown = vcl::Method(this, &TCentWnd::FormMouseDown);
}

void TCentWnd::FormCreate(vcl::TObject*) {
    langClient = new kx::foundation::MultiLangAutoForm(this, "CentWnd");
    SetCaption("");
}

void TCentWnd::FormDestroy(vcl::TObject*) {
    // The client's destruction takes it out of the list and releases CMultiLang.
    delete langClient;
    langClient = nullptr;
}

void TCentWnd::WndProc(vcl::TMessage& message) {
    if (progressMessage != 0 && message.Msg == progressMessage) {
        // The percent comes from another component: anything outside 0..100
        // is held to it, so a box given more than 100 still closes.
        auto percent = static_cast<intptr_t>(message.WParam);
        int position = static_cast<int>(std::clamp<intptr_t>(percent, 0, 100));
        CentPB->SetPosition(position);
        // The work that sends the percent blocks the event loop: the box
        // paints now or not at all.
        if (position == 100 && !holdAtEnd) Close();
        else if (Visible()) Repaint();
    }
    vcl::TForm::WndProc(message);
}

void TCentWnd::FormCloseQuery(vcl::TObject*, bool& CanClose) { CanClose = CentPB->Position() == 100; }

void TCentWnd::FormMouseDown(vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    vcl::ReleaseCapture();
    Perform(vcl::WM_NCLBUTTONDOWN, vcl::HTCAPTION, 0);
}

}  // namespace kx::app
