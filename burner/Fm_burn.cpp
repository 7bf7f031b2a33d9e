/*
 * Runs a dialog that burns either a DVD folder or VCD and SVCD MPEG files through a disc burn
 * engine, and builds all of its controls in code. Drives are found by trying each letter from a to
 * z. The chosen drive's disc profile picks the picture shown and whether speeds are counted in DVD
 * or CD units. A burn runs StartButtonClick, then BurnDvd or BurnCd, OpenDrive, one AddFile per
 * path, and RunBurn, which starts the engine and waits in WaitForBurn while the engine's callback,
 * through ProgressThunk into BurnProgress, sets finished or failed. The flags busy, burnRunning,
 * burnRegistered_ and userStop are shared by those steps, the stop button and the close query, so
 * the dialog cannot close or restart while the engine may still call back.
 */
#include "burner/Fm_burn.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>

#include "burner/Fm_scandevicewait.h"
#include "burner/burn_texts.h"
#include "kestro/I_SETTINGSSTORE.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "vcl/sysutils.h"

namespace kx::dravik {

// Global pointer to the dialog; the destructor clears it only when it still points at the form
// being destroyed.
TBurn* Burn = nullptr;

namespace {

// Settings key that readFlag and writeFlag open for the ShutDown and TestWrite flags.
constexpr const char* kSettingsKey = "Software\\Harlun\\Tovana";
constexpr int kCdUnit = 176;     // KB/s of 1x on a CD
constexpr int kDvdUnit = 1320;   // KB/s of 1x on a DVD (176 x 7.5)
// Longest path that goes into a burn text buffer, one byte short of the 260-byte buffers, so a
// zero terminator always fits.
constexpr size_t kMaxPath = 259;

// Asks the component factory for a new disc burn engine on every call; callers test the result
// before using it, because creation can give null.
QxPtr<I_DISCBURNENGINE> engine() {
    return QxPtr<I_DISCBURNENGINE>(QxCreate<I_DISCBURNENGINE>(kx::id::DiscBurnEngine));
}

// Gives true only when a store is created, the name is found and its text starts with '1'; a
// missing store, a missing name or any other text gives false.
bool readFlag(const char* name) {
    QxPtr<I_SETTINGSSTORE> store(QxCreate<I_SETTINGSSTORE>(kx::id::SettingsStore));
    if (!store) return false;
    store->Open(true, kSettingsKey);
    char buffer[kSettingsTextSize] = {};
    bool found = store->GetString(name, buffer);
    return found && buffer[0] == '1';
}

// Stores the flag as the text "1" or "0", the form readFlag expects; when no store is created,
// nothing is written.
void writeFlag(const char* name, bool on) {
    QxPtr<I_SETTINGSSTORE> store(QxCreate<I_SETTINGSSTORE>(kx::id::SettingsStore));
    if (!store) return;
    store->Open(true, kSettingsKey);
    store->SetString(name, on ? "1" : "0");
}

// Copies a path into a 260-byte buffer; false when it would have to be cut.
bool pathBuffer(const std::string& path, char (&buffer)[kBurnTextSize]) {
    // Zeroing first leaves the buffer empty on refusal and gives the copied path its terminator,
    // since at most 259 bytes are copied.
    std::memset(buffer, 0, sizeof buffer);
    if (path.size() > kMaxPath) return false;
    std::memcpy(buffer, path.data(), path.size());
    return true;
}

// The list holds paths as the form's texts are, in code page 936; the file
// system and the engine take UTF-8.
std::string diskPath(const std::string& shown) { return kx::win::Cp936ToUtf8(shown); }
std::string shownPath(const std::string& disk) { return kx::win::Utf8ToCp936(disk); }

// stat follows symbolic links, so a link to a regular file counts as one; a path that stat cannot
// read gives false.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The suffix test is case-sensitive; a string shorter than the tail never matches.
bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// "VTS_nn_m.VOB" gives nn; -1 for other names.
int titleOfVob(const std::string& name) {
    // Example: "VTS_03_1.VOB" passes every test and gives 3; "vts_03_1.vob" fails on case and
    // "VTS_3_1.VOB" fails on length, and both give -1.
    if (name.size() != 12 || name.compare(0, 4, "VTS_") != 0 || name[6] != '_' ||
        !endsWith(name, ".VOB"))
        return -1;
    if (!std::isdigit(static_cast<unsigned char>(name[4])) ||
        !std::isdigit(static_cast<unsigned char>(name[5])) ||
        !std::isdigit(static_cast<unsigned char>(name[7])))
        return -1;
    if (name[7] == '0') return -1;  // the menu VOB needs nothing more
    return (name[4] - '0') * 10 + (name[5] - '0');
}

// Text for the start log; any kind other than the three disc kinds gives an empty string.
std::string kindText(int kind) {
    switch (kind) {
    case TBurn::kDvdDisc: return "DVD";
    case TBurn::kVcdDisc: return "VCD";
    case TBurn::kSvcdDisc: return "SVCD";
    default: return "";
    }
}

}  // namespace

// ---- helpers with no form ------------------------------------------------------

const char* BurnText(int number) { return BurnMessage(number); }

// Example: 3725 seconds give 1 hour, 2 minutes and 5 seconds.
void SplitSeconds(uint64_t s, uint64_t& hours, uint64_t& minutes, uint64_t& secs) {
    hours = s / 3600;
    minutes = (s % 3600) / 60;
    secs = (s % 3600) % 60;
}

// Pads each part to at least two digits, so 3725 gives "01:02:05"; hours have no cap, so 360000
// gives "100:00:00".
std::string FormatDuration(uint64_t seconds) {
    uint64_t h, m, s;
    SplitSeconds(seconds, h, m, s);
    auto two = [](uint64_t v) {
        std::string t = std::to_string(v);
        return t.size() == 1 ? "0" + t : t;
    };
    return two(h) + ":" + two(m) + ":" + two(s);
}

// Offers the drive's top speed and then each halving down to 1x, highest first, as the choices in
// the speed box. The KB/s figure becomes a CD multiple by dividing by 176; on DVD media that
// multiple is then divided by 7.5, computed as k*2/15. Example: 7040 KB/s on CD gives 40, 20, 10,
// 5, 2, 1. 21120 KB/s on DVD gives k = 120 and n = 16, so the steps are 16, 8, 4, 2, 1. Below 1x
// the list is empty.
std::vector<int> SpeedSteps(WORD kb, bool dvdMedium) {
    int k = kb / kCdUnit;
    int n = dvdMedium ? (k * 2) / 15 : k;
    std::vector<int> steps;
    if (n > 0) steps.push_back(n);
    while (n > 1) {
        n /= 2;
        if (n > 0) steps.push_back(n);
    }
    return steps;
}

// Maps the drive's disc profile to a picture index for DiscPicture and to whether speeds are
// counted in DVD units. Profile 0 and any code not listed give picture 0 and CD units; 0x21 and
// 0x22 count as DVD but also show picture 0.
DiscLook LookOfProfile(WORD profile) {
    switch (profile) {
    case 0x08: return {1, false};
    case 0x09: return {2, false};
    case 0x0A: return {3, false};
    case 0x10: return {4, true};
    case 0x11: return {5, true};
    case 0x12: return {6, true};
    case 0x13:
    case 0x14:
    case 0x1A:
    case 0x1B: return {7, true};
    case 0x21:
    case 0x22: return {0, true};
    default: return {0, false};  // no disc, or one we do not know
    }
}

// Trailing slashes are trimmed, but a lone "/" is kept. A VIDEO_TS folder inside the chosen folder
// is preferred, so "/d/film/" gives "/d/film/VIDEO_TS" when that folder exists and "/d/film"
// otherwise.
std::string DvdSourceFolder(const std::string& chosen) {
    std::string folder = chosen;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string inner = folder + "/VIDEO_TS";
    if (isFolder(inner)) return inner;
    return folder;
}

// Lists the regular .VOB, .IFO and .BUP files of the folder as full paths in name order, and
// reports in missing the first thing that stops a burn. An empty list with an empty missing means
// nothing was found or the folder could not be opened. An empty list with a path in missing means
// that path exceeds 259 bytes. A full list with a name in missing means VIDEO_TS.IFO or a title's
// VTS_nn_0.IFO is absent.
std::vector<std::string> CollectDvdFiles(const std::string& folder, std::string& missing) {
    missing.clear();
    std::string base = folder;
    // The base gets exactly one trailing slash, so each name joins onto it directly.
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // Upper case only, as the disc's names must be.
            if (!endsWith(name, ".VOB") && !endsWith(name, ".IFO") && !endsWith(name, ".BUP"))
                continue;
            // "." and ".." already fail the suffix test; this drops folders and other non-regular
            // entries whose names look like disc files.
            if (!isRegularFile(base + name)) continue;
            names.push_back(name);
        }
        closedir(dir);
    }
    // Sorting fixes the order in which files go to the engine and lets has() use binary_search.
    std::sort(names.begin(), names.end());
    std::vector<std::string> files;
    for (const auto& name : names) {
        std::string full = base + name;
        if (full.size() > kMaxPath) {
            missing = full;  // never cut: a cut path names another file
            return {};
        }
        files.push_back(full);
    }
    if (files.empty()) return files;
    auto has = [&](const std::string& n) { return std::binary_search(names.begin(), names.end(), n); };
    if (!has("VIDEO_TS.IFO")) {
        missing = "VIDEO_TS.IFO";
        return files;
    }
    for (const auto& name : names) {
        int title = titleOfVob(name);
        if (title < 0) continue;
        // Example: "VTS_02_3.VOB" needs "VTS_02_0.IFO" in the same folder.
        std::string ifo = "VTS_" + name.substr(4, 2) + "_0.IFO";
        if (!has(ifo)) {
            missing = ifo;
            return files;
        }
    }
    return files;
}

// ---- the form -----------------------------------------------------------------

TBurn::TBurn(vcl::TComponent* owner) : vcl::TForm(owner) {
    using namespace vcl;
    SetName("Burn");
    // Every caption is held in code page 936, so each UTF-8 literal is converted before it is set.
    SetCaption(Utf8ToCp936Text(u8"烧录光碟"));
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu);
    SetPosition(poScreenCenter);
    SetShowHint(true);
    SetClientWidth(588);
    SetClientHeight(382);

    ToolBarImages = new TImageList(this);
    ToolBarImages->SetName("ToolBarImages");
    FillToolBarImages(ToolBarImages);
    CDTypeImages = new TImageList(this);
    CDTypeImages->SetName("CDTypeImages");
    FillDiscImages(CDTypeImages);
    MenuImages = new TImageList(this);
    MenuImages->SetName("MenuImages");
    FillMenuImages(MenuImages);
    ViewImages = new TImageList(this);
    ViewImages->SetName("ViewImages");
    FillViewImages(ViewImages);

    // Each menu item's hint copies its caption, so the status bar's AutoHint shows it on hover.
    auto menuItem = [this](const char* name, const char8_t* caption) {
        auto* item = new TMenuItem(this);
        item->SetName(name);
        item->SetCaption(Utf8ToCp936Text(caption));
        item->SetHint(item->Caption());
        return item;
    };
    ToolBarMenu = new TPopupMenu(this);
    ToolBarMenu->SetName("ToolBarMenu");
    BurnDVDMenu = menuItem("BurnDVDMenu", u8"DVD 影片");
    BurnVCDMenu = menuItem("BurnVCDMenu", u8"VCD 影片");
    BurnSVCDMenu = menuItem("BurnSVCDMenu", u8"SVCD 影片");
    ToolBarMenu->Items()->Add(BurnDVDMenu);
    ToolBarMenu->Items()->Add(BurnVCDMenu);
    ToolBarMenu->Items()->Add(BurnSVCDMenu);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->SetName("OpenDialog1");
    OpenDialog1->SetFilter("Mpeg File(*.mpg;*.Mpeg)|*.mpg;*.mpeg;*.MPG;*.MPEG");
    OpenDialog1->SetTitle(Utf8ToCp936Text(u8"选择文件"));
    // Several files can be picked at once, and only existing files and paths are accepted.
    OpenDialog1->SetOptions(ofAllowMultiSelect | ofFileMustExist | ofPathMustExist);

    // Top band, bottom status, right page, left strip, the rest for the views.
    MainCoolBar = new TCoolBarHolder(this);
    MainCoolBar->SetName("MainCoolBar");
    MainCoolBar->SetParent(this);
    MainCoolBar->SetBounds(0, 0, 588, 48);
    MainCoolBar->SetAlign(alTop);
    MainToolBar = new TToolBar(MainCoolBar);
    MainToolBar->SetName("MainToolBar");
    MainToolBar->SetImages(ToolBarImages);
    MainToolBar->SetShowCaptions(true);
    MainToolBar->SetButtonWidth(66);
    MainToolBar->SetButtonHeight(42);
    MainCoolBar->Hold(MainToolBar);
    auto tool = [this](const char* name, const char8_t* caption, int picture) {
        auto* b = new TToolButton(MainToolBar);
        b->SetName(name);
        b->SetCaption(Utf8ToCp936Text(caption));
        b->SetImageIndex(picture);
        b->SetParent(MainToolBar);
        return b;
    };
    AddFileButton = tool("AddFileButton", u8"添加影片", 0);
    AddFileButton->SetHint(AddFileButton->Caption());
    // The drop-down arrow opens ToolBarMenu; a click on the button itself pops up the same menu
    // through AddFileButtonClick.
    AddFileButton->SetStyle(tbsDropDown);
    AddFileButton->SetDropdownMenu(ToolBarMenu);
    DelFileButton = tool("DelFileButton", u8"删除", 1);
    ClearButton = tool("ClearButton", u8"清空列表", 4);
    StartButton = tool("StartButton", u8"开始刻录", 5);
    StopButton = tool("StopButton", u8"停止", 3);
    CloseButton = tool("CloseButton", u8"退出", 2);
    // Arrange runs after every button has been added, so all of them are laid out.
    MainToolBar->Arrange();

    StatusBar1 = new TStatusBar(this);
    StatusBar1->SetName("StatusBar1");
    StatusBar1->SetParent(this);
    StatusBar1->SetBounds(0, 363, 588, 19);
    StatusBar1->SetAlign(alBottom);
    StatusBar1->SetAutoHint(true);

    Image1 = new TImage(this);
    Image1->SetName("Image1");
    Image1->SetParent(this);
    // The strip is 16 wide and 315 high, filling the space between the 48-high tool band and the
    // status bar at 363.
    Image1->SetBounds(0, 48, 16, 315);
    Image1->SetAlign(alLeft);
    Image1->SetStretch(true);
    *Image1->Picture()->Bitmap() = SideStrip(315);

    MainPage = new TPageControl(this);
    MainPage->SetName("MainPage");
    MainPage->SetParent(this);
    // The page sits at x = 398, since 588 - 190 = 398, against the right edge.
    MainPage->SetBounds(398, 48, 190, 315);
    MainPage->SetAlign(alRight);
    DeviceTab = new TTabSheet(this);
    DeviceTab->SetName("DeviceTab");
    DeviceTab->SetPageControl(MainPage);
    DeviceTab->SetCaption("Device parameter");
    DeviceTab->SetHint(Utf8ToCp936Text(u8"设备参数"));

    auto group = [this](const char* name, const char* caption, int top, int height) {
        auto* g = new TGroupBox(this);
        g->SetName(name);
        g->SetCaption(caption);
        g->SetParent(DeviceTab);
        g->SetBounds(4, top, 174, height);
        return g;
    };
    DeviceGroup = group("DeviceGroup", "Device", 2, 48);
    BurnDevice = new TComboBox(this);
    BurnDevice->SetName("BurnDevice");
    BurnDevice->SetParent(DeviceGroup);
    BurnDevice->SetStyle(csDropDownList);
    BurnDevice->SetBounds(8, 18, 158, 21);
    SpeedGroup = group("SpeedGroup", "Speed:", 52, 48);
    BurnSpeed = new TComboBox(this);
    BurnSpeed->SetName("BurnSpeed");
    BurnSpeed->SetParent(SpeedGroup);
    BurnSpeed->SetStyle(csDropDownList);
    BurnSpeed->SetBounds(8, 18, 158, 21);
    ParameterGroup = group("ParameterGroup", "parameter", 102, 86);
    TestWriteCheck = new TCheckBox(this);
    TestWriteCheck->SetName("TestWriteCheck");
    TestWriteCheck->SetParent(ParameterGroup);
    TestWriteCheck->SetCaption("Test Write:");
    TestWriteCheck->SetBounds(8, 18, 158, 17);
    Label10 = new TLabel(this);
    Label10->SetName("Label10");
    Label10->SetParent(ParameterGroup);
    Label10->SetCaption("Disc volume label");
    Label10->SetBounds(8, 38, 158, 13);
    DiscVolumeEdit = new TEdit(this);
    DiscVolumeEdit->SetName("DiscVolumeEdit");
    DiscVolumeEdit->SetParent(ParameterGroup);
    DiscVolumeEdit->SetBounds(8, 56, 158, 21);
    DiscVolumeEdit->SetText("TOVANA");
    DiscInfoGroup = group("DiscInfoGroup", "Disc info", 190, 96);
    Label1 = new TLabel(this);
    Label1->SetName("Label1");
    Label1->SetParent(DiscInfoGroup);
    Label1->SetCaption("Type:");
    Label1->SetBounds(8, 20, 40, 13);
    CDTypeImage = new TImage(this);
    CDTypeImage->SetName("CDTypeImage");
    CDTypeImage->SetParent(DiscInfoGroup);
    CDTypeImage->SetBounds(60, 18, 48, 48);
    CDTypeImage->SetCenter(true);
    CDTypeImage->SetStretch(true);
    CDTypeImage->SetTransparent(true);
    RefershButton = new TSpeedButton(this);
    RefershButton->SetName("RefershButton");
    RefershButton->SetParent(DiscInfoGroup);
    RefershButton->SetCaption("Refurbish ");
    RefershButton->SetHint(Utf8ToCp936Text(u8"刷新"));
    RefershButton->SetFlat(true);
    RefershButton->SetCursor(crHandPoint);
    RefershButton->SetBounds(40, 70, 96, 22);

    MainSpacePanel = new TPanel(this);
    MainSpacePanel->SetName("MainSpacePanel");
    MainSpacePanel->SetParent(this);
    MainSpacePanel->SetBevelOuter(bvNone);
    // The centre panel spans x 16 to 398, which is 382 wide, the width both views are given.
    MainSpacePanel->SetBounds(16, 48, 382, 315);
    MainSpacePanel->SetAlign(alClient);

    DesignPanel = new TPanel(this);
    DesignPanel->SetName("DesignPanel");
    DesignPanel->SetParent(MainSpacePanel);
    DesignPanel->SetBevelOuter(bvNone);
    DesignPanel->SetBounds(0, 0, 382, 315);
    Label9 = new TLabel(this);
    Label9->SetName("Label9");
    Label9->SetParent(DesignPanel);
    Label9->SetCaption(Utf8ToCp936Text(u8"刻录影片列表"));
    Label9->SetBounds(6, 4, 200, 13);
    BurnFileList = new TListView(this);
    BurnFileList->SetName("BurnFileList");
    BurnFileList->SetParent(DesignPanel);
    BurnFileList->SetBounds(4, 22, 374, 289);
    BurnFileList->SetViewStyle(vsReport);
    BurnFileList->SetGridLines(true);
    BurnFileList->SetRowSelect(true);
    BurnFileList->SetMultiSelect(true);
    BurnFileList->SetReadOnly(true);
    BurnFileList->SetSmallImages(ViewImages);
    BurnFileList->SetHint(Utf8ToCp936Text(u8"请添加刻录影片"));
    TListColumn* column = BurnFileList->Columns()->Add();
    column->SetCaption("video clip(s)");
    column->SetAutoSize(true);

    BurnPanel = new TPanel(this);
    BurnPanel->SetName("BurnPanel");
    BurnPanel->SetParent(MainSpacePanel);
    BurnPanel->SetBevelOuter(bvNone);
    // The burn panel starts at x = 382, just right of the 382-wide design panel; Slide moves it in
    // from there.
    BurnPanel->SetBounds(382, 0, 382, 315);
    // Parked beside the list until a burn slides it in; hidden there, as it
    // would only stick out of the panel.
    BurnPanel->SetVisible(false);
    Label8 = new TLabel(this);
    Label8->SetName("Label8");
    Label8->SetParent(BurnPanel);
    Label8->SetCaption(Utf8ToCp936Text(u8"正在刻录影片"));
    Label8->SetBounds(6, 4, 200, 13);
    OutputMemo = new TMemo(this);
    OutputMemo->SetName("OutputMemo");
    OutputMemo->SetParent(BurnPanel);
    OutputMemo->SetReadOnly(true);
    OutputMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    OutputMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    OutputMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    OutputMemo->SetBounds(4, 22, 374, 200);
    Label17 = new TLabel(this);
    Label17->SetName("Label17");
    Label17->SetParent(BurnPanel);
    Label17->SetCaption(Utf8ToCp936Text(u8"剩余时间:"));
    Label17->SetBounds(6, 232, 80, 13);
    RemTimeLabel = new TLabel(this);
    RemTimeLabel->SetName("RemTimeLabel");
    RemTimeLabel->SetParent(BurnPanel);
    RemTimeLabel->SetAutoSize(false);
    RemTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    RemTimeLabel->SetCaption("00:00:00");
    RemTimeLabel->SetBounds(290, 232, 86, 13);
    Label19 = new TLabel(this);
    Label19->SetName("Label19");
    Label19->SetParent(BurnPanel);
    Label19->SetCaption(Utf8ToCp936Text(u8"总体进度:"));
    Label19->SetBounds(6, 254, 80, 13);
    CentBar = new TCGauge(this);
    CentBar->SetName("CentBar");
    CentBar->SetParent(BurnPanel);
    CentBar->SetForeColor(clActiveCaption);
    CentBar->SetBounds(4, 272, 374, 18);
    ShutDownCheck = new TCheckBox(this);
    ShutDownCheck->SetName("ShutDownCheck");
    ShutDownCheck->SetParent(BurnPanel);
    ShutDownCheck->SetCaption(Utf8ToCp936Text(u8"完成后关闭计算机"));
    ShutDownCheck->SetBounds(4, 294, 250, 17);

    // Milliseconds from the steady clock, which only moves forward, so a change of wall time
    // cannot upset the remaining-time estimate in BurnProgress.
    clockMs = [] {
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    };

    // Handlers are wired only after every control exists; the two check boxes are wired later, in
    // FormCreate.
    OnCreate = vcl::Method(this, &TBurn::FormCreate);
    OnShow = vcl::Method(this, &TBurn::FormShow);
    OnCloseQuery = [this](TObject* s, bool& can) { FormCloseQuery(s, can); };
    BurnDevice->OnChange = vcl::Method(this, &TBurn::BurnDeviceChange);
    BurnDevice->OnDropDown = vcl::Method(this, &TBurn::BurnDeviceDropDown);
    RefershButton->OnClick = vcl::Method(this, &TBurn::RefershButtonClick);
    AddFileButton->OnClick = vcl::Method(this, &TBurn::AddFileButtonClick);
    DelFileButton->OnClick = vcl::Method(this, &TBurn::DelFileButtonClick);
    ClearButton->OnClick = vcl::Method(this, &TBurn::ClearButtonClick);
    StartButton->OnClick = vcl::Method(this, &TBurn::StartButtonClick);
    StopButton->OnClick = vcl::Method(this, &TBurn::StopButtonClick);
    CloseButton->OnClick = vcl::Method(this, &TBurn::CloseButtonClick);
    BurnDVDMenu->OnClick = vcl::Method(this, &TBurn::BurnDVDMenuClick);
    BurnVCDMenu->OnClick = vcl::Method(this, &TBurn::BurnVCDMenuClick);
    BurnSVCDMenu->OnClick = vcl::Method(this, &TBurn::BurnSVCDMenuClick);
}

TBurn::~TBurn() {
    // The engine must not call back into a freed dialog.
    if (burnRegistered_) {
        if (auto e = engine()) e->AbortBurn();
        burnRegistered_ = false;
    }
    // The translator is dropped here as well, since the form can be destroyed without passing
    // through FormCloseQuery.
    DropTranslation();
    if (Burn == this) Burn = nullptr;
}

// Resetting an empty pointer does nothing, so both the close query and the destructor can call
// this.
void TBurn::DropTranslation() { translator_.reset(); }

void TBurn::Log(const std::string& line) { OutputMemo->Lines()->Add(line); }

void TBurn::SetKindMenus(bool enabled) {
    BurnDVDMenu->SetEnabled(enabled);
    BurnVCDMenu->SetEnabled(enabled);
    BurnSVCDMenu->SetEnabled(enabled);
}

// Reads the stored flags, scans the drives, and starts in the design view with every control
// enabled and Start enabled only when files are listed.
void TBurn::FormCreate(vcl::TObject*) {
    translator_ = std::make_unique<kx::foundation::MultiLangAutoForm>(this, "Burn");
    // Set before ScanDevices, so the first speed list is counted in CD units until ShowDiscInfo
    // reads a DVD profile.
    dvdMedium = false;
    ShutDownCheck->SetChecked(ReadShutDown());
    TestWriteCheck->SetChecked(ReadTestWrite());
    // Assigned after the stored state is shown, so showing it writes nothing.
    TestWriteCheck->OnClick = vcl::Method(this, &TBurn::TestWriteCheckClick);
    ShutDownCheck->OnClick = vcl::Method(this, &TBurn::ShutDownCheckClick);
    ScanDevices();
    ShowDesignView();
}

void TBurn::FormShow(vcl::TObject*) {
    // The wait serves the event loop (the scan box paints, a script reads it):
    // the dialog takes no input and does not close under it.
    busy = true;
    SetEnabled(false);
    // The wait box has no owner and is freed explicitly once the scan is done.
    auto* wait = vcl::Create<TScanDeviceWait>(nullptr);
    wait->Show();
    vcl::Application->ProcessMessages();
    vcl::Sleep(2000);
    // Reads the disc of the device chosen by FormCreate's scan, then scans again.
    ShowDiscInfo();
    ScanDevices();
    busy = false;
    wait->Free();
    SetEnabled(true);
    // Each showing starts with an empty list and Start disabled.
    BurnFileList->Items()->Clear();
    StartButton->SetEnabled(false);
}

// Closing is refused while the scan wait or the burn view is up (busy) or while the engine may
// still call back (burnRunning).
void TBurn::FormCloseQuery(vcl::TObject*, bool& CanClose) {
    if (busy || burnRunning) {
        CanClose = false;
        return;
    }
    // The translator is dropped only once closing is allowed.
    DropTranslation();
    CanClose = true;
}

void TBurn::CloseButtonClick(vcl::TObject*) { SetModalResult(vcl::mrOk); }

// ---- devices ----------------------------------------------------------------

void TBurn::ScanDevices() {
    // Lists only the drives that select and report a nonzero disc profile, as "letter::name";
    // later code reads the drive letter from the first character.
    BurnDevice->Items()->Clear();
    auto e = engine();
    if (!e) return;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (e->SelectDevice(letter)) {
            char name[kBurnTextSize] = {};
            e->GetDeviceName(name);
            WORD profile = 0;
            if (e->GetDiscProfile(&profile) && profile != 0)
                BurnDevice->Items()->Add(std::string(1, letter) + "::" + name);
        }
        // CloseDevice runs for every letter, whether or not the selection worked.
        e->CloseDevice();
    }
    // With no drive listed, the device box stays empty and the speed list is left untouched.
    if (BurnDevice->Items()->Count() > 0) {
        BurnDevice->SetItemIndex(0);
        FillSpeedList();
    }
}

// A DVD burn selects the drive with SelectDevice and the other kinds with SelectCdDevice; empty
// device text gives the letter '\0'. Any failure counts as profile 0. dvdMedium is set here and
// read by FillSpeedList, so ShowDiscInfo has to run first.
void TBurn::ShowDiscInfo() {
    auto e = engine();
    std::string text = BurnDevice->Text();
    char letter = text.empty() ? '\0' : text[0];
    WORD profile = 0;
    if (e) {
        bool selected = DiscKind == kDvdDisc ? e->SelectDevice(letter) : e->SelectCdDevice(letter);
        if (!selected || !e->GetDiscProfile(&profile)) profile = 0;
        e->CloseDevice();
    }
    discProfile = profile;
    DiscLook look = LookOfProfile(profile);
    *CDTypeImage->Picture()->Bitmap() = DiscPicture(look.picture);
    CDTypeImage->Invalidate();
    dvdMedium = look.dvd;
}

void TBurn::FillSpeedList() {
    auto e = engine();
    if (!e) return;
    std::string text = BurnDevice->Text();
    // A device text of "0" leaves the speed list as it is.
    if (text == "0") return;
    char letter = text.empty() ? '\0' : text[0];
    if (e->SelectDevice(letter)) {
        uint32_t reserved = 0;
        WORD kb = 0;
        // When the drive reports no top speed, the old entries stay; BurnDeviceChange clears them
        // beforehand.
        if (e->GetMaxWriteSpeed(&reserved, &kb)) {
            BurnSpeed->Items()->Clear();
            for (int n : SpeedSteps(kb, dvdMedium)) BurnSpeed->Items()->Add(std::to_string(n));
        }
        if (BurnSpeed->Items()->Count() > 0) BurnSpeed->SetItemIndex(0);
    }
    e->CloseDevice();
}

void TBurn::BurnDeviceChange(vcl::TObject*) {
    // Cleared first, so a drive that reports no speed ends up with an empty list.
    BurnSpeed->Items()->Clear();
    ShowDiscInfo();
    FillSpeedList();
}

// The rescan refills the speeds with the dvdMedium just read, but it then selects the first drive
// again.
void TBurn::RefershButtonClick(vcl::TObject*) {
    ShowDiscInfo();
    ScanDevices();
}

// ---- settings ---------------------------------------------------------------

bool TBurn::ReadShutDown() { return readFlag("ShutDown"); }
bool TBurn::ReadTestWrite() { return readFlag("TestWrite"); }
void TBurn::WriteShutDown() { writeFlag("ShutDown", ShutDownCheck->Checked()); }
void TBurn::WriteTestWrite() { writeFlag("TestWrite", TestWriteCheck->Checked()); }
// Each click stores the flag at once.
void TBurn::TestWriteCheckClick(vcl::TObject*) { WriteTestWrite(); }
void TBurn::ShutDownCheckClick(vcl::TObject*) { WriteShutDown(); }

// ---- views --------------------------------------------------------------------

void TBurn::Slide(bool in) {
    // Alignment is switched off so that SetLeft can move the panels.
    DesignPanel->SetAlign(vcl::alNone);
    BurnPanel->SetAlign(vcl::alNone);
    int width = MainSpacePanel->ClientWidth(), height = MainSpacePanel->ClientHeight();
    BurnPanel->SetBounds(in ? width : 0, 0, width, height);
    BurnPanel->SetVisible(true);
    BurnPanel->BringToFront();
    DesignPanel->SetVisible(true);
    bool onScreen = Showing();
    // Moves 2 pixels per step and repaints only when the form is showing and left is a multiple of
    // 16. Example with width 382: sliding in goes 382, 380, ..., 2, and sliding out goes 0, 2,
    // ..., 380. The slide in FormCreate, made before the form shows, paints nothing.
    for (int left = in ? width : 0; in ? left > 0 : left < width; left += in ? -2 : 2) {
        BurnPanel->SetLeft(left);
        if (onScreen && left % 16 == 0) BurnPanel->Repaint();
    }
    // The panel out of sight is hidden, not left under the other or beside it.
    if (in) {
        BurnPanel->SetAlign(vcl::alClient);
        DesignPanel->SetVisible(false);
    } else {
        BurnPanel->SetVisible(false);
        // Parked hidden at the right edge, where the constructor placed it, ready for the next
        // slide in.
        BurnPanel->SetLeft(width);
        DesignPanel->SetAlign(vcl::alClient);
        DesignPanel->BringToFront();
    }
}

void TBurn::ShowBurnView() {
    Slide(true);
    // During a burn every control except Stop is disabled, and busy keeps the dialog from closing.
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{
             BurnDevice, BurnSpeed, TestWriteCheck, DiscVolumeEdit, RefershButton, StartButton,
             CloseButton, AddFileButton, DelFileButton, ClearButton, BurnFileList})
        c->SetEnabled(false);
    StopButton->SetEnabled(true);
    CentBar->SetProgress(0);
    busy = true;
}

void TBurn::ShowDesignView() {
    Slide(false);
    for (vcl::TControl* c : std::initializer_list<vcl::TControl*>{
             BurnDevice, BurnSpeed, TestWriteCheck, DiscVolumeEdit, RefershButton, CloseButton,
             AddFileButton, DelFileButton, ClearButton, BurnFileList})
        c->SetEnabled(true);
    // Start is enabled only when files are listed.
    StartButton->SetEnabled(BurnFileList->Items()->Count() > 0);
    StopButton->SetEnabled(false);
    busy = false;
}

// ---- the file list --------------------------------------------------------------

bool TBurn::AddBurnFile(const std::string& path) {
    vcl::TListItems* items = BurnFileList->Items();
    int found = -1;
    for (int i = 0; i < items->Count(); ++i)
        if (items->Item(i)->Caption() == path) {  // names differ by letter case here
            found = i;
            break;
        }
    // Any answer other than Yes, Cancel included, keeps the old entry and returns false. Yes
    // removes it and adds the path again at the end.
    if (found >= 0) {
        std::string question =
            std::string(BurnMessage(13)) + "\n" + path + ".\n" + BurnMessage(14);
        if (vcl::MessageDlg(question, vcl::mtConfirmation, vcl::mbYes | vcl::mbNo | vcl::mbCancel) !=
            vcl::mrYes)
            return false;
        items->Delete(found);
    }
    vcl::TListItem* item = items->Add();
    item->SetCaption(path);
    item->SetImageIndex(0);
    StartButton->SetEnabled(items->Count() > 0);
    return true;
}

void TBurn::AddFileButtonClick(vcl::TObject*) {
    // The menu opens at the button's bottom-right corner, converted to screen coordinates.
    vcl::TPoint corner = AddFileButton->ClientToScreen(
        vcl::Point(AddFileButton->Width(), AddFileButton->Height()));
    ToolBarMenu->Popup(corner.X, corner.Y);
}

// Names the choosers could not hand over (UTF-8): said, never added with a '?'.
static void refuseUnfit(const std::vector<std::string>& names) {
    // Lists each refused name in the form's code page after the warning text; an empty list shows
    // nothing.
    if (names.empty()) return;
    std::string text = UnfitNameText();
    for (const auto& name : names) text += "\n" + kx::win::Cp936Shown(name);
    vcl::ShowMessage(text);
}

void TBurn::BurnDVDMenuClick(vcl::TObject*) {
    std::string folder, unfit;
    // A cancelled chooser reports the name it could not hand over, if there was one.
    if (!vcl::SelectDirectory("Select Path", folder, Handle(), &unfit)) {
        if (!unfit.empty()) refuseUnfit({unfit});
        return;
    }
    // Once a file is listed, the kind menus are disabled, so the list holds a single kind; BurnDvd
    // uses only the first entry.
    AddBurnFile(folder);
    SetKindMenus(false);
    DiscKind = kDvdDisc;
}

void TBurn::BurnVCDMenuClick(vcl::TObject*) {
    if (!OpenDialog1->Execute()) return;
    // Unfit names are reported, but the names that fit are still added.
    refuseUnfit(OpenDialog1->Unfit());
    // When nothing fit, the disc kind and the menus stay as they were.
    if (OpenDialog1->Files()->Count() == 0) return;
    for (const auto& file : OpenDialog1->Files()->ToVector()) AddBurnFile(file);
    SetKindMenus(false);
    DiscKind = kVcdDisc;
}

void TBurn::BurnSVCDMenuClick(vcl::TObject*) {
    if (!OpenDialog1->Execute()) return;
    refuseUnfit(OpenDialog1->Unfit());
    if (OpenDialog1->Files()->Count() == 0) return;
    for (const auto& file : OpenDialog1->Files()->ToVector()) AddBurnFile(file);
    SetKindMenus(false);
    // Same as BurnVCDMenuClick apart from the disc kind.
    DiscKind = kSvcdDisc;
}

void TBurn::DelFileButtonClick(vcl::TObject*) {
    vcl::TListItems* items = BurnFileList->Items();
    // Deleting from the end keeps the indexes still to visit valid.
    for (int i = items->Count() - 1; i >= 0; --i)
        if (items->Item(i)->Selected()) items->Delete(i);
    // The kind menus come back only when the list is empty, so the disc kind changes only then.
    SetKindMenus(items->Count() == 0);
    StartButton->SetEnabled(items->Count() > 0);
}

void TBurn::ClearButtonClick(vcl::TObject*) {
    BurnFileList->Items()->Clear();
    SetKindMenus(true);
    StartButton->SetEnabled(false);
}

// ---- burning ------------------------------------------------------------------------

void TBurn::StartButtonClick(vcl::TObject*) {
    // A stopped burn still winding down holds Start back.
    if (burnRunning) return;
    // Reset before anything else, so a refused or failed run never reports the previous burn's
    // success.
    lastBurnOk = false;
    burnStarted = false;
    ShowBurnView();
    OutputMemo->Lines()->Clear();
    Log(BurnMessage(7));
    Log(std::string(BurnMessage(9)) + BurnDevice->Text() + ".");
    const std::string image = RecorderImageFile(BurnDevice->Text());
    if (!image.empty()) Log(ImageFileText() + image + ".");
    Log(std::string(BurnMessage(8)) + BurnSpeed->Text() + ".");
    Log(std::string(BurnMessage(16)) + kindText(DiscKind) + ".");
    if (TestWriteCheck->Checked()) Log(BurnMessage(11));
    bool ok = false;
    // A disc kind outside the three leaves ok false and shows no message.
    if (DiscKind == kDvdDisc) ok = BurnDvd();
    else if (DiscKind == kVcdDisc || DiscKind == kSvcdDisc) ok = BurnCd();
    // The design view returns before the result is known; after a failure the memo keeps the log.
    ShowDesignView();
    lastBurnOk = ok;
    if (ok) {
        OutputMemo->Lines()->Clear();
        SetKindMenus(true);
        // A successful burn opens the drive door.
        SetDriveDoor(true);
        std::string done = BurnMessage(10);
        if (!image.empty()) done += std::string("\n") + ImageFileText() + image;
        vcl::MessageDlg(done, vcl::mtInformation, vcl::mbOK);
    }
}

// Runs from inside WaitForBurn's ProcessMessages. Setting userStop ends that wait within about a
// second, and the wait then aborts the burn. burnRunning stays true until then, so Start holds
// back.
void TBurn::StopButtonClick(vcl::TObject*) {
    if (vcl::MessageDlg(BurnMessage(15), vcl::mtConfirmation,
                        vcl::mbYes | vcl::mbNo | vcl::mbCancel) != vcl::mrYes)
        return;
    ShowDesignView();
    userStop = true;
    Log(BurnMessage(12));
    vcl::MessageDlg(BurnMessage(12), vcl::mtWarning, vcl::mbOK);
}

// C callback given to StartBurn; its context is the dialog pointer passed alongside it.
void TBurn::ProgressThunk(void* context, uint32_t done, uint32_t total, int32_t status) {
    static_cast<TBurn*>(context)->BurnProgress(done, total, status);
}

// Runs inside the engine callback and lets the event loop run. Timing starts at the first call
// with done >= 32 and total > done; later calls estimate remaining = elapsed * (total - done) /
// done / 1000. Example: 30000 ms elapsed, done 100 of 400 gives 30000 * 300 / 100 / 1000 = 90 s,
// shown as "00:01:30".
void TBurn::BurnProgress(uint32_t done, uint32_t total, int32_t status) {
    vcl::Application->ProcessMessages();
    if (done >= 32 && total > done) {
        if (firstTick) {
            startTick_ = clockMs();
            firstTick = false;
        } else if (done > 0) {
            uint64_t elapsed = clockMs() - startTick_;
            uint64_t remaining = elapsed * uint64_t(total - done) / done / 1000;
            RemTimeLabel->SetCaption(FormatDuration(remaining));
        }
    }
    // Example: done 50 of 200 gives 25%. RunBurn sets lastPercent_ to 101, so the first real
    // percentage always redraws the bar.
    int percent = lastPercent_;
    if (total > 0) {
        percent = int(uint64_t(done) * 100 / total);
        if (percent != lastPercent_) {
            CentBar->SetProgress(percent);
            lastPercent_ = percent;
        }
    }
    if (status == 1) finished = true;
    if (status == -1) failed = true;
    if (status == 1 || status == -1) burnRegistered_ = false;  // nothing follows
    // Until a total arrives, percent keeps 101, and OnProgress is given 0.
    if (OnProgress) OnProgress(done, total, status, percent > 100 ? 0 : percent);
}

// Polls once a second, letting the event loop run, until the engine reports an end or the user
// stops.
void TBurn::WaitForBurn(I_DISCBURNENGINE* e, bool pauseAfter) {
    do {
        vcl::Application->ProcessMessages();
        vcl::Sleep(1000);
    } while (!finished && !failed && !userStop);
    // A DVD burn waits 3 more seconds before returning.
    if (pauseAfter) vcl::Sleep(3000);
    // The engine is aborted when the user stopped or when it never sent a final status.
    if (userStop || burnRegistered_) e->AbortBurn();
    burnRegistered_ = false;
    burnRunning = false;
    // The list is cleared after every burn that started, whatever the outcome.
    BurnFileList->Items()->Clear();
}

bool TBurn::OpenDrive(I_DISCBURNENGINE* e, bool cd) {
    std::string text = BurnDevice->Text();
    char letter = text.empty() ? '\0' : text[0];
    // Rejects empty device text ('\0') and any first character that is not a lowercase letter. A
    // null engine gives the same message as a failed selection. On success the drive stays
    // selected for AddFile and StartBurn.
    if (letter < 'a' || letter > 'z') {
        vcl::ShowMessage(BurnMessage(3));
        return false;
    }
    if (!e || !(cd ? e->SelectCdDevice(letter) : e->SelectDevice(letter))) {
        vcl::ShowMessage(BurnMessage(4));
        return false;
    }
    WORD profile = 0;
    if (!e->GetDiscProfile(&profile)) {
        vcl::ShowMessage(BurnMessage(1));
        return false;
    }
    if (profile == 0) {
        vcl::ShowMessage(BurnMessage(5));
        return false;
    }
    return true;
}

bool TBurn::RunBurn(I_DISCBURNENGINE* e, int unit, bool pauseAfter) {
    char label[kBurnTextSize];
    // The label is cut to 259 bytes first, so pathBuffer never refuses it.
    pathBuffer(DiscVolumeEdit->Text().substr(0, kMaxPath), label);
    finished = failed = false;
    // The speed is sent only when the list has entries. The multiple times the unit is clamped to
    // a WORD, so 16 x 1320 = 21120; text that is not a number gives 0.
    if (BurnSpeed->Items()->Count() > 0) {
        int n = vcl::StrToIntDef(BurnSpeed->Text(), 0);
        e->SetWriteSpeed(WORD(std::clamp(n * unit, 0, 0xFFFF)));
    }
    firstTick = true;
    userStop = false;
    lastPercent_ = 101;
    burnRunning = true;
    burnRegistered_ = e->StartBurn(label, &TBurn::ProgressThunk, this, 1000, TestWriteCheck->Checked());
    // A start the engine refused wrote nothing (an image that would overwrite
    // a file burned, a file that cannot be read): no wait, the list stays.
    burnStarted = burnRegistered_;
    if (!burnRegistered_) {
        failed = true;
        burnRunning = false;
    } else {
        WaitForBurn(e, pauseAfter);
    }
    // A failure shows message 1 with the engine's reason converted for display, and returns false.
    if (failed) {
        char reason[kBurnTextSize] = {};
        std::string text = BurnMessage(1);
        if (e->GetLastBurnError(reason)) text += "\n" + shownPath(reason);
        vcl::ShowMessage(text);
        return false;
    }
    // A user stop returns false without a message here, since StopButtonClick already showed one.
    return !userStop;
}

bool TBurn::BurnDvd() {
    auto e = engine();
    if (BurnFileList->Items()->Count() == 0) {
        vcl::ShowMessage(BurnMessage(2));
        return false;
    }
    if (!OpenDrive(e.get(), false)) return false;
    // Only the first list entry is used, converted to UTF-8 for the file system.
    const std::string chosen = diskPath(BurnFileList->Items()->Item(0)->Caption());
    std::string folder = DvdSourceFolder(chosen);
    std::string missing;
    std::vector<std::string> files = CollectDvdFiles(folder, missing);
    // An empty list or any name in missing stops the burn, with the missing name added when there
    // is one.
    if (files.empty() || !missing.empty()) {
        vcl::ShowMessage(missing.empty() ? std::string(BurnMessage(6))
                                         : std::string(BurnMessage(6)) + "\n" + shownPath(missing));
        return false;
    }
    // The recorder's image never replaces a file burned nor goes into the folder burned.
    if (std::string why = DvdImageRefusal(BurnDevice->Text(), chosen, files); !why.empty()) {
        vcl::ShowMessage(std::string(BurnMessage(1)) + "\n" + shownPath(why));
        return false;
    }
    for (const auto& file : files) {
        char buffer[kBurnTextSize];
        // Each path is copied into a fixed buffer; if the copy or AddFile fails, that file is
        // named and the burn stops.
        if (!pathBuffer(file, buffer) || !e->AddFile(buffer)) {
            vcl::ShowMessage(std::string(BurnMessage(6)) + "\n" + shownPath(file));
            return false;
        }
    }
    return RunBurn(e.get(), kDvdUnit, true);
}

bool TBurn::BurnCd() {
    if (BurnFileList->Items()->Count() == 0) {
        vcl::ShowMessage(BurnMessage(2));
        return false;
    }
    auto e = engine();
    if (!OpenDrive(e.get(), true)) return false;
    vcl::TListItems* items = BurnFileList->Items();
    for (int i = 0; i < items->Count(); ++i) {
        std::string file = items->Item(i)->Caption();
        std::string path = diskPath(file);
        char buffer[kBurnTextSize];
        // Each entry must be an existing regular file; the message shows the entry as listed, not
        // the converted path.
        if (!isRegularFile(path) || !pathBuffer(path, buffer) || !e->AddFile(buffer)) {
            vcl::ShowMessage(std::string(BurnMessage(6)) + "\n" + file);
            return false;
        }
    }
    return RunBurn(e.get(), kCdUnit, false);
}

void TBurn::SetDriveDoor(bool open) {
    std::string text = BurnDevice->Text();
    if (text.empty()) return;
    auto e = engine();
    if (!e) return;
    // Selects the drive with SelectDevice whatever the disc kind, and closes it afterwards either
    // way.
    if (e->SelectDevice(text[0])) e->SetDriveDoor(open);
    e->CloseDevice();
}

}  // namespace kx::dravik
