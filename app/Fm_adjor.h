// TAdjorWnd: the "Encoder options" dialog. One page per output kind next to
// the common Encode page; its values live in "Pendrix.ini" (LoadSettings,
// SaveSettings from one key table) and become a job's encoder part through
// CXEncAdjor.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "foundation/multilang_form.h"
#include "kestro/records.h"
#include "vcl/comctrls.h"
#include "vcl/forms.h"
#include "vcl/inifiles.h"
#include "vcl/stdctrls.h"

namespace kx::app {

// An edit with its up-down (same name, "UD" in place of "ED"), the step of
// its range rule.
struct NumEdit {
    vcl::TEdit* ed = nullptr;
    vcl::TUpDown* ud = nullptr;
    int step = 1;
};

// The controls of one MPEG-family page (prefix Mpeg1, Mpeg2, NoStdVCD, SVCD,
// VCD, DVD, miniDVD); the extras are null where the page has none.
struct MpegPage {
    MpegKind kind{};
    std::string prefix, section;
    vcl::TTabSheet* sheet = nullptr;
    vcl::TRadioButton *QuatyRB = nullptr, *SizeRB = nullptr;
    vcl::TComboBox *QuatyCB = nullptr, *DiskCB = nullptr, *BySpeedCB = nullptr;
    vcl::TCheckBox* SpliteKB = nullptr;
    NumEdit Splite, Pie;
    vcl::TRadioGroup* FrameCodeRB = nullptr;
    NumEdit SizeW, SizeH;                           // Mpeg1, Mpeg2
    vcl::TComboBox *AudioBitCB = nullptr, *AudioSmpCB = nullptr;
    vcl::TRadioGroup* AspectCodeRB = nullptr;       // DVD, miniDVD
    vcl::TCheckBox *DirectAC3KB = nullptr, *ChapterKB = nullptr;
    NumEdit ChapterSec;
};

class TAdjorWnd : public vcl::TForm {
public:
    explicit TAdjorWnd(vcl::TComponent* owner);

    // Encode page
    vcl::TPageControl* EncPG;
    vcl::TTabSheet *EncodeTS, *AVITS, *WMVTS, *RMTS;
    NumEdit ClipLeft, ClipTop, ClipRight, ClipBottom;
    vcl::TComboBox *SrcFrameCodeCB, *SrcAspectCodeCB;
    vcl::TCheckBox *AdjHeightKB, *BlurKB, *OverturnKB;
    vcl::TTrackBar* AdjHeightTB;
    vcl::TLabel* AdjHeightLB;
    // AVI
    vcl::TEdit* AVIEncED;    // Tag: the codec's FOURCC
    vcl::TButton* AVIEncBM;  // Tag: the codec's data rate
    NumEdit AVISizeW, AVISizeH, AVISplite;
    vcl::TComboBox *AVIAudioBitCB, *AVIAudioSmpCB;
    vcl::TCheckBox* AVISpliteKB;
    // WMV
    vcl::TComboBox *WMVEncCB, *WMVAudioSmpCB;
    NumEdit WMVSizeW, WMVSizeH, WMVSplite;
    vcl::TTrackBar* WMVQuatyTB;
    vcl::TLabel* WMVQuatyLB;
    vcl::TCheckBox* WMVSpliteKB;
    // RM
    vcl::TComboBox *RMQuatyCB, *RMVModeCB, *RMAModeCB, *RMAudioSmpCB;
    vcl::TEdit *RMTitleED, *RMAuthorED, *RMCopyRightED, *RMCommentED;
    NumEdit RMSizeW, RMSizeH, RMSplite;
    vcl::TCheckBox* RMSpliteKB;
    vcl::TGroupBox* RMSpliteGB;
    // MPEG family, in MpegKind order
    std::array<MpegPage, 7> Mpeg;
    vcl::TButton *OKBM, *HekpBM;

    void SetOutputKind(EncoderKind kind, MpegKind mpegKind);
    EncoderKind OutputKind() const { return encoderKind_; }
    MpegKind OutputMpegKind() const { return mpegKind_; }
    void ShowFormatPage(bool lockConstSize);
    void LoadSettings();
    // One update of the file; EIniFileException when it is refused (the file
    // then stays as it was).
    void SaveSettings();
    const std::string& SettingsPath() const { return iniPath_; }
    MpegPage& PageOf(MpegKind kind) { return Mpeg[size_t(kind)]; }
    // Every numeric edit, in the order of their rules' table.
    const std::vector<NumEdit*>& NumEdits() const { return numEdits_; }

    // Published handlers.
    void FormCreate(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void OKBMClick(vcl::TObject* Sender);
    void HekpBMClick(vcl::TObject* Sender);
    void AVIEncBMClick(vcl::TObject* Sender);
    void WMVEncCBChange(vcl::TObject* Sender);
    void WMVQuatyTBChange(vcl::TObject* Sender);
    void AdjHeightTBChange(vcl::TObject* Sender);
    void AdjHeightKBClick(vcl::TObject* Sender);
    void SpliteKBClick(vcl::TObject* Sender);       // AVI, WMV, RM
    void MpegSpliteKBClick(vcl::TObject* Sender);   // the seven MPEG pages
    void MpegQuatyRBClick(vcl::TObject* Sender);    // both radio buttons of a page
    void ChapterKBClick(vcl::TObject* Sender);      // DVD, miniDVD
    void ClipLeftEDKeyPress(vcl::TObject* Sender, char& Key);  // every numeric edit and DiskCB
    void NumEDChange(vcl::TObject* Sender);         // the changed mark
    void NumEDExit(vcl::TObject* Sender);           // the range rule

    // The Windows Media profile rule; setSize: a chosen profile brings its size,
    // else a size within the new ranges is kept.
    void ApplyWmvProfile(bool setSize);
    int WmvProfileIndex() const;

private:
    struct Key;
    void BuildEncodePage();
    void BuildAviPage();
    void BuildWmvPage();
    void BuildRmPage();
    void BuildMpegPage(MpegKind kind);
    void MakeNum(NumEdit& out, vcl::TWinControl* parent, const std::string& edName, int x, int y, int w, int min,
                 int max, int step, int maxLength, int position);
    NumEdit* FindNum(vcl::TObject* edit);
    void SetRange(NumEdit& n, int min, int max, int position);
    void ApplyDependents();
    const std::vector<Key>& Keys();

    std::unique_ptr<foundation::MultiLangAutoForm> translator_;
    std::string iniPath_;
    std::unique_ptr<vcl::TIniFile> ini_;
    EncoderKind encoderKind_ = EncoderKind::NONE;
    MpegKind mpegKind_ = MpegKind::MPEG1;
    std::vector<NumEdit*> numEdits_;
    std::vector<Key> keys_;
};

// The range rule of a numeric edit: the maximum above it, the minimum below
// it, else rounded down to the step; a result below the minimum becomes the
// smallest multiple of the step at or above it.
int RangeRule(int64_t value, int min, int max, int step);
// The rule over a text: empty is 0; a text that is no number gives `fallback`.
int RangeRuleText(const std::string& text, int min, int max, int step, int fallback);

// The Windows Media profile names, index = stored value.
const std::vector<std::string>& WmvProfileNames();

// The process's one dialog (made by CXEncAdjor).
extern TAdjorWnd* AdjorWnd;

}  // namespace kx::app
