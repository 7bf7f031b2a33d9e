// The calls of the Win32 stand-in that the VCL layer makes, in one place.
#pragma once
#include <QString>
#include <string>

#include "platform/win32.h"

namespace vcl::sys {

HWND CreateWindowHandle(const char* className, const char* title, kx::win::WindowProc proc);
void DestroyWindowHandle(HWND hwnd);
void SetWindowTitle(HWND hwnd, const char* title);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
int MessageBox(HWND owner, const char* text, const char* caption, UINT flags);
intptr_t ShellExecute(const char* verb, const char* file, const char* params);
bool StartProgram(const std::string& path, const std::vector<std::string>& args);
void Sleep(DWORD ms);
UINT GetVolume(DWORD* volume);
UINT SetVolume(DWORD volume);
bool DiskSpace(const char* path, uint64_t* freeToCaller, uint64_t* total);

// Text of the system's code page to and from what Qt shows.
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

}  // namespace vcl::sys
