// Stands in for Kestro's main window in the hand-over tests: a window
// "Tovana Capture" that holds "CORE_INITED" after KX_FAKE_READY_MS (default
// 1000) and answers a task with KX_FAKE_ANSWER (default 1). It keeps each task
// it is handed as KX_FAKE_DUMP/N.bin and how it was started in
// KX_FAKE_DUMP/started; a task-manager exit message leaves KX_FAKE_DUMP/exit.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/win32.h"

using namespace kx::win;

namespace {
void WriteAll(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
}
long Env(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string dump = std::getenv("KX_FAKE_DUMP") ? std::getenv("KX_FAKE_DUMP") : "";
    long answer = Env("KX_FAKE_ANSWER", 1);
    long readyMs = Env("KX_FAKE_READY_MS", 1000);
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string started = std::string(argv[0]) + "\n" + std::string(self, n > 0 ? size_t(n) : 0) + "\n" +
                          std::to_string(argc - 1) + "\n";
    if (!dump.empty()) WriteAll(dump + "/started", started.data(), started.size());

    int copies = 0;
    HWND hwnd = 0;
    hwnd = CreateWindowHandle("TMainWnd", "Tovana Capture", [&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_COPYDATA) {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (w != WPARAM(hwnd) || !cds || !cds->lpData) return 0;  // as the main window: only its own handle
            ++copies;
            if (!dump.empty()) WriteAll(dump + "/" + std::to_string(copies) + ".bin", cds->lpData, cds->cbData);
            return answer;
        }
        if (msg == 0x84C && !dump.empty()) WriteAll(dump + "/exit", "", 0);
        if (msg == WM_CLOSE) PostQuitMessage(0);
        return 0;
    });
    HANDLE ready = 0;
    QTimer::singleShot(int(readyMs), [&] { ready = CreateMutexA(true, "CORE_INITED"); });
    // Never outlives a test that forgot it.
    QTimer::singleShot(int(Env("KX_FAKE_LIFE_MS", 60000)), [] { PostQuitMessage(0); });
    int rc = RunMessageLoop();
    DestroyWindowHandle(hwnd);
    if (ready) {
        ReleaseMutex(ready);
        CloseHandle(ready);
    }
    return rc < 0 ? 1 : 0;
}
