// A package that needs a library that cannot be found: it never loads.
#include "kestro/qxframework.h"
#include "testlog.h"

int KxAbsentLibraryAnswer();

namespace {
struct Presence {
    Presence() { TestLog(KxAbsentLibraryAnswer() == 42 ? "loaded needs-absent" : "loaded needs-absent?"); }
} g_presence;
}  // namespace

QX_DEFINE_CONNECT_PLAIN()
