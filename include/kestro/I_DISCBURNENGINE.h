// The burning engine DiscBurnEngine and the external burner locator, as the
// burner package calls them. Both are components of a package of their own.
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"
#include "kestro/wintypes.h"

// Fixed-width text buffers handed across the interface.
constexpr int kBurnTextSize = 260;

// Called on the UI thread while a burn runs: status 1 finished, -1 failed,
// anything else still running. After 1 or -1, or once AbortBurn has returned,
// the engine never calls it again, so the context may then be freed.
using BurnProgressProc = void (*)(void* context, uint32_t done, uint32_t total, int32_t status);

struct I_DISCBURNENGINE : I_QXUNKNOWN {
    virtual bool Reserved4() = 0;
    virtual bool Reserved5() = 0;
    virtual bool SelectDevice(char driveLetter) = 0;
    virtual bool SelectCdDevice(char driveLetter) = 0;
    virtual void CloseDevice() = 0;
    virtual bool Reserved9() = 0;
    // path: a full path of at most 259 bytes.
    virtual bool AddFile(const char* path) = 0;
    // Starts writing what was added; progress arrives through `progress` every
    // intervalMs. False when the burn could not start (then no call follows).
    virtual bool StartBurn(const char* volumeLabel, BurnProgressProc progress, void* context,
                           int32_t intervalMs, bool testWrite) = 0;
    // Stops the running burn; when it returns the burn has wound down.
    virtual void AbortBurn() = 0;
    virtual bool GetDeviceName(char* name) = 0;  // kBurnTextSize bytes
    virtual bool GetDiscProfile(WORD* profile) = 0;
    virtual bool GetMaxWriteSpeed(void* reserved, WORD* kbPerSecond) = 0;
    virtual void SetWriteSpeed(WORD kbPerSecond) = 0;
    // Opens (or closes) the selected drive's tray; nothing for an image file.
    virtual void SetDriveDoor(bool open) = 0;
    // Why the last burn failed, in UTF-8 (kBurnTextSize bytes, cut at a character);
    // false when it gave no reason.
    virtual bool GetLastBurnError(char* text) = 0;
};

struct I_EXTERNALBURNERLOCATOR : I_QXUNKNOWN {
    virtual bool Reserved4() = 0;
    virtual bool IsAvailable() = 0;
    // path: kBurnTextSize bytes; false when there is no program.
    virtual bool GetProgramPath(char* path) = 0;
};

// The burner component, created by the main window's Burn command.
struct I_DRAVIK : I_QXUNKNOWN {
    virtual bool OpenBurner() = 0;
};
