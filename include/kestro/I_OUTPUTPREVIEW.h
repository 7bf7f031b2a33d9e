// The outside output preview OutputPreview: a window that shows the pictures an
// encode pipeline writes. Its absence is normal (the job then runs without one).
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// Called when the user closes the preview window.
using PreviewClosedProc = void (*)();

struct I_OUTPUTPREVIEW : I_QXUNKNOWN {
    // Ready for YV12 pictures of width x height (both even, positive). The two
    // parameters are 0 from every caller; a non-zero pair is the window's
    // initial screen position (x, y).
    virtual bool Open(int32_t param1, int32_t param2, int32_t width, int32_t height,
                      PreviewClosedProc closed) = 0;  // 5
    // The preview becomes visible; four zeros keep the window where it is, a
    // rectangle (x, y, width, height) with a positive size places it.
    virtual void Show(int32_t x, int32_t y, int32_t width, int32_t height) = 0;  // 6
    virtual void Hide() = 0;  // 7
    // planes: Y, U, V of one YV12 picture of the opened size (Y rows width
    // bytes, U and V rows width / 2), valid only during the call. Any thread.
    virtual void ShowFrame(const uint8_t* const* planes) = 0;  // 8
};
