#include "engine/pipeline/mpeg_output_job.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/mpeg/mux/mux_output_type.h"
#include "engine/mpeg/video/video_encoder.h"
#include "engine/engine_components.h"

namespace kx::engine {
namespace {

constexpr int64_t kTicksPerSecond = 27000000;
constexpr int64_t kAc3FrameTicks = 864000;     // 1,536 samples at 48,000 Hz
constexpr int64_t kRetakeAfter = 100000000;    // 10 s in 100 ns units
constexpr int64_t kAc3Resync = 2700000;        // 100 ms

// Rounds toward minus infinity, so a sound block slightly before the start
// lands on a negative sample position.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The encoder fills its planes through the pipeline's converter.
class ConverterBridge final : public VideoFrameConverter {
public:
    explicit ConverterBridge(I_FORMATCONVERTER* c) : c_(c) {}
    void ConvertVideoInto(const uint8_t* frame, uint8_t* y, uint8_t* v, uint8_t* u) override {
        FramePlanes planes;
        planes.y = y;
        planes.u = u;
        planes.v = v;
        c_->ConvertVideoInto(frame, planes);
    }

private:
    I_FORMATCONVERTER* c_;
};

// Position of the next AC-3 sync word at or after `from` whose two bytes lie
// before `end`; -1 when none.
int32_t FindAc3Sync(const uint8_t* buf, int32_t from, int32_t end) {
    for (int32_t i = from; i + 1 < end; ++i)
        if (buf[i] == 0x0B && buf[i + 1] == 0x77) return i;
    return -1;
}

// The length of the AC-3 frame whose header (five bytes) is at p, from its
// sample rate and frame size codes; 0 when they name no frame.
int32_t Ac3FrameBytes(const uint8_t* p) {
    static constexpr int32_t kWordsAt48k[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                                384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    const int32_t rate = p[4] >> 6, code = p[4] & 0x3F;
    if (rate == 3 || code > 37) return 0;
    const int32_t words = kWordsAt48k[code / 2];
    if (rate == 0) return 2 * words;
    if (rate == 2) return 2 * (words * 3 / 2);  // 32 kHz
    return 2 * (words * 160 / 147 + (code & 1));  // 44.1 kHz: the odd codes carry one more word
}

// The next whole AC-3 frame at or after `from` among the held bytes: its start
// (and its length in *length), or -1 while none is complete. A sync word
// starts a frame only where its header gives a length and the next sync word
// follows right there: the same two bytes inside a frame's data would
// otherwise cut it in two.
int32_t NextAc3Frame(const uint8_t* buf, int32_t from, int32_t end, int32_t* length) {
    for (int32_t s = FindAc3Sync(buf, from, end); s >= 0; s = FindAc3Sync(buf, s + 1, end)) {
        if (s + 5 > end) return -1;
        const int32_t n = Ac3FrameBytes(buf + s);
        if (n == 0) continue;
        if (s + n + 2 > end) return -1;
        if (buf[s + n] == 0x0B && buf[s + n + 1] == 0x77) {
            *length = n;
            return s;
        }
    }
    return -1;
}

}  // namespace

int32_t CMpegOutputJob::PictureOut(void* job, int32_t displayIndex) {
    return static_cast<CMpegOutputJob*>(job)->OnPicture(displayIndex);
}

CMpegOutputJob::~CMpegOutputJob() {
    Close();
    delete[] holdBuffer_;
}

bool CMpegOutputJob::Init() {
    if (!holdBuffer_) holdBuffer_ = new (std::nothrow) uint8_t[kHoldBytes];
    if (!holdBuffer_) return false;
    ClearFields();
    return true;
}

void CMpegOutputJob::ClearFields() {
    ac3Encoder_ = mp2Encoder_ = nullptr;
    muxer_ = nullptr;
    codedInGop_ = codedBefore_ = 0;
    frameDuration_ = 0;
    lastVideoTime_ = 0;
    videoFrameCount_ = 0;
    // The count of pictures stays readable after Close; Open restarts it.
    gridCount_ = gopGridBase_ = 0;
    diskUnits_ = 1;
    totalFrames_ = 0;
    constSize_ = false;
    startTime_.store(-1);
    closeGop_.store(false);
    audioSampleRate_ = audioFrameBytes_ = audioFrameSamples_ = audioSlot_ = 0;
    audioFrameDuration_ = 0;
    lastAudioTime_ = 0;
    audioCallCount_ = 0;
    audioOriginSet_ = false;
    audioOriginStart_ = -1;
    audioPos_ = 0;
    ac3NextPts_ = 0;
    timeBase_ = kMpegStartOffset;
    isAc3_ = false;
    passThrough_ = false;
    heldBytes_ = 0;
    if (holdBuffer_) std::memset(holdBuffer_, 0, kHoldBytes);
}

bool CMpegOutputJob::Open(const MpegVideoParams* video, const MpegMuxParams* mux, const char* path) {
    if (open_.load()) Close();
    if (!video || !mux || !path) return false;
    open_.store(true);

    muxer_ = CreateEngine<I_PROGRAMSTREAMMUXER>(kProgramStreamMuxerId);
    if (!muxer_ || !muxer_->Open(path, mux->muxType)) {
        Close();
        return false;
    }
    if (!InitVideoEncoder(encoder_, video)) {
        AbandonOpen();
        return false;
    }
    audioSampleRate_ = mux->audioSampleRate;
    if (audioSampleRate_ != 0) {
        if (mux->muxType == int32_t(MuxOutputType::DvdVob)) {
            isAc3_ = true;
            ac3Encoder_ = CreateEngine<I_AUDIOENCODER>(kAc3EncoderId);
            audioFrameBytes_ = ac3Encoder_ ? ac3Encoder_->Open(mux->audioBitsRate, audioSampleRate_, 2) : 0;
            if (audioFrameBytes_ > 0) audioSlot_ = muxer_->AddStream(3, mux->audioBitsRate);
        } else {
            isAc3_ = false;
            mp2Encoder_ = CreateEngine<I_AUDIOENCODER>(kMp2EncoderId);
            audioFrameBytes_ = mp2Encoder_ ? 4 * mp2Encoder_->Open(mux->audioBitsRate, audioSampleRate_, 2) : 0;
            if (audioFrameBytes_ > 0) audioSlot_ = muxer_->AddStream(2, mux->audioBitsRate);
        }
        if (audioFrameBytes_ <= 0 || audioFrameBytes_ > kHoldBytes / 2 || audioSlot_ <= 0) {
            AbandonOpen();
            return false;
        }
        audioFrameSamples_ = audioFrameBytes_ / 4;
        audioFrameDuration_ = static_cast<int64_t>(static_cast<double>(audioFrameSamples_) * 27000000.0 /
                                                   audioSampleRate_);
        heldBytes_ = 0;
    }
    videoFrameCount_ = 0;
    audioCallCount_ = 0;
    codedInGop_ = codedBefore_ = 0;
    gridCount_ = gopGridBase_ = codedCount_ = 0;
    startTime_.store(-1);

    const MpegVideoEncoder& enc = encoder_;
    if (enc.pulldown())
        frameDuration_ = 1126127;
    else
        frameDuration_ = static_cast<uint32_t>(2700000000u / static_cast<uint32_t>(VideoFrameRateOf(video->frameRateCode)) * 10u);
    constSize_ = mux->constSize != 0;
    const uint64_t units = static_cast<uint64_t>(mux->diskTotal > 0 ? mux->diskTotal : 0) * 486 / 100;
    diskUnits_ = units == 0 ? 1 : static_cast<uint32_t>(units);
    totalFrames_ = mux->totalFrames;
    // The multiplexer adds its own buffering delay; together the first
    // picture is shown about the start offset after the first clock reference.
    timeBase_ = std::max<int64_t>(kMpegStartOffset - muxer_->GetStartDelay(), 2 * static_cast<int64_t>(frameDuration_));
    muxer_->SetNavInfo(2, enc.frameRateCode(), enc.gopLength(), enc.pulldown(), enc.aspectCode());
    return true;
}

void CMpegOutputJob::Close() {
    if (!open_.exchange(false)) return;
    // Calls that got in before `open` fell finish first; later ones see it clear.
    gate_.WaitIdle();
    // Frames still held for B coding are recorded frames: code them before
    // the multiplexer empties its buffers.
    if (muxer_) PadPicturesToSound();
    if (muxer_) encoder_.Flush(Output());
    PadSoundToLastPicture();
    if (muxer_) muxer_->Flush();
    ReleaseCoders();
}

void CMpegOutputJob::AbandonOpen() {
    // Nothing was coded: the multiplexer closes without a flush, so the file
    // it made stays empty, and it removes it.
    open_.store(false);
    gate_.WaitIdle();
    ReleaseCoders();
}

void CMpegOutputJob::ReleaseCoders() {
    encoder_.Close();
    QxRelease(ac3Encoder_);
    QxRelease(mp2Encoder_);
    if (muxer_) {
        muxer_->Close();
        muxer_->Release();
    }
    ClearFields();
}

void CMpegOutputJob::PadSoundToLastPicture() {
    // Sound that stopped before the picture (a capture cut short) would leave
    // the file's end without audio stamps, and readers could not tell the
    // stream's length: silence carries it on to the end of the last picture.
    if (!muxer_ || audioSampleRate_ == 0 || audioFrameSamples_ <= 0 || passThrough_ || !audioOriginSet_ ||
        gridCount_ == 0)
        return;
    const int64_t videoEnd = gridCount_ * static_cast<int64_t>(frameDuration_);  // after timeBase_
    const int64_t soundEnd = audioPos_ + heldBytes_ / 4;                          // in samples
    const int64_t missing = videoEnd * audioSampleRate_ / kTicksPerSecond - soundEnd;
    // Whole frames only; what is left of the last one is not coded.
    const int64_t frames = missing > 0 ? (missing + heldBytes_ / 4) / audioFrameSamples_ : 0;
    if (frames <= 0) return;
    AppendSilence(frames * audioFrameSamples_ - heldBytes_ / 4);
}

void CMpegOutputJob::PadPicturesToSound() {
    if (audioSampleRate_ == 0 || audioFrameSamples_ <= 0 || passThrough_ || !audioOriginSet_ || gridCount_ == 0 ||
        frameDuration_ == 0)
        return;
    // Sample positions count from the start time, grid slots from the first
    // picture taken: both begin at timeBase_.
    const int64_t soundEnd = (audioPos_ + heldBytes_ / 4) * kTicksPerSecond / audioSampleRate_;
    const int64_t fd = frameDuration_;
    const int64_t slots = (soundEnd + fd / 2) / fd;
    // At most a minute: a wild sound clock must not code pictures for ever.
    const int64_t repeats = std::min<int64_t>(slots - gridCount_, 60 * kTicksPerSecond / fd);
    for (int64_t i = 0; i < repeats; ++i) {
        ++gridCount_;
        encoder_.EncodeFrame(nullptr, Output(), true, nullptr);
    }
}

int64_t CMpegOutputJob::TakeStartTime(int64_t time, bool mayRetake) {
    int64_t s = startTime_.load();
    if (s == -1) {
        if (startTime_.compare_exchange_strong(s, time)) return time;
    }
    // A clock far ahead of the first stamp: the first one was bogus (a
    // device that starts at 0, then jumps to its running time).
    if (mayRetake && time - s > kRetakeAfter) {
        if (startTime_.compare_exchange_strong(s, time)) return time;
    }
    return s;
}

void CMpegOutputJob::ConstantSizeControl(int32_t progress) {
    if (!constSize_ || totalFrames_ == 0 || videoFrameCount_ % 16 != 0) return;
    int64_t packs;
    {
        std::lock_guard<std::mutex> lock(muxLock_);
        packs = muxer_->GetPackCount();
    }
    const uint64_t used = static_cast<uint64_t>(packs < 0 ? 0 : packs) * 10 / diskUnits_;
    int64_t done = progress;
    if (progress >= 1000) done = static_cast<int64_t>(codedBefore_ + codedInGop_) * 1000 / totalFrames_;
    const int32_t level = encoder_.qualityLevel();
    if (static_cast<int64_t>(used) > done + 1) {
        if (level < 6) encoder_.SetQualityLevel(level + 1);
    } else if (done > 1 && static_cast<int64_t>(used) < done - 1) {
        encoder_.SetQualityLevel(level - 1);
    }
}

void CMpegOutputJob::WriteVideo(const uint8_t* frame, int64_t time, int32_t progress,
                                I_FORMATCONVERTER* converter) {
    BusyPass pass(gate_, BusyGate::kVideo, open_);
    if (!pass || !frame) return;
    ConstantSizeControl(progress);
    const int64_t start = TakeStartTime(time, videoFrameCount_ < 5);
    if (videoFrameCount_ > 0 && time < lastVideoTime_) return;
    lastVideoTime_ = time;
    ++videoFrameCount_;
    int32_t repeats = 0;
    const int32_t verdict = encoder_.ClassifyFrameTime(time - start, &repeats);
    if (verdict == 1) return;
    // The I picture that begins the next file must not lean on this one.
    if (closeGop_.exchange(false)) encoder_.CloseNextGop();
    ConverterBridge bridge(converter);
    VideoFrameConverter* conv = converter ? &bridge : nullptr;
    ++gridCount_;
    encoder_.EncodeFrame(frame, Output(), false, conv);
    if (verdict == 2) {
        // The gap is filled with the same picture; each copy takes the next
        // slot of the frame grid, so the stamps never stand still.
        for (int32_t i = 0; i < repeats && open_.load(); ++i) {
            ++gridCount_;
            encoder_.EncodeFrame(frame, Output(), true, conv);
        }
    }
}

int32_t CMpegOutputJob::OnPicture(int32_t displayIndex) {
    MpegVideoEncoder& enc = encoder_;
    const PictureType type = enc.pictureType();
    if (type == PictureType::I) {
        codedBefore_ += codedInGop_;
        codedInGop_ = 0;
        // An I picture is coded from the frame just taken in.
        gopGridBase_ = (gridCount_ - 1) - displayIndex;
    }
    // Stamps follow the output frame grid: a picture is shown at its grid
    // slot; pictures are decoded one per frame, one slot before the first is
    // shown (the reorder delay of the B pictures), so B pictures are decoded
    // when shown and anchors three slots earlier.
    const int64_t fd = frameDuration_;
    const int64_t pts = timeBase_ + (gopGridBase_ + displayIndex) * fd;
    const int64_t dts = timeBase_ + (codedCount_ - 1) * fd;
    const int32_t bytes = static_cast<int32_t>((enc.bitCount() + 7) / 8);
    {
        std::lock_guard<std::mutex> lock(muxLock_);
        muxer_->PutVideoUnit(enc.bitstreamBuffer(), bytes, int32_t(type), displayIndex, pts, dts);
    }
    enc.ResetBitWriter();
    ++codedCount_;
    return ++codedInGop_;
}

void CMpegOutputJob::CommitAudioFrame(const uint8_t* coded, int32_t bytes, int64_t pts) {
    if (bytes <= 0) return;
    std::lock_guard<std::mutex> lock(muxLock_);
    uint8_t* place = muxer_->GetStreamBuffer(audioSlot_);
    if (!place) return;
    std::memcpy(place, coded, static_cast<size_t>(bytes));
    muxer_->CommitStreamData(audioSlot_, bytes, pts);
}

int32_t CMpegOutputJob::EncodePcmFrames(const uint8_t* pcm, int64_t bytes) {
    I_AUDIOENCODER* encoder = isAc3_ ? ac3Encoder_ : mp2Encoder_;
    // The coder writes into the multiplexer's staging place, which only this
    // thread touches; the commit takes it into the ring.
    uint8_t* place = muxer_->GetStreamBuffer(audioSlot_);
    int32_t p = 0;
    while (bytes - p >= audioFrameBytes_) {
        // Sound stamps follow the sample count from the first sample taken.
        const int64_t pts = timeBase_ + audioPos_ * kTicksPerSecond / audioSampleRate_;
        if (place) {
            const int32_t n = encoder->Encode(pcm + p, place);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(muxLock_);
                muxer_->CommitStreamData(audioSlot_, n, pts);
            }
        }
        audioPos_ += audioFrameSamples_;
        p += audioFrameBytes_;
    }
    return p;
}

void CMpegOutputJob::EncodeHeldPcm(int32_t, int64_t) {
    const int32_t p = EncodePcmFrames(holdBuffer_, heldBytes_);
    if (p > 0) {
        heldBytes_ -= p;
        std::memmove(holdBuffer_, holdBuffer_ + p, static_cast<size_t>(heldBytes_));
    }
}

void CMpegOutputJob::AppendSilence(int64_t samples) {
    int64_t bytes = samples * 4;
    while (bytes > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(bytes, kHoldBytes - heldBytes_));
        std::memset(holdBuffer_ + heldBytes_, 0, static_cast<size_t>(chunk));
        heldBytes_ += chunk;
        bytes -= chunk;
        EncodeHeldPcm(0, 0);
    }
}

int32_t CMpegOutputJob::WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) {
    BusyPass pass(gate_, BusyGate::kAudio, open_);
    if (!pass || audioSampleRate_ == 0 || !pcm || bytes < 0) return 0;
    ++audioCallCount_;
    const int64_t start = TakeStartTime(time, audioCallCount_ < 5);
    if (audioCallCount_ > 1 && time < lastAudioTime_) return heldBytes_;
    lastAudioTime_ = time;
    const int64_t rate = audioSampleRate_;
    const int64_t blockPos = FloorDiv((time - start) * rate, 10000000);
    const uint8_t* p = pcm;
    int64_t n = bytes & ~3;
    if (!audioOriginSet_ || audioOriginStart_ != start) {
        // First block, or the clock was re-taken: sample positions begin here.
        audioOriginSet_ = true;
        audioOriginStart_ = start;
        heldBytes_ = 0;
        audioPos_ = blockPos;
        if (audioPos_ < 0) {
            // Sound from before the first picture is not kept.
            const int64_t skip = std::min<int64_t>(-audioPos_ * 4, n);
            p += skip;
            n -= skip;
            audioPos_ += skip / 4;
        }
    } else {
        // Capture jitter leaves the sample count alone; a real gap is filled
        // with silence and an overlap cut, so sound stays on the picture's clock.
        const int64_t expected = audioPos_ + heldBytes_ / 4;
        const int64_t diff = blockPos - expected;
        const int64_t tolerance = rate / 25;  // 40 ms
        if (diff > rate * 10) {
            // A gap this long is a new beginning rather than something to fill.
            heldBytes_ = 0;
            audioPos_ = blockPos;
        } else if (diff > tolerance) {
            AppendSilence(diff);
        } else if (diff < -tolerance) {
            const int64_t skip = std::min<int64_t>(-diff * 4, n);
            p += skip;
            n -= skip;
        }
    }
    // Less than a frame is ever held here: it is completed first, then whole
    // frames go to the coder straight from the caller's block.
    while (n > 0) {
        if (heldBytes_ == 0 && n >= audioFrameBytes_) {
            const int32_t done = EncodePcmFrames(p, n);
            p += done;
            n -= done;
            continue;
        }
        const int64_t room = heldBytes_ < audioFrameBytes_ ? audioFrameBytes_ - heldBytes_ : kHoldBytes - heldBytes_;
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n, room));
        std::memcpy(holdBuffer_ + heldBytes_, p, static_cast<size_t>(chunk));
        heldBytes_ += chunk;
        p += chunk;
        n -= chunk;
        EncodeHeldPcm(0, 0);
    }
    return heldBytes_;
}

int32_t CMpegOutputJob::WriteAc3Audio(const uint8_t* data, int32_t bytes, int64_t time) {
    BusyPass pass(gate_, BusyGate::kAudio, open_);
    if (!pass || !isAc3_ || !data || bytes <= 0) return 0;
    // Keep the newest bytes when a block would not fit.
    if (bytes > kHoldBytes) {
        data += bytes - kHoldBytes;
        bytes = kHoldBytes;
        heldBytes_ = 0;
    }
    if (heldBytes_ + bytes > kHoldBytes) {
        const int32_t drop = heldBytes_ + bytes - kHoldBytes;
        std::memmove(holdBuffer_, holdBuffer_ + drop, static_cast<size_t>(heldBytes_ - drop));
        heldBytes_ -= drop;
    }
    const int32_t newAt = heldBytes_;
    std::memcpy(holdBuffer_ + heldBytes_, data, static_cast<size_t>(bytes));
    heldBytes_ += bytes;

    const int64_t start = startTime_.load();
    if (start == -1) {
        // Until a picture or PCM block starts the clock there is nothing to
        // stamp the frames against: they wait.
        return 0;
    }
    passThrough_ = true;
    const int64_t timePts = timeBase_ + (time - start) * 27 / 10;
    if (!audioOriginSet_) {
        // Count the frames before the first one that begins in the new bytes;
        // that one carries this block's time.
        int32_t cursor = 0, index = 0, first = -1, length = 0;
        for (;;) {
            const int32_t s1 = NextAc3Frame(holdBuffer_, cursor, heldBytes_, &length);
            if (s1 < 0) break;
            if (s1 >= newAt) {
                first = index;
                break;
            }
            ++index;
            cursor = s1 + length;
        }
        if (first < 0) return 0;
        audioOriginSet_ = true;
        audioOriginStart_ = start;
        ac3NextPts_ = timePts - first * kAc3FrameTicks;
    }
    int32_t cursor = 0;
    bool timeUsed = false;
    for (;;) {
        int32_t length = 0;
        const int32_t s1 = NextAc3Frame(holdBuffer_, cursor, heldBytes_, &length);
        if (s1 < 0) break;
        const int32_t s2 = s1 + length;
        int64_t pts = ac3NextPts_;
        if (!timeUsed && s1 >= newAt) {
            timeUsed = true;
            // Pass-through cannot fill a gap with silence: a clock that ran
            // away from the frame count re-synchronises the stamps instead.
            if (pts - timePts > kAc3Resync || timePts - pts > kAc3Resync) pts = timePts;
        }
        ac3NextPts_ = pts + kAc3FrameTicks;
        // Frames from before the first picture are not kept.
        if (pts >= timeBase_) CommitAudioFrame(holdBuffer_ + s1, s2 - s1, pts);
        cursor = s2;
    }
    heldBytes_ -= cursor;
    std::memmove(holdBuffer_, holdBuffer_ + cursor, static_cast<size_t>(heldBytes_));
    return cursor;
}

int64_t CMpegOutputJob::GetBytesWritten() {
    std::lock_guard<std::mutex> lock(muxLock_);
    return muxer_ && open_.load() ? muxer_->GetBytesWritten() : 0;
}

bool CMpegOutputJob::SwitchFile(const char* path) {
    if (!path) return false;
    std::lock_guard<std::mutex> lock(muxLock_);
    if (!muxer_ || !open_.load()) return false;
    // The new file begins at the next I picture. Its GOP is closed, so the
    // new file shows every frame; should an open one get there first (a
    // switch from another thread while that I picture is coded), the
    // multiplexer marks its broken link.
    if (!muxer_->NextOutputFile(path)) return false;
    closeGop_.store(true);
    return true;
}

void CMpegOutputJob::SetAudioChannels(int32_t channels) {
    std::lock_guard<std::mutex> lock(muxLock_);
    if (!muxer_ || !open_.load()) return;
    const MpegVideoEncoder& enc = encoder_;
    muxer_->SetNavInfo(channels, enc.frameRateCode(), enc.gopLength(), enc.pulldown(), enc.aspectCode());
}

I_QXUNKNOWN* CreateMpegOutputJob() { return QxSharedFactory<CMpegOutputJob>(); }

}  // namespace kx::engine
