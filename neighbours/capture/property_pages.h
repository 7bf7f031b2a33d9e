// The engine's property pages: small modal Qt dialogs. They need the
// process's QApplication (the user-interface host makes it); without one no
// page is shown. Each page only edits values; the engine applies them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/I_XCAPTURE.h"

namespace kx::capture {

// True when a QApplication runs in this process.
bool CanShowPages();

// A page's title: the caption of the options dialog's link that asks for it,
// as a title ("Video Device", "Video Capture", "Video Preview", "Audio Device",
// "Audio Capture").
const char* PageTitle(PropertyPageIndex page);

// A choice among `items`: the chosen index, or -1 when cancelled.
int32_t RunChoicePage(const std::string& title, const std::string& label, const std::string& objectName,
                      const std::vector<std::string>& items, int32_t current);

// The virtual tone's pitch in hertz; false when cancelled.
bool RunTonePage(const std::string& title, double* frequency);

}  // namespace kx::capture
