// Sample forms for the scripted user: a main window whose button opens a modal
// dialog, and controls whose events say what reached them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "vcl/comctrls.h"
#include "vcl/dialogs.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace sample {

// Every event the forms see, in order.
inline std::vector<std::string>& Events() {
    // A function-local static holds one list shared by every form in the process, created on first
    // call; tests clear it before each run.
    static std::vector<std::string> events;
    return events;
}
inline std::function<void(const std::string&)>& EventSink() {
    // Empty until a program sets it, for example the sample program, which prints each event to
    // stderr.
    static std::function<void(const std::string&)> sink;
    return sink;
}
// Each event is always recorded and is forwarded only when a sink has been set.
inline void Note(const std::string& e) {
    Events().push_back(e);
    if (EventSink()) EventSink()(e);
}

// A modal dialog with a quality drop-down list and an OK button that ends ShowModal with mrOk; the
// scripted run sees that result as 1.
class TSampleOptions : public vcl::TForm {
public:
    explicit TSampleOptions(vcl::TComponent* owner) : TForm(owner) {
        SetName("SampleOptions");
        SetCaption("Options");
        SetBorderStyle(vcl::bsDialog);
        SetBounds(120, 120, 300, 160);
        QualityCB = new vcl::TComboBox(this);
        QualityCB->SetName("QualityCB");
        QualityCB->SetParent(this);
        QualityCB->SetBounds(10, 10, 150, 22);
        QualityCB->SetStyle(vcl::csDropDownList);
        for (const char* s : {"Low", "Medium", "High"}) QualityCB->Items()->Add(s);
        // The first item is chosen before OnChange is assigned below, so building the dialog notes
        // no event.
        QualityCB->SetItemIndex(0);
        OKBM = new vcl::TButton(this);
        OKBM->SetName("OKBM");
        OKBM->SetParent(this);
        OKBM->SetCaption("OK");
        OKBM->SetBounds(130, 120, 75, 25);
        OKBM->SetModalResult(vcl::mrOk);
        // Only changes made after construction are noted, with the new index: choosing "High"
        // gives 2.
        QualityCB->OnChange = [this](vcl::TObject*) { Note("QualityCB change " + std::to_string(QualityCB->ItemIndex())); };
    }
    vcl::TComboBox* QualityCB;
    vcl::TButton* OKBM;
};

// The main sample window. It has controls of each kind the scripted user drives, and each handler
// calls Note with what reached it so tests can check the order and count of events.
class TSampleMain : public vcl::TForm {
public:
    explicit TSampleMain(vcl::TComponent* owner) : TForm(owner) {
        SetName("SampleMain");
        SetCaption("Scripted Sample");
        SetBounds(60, 60, 460, 360);
        // Three 75-wide buttons at x 10, 90 and 170 in one row.
        OptionsBM = Button("OptionsBM", "Options...", 10, 10);
        AskBM = Button("AskBM", "Delete", 90, 10);
        FolderBM = Button("FolderBM", "Folder...", 170, 10);
        NameED = new vcl::TEdit(this);
        NameED->SetName("NameED");
        NameED->SetParent(this);
        NameED->SetBounds(10, 45, 150, 22);
        NameED->SetText("old");
        FormatCB = new vcl::TComboBox(this);
        FormatCB->SetName("FormatCB");
        FormatCB->SetParent(this);
        FormatCB->SetBounds(170, 45, 120, 22);
        FormatCB->SetStyle(vcl::csDropDownList);
        for (const char* s : {"PAL", "NTSC", "SECAM"}) FormatCB->Items()->Add(s);
        // As with the other initial choices, this index is set before the handlers are assigned
        // further down, so construction raises no event.
        FormatCB->SetItemIndex(0);
        ModeRG = new vcl::TRadioGroup(this);
        ModeRG->SetName("ModeRG");
        ModeRG->SetParent(this);
        ModeRG->SetCaption("Mode");
        ModeRG->SetBounds(10, 80, 150, 100);
        for (const char* s : {"Fast", "Good", "Best"}) ModeRG->Items()->Add(s);
        ModeRG->SetItemIndex(0);
        FilesLV = new vcl::TListView(this);
        FilesLV->SetName("FilesLV");
        FilesLV->SetParent(this);
        FilesLV->SetBounds(170, 80, 200, 100);
        FilesLV->Columns()->Add()->SetCaption("File");
        // Two rows, so choosing index 1 selects "b.mpg".
        for (const char* s : {"a.mpg", "b.mpg"}) FilesLV->Items()->Add()->SetCaption(s);
        FilesPM = new vcl::TPopupMenu(this);
        FilesPM->SetName("FilesPM");
        for (const char* n : {"PlayMI", "DeleteMI"}) {
            // Each item is owned by the form and then added to the popup's items, and its name
            // doubles as its caption.
            auto* mi = new vcl::TMenuItem(this);
            mi->SetName(n);
            mi->SetCaption(n);
            // n points at a string literal, which lives for the whole program, so capturing the
            // pointer is enough.
            mi->OnClick = [n](vcl::TObject*) { Note(std::string(n) + " click"); };
            FilesPM->Items()->Add(mi);
        }
        FilesLV->SetPopupMenu(FilesPM);
        PagesPC = new vcl::TPageControl(this);
        PagesPC->SetName("PagesPC");
        PagesPC->SetParent(this);
        PagesPC->SetBounds(10, 190, 360, 120);
        GeneralTS = Page("GeneralTS", "General");
        ExtraTS = Page("ExtraTS", "Extra");
        HiddenTS = Page("HiddenTS", "Hidden");
        // Its tab is hidden, so choosing the third page, index 2, fails with "page 2 is hidden".
        HiddenTS->SetTabVisible(false);
        DeinterlaceCB = new vcl::TCheckBox(this);
        DeinterlaceCB->SetName("DeinterlaceCB");
        // The check box lies on the second page, so clicking it makes the scripted user choose
        // that page first, which gives "PagesPC change 1".
        DeinterlaceCB->SetParent(ExtraTS);
        DeinterlaceCB->SetCaption("Deinterlace");
        DeinterlaceCB->SetBounds(10, 10, 120, 20);
        OffBM = Button("OffBM", "Off", 250, 10);
        // Disabled and hidden, so a click on it waits and fails as "not showing", or as "hidden"
        // at once when the run asks for that.
        OffBM->SetEnabled(false);
        OffBM->SetVisible(false);

        OptionsBM->OnClick = [this](vcl::TObject*) {
            Note("OptionsBM click");
            // ShowModal runs its own loop, and script lines act on the dialog meanwhile. The
            // result and the quality are read before the dialog is freed.
            auto* dlg = vcl::Create<TSampleOptions>(this);
            int r = dlg->ShowModal();
            Note("options closed " + std::to_string(r) + " quality " + std::to_string(dlg->QualityCB->ItemIndex()));
            dlg->Free();
        };
        AskBM->OnClick = [](vcl::TObject*) {
            // Any answer other than mrYes is noted as "no", including the cautious default given
            // when no answer is queued.
            int r = vcl::MessageDlg("Delete the file?", vcl::mtConfirmation, vcl::mbYes | vcl::mbNo);
            Note(std::string("ask ") + (r == vcl::mrYes ? "yes" : "no"));
        };
        FolderBM->OnClick = [](vcl::TObject*) {
            std::string folder = "/start";
            // "/start" is the folder offered to start in; a cancelled chooser is noted as
            // "cancelled".
            bool ok = vcl::SelectDirectory("Capture folder", folder);
            Note(std::string("folder ") + (ok ? folder : "cancelled"));
        };
        NameED->OnChange = [](vcl::TObject*) { Note("NameED change"); };
        NameED->OnExit = [this](vcl::TObject*) { Note("NameED exit " + NameED->Text()); };
        FormatCB->OnChange = [this](vcl::TObject*) { Note("FormatCB change " + std::to_string(FormatCB->ItemIndex())); };
        ModeRG->OnClick = [this](vcl::TObject*) { Note("ModeRG click " + std::to_string(ModeRG->ItemIndex())); };
        // OnChange fires for every item change, and only changes that leave an item selected are
        // noted, so a deselection adds nothing.
        FilesLV->OnChange = [](vcl::TObject*, vcl::TListItem* i, vcl::TItemChange) {
            if (i->Selected()) Note("FilesLV select " + i->Caption());
        };
        PagesPC->OnChange = [this](vcl::TObject*) { Note("PagesPC change " + std::to_string(PagesPC->ActivePageIndex())); };
        DeinterlaceCB->OnClick = [this](vcl::TObject*) {
            Note(std::string("DeinterlaceCB ") + (DeinterlaceCB->Checked() ? "on" : "off"));
        };
    }
    vcl::TButton *OptionsBM, *AskBM, *FolderBM, *OffBM;
    vcl::TEdit* NameED;
    vcl::TComboBox* FormatCB;
    vcl::TRadioGroup* ModeRG;
    vcl::TListView* FilesLV;
    vcl::TPopupMenu* FilesPM;
    vcl::TPageControl* PagesPC;
    vcl::TTabSheet *GeneralTS, *ExtraTS, *HiddenTS;
    vcl::TCheckBox* DeinterlaceCB;

private:
    // Makes a button parented to the form at the given spot with the fixed 75 by 25 size.
    vcl::TButton* Button(const char* name, const char* caption, int x, int y) {
        auto* b = new vcl::TButton(this);
        b->SetName(name);
        b->SetParent(this);
        b->SetCaption(caption);
        b->SetBounds(x, y, 75, 25);
        return b;
    }
    // Tab sheets are attached through SetPageControl rather than SetParent, and this reads
    // PagesPC, so it must run only after PagesPC is created.
    vcl::TTabSheet* Page(const char* name, const char* caption) {
        auto* p = new vcl::TTabSheet(this);
        p->SetName(name);
        p->SetCaption(caption);
        p->SetPageControl(PagesPC);
        return p;
    }
};

// The script that walks every kind of line over the sample forms.
inline const char* FullScript() {
    return "# the sample, end to end\n"
           "wait SampleMain\n"
           "rect SampleMain\n"
           "click SampleMain.OptionsBM\n"
           "wait SampleOptions\n"
           "choose SampleOptions.QualityCB =High\n"
           "click SampleOptions.OKBM\n"
           "choose SampleMain.FormatCB 1\n"
           "choose SampleMain.ModeRG =Best\n"
           "type SampleMain.NameED new name\n"
           "choose SampleMain.FilesLV 1\n"
           "menu SampleMain.FilesPM DeleteMI\n"
           "answer yes\n"
           "click SampleMain.AskBM\n"
           "click SampleMain.AskBM\n"
           "folder /data/video\n"
           "click SampleMain.FolderBM\n"
           "click SampleMain.DeinterlaceCB\n"
           "sleep 10\n"
           "get SampleMain.NameED Text\n"
           "get SampleMain.OptionsBM Caption\n"
           "get SampleMain.FormatCB ItemIndex\n"
           "get SampleMain.FormatCB Count\n"
           "get SampleMain.DeinterlaceCB Checked\n"
           "get SampleMain.OffBM Enabled\n"
           "get SampleMain.OffBM Visible\n"
           "get SampleMain.HiddenTS TabVisible\n"
           "get SampleMain.PagesPC ItemIndex\n";
}

}  // namespace sample
