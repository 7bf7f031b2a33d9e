// AVI codec choice and whether the Windows Media and RealMedia encoders are
// present (component CEncoderAvailability, one per process).
#pragma once
#include <cstdint>

#include "kestro/qxframework.h"

// GetAviCodec's buffer holds at least this many bytes: 16 characters and a zero.
constexpr int kAviCodecNameSize = 17;

struct I_ENCODERAVAILABILITY : I_QXUNKNOWN {
    // Without a codec: the install hint, then the chooser. name (at least
    // kAviCodecNameSize bytes) receives the codec's short name, always
    // zero-terminated. Returns the data rate in KB/s; 0: still no codec.
    virtual int32_t GetAviCodec(char* name) = 0;
    // The chooser; false when the user cancels (the earlier codec stays).
    virtual bool ChooseAviCodec() = 0;
    virtual uint32_t GetAviCodecFourcc() = 0;
    virtual bool IsWmvAvailable() = 0;
    virtual bool IsRealMediaAvailable() = 0;
};
