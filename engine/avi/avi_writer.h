// CAviWriter: the AVI output kind. Pictures go through the chosen Video for
// Windows codec, sound through the engine's MP2 encoder, both into one AVI
// file (OpenDML, so any length) per part. Both streams follow the capture
// clock from the part's first picture: each picture takes the frame slot of
// its capture time, a slot left without one gets an empty video chunk (the
// AVI drop marker), and sound is placed by its capture time, silence filling
// its gaps. A new object per query.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/audio/audio_encoder.h"
#include "kestro/I_OUTPUTWRITER.h"
#include "neighbours/vfw/avifile.h"
#include "neighbours/vfw/vfw.h"

namespace kx::engine {

constexpr uint32_t kAviWriterId = 0x5148499;  // CAviWriter

// The open record the pipeline builds.
struct AviWriterParams {
    uint32_t fccHandler;    // FOURCC of the video compressor
    int32_t videoBitsRate;  // KB/s
    int32_t destWidth;
    int32_t destHeight;
    int32_t frameRate;        // frames per second x 1000; 0: no video stream
    int32_t audioSampleRate;  // Hz; 0: no sound stream
    int32_t audioBitsRate;    // bit/s of the MP2 sound
    const char* path;
    int32_t aspectX, aspectY;  // display shape of the picture; 0: square pixels
};

class CAviWriter : public QxPerQuery<I_OUTPUTWRITER> {
public:
    static constexpr int32_t kPcmBufferBytes = 1048580;

    CAviWriter() = default;
    ~CAviWriter() override;
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    bool Init() override;
    // openRecord: AviWriterParams; path, when given, stands for its path.
    bool Open(const void* openRecord, const char* path) override;
    void Close() override;
    bool WriteVideo(const uint8_t* frame, int64_t time) override;
    bool WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) override;
    // Payload plus a sixty-fourth for headers and index.
    int64_t GetBytesWritten() override;
    bool SwitchFile(const char* path) override;

    // What GetBytesWritten reports for `payload` bytes of chunks.
    static int64_t ReportedBytes(int64_t payload) { return payload + payload / 64; }
    // A write to the file failed (a full disk): nothing more goes in.
    bool OutputFailed() override { return writeFailed_.load(); }

    // Inspection (tests).
    int32_t VideoSamples();
    int32_t AudioSamples();
    int64_t NextVideoTime();
    int64_t AudioClock();
    int32_t PcmHeld();

private:
    bool OpenFile(const std::string& path);
    // The first failed write tells the user (with errno's reason); the writer
    // takes nothing more.
    void WriteFailed();
    void CloseFile();
    void ClearFields();
    bool WriteFrame(const uint8_t* frame);
    // Writes one compressed picture; lock_ held.
    bool WriteCompressed(const void* data, LONG size, bool key);
    // Empty video chunks for `count` slots that got no picture.
    bool WriteDropMarkers(int64_t count);
    // The frame slot of a capture time in the current part.
    int64_t SlotOf(int64_t time) const;
    // At the end of the recording the shorter stream is carried on to the
    // longer one's end, so that both last as long.
    void EvenOutStreams();
    // Adds PCM (or, with null data, silence) to the buffer, coding every
    // whole MP2 frame as it fills, so the buffer never overflows.
    bool FeedPcm(const uint8_t* data, int64_t bytes);
    bool WriteMp2Frame();
    bool WriteAudioLocked(const uint8_t* pcm, int32_t bytes, int64_t time);
    bool ReplayHeldSound();

    // Video thread, switch and close: held around the codec; taken before lock_.
    std::mutex videoLock_;
    // Clocks, counters and streams.
    std::mutex lock_;

    AviWriterParams params_{};
    std::string path_;
    I_AUDIOENCODER* mp2Encoder_ = nullptr;
    COMPVARS compVars_{};
    PAVISTREAM videoStream_ = nullptr;
    PAVISTREAM audioStream_ = nullptr;
    AVISTREAMINFOA videoInfo_{};
    AVISTREAMINFOA audioInfo_{};
    PAVISTREAM compressedStream_ = nullptr;
    AVICOMPRESSOPTIONS compressOptions_{};
    PAVIFILE file_ = nullptr;
    int32_t videoSamples_ = 0;
    int32_t audioSamples_ = 0;
    int32_t mp2FrameBytes_ = 0;
    std::atomic<int64_t> bytesWritten_{0};
    HIC compressor_ = 0;
    int32_t keyFrameRate_ = 0;
    int32_t quality_ = 0;
    int32_t dataRate_ = 0;
    int32_t stateSize_ = 0;
    std::vector<uint8_t> state_;
    bool open_ = false;
    bool sequenceStarted_ = false;
    bool fileUsable_ = false;  // the current part opened whole
    std::atomic<bool> writeFailed_{false};
    bool firstVideoPending_ = false;
    bool audioWaitsForVideo_ = false;
    int64_t videoStart_ = 0;
    int64_t frameDuration_ = 0;
    // Where the part's sound begins (its first picture, or the first block
    // of a sound-only file) and the samples placed since, silence included.
    bool soundOriginSet_ = false;
    int64_t soundOrigin_ = 0;
    int64_t soundPos_ = 0;
    int32_t pcmHeld_ = 0;
    uint8_t pcmBuffer_[kPcmBufferBytes] = {};
    // Sound that reaches a part before its first picture waits for it: only
    // the picture's time tells which of that sound belongs to the part.
    struct HeldSound {
        int64_t time;
        std::vector<uint8_t> pcm;
    };
    std::vector<HeldSound> heldSound_;
    int64_t heldBytes_ = 0;
    // A copy of the last picture written (video thread, and Close).
    std::vector<uint8_t> lastFrame_;
};

I_QXUNKNOWN* CreateAviWriter();

}  // namespace kx::engine
