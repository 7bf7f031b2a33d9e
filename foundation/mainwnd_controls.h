// The main window's controls by name and class, as its form resource holds
// them. The capture application's main window and kxskinview build the same
// set, so that a skin seen in the viewer is the skin the program shows.
#pragma once
#include <string>

#include "vcl/forms.h"

namespace kx::foundation {

extern const char* const kMainTitleButtons[4];
extern const char* const kMainCommandButtons[6];
extern const char* const kMainTimeDigits[8];
extern const char* const kMainKeypad[14];
extern const char* const kMainDvButtons[3];
extern const char* const kMainDvDigits[8];

// Adds every control to the form (owned and parented by it) with its resource
// values; the skin places and paints them.
void BuildMainWindowControls(vcl::TCustomForm* form);

// The background file of the skin for a device kind (1 camera, 2 DV, 3 TV).
const char* MainBackgroundFor(int kind);

// Shows the TV keypad only for a tuner and the DV controls only for a camcorder.
void ShowMainControlsForKind(vcl::TCustomForm* form, int kind);

// A digit display of the main window by name.
bool IsMainDigitName(const std::string& name);

}  // namespace kx::foundation
