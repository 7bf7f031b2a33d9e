// A library without the connect export: loaded, then unloaded at once.
#include "testlog.h"

namespace {
struct Presence {
    Presence() { TestLog("loaded noexport"); }
    ~Presence() { TestLog("unloaded noexport"); }
} g_presence;
}  // namespace
