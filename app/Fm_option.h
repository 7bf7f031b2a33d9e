// TOptionWnd: the options dialog. Devices and TV tuner, output format with
// its encoder settings, timed tasks, and the capture and snapshot folders.
// Live changes reach the recording core at once; Cancel applies the stored
// settings again.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "foundation/multilang_form.h"
#include "kestro/I_XCORE.h"
#include "kestro/I_XENCADJOR.h"
#include "kestro/records.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/stdctrls.h"

namespace kx::app {

// The task manager window's title and the message that brings it forward.
constexpr const char* TASKMGR_TITLE = "Tovana Capture TaskManager";
constexpr UINT MSG_SHOWTASKMGR = 0x857;
constexpr UINT MSG_PLACEPREVIEW = 0x570;
// Rows of the tuner's input list we make room for.
constexpr int32_t kMaxTunerInputs = 64;

class TOptionWnd : public vcl::TForm {
public:
    explicit TOptionWnd(vcl::TComponent* owner);

    vcl::TPageControl* OptPG;
    vcl::TTabSheet *TVTAB, *DeviceTAB, *EncoderTAB, *StorageTAB;
    vcl::TButton *OkBM, *CancelBM, *ApplyBM, *HelpBM;
    // Encode
    vcl::TRadioGroup* EncFmtRB;
    vcl::TButton* EncFmtBM;
    vcl::TCheckBox* EncNoPreview;
    vcl::TEdit *SHourED, *SMinED, *SSecED, *HourED, *MinED, *SecED;
    vcl::TUpDown *SHourUD, *SMinUD, *SSecUD, *HourUD, *MinUD, *SecUD;
    vcl::TButton *AddTaskBM, *RunMgrBM;
    // Storage
    vcl::TListView* DiskInfoLV;
    vcl::TEdit *CapDirED, *SnapDirED;
    vcl::TButton *CapDirBM, *SnapDirBM;
    // Devices
    vcl::TComboBox *VNameCB, *ANameCB;
    vcl::TLabel *Label19, *Label20, *Label23, *Label24, *Label25;
    // TV
    vcl::TComboBox *TVFmtCB, *CountriesCB, *VideoInpCB;
    vcl::TListView* ChannelLV;
    vcl::TRadioButton *CableRB, *AntennaRB;
    vcl::TButton* ScanBM;

    // Used by CxOPT.
    void SetCore(I_XCORE* c) { core = c; }
    CaptureJob* Job() { return ownJob.get(); }
    void ResetForShow();
    bool LoadOptions();
    bool SaveOptions();
    bool FillJob();
    void SelectEncodeFormat(int index);
    bool LoadDrives();
    bool ShowCaptureDir(const char* text);
    bool ShowSnapshotDir(const char* text);
    // The timed task as AddTaskBMClick hands it over.
    TaskRecord BuildTask();

    // Published handlers.
    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void OkBMClick(vcl::TObject* Sender);
    void CancelBMClick(vcl::TObject* Sender);
    void ApplyBMClick(vcl::TObject* Sender);
    void HelpBMClick(vcl::TObject* Sender);
    void EncFmtRBClick(vcl::TObject* Sender);
    void EncFmtBMClick(vcl::TObject* Sender);
    void EncNoPreviewClick(vcl::TObject* Sender);
    void CapDirBMClick(vcl::TObject* Sender);
    void SnapDirBMClick(vcl::TObject* Sender);
    void AddTaskBMClick(vcl::TObject* Sender);
    void RunMgrBMClick(vcl::TObject* Sender);
    void TimeEDChange(vcl::TObject* Sender);  // the six time edits
    void TimeEDEnter(vcl::TObject* Sender);
    void TimeEDExit(vcl::TObject* Sender);
    void VCustomWEDKeyPress(vcl::TObject* Sender, char& Key);
    void ReopenChangedDevices();
    void UpdatePageLinks();  // each property page link enabled when the core offers its page
    void VNameCBChange(vcl::TObject* Sender);
    void ANameCBChange(vcl::TObject* Sender);
    void Label19Click(vcl::TObject* Sender);  // the five property page links
    void Label19MouseEnter(vcl::TObject* Sender);
    void Label19MouseLeave(vcl::TObject* Sender);
    void CountriesCBChange(vcl::TObject* Sender);
    void TVFmtCBChange(vcl::TObject* Sender);
    void VideoInpCBChange(vcl::TObject* Sender);
    void CableRBClick(vcl::TObject* Sender);
    void AntennaRBClick(vcl::TObject* Sender);
    void ChannelLVChange(vcl::TObject* Sender, vcl::TListItem* Item, vcl::TItemChange Change);
    void ScanBMClick(vcl::TObject* Sender);

    bool DeviceChanged() const { return deviceChanged; }
    const std::vector<int32_t>& CountryCodes() const { return countryCodes; }
    std::string ChannelFilePath() const;

private:
    bool FillVideoDevices(const VideoDeviceEntry* list, int32_t count, int32_t current);
    bool FillAudioDevices(const AudioDeviceEntry* list, int32_t count, int32_t current);
    bool LoadCountries(int32_t code);
    bool LoadTVFormats(int32_t mask);
    void SelectTVFormat(int index);
    void FillVideoInputs(const std::vector<std::string>& names);
    void SelectVideoInput(int index);
    void SetCableAntenna(bool cable);
    bool LoadChannels();
    void SelectChannel(int index);
    void Box(const QXMULTILANG& text, UINT icon, bool owned = true);
    void AfterChanges();  // reopening and the owner's two messages
    void ChooseDir(bool capture);
    int32_t SelectedCountryCode() const;
    int32_t SelectedTVStandard() const;
    vcl::TUpDown* UpDownOf(vcl::TObject* edit) const;
    bool StartAgent();

    std::unique_ptr<foundation::MultiLangAutoForm> langClient;
    I_XCORE* core = nullptr;
    std::vector<int32_t> countryCodes;
    std::unique_ptr<CaptureJob> ownJob;
    bool deviceChanged = false;
    I_XENCADJOR* encoderSettings = nullptr;
    // The stored output format of this showing, which Cancel writes back.
    int32_t shownFormat = -1;
    // The channel list holds the file's names or a scan's: only then is the
    // file ours to rewrite.
    bool channelsOwned = false;
    // The TV standard bits in the order of TVFmtCB.
    std::vector<int32_t> tvBits;
};

}  // namespace kx::app
