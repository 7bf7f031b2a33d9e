// KestroAgent: loads the same packages and runs the task manager.
#include "host/qxhost.h"
#include "kestro/I_TAVREL.h"
#include "kestro/ids.h"
#include "platform/cmdline.h"
#include "platform/win32.h"

#include <cstdio>

namespace {
// A failure that ends the host: on stderr always, and in a box when one can be shown.
void ReportFatal(const char* text) {
    std::fprintf(stderr, "KestroAgent: %s\n", text);
    if (kx::win::MessageBoxAvailable())
        kx::win::MessageBoxA(0, text, "KestroAgent", kx::win::MB_OK | kx::win::MB_ICONERROR | kx::win::MB_TASKMODAL);
}
}  // namespace

int main(int argc, char** argv) {
    kx::platform::SetCommandLine(argc, argv);
    kx::host::SetDebugSink({kx::win::FindDebugViewer, kx::win::SendDebugText});
    kx::host::SetFatalReporter(ReportFatal);
    static const KXICONRES icon{"KESTROAGENT", "KestroAgent.png"};
    return kx::host::RunHost(
        kx::id::Tavrel,
        [](I_QXUNKNOWN* mgr, HICON i) { static_cast<I_TAVREL*>(mgr)->Run(i); }, &icon, {});
}
