// The property pages the virtual devices offer.
#include "neighbours/capture/capture_engine.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "neighbours/capture/property_pages.h"

namespace kx::capture {

namespace {
struct CameraPicture {
    const char* name;
    int32_t pattern;
};
constexpr CameraPicture kCameraPictures[] = {
    {"Moving ball", 18}, {"Colour bars", 0}, {"Pinwheel", 16}, {"Checkers", 10}, {"Snow", 1}};
}  // namespace

bool CaptureEngine::HasPropertyPage(PropertyPageIndex page) {
    if (!CanShowPages()) return false;
    std::lock_guard g(lock_);
    const Virtual video = videoIndex_ >= 0 ? videoDevices_[videoIndex_].kind : Virtual::None;
    switch (page) {
    case PropertyPageIndex::VideoDevice: return video == Virtual::Camera;
    case PropertyPageIndex::VideoFormat: return videoIndex_ >= 0 && !capturing_;
    case PropertyPageIndex::AudioDevice: return audioIndex_ >= 0 && audioDevices_[audioIndex_].kind == Virtual::Tone;
    case PropertyPageIndex::Crossbar:
    case PropertyPageIndex::TVTuner: return video == Virtual::Tuner;
    }
    return false;
}

bool CaptureEngine::ApplyVideoMode(int32_t index) {
    bool rebuild, wasPreviewing;
    {
        std::lock_guard g(lock_);
        if (capturing_) return false;
        modeIndex_ = index;
        rebuild = graph_ != nullptr;
        wasPreviewing = previewing_;
    }
    // The graph follows at once; the video window asks the renderer for the new size.
    if (rebuild && !BuildGraph()) return false;
    if (wasPreviewing) return StartPreview();
    return true;
}

bool CaptureEngine::ShowPropertyPage(PropertyPageIndex page) {
    if (!HasPropertyPage(page)) {
        std::fprintf(stderr, "capture engine: property page %d is not available\n", static_cast<int>(page));
        return false;
    }
    switch (page) {
    case PropertyPageIndex::VideoDevice: {
        std::vector<std::string> names;
        int32_t current = 0;
        for (size_t i = 0; i < std::size(kCameraPictures); ++i) {
            names.push_back(kCameraPictures[i].name);
            if (kCameraPictures[i].pattern == cameraPattern_) current = static_cast<int32_t>(i);
        }
        const int32_t chosen = RunChoicePage("Video Device", "Picture", "PictureBox", names, current);
        if (chosen < 0) return false;
        std::lock_guard g(lock_);
        cameraPattern_ = kCameraPictures[chosen].pattern;
        if (virtualSource_) g_object_set(virtualSource_, "pattern", cameraPattern_, nullptr);
        return true;
    }
    case PropertyPageIndex::VideoFormat: {
        std::vector<std::string> names;
        int32_t current;
        {
            std::lock_guard g(lock_);
            for (const VideoMode& m : VideoModes()) {
                static const char* const formats[] = {"RGB24", "RGB32", "YUY2", "YV12"};
                char text[96];
                std::snprintf(text, sizeof text, "%s %d x %d, %.3f fps", formats[static_cast<int>(m.format)],
                              m.width, m.height, m.FrameRate() / 1000.0);
                names.push_back(text);
            }
            current = std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(names.size()) - 1);
        }
        const int32_t chosen = RunChoicePage("Video Format", "Format", "FormatBox", names, current);
        return chosen >= 0 && ApplyVideoMode(chosen);
    }
    case PropertyPageIndex::AudioDevice: {
        double frequency;
        {
            std::lock_guard g(lock_);
            frequency = toneFrequency_;
        }
        if (!RunTonePage(&frequency)) return false;
        std::lock_guard g(lock_);
        toneFrequency_ = frequency;
        if (toneSource_) g_object_set(toneSource_, "freq", frequency, nullptr);
        return true;
    }
    case PropertyPageIndex::Crossbar: {
        std::vector<std::string> names;
        for (int32_t i = 0; i < VirtualTuner::kInputCount; ++i) names.push_back(VirtualTuner::InputName(i));
        const int32_t chosen = RunChoicePage("Crossbar", "Input", "InputBox", names, GetInput());
        return chosen >= 0 && SetInput(chosen);
    }
    case PropertyPageIndex::TVTuner: {
        TunerPageValues v;
        v.channel = GetChannel();
        GetCable(&v.cable);
        GetChannelRange(&v.lowest, &v.highest);
        v.country = GetCountryCode();
        if (!RunTunerPage(&v)) return false;
        SetCable(v.cable);
        SetCountryCode(v.country);  // the rate follows at the next opening
        return SetChannel(v.channel);
    }
    }
    return false;
}

}  // namespace kx::capture
