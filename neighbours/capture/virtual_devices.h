// The engine's virtual devices: what they show, the tuner's channels and the
// DV camcorder's transport. Nothing here touches GStreamer, so it is tested
// on its own.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kx::capture {

// Draws text (digits, ':', '-', blank and the capitals A-Z) into an 8-bit
// luma plane: light glyphs on a dark box, each glyph cell 6 x 8 pixels times
// `scale`. Clipped at the plane's edges.
void DrawLabel(uint8_t* luma, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
               const std::string& text, int32_t scale);

// "HH:MM:SS:FF" of a time in 100 ns units at a frame rate x 1000.
std::string TimeCode(int64_t time, int32_t frameRate);

// --- TV tuner -------------------------------------------------------------

// Whether a country's television runs at 30000/1001 frames (NTSC, PAL-M)
// rather than 25; and the standard bit the country uses.
bool CountryUsesNtscRate(int32_t countryCode);
int32_t CountryStandard(int32_t countryCode);

class VirtualTuner {
public:
    static constexpr int32_t kInputCount = 3;  // "Tuner", "Composite", "S-Video"
    static const char* InputName(int32_t index);
    // Standards the virtual card can receive.
    static int32_t SupportedStandards();

    int32_t Country() const { return country_; }
    void SetCountry(int32_t code) { country_ = code; }
    int32_t Input() const { return input_; }
    bool SetInput(int32_t index);
    bool Cable() const { return cable_; }
    void SetCable(bool cable);
    int32_t Channel() const { return channel_; }
    bool SetChannel(int32_t channel);
    void ChannelRange(int32_t* lowest, int32_t* highest) const;
    // A station broadcasts on this channel (of the current air/cable band).
    bool IsStation(int32_t channel) const;
    // The videotestsrc pattern the current input and channel show: a
    // station's own picture, snow where nothing broadcasts.
    int32_t Pattern() const;
    // The label drawn over the picture ("CH 05", "COMPOSITE").
    std::string Label() const;

private:
    int32_t country_ = 86;  // China: PAL-D
    int32_t input_ = 0;
    bool cable_ = false;
    int32_t channel_ = 2;
};

// --- DV camcorder ---------------------------------------------------------

// The tape position moves with the transport: play 1x, forward 10x, rewind
// 10x back (stopping at the start); stop holds it.
class DvTransport {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, steady
    explicit DvTransport(Clock clock = {});
    bool Command(int32_t command);  // 1 play, 3 stop, 4 forward, 5 rewind
    int32_t Mode();                 // the last accepted command (3 at first)
    int64_t PositionMs();
    int32_t Seconds() { return static_cast<int32_t>(PositionMs() / 1000); }

private:
    void Advance();
    std::mutex lock_;
    Clock clock_;
    int32_t mode_ = 3;
    int64_t positionMs_ = 0;
    int64_t lastMs_ = 0;
};

}  // namespace kx::capture
