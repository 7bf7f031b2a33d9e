/*
 * Keeps a file of tasks, shows them in a tree and a report list, and hands each waiting task to
 * the main program once its start falls due. LoadTaskList reads the file, fills both views,
 * rebuilds the schedule and arms Timer1. Timer1Timer either retries a task that was refused
 * earlier or begins a hand-over of the first due entry. A hand-over starts the main program if its
 * window is missing, polls a named ready mutex through pollTimer_, sends the task as a WM_COPYDATA
 * record, and FinishHandOver then marks it done or queues a retry. Tasks arrive through WndProc in
 * the same record shape, and the process-wide seams let program start, tray and window-manager
 * checks, folders and timings be replaced.
 */
#include "scheduler/fm_taskmgr.h"

#include <unistd.h>

#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "foundation/qxtext.h"
#include "kestro/qxframework.h"
#include "platform/win32.h"
#include "scheduler/local_time.h"
#include "scheduler/task_texts.h"
#include "vcl/services.h"

namespace kx::sched {
namespace win = kx::win;

namespace {
// Builds the production seams: program start, tray check and minimise check go to the platform,
// and every field not set here keeps its default from TaskMgrSeams.
TaskMgrSeams DefaultSeams() {
    TaskMgrSeams s;
    s.startProgram = [](const std::string& path, const std::vector<std::string>& args) {
        return win::StartProgram(path, args);
    };
    s.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    s.canMinimise = [] { return vcl::WindowManagerRunning(); };
    return s;
}

// Qt reads these from the command line itself; they are no arguments of ours.
bool IsQtOption(const std::string& arg, bool& takesValue) {
    // Folds a double-dash form onto the single-dash one by dropping one dash, so "--platform"
    // becomes "-platform" and both spellings match the same tables.
    std::string a = arg.rfind("--", 0) == 0 ? arg.substr(1) : arg;
    static const char* const withValue[] = {"-platform", "-display", "-style", "-stylesheet", "-geometry",
                                            "-qwindowgeometry", "-title", "-qwindowtitle", "-qwindowicon",
                                            "-session", "-name", "-plugin", "-platformpluginpath",
                                            "-platformtheme", "-qwindowstate"};
    static const char* const flags[] = {"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount", "-testability"};
    takesValue = false;
    for (const char* o : withValue) {
        if (a == o) {
            takesValue = true;
            return true;
        }
        // An exact match means the value is the next argument; a form such as "-style=fusion"
        // carries its value inline, so takesValue stays false.
        if (a.rfind(std::string(o) + "=", 0) == 0) return true;
    }
    for (const char* o : flags)
        if (a == o) return true;
    // Any argument beginning with -qmljsdebugger counts, with or without a suffix, and never takes
    // the next argument.
    return a.rfind("-qmljsdebugger", 0) == 0;
}

// Lowers ASCII only; bytes outside A to Z, multibyte text included, pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// Pictures of ImageList1, drawn: 0 and 1 mark the menu entries, 1 and 3 the
// tree's root and task nodes, 4 is the program icon.
void FillImages(vcl::TImageList* list) {
    // Each picture is a white 16x16 square with a 12x12 square of the colour inset by two pixels,
    // and array order gives the image indexes 0 to 4.
    const vcl::TColor colours[5] = {vcl::clRed, vcl::TColor(0x0080FF), vcl::clSilver, vcl::TColor(0x00A000),
                                    vcl::TColor(0xC06000)};
    for (vcl::TColor c : colours) {
        vcl::TBitmap b;
        b.SetSize(16, 16);
        b.Canvas()->Brush.Color = vcl::clWhite;
        b.Canvas()->FillRect(vcl::Rect(0, 0, 16, 16));
        b.Canvas()->Brush.Color = c;
        b.Canvas()->FillRect(vcl::Rect(2, 2, 14, 14));
        list->Add(b);
    }
}

// The owner frees the component. Only control types get a parent, chosen at compile time, and a
// null parent leaves a control unparented, which is how the timers, image list and menus are made.
template <class T>
T* Make(vcl::TComponent* owner, vcl::TWinControl* parent, const char* name) {
    auto* c = new T(owner);
    c->SetName(name);
    if constexpr (std::is_base_of_v<vcl::TControl, T>)
        if (parent) c->SetParent(parent);
    return c;
}

// Captions go from UTF-8 to CP936 before they reach the vcl layer; items are appended, so call
// order sets menu order.
vcl::TMenuItem* MenuItem(vcl::TComponent* owner, vcl::TMenu* menu, const char* name, const char8_t* caption) {
    auto* item = new vcl::TMenuItem(owner);
    item->SetName(name);
    item->SetCaption(QxUtf8ToCp936(reinterpret_cast<const char*>(caption)));
    menu->Items()->Add(item);
    return item;
}

std::string Cp(const char8_t* utf8) { return QxUtf8ToCp936(reinterpret_cast<const char*>(utf8)); }

void LogLine(const std::string& line) { Log(line); }
}  // namespace

// One process-wide set of seams, built on first use; fields may be overwritten, and ResetSeams
// restores the defaults by replacing the whole struct.
TaskMgrSeams& Seams() {
    static TaskMgrSeams seams = DefaultSeams();
    return seams;
}
void ResetSeams() { Seams() = DefaultSeams(); }

// An overriding agentPath wins; otherwise the running executable's path is read from
// /proc/self/exe, and an unreadable link gives an empty string.
std::string AgentPath() {
    if (!Seams().agentPath.empty()) return Seams().agentPath;
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// Order of sources: the seam override, then the host folder with trailing slashes trimmed (a lone
// "/" is kept), then the executable's directory.
std::string ProgramFolder() {
    if (!Seams().programFolder.empty()) return Seams().programFolder;
    if (QXHOSTSERVICES* host = QxHostServices(); host && host->GetHostFolder) {
        std::string f = host->GetHostFolder();
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        return f;
    }
    std::string self = AgentPath();
    // For "/opt/app/agent" this gives "/opt/app"; a path without a slash makes rfind return npos,
    // and substr then returns the whole string.
    return self.substr(0, self.rfind('/'));
}

// Checks a record received from another process before it is stored. The checks run in the order
// shown, so why receives the reason for the earliest failure, and a null why is allowed.
bool AcceptableTask(const TaskRecord& r, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (!IsEncoderKind(r.encoderKind)) return fail("unknown encoder kind");
    // The MPEG kind is checked only for the MPEG encoder; records for other encoders pass with any
    // value there.
    if (r.encoderKind == KindCode(EncoderKind::MPEG) && !IsMpegKind(r.mpegKind)) return fail("unknown MPEG kind");
    if (!DurationAcceptable(r.duration)) return fail("duration out of range");
    // The options dialog makes starts for today; anything outside these years is no start of its.
    if (!std::isfinite(r.startTime) || r.startTime < 36526.0 /* 2000-01-01 */ ||
        r.startTime >= 2958466.0)
        return fail("start time out of range");
    // strnlen stops at the buffer's end, so a folder without a terminator is refused rather than
    // read past the record.
    size_t len = strnlen(r.outputDir, sizeof r.outputDir);
    if (len == sizeof r.outputDir) return fail("folder without terminator");
    if (len == 0) return fail("empty folder");
    return true;
}

// ---- TTaskMgrWnd ---------------------------------------------------------------------
static bool g_sortDescending = false;  // one direction for all columns, for the process
bool TTaskMgrWnd::SortDescending() { return g_sortDescending; }

// Builds every control in code and wires every event. The task store's path is fixed here from
// ProgramFolder, so a folder seam must be set before the window is created.
TTaskMgrWnd::TTaskMgrWnd(vcl::TComponent* owner)
    : TForm(owner), tasks_(ProgramFolder() + "/" + kTaskFileName) {
    SetName("TaskMgrWnd");
    SetPosition(vcl::poDesktopCenter);
    SetClientWidth(689);
    SetClientHeight(444);
    Font()->SetName("MS Sans Serif");

    GroupBox2 = Make<vcl::TGroupBox>(this, this, "GroupBox2");
    GroupBox2->SetCaption("");
    GroupBox2->SetHeight(30);
    GroupBox2->SetAlign(vcl::alTop);

    Panel5 = Make<vcl::TPanel>(this, this, "Panel5");
    Panel5->SetCaption("");
    Panel5->SetWidth(90);
    Panel5->SetAlign(vcl::alRight);
    // Stacks the buttons down Panel5 in 36-pixel steps (tops 16, 52, 88, 124); a null hint leaves
    // the button's hint unset.
    auto button = [&](vcl::TSpeedButton*& b, const char* name, const char8_t* caption, const char8_t* hint, int top) {
        b = Make<vcl::TSpeedButton>(this, Panel5, name);
        b->SetCaption(Cp(caption));
        if (hint) b->SetHint(Cp(hint));
        b->SetShowHint(true);
        b->SetBounds(8, top, 74, 26);
    };
    button(SpeedButton2, "SpeedButton2", u8"删除", u8"删除选中任务", 16);
    button(SpeedButton1, "SpeedButton1", u8"清空", u8"清空", 52);
    button(SpeedButton3, "SpeedButton3", u8"刷新", u8"刷新", 88);
    button(SpeedButton6, "SpeedButton6", u8"退出", nullptr, 124);

    ImageList1 = Make<vcl::TImageList>(this, nullptr, "ImageList1");
    FillImages(ImageList1);

    TreeView1 = Make<vcl::TTreeView>(this, this, "TreeView1");
    TreeView1->SetWidth(140);
    TreeView1->SetAlign(vcl::alLeft);
    TreeView1->SetImages(ImageList1);

    PopupMenu1 = Make<vcl::TPopupMenu>(this, nullptr, "PopupMenu1");
    PopupMenu_Delete = MenuItem(this, PopupMenu1, "PopupMenu_Delete", u8"删除");
    PopupMenu_DeleteAll = MenuItem(this, PopupMenu1, "PopupMenu_DeleteAll", u8"全部清空");

    ListView1 = Make<vcl::TListView>(this, this, "ListView1");
    ListView1->SetAlign(vcl::alClient);
    ListView1->SetViewStyle(vcl::vsReport);
    ListView1->SetGridLines(true);
    ListView1->SetMultiSelect(true);
    ListView1->SetRowSelect(true);
    ListView1->SetReadOnly(true);
    ListView1->SetPopupMenu(PopupMenu1);
    const std::pair<const char8_t*, int> columns[] = {{u8"任务编号", 60},       {u8"任务状态", 60},
                                                      {u8"开始执行时间", 130},   {u8"执行时间长度(秒)", 100},
                                                      {u8"编码格式", 70},       {u8"MPEG编码格式", 90},
                                                      {u8"输出目录", 200}};
    // Sum of the seven column widths, 710 here, used below to widen the form.
    int columnsWidth = 0;
    for (const auto& [caption, width] : columns) {
        vcl::TListColumn* col = ListView1->Columns()->Add();
        col->SetCaption(Cp(caption));
        col->SetWidth(width);
        columnsWidth += width;
    }
    // Wide enough that every column shows without scrolling sideways, also
    // once a long list brings the vertical scroll bar.
    const int scrollBar = ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, ListView1);
    // With the tree at 140 and the panel at 90 the floor is 940 plus the two frames and the scroll
    // bar, so it always exceeds the 689 set at the start.
    SetClientWidth(std::max(ClientWidth(), TreeView1->Width() + Panel5->Width() + columnsWidth +
                                               2 * ListView1->frameWidth() + scrollBar));

    Timer1 = Make<vcl::TTimer>(this, nullptr, "Timer1");
    Timer1->SetEnabled(false);
    // A second, unnamed timer paces the ready polls of a hand-over, separate from Timer1, which
    // waits for task starts and retries.
    pollTimer_ = new vcl::TTimer(this);
    pollTimer_->SetEnabled(false);

    PopupMenu2 = Make<vcl::TPopupMenu>(this, nullptr, "PopupMenu2");
    // The checked mark set here is replaced in FormCreate by what the registry holds.
    AutoShow = MenuItem(this, PopupMenu2, "AutoShow", u8"每次启动自动运行");
    AutoShow->SetAutoCheck(true);
    AutoShow->SetChecked(true);
    N1 = MenuItem(this, PopupMenu2, "N1", u8"-");
    Run = MenuItem(this, PopupMenu2, "Run", u8"运行 TaskManager");
    Exit1 = MenuItem(this, PopupMenu2, "Exit1", u8"Exit");

    TrayIcon1 = Make<vcl::TTrayIcon>(this, nullptr, "TrayIcon1");
    TrayIcon1->SetHint(Cp(u8"Tovana 任务管理器"));
    {
        vcl::TBitmap icon;
        // The tray icon reuses picture 4 of ImageList1, so FillImages must have run before this.
        icon.SetImage(ImageList1->Icon(4).pixmap(16, 16).toImage());
        TrayIcon1->SetIcon(icon);
    }

    using vcl::Method;
    OnCreate = Method(this, &TTaskMgrWnd::FormCreate);
    OnShow = Method(this, &TTaskMgrWnd::FormShow);
    OnCloseQuery = [this](vcl::TObject* s, bool& can) { FormCloseQuery(s, can); };
    OnClose = [this](vcl::TObject* s, vcl::TCloseAction& a) { FormClose(s, a); };
    OnDestroy = Method(this, &TTaskMgrWnd::FormDestroy);
    Timer1->OnTimer = Method(this, &TTaskMgrWnd::Timer1Timer);
    // One-shot: the timer is disabled before PollReady, which enables it again only when another
    // poll is needed.
    pollTimer_->OnTimer = [this](vcl::TObject*) {
        pollTimer_->SetEnabled(false);
        PollReady();
    };
    ListView1->OnColumnClick = [this](vcl::TObject* s, vcl::TListColumn* c) { ListView1ColumnClick(s, c); };
    TreeView1->OnClick = Method(this, &TTaskMgrWnd::TreeView1Click);
    SpeedButton2->OnClick = Method(this, &TTaskMgrWnd::SpeedButton2Click);
    SpeedButton1->OnClick = Method(this, &TTaskMgrWnd::SpeedButton1Click);
    SpeedButton3->OnClick = Method(this, &TTaskMgrWnd::SpeedButton3Click);
    SpeedButton6->OnClick = Method(this, &TTaskMgrWnd::SpeedButton6Click);
    PopupMenu_Delete->OnClick = Method(this, &TTaskMgrWnd::PopupMenu_DeleteClick);
    PopupMenu_DeleteAll->OnClick = Method(this, &TTaskMgrWnd::PopupMenu_DeleteAllClick);
    TrayIcon1->OnClick = Method(this, &TTaskMgrWnd::TrayIcon1Click);
    TrayIcon1->OnDblClick = Method(this, &TTaskMgrWnd::RunClick);  // restores on a double click
    TrayIcon1->OnMouseDown = [this](vcl::TObject* s, vcl::TMouseButton b, vcl::TShiftState sh, int x, int y) {
        TrayIcon1MouseDown(s, b, sh, x, y);
    };
    Run->OnClick = Method(this, &TTaskMgrWnd::RunClick);
    Exit1->OnClick = Method(this, &TTaskMgrWnd::Exit1Click);
}

// Clears any exit request, sets the title and per-user key, reads the autostart mark, shows the
// tray icon and loads the tasks.
void TTaskMgrWnd::FormCreate(vcl::TObject*) {
    exitRequested_ = false;
    translator_ = std::make_unique<kx::foundation::MultiLangAutoForm>(this, "TaskMgrWnd");
    // After the translation, so the window bears its title from creation: the
    // single-instance test and the options dialog find it while it is hidden.
    SetCaption(TASKMGR_TITLE);
    win::HKEY key = 0;
    // Only the existence of the per-user key is ensured; its handle is closed straight away and
    // nothing is read from it.
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "software\\ViViz", &key) != win::ERROR_SUCCESS)
        win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "software\\ViViz", &key);
    if (key) win::RegCloseKey(key);
    key = 0;
    bool autoShow = false;
    // The box is checked only if the value exists under kRunKey; its content is not read, and a
    // missing key or value leaves it unchecked.
    if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kRunKey, &key) == win::ERROR_SUCCESS) {
        DWORD size = 0;
        autoShow = win::RegQueryValueExA(key, kAutoShowValue, nullptr, nullptr, &size) == win::ERROR_SUCCESS;
        win::RegCloseKey(key);
    }
    AutoShow->SetChecked(autoShow);
    TrayIcon1->SetVisible(true);
    // Also when the window stays hidden (autostart): a hidden agent must fire.
    LoadTaskList();
}

// Qt's own options and their values are skipped, "-mgr" in any letter case asks to show the
// window, and any other argument asks for a minimised start. For example {"-platform", "xcb",
// "-MGR"} gives show and no minimise, and {"/auto"} alone gives minimised and hidden while a tray
// exists.
void TTaskMgrWnd::StartUp(const std::vector<std::string>& args) {
    bool show = false, minimised = false;
    for (size_t i = 0; i < args.size(); ++i) {
        bool takesValue = false;
        if (IsQtOption(args[i], takesValue)) {
            if (takesValue) ++i;
            continue;
        }
        if (Lower(args[i]) == "-mgr")
            show = true;
        else
            minimised = true;
    }
    if (minimised) SetWindowState(vcl::wsMinimized);
    // A missing trayAvailable seam counts as no tray. Without one a hidden window could not be
    // reached, so it is always shown, and a window not asked to show opens minimised.
    if (!Seams().trayAvailable || !Seams().trayAvailable()) {
        if (!show) {
            SetWindowState(vcl::wsMinimized);
            show = true;
        }
        // Without a window manager nothing keeps a minimised window: it shows as it is.
        if (WindowState() == vcl::wsMinimized && Seams().canMinimise && !Seams().canMinimise()) {
            SetWindowState(vcl::wsNormal);
            LogLine("no notification area and no window manager: the task manager opens as a normal window");
        } else {
            LogLine(WindowState() == vcl::wsMinimized ? "no notification area: the task manager opens minimised"
                                                      : "no notification area: the task manager opens");
        }
    }
    if (show) Show();
}

// Each show clears a pending exit request, so a later close hides again, and rereads the file to
// pick up changes made while hidden.
void TTaskMgrWnd::FormShow(vcl::TObject*) {
    exitRequested_ = false;
    SetCaption(TASKMGR_TITLE);
    LoadTaskList();
}

// ---- the task file -------------------------------------------------------------------------
TTaskMgrWnd::TaskKey TTaskMgrWnd::KeyOf(const Task& t) {
    uint64_t start, duration;
    std::memcpy(&start, &t.startTime, 8);
    std::memcpy(&duration, &t.duration, 8);
    return {start, t.encoderKind, t.mpegKind, duration, t.outputDir};
}

// Linear search that finds waiting tasks only, so a task marked done has no index, and retries and
// hand-overs of a task already taken find nothing.
std::optional<size_t> TTaskMgrWnd::IndexOf(const TaskKey& key) const {
    for (size_t i = 0; i < tasks_.Count(); ++i)
        if (tasks_.Tasks()[i].status == kStatusWaiting && KeyOf(tasks_.Tasks()[i]) == key) return i;
    return std::nullopt;
}

// Reloads the views whether or not the store succeeded, so they match the file, and shows the
// window only on success; the result becomes WndProc's answer to the sender.
bool TTaskMgrWnd::AppendTask(const TaskRecord& record) {
    std::string error;
    bool ok = tasks_.Append(record, error);
    if (!ok) LogLine("task not stored: " + error);
    LoadTaskList();
    if (ok) Show();
    return ok;
}

void TTaskMgrWnd::ShowNoTask() {
    TreeView1->Items()->Clear();
    vcl::TTreeNode* node = TreeView1->Items()->AddChild(nullptr, "NO Task");
    node->SetImageIndex(1);
}

// Every reload clears the tree filter, so the list shows all tasks again.
void TTaskMgrWnd::LoadTaskList() {
    tasks_.Load();
    filterNumber_.reset();
    FillList();
    if (!tasks_.HasFile()) {
        ShowNoTask();
        // Nothing to fire: a timer armed by an earlier load must not fire a task that is gone.
        schedule_ = Schedule{};
        retryAt_.clear();
        ArmTimer();
        return;
    }
    FillTree();
    RebuildSchedule();
    ArmTimer();
}

// On success the file is read back, so views, schedule and timer follow what was written.
bool TTaskMgrWnd::SaveTaskList() {
    std::string error;
    if (!tasks_.Save(error)) {
        // The list stays as it is; the file keeps what it held.
        FillList();
        // Shown later from the event loop, so a failed save inside a hand-over or timer tick does
        // not block it.
        ShowLater(std::string(TxtSaveFailed.GetText()) + "\n" + error);
        return false;
    }
    LoadTaskList();
    return true;
}

void TTaskMgrWnd::FillList() {
    ListView1->Items()->Clear();
    for (size_t i = 0; i < tasks_.Count(); ++i) {
        const Task& t = tasks_.Tasks()[i];
        if (filterNumber_ && t.number != *filterNumber_) continue;
        auto texts = RowTexts(t);
        vcl::TListItem* row = ListView1->Items()->Add();
        row->SetCaption(texts[0]);
        for (size_t c = 1; c < texts.size(); ++c) row->SubItems()->Add(texts[c]);
        // The row holds its index into the store, which stays right only until the store is sorted
        // or changed; that is why every such change refills the list.
        row->SetData(reinterpret_cast<void*>(i));
    }
}

void TTaskMgrWnd::FillTree() {
    TreeView1->Items()->Clear();
    vcl::TTreeNode* root = TreeView1->Items()->AddChild(nullptr, TxtAllTasks.GetText());
    root->SetImageIndex(1);
    // One node per task, duplicate numbers included; a click filters by the node's number text, so
    // tasks sharing a number show together.
    for (const Task& t : tasks_.Tasks()) TreeView1->Items()->AddChild(root, std::to_string(t.number))->SetImageIndex(3);
    root->Expand();
}

// ---- the schedule -----------------------------------------------------------------------------
void TTaskMgrWnd::RebuildSchedule() {
    int64_t now = NowInstant();
    std::vector<Task> candidates = tasks_.Tasks();
    // A task that arrived after the last build, or one being retried, is no
    // task that fell due during a hand-over.
    for (Task& t : candidates) {
        TaskKey k = KeyOf(t);
        // Such tasks are given done status in the copy only, so the build treats them as finished
        // while the store keeps them waiting.
        if (retryAt_.count(k) || (handOver_ && handOver_->key == k)) t.status = kStatusDone;
    }
    std::optional<int64_t> since = lastBuild_;
    Schedule s = BuildSchedule(candidates, now, since);
    // A start already past is kept only for a task known at the last counted build; a task added
    // at 10:05 whose start was 10:00 is dropped, while one known at 09:59 and due at 10:00 stays.
    std::erase_if(s.pending, [&](const ScheduleEntry& e) {
        return e.startMs < now && !knownAtLastBuild_.count(KeyOf(tasks_.Tasks()[e.index]));
    });
    // While tasks are due the build does not count: those after the first must
    // still be due once it has been handed over.
    bool anyDue = std::any_of(s.pending.begin(), s.pending.end(),
                              [](const ScheduleEntry& e) { return e.msToStart == 0; });
    schedule_ = std::move(s);
    // So lastBuild_ and knownAtLastBuild_ move on only when nothing is due.
    if (anyDue) return;
    lastBuild_ = now;
    knownAtLastBuild_.clear();
    for (const Task& t : tasks_.Tasks()) knownAtLastBuild_.insert(KeyOf(t));
}

// Takes the earlier of the schedule's delay and each retry's remaining wait; a schedule delay of
// 90000 ms with a retry due in 30000 ms arms 30000 ms, and a retry already past arms 1 ms.
void TTaskMgrWnd::ArmTimer() {
    Timer1->SetEnabled(false);
    if (handOver_) return;  // the hand-over re-arms when it ends
    std::optional<int64_t> delay = ArmDelay(schedule_);
    int64_t now = NowInstant();
    for (const auto& [key, at] : retryAt_) {
        int64_t d = std::max<int64_t>(0, at - now);
        if (!delay || d < *delay) delay = d;
    }
    if (!delay) return;
    // A due task fires on the next pass of the event loop; long waits are
    // re-measured at least every hour.
    Timer1->SetInterval(unsigned(std::clamp<int64_t>(*delay, 1, kMaxArmMs)));
    Timer1->SetEnabled(true);
}

// Retries come first: the first one whose time has come is handed over and the rest wait for a
// later tick. Only when no retry fires is the schedule rebuilt and its first entry handed over if
// it is due.
void TTaskMgrWnd::Timer1Timer(vcl::TObject*) {
    Timer1->SetEnabled(false);
    if (handOver_) return;
    int64_t now = NowInstant();
    // A task that was not taken: again, until it is too late for it.
    for (auto it = retryAt_.begin(); it != retryAt_.end();) {
        auto index = IndexOf(it->first);
        // The task is gone or no longer waiting, so its retry is dropped.
        if (!index) {
            it = retryAt_.erase(it);
            continue;
        }
        auto start = OleToInstant(tasks_.Tasks()[*index].startTime);
        // A start that cannot be converted is also given up on.
        if (!start || now - *start > Seams().missAfterMs) {
            LogLine("task " + std::to_string(tasks_.Tasks()[*index].number) +
                    " missed: Kestro did not take it within ten minutes of its start");
            it = retryAt_.erase(it);
            continue;
        }
        if (it->second <= now) {
            // erase makes the iterator invalid, but the loop ends at once.
            retryAt_.erase(it);
            BeginHandOver(*index);
            return;
        }
        ++it;
    }
    RebuildSchedule();
    if (!schedule_.empty() && schedule_.pending.front().msToStart == 0) {
        BeginHandOver(schedule_.pending.front().index);
        return;
    }
    ArmTimer();
}

// ---- the hand-over ---------------------------------------------------------------------------------
void TTaskMgrWnd::BeginHandOver(size_t index) {
    Timer1->SetEnabled(false);
    const Task& t = tasks_.Tasks()[index];
    handOver_ = HandOver{KeyOf(t), t, 0};
    // The main program is started only if its window is missing; a failed or unset start is
    // logged, and polling still runs until the tries run out.
    if (!win::FindWindowA(nullptr, MAINWND_TITLE)) {
        // By full path from our own folder: never whatever a search path finds.
        std::string program = ProgramFolder() + "/Kestro";
        if (!Seams().startProgram || !Seams().startProgram(program, {}))
            LogLine("cannot start " + program);
    }
    // The first poll runs at once, so a program that is already ready gets the task without a
    // wait.
    PollReady();
}

// Ready means the named mutex can be opened; it is only probed and closed again. Each failed probe
// counts a try, so with pollTries 20 and pollMs 500 the hand-over gives up after 19 waits, about
// 9.5 seconds.
void TTaskMgrWnd::PollReady() {
    if (!handOver_) return;
    if (HANDLE ready = win::OpenMutexA(kReadyMutex)) {
        win::CloseHandle(ready);
        SendTask();
        return;
    }
    if (++handOver_->tries >= Seams().pollTries) {
        FinishHandOver(Outcome::NotReady);
        return;
    }
    // At least 1 ms even when pollMs is zero.
    pollTimer_->SetInterval(std::max(1u, Seams().pollMs));
    pollTimer_->SetEnabled(true);
}

void TTaskMgrWnd::SendTask() {
    // Looked up again, since the main window can close between the ready probe and the send.
    HWND main = win::FindWindowA(nullptr, MAINWND_TITLE);
    if (!main) {
        FinishHandOver(Outcome::Gone);
        return;
    }
    const Task& t = handOver_->task;
    // Zero-initialised, so the start time goes out as zero, and at most sizeof outputDir - 1 bytes
    // of the folder are copied, which always leaves a terminator and cuts a longer folder.
    TaskRecord record{};
    record.taskNumber = t.number;
    record.encoderKind = t.encoderKind;
    record.mpegKind = t.mpegKind;
    record.duration = t.duration;
    std::memcpy(record.outputDir, t.outputDir.data(), std::min(t.outputDir.size(), sizeof record.outputDir - 1));
    win::COPYDATASTRUCT cds{0, sizeof record, &record};
    bool answered = false;
    // Taken only when the receiver answered within sendTimeoutMs and returned 1, the answer this
    // window's own WndProc gives for a stored task.
    LRESULT r = win::SendMessageTimeoutA(main, win::WM_COPYDATA, WPARAM(main), LPARAM(&cds),
                                         Seams().sendTimeoutMs, &answered);
    FinishHandOver(answered && r == 1 ? Outcome::Taken : Outcome::Refused);
}

void TTaskMgrWnd::FinishHandOver(Outcome outcome) {
    pollTimer_->SetEnabled(false);
    // handOver_ is cleared first, so the saving, schedule and timer calls below run as if no
    // hand-over were active.
    HandOver done = *handOver_;
    handOver_.reset();
    // Looked up again by key, because the store may have been reloaded or reordered during the
    // polls.
    auto index = IndexOf(done.key);
    if (outcome == Outcome::Taken) {
        bool saved = false;
        if (index) {
            tasks_.SetStatus(*index, kStatusDone);
            // The whole model, whatever the list shows.
            saved = SaveTaskList();
        }
        // Only now: whoever acts on the line finds the task file saying so.
        LogLine("task " + std::to_string(done.task.number) + " handed to Kestro");
        // A successful save has already reloaded, rebuilt and armed; a missing task or failed save
        // rebuilds and arms here.
        if (saved) return;
        RebuildSchedule();
        ArmTimer();
        return;
    }
    // Not-ready is reported once per task key for the life of the process; later not-ready ends of
    // the same task are neither logged nor shown.
    if (outcome == Outcome::NotReady && toldNotReady_.insert(done.key).second) {
        LogLine("Kestro did not become ready for task " + std::to_string(done.task.number));
        ShowLater(TxtNotReady.GetText());
    } else if (outcome != Outcome::NotReady) {
        LogLine("Kestro did not take task " + std::to_string(done.task.number));
    }
    // Only a task still waiting in the store is retried, after retryMs; Timer1Timer drops the
    // retry once the start is more than missAfterMs past.
    if (index) retryAt_[done.key] = NowInstant() + Seams().retryMs;
    RebuildSchedule();
    ArmTimer();
}

// A box from the event loop: the hand-over and the timers never wait on the user.
void TTaskMgrWnd::ShowLater(const std::string& text) {
    // The text is copied into the lambda, since the caller's string is gone when the box opens.
    QTimer::singleShot(0, [text] {
        vcl::SafeCall([&] { vcl::Application->MessageBox(text, vcl::Application->Title(), win::MB_OK | win::MB_ICONWARNING); });
    });
}

// ---- messages ---------------------------------------------------------------------------------------
void TTaskMgrWnd::WndProc(vcl::TMessage& m) {
    if (m.Msg == win::WM_COPYDATA) {
        m.Result = 0;
        const auto* cds = reinterpret_cast<const win::COPYDATASTRUCT*>(m.LParam);
        if (!cds || cds->dwData != 0 || cds->cbData != sizeof(TaskRecord) || !cds->lpData) {
            LogLine("refused a task message of the wrong shape");
            return;
        }
        TaskRecord record;
        // Copied out first, so the checks and the store work on a local record rather than the
        // sender's buffer.
        std::memcpy(&record, cds->lpData, sizeof record);
        std::string why;
        if (!AcceptableTask(record, &why)) {
            LogLine("refused a task: " + why);
            return;
        }
        SetCaption(TASKMGR_TITLE);
        m.Result = AppendTask(record) ? 1 : 0;
        return;
    }
    if (m.Msg == MSG_SHOWTASKMGR) {
        Show();
        return;
    }
    TForm::WndProc(m);
}

// ---- commands ------------------------------------------------------------------------------------------
void TTaskMgrWnd::ListView1ColumnClick(vcl::TObject*, vcl::TListColumn* column) {
    // The direction flips on each click, on any column and before the null check, so a click on a
    // new column sorts it opposite to the last sort.
    g_sortDescending = !g_sortDescending;
    if (!column) return;
    // Sorting reorders the store that the row indexes refer to, so the list is refilled straight
    // after.
    tasks_.SortByColumn(column->Index(), g_sortDescending);
    FillList();
}

void TTaskMgrWnd::TreeView1Click(vcl::TObject*) {
    vcl::TTreeNode* node = TreeView1->Selected();
    if (!node || !tasks_.HasFile()) return;
    // The root and the "NO Task" node both carry image 1; without a file the click returned above,
    // so only the real root clears the filter.
    if (node->ImageIndex() == 1) {
        filterNumber_.reset();
    } else if (node->ImageIndex() == 3) {
        int n;
        if (!vcl::TryStrToInt(node->Text(), n)) return;
        filterNumber_ = n;
    } else {
        return;
    }
    FillList();
}

// Gathers the store indexes of the selected rows and removes them in one call; if the save fails
// the list shows the removal while the file keeps the tasks.
void TTaskMgrWnd::DeleteSelected() {
    std::vector<size_t> chosen;
    for (int i = 0; i < ListView1->Items()->Count(); ++i) {
        vcl::TListItem* row = ListView1->Items()->Item(i);
        if (row->Selected()) chosen.push_back(reinterpret_cast<size_t>(row->Data()));
    }
    tasks_.Remove(chosen);
    SaveTaskList();
}

// Removes every row now shown, so with a tree filter only tasks of that number go, and without one
// all of them.
void TTaskMgrWnd::ClearShown() {
    std::vector<size_t> shown;
    for (int i = 0; i < ListView1->Items()->Count(); ++i)
        shown.push_back(reinterpret_cast<size_t>(ListView1->Items()->Item(i)->Data()));
    tasks_.Remove(shown);
    SaveTaskList();
}

void TTaskMgrWnd::SpeedButton2Click(vcl::TObject*) {
    DeleteSelected();
    update();
}
void TTaskMgrWnd::PopupMenu_DeleteClick(vcl::TObject*) { DeleteSelected(); }
void TTaskMgrWnd::SpeedButton1Click(vcl::TObject*) {
    ClearShown();
    update();
}
void TTaskMgrWnd::PopupMenu_DeleteAllClick(vcl::TObject*) { ClearShown(); }
void TTaskMgrWnd::SpeedButton3Click(vcl::TObject*) {
    SetCaption(TASKMGR_TITLE);
    LoadTaskList();
}

void TTaskMgrWnd::TrayIcon1Click(vcl::TObject*) { Show(); }
// Also restores a minimised window before raising it, which a plain single click does not.
void TTaskMgrWnd::RunClick(vcl::TObject*) {
    Show();
    if (WindowState() == vcl::wsMinimized) SetWindowState(vcl::wsNormal);
    BringWindowUp();
}
void TTaskMgrWnd::TrayIcon1MouseDown(vcl::TObject*, vcl::TMouseButton button, vcl::TShiftState, int x, int y) {
    if (button == vcl::mbRight) PopupMenu2->Popup(x, y);
}

// Unless an exit was requested, closing only hides the window and leaves the tray icon and timers
// running; exitRequested_ is set only by ExitNow.
void TTaskMgrWnd::FormCloseQuery(vcl::TObject*, bool& canClose) {
    if (exitRequested_) return;
    canClose = false;
    Hide();
    // The notice frees itself when it closes; nothing waits for it.
    vcl::Create<TForm1>(nullptr)->Show();
}

// Tells the main program the manager is exiting, waiting at most 2000 ms; nothing is sent when its
// window is absent.
void TTaskMgrWnd::SendExitToCapturer() {
    if (HWND main = win::FindWindowA(nullptr, MAINWND_TITLE))
        win::SendMessageTimeoutA(main, MSG_TASKMGREXIT, 0, 0, 2000);
}

// The flag is set before Close so that FormCloseQuery lets this close through.
void TTaskMgrWnd::ExitNow() {
    exitRequested_ = true;
    SendExitToCapturer();
    Close();
}
void TTaskMgrWnd::Exit1Click(vcl::TObject*) { ExitNow(); }
void TTaskMgrWnd::SpeedButton6Click(vcl::TObject*) { ExitNow(); }
void TTaskMgrWnd::MainMenu_closeClick(vcl::TObject*) { ExitNow(); }

// Writes or removes the autostart value, then hides the tray icon, stops both timers and posts the
// quit.
void TTaskMgrWnd::FormClose(vcl::TObject*, vcl::TCloseAction&) {
    win::HKEY key = 0;
    LONG rc = win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, kRunKey, &key);
    if (rc == win::ERROR_SUCCESS) {
        if (AutoShow->Checked()) {
            // Quoted, so a folder with blanks still names the program.
            std::string command = "\"" + AgentPath() + "\"";
            rc = win::RegSetValueExA(key, kAutoShowValue, win::REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                     DWORD(command.size() + 1));
        } else {
            rc = win::RegDeleteValueA(key, kAutoShowValue);
            // A value that is already absent counts as removed.
            if (rc == win::ERROR_FILE_NOT_FOUND) rc = win::ERROR_SUCCESS;
        }
        win::RegCloseKey(key);
    }
    if (rc != win::ERROR_SUCCESS)
        LogLine("the start-with-the-session setting could not be written (error " + std::to_string(rc) + ")");
    TrayIcon1->SetVisible(false);
    Timer1->SetEnabled(false);
    pollTimer_->SetEnabled(false);
    // The closed window ends the agent's loop.
    win::PostQuitMessage(0);
}

void TTaskMgrWnd::FormDestroy(vcl::TObject*) { translator_.reset(); }

// ---- TForm1 -------------------------------------------------------------------------------------------------
TForm1::TForm1(vcl::TComponent* owner) : TForm(owner) {
    SetName("Form1");
    SetBorderStyle(vcl::bsNone);
    SetClientWidth(162);
    SetClientHeight(95);
    SetColor(vcl::clInactiveCaption);
    Label1 = Make<vcl::TLabel>(this, this, "Label1");
    Label1->SetCaption(Cp(u8"提示"));
    Label1->Font()->SetStyle(vcl::fsBold);
    Label1->Font()->SetHeight(-16);
    Label1->SetBounds(8, 8, 40, 20);
    Label2 = Make<vcl::TLabel>(this, this, "Label2");
    Label2->SetCaption(Cp(u8"任务管理系统正在运行"));
    Label2->Font()->SetStyle(vcl::fsUnderline);
    Label2->SetBounds(8, 44, 150, 16);
    Image1 = Make<vcl::TImage>(this, this, "Image1");
    Image1->SetBounds(142, 4, 14, 14);
    {
        vcl::TBitmap close;
        close.SetSize(14, 14);
        close.Canvas()->Brush.Color = vcl::clSilver;
        close.Canvas()->FillRect(vcl::Rect(0, 0, 14, 14));
        close.Canvas()->Pen.Color = vcl::clBlack;
        close.Canvas()->MoveTo(3, 3);
        close.Canvas()->LineTo(11, 11);
        close.Canvas()->MoveTo(10, 3);
        close.Canvas()->LineTo(2, 11);
        Image1->Picture()->Bitmap()->Assign(close);
    }
    Timer1 = Make<vcl::TTimer>(this, nullptr, "Timer1");
    Timer1->SetInterval(500);
    using vcl::Method;
    OnCreate = Method(this, &TForm1::FormCreate);
    OnShow = Method(this, &TForm1::FormShow);
    OnDestroy = Method(this, &TForm1::FormDestroy);
    // Every close, by timer or by the close box, frees the form.
    OnClose = [](vcl::TObject*, vcl::TCloseAction& action) { action = vcl::caFree; };
    Timer1->OnTimer = Method(this, &TForm1::Timer1Timer);
    Image1->OnClick = Method(this, &TForm1::Image1Click);
}

void TForm1::FormCreate(vcl::TObject*) {
    translator_ = std::make_unique<kx::foundation::MultiLangAutoForm>(this, "Form1");
}

void TForm1::FormShow(vcl::TObject*) {
    // As wide as its translated line needs; the close box keeps the top right
    // corner and the notice its 8 pixels from the screen's right edge.
    SetClientWidth(std::max(162, Label2->Left() + Label2->Width() + 8));
    Image1->SetLeft(ClientWidth() - 20);
    SetLeft(vcl::Screen->WorkAreaWidth() - Width() - 8);
    SetTop(vcl::Screen->WorkAreaHeight() - 62);
}

void TForm1::Timer1Timer(vcl::TObject*) {
    // From a height of 95 the notice loses 2 pixels on each of 13 ticks down to 69, and the 14th
    // tick, about seven seconds in, closes it.
    if (Height() <= 70) {
        Timer1->SetEnabled(false);
        Close();
        return;
    }
    // The bottom edge stays put while the notice shrinks from the top.
    SetHeight(Height() - 2);
    SetTop(Top() + 2);
}

void TForm1::Image1Click(vcl::TObject*) { Close(); }
void TForm1::FormDestroy(vcl::TObject*) { translator_.reset(); }

}  // namespace kx::sched
