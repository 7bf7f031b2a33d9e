// The RealMedia build engine stand-in (rmbe3260.so): libavformat's rm muxer
// with the encoders this machine's libavcodec writes into it, rv20 for the
// picture and ac3 or real_144 for the sound. The host's loader opens every
// library in the program's folder, so nothing here runs before a call.
#include <algorithm>
#include <climits>
#include <memory>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "neighbours/rm/rmbuild.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives the two entry points C linkage and default visibility, so they appear in the shared
// library's symbol table under their plain names.
#define RM_EXPORT extern "C" __attribute__((visibility("default")))

namespace rm {
namespace {

// Big-endian reads, the byte order of the rm header and packet fields that RepairCutFile parses.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// Writes v big-endian into four bytes; this is the inverse of Be32.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Writes all n bytes at offset at without moving the file position. A short pwrite continues where
// it stopped, EINTR retries, and an error or a zero-byte write gives false.
bool PutAt(int fd, off_t at, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t w = ::pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// A file cut short by a failed write (a full disk) keeps the header the
// muxer wrote at its start, which knows nothing of the data (a duration of an
// hour, no packets). The header's counts are made true here in place, which
// takes no new room, and a packet cut in half at the end is cut away.
bool RepairCutFile(const std::string& path) {
    // Opened read-write because header fields are patched in place and the file may be truncated.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    // fileSize bounds every read below, so a chunk or packet claiming to run past the end stops
    // the scan instead of being read short.
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // Refuses any range beyond the end of the file and loops over partial preads the way PutAt
    // loops over writes.
    auto read = [&](uint64_t at, uint8_t* p, size_t n) {
        if (at + n > fileSize) return false;
        while (n) {
            const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
            at += static_cast<uint64_t>(r);
        }
        return true;
    };
    // Header chunks up to DATA.
    uint64_t prop = 0, data = 0;
    std::vector<std::pair<uint64_t, uint16_t>> mdpr;  // where, stream number
    bool ok = true;
    // Each chunk starts with a four-letter id and, at offset 4, a big-endian size covering the
    // whole chunk, so at += size reaches the next one. The scan ends at DATA, at a size under 10
    // that would barely advance, or at the end of the file.
    for (uint64_t at = 0;;) {
        uint8_t h[12];
        if (!read(at, h, sizeof h)) break;
        const uint32_t size = Be32(h + 4);
        if (std::memcmp(h, "DATA", 4) == 0) {
            data = at;
            break;
        }
        if (size < 10) break;
        // The size minimums keep every field patched later inside its chunk: PROP up to offset 42,
        // MDPR up to offset 40.
        if (std::memcmp(h, "PROP", 4) == 0 && size >= 50) prop = at;
        // An MDPR's stream number is the 16-bit field at offset 10.
        if (std::memcmp(h, "MDPR", 4) == 0 && size >= 40) mdpr.emplace_back(at, Be16(h + 10));
        at += size;
    }
    // Offset 0 means not found. DATA's own 18-byte header must be whole before any packet after it
    // is read.
    if (prop == 0 || data == 0 || data + 18 > fileSize) {
        ::close(fd);
        return false;
    }
    // The whole packets of the data, per stream: count, first and last time.
    struct Seen {
        // Stream numbers fall into 64 slots by their remainder; the times are in ms.
        uint32_t packets = 0, first = 0, last = 0, largest = 0;
        uint64_t bytes = 0;
    } seen[64];
    // Packets follow DATA's 18-byte header. Each one holds its length at offset 2, its stream
    // number at offset 4 and its time at offset 6.
    uint64_t at = data + 18;
    uint32_t packets = 0;
    for (uint8_t h[12]; read(at, h, sizeof h);) {
        const uint16_t length = Be16(h + 2);
        // A length below the 12-byte packet header, or one running past the end, marks the cut
        // packet. end stays at its start, so the later truncation removes it.
        if (length < 12 || at + length > fileSize) break;
        Seen& s = seen[Be16(h + 4) % 64];
        const uint32_t t = Be32(h + 6);
        if (s.packets == 0) s.first = t;
        // last keeps the largest time seen, and first is the time of the first packet seen.
        s.last = std::max(s.last, t);
        s.largest = std::max<uint32_t>(s.largest, length);
        s.bytes += length;
        ++s.packets;
        ++packets;
        at += length;
    }
    const uint64_t end = at;
    // A stream lasts to its last packet's time plus one packet's share.
    auto duration = [](const Seen& s) -> uint32_t {
        if (s.packets == 0) return 0;
        // Packets at 0, 40 and 80 ms give step (80-0)/2 = 40 and a duration of 120. A single
        // packet lasts only to its own time.
        const uint32_t step = s.packets > 1 ? (s.last - s.first) / (s.packets - 1) : 0;
        return s.last + step;
    };
    uint32_t total = 0, largest = 0;
    uint64_t bytes = 0;
    // Only streams that have an MDPR chunk add to total, largest and bytes. Each MDPR gets its own
    // max and average packet size at offset 20 and its duration at offset 36.
    for (const auto& [where, number] : mdpr) {
        const Seen& s = seen[number % 64];
        total = std::max(total, duration(s));
        largest = std::max(largest, s.largest);
        bytes += s.bytes;
        uint8_t field[8];
        PutBe32(field, s.largest);
        PutBe32(field + 4, s.packets ? static_cast<uint32_t>(s.bytes / s.packets) : 0);
        // ok && short-circuits, so after the first failed write the rest are skipped, but the
        // descriptor is still closed below.
        ok = ok && PutAt(fd, static_cast<off_t>(where + 20), field, 8);
        PutBe32(field, duration(s));
        ok = ok && PutAt(fd, static_cast<off_t>(where + 36), field, 4);
    }
    // The four PROP fields are adjacent, so they are written in one 16-byte run starting at offset
    // 18.
    uint8_t p[16];
    PutBe32(p, largest);                                                   // max packet size
    PutBe32(p + 4, packets ? static_cast<uint32_t>(bytes / packets) : 0);  // avg packet size
    PutBe32(p + 8, packets);                                               // packets
    PutBe32(p + 12, total);                                                // duration (ms)
    ok = ok && PutAt(fd, static_cast<off_t>(prop + 18), p, 16);
    PutBe32(p, 0);  // no index
    ok = ok && PutAt(fd, static_cast<off_t>(prop + 38), p, 4);
    // DATA's size runs from its own start to the end of the last whole packet, 18-byte header
    // included; its packet count sits at offset 10.
    PutBe32(p, static_cast<uint32_t>(end - data));  // DATA size
    PutBe32(p + 4, packets);
    ok = ok && PutAt(fd, static_cast<off_t>(data + 4), p, 4) && PutAt(fd, static_cast<off_t>(data + 10), p + 4, 4);
    // The file is truncated only when a partial packet is left over and every header write
    // succeeded.
    if (ok && end < fileSize) ok = ::ftruncate(fd, static_cast<off_t>(end)) == 0;
    // The result of close counts as well, and the descriptor is closed even when ok is already
    // false.
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Prints one prefixed line to stderr; every refusal and failure of the engine is reported this
// way.
void Say(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::fputs("rmbe3260: ", stderr);
    std::vfprintf(stderr, fmt, args);
    std::fputc('\n', stderr);
    va_end(args);
}

// Total kbit/s of each audience.
constexpr int kAudienceKbps[kAudiences] = {20, 34, 45, 80, 150, 220, 225, 350, 450};
// The AC-3 bit rates in ascending order; Ac3Kbps relies on that order to keep the largest one not
// above its target.
constexpr int kAc3Kbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int64_t kGapMs = 50;            // a longer hole in the sound is filled with silence
constexpr int64_t kWaitingSoundMs = 10000;  // sound held while no picture has fixed the origin

// Reference counting shared by every object handed out. The count starts at 1, so a new object
// belongs to whoever receives it, and the last Release deletes it. By default QueryInterface
// answers nothing.
template <class I>
class Ref : public I {
public:
    RESULT QueryInterface(const GUID&, void** out) override {
        if (out) *out = nullptr;
        return NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    virtual ~Ref() = default;

private:
    // Atomic, so AddRef and Release from different threads do not lose counts.
    std::atomic<uint32_t> refs_{1};
};

class Engine;

// Keeps only the caller's pointer and sizes. The bytes are read during the Encode call, and
// EncodeVideo and EncodeAudio copy whatever they keep.
class Sample final : public Ref<IMediaSample> {
public:
    RESULT SetBuffer(const void* d, uint32_t n, uint32_t ms, uint32_t f) override {
        data = static_cast<const uint8_t*>(d);
        bytes = n;
        timeMs = ms;
        flags = f;
        return OK;
    }
    const uint8_t* data = nullptr;
    uint32_t bytes = 0, timeMs = 0, flags = 0;
};

// Values recorded by the setter objects before PrepareToEncode. Modes of -1 mean unset and are
// refused there, as are zero sizes and rates.
struct Settings {
    bool mimeAudio = false, mimeVideo = false;
    std::string title, author, copyright, comment, path;
    int64_t videoMode = -1, audioMode = -1;
    std::set<uint32_t> audiences;
    uint32_t width = 0, height = 0, videoFormat = 0;
    float fps = 0;
    uint32_t channels = 0, sampleRate = 0, sampleBits = 0;
};

// Lets unique_ptr release codec contexts through avcodec_free_context.
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// One build. Settings arrive under mu through the clip, target and pin property objects.
// PrepareToEncode opens the encoders and the file, the pins' Encode calls feed EncodeVideo and
// EncodeAudio, and DoneEncoding writes out what is held and the trailer.
class Engine final : public Ref<IBuildEngine> {
public:
    RESULT QueryInterface(const GUID& iid, void** out) override;
    RESULT GetPinEnumerator(IPinEnumerator** out) override;
    // Only the two known mime types change anything; any other text is accepted and ignored.
    RESULT SetDoOutputMimeType(const char* mime, int32_t on) override {
        if (!mime) return INVALIDARG;
        std::lock_guard lock(mu);
        if (std::strcmp(mime, kMimeAudio) == 0) s.mimeAudio = on != 0;
        else if (std::strcmp(mime, kMimeVideo) == 0) s.mimeVideo = on != 0;
        return OK;
    }
    // Both switches are accepted and ignored.
    RESULT SetRealTimeEncoding(int32_t) override { return OK; }
    RESULT SetDoMultiRateEncoding(int32_t) override { return OK; }
    RESULT GetClipProperties(IClipProperties** out) override;
    RESULT GetTargetSettings(IUnknown** out) override;
    RESULT PrepareToEncode() override;
    RESULT DoneEncoding() override;
    // Destruction without DoneEncoding frees everything but writes no trailer and does no header
    // repair.
    ~Engine() override { Finish(false); }

    RESULT EncodeVideo(const Sample& sample);
    RESULT EncodeAudio(const Sample& sample);

    // mu guards s and all encoding state; every public entry and every setter object takes it.
    std::mutex mu;
    Settings s;

private:
    bool OpenOutput();
    bool Fail(const char* what);
    // Keeps the system's reason of the first failed write of the file.
    void NoteIo(int avError) {
        if (avError >= 0 || ioError_) return;
        const int e = AVUNERROR(avError);
        ioError_ = e > 0 && e < 4096 ? e : EIO;
    }
    // A failed write answers FAIL with errno at its reason, for the caller
    // that tells the user.
    RESULT WriteFault() const {
        errno = ioError_;
        return FAIL;
    }
    void Finish(bool writeTrailer);
    bool EmitPicture(const std::vector<uint8_t>& yv12);
    bool WritePackets(AVCodecContext* ctx, AVStream* st);
    void FeedSound(const int16_t* stereo, int64_t frames);
    bool DrainSound(bool flush, int64_t limit = INT64_MAX);
    void PlaceSound(const uint8_t* pcm, uint32_t bytes, int64_t timeMs);

    // Zero while no write has failed. Once it is set, EncodeVideo and EncodeAudio refuse further
    // data through WriteFault.
    int ioError_ = 0;
    bool prepared_ = false;
    bool videoOn_ = false, audioOn_ = false;
    AVFormatContext* fmt_ = nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> video_, audio_;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    // The height given to the encoder: the input height rounded down to a multiple of 4.
    int codedHeight_ = 0;
    // Time: both streams run from one origin (ms), the first picture's time
    // (the first sound's without pictures).
    bool haveOrigin_ = false;
    int64_t origin_ = 0;
    // Length of one picture slot in ms. Pictures leave at a constant rate, slot n covering origin_
    // + n * gridMs_ onward.
    double gridMs_ = 40;
    // Index of the next slot to fill, which is also the pts of the next picture, since the
    // encoder's time base is one slot.
    int64_t nextSlot_ = 0;
    // The newest picture, not yet emitted; it fills slots until a newer picture takes over.
    // heldMs_ is its time.
    bool haveHeld_ = false;
    int64_t heldMs_ = 0;
    std::vector<uint8_t> held_;
    int64_t soundPos_ = 0;  // input-rate samples placed since the origin
    // Sound blocks, with their times, that arrived before the first picture; they are kept until
    // that picture fixes the origin. waitingBytes_ is their total size.
    std::deque<std::pair<int64_t, std::vector<uint8_t>>> waiting_;
    int64_t waitingBytes_ = 0;
    int64_t soundOut_ = 0;  // encoder-rate samples encoded
};

// Properties of one pin; it keeps the engine alive through its own reference.
class PinProps final : public Ref<IPinProperties> {
public:
    PinProps(Engine* e, bool video) : engine_(e), video_(video) { engine_->AddRef(); }
    ~PinProps() override { engine_->Release(); }
    RESULT GetPinMimeType(char* buffer, uint32_t size) override {
        const char* mime = video_ ? kMimeVideo : kMimeAudio;
        // size must exceed the text's length, to leave room for the terminating zero.
        if (!buffer || size <= std::strlen(mime)) return INVALIDARG;
        std::strcpy(buffer, mime);
        return OK;
    }
    RESULT QueryInterface(const GUID& iid, void** out) override;

private:
    Engine* engine_;
    bool video_;
};

// A settings face of the engine: holds the engine alive and changes its settings under its lock.
template <class I>
class EngineSetter : public Ref<I> {
public:
    explicit EngineSetter(Engine* e) : e_(e) { e_->AddRef(); }
    ~EngineSetter() override { e_->Release(); }

protected:
    // Runs f under the engine's lock, so a change never interleaves with PrepareToEncode or
    // encoding; the result is always OK.
    template <class F>
    RESULT Set(F f) {
        std::lock_guard lock(e_->mu);
        f();
        return OK;
    }
    Engine* e_;
};

class VideoProps final : public EngineSetter<IVideoPinProperties> {
public:
    using EngineSetter::EngineSetter;
    // Values are stored unchecked; PrepareToEncode validates them.
    RESULT SetFrameSize(uint32_t w, uint32_t h) override { return Set([&] { e_->s.width = w, e_->s.height = h; }); }
    RESULT SetVideoFormat(uint32_t f) override { return Set([&] { e_->s.videoFormat = f; }); }
    RESULT SetCroppingEnabled(int32_t) override { return OK; }
    RESULT SetFrameRate(float fps) override { return Set([&] { e_->s.fps = fps; }); }
};

class AudioProps final : public EngineSetter<IAudioPinProperties> {
public:
    using EngineSetter::EngineSetter;
    RESULT SetNumChannels(uint32_t n) override { return Set([&] { e_->s.channels = n; }); }
    RESULT SetSampleRate(uint32_t hz) override { return Set([&] { e_->s.sampleRate = hz; }); }
    RESULT SetSampleSize(uint32_t bits) override { return Set([&] { e_->s.sampleBits = bits; }); }
};

// Asking for the base interface returns this object with one more reference. The video or audio
// property interface is a new setter object with its own count of 1, and the wrong kind for this
// pin gets NOINTERFACE.
RESULT PinProps::QueryInterface(const GUID& iid, void** out) {
    if (!out) return INVALIDARG;
    *out = nullptr;
    if (iid == IID_PinProperties) {
        AddRef();
        *out = static_cast<IPinProperties*>(this);
    } else if (video_ && iid == IID_VideoPinProperties) {
        *out = static_cast<IVideoPinProperties*>(new VideoProps(engine_));
    } else if (!video_ && iid == IID_AudioPinProperties) {
        *out = static_cast<IAudioPinProperties*>(new AudioProps(engine_));
    }
    return *out ? OK : NOINTERFACE;
}

// Encode passes straight into the engine, whose lock orders calls arriving from several threads.
class Pin final : public Ref<IInputPin> {
public:
    Pin(Engine* e, bool video) : e_(e), video_(video) { e_->AddRef(); }
    ~Pin() override { e_->Release(); }
    RESULT GetPinProperties(IPinProperties** out) override {
        if (!out) return INVALIDARG;
        *out = new PinProps(e_, video_);
        return OK;
    }
    RESULT Encode(IMediaSample* sample) override {
        // Only our own samples: their bytes are read here, not kept.
        auto* own = dynamic_cast<Sample*>(sample);
        // The dynamic_cast refuses samples made anywhere but Factory, whose fields the engine
        // could not read.
        if (!own) return INVALIDARG;
        return video_ ? e_->EncodeVideo(*own) : e_->EncodeAudio(*own);
    }

private:
    Engine* e_;
    bool video_;
};

class PinEnum final : public Ref<IPinEnumerator> {
public:
    explicit PinEnum(Engine* e) : e_(e) { e_->AddRef(); }
    ~PinEnum() override { e_->Release(); }
    RESULT First(IInputPin** pin) override {
        next_ = 0;
        return Next(pin);
    }
    RESULT Next(IInputPin** pin) override {
        if (!pin) return INVALIDARG;
        *pin = nullptr;
        // Pin 0 is the audio pin and pin 1 the video pin. After both, Next answers NO_MORE_PINS
        // until First restarts.
        if (next_ >= 2) return NO_MORE_PINS;
        *pin = new Pin(e_, next_++ == 1);
        return OK;
    }

private:
    Engine* e_;
    int next_ = 0;
};

class Clip final : public Ref<IClipProperties> {
public:
    explicit Clip(Engine* e) : e_(e) { e_->AddRef(); }
    ~Clip() override { e_->Release(); }
    RESULT SetTitle(const char* t) override { return Text(&Settings::title, t); }
    RESULT SetAuthor(const char* t) override { return Text(&Settings::author, t); }
    RESULT SetCopyright(const char* t) override { return Text(&Settings::copyright, t); }
    RESULT SetComment(const char* t) override { return Text(&Settings::comment, t); }
    RESULT SetSelectiveRecord(int32_t) override { return OK; }
    RESULT SetMobilePlay(int32_t) override { return OK; }
    RESULT SetPerfectPlay(int32_t) override { return OK; }
    RESULT SetKeywords(int32_t) override { return OK; }
    RESULT SetDoOutputServerFile(int32_t) override { return OK; }
    RESULT SetOutputFilename(const char* path) override {
        if (!path || !*path) return INVALIDARG;
        return Text(&Settings::path, path);
    }

private:
    // A pointer to member lets one locked setter serve the four texts and the path. A null text is
    // refused, not taken as empty.
    RESULT Text(std::string Settings::*field, const char* t) {
        if (!t) return INVALIDARG;
        std::lock_guard lock(e_->mu);
        e_->s.*field = t;  // byte for byte
        return OK;
    }
    Engine* e_;
};

class Target final : public EngineSetter<IBasicTargetSettings> {
public:
    using EngineSetter::EngineSetter;
    // Only the basic target interface is answered, with this object and one more reference.
    RESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return INVALIDARG;
        *out = nullptr;
        if (!(iid == IID_BasicTargetSettings)) return NOINTERFACE;
        AddRef();
        *out = static_cast<IBasicTargetSettings*>(this);
        return OK;
    }
    RESULT SetVideoQuality(uint32_t m) override { return Set([&] { e_->s.videoMode = m; }); }
    RESULT SetAudioContent(uint32_t m) override { return Set([&] { e_->s.audioMode = m; }); }
    RESULT RemoveAllTargetAudiences() override { return Set([&] { e_->s.audiences.clear(); }); }
    // An audience index selects a row of kAudienceKbps. The set drops duplicates, and OpenOutput
    // uses only the largest index.
    RESULT AddTargetAudience(uint32_t a) override {
        if (a >= static_cast<uint32_t>(kAudiences)) return INVALIDARG;
        return Set([&] { e_->s.audiences.insert(a); });
    }
};

// Makes the Sample objects that callers fill and pass to a pin's Encode. Any other class and
// interface pair gets NOINTERFACE.
class Factory final : public Ref<IClassFactory> {
public:
    RESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out) override {
        if (!out) return INVALIDARG;
        *out = nullptr;
        if (!(clsid == CLSID_MediaSample) || !(iid == IID_MediaSample)) return NOINTERFACE;
        *out = static_cast<IMediaSample*>(new Sample);
        return OK;
    }
};

// The engine answers only IID_ClassFactory, and with a new factory rather than itself.
RESULT Engine::QueryInterface(const GUID& iid, void** out) {
    if (!out) return INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_ClassFactory)) return NOINTERFACE;
    *out = static_cast<IClassFactory*>(new Factory);
    return OK;
}

RESULT Engine::GetPinEnumerator(IPinEnumerator** out) {
    if (!out) return INVALIDARG;
    *out = new PinEnum(this);
    return OK;
}

RESULT Engine::GetClipProperties(IClipProperties** out) {
    if (!out) return INVALIDARG;
    *out = new Clip(this);
    return OK;
}

// Handed out as IUnknown; callers reach the settings through the target's QueryInterface.
RESULT Engine::GetTargetSettings(IUnknown** out) {
    if (!out) return INVALIDARG;
    *out = static_cast<IBasicTargetSettings*>(new Target(this));
    return OK;
}

// Logs, tears down whatever OpenOutput had built so far, and returns false so callers can write
// return Fail(...).
bool Engine::Fail(const char* what) {
    Say("%s", what);
    Finish(false);
    return false;
}

// A quarter of the total, at least 32, rounded down to a table rate: a total of 150 wants 37 and
// gets 32; 450 wants 112 and gets 112.
int Ac3Kbps(int totalKbps) {
    int want = std::max(32, totalKbps / 4);
    int best = kAc3Kbps[0];
    for (int k : kAc3Kbps)
        if (k <= want) best = k;
    return best;
}

bool Engine::OpenOutput() {
    ioError_ = 0;
    const Settings& c = s;
    // PrepareToEncode has refused an empty set, so rbegin is the largest audience chosen, and that
    // audience alone sets the total rate.
    const int total = kAudienceKbps[*c.audiences.rbegin()];
    const bool lowAudience = *c.audiences.rbegin() <= 2;
    int audioKbps = 0;
    if (audioOn_) {
        // Audio mode 0, or one of the three slowest audiences (20, 34 or 45 kbit/s), gets real_144
        // at 8 kHz mono and 8 kbit/s. Otherwise ac3 keeps an input rate of 32, 44.1 or 48 kHz,
        // uses 48 kHz for any other, and is stereo only in audio mode 3.
        const bool voice = c.audioMode == 0 || lowAudience;
        const AVCodec* codec = avcodec_find_encoder_by_name(voice ? "real_144" : "ac3");
        if (!codec) return Fail("no sound encoder");
        audio_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* a = audio_.get();
        int outRate = 8000, outChannels = 1;
        if (voice) {
            a->sample_fmt = AV_SAMPLE_FMT_S16;
            audioKbps = 8;
        } else {
            outRate = (c.sampleRate == 32000 || c.sampleRate == 44100 || c.sampleRate == 48000) ? static_cast<int>(c.sampleRate)
                                                                                                : 48000;
            outChannels = c.audioMode == 3 ? 2 : 1;
            a->sample_fmt = AV_SAMPLE_FMT_FLTP;
            audioKbps = Ac3Kbps(total);
        }
        a->sample_rate = outRate;
        av_channel_layout_default(&a->ch_layout, outChannels);
        a->bit_rate = static_cast<int64_t>(audioKbps) * 1000;
        a->time_base = AVRational{1, outRate};
        if (avcodec_open2(a, codec, nullptr) < 0) return Fail("the sound encoder refuses the format");
        // The resampler always takes interleaved stereo 16-bit samples at the input rate, as
        // PrepareToEncode requires, and gives the encoder's rate, layout and sample format.
        AVChannelLayout in;
        av_channel_layout_default(&in, 2);
        if (swr_alloc_set_opts2(&swr_, &a->ch_layout, a->sample_fmt, outRate, &in, AV_SAMPLE_FMT_S16,
                                static_cast<int>(c.sampleRate), 0, nullptr) < 0 ||
            swr_init(swr_) < 0)
            return Fail("the sound rate cannot be converted");
        // The fifo holds converted samples until a whole encoder frame is available.
        fifo_ = av_audio_fifo_alloc(a->sample_fmt, outChannels, a->frame_size > 0 ? a->frame_size * 4 : 4096);
        if (!fifo_) return Fail("out of memory");
    }
    if (videoOn_) {
        const AVCodec* codec = avcodec_find_encoder_by_name("rv20");
        if (!codec) return Fail("no picture encoder");
        video_.reset(avcodec_alloc_context3(codec));
        AVCodecContext* v = video_.get();
        double gridFps = c.fps;
        if (c.videoMode == 2) gridFps = c.fps / 2;  // SHARP: every second frame
        if (c.videoMode == 3) gridFps = 1;          // SLIDESHOW: a picture a second
        // For example, 25 fps in mode 2 gives 12.5 fps and gridMs_ = 80. av_d2q makes that 25/2,
        // so the time base is 2/25 s per pts step, and gop_size becomes 125, a key picture about
        // every ten seconds.
        gridMs_ = 1000.0 / gridFps;
        AVRational rate = av_d2q(gridFps, 65535);
        v->time_base = AVRational{rate.den, rate.num};
        v->framerate = rate;
        v->width = static_cast<int>(c.width);
        // The height is checked to be even, so this drops 0 or 2 rows; for example, 290 becomes
        // 288.
        codedHeight_ = static_cast<int>(c.height) & ~3;  // 4n+2 rows: the last two are cut
        v->height = codedHeight_;
        v->pix_fmt = AV_PIX_FMT_YUV420P;
        // The picture gets what the sound leaves of the total, at least 4 kbit/s; a total of 150
        // with 32 for ac3 leaves 118.
        v->bit_rate = static_cast<int64_t>(std::max(4, total - audioKbps)) * 1000;
        v->max_b_frames = 0;
        v->thread_count = 1;
        v->gop_size = c.videoMode == 3 ? 1 : std::max(1, static_cast<int>(std::lround(gridFps * 10)));
        v->qmin = c.videoMode == 1 ? 6 : 2;  // SMOOTH: a coarser floor
        // The rm muxer takes no packet of 64 kB or more: the rate control's
        // buffer keeps every picture below that, whatever the scene.
        v->rc_buffer_size = 56000 * 8;
        v->rc_max_rate = v->bit_rate;
        // Rate control starts with its buffer three quarters full.
        v->rc_initial_buffer_occupancy = v->rc_buffer_size * 3 / 4;
        if (avcodec_open2(v, codec, nullptr) < 0) return Fail("the picture encoder refuses the size or rate");
        frame_ = av_frame_alloc();
    }
    // One packet is shared by both encoders' WritePackets calls.
    packet_ = av_packet_alloc();
    if (!packet_ || (videoOn_ && !frame_)) return Fail("out of memory");
    if (avformat_alloc_output_context2(&fmt_, nullptr, "rm", c.path.c_str()) < 0 || !fmt_) return Fail("no rm muxer");
    // The texts go in as stored, empty ones included.
    av_dict_set(&fmt_->metadata, "title", c.title.c_str(), 0);
    av_dict_set(&fmt_->metadata, "author", c.author.c_str(), 0);
    av_dict_set(&fmt_->metadata, "copyright", c.copyright.c_str(), 0);
    av_dict_set(&fmt_->metadata, "comment", c.comment.c_str(), 0);
    if (videoOn_) {
        videoStream_ = avformat_new_stream(fmt_, nullptr);
        if (!videoStream_ || avcodec_parameters_from_context(videoStream_->codecpar, video_.get()) < 0)
            return Fail("cannot describe the picture stream");
        // The muxer takes the frame rate from the stream's time base.
        videoStream_->time_base = video_->time_base;
    }
    if (audioOn_) {
        audioStream_ = avformat_new_stream(fmt_, nullptr);
        if (!audioStream_ || avcodec_parameters_from_context(audioStream_->codecpar, audio_.get()) < 0)
            return Fail("cannot describe the sound stream");
        // Sound timestamps count samples at the encoder's rate, the same as its codec time base,
        // so rescaling leaves them unchanged.
        audioStream_->time_base = AVRational{1, audio_->sample_rate};
    }
    // avio_open creates the file, so from here on a failure can leave a file on disk.
    if (avio_open(&fmt_->pb, c.path.c_str(), AVIO_FLAG_WRITE) < 0) return Fail("cannot create the output file");
    // Finish closes the file first; it is then removed, so a refused header leaves no empty file
    // behind.
    if (avformat_write_header(fmt_, nullptr) < 0) {
        Finish(false);
        std::remove(c.path.c_str());
        Say("the muxer refuses the streams");
        return false;
    }
    return true;
}

// Checks the settings in order and logs the first refusal; nothing is opened until every check
// passes. A call while already prepared gives UNEXPECTED.
RESULT Engine::PrepareToEncode() {
    std::lock_guard lock(mu);
    if (prepared_) return UNEXPECTED;
    // The enabled streams are copied here, so a later SetDoOutputMimeType cannot change a running
    // build.
    videoOn_ = s.mimeVideo;
    audioOn_ = s.mimeAudio;
    if (s.audiences.empty()) return Say("prepare without a target audience"), FAIL;
    if (!videoOn_ && !audioOn_) return Say("prepare with neither picture nor sound"), FAIL;
    if (s.path.empty()) return Say("prepare without an output file"), FAIL;
    if (videoOn_) {
        if (s.videoMode < 0 || s.videoMode > 3) return Say("video mode %lld is none of 0-3", static_cast<long long>(s.videoMode)), FAIL;
        if (s.videoFormat != kVideoFormatYV12) return Say("video format %u is not planar YV12", s.videoFormat), FAIL;
        // Width must be a multiple of 4 and height even, each from 16 to 4096.
        if (s.width < 16 || s.height < 16 || s.width > 4096 || s.height > 4096 || (s.width & 3) || (s.height & 1))
            return Say("frame size %ux%u is refused", s.width, s.height), FAIL;
        if (!std::isfinite(s.fps) || s.fps < 1 || s.fps > 120) return Say("frame rate %g is refused", s.fps), FAIL;
    }
    if (audioOn_) {
        if (s.audioMode < 0 || s.audioMode > 3) return Say("audio mode %lld is none of 0-3", static_cast<long long>(s.audioMode)), FAIL;
        // Sound must be 16-bit stereo between 8 and 192 kHz, the only input that FeedSound and the
        // resampler are set up for.
        if (s.channels != 2 || s.sampleBits != 16 || s.sampleRate < 8000 || s.sampleRate > 192000)
            return Say("sound of %u channels, %u Hz, %u bits is refused", s.channels, s.sampleRate, s.sampleBits), FAIL;
    }
    if (!OpenOutput()) return FAIL;
    prepared_ = true;
    return OK;
}

// Takes every packet the encoder has ready; EAGAIN (more input needed) and EOF (flushed) both end
// the loop normally. Each packet is rescaled from the codec's to the stream's time base before the
// interleaving write. A write error, or one recorded only on the I/O context, is noted and gives
// false.
bool Engine::WritePackets(AVCodecContext* ctx, AVStream* st) {
    for (;;) {
        int rc = avcodec_receive_packet(ctx, packet_);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        packet_->stream_index = st->index;
        av_packet_rescale_ts(packet_, ctx->time_base, st->time_base);
        if (const int w = av_interleaved_write_frame(fmt_, packet_); w < 0) {
            NoteIo(w);
            return false;
        }
        if (fmt_->pb && fmt_->pb->error) {
            NoteIo(fmt_->pb->error);
            return false;
        }
    }
}

// The YV12 buffer is laid out at the full input height: Y, then V, then U, each chroma plane a
// quarter of Y. For 320x240, V starts at 76800 and U at 96000. Only codedHeight_ rows of each
// plane are read, so the cut rows cost no copy.
bool Engine::EmitPicture(const std::vector<uint8_t>& yv12) {
    const int w = video_->width;
    const size_t ySize = static_cast<size_t>(w) * s.height, cSize = ySize / 4;
    uint8_t* base = const_cast<uint8_t*>(yv12.data());
    frame_->data[0] = base;
    frame_->data[1] = base + ySize + cSize;  // YV12: V first
    frame_->data[2] = base + ySize;
    frame_->linesize[0] = w;
    frame_->linesize[1] = frame_->linesize[2] = w / 2;
    frame_->width = w;
    frame_->height = codedHeight_;
    frame_->format = AV_PIX_FMT_YUV420P;
    // pts counts slots, so each emitted picture lasts exactly gridMs_.
    frame_->pts = nextSlot_++;
    // In mode 3 every picture is forced to be a key picture; otherwise the encoder chooses.
    frame_->pict_type = s.videoMode == 3 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(video_.get(), frame_) < 0) return false;
    return WritePackets(video_.get(), videoStream_);
}

// Pictures enter a constant-rate grid. A new picture first emits the held one into every slot it
// arrived too late for, then becomes the held one itself. A picture replaced before its slot's
// midpoint is never emitted.
RESULT Engine::EncodeVideo(const Sample& sample) {
    std::lock_guard lock(mu);
    if (!prepared_) return Say("a picture before prepare"), UNEXPECTED;
    if (!videoOn_) return UNEXPECTED;
    if (ioError_) return WriteFault();
    // YV12 takes width*height*3/2 bytes; 320x240 needs 115200. Larger samples are accepted and the
    // excess ignored.
    const size_t need = static_cast<size_t>(s.width) * s.height / 2 * 3;
    if (!sample.data || sample.bytes < need) return Say("a picture of %u bytes is short", sample.bytes), INVALIDARG;
    const int64_t t = sample.timeMs;
    // The first picture fixes the origin, and the sound that waited for it is placed against that
    // origin in arrival order.
    if (!haveOrigin_) {
        haveOrigin_ = true;
        origin_ = t;
        for (auto& [ms, pcm] : waiting_) PlaceSound(pcm.data(), static_cast<uint32_t>(pcm.size()), ms);
        waiting_.clear();
        waitingBytes_ = 0;
    }
    // With origin 0 and 40 ms slots, a held picture and a new one at 100 ms: slot 0 (midpoint 20)
    // and slot 1 (60) get the held picture, and slot 2 (midpoint 100) is left for the new one. A
    // new picture at 10 ms would emit nothing and replace the held one.
    if (haveHeld_) {
        // Every slot the new picture comes too late for takes the one held.
        while (origin_ + (nextSlot_ + 0.5) * gridMs_ < static_cast<double>(t))
            if (!EmitPicture(held_)) return ioError_ ? WriteFault() : FAIL;
    }
    // The sample's bytes are only borrowed, so the picture is copied.
    held_.assign(sample.data, sample.data + need);
    heldMs_ = t;
    haveHeld_ = true;
    return OK;
}

// Converts interleaved stereo into the fifo in chunks of 4096 frames. Each chunk gets a fresh
// output buffer sized by swr_get_out_samples, which includes samples the resampler still holds.
void Engine::FeedSound(const int16_t* stereo, int64_t frames) {
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, 4096));
        const int outMax = swr_get_out_samples(swr_, n);
        uint8_t** out = nullptr;
        if (av_samples_alloc_array_and_samples(&out, nullptr, audio_->ch_layout.nb_channels, outMax, audio_->sample_fmt, 0) < 0)
            return;
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo)};
        int got = swr_convert(swr_, out, outMax, in, n);
        if (got > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), got);
        av_freep(&out[0]);
        av_freep(&out);
        // Two int16 values per stereo frame.
        stereo += static_cast<size_t>(n) * 2;
        frames -= n;
    }
}

// Encodes whole encoder frames from the fifo, with pts counting encoder samples from 0. An encoder
// that reports no fixed frame size gets 1024 samples per frame.
bool Engine::DrainSound(bool flush, int64_t limit) {
    AVCodecContext* a = audio_.get();
    const int fs = a->frame_size > 0 ? a->frame_size : 1024;
    AVFrame* f = av_frame_alloc();
    if (!f) return false;
    bool ok = true;
    // Without flush, only whole frames go out and the rest waits in the fifo. limit is checked
    // before each frame, so the last frame may end up to one frame past it.
    while (ok && soundOut_ < limit && (av_audio_fifo_size(fifo_) >= fs || (flush && av_audio_fifo_size(fifo_) > 0))) {
        f->nb_samples = fs;
        f->format = a->sample_fmt;
        f->sample_rate = a->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0) break;
        const int got = av_audio_fifo_read(fifo_, reinterpret_cast<void**>(f->data), fs);
        if (got < fs)  // the last frame is padded with silence
            av_samples_set_silence(f->data, got, fs - got, a->ch_layout.nb_channels, a->sample_fmt);
        f->pts = soundOut_;
        soundOut_ += fs;
        ok = avcodec_send_frame(a, f) >= 0 && WritePackets(a, audioStream_);
        // Unreferencing lets the next pass get a fresh buffer for the same frame.
        av_frame_unref(f);
    }
    av_frame_free(&f);
    return ok;
}

// Sound follows its sample count from the origin: what lies before it is
// dropped, a hole of more than kGapMs is filled with silence.
void Engine::PlaceSound(const uint8_t* pcm, uint32_t bytes, int64_t timeMs) {
    // Times are in ms and converted to input-rate frames of 4 bytes. Sound before the origin is
    // cut off the front, and a block lying entirely before it is dropped.
    const int64_t rate = s.sampleRate;
    int64_t frames = bytes / 4;
    auto* samples = reinterpret_cast<const int16_t*>(pcm);
    // At 48 kHz, a block 100 ms after the origin starts at frame 4800.
    int64_t start = (timeMs - origin_) * rate / 1000;
    if (start < 0) {
        const int64_t skip = std::min(frames, -start);
        samples += skip * 2;
        frames -= skip;
        start = 0;
    }
    if (frames <= 0) return;
    // First sound within 50 ms of the origin counts as starting at it, so the stream does not open
    // with a sliver of silence.
    if (soundPos_ == 0 && start > 0 && start * 1000 / rate <= kGapMs) start = 0;
    // A negative gap, or one within kGapMs, just appends: overlaps and small jitter are left
    // alone, and the sound follows its own count.
    const int64_t gap = start - soundPos_;
    // At 48 kHz with 48000 frames placed, a block at 1100 ms starts at 52800; the gap of 4800
    // frames (100 ms) exceeds 50 ms and is filled with silence.
    if (gap * 1000 > kGapMs * rate) {
        // The silence buffer holds at most one second and is reused until the gap is filled.
        std::vector<int16_t> silence(static_cast<size_t>(std::min<int64_t>(gap, rate)) * 2, 0);
        for (int64_t left = gap; left > 0; left -= static_cast<int64_t>(silence.size() / 2)) {
            const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(silence.size() / 2));
            FeedSound(silence.data(), n);
        }
        soundPos_ += gap;
    }
    FeedSound(samples, frames);
    soundPos_ += frames;
    // Only whole frames are encoded now; the remainder waits for more sound or the final flush.
    DrainSound(false);
}

RESULT Engine::EncodeAudio(const Sample& sample) {
    std::lock_guard lock(mu);
    if (!prepared_) return Say("sound before prepare"), UNEXPECTED;
    if (!audioOn_) return UNEXPECTED;
    // Each stereo 16-bit frame is 4 bytes, so any other size is refused.
    if (!sample.data || sample.bytes % 4) return INVALIDARG;
    if (!haveOrigin_) {
        if (videoOn_) {
            // Sound that comes first waits for the first picture, a bounded while.
            waiting_.emplace_back(sample.timeMs, std::vector<uint8_t>(sample.data, sample.data + sample.bytes));
            waitingBytes_ += sample.bytes;
            // The cap is ten seconds of input: at 48 kHz, 10000*48000/1000*4 = 1920000 bytes, with
            // the oldest blocks dropped first.
            while (!waiting_.empty() && waitingBytes_ > kWaitingSoundMs * s.sampleRate / 1000 * 4) {
                waitingBytes_ -= static_cast<int64_t>(waiting_.front().second.size());
                waiting_.pop_front();
            }
            return OK;
        }
        // Without pictures, the first sound block sets the origin itself.
        haveOrigin_ = true;
        origin_ = sample.timeMs;
    }
    if (ioError_) return WriteFault();
    PlaceSound(sample.data, sample.bytes, sample.timeMs);
    // A write that failed while this block was being encoded is reported now.
    return ioError_ ? WriteFault() : OK;
}

// DoneEncoding calls this with true; Fail and the destructor call it with false, which only frees.
// Each release below leaves a null pointer behind, so a second call frees nothing twice.
void Engine::Finish(bool writeTrailer) {
    if (writeTrailer && fmt_) {
        if (videoOn_ && haveHeld_) {
            // The last picture fills slots up to its own time: held at 100 ms with 40 ms slots and
            // nextSlot_ 2, the checks are 60 ≤ 100 (emit), 100 ≤ 100 (emit), then 140 stops.
            while (origin_ + (nextSlot_ - 0.5) * gridMs_ <= static_cast<double>(heldMs_))
                if (!EmitPicture(held_)) break;
            // Sound already coded past the last picture (pictures lost at the
            // end of the capture): the held one is shown on to its end, at
            // most a minute more.
            if (audioOn_ && s.sampleRate > 0) {
                const double soundMs = static_cast<double>(soundPos_) * 1000.0 / s.sampleRate;
                // With 40 ms slots the cap allows 1500 more pictures.
                for (int64_t n = 0; (nextSlot_ + 0.5) * gridMs_ <= soundMs && n * gridMs_ < 60000; ++n)
                    if (!EmitPicture(held_)) break;
            }
            // A null frame flushes the encoder, and its last packets are written after it.
            avcodec_send_frame(video_.get(), nullptr);
            WritePackets(video_.get(), videoStream_);
        }
        if (audioOn_ && fifo_) {
            // The sound ends with the pictures, give or take a sound frame:
            // sound that stopped first (the capture's last blocks lost) is
            // carried on with silence, at most a minute of it.
            int64_t limit = INT64_MAX;
            if (videoOn_) {
                // The limit is in encoder samples: 250 slots of 40 ms at 48 kHz give 480000.
                limit = static_cast<int64_t>(std::llround(nextSlot_ * gridMs_ * audio_->sample_rate / 1000.0));
                const int64_t rate = s.sampleRate;
                // want is in input-rate samples, so it can be compared with soundPos_.
                const int64_t want = static_cast<int64_t>(std::llround(nextSlot_ * gridMs_ * rate / 1000.0));
                const int64_t missing = std::min<int64_t>(want - soundPos_, 60 * rate);
                // Without an origin no sound was ever placed, so no silence is added.
                if (haveOrigin_ && missing > 0) {
                    const std::vector<int16_t> silence(static_cast<size_t>(missing) * 2, 0);
                    FeedSound(silence.data(), missing);
                    soundPos_ += missing;
                }
            }
            DrainSound(true, limit);
            avcodec_send_frame(audio_.get(), nullptr);
            WritePackets(audio_.get(), audioStream_);
        }
        // A write failure still buffered can surface here or on the I/O context.
        NoteIo(av_write_trailer(fmt_));
        if (fmt_->pb && fmt_->pb->error) NoteIo(fmt_->pb->error);
    }
    if (fmt_) {
        // Read before avio_closep clears pb.
        const bool hadFile = fmt_->pb != nullptr;
        if (fmt_->pb) {
            const int closed = avio_closep(&fmt_->pb);
            // A close error counts only when the build is really being finished.
            if (writeTrailer) NoteIo(closed);
        }
        avformat_free_context(fmt_);
        fmt_ = nullptr;
        // A file cut short by a failed write gets a header that says what it holds.
        if (writeTrailer && hadFile && ioError_ && !RepairCutFile(s.path))
            Say("the header of %s could not be made to match its data", s.path.c_str());
    }
    video_.reset();
    audio_.reset();
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    fifo_ = nullptr;
    // From now on, Encode calls answer UNEXPECTED.
    prepared_ = false;
}

RESULT Engine::DoneEncoding() {
    std::lock_guard lock(mu);
    // Finishing twice is refused, because Finish clears prepared_.
    if (!prepared_) return UNEXPECTED;
    Finish(true);
    // The file is unfinished when its trailer or any write before it failed.
    return ioError_ ? WriteFault() : OK;
}

}  // namespace
}  // namespace rm

// The caller owns the new engine's single reference; nothrow turns a failed allocation into FAIL.
RM_EXPORT rm::RESULT RMACreateRMBuildEngine(rm::IBuildEngine** out) {
    if (!out) return rm::INVALIDARG;
    *out = new (std::nothrow) rm::Engine;
    return *out ? rm::OK : rm::FAIL;
}

RM_EXPORT rm::RESULT SetDLLAccessPath(const char* block) {
    // Four "name=folder" texts, each ended by a zero, and an extra zero; read
    // within the block's size only.
    if (!block) return rm::INVALIDARG;
    size_t at = 0;
    // Steps over zero-terminated texts until an empty one. For "a=b\0\0", at moves from 0 to 4,
    // and block[4] is zero, so OK. A text without its zero inside the block, or a final zero at or
    // past the size, gives INVALIDARG.
    while (at < rm::kAccessPathBlockSize && block[at]) {
        const void* end = std::memchr(block + at, 0, rm::kAccessPathBlockSize - at);
        if (!end) return rm::INVALIDARG;
        at = static_cast<size_t>(static_cast<const char*>(end) - block) + 1;
    }
    return at < rm::kAccessPathBlockSize ? rm::OK : rm::INVALIDARG;
}
