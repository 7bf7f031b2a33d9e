// The property pages the virtual devices offer, numbered as the options
// dialog's links ask for them (PropertyPageIndex): each page is titled with the
// caption of its link. The tuner's input, band, channel and country are no
// page of their own: the options dialog's TV page sets them (a page beside it
// would be undone by the dialog's OK, which applies the TV page again).
#include "neighbours/capture/capture_engine.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "neighbours/capture/capture_engine_shared.h"
#include "neighbours/capture/property_pages.h"

namespace kx::capture {

namespace {
// Each camera page entry pairs a label with the videotestsrc pattern number it selects.
struct CameraPicture {
    const char* name;
    int32_t pattern;
};
constexpr CameraPicture kCameraPictures[] = {
    {"Moving ball", 18}, {"Colour bars", 0}, {"Pinwheel", 16}, {"Checkers", 10}, {"Snow", 1}};
}  // namespace

// VideoDevice is offered only for the virtual camera and AudioDevice only for the virtual tone.
// VideoCapture and AudioCapture rebuild the graph, so both are refused while capturing.
// VideoPreview needs only a chosen video device.
bool CaptureEngine::HasPropertyPage(PropertyPageIndex page) {
    if (!CanShowPages()) return false;
    std::lock_guard g(lock_);
    const Virtual video = videoIndex_ >= 0 ? videoDevices_[videoIndex_].kind : Virtual::None;
    switch (page) {
    case PropertyPageIndex::VideoDevice: return video == Virtual::Camera;
    case PropertyPageIndex::VideoCapture: return videoIndex_ >= 0 && !capturing_;
    case PropertyPageIndex::VideoPreview: return videoIndex_ >= 0;
    case PropertyPageIndex::AudioDevice: return audioIndex_ >= 0 && audioDevices_[audioIndex_].kind == Virtual::Tone;
    case PropertyPageIndex::AudioCapture: return audioIndex_ >= 0 && !capturing_;
    }
    return false;
}

// lock_ is released before BuildGraph and StartPreview because both take it and std::mutex is not
// recursive. With no graph built, the change is only stored for the next build. If the rebuild
// fails, the preview is not restarted.
bool CaptureEngine::ApplyToGraph(const std::function<void()>& change) {
    bool rebuild, wasPreviewing;
    {
        std::lock_guard g(lock_);
        if (capturing_) return false;
        change();
        rebuild = graph_ != nullptr;
        wasPreviewing = previewing_;
    }
    // The graph follows at once; the video window asks the renderer for the new size.
    if (rebuild && !BuildGraph()) return false;
    if (wasPreviewing) return StartPreview();
    return true;
}

// Each page runs its dialog without lock_ held and applies the choice afterwards. A cancelled
// dialog returns a negative index, and then nothing changes and false is returned.
bool CaptureEngine::ShowPropertyPage(PropertyPageIndex page) {
    if (!HasPropertyPage(page)) {
        std::fprintf(stderr, "capture engine: property page %d is not available\n", static_cast<int>(page));
        return false;
    }
    const std::string title = PageTitle(page);
    switch (page) {
    case PropertyPageIndex::VideoDevice: {
        std::vector<std::string> names;
        int32_t current = 0;
        for (size_t i = 0; i < std::size(kCameraPictures); ++i) {
            names.push_back(kCameraPictures[i].name);
            // If cameraPattern_ matches no entry, the first entry is shown as current.
            if (kCameraPictures[i].pattern == cameraPattern_) current = static_cast<int32_t>(i);
        }
        const int32_t chosen = RunChoicePage(title, "Picture", "PictureBox", names, current);
        if (chosen < 0) return false;
        std::lock_guard g(lock_);
        cameraPattern_ = kCameraPictures[chosen].pattern;
        // The new pattern is set on the running source, so no rebuild is needed.
        if (virtualSource_) g_object_set(virtualSource_, "pattern", cameraPattern_, nullptr);
        return true;
    }
    case PropertyPageIndex::VideoCapture: {
        std::vector<std::string> names;
        int32_t current;
        {
            std::lock_guard g(lock_);
            // The entry texts come from FrameRate() / 1000. For example, a YUY2 mode of 640 × 480
            // at 25000 reads "YUY2 640 x 480, 25.000 fps".
            for (const VideoMode& m : VideoModes()) {
                static const char* const formats[] = {"RGB24", "RGB32", "YUY2", "YV12"};
                char text[96];
                std::snprintf(text, sizeof text, "%s %d x %d, %.3f fps", formats[static_cast<int>(m.format)],
                              m.width, m.height, m.FrameRate() / 1000.0);
                names.push_back(text);
            }
            // The clamp keeps the preselected entry inside the list.
            current = std::clamp<int32_t>(modeIndex_, 0, static_cast<int32_t>(names.size()) - 1);
        }
        const int32_t chosen = RunChoicePage(title, "Format", "FormatBox", names, current);
        // The chosen list index becomes modeIndex_, and the graph is rebuilt with that mode.
        return chosen >= 0 && ApplyToGraph([&] { modeIndex_ = chosen; });
    }
    case PropertyPageIndex::VideoPreview: {
        // Every picture of the capture format, or every second, fourth or eighth.
        static const int32_t kEvery[] = {1, 2, 4, 8};
        VideoMode mode;
        {
            std::lock_guard g(lock_);
            if (!CurrentMode(&mode)) return false;
        }
        std::vector<std::string> names;
        int32_t current = 0;
        // The label rate is the mode rate divided by n. For example, 25000 with n = 4 reads "Every
        // 4th picture, 6.250 fps".
        for (size_t i = 0; i < std::size(kEvery); ++i) {
            char text[96];
            if (kEvery[i] == 1)
                std::snprintf(text, sizeof text, "Every picture, %.3f fps", mode.FrameRate() / 1000.0);
            else
                std::snprintf(text, sizeof text, "Every %d%s picture, %.3f fps", kEvery[i], kEvery[i] == 2 ? "nd" : "th",
                              mode.FrameRate() / 1000.0 / kEvery[i]);
            names.push_back(text);
            if (kEvery[i] == previewEvery_) current = static_cast<int32_t>(i);
        }
        const int32_t chosen = RunChoicePage(title, "Pictures", "PreviewBox", names, current);
        if (chosen < 0) return false;
        // previewEvery_ is read by the preview callback on each picture, so the change needs no
        // rebuild.
        previewEvery_ = kEvery[chosen];
        return true;
    }
    case PropertyPageIndex::AudioDevice: {
        double frequency;
        {
            std::lock_guard g(lock_);
            frequency = toneFrequency_;
        }
        if (!RunTonePage(title, &frequency)) return false;
        std::lock_guard g(lock_);
        toneFrequency_ = frequency;
        // The frequency is applied to the running tone source, or only stored when no graph
        // exists.
        if (toneSource_) g_object_set(toneSource_, "freq", frequency, nullptr);
        return true;
    }
    case PropertyPageIndex::AudioCapture: {
        std::vector<std::string> names;
        int32_t current = 0;
        // If soundBlockMs_ is not among the offered lengths, the first one is shown as current.
        for (size_t i = 0; i < std::size(kSoundBlockMs); ++i) {
            names.push_back(std::to_string(kSoundBlockMs[i]) + " ms");
            if (kSoundBlockMs[i] == soundBlockMs_) current = static_cast<int32_t>(i);
        }
        const int32_t chosen = RunChoicePage(title, "Sound blocks", "BlockBox", names, current);
        // The block length is read only when the sources are made, so it needs a rebuild.
        return chosen >= 0 && ApplyToGraph([&] { soundBlockMs_ = kSoundBlockMs[chosen]; });
    }
    }
    return false;
}

}  // namespace kx::capture
