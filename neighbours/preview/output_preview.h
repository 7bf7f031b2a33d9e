// The outside output preview OutputPreview: a Qt window that shows the YV12
// pictures an encode pipeline writes.
#pragma once
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestro/I_OUTPUTPREVIEW.h"

namespace kx::preview {

constexpr const char* kWindowTitle = "Output Preview";
// Pictures larger than this are refused (no encode kind comes near it).
constexpr int32_t kMaxSide = 4096;

// BT.601 limited-range YV12 to RGB32 (B, G, R, 0xFF per pixel), width and
// height even. Rows of `out` are `outStride` bytes apart.
void Yv12ToRgb32(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                 uint8_t* out, int32_t outStride);

// The newest picture, shared by the component (any thread writes) and its
// window (the UI thread draws).
struct PictureStore {
    std::mutex lock;
    QImage picture;
};

class PreviewWindow : public QWidget {
public:
    PreviewWindow(std::shared_ptr<PictureStore> store, PreviewClosedProc closed);
    // From any thread: draw the newest picture soon.
    void RequestRepaint();
    // Hidden by the program: no closed callback.
    void HideQuietly();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::shared_ptr<PictureStore> store_;
    PreviewClosedProc closed_;
    std::atomic<bool> repaintPending_{false};
};

class OutputPreview : public QxPerQuery<I_OUTPUTPREVIEW> {
public:
    OutputPreview() = default;
    ~OutputPreview() override;
    bool Init() override { return true; }
    bool Open(int32_t param1, int32_t param2, int32_t width, int32_t height, PreviewClosedProc closed) override;
    void Show(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Hide() override;
    void ShowFrame(const uint8_t* const* planes) override;

    PreviewWindow* Window() const { return window_; }  // tests

private:
    void CloseWindow();

    std::shared_ptr<PictureStore> store_ = std::make_shared<PictureStore>();
    QPointer<PreviewWindow> window_;
    // What ShowFrame (any thread) may poke; cleared before the window goes.
    std::atomic<PreviewWindow*> target_{nullptr};
    std::atomic<int32_t> width_{0}, height_{0};
};

}  // namespace kx::preview
