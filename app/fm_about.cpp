/*
 * Builds the About box entirely in code. The constructor creates the picture, the title and
 * version labels, two link-styled labels and the OK button, and wires the handlers. When the form
 * is created, FormCreate loads the picture from the program folder, fills the link captions, sets
 * the caption and then calls Arrange, which sizes the box around the picture and the text.
 * Clicking a link label goes through openLink; the OK button ends the modal box with mrOk.
 */
#include "app/fm_about.h"

#include <algorithm>
#include <string>

#include "app/appstate.h"
#include "app/pictures.h"
#include "app/xeyedef.h"
#include "platform/win32.h"
#include "vcl/services.h"

namespace kx::app {

namespace {
// The label is owned and parented by the form at the given position; the caller sets its caption
// and font, then calls AdjustSize so that Arrange reads a true width.
vcl::TLabel* makeLabel(vcl::TForm* form, const char* name, int left, int top) {
    auto* label = new vcl::TLabel(form);
    label->SetName(name);
    label->SetParent(form);
    label->SetLeft(left);
    label->SetTop(top);
    return label;
}

// ParentFont is turned off first so the label keeps its own blue, underlined font instead of
// following the form's font.
void linkStyle(vcl::TLabel* label) {
    label->SetParentFont(false);
    label->Font()->SetColor(vcl::clBlue);
    label->Font()->SetStyle(vcl::fsUnderline);
}
}  // namespace

TAboutWnd::TAboutWnd(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetName("AboutWnd");
    SetBorderStyle(vcl::bsSingle);
    SetBorderIcons(vcl::biSystemMenu);
    SetPosition(vcl::poScreenCenter);
    SetConstraints({130, 0, 0, 0});
    SetClientWidth(409);
    SetClientHeight(276);

    AboutIMG = new vcl::TImage(this);
    AboutIMG->SetName("AboutIMG");
    AboutIMG->SetParent(this);
    AboutIMG->SetBounds(8, 8, 140, 260);
    AboutIMG->SetAutoSize(true);
    AboutIMG->SetCenter(true);
    AboutIMG->SetTransparent(true);

    // AdjustSize after the caption makes the width match the font that was actually chosen, and
    // Arrange uses that width.
    Label2 = makeLabel(this, "Label2", 156, 24);
    Label2->SetParentFont(false);
    Label2->Font()->SetName("Impact");
    Label2->Font()->SetSize(16);
    Label2->Font()->SetStyle(vcl::fsBold);
    Label2->SetCaption("Tovana Video Capturer");
    Label2->AdjustSize();

    Label3 = makeLabel(this, "Label3", 156, 72);
    Label3->SetCaption("Version 2.0");
    Label3->AdjustSize();

    // The caption stays empty until FormCreate. Only this label gets the hand cursor, although
    // both link labels respond to clicks.
    WebLabel = makeLabel(this, "WebLabel", 156, 120);
    linkStyle(WebLabel);
    WebLabel->SetCursor(vcl::crHandPoint);

    SupportLabel = makeLabel(this, "SupportLabel", 156, 144);
    linkStyle(SupportLabel);

    OKBM = new vcl::TButton(this);
    OKBM->SetName("OKBM");
    OKBM->SetParent(this);
    OKBM->SetBounds(312, 236, 75, 25);
    OKBM->SetCaption("OK");
    OKBM->SetDefault(true);
    OKBM->SetModalResult(vcl::mrOk);

    WebLabel->OnClick = vcl::Method(this, &TAboutWnd::WebLabelClick);
    SupportLabel->OnClick = vcl::Method(this, &TAboutWnd::SupportLabelClick);
    OnCreate = vcl::Method(this, &TAboutWnd::FormCreate);
}

void TAboutWnd::FormCreate(vcl::TObject*) {
    // With AutoSize on, the image takes the bitmap's size, which Arrange reads. A missing or
    // broken file leaves a blank picture instead of an error.
    LoadPictureOrBlank(AboutIMG, ProgramFolder() + "about.bmp");
    WebLabel->SetCaption(std::string("Homepage: ") + kMakerWebAddress);
    WebLabel->AdjustSize();
    SupportLabel->SetCaption(std::string("Email: ") + kMakerSupportAddress);
    SupportLabel->AdjustSize();
    SetCaption("About Tovana Capture");
    // Arrange must run last because it reads every label width set above and the picture's loaded
    // size.
    Arrange();
}

// The title's font (Impact where the system has it, a wider one where not) and
// the picture's size decide the box's size: it grows to hold them rather than
// cutting the title or letting it run over the picture.
void TAboutWnd::Arrange() {
    constexpr int kGap = 8;
    // With the picture at left 8 and width 140, the text starts at 8+140+8 = 156, the
    // constructor's value. A picture 200 wide moves the text to 216.
    const int textLeft = std::max(156, AboutIMG->Left() + AboutIMG->Width() + kGap);
    int right = 0;
    for (vcl::TLabel* label : {Label2, Label3, WebLabel, SupportLabel}) {
        label->SetLeft(textLeft);
        right = std::max(right, label->Left() + label->Width());
    }
    // A label whose right edge is at 450 makes the box 450+16 = 466 wide. Narrower content never
    // shrinks the box below 409.
    SetClientWidth(std::max(409, right + 2 * kGap));
    SetClientHeight(std::max(276, AboutIMG->Top() + AboutIMG->Height() + kGap));
    // These margins put the button at 312,236 in a 409x276 box, the constructor's bounds, and keep
    // it in that corner as the box grows.
    OKBM->SetLeft(ClientWidth() - 97);
    OKBM->SetTop(ClientHeight() - 40);
}

namespace {
// A link the desktop cannot open is said, not dropped.
void openLink(TAboutWnd* box, const std::string& link) {
    // The open service may be unset, so it is tested before the call. If it is missing or returns
    // false, the user sees a warning with the link in it.
    if (vcl::Services().open && vcl::Services().open(link)) return;
    vcl::MessageBox(box->Handle(), std::string(EYE_OPEN_FAILED.GetText()) + "\n" + link, box->Caption(),
                    kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
}
}  // namespace

void TAboutWnd::WebLabelClick(vcl::TObject*) { openLink(this, kMakerWebAddress); }

// The mailto: prefix makes the desktop handle the address as an email link.
void TAboutWnd::SupportLabelClick(vcl::TObject*) { openLink(this, std::string("mailto:") + kMakerSupportAddress); }

}  // namespace kx::app
