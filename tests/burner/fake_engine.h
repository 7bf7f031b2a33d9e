// A burning engine and a burner locator for the dialog's tests: drives by
// letter with a name, a disc profile and a top speed, and a log of the calls.
// The test program is the host module; its records stand where the burner
// package's neighbours would.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestro/I_DISCBURNENGINE.h"

namespace kx::test {

// Defaults describe a drive that works fully. Setting cdSelectable false makes SelectCdDevice
// fail, profileReadable false makes GetDiscProfile fail, and kbPerSecond 0 makes GetMaxWriteSpeed
// fail.
struct FakeDrive {
    std::string name;
    WORD profile = 0x11;
    WORD kbPerSecond = 21120;
    bool cdSelectable = true;
    bool profileReadable = true;
};

// State shared by every fake engine and locator; tests set the switches and then read the logs and
// counters.
struct FakeBurnWorld {
    std::map<char, FakeDrive> drives;
    std::vector<std::string> calls;  // "SelectDevice e", "SelectCdDevice e", "AbortBurn" ...
    std::vector<std::string> added;
    // Makes AddFile fail even when a drive is selected.
    bool refuseAdd = false;
    bool startSucceeds = true;
    WORD speed = 0;
    // The running burn, as StartBurn registered it.
    BurnProgressProc progress = nullptr;
    void* context = nullptr;
    std::string label;
    bool testWrite = false;
    std::string lastError;  // what GetLastBurnError says
    // The live counts go up in the fakes' constructors and down in their destructors, so a test
    // can check that every instance was released.
    int starts = 0, aborts = 0, doorOpens = 0;
    int liveEngines = 0, liveLocators = 0;
    // The locator.
    bool locatorPresent = true;
    bool programAvailable = true;
    std::string programPath = "/usr/bin/true";

    // Assigning a fresh default also drops any registered progress callback.
    void Reset() { *this = FakeBurnWorld(); }
    int Count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
    // A progress call as the engine makes it; false when nothing is registered.
    bool Report(uint32_t done, uint32_t total, int32_t status) {
        // The callback and context are copied and the registration is cleared before the call, so
        // a callback that starts a new burn from inside the final report keeps its new
        // registration.
        if (!progress) return false;
        BurnProgressProc p = progress;
        void* c = context;
        if (status == 1 || status == -1) progress = nullptr;  // nothing after the end
        p(c, done, total, status);
        return true;
    }
};

inline FakeBurnWorld& World() {
    static FakeBurnWorld world;
    return world;
}

class FakeEngine : public QxPerQuery<I_DISCBURNENGINE> {
public:
    FakeEngine() { ++World().liveEngines; }
    ~FakeEngine() override { --World().liveEngines; }
    bool Init() override { return true; }
    bool Reserved4() override { return false; }
    bool Reserved5() override { return false; }
    bool Reserved9() override { return false; }
    // Only letters present in drives select; selected_ 0 means none, and the calls that need a
    // drive then fail.
    bool SelectDevice(char letter) override {
        World().calls.push_back(std::string("SelectDevice ") + letter);
        selected_ = World().drives.count(letter) ? letter : 0;
        return selected_ != 0;
    }
    bool SelectCdDevice(char letter) override {
        World().calls.push_back(std::string("SelectCdDevice ") + letter);
        auto it = World().drives.find(letter);
        selected_ = it != World().drives.end() && it->second.cdSelectable ? letter : 0;
        return selected_ != 0;
    }
    void CloseDevice() override { selected_ = 0; }
    bool AddFile(const char* path) override {
        if (!selected_ || World().refuseAdd) return false;
        World().added.push_back(path);
        return true;
    }
    // The call is logged and counted even when startSucceeds is false; in that case nothing is
    // registered and Report returns false.
    bool StartBurn(const char* label, BurnProgressProc progress, void* context, int32_t intervalMs,
                   bool testWrite) override {
        World().calls.push_back("StartBurn " + std::to_string(intervalMs));
        ++World().starts;
        if (!World().startSucceeds) return false;
        World().label = label;
        World().progress = progress;
        World().context = context;
        World().testWrite = testWrite;
        return true;
    }
    void AbortBurn() override {
        World().calls.push_back("AbortBurn");
        ++World().aborts;
        World().progress = nullptr;
        World().context = nullptr;
    }
    // The buffer is zero-filled first, so it holds an empty string even on failure; copying at
    // most kBurnTextSize - 1 bytes keeps the terminator.
    bool GetDeviceName(char* name) override {
        std::memset(name, 0, kBurnTextSize);
        if (!selected_) return false;
        std::strncpy(name, World().drives[selected_].name.c_str(), kBurnTextSize - 1);
        return true;
    }
    bool GetDiscProfile(WORD* profile) override {
        if (!selected_ || !World().drives[selected_].profileReadable) return false;
        *profile = World().drives[selected_].profile;
        return true;
    }
    // A non-null reserved buffer has four bytes set to 0xEE, even when the call then fails.
    bool GetMaxWriteSpeed(void* reserved, WORD* kb) override {
        if (reserved) std::memset(reserved, 0xEE, 4);
        if (!selected_ || World().drives[selected_].kbPerSecond == 0) return false;
        *kb = World().drives[selected_].kbPerSecond;
        return true;
    }
    void SetWriteSpeed(WORD kb) override { World().speed = kb; }
    void SetDriveDoor(bool open) override {
        // Only door openings with a selected drive are counted; closing changes nothing.
        if (selected_ && open) ++World().doorOpens;
    }
    bool GetLastBurnError(char* text) override {
        std::memset(text, 0, kBurnTextSize);
        // Returns false when no error text is set, with the buffer still zeroed.
        if (World().lastError.empty()) return false;
        std::strncpy(text, World().lastError.c_str(), kBurnTextSize - 1);
        return true;
    }

private:
    // Selection is kept per engine instance, not in World, so a new engine starts with no drive.
    char selected_ = 0;
};

class FakeLocator : public QxPerQuery<I_EXTERNALBURNERLOCATOR> {
public:
    FakeLocator() { ++World().liveLocators; }
    ~FakeLocator() override { --World().liveLocators; }
    bool Init() override { return true; }
    bool Reserved4() override { return false; }
    bool IsAvailable() override { return World().programAvailable; }
    bool GetProgramPath(char* path) override {
        std::memset(path, 0, kBurnTextSize);
        std::strncpy(path, World().programPath.c_str(), kBurnTextSize - 1);
        return true;
    }
};

inline I_QXUNKNOWN* CreateFakeEngine() { return QxPerQueryFactory<FakeEngine>(); }
inline I_QXUNKNOWN* CreateFakeLocator() {
    // Returns null while locatorPresent is false, so creating the locator fails.
    return World().locatorPresent ? QxPerQueryFactory<FakeLocator>() : nullptr;
}

}  // namespace kx::test
