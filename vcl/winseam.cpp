// Calls into the Win32 stand-in. Each is referenced weakly so that the VCL
// layer also runs where the windows part of the stand-in is absent (a bare
// build of this folder): then handles stay local to the process and sends are
// direct calls.
#include "vcl/winseam.h"

#include <map>

namespace kx::win {
HWND CreateWindowHandle(const char*, const char*, WindowProc) __attribute__((weak));
void DestroyWindowHandle(HWND) __attribute__((weak));
void SetWindowTitle(HWND, const char*) __attribute__((weak));
LRESULT SendMessageA(HWND, UINT, WPARAM, LPARAM) __attribute__((weak));
int MessageBoxA(HWND, const char*, const char*, UINT) __attribute__((weak));
intptr_t ShellExecuteA(HWND, const char*, const char*, const char*, const char*, int)
    __attribute__((weak));
bool StartProgram(const std::string&, const std::vector<std::string>&) __attribute__((weak));
void Sleep(DWORD) __attribute__((weak));
UINT waveOutGetVolume(DWORD*) __attribute__((weak));
UINT waveOutSetVolume(DWORD) __attribute__((weak));
BOOL GetDiskFreeSpaceExA(const char*, uint64_t*, uint64_t*, uint64_t*) __attribute__((weak));
std::string Cp936ToUtf8(std::string_view) __attribute__((weak));
std::string Utf8ToCp936(std::string_view) __attribute__((weak));
}  // namespace kx::win

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <sys/statvfs.h>

namespace vcl::sys {
namespace {
std::map<HWND, kx::win::WindowProc>& LocalWindows() {
    static std::map<HWND, kx::win::WindowProc> table;
    return table;
}
DWORD localVolume = 0x80008000u;
}  // namespace

HWND CreateWindowHandle(const char* className, const char* title, kx::win::WindowProc proc) {
    if (&kx::win::CreateWindowHandle) return kx::win::CreateWindowHandle(className, title, proc);
    static HWND next = 0x10000;
    next += 4;
    LocalWindows()[next] = std::move(proc);
    return next;
}

void DestroyWindowHandle(HWND hwnd) {
    if (&kx::win::DestroyWindowHandle) return kx::win::DestroyWindowHandle(hwnd);
    LocalWindows().erase(hwnd);
}

void SetWindowTitle(HWND hwnd, const char* title) {
    if (&kx::win::SetWindowTitle) kx::win::SetWindowTitle(hwnd, title);
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (&kx::win::SendMessageA) return kx::win::SendMessageA(hwnd, msg, wParam, lParam);
    auto it = LocalWindows().find(hwnd);
    if (it == LocalWindows().end()) return 0;
    auto proc = it->second;
    return proc(hwnd, msg, wParam, lParam);
}

int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    if (&kx::win::MessageBoxA) return kx::win::MessageBoxA(owner, text, caption, flags);
    return (flags & 0xF) == kx::win::MB_YESNO ? kx::win::IDNO : kx::win::IDOK;
}

intptr_t ShellExecute(const char* verb, const char* file, const char* params) {
    if (&kx::win::ShellExecuteA) return kx::win::ShellExecuteA(0, verb, file, params, nullptr, 1);
    return 2;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    if (&kx::win::StartProgram) return kx::win::StartProgram(path, args);
    return false;
}

void Sleep(DWORD ms) {
    if (&kx::win::Sleep) return kx::win::Sleep(ms);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < qint64(ms)) {
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else QThread::msleep(10);
    }
}

UINT GetVolume(DWORD* volume) {
    if (&kx::win::waveOutGetVolume) return kx::win::waveOutGetVolume(volume);
    if (volume) *volume = localVolume;
    return 0;
}

UINT SetVolume(DWORD volume) {
    if (&kx::win::waveOutSetVolume) return kx::win::waveOutSetVolume(volume);
    localVolume = volume;
    return 0;
}

bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total) {
    if (&kx::win::GetDiskFreeSpaceExA) {
        uint64_t totalFree = 0;
        return kx::win::GetDiskFreeSpaceExA(path, freeToCaller, total, &totalFree) != 0;
    }
    struct statvfs st {};
    if (statvfs(path, &st) != 0) return false;
    *freeToCaller = uint64_t(st.f_bavail) * st.f_frsize;
    *total = uint64_t(st.f_blocks) * st.f_frsize;
    return true;
}

QString ToQ(const std::string& text) {
    if (&kx::win::Cp936ToUtf8) return QString::fromStdString(kx::win::Cp936ToUtf8(text));
    return QString::fromStdString(text);
}

std::string FromQ(const QString& text) {
    if (&kx::win::Utf8ToCp936) return kx::win::Utf8ToCp936(text.toStdString());
    return text.toStdString();
}

}  // namespace vcl::sys
