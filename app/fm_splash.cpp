/*
 * Builds the borderless splash box: a bitmap fills the client area, with a lime "Loading..." label
 * over it. Pressing on the picture drags the box. ShowOnScreen shows any form and processes Qt
 * events until the window is exposed or the timeout passes, then paints it once more so it stays
 * visible during the caller's blocking work.
 */
#include "app/fm_splash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include "app/appstate.h"
#include "app/pictures.h"

namespace kx::app {

TSplashWnd::TSplashWnd(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetName("SplashWnd");
    SetBorderStyle(vcl::bsNone);
    SetBorderIcons(0);
    SetPosition(vcl::poScreenCenter);
    SetClientWidth(340);
    SetClientHeight(224);

    SplashIMG = new vcl::TImage(this);
    SplashIMG->SetName("SplashIMG");
    SplashIMG->SetParent(this);
    SplashIMG->SetAlign(vcl::alClient);

    MsgLabel = new vcl::TLabel(this);
    MsgLabel->SetName("MsgLabel");
    MsgLabel->SetParent(this);
    MsgLabel->SetBounds(40, 204, 60, 13);
    MsgLabel->SetParentFont(false);
    MsgLabel->Font()->SetName("MS Sans Serif");
    MsgLabel->Font()->SetSize(8);
    MsgLabel->Font()->SetColor(vcl::clLime);
    MsgLabel->SetTransparent(true);

    SplashIMG->OnMouseDown = vcl::Method(this, &TSplashWnd::SplashIMGMouseDown);
    OnCreate = vcl::Method(this, &TSplashWnd::FormCreate);
}

void TSplashWnd::FormCreate(vcl::TObject*) {
    LoadPictureOrBlank(SplashIMG, ProgramFolder() + "Splash.bmp");
    MsgLabel->SetCaption("Loading...");
    MsgLabel->AdjustSize();
    SetCaption("");
}

// Releasing the capture and sending a caption-area button press makes the press act like a click
// on a title bar, which lets the borderless box be dragged.
void TSplashWnd::SplashIMGMouseDown(vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    vcl::ReleaseCapture();
    Perform(vcl::WM_NCLBUTTONDOWN, vcl::HTCAPTION, 0);
}

void ShowOnScreen(vcl::TCustomForm* form, int timeoutMs) {
    form->Show();
    form->Repaint();
    QElapsedTimer clock;
    clock.start();
    // This stays false until the form has a native window and that window is exposed on screen.
    auto exposed = [form] { return form->windowHandle() && form->windowHandle()->isExposed(); };
    // Each pass processes events for at most 20 ms. After timeoutMs, which defaults to 2000, the
    // loop gives up even if the window was never exposed.
    while (!exposed() && clock.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // Painted now that the window is there, and handed to the display.
    form->Repaint();
    // User input is left queued, so clicks or keys are not handled before the caller's work
    // begins.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace kx::app
