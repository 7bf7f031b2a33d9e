// Test helper: waits for a window with the given title, then sends it
// WM_COPYDATA (dwData and the text as payload) and prints the result.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32.h"

using namespace kx::win;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s title dwData text\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HWND target = 0;
    while (!target && std::chrono::steady_clock::now() < deadline) {
        target = FindWindowA(nullptr, argv[1]);
        if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!target) {
        std::printf("no window\n");
        return 1;
    }
    std::string text = argv[3];
    COPYDATASTRUCT cds{uintptr_t(std::stoul(argv[2])), DWORD(text.size() + 1), text.data()};
    LRESULT r = SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    std::printf("result %ld\n", long(r));
    std::fflush(stdout);
    return 0;
}
