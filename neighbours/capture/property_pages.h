// The engine's property pages: small modal Qt dialogs. They need the
// process's QApplication (the user-interface host makes it); without one no
// page is shown. Each page only edits values; the engine applies them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kx::capture {

// True when a QApplication runs in this process.
bool CanShowPages();

// A choice among `items`: the chosen index, or -1 when cancelled.
// VideoFormat: "Video Format", VideoDevice: "Video Device" (the picture of a
// virtual camera), Crossbar: "Crossbar" (the inputs).
int32_t RunChoicePage(const std::string& title, const std::string& label, const std::string& objectName,
                      const std::vector<std::string>& items, int32_t current);

struct TunerPageValues {
    int32_t channel = 0;
    int32_t lowest = 0, highest = 0;  // of the current band
    bool cable = false;
    int32_t country = 0;
};
// False when cancelled.
bool RunTunerPage(TunerPageValues* values);

// The virtual tone's pitch in hertz; false when cancelled.
bool RunTonePage(double* frequency);

}  // namespace kx::capture
