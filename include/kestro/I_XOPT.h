#pragma once
#include <cstdint>

#include "kestro/I_XCORE.h"
#include "kestro/qxframework.h"
#include "kestro/records.h"

// The option component CxOPT: the options dialog and the job settings it fills.
struct I_XOPT : I_QXUNKNOWN {
    // Builds the dialog over the core and applies the stored settings.
    virtual bool CreateOptions(I_XCORE* core) = 0;
    virtual bool ShowOptions() = 0;
    virtual bool GetJobSettings(CaptureJob* job) = 0;
    virtual void DisableAddTask() = 0;
    // A timed task's output kind: select it and confirm the dialog.
    virtual bool SelectPresetAndOk(int32_t encoderKind, int32_t mpegKind) = 0;
};
