// CDravik: the burner component the main window's Burn command opens.
#pragma once
#include <functional>
#include <string>

#include "kestro/I_DISCBURNENGINE.h"

namespace kx::dravik {

// A program the burner may start: an absolute path of a regular executable
// file that fits 259 bytes.
bool IsStartableProgram(const std::string& path);

class CDravik : public QxPerQuery<I_DRAVIK> {
public:
    bool Init() override { return true; }
    bool OpenBurner() override;
};

// Shows the built-in dialog modally; tests put a fake in its place.
extern std::function<void()> ShowBurnDialog;
void ShowBuiltInDialog();

I_QXUNKNOWN* CreateDravik();
bool DravikInit();
void DravikExit();

}  // namespace kx::dravik
