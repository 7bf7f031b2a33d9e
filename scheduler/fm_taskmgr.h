// TTaskMgrWnd: the agent's window. The task list and tree, the buttons, the
// notification-area icon and its menu, the due-task timer and the hand-over
// of a due task to Kestro's main window.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/multilang_form.h"
#include "scheduler/schedule.h"
#include "scheduler/task_list.h"
#include "vcl/buttons.h"
#include "vcl/comctrls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/menus.h"
#include "vcl/stdctrls.h"

namespace kx::sched {

constexpr const char* APP_TITLE = "Tovana Video Capture";
constexpr const char* TASKMGR_TITLE = "Tovana Capture TaskManager";
constexpr const char* MAINWND_TITLE = "Tovana Capture";
constexpr UINT MSG_SHOWTASKMGR = 0x857;  // WM_USER + 1111
constexpr UINT MSG_TASKMGREXIT = 0x84C;  // WM_USER + 1100
constexpr const char* kReadyMutex = "CORE_INITED";
constexpr const char* kRunKey = "software\\Microsoft\\windows\\CurrentVersion\\Run";
constexpr const char* kAutoShowValue = "AutoShow";

// What the window takes from its surroundings; tests replace parts.
struct TaskMgrSeams {
    std::string agentPath;      // "" : the running program
    std::string programFolder;  // "" : the host's folder (the agent's own)
    std::function<bool(const std::string& path, const std::vector<std::string>& args)> startProgram;
    std::function<bool()> trayAvailable;
    std::function<bool()> canMinimise;  // a window manager keeps minimised windows
    unsigned pollMs = 500;         // readiness polls of the main program ...
    int pollTries = 59;            // ... and how many
    unsigned retryMs = 10'000;     // a task not taken is offered again after this
    int64_t missAfterMs = 10 * 60'000;  // ... until this long after its start
    unsigned sendTimeoutMs = 20'000;
};
TaskMgrSeams& Seams();
void ResetSeams();
std::string AgentPath();
std::string ProgramFolder();

// A received task is taken only when it could be one the options dialog made.
bool AcceptableTask(const TaskRecord& record, std::string* why = nullptr);

class TTaskMgrWnd : public vcl::TForm {
public:
    explicit TTaskMgrWnd(vcl::TComponent* owner);

    vcl::TGroupBox* GroupBox2;
    vcl::TPanel* Panel5;
    vcl::TSpeedButton* SpeedButton2;
    vcl::TSpeedButton* SpeedButton1;
    vcl::TSpeedButton* SpeedButton3;
    vcl::TSpeedButton* SpeedButton6;
    vcl::TTreeView* TreeView1;
    vcl::TListView* ListView1;
    vcl::TImageList* ImageList1;
    vcl::TPopupMenu* PopupMenu1;
    vcl::TMenuItem* PopupMenu_Delete;
    vcl::TMenuItem* PopupMenu_DeleteAll;
    vcl::TTimer* Timer1;
    vcl::TTrayIcon* TrayIcon1;
    vcl::TPopupMenu* PopupMenu2;
    vcl::TMenuItem* AutoShow;
    vcl::TMenuItem* N1;
    vcl::TMenuItem* Run;
    vcl::TMenuItem* Exit1;

    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void FormCloseQuery(vcl::TObject* Sender, bool& CanClose);
    void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
    void FormDestroy(vcl::TObject* Sender);
    void Timer1Timer(vcl::TObject* Sender);
    void ListView1ColumnClick(vcl::TObject* Sender, vcl::TListColumn* Column);
    void TreeView1Click(vcl::TObject* Sender);
    void SpeedButton2Click(vcl::TObject* Sender);
    void PopupMenu_DeleteClick(vcl::TObject* Sender);
    void SpeedButton1Click(vcl::TObject* Sender);
    void PopupMenu_DeleteAllClick(vcl::TObject* Sender);
    void SpeedButton3Click(vcl::TObject* Sender);
    void TrayIcon1Click(vcl::TObject* Sender);
    void TrayIcon1MouseDown(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
    void RunClick(vcl::TObject* Sender);
    void Exit1Click(vcl::TObject* Sender);
    void SpeedButton6Click(vcl::TObject* Sender);
    void MainMenu_closeClick(vcl::TObject* Sender);
    void WndProc(vcl::TMessage& message) override;

    // The command line of the agent: "-mgr" (any letter case) shows the window,
    // any other argument of ours makes it open minimised; Qt's own options are
    // no arguments. Without a notification area the window opens minimised.
    void StartUp(const std::vector<std::string>& args);
    // The session ends: Exit, from the event loop.
    void EndSession() { ExitNow(); }

    // The operations on the task file.
    bool AppendTask(const TaskRecord& record);
    void LoadTaskList();
    bool SaveTaskList();

    const TaskList& Tasks() const { return tasks_; }
    const Schedule& CurrentSchedule() const { return schedule_; }
    bool HandOverRunning() const { return handOver_.has_value(); }
    bool ExitRequested() const { return exitRequested_; }
    static bool SortDescending();

private:
    using TaskKey = std::tuple<uint64_t, int32_t, int32_t, uint64_t, std::string>;
    static TaskKey KeyOf(const Task& task);
    std::optional<size_t> IndexOf(const TaskKey& key) const;

    struct HandOver {
        TaskKey key;
        Task task;
        int tries = 0;
    };
    enum class Outcome { Taken, Refused, NotReady, Gone };

    void FillList();
    void FillTree();
    void ShowNoTask();
    void RebuildSchedule();
    void ArmTimer();
    void DeleteSelected();
    void ClearShown();
    void BeginHandOver(size_t index);
    void PollReady();
    void SendTask();
    void FinishHandOver(Outcome outcome);
    void ShowLater(const std::string& text);
    void ExitNow();
    void SendExitToCapturer();

    std::unique_ptr<kx::foundation::MultiLangAutoForm> translator_;
    TaskList tasks_;
    Schedule schedule_;
    std::optional<int64_t> lastBuild_;
    std::set<TaskKey> knownAtLastBuild_;
    std::optional<int32_t> filterNumber_;  // the list shows one task number
    bool exitRequested_ = false;
    std::optional<HandOver> handOver_;
    vcl::TTimer* pollTimer_;
    std::map<TaskKey, int64_t> retryAt_;  // tasks not taken: when to offer them again
    std::set<TaskKey> toldNotReady_;
};

// The small notice that says the task manager keeps running.
class TForm1 : public vcl::TForm {
public:
    explicit TForm1(vcl::TComponent* owner);
    vcl::TLabel* Label1;
    vcl::TLabel* Label2;
    vcl::TImage* Image1;
    vcl::TTimer* Timer1;
    void FormCreate(vcl::TObject* Sender);
    void FormShow(vcl::TObject* Sender);
    void FormDestroy(vcl::TObject* Sender);
    void Timer1Timer(vcl::TObject* Sender);
    void Image1Click(vcl::TObject* Sender);

private:
    std::unique_ptr<kx::foundation::MultiLangAutoForm> translator_;
};

}  // namespace kx::sched
