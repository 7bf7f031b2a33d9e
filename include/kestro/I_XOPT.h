// CxOPT: the capture application's options (registry settings and the options
// dialog) and the settings of every new recording.
#pragma once
#include <cstdint>

#include "kestro/I_XCORE.h"
#include "kestro/qxframework.h"
#include "kestro/records.h"

struct I_XOPT : I_QXUNKNOWN {
    virtual bool CreateOptions(I_XCORE* core) = 0;
    virtual bool ShowOptions() = 0;
    virtual bool GetJobSettings(CaptureJob* job) = 0;
    virtual void DisableAddTask() = 0;
    virtual bool SelectPresetAndOk(int32_t encoderKind, int32_t mpegKind) = 0;
};
