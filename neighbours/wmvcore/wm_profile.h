// What our Windows Media runtime knows of a profile: its streams, each with
// the values the encoders need. System profiles come from a table; custom
// ones from the runtime's XML profile description.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "neighbours/wmvcore/wmvcore.h"

namespace wm {

struct StreamDesc {
    bool video = false;
    uint16_t number = 0;   // stream number in the file, 1..127
    uint32_t bitrate = 0;  // bit/s
    // Video.
    int32_t width = 0, height = 0;
    int64_t timePerFrame = 0;  // 100 ns units
    uint32_t quality = 0;      // 0..100, 100 finest
    bool qualitySet = false;   // false: coded at the bit rate
    // Sound.
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

struct ProfileDesc {
    std::vector<StreamDesc> streams;
};

// The system profile of `id` (any version): false when unknown.
bool SystemProfile(const Guid& id, ProfileDesc* out);

// Reads the XML profile description (16-bit text up to its first zero, with
// or without a byte-order mark). False, with the reason, when it is
// malformed or names nothing to write.
bool ParseProfileText(const char16_t* text, ProfileDesc* out, std::string* why);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseGuid(const std::string& s, Guid* out);

// The constant quantiser of a quality 0..100 (100 finest).
int QuantiserForQuality(uint32_t quality);

}  // namespace wm
