// The capture application component and its boxes, headless, with fake
// components answering by id.
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/appstate.h"
#include "app/fm_about.h"
#include "app/fm_cent.h"
#include "app/Fm_main.h"
#include "app/fm_splash.h"
#include "app/xeye.h"
#include "app/xeyedef.h"
#include "app/xeyeins.h"
#include "app_host.h"
#include "fake_core.h"
#include "foundation/xreg.h"
#include "kestro/ids.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/services.h"

namespace {
using apptest::TestHost;
using kx::test::TempDir;
namespace fs = std::filesystem;
namespace win = kx::win;
using namespace kx::app;

// Every fake reports through this shared log, so the tests can compare the exact order of calls
// and releases.
void note(const std::string& line) { TestHost::log.push_back(line); }

// Settings fake: Alloc and Define are logged, every getter and setter refuses, and failAt makes
// exactly one Define refuse.
struct FakeSettings : QxPerQuery<I_XREG> {
    // Define indices start at 0, so -1 lets every Define succeed; SetUp puts it back for each
    // test.
    static inline int failAt = -1;  // the Define that fails
    ~FakeSettings() override { note("release Settings"); }
    bool Init() override { return true; }
    bool Test() override { return true; }
    bool Alloc(int32_t n) override {
        note("alloc " + std::to_string(n));
        return true;
    }
    // Logged as "define <i> <key> <name> <text>" with " wb" added when wb is set, e.g. "define 0
    // <key> Skin 0 wb".
    bool Define(int32_t i, const char* key, const char* name, const char* text, bool wb) override {
        note("define " + std::to_string(i) + " " + key + " " + name + " " + text + (wb ? " wb" : ""));
        return i != failAt;
    }
    bool GetBool(int32_t, bool*) override { return false; }
    bool GetInt(int32_t, int32_t*) override { return false; }
    bool GetLong(int32_t, int32_t*) override { return false; }
    bool GetString(int32_t, char*) override { return false; }
    bool SetBool(int32_t, bool) override { return false; }
    bool SetInt(int32_t, int32_t) override { return false; }
    bool SetString(int32_t, const char*) override { return false; }
};

struct FakeMultiLang : QxPerQuery<I_MULTILANG> {
    ~FakeMultiLang() override { note("release MultiLang"); }
    bool Init() override { return true; }
    bool LoadLanguage(const char* path) override {
        note(std::string("load ") + path);
        return true;
    }
    void Refresh() override { note("refresh"); }
    void AddClient(MultiLangAutoFormBase*) override {}
    void RemoveClient(MultiLangAutoFormBase*) override {}
    bool Test() override { return true; }
};

// The core fake checks, at the moment it is handed the owner window, whether a visible form named
// SplashWnd is on the screen, and logs that as " under splash".
struct FakeCore : NullCore {
    ~FakeCore() override { note("release Core"); }
    bool SetOwnerWindow(HWND owner) override {
        // The main window is being built: the splash must be on the screen by now.
        bool splashShown = false;
        for (int i = 0; i < vcl::Screen->FormCount(); ++i) {
            auto* f = vcl::Screen->Forms(i);
            if (f->Name() == "SplashWnd" && f->isVisible()) splashShown = true;
        }
        note(std::string("owner ") + (owner ? "set" : "0") + (splashShown ? " under splash" : ""));
        // A null owner is refused, so a main window without a handle would fail here.
        return owner != 0;
    }
};

struct FakeOptions : QxPerQuery<I_XOPT> {
    ~FakeOptions() override { note("release Options"); }
    bool Init() override { return true; }
    bool CreateOptions(I_XCORE*) override { return false; }
    bool ShowOptions() override { return false; }
    bool GetJobSettings(CaptureJob*) override { return false; }
    void DisableAddTask() override {}
    bool SelectPresetAndOk(int32_t, int32_t) override { return false; }
};

// Matches the factory type kept in TestHost::fakes; each call makes a new object, so every
// component request gets its own fake.
template <class T>
I_QXUNKNOWN* make() {
    return new T();
}

// The probe handle is closed at once, so asking never keeps the instance mutex alive; true means
// some holder still has it.
bool guardHeld() {
    HANDLE h = win::OpenMutexA(kInstanceMutexName);
    if (h) win::CloseHandle(h);
    return h != 0;
}

class App : public ::testing::Test {
protected:
    // Connect clears fakes, records and log, so the fakes must be installed after it, never
    // before.
    void SetUp() override {
        TestHost::Connect(dir_.path());
        FakeSettings::failAt = -1;
        TestHost::fakes = {{kx::id::XReg, make<FakeSettings>},
                           {kx::id::MultiLang, make<FakeMultiLang>},
                           {kx::id::XCore, make<FakeCore>},
                           {kx::id::XOpt, make<FakeOptions>}};
        // The fakes refuse devices, options and settings: the main window's
        // warnings are kept here rather than waiting for a click.
        boxes.clear();
        // Each box is recorded and answered with 1 at once, so no test blocks on a modal message.
        vcl::Services().messageBox = [this](HWND, const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return 1;
        };
    }
    // The app state is released even when a test stopped early, services go back to their
    // defaults, and the terminated flag a finished run leaves on the application is cleared.
    void TearDown() override {
        ReleaseAppState();
        vcl::ResetServices();
        if (vcl::Application) vcl::Application->ResetTerminated();
    }

    // Built through the record the package registered, not through a fake.
    I_XEYE* createApp() { return static_cast<I_XEYE*>(TestHost::CreatePackaged(kx::id::XEye)); }
    // With the trailing slash, folder() + "Videos/" gives the same text the package defines.
    std::string folder() const { return dir_.path() + "/"; }

    TempDir dir_;
    std::vector<std::string> boxes;
};

// ---- Init ------------------------------------------------------------------------

TEST_F(App, InitDefinesTheSettingsThenObtainsTheComponentsAndTheDestructorReleasesThemInReverse) {
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    // One successful creation fills all four component globals and takes the instance guard.
    EXPECT_TRUE(appSettings && appMultiLang && appCore && appOptions && appGuard);
    EXPECT_TRUE(guardHeld());
    const std::string key = "Software\\Harlun\\Kestro";
    // Room for four settings is made first, then indices 0 to 3 are defined in order under one
    // key; both folders lie inside the program folder.
    EXPECT_EQ(TestHost::log, (std::vector<std::string>{
                                 "alloc 4",
                                 "define 0 " + key + " Skin 0 wb",
                                 "define 1 " + key + " EncordFormat 8",
                                 "define 2 " + key + " CaptureDir " + folder() + "Videos/",
                                 "define 3 " + key + " SnapshotDir " + folder() + "Photos/",
                             }));
    // Cleared so that only what the release does is compared.
    TestHost::log.clear();
    app->Release();
    // Released in the reverse order of obtaining: options first, settings last.
    EXPECT_EQ(TestHost::log, (std::vector<std::string>{"release Options", "release Core",
                                                         "release MultiLang", "release Settings"}));
    // The release also clears every global and gives up the guard, so a later createApp starts
    // from nothing.
    EXPECT_FALSE(appSettings || appMultiLang || appCore || appOptions || appGuard);
    EXPECT_FALSE(guardHeld());
}

// Each case drops one component; only those obtained before it are released, newest first, e.g. a
// missing core releases MultiLang and then Settings.
TEST_F(App, EachMissingComponentThrowsTheExactTextAndReleasesWhatInitObtained) {
    struct Case {
        uint32_t missing;
        std::vector<std::string> released;  // in order, after the exception
    };
    const Case cases[] = {
        {kx::id::XReg, {}},
        {kx::id::MultiLang, {"release Settings"}},
        {kx::id::XCore, {"release MultiLang", "release Settings"}},
        {kx::id::XOpt, {"release Core", "release MultiLang", "release Settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // The full set is restored at the end of each case, so the next case starts complete.
        auto saved = TestHost::fakes;
        TestHost::fakes.erase(c.missing);
        TestHost::log.clear();
        try {
            createApp();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Component lost !\nTo fix this problem, Please reinstall it.");
        }
        std::vector<std::string> released;
        // rfind at 0 is a prefix test: alloc and define lines are dropped, only releases remain.
        for (auto& l : TestHost::log)
            if (l.rfind("release", 0) == 0) released.push_back(l);
        EXPECT_EQ(released, c.released);
        EXPECT_FALSE(appSettings || appMultiLang || appCore || appOptions || appGuard);
        // The guard is taken with the others, so an exception must take it away as well.
        EXPECT_FALSE(guardHeld()) << "the guard must go with the exception";
        TestHost::fakes = saved;
    }
}

TEST_F(App, ASettingThatCannotBeDefinedIsToldAsTheRegistryText) {
    // Each of the four Define calls is made to fail in turn.
    for (int at = 0; at < 4; ++at) {
        SCOPED_TRACE(at);
        FakeSettings::failAt = at;
        TestHost::log.clear();
        try {
            createApp();
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // The expected text is the UTF-8 literal converted by Utf8ToCp936, the form the error
            // is compared in.
            EXPECT_EQ(std::string(e.what()), win::Utf8ToCp936("无法读取系统注册表 !"));
        }
        // Settings is released last, whatever index failed.
        EXPECT_EQ(TestHost::log.back(), "release Settings");
        EXPECT_FALSE(guardHeld());
    }
}

TEST_F(App, AnUnwritableRegistryStopsTheStartWithTheRegistryText) {
    // The real settings store over a configuration folder that cannot be made.
    TestHost::fakes[kx::id::XReg] = kx::foundation::CreateXReg;
    // A regular file where the configuration folder should be makes its creation fail.
    std::string blocked = dir_ / "config-is-a-file";
    kx::test::WriteFile(blocked, "");
    std::string saved = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    EXPECT_THROW(
        {
            try {
                createApp();
            } catch (const EEyeError& e) {
                EXPECT_EQ(std::string(e.what()), EYE_REGISTRY_READ.GetText());
                throw;
            }
        },
        EEyeError);
    // The configuration folder variable is restored for the tests that follow.
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    // After the failure no settings component remains.
    EXPECT_EQ(appSettings, nullptr);
}

// With the real store, the four defaults must be written as REG_SZ strings, numbers included: Skin
// "0", EncordFormat "8".
TEST_F(App, FirstStartWritesTheFourValuesToTheRegistry) {
    TestHost::fakes[kx::id::XReg] = kx::foundation::CreateXReg;
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    win::HKEY key = 0;
    ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "Software\\Harlun\\Kestro", &key), 0);
    auto value = [&](const char* name) {
        // 260 bytes is passed as the buffer size; the query reads at most that.
        char text[260] = {};
        DWORD size = sizeof text, type = 0;
        EXPECT_EQ(win::RegQueryValueExA(key, name, &type, reinterpret_cast<BYTE*>(text), &size), 0) << name;
        EXPECT_EQ(type, win::REG_SZ);
        return std::string(text);
    };
    EXPECT_EQ(value("Skin"), "0");
    EXPECT_EQ(value("EncordFormat"), "8");
    EXPECT_EQ(value("CaptureDir"), folder() + "Videos/");
    EXPECT_EQ(value("SnapshotDir"), folder() + "Photos/");
    win::RegCloseKey(key);
    app->Release();
}

TEST_F(App, TheLanguageFileIsLoadedOnlyWhenItExists) {
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    // Without the language file nothing is loaded or refreshed.
    for (auto& l : TestHost::log) {
        EXPECT_NE(l.rfind("load", 0), 0u) << l;
        EXPECT_NE(l, "refresh");
    }
    // The Language folder is not made as a side effect.
    EXPECT_FALSE(fs::exists(dir_ / "Language")) << "nothing is created without the file";
    app->Release();

    // An empty English.ini is enough to cause the load.
    fs::create_directory(dir_ / "Language");
    kx::test::WriteFile(dir_ / "Language/English.ini", "");
    TestHost::log.clear();
    app = createApp();
    ASSERT_NE(app, nullptr);
    // The load takes the full path inside the program folder.
    auto at = std::find(TestHost::log.begin(), TestHost::log.end(), "load " + folder() + "Language/English.ini");
    ASSERT_NE(at, TestHost::log.end());
    // The entry after the load is checked to exist before at[1] reads it.
    ASSERT_NE(at + 1, TestHost::log.end());
    // Refresh follows the load at once, with no other call between them.
    EXPECT_EQ(at[1], "refresh");
    app->Release();
}

TEST_F(App, ASecondInstanceGetsNoComponentAndCallsTheFirstForward) {
    // A mutex taken here plays the first instance; the window stands in for its main window.
    HANDLE first = win::CreateMutexA(true, kInstanceMutexName);
    ASSERT_NE(first, 0u);
    std::vector<UINT> seen;
    HWND window = win::CreateWindowHandle("TMainWnd", "Tovana Capture", [&](HWND, UINT msg, WPARAM, LPARAM) {
        seen.push_back(msg);
        return LRESULT(0);
    });
    // A second instance gets no component and asks no fake for anything.
    EXPECT_EQ(createApp(), nullptr);
    EXPECT_TRUE(TestHost::log.empty()) << TestHost::log.front();
    // The first instance's window gets exactly one message, MSG_SECONDINSTANCE.
    EXPECT_EQ(seen, std::vector<UINT>{MSG_SECONDINSTANCE});
    EXPECT_EQ(appGuard, nullptr);
    // The first instance keeps its guard, and the second takes none.
    EXPECT_TRUE(guardHeld()) << "the first instance keeps its guard";
    win::DestroyWindowHandle(window);
    win::ReleaseMutex(first);
    win::CloseHandle(first);
    EXPECT_NE(MSG_SECONDINSTANCE, 0u);
    // MSG_SECONDINSTANCE is a registered message, so it is nonzero and equal to what registering
    // the same name gives.
    EXPECT_EQ(MSG_SECONDINSTANCE, win::RegisterWindowMessageA("Kestro"));
}

// ---- RunWithIcon ------------------------------------------------------------------

TEST_F(App, RunWithIconWithoutTheCoreThrowsBeforeTheApplicationIsMade) {
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    // The core is taken away to test the check, then put back so Release can free it.
    I_XCORE* core = appCore;
    appCore = nullptr;
    try {
        app->RunWithIcon(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), kComponentLostText);
    }
    // The check comes before anything is built: no QApplication and no form exist after the throw.
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(vcl::Screen->FormCount(), 0);
    appCore = core;
    app->Release();
}

// Runs the application until its main window shows, looks at it, closes it.
struct Looked {
    std::string caption, name, title;
    int width = 0, height = 0, forms = 0;
    bool borderless = false, iconSet = false;
    HICON icon = nullptr;
};

// A 5 ms timer polls until the main form exists and is visible, takes the snapshot, then closes it
// so the run returns; run() must return true.
Looked runAndClose(const std::function<bool()>& run) {
    vcl::EnsureApplication();
    Looked seen;
    // The timer also ticks while the splash waits to be seen; only the shown
    // main window is looked at and closed.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* main = vcl::Application->MainForm();
        // Ticks while the splash is waiting are skipped.
        if (!main || !main->Visible()) return;
        // Stopped before Close, so the snapshot is taken only once.
        closer.stop();
        seen.caption = main->Caption();
        seen.name = main->Name();
        seen.width = main->ClientWidth();
        seen.height = main->ClientHeight();
        seen.borderless = main->BorderStyle() == vcl::bsNone;
        seen.forms = vcl::Screen->FormCount();
        seen.title = vcl::Application->Title();
        seen.icon = vcl::Application->Icon();
        // iconSet says whether Qt received a window icon; icon only holds the pointer the
        // application was given.
        seen.iconSet = !QApplication::windowIcon().isNull();
        main->Close();
    });
    closer.start(5);
    EXPECT_TRUE(run());
    return seen;
}

TEST_F(App, RunIsRunWithIconWithoutAnIconAndShowsTheMainWindowAfterTheSplash) {
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    TestHost::log.clear();
    // Run is called, not RunWithIcon, so the icon must stay null.
    Looked seen = runAndClose([&] { return app->Run(); });
    EXPECT_EQ(seen.name, "MainWnd");
    EXPECT_EQ(seen.caption, "Tovana Capture");
    EXPECT_EQ(seen.title, "Tovana Video Capture");
    EXPECT_EQ(seen.width, 500);
    EXPECT_EQ(seen.height, 300);
    // The main window is 500 by 300 client pixels and has no border.
    EXPECT_TRUE(seen.borderless);
    // One form at snapshot time: the splash has already been destroyed.
    EXPECT_EQ(seen.forms, 1) << "the splash has gone";
    EXPECT_EQ(seen.icon, nullptr);
    // The core met the main window while the splash showed; the window's
    // translator gave its reference back when the window went.
    EXPECT_EQ(TestHost::log, (std::vector<std::string>{"owner set under splash", "release MultiLang"}));
    EXPECT_EQ(vcl::Screen->FormCount(), 0) << "the main window is destroyed after the loop";
    app->Release();
}

TEST_F(App, TheProgramIconIsTakenFromTheProgramFolder) {
    I_XEYE* app = createApp();
    ASSERT_NE(app, nullptr);
    // The icon record names a file; the program folder is where it should be looked up.
    static const KXICONRES icon{"MAINWINDOW", "Kestro.png"};
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // In the current folder only: not the program's icon.
    TempDir elsewhere;
    // The picture exists in the current directory only: the pointer is kept but Qt gets no icon.
    ASSERT_TRUE(picture.save(QString::fromStdString(elsewhere / "Kestro.png")));
    auto cwd = fs::current_path();
    fs::current_path(elsewhere.path());
    Looked seen = runAndClose([&] { return app->RunWithIcon(&icon); });
    EXPECT_EQ(seen.icon, &icon);
    EXPECT_FALSE(seen.iconSet);
    // In the program folder.
    ASSERT_TRUE(picture.save(QString::fromStdString(dir_ / "Kestro.png")));
    seen = runAndClose([&] { return app->RunWithIcon(&icon); });
    EXPECT_TRUE(seen.iconSet);
    // The earlier working directory is restored for later tests.
    fs::current_path(cwd);
    app->Release();
}

// ---- the main window ---------------------------------------------------------------

TEST_F(App, ASecondStartRestoresTheMainWindow) {
    vcl::EnsureApplication();
    TMainWnd* main = nullptr;
    vcl::Application->CreateForm(main);
    main->Show();
    // The main window is minimized before the second-instance message comes.
    main->SetWindowState(vcl::wsMinimized);
    ASSERT_EQ(main->WindowState(), vcl::wsMinimized);
    // Sent straight to the window handle: the message alone brings the window back to normal.
    win::SendMessageA(main->Handle(), MSG_SECONDINSTANCE, 0, 0);
    EXPECT_EQ(main->WindowState(), vcl::wsNormal);
    main->Free();
}

// ---- the progress box ---------------------------------------------------------------

TEST_F(App, TheProgressBoxFollowsThePercentAndClosesOnlyAtAHundred) {
    vcl::EnsureApplication();
    const UINT update = win::RegisterWindowMessageA("Update Cent");
    struct Step {
        intptr_t percent;
        int position;
        bool shown;
    };
    const std::vector<std::vector<Step>> runs = {
        {{0, 0, true}, {37, 37, true}, {100, 100, false}},
        {{37, 37, true}, {150, 100, false}},  // more than 100 still closes
        {{-5, 0, true}, {99, 99, true}},
    };
    for (const auto& run : runs) {
        auto* cent = vcl::Create<TCentWnd>(nullptr);
        cent->Show();
        // Before the id is known the message is nobody's.
        win::SendMessageA(cent->Handle(), update, 50, 50);
        EXPECT_EQ(cent->CentPB->Position(), 0);
        cent->SetProgressMessage(update);
        for (const auto& s : run) {
            SCOPED_TRACE(s.percent);
            // The percent goes in both wParam and lParam.
            win::SendMessageA(cent->Handle(), update, WPARAM(s.percent), LPARAM(s.percent));
            EXPECT_EQ(cent->CentPB->Position(), s.position);
            EXPECT_EQ(cent->Visible(), s.shown);
            if (s.shown) {
                // Close before 100 has no effect; the box stays visible.
                cent->Close();  // the user cannot close it before the end
                EXPECT_TRUE(cent->Visible());
            }
        }
        // The box has no caption, whatever was sent.
        EXPECT_EQ(cent->Caption(), "");
        cent->Free();
    }
}

// ---- the About box ----------------------------------------------------------------

TEST_F(App, AboutOpensItsLinksThroughTheShellAndEndsWithOkOrTheSystemClose) {
    vcl::EnsureApplication();
    std::vector<std::string> opened;
    // Opening is captured instead of reaching the shell.
    vcl::Services().open = [&](const std::string& target) {
        opened.push_back(target);
        return true;
    };
    auto* about = vcl::Create<TAboutWnd>(nullptr);
    EXPECT_EQ(about->Caption(), "About Tovana Capture");
    EXPECT_EQ(about->WebLabel->Caption(), std::string("Homepage: ") + kMakerWebAddress);
    EXPECT_EQ(about->SupportLabel->Caption(), std::string("Email: ") + kMakerSupportAddress);
    EXPECT_GE(about->ClientWidth(), 409);
    EXPECT_GE(about->ClientHeight(), 276);
    about->WebLabel->Click();
    about->SupportLabel->Click();
    // The web label opens the address as it is; the support label adds the mailto: prefix.
    EXPECT_EQ(opened, (std::vector<std::string>{kMakerWebAddress, std::string("mailto:") + kMakerSupportAddress}));

    // The single shot runs inside the modal loop; OK ends it with 1.
    QTimer::singleShot(0, [&] { about->OKBM->Click(); });
    EXPECT_EQ(about->ShowModal(), 1);
    // Closing the window itself ends the modal loop with 2.
    QTimer::singleShot(0, [&] { about->close(); });  // the window's own close button
    EXPECT_EQ(about->ShowModal(), 2);
    about->Free();
    // Reset here because the open handler holds a reference to opened, which ends with this test.
    vcl::ResetServices();
}

// Whatever the picture's size and the title's font, the box holds them all:
// nothing reaches out of it, no text runs over the picture or another text,
// and OK keeps the bottom right corner.
TEST_F(App, AboutHoldsItsPictureAndTextsWhateverTheirSize) {
    vcl::EnsureApplication();
    // An empty size means no file and the blank picture; 160 by 276 matches the minimum client
    // height, and 320 is taller than 276, so holding it forces the box to grow.
    const QSize pictures[] = {{}, {40, 30}, {160, 276}, {230, 320}};  // none: the blank picture
    for (QSize picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.width()) + "x" + std::to_string(picture.height()));
        // A file left by the previous case is removed first.
        std::filesystem::remove(dir_ / "about.bmp");
        if (!picture.isEmpty()) {
            vcl::TBitmap bmp;
            bmp.SetSize(picture.width(), picture.height());
            bmp.SaveToFile(dir_ / "about.bmp");
        }
        auto* about = vcl::Create<TAboutWnd>(nullptr);
        auto rect = [](vcl::TControl* c) { return QRect(c->Left(), c->Top(), c->Width(), c->Height()); };
        const QRect client(0, 0, about->ClientWidth(), about->ClientHeight());
        EXPECT_GE(client.width(), 409);
        EXPECT_GE(client.height(), 276);
        const QRect image = rect(about->AboutIMG);
        if (!picture.isEmpty()) {
            // With a file the image takes the picture's exact size.
            EXPECT_EQ(image.size(), picture);
        }
        EXPECT_TRUE(client.contains(image));
        std::vector<vcl::TControl*> texts = {about->Label2, about->Label3, about->WebLabel, about->SupportLabel,
                                             about->OKBM};
        for (size_t i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(texts[i]->Name());
            EXPECT_TRUE(client.contains(rect(texts[i])));
            EXPECT_FALSE(rect(texts[i]).intersects(image));
            // Each pair of texts is compared once, j starting after i.
            for (size_t j = i + 1; j < texts.size(); ++j) EXPECT_FALSE(rect(texts[i]).intersects(rect(texts[j])));
        }
        // QRect::right() is width minus 1, so 21 here means the button ends 22 pixels short of the
        // client width; at the bottom, 14 means 15 pixels.
        EXPECT_EQ(client.right() - about->OKBM->Left() - about->OKBM->Width(), 21);
        EXPECT_EQ(client.bottom() - about->OKBM->Top() - about->OKBM->Height(), 14);
        about->Free();
    }
}

TEST_F(App, AboutKeepsItsMinimumWidth) {
    vcl::EnsureApplication();
    auto* about = vcl::Create<TAboutWnd>(nullptr);
    // The 130 minimum applies to the client width too: asking for 50 gives 130.
    EXPECT_EQ(about->Constraints().MinWidth, 130);
    about->SetClientWidth(50);
    EXPECT_EQ(about->ClientWidth(), 130);
    about->Free();
}

// ---- the splash ----------------------------------------------------------------------

TEST_F(App, WithoutItsPictureTheSplashIsBlankSaysLoadingAndCanBeDragged) {
    vcl::EnsureApplication();
    auto* splash = vcl::Create<TSplashWnd>(nullptr);
    EXPECT_EQ(splash->MsgLabel->Caption(), "Loading...");
    EXPECT_EQ(splash->MsgLabel->Font()->Color(), vcl::clLime);
    EXPECT_EQ(splash->Caption(), "");
    vcl::TBitmap* picture = splash->SplashIMG->Picture()->Graphic();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 340);
    EXPECT_EQ(picture->Height(), 224);
    for (auto [x, y] : {std::pair{0, 0}, {170, 112}, {339, 223}})
        EXPECT_EQ(picture->Canvas()->Pixels(x, y), vcl::clWhite) << x << "," << y;

    // The splash is placed and shown on the screen before the drag, so the global positions map
    // correctly.
    splash->SetBounds(100, 100, 340, 224);
    ShowOnScreen(splash);
    // Events go straight to the image, so the drag must be handled there, not by the form.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        QPoint local = splash->SplashIMG->mapFromGlobal(global);
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(splash->SplashIMG, &e);
    };
    QPoint start = splash->SplashIMG->mapToGlobal(QPoint(50, 50));
    QPoint before = splash->pos();
    // Press at (50,50) in the image, move by (30,20) with the left button held, release: the
    // window must move by the same (30,20).
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(30, 20), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(30, 20), Qt::NoButton);
    EXPECT_EQ(splash->pos(), before + QPoint(30, 20));
    splash->Free();
}

// A 40 by 30 red bitmap is saved under both file names; each window loads its picture from the
// program folder.
TEST_F(App, TheSplashAndAboutShowTheirPicturesFromTheProgramFolder) {
    vcl::EnsureApplication();
    vcl::TBitmap bmp;
    bmp.SetSize(40, 30);
    bmp.Canvas()->Brush.Color = vcl::clRed;
    bmp.Canvas()->FillRect(vcl::Rect(0, 0, 40, 30));
    bmp.SaveToFile(dir_ / "Splash.bmp");
    bmp.SaveToFile(dir_ / "about.bmp");
    auto* splash = vcl::Create<TSplashWnd>(nullptr);
    auto* about = vcl::Create<TAboutWnd>(nullptr);
    for (vcl::TImage* image : {splash->SplashIMG, about->AboutIMG}) {
        vcl::TBitmap* p = image->Picture()->Graphic();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Width(), 40);
        EXPECT_EQ(p->Canvas()->Pixels(20, 15), vcl::clRed);
    }
    // The About image resizes itself to the 40-pixel picture.
    EXPECT_EQ(about->AboutIMG->Width(), 40) << "auto-size";
    splash->Free();
    about->Free();
    // A damaged file shows the blank picture.
    kx::test::WriteFile(dir_ / "Splash.bmp", "BM not a picture");
    splash = vcl::Create<TSplashWnd>(nullptr);
    EXPECT_EQ(splash->SplashIMG->Picture()->Graphic()->Canvas()->Pixels(170, 112), vcl::clWhite);
    splash->Free();
}

}  // namespace
