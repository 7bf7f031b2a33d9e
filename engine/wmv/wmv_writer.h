// CWmvWriter: writes the Windows Media output kind through the Windows Media
// runtime ("WMVCORE.DLL", loaded at run time). It loads a system profile of
// the runtime or the custom profile "tovana.prx" beside the program, adapts
// the video stream to the job where the profile leaves size and rate open,
// and hands the runtime YV12 pictures and 16-bit stereo PCM. Pictures keep
// to the capture clock: each is stamped with the frame slot of its capture
// time, so a picture lost on a busy machine leaves a gap in the stamps that
// players fill by holding the one before. At a split a part's sound ends
// with its last picture; at the end sound that stopped first is carried on
// with silence to the pictures' end.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/wmv/timed_pcm_queue.h"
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
    bool SetInputs(wm::WMWriter* writer);
    bool TakeFileSink();
    // A second runtime writer for the next part, made as Open makes the first.
    wm::WMWriter* NewWriter(const std::u16string& name);
    // Sound (soundLock_ held): what the pictures have reached goes to the
    // runtime, the rest waits; `everything` sends all of it.
    bool ReleaseSound(bool everything);
    bool WriteSoundTo(wm::WMWriter* writer, const uint8_t* pcm, uint32_t bytes, int64_t time);
    // The part left at a switch has its sound, or waited long enough: its
    // file is finished.
    void FinishClosingPart();
    bool WriteSample(int32_t input, const uint8_t* data, uint32_t bytes, int64_t time);
    bool WriteSampleTo(wm::WMWriter* writer, const std::string& path, int32_t input, const uint8_t* data,
                       uint32_t bytes, int64_t time);
    void ReleaseAll();
    // Frame slots on the capture clock from the recording's first picture.
    int64_t FrameRate() const { return params_.frameRate > 0 ? params_.frameRate : 25000; }
    int64_t SlotOf(int64_t time) const;
    int64_t SlotTime(int64_t slot) const;
    // Tells the user once, with errno's reason (naming `path`, else the current file).
    void WriteFailed();
    void WriteFailed(const std::string& path);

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

    // Pacing (the video thread; Close once both threads have left). The
    // slots run on across a split, as the sound held for the next part does.
    bool videoStarted_ = false;
    int64_t videoStart_ = 0;  // capture time of the recording's first picture
    int64_t slots_ = 0;       // frame slots given a picture

    // Sound waits until the pictures reach it: a part ends with its last
    // picture, and the sound captured after it begins the next part.
    std::mutex soundLock_;
    TimedPcmQueue heldSound_;
    int64_t frameDuration_ = 0;  // 0: no pictures, sound never waits
    int64_t pictureEnd_ = 0;     // capture time at which the pictures written end; 0: none yet
    int64_t soundEnd_ = 0;       // capture time at which the sound received ends
    // The runtime writer of the part before a switch, while the sound up to
    // its cut (its pictures' end) has not all arrived.
    wm::WMWriter* closingWriter_ = nullptr;
    int64_t closingCut_ = 0;
    std::string closingPath_;
};

I_QXUNKNOWN* CreateWmvWriter();

}  // namespace kx::engine
