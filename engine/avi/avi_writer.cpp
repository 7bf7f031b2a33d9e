#include "engine/avi/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

#include <unistd.h>

#include "engine/engine_components.h"
#include "engine/write_failure.h"

namespace kx::engine {
namespace {

constexpr DWORD kVids = KxMakeFourcc('v', 'i', 'd', 's');
constexpr DWORD kAuds = KxMakeFourcc('a', 'u', 'd', 's');
// Sound closer than this to where its capture time puts it is taken as it
// comes: capture jitter must not cut or pad it.
constexpr int64_t kSoundSlack = 200000;  // 20 ms
// The longest gap either stream fills within a part; a wilder capture time
// starts the stream's clock again.
constexpr int64_t kMaxFill = 600000000;  // 60 s in 100 ns units
// How long past its end a part left at a switch waits for its sound.
constexpr int64_t kClosingWait = 20000000;  // 2 s
constexpr int32_t kMp2OutBytes = 6000;

// The 40-byte MPEG-1 Layer II wave format of the sound stream.
std::vector<uint8_t> Mp2WaveFormat(int32_t sampleRate, int32_t bitRate) {
    std::vector<uint8_t> f;
    auto u16 = [&](uint32_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0x0050);  // MPEG
    u16(2);
    u32(static_cast<uint32_t>(sampleRate));
    u32(static_cast<uint32_t>(bitRate / 8));
    u16(1);   // block align
    u16(0);   // bits per sample
    u16(22);  // extra bytes
    u16(2);   // Layer II
    u32(static_cast<uint32_t>(bitRate));
    u16(1);     // stereo
    u16(1);     // mode extension
    u16(1);     // emphasis
    u16(0x18);  // protection bit, MPEG-1
    u32(0);
    u32(0);
    return f;
}

// Capture times come from outside: sums saturate instead of wrapping.
int64_t Plus(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
int64_t Minus(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// a * b / c rounded toward minus infinity, without overflow on the way.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
    const __int128 n = static_cast<__int128>(a) * b;
    __int128 q = n / c;
    if (n % c != 0 && ((n < 0) != (c < 0))) --q;
    if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(q);
}

// The pixel shape goes to the codec as VfW states it: pixels per metre across
// and down, so that a pixel is Y/X as wide as high.
BITMAPINFO Yv12Header(int32_t width, int32_t height, int32_t aspectX, int32_t aspectY) {
    BITMAPINFO bi{};
    BITMAPINFOHEADER& h = bi.bmiHeader;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 12;
    h.biCompression = KX_FOURCC_YV12;
    h.biSizeImage = static_cast<DWORD>(width * height / 2 * 3);
    if (aspectX > 0 && aspectY > 0 && width > 0 && height > 0) {
        const int64_t across = static_cast<int64_t>(aspectY) * width, down = static_cast<int64_t>(aspectX) * height;
        const int64_t common = std::gcd(across, down);
        h.biXPelsPerMeter = static_cast<LONG>(across / common);
        h.biYPelsPerMeter = static_cast<LONG>(down / common);
    }
    return bi;
}

}  // namespace

CAviWriter::~CAviWriter() { Close(); }

bool CAviWriter::Init() {
    ClearFields();
    return true;
}

void CAviWriter::ClearFields() {
    params_ = AviWriterParams{};
    path_.clear();
    mp2Encoder_ = nullptr;
    compVars_ = COMPVARS{};
    videoStream_ = audioStream_ = compressedStream_ = nullptr;
    videoInfo_ = AVISTREAMINFOA{};
    audioInfo_ = AVISTREAMINFOA{};
    compressOptions_ = AVICOMPRESSOPTIONS{};
    file_ = nullptr;
    videoSamples_ = audioSamples_ = mp2FrameBytes_ = 0;
    bytesWritten_.store(0);
    compressor_ = 0;
    keyFrameRate_ = quality_ = dataRate_ = stateSize_ = 0;
    state_.clear();
    open_ = sequenceStarted_ = fileUsable_ = false;
    writeFailed_.store(false);
    firstVideoPending_ = audioWaitsForVideo_ = false;
    videoStart_ = frameDuration_ = nextVideoTime_ = audioClock_ = audioClockRest_ = slotOrigin_ = 0;
    pcmHeld_ = 0;
    std::memset(pcmBuffer_, 0, sizeof pcmBuffer_);
    heldSound_.clear();
    heldBytes_ = 0;
    closing_ = ClosingPart{};
}

bool CAviWriter::Open(const void* openRecord, const char* path) {
    if (open_) Close();
    if (!openRecord) return false;
    std::scoped_lock guard(videoLock_, lock_);
    open_ = true;
    std::memcpy(&params_, openRecord, sizeof params_);
    const char* target = path ? path : params_.path;
    if (!target || !*target) return false;
    path_ = target;
    params_.path = path_.c_str();
    if (params_.frameRate < 0 || params_.audioSampleRate < 0) return false;
    // A file with neither stream records nothing.
    if (params_.frameRate == 0 && params_.audioSampleRate == 0) return false;
    if (params_.frameRate) {
        if (params_.destWidth <= 0 || params_.destHeight <= 0 || (params_.destWidth | params_.destHeight) & 1)
            return false;
        frameDuration_ = int64_t{10000000000} / params_.frameRate;
    }
    nextVideoTime_ = audioClock_ = audioClockRest_ = slotOrigin_ = 0;
    // The first file is aligned like every later part: sound before the
    // first picture is dropped, sound that starts later gets leading silence.
    // The frame slots count from the first picture.
    if (params_.frameRate) {
        firstVideoPending_ = true;
        audioWaitsForVideo_ = params_.audioSampleRate != 0;
        videoStart_ = std::numeric_limits<int64_t>::max();
    }
    return OpenPart(path_);
}

bool CAviWriter::OpenPart(const std::string& path) {
    if (OpenFile(path)) return true;
    // What the failed open made goes again: no stub of a file stays behind.
    const bool created = file_ != nullptr;
    CloseFile();
    if (created) ::unlink(path.c_str());
    return false;
}

bool CAviWriter::OpenFile(const std::string& path) {
    fileUsable_ = false;
    if (params_.audioSampleRate) {
        mp2Encoder_ = CreateEngine<I_AUDIOENCODER>(kMp2EncoderId);
        if (!mp2Encoder_) return false;
        // A refusing encoder (frame size 0) could never drain the buffer.
        const int32_t samples = mp2Encoder_->Open(params_.audioBitsRate, params_.audioSampleRate, 2);
        if (samples <= 0 || samples * 4 > kPcmBufferBytes) return false;
        mp2FrameBytes_ = 4 * samples;
    }
    if (params_.frameRate) {
        compressor_ = ICOpen(ICTYPE_VIDEO, params_.fccHandler, ICMODE_QUERY);
        if (!compressor_) return false;
        keyFrameRate_ = static_cast<int32_t>(ICGetDefaultKeyFrameRate(compressor_));
        quality_ = static_cast<int32_t>(ICGetDefaultQuality(compressor_));
        const LRESULT size = ICGetStateSize(compressor_);
        stateSize_ = size > 0 && size < (1 << 20) ? static_cast<int32_t>(size) : 0;
        state_.assign(static_cast<size_t>(stateSize_), 0);
        if (stateSize_) ICGetState(compressor_, state_.data(), static_cast<DWORD>(stateSize_));
        dataRate_ = params_.videoBitsRate;
    }
    AVIFileInit();
    if (AVIFileOpenA(&file_, path.c_str(), AVIFILE_OF_WRITE | AVIFILE_OF_CREATE, nullptr) != AVIERR_OK) return false;

    if (params_.frameRate) {
        BITMAPINFO frame = Yv12Header(params_.destWidth, params_.destHeight, params_.aspectX, params_.aspectY);
        videoInfo_ = AVISTREAMINFOA{};
        videoInfo_.fccType = kVids;
        videoInfo_.fccHandler = params_.fccHandler;
        videoInfo_.dwScale = 1000;
        videoInfo_.dwRate = static_cast<DWORD>(params_.frameRate);
        videoInfo_.dwSuggestedBufferSize = frame.bmiHeader.biSizeImage;
        videoInfo_.dwQuality = 0xFFFFFFFFu;
        compressOptions_ = AVICOMPRESSOPTIONS{};
        compressOptions_.fccType = kVids;
        compressOptions_.fccHandler = params_.fccHandler;
        compressOptions_.dwKeyFrameEvery = static_cast<DWORD>(keyFrameRate_);
        compressOptions_.dwQuality = static_cast<DWORD>(quality_);
        compressOptions_.dwBytesPerSecond = static_cast<DWORD>(params_.videoBitsRate) * 1024;
        compressOptions_.dwFlags = AVICOMPRESSF_DATARATE | AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
        compressOptions_.lpFormat = &frame.bmiHeader;
        compressOptions_.cbFormat = sizeof(BITMAPINFOHEADER);
        compressOptions_.lpParms = state_.empty() ? nullptr : state_.data();
        compressOptions_.cbParms = static_cast<DWORD>(stateSize_);
        if (AVIFileCreateStreamA(file_, &videoStream_, &videoInfo_) != AVIERR_OK) return false;
        if (AVIMakeCompressedStream(&compressedStream_, videoStream_, &compressOptions_, nullptr) != AVIERR_OK)
            return false;
        BITMAPINFOHEADER rgb = frame.bmiHeader;
        rgb.biBitCount = 24;
        rgb.biCompression = BI_RGB;
        rgb.biSizeImage = static_cast<DWORD>(params_.destWidth * params_.destHeight * 3);
        const AVIRESULT formatSet = AVIStreamSetFormat(compressedStream_, 0, &rgb, sizeof rgb);
        compressOptions_.lpFormat = nullptr;  // the stream keeps its own copy
        if (formatSet != AVIERR_OK) return false;
        compVars_ = COMPVARS{};
        compVars_.cbSize = sizeof(COMPVARS);
        compVars_.dwFlags = ICMF_COMPVARS_VALID;
        compVars_.hic = compressor_;
        compVars_.fccType = ICTYPE_VIDEO;
        compVars_.fccHandler = params_.fccHandler;
        compVars_.lKey = keyFrameRate_;
        compVars_.lDataRate = dataRate_;
        compVars_.lQ = quality_;
        compVars_.lpState = state_.empty() ? nullptr : state_.data();
        compVars_.cbState = stateSize_;
        // The codec learns the frame rate here: MPEG-4 writes it into its
        // own headers, and a data rate becomes bits per frame with it.
        ICCOMPRESSFRAMES rate{};
        rate.lpbiInput = &frame.bmiHeader;
        rate.lQuality = quality_;
        rate.lDataRate = params_.videoBitsRate * 1024;
        rate.lKeyRate = keyFrameRate_;
        const int32_t common = std::gcd(params_.frameRate, 1000);
        rate.dwRate = static_cast<DWORD>(params_.frameRate / common);
        rate.dwScale = static_cast<DWORD>(1000 / common);
        ICSendMessage(compressor_, ICM_COMPRESS_FRAMES_INFO, reinterpret_cast<uintptr_t>(&rate), sizeof rate);
        if (!ICSeqCompressFrameStart(&compVars_, &frame)) return false;
        sequenceStarted_ = true;
    }
    if (params_.audioSampleRate) {
        audioInfo_ = AVISTREAMINFOA{};
        audioInfo_.fccType = kAuds;
        audioInfo_.dwScale = 1;
        audioInfo_.dwRate = static_cast<DWORD>(params_.audioBitsRate / 8);
        audioInfo_.dwQuality = 0xFFFFFFFFu;
        audioInfo_.dwSampleSize = 1;
        std::strcpy(audioInfo_.szName, "Audio Stream");
        if (AVIFileCreateStreamA(file_, &audioStream_, &audioInfo_) != AVIERR_OK) return false;
        const std::vector<uint8_t> wave = Mp2WaveFormat(params_.audioSampleRate, params_.audioBitsRate);
        if (AVIStreamSetFormat(audioStream_, 0, wave.data(), static_cast<LONG>(wave.size())) != AVIERR_OK)
            return false;
    }
    fileUsable_ = true;
    return true;
}

void CAviWriter::CloseFile() {
    fileUsable_ = false;
    if (sequenceStarted_) ICSeqCompressFrameEnd(&compVars_);
    sequenceStarted_ = false;
    if (compressor_) ICClose(compressor_);
    compressor_ = 0;
    compVars_ = COMPVARS{};
    state_.clear();
    stateSize_ = 0;
    QxRelease(mp2Encoder_);
    mp2Encoder_ = nullptr;  // a failed open closes the file, and Close may follow
    for (PAVISTREAM* s : {&videoStream_, &compressedStream_, &audioStream_}) {
        if (*s) AVIStreamRelease(*s);
        *s = nullptr;
    }
    if (file_) AVIFileRelease(file_);  // the last reference writes the index and the counts
    file_ = nullptr;
    AVIFileExit();
}

void CAviWriter::Close() {
    std::scoped_lock guard(videoLock_, lock_);
    if (!open_) return;
    // The sound held goes in up to the last picture's end (the frame that
    // reaches past it too); what the sound thread delivered after the last
    // picture, as a capture stops its threads one after the other, is left
    // out. Without pictures all of it goes in.
    if (fileUsable_ && !writeFailed_.load()) {
        (void)EncodeDue(params_.frameRate == 0);
        if (params_.frameRate && mp2FrameBytes_ > 0 && !firstVideoPending_ && !audioWaitsForVideo_ &&
            audioClock_ < nextVideoTime_) {
            // Sound that stopped before the pictures is carried on with
            // silence to their end, to the nearest MP2 frame, so that both
            // streams last as long.
            const int64_t gap = std::min(Minus(nextVideoTime_, audioClock_), kMaxFill);
            int64_t silence = MulDivFloor(gap, params_.audioSampleRate, 10000000) * 4;
            const int64_t rest = (pcmHeld_ + silence) % mp2FrameBytes_;
            silence += rest * 2 >= mp2FrameBytes_ ? mp2FrameBytes_ - rest : -rest;
            if (silence > 0 && AppendPcm(nullptr, silence)) (void)EncodeDue(true);
        }
        if (params_.frameRate && mp2FrameBytes_ > 0 && pcmHeld_ >= mp2FrameBytes_ && HeldEnd(0) < nextVideoTime_ &&
            WriteMp2Frame(pcmBuffer_, false))
            pcmHeld_ = 0;
    }
    FinishClosingPart();
    CloseFile();
    ClearFields();
}

void CAviWriter::WriteFailed() { WriteFailedOnce(writeFailed_, "AVI", path_); }

bool CAviWriter::WriteFrame(const uint8_t* frame) {
    BOOL key = 0;
    LONG size = 0;
    void* data = ICSeqCompressFrame(&compVars_, 0, frame, &key, &size);
    if (!data || size < 0) return false;
    std::lock_guard<std::mutex> g(lock_);
    return WriteCompressed(data, size, key != 0);
}

bool CAviWriter::WriteCompressed(const void* data, LONG size, bool key) {
    if (!fileUsable_ || writeFailed_.load()) return false;
    LONG written = 0;
    if (AVIStreamWrite(videoStream_, videoSamples_, 1, data, size, key ? AVIIF_KEYFRAME : 0, nullptr, &written) !=
        AVIERR_OK) {
        WriteFailed();
        return false;
    }
    ++videoSamples_;
    bytesWritten_.fetch_add(written);
    return true;
}

bool CAviWriter::WriteDropMarkers(int64_t count) {
    // An empty chunk is a slot whose picture was lost: players hold the one
    // before, and the stream keeps its length on the capture clock.
    for (int64_t i = 0; i < count; ++i) {
        if (!fileUsable_ || writeFailed_.load()) return false;
        if (AVIStreamWrite(videoStream_, videoSamples_, 1, nullptr, 0, 0, nullptr, nullptr) != AVIERR_OK) {
            WriteFailed();
            return false;
        }
        ++videoSamples_;
    }
    return true;
}

int64_t CAviWriter::SlotOf(int64_t time) const {
    // The nearest slot: frameRate is frames per 1,000 s, times are in 100 ns.
    const int64_t since = Minus(time, slotOrigin_);
    return MulDivFloor(since, params_.frameRate, 10000000000) +
           (MulDivFloor(since, params_.frameRate, 5000000000) & 1);
}

int64_t CAviWriter::SlotTime(int64_t slot) const {
    return Minus(slotOrigin_, -MulDivFloor(slot, 10000000000, params_.frameRate));
}

bool CAviWriter::WriteVideo(const uint8_t* frame, int64_t time) {
    std::lock_guard<std::mutex> video(videoLock_);
    int64_t markersAfter = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!open_) return false;
        // Without a video stream there is nothing to do with a picture.
        if (params_.frameRate == 0) return true;
        if (!frame || !fileUsable_ || writeFailed_.load()) return false;
        const bool first = firstVideoPending_;
        if (first) {
            firstVideoPending_ = false;
            videoStart_ = slotOrigin_ = nextVideoTime_ = time;
        }
        // The held sound goes in once the picture clock has its start.
        if (first && !ReplayHeldSound()) return false;
        // Each picture takes the frame slot of its capture time.
        const int64_t slot = SlotOf(time);
        if (slot < videoSamples_) return true;  // that slot has its picture: dropped
        int64_t missing = slot - videoSamples_;
        const int64_t most = MulDivFloor(kMaxFill, params_.frameRate, 10000000000);
        if (missing > most) {
            // A jump this far is no gap to fill: the clock goes on from here.
            slotOrigin_ = Minus(slotOrigin_, -MulDivFloor(missing - most, 10000000000, params_.frameRate));
            missing = most;
        }
        const int64_t filled = videoSamples_ + missing + 1;  // slots once this picture is in
        // A part never opens with an empty slot: its first picture stands in
        // the slots lost before it.
        if (videoSamples_ == 0) {
            markersAfter = missing;
        } else if (!WriteDropMarkers(missing)) {
            return false;
        }
        nextVideoTime_ = SlotTime(filled);
        // A part left at a switch whose sound never came is finished after a while.
        if (closing_.file && nextVideoTime_ > Plus(closing_.cut, kClosingWait)) FinishClosingPart();
        // The sound up to this picture's end goes into the part.
        if (!EncodeDue(false)) return false;
    }
    // The codec runs outside the clock lock, so sound never waits for it.
    if (!WriteFrame(frame)) return false;
    if (markersAfter > 0) {
        std::lock_guard<std::mutex> g(lock_);
        return WriteDropMarkers(markersAfter);
    }
    return true;
}

bool CAviWriter::WriteMp2Frame(const uint8_t* pcm, bool toClosing) {
    I_AUDIOENCODER* encoder = toClosing ? closing_.mp2 : mp2Encoder_;
    PAVISTREAM stream = toClosing ? closing_.audio : audioStream_;
    int32_t& samples = toClosing ? closing_.audioSamples : audioSamples_;
    if (!encoder || !stream) return false;
    uint8_t out[kMp2OutBytes];
    const int32_t n = encoder->Encode(pcm, out);
    if (n <= 0 || n > kMp2OutBytes) return false;
    LONG written = 0;
    if (AVIStreamWrite(stream, samples, 1, out, n, AVIIF_KEYFRAME, nullptr, &written) != AVIERR_OK) {
        WriteFailed();
        return false;
    }
    ++samples;
    if (!toClosing) bytesWritten_.fetch_add(written);
    return true;
}

int64_t CAviWriter::HeldEnd(int64_t bytes) const {
    return audioClock_ - (static_cast<int64_t>(pcmHeld_) - bytes) / 4 * 10000000 / params_.audioSampleRate;
}

bool CAviWriter::EncodeDue(bool everything) {
    if (mp2FrameBytes_ <= 0) return true;
    int32_t at = 0;
    bool ok = true;
    // The part left at the last switch takes the frames that end by its cut;
    // once the sound has passed the cut it is finished.
    if (closing_.file) {
        while (ok && pcmHeld_ - at >= mp2FrameBytes_ && HeldEnd(at + mp2FrameBytes_) <= closing_.cut) {
            ok = WriteMp2Frame(pcmBuffer_ + at, true);
            at += mp2FrameBytes_;
        }
        if (everything || !ok || HeldEnd(pcmHeld_) >= closing_.cut) FinishClosingPart();
    }
    if (!closing_.file) {
        // Sound waits for the pictures, but never without pictures.
        const bool gated = !everything && params_.frameRate != 0;
        while (ok && pcmHeld_ - at >= mp2FrameBytes_ && (!gated || HeldEnd(at + mp2FrameBytes_) <= nextVideoTime_)) {
            ok = fileUsable_ && WriteMp2Frame(pcmBuffer_ + at, false);
            at += mp2FrameBytes_;
        }
    }
    if (at > 0) {
        pcmHeld_ -= at;
        std::memmove(pcmBuffer_, pcmBuffer_ + at, static_cast<size_t>(pcmHeld_));
    }
    return ok;
}

bool CAviWriter::AppendPcm(const uint8_t* data, int64_t bytes) {
    const int64_t rate = params_.audioSampleRate;
    while (bytes > 0) {
        // A full buffer (pictures stalled, or an hour of silence) gives up
        // its whole frames whatever the pictures say.
        if (kPcmBufferBytes - pcmHeld_ < 4 && !EncodeDue(true)) return false;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>((kPcmBufferBytes - pcmHeld_) & ~3, bytes));
        if (data) {
            std::memcpy(pcmBuffer_ + pcmHeld_, data, static_cast<size_t>(n));
            data += n;
        } else {
            std::memset(pcmBuffer_ + pcmHeld_, 0, static_cast<size_t>(n));
        }
        pcmHeld_ += n;
        bytes -= n;
        // Kept exact (the remainder carried), so that a long recording's
        // sound clock does not drift from the capture clock.
        audioClockRest_ += static_cast<int64_t>(n) * 2500000;
        audioClock_ += audioClockRest_ / rate;
        audioClockRest_ %= rate;
    }
    return true;
}

bool CAviWriter::WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) {
    std::lock_guard<std::mutex> g(lock_);
    if (!open_) return false;
    if (params_.audioSampleRate == 0) return true;
    if (!fileUsable_ || writeFailed_.load() || !pcm || bytes < 0) return false;
    if (audioWaitsForVideo_ && firstVideoPending_) {
        // At most ten seconds wait; the oldest go first.
        const int64_t limit = int64_t{params_.audioSampleRate} * 4 * 10;
        heldSound_.push_back(HeldSound{time, std::vector<uint8_t>(pcm, pcm + bytes)});
        heldBytes_ += bytes;
        while (heldBytes_ > limit && !heldSound_.empty()) {
            heldBytes_ -= static_cast<int64_t>(heldSound_.front().pcm.size());
            heldSound_.erase(heldSound_.begin());
        }
        return true;
    }
    return WriteAudioLocked(pcm, bytes, time);
}

bool CAviWriter::ReplayHeldSound() {
    std::vector<HeldSound> held;
    held.swap(heldSound_);
    heldBytes_ = 0;
    for (const HeldSound& h : held)
        if (!WriteAudioLocked(h.pcm.data(), static_cast<int32_t>(h.pcm.size()), h.time)) return false;
    return true;
}

bool CAviWriter::WriteAudioLocked(const uint8_t* pcm, int32_t bytes, int64_t time) {
    // Whole stereo 16-bit samples only.
    bytes &= ~3;
    const int64_t rate = params_.audioSampleRate;
    if (audioWaitsForVideo_) {
        // The recording's first sound is aligned to its first picture: what
        // was captured before it is dropped, a later start is preceded by
        // silence (at most an hour: a wild capture time must not fill the disk).
        const int64_t blockEnd = Plus(time, static_cast<int64_t>(bytes) * 2500000 / rate);
        if (blockEnd <= videoStart_) return true;
        int64_t silence = 0;
        if (time < videoStart_) {
            const int64_t skip = std::min<int64_t>(Minus(videoStart_, time) * rate / 10000000 * 4, bytes);
            pcm += skip;
            bytes -= static_cast<int32_t>(skip);
        } else {
            silence = std::min<int64_t>(Minus(time, videoStart_), int64_t{36000000000}) * rate / 10000000 * 4;
        }
        pcmHeld_ = 0;
        audioWaitsForVideo_ = false;
        // The sound's clock starts at the picture: the silence or the dropped
        // sound aligns it, so this is no jump of the capture clock.
        audioClock_ = videoStart_;
        audioClockRest_ = 0;
        if (silence && !AppendPcm(nullptr, silence)) return false;
    } else if (audioClock_ == 0) {
        audioClock_ = time;  // sound alone: its clock starts with its first block
        audioClockRest_ = 0;
    } else {
        // Where the capture clock puts the block, against where the sound
        // held ends: a gap (sound lost) is filled with silence, an overlap
        // (sound delivered twice) is cut, so sound stays on the pictures'
        // clock. A jump beyond the longest fill starts the sound clock again.
        const int64_t diff = Minus(time, audioClock_);
        if (diff > kSoundSlack) {
            const int64_t silence = MulDivFloor(std::min(diff, kMaxFill), rate, 10000000) * 4;
            if (!AppendPcm(nullptr, silence)) return false;
            audioClock_ = time;
            audioClockRest_ = 0;
        } else if (diff < -kSoundSlack) {
            const int64_t cut = std::min<int64_t>(MulDivFloor(-diff, rate, 10000000) * 4, bytes);
            pcm += cut;
            bytes -= static_cast<int32_t>(cut);
        }
    }
    if (!AppendPcm(pcm, bytes)) return false;
    return EncodeDue(false);
}

void CAviWriter::FinishClosingPart() {
    if (!closing_.file) return;
    QxRelease(closing_.mp2);
    if (closing_.audio) AVIStreamRelease(closing_.audio);
    AVIFileRelease(closing_.file);  // the last reference writes the index and the counts
    closing_ = ClosingPart{};
}

int64_t CAviWriter::GetBytesWritten() {
    return ReportedBytes(bytesWritten_.load());
}

bool CAviWriter::SwitchFile(const char* path) {
    std::scoped_lock guard(videoLock_, lock_);
    if (!open_ || !path || !*path) return false;
    // Only one part waits for its sound: an earlier one is finished now.
    FinishClosingPart();
    const bool pictures = params_.frameRate != 0 && !firstVideoPending_;
    if (pictures && params_.audioSampleRate && fileUsable_ && !audioWaitsForVideo_ && mp2FrameBytes_ > 0) {
        // The part ends with its last picture: the sound captured up to then
        // is its own, the rest stays held for the next part. Sound that is
        // still to come for it (the sound thread runs behind) keeps the part
        // open for that sound alone.
        if (!EncodeDue(false)) return false;
        if (HeldEnd(pcmHeld_) < nextVideoTime_) {
            closing_.file = file_;
            closing_.audio = audioStream_;
            closing_.mp2 = mp2Encoder_;
            closing_.audioSamples = audioSamples_;
            closing_.cut = nextVideoTime_;
            file_ = nullptr;
            audioStream_ = nullptr;
            mp2Encoder_ = nullptr;
        }
    }
    CloseFile();
    bytesWritten_.store(0);
    videoSamples_ = audioSamples_ = 0;
    writeFailed_.store(false);
    // A part whose sound has not begun yet begins it with the next part.
    if (pictures && audioWaitsForVideo_) videoStart_ = nextVideoTime_;
    // The next part's frame slots go on from the last part's pictures, where
    // its sound begins.
    if (pictures) slotOrigin_ = nextVideoTime_;
    path_ = path;
    params_.path = path_.c_str();
    return OpenPart(path_);
}

int32_t CAviWriter::VideoSamples() {
    std::lock_guard<std::mutex> g(lock_);
    return videoSamples_;
}
int32_t CAviWriter::AudioSamples() {
    std::lock_guard<std::mutex> g(lock_);
    return audioSamples_;
}
int64_t CAviWriter::NextVideoTime() {
    std::lock_guard<std::mutex> g(lock_);
    return nextVideoTime_;
}
int64_t CAviWriter::AudioClock() {
    std::lock_guard<std::mutex> g(lock_);
    return audioClock_;
}
int32_t CAviWriter::PcmHeld() {
    std::lock_guard<std::mutex> g(lock_);
    return pcmHeld_;
}
bool CAviWriter::PartClosing() {
    std::lock_guard<std::mutex> g(lock_);
    return closing_.file != nullptr;
}

I_QXUNKNOWN* CreateAviWriter() { return QxPerQueryFactory<CAviWriter>(); }

}  // namespace kx::engine
