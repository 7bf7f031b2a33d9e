// KestroAgent: loads the same packages and runs the task manager.
#include "host/qxhost.h"
#include "host/ui_start.h"
#include "kestro/I_TAVREL.h"
#include "kestro/ids.h"
#include "platform/cmdline.h"
#include "platform/win32.h"

namespace {
void ReportFatal(const char* text) { kx::win::ShowFatalError("KestroAgent", text); }
}  // namespace

int main(int argc, char** argv) {
    // Command line, debug output and fatal-error reporting are installed first, before the user
    // interface starts and the host runs.
    kx::platform::SetCommandLine(argc, argv);
    kx::host::SetDebugSink({kx::win::FindDebugViewer, kx::win::SendDebugText});
    kx::host::SetFatalReporter(ReportFatal);
    kx::host::StartUserInterface();
    static const KXICONRES icon{"KESTROAGENT", "KestroAgent.png"};
    // The callback receives the manager created for the Tavrel id, treats it as I_TAVREL and runs
    // it with the icon handle.
    return kx::host::RunHost(
        kx::id::Tavrel,
        [](I_QXUNKNOWN* mgr, HICON i) { static_cast<I_TAVREL*>(mgr)->Run(i); }, &icon);
}
