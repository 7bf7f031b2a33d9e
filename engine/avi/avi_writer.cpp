#include "engine/avi/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

#include "engine/engine_components.h"
#include "engine/write_failure.h"

namespace kx::engine {
namespace {

constexpr DWORD kVids = KxMakeFourcc('v', 'i', 'd', 's');
constexpr DWORD kAuds = KxMakeFourcc('a', 'u', 'd', 's');
// Sound closer than this to where its capture time puts it is taken as it
// comes: capture jitter must not cut or pad it.
constexpr int64_t kSoundSlackDivisor = 50;  // 20 ms: the rate / 50 samples
// The longest gap either stream fills (and the most the end of a recording
// is evened out by); a wilder capture time starts the stream's clock again.
constexpr int64_t kMaxFill = 600000000;  // 60 s in 100 ns units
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
    videoStart_ = frameDuration_ = 0;
    soundOriginSet_ = false;
    soundOrigin_ = soundPos_ = 0;
    pcmHeld_ = 0;
    std::memset(pcmBuffer_, 0, sizeof pcmBuffer_);
    heldSound_.clear();
    heldBytes_ = 0;
    lastFrame_.clear();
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
    soundOriginSet_ = false;
    soundOrigin_ = soundPos_ = 0;
    // The first file is aligned like every later part: sound before the
    // first picture is dropped, sound that starts later gets leading silence.
    // The frame slots count from the first picture.
    if (params_.frameRate) {
        firstVideoPending_ = true;
        audioWaitsForVideo_ = params_.audioSampleRate != 0;
        videoStart_ = std::numeric_limits<int64_t>::max();
    }
    return OpenFile(path_);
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
    EvenOutStreams();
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
    const int64_t since = Minus(time, videoStart_);
    return MulDivFloor(since, params_.frameRate, 10000000000) +
           (MulDivFloor(since, params_.frameRate, 5000000000) & 1);
}

bool CAviWriter::WriteVideo(const uint8_t* frame, int64_t time) {
    std::lock_guard<std::mutex> video(videoLock_);
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!open_) return false;
        // Without a video stream there is nothing to do with a picture.
        if (params_.frameRate == 0) return true;
        if (!frame || !fileUsable_ || writeFailed_.load()) return false;
        if (firstVideoPending_) {
            // The part's clock starts with its first picture, and its sound
            // is placed from there on.
            firstVideoPending_ = false;
            videoStart_ = time;
            if (params_.audioSampleRate) {
                soundOriginSet_ = true;
                soundOrigin_ = time;
                soundPos_ = 0;
                pcmHeld_ = 0;
                audioWaitsForVideo_ = false;
                // The held sound goes in once the picture clock has its start.
                if (!ReplayHeldSound()) return false;
            }
        }
        const int64_t slot = SlotOf(time);
        if (slot < videoSamples_) return true;  // that slot has its picture: dropped
        int64_t missing = slot - videoSamples_;
        const int64_t most = MulDivFloor(kMaxFill, params_.frameRate, 10000000000);
        if (missing > most) {
            // A jump this far is no gap to fill: the clock goes on from here.
            videoStart_ = Minus(videoStart_, -MulDivFloor(missing - most, 10000000000, params_.frameRate));
            missing = most;
        }
        if (!WriteDropMarkers(missing)) return false;
    }
    // The codec runs outside the clock lock, so sound never waits for it.
    if (!WriteFrame(frame)) return false;
    // What the last slot shows if the capture loses the pictures after it.
    lastFrame_.assign(frame, frame + static_cast<size_t>(params_.destWidth) * params_.destHeight / 2 * 3);
    return true;
}

bool CAviWriter::WriteMp2Frame() {
    uint8_t out[kMp2OutBytes];
    const int32_t n = mp2Encoder_->Encode(pcmBuffer_, out);
    if (n <= 0 || n > kMp2OutBytes) return false;
    LONG written = 0;
    if (AVIStreamWrite(audioStream_, audioSamples_, 1, out, n, AVIIF_KEYFRAME, nullptr, &written) != AVIERR_OK) {
        WriteFailed();
        return false;
    }
    ++audioSamples_;
    bytesWritten_.fetch_add(written);
    return true;
}

bool CAviWriter::FeedPcm(const uint8_t* data, int64_t bytes) {
    while (bytes > 0) {
        const int32_t room = mp2FrameBytes_ - pcmHeld_;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(room, bytes));
        if (data) {
            std::memcpy(pcmBuffer_ + pcmHeld_, data, static_cast<size_t>(n));
            data += n;
        } else {
            std::memset(pcmBuffer_ + pcmHeld_, 0, static_cast<size_t>(n));
        }
        pcmHeld_ += n;
        bytes -= n;
        if (pcmHeld_ == mp2FrameBytes_) {
            pcmHeld_ = 0;
            if (!WriteMp2Frame()) return false;
        }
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
    const int64_t rate = params_.audioSampleRate;
    int64_t samples = (bytes & ~3) / 4;
    if (!soundOriginSet_) {
        // Sound alone: its clock starts with its first block.
        soundOriginSet_ = true;
        soundOrigin_ = time;
        soundPos_ = 0;
    }
    // Where the capture clock puts the block, against what the part holds:
    // a gap (sound lost, or sound starting after the first picture) is
    // filled with silence, an overlap (sound from before the part's first
    // picture, or repeated) is cut, so sound stays on the pictures' clock.
    const int64_t at = MulDivFloor(Minus(time, soundOrigin_), rate, 10000000);
    const int64_t slack = rate / kSoundSlackDivisor;
    int64_t diff = at == std::numeric_limits<int64_t>::max() || at == std::numeric_limits<int64_t>::min()
                       ? at
                       : at - soundPos_;
    if (diff > slack) {
        const int64_t most = MulDivFloor(kMaxFill, rate, 10000000);
        if (diff > most) {
            // A jump this far is no gap to fill: the clock goes on from here.
            soundOrigin_ = Minus(time, MulDivFloor(soundPos_ + most, 10000000, rate));
            diff = most;
        }
        if (!FeedPcm(nullptr, diff * 4)) return false;
        soundPos_ += diff;
    } else if (diff < -slack) {
        const int64_t cut = diff == std::numeric_limits<int64_t>::min() ? samples : std::min(-diff, samples);
        pcm += cut * 4;
        samples -= cut;
    }
    if (samples <= 0) return true;
    soundPos_ += samples;
    return FeedPcm(pcm, samples * 4);
}

void CAviWriter::EvenOutStreams() {
    if (!fileUsable_ || writeFailed_.load() || !params_.frameRate || !params_.audioSampleRate ||
        firstVideoPending_ || mp2FrameBytes_ <= 0 || !videoStream_ || !audioStream_)
        return;
    const int64_t rate = params_.audioSampleRate, frameSamples = mp2FrameBytes_ / 4;
    const int64_t most = MulDivFloor(kMaxFill, rate, 10000000);
    // The pictures' length in MP2 frames, to the nearest: sound that stopped
    // early is carried on with silence to it.
    const int64_t pictures = MulDivFloor(videoSamples_, rate * 1000, params_.frameRate);
    const int64_t soundFrames = (pictures + frameSamples / 2) / frameSamples;
    const int64_t have = int64_t{audioSamples_} * frameSamples + pcmHeld_ / 4;
    const int64_t silence = std::min(soundFrames * frameSamples - have, most);
    if (silence > 0 && !FeedPcm(nullptr, silence * 4)) return;
    // The sound's length in frame slots, to the nearest: pictures lost at the
    // end of the capture are slots without a picture.
    const int64_t sound = int64_t{audioSamples_} * frameSamples;
    const int64_t slots = (MulDivFloor(sound, 2 * params_.frameRate, rate * 1000) + 1) / 2;
    const int64_t markers = std::min(slots - videoSamples_, MulDivFloor(kMaxFill, params_.frameRate, 10000000000));
    if (markers <= 0 || lastFrame_.empty() || !WriteDropMarkers(markers - 1)) return;
    // The last slot shows the last picture again: the stream then ends with
    // a picture, and readers that go by time stamps see its whole length.
    BOOL key = 0;
    LONG size = 0;
    if (void* data = ICSeqCompressFrame(&compVars_, 0, lastFrame_.data(), &key, &size); data && size >= 0)
        WriteCompressed(data, size, key != 0);
}

int64_t CAviWriter::GetBytesWritten() {
    return ReportedBytes(bytesWritten_.load());
}

bool CAviWriter::SwitchFile(const char* path) {
    std::scoped_lock guard(videoLock_, lock_);
    if (!open_ || !path || !*path) return false;
    CloseFile();
    bytesWritten_.store(0);
    videoSamples_ = audioSamples_ = 0;
    writeFailed_.store(false);
    heldSound_.clear();
    heldBytes_ = 0;
    if (params_.frameRate) {
        firstVideoPending_ = true;
        // Sound waits for the new part's first picture, unless there are no pictures.
        audioWaitsForVideo_ = params_.audioSampleRate != 0;
        videoStart_ = std::numeric_limits<int64_t>::max();
        soundOriginSet_ = false;
    }
    path_ = path;
    params_.path = path_.c_str();
    return OpenFile(path_);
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
    if (firstVideoPending_ || !params_.frameRate) return 0;
    return Minus(videoStart_, -MulDivFloor(videoSamples_, 10000000000, params_.frameRate));
}
int64_t CAviWriter::AudioClock() {
    std::lock_guard<std::mutex> g(lock_);
    if (!soundOriginSet_ || !params_.audioSampleRate) return 0;
    return Minus(soundOrigin_, -MulDivFloor(soundPos_, 10000000, params_.audioSampleRate));
}
int32_t CAviWriter::PcmHeld() {
    std::lock_guard<std::mutex> g(lock_);
    return pcmHeld_;
}

I_QXUNKNOWN* CreateAviWriter() { return QxPerQueryFactory<CAviWriter>(); }

}  // namespace kx::engine
