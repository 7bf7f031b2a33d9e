/*
 * Runs the main capture window: it binds the skinned controls, shows the current device's kind,
 * and drives recording, snapshots, TV channels, DV transport and volume. UpdateUI rebuilds the
 * window from the core's device list and the stored settings; FormCreate calls it once, and
 * WndProc calls it again on the core's update message. A recording runs from StartJob through
 * StopBMClick with one CaptureJob held in currentJob, and the flags startingJob and stoppingJob
 * keep a nested stop from freeing that job twice. Tasks sent by another process through
 * WM_COPYDATA and stop notices from the engine reach the same start and stop paths. The close
 * handlers run CloseSteps and ReleaseForm, and each step clears what it freed so that running them
 * again does nothing.
 */
#include "app/Fm_main.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

#include "app/appstate.h"
#include "app/engine_notices.h"
#include "app/fm_about.h"
#include "app/fm_cent.h"
#include "app/fm_splash.h"
#include "app/xeyedef.h"
#include "app/xeyeins.h"
#include "foundation/SeSkin.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "foundation/core_instance.h"
#include "foundation/mainwnd_controls.h"
#include "foundation/multilang_form.h"
#include "kestro/I_DISCBURNENGINE.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "vcl/services.h"
#include "vcl/sysutils.h"

namespace kx::app {

namespace win = kx::win;
using kx::foundation::TwqSkinButton;
using kx::foundation::TwqSkinNumber;

// One scrolling position for the whole package.
static int32_t marqueePosition = 0;

// Splits a code page 936 text into whole characters. A lead byte from 0x81 to 0xFE takes the next
// byte with it, and a lead byte that ends the text stays a one-byte piece. For example, "A"
// followed by one two-byte character gives two pieces.
std::vector<std::string> Cp936Characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t n = (lead >= 0x81 && lead <= 0xFE && i + 1 < text.size()) ? 2 : 1;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// Rotates the characters for the marquee. It takes the characters from position-1 to the end, then
// two spaces, then the characters before them. For "abcd": position 2 gives "bcd  a", and position
// 0 or 1 gives "abcd  ".
std::string MarqueeText(const std::vector<std::string>& characters, int position) {
    std::string text;
    const int count = static_cast<int>(characters.size());
    for (int i = position - 1; i < count; ++i)
        if (i >= 0) text += characters[i];
    text += "  ";
    for (int i = 0; i < position - 1 && i < count; ++i) text += characters[i];
    return text;
}

namespace {

// Returns true only for an existing regular file. A folder or a failed stat gives false.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns true only for an existing folder.
bool folderExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "2004-7-5-9-3-8": the recording's title and the snapshot's name.
std::string TimeStampText() {
    // The fields are not zero-padded, so the same text can come from different times.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    const vcl::TDateTime now = vcl::Now();
    vcl::DecodeDate(now, y, mo, d);
    vcl::DecodeTime(now, h, mi, s, ms);
    return std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d) + "-" + std::to_string(h) + "-" +
           std::to_string(mi) + "-" + std::to_string(s);
}

// A menu shows '&' as the mark of a hot key; a channel's name keeps its own.
std::string MenuLiteral(const std::string& text) {
    // Each '&' is doubled, so "A&B" becomes "A&&B" and the menu shows the '&' itself.
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '&') out += '&';
    }
    return out;
}

// Throws when no component has this name or when it is not a T. Callers therefore never keep a
// null control.
template <class T>
T* Named(vcl::TComponent* form, const char* name) {
    auto* c = dynamic_cast<T*>(form->FindComponent(name));
    if (!c) throw vcl::Exception(std::string("control missing: ") + name);
    return c;
}

// Disabled window, hourglass and the snapshot button off while a command runs;
// put back however the command ends.
class BusyState {
public:
    // The cursor is always set to the hourglass, but the window is disabled only when
    // disableWindow is set. The destructor undoes both, so an exception from the command still
    // restores them.
    BusyState(TMainWnd* w, bool disableWindow) : w_(w), window_(disableWindow) {
        if (window_) w_->SetEnabled(false);
        vcl::Screen->SetCursor(vcl::crHourGlass);
    }
    // Sets the default cursor, not the cursor that was showing before.
    ~BusyState() {
        vcl::Screen->SetCursor(vcl::crDefault);
        if (window_) w_->SetEnabled(true);
    }
    BusyState(const BusyState&) = delete;
    BusyState& operator=(const BusyState&) = delete;

private:
    TMainWnd* w_;
    bool window_;
};

// A WM_COPYDATA payload is taken only when it has exactly this many bytes.
constexpr size_t kTaskSize = sizeof(TaskRecord);
// A timed task records 1 s to a day (the task manager holds the same limits).
constexpr double kMinTaskSeconds = 1;
constexpr double kMaxTaskSeconds = 86400;
// The video window toggles full screen on a double click.
constexpr UINT kWmLButtonDblClk = 0x0203;

}  // namespace

// Builds the borderless, centred 500x300 form and binds its skinned controls and menu. It creates
// three timers: MsgTM moves the marquee every 250 ms, CapStatusTM counts recording seconds, and
// DTimeTM polls the DV time. Only MsgTM starts enabled, and only after all three handlers are set.
TMainWnd::TMainWnd(vcl::TComponent* owner) : vcl::TForm(owner) {
    SetName("MainWnd");
    SetBorderStyle(vcl::bsNone);
    SetPosition(vcl::poScreenCenter);
    SetShowHint(true);
    SetClientWidth(500);
    SetClientHeight(300);

    kx::foundation::BuildMainWindowControls(this);
    BindControls();
    BuildMenu();

    MsgTM = new vcl::TTimer(this);
    MsgTM->SetName("MsgTM");
    MsgTM->SetInterval(250);
    MsgTM->OnTimer = vcl::Method(this, &TMainWnd::MsgTMTimer);
    CapStatusTM = new vcl::TTimer(this);
    CapStatusTM->SetName("CapStatusTM");
    CapStatusTM->SetEnabled(false);
    CapStatusTM->SetInterval(1000);
    CapStatusTM->OnTimer = vcl::Method(this, &TMainWnd::CapStatusTMTimer);
    DTimeTM = new vcl::TTimer(this);
    DTimeTM->SetName("DTimeTM");
    DTimeTM->SetEnabled(false);
    DTimeTM->SetInterval(1000);
    DTimeTM->OnTimer = vcl::Method(this, &TMainWnd::DTimeTMTimer);
    MsgTM->SetEnabled(true);

    OnCreate = vcl::Method(this, &TMainWnd::FormCreate);
    OnCloseQuery = vcl::Method(this, &TMainWnd::FormCloseQuery);
    OnClose = vcl::Method(this, &TMainWnd::FormClose);
    OnDestroy = vcl::Method(this, &TMainWnd::FormDestroy);
}

// Each Named call throws when a control is missing, so the form fails to build rather than keeping
// null pointers.
void TMainWnd::BindControls() {
    MainSkinForm = Named<kx::foundation::TwqSkinForm>(this, "MainSkinForm");
    MainSkinForm->SetTransparentColor(vcl::clFuchsia);
    auto b = [&](const char* n) { return Named<TwqSkinButton>(this, n); };
    auto d = [&](const char* n) { return Named<TwqSkinNumber>(this, n); };
    WebBM = b("WebBM"), HelpBM = b("HelpBM"), MinBM = b("MinBM"), CloseBM = b("CloseBM");
    MsgLB = Named<vcl::TLabel>(this, "MsgLB");
    MsgLB->Font()->SetName("MS Sans Serif");
    MsgLB->Font()->SetSize(8);
    TypeIMG = Named<vcl::TImage>(this, "TypeIMG");
    StartBM = b("StartBM"), StopBM = b("StopBM"), SnapshotBM = b("SnapshotBM");
    OpenDirBM = b("OpenDirBM"), BurnBM = b("BurnBM"), OptionBM = b("OptionBM");
    HourNum1 = d("HourNum1"), HourNum2 = d("HourNum2"), ListChara1 = d("ListChara1");
    MinNum1 = d("MinNum1"), MinNum2 = d("MinNum2"), ListChara2 = d("ListChara2");
    SecNum1 = d("SecNum1"), SecNum2 = d("SecNum2");
    // Each digit button's tag is its own digit. CDigitClick reads the tag back and ignores any
    // value outside 0..9.
    TwqSkinButton** digits[] = {&C0BM, &C1BM, &C2BM, &C3BM, &C4BM, &C5BM, &C6BM, &C7BM, &C8BM, &C9BM};
    for (int i = 0; i < 10; ++i) {
        *digits[i] = b(kx::foundation::kMainKeypad[i]);
        (*digits[i])->SetTag(i);
        (*digits[i])->OnClick = vcl::Method(this, &TMainWnd::CDigitClick);
    }
    CSBM = b("CSBM"), CSetBM = b("CSetBM"), CPreBM = b("CPreBM"), CNextBM = b("CNextBM");
    DPlayBM = b("DPlayBM"), DForwardBM = b("DForwardBM"), DBackwardBM = b("DBackwardBM");
    DHour1Num = d("DHour1Num"), DHour2Num = d("DHour2Num"), DListChara1 = d("DListChara1");
    DMin1Num = d("DMin1Num"), DMin2Num = d("DMin2Num"), DListChara2 = d("DListChara2");
    DSec1Num = d("DSec1Num"), DSec2Num = d("DSec2Num");
    VolNum = d("VolNum");

    WebBM->OnClick = vcl::Method(this, &TMainWnd::WebBMClick);
    HelpBM->OnClick = vcl::Method(this, &TMainWnd::HelpBMClick);
    MinBM->OnClick = vcl::Method(this, &TMainWnd::MinBMClick);
    CloseBM->OnClick = vcl::Method(this, &TMainWnd::CloseBMClick);
    MsgLB->OnMouseDown = vcl::Method(this, &TMainWnd::MsgLBMouseDown);
    // The label and the image share MsgLBMouseDown, so the window can be dragged from either one.
    TypeIMG->OnMouseDown = vcl::Method(this, &TMainWnd::MsgLBMouseDown);
    StartBM->OnClick = vcl::Method(this, &TMainWnd::StartBMClick);
    StopBM->OnClick = vcl::Method(this, &TMainWnd::StopBMClick);
    SnapshotBM->OnClick = vcl::Method(this, &TMainWnd::SnapshotBMClick);
    OpenDirBM->OnClick = vcl::Method(this, &TMainWnd::OpenDirBMClick);
    BurnBM->OnClick = vcl::Method(this, &TMainWnd::BurnBMClick);
    OptionBM->OnClick = vcl::Method(this, &TMainWnd::OptionBMClick);
    CSetBM->OnClick = vcl::Method(this, &TMainWnd::CSetBMClick);
    CSBM->OnClick = vcl::Method(this, &TMainWnd::CSBMClick);
    CPreBM->OnClick = vcl::Method(this, &TMainWnd::CPreBMClick);
    CNextBM->OnClick = vcl::Method(this, &TMainWnd::CNextBMClick);
    DPlayBM->OnClick = vcl::Method(this, &TMainWnd::DPlayBMClick);
    DForwardBM->OnClick = vcl::Method(this, &TMainWnd::DForwardBMClick);
    DBackwardBM->OnClick = vcl::Method(this, &TMainWnd::DBackwardBMClick);
    VolNum->OnMouseDown = vcl::Method(this, &TMainWnd::VolNumMouseDown);
}

void TMainWnd::BuildMenu() {
    PopupMenu1 = new vcl::TPopupMenu(this);
    PopupMenu1->SetName("PopupMenu1");
    // Makes one named item under parent. A null handler leaves OnClick unset; the items captioned
    // "-" and the channel list's parent use this.
    auto item = [&](vcl::TMenuItem* parent, const char* name, const char* caption,
                    void (TMainWnd::*handler)(vcl::TObject*)) {
        auto* m = new vcl::TMenuItem(this);
        m->SetName(name);
        m->SetCaption(caption);
        if (handler) m->OnClick = vcl::Method(this, handler);
        parent->Add(m);
        return m;
    };
    vcl::TMenuItem* root = PopupMenu1->Items();
    About1 = item(root, "About1", "About", &TMainWnd::About1Click);
    Systemsetting1 = item(root, "Systemsetting1", "Options", &TMainWnd::OptionBMClick);
    N1 = item(root, "N1", "-", nullptr);
    FullScreen1 = item(root, "FullScreen1", "Full Screen/Nomal Size", &TMainWnd::FullScreen1Click);
    N2 = item(root, "N2", "-", nullptr);
    Recorde1 = item(root, "Recorde1", "Record", &TMainWnd::StartBMClick);
    Stop1 = item(root, "Stop1", "Stop", &TMainWnd::StopBMClick);
    PlayMenu = item(root, "PlayMenu", "Play", &TMainWnd::DPlayBMClick);
    ForwndMenu = item(root, "ForwndMenu", "Forward", &TMainWnd::DForwardBMClick);
    RewindMenu = item(root, "RewindMenu", "Rewind", &TMainWnd::DBackwardBMClick);
    N3 = item(root, "N3", "-", nullptr);
    SnapshotMenu = item(root, "SnapshotMenu", "Snapshot", &TMainWnd::SnapshotBMClick);
    N4 = item(root, "N4", "-", nullptr);
    PreChannelMenu = item(root, "PreChannelMenu", "Previous channel", &TMainWnd::CPreBMClick);
    NextchannelMenu = item(root, "NextchannelMenu", "Next channel", &TMainWnd::CNextBMClick);
    ChannellistMenu = item(root, "ChannellistMenu", "Channel list", nullptr);
    // The channel list starts with a hidden placeholder. In TV mode UpdateUI clears the list and
    // fills it from channels.ini.
    NoNe1 = item(ChannellistMenu, "NoNe1", "None", nullptr);
    NoNe1->SetVisible(false);
    N5 = item(root, "N5", "-", nullptr);
    Visitthesite1 = item(root, "Visitthesite1", "Visit the site", &TMainWnd::WebBMClick);
    N6 = item(root, "N6", "-", nullptr);
    Exit1 = item(root, "Exit1", "Exit", &TMainWnd::CloseBMClick);
}

// Every warning is task-modal and titled with the window's caption.
void TMainWnd::Box(const std::string& text) {
    vcl::MessageBox(Handle(), text, Caption(), win::MB_TASKMODAL | win::MB_ICONWARNING);
}

// The order matters. The stop callback and the core's owner window are set first, then the devices
// and options are opened, then UpdateUI, then the preview (which needs the window's final place),
// then the idle state. The process mutex comes last.
void TMainWnd::FormCreate(vcl::TObject*) {
    langClient = new kx::foundation::MultiLangAutoForm(this, "MainWnd");
    AppNotices().SetStopProc([this](const EngineNotice& n) {
        // Delivered from the event loop: a failing stop is shown, never thrown through it.
        bool taken = false;
        vcl::SafeCall([&] { taken = TakeEngineStop(n.caption, n.text); });
        return taken;
    });
    // The core's boxes and messages belong to this window.
    if (appCore) appCore->SetOwnerWindow(Handle());
    // A failed allocation gives null here instead of throwing, and is reported as EComponentLost.
    skinEngine = new (std::nothrow) kx::foundation::CSkinEngine(this);
    if (!skinEngine) throw EComponentLost();
    marqueeText.clear();
    marqueeCharacters.clear();
    marqueeLength = 0;
    SetCaption(MAINWND_TITLE);
    // The session ending (SIGTERM, SIGINT, SIGHUP) closes the window as its
    // close box does: a recording is stopped and finished, a DVD authored.
    win::SetTerminationHandler([this](int) { win::PostMessageA(Handle(), win::WM_CLOSE, 0, 0); });
    MsgLB->SetLeft(140);
    MsgLB->SetTop(29);
    TypeIMG->SetLeft(129);
    TypeIMG->SetTop(57);

    // The splash is repainted between the long calls so that it stays drawn.
    auto repaintSplash = [] { vcl::Application->ProcessMessages(); };
    if (appCore) {
        repaintSplash();
        // A device or options failure is only shown, and start-up goes on.
        if (!appCore->OpenDevices()) Box(EYE_DEVICE_SCAN.GetText());
        repaintSplash();
        if (appOptions && !appOptions->CreateOptions(appCore)) Box(EYE_OPTIONS_START.GetText());
    }
    repaintSplash();
    // A refresh that fails is shown, but never keeps the options dialog and
    // the agent away from a window that is otherwise working.
    try {
        UpdateUI();
    } catch (...) {
        vcl::Application->HandleException(this);
        Show();
    }
    // The preview is placed over the window, so it starts once the window has
    // its skin's size and its centred place, as after a change of device.
    if (appCore) {
        repaintSplash();
        if (!appCore->StartPreview(Left(), Top(), Width(), Height())) Box(EYE_PREVIEW.GetText());
    }
    ShowIdleState();
    if (appCore) updateUIMessage = appCore->GetUpdateUIMessage();
    repaintSplash();

    // An existing "CORE_INITED" mutex is opened and wrapped. When none exists, one is created
    // under that name.
    HANDLE ready = win::OpenMutexA("CORE_INITED");
    if (ready)
        coreInstance = new kx::foundation::CCoreInstance(ready);
    else
        coreInstance = kx::foundation::CCoreInstance::Create("CORE_INITED");
}

// Scales the low 16 bits of the volume (the left channel) to 0..14. Any nonzero volume shows at
// least 1: for 0x1000, 4096*14/65535 is 0, which becomes 1. A missing getVolume service reads as
// 0.
int32_t TMainWnd::VolumeDigit() const {
    const DWORD volume = vcl::Services().getVolume ? vcl::Services().getVolume() : 0;
    const uint32_t left = volume & 0xFFFF;
    if (left == 0) return 0;
    const int32_t digit = static_cast<int32_t>(left * 14 / 65535);
    return digit == 0 ? 1 : digit;
}

// Hides the window, then refreshes it from the selected device. The caption shows "no device"
// unless the core's index falls inside its list. On success the window is shown again and the
// result is always true; any failure throws.
bool TMainWnd::UpdateUI() {
    if (!appCore) throw EComponentLost();
    // Shown again only when the refresh has finished; a failure leaves it to
    // the caller (FormCreate shows it anyway).
    Hide();
    MsgLB->SetCaption(EYE_NO_DEVICE.GetText());

    int32_t count = 0;
    VideoDeviceEntry* list = nullptr;
    int kind = 0;
    const bool listed = appCore->GetVideoDevices(&count, &list);
    const int32_t index = appCore->GetVideoDeviceIndex();
    if (listed && list && count > 0 && index >= 0 && index < count) {
        kind = static_cast<int>(list[index].kind);
        // The device name field may fill its whole array without a terminator, so its length is
        // bounded by strnlen.
        MsgLB->SetCaption(std::string(list[index].name, strnlen(list[index].name, sizeof list[index].name)));
    }

    char skinName[KX_TEXT_FIELD] = {};
    // The last byte is forced to a terminator, so a full field still ends the string.
    if (!appSettings || !appSettings->GetString(kSettingSkin, skinName)) throw EEyeError(EYE_REGISTRY_READ.GetText());
    skinName[KX_TEXT_FIELD - 1] = '\0';
    const std::string skinFolder = ProgramFolder() + "Skins/" + skinName + "/";
    try {
        if (!skinEngine->LoadSkin(skinFolder)) throw EEyeError(EYE_SKIN_LOAD.GetText());
    } catch (const EEyeError&) {
        throw;
    } catch (const std::exception& e) {
        throw EEyeError(std::string(EYE_SKIN_LOAD.GetText()) + "\n" + e.what());
    }

    MainSkinForm->Glyph()->LoadFromFile(skinFolder + kx::foundation::MainBackgroundFor(kind));
    kx::foundation::ShowMainControlsForKind(this, kind);
    // Only a DV camcorder enables the transport items, and only a TV tuner enables the channel
    // items. Snapshot stays off until a recording starts.
    const bool dv = kind == static_cast<int>(VideoDeviceKind::DVCamcorder);
    const bool tv = kind == static_cast<int>(VideoDeviceKind::TVTuner);
    PlayMenu->SetEnabled(dv);
    ForwndMenu->SetEnabled(dv);
    RewindMenu->SetEnabled(dv);
    PreChannelMenu->SetEnabled(tv);
    NextchannelMenu->SetEnabled(tv);
    ChannellistMenu->SetEnabled(tv);
    SnapshotMenu->SetEnabled(false);

    // The marquee starts from the device name. Its length counts characters, not bytes.
    marqueeText = MsgLB->Caption();
    marqueeCharacters = Cp936Characters(marqueeText);
    marqueeLength = static_cast<int32_t>(marqueeCharacters.size());

    int32_t format = 0;
    if (!appSettings->GetInt(kSettingEncodeFormat, &format)) throw EEyeError(EYE_REGISTRY_READ.GetText());
    // Indexes 0..9 of the encode format choose an icon. An index outside that range, or an icon
    // file missing from the skin, leaves the image empty.
    static const char* const kIcons[] = {"avi.bmp",  "wmv.bmp", "rm.bmp",   "mpeg.bmp", "mpeg.bmp",
                                         "mpeg.bmp", "vcd.bmp", "svcd.bmp", "dvd.bmp",  "dvd.bmp"};
    const char* icon = format >= 0 && format < 10 ? kIcons[format] : nullptr;
    if (icon && fileExists(skinFolder + icon))
        TypeIMG->Picture()->LoadFromFile(skinFolder + icon);
    else
        TypeIMG->Picture()->Clear();

    VolNum->SetValue(VolumeDigit());

    if (tv) {
        std::vector<std::string> lines;
        std::ifstream in(ProgramFolder() + "channels.ini", std::ios::binary);
        // A trailing '\r' is removed, so channels.ini with CRLF line ends gives clean names.
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        // The core's channel replaces the stored one only when it can be read.
        int32_t current = channel;
        if (appCore->GetChannel(&current)) channel = current;
        ChannellistMenu->Clear();
        for (size_t i = 0; i < lines.size(); ++i) {
            auto* m = new vcl::TMenuItem(ChannellistMenu);
            m->SetAutoCheck(true);
            m->SetRadioItem(true);
            m->SetCaption(MenuLiteral(lines[i]));
            // The tag is the line's index, and ChannelMenuClick sends that index to the core.
            m->SetTag(static_cast<intptr_t>(i));
            m->OnClick = vcl::Method(this, &TMainWnd::ChannelMenuClick);
            ChannellistMenu->Add(m);
            if (static_cast<int32_t>(i) == channel) m->SetChecked(true);
        }
        NoNe1 = nullptr;  // cleared with the list
    }
    Show();
    return true;
}

// Checks an incoming task record and starts it. It returns 1 only when a recording started. It
// returns 0 for a wrong sender handle, a wrong size, an encoder kind outside 1..4, an MPEG kind
// outside 0..6, a duration outside 1..86400 seconds, a disabled window or a running job.
LRESULT TMainWnd::TakeTask(const vcl::TMessage& m) {
    // Everything about the sender's bytes is checked before any of it is used.
    if (m.WParam != static_cast<WPARAM>(Handle())) return 0;
    const auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
    if (!cds || !cds->lpData || cds->cbData != kTaskSize) return 0;
    TaskRecord task;
    // The bytes are copied into a local record before they are read, so the sender's buffer is
    // never read as a struct in place.
    std::memcpy(&task, cds->lpData, kTaskSize);
    if (task.encoderKind < 1 || task.encoderKind > 4) return 0;
    if (task.encoderKind == static_cast<int32_t>(EncoderKind::MPEG) && (task.mpegKind < 0 || task.mpegKind > 6))
        return 0;
    // A task is timed: 0 (or -0.0) would record until someone stops it, and a
    // length beyond a day is no task of the options dialog's.
    if (!(task.duration >= kMinTaskSeconds && task.duration <= kMaxTaskSeconds)) return 0;

    // A modal dialog or a running command owns the window now.
    if (!Enabled()) return 0;
    if (currentJob) {
        TaskBoxLater();
        return 0;
    }
    BusyState busy(this, true);
    // The options dialog is set to the task's preset before StartJob reads the job settings from
    // it.
    if (appOptions) appOptions->SelectPresetAndOk(task.encoderKind, task.mpegKind);
    const bool started = StartJob(task.taskNumber, task.duration);
    if (!started) TaskBoxLater();
    return started ? 1 : 0;
}

// The agent waits for the answer and, on 0, offers the task again: the box
// comes after the answer, one at a time, so a box nobody closes neither holds
// the agent nor piles up.
void TMainWnd::TaskBoxLater() {
    // Only one box can be pending at a time. Later refusals while it is shown add nothing.
    if (taskBoxShown) return;
    taskBoxShown = true;
    QPointer<QObject> self(this);
    // The box runs on a zero-delay timer, so the WM_COPYDATA answer goes back first. The flag is
    // cleared only if the window still exists after the box has closed.
    QTimer::singleShot(0, this, [this, self] {
        vcl::SafeCall([this] { Box(EYE_RECORD.GetText()); });
        if (self) taskBoxShown = false;
    });
}

void TMainWnd::WndProc(vcl::TMessage& message) {
    if (message.Msg == MSG_SECONDINSTANCE) {
        // Another start of the program: this one comes forward instead.
        vcl::Application->Restore();
        vcl::SetForegroundWindow(Handle());
    }
    // Zero means the core gave no update message, so message 0 never triggers a refresh.
    if (updateUIMessage != 0 && message.Msg == updateUIMessage) {
        try {
            UpdateUI();
        } catch (...) {
            // The window must not stay hidden behind a refresh that failed.
            Show();
            vcl::Application->HandleException(this);
        }
    }
    if (message.Msg == win::WM_COPYDATA) {
        // The agent marks its task done only on 1.
        message.Result = 0;
        try {
            message.Result = TakeTask(message);
        } catch (...) {
            vcl::Application->HandleException(this);
        }
        return;
    }
    // The preview is placed again only once an update message has been obtained, which FormCreate
    // does after its own preview start.
    if (updateUIMessage != 0 && message.Msg == MSG_PLACEPREVIEW && appCore &&
        !appCore->StartPreview(Left(), Top(), Width(), Height()))
        Box(EYE_PREVIEW.GetText());
    if (message.Msg == win::WM_CONTEXTMENU) {
        // Screen coordinates are signed (a monitor left of the first); -1 is
        // the menu key, which has no mouse position.
        if (static_cast<uint32_t>(message.LParam) == 0xFFFFFFFFu)
            PopupMenu1->Popup(Left() + Width() / 2, Top() + Height() / 2);
        else
            PopupMenu1->Popup(int16_t(message.LParam & 0xFFFF), int16_t((message.LParam >> 16) & 0xFFFF));
        return;
    }
    // The check flips each time the video window reports a size change, so it follows the toggle
    // sent by FullScreen1Click.
    if (message.Msg == MSG_VIDEOWNDSIZED) FullScreen1->SetChecked(!FullScreen1->Checked());
    if (message.Msg == MSG_TASKMGREXIT && appOptions) appOptions->DisableAddTask();
    vcl::TForm::WndProc(message);
}

// The position cycles from 1 to marqueeLength-1 and then starts again at 1. With four characters
// it goes 1, 2, 3, 1 and so on. An empty marquee does nothing.
void TMainWnd::MsgTMTimer(vcl::TObject*) {
    if (marqueeLength == 0) return;
    marqueePosition += 1;
    if (marqueePosition >= marqueeLength) marqueePosition = 1;
    const std::string text = MarqueeText(marqueeCharacters, marqueePosition);
    MsgLB->SetCaption(text);
    // The task bar's text, not the application's title: boxes take that.
    vcl::Application->SetTaskbarText(text);
}

void TMainWnd::MsgLBMouseDown(vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int) {
    // A press on the caption area is simulated, so the system drags the borderless window.
    Perform(vcl::WM_NCLBUTTONDOWN, vcl::HTCAPTION, 0);
}

void TMainWnd::MinBMClick(vcl::TObject*) { vcl::Application->Minimize(); }

// Goes through WM_CLOSE, so the close query and the close handlers run as for any other close.
void TMainWnd::CloseBMClick(vcl::TObject*) { win::SendMessageA(Handle(), win::WM_CLOSE, 0, 0); }

void TMainWnd::WebBMClick(vcl::TObject*) {
    // A missing open service shows nothing. Only an open that reports failure shows the address.
    if (vcl::Services().open && !vcl::Services().open(kMakerWebAddress))
        Box(std::string(EYE_OPEN_FAILED.GetText()) + "\n" + kMakerWebAddress);
}

void TMainWnd::ChannelMenuClick(vcl::TObject* Sender) {
    auto* item = dynamic_cast<vcl::TMenuItem*>(Sender);
    if (!item) return;
    // Uses the menu item's tag as the channel index.
    channel = static_cast<int32_t>(item->Tag());
    if (appCore) appCore->SetChannel(channel);
}

// ---- recording ---------------------------------------------------------------

bool TMainWnd::StartJob(int32_t taskNumber, double duration) {
    // Returns false without touching the running job. It throws only when the core or the options
    // are missing, or when the core's start throws; in that last case the job is freed and the
    // idle state is shown first.
    if (currentJob) return false;
    if (!appCore || !appOptions) throw EComponentLost();
    // Held here until the options have filled it: a throw from them loses nothing.
    auto job = std::make_unique<CaptureJob>();
    // The job is zeroed before the options fill it, so any field they leave unset reads as 0.
    std::memset(job.get(), 0, sizeof *job);
    if (!appOptions->GetJobSettings(job.get())) return false;
    job->taskNumber = taskNumber;
    // A duration of 0 means an untimed recording: CapStatusTMTimer stops only for a duration above
    // 0.
    job->duration = duration;
    job->reserved = 0;
    std::memset(job->title, 0, sizeof job->title);
    std::string title = TimeStampText();
    // The title is cut to leave at least one zero byte, so the field always stays terminated.
    if (title.size() > sizeof job->title - 1) title.resize(sizeof job->title - 1);
    std::memcpy(job->title, title.data(), title.size());
    // From here the raw pointer owns the job until StopBMClick or CloseSteps frees it.
    currentJob = job.release();
    // Cleared for each new job, so engine notices from an earlier recording are not taken as this
    // one's.
    stoppedByEngine = false;

    // The counter and Stop wait until the core has taken the job: while it
    // asks about an existing file, a stop would free the job under it.
    startingJob = true;
    bool started = false;
    try {
        started = appCore->StartRecording(currentJob);
    } catch (...) {
        startingJob = false;
        delete currentJob;
        currentJob = nullptr;
        ShowIdleState();
        throw;
    }
    startingJob = false;
    if (!started) {
        delete currentJob;
        currentJob = nullptr;
        ShowIdleState();
        return false;
    }
    ShowRecordingState();
    return true;
}

// Locks burning and options, enables snapshots, and restarts the elapsed counter at zero.
void TMainWnd::ShowRecordingState() {
    BurnBM->SetEnabled(false);
    OptionBM->SetEnabled(false);
    SnapshotBM->SetEnabled(true);
    SnapshotMenu->SetEnabled(true);
    for (auto* d : {HourNum1, HourNum2, MinNum1, MinNum2, SecNum1, SecNum2}) d->SetValue(0);
    elapsedSeconds = 0;
    CapStatusTM->SetEnabled(true);
}

void TMainWnd::ShowIdleState() {
    BurnBM->SetEnabled(true);
    OptionBM->SetEnabled(true);
    SnapshotBM->SetEnabled(false);
    SnapshotMenu->SetEnabled(false);
    for (auto* d : {HourNum1, HourNum2, MinNum1, MinNum2, SecNum1, SecNum2}) d->SetValue(0);
    elapsedSeconds = 0;
    CapStatusTM->SetEnabled(false);
}

void TMainWnd::StartBMClick(vcl::TObject*) {
    BusyState busy(this, true);
    // A Start button recording is untimed and has task number 0.
    if (!StartJob(0, 0.0)) Box(EYE_RECORD.GetText());
}

void TMainWnd::StopBMClick(vcl::TObject*) {
    // The wait after a DVD stop serves messages: a Stop or a close then must
    // not stop (and free) the same job again.
    if (startingJob || stoppingJob) return;
    stoppingJob = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{stoppingJob};
    BusyState busy(this, true);
    if (currentJob) {
        // The job is the core's until StopRecording returned; it is freed
        // whatever the stop answered.
        std::unique_ptr<CaptureJob> job(currentJob);
        currentJob = nullptr;
        const bool dvd = job->params.encoderKind == EncoderKind::MPEG && IsDvdKind(job->params.kind.mpeg.mpegKind);
        try {
            if (dvd) {
                // A DVD stop keeps a progress window on screen while the core finishes, then shows
                // it at 100% for about half a second before freeing it.
                auto* cent = vcl::Create<TCentWnd>(nullptr);
                try {
                    // On screen before the stop blocks the event loop.
                    cent->SetHoldAtEnd(true);
                    ShowOnScreen(cent);
                    cent->SetProgressMessage(appCore ? appCore->GetProgressMessage() : 0);
                    if (!appCore || !appCore->StopRecording(cent->Handle(), true)) Box(EYE_STOP.GetText());
                    cent->CentPB->SetPosition(100);
                    if (!cent->Visible()) cent->Show();
                    cent->Repaint();
                    vcl::Sleep(500);
                } catch (...) {
                    cent->Free();
                    throw;
                }
                cent->Free();
            } else if (!appCore || !appCore->StopRecording(0, false)) {
                Box(EYE_STOP.GetText());
            }
        } catch (...) {
            ShowIdleState();
            throw;
        }
    } else if (appCore && !appCore->StopRecording(0, false)) {
        Box(EYE_STOP.GetText());
    }
    // Runs whatever the stop answered; the error path has already run it before rethrowing.
    ShowIdleState();
}

namespace {

// The mount folder holding `path` and its free megabytes (-1 unknown).
std::pair<std::string, int64_t> diskOf(std::string path) {
    // Walks up from path until a component exists. For example, a missing "/a/b/c/" becomes
    // "/a/b/". A path without '/' becomes empty and gives {"/", -1}.
    struct stat st {};
    // A folder already gone is looked for upwards.
    while (!path.empty() && ::stat(path.c_str(), &st) != 0)
        path = path.substr(0, path.find_last_of('/', path.size() - 2) + 1);
    if (path.empty()) return {"/", -1};
    struct statvfs vfs {};
    const int64_t freeMb =
        ::statvfs(path.c_str(), &vfs) == 0 ? int64_t(uint64_t(vfs.f_bavail) * vfs.f_frsize / (1024 * 1024)) : -1;
    const dev_t device = st.st_dev;
    // Climbs while the parent is on the same device. For "/mnt/usb/rec/" on a device mounted at
    // /mnt/usb, it returns "/mnt/usb" when "/mnt/" is on another device.
    while (path.size() > 1) {
        std::string trimmed = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        const std::string parent = trimmed.substr(0, trimmed.find_last_of('/') + 1);
        struct stat up {};
        if (parent.empty() || ::stat(parent.c_str(), &up) != 0 || up.st_dev != device)
            return {trimmed.empty() ? "/" : trimmed, freeMb};
        path = parent;
    }
    return {"/", freeMb};
}

}  // namespace

// Handles an engine stop notice and returns whether it was taken. With no job, or during a start
// or stop, it only logs the notice and repeats the earlier answer. Otherwise it stops the job and
// shows the folder, its disk and the free space.
bool TMainWnd::TakeEngineStop(const std::string& caption, const std::string& text) {
    // Later notices of a recording the engine already ended were said once.
    if (!currentJob || startingJob || stoppingJob) {
        if (stoppedByEngine) CAppNotices::DefaultLog()({kx::engine::NoticeLevel::Log, caption, text});
        return stoppedByEngine;
    }
    // The folder is copied first because StopBMClick frees the job that holds it.
    const std::string folder(currentJob->outputDir, strnlen(currentJob->outputDir, sizeof currentJob->outputDir));
    // Set before the stop, so notices that arrive during or after it are logged instead of shown.
    stoppedByEngine = true;
    StopBMClick(nullptr);
    const auto [disk, freeMb] = diskOf(folder);
    // The job names its folder as the file system does; the box shows code page 936.
    std::string box = std::string(EYE_WRITE_STOPPED.GetText()) + "\n" + EYE_FOLDER.GetText() + " " +
                      win::Utf8ToCp936(folder) + "\n" + EYE_DISK.GetText() + " " + win::Utf8ToCp936(disk);
    if (freeMb >= 0) box += " (" + std::to_string(freeMb) + " " + EYE_DISK_FREE.GetText() + ")";
    if (!text.empty()) box += "\n\n" + text;
    vcl::MessageBox(Handle(), box, caption.empty() ? Caption() : caption, win::MB_TASKMODAL | win::MB_ICONERROR);
    return true;
}

// Adds one second each tick and stops a timed job once the elapsed seconds reach its duration.
// Otherwise it shows h:mm:ss as digits: 3725 s gives 0,1 : 0,2 : 0,5.
void TMainWnd::CapStatusTMTimer(vcl::TObject*) {
    elapsedSeconds += 1;
    if (currentJob && currentJob->duration > 0 && static_cast<double>(elapsedSeconds) >= currentJob->duration) {
        StopBMClick(nullptr);
        return;
    }
    const uint64_t s = elapsedSeconds;
    // The hour tens value is capped at 1000.
    HourNum1->SetValue(static_cast<int>(std::min<uint64_t>((s / 3600) / 10, 1000)));
    HourNum2->SetValue(static_cast<int>((s / 3600) % 10));
    MinNum1->SetValue(static_cast<int>(((s % 3600) / 60) / 10));
    MinNum2->SetValue(static_cast<int>(((s % 3600) / 60) % 10));
    SecNum1->SetValue(static_cast<int>((s % 60) / 10));
    SecNum2->SetValue(static_cast<int>(s % 10));
}

void TMainWnd::SnapshotBMClick(vcl::TObject*) {
    // The cursor and the button are restored however this method ends, including a throw from the
    // settings.
    struct SnapshotButton {
        TwqSkinButton* b;
        ~SnapshotButton() {
            vcl::Screen->SetCursor(vcl::crDefault);
            b->SetEnabled(true);
        }
    } restore{SnapshotBM};
    SnapshotBM->SetEnabled(false);
    vcl::Screen->SetCursor(vcl::crHourGlass);
    const std::string name = TimeStampText();
    char folder[KX_TEXT_FIELD] = {};
    if (!appSettings || !appSettings->GetString(kSettingSnapshotDir, folder))
        throw EEyeError(EYE_REGISTRY_READ.GetText());
    folder[KX_TEXT_FIELD - 1] = '\0';
    // The setting holds code page 936; the core names files as the file system does.
    const std::string disk = win::Cp936ToUtf8(folder);
    std::string path = disk + name + ".bmp";
    // The path is cut to the core's field size, leaving room for the terminator.
    if (path.size() > KX_TEXT_FIELD - 1) path.resize(KX_TEXT_FIELD - 1);
    if (appCore) appCore->Snapshot(disk.c_str(), path.c_str());
}

void TMainWnd::OpenDirBMClick(vcl::TObject*) {
    if (!appSettings) return;
    char folder[KX_TEXT_FIELD] = {};
    if (!appSettings->GetString(kSettingCaptureDir, folder)) throw EEyeError(EYE_REGISTRY_READ.GetText());
    folder[KX_TEXT_FIELD - 1] = '\0';
    // The folder must exist before it is opened. The failure box shows the stored code page 936
    // text.
    if (folderExists(win::Cp936ToUtf8(folder)) && vcl::Services().open && !vcl::Services().open(win::Cp936ToUtf8(folder)))
        Box(std::string(EYE_OPEN_FAILED.GetText()) + "\n" + folder);
}

// Creates the burner component, asks it to open, and releases it. A failed creation does nothing.
void TMainWnd::BurnBMClick(vcl::TObject*) {
    // The burner lives for this one command; its result is not ours to report.
    auto* burner = static_cast<I_DRAVIK*>(QxCreateComponent(kx::id::Dravik));
    if (!burner) return;
    (void)burner->OpenBurner();
    QxRelease(burner);
}

void TMainWnd::OptionBMClick(vcl::TObject*) {
    if (!appOptions) return;
    // The window stays disabled while the options are shown and is enabled again on every way out.
    struct Enable {
        TMainWnd* w;
        ~Enable() { w->SetEnabled(true); }
    } restore{this};
    SetEnabled(false);
    if (!appOptions->ShowOptions()) Box(EYE_SETTINGS_WINDOW.GetText());
}

// Shows the same options dialog as OptionBMClick, but leaves the window enabled.
void TMainWnd::CSetBMClick(vcl::TObject*) {
    if (appOptions && !appOptions->ShowOptions()) Box(EYE_SETTINGS_WINDOW.GetText());
}

// Stores the channel even when no core is present.
void TMainWnd::Tune(int32_t newChannel) {
    channel = newChannel;
    if (appCore) appCore->SetChannel(channel);
}

void TMainWnd::CDigitClick(vcl::TObject* Sender) {
    auto* c = dynamic_cast<vcl::TComponent*>(Sender);
    if (!c) return;
    const int32_t digit = static_cast<int32_t>(c->Tag());
    if (digit < 0 || digit > 9) return;
    // In single-digit mode a digit tunes at once. In two-digit mode the first digit is held: 4
    // then 7 tunes channel 47.
    if (!twoDigitMode) {
        Tune(digit);
    } else if (!firstDigitPending) {
        firstDigit = digit;
        firstDigitPending = true;
    } else {
        firstDigitPending = false;
        Tune(firstDigit * 10 + digit);
    }
}

void TMainWnd::CSBMClick(vcl::TObject*) {
    // Switching modes always drops a held first digit.
    twoDigitMode = !twoDigitMode;
    firstDigitPending = false;
}

// Steps from the stored channel, which UpdateUI set from the core or the last tune set.
void TMainWnd::CPreBMClick(vcl::TObject*) { Tune(channel - 1); }
void TMainWnd::CNextBMClick(vcl::TObject*) { Tune(channel + 1); }

// ---- DV transport ------------------------------------------------------------

void TMainWnd::DBackwardBMClick(vcl::TObject*) {
    if (appCore) appCore->DVCommand(DVTransportCommand::Rewind);
}

void TMainWnd::DForwardBMClick(vcl::TObject*) {
    if (appCore) appCore->DVCommand(DVTransportCommand::FastForward);
}

void TMainWnd::DPlayBMClick(vcl::TObject*) {
    // The DV time polling starts only when the core accepts Play.
    if (appCore && appCore->DVCommand(DVTransportCommand::Play)) DTimeTM->SetEnabled(true);
}

void TMainWnd::DTimeTMTimer(vcl::TObject*) {
    if (!appCore) return;
    int32_t state = 0;
    if (!appCore->GetDVState(&state)) return;
    // State 0 stops the polling. A failed read leaves the timer running for the next tick.
    if (state == 0) {
        DTimeTM->SetEnabled(false);
        return;
    }
    int32_t seconds = 0;
    if (appCore->GetDVTime(&seconds)) ShowDVTime(static_cast<uint32_t>(seconds));
}

void TMainWnd::ShowDVTime(uint32_t s) {
    // Uses the same digit split as the recording counter.
    DHour1Num->SetValue(static_cast<int>(std::min<uint32_t>((s / 3600) / 10, 1000)));
    DHour2Num->SetValue(static_cast<int>((s / 3600) % 10));
    DMin1Num->SetValue(static_cast<int>(((s % 3600) / 60) / 10));
    DMin2Num->SetValue(static_cast<int>(((s % 3600) / 60) % 10));
    DSec1Num->SetValue(static_cast<int>((s % 60) / 10));
    DSec2Num->SetValue(static_cast<int>(s % 10));
}

// ---- volume, full screen, help, About --------------------------------------------

void TMainWnd::VolNumMouseDown(vcl::TObject*, vcl::TMouseButton, vcl::TShiftState, int, int Y) {
    const int height = VolNum->Height();
    if (height <= 0) return;
    // Maps the click from the top of the control down to the values 13..0. With a height of 140,
    // Y=0 gives 13, Y=70 gives 6 and Y=139 gives 0.
    VolNum->SetValue(13 - (Y * 14) / height);
    // The digit is scaled back to 16 bits (13 gives 60854) and written to both halves, so the left
    // and right volumes match.
    const DWORD v = static_cast<DWORD>(VolNum->Value()) * 65535 / 14 & 0xFFFF;
    if (vcl::Services().setVolume) vcl::Services().setVolume(v | v << 16);
}

void TMainWnd::FullScreen1Click(vcl::TObject*) {
    // The video window toggles full screen itself. The menu check follows through
    // MSG_VIDEOWNDSIZED.
    if (appCore) win::SendMessageA(appCore->GetVideoWindowHandle(), kWmLButtonDblClk, 0, 0);
}

void TMainWnd::HelpBMClick(vcl::TObject*) {
    const std::string topic = ProgramFolder() + "help/Kestro.chm::/welcome.htm";
    if (vcl::Services().showHelp && !vcl::Services().showHelp(topic))
        Box(std::string(EYE_OPEN_FAILED.GetText()) + "\n" + topic);
}

void TMainWnd::About1Click(vcl::TObject*) {
    // The dialog is freed after ShowModal returns or throws.
    auto* about = vcl::Create<TAboutWnd>(nullptr);
    try {
        about->ShowModal();
    } catch (...) {
        about->Free();
        throw;
    }
    about->Free();
}

// ---- closing -----------------------------------------------------------------

void TMainWnd::CloseSteps() {
    // Each step clears its own pointer, so the three close handlers can all call this without
    // freeing anything twice.
    if (coreInstance) {
        delete coreInstance;  // releases and closes the mutex
        coreInstance = nullptr;
    }
    // A running recording is stopped as by Stop (a DVD is authored first).
    if (currentJob) StopBMClick(nullptr);
    // Whatever the stop left in currentJob is freed here.
    if (currentJob) {
        delete currentJob;
        currentJob = nullptr;
    }
}

void TMainWnd::ReleaseForm() {
    // The stop and termination callbacks are removed before the objects they use are freed.
    // Deleting null makes a second call harmless.
    AppNotices().SetStopProc(nullptr);
    win::SetTerminationHandler(nullptr);
    delete skinEngine;
    skinEngine = nullptr;
    // The client's destruction takes it out of the list and releases CMultiLang.
    delete langClient;
    langClient = nullptr;
}

// The close always proceeds; a running recording is stopped first.
void TMainWnd::FormCloseQuery(vcl::TObject*, bool& CanClose) {
    CloseSteps();
    CanClose = true;
}

void TMainWnd::FormClose(vcl::TObject*, vcl::TCloseAction&) {
    CloseSteps();
    ReleaseForm();
}

void TMainWnd::FormDestroy(vcl::TObject*) {
    CloseSteps();
    ReleaseForm();
}

}  // namespace kx::app
