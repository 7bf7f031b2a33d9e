// The tape transport of the virtual DV camcorder.
#include "neighbours/capture/capture_engine.h"

namespace kx::capture {

// True only when a video device is chosen and it is the virtual DV camcorder; every other device
// has no tape transport.
bool CaptureEngine::HasDVTransport() {
    std::lock_guard g(lock_);
    return videoIndex_ >= 0 && videoDevices_[videoIndex_].kind == Virtual::Dv;
}

// Each DV call checks the device through HasDVTransport, which holds lock_ only for that check,
// and answers 0 or false for any other device.
int32_t CaptureEngine::GetDVTime() { return HasDVTransport() ? dv_.Seconds() : 0; }

bool CaptureEngine::DVCommand(DVTransportCommand command) {
    return HasDVTransport() && dv_.Command(static_cast<int32_t>(command));
}

int32_t CaptureEngine::GetDVMode() { return HasDVTransport() ? dv_.Mode() : 0; }

}  // namespace kx::capture
