#pragma once
#include "kestro/qxframework.h"
#include "kestro/wintypes.h"

// The capture application, run by Kestro.
struct I_XEYE : I_QXUNKNOWN {
    virtual bool Run() = 0;
    virtual bool RunWithIcon(HICON icon) = 0;
};
