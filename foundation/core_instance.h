// CCoreInstance: the holder of one named mutex (the main window keeps
// "CORE_INITED" in one while the program is ready).
#pragma once
#include "kestro/wintypes.h"

namespace kx::foundation {

class CCoreInstance {
public:
    explicit CCoreInstance(HANDLE mutex) : mutex_(mutex) {}
    // Releases the mutex, then closes its handle.
    ~CCoreInstance();
    CCoreInstance(const CCoreInstance&) = delete;
    CCoreInstance& operator=(const CCoreInstance&) = delete;

    // Creates the named mutex owned by the caller; null when it cannot be made.
    static CCoreInstance* Create(const char* name);
    HANDLE Handle() const { return mutex_; }

private:
    HANDLE mutex_;
};

}  // namespace kx::foundation
