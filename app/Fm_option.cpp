/*
 * Builds and runs the capture options dialog, with four tabs: TV tuner, capture devices, encode
 * format with timed tasks, and storage folders. LoadOptions fills the controls from the option
 * store and the core. Most edits are sent to the core at once and enable Apply. OK and Apply call
 * SaveOptions to write both, reload with LoadOptions, and let AfterChanges have the main window
 * place its preview and refresh. Cancel puts back the format recorded by ResetForShow, reloads the
 * stored settings and pushes them to the core again. ownJob gathers encoder kind and folder for
 * the encoder-settings dialog and for timed tasks, which go to the task manager window as
 * WM_COPYDATA.
 */
#include "app/Fm_option.h"
#include "app/form_build.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "app/Xencadjordef.h"
#include "app/Xoptdef.h"
#include "kestro/I_XREG.h"
#include "kestro/ids.h"
#include "kestro/output_names.h"
#include "platform/win32.h"
#include "vcl/services.h"
#include "vcl/sysutils.h"

namespace kx::app {

using namespace vcl;

namespace {

// Registry path prefix; LoadCountries appends a country id, so id 7 opens the key ending in
// "Country List\7".
constexpr const char* kCountryList = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List\\";
// LoadCountries tries every id from 1 to this value and skips any whose key does not open.
constexpr int kMaxCountryId = 998;
// Waits for the agent's window: steps of this many ms, this many times (10 s).
constexpr DWORD kAgentWaitStep = 100;
constexpr int kAgentWaitSteps = 100;

// Creates a label with its top-left corner at (x, y). An empty name leaves the component unnamed
// instead of setting an empty name.
TLabel* Label(TWinControl* parent, TComponent* owner, const std::string& name, const std::string& caption, int x,
              int y) {
    auto* l = new TLabel(owner);
    if (!name.empty()) l->SetName(name);
    l->SetParent(parent);
    l->SetCaption(caption);
    l->SetLeft(x);
    l->SetTop(y);
    return l;
}

// Every button built here is 25 pixels high; only the width varies.
TButton* Button(TWinControl* parent, TComponent* owner, const std::string& name, const std::string& caption, int x,
                int y, int w) {
    auto* b = Make<TButton>(parent, owner, name, x, y, w, 25);
    b->SetCaption(caption);
    return b;
}

// Attaching the sheet to the page control is what makes it a tab. The tab order follows the order
// of the calls.
TTabSheet* Sheet(TComponent* owner, TPageControl* pages, const std::string& name, const std::string& caption) {
    auto* t = new TTabSheet(owner);
    t->SetName(name);
    t->SetCaption(caption);
    t->SetPageControl(pages);
    return t;
}

// An index outside the list, or an empty list, leaves the current selection as it is. LoadOptions
// and FillVideoDevices pass stored indices through here, and a stale index cannot be relied on to
// be in range.
void SelectIndex(TComboBox* cb, int index) {
    if (cb->Items()->Count() > 0 && index >= 0 && index < cb->Items()->Count()) cb->SetItemIndex(index);
}

// A refilled list starts with nothing selected, as the stored choice may not
// name any of its rows.
void Refill(TComboBox* cb, const std::vector<std::string>& items) {
    cb->Clear();
    for (const auto& i : items) cb->Items()->Add(i);
    cb->SetItemIndex(-1);
}

// Guarantees exactly one trailing '/': "C:/Video" becomes "C:/Video/" and "C:/Video/" is
// unchanged. An empty path becomes "/", which is why ChooseDir returns before calling this on an
// empty folder.
std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

}  // namespace

// ---- building -------------------------------------------------------------------
TOptionWnd::TOptionWnd(TComponent* owner) : TForm(owner) {
    SetName("OptionWnd");
    SetBorderStyle(bsDialog);
    SetBorderIcons(biSystemMenu);
    SetPosition(poScreenCenter);
    SetShowHint(true);
    SetClientWidth(432);
    SetClientHeight(400);
    // The dialog's own job record. FillJob, ChooseDir and BuildTask write into it; it is zeroed
    // here so fields never set by this dialog start at 0.
    ownJob = std::make_unique<CaptureJob>();
    std::memset(ownJob.get(), 0, sizeof(CaptureJob));
    // Encoder-settings object. FillJob and EncFmtBMClick use it, and FormDestroy releases it.
    encoderSettings = QxCreate<I_XENCADJOR>(kx::id::XEncAdjor);

    OptPG = Make<TPageControl>(this, this, "OptPG", 4, 4, 424, 356);
    TVTAB = Sheet(this, OptPG, "TVTAB", "TV");
    DeviceTAB = Sheet(this, OptPG, "DeviceTAB", "Devices");
    EncoderTAB = Sheet(this, OptPG, "EncoderTAB", "Encode");
    StorageTAB = Sheet(this, OptPG, "StorageTAB", "Storage");

    // TV
    auto* signal = Group(TVTAB, this, "GroupBox1", "Signal format settting", 8, 8, 400, 112);
    Label(signal, this, "Label1", "Format:", 12, 24);
    TVFmtCB = Make<TComboBox>(signal, this, "TVFmtCB", 90, 20, 290, 21);
    Label(signal, this, "Label2", "Countries:", 12, 52);
    CountriesCB = Make<TComboBox>(signal, this, "CountriesCB", 90, 48, 290, 21);
    Label(signal, this, "Label3", "Input:", 12, 80);
    VideoInpCB = Make<TComboBox>(signal, this, "VideoInpCB", 90, 76, 150, 21);
    CableRB = Make<TRadioButton>(signal, this, "CableRB", 250, 78, 60, 17);
    CableRB->SetCaption("Cable");
    CableRB->SetChecked(true);
    AntennaRB = Make<TRadioButton>(signal, this, "AntennaRB", 314, 78, 70, 17);
    AntennaRB->SetCaption("Antenna");
    // Drop-down lists allow no typed text, so ItemIndex always names one of the rows filled from
    // the core, the registry or the standards table.
    for (auto* cb : {TVFmtCB, CountriesCB, VideoInpCB}) cb->SetStyle(csDropDownList);
    auto* channels = Group(TVTAB, this, "GroupBox2", "Channel list", 8, 126, 400, 196);
    ChannelLV = Make<TListView>(channels, this, "ChannelLV", 10, 18, 300, 168);
    ChannelLV->SetViewStyle(vsReport);
    ChannelLV->SetRowSelect(true);
    ChannelLV->SetReadOnly(true);
    // Columns of the channel list. Rows hold the channel number as caption and its name as the
    // first sub-item, which SaveOptions writes back to the channel file.
    for (auto [c, w] : {std::pair{"Number", 56}, {"Name", 110}, {"State", 60}, {"Lock", 50}}) {
        TListColumn* column = ChannelLV->Columns()->Add();
        column->SetCaption(c);
        column->SetWidth(w);
    }
    ScanBM = Button(channels, this, "ScanBM", "Scan Now!", 318, 18, 72);

    // Devices
    auto* video = Group(DeviceTAB, this, "GroupBox3", "Video input", 8, 8, 400, 56);
    Label(video, this, "Label4", "Device:", 12, 24);
    VNameCB = Make<TComboBox>(video, this, "VNameCB", 80, 20, 300, 21);
    auto* audio = Group(DeviceTAB, this, "GroupBox4", "Audio input", 8, 70, 400, 56);
    Label(audio, this, "Label5", "Name:", 12, 24);
    ANameCB = Make<TComboBox>(audio, this, "ANameCB", 80, 20, 300, 21);
    VNameCB->SetStyle(csDropDownList);
    ANameCB->SetStyle(csDropDownList);
    auto* settings = Group(DeviceTAB, this, "GroupBox5", "Settings", 8, 132, 400, 120);
    // Five device-setting links, two per row. Each label's Tag (0 to 4) is passed through
    // PropertyPageIndex to pick which property page the core shows.
    const char* links[5] = {"VIDEO DEVICE", "VIDEO CAPTURE", "VIDEO PREVIEW", "AUDIO DEVICE", "AUDIO CAPTURE"};
    const char* linkNames[5] = {"Label19", "Label20", "Label23", "Label24", "Label25"};
    TLabel** linkFields[5] = {&Label19, &Label20, &Label23, &Label24, &Label25};
    for (int i = 0; i < 5; ++i) {
        // Layout example: i = 3 gives x = 16 + 190 = 206 and y = 22 + 30 = 52, the right-hand link
        // on the second row.
        TLabel* l = Label(settings, this, linkNames[i], links[i], 16 + (i % 2) * 190, 22 + (i / 2) * 30);
        l->Font()->SetStyle(fsUnderline);
        l->SetCursor(crHandPoint);
        l->SetTag(i);
        // Links start disabled; UpdatePageLinks enables only those whose page the core reports as
        // available.
        l->SetEnabled(false);
        l->OnClick = Method(this, &TOptionWnd::Label19Click);
        l->OnMouseEnter = Method(this, &TOptionWnd::Label19MouseEnter);
        l->OnMouseLeave = Method(this, &TOptionWnd::Label19MouseLeave);
        *linkFields[i] = l;
    }

    // Encode
    EncFmtRB = Make<TRadioGroup>(EncoderTAB, this, "EncFmtRB", 8, 8, 200, 150);
    EncFmtRB->SetCaption("Encode format");
    EncFmtRB->SetColumns(2);
    // The position in this list is the encode format index that is stored and passed to
    // EncoderKindFromFormat and MpegKindFromFormat, so reordering it changes what stored values
    // mean.
    for (const char* f : {"AVI", "WMV", "Real Media", "Mpeg1", "Mpeg2", "Non-StdVCD", "VCD", "SVCD", "DVD", "miniDVD"})
        EncFmtRB->Items()->Add(f);
    EncFmtBM = Button(EncoderTAB, this, "EncFmtBM", "Encoder setting    >>", 8, 164, 200);
    auto* plan = Group(EncoderTAB, this, "GroupBox6", "Execute plan", 216, 8, 192, 180);
    Label(plan, this, "Label6", "Start  at:", 10, 20);
    Label(plan, this, "Label7", "End until:", 10, 70);
    // Table of the six time fields: start time (SHour, SMin, SSec) and duration (Hour, Min, Sec).
    // Each has its up-down range and edit length; hours allow 0..23 through the up-down but 3
    // typed characters.
    struct TimeEdit {
        TEdit** ed;
        TUpDown** ud;
        const char* name;
        int max, maxLength, x, y;
    } times[6] = {{&SHourED, &SHourUD, "SHour", 23, 3, 10, 38}, {&SMinED, &SMinUD, "SMin", 59, 2, 54, 38},
                  {&SSecED, &SSecUD, "SSec", 59, 2, 98, 38},    {&HourED, &HourUD, "Hour", 23, 3, 10, 88},
                  {&MinED, &MinUD, "Min", 59, 2, 54, 88},       {&SecED, &SecUD, "Sec", 59, 2, 98, 88}};
    // Each edit is bound to its up-down. Tag 0 marks it untouched: TimeEDChange sets Tag 1, and
    // TimeEDExit clamps only edits marked 1.
    for (auto& t : times) {
        auto* ed = Make<TEdit>(plan, this, std::string(t.name) + "ED", t.x, t.y, 30, 21);
        ed->SetMaxLength(t.maxLength);
        auto* ud = Make<TUpDown>(plan, this, std::string(t.name) + "UD", t.x + 30, t.y, 14, 21);
        ud->SetThousands(false);
        ud->SetWrap(false);
        ud->SetIncrement(1);
        ud->SetMin(0);
        ud->SetMax(t.max);
        ud->SetPosition(0);
        ud->SetAssociate(ed);
        ed->SetText("0");
        ed->SetTag(0);
        ed->OnChange = Method(this, &TOptionWnd::TimeEDChange);
        ed->OnEnter = Method(this, &TOptionWnd::TimeEDEnter);
        ed->OnExit = Method(this, &TOptionWnd::TimeEDExit);
        ed->OnKeyPress = [this](TObject* s, char& k) { VCustomWEDKeyPress(s, k); };
        *t.ed = ed;
        *t.ud = ud;
    }
    Label(plan, this, "Label8", "(h:m:s)", 146, 42);
    Label(plan, this, "Label9", "(h:m:s)", 146, 92);
    AddTaskBM = Button(plan, this, "AddTaskBM", "Add to task list", 10, 118, 172);
    RunMgrBM = Button(plan, this, "RunMgrBM", "Run the tasks  manager", 10, 148, 172);
    // Both task buttons stay off until FormCreate. Add is enabled only while the task manager
    // window exists.
    AddTaskBM->SetEnabled(false);
    RunMgrBM->SetEnabled(false);
    EncNoPreview = Make<TCheckBox>(EncoderTAB, this, "EncNoPreview", 8, 200, 400, 17);
    EncNoPreview->SetCaption("Disable preview when capture");
    auto* note = Label(EncoderTAB, this, "Label10", "If you are using one slowly PC,  Open this option can make the speed  to be "
                                             "faster when you captureing.", 24, 222);
    note->SetAutoSize(false);
    note->SetWordWrap(true);
    note->SetBounds(24, 222, 380, 30);

    // Storage
    auto* drives = Group(StorageTAB, this, "GroupBox7", "Drives infomation", 8, 8, 400, 170);
    DiskInfoLV = Make<TListView>(drives, this, "DiskInfoLV", 10, 18, 380, 142);
    DiskInfoLV->SetViewStyle(vsReport);
    DiskInfoLV->SetReadOnly(true);
    DiskInfoLV->SetGridLines(true);
    DiskInfoLV->SetRowSelect(true);
    for (auto [c, w] : {std::pair{"Name", 64}, {"Free space( MB )", 140}, {"Total size( MB )", 140}}) {
        TListColumn* column = DiskInfoLV->Columns()->Add();
        column->SetCaption(c);
        column->SetWidth(w);
    }
    auto* dirs = Group(StorageTAB, this, "GroupBox8", "Storage directory", 8, 184, 400, 86);
    Label(dirs, this, "Label11", "Capture:", 12, 24);
    CapDirED = Make<TEdit>(dirs, this, "CapDirED", 80, 20, 270, 21);
    CapDirBM = Button(dirs, this, "CapDirBM", "...", 356, 18, 30);
    Label(dirs, this, "Label12", "Snashot:", 12, 54);
    SnapDirED = Make<TEdit>(dirs, this, "SnapDirED", 80, 50, 270, 21);
    SnapDirBM = Button(dirs, this, "SnapDirBM", "...", 356, 48, 30);
    // The folder edits are read-only, so their text changes only through ChooseDir or LoadOptions.
    CapDirED->SetReadOnly(true);
    SnapDirED->SetReadOnly(true);

    OkBM = Button(this, this, "OkBM", "OK", 104, 368, 75);
    CancelBM = Button(this, this, "CancelBM", "Cancel", 185, 368, 75);
    ApplyBM = Button(this, this, "ApplyBM", "Apply", 266, 368, 75);
    HelpBM = Button(this, this, "HelpBM", "Help", 347, 368, 75);
    // Apply doubles as the "unsaved changes" flag. OK and Cancel only save and reload when it is
    // enabled.
    ApplyBM->SetEnabled(false);
    HideInactivePages(OptPG);

    OkBM->OnClick = Method(this, &TOptionWnd::OkBMClick);
    CancelBM->OnClick = Method(this, &TOptionWnd::CancelBMClick);
    ApplyBM->OnClick = Method(this, &TOptionWnd::ApplyBMClick);
    HelpBM->OnClick = Method(this, &TOptionWnd::HelpBMClick);
    EncFmtRB->OnClick = Method(this, &TOptionWnd::EncFmtRBClick);
    EncFmtBM->OnClick = Method(this, &TOptionWnd::EncFmtBMClick);
    EncNoPreview->OnClick = Method(this, &TOptionWnd::EncNoPreviewClick);
    CapDirBM->OnClick = Method(this, &TOptionWnd::CapDirBMClick);
    SnapDirBM->OnClick = Method(this, &TOptionWnd::SnapDirBMClick);
    AddTaskBM->OnClick = Method(this, &TOptionWnd::AddTaskBMClick);
    RunMgrBM->OnClick = Method(this, &TOptionWnd::RunMgrBMClick);
    VNameCB->OnChange = Method(this, &TOptionWnd::VNameCBChange);
    ANameCB->OnChange = Method(this, &TOptionWnd::ANameCBChange);
    CountriesCB->OnChange = Method(this, &TOptionWnd::CountriesCBChange);
    TVFmtCB->OnChange = Method(this, &TOptionWnd::TVFmtCBChange);
    VideoInpCB->OnChange = Method(this, &TOptionWnd::VideoInpCBChange);
    CableRB->OnClick = Method(this, &TOptionWnd::CableRBClick);
    AntennaRB->OnClick = Method(this, &TOptionWnd::AntennaRBClick);
    // The list view's change event passes extra arguments, so it is wired through a lambda.
    ChannelLV->OnChange = [this](TObject* s, TListItem* i, TItemChange c) { ChannelLVChange(s, i, c); };
    ScanBM->OnClick = Method(this, &TOptionWnd::ScanBMClick);
    // Form events are hooked last, after every control they touch exists.
    OnCreate = Method(this, &TOptionWnd::FormCreate);
    OnShow = Method(this, &TOptionWnd::FormShow);
    OnDestroy = Method(this, &TOptionWnd::FormDestroy);
}

// ---- frame ------------------------------------------------------------------------
void TOptionWnd::FormCreate(TObject*) {
    // Set up here rather than in the constructor, so it sees the fully built form.
    langClient = std::make_unique<foundation::MultiLangAutoForm>(this, "OptionWnd");
    OptPG->SetActivePageIndex(0);
    SetCaption("Options");
    // Add is enabled only if the task manager window exists right now. FormShow checks again each
    // time the dialog appears.
    AddTaskBM->SetEnabled(kx::win::FindWindowA(nullptr, TASKMGR_TITLE) != 0);
    RunMgrBM->SetEnabled(true);
    int h, m, s, ms;
    // The start time defaults to the current clock time, and the duration to 0:05:00, because the
    // hour and second up-downs stay at 0.
    DecodeTime(Services().now(), h, m, s, ms);
    SHourUD->SetPosition(h);
    SMinUD->SetPosition(m);
    SSecUD->SetPosition(s);
    MinUD->SetPosition(5);
}

void TOptionWnd::FormShow(TObject*) {
    AddTaskBM->SetEnabled(kx::win::FindWindowA(nullptr, TASKMGR_TITLE) != 0);
    // Device links are re-evaluated on each showing, since the devices may have changed while the
    // dialog was hidden.
    UpdatePageLinks();
}

void TOptionWnd::UpdatePageLinks() {
    TLabel* links[5] = {Label19, Label20, Label23, Label24, Label25};
    // With no core, every link is disabled.
    for (TLabel* l : links) l->SetEnabled(core && core->HasPropertyPage(PropertyPageIndex(l->Tag())));
}

void TOptionWnd::FormDestroy(TObject*) {
    QxRelease(encoderSettings);
    encoderSettings = nullptr;
    ownJob.reset();
    langClient.reset();
    countryCodes.clear();
}

// Records the encode format stored when the dialog is shown. EncFmtRBClick writes the format at
// once, so Cancel needs this value to restore it; -1 means it could not be read, and Cancel then
// leaves the format alone.
void TOptionWnd::ResetForShow() {
    ApplyBM->SetEnabled(false);
    deviceChanged = false;
    int32_t format = 0;
    shownFormat = optSettings && optSettings->GetLong(kOptEncodeFormat, &format) ? format : -1;
}

std::string TOptionWnd::ChannelFilePath() const { return HostFolder() + "/channels.ini"; }

// With owned, the box is parented to this dialog; without it, it has no owner window. Both are
// task-modal.
void TOptionWnd::Box(const QXMULTILANG& text, UINT icon, bool owned) {
    MessageBox(owned ? Handle() : 0, text.GetText(), Caption(), kx::win::MB_TASKMODAL | icon);
}

// Devices are reopened only if a device choice changed since the last apply. The main window is
// then told to place its preview, and sent its update message only when both the owner window and
// a nonzero message exist.
void TOptionWnd::AfterChanges() {
    if (deviceChanged && !core->ReopenDevices()) Box(OPT_DEVICE_START, kx::win::MB_ICONWARNING);
    HWND owner = core->GetOwnerWindow();
    kx::win::SendMessageA(owner, MSG_PLACEPREVIEW, 0, 0);
    UINT update = core->GetUpdateUIMessage();
    if (owner && update) kx::win::SendMessageA(owner, update, 0, 0);
}

void TOptionWnd::OkBMClick(TObject*) {
    // Saving and reloading happen only when there are unapplied changes. Reloading right after
    // saving makes the controls show what the store actually holds.
    if (ApplyBM->Enabled() && core) {
        if (!SaveOptions()) Box(OPT_SAVE, kx::win::MB_ICONWARNING);
        if (!LoadOptions()) Box(OPT_LOAD, kx::win::MB_ICONWARNING);
        AfterChanges();
    }
    Close();
}

void TOptionWnd::CancelBMClick(TObject*) {
    // Live edits have already reached the core, so Cancel reloads the stored settings into the
    // controls and then saves them again. That pushes the stored values back to the core before
    // the main window refreshes.
    if (ApplyBM->Enabled() && core) {
        // The format is stored at the click: put back the one of this showing.
        if (optSettings && shownFormat >= 0) optSettings->SetInt(kOptEncodeFormat, shownFormat);
        if (!LoadOptions()) Box(OPT_LOAD, kx::win::MB_ICONWARNING);
        if (!SaveOptions()) Box(OPT_SAVE, kx::win::MB_ICONWARNING);
        AfterChanges();
    }
    Close();
}

void TOptionWnd::ApplyBMClick(TObject*) {
    if (!core) return;
    if (!SaveOptions()) Box(OPT_SAVE, kx::win::MB_ICONWARNING);
    if (!LoadOptions()) Box(OPT_LOAD, kx::win::MB_ICONWARNING);
    AfterChanges();
    ApplyBM->SetEnabled(false);
    deviceChanged = false;
    // From now on Cancel returns to the format just applied; with no selection that is format 0.
    shownFormat = EncFmtRB->ItemIndex() >= 0 ? EncFmtRB->ItemIndex() : 0;
}

void TOptionWnd::HelpBMClick(TObject*) {
    const std::string topic = HostFolder() + "/help/Kestro.chm::/options.htm";
    // The help topic path is the host folder's help file plus its options page. If no help service
    // exists, nothing happens and no message appears.
    if (Services().showHelp && !Services().showHelp(topic))
        MessageBox(Handle(), std::string(OPT_OPEN_FAILED.GetText()) + "\n" + topic, Caption(),
                   kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
}

// ---- load, save, job ---------------------------------------------------------------
bool TOptionWnd::LoadOptions() {
    // A missing core is an exception, while a missing option store just returns false. Any value
    // that cannot be read raises EOptRegistryRead, so the caller never gets half-loaded defaults
    // silently.
    if (!core) throw EComponentLost();
    if (!optSettings) return false;
    int32_t count = 0, index = 0;
    VideoDeviceEntry* video = nullptr;
    // A failed device query is treated as no devices, which empties and disables the list and
    // hides the TV tab.
    if (!core->GetVideoDevices(&count, &video)) count = 0;
    if (count > 0) {
        if (!optSettings->GetLong(kOptVideoDevice, &index)) throw EOptRegistryRead();
        FillVideoDevices(video, count, index);
    } else {
        VNameCB->Clear();
        VNameCB->SetEnabled(false);
        TVTAB->SetTabVisible(false);
    }
    AudioDeviceEntry* audio = nullptr;
    count = 0;
    if (!core->GetAudioDevices(&count, &audio)) count = 0;
    if (count > 0) {
        if (!optSettings->GetLong(kOptAudioDevice, &index)) throw EOptRegistryRead();
        FillAudioDevices(audio, count, index);
    } else {
        ANameCB->Clear();
        ANameCB->SetEnabled(false);
    }
    // index is reused for the encode format; SelectEncodeFormat ignores values outside the ten
    // formats.
    if (!optSettings->GetLong(kOptEncodeFormat, &index)) throw EOptRegistryRead();
    SelectEncodeFormat(index);
    LoadDrives();
    char buffer[KX_TEXT_FIELD] = {};
    // buffer starts zeroed; GetString fills it with the capture folder, and the snapshot folder
    // then reuses it.
    if (!optSettings->GetString(kOptCaptureDir, buffer)) throw EOptRegistryRead();
    ShowCaptureDir(buffer);
    if (!optSettings->GetString(kOptSnapshotDir, buffer)) throw EOptRegistryRead();
    ShowSnapshotDir(buffer);
    bool preview = true;
    if (!optSettings->GetBool(kOptPreview, &preview)) throw EOptRegistryRead();
    // The store keeps "preview on", while the checkbox shows the opposite ("disable preview").
    EncNoPreview->SetChecked(!preview);
    return true;
}

// countryCodes runs parallel to the country rows. With no selection or an out-of-range index, the
// first code is used: ItemIndex -1 gives countryCodes[0]. An empty list gives 0.
int32_t TOptionWnd::SelectedCountryCode() const {
    if (countryCodes.empty()) return 0;
    int i = CountriesCB->ItemIndex();
    return countryCodes[size_t(i >= 0 && size_t(i) < countryCodes.size() ? i : 0)];
}

int32_t TOptionWnd::SelectedTVStandard() const {
    int i = TVFmtCB->ItemIndex();
    if (i < 0 || i >= TVFmtCB->Items()->Count()) return 0;
    // The row's text is prefixed before lookup, so a row named X is looked up as "TV_FORMAT_X".
    // With no selection the standard is 0.
    return TVStandardFromName("TV_FORMAT_" + TVFmtCB->Items()->Strings(i));
}

bool TOptionWnd::SaveOptions() {
    if (!core) throw EComponentLost();
    // Negative selections (nothing chosen) are stored and sent as 0.
    auto index = [](int i) { return i >= 0 ? i : 0; };
    int channel = index(ChannelLV->ItemIndex());
    int videoIndex = index(VNameCB->ItemIndex()), audioIndex = index(ANameCB->ItemIndex());
    if (optSettings) {
        optSettings->SetInt(kOptTVChannel, channel);
        optSettings->SetInt(kOptVideoDevice, videoIndex);
        optSettings->SetInt(kOptAudioDevice, audioIndex);
        optSettings->SetInt(kOptEncodeFormat, index(EncFmtRB->ItemIndex()));
        optSettings->SetString(kOptCaptureDir, CapDirED->Text().c_str());
        optSettings->SetString(kOptSnapshotDir, SnapDirED->Text().c_str());
        // Only a chosen standard: with a camera, or none that fits, the tuner's stays.
        if (TVFmtCB->ItemIndex() >= 0) optSettings->SetInt(kOptTVFormat, TVFmtCB->ItemIndex());
        optSettings->SetBool(kOptPreview, !EncNoPreview->Checked());
    }
    // Besides the store, the same values go straight to the core, so it matches what was saved
    // even when no store exists.
    core->SetVideoDeviceIndex(videoIndex);
    core->SetAudioDeviceIndex(audioIndex);
    core->SetCountryCode(SelectedCountryCode());
    core->SetTVStandard(SelectedTVStandard());
    core->SetTunerInput(index(VideoInpCB->ItemIndex()), CableRB->Checked());
    core->SetChannel(channel);
    core->SetPreviewEnabled(!EncNoPreview->Checked());
    FillJob();
    // The channel file is rewritten only when the list came from that file or from a scan. Each
    // row's name goes on its own line, in row order, so line n is channel n.
    if (channelsOwned) {
        std::string text;
        for (int i = 0; i < ChannelLV->Items()->Count(); ++i) {
            TListItem* row = ChannelLV->Items()->Item(i);
            text += (row->SubItems()->Count() > 0 ? row->SubItems()->Strings(0) : std::string()) + "\n";
        }
        // Truncated and written in binary mode, so the lines keep exactly the "\n" separators
        // built above.
        std::ofstream out(ChannelFilePath(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    return true;
}

// Copies the chosen format and audio presence into ownJob, converts the capture folder into it,
// and then lets the encoder settings fill the rest of the job's parameters, split size and chapter
// length.
bool TOptionWnd::FillJob() {
    if (!ownJob) return false;
    if (!encoderSettings) throw EComponentLost();
    int format = std::max(0, EncFmtRB->ItemIndex());
    // The MPEG sub-kind is set only for MPEG formats; for other kinds it is left as it was.
    ownJob->params.encoderKind = EncoderKind(EncoderKindFromFormat(format));
    if (ownJob->params.encoderKind == EncoderKind::MPEG)
        ownJob->params.kind.mpeg.mpegKind = MpegKind(MpegKindFromFormat(format));
    // Audio is marked present whenever the audio list has any device, whether or not one is
    // selected.
    ownJob->params.hasAudio = ANameCB->Items()->Count() > 0 ? 1 : 0;
    // The job names the folder as the file system does; one that does not fit
    // whole is left empty (GetJobSettings says why), never cut.
    if (!SetFixedText(ownJob->outputDir, kx::win::Cp936ToUtf8(CapDirED->Text())))
        std::memset(ownJob->outputDir, 0, sizeof ownJob->outputDir);
    encoderSettings->GetEncoderSettings(&ownJob->params, &ownJob->spliteSize, &ownJob->chapterLength, 1);
    return true;
}

void TOptionWnd::SelectEncodeFormat(int index) {
    if (EncFmtRB->Items()->Count() > 0 && index >= 0 && index < EncFmtRB->Items()->Count())
        EncFmtRB->SetItemIndex(index);
}

void TOptionWnd::EncFmtRBClick(TObject*) {
    // The format is written to the store at the click, not at Apply; ResetForShow and
    // CancelBMClick exist to undo this.
    if (!optSettings || !ownJob) return;
    int format = std::max(0, EncFmtRB->ItemIndex());
    optSettings->SetInt(kOptEncodeFormat, format);
    ownJob->params.encoderKind = EncoderKind(EncoderKindFromFormat(format));
    if (ownJob->params.encoderKind == EncoderKind::MPEG)
        ownJob->params.kind.mpeg.mpegKind = MpegKind(MpegKindFromFormat(format));
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::EncFmtBMClick(TObject*) {
    // Refreshes ownJob first, so the encoder dialog opens with the current format and folder.
    FillJob();
    if (encoderSettings) encoderSettings->ShowModal(Handle(), Application->Title().c_str());
}

void TOptionWnd::EncNoPreviewClick(TObject*) {
    if (!core) return;
    // Preview is switched in the core at once, the opposite of the checkbox.
    core->SetPreviewEnabled(!EncNoPreview->Checked());
    ApplyBM->SetEnabled(true);
}

bool TOptionWnd::LoadDrives() {
    DiskInfoLV->Clear();
    for (const TDriveInfo& d : Services().drives()) {
        // Only removable, fixed and remote drives are listed. The two-letter names "A:" and "B:"
        // are skipped in either case.
        if (d.type != TDriveType::Removable && d.type != TDriveType::Fixed && d.type != TDriveType::Remote) continue;
        if (d.name.empty()) continue;
        char letter = char(std::toupper(static_cast<unsigned char>(d.name[0])));
        if ((letter == 'A' || letter == 'B') && d.name.size() == 2 && d.name[1] == ':') continue;
        int64_t freeMb = 0, totalMb = 0;
        // A drive whose space cannot be read is still listed, showing 0 free and 0 total.
        if (!FreeDiskSpace(d.root.c_str(), &freeMb, &totalMb)) freeMb = totalMb = 0;
        TListItem* row = DiskInfoLV->Items()->Add();
        row->SetCaption(d.name);
        row->SubItems()->Add(std::to_string(freeMb));
        row->SubItems()->Add(std::to_string(totalMb));
    }
    return true;
}

bool TOptionWnd::ShowCaptureDir(const char* text) {
    if (!text) return false;
    CapDirED->SetText(text);
    return true;
}

bool TOptionWnd::ShowSnapshotDir(const char* text) {
    if (!text) return false;
    SnapDirED->SetText(text);
    return true;
}

// Shared by both folder buttons. The picked name is kept as the edit shows it, while its length is
// checked in its UTF-8 disk form, with a trailing separator, against the room left for the file
// names Kestro builds there.
void TOptionWnd::ChooseDir(bool capture) {
    std::string folder, unfit;
    const char* title = capture ? "Save capture video directory" : "Select snapshot picture directory";
    // A name code page 936 cannot hold, or one too long for the names Kestro
    // makes in it, is said and leaves the setting as it was.
    auto refuse = [this](const std::string& text) {
        MessageBox(Handle(), text, Caption(), kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
    };
    // When the picker refuses a name, unfit holds that name and a warning shows it. A plain cancel
    // leaves unfit empty and returns quietly.
    if (!SelectDirectory(title, folder, Handle(), &unfit)) {
        if (!unfit.empty()) refuse(std::string(OPT_NAME_NOT_CP936.GetText()) + "\n" + kx::win::Cp936Shown(unfit));
        return;
    }
    if (folder.empty()) return;
    std::string shown = WithSeparator(folder);
    const std::string disk = WithSeparator(kx::win::Cp936ToUtf8(folder));
    const size_t room = capture ? kx::names::MaxCaptureFolderBytes() : kx::names::MaxSnapshotFolderBytes();
    // Example: with room = 200, a disk form of 201 bytes is refused and the setting keeps its old
    // value.
    if (disk.size() > room) {
        refuse(std::string(OPT_DIR_TOO_LONG.GetText()) + "\n" + shown + "\n" + FolderRoomText(room));
        return;
    }
    if (capture) {
        // The capture folder also goes straight into ownJob, so the encoder dialog sees it before
        // Apply.
        CapDirED->SetText(shown);
        (void)SetFixedText(ownJob->outputDir, disk);
    } else {
        SnapDirED->SetText(shown);
    }
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::CapDirBMClick(TObject*) { ChooseDir(true); }
void TOptionWnd::SnapDirBMClick(TObject*) { ChooseDir(false); }

// ---- devices and TV -----------------------------------------------------------------
bool TOptionWnd::FillVideoDevices(const VideoDeviceEntry* list, int32_t count, int32_t current) {
    if (!list) return false;
    std::vector<std::string> names;
    // Device names are read up to KX_TEXT_FIELD bytes, so a name with no terminating zero is cut
    // instead of overrunning.
    for (int32_t i = 0; i < count; ++i) names.emplace_back(list[i].name, strnlen(list[i].name, KX_TEXT_FIELD));
    Refill(VNameCB, names);
    bool tuner = false;
    // Only the current device is examined. If it is a tuner, countries, standards, inputs,
    // cable/antenna and channels are loaded for it; otherwise the TV tab is hidden.
    for (int32_t i = 0; i < count; ++i) {
        if (i != current) continue;
        if (list[i].kind != VideoDeviceKind::TVTuner) continue;
        tuner = true;
        int32_t code = 0, mask = 0;
        if (!core->GetCountryCode(&code)) code = 0;
        LoadCountries(code);
        if (!core->GetTVStandards(&mask)) mask = 0;
        LoadTVFormats(mask);
        int32_t format = 0;
        if (!optSettings->GetLong(kOptTVFormat, &format)) throw EOptRegistryRead();
        SelectTVFormat(format);
        int32_t inputs = 0, input = 0;
        bool cable = true;
        core->GetTunerInputs(&inputs, &input, &cable);
        // The reported input count is clamped to 0..kMaxTunerInputs before buffers are sized from
        // it.
        inputs = std::clamp(inputs, 0, kMaxTunerInputs);
        std::vector<std::vector<char>> buffers(size_t(inputs), std::vector<char>(KX_TEXT_FIELD, '\0'));
        std::vector<char*> names;
        for (auto& b : buffers) names.push_back(b.data());
        std::vector<std::string> texts;
        // Input names are shown only when the core fills them. Otherwise the list stays empty and
        // FillVideoInputs disables it.
        if (inputs > 0 && core->GetTunerInputNames(names.data(), uint32_t(inputs)))
            for (auto& b : buffers) texts.emplace_back(b.data(), strnlen(b.data(), KX_TEXT_FIELD));
        FillVideoInputs(texts);
        SelectVideoInput(input);
        SetCableAntenna(cable);
        LoadChannels();
        int32_t channel = 0;
        if (!optSettings->GetLong(kOptTVChannel, &channel)) throw EOptRegistryRead();
        SelectChannel(channel);
    }
    TVTAB->SetTabVisible(tuner);
    VNameCB->SetEnabled(VNameCB->Items()->Count() > 0);
    // Selection comes after Refill, so an out-of-range current index leaves the list with nothing
    // selected.
    SelectIndex(VNameCB, current);
    return true;
}

bool TOptionWnd::FillAudioDevices(const AudioDeviceEntry* list, int32_t count, int32_t current) {
    if (!list) return false;
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.emplace_back(list[i].name, strnlen(list[i].name, KX_TEXT_FIELD));
    Refill(ANameCB, names);
    ANameCB->SetEnabled(ANameCB->Items()->Count() > 0);
    SelectIndex(ANameCB, current);
    return true;
}

bool TOptionWnd::LoadCountries(int32_t code) {
    CountriesCB->Clear();
    countryCodes.clear();
    int found = -1;
    // Each id's key is opened and closed within one pass. Ids with no key, or no string Name, add
    // no row, so rows and countryCodes stay in step.
    for (int n = 1; n <= kMaxCountryId; ++n) {
        kx::win::HKEY key = 0;
        if (kx::win::RegOpenKeyExA(kx::win::HKEY_LOCAL_MACHINE, (kCountryList + std::to_string(n)).c_str(), &key) !=
            kx::win::ERROR_SUCCESS)
            continue;
        char name[KX_TEXT_FIELD] = {};
        // The size passed is one less than the zeroed buffer, so the last byte always stays a
        // terminating zero.
        DWORD size = sizeof name - 1, type = 0;
        if (kx::win::RegQueryValueExA(key, "Name", &type, reinterpret_cast<BYTE*>(name), &size) ==
                kx::win::ERROR_SUCCESS &&
            type == kx::win::REG_SZ) {
            CountriesCB->Items()->Add(name);
            uint32_t value = 0;
            DWORD vsize = sizeof value;
            // A missing or non-DWORD CountryCode is recorded as 0, keeping the row.
            if (kx::win::RegQueryValueExA(key, "CountryCode", &type, reinterpret_cast<BYTE*>(&value), &vsize) !=
                    kx::win::ERROR_SUCCESS ||
                type != kx::win::REG_DWORD)
                value = 0;
            countryCodes.push_back(int32_t(value));
            // If several rows share the code, the last one is selected.
            if (int32_t(value) == code) found = CountriesCB->Items()->Count() - 1;
        }
        kx::win::RegCloseKey(key);
    }
    // Nothing is selected when no row carries the core's code. With no rows at all, false is
    // returned and the list keeps its enabled state.
    CountriesCB->SetItemIndex(-1);
    if (CountriesCB->Items()->Count() == 0) return false;
    CountriesCB->SetEnabled(true);
    if (found >= 0) CountriesCB->SetItemIndex(found);
    return true;
}

bool TOptionWnd::LoadTVFormats(int32_t mask) {
    TVFmtCB->Clear();
    tvBits.clear();
    for (const auto& s : kTVStandards) {
        // Standards with bit 0 are always listed; any others appear only if their bit is set in
        // the tuner's mask. tvBits records each listed row's bit.
        if (s.bit != 0 && !(mask & s.bit)) continue;
        TVFmtCB->Items()->Add(s.name);
        tvBits.push_back(s.bit);
    }
    TVFmtCB->SetItemIndex(-1);
    if (TVFmtCB->Items()->Count() == 0) return false;
    TVFmtCB->SetEnabled(true);
    return true;
}

void TOptionWnd::SelectTVFormat(int index) { SelectIndex(TVFmtCB, index); }

void TOptionWnd::FillVideoInputs(const std::vector<std::string>& names) {
    Refill(VideoInpCB, names);
    VideoInpCB->SetEnabled(VideoInpCB->Items()->Count() > 0);
}

void TOptionWnd::SelectVideoInput(int index) { SelectIndex(VideoInpCB, index); }

void TOptionWnd::SetCableAntenna(bool cable) {
    // Checking in code raises the buttons' clicks; they are not the user's.
    auto cableClick = CableRB->OnClick, antennaClick = AntennaRB->OnClick;
    CableRB->OnClick = AntennaRB->OnClick = nullptr;
    CableRB->SetChecked(cable);
    AntennaRB->SetChecked(!cable);
    CableRB->OnClick = cableClick;
    AntennaRB->OnClick = antennaClick;
}

bool TOptionWnd::LoadChannels() {
    // The handler is detached while clearing, so emptying the list does not call ChannelLVChange,
    // tune the core or enable Apply.
    auto change = ChannelLV->OnChange;
    ChannelLV->OnChange = nullptr;
    ChannelLV->Clear();
    ChannelLV->OnChange = change;
    TStrings lines;
    // channelsOwned records whether the file loaded. When it did not, the list stays empty and
    // SaveOptions leaves the file untouched.
    channelsOwned = lines.LoadFromFile(ChannelFilePath());
    if (!channelsOwned) return false;
    change = ChannelLV->OnChange;
    ChannelLV->OnChange = nullptr;
    for (int i = 0; i < lines.Count(); ++i) {
        TListItem* row = ChannelLV->Items()->Add();
        // Row captions number the lines from 0, matching the channel index sent to the core.
        row->SetCaption(std::to_string(i));
        row->SubItems()->Add(lines[i]);
    }
    ChannelLV->OnChange = change;
    return true;
}

void TOptionWnd::SelectChannel(int index) {
    // Out-of-range channels are ignored. Selecting with the handler detached keeps the stored
    // channel from counting as a user change.
    if (index < 0 || index >= ChannelLV->Items()->Count()) return;
    auto change = ChannelLV->OnChange;
    ChannelLV->OnChange = nullptr;
    ChannelLV->SetItemIndex(index);
    ChannelLV->OnChange = change;
}

// A device choice takes effect at once: the devices reopen and the main
// window places its preview and refreshes.
void TOptionWnd::ReopenChangedDevices() {
    ApplyBM->SetEnabled(true);
    // The flag makes AfterChanges reopen the devices once more at OK, Cancel or Apply.
    deviceChanged = true;
    if (!core->ReopenDevices()) Box(OPT_DEVICE_START, kx::win::MB_ICONWARNING);
    HWND owner = core->GetOwnerWindow();
    kx::win::SendMessageA(owner, MSG_PLACEPREVIEW, 0, 0);
    UINT update = core->GetUpdateUIMessage();
    if (owner && update) kx::win::SendMessageA(owner, update, 0, 0);
    // The new devices' pages (the main window has placed the preview again).
    UpdatePageLinks();
}

void TOptionWnd::VNameCBChange(TObject*) {
    if (!optSettings || !core) return;
    // No selection is sent as device 0.
    core->SetVideoDeviceIndex(std::max(0, VNameCB->ItemIndex()));
    ReopenChangedDevices();
    int32_t count = 0;
    VideoDeviceEntry* list = nullptr;
    // The list is refilled with the core's index after reopening, which also decides whether the
    // TV tab shows for the new device.
    if (core->GetVideoDevices(&count, &list)) FillVideoDevices(list, count, core->GetVideoDeviceIndex());
}

void TOptionWnd::ANameCBChange(TObject*) {
    if (!optSettings || !core) return;
    core->SetAudioDeviceIndex(std::max(0, ANameCB->ItemIndex()));
    ReopenChangedDevices();
    int32_t count = 0;
    AudioDeviceEntry* list = nullptr;
    if (core->GetAudioDevices(&count, &list)) FillAudioDevices(list, count, core->GetAudioDeviceIndex());
}

void TOptionWnd::Label19Click(TObject* Sender) {
    // The label's Tag selects which property page the core shows.
    if (core) core->ShowPropertyPage(PropertyPageIndex(static_cast<TComponent*>(Sender)->Tag()));
}
void TOptionWnd::Label19MouseEnter(TObject* Sender) { static_cast<TLabel*>(Sender)->Font()->SetColor(TColor(0xFF0000)); }
void TOptionWnd::Label19MouseLeave(TObject* Sender) { static_cast<TLabel*>(Sender)->Font()->SetColor(TColor(0)); }

void TOptionWnd::CountriesCBChange(TObject*) {
    if (!core) return;
    // The country takes effect in the core at once; Apply only marks it for saving.
    core->SetCountryCode(SelectedCountryCode());
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::TVFmtCBChange(TObject*) {
    if (!core) return;
    core->SetTVStandard(SelectedTVStandard());
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::VideoInpCBChange(TObject*) {
    if (!core) return;
    // The input and the cable choice are sent together; no selection counts as input 0.
    core->SetTunerInput(std::max(0, VideoInpCB->ItemIndex()), CableRB->Checked());
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::CableRBClick(TObject*) {
    if (core) core->SetTunerInput(std::max(0, VideoInpCB->ItemIndex()), CableRB->Checked());
}

void TOptionWnd::AntennaRBClick(TObject*) {
    if (core) core->SetTunerInput(std::max(0, VideoInpCB->ItemIndex()), !AntennaRB->Checked());
}

void TOptionWnd::ChannelLVChange(TObject*, TListItem*, TItemChange) {
    if (!core) return;
    // The selected row index is the channel number; no selection sends channel 0.
    core->SetChannel(std::max(0, ChannelLV->ItemIndex()));
    ApplyBM->SetEnabled(true);
}

void TOptionWnd::ScanBMClick(TObject*) {
    if (!core) return;
    // Scanning is enabled only around the blocking ScanChannels call, with an hourglass cursor
    // shown meanwhile.
    core->SetScanEnabled(true);
    Screen->SetCursor(crHourGlass);
    int32_t n = core->ScanChannels(0, 0);
    // A scan that finds n > 0 channels replaces the list with rows 0..n-1 named "CN_0" and onward,
    // and marks the list to be saved to the channel file. Finding none leaves the old list and
    // shows a warning.
    if (n > 0) {
        auto change = ChannelLV->OnChange;
        ChannelLV->OnChange = nullptr;
        ChannelLV->Clear();
        for (int32_t i = 0; i < n; ++i) {
            TListItem* row = ChannelLV->Items()->Add();
            row->SetCaption(std::to_string(i));
            row->SubItems()->Add("CN_" + std::to_string(i));
        }
        ChannelLV->OnChange = change;
        channelsOwned = true;
    } else {
        Box(OPT_NO_CHANNEL, kx::win::MB_ICONWARNING);
    }
    Screen->SetCursor(crDefault);
    core->SetScanEnabled(false);
}

// ---- timed tasks ------------------------------------------------------------------
TUpDown* TOptionWnd::UpDownOf(TObject* edit) const {
    // Edits and up-downs are paired by position in these two arrays; an unknown control gives
    // nullptr.
    TEdit* eds[6] = {SHourED, SMinED, SSecED, HourED, MinED, SecED};
    TUpDown* uds[6] = {SHourUD, SMinUD, SSecUD, HourUD, MinUD, SecUD};
    for (int i = 0; i < 6; ++i)
        if (eds[i] == edit) return uds[i];
    return nullptr;
}

void TOptionWnd::VCustomWEDKeyPress(TObject*, char& Key) {
    // Only digits and backspace (8) get through; setting Key to 0 swallows any other key.
    if ((Key < '0' || Key > '9') && Key != 8) Key = 0;
}

void TOptionWnd::TimeEDChange(TObject* Sender) { static_cast<TEdit*>(Sender)->SetTag(1); }
void TOptionWnd::TimeEDEnter(TObject*) {}

void TOptionWnd::TimeEDExit(TObject* Sender) {
    auto* ed = static_cast<TEdit*>(Sender);
    TUpDown* ud = UpDownOf(Sender);
    // Only an edit the user changed (Tag 1) and that has an up-down is corrected.
    if (!ud || ed->Tag() != 1) return;
    int64_t v = TextToInt(ed->Text());
    // Typed values are clamped to the up-down's range: "75" in a minute field becomes 59, and
    // "100" in an hour field becomes 23.
    if (v > ud->Max()) v = ud->Max();
    else if (v < ud->Min()) v = ud->Min();
    else if (ud->Increment() > 1 && v % ud->Increment() != 0) v -= v % ud->Increment();
    ed->SetText(std::to_string(v));
}

// Fills ownJob and then copies its encoder kind into the task. The MPEG kind is set only for MPEG;
// otherwise it is kTaskNoMpegKind.
TaskRecord TOptionWnd::BuildTask() {
    FillJob();
    TaskRecord t{};
    t.encoderKind = int32_t(ownJob->params.encoderKind);
    t.mpegKind = ownJob->params.encoderKind == EncoderKind::MPEG ? int32_t(ownJob->params.kind.mpeg.mpegKind)
                                                                 : kTaskNoMpegKind;
    // Example: 1 hour, 5 minutes and 0 seconds gives 3600 + 300 = 3900 seconds.
    t.duration = double(TextToInt(HourED->Text())) * 3600 + double(TextToInt(MinED->Text())) * 60 +
                 double(TextToInt(SecED->Text()));
    // The folder is cut to KX_TEXT_FIELD - 1 bytes, leaving room for the terminating zero.
    CutFixedText(t.outputDir, CutCp936(CapDirED->Text(), KX_TEXT_FIELD - 1));
    TDateTime now = Services().now();
    int h, m, s, ms;
    DecodeTime(now, h, m, s, ms);
    int hour = TextToInt(SHourED->Text()), minute = TextToInt(SMinED->Text()), second = TextToInt(SSecED->Text());
    // The start time is today's whole day number plus the start fields as a fraction of 86400 s,
    // plus the current time's milliseconds. For example, 20:30:00 with ms 250 adds 73800.25 /
    // 86400 ≈ 0.8542. A start earlier than now still lands on today.
    t.startTime = double(int64_t(now)) + (hour * 3600.0 + minute * 60.0 + second + ms / 1000.0) / 86400.0;
    return t;
}

bool TOptionWnd::StartAgent() {
    std::string agent = HostFolder() + "/KestroAgent";
    // Started by its argument vector, never through a shell.
    if (access(agent.c_str(), X_OK) != 0 ||
        kx::win::ShellExecuteA(0, "open", agent.c_str(), "-mgr", HostFolder().c_str(), 1) <= 32) {
        Box(OPT_TASKMGR_START, kx::win::MB_ICONWARNING);
        return false;
    }
    return true;
}

void TOptionWnd::AddTaskBMClick(TObject*) {
    HWND target = kx::win::FindWindowA(nullptr, TASKMGR_TITLE);
    TaskRecord task = BuildTask();
    // A 0-s task would record until someone stops it: the task manager refuses it.
    if (!(task.duration >= 1 && task.duration <= 86400)) {
        Box(OPT_TASK_LENGTH, kx::win::MB_ICONWARNING);
        return;
    }
    // The task manager answers 1 only once the task is in its file.
    auto send = [&](HWND to) {
        // The whole task record is sent by value in the copy-data block, with 0 as its data tag.
        kx::win::COPYDATASTRUCT cds{0, DWORD(sizeof task), &task};
        if (kx::win::SendMessageA(to, kx::win::WM_COPYDATA, 0, LPARAM(&cds)) != 1)
            Box(OPT_TASK_NOT_STORED, kx::win::MB_ICONWARNING);
    };
    if (target) {
        send(target);
        return;
    }
    // With no task manager running, the user is asked first; any answer but Yes drops the task
    // without starting anything.
    if (MessageBox(Handle(), OPT_ASK_START_TASKMGR.GetText(), Caption(),
                   kx::win::MB_TASKMODAL | kx::win::MB_ICONQUESTION | kx::win::MB_YESNO) != kx::win::IDYES)
        return;
    if (!StartAgent()) return;
    // The agent needs a moment to open its window; a task is never dropped
    // without a word.
    for (int i = 0; i < kAgentWaitSteps && !target; ++i) {
        // Polls up to kAgentWaitSteps times, sleeping kAgentWaitStep ms between tries: about 10 s
        // at most.
        target = kx::win::FindWindowA(nullptr, TASKMGR_TITLE);
        if (!target) vcl::Sleep(kAgentWaitStep);
    }
    if (!target) {
        Box(OPT_TASKMGR_START, kx::win::MB_ICONWARNING);
        return;
    }
    // Once the manager is found, Add stays enabled for later tasks.
    AddTaskBM->SetEnabled(true);
    send(target);
}

void TOptionWnd::RunMgrBMClick(TObject*) {
    // A running manager is only asked to show itself.
    if (HWND target = kx::win::FindWindowA(nullptr, TASKMGR_TITLE)) {
        kx::win::SendMessageA(target, MSG_SHOWTASKMGR, 0, 0);
        return;
    }
    // Otherwise the agent is started, and Add is enabled without waiting for the manager's window
    // to appear.
    if (StartAgent()) AddTaskBM->SetEnabled(true);
}

}  // namespace kx::app
