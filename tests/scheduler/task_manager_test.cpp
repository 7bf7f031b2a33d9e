// The task manager window in this process: start-up, the list commands, the
// exit, and the hand-over to a stand-in for Kestro's main window.
#include <gtest/gtest.h>

#include <QPointer>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/win32.h"
#include "scheduler/fm_taskmgr.h"
#include "scheduler/task_texts.h"
#include "scheduler/tavrel.h"
#include "taskmgr_support.h"

using namespace kx::sched;
using namespace kx::test;
namespace win = kx::win;

namespace {
// Test program that InstallFakeKestro copies into the program folder; the KX_FAKE_* variables set
// in SetUp steer it, and the tests read what it leaves in the dump folder.
const std::string kFake = std::string(KX_BUILD_DIR) + "/tests/kx_fake_kestro";
// Command-line tool that sends a file's bytes to the window found by its title; the tests compare
// what it prints with the answer they expect from the window.
const std::string kSend = std::string(KX_BIN_DIR) + "/tools/kxsend";

// Each test gets a temporary program folder and redirected seams, with every message box, log line
// and program start recorded in boxes, log and started for the checks.
struct TaskManagerTest : ::testing::Test {
    TempDir dir;
    std::string folder = dir / "program folder";
    std::string dump = dir / "dump";
    std::string file;
    std::vector<win::MessageBoxCall> boxes;
    std::vector<std::string> log;
    std::vector<std::string> started;
    TTaskMgrWnd* wnd = nullptr;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(dump);
        file = folder + "/Pask.data";
        ResetSeams();
        Seams().programFolder = folder;
        Seams().agentPath = folder + "/KestroAgent";
        Seams().trayAvailable = [] { return true; };
        // The real start is kept and called, so programs still run while each path is recorded.
        auto realStart = Seams().startProgram;
        Seams().startProgram = [this, realStart](const std::string& p, const std::vector<std::string>& a) {
            started.push_back(p);
            return realStart(p, a);
        };
        // Every box is answered OK at once, so no test blocks on a dialog, and each box is kept so
        // the tests can count them.
        win::SetMessageBoxResponder([this](const win::MessageBoxCall& c) {
            boxes.push_back(c);
            return win::IDOK;
        });
        SetLogSink([this](const std::string& l) { log.push_back(l); });
        // The dump folder, the program's answer to an offered task ("1" by default, and "0" makes
        // the refused-task test keep its task waiting) and its delay in ms before it is ready.
        setenv("KX_FAKE_DUMP", dump.c_str(), 1);
        setenv("KX_FAKE_ANSWER", "1", 1);
        setenv("KX_FAKE_READY_MS", "1000", 1);
    }
    void TearDown() override {
        if (wnd) wnd->Free();
        // Ends a stand-in the test started.
        if (HWND main = win::FindWindowA(nullptr, MAINWND_TITLE)) win::PostMessageA(main, win::WM_CLOSE, 0, 0);
        // Waits up to 10 seconds for the closed window to go, so a later FindWindowA by the same
        // title does not find it.
        WaitUntil([] { return !win::FindWindowA(nullptr, MAINWND_TITLE); }, 10);
        // The hooks capture this, so they are cleared before the fixture is destroyed.
        win::SetMessageBoxResponder(nullptr);
        SetLogSink(nullptr);
        ResetSeams();
    }
    void InstallFakeKestro() { CopyProgram(kFake, folder + "/Kestro"); }
    // The window is kept in wnd so TearDown frees it; a test that frees the window itself must set
    // wnd to nullptr, as CommandLine does.
    TTaskMgrWnd* Open() {
        wnd = vcl::Create<TTaskMgrWnd>(nullptr);
        return wnd;
    }
    // Tasks timed from now go in with Refresh, right after they are made, so a
    // slow start of the window cannot put them in the past.
    void Refresh(const std::vector<Task>& tasks) {
        WriteTasks(file, tasks);
        // The window's refresh command, called directly with a null sender: it rereads the file
        // and rebuilds the schedule.
        wnd->SpeedButton3Click(nullptr);
    }
    std::vector<Task> FileTasks() { return ReadTaskFile(file).tasks; }
    // Reads the n-th record the program dumped, counting from 1; a wrong size fails the check but
    // copies at most sizeof r bytes, so the rest of r stays zero.
    TaskRecord Dumped(int n) {
        std::string bytes = ReadFile(dump + "/" + std::to_string(n) + ".bin");
        TaskRecord r{};
        EXPECT_EQ(bytes.size(), sizeof r);
        std::memcpy(&r, bytes.data(), std::min(bytes.size(), sizeof r));
        return r;
    }
    // Column 0 is the row caption and column k is subitem k-1, listed in row order.
    std::vector<std::string> Column(int col) {
        std::vector<std::string> v;
        for (int i = 0; i < wnd->ListView1->Items()->Count(); ++i) {
            auto* row = wnd->ListView1->Items()->Item(i);
            v.push_back(col == 0 ? row->Caption() : (*row->SubItems())[col - 1]);
        }
        return v;
    }
};
}  // namespace

// Kestro is started by full path from the agent's folder, takes the task once
// it is ready, and the task is then done in the file; the schedule was built
// although the window never showed.
TEST_F(TaskManagerTest, DueTaskReachesKestroAndIsDone) {
    InstallFakeKestro();
    // The task an hour ahead keeps the timer needed once the first task is done.
    Task later = TaskIn(3600, 2, 9, 60, "/later");
    WriteTasks(file, {later});
    // Opened without StartUp, so the window stays hidden.
    Open();
    EXPECT_FALSE(wnd->Visible());
    EXPECT_TRUE(wnd->Timer1->Enabled());
    Refresh({TaskIn(2), later});
    // With the default 1000 ms ready delay, the task is accepted only after the program reports
    // ready, and done is then written back to the file.
    ASSERT_TRUE(WaitUntil([&] { return !FileTasks().empty() && FileTasks()[0].status == kStatusDone; }));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], folder + "/Kestro");
    auto lines = ReadLines(dump + "/started");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], folder + "/Kestro");
    EXPECT_EQ(lines[2], "0");  // no arguments
    // The first dump holds the due task as TaskIn built it, and the missing second dump shows it
    // was offered once.
    TaskRecord r = Dumped(1);
    EXPECT_EQ(r.taskNumber, 1);
    EXPECT_EQ(r.encoderKind, 1);
    EXPECT_EQ(r.mpegKind, 5);
    EXPECT_EQ(r.duration, 5400);
    EXPECT_STREQ(r.outputDir, "C:\\Capture\\");
    EXPECT_EQ(FileTasks()[1].status, kStatusWaiting);
    EXPECT_TRUE(wnd->Timer1->Enabled());  // the later task
    EXPECT_FALSE(Exists(dump + "/2.bin"));

    // Exit tells the main window.
    wnd->Exit1Click(nullptr);
    EXPECT_TRUE(Exists(dump + "/exit"));
}

// The program refuses at once with no ready delay, and retries come after 100 ms, so a second dump
// shows the task offered again; a refusal raises no box.
TEST_F(TaskManagerTest, RefusedTaskStaysWaitingAndIsOfferedAgain) {
    InstallFakeKestro();
    setenv("KX_FAKE_ANSWER", "0", 1);
    setenv("KX_FAKE_READY_MS", "0", 1);
    Seams().retryMs = 100;
    Open();
    Refresh({TaskIn(1)});
    ASSERT_TRUE(WaitUntil([&] { return Exists(dump + "/2.bin"); }));
    EXPECT_EQ(FileTasks()[0].status, kStatusWaiting);
    EXPECT_EQ(Dumped(2).taskNumber, 1);
    EXPECT_TRUE(boxes.empty());
}

// Two tasks that differ only in their directory are both due at the same second; both must be
// sent, in file order, as dumps 1 and 2.
TEST_F(TaskManagerTest, TwoTasksOfOneSecondBothArrive) {
    InstallFakeKestro();
    setenv("KX_FAKE_READY_MS", "0", 1);
    Open();
    Task a = TaskIn(2), b = a;
    b.outputDir = "/second";
    Refresh({a, b});
    ASSERT_TRUE(WaitUntil([&] {
        auto t = FileTasks();
        return t.size() == 2 && t[0].status == kStatusDone && t[1].status == kStatusDone;
    }));
    EXPECT_STREQ(Dumped(1).outputDir, "C:\\Capture\\");
    EXPECT_STREQ(Dumped(2).outputDir, "/second");
}

// Without a main program: text 2 once, the task retried until its time is
// over, and the window keeps taking tasks while it waits.
TEST_F(TaskManagerTest, NoMainProgram) {
    // No program is installed, so each start fails: short poll and retry times let three starts
    // happen quickly, and a miss time of a minute keeps the task from running out during the test.
    Seams().pollMs = 5;
    Seams().pollTries = 4;
    Seams().retryMs = 20;
    Seams().missAfterMs = 60'000;
    Open();
    Refresh({TaskIn(1)});
    // Three starts show that the retry repeats, yet only one box and one log line appear.
    ASSERT_TRUE(WaitUntil([&] { return started.size() >= 3; }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, TxtNotReady.GetText());
    EXPECT_EQ(started[0], folder + "/Kestro");
    EXPECT_EQ(FileTasks()[0].status, kStatusWaiting);
    size_t notReadyLines = 0;
    for (const auto& l : log) notReadyLines += l.find("did not become ready") != std::string::npos;
    EXPECT_EQ(notReadyLines, 1u);
}

TEST_F(TaskManagerTest, TaskArrivingDuringTheWaitIsAnswered) {
    Seams().pollMs = 500;  // the full wait: far longer than this test
    Open();
    Refresh({TaskIn(1)});
    // The hand-over is now waiting for the main program, which is never installed here.
    ASSERT_TRUE(WaitUntil([&] { return wnd->HandOverRunning(); }));
    TaskRecord r{};
    r.encoderKind = 1;
    r.mpegKind = 3;
    r.duration = 600;
    // Start times are in days, so adding 1.0 puts the task one day ahead.
    r.startTime = vcl::Now() + 1.0;
    ASSERT_TRUE(kx::SetFixedText(r.outputDir, "/new"));
    std::string bytes(reinterpret_cast<const char*>(&r), sizeof r);
    WriteFile(dir / "task.bin", bytes);
    ProcessResult sent;
    bool done = false;
    // The tool blocks until the window answers, so it runs on its own thread while this thread
    // serves the event loop in WaitUntil.
    std::thread sender([&] {
        sent = RunProcess({kSend, "--title", TASKMGR_TITLE, "--copydata", dir / "task.bin", "--wparam", "0"});
        done = true;
    });
    bool answered = WaitUntil([&] { return done; });
    sender.join();
    ASSERT_TRUE(answered);
    // The tool must print 1 and a newline, and its stderr is shown on failure; the new task is
    // added second in the file.
    EXPECT_EQ(sent.out, "1\n") << sent.err;
    EXPECT_TRUE(wnd->HandOverRunning());  // still waiting for the main program
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(FileTasks().size(), 2u);
    EXPECT_STREQ(FileTasks()[1].outputDir.c_str(), "/new");
}

TEST_F(TaskManagerTest, CommandLine) {
    // tray is whether the notification area exists, wm whether the window can be minimised, and
    // said is a piece of text expected in the log.
    struct Case { std::vector<std::string> args; bool tray; bool visible; bool minimised; bool wm = true; const char* said = ""; };
    // "-MGR" and "-mgr" both show the window, "-platform offscreen" changes nothing, and an
    // unknown argument leaves the window hidden but minimised.
    const Case cases[] = {
        {{}, true, false, false},
        {{"-MGR"}, true, true, false},
        {{"-mgr", "-platform", "offscreen"}, true, true, false},
        {{"-platform", "offscreen"}, true, false, false},
        {{"/other"}, true, false, true},
        // No notification area: reachable, minimised where something keeps it so.
        {{}, false, true, true, true, "opens minimised"},
        {{}, false, true, false, false, "opens as a normal window"},
        {{"-mgr"}, false, true, false, true, "the task manager opens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.tray ? " tray" : " no tray") + (c.wm ? "" : " no wm"));
        // The lambdas capture c by reference, and each case is read during its own iteration.
        Seams().trayAvailable = [&] { return c.tray; };
        Seams().canMinimise = [&] { return c.wm; };
        log.clear();
        Open()->StartUp(c.args);
        EXPECT_EQ(wnd->Visible(), c.visible);
        EXPECT_EQ(wnd->WindowState() == vcl::wsMinimized, c.minimised);
        // A log line comes when the notification area is missing, and only then.
        EXPECT_EQ(!log.empty(), !c.tray);
        if (*c.said) {
            EXPECT_NE(testing::PrintToString(log).find(c.said), std::string::npos) << testing::PrintToString(log);
        }
        // Freed and cleared each round so TearDown does not free it again.
        wnd->Free();
        wnd = nullptr;
    }
}

TEST_F(TaskManagerTest, ColumnSort) {
    // TaskIn numbers every task 1, so the numbers in column 0, and in the file after a save, are
    // positions the window assigns.
    Task a = TaskIn(100, 1, 5, 600), b = TaskIn(100, 1, 3, 90), c = TaskIn(100, 1, 5, 3600);
    WriteTasks(file, {a, b, c});
    Open();
    // The direction is static and starts ascending; each click flips it whatever the column, so
    // the three clicks below go descending, ascending, descending.
    EXPECT_FALSE(TTaskMgrWnd::SortDescending());
    wnd->ListView1ColumnClick(nullptr, wnd->ListView1->Columns()->Items(0));  // first click: descending
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "2", "1"}));
    wnd->ListView1ColumnClick(nullptr, wnd->ListView1->Columns()->Items(3));  // then ascending, numbers
    EXPECT_EQ(Column(3), (std::vector<std::string>{"90", "600", "3600"}));
    wnd->ListView1ColumnClick(nullptr, wnd->ListView1->Columns()->Items(5));  // descending, bytes
    // Mpeg kinds 5, 3 and 5 show as DVD, VCD and DVD, and sorting the text descending puts VCD
    // first.
    EXPECT_EQ(Column(5), (std::vector<std::string>{"VCD", "DVD", "DVD"}));
    // The file is not written by a sort.
    EXPECT_EQ(FileTasks()[1].mpegKind, 3);
}

// While the list shows one task, a delete saves the whole model.
TEST_F(TaskManagerTest, DeleteWhileFilteredKeepsTheOthers) {
    // The three tasks make three nodes under the root, and selecting the second node leaves only
    // the middle task, at position 2, in the list.
    WriteTasks(file, {TaskIn(100, 1, 0), TaskIn(100, 2, 9), TaskIn(100, 3, 9)});
    Open();
    vcl::TTreeNode* root = wnd->TreeView1->Items()->GetFirstNode();
    ASSERT_EQ(root->Count(), 3);
    wnd->TreeView1->SetSelected(root->Item(1));
    wnd->TreeView1Click(nullptr);
    ASSERT_EQ(Column(0), std::vector<std::string>{"2"});
    wnd->ListView1->Items()->Item(0)->SetSelected(true);
    wnd->SpeedButton2Click(nullptr);
    // Deleting it leaves encoders 1 and 3; the third task is renumbered 2 in the file, and the
    // list shows both again.
    auto left = FileTasks();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].encoderKind, 1);
    EXPECT_EQ(left[1].encoderKind, 3);
    EXPECT_EQ(left[1].number, 2);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2"}));
}

TEST_F(TaskManagerTest, RefreshWithoutFileStopsTheTimer) {
    WriteTasks(file, {TaskIn(100)});
    Open();
    // The timer is on because a task lies 100 s ahead; with the file removed, a refresh must turn
    // it off.
    EXPECT_TRUE(wnd->Timer1->Enabled());
    std::filesystem::remove(file);
    wnd->SpeedButton3Click(nullptr);
    EXPECT_FALSE(wnd->Timer1->Enabled());
    ASSERT_EQ(wnd->TreeView1->Items()->TopCount(), 1);
    EXPECT_EQ(wnd->TreeView1->Items()->Top(0)->Text(), "NO Task");
    EXPECT_EQ(wnd->TreeView1->Items()->Top(0)->ImageIndex(), 1);
}

TEST_F(TaskManagerTest, FailedSaveKeepsTheListAndTellsTheUser) {
    WriteTasks(file, {TaskIn(100), TaskIn(200)});
    std::string before = ReadFile(file);
    Open();
    // Every write now fails, whatever its offset and size, so the save after the delete cannot
    // succeed.
    SetWriteFault([](size_t, size_t) { return false; });
    wnd->ListView1->Items()->Item(0)->SetSelected(true);
    wnd->SpeedButton2Click(nullptr);
    SetWriteFault(nullptr);
    // The file keeps its old bytes, but the list still drops the deleted row.
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(wnd->ListView1->Items()->Count(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
    // The language file's text, then why.
    EXPECT_EQ(boxes[0].text.rfind(std::string(TxtSaveFailed.GetText()) + "\n", 0), 0u) << boxes[0].text;
    EXPECT_GT(boxes[0].text.size(), std::string(TxtSaveFailed.GetText()).size() + 1) << boxes[0].text;
}

TEST_F(TaskManagerTest, CloseHidesAndTheNoticeClosesAtTheFourteenthTick) {
    // Closing hides the window without asking to exit and shows a notice form.
    Open()->Show();
    wnd->Close();
    EXPECT_FALSE(wnd->Visible());
    EXPECT_FALSE(wnd->ExitRequested());
    TForm1* notice = nullptr;
    // The notice is found among the screen's forms, and the last match is kept.
    for (int i = 0; i < vcl::Screen->FormCount(); ++i)
        if (auto* f = dynamic_cast<TForm1*>(vcl::Screen->Forms(i))) notice = f;
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->Visible());
    QPointer<QWidget> alive(notice);
    EXPECT_EQ(notice->Height(), 95);
    // The timer is driven by hand: after 13 ticks the notice is still shown, 26 pixels lower than
    // its first 95.
    for (int tick = 1; tick <= 13; ++tick) notice->Timer1->OnTimer(notice->Timer1);
    EXPECT_TRUE(notice->Visible());
    EXPECT_EQ(notice->Height(), 69);
    notice->Timer1->OnTimer(notice->Timer1);
    // The fourteenth tick closes and deletes the notice, and the QPointer turns null when the
    // widget is destroyed.
    EXPECT_TRUE(WaitUntil([&] { return alive.isNull(); }));
}

// However long its line, the notice holds it, its close box keeps the top
// right corner and the notice keeps its place at the screen's right edge.
TEST_F(TaskManagerTest, TheNoticeHoldsItsLineAndKeepsItsCorner) {
    // One short, one medium and one long caption check that the layout follows the length of the
    // text.
    for (const char* line : {"Running", "The task manager is running",
                             "The task manager is running and starts the next recording on time"}) {
        SCOPED_TRACE(line);
        auto* notice = vcl::Create<TForm1>(nullptr);
        notice->Label2->SetCaption(line);
        notice->Show();
        vcl::TRect text = notice->Label2->BoundsRect(), close = notice->Image1->BoundsRect();
        // At least 162 wide; the text ends 8 px short of the right, the close box sits 6 px from
        // the right and 4 from the top, and the form's right edge lies 8 px inside the work area.
        EXPECT_GE(notice->ClientWidth(), 162);
        EXPECT_LE(text.Right, notice->ClientWidth() - 8);
        EXPECT_EQ(close.Right, notice->ClientWidth() - 6);
        EXPECT_EQ(close.Top, 4);
        EXPECT_LE(notice->Label1->BoundsRect().Right, close.Left);
        EXPECT_EQ(notice->Left() + notice->Width(), vcl::Screen->WorkAreaWidth() - 8);
        notice->Free();
    }
}

TEST_F(TaskManagerTest, ExitWritesOrRemovesTheAutostartValue) {
    // Reads the autostart value under the machine Run key; false when the key or the value is
    // missing, and the zeroed buffer gives value a terminator.
    auto runValue = [](std::string& value) {
        win::HKEY key = 0;
        if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, kRunKey, &key) != win::ERROR_SUCCESS) return false;
        char buffer[1024] = {};
        DWORD size = sizeof buffer, type = 0;
        LONG rc = win::RegQueryValueExA(key, kAutoShowValue, &type, reinterpret_cast<BYTE*>(buffer), &size);
        win::RegCloseKey(key);
        value = buffer;
        return rc == win::ERROR_SUCCESS;
    };
    std::string value;
    Open();
    EXPECT_FALSE(wnd->AutoShow->Checked());
    wnd->AutoShow->Click();  // the user checks it
    wnd->Exit1Click(nullptr);
    ASSERT_TRUE(runValue(value));
    // The value is the agent's path in double quotes.
    EXPECT_EQ(value, "\"" + folder + "/KestroAgent\"");
    wnd->Free();
    // A fresh window shows the box checked, so the setting outlives the window that changed it.
    Open();
    EXPECT_TRUE(wnd->AutoShow->Checked());
    wnd->AutoShow->Click();
    // Unchecked, then this exit path removes the value.
    wnd->SpeedButton6Click(nullptr);
    EXPECT_FALSE(runValue(value));
}

TEST_F(TaskManagerTest, MissingLanguageFileBox) {
    // A plain file named Language, where the folder should be, makes Init fail.
    WriteFile(folder + "/Language", "a file where the folder should be");
    CTavrel* tavrel = new CTavrel;
    EXPECT_FALSE(tavrel->Init());
    tavrel->Release();
    ASSERT_EQ(boxes.size(), 1u);
    // The box has no owner, only an OK button, and the text and caption shown.
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(boxes[0].text, "Warning!");
    EXPECT_EQ(boxes[0].caption, "Haven't detected the 'English.ini' file!");
    EXPECT_EQ(boxes[0].flags, win::MB_OK);
}
