// kxdebugview: the window DebugPrint looks for. Prints every text it is sent,
// one per line (converted from code page 936); -v puts the byte count first.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32.h"

using namespace kx::win;

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    char c = 1;
    if (write(g_signalPipe[1], &c, 1) < 0) {
    }
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (argc > 1 && !verbose) {
        std::fprintf(stderr, "usage: kxdebugview [-v]\n");
        return 2;
    }
    if (FindDebugViewer()) {
        std::fprintf(stderr, "kxdebugview: a debug viewer is already open\n");
        return 1;
    }
    // Ctrl-C and SIGTERM end the loop, so our window leaves the table in order.
    if (pipe(g_signalPipe) == 0) {
        signal(SIGINT, onSignal);
        signal(SIGTERM, onSignal);
        auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(n, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }
    HWND self = CreateWindowHandle(kDebugViewerClass, kDebugViewerTitle,
                                   [verbose](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        if (msg == WM_COPYDATA && lParam) {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const char* data = static_cast<const char*>(cds->lpData);
            std::string text = data ? std::string(data, strnlen(data, cds->cbData)) : std::string();
            if (verbose) std::printf("[%u] ", cds->cbData);
            std::printf("%s\n", Cp936ToUtf8(text).c_str());
            std::fflush(stdout);
            return 1;
        }
        if (msg == WM_CLOSE) PostQuitMessage(0);
        return 0;
    });
    int rc = RunMessageLoop();
    DestroyWindowHandle(self);
    return rc;
}
