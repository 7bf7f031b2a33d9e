// The main window on a mocked core, options and settings, with the generated
// default skin in a program folder of the test's own, a fixed clock and no mixer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "app/Fm_main.h"
#include "app/engine_notices.h"
#include "app/appstate.h"
#include "app/xeyedef.h"
#include "app_host.h"
#include "fake_core.h"
#include "foundation/Wqbutton.h"
#include "foundation/Wqform.h"
#include "foundation/Wqnumber.h"
#include "kestro/I_DISCBURNENGINE.h"
#include "kestro/ids.h"
#include "kestro/I_XREG.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/services.h"

namespace {
using apptest::TestHost;
using kx::test::TempDir;
using kx::test::WriteFile;
namespace fs = std::filesystem;
namespace win = kx::win;
using namespace kx::app;

// Each mock and service hook appends a short text here, so a test can compare the exact sequence
// of requests the window made. SetUp clears it.
std::vector<std::string> calls;  // what the mocks were asked, in order
// The message-box service appends each text here and answers 1 in place of showing a dialog.
std::vector<std::string> boxes;  // texts of the boxes shown

// Settings store for the window. Reads can be made to fail all at once through readable, and every
// setter reports failure.
struct MockSettings : QxPerQuery<I_XREG> {
    // Selects the skin folder "0", which SetUp copies into the test's own program folder.
    std::string skin = "0";
    int32_t format = 8;
    // When false, both GetInt and GetString return false.
    bool readable = true;
    // GetString returns this for every id except kSettingSkin, so all folder settings read the
    // same path.
    std::string snapshotDir = "/tmp/";
    bool Init() override { return true; }
    bool Test() override { return true; }
    bool Alloc(int32_t) override { return true; }
    bool Define(int32_t, const char*, const char*, const char*, bool) override { return true; }
    bool GetBool(int32_t, bool*) override { return false; }
    // Only kSettingEncodeFormat has a value. Any other integer id fails, as if it were absent.
    bool GetInt(int32_t i, int32_t* v) override {
        if (!readable || i != kSettingEncodeFormat) return false;
        *v = format;
        return true;
    }
    bool GetLong(int32_t, int32_t*) override { return false; }
    // Copies into the caller's buffer with no length check, so the buffer must hold the whole
    // value and its terminator.
    bool GetString(int32_t i, char* out) override {
        if (!readable) return false;
        // The skin id gets the skin name; any other string id gets snapshotDir.
        const std::string& v = i == kSettingSkin ? skin : snapshotDir;
        std::strcpy(out, v.c_str());
        return true;
    }
    bool SetBool(int32_t, bool) override { return false; }
    bool SetInt(int32_t, int32_t) override { return false; }
    bool SetString(int32_t, const char*) override { return false; }
};

// Capture core that records channel, start, stop and DV requests into calls, and serves devices
// and DV state from its fields.
struct MockCore : NullCore {
    std::vector<VideoDeviceEntry> devices;
    int32_t index = 0;
    int32_t tunerChannel = 0;
    bool startResult = true;
    int32_t dvState = 0, dvTime = 0;
    // Lets a test act while the window is inside StartRecording, for example to press Stop or to
    // change the held job.
    std::function<void()> duringStart;  // runs while the core holds the job
    // Points at the window's own job for the duration of the start. The window owns it, so it is
    // only read or written from duringStart.
    CaptureJob* heldJob = nullptr;
    // Copy of the job taken after duringStart has run. Tests read it once the window has moved on.
    CaptureJob seenJob{};
    bool seenJobUsable = false;

    bool SetOwnerWindow(HWND) override { return true; }
    bool OpenDevices() override { return true; }
    bool StartPreview(int32_t, int32_t, int32_t, int32_t) override { return true; }
    UINT GetUpdateUIMessage() override { return win::RegisterWindowMessageA("Update MainUI"); }
    UINT GetProgressMessage() override { return win::RegisterWindowMessageA("Update Cent"); }
    // Hands out a pointer into devices. It stays valid only until a test reassigns that vector,
    // and is null when the list is empty.
    bool GetVideoDevices(int32_t* count, VideoDeviceEntry** list) override {
        *count = static_cast<int32_t>(devices.size());
        *list = devices.empty() ? nullptr : devices.data();
        return true;
    }
    int32_t GetVideoDeviceIndex() override { return index; }
    bool GetChannel(int32_t* c) override {
        *c = tunerChannel;
        return true;
    }
    bool SetChannel(int32_t c) override {
        calls.push_back("tune " + std::to_string(c));
        return true;
    }
    // Records "start" first, so a preset call that appears before it shows the preset was chosen
    // ahead of the start.
    bool StartRecording(CaptureJob* job) override {
        calls.push_back("start");
        heldJob = job;
        if (duringStart) duringStart();
        // The job must still be whole here, whatever happened meanwhile.
        seenJob = *job;
        seenJobUsable = true;
        return startResult;
    }
    // Scans the open forms for "MainWnd". A stop that runs after the window is gone is marked "
    // after window", so tests can check when it ran.
    bool StopRecording(HWND progress, bool author) override {
        bool windowThere = false;
        for (int i = 0; i < vcl::Screen->FormCount(); ++i)
            if (vcl::Screen->Forms(i)->Name() == "MainWnd") windowThere = true;
        calls.push_back(std::string("stop") + (progress ? " box" : "") + (author ? " author" : "") +
                        (windowThere ? "" : " after window"));
        return true;
    }
    bool GetDVState(int32_t* v) override {
        *v = dvState;
        return true;
    }
    bool GetDVTime(int32_t* s) override {
        *s = dvTime;
        return true;
    }
    bool DVCommand(DVTransportCommand c) override {
        calls.push_back("dv " + std::to_string(static_cast<int>(c)));
        return true;
    }
};

// Options store whose GetJobSettings writes the encoder and MPEG kinds into the window's job, or
// throws, to test cleanup paths.
struct MockOptions : QxPerQuery<I_XOPT> {
    EncoderKind kind = EncoderKind::AVI;
    MpegKind mpeg = MpegKind::MPEG1;
    bool throwInSettings = false;
    bool Init() override { return true; }
    bool CreateOptions(I_XCORE*) override { return true; }
    bool ShowOptions() override { return true; }
    // Throwing here escapes through the window's start code. TheBusyStateIsRestoredOnEveryPath
    // relies on this.
    bool GetJobSettings(CaptureJob* job) override {
        if (throwInSettings) throw std::runtime_error("settings broke");
        job->params.encoderKind = kind;
        job->params.kind.mpeg.mpegKind = mpeg;
        return true;
    }
    void DisableAddTask() override { calls.push_back("disable add task"); }
    bool SelectPresetAndOk(int32_t e, int32_t m) override {
        calls.push_back("preset " + std::to_string(e) + " " + std::to_string(m));
        return true;
    }
};

// Builds a device entry. Value-initialisation plus strncpy of at most sizeof name - 1 bytes keeps
// the name terminated even when it is too long.
VideoDeviceEntry device(const std::string& name, int kind) {
    VideoDeviceEntry e{};
    std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
    e.kind = static_cast<VideoDeviceKind>(kind);
    return e;
}

// A task the agent might send: always task number 3 and status 1. Tests vary only the kinds and
// the duration.
TaskRecord task(int32_t encoder, int32_t mpeg, double duration) {
    TaskRecord t{};
    t.taskNumber = 3;
    t.encoderKind = encoder;
    t.mpegKind = mpeg;
    t.duration = duration;
    t.status = 1;
    return t;
}

// Fixture that gives each test a fresh program folder, fresh mocks wired into the app's globals,
// and service hooks that record instead of acting.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the host at the temporary folder before any skin or settings path is worked out.
        TestHost::Connect(dir_.path());
        calls.clear();
        boxes.clear();
        // The window loads its skin from the program folder, so the generated skins must be copied
        // in before any test opens it.
        fs::copy(KX_BIN_DIR "/Skins", dir_ / "Skins", fs::copy_options::recursive);
        core_ = new MockCore();
        options_ = new MockOptions();
        settings_ = new MockSettings();
        // The window reaches the core, options and settings only through these globals. They must
        // be set before open() and cleared only after the window is freed.
        appCore = core_;
        appOptions = options_;
        appSettings = settings_;
        auto& s = vcl::Services();
        s.messageBox = [](HWND, const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return 1;
        };
        // Captures this so a test can change volume_ between refreshes.
        s.getVolume = [this] { return volume_; };
        s.setVolume = [](DWORD v) { calls.push_back("volume " + std::to_string(v)); };
        s.sleep = [](DWORD ms) { calls.push_back("sleep " + std::to_string(ms)); };
        // Fixed clock at 2004-07-05 09:03:08. Job titles built from it read "2004-7-5-9-3-8", with
        // unpadded fields.
        s.now = [] { return vcl::EncodeDate(2004, 7, 5) + vcl::EncodeTime(9, 3, 8, 0); };
        s.showHelp = [](const std::string& t) {
            calls.push_back("help " + t);
            return true;
        };
        s.open = [](const std::string& t) {
            calls.push_back("open " + t);
            return true;
        };
        vcl::EnsureApplication();
    }
    // The window is freed first, while the globals and mocks still exist, because closing may
    // still call into the core.
    void TearDown() override {
        // Free, not delete, matches how tests that reopen the window release it.
        if (wnd_) wnd_->Free();
        vcl::TPopupMenu::PopupHook = nullptr;
        vcl::Application->ResetTerminated();
        vcl::ResetServices();
        appCore = nullptr;
        appOptions = nullptr;
        appSettings = nullptr;
        delete core_;
        delete options_;
        delete settings_;
    }

    TMainWnd* open() {
        vcl::Application->CreateForm(wnd_);
        return wnd_;
    }
    // Sends a WM_COPYDATA with dwData 0, the given byte count and pointer. wParam is the sender
    // window the handler checks.
    LRESULT send(const void* data, DWORD size, WPARAM wParam) {
        win::COPYDATASTRUCT cds{0, size, const_cast<void*>(data)};
        return win::SendMessageA(wnd_->Handle(), win::WM_COPYDATA, wParam, reinterpret_cast<LPARAM>(&cds));
    }
    // Passes the window's own handle as sender. The wParam 0 case shows that a null sender is
    // refused.
    LRESULT sendTask(const TaskRecord& t) { return send(&t, sizeof t, static_cast<WPARAM>(wnd_->Handle())); }
    // The six recording-time digits in order: hour tens and units, minute tens and units, second
    // tens and units.
    std::vector<int> counter() const {
        return {wnd_->HourNum1->Value(), wnd_->HourNum2->Value(), wnd_->MinNum1->Value(),
                wnd_->MinNum2->Value(),  wnd_->SecNum1->Value(),  wnd_->SecNum2->Value()};
    }
    // Path of a file in the skin "0" that SetUp copied. Tests use it to load the bitmap a control
    // should show.
    std::string skinFile(const std::string& name) const { return dir_.path() + "/Skins/0/" + name; }

    TempDir dir_;
    MockCore* core_ = nullptr;
    MockOptions* options_ = nullptr;
    MockSettings* settings_ = nullptr;
    DWORD volume_ = 0x8000;
    TMainWnd* wnd_ = nullptr;
};

// Both bitmaps are converted to RGB32 before comparing, so only pixels count, not the stored
// format.
bool sameImage(const vcl::TBitmap* shown, const std::string& file) {
    vcl::TBitmap expected;
    expected.LoadFromFile(file);
    return shown->Image().convertToFormat(QImage::Format_RGB32) ==
           expected.Image().convertToFormat(QImage::Format_RGB32);
}

// ---- refresh -------------------------------------------------------------------

TEST_F(MainWindow, TheRefreshLaysTheWindowOutForTheDeviceKind) {
    // kind and the device count and index drive the layout. The last case has an index of 5 with
    // only two devices, which falls back to the camera look with no device name.
    struct Case {
        int kind, count, index;
        const char* background;
        bool keypad, dv;
        bool named;
    } cases[] = {
        {1, 1, 0, "Cambg.bmp", false, false, true}, {2, 1, 0, "DVbg.bmp", false, true, true},
        {3, 1, 0, "TVbg.bmp", true, false, true},   {7, 1, 0, "Cambg.bmp", false, false, true},
        {3, 2, 5, "Cambg.bmp", false, false, false},
    };
    // One window is refreshed for every case in turn, so each layout must also undo the previous
    // one.
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " index " << c.index);
        // assign replaces the list each time, so the window never sees devices left over from an
        // earlier case.
        core_->devices.assign(c.count, device("Virtual device", c.kind));
        core_->index = c.index;
        ASSERT_TRUE(wnd_->UpdateUI());
        EXPECT_TRUE(sameImage(wnd_->MainSkinForm->Glyph(), skinFile(c.background)));
        // A device that cannot be found by index shows the no-device text instead of a name.
        EXPECT_EQ(wnd_->MsgLB->Caption(), c.named ? "Virtual device" : EYE_NO_DEVICE.GetText());
        for (auto* b : {wnd_->C0BM, wnd_->C9BM, wnd_->CSBM, wnd_->CSetBM, wnd_->CPreBM, wnd_->CNextBM})
            EXPECT_EQ(b->Visible(), c.keypad);
        for (vcl::TControl* d : {static_cast<vcl::TControl*>(wnd_->DPlayBM), static_cast<vcl::TControl*>(wnd_->DBackwardBM),
                                 static_cast<vcl::TControl*>(wnd_->DHour1Num), static_cast<vcl::TControl*>(wnd_->DSec2Num)})
            EXPECT_EQ(d->Visible(), c.dv);
        EXPECT_EQ(wnd_->PlayMenu->Enabled(), c.dv);
        EXPECT_EQ(wnd_->RewindMenu->Enabled(), c.dv);
        EXPECT_EQ(wnd_->NextchannelMenu->Enabled(), c.keypad);
        EXPECT_EQ(wnd_->ChannellistMenu->Enabled(), c.keypad);
        EXPECT_FALSE(wnd_->SnapshotMenu->Enabled());
        EXPECT_TRUE(wnd_->Visible());
    }
}

TEST_F(MainWindow, TheFormatIconAndTheVolumeDigitFollowTheSettings) {
    open();
    // Format 4 is expected to show the MPEG icon. Format 12 has none.
    settings_->format = 4;
    wnd_->UpdateUI();
    ASSERT_NE(wnd_->TypeIMG->Picture()->Graphic(), nullptr);
    EXPECT_TRUE(sameImage(wnd_->TypeIMG->Picture()->Graphic(), skinFile("mpeg.bmp")));
    // A format without an icon leaves nothing of the one before.
    settings_->format = 12;
    wnd_->UpdateUI();
    EXPECT_TRUE(!wnd_->TypeIMG->Picture()->Graphic() || wnd_->TypeIMG->Picture()->Graphic()->Empty());

    // The low word alone sets the digit, scaled to 0–14. 0x8000 gives 7 and 0xFFFF gives 14; any
    // nonzero low word shows at least 1, and 0xFFFF0000 shows 0 because its low word is zero.
    const std::pair<DWORD, int> volumes[] = {{0x8000, 7}, {1, 1}, {0, 0}, {0xFFFF, 14}, {0xFFFF0000, 0}};
    for (auto [v, digit] : volumes) {
        volume_ = v;
        wnd_->UpdateUI();
        EXPECT_EQ(wnd_->VolNum->Value(), digit) << std::hex << v;
    }
}

TEST_F(MainWindow, ChannelMenuIsBuiltFromTheFileAndFollowsTheTuner) {
    // Three CRLF-separated names give three radio items, tagged 0 to 2 by line order.
    WriteFile(dir_.path() + "/channels.ini", "One\r\nR&D\r\nThree\r\n");
    core_->devices = {device("Virtual TV", 3)};
    core_->tunerChannel = 1;
    open();
    vcl::TMenuItem* list = wnd_->ChannellistMenu;
    // Item 1 starts checked because the tuner reports channel 1.
    ASSERT_EQ(list->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->Items(i)->Tag(), i);
        EXPECT_TRUE(list->Items(i)->RadioItem());
        EXPECT_EQ(list->Items(i)->Checked(), i == 1);
    }
    // '&' would otherwise underline the next letter and vanish.
    EXPECT_EQ(list->Items(1)->Caption(), "R&&D");
    EXPECT_EQ(wnd_->Channel(), 1);
    EXPECT_EQ(list->Items(2)->Caption(), "Three");

    // Clicking item 2 tunes 2. Next then tunes 3, so Next counts from the channel just tuned, not
    // the one checked at opening.
    list->Items(2)->Click();
    wnd_->CNextBMClick(nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"tune 2", "tune 3"}));
}

TEST_F(MainWindow, TheMarqueeRotatesByWholeCharacters) {
    // Only the byte grouping matters: each two-byte character must stay together as the text
    // rotates.
    const std::string chinese = "\xC9\xE3\xCF\xF1\xCD\xB7" "1";  // three CP936 characters and a digit
    // The text is padded with two spaces and shifted one character per tick. The set of captions
    // seen over six ticks must equal these exactly.
    const std::pair<std::string, std::set<std::string>> cases[] = {
        {"ABCD", {"ABCD  ", "BCD  A", "CD  AB"}},
        {chinese,
         {chinese + "  ", "\xCF\xF1\xCD\xB7" "1  \xC9\xE3", "\xCD\xB7" "1  \xC9\xE3\xCF\xF1"}},
    };
    const std::string title = vcl::Application->Title();
    for (const auto& [name, rotations] : cases) {
        core_->devices = {device(name, 1)};
        if (wnd_) wnd_->Free();
        wnd_ = nullptr;
        open();
        std::set<std::string> seen;
        // The taskbar text mirrors each caption, while the application title, used for box
        // captions, is never changed.
        for (int tick = 0; tick < 6; ++tick) {
            wnd_->MsgTMTimer(nullptr);
            seen.insert(wnd_->MsgLB->Caption());
            EXPECT_EQ(vcl::Application->TaskbarText(), wnd_->MsgLB->Caption());
            EXPECT_EQ(vcl::Application->Title(), title) << "the boxes' title stays whole";
        }
        EXPECT_EQ(seen, rotations);
    }
    // A lead byte with no byte after it is still returned as its own element instead of being
    // dropped.
    EXPECT_EQ(Cp936Characters("A\xC9"), (std::vector<std::string>{"A", "\xC9"}));
}

// ---- failures at start and on refresh ------------------------------------------------

TEST_F(MainWindow, AFailedRefreshShowsItsTextAndTheWindowStaysReadyForTasks) {
    // Each case spoils the settings before open(), so the failure happens during the window's
    // first refresh.
    struct Case {
        const char* what;
        std::function<void(MockSettings&)> spoil;
        std::string text;
    } cases[] = {
        {"unreadable settings", [](MockSettings& s) { s.readable = false; }, EYE_REGISTRY_READ.GetText()},
        {"missing skin", [](MockSettings& s) { s.skin = "none"; }, EYE_SKIN_LOAD.GetText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        // Settings are reset at the end of each case, so only this case's fault is present.
        c.spoil(*settings_);
        open();
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back().find(c.text), std::string::npos) << boxes.back();
        EXPECT_TRUE(wnd_->Visible());
        EXPECT_NE(wnd_->UpdateUIMessage(), 0u);
        // The CORE_INITED mutex must exist even after a failed refresh, so the agent can still
        // find a window ready for tasks.
        HANDLE ready = win::OpenMutexA("CORE_INITED");
        EXPECT_NE(ready, HANDLE(0));
        if (ready) win::CloseHandle(ready);
        // A refresh asked for later that fails shows the window again.
        win::SendMessageA(wnd_->Handle(), wnd_->UpdateUIMessage(), 0, 0);
        EXPECT_TRUE(wnd_->Visible());
        wnd_->Free();
        wnd_ = nullptr;
        *settings_ = MockSettings();
    }
}

// ---- tasks from the agent ---------------------------------------------------------

TEST_F(MainWindow, ATaskIsCheckedWholeBeforeAnythingActsOnIt) {
    // Durations that are not finite, not positive, under one second or over a day are all refused.
    // The cases accept 1, 1.5, 10 and 86400 and refuse 0.5 and 86401.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        TaskRecord t;
        // Any nonzero size is copied into a zero-filled buffer. Too small truncates the record;
        // too large adds trailing zeros.
        int size;  // bytes sent; 0: sizeof
        bool target;
        LRESULT answer;
    } cases[] = {
        {"valid DVD", task(1, 5, 10), 0, true, 1},
        {"AVI ignores mpegKind", task(2, 99, 1), 0, true, 1},
        {"WMV", task(3, -4, 1), 0, true, 1},
        {"RM", task(4, 0, 1), 0, true, 1},
        {"MPEG mini DVD", task(1, 6, 1), 0, true, 1},
        {"short", task(1, 5, 10), 303, true, 0},
        {"long", task(1, 5, 10), 305, true, 0},
        {"kind 0", task(0, 5, 10), 0, true, 0},
        {"kind 5", task(5, 5, 10), 0, true, 0},
        {"MPEG kind 7", task(1, 7, 10), 0, true, 0},
        {"MPEG kind -1", task(1, -1, 10), 0, true, 0},
        {"NaN", task(1, 5, nan), 0, true, 0},
        {"infinite", task(1, 5, inf), 0, true, 0},
        {"negative", task(1, 5, -1), 0, true, 0},
        // A task is timed: nothing that would record until someone stops it.
        {"0 s", task(1, 5, 0), 0, true, 0},
        {"-0.0 s", task(1, 5, -0.0), 0, true, 0},
        {"half a second", task(1, 5, 0.5), 0, true, 0},
        {"1e300 s", task(1, 5, 1e300), 0, true, 0},
        {"a day and a second", task(1, 5, 86401), 0, true, 0},
        {"a day", task(2, 0, 86400), 0, true, 1},
        {"1.5 s", task(2, 0, 1.5), 0, true, 1},
        {"wParam 0", task(1, 5, 10), 0, false, 0},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        boxes.clear();
        // The buffer is sized to the byte count sent, not to the record, so wrong lengths reach
        // the window as they are.
        std::vector<char> bytes(c.size ? c.size : sizeof(TaskRecord), 0);
        std::memcpy(bytes.data(), &c.t, std::min(bytes.size(), sizeof(TaskRecord)));
        // A false target sends a null wParam, which must be refused like a malformed record.
        LRESULT r = send(bytes.data(), static_cast<DWORD>(bytes.size()), c.target ? wnd_->Handle() : 0);
        EXPECT_EQ(r, c.answer);
        EXPECT_EQ(wnd_->Recording(), c.answer == 1);
        if (c.answer == 1) {
            // The first call must be the preset chosen from the task's own kinds, and it must
            // precede the start.
            EXPECT_EQ(calls.front(), "preset " + std::to_string(c.t.encoderKind) + " " + std::to_string(c.t.mpegKind));
            EXPECT_EQ(core_->seenJob.taskNumber, 3);
            EXPECT_EQ(core_->seenJob.duration, c.t.duration);
            // The title comes from the fixed clock, not from anything in the task.
            EXPECT_STREQ(core_->seenJob.title, "2004-7-5-9-3-8");
            wnd_->StopBMClick(nullptr);
        } else {
            EXPECT_TRUE(calls.empty());  // no preset chosen, nothing started
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_TRUE(wnd_->Enabled());
    }
    // No data at all.
    win::COPYDATASTRUCT empty{0, 0, nullptr};
    // A null pointer with zero size must answer 0 rather than be read.
    EXPECT_EQ(win::SendMessageA(wnd_->Handle(), win::WM_COPYDATA, wnd_->Handle(), reinterpret_cast<LPARAM>(&empty)), 0);
    EXPECT_FALSE(wnd_->Recording());
}

TEST_F(MainWindow, ATaskIsRefusedWhileRecordingWhileBusyAndWhenTheStartFails) {
    open();
    // The box comes after the answer, which the agent waits for; one at a
    // time, however often the task is offered meanwhile.
    auto boxesLater = [&] {
        // Pumps events for up to 100 rounds of 10 ms, because the refusal box is posted and only
        // appears once the message loop runs.
        for (int i = 0; i < 100 && boxes.empty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return boxes;
    };
    ASSERT_EQ(sendTask(task(1, 5, 10)), 1);
    calls.clear();
    // Two offers during a recording are both refused, yet boxesLater expects a single box.
    EXPECT_EQ(sendTask(task(2, 0, 10)), 0);
    EXPECT_EQ(sendTask(task(2, 0, 10)), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(boxesLater(), (std::vector<std::string>{EYE_RECORD.GetText()}));
    EXPECT_TRUE(calls.empty());  // the running recording keeps its preset
    EXPECT_TRUE(wnd_->Recording());
    wnd_->StopBMClick(nullptr);

    boxes.clear();
    // A disabled window stands for one of its own modal dialogs being open. The task is refused
    // silently, with no box.
    wnd_->SetEnabled(false);  // a modal dialog of ours is open
    EXPECT_EQ(sendTask(task(1, 5, 10)), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(wnd_->Recording());
    wnd_->SetEnabled(true);

    // A start the core rejects answers 0, shows the recording box later, and leaves the status
    // timer off.
    core_->startResult = false;
    EXPECT_EQ(sendTask(task(1, 5, 10)), 0);
    EXPECT_EQ(boxesLater(), (std::vector<std::string>{EYE_RECORD.GetText()}));
    EXPECT_FALSE(wnd_->Recording());
    EXPECT_FALSE(wnd_->CapStatusTM->Enabled());
}

// ---- recording ---------------------------------------------------------------------

TEST_F(MainWindow, ATimedRecordingStopsWhenItsTimeIsReached) {
    // ticksRecording is the last tick that still records. The next tick must stop and zero the
    // counter.
    struct Case {
        double duration;
        int ticksRecording;
        std::vector<int> lastShown;
    } cases[] = {{3600, 3599, {0, 0, 5, 9, 5, 9}}, {2.5, 2, {0, 0, 0, 0, 0, 2}}};
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        // Encoder kind 2 needs no MPEG kind, so 0 is accepted.
        ASSERT_EQ(sendTask(task(2, 0, c.duration)), 1);
        for (int i = 0; i < c.ticksRecording; ++i) wnd_->CapStatusTMTimer(nullptr);
        EXPECT_TRUE(wnd_->Recording());
        EXPECT_EQ(counter(), c.lastShown);
        calls.clear();
        // For 3600 s the counter shows 00:59:59 after 3599 ticks and the 3600th stops. For 2.5 s
        // it shows 00:00:02 after two ticks, and the third, which passes 2.5, stops.
        wnd_->CapStatusTMTimer(nullptr);
        EXPECT_FALSE(wnd_->Recording());
        EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
        EXPECT_EQ(counter(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    }
    // Started by hand: it runs until stopped.
    wnd_->StartBMClick(nullptr);
    // A recording started by hand has no duration to reach, so ticks never stop it.
    for (int i = 0; i < 5; ++i) wnd_->CapStatusTMTimer(nullptr);
    EXPECT_TRUE(wnd_->Recording());
    EXPECT_TRUE(wnd_->SnapshotBM->Enabled());
    EXPECT_FALSE(wnd_->OptionBM->Enabled());
}

TEST_F(MainWindow, AStopWhileTheCoreIsStillStartingLeavesTheJobAlone) {
    open();
    // The core asks about overwriting; the user presses Stop meanwhile.
    core_->duringStart = [this] {
        // The status timer is still off while the core holds the job. That is how the window knows
        // the start has not finished.
        EXPECT_FALSE(wnd_->CapStatusTM->Enabled());
        wnd_->StopBMClick(nullptr);
    };
    wnd_->StartBMClick(nullptr);
    EXPECT_TRUE(core_->seenJobUsable);
    EXPECT_STREQ(core_->seenJob.title, "2004-7-5-9-3-8");
    EXPECT_TRUE(wnd_->Recording());
    EXPECT_TRUE(wnd_->CapStatusTM->Enabled());
    // Only "start" is recorded: the early Stop neither calls the core's stop nor spoils the job,
    // and the recording goes on once the start returns.
    EXPECT_EQ(calls, (std::vector<std::string>{"start"}));
}

TEST_F(MainWindow, TheBusyStateIsRestoredOnEveryPath) {
    open();
    // GetJobSettings now throws, so every start path goes through the window's cleanup.
    options_->throwInSettings = true;
    // The exception leaves the window, but the enabled state and cursor set for the busy period
    // must be restored first.
    EXPECT_ANY_THROW(wnd_->StartBMClick(nullptr));
    EXPECT_TRUE(wnd_->Enabled());
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
    EXPECT_FALSE(wnd_->Recording());

    // A task whose start throws answers 0 and leaves the window as it was.
    EXPECT_EQ(sendTask(task(1, 5, 10)), 0);
    EXPECT_TRUE(wnd_->Enabled());
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
    options_->throwInSettings = false;

    wnd_->StartBMClick(nullptr);
    settings_->readable = false;
    // A snapshot needs a folder from the settings. When that read fails it throws EEyeError, and
    // the snapshot button is enabled again.
    EXPECT_THROW(wnd_->SnapshotBMClick(nullptr), EEyeError);
    EXPECT_TRUE(wnd_->SnapshotBM->Enabled());
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::crDefault);
}

TEST_F(MainWindow, ClosingDuringADvdRecordingAuthorsBeforeTheWindowGoes) {
    options_->kind = EncoderKind::MPEG;
    options_->mpeg = MpegKind::DVD;
    open();
    wnd_->StartBMClick(nullptr);
    ASSERT_TRUE(wnd_->Recording());
    calls.clear();
    win::SendMessageA(wnd_->Handle(), win::WM_CLOSE, 0, 0);
    // The stop asks for a progress box and authoring, and it runs while the window still exists,
    // since there is no " after window". A 500 ms wait follows.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop box author", "sleep 500"}));
    HANDLE ready = win::OpenMutexA("CORE_INITED");
    // After close the readiness mutex is gone, so an agent no longer sees a window that accepts
    // tasks.
    EXPECT_EQ(ready, HANDLE(0));
    if (ready) win::CloseHandle(ready);
}

TEST_F(MainWindow, ACloseDuringTheWaitAfterADvdStopStopsNothingTwice) {
    options_->kind = EncoderKind::MPEG;
    options_->mpeg = MpegKind::MINIDVD;
    open();
    wnd_->StartBMClick(nullptr);
    ASSERT_TRUE(wnd_->Recording());
    calls.clear();
    // The wait serves messages: the user closes the window meanwhile.
    vcl::Services().sleep = [this](DWORD ms) {
        calls.push_back("sleep " + std::to_string(ms));
        // Closing and pressing Stop again during the wait must not reach the core a second time.
        win::SendMessageA(wnd_->Handle(), win::WM_CLOSE, 0, 0);
        wnd_->StopBMClick(nullptr);
    };
    wnd_->StopBMClick(nullptr);
    // A single stop and a single wait, even though the sleep hook tried to stop twice more.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop box author", "sleep 500"}));
    EXPECT_FALSE(wnd_->Recording());
    EXPECT_TRUE(wnd_->Enabled());
}

TEST_F(MainWindow, AnEngineStopDuringARecordingStopsItAndTellsTheUserOnce) {
    const std::string folder = dir_.path() + "/Videos/";
    fs::create_directories(folder);
    // Writes the output folder into the window's own job while the start is in progress. The later
    // box must name this folder.
    core_->duringStart = [&] { std::snprintf(core_->heldJob->outputDir, KX_TEXT_FIELD, "%s", folder.c_str()); };
    open();
    wnd_->StartBMClick(nullptr);
    ASSERT_TRUE(wnd_->Recording());
    for (int i = 0; i < 3; ++i) wnd_->CapStatusTMTimer(nullptr);
    calls.clear();
    // The writer's thread says it twice; the window stops as Stop does.
    kx::app::AppNotices().Notify(kx::engine::NoticeLevel::Stop, "STOP", "The output file cannot be written");
    kx::app::AppNotices().Notify(kx::engine::NoticeLevel::Stop, "STOP", "The output file cannot be written");
    // The notice is handled on the message loop, so events are pumped until a box appears. The
    // extra pass lets any second notice land.
    for (int i = 0; i < 100 && boxes.empty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    EXPECT_FALSE(wnd_->Recording());
    EXPECT_FALSE(wnd_->CapStatusTM->Enabled());
    EXPECT_EQ(counter(), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // The engine stop goes through the same stop as the button, so "stop" is recorded exactly
    // once.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(EYE_WRITE_STOPPED.GetText()), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(folder), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(EYE_DISK.GetText()), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("The output file cannot be written"), std::string::npos) << boxes[0];
    // The next recording starts and is the window's own again.
    boxes.clear();
    wnd_->StartBMClick(nullptr);
    EXPECT_TRUE(wnd_->Recording());
    EXPECT_TRUE(boxes.empty());
    // Returns true when the notice ends the recording that is running. In that case the window
    // shows the box itself.
    EXPECT_TRUE(wnd_->TakeEngineStop("STOP", "again"));
    EXPECT_FALSE(wnd_->Recording());
    EXPECT_EQ(boxes.size(), 1u);
    // Idle and not ended by the engine: the notice keeps its own box.
    wnd_->StartBMClick(nullptr);
    wnd_->StopBMClick(nullptr);
    // With no recording to end it returns false, leaving the caller to show the notice in its own
    // box.
    EXPECT_FALSE(wnd_->TakeEngineStop("STOP", "cannot create"));
}

TEST_F(MainWindow, HelpAFolderOrALinkTheDesktopCannotOpenGiveABox) {
    fs::create_directories(dir_.path() + "/Videos");
    // The open-folder command builds its path from this setting. The third box must quote it.
    settings_->snapshotDir = dir_.path() + "/Videos/";  // every folder setting reads this
    vcl::Services().open = [](const std::string&) { return false; };
    vcl::Services().showHelp = [](const std::string&) { return false; };
    open();
    boxes.clear();
    wnd_->HelpBMClick(nullptr);
    wnd_->WebBMClick(nullptr);
    wnd_->OpenDirBMClick(nullptr);
    ASSERT_EQ(boxes.size(), 3u);
    // rfind at position 0 is a prefix test: each box starts with the open-failed text and then
    // names what could not be opened.
    for (const auto& b : boxes) EXPECT_EQ(b.rfind(EYE_OPEN_FAILED.GetText(), 0), 0u) << b;
    EXPECT_NE(boxes[0].find("welcome.htm"), std::string::npos);
    EXPECT_NE(boxes[1].find(kMakerWebAddress), std::string::npos);
    EXPECT_NE(boxes[2].find(dir_.path() + "/Videos/"), std::string::npos);
}

// ---- keypad, DV, volume, menu ---------------------------------------------------------

TEST_F(MainWindow, TheKeypadComposesChannels) {
    struct Case {
        // Each character is one button press, replayed in order on a freshly opened window.
        const char* keys;  // digits, S switch, + next, - previous
        std::vector<std::string> tuned;
        bool pending;
    } cases[] = {
        {"3", {"tune 3"}, false},
        {"S1", {}, true},
        {"S12", {"tune 12"}, false},
        {"S1S2", {"tune 2"}, false},
        {"S07+", {"tune 7", "tune 8"}, false},
        {"-", {"tune -1"}, false},
        {"SS45", {"tune 4", "tune 5"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        if (wnd_) wnd_->Free();
        wnd_ = nullptr;
        open();
        calls.clear();
        TMainWnd::TwqSkinButton* digits[] = {wnd_->C0BM, wnd_->C1BM, wnd_->C2BM, wnd_->C3BM, wnd_->C4BM,
                                             wnd_->C5BM, wnd_->C6BM, wnd_->C7BM, wnd_->C8BM, wnd_->C9BM};
        // A digit press goes through the button's OnClick with the button as sender, like a real
        // click.
        for (const char* k = c.keys; *k; ++k) {
            if (*k == 'S') wnd_->CSBMClick(nullptr);
            else if (*k == '+') wnd_->CNextBMClick(nullptr);
            else if (*k == '-') wnd_->CPreBMClick(nullptr);
            else digits[*k - '0']->OnClick(digits[*k - '0']);
        }
        // The cases show S toggles two-digit entry. "S1" waits for a second digit, "S1S2" drops
        // the 1 and tunes 2 directly, "S07" tunes 7, and "-" from channel 0 tunes -1.
        EXPECT_EQ(calls, c.tuned);
        EXPECT_EQ(wnd_->FirstDigitPending(), c.pending);
    }
}

TEST_F(MainWindow, TheDvTimeAndTheVolumeClicks) {
    core_->devices = {device("Virtual DV", 2)};
    open();
    calls.clear();
    wnd_->DPlayBMClick(nullptr);
    EXPECT_TRUE(wnd_->DTimeTM->Enabled());
    core_->dvState = 1;
    // 3725 s is 1 h 2 min 5 s, shown as the digits 0 1 0 2 0 5.
    core_->dvTime = 3725;
    wnd_->DTimeTMTimer(nullptr);
    EXPECT_EQ((std::vector<int>{wnd_->DHour1Num->Value(), wnd_->DHour2Num->Value(), wnd_->DMin1Num->Value(),
                                wnd_->DMin2Num->Value(), wnd_->DSec1Num->Value(), wnd_->DSec2Num->Value()}),
              (std::vector<int>{0, 1, 0, 2, 0, 5}));
    core_->dvState = 0;
    wnd_->DTimeTMTimer(nullptr);
    EXPECT_FALSE(wnd_->DTimeTM->Enabled());

    const int h = wnd_->VolNum->Height();
    ASSERT_GT(h, 0);
    // y = 1, near the top, gives 13 and y = h - 1, at the bottom, gives 0, so the digit rises
    // toward the top of the control.
    wnd_->VolNumMouseDown(wnd_->VolNum, vcl::mbLeft, {}, 1, 0);
    EXPECT_EQ(wnd_->VolNum->Value(), 13);
    wnd_->VolNumMouseDown(wnd_->VolNum, vcl::mbLeft, {}, 1, h - 1);
    EXPECT_EQ(wnd_->VolNum->Value(), 0);
    // The volume for 13 is 13 * 65535 / 14 = 60853, written to both channel words. Digit 0 writes
    // 0.
    const DWORD top = 13u * 65535u / 14u;
    EXPECT_EQ(calls, (std::vector<std::string>{"dv 1", "volume " + std::to_string(top | top << 16), "volume 0"}));
}

TEST_F(MainWindow, TheContextMenuTakesSignedCoordinatesAndTheMenuKey) {
    open();
    std::vector<std::pair<int, int>> at;
    vcl::TPopupMenu::PopupHook = [&](vcl::TPopupMenu*, int x, int y) -> vcl::TMenuItem* {
        at.emplace_back(x, y);
        return nullptr;
    };
    // Packs x = -10 and y = -20 as signed 16-bit words in the low and high halves. The window must
    // sign-extend them, not read them as 65526 and 65516.
    const LPARAM leftScreen = LPARAM(uint32_t(uint16_t(int16_t(-10))) | uint32_t(uint16_t(int16_t(-20))) << 16);
    win::SendMessageA(wnd_->Handle(), win::WM_CONTEXTMENU, wnd_->Handle(), leftScreen);
    // All bits set is the menu-key form of WM_CONTEXTMENU. The menu must then open at the window's
    // centre.
    win::SendMessageA(wnd_->Handle(), win::WM_CONTEXTMENU, wnd_->Handle(), LPARAM(0xFFFFFFFFu));
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], std::make_pair(-10, -20));
    // The centre is left plus half the width and top plus half the height, using integer division.
    EXPECT_EQ(at[1], std::make_pair(wnd_->Left() + wnd_->Width() / 2, wnd_->Top() + wnd_->Height() / 2));
}

TEST_F(MainWindow, HelpAndTheWebAddressGoThroughTheServices) {
    open();
    calls.clear();
    wnd_->HelpBMClick(nullptr);
    wnd_->WebBMClick(nullptr);
    ASSERT_EQ(calls.size(), 2u);
    // Help opens the welcome page inside the compiled help file under the program's help folder.
    EXPECT_NE(calls[0].find("help/Kestro.chm::/welcome.htm"), std::string::npos);
    EXPECT_EQ(calls[1], std::string("open ") + kMakerWebAddress);
    EXPECT_TRUE(fs::exists(KX_BIN_DIR "/help/welcome.htm"));
}

// The burner lives for one Burn command: made, asked to open, released.
struct CountingBurner : QxPerQuery<I_DRAVIK> {
    // Static so the counts outlive the object. They are not reset, so the burn test expects
    // exactly one of each.
    static inline int opened = 0, released = 0;
    bool Init() override { return true; }
    bool OpenBurner() override {
        ++opened;
        // Even a failed open must not produce a box.
        return false;  // its result is not the window's to report
    }
    // Counts destruction, so the test sees the burner released after one command.
    ~CountingBurner() override { ++released; }
};

TEST_F(MainWindow, TheBurnCommandOpensTheBurnerAndReleasesIt) {
    open();
    wnd_->BurnBMClick(nullptr);  // no burner package: nothing happens
    EXPECT_TRUE(boxes.empty());
    // From here on, a request for the burner id makes a new CountingBurner. Before this line the
    // command finds no burner and does nothing.
    TestHost::fakes[::kx::id::Dravik] = [] { return static_cast<I_QXUNKNOWN*>(new CountingBurner); };
    wnd_->BurnBMClick(nullptr);
    EXPECT_EQ(CountingBurner::opened, 1);
    EXPECT_EQ(CountingBurner::released, 1);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
