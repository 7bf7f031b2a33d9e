// CRealMediaWriter: RealMedia files through the build engine "rmbe3260.DLL"
// in the program's folder. It finds the engine's pins by MIME type, hands
// it the clip's texts, audience and modes, and then every frame and sound
// block. No byte count and no file switch: RealMedia recordings are not split.
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "kestro/I_OUTPUTWRITER.h"
#include "kestro/wintypes.h"
#include "neighbours/rm/rmbuild.h"

namespace kx::engine {

constexpr uint32_t kRealMediaWriterId = 0x50B861A;

// The open record.
struct RealMediaWriterParams {
    const char* path;
    int32_t destWidth;
    int32_t destHeight;
    float frameRate;  // frames per second
    const char* title;
    const char* author;
    const char* copyRight;
    const char* comment;
    int32_t quaty;      // RmAudience 0..8
    int32_t videoMode;  // RmVideoMode 0..3; 4: no video
    int32_t audioMode;  // RmAudioMode 0..3; 4: no sound
    int32_t audioSampleRate;
};

constexpr int32_t kRmNoStream = 4;

class CRealMediaWriter : public QxPerQuery<I_OUTPUTWRITER> {
public:
    ~CRealMediaWriter() override;
    bool Init() override;
    bool Open(const void* openRecord, const char* path) override;
    void Close() override;
    bool WriteVideo(const uint8_t* frame, int64_t time) override;
    bool WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) override;
    int64_t GetBytesWritten() override { return 0; }
    bool SwitchFile(const char*) override { return false; }

    // Tests: an engine in place of the library (null create: the library again),
    // and the folders the writer would take from the host and the executable.
    static void SetEngineForTesting(rm::CreateBuildEngineFn create, rm::SetDllAccessPathFn setPath);
    static void SetFoldersForTesting(const char* programFolder, const char* executableFolder);
    // The SetDLLAccessPath block for a folder: four "name=folder/" texts, each
    // ended by a zero, and an extra zero; false when it does not fit.
    // Pictures the engine took.
    int64_t PicturesHanded() const { return picturesHanded_; }
    // A write or the finish of the file failed (a full disk): the user was
    // told, and the recording must stop.
    bool OutputFailed() override { return failed_.load(); }
    static bool MakeAccessPathBlock(const std::string& folder, char (&block)[rm::kAccessPathBlockSize]);

private:
    void ReleaseAll();
    bool OpenEngine(const RealMediaWriterParams& p);
    // Tells the user once, with errno's reason.
    void WriteFailed();

    HANDLE library_ = 0;
    rm::IMediaSample* audioSample_ = nullptr;
    rm::IMediaSample* videoSample_ = nullptr;
    rm::IBuildEngine* buildEngine_ = nullptr;
    rm::CreateBuildEngineFn createEngine_ = nullptr;
    rm::IInputPin* audioPin_ = nullptr;
    rm::IInputPin* videoPin_ = nullptr;
    RealMediaWriterParams params_{};
    std::string path_;  // the record's texts are the caller's; the path is kept
    int32_t frameBytes_ = 0;
    uint8_t open_ = 0;
    std::atomic<bool> failed_{false};
    uint8_t videoOn_ = 0;
    uint8_t audioOn_ = 0;
    int64_t picturesHanded_ = 0;
};

I_QXUNKNOWN* CreateRealMediaWriter();

// 100 ns units to the engine's milliseconds.
inline uint32_t RealMediaTimeMs(int64_t time) { return static_cast<uint32_t>(time / 10000); }

// A frame rate the engine can take: anything but a positive number is 25.
inline float RealMediaFrameRate(float fps) { return std::isfinite(fps) && fps > 0 ? fps : 25.0f; }

}  // namespace kx::engine
