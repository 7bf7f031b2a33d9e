/*
 * Provides the pieces behind the virtual devices: a small bitmap font stamped into a luma plane, a
 * time code formatter, the mapping from a country code to a TV standard, the simulated tuner, and
 * a simulated tape transport. VirtualTuner holds only the input, the cable flag and the channel;
 * Pattern and Label derive the picture and its caption from these on each call. DvTransport keeps
 * its tape position lazily: every public call first advances it, under its own lock, by the time
 * its clock has moved since the previous call.
 */
#include "neighbours/capture/virtual_devices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "kestro/I_XCAPTURE.h"

namespace kx::capture {

namespace {

// 5 x 7 glyphs, one byte per row, high bit of the five on the left.
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};

// A linear search over the table. Characters without a glyph, such as the space or any lowercase
// letter, give null, and DrawLabel leaves their cell blank.
const uint8_t* GlyphRows(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.c == c) return g.rows;
    return nullptr;  // blank
}

// Stations of the virtual aerial and cable bands and the pictures they send
// (videotestsrc patterns: 0 bars, 10 checkers, 13 gradient, 16 pinwheel,
// 17 spokes, 18 ball, 19 smpte75, 24 bar...).
struct Station {
    int32_t channel;
    int32_t pattern;
};
constexpr Station kAirStations[] = {{2, 18}, {4, 0}, {6, 16}, {9, 17}, {13, 10}, {21, 13}, {33, 19}};
constexpr Station kCableStations[] = {{3, 18}, {5, 0}, {8, 16}, {12, 17}, {17, 10}, {22, 13},
                                      {45, 19}, {60, 24}};
constexpr int32_t kSnow = 1;

}  // namespace

// Each character takes a cell 6 x scale wide: five glyph columns and one gap. The box adds scale
// on each side and is 9 x scale tall for the seven rows. For example, "CH 02" at scale 2 gives a
// 64 x 18 box.
void DrawLabel(uint8_t* luma, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
               const std::string& text, int32_t scale) {
    if (!luma || scale <= 0) return;
    const int32_t cell = 6 * scale;
    const int32_t boxW = static_cast<int32_t>(text.size()) * cell + 2 * scale;
    const int32_t boxH = 9 * scale;
    // The box is filled before the glyphs so that lit pixels overwrite it. Both are clipped to the
    // plane, so a label placed partly off the edge draws only its visible part.
    for (int32_t py = std::max(0, y); py < std::min(height, y + boxH); ++py)
        for (int32_t px = std::max(0, x); px < std::min(width, x + boxW); ++px)
            luma[static_cast<size_t>(py) * stride + px] = 16;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* rows = GlyphRows(text[i]);
        if (!rows) continue;
        const int32_t gx = x + scale + static_cast<int32_t>(i) * cell;
        for (int32_t r = 0; r < 7; ++r)
            for (int32_t c = 0; c < 5; ++c) {
                // 0x10 >> c tests the five glyph bits from the leftmost column (c = 0) to the
                // rightmost.
                if (!(rows[r] & (0x10 >> c))) continue;
                for (int32_t sy = 0; sy < scale; ++sy)
                    for (int32_t sx = 0; sx < scale; ++sx) {
                        const int32_t px = gx + c * scale + sx, py = y + scale + r * scale + sy;
                        // Clipping is per pixel, because a glyph near the edge may be cut part way
                        // through.
                        if (px >= 0 && px < width && py >= 0 && py < height)
                            luma[static_cast<size_t>(py) * stride + px] = 235;
                    }
            }
    }
}

// Time is in 100 ns units. For example, 36615000000 gives 3661500 ms, which is 3661 s, plus 500
// ms; at rate 29970 the fps is 30 and the frame is 500 x 30 / 1000 = 15, giving "01:01:01:15".
std::string TimeCode(int64_t time, int32_t frameRate) {
    if (time < 0) time = 0;
    const int64_t totalMs = time / 10'000;
    const int64_t s = totalMs / 1000;
    // The rate is in thousandths of a frame per second, rounded to whole frames: 29970 and 30000
    // both give 30, and any rate of 0 or below falls back to 25.
    const int32_t fps = frameRate > 0 ? (frameRate + 500) / 1000 : 25;
    const int64_t frame = (totalMs % 1000) * fps / 1000;
    char buf[32];
    // Hours wrap at 100 so that the field stays two digits.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(s / 3600 % 100),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                  static_cast<long long>(frame));
    return buf;
}

bool CountryUsesNtscRate(int32_t code) {
    switch (code) {
    case 1:    // United States and Canada
    case 52:   // Mexico
    case 55:   // Brazil (PAL-M, 60 fields)
    case 81:   // Japan
    case 82:   // Korea
    case 886:  // Taiwan
    case 63:   // Philippines
        return true;
    default:
        return false;
    }
}

// The explicit codes are checked first, so 81 and 55 get their own standards even though
// CountryUsesNtscRate lists them. Any other NTSC-rate country gets NTSC_M, and every remaining
// code, for example 49, gets PAL_B.
int32_t CountryStandard(int32_t code) {
    namespace s = kx::tvstandard;
    switch (code) {
    case 81: return s::NTSC_M_J;
    case 55: return s::PAL_M;
    case 44: case 353: case 852: case 27: return s::PAL_I;  // UK, Ireland, Hong Kong, South Africa
    case 33: return s::SECAM_L;
    case 86: return s::PAL_D;
    default: return CountryUsesNtscRate(code) ? s::NTSC_M : s::PAL_B;
    }
}

const char* VirtualTuner::InputName(int32_t index) {
    static const char* const names[kInputCount] = {"Tuner", "Composite", "S-Video"};
    return index >= 0 && index < kInputCount ? names[index] : nullptr;
}

int32_t VirtualTuner::SupportedStandards() {
    namespace s = kx::tvstandard;
    return s::NTSC_M | s::NTSC_M_J | s::PAL_B | s::PAL_D | s::PAL_G | s::PAL_I | s::PAL_M | s::SECAM_L;
}

// An out-of-range index is rejected and the current input stays as it was.
bool VirtualTuner::SetInput(int32_t index) {
    if (index < 0 || index >= kInputCount) return false;
    input_ = index;
    return true;
}

// The channel is clamped into the new band: for example, cable channel 100 becomes aerial 69, and
// cable channel 1 becomes aerial 2.
void VirtualTuner::SetCable(bool cable) {
    cable_ = cable;
    int32_t lo, hi;
    ChannelRange(&lo, &hi);
    channel_ = std::clamp(channel_, lo, hi);
}

// A channel outside the current band is rejected, and the tuned channel does not change.
bool VirtualTuner::SetChannel(int32_t channel) {
    int32_t lo, hi;
    ChannelRange(&lo, &hi);
    if (channel < lo || channel > hi) return false;
    channel_ = channel;
    return true;
}

void VirtualTuner::ChannelRange(int32_t* lowest, int32_t* highest) const {
    *lowest = cable_ ? 1 : 2;
    *highest = cable_ ? 125 : 69;
}

// Checks only the station list of the current band, so the same number can be a station on one
// band and empty on the other.
bool VirtualTuner::IsStation(int32_t channel) const {
    if (cable_) {
        for (const Station& s : kCableStations)
            if (s.channel == channel) return true;
    } else {
        for (const Station& s : kAirStations)
            if (s.channel == channel) return true;
    }
    return false;
}

// The two non-tuner inputs show a fixed pattern whatever the channel. On the tuner input, a
// channel that is not a station gives kSnow.
int32_t VirtualTuner::Pattern() const {
    if (input_ == 1) return 0;   // composite: colour bars
    if (input_ == 2) return 19;  // S-Video: SMPTE 75 % bars
    if (cable_) {
        for (const Station& s : kCableStations)
            if (s.channel == channel_) return s.pattern;
    } else {
        for (const Station& s : kAirStations)
            if (s.channel == channel_) return s.pattern;
    }
    return kSnow;
}

// Only input 0 shows a channel number, padded to two digits: "CH 04", or "CATV 125" for a
// three-digit cable channel.
std::string VirtualTuner::Label() const {
    if (input_ != 0) return input_ == 1 ? "COMPOSITE" : "S-VIDEO";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s %02d", cable_ ? "CATV" : "CH", channel_);
    return buf;
}

// Without a supplied clock, steady_clock milliseconds are used. lastMs_ is read here, so the first
// advance counts from construction.
DvTransport::DvTransport(Clock clock) : clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    lastMs_ = clock_();
}

// Callers hold lock_. Mode 1 moves the position at real speed and mode 4 at ten times that; any
// other mode leaves it where it is.
void DvTransport::Advance() {
    const int64_t now = clock_();
    const int64_t elapsed = now - lastMs_;
    lastMs_ = now;
    switch (mode_) {
    case 1: positionMs_ += elapsed; break;
    case 4: positionMs_ += 10 * elapsed; break;
    // Rewinds at ten times real speed. For example, from 3000 ms, 400 ms later the position would
    // be -1000, so it is set to 0 and the mode becomes 3.
    case 5:
        positionMs_ -= 10 * elapsed;
        if (positionMs_ <= 0) {
            positionMs_ = 0;
            mode_ = 3;  // the tape is at its start
        }
        break;
    default: break;
    }
}

// Only commands 1, 3, 4 and 5 are accepted. Advancing before the switch credits the elapsed time
// to the old mode.
bool DvTransport::Command(int32_t command) {
    if (command != 1 && command != 3 && command != 4 && command != 5) return false;
    std::lock_guard lock(lock_);
    Advance();
    mode_ = command;
    return true;
}

int32_t DvTransport::Mode() {
    std::lock_guard lock(lock_);
    Advance();
    return mode_;
}

int64_t DvTransport::PositionMs() {
    std::lock_guard lock(lock_);
    Advance();
    return positionMs_;
}

}  // namespace kx::capture
