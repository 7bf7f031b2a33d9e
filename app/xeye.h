// CxEYE: the capture application as a component, run by Kestro.
#pragma once
#include "kestro/I_XEYE.h"

namespace kx::app {

class CxEYE : public QxPerQuery<I_XEYE> {
public:
    // Releases what Init obtained, newest first, then the guard.
    ~CxEYE() override;
    // Single instance, settings, language, then the shared components. A
    // missing component throws EComponentLost, a setting that cannot be
    // defined EEyeError with EYE_REGISTRY_READ.
    bool Init() override;
    bool Run() override { return RunWithIcon(nullptr); }
    // The splash, the main window and the message loop until the user quits.
    bool RunWithIcon(HICON icon) override;
};

I_QXUNKNOWN* CreateXEye();

// Releases the package's shared components and the guard, each once.
void ReleaseAppState();

}  // namespace kx::app
