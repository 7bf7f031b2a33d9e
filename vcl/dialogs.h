// The file and folder choosers, over the replaceable services.
#pragma once
#include <string>
#include <vector>

#include "vcl/classes.h"
#include "vcl/services.h"

namespace vcl {

// Message dialogs over the message box service: the VCL's captions
// ("Warning", "Error", "Information", "Confirm"), buttons as MessageBoxA's
// sets; the result is the pressed button's modal result (mrYes is IDYES...).
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8;
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext = 0);
// An OK box captioned with the application's title.
void ShowMessage(const std::string& text);

using TOpenOptions = unsigned;
constexpr TOpenOptions ofAllowMultiSelect = 1, ofFileMustExist = 2, ofPathMustExist = 4;

class TOpenDialog : public TComponent {
    VCL_CLASS(TOpenDialog, TComponent, "Title", "Filter", "FileName", "Options")
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    std::string Title() const { return title_; }
    void SetTitle(const std::string& v) { title_ = v; }
    // "MPEG files|*.mpg;*.mpeg|All files|*.*", as the VCL writes it.
    std::string Filter() const { return filter_; }
    void SetFilter(const std::string& v) { filter_ = v; }
    TOpenOptions Options() const { return options_; }
    void SetOptions(TOpenOptions v) { options_ = v; }
    std::string FileName() const { return fileName_; }
    void SetFileName(const std::string& v) { fileName_ = v; }
    TStrings* Files() { return &files_; }
    // False when cancelled. Files() and FileName() get the chosen names in the
    // system's code page; a name with a character code page 936 lacks goes to
    // Unfit() instead (UTF-8, as the desktop gave it), for the caller to say so.
    bool Execute();
    const std::vector<std::string>& Unfit() const { return unfit_; }

private:
    std::string title_, filter_, fileName_;
    TOpenOptions options_ = 0;
    TStrings files_;
    std::vector<std::string> unfit_;
};

class TSaveDialog : public TOpenDialog {
    VCL_CLASS(TSaveDialog, TOpenDialog)
public:
    using TOpenDialog::TOpenDialog;
};

}  // namespace vcl
