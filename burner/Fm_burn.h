// TBurn: the built-in burn dialog. Devices, discs and speeds come from the
// burning engine DiscBurnEngine; a DVD-Video folder or MPEG files are burned
// with a log, a gauge and the remaining time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "burner/burn_controls.h"
#include "foundation/multilang_form.h"
#include "kestro/I_DISCBURNENGINE.h"
#include "vcl/buttons.h"
#include "vcl/comctrls.h"
#include "vcl/dialogs.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace kx::dravik {

// The sixteen texts of the dialog, in their built-in order (index 1..16).
const char* BurnText(int number);

// Whole seconds as "hh:mm:ss"; more than 99 hours keep all their digits.
std::string FormatDuration(uint64_t seconds);
void SplitSeconds(uint64_t seconds, uint64_t& hours, uint64_t& minutes, uint64_t& secs);

// The write speeds offered for a maximum in KB/s: n, n/2, ... 1.
std::vector<int> SpeedSteps(WORD kbPerSecond, bool dvdMedium);

// What a disc profile shows: the picture index and whether it is a DVD-class medium.
struct DiscLook {
    int picture;
    bool dvd;
};
DiscLook LookOfProfile(WORD profile);

// The files of a DVD-Video folder to burn, in name order: regular files whose
// extension is .VOB, .IFO or .BUP exactly. `missing` names what the folder
// lacks (VIDEO_TS.IFO, or a title's VTS_nn_0.IFO) or a path that is too long;
// empty when the folder can be burned.
std::vector<std::string> CollectDvdFiles(const std::string& folder, std::string& missing);
// The folder a chosen folder burns from: its VIDEO_TS when it has one.
std::string DvdSourceFolder(const std::string& chosen);

class TBurn : public vcl::TForm {
public:
    explicit TBurn(vcl::TComponent* owner);
    ~TBurn() override;

    vcl::TImage* Image1;
    TCoolBarHolder* MainCoolBar;
    vcl::TToolBar* MainToolBar;
    vcl::TToolButton *AddFileButton, *DelFileButton, *ClearButton, *StartButton, *StopButton,
        *CloseButton;
    vcl::TStatusBar* StatusBar1;
    vcl::TPageControl* MainPage;
    vcl::TTabSheet* DeviceTab;
    vcl::TGroupBox *DeviceGroup, *SpeedGroup, *ParameterGroup, *DiscInfoGroup;
    vcl::TComboBox* BurnDevice;
    vcl::TComboBox* BurnSpeed;
    vcl::TCheckBox* TestWriteCheck;
    vcl::TLabel* Label10;
    vcl::TEdit* DiscVolumeEdit;
    vcl::TLabel* Label1;
    vcl::TImage* CDTypeImage;
    vcl::TSpeedButton* RefershButton;
    vcl::TPanel* MainSpacePanel;
    vcl::TPanel* DesignPanel;
    vcl::TLabel* Label9;
    vcl::TListView* BurnFileList;
    vcl::TPanel* BurnPanel;
    vcl::TLabel *Label8, *Label17, *RemTimeLabel, *Label19;
    vcl::TMemo* OutputMemo;
    TCGauge* CentBar;
    vcl::TCheckBox* ShutDownCheck;
    vcl::TPopupMenu* ToolBarMenu;
    vcl::TMenuItem *BurnDVDMenu, *BurnVCDMenu, *BurnSVCDMenu;
    vcl::TImageList *ToolBarImages, *CDTypeImages, *MenuImages, *ViewImages;
    vcl::TOpenDialog* OpenDialog1;

    // ---- handlers ----
    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void BurnDeviceChange(vcl::TObject* Sender);
    void BurnDeviceDropDown(vcl::TObject*) {}
    void RefershButtonClick(vcl::TObject* Sender);
    void TestWriteCheckClick(vcl::TObject* Sender);
    void ShutDownCheckClick(vcl::TObject* Sender);
    void AddFileButtonClick(vcl::TObject* Sender);
    void DelFileButtonClick(vcl::TObject* Sender);
    void ClearButtonClick(vcl::TObject* Sender);
    void StartButtonClick(vcl::TObject* Sender);
    void StopButtonClick(vcl::TObject* Sender);
    void CloseButtonClick(vcl::TObject* Sender);
    void BurnDVDMenuClick(vcl::TObject* Sender);
    void BurnVCDMenuClick(vcl::TObject* Sender);
    void BurnSVCDMenuClick(vcl::TObject* Sender);

    // ---- routines ----
    void ScanDevices();
    void ShowDiscInfo();
    void FillSpeedList();
    void ShowDesignView();
    void ShowBurnView();
    bool ReadShutDown();
    bool ReadTestWrite();
    void WriteShutDown();
    void WriteTestWrite();
    bool AddBurnFile(const std::string& path);
    bool BurnDvd();
    bool BurnCd();
    void BurnProgress(uint32_t done, uint32_t total, int32_t status);
    void SetDriveDoor(bool open);

    // ---- state ----
    enum : int { kNoDisc = -1, kDvdDisc = 0, kVcdDisc = 1, kSvcdDisc = 2 };
    int DiscKind = kNoDisc;
    int discProfile = 0;
    bool dvdMedium = false;
    bool busy = false;
    bool firstTick = false, finished = false, failed = false, userStop = false;
    // From StartBurn until the burn has ended or AbortBurn has returned.
    bool burnRunning = false;

    // Milliseconds of a steady clock; tests set their own.
    std::function<uint64_t()> clockMs;
    // Every progress call, for the burn driver.
    std::function<void(uint32_t done, uint32_t total, int32_t status, int percent)> OnProgress;
    // The last result of StartButtonClick's burn: true only for a success;
    // burnStarted: the engine took the burn (false when a check refused it).
    bool lastBurnOk = false;
    bool burnStarted = false;

private:
    static void ProgressThunk(void* context, uint32_t done, uint32_t total, int32_t status);
    void Log(const std::string& line);
    void SetKindMenus(bool enabled);
    void Slide(bool in);
    void DropTranslation();
    // Waits for the burn, aborts it after a stop, and unregisters it.
    void WaitForBurn(I_DISCBURNENGINE* engine, bool pauseAfter);
    // Picks the drive named in the device box and checks a disc is in it.
    bool OpenDrive(I_DISCBURNENGINE* engine, bool cd);
    // Writes the queued files at the chosen speed (unit: KB/s of 1x) and waits for the end.
    bool RunBurn(I_DISCBURNENGINE* engine, int unit, bool pauseAfter);

    std::unique_ptr<kx::foundation::MultiLangAutoForm> translator_;
    uint64_t startTick_ = 0;
    int lastPercent_ = 101;
    bool burnRegistered_ = false;
};

// The dialog while it exists.
extern TBurn* Burn;

}  // namespace kx::dravik
