#pragma once
#include "kestro/qxframework.h"
#include "kestro/wintypes.h"

// The task manager, run by KestroAgent.
struct I_TAVREL : I_QXUNKNOWN {
    virtual bool Run(HICON icon) = 0;
};
