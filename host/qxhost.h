// Host side of the component framework: the registry, the services table and
// the package loader shared by Kestro and KestroAgent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/qxframework.h"
#include "kestro/wintypes.h"

namespace kx::host {

// The services table handed to every package.
QXHOSTSERVICES* Services();

// Registry operations (also reachable through Services()).
void RegisterComponent(__QXCOMPONENTINFO* record);
I_QXUNKNOWN* CreateComponent(uint32_t id);
int32_t DebugPrint(const char* format, va_list args);
const char* GetHostFolder();
void AddStringChain(QXMULTILANG* first);
QXMULTILANG** GetStringChain(QXMULTILANG** head);

// Views of the registry for the loader and for tests.
__QXCOMPONENTINFO* PriorityListHead();
const std::vector<__QXCOMPONENTINFO*>& IdArray();
size_t IdArrayCapacity();
// Forgets every record and text (the records belong to their modules).
void ResetRegistry();

// The folder part of an executable path: everything before the last separator.
std::string FolderOfPath(const std::string& exePath);
// Tests may point the host at another folder before the first GetHostFolder.
void SetHostFolderForTesting(const std::string& folder);

// Hook for the debug viewer: a function that finds the viewer window and one
// that sends it a text. Until a window layer is installed there is no viewer.
struct DebugSink {
    HWND (*findViewer)() = nullptr;
    // Sends the text (terminator included in length + 1); false when the viewer is gone.
    bool (*send)(HWND viewer, const char* text, uint32_t length) = nullptr;
};
void SetDebugSink(const DebugSink& sink);

// Connects the host's own module, loads every package of the host folder and
// runs the init callbacks. A second call does nothing.
bool LoadPackages();
// Runs the exit callbacks, empties the registry and unloads the packages in load order.
void UnloadPackages();
bool PackagesLoaded();
// Full paths of the kept packages, in load order.
std::vector<std::string> LoadedPackagePaths();

// Every file of the folder whose name ends in ".so" in any letter case, sorted by name.
std::vector<std::string> FindPackageFiles(const std::string& folder);

// Program entry shared by both hosts: load, create the component, run it, release,
// unload. `run` is called with the created component. Exceptions never escape.
using RunProc = void (*)(I_QXUNKNOWN* component, HICON icon);
int RunHost(uint32_t componentId, RunProc run, HICON icon);

// Where a failure that ends the host is shown; stderr by default.
using FatalReporter = void (*)(const char* text);
void SetFatalReporter(FatalReporter reporter);

}  // namespace kx::host
