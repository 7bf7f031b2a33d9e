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
    // Names cross this seam as the desktop and the file system give them
    // (UTF-8), not in the system's code page: a name with a character code page
    // 936 lacks must reach the callers whole, to be refused rather than kept
    // with a '?' (SelectDirectory and TOpenDialog convert and sort them out).
    // True with the chosen folder (in: the folder to start in); false when cancelled.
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
// The folder chooser: true with the chosen folder in the system's code page.
// A folder whose name has a character code page 936 lacks is not handed over:
// false, with its name (UTF-8) in `unfit` when given, for the caller to say so.
bool SelectDirectory(const std::string& title, std::string& folder, HWND owner = 0, std::string* unfit = nullptr);
void Sleep(DWORD ms);

}  // namespace vcl
