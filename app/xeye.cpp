#include "app/xeye.h"

#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <new>
#include <string>

#include "app/appstate.h"
#include "app/Fm_main.h"
#include "app/engine_notices.h"
#include "app/fm_splash.h"
#include "app/xeyedef.h"
#include "app/xeyeins.h"
#include "kestro/ids.h"
#include "kestro/records.h"
#include "platform/win32.h"
#include "vcl/forms.h"

namespace kx::app {

I_MULTILANG* appMultiLang = nullptr;
I_XREG* appSettings = nullptr;
I_XCORE* appCore = nullptr;
I_XOPT* appOptions = nullptr;
CXeyeInstance* appGuard = nullptr;

std::string ProgramFolder() {
    QXHOSTSERVICES* host = QxHostServices();
    const char* folder = host && host->GetHostFolder ? host->GetHostFolder() : nullptr;
    std::string path = folder ? folder : "";
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

namespace {

template <class I>
void releaseAndClear(I*& component) {
    I* p = component;
    component = nullptr;
    QxRelease(p);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A default as the 260-byte settings table holds it.
std::string cutDefault(std::string text) {
    if (text.size() > KX_TEXT_FIELD - 1) text.resize(KX_TEXT_FIELD - 1);
    return text;
}

void defineSettings() {
    // Settings hold code page 936; the program's folder is named as the file system names it.
    const std::string folder = kx::win::Utf8ToCp936(ProgramFolder());
    const std::string captureDir = cutDefault(folder + "Videos/");
    const std::string snapshotDir = cutDefault(folder + "Photos/");
    struct Setting {
        const char* name;
        const char* defaultText;
        bool writeBack;
    };
    const Setting settings[] = {
        {"Skin", "0", true},
        {"EncordFormat", "8", false},
        {"CaptureDir", captureDir.c_str(), false},
        {"SnapshotDir", snapshotDir.c_str(), false},
    };
    for (int32_t i = 0; i < 4; ++i) {
        // A value that cannot be kept leaves the application without its
        // settings: the user is told, not left with a program that ends silently.
        if (!appSettings->Define(i, kAppSettingsKey, settings[i].name, settings[i].defaultText,
                                 settings[i].writeBack))
            throw EEyeError(EYE_REGISTRY_READ.GetText());
    }
}

bool initSteps() {
    appGuard = new (std::nothrow) CXeyeInstance();
    if (!appGuard) return false;
    if (!appGuard->IsFirstInstance()) return false;

    appSettings = QxCreate<I_XREG>(kx::id::XReg);
    if (!appSettings) throw EComponentLost();
    if (!appSettings->Alloc(4)) return false;
    defineSettings();

    appMultiLang = QxCreate<I_MULTILANG>(kx::id::MultiLang);
    if (!appMultiLang) throw EComponentLost();
    const std::string language = ProgramFolder() + "Language/English.ini";
    if (fileExists(language) && appMultiLang->LoadLanguage(language.c_str())) appMultiLang->Refresh();

    appCore = QxCreate<I_XCORE>(kx::id::XCore);
    if (!appCore) throw EComponentLost();
    appOptions = QxCreate<I_XOPT>(kx::id::XOpt);
    if (!appOptions) throw EComponentLost();
    return true;
}

// The program icon the host names lies beside the program, wherever it was started from.
void setProgramIcon(HICON icon) {
    vcl::Application->SetIcon(icon);
    if (!icon || !icon->file || !*icon->file || icon->file[0] == '/') return;
    const std::string path = ProgramFolder() + icon->file;
    QApplication::setWindowIcon(fileExists(path) ? QIcon(QString::fromStdString(path)) : QIcon());
}

}  // namespace

void ReleaseAppState() {
    releaseAndClear(appOptions);
    releaseAndClear(appCore);
    releaseAndClear(appMultiLang);
    releaseAndClear(appSettings);
    CXeyeInstance* guard = appGuard;
    appGuard = nullptr;
    delete guard;
}

CxEYE::~CxEYE() { ReleaseAppState(); }

bool CxEYE::Init() {
    try {
        return initSteps();
    } catch (...) {
        // Nothing may keep pointing into packages the host is about to unload,
        // and the next start must find the guard free.
        ReleaseAppState();
        throw;
    }
}

bool CxEYE::RunWithIcon(HICON icon) {
    if (!appCore) throw EComponentLost();
    vcl::Application->Initialize();
    // A new run in this process; a close from here on, also one that comes
    // while the main window is still being set up, ends it.
    vcl::Application->ResetTerminated();
    setProgramIcon(icon);
    vcl::Application->SetTitle(APP_TITLE);

    // The engine's notices become boxes from here on; they go before the
    // packages do, whichever way the run ends.
    InstallEngineNotices();
    struct Remove {
        ~Remove() { RemoveEngineNotices(); }
    } remove;

    auto* splash = vcl::Create<TSplashWnd>(nullptr);
    ShowOnScreen(splash);
    TMainWnd* mainWnd = nullptr;
    try {
        vcl::Application->CreateForm(mainWnd);
    } catch (...) {
        splash->Free();
        throw;
    }
    splash->Free();

    // A window closed while it was set up is not shown again.
    if (!vcl::Application->Terminated()) mainWnd->Show();
    QPointer<TMainWnd> alive(mainWnd);
    vcl::Application->Run();
    if (alive) mainWnd->Free();
    return true;
}

I_QXUNKNOWN* CreateXEye() { return QxPerQueryFactory<CxEYE>(); }

}  // namespace kx::app
