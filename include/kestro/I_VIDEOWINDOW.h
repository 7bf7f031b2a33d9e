// The preview window CVideoWindow: a separate top-level window of class
// "VideoWindow" that shows the capture engine's preview renderer. The recording
// core creates it at its Init and attaches the renderer when the preview starts.
#pragma once
#include <cstdint>

#include "kestro/I_XCAPTURE.h"
#include "kestro/qxframework.h"
#include "kestro/wintypes.h"

// Sent to the owner window after every switch into or out of full screen
// (wParam 0, lParam 0): the owner updates its full-screen menu check.
constexpr UINT MSG_VIDEOWNDSIZED = 0x590;

// The messages the video window's procedure answers (Win32 values). The main
// window toggles full screen by sending kx::vw::WM_LBUTTONDBLCLK to the handle.
namespace kx::vw {
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
constexpr UINT HTCAPTION = 2;
// The client point of a mouse message: x low 16 bits, y high 16 bits, signed.
constexpr LPARAM MakePointParam(int32_t x, int32_t y) {
    return static_cast<LPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}
}  // namespace kx::vw

// Called by ForwardMessage with the message and the listener's own value.
using VideoWindowListener = void (*)(UINT message, WPARAM wParam, LPARAM lParam, void* user);

constexpr uint32_t kVideoWindowMaxListeners = 256;

struct I_VIDEOWINDOW : I_QXUNKNOWN {
    // Shows the window with the renderer's picture: the window's frame at
    // (x, y), its client area width x height (screen pixels), the picture filling
    // the client area. The renderer's reference (from the engine's
    // GetVideoWindow) passes to the window in every case: on false it is
    // released at once. False when renderer or title is null.
    virtual bool Attach(I_CAPTURERENDERER* renderer, HWND owner, const char* title, int32_t x,
                        int32_t y, int32_t width, int32_t height) = 0;  // 5
    // Gives the renderer back (released), hides the window, forgets listeners.
    virtual void Detach() = 0;  // 6
    // Passes a message to the renderer, then to each listener in order.
    virtual void ForwardMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;  // 7
    // At most kVideoWindowMaxListeners; further ones are refused (ignored).
    virtual void AddListener(VideoWindowListener listener, void* user) = 0;  // 8
    virtual void RemoveListener(void* user) = 0;  // 9 does nothing
    virtual HWND GetWindowHandle() = 0;           // 10
};
