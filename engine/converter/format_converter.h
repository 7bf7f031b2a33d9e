// CFormatConverter: the process-wide converter of captured frames and sound
// into the one picture and sound format every writer of the engine takes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/audio/audio_convert.h"
#include "engine/picture/bilinear_scaler.h"
#include "engine/picture/overlay.h"
#include "engine/picture/picture_steps.h"
#include "engine/picture/sinc_scaler.h"
#include "kestro/I_FORMATCONVERTER.h"

namespace kx::engine {

// The init callback of the converter's registration record: probes the
// processor level and always succeeds.
bool FormatConverterInit();
void FormatConverterExit();

class CFormatConverter : public QxShared<I_FORMATCONVERTER, CFormatConverter> {
public:
    enum class ScalerKind { None, Bilinear, Sinc };
    struct VideoFlags {
        bool resize = false;  // the picture goes through a scaler
        bool colour = false;  // RGB24, RGB32 or YUY2 source
        bool crop = false;    // a crop rectangle is in force
        bool soften = false;
        bool repack = false;  // YV12 source of another pitch, not resized
        bool flip = false;
    };

    CFormatConverter() = default;
    ~CFormatConverter() override;
    CFormatConverter(const CFormatConverter&) = delete;
    CFormatConverter& operator=(const CFormatConverter&) = delete;

    bool Init() override;
    void Reset() override;
    bool SetVideoFormat(VideoFormat* format) override;
    bool SetAudioFormat(const AudioFormat* format) override;
    void ConvertVideo(const uint8_t* frame) override;
    const uint8_t* GetVideo() override { return current_; }
    void ConvertVideoInto(const uint8_t* frame, const FramePlanes& planes) override;
    void ConvertAudio(const void* data, int32_t bytes) override;
    int32_t GetAudio(const uint8_t** data) override;
    void GetPlanes(ConstFramePlanes* planes) override;
    bool SetOverlay(const void* bitmap, size_t length) override;

    // Inspection.
    bool VideoReady() const { return videoSet_; }
    const VideoFormat& Video() const { return video_; }
    const VideoFlags& Flags() const { return flags_; }
    ScalerKind Scaler() const { return scaler_; }
    // The crop rectangle after clamping (columns left..right-1, rows top..bottom-1).
    int CropLeft() const { return cropLeft_; }
    int CropTop() const { return cropTop_; }
    int CropRight() const { return cropRight_; }
    int CropBottom() const { return cropBottom_; }
    uint32_t BandTopSize() const { return bandTopSize_; }        // Y bytes above the picture
    uint32_t BandBottomStart() const { return bandBottomStart_; }  // Y offset of the band below
    const AudioConverter& Audio() const { return audio_; }
    size_t WorkFrameBytes() const { return conv_.size(); }

private:
    void ClearVideo();
    void Run(const uint8_t* src, const FramePlanes* into);
    void FillBands(const Yv12Planes& frame) const;

    VideoFormat video_{};
    bool videoSet_ = false;
    VideoFlags flags_;
    int cropLeft_ = 0, cropTop_ = 0, cropRight_ = 0, cropBottom_ = 0;
    ScalerKind scaler_ = ScalerKind::None;
    BilinearScaler bilinear_;
    SincScaler sinc_;
    // Zeroed by the allocator: pages a recording never needs (the frame goes
    // straight into the encoder's planes) are then never touched.
    struct WorkFrame {
        struct Free {
            void operator()(uint8_t* p) const { std::free(p); }
        };
        std::unique_ptr<uint8_t, Free> bytes;
        size_t count = 0;
        uint8_t* data() const { return bytes.get(); }
        size_t size() const { return count; }
        bool Allocate(size_t n) {
            bytes.reset(static_cast<uint8_t*>(std::calloc(n, 1)));
            count = bytes ? n : 0;
            return bytes != nullptr;
        }
        void Release() {
            bytes.reset();
            count = 0;
        }
    };
    WorkFrame conv_;  // colour conversion and repacking
    WorkFrame out_;   // scaled or banded picture
    const uint8_t* current_ = nullptr;
    ConstFramePlanes planes_;
    uint32_t bandTopSize_ = 0;
    uint32_t bandBottomStart_ = 0;
    int bandTopRows_ = 0;

    AudioConverter audio_;
    OverlayImage overlay_;
};

}  // namespace kx::engine
