// Kestro: loads the packages of its folder and runs the capture application.
#include "host/qxhost.h"
#include "host/ui_start.h"
#include "kestro/I_XEYE.h"
#include "kestro/ids.h"
#include "platform/cmdline.h"
#include "platform/win32.h"

namespace {
void ReportFatal(const char* text) { kx::win::ShowFatalError("Kestro", text); }
}  // namespace

int main(int argc, char** argv) {
    kx::platform::SetCommandLine(argc, argv);
    // Set before RunHost, because LoadPackages asks this sink's finder for the debug viewer.
    kx::host::SetDebugSink({kx::win::FindDebugViewer, kx::win::SendDebugText});
    // RunHost hands every exception caught during loading, creation and the run to this reporter.
    kx::host::SetFatalReporter(ReportFatal);
    kx::host::StartUserInterface();
    static const KXICONRES icon{"MAINWINDOW", "Kestro.png"};
    // RunHost loads the packages, creates the XEye component, passes it to the lambda and unloads
    // the packages afterwards.
    return kx::host::RunHost(
        kx::id::XEye,
        [](I_QXUNKNOWN* app, HICON i) { static_cast<I_XEYE*>(app)->RunWithIcon(i); }, &icon);
}
