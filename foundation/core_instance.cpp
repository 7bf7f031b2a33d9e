/*
 * Wraps one named Win32 mutex, created as owned by the caller, and releases and closes it when the
 * holder is destroyed.
 */
#include "foundation/core_instance.h"

#include <new>

#include "platform/win32.h"

namespace kx::foundation {

CCoreInstance::~CCoreInstance() {
    if (!mutex_) return;
    kx::win::ReleaseMutex(mutex_);
    kx::win::CloseHandle(mutex_);
}

CCoreInstance* CCoreInstance::Create(const char* name) {
    HANDLE h = kx::win::CreateMutexA(true, name);
    if (!h) return nullptr;
    auto* holder = new (std::nothrow) CCoreInstance(h);
    // If the holder cannot be allocated, the handle is closed so that it does not leak.
    if (!holder) kx::win::CloseHandle(h);
    return holder;
}

}  // namespace kx::foundation
