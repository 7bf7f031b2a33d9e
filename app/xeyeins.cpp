#include "app/xeyeins.h"

#include "platform/win32.h"

namespace kx::app {

const UINT MSG_SECONDINSTANCE = kx::win::RegisterWindowMessageA("Kestro");

CXeyeInstance::~CXeyeInstance() {
    if (!mutex_) return;
    kx::win::ReleaseMutex(mutex_);
    kx::win::CloseHandle(mutex_);
}

bool CXeyeInstance::IsFirstInstance() {
    if (mutex_) return true;
    // One atomic create: opening first and creating after would let two
    // programs started together both pass.
    HANDLE h = kx::win::CreateMutexA(true, kInstanceMutexName);
    if (h && kx::win::GetLastError() == kx::win::ERROR_ALREADY_EXISTS) {
        kx::win::CloseHandle(h);
        // A hung first instance must not hold this one for ever.
        kx::win::SendMessageTimeoutA(kx::win::HWND_BROADCAST, MSG_SECONDINSTANCE, 0, 0,
                                     kSecondInstanceTimeoutMs);
        return false;
    }
    // Without a mutex (no private runtime folder) nothing can be guarded; the
    // program still runs.
    mutex_ = h;
    return true;
}

}  // namespace kx::app
