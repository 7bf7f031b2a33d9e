// The single-instance guard of the main program: the named mutex "Kestro Mute".
#pragma once
#include "kestro/wintypes.h"

namespace kx::app {

// Registered under the name "Kestro" when the package loads: a second start
// asks the running main window to come forward.
extern const UINT MSG_SECONDINSTANCE;

constexpr const char* kInstanceMutexName = "Kestro Mute";
// How long a second start waits for the running windows to take the message.
constexpr UINT kSecondInstanceTimeoutMs = 2000;

class CXeyeInstance {
public:
    CXeyeInstance() = default;
    ~CXeyeInstance();
    CXeyeInstance(const CXeyeInstance&) = delete;
    CXeyeInstance& operator=(const CXeyeInstance&) = delete;

    // Creates the mutex, owned by the caller. When it already existed another
    // main program runs: it is told to come forward and the answer is false.
    bool IsFirstInstance();
    HANDLE Handle() const { return mutex_; }

private:
    HANDLE mutex_ = 0;
};

}  // namespace kx::app
