// CTavrel: the task manager component of the scheduler package.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestro/I_MULTILANG.h"
#include "kestro/I_TAVREL.h"
#include "kestro/ids.h"
#include "kestro/qxframework.h"
#include "platform/cmdline.h"
#include "platform/win32.h"
#include "scheduler/fm_taskmgr.h"
#include "scheduler/tavrel.h"

namespace kx::sched {
namespace win = kx::win;

namespace {
I_MULTILANG* g_multiLang = nullptr;
HANDLE g_instanceMutex = 0;  // held for the life of the process

void LogToHost(const std::string& line) {
    std::string text = "Tavrel: " + line + "\n";
    std::fputs(text.c_str(), stderr);
    QxDebugLine("%s", text.c_str());
}
}  // namespace

CTavrel::~CTavrel() {
    if (g_multiLang) {
        g_multiLang->Release();
        g_multiLang = nullptr;
    }
}

bool CTavrel::Init() {
    SetLogSink(LogToHost);
    if (!g_multiLang) g_multiLang = QxCreate<I_MULTILANG>(kx::id::MultiLang);
    std::string folder = ProgramFolder();
    std::string language = folder + "/Language/English.ini";
    struct stat st{};
    if (stat(language.c_str(), &st) != 0) {
        mkdir((folder + "/Language").c_str(), 0755);
        int fd = open(language.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // The short word is the text, the sentence the title.
            win::MessageBoxA(0, "Warning!", "Haven't detected the 'English.ini' file!", win::MB_OK);
            return false;
        }
        close(fd);
    }
    if (g_multiLang) {
        g_multiLang->LoadLanguage(language.c_str());
        g_multiLang->Refresh();
    }
    // One task manager per user: the named mutex holds also while the window
    // of the first is being made; the title covers an older agent.
    if (!g_instanceMutex) {
        HANDLE m = win::CreateMutexA(true, "Tovana Capture TaskManager");
        if (!m) return false;
        if (win::GetLastError() == DWORD(win::ERROR_ALREADY_EXISTS)) {
            win::CloseHandle(m);
            return false;
        }
        g_instanceMutex = m;
    }
    return win::FindWindowA(nullptr, TASKMGR_TITLE) == 0;
}

bool CTavrel::Run(HICON icon) {
    vcl::Application->Initialize();
    vcl::Application->SetIcon(icon);
    vcl::Application->SetTitle(APP_TITLE);
    auto* wnd = vcl::Create<TTaskMgrWnd>(vcl::Application);
    const auto& cl = kx::platform::CommandLine();
    wnd->StartUp(std::vector<std::string>(cl.size() > 1 ? cl.begin() + 1 : cl.end(), cl.end()));
    // The session ending (SIGTERM, SIGINT, SIGHUP) exits as Exit does; every
    // task answered 1 is already in the file.
    win::SetTerminationHandler([wnd](int) { wnd->EndSession(); });
    // Ends when Exit closes the window.
    win::RunMessageLoop();
    win::SetTerminationHandler(nullptr);
    wnd->Free();
    return true;
}

}  // namespace kx::sched
