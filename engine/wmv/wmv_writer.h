// CWmvWriter: writes the Windows Media output kind through the Windows Media
// runtime ("WMVCORE.DLL", loaded at run time). It loads a system profile of
// the runtime or the custom profile "tovana.prx" beside the program, adapts
// the video stream to the job where the profile leaves size and rate open,
// and hands the runtime YV12 pictures and 16-bit stereo PCM. Pictures keep
// to the capture clock: each is stamped with the frame slot of its capture
// time, so a picture lost on a busy machine leaves a gap in the stamps that
// players fill by holding the one before; at the end the shorter stream is
// carried on to the longer one's.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kestro/I_OUTPUTWRITER.h"
#include "neighbours/wmvcore/wmvcore.h"
#include "platform/win32.h"

namespace kx::engine {

constexpr uint32_t kWmvWriterId = 0x515F384;  // CWmvWriter

// The open record; the output path is Open's second argument.
struct WmvWriterParams {
    int32_t encoderProfile;   // 0..15 system profiles, 16 and above the profile file
    int32_t quaty;            // video quality 0..100
    int32_t destWidth;
    int32_t destHeight;
    int32_t frameRate;        // frames per second x 1000; 0: none given
    int32_t audioSampleRate;  // Hz; 0: no sound
};

// The runtime's entry points; tests put a recording fake behind them.
struct WmvRuntimeEntries {
    wm::CreateWriterProc createWriter;
    wm::CreateProfileManagerProc createProfileManager;
};

class CWmvWriter final : public QxPerQuery<I_OUTPUTWRITER> {
public:
    CWmvWriter() = default;
    ~CWmvWriter() override;
    CWmvWriter(const CWmvWriter&) = delete;
    CWmvWriter& operator=(const CWmvWriter&) = delete;

    bool Init() override;
    bool Open(const void* openRecord, const char* path) override;
    void Close() override;
    bool WriteVideo(const uint8_t* frame, int64_t time) override;
    bool WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) override;
    int64_t GetBytesWritten() override;
    bool SwitchFile(const char* path) override;
    // A write, switch or close of the file failed (a full disk): the user was
    // told, and the recording must stop.
    bool OutputFailed() override { return failed_.load(); }

    // Tests: the runtime every later Init uses instead of loading the library
    // (null: load it again).
    static void SetRuntimeForTesting(const WmvRuntimeEntries* entries);

    static constexpr const char* kMissingProfileText =
        "Missing Tovana.prx file, please re-install Tovana Video Converter";

private:
    bool LoadProfile();
    bool AdaptVideoStream();
    bool SetInputs();
    bool TakeFileSink();
    bool WriteSample(int32_t input, const uint8_t* data, uint32_t bytes, int64_t time);
    void ReleaseAll();
    // Frame slots on the capture clock from the file's first picture.
    int64_t FrameRate() const { return params_.frameRate > 0 ? params_.frameRate : 25000; }
    int64_t SlotOf(int64_t time) const;
    int64_t SlotTime(int64_t slot) const;
    void EvenOutStreams();
    // Tells the user once, with errno's reason.
    void WriteFailed();

    wm::CreateWriterProc createWriter_ = nullptr;
    HANDLE runtime_ = 0;
    WmvWriterParams params_{};
    wm::WMWriter* writer_ = nullptr;
    wm::WMProfile* profile_ = nullptr;
    wm::WMProfileManager* profileManager_ = nullptr;
    wm::WMWriterFileSink2* fileSink_ = nullptr;
    int32_t videoInput_ = -1;
    int32_t audioInput_ = -1;
    int32_t frameBytes_ = 0;
    bool open_ = false;

    wm::CreateProfileManagerProc createProfileManager_ = nullptr;
    // BeginWriting succeeded and EndWriting is owed.
    bool writing_ = false;
    std::string path_;
    std::atomic<bool> failed_{false};

    // Pacing (the video thread; Close once both threads have left).
    bool videoStarted_ = false;
    int64_t videoStart_ = 0;  // capture time of the file's first picture
    int64_t slots_ = 0;       // frame slots given a picture in the file
    std::vector<uint8_t> lastFrame_;
    // Capture time the sound taken reaches (the sound thread).
    std::atomic<int64_t> soundEnd_{INT64_MIN};
};

I_QXUNKNOWN* CreateWmvWriter();

}  // namespace kx::engine
