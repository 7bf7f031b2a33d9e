// A preview window that only holds the renderer: enough for the core in tests
// without a screen, and the engine keeps its last picture for snapshots either way.
#pragma once
#include "host/qxhost.h"
#include "kestro/I_VIDEOWINDOW.h"

namespace kx::test {

struct HeadlessVideoWindow : QxPerQuery<I_VIDEOWINDOW> {
    I_CAPTURERENDERER* renderer = nullptr;
    ~HeadlessVideoWindow() override { Detach(); }
    bool Init() override { return true; }
    bool Attach(I_CAPTURERENDERER* r, HWND, const char* title, int32_t, int32_t, int32_t, int32_t) override {
        Detach();
        renderer = r;
        return r && title;
    }
    void Detach() override {
        if (renderer) renderer->Release();
        renderer = nullptr;
    }
    void ForwardMessage(UINT, WPARAM, LPARAM) override {}
    void AddListener(VideoWindowListener, void*) override {}
    void RemoveListener(void*) override {}
    HWND GetWindowHandle() override { return 0; }
};

}  // namespace kx::test
