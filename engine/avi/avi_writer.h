// CAviWriter: the AVI output kind. Pictures go through the chosen Video for
// Windows codec, sound through the engine's MP2 encoder, both into one AVI
// file (OpenDML, so any length) per part. Both streams follow the capture
// clock: each picture takes the frame slot of its capture time, a slot left
// without one gets an empty video chunk (the AVI drop marker), and sound is
// placed by its capture time, silence filling its gaps. At a split a part's
// sound ends with its last picture and the rest begins the next part. A new
// object per query.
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
    // The part before the last switch still waits for its sound.
    bool PartClosing();

private:
    bool OpenFile(const std::string& path);
    // OpenFile, or nothing left behind: a failed part's file is removed.
    bool OpenPart(const std::string& path);
    // The first failed write tells the user (with errno's reason); the writer
    // takes nothing more.
    void WriteFailed();
    void CloseFile();
    void ClearFields();
    bool WriteFrame(const uint8_t* frame);
    // Writes one compressed picture; lock_ held.
    bool WriteCompressed(const void* data, LONG size, bool key);
    // Empty video chunks for `count` slots that got no picture; lock_ held.
    bool WriteDropMarkers(int64_t count);
    // The frame slot of a capture time in the current part, and the
    // capture time at which a slot begins.
    int64_t SlotOf(int64_t time) const;
    int64_t SlotTime(int64_t slot) const;
    // Adds PCM (or, with null data, silence) to the buffer. What the buffer
    // cannot hold goes out as MP2 frames at once, so it never overflows.
    bool AppendPcm(const uint8_t* data, int64_t bytes);
    // Codes the whole MP2 frames of the buffer that the part's pictures have
    // reached (all of them with `everything`): sound captured after a part's
    // last picture waits there for the next part.
    bool EncodeDue(bool everything);
    // Capture time, on the sound's clock, at which the first `bytes` of the
    // buffer end.
    int64_t HeldEnd(int64_t bytes) const;
    bool WriteMp2Frame(const uint8_t* pcm, bool toClosing);
    bool WriteAudioLocked(const uint8_t* pcm, int32_t bytes, int64_t time);
    bool ReplayHeldSound();
    // The part left at a switch still takes the sound up to its last picture,
    // which may come after the switch; then it is finished.
    void FinishClosingPart();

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
    // Capture time of the part's first frame slot, and the end of its last
    // slot taken.
    int64_t slotOrigin_ = 0;
    int64_t nextVideoTime_ = 0;
    int64_t audioClock_ = 0;
    int64_t audioClockRest_ = 0;  // of audioClock_, in 1 / rate units of 100 ns
    // PCM not yet coded: pcmBuffer_[0, pcmHeld_), whose end is audioClock_.
    int32_t pcmHeld_ = 0;
    uint8_t pcmBuffer_[kPcmBufferBytes] = {};
    // The part before a switch, while the sound up to its last picture (the
    // cut, a capture time on the sound's clock) has not all arrived.
    struct ClosingPart {
        PAVIFILE file = nullptr;
        PAVISTREAM audio = nullptr;
        I_AUDIOENCODER* mp2 = nullptr;
        int32_t audioSamples = 0;
        int64_t cut = 0;
    };
    ClosingPart closing_;
    // Sound that reaches a part before its first picture waits for it: only
    // the picture's time tells which of that sound belongs to the part.
    struct HeldSound {
        int64_t time;
        std::vector<uint8_t> pcm;
    };
    std::vector<HeldSound> heldSound_;
    int64_t heldBytes_ = 0;
};

I_QXUNKNOWN* CreateAviWriter();

}  // namespace kx::engine
