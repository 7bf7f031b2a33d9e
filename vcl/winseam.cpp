// Calls into the Win32 stand-in, in one place.
#include "vcl/winseam.h"

namespace vcl::sys {

HWND CreateWindowHandle(const char* className, const char* title, kx::win::WindowProc proc) {
    return kx::win::CreateWindowHandle(className, title, std::move(proc));
}
void DestroyWindowHandle(HWND hwnd) { kx::win::DestroyWindowHandle(hwnd); }
void SetWindowTitle(HWND hwnd, const char* title) { kx::win::SetWindowTitle(hwnd, title); }
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return kx::win::SendMessageA(hwnd, msg, wParam, lParam);
}
int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    return kx::win::MessageBoxA(owner, text, caption, flags);
}
intptr_t ShellExecute(const char* verb, const char* file, const char* params) {
    return kx::win::ShellExecuteA(0, verb, file, params, nullptr, 1);
}
bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    return kx::win::StartProgram(path, args);
}
void Sleep(DWORD ms) { kx::win::Sleep(ms); }
UINT GetVolume(DWORD* volume) { return kx::win::waveOutGetVolume(volume); }
UINT SetVolume(DWORD volume) { return kx::win::waveOutSetVolume(volume); }
bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total) {
    uint64_t totalFree = 0;
    return kx::win::GetDiskFreeSpaceExA(path, freeToCaller, total, &totalFree) != 0;
}
// Converts code-page 936 bytes to UTF-8 first, then builds the QString from that UTF-8; FromQ
// below runs the same two steps the other way round.
QString ToQ(const std::string& text) { return QString::fromStdString(kx::win::Cp936ToUtf8(text)); }
std::string FromQ(const QString& text) { return kx::win::Utf8ToCp936(text.toStdString()); }

}  // namespace vcl::sys
