// Building the graph of the chosen devices and moving it between states.
#include "neighbours/capture/capture_engine.h"

#include <gst/app/gstappsink.h>

#include <cstdio>
#include <string>
#include <utility>

#include "kestro/ids.h"
#include "neighbours/capture/capture_engine_shared.h"

namespace kx::capture {

namespace {

// Maps the engine's pixel format to the caps format name the graph asks for. RGB24 and RGB32 are
// requested as BGR and BGRx, and a value outside the four cases falls back to YUY2.
const char* GstFormatName(SourcePixelFormat f) {
    switch (f) {
    case SourcePixelFormat::RGB24: return "BGR";
    case SourcePixelFormat::RGB32: return "BGRx";
    case SourcePixelFormat::YUY2: return "YUY2";
    case SourcePixelFormat::YV12: return "YV12";
    }
    return "YUY2";
}

// Runs as a sync handler on whichever thread posts the message, because no main loop pops the bus.
// Only errors are printed. Every message is unreffed and dropped, since returning GST_BUS_DROP
// leaves the handler owning it, so nothing piles up on the bus.
GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::fprintf(stderr, "capture engine: %s\n", error ? error->message : "device error");
        if (error) g_error_free(error);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace

// Needs a valid videoIndex_, and the caller holds lock_. A real device becomes its own element
// plus videoconvert in a bin, exported through a ghost "src" pad, so BuildGraph can link a single
// element to "vin". If either element cannot be made, the parts already made are freed and null is
// returned.
GstElement* CaptureEngine::MakeVideoSource(const VideoMode& mode) {
    const Device& d = videoDevices_[videoIndex_];
    if (d.device) {
        GstElement* bin = gst_bin_new(nullptr);
        GstElement* src = gst_device_create_element(d.device, nullptr);
        GstElement* conv = gst_element_factory_make("videoconvert", nullptr);
        if (!src || !conv) {
            if (src) gst_object_unref(src);
            if (conv) gst_object_unref(conv);
            gst_object_unref(bin);
            return nullptr;
        }
        gst_bin_add_many(GST_BIN(bin), src, conv, nullptr);
        gst_element_link(src, conv);
        GstPad* pad = gst_element_get_static_pad(conv, "src");
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad));
        gst_object_unref(pad);
        return bin;
    }
    // A virtual device: test pictures in I420, with its label drawn in.
    char desc[512];
    // The tuner takes its pattern from the tuner state and the DV camcorder always uses 16. The
    // camera uses cameraPattern_, which is 18 unless the VideoDevice page changed it.
    const int32_t pattern = d.kind == Virtual::Tuner ? tuner_.Pattern() : d.kind == Virtual::Dv ? 16 : cameraPattern_;
    // The caps fix the test source to the mode's size and rate in I420. DrawOverlay maps each
    // buffer as I420 at the overlay size, so these caps and the overlay fields must describe the
    // same picture.
    std::snprintf(desc, sizeof desc,
                  "videotestsrc name=vsrc is-live=true pattern=%d ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=%d/%d ! identity name=vdraw",
                  pattern, mode.width, mode.height, mode.rateNum, mode.rateDen);
    GError* error = nullptr;
    // TRUE ghosts the bin's unlinked pads, so the bin exposes vdraw's src pad as its output.
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, &error);
    if (error) g_error_free(error);
    if (!bin) return nullptr;
    // gst_bin_get_by_name returns new references. They are kept so the property pages can change
    // the pattern while the graph runs, and TearDownGraph drops them.
    virtualSource_ = gst_bin_get_by_name(GST_BIN(bin), "vsrc");
    drawPoint_ = gst_bin_get_by_name(GST_BIN(bin), "vdraw");
    if (drawPoint_) {
        GstPad* pad = gst_element_get_static_pad(drawPoint_, "src");
        // The probe on vdraw's src pad sees every test picture and draws the label and clock into
        // it before the tee.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CaptureEngine::OnDrawProbe, this, nullptr);
        gst_object_unref(pad);
    }
    return bin;
}

// Needs a valid audioIndex_, and the caller holds lock_. A real device's element is returned as
// made, with latency-time set in microseconds when the element has that property. The default 40
// ms becomes 40000.
GstElement* CaptureEngine::MakeAudioSource() {
    const Device& d = audioDevices_[audioIndex_];
    if (d.device) {
        GstElement* src = gst_device_create_element(d.device, nullptr);
        // An audio source of GStreamer's base class reads in blocks of latency-time.
        if (src && g_object_class_find_property(G_OBJECT_GET_CLASS(src), "latency-time"))
            g_object_set(src, "latency-time", static_cast<gint64>(soundBlockMs_) * 1000, nullptr);
        return src;
    }
    GstElement* src = gst_element_factory_make("audiotestsrc", nullptr);
    if (!src) return nullptr;
    // A quiet tone in blocks of the chosen length (40 ms unless changed).
    g_object_set(src, "is-live", TRUE, "freq", toneFrequency_, "volume", 0.25, "samplesperbuffer",
                 kSampleRate / 1000 * soundBlockMs_, nullptr);
    // This extra reference lets the AudioDevice page change "freq" on the running source. The
    // returned reference goes to the graph.
    toneSource_ = GST_ELEMENT(gst_object_ref(src));
    return src;
}

// Holding lock_, this tears down the old graph and fixes mode_ and layout_ from the current mode.
// It parses the processing part with named identity entry points "vin" and "ain", then adds the
// sources, sink callbacks and grabber filter, and leaves the graph in READY. It returns false when
// no video device is chosen, when the mode has no layout, on a parse error, or when a device fails
// to link or open.
bool CaptureEngine::BuildGraph() {
    std::lock_guard g(lock_);
    if (videoIndex_ < 0) return false;
    TearDownGraph();
    VideoMode mode;
    if (!CurrentMode(&mode) || !MakeFrameLayout(mode.format, mode.width, mode.height, &layout_)) return false;
    mode_ = mode;

    char desc[1024];
    // The preview branch has a leaky queue of 2 and an appsink that keeps only the newest buffer,
    // so a slow preview loses pictures instead of stalling the tee. The capture branch queue holds
    // kCaptureQueueFrames buffers with the time and byte limits switched off. Its appsink never
    // drops, so any loss happens only at that queue.
    std::snprintf(desc, sizeof desc,
                  "identity name=vin ! videoconvert ! videoscale ! videorate ! "
                  "video/x-raw,format=%s,width=%d,height=%d,framerate=%d/%d,pixel-aspect-ratio=1/1 ! tee name=t "
                  "t. ! queue max-size-buffers=2 leaky=downstream ! videoconvert ! video/x-raw,format=BGRx ! "
                  "appsink name=preview sync=false max-buffers=1 drop=true "
                  "t. ! queue name=vq max-size-buffers=%d max-size-time=0 max-size-bytes=0 leaky=downstream ! "
                  "appsink name=video sync=false max-buffers=1 drop=false",
                  GstFormatName(mode.format), mode.width, mode.height, mode.rateNum, mode.rateDen,
                  kCaptureQueueFrames);
    std::string full = desc;
    // The audio branch exists only when an audio device is chosen. Its appsink holds up to 100
    // samples and never drops them.
    haveAudio_ = audioIndex_ >= 0;
    if (haveAudio_)
        full += " identity name=ain ! audioconvert ! audioresample ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved ! "
                "appsink name=audio sync=false max-buffers=100 drop=false";
    GError* error = nullptr;
    // gst_parse_launch can return a graph and an error together. Any error is treated as a failure
    // and the graph is discarded.
    graph_ = gst_parse_launch(full.c_str(), &error);
    if (error) {
        std::fprintf(stderr, "capture engine: %s\n", error->message);
        g_error_free(error);
        if (graph_) gst_object_unref(graph_);
        graph_ = nullptr;
        return false;
    }

    // Adds the source to the graph and links it to the named entry point. The lookup's reference
    // to the target is released either way.
    auto link = [&](GstElement* src, const char* to) {
        GstElement* target = gst_bin_get_by_name(GST_BIN(graph_), to);
        bool ok = src && target && gst_bin_add(GST_BIN(graph_), src) && gst_element_link(src, target);
        if (target) gst_object_unref(target);
        return ok;
    };
    // The audio source is made only after the video link succeeds. Any failed link tears the whole
    // graph down.
    if (!link(MakeVideoSource(mode), "vin") || (haveAudio_ && !link(MakeAudioSource(), "ain"))) {
        TearDownGraph();
        return false;
    }

    // A virtual camera draws its frames on time or stamps them with the time
    // they were made: starved of processor time it skips frames, like a real
    // camera, instead of falling ever further behind the clock.
    nextSlotNs_ = -1;
    if (videoDevices_[videoIndex_].kind != Virtual::None) {
        // The probe sits on the tee's sink pad, so both the preview and capture branches see the
        // frames it passes. Only virtual devices get it.
        if (GstElement* tee = gst_bin_get_by_name(GST_BIN(graph_), "t")) {
            GstPad* pad = gst_element_get_static_pad(tee, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CaptureEngine::OnTakeProbe, this, nullptr);
            gst_object_unref(pad);
            gst_object_unref(tee);
        }
    }

    // Errors of the devices (a camera unplugged, a format it refuses) are
    // told on stderr; there is no message loop to carry them.
    if (GstBus* bus = gst_element_get_bus(graph_)) {
        gst_bus_set_sync_handler(bus, &OnBusMessage, nullptr, nullptr);
        gst_object_unref(bus);
    }

    // Each appsink gets its new_sample callback with the engine as user data. A sink the graph
    // lacks, such as "audio" without a sound device, is skipped.
    GstAppSinkCallbacks video{};
    video.new_sample = &CaptureEngine::OnVideoSample;
    GstAppSinkCallbacks audio{};
    audio.new_sample = &CaptureEngine::OnAudioSample;
    GstAppSinkCallbacks preview{};
    preview.new_sample = &CaptureEngine::OnPreviewSample;
    for (auto [name, cb] : {std::pair{"video", &video}, std::pair{"audio", &audio}, std::pair{"preview", &preview}}) {
        if (GstElement* sink = gst_bin_get_by_name(GST_BIN(graph_), name)) {
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), cb, this, nullptr);
            gst_object_unref(sink);
        }
    }

    // The grabber's filter, its pins connected with the formats the graph delivers.
    if (!grabber_) grabber_ = QxCreate<I_SAMPLEGRABBER>(kx::id::SampleGrabber);
    if (grabber_) {
        I_GRABBERFILTER* filter =
            grabber_->CreateFilter(OnGrabbedVideo, OnGrabbedAudio, OnGrabberEnd, OnGrabberFormat, false);
        if (filter) {
            filter->AddRef();
            GrabberMediaType vt;
            // Pin 0 gets the mode's format and size, the stride from layout_, and the rate × 1000,
            // matching the samples the capture callback repacks into layout_.
            vt.subtype = GrabberSubtypeOf(mode.format);
            vt.width = mode.width;
            vt.height = mode.height;
            vt.stride = layout_.stride;
            vt.frameRate = mode.FrameRate();
            filter->GetPin(0)->Connect(vt);
            // Pin 1 is connected only when there is sound, with the engine's fixed rate, channel
            // count and sample size.
            if (haveAudio_) {
                GrabberMediaType at;
                at.subtype = GrabberSubtype::PCM;
                at.sampleRate = kSampleRate;
                at.channels = kChannels;
                at.bitsPerSample = kBits;
                filter->GetPin(1)->Connect(at);
            }
            filter_ = filter;
        }
    }
    // The overlay fields are copied under overlayLock_ so the draw probe on the streaming thread
    // reads one consistent set. They are set before the graph ever runs.
    renderer_->SetVideoSize(mode.width, mode.height);
    {
        std::lock_guard o(overlayLock_);
        overlayKind_ = videoDevices_[videoIndex_].kind;
        tunerLabel_ = tuner_.Label();
        overlayRate_ = mode.FrameRate();
        overlayWidth_ = mode.width;
        overlayHeight_ = mode.height;
    }

    // READY opens the devices: a device that cannot be opened fails here.
    if (gst_element_set_state(graph_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        TearDownGraph();
        return false;
    }
    return true;
}

// The caller holds lock_. The graph goes to NULL first, which stops its streaming threads before
// the element references and the filter they use are released. The filter is swapped out of the
// atomic so a callback sees null rather than a released filter. Parts that were never built are
// skipped.
void CaptureEngine::TearDownGraph() {
    if (graph_) {
        gst_element_set_state(graph_, GST_STATE_NULL);
        gst_object_unref(graph_);
        graph_ = nullptr;
    }
    if (virtualSource_) gst_object_unref(virtualSource_);
    if (drawPoint_) gst_object_unref(drawPoint_);
    if (toneSource_) gst_object_unref(toneSource_);
    virtualSource_ = drawPoint_ = toneSource_ = nullptr;
    if (I_GRABBERFILTER* filter = filter_.exchange(nullptr)) {
        // Both pins are disconnected even when only video was connected.
        filter->GetPin(0)->Disconnect();
        filter->GetPin(1)->Disconnect();
        filter->Release();
    }
    if (videoCaps_) gst_caps_unref(videoCaps_);
    videoCaps_ = nullptr;
    previewing_ = false;
}

// Waits up to 5 s. NO_PREROLL, which live sources return, counts as reached, and so does a change
// still ASYNC after the wait. Only FAILURE, or a completed change that ended in another state,
// returns false.
bool CaptureEngine::WaitForState(GstState state) {
    GstState now = GST_STATE_NULL;
    const GstStateChangeReturn r = gst_element_get_state(graph_, &now, nullptr, 5 * GST_SECOND);
    if (r == GST_STATE_CHANGE_FAILURE) return false;
    return r == GST_STATE_CHANGE_NO_PREROLL || now == state || r == GST_STATE_CHANGE_ASYNC;
}

// Needs a built graph, and a repeated call returns true. On failure the graph is set back to
// READY, so the devices stay open and a later call can try again.
bool CaptureEngine::StartPreview() {
    std::lock_guard g(lock_);
    if (!graph_) return false;
    if (previewing_) return true;
    if (gst_element_set_state(graph_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE || !WaitForState(GST_STATE_PLAYING)) {
        gst_element_set_state(graph_, GST_STATE_READY);
        return false;
    }
    previewing_ = true;
    return true;
}

bool CaptureEngine::StopPreview() {
    // The capture is stopped before lock_ is taken here.
    StopCapture();
    std::lock_guard g(lock_);
    if (!graph_) return false;
    // The graph stays built at READY, so StartPreview can restart it without a rebuild.
    gst_element_set_state(graph_, GST_STATE_READY);
    previewing_ = false;
    return true;
}

void CaptureEngine::CloseDevices() {
    // After this, BuildGraph must run again before any preview or capture.
    StopCapture();
    std::lock_guard g(lock_);
    TearDownGraph();
}

// Reports the mode and layout of the last successful build. For example, 640 × 480 at 25/1 gives
// frameRate 25000. The aspect is always 4:3 whatever the size, and the sound fields stay zero when
// there is no audio.
bool CaptureEngine::GetCaptureFormat(CaptureFormat* format) {
    if (!format) return false;
    std::lock_guard g(lock_);
    if (!graph_) return false;
    CaptureFormat f{};
    f.width = mode_.width;
    f.height = mode_.height;
    f.pixelFormat = mode_.format;
    f.stride = layout_.stride;
    f.frameRate = mode_.FrameRate();
    f.aspectX = 4;
    f.aspectY = 3;
    f.overTurn = 0;  // RGB comes bottom-up, the other formats top-down
    f.fieldOrder = mode_.fieldOrder;
    if (haveAudio_) {
        f.sampleRate = kSampleRate;
        f.channels = kChannels;
        f.bitsPerSample = kBits;
    }
    *format = f;
    return true;
}

}  // namespace kx::capture
