// Test helper: a task manager window in a process of its own. Prints the
// first WM_COPYDATA it receives as hex bytes, or "none" after 20 s.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/win32.h"

using namespace kx::win;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string got;
    bool received = false;
    HWND w = CreateWindowHandle("TTaskMgrPeer", "Tovana Capture TaskManager", [&](HWND, UINT m, WPARAM, LPARAM l) {
        if (m != WM_COPYDATA || received) return LRESULT(0);
        auto* cds = reinterpret_cast<COPYDATASTRUCT*>(l);
        got.assign(static_cast<const char*>(cds->lpData), cds->cbData);
        received = true;
        PostQuitMessage(0);
        return LRESULT(1);
    });
    QTimer::singleShot(20000, [] { PostQuitMessage(1); });
    RunMessageLoop();
    DestroyWindowHandle(w);
    if (!received) {
        std::printf("none\n");
        return 1;
    }
    for (unsigned char c : got) std::printf("%02x", c);
    std::printf("\n");
    return 0;
}
