// The capture application's main window: the skinned form with the device's
// message, the format icon, the recording counter, the command buttons, the
// TV keypad or the DV transport, the volume digit and the context menu.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/records.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace kx::foundation {
class CCoreInstance;
class CSkinEngine;
class MultiLangAutoForm;
class TwqSkinButton;
class TwqSkinForm;
class TwqSkinNumber;
}  // namespace kx::foundation

namespace kx::app {

// Fixed message numbers the window takes from the core, the video window and
// the task manager.
constexpr UINT MSG_PLACEPREVIEW = 0x570;
constexpr UINT MSG_VIDEOWNDSIZED = 0x590;
constexpr UINT MSG_TASKMGREXIT = 0x84C;

// Splits CP936 text into its characters: a lead byte 0x81..0xFE with the byte
// after it is one character.
std::vector<std::string> Cp936Characters(const std::string& text);
// The text rotated left so that it starts at character `position` (1-based):
// the rest, two spaces, then the characters before it.
std::string MarqueeText(const std::vector<std::string>& characters, int position);

class TMainWnd : public vcl::TForm {
public:
    explicit TMainWnd(vcl::TComponent* owner);

    using TwqSkinButton = kx::foundation::TwqSkinButton;
    using TwqSkinNumber = kx::foundation::TwqSkinNumber;

    kx::foundation::TwqSkinForm* MainSkinForm;
    TwqSkinButton *WebBM, *HelpBM, *MinBM, *CloseBM;
    vcl::TLabel* MsgLB;
    vcl::TImage* TypeIMG;
    TwqSkinButton *StartBM, *StopBM, *SnapshotBM, *OpenDirBM, *BurnBM, *OptionBM;
    TwqSkinNumber *HourNum1, *HourNum2, *ListChara1, *MinNum1, *MinNum2, *ListChara2, *SecNum1, *SecNum2;
    TwqSkinButton *C0BM, *C1BM, *C2BM, *C3BM, *C4BM, *C5BM, *C6BM, *C7BM, *C8BM, *C9BM;
    TwqSkinButton *CSBM, *CSetBM, *CPreBM, *CNextBM;
    TwqSkinButton *DPlayBM, *DForwardBM, *DBackwardBM;
    TwqSkinNumber *DHour1Num, *DHour2Num, *DListChara1, *DMin1Num, *DMin2Num, *DListChara2, *DSec1Num, *DSec2Num;
    TwqSkinNumber* VolNum;
    vcl::TTimer *MsgTM, *CapStatusTM, *DTimeTM;
    vcl::TPopupMenu* PopupMenu1;
    vcl::TMenuItem *About1, *Systemsetting1, *N1, *FullScreen1, *N2, *Recorde1, *Stop1, *PlayMenu, *ForwndMenu,
        *RewindMenu, *N3, *SnapshotMenu, *N4, *PreChannelMenu, *NextchannelMenu, *ChannellistMenu, *NoNe1, *N5,
        *Visitthesite1, *N6, *Exit1;

    void WndProc(vcl::TMessage& message) override;

    void FormCreate(vcl::TObject* Sender);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    void FormDestroy(vcl::TObject* Sender);

    // Refreshes from the settings and the current device; raises EEyeError
    // (or EComponentLost) with the text to show when a step fails.
    bool UpdateUI();

    void MsgTMTimer(vcl::TObject* Sender);
    void MsgLBMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void MinBMClick(vcl::TObject* Sender);
    void CloseBMClick(vcl::TObject* Sender);
    void WebBMClick(vcl::TObject* Sender);
    void ChannelMenuClick(vcl::TObject* Sender);

    void StartBMClick(vcl::TObject* Sender);
    void StopBMClick(vcl::TObject* Sender);
    void CapStatusTMTimer(vcl::TObject* Sender);
    void SnapshotBMClick(vcl::TObject* Sender);
    void OpenDirBMClick(vcl::TObject* Sender);
    void BurnBMClick(vcl::TObject* Sender);
    void OptionBMClick(vcl::TObject* Sender);
    void CSetBMClick(vcl::TObject* Sender);
    void CDigitClick(vcl::TObject* Sender);  // C0BM .. C9BM, the digit in the button's Tag
    void CSBMClick(vcl::TObject* Sender);
    void CPreBMClick(vcl::TObject* Sender);
    void CNextBMClick(vcl::TObject* Sender);
    void DPlayBMClick(vcl::TObject* Sender);
    void DForwardBMClick(vcl::TObject* Sender);
    void DBackwardBMClick(vcl::TObject* Sender);
    void DTimeTMTimer(vcl::TObject* Sender);
    void VolNumMouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void FullScreen1Click(vcl::TObject* Sender);
    void HelpBMClick(vcl::TObject* Sender);
    void About1Click(vcl::TObject* Sender);

    // What tests and the scripted user look at.
    int Channel() const { return channel; }
    bool TwoDigitMode() const { return twoDigitMode; }
    bool FirstDigitPending() const { return firstDigitPending; }
    uint64_t ElapsedSeconds() const { return elapsedSeconds; }
    bool Recording() const { return currentJob != nullptr; }
    UINT UpdateUIMessage() const { return updateUIMessage; }
    // An engine STOP notice: during a recording the output cannot be written,
    // so the recording is stopped as by Stop and the user told once. True
    // when the notice needs no box of its own.
    bool TakeEngineStop(const std::string& caption, const std::string& text);
    const std::string& Marquee() const { return marqueeText; }

private:
    bool StartJob(int32_t taskNumber, double duration);
    void ShowRecordingState();
    void ShowIdleState();
    void ShowDVTime(uint32_t seconds);
    // A task from another process: checked whole before anything acts on it.
    LRESULT TakeTask(const vcl::TMessage& message);
    void Box(const std::string& text);
    void TaskBoxLater();
    void BuildMenu();
    void BindControls();
    void CloseSteps();
    void ReleaseForm();
    void Tune(int32_t newChannel);
    int32_t VolumeDigit() const;

    kx::foundation::CCoreInstance* coreInstance = nullptr;
    kx::foundation::MultiLangAutoForm* langClient = nullptr;
    kx::foundation::CSkinEngine* skinEngine = nullptr;
    CaptureJob* currentJob = nullptr;
    uint64_t elapsedSeconds = 0;
    UINT updateUIMessage = 0;
    std::string marqueeText;
    int32_t channel = 0;
    bool twoDigitMode = false;
    bool firstDigitPending = false;
    int32_t marqueeLength = 0;
    std::vector<std::string> marqueeCharacters;
    int32_t firstDigit = 0;
    // Set while the core is asked to start: a stop then would free the job it is using.
    bool startingJob = false;
    bool stoppingJob = false;
    bool taskBoxShown = false;
    // The engine ended the running recording; its later notices are not shown again.
    bool stoppedByEngine = false;
};

}  // namespace kx::app
