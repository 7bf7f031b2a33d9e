// CxOPT: the option component. Its dialog is not built yet, so every
// operation answers false and the callers take their failure paths.
#pragma once
#include "kestro/I_XOPT.h"

namespace kx::app {

class CxOPT : public QxPerQuery<I_XOPT> {
public:
    bool Init() override { return true; }
    bool CreateOptions(I_XCORE*) override { return false; }
    bool ShowOptions() override { return false; }
    bool GetJobSettings(CaptureJob*) override { return false; }
    void DisableAddTask() override {}
    bool SelectPresetAndOk(int32_t, int32_t) override { return false; }
};

I_QXUNKNOWN* CreateXOpt();

}  // namespace kx::app
