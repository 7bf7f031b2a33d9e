// The preview: the renderer, the preview branch, the label drawn into virtual
// pictures, and snapshots of the last preview picture.
#include "neighbours/capture/capture_engine.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "neighbours/capture/snapshot.h"

namespace kx::capture {

// The count starts at 1, and the Release that brings it to 0 deletes the renderer.
int32_t CaptureRenderer::Release() {
    const int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

// A new sink clears lastTime_, so its first picture is never throttled.
void CaptureRenderer::SetFrameSink(I_CAPTUREFRAMESINK* sink) {
    std::lock_guard g(lock_);
    sink_ = sink;
    lastTime_ = INT64_MIN;
}

void CaptureRenderer::GetVideoSize(int32_t* width, int32_t* height) {
    std::lock_guard g(lock_);
    if (width) *width = width_;
    if (height) *height = height_;
}

void CaptureRenderer::SetMaxFrameRate(int32_t framesPerSecond) {
    std::lock_guard g(lock_);
    // Zero or a negative rate means no limit.
    maxRate_ = std::max(0, framesPerSecond);
}

void CaptureRenderer::SetVideoSize(int32_t width, int32_t height) {
    std::lock_guard g(lock_);
    width_ = width;
    height_ = height;
}

// Times are in 100 ns units, and the minimum gap is 10'000'000 / maxRate_. A limit of 10 fps needs
// 1'000'000 units, or 0.1 s, between pictures. A picture earlier than the last one passes and
// restarts the spacing. The sink is called under lock_, so it must not call back into the
// renderer.
void CaptureRenderer::Deliver(const CapturePreviewFrame& frame) {
    std::lock_guard g(lock_);
    if (!sink_) return;
    if (maxRate_ > 0 && lastTime_ != INT64_MIN && frame.time >= lastTime_ &&
        frame.time - lastTime_ < 10'000'000 / maxRate_)
        return;
    lastTime_ = frame.time;
    sink_->OnPreviewFrame(frame);
}

// Runs on the preview appsink's streaming thread with BGRx pictures. PTS is divided by 100 to give
// the renderer's 100 ns units.
GstFlowReturn CaptureEngine::OnPreviewSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    GstVideoFrame frame;
    if (caps && buffer && gst_video_info_from_caps(&info, caps) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        CapturePreviewFrame f;
        f.pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        f.width = GST_VIDEO_FRAME_WIDTH(&frame);
        f.height = GST_VIDEO_FRAME_HEIGHT(&frame);
        f.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        f.time = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100) : 0;
        {
            // Kept for snapshots.
            std::lock_guard g(e->snapshotLock_);
            // Rows are copied tightly packed and the stride padding is dropped. A 640-wide picture
            // keeps 2560 bytes per row, and lastStride_ records that packed width.
            const size_t row = static_cast<size_t>(f.width) * 4;
            e->lastPicture_.resize(row * f.height);
            for (int32_t y = 0; y < f.height; ++y)
                std::memcpy(e->lastPicture_.data() + y * row, f.pixels + static_cast<size_t>(y) * f.stride, row);
            e->lastWidth_ = f.width;
            e->lastHeight_ = f.height;
            e->lastStride_ = static_cast<int32_t>(row);
        }
        // Every picture is kept for snapshots; every n-th is previewed.
        const int32_t every = std::max(1, e->previewEvery_.load());
        // While not capturing, pictures are always previewed; EnablePreview(false) only mutes the
        // preview during a capture. previewCount_ advances only for pictures that pass the first
        // test. With n = 4, the 1st, 5th, 9th and so on are delivered.
        if ((e->previewEnabled_ || !e->capturing_) && e->previewCount_++ % every == 0) e->renderer_->Deliver(f);
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn CaptureEngine::OnDrawProbe(GstPad*, GstPadProbeInfo* info, gpointer self) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) return GST_PAD_PROBE_OK;
    // gst_buffer_make_writable may return a copy. That copy is stored back into the probe info so
    // downstream receives the drawn buffer.
    buffer = gst_buffer_make_writable(buffer);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    static_cast<CaptureEngine*>(self)->DrawOverlay(buffer);
    return GST_PAD_PROBE_OK;
}

// The overlay settings are copied under overlayLock_, and the drawing is done without the lock.
// scale is height / 120, at least 1. At 480 lines that gives 4, so the two text rows start at (8,
// 8) and (8, 48).
void CaptureEngine::DrawOverlay(GstBuffer* buffer) {
    Virtual kind;
    std::string title, clock;
    int32_t rate, width, height;
    {
        std::lock_guard o(overlayLock_);
        kind = overlayKind_;
        title = tunerLabel_;
        rate = overlayRate_;
        width = overlayWidth_;
        height = overlayHeight_;
    }
    GstVideoInfo info;
    if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, width, height)) return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE)) return;
    auto* y = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int32_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    const int32_t scale = std::max(1, height / 120);
    const int64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_PTS(buffer) / 100) : 0;
    const int32_t line = 10 * scale;
    switch (kind) {
    case Virtual::Tuner:
        // The tuner keeps its label as the title, and its clock comes from the PTS at the mode's
        // rate × 1000.
        clock = TimeCode(pts, rate);
        break;
    case Virtual::Dv: {
        // Transport modes 1 to 5 have names, and any other mode shows "DV " alone. The tape
        // position in ms × 10'000 gives 100 ns units, timed at 25 fps.
        static const char* const modes[] = {"", "PLAY", "", "STOP", "FF", "REW"};
        const int32_t mode = dv_.Mode();
        title = std::string("DV ") + (mode >= 1 && mode <= 5 ? modes[mode] : "");
        clock = TimeCode(dv_.PositionMs() * 10'000, 25000);
        break;
    }
    default:
        title = "KESTRO CAM";
        clock = TimeCode(pts, rate);
        break;
    }
    DrawLabel(y, stride, width, height, 2 * scale, 2 * scale, title, scale);
    DrawLabel(y, stride, width, height, 2 * scale, 2 * scale + line, clock, scale);
    gst_video_frame_unmap(&frame);
}

// This only gates the preview during a capture, as OnPreviewSample checks.
bool CaptureEngine::EnablePreview(bool enable) {
    previewEnabled_ = enable;
    return true;
}

// Writes the last preview picture as a 24-bit BMP. It fails for an empty path or before the first
// preview picture. The preview callback waits on snapshotLock_ while the file is written.
bool CaptureEngine::Snapshot(const char* path) {
    if (!path || !*path) return false;
    std::lock_guard g(snapshotLock_);
    if (lastPicture_.empty()) return false;
    return WriteBmp24(path, lastPicture_.data(), lastWidth_, lastHeight_, lastStride_);
}

}  // namespace kx::capture
