// The outside world as the VCL layer reaches it: message boxes, folder chooser,
// shell, help, volume, drives, clock and sleep. Tests replace entries; the
// real ones never block a run without a display.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "kestro/wintypes.h"
#include "vcl/sysutils.h"

namespace vcl {

enum class TDriveType { Removable = 2, Fixed = 3, Remote = 4, CDRom = 5 };
struct TDriveInfo {
    std::string root;  // mount folder, for example "/" or "/media/user/DISK"
    std::string name;  // what a list shows
    TDriveType type = TDriveType::Fixed;
};

struct TServiceTable {
    // Texts in the system's code page; flags and result as MessageBoxA.
    std::function<int(HWND owner, const std::string& text, const std::string& caption, UINT flags)>
        messageBox;
    // True with the chosen folder; false when cancelled.
    std::function<bool(HWND owner, const std::string& title, std::string& folder)> chooseFolder;
    // File names chosen in an open dialog (empty: cancelled).
    std::function<std::vector<std::string>(const std::string& title, const std::string& filter,
                                           bool multiple)>
        chooseFiles;
    std::function<bool(const std::string& urlOrPath)> open;  // URL, file or folder
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> start;
    // "help/Kestro.chm::/options.htm": the topic page beside the help file.
    std::function<bool(const std::string& helpTopic)> showHelp;
    std::function<DWORD()> getVolume;  // low word left, high word right
    std::function<void(DWORD)> setVolume;
    std::function<std::vector<TDriveInfo>()> drives;
    std::function<TDateTime()> now;     // local date and time
    std::function<void(DWORD)> sleep;   // keeps serving messages
};

TServiceTable& Services();
void ResetServices();  // back to the real ones

// Shorthands that go through the table.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);
bool SelectDirectory(const std::string& title, std::string& folder, HWND owner = 0);
void Sleep(DWORD ms);

}  // namespace vcl
