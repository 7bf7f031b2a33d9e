// The capture branch: starting and stopping a recording, and the samples
// handed to the sample grabber on the streaming threads.
#include "neighbours/capture/capture_engine.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "neighbours/capture/capture_engine_shared.h"

namespace kx::capture {

namespace {

// The grabber's callbacks are plain functions: the pipeline they feed sits
// behind this gate. StopCapture closes it and waits until no call into the
// pipeline runs any more.
struct SinkGate {
    std::mutex lock;
    std::condition_variable idle;
    I_ENCODEPIPELINE* pipeline = nullptr;
    int32_t inflight = 0;

    I_ENCODEPIPELINE* Enter() {
        std::lock_guard g(lock);
        if (pipeline) ++inflight;
        return pipeline;
    }
    void Leave() {
        std::lock_guard g(lock);
        if (--inflight == 0) idle.notify_all();
    }
    void Open(I_ENCODEPIPELINE* p) {
        std::lock_guard g(lock);
        pipeline = p;
    }
    void Close() {
        std::unique_lock g(lock);
        pipeline = nullptr;
        idle.wait(g, [this] { return inflight == 0; });
    }
};
SinkGate g_gate;


// How late a virtual device's frame may be before it is taken as made now.
constexpr int64_t kVirtualLateNs = 200'000'000;

}  // namespace

void OnGrabbedVideo(const uint8_t* data, int64_t time) {
    if (I_ENCODEPIPELINE* p = g_gate.Enter()) {
        p->PutVideoFrame(data, time, 0);
        g_gate.Leave();
    }
}

void OnGrabbedAudio(const uint8_t* data, int32_t bytes, int64_t time) {
    if (I_ENCODEPIPELINE* p = g_gate.Enter()) {
        p->PutAudio(data, bytes, time);
        g_gate.Leave();
    }
}

void OnGrabberEnd() {}
void OnGrabberFormat() {}

int64_t CaptureEngine::RunningTimeNs() {
    const GstClockTime t = graph_ ? gst_element_get_current_running_time(graph_) : GST_CLOCK_TIME_NONE;
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<int64_t>(t) : 0;
}

bool CaptureEngine::StartCapture(I_ENCODEPIPELINE* pipeline) {
    std::lock_guard g(lock_);
    if (!pipeline || !graph_ || !grabber_ || !filter_ || capturing_) return false;
    if (!previewing_) {
        if (gst_element_set_state(graph_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
            !WaitForState(GST_STATE_PLAYING))
            return false;
        previewing_ = true;
    }
    // The recording's times start at 0 when it starts.
    captureBaseNs_ = RunningTimeNs();
    lastVideoNs_ = -1;
    droppedFrames_ = 0;
    grabber_->ResetInterleave();
    grabber_->SetInterleave(true);
    g_gate.Open(pipeline);
    capturing_ = true;
    grabber_->SetEnabled(true);
    return true;
}

bool CaptureEngine::StopCapture() {
    const int64_t stopNs = RunningTimeNs() - captureBaseNs_;
    if (!capturing_.exchange(false)) return true;
    // A waiting sample stops waiting, then no call reaches the pipeline any
    // more once the gate has closed behind the last one.
    if (grabber_) grabber_->SetEnabled(false);
    g_gate.Close();
    // Frames still on their way at the stop never reach the recording either.
    if (const int64_t rate = mode_.FrameRate(); rate > 0) {
        const int64_t slot = int64_t{1'000'000'000'000} / rate;
        const int64_t last = lastVideoNs_.load();
        const int64_t missed = last < 0 ? stopNs / slot : (stopNs - last) / slot - 1;
        if (missed > 0) droppedFrames_ += static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX));
    }
    return true;
}

int32_t CaptureEngine::GetDroppedFrames() { return droppedFrames_.load(); }

GstFlowReturn CaptureEngine::OnVideoSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    I_GRABBERFILTER* filter = e->filter_;
    if (!e->capturing_ || !filter) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const GstSegment* segment = gst_sample_get_segment(sample);
    const guint64 running = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_BUFFER_PTS(buffer);
    // What was captured before the recording started is not part of it.
    if (!GST_CLOCK_TIME_IS_VALID(running) || static_cast<int64_t>(running) < e->captureBaseNs_) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const int64_t time = (static_cast<int64_t>(running) - e->captureBaseNs_) / 100;
    e->CountMissedFrames(static_cast<int64_t>(running) - e->captureBaseNs_);

    // A new format reaches the grabber as a sample that carries it.
    if (e->videoCaps_ && !gst_caps_is_equal(e->videoCaps_, caps)) {
        FrameLayout l;
        GrabberMediaType t;
        if (MakeFrameLayout(e->layout_.format, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), &l)) {
            e->layout_ = l;
            t.subtype = GrabberSubtypeOf(l.format);
            t.width = l.width;
            t.height = l.height;
            t.stride = l.stride;
            filter->GetPin(0)->Receive({nullptr, 0, time, &t});
        }
    }
    gst_caps_replace(&e->videoCaps_, caps);

    const FrameLayout& l = e->layout_;
    GstVideoFrame frame;
    if (GST_VIDEO_INFO_WIDTH(&info) == l.width && GST_VIDEO_INFO_HEIGHT(&info) == l.height &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        SourcePlanes planes;
        if (l.format == SourcePixelFormat::YV12) {
            const int comps[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_U, GST_VIDEO_COMP_V};
            for (int i = 0; i < 3; ++i) {
                planes.data[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, comps[i]));
                planes.stride[i] = GST_VIDEO_FRAME_COMP_STRIDE(&frame, comps[i]);
            }
        } else {
            planes.data[0] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            planes.stride[0] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        }
        e->videoBuffer_.resize(l.bytes);
        RepackFrame(planes, l, e->videoBuffer_.data());
        gst_video_frame_unmap(&frame);
        filter->GetPin(0)->Receive(
            {e->videoBuffer_.data(), static_cast<int32_t>(e->videoBuffer_.size()), time, nullptr});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void CaptureEngine::CountMissedFrames(int64_t sinceStartNs) {
    // The frame grid of the mode: every slot between two delivered frames that
    // holds none is a frame the recording lost, whoever dropped it.
    const int64_t rate = mode_.FrameRate();
    if (rate <= 0) return;
    const int64_t slot = int64_t{1'000'000'000'000} / rate;
    const int64_t last = lastVideoNs_.exchange(sinceStartNs);
    // The first frame: whole slots since the start that passed without one.
    const int64_t missed = last < 0 ? sinceStartNs / slot : (sinceStartNs - last + slot / 2) / slot - 1;
    if (missed > 0) droppedFrames_ += static_cast<int32_t>(std::min<int64_t>(missed, INT32_MAX));
}

GstFlowReturn CaptureEngine::OnAudioSample(GstAppSink* sink, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    I_GRABBERFILTER* filter = e->filter_;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (e->capturing_ && filter && buffer) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        const guint64 running = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                        : GST_BUFFER_PTS(buffer);
        GstMapInfo map;
        if (GST_CLOCK_TIME_IS_VALID(running) && static_cast<int64_t>(running) >= e->captureBaseNs_ &&
            gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int64_t time = (static_cast<int64_t>(running) - e->captureBaseNs_) / 100;
            filter->GetPin(1)->Receive({map.data, static_cast<int32_t>(map.size), time, nullptr});
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstPadProbeReturn CaptureEngine::OnTakeProbe(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* e = static_cast<CaptureEngine*>(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const int64_t rate = e->mode_.FrameRate();
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || rate <= 0 || !e->graph_) return GST_PAD_PROBE_OK;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (!event) return GST_PAD_PROBE_OK;
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    GstPadProbeReturn verdict = GST_PAD_PROBE_OK;
    const guint64 stamped = segment ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                                    : GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_element_get_current_running_time(e->graph_);
    if (segment && GST_CLOCK_TIME_IS_VALID(stamped) && GST_CLOCK_TIME_IS_VALID(now)) {
        const int64_t slot = int64_t{1'000'000'000'000} / rate;
        int64_t taken = static_cast<int64_t>(stamped);
        // Later than a camera's buffers would hold: the frame belongs to the slot
        // it was made in. Shorter hiccups keep the grid, as a camera's ring does.
        if (static_cast<int64_t>(now) - taken > std::max(slot, kVirtualLateNs))
            taken = static_cast<int64_t>(now) / slot * slot;
        if (taken < e->nextSlotNs_) {
            // That slot already has its frame.
            verdict = GST_PAD_PROBE_DROP;
        } else {
            // Half a slot on: the rate's own grid (30000/1001) is not whole nanoseconds.
            e->nextSlotNs_ = taken + slot / 2;
            if (taken != static_cast<int64_t>(stamped)) {
                buffer = gst_buffer_make_writable(buffer);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                guint64 position = 0;
                if (gst_segment_position_from_running_time_full(segment, GST_FORMAT_TIME, taken, &position) == 1)
                    GST_BUFFER_PTS(buffer) = position;
                GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
            }
        }
    }
    gst_event_unref(event);
    return verdict;
}

}  // namespace kx::capture
