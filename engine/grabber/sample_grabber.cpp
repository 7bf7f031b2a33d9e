/*
 * Passes video and sound samples from the two pins of a grabber filter to callbacks set when the
 * filter is created, and can interleave the streams so that neither gets more than two seconds
 * ahead. All cross-stream state lives in one process-wide Shared object of atomics: constructing
 * any pin resets most of it, and only the filter constructed last updates the connection flags.
 * CSampleGrabber keeps one reference to its current filter, replaces it on each CreateFilter,
 * switches delivery on and off, and estimates the source frame rate from start times that the
 * video pin records. Every wait sleeps on GrabberClock, so tests can drive it.
 */
#include "engine/grabber/sample_grabber.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/grabber/grabber_clock.h"

namespace kx::engine {

namespace {

class SteadyClock final : public GrabberClock {
public:
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock g_steadyClock;
std::atomic<GrabberClock*> g_clock{nullptr};

// One set for the process; the newest filter's pins set it up. The two
// streams meet only here, so every field is an atomic.
struct Shared {
    // Callbacks are read on every sample, so a later CreateFilter also redirects the pins of older
    // filters.
    std::atomic<GrabberVideoCallback> videoCallback{nullptr};
    std::atomic<GrabberAudioCallback> audioCallback{nullptr};
    std::atomic<GrabberEndCallback> endCallback{nullptr};
    std::atomic<GrabberFormatCallback> formatCallback{nullptr};
    std::atomic<bool> allowAc3{false};
    std::atomic<bool> enabled{false};
    std::atomic<bool> interleave{true};
    std::atomic<bool> audioTypeSet{false};
    std::atomic<bool> videoEnded{false};
    std::atomic<bool> audioEnded{false};
    // Set by sound while it waits, so that video does not start waiting on a sound stream that is
    // waiting for it.
    std::atomic<bool> audioWaiting{false};
    // A side that timed out stops waiting until the other side delivers again and clears its flag.
    std::atomic<bool> videoGaveUp{false};
    std::atomic<bool> audioGaveUp{false};
    // The newest filter's pins: connected, and video samples arriving.
    std::atomic<bool> videoConnected{false};
    std::atomic<bool> audioConnected{false};
    std::atomic<bool> videoDelivering{false};
    // Times after offset correction, in 100 ns units like kTwoSeconds.
    std::atomic<int64_t> videoTime{0};
    std::atomic<int64_t> audioTime{0};
    std::atomic<int64_t> videoOffset{0};
    std::atomic<int64_t> audioOffset{0};
    std::atomic<const CGrabberFilter*> newest{nullptr};
};
Shared g;

constexpr int64_t kTwoSeconds = 20'000'000;

// Leaves enabled, the ended flags, the connection flags and audioTypeSet as they are.
void ClearInterleave() {
    g.videoTime = 0;
    g.audioTime = 0;
    g.videoOffset = 0;
    g.audioOffset = 0;
    g.audioWaiting = false;
    g.videoGaveUp = false;
    g.audioGaveUp = false;
    g.videoDelivering = false;
}

bool IsVideoSubtype(GrabberSubtype s) {
    return s == GrabberSubtype::RGB24 || s == GrabberSubtype::RGB32 || s == GrabberSubtype::YV12 ||
           s == GrabberSubtype::YUY2;
}

// PCM is always accepted; the two AC-3 subtypes are accepted only when CreateFilter allowed them.
bool IsSoundSubtype(GrabberSubtype s, bool allowAc3) {
    if (s == GrabberSubtype::PCM) return true;
    return allowAc3 && (s == GrabberSubtype::DolbyAC3 || s == GrabberSubtype::WaveAC3);
}

}  // namespace

GrabberClock& GetGrabberClock() {
    GrabberClock* c = g_clock.load();
    return c ? *c : g_steadyClock;
}

void SetGrabberClock(GrabberClock* clock) { g_clock = clock; }

GrabberMarks GetGrabberMarks() {
    return {g.enabled,      g.interleave,  g.audioTypeSet, g.videoEnded,
            g.audioEnded,   g.audioWaiting, g.videoGaveUp, g.audioGaveUp,
            g.videoDelivering, g.videoTime, g.audioTime,  g.videoOffset,
            g.audioOffset};
}

// ---------------------------------------------------------------------------
// CGrabberInputPin

CGrabberInputPin::CGrabberInputPin(CGrabberFilter* filter, bool isVideo)
    : filter_(filter), isVideo_(isVideo) {
    // Each new pin starts the process-wide state afresh: a new filter is
    // disabled until its creator enables it.
    g.audioTypeSet = false;
    g.videoEnded = false;
    g.audioEnded = false;
    g.enabled = false;
    ClearInterleave();
    // Only this pin's side is marked unconnected; the filter builds both pins, so the reset runs
    // twice.
    if (isVideo_)
        g.videoConnected = false;
    else
        g.audioConnected = false;
}

CGrabberInputPin::~CGrabberInputPin() {
    // A Receive still running keeps the pin alive until it returns.
    std::lock_guard busy(busy_);
}

int32_t CGrabberInputPin::AddRef() { return filter_->AddRef(); }
int32_t CGrabberInputPin::Release() { return filter_->Release(); }

bool CGrabberInputPin::CheckMediaType(const GrabberMediaType& type) {
    return isVideo_ ? IsVideoSubtype(type.subtype) : IsSoundSubtype(type.subtype, g.allowAc3);
}

bool CGrabberInputPin::Connect(const GrabberMediaType& type) {
    if (!CheckMediaType(type)) return false;
    {
        std::lock_guard lock(typeLock_);
        // Stored under typeLock_ because GetMediaType and Receive can touch type_ from other
        // threads.
        type_ = type;
    }
    connected_ = true;
    // A pin of an older filter still connects but leaves the shared flags to the newest filter.
    if (g.newest.load() == filter_) {
        if (isVideo_) {
            g.videoConnected = true;
        } else {
            g.audioConnected = true;
            g.audioTypeSet = true;
        }
    }
    return true;
}

void CGrabberInputPin::Disconnect() {
    connected_ = false;
    if (g.newest.load() != filter_) return;
    if (isVideo_) {
        g.videoConnected = false;
        // Clearing videoDelivering lets waiting sound go on at once.
        g.videoDelivering = false;
    } else {
        g.audioConnected = false;
        g.audioTypeSet = false;
    }
}

bool CGrabberInputPin::GetMediaType(GrabberMediaType* type) {
    if (!type || !connected_) return false;
    std::lock_guard lock(typeLock_);
    *type = type_;
    return true;
}

int32_t CGrabberInputPin::StoredTimes() {
    std::lock_guard lock(timesLock_);
    return storedTimes_;
}

int32_t CGrabberInputPin::SampleCount() {
    std::lock_guard lock(timesLock_);
    return sampleCount_;
}

int32_t CGrabberInputPin::CopyTimes(int64_t* out) {
    std::lock_guard lock(timesLock_);
    std::copy(sampleTimes_, sampleTimes_ + storedTimes_, out);
    return storedTimes_;
}

void CGrabberInputPin::RecordTime(int64_t t) {
    std::lock_guard lock(timesLock_);
    // The first 21 samples are counted, not kept: a device's first frames
    // come in bursts.
    if (sampleCount_ > 20) {
        // E.g. the 22nd sample is stored at index 0; once 20 times are stored, each new time
        // shifts the rest down by one and lands at index 19, so the last 20 times stay in order.
        if (storedTimes_ < 20) {
            ++storedTimes_;
        } else {
            std::copy(sampleTimes_ + 1, sampleTimes_ + 20, sampleTimes_);
        }
        sampleTimes_[storedTimes_ - 1] = t;
    }
    if (sampleCount_ < INT32_MAX) ++sampleCount_;
}

bool CGrabberInputPin::Receive(const GrabberSample& sample) {
    const int64_t t = sample.startTime;
    // Video times are recorded before any other check, so the frame rate can be estimated while
    // delivery is disabled.
    if (isVideo_) RecordTime(t);

    // A format change carries no data: a rejected type fails the call, and an accepted one
    // replaces type_ and fires the format callback.
    if (sample.newType) {
        if (!CheckMediaType(*sample.newType)) return false;
        {
            std::lock_guard lock(typeLock_);
            type_ = *sample.newType;
        }
        if (!isVideo_ && g.newest.load() == filter_) g.audioTypeSet = true;
        if (GrabberFormatCallback cb = g.formatCallback.load()) cb();
        return true;
    }
    // While delivery is disabled, samples are dropped but reported as received.
    if (!g.enabled) return true;

    // Held through delivery and the interleave waits, so the destructor waits for it.
    std::lock_guard busy(busy_);
    if (!sample.data || sample.length <= 0) return true;
    // Without interleaving, the raw start times go to the callbacks with no offset and no wait.
    if (!g.interleave) {
        if (isVideo_) {
            if (auto cb = g.videoCallback.load()) cb(sample.data, t);
        } else {
            if (auto cb = g.audioCallback.load()) cb(sample.data, sample.length, t);
        }
        return true;
    }
    if (isVideo_)
        DeliverVideo(sample.data, t);
    else
        DeliverAudio(sample.data, sample.length, t);
    return true;
}

void CGrabberInputPin::DeliverVideo(const uint8_t* data, int64_t t) {
    const int64_t last = g.videoTime.load();
    int64_t offset = g.videoOffset.load();
    // A jump of more than 10 s ahead or 0.1 s back: go on 40 ms after the last time.
    if (t > last + offset + 100'000'000 || t < last + offset - 1'000'000) {
        offset = t - last - 400'000;
        g.videoOffset = offset;
    }
    const int64_t vt = t - offset;
    g.videoTime = vt;
    g.videoDelivering = true;
    // A video delivery lets sound wait again after it gave up.
    g.audioGaveUp = false;

    GrabberClock& clock = GetGrabberClock();
    const int64_t deadline = clock.NowMs() + kInterleaveWaitMs;
    // Waits only while video is more than two seconds ahead of sound and the sound stream is
    // typed, connected, not ended and not waiting itself.
    while (vt > g.audioTime.load() + kTwoSeconds && !g.videoEnded && !g.audioEnded &&
           !g.audioWaiting && g.audioTypeSet && g.audioConnected && !g.videoGaveUp) {
        if (!g.enabled) return;
        // At the deadline videoGaveUp is set, so later frames skip the wait until sound delivers
        // and clears the flag.
        if (clock.NowMs() >= deadline) {
            g.videoGaveUp = true;
            break;
        }
        clock.SleepMs(1);
    }
    // A frame that waited is delivered even after a timeout, but not if delivery was disabled
    // during the wait.
    if (g.enabled) {
        if (auto cb = g.videoCallback.load()) cb(data, vt);
    }
}

void CGrabberInputPin::DeliverAudio(const uint8_t* data, int32_t length, int64_t t) {
    const int64_t last = g.audioTime.load();
    int64_t offset = g.audioOffset.load();
    // A jump of more than 1 s ahead or 0.1 s back: go on 32 ms after the last time.
    if (t > last + offset + 10'000'000 || t < last + offset - 1'000'000) {
        offset = t - last - 320'000;
        g.audioOffset = offset;
    }
    g.videoGaveUp = false;
    const int64_t at = t - offset;
    g.audioTime = at;

    // Sound waits only for a video stream that is connected and delivering,
    // and no longer than a video frame would.
    GrabberClock& clock = GetGrabberClock();
    const int64_t deadline = clock.NowMs() + kInterleaveWaitMs;
    // Sound waits only while it is more than two seconds ahead of a video stream that is connected
    // and delivering, and only until the deadline.
    while (at > g.videoTime.load() + kTwoSeconds && !g.videoEnded && !g.audioEnded && g.enabled &&
           g.videoConnected && g.videoDelivering && !g.audioGaveUp) {
        if (clock.NowMs() >= deadline) {
            g.audioGaveUp = true;
            break;
        }
        // Set only while looping and cleared afterwards, so video skips its own wait while sound
        // waits.
        g.audioWaiting = true;
        clock.SleepMs(1);
    }
    g.audioWaiting = false;
    if (g.enabled) {
        if (auto cb = g.audioCallback.load()) cb(data, length, at);
    }
}

// ---------------------------------------------------------------------------
// CGrabberFilter

CGrabberFilter::CGrabberFilter() : videoPin_(this, true), audioPin_(this, false) {
    // Both pins are built before this body runs, so their resets happen before this filter becomes
    // the newest.
    g.newest = this;
}

CGrabberFilter::~CGrabberFilter() {
    const CGrabberFilter* self = this;
    // Only the newest filter clears the shared flags, so an older filter that goes away leaves a
    // newer one's state alone.
    if (g.newest.compare_exchange_strong(self, nullptr)) {
        g.videoConnected = false;
        g.audioConnected = false;
        g.videoDelivering = false;
    }
}

int32_t CGrabberFilter::Release() {
    int32_t left = --refCount_;
    if (left == 0) delete this;
    return left;
}

I_GRABBERPIN* CGrabberFilter::GetPin(int32_t n) {
    if (n == 0) return &videoPin_;
    if (n == 1) return &audioPin_;
    return nullptr;
}

void CGrabberFilter::EndOfStream() {
    // The end callback runs before the ended flags are set; the flags then end any interleave
    // wait.
    if (auto cb = g.endCallback.load()) cb();
    g.videoEnded = true;
    g.audioEnded = true;
}

// ---------------------------------------------------------------------------
// CSampleGrabber

CSampleGrabber::~CSampleGrabber() {
    std::lock_guard lock(lock_);
    if (filter_) filter_->Release();
    filter_ = nullptr;
}

I_GRABBERFILTER* CSampleGrabber::CreateFilter(GrabberVideoCallback video, GrabberAudioCallback audio,
                                              GrabberEndCallback end, GrabberFormatCallback format,
                                              bool allowAc3) {
    // The callbacks and the AC-3 choice are set before the filter is built, and they apply to the
    // pins of every filter.
    g.videoCallback = video;
    g.audioCallback = audio;
    g.endCallback = end;
    g.formatCallback = format;
    g.allowAc3 = allowAc3;
    auto* filter = new (std::nothrow) CGrabberFilter();
    if (!filter) return nullptr;
    // This reference belongs to the grabber and is released when another filter replaces this one
    // or when the grabber goes.
    filter->AddRef();
    std::lock_guard lock(lock_);
    if (filter_) filter_->Release();
    filter_ = filter;
    return filter;
}

I_GRABBERPIN* CSampleGrabber::GetVideoPin() {
    std::lock_guard lock(lock_);
    if (!filter_ || !filter_->VideoPin().IsConnected()) return nullptr;
    return &filter_->VideoPin();
}

I_GRABBERPIN* CSampleGrabber::GetAudioPin() {
    std::lock_guard lock(lock_);
    // The audio pin also needs a known sound type.
    if (!filter_ || !filter_->AudioPin().IsConnected() || !g.audioTypeSet) return nullptr;
    return &filter_->AudioPin();
}

bool CSampleGrabber::SetEnabled(bool enabled) {
    // Switching clears the ended flags, so streams can run again after EndOfStream; the call
    // returns false whatever it sets.
    g.enabled = enabled;
    g.videoEnded = false;
    g.audioEnded = false;
    return false;
}

int32_t CSampleGrabber::GetSourceFrameRate() {
    CGrabberFilter* filter;
    {
        std::lock_guard lock(lock_);
        filter = filter_;
        if (!filter || !filter->VideoPin().IsConnected()) return kDefaultFrameRate;
        // The extra reference keeps the filter alive while the code waits outside the lock.
        filter->AddRef();
    }
    CGrabberInputPin& pin = filter->VideoPin();
    GrabberClock& clock = GetGrabberClock();
    // Waits up to 20 s for 20 stored times, which takes at least 41 video samples.
    const int64_t deadline = clock.NowMs() + 20'000;
    while ((pin.StoredTimes() < 20 || pin.SampleCount() < 20) && clock.NowMs() < deadline)
        clock.SleepMs(1);
    int64_t times[20];
    const int32_t n = pin.CopyTimes(times);
    filter->Release();
    // Too few times, or times that stand still or run backwards: no estimate.
    if (n < 2 || times[n - 1] <= times[0]) return kDefaultFrameRate;
    const uint64_t span = static_cast<uint64_t>(times[n - 1] - times[0]);
    // Computes n - 1 intervals over the span; e.g. 19 intervals over 7,600,000 give 25,000, which
    // at 100 ns units is 1,000 times 25 frames per second, before the clamp.
    const uint64_t rate = static_cast<uint64_t>(n - 1) * 10'000'000'000ull / span;
    return static_cast<int32_t>(std::clamp<uint64_t>(rate, kMinFrameRate, kMaxFrameRate));
}

int32_t CSampleGrabber::ResetInterleave() {
    // Clears times, offsets and wait flags but not enabled or the connection flags, and always
    // returns 0.
    ClearInterleave();
    return 0;
}

void CSampleGrabber::SetInterleave(bool interleave) { g.interleave = interleave; }

}  // namespace kx::engine
