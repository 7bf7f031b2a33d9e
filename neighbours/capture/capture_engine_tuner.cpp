// The TV tuner of the virtual tuner device: input, cable, channel and scan.
#include "neighbours/capture/capture_engine.h"

namespace kx::capture {

// True only when a video device is selected and it is the virtual tuner. It takes lock_ itself, so
// the setters below call it before they take the lock, not while holding it.
bool CaptureEngine::HasTVTuner() {
    std::lock_guard g(lock_);
    return videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Tuner;
}

// 0 when no tuner is selected; otherwise the bitmask of every standard the virtual tuner accepts.
int32_t CaptureEngine::GetTVStandards() { return HasTVTuner() ? VirtualTuner::SupportedStandards() : 0; }

// A code of 0 or below is rejected and the stored country stays as it was.
bool CaptureEngine::SetCountryCode(int32_t code) {
    if (!HasTVTuner() || code <= 0) return false;
    std::lock_guard g(lock_);
    // The picture size and rate follow at the next BuildGraph.
    tuner_.SetCountry(code);
    return true;
}

int32_t CaptureEngine::GetCountryCode() {
    std::lock_guard g(lock_);
    return tuner_.Country();
}

int32_t CaptureEngine::GetInputCount() { return HasTVTuner() ? VirtualTuner::kInputCount : 0; }

const char* CaptureEngine::GetInputName(int32_t index) {
    return HasTVTuner() ? VirtualTuner::InputName(index) : nullptr;
}

int32_t CaptureEngine::GetInput() {
    std::lock_guard g(lock_);
    return tuner_.Input();
}

// Callers hold lock_. The caption is stored separately under overlayLock_. The pattern is pushed
// to the source element only while that element exists and the tuner is still the selected device.
void CaptureEngine::ApplyTunerPicture() {
    {
        std::lock_guard o(overlayLock_);
        tunerLabel_ = tuner_.Label();
    }
    if (virtualSource_ && videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Tuner)
        g_object_set(virtualSource_, "pattern", tuner_.Pattern(), nullptr);
}

bool CaptureEngine::SetInput(int32_t index) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    if (!tuner_.SetInput(index)) return false;
    ApplyTunerPicture();
    return true;
}

// Needs no tuner: it reports the stored cable flag whatever device is selected.
bool CaptureEngine::GetCable(bool* cable) {
    if (!cable) return false;
    std::lock_guard g(lock_);
    *cable = tuner_.Cable();
    return true;
}

bool CaptureEngine::SetCable(bool cable) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    tuner_.SetCable(cable);
    ApplyTunerPicture();
    return true;
}

int32_t CaptureEngine::GetChannel() {
    std::lock_guard g(lock_);
    return tuner_.Channel();
}

bool CaptureEngine::SetChannel(int32_t channel) {
    if (!HasTVTuner()) return false;
    std::lock_guard g(lock_);
    if (!tuner_.SetChannel(channel)) return false;
    ApplyTunerPicture();
    return true;
}

bool CaptureEngine::GetChannelRange(int32_t* lowest, int32_t* highest) {
    if (!lowest || !highest || !HasTVTuner()) return false;
    std::lock_guard g(lock_);
    tuner_.ChannelRange(lowest, highest);
    return true;
}

// Tunes each channel of the current band in turn and counts the stations. The callback's third
// argument is true for an empty channel, and a false return stops the scan early. Afterwards the
// channel tuned before the scan is set again, which also repaints its picture. On the aerial band,
// 2 to 69, a scan that runs to the end returns 7.
int32_t CaptureEngine::ScanChannels(ChannelScanCallback callback, void* context) {
    int32_t lo = 0, hi = -1;
    if (!GetChannelRange(&lo, &hi)) return 0;
    const int32_t before = GetChannel();
    int32_t found = 0;
    for (int32_t ch = lo; ch <= hi; ++ch) {
        bool station;
        {
            std::lock_guard g(lock_);
            tuner_.SetChannel(ch);
            ApplyTunerPicture();
            station = tuner_.IsStation(ch);
        }
        if (station) ++found;
        if (callback && !callback(0, context, !station)) break;
    }
    SetChannel(before);
    return found;
}

}  // namespace kx::capture
