// Our Windows Media runtime: profiles, their stream configurations and a
// writer that codes ASF through libavformat (wmv2 pictures, wmav2 sound).
// Everything is coded on the caller's thread, under the writer's one lock.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "neighbours/wmvcore/wm_profile.h"
#include "neighbours/wmvcore/wmvcore.h"

// Gives the two factory functions at the end C linkage and default symbol visibility, so outside
// code can reach them by their plain names.
#define WM_EXPORT extern "C" __attribute__((visibility("default")))

namespace wm {
namespace {

// A jump in the sound's times up to this is filled with silence; a larger one
// is taken for a broken clock, and the sound goes on by its sample count.
constexpr int64_t kMaxSilenceFill = 36000000000;  // one hour in 100 ns
// A sound time may differ this much from where its sample count puts it before WriteSound adds
// silence, so small clock jitter inserts nothing.
constexpr int64_t kSoundGapTolerance = 500000;    // 50 ms
// How long a file's first samples of one kind wait for the other kind.
constexpr int64_t kOriginWait = 5000000;           // 0.5 s
// A cap of 32 MiB on the sample bytes held while the origin waits; past it the origin settles even
// if one kind of stream never sent anything.
constexpr size_t kOriginBytes = 32u << 20;

// Count shared by every reference-counted class here. It starts at 1, so the object a factory or
// getter hands out already carries the caller's one reference. It is atomic so that AddRef and
// Release may come from different threads.
class RefCount {
public:
    uint32_t Up() { return ++n_; }
    uint32_t Down() { return --n_; }

private:
    std::atomic<uint32_t> n_{1};
};

// Adds COM-style AddRef and Release over a private RefCount. Release deletes the object when the
// count reaches zero, which is why each class using it has a private destructor: nothing else may
// delete it. The trailing public: restores access for the members written after the macro.
#define WM_REFCOUNTED                                 \
    uint32_t AddRef() override { return refs_.Up(); } \
    uint32_t Release() override {                     \
        const uint32_t left = refs_.Down();           \
        if (left == 0) delete this;                   \
        return left;                                  \
    }                                                 \
                                                      \
private:                                              \
    RefCount refs_;                                   \
                                                      \
public:

// Converts a null-terminated UTF-16 string to UTF-8 for the file path. A high surrogate followed
// by a low one is joined into one code point, e.g. D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000
// = 0x1F600, written as four bytes. Any other unit, an unpaired surrogate included, is encoded on
// its own in one to three bytes.
std::string Utf16ToUtf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) {
        uint32_t c = *s;
        // Reading s[1] stays in bounds: s[0] is nonzero here, so s[1] is at worst the terminator,
        // which fails the low-surrogate test.
        if (c >= 0xD800 && c <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            // Steps onto the low surrogate just used; the loop's ++s then moves past the pair.
            ++s;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- samples ------------------------------------------------------------------

class Buffer final : public NSSBuffer {
public:
    // A plain sample buffer from AllocateSample. Its capacity is fixed at construction and its
    // valid length starts at 0, so the caller must call SetLength after filling it; WriteSample
    // reads only GetLength bytes.
    WM_REFCOUNTED
    explicit Buffer(uint32_t size) : data_(size) {}
    // Exposes no further interfaces; out is cleared so the caller never keeps a stale pointer.
    HRESULT QueryInterface(Iface, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetLength(uint32_t* length) override {
        if (!length) return E_INVALIDARG;
        *length = length_;
        return S_OK;
    }
    HRESULT SetLength(uint32_t length) override {
        // The length may not exceed the capacity, so GetBuffer and GetLength together always
        // describe memory the buffer owns.
        if (length > data_.size()) return E_INVALIDARG;
        length_ = length;
        return S_OK;
    }
    HRESULT GetMaxLength(uint32_t* length) override {
        if (!length) return E_INVALIDARG;
        *length = static_cast<uint32_t>(data_.size());
        return S_OK;
    }
    HRESULT GetBuffer(uint8_t** buffer) override {
        if (!buffer) return E_INVALIDARG;
        *buffer = data_.data();
        return S_OK;
    }

private:
    ~Buffer() = default;
    std::vector<uint8_t> data_;
    // Bytes in use: 0 until SetLength, never more than data_.size().
    uint32_t length_ = 0;
};

// ---- media types ----------------------------------------------------------------

// Fills a media type with its format block behind it, the way GetMediaType
// hands it out: the size when `type` is null, E_INVALIDARG when too small.
HRESULT HandOut(const MediaType& head, const void* format, uint32_t formatSize, MediaType* type, uint32_t* size) {
    if (!size) return E_INVALIDARG;
    // The format block goes right after the MediaType in the caller's memory, so one block of
    // `need` bytes holds both.
    const uint32_t need = static_cast<uint32_t>(sizeof(MediaType)) + formatSize;
    // First call of the two-call pattern: a null type only reports the size to allocate.
    if (!type) {
        *size = need;
        return S_OK;
    }
    // When the block is too small, the needed size is still reported so the caller can retry.
    if (*size < need) {
        *size = need;
        return E_INVALIDARG;
    }
    *type = head;
    type->cbFormat = formatSize;
    // pbFormat points into the caller's own block, so it stays valid as long as that block does
    // and needs no separate free.
    type->pbFormat = reinterpret_cast<uint8_t*>(type) + sizeof(MediaType);
    std::memcpy(type->pbFormat, format, formatSize);
    *size = need;
    return S_OK;
}

// Builds the format block for a width × height picture. The image size counts `bits` per pixel
// over the whole frame, e.g. 640 × 480 at 24 bits gives 921600 bytes, and at 12 bits 460800.
VideoInfoHeader VideoFormatOf(int32_t width, int32_t height, int64_t timePerFrame, uint32_t bitrate, uint32_t fourcc,
                              uint16_t bits) {
    VideoInfoHeader v{};
    v.rcSource = v.rcTarget = Rect{0, 0, width, height};
    v.dwBitRate = bitrate;
    v.AvgTimePerFrame = timePerFrame;
    v.bmiHeader.biSize = sizeof(BitmapInfoHeader);
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biPlanes = 1;
    v.bmiHeader.biBitCount = bits;
    v.bmiHeader.biCompression = fourcc;
    v.bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * bits / 8);
    return v;
}

// Builds a sound format block with 16-bit samples. Tag 1, the one used here for the PCM input,
// gets a block alignment of 2 bytes per channel; any other tag gets 1, with the given average byte
// rate.
WaveFormatEx WaveFormatOf(uint16_t tag, int32_t rate, int32_t channels, uint32_t bytesPerSecond) {
    WaveFormatEx w{};
    w.wFormatTag = tag;
    w.nChannels = static_cast<uint16_t>(channels);
    w.nSamplesPerSec = static_cast<uint32_t>(rate);
    w.nAvgBytesPerSec = bytesPerSecond;
    w.nBlockAlign = static_cast<uint16_t>(tag == 1 ? 2 * channels : 1);
    w.wBitsPerSample = 16;
    return w;
}

// Packs four characters into one value, the first character in the lowest byte.
constexpr uint32_t Fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// ---- profiles -------------------------------------------------------------------

class StreamConfig final : public WMStreamConfig, public WMVideoMediaProps {
public:
    // One stream of a profile, held as a copy of its StreamDesc. Callers read and change it here,
    // and a change reaches the profile only through Profile::ReconfigStream; desc is public for
    // that call.
    WM_REFCOUNTED
    explicit StreamConfig(const StreamDesc& d) : desc(d) {}

    // MediaProps is answered for sound streams too, with the same object, while VideoMediaProps is
    // answered only for pictures. The pointer returned carries a new reference.
    HRESULT QueryInterface(Iface iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid == Iface::MediaProps || (iid == Iface::VideoMediaProps && desc.video)) {
            *out = static_cast<WMVideoMediaProps*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetStreamType(Guid* type) override { return GetType(type); }
    HRESULT GetStreamNumber(uint16_t* number) override {
        if (!number) return E_INVALIDARG;
        *number = desc.number;
        return S_OK;
    }
    HRESULT GetBitrate(uint32_t* bitrate) override {
        if (!bitrate) return E_INVALIDARG;
        *bitrate = desc.bitrate;
        return S_OK;
    }
    HRESULT GetType(Guid* type) override {
        if (!type) return E_INVALIDARG;
        *type = desc.video ? kMediaTypeVideo : kMediaTypeAudio;
        return S_OK;
    }
    // Builds the type from desc on every call instead of storing one, so a SetMediaType or
    // SetQuality shows at once. Pictures are described with the WMV2 fourcc at 24 bits; sound gets
    // bitrate / 8 bytes per second.
    HRESULT GetMediaType(MediaType* type, uint32_t* size) override {
        MediaType head{};
        if (desc.video) {
            head = {kMediaTypeVideo, kSubtypeWMV2, 0, 1, 0, kFormatVideoInfo, nullptr, 0, nullptr};
            const VideoInfoHeader v =
                VideoFormatOf(desc.width, desc.height, desc.timePerFrame, desc.bitrate, Fourcc('W', 'M', 'V', '2'), 24);
            return HandOut(head, &v, sizeof v, type, size);
        }
        head = {kMediaTypeAudio, kSubtypeWMAudioV2, 1, 0, 0, kFormatWaveFormatEx, nullptr, 0, nullptr};
        const WaveFormatEx w = WaveFormatOf(0x161, desc.sampleRate, desc.channels, desc.bitrate / 8);
        return HandOut(head, &w, sizeof w, type, size);
    }
    // Accepts only a type of the stream's own kind. It keeps just the picture size and frame time,
    // or the channel count and sample rate; the bitrate, subtype and the rest of the block are
    // ignored.
    HRESULT SetMediaType(const MediaType* type) override {
        if (!type || !type->pbFormat) return E_INVALIDARG;
        if (desc.video) {
            if (!(type->majortype == kMediaTypeVideo) || !(type->formattype == kFormatVideoInfo) ||
                type->cbFormat < sizeof(VideoInfoHeader))
                return E_INVALIDARG;
            VideoInfoHeader v;
            std::memcpy(&v, type->pbFormat, sizeof v);
            const int32_t w = v.bmiHeader.biWidth;
            // A negative height (a top-down picture) is taken by its size.
            const int32_t h = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
            // Sizes must be even and between 16 and 4096, since the 4:2:0 planes halve each side.
            if (w < 16 || h < 16 || w > 4096 || h > 4096 || w % 2 || h % 2) return E_INVALIDARG;
            // Frame time in 100 ns units: from 1000 (0.1 ms) to 100000000 (10 s).
            if (v.AvgTimePerFrame < 1000 || v.AvgTimePerFrame > 100000000) return E_INVALIDARG;
            desc.width = w;
            desc.height = h;
            desc.timePerFrame = v.AvgTimePerFrame;
            return S_OK;
        }
        if (!(type->majortype == kMediaTypeAudio) || !(type->formattype == kFormatWaveFormatEx) ||
            type->cbFormat < sizeof(WaveFormatEx))
            return E_INVALIDARG;
        WaveFormatEx w;
        std::memcpy(&w, type->pbFormat, sizeof w);
        // Coded sound is limited to mono or stereo at 8000 to 48000 Hz.
        if (w.nChannels < 1 || w.nChannels > 2 || w.nSamplesPerSec < 8000 || w.nSamplesPerSec > 48000)
            return E_INVALIDARG;
        desc.channels = w.nChannels;
        desc.sampleRate = static_cast<int32_t>(w.nSamplesPerSec);
        return S_OK;
    }
    HRESULT GetQuality(uint32_t* quality) override {
        if (!quality) return E_INVALIDARG;
        *quality = desc.quality;
        return S_OK;
    }
    // qualitySet marks the quality as chosen, and OpenVideo then codes with a fixed quantiser
    // taken from it.
    HRESULT SetQuality(uint32_t quality) override {
        if (quality > 100) return E_INVALIDARG;
        desc.quality = quality;
        desc.qualitySet = true;
        return S_OK;
    }

    // Public so that Profile::ReconfigStream can read it after a dynamic_cast.
    StreamDesc desc;

private:
    ~StreamConfig() = default;
};

// How many items a list holds, read under its lock.
template <class List>
HRESULT CountOf(std::mutex& lock, const List& items, uint32_t* count) {
    if (!count) return E_INVALIDARG;
    std::lock_guard g(lock);
    *count = static_cast<uint32_t>(items.size());
    return S_OK;
}

// A new T holding a copy of items[index], taken under the list's lock.
template <class T, class Out, class List>
HRESULT CopyOf(std::mutex& lock, const List& items, uint32_t index, Out** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::lock_guard g(lock);
    if (index >= items.size()) return E_INVALIDARG;
    *out = new T(items[index]);
    return S_OK;
}

class Profile final : public WMProfile {
public:
    // A profile: a ProfileDesc guarded by lock_. It is read out as copies (GetStream, Snapshot)
    // and changed only by ReconfigStream.
    WM_REFCOUNTED
    explicit Profile(ProfileDesc d) : desc(std::move(d)) {}
    HRESULT QueryInterface(Iface, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetStreamCount(uint32_t* count) override { return CountOf(lock_, desc.streams, count); }
    HRESULT GetStream(uint32_t index, WMStreamConfig** config) override {
        return CopyOf<StreamConfig>(lock_, desc.streams, index, config);
    }
    HRESULT ReconfigStream(WMStreamConfig* config) override {
        // Only configs made by this runtime carry a desc to copy; anything else is refused.
        auto* c = dynamic_cast<StreamConfig*>(config);
        if (!c) return E_INVALIDARG;
        std::lock_guard g(lock_);
        // The stream is found by its number, not its position, and is replaced whole. A number not
        // in the profile is refused, so streams cannot be added this way.
        for (StreamDesc& s : desc.streams)
            if (s.number == c->desc.number) {
                s = c->desc;
                return S_OK;
            }
        return E_INVALIDARG;
    }
    // A copy taken under the lock, so a writer keeps the profile as it was at SetProfile and later
    // edits never reach a file being written.
    ProfileDesc Snapshot() {
        std::lock_guard g(lock_);
        return desc;
    }

private:
    ~Profile() = default;
    std::mutex lock_;
    ProfileDesc desc;
};

class ProfileManager final : public WMProfileManager2 {
public:
    // Hands out profiles built from the system table or from profile text; each one is a new
    // object owned by the caller.
    WM_REFCOUNTED
    HRESULT QueryInterface(Iface iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid != Iface::ProfileManager2) return E_NOINTERFACE;
        *out = static_cast<WMProfileManager2*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT LoadProfileByID(const Guid& id, WMProfile** profile) override {
        if (!profile) return E_INVALIDARG;
        *profile = nullptr;
        ProfileDesc d;
        // An id not in the table is refused with E_INVALIDARG.
        if (!SystemProfile(id, &d)) return E_INVALIDARG;
        *profile = new Profile(std::move(d));
        return S_OK;
    }
    HRESULT LoadProfileByData(const char16_t* text, WMProfile** profile) override {
        if (!profile) return E_INVALIDARG;
        *profile = nullptr;
        ProfileDesc d;
        std::string why;
        // The parser's reason for refusing the text is dropped; the caller sees only E_INVALIDARG.
        if (!ParseProfileText(text, &d, &why)) return E_INVALIDARG;
        *profile = new Profile(std::move(d));
        return S_OK;
    }
    HRESULT GetSystemProfileVersion(uint32_t* version) override {
        if (!version) return E_INVALIDARG;
        *version = version_;
        return S_OK;
    }
    HRESULT SetSystemProfileVersion(uint32_t version) override {
        // Our table serves every version alike.
        version_ = version;
        return S_OK;
    }

private:
    ~ProfileManager() = default;
    // Only echoed back by GetSystemProfileVersion.
    uint32_t version_ = kSystemProfileVersion8;
};

// ---- writer inputs ----------------------------------------------------------------

struct InputType {
    // The format a caller will pass to one writer input. A zero rate or channel count means unset,
    // and OpenSound then uses the stream's own format.
    bool video = false;
    int32_t width = 0, height = 0;    // video
    int64_t timePerFrame = 0;         // video
    int32_t rate = 0, channels = 0;   // sound, 16-bit PCM
};

class InputProps final : public WMMediaProps {
public:
    // A copy of one writer input's type; changes reach the writer only through SetInputProps.
    WM_REFCOUNTED
    explicit InputProps(const InputType& t) : type(t) {}
    HRESULT QueryInterface(Iface, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetType(Guid* major) override {
        if (!major) return E_INVALIDARG;
        *major = type.video ? kMediaTypeVideo : kMediaTypeAudio;
        return S_OK;
    }
    HRESULT GetMediaType(MediaType* out, uint32_t* size) override {
        if (type.video) {
            // YV12 size: a full luma plane plus two quarter-size chroma planes, e.g. 320 × 240
            // gives 76800 + 2 × 19200 = 115200 bytes.
            const uint32_t image = static_cast<uint32_t>(type.width * type.height / 2 * 3);
            MediaType head{kMediaTypeVideo, kSubtypeYV12, 1, 0, image, kFormatVideoInfo, nullptr, 0, nullptr};
            VideoInfoHeader v =
                VideoFormatOf(type.width, type.height, type.timePerFrame, 0, Fourcc('Y', 'V', '1', '2'), 12);
            v.bmiHeader.biSizeImage = image;
            return HandOut(head, &v, sizeof v, out, size);
        }
        MediaType head{kMediaTypeAudio, kSubtypePCM, 0, 1, 0, kFormatWaveFormatEx, nullptr, 0, nullptr};
        // Bytes per second for 16-bit PCM are rate × 2 × channels, e.g. 176400 for 44100 Hz
        // stereo.
        const WaveFormatEx w = WaveFormatOf(1, type.rate, type.channels, static_cast<uint32_t>(type.rate * 2 * type.channels));
        return HandOut(head, &w, sizeof w, out, size);
    }
    // Inputs accept only YV12 pictures and 16-bit PCM sound, the two layouts that WritePicture and
    // WriteSound read.
    HRESULT SetMediaType(const MediaType* t) override {
        if (!t || !t->pbFormat) return E_INVALIDARG;
        if (type.video) {
            if (!(t->majortype == kMediaTypeVideo) || !(t->subtype == kSubtypeYV12) ||
                !(t->formattype == kFormatVideoInfo) || t->cbFormat < sizeof(VideoInfoHeader))
                return E_INVALIDARG;
            VideoInfoHeader v;
            std::memcpy(&v, t->pbFormat, sizeof v);
            const int32_t w = v.bmiHeader.biWidth;
            const int32_t h = v.bmiHeader.biHeight < 0 ? -v.bmiHeader.biHeight : v.bmiHeader.biHeight;
            if (w < 16 || h < 16 || w > 4096 || h > 4096 || w % 2 || h % 2) return E_INVALIDARG;
            type.width = w;
            type.height = h;
            type.timePerFrame = v.AvgTimePerFrame;
            return S_OK;
        }
        if (!(t->majortype == kMediaTypeAudio) || !(t->subtype == kSubtypePCM) ||
            !(t->formattype == kFormatWaveFormatEx) || t->cbFormat < sizeof(WaveFormatEx))
            return E_INVALIDARG;
        WaveFormatEx w;
        std::memcpy(&w, t->pbFormat, sizeof w);
        // PCM is accepted at 4000 to 192000 Hz, mono or stereo; the resampler converts it to the
        // stream's rate and channel count.
        if (w.wFormatTag != 1 || w.wBitsPerSample != 16 || w.nChannels < 1 || w.nChannels > 2 ||
            w.nSamplesPerSec < 4000 || w.nSamplesPerSec > 192000)
            return E_INVALIDARG;
        type.rate = static_cast<int32_t>(w.nSamplesPerSec);
        type.channels = w.nChannels;
        return S_OK;
    }

    InputType type;

private:
    ~InputProps() = default;
};

// ---- the writer -------------------------------------------------------------------

class Writer;

class FileSink final : public WMWriterFileSink2 {
public:
    // The writer's one sink. It keeps the writer alive with a reference of its own and answers
    // only the current file size.
    WM_REFCOUNTED
    explicit FileSink(Writer* w);
    HRESULT QueryInterface(Iface iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (iid != Iface::WriterFileSink2) return E_NOINTERFACE;
        *out = static_cast<WMWriterFileSink2*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetFileSize(uint64_t* bytes) override;

private:
    ~FileSink();
    // Holds a reference from construction to destruction.
    Writer* writer_;
};

// One output stream of the file being written.
struct OutStream {
    // The stream's settings as taken from the profile at BeginWriting.
    StreamDesc desc;
    // The caller's input type; OpenSound fills in the sound rate and channels when they are unset.
    InputType input;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    // Pictures.
    SwsContext* scaler = nullptr;
    // The next picture slot not yet coded, counted in whole frame times from the origin; a picture
    // landing before it is dropped.
    int64_t nextSlot = 0;
    // Time of the last picture taken, kept so that picture times always increase.
    int64_t lastTime = 0;
    bool haveTime = false;
    // Sound.
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    int64_t inSamples = 0;   // input samples taken, silence included
    // Starts negative, so the primed samples lie before 0.
    int64_t outPts = 0;      // coded samples
};

class Writer final : public WMWriter, public WMWriterAdvanced {
public:
    // Configuration (SetProfile, SetOutputFilename, SetInputProps) comes before BeginWriting, then
    // WriteSample, then EndWriting. Every public method that touches state takes lock_, and
    // writing_ refuses changes while a file is open. Samples are held until an origin time is
    // settled; after that each one is coded into the ASF file as it arrives.
    WM_REFCOUNTED
    HRESULT QueryInterface(Iface iid, void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        // Only the WriterAdvanced view is handed out through QueryInterface.
        if (iid != Iface::WriterAdvanced) return E_NOINTERFACE;
        *out = static_cast<WMWriterAdvanced*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT SetProfile(WMProfile* profile) override {
        auto* p = dynamic_cast<Profile*>(profile);
        if (!p) return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (writing_) return E_UNEXPECTED;
        // Resets every input to its stream's format, so any input type set before is lost. inputs_
        // keeps the profile's stream order: input i feeds stream i.
        profile_ = p->Snapshot();
        inputs_.clear();
        for (const StreamDesc& s : profile_.streams) {
            InputType t;
            t.video = s.video;
            t.width = s.width;
            t.height = s.height;
            t.timePerFrame = s.timePerFrame;
            t.rate = s.sampleRate;
            t.channels = s.channels;
            inputs_.push_back(t);
        }
        return S_OK;
    }
    HRESULT SetOutputFilename(const char16_t* name) override {
        // An empty name is refused; libavformat opens the UTF-8 form.
        if (!name || !*name) return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (writing_) return E_UNEXPECTED;
        path_ = Utf16ToUtf8(name);
        return S_OK;
    }
    HRESULT GetInputCount(uint32_t* count) override { return CountOf(lock_, inputs_, count); }
    HRESULT GetInputProps(uint32_t input, WMInputMediaProps** props) override {
        return CopyOf<InputProps>(lock_, inputs_, input, props);
    }
    HRESULT SetInputProps(uint32_t input, WMInputMediaProps* props) override {
        auto* p = dynamic_cast<InputProps*>(props);
        if (!p) return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (writing_) return E_UNEXPECTED;
        // An input may change its format but not its kind.
        if (input >= inputs_.size() || p->type.video != inputs_[input].video) return E_INVALIDARG;
        inputs_[input] = p->type;
        return S_OK;
    }
    HRESULT BeginWriting() override {
        std::lock_guard g(lock_);
        // Needs a file name and a profile with at least one stream.
        if (writing_ || path_.empty() || inputs_.empty()) return E_UNEXPECTED;
        if (!OpenFile()) {
            // A file begun and refused (no room for its header) goes again.
            const bool created = fmt_ && fmt_->pb;
            // Without finish, no trailer is written; everything opened is only freed.
            CloseFile(false);
            if (created) std::remove(path_.c_str());
            return IoFailure();
        }
        writing_ = true;
        return S_OK;
    }
    HRESULT EndWriting() override {
        std::lock_guard g(lock_);
        if (!writing_) return E_UNEXPECTED;
        // Cleared first, so even a failed close leaves the writer ready for a new BeginWriting.
        writing_ = false;
        bool ok = true;
        // Samples still waiting for an origin, e.g. less than 0.5 s of pictures with no sound yet,
        // are written now rather than lost.
        if (!haveOrigin_ && !pending_.empty() && !failed_) ok = SettleOrigin();
        // CloseFile runs whatever ok is, so the file is closed and freed even when the held
        // samples failed.
        return CloseFile(true) && ok ? S_OK : IoFailure();
    }
    HRESULT AllocateSample(uint32_t size, NSSBuffer** sample) override {
        if (!sample) return E_INVALIDARG;
        *sample = nullptr;
        // Samples over 256 MiB are refused before anything is allocated.
        if (size > (256u << 20)) return E_OUTOFMEMORY;
        *sample = new Buffer(size);
        return S_OK;
    }
    HRESULT WriteSample(uint32_t input, uint64_t time, uint32_t, NSSBuffer* sample) override {
        if (!sample) return E_INVALIDARG;
        uint8_t* data = nullptr;
        uint32_t length = 0;
        // The sample's address and length are read before lock_ is taken.
        if (!Succeeded(sample->GetBuffer(&data)) || !Succeeded(sample->GetLength(&length))) return E_INVALIDARG;
        std::lock_guard g(lock_);
        if (!writing_) return E_UNEXPECTED;
        // Every later sample hears of a failed file with its reason, so that
        // whichever thread comes first tells the user why.
        if (failed_) return IoFailure();
        // out_ is indexed like inputs_, with one stream per input.
        if (input >= out_.size()) return E_INVALIDARG;
        // A picture of the wrong size is refused; the file goes on.
        if (out_[input].desc.video &&
            length < static_cast<uint64_t>(out_[input].input.width) * out_[input].input.height * 3 / 2)
            return E_INVALIDARG;
        // Times are in 100 ns units; the unsigned value is taken as signed.
        const int64_t t = static_cast<int64_t>(time);
        bool ok = true;
        if (!haveOrigin_) {
            // The origin waits for the first sample of each kind (within
            // bounds), so that neither stream starts late in its file.
            pending_.push_back(Pending{input, t, std::vector<uint8_t>(data, data + length)});
            pendingBytes_ += length;
            if (!OriginSettled()) return S_OK;
            ok = SettleOrigin();
        } else {
            ok = Write(input, data, length, t);
        }
        // A failed write marks the file failed, and every later sample is refused until a new file
        // opens.
        if (!ok) failed_ = true;
        return ok ? S_OK : IoFailure();
    }

    HRESULT GetSinkCount(uint32_t* count) override {
        if (!count) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT GetSink(uint32_t index, WMWriterSink** sink) override {
        if (!sink) return E_INVALIDARG;
        *sink = nullptr;
        if (index != 0) return E_INVALIDARG;
        *sink = new FileSink(this);
        return S_OK;
    }

    // While a file is open, this is the bytes written so far (the output position); between files,
    // it is the size the last file had when it closed.
    uint64_t FileSize() {
        std::lock_guard g(lock_);
        if (fmt_ && fmt_->pb) {
            const int64_t at = avio_tell(fmt_->pb);
            return at > 0 ? static_cast<uint64_t>(at) : 0;
        }
        return lastSize_;
    }

    // A writer released mid-file still finishes that file, trailer included.
    ~Writer() {
        if (writing_) CloseFile(true);
    }

private:
    // A sample held before the origin is settled, with its own copy of the data.
    struct Pending {
        uint32_t input;
        int64_t time;
        std::vector<uint8_t> data;
    };

    // Sends a sample to its stream's picture or sound path; the origin must already be set.
    bool Write(uint32_t input, const uint8_t* data, uint32_t length, int64_t t) {
        OutStream& s = out_[input];
        return s.desc.video ? WritePicture(s, data, length, t) : WriteSound(s, data, length, t);
    }

    // Tells whether the held samples are enough to fix the origin. A file with one kind of stream
    // settles on its first sample. Otherwise it waits for both kinds, unless the held times span
    // more than 0.5 s (e.g. pictures at 0, 0.2 s and 0.6 s with no sound yet) or more than 32 MiB
    // is held.
    bool OriginSettled() const {
        bool video = false, sound = false;
        int64_t lo = INT64_MAX, hi = INT64_MIN;
        for (const Pending& p : pending_) {
            (out_[p.input].desc.video ? video : sound) = true;
            lo = std::min(lo, p.time);
            hi = std::max(hi, p.time);
        }
        bool fileVideo = false, fileSound = false;
        for (const OutStream& o : out_) (o.desc.video ? fileVideo : fileSound) = true;
        // One kind alone waits no longer than this for the other.
        return !(fileVideo && fileSound) || (video && sound) || hi - lo > kOriginWait || pendingBytes_ > kOriginBytes;
    }

    // The origin is the earliest of the samples held; they are then written
    // in the order they came.
    bool SettleOrigin() {
        int64_t origin = INT64_MAX;
        for (const Pending& p : pending_) origin = std::min(origin, p.time);
        origin_ = origin;
        haveOrigin_ = true;
        // pending_ is emptied before writing, so a failure part-way leaves nothing held, and the
        // samples after the one that failed are dropped.
        std::vector<Pending> held;
        held.swap(pending_);
        pendingBytes_ = 0;
        for (const Pending& p : held)
            if (!Write(p.input, p.data.data(), static_cast<uint32_t>(p.data.size()), p.time)) return false;
        return true;
    }

    // Keeps the system's reason of the first failed file operation.
    void NoteIo(int avError) {
        // Only the first error is kept, and only a real one (a negative value).
        if (avError >= 0 || ioError_) return;
        const int e = AVUNERROR(avError);
        // AVUNERROR turns a negative AVERROR back into its errno; values outside 1 to 4095 are
        // libav's own codes with no errno, and they become EIO.
        ioError_ = e > 0 && e < 4096 ? e : EIO;
    }
    // A failure answers E_FAIL with errno at the file's reason, as a caller
    // that tells the user needs it.
    HRESULT IoFailure() const {
        // With no reason recorded, errno is left as the failing call set it.
        if (ioError_) errno = ioError_;
        return E_FAIL;
    }

    // Opens the codecs, then the file, then writes the ASF header. All per-file state is reset
    // first, since one writer can write several files in turn; the sound carry and last frame are
    // not reset, because they join the new file's sound to the last file's.
    bool OpenFile() {
        failed_ = false;
        ioError_ = 0;
        haveOrigin_ = false;
        pending_.clear();
        pendingBytes_ = 0;
        origin_ = 0;
        lastSize_ = 0;
        if (avformat_alloc_output_context2(&fmt_, nullptr, "asf", path_.c_str()) < 0 || !fmt_) return false;
        // Bounds what the interleaver holds when one stream stays empty.
        fmt_->max_interleave_delta = 2000000;
        out_.clear();
        // One OutStream per profile stream, in order, so a stream's index in the file equals its
        // input number.
        out_.resize(profile_.streams.size());
        for (size_t i = 0; i < profile_.streams.size(); ++i) {
            OutStream& s = out_[i];
            s.desc = profile_.streams[i];
            s.input = inputs_[i];
            // On failure, the streams opened so far stay in out_, and BeginWriting's CloseFile
            // frees them.
            if (!(s.desc.video ? OpenVideo(s) : OpenSound(s))) return false;
        }
        if (const int r = avio_open(&fmt_->pb, path_.c_str(), AVIO_FLAG_WRITE); r < 0) {
            NoteIo(r);
            return false;
        }
        AVDictionary* opts = nullptr;
        const int r = avformat_write_header(fmt_, &opts);
        av_dict_free(&opts);
        NoteIo(r);
        // A header write can fail in the output layer without a negative result; pb->error catches
        // that.
        if (fmt_->pb->error) NoteIo(fmt_->pb->error);
        return r >= 0 && !fmt_->pb->error;
    }

    // Sets up the WMV2 encoder for one picture stream, its stream in the file, one reusable frame
    // and, when the input size differs, a scaler.
    bool OpenVideo(OutStream& s) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
        if (!codec) return false;
        s.codec = avcodec_alloc_context3(codec);
        if (!s.codec) return false;
        AVCodecContext* c = s.codec;
        int num = 0, den = 0;
        // Turns the frame time into seconds as a fraction with terms of at most 65535, e.g. 400000
        // / 10000000 reduces to 1/25. The time base is then 1/25 s and the frame rate 25/1, so
        // picture pts count frames.
        av_reduce(&num, &den, s.desc.timePerFrame, 10000000, 65535);
        c->time_base = AVRational{num, den};
        c->framerate = AVRational{den, num};
        c->width = s.desc.width;
        c->height = s.desc.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->thread_count = 1;
        c->max_b_frames = 0;
        // A key picture every few seconds, so that a player can seek.
        c->gop_size = std::max(1, static_cast<int>(den * 3 / std::max(1, num)));
        if (s.desc.qualitySet) {
            c->flags |= AV_CODEC_FLAG_QSCALE;
            // A fixed quantiser chosen from the stream's quality, in lambda units.
            c->global_quality = FF_QP2LAMBDA * QuantiserForQuality(s.desc.quality);
        }
        c->bit_rate = s.desc.bitrate;
        // Set when the container wants codec headers kept out of band; it must come before
        // avcodec_open2.
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c, codec, nullptr) < 0) return false;
        s.stream = avformat_new_stream(fmt_, nullptr);
        if (!s.stream) return false;
        // Only a starting value: the muxer may change the stream's time base in
        // avformat_write_header, which is why Drain rescales each packet.
        s.stream->time_base = c->time_base;
        s.stream->avg_frame_rate = c->framerate;
        if (avcodec_parameters_from_context(s.stream->codecpar, c) < 0) return false;
        s.frame = av_frame_alloc();
        if (!s.frame) return false;
        s.frame->format = c->pix_fmt;
        s.frame->width = c->width;
        s.frame->height = c->height;
        // The frame's buffers are made once and reused for every picture.
        if (av_frame_get_buffer(s.frame, 0) < 0) return false;
        // Input and output are both 4:2:0, so the scaler changes only the size.
        if (s.input.width != s.desc.width || s.input.height != s.desc.height) {
            s.scaler = sws_getContext(s.input.width, s.input.height, AV_PIX_FMT_YUV420P, s.desc.width, s.desc.height,
                                      AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
            if (!s.scaler) return false;
        }
        return true;
    }

    // Sets up the sound encoder with planar float input, a resampler from the caller's 16-bit PCM,
    // and a FIFO that gathers resampled samples into whole coder frames, then primes that FIFO
    // from the previous file.
    bool OpenSound(OutStream& s) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
        if (!codec) return false;
        s.codec = avcodec_alloc_context3(codec);
        if (!s.codec) return false;
        AVCodecContext* c = s.codec;
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->sample_rate = s.desc.sampleRate;
        av_channel_layout_default(&c->ch_layout, s.desc.channels);
        c->bit_rate = s.desc.bitrate;
        // One tick per sample, so sound pts count samples.
        c->time_base = AVRational{1, s.desc.sampleRate};
        if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(c, codec, nullptr) < 0) return false;
        s.stream = avformat_new_stream(fmt_, nullptr);
        if (!s.stream) return false;
        s.stream->time_base = c->time_base;
        if (avcodec_parameters_from_context(s.stream->codecpar, c) < 0) return false;
        // With no input type set the sound is never written: the input keeps
        // the stream's own format.
        const int inRate = s.input.rate > 0 ? s.input.rate : s.desc.sampleRate;
        const int inChannels = s.input.channels > 0 ? s.input.channels : s.desc.channels;
        s.input.rate = inRate;
        s.input.channels = inChannels;
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, inChannels);
        // Converts interleaved signed 16-bit samples at the input rate and channel count into the
        // coder's planar float format, rate and layout.
        if (swr_alloc_set_opts2(&s.resampler, &c->ch_layout, AV_SAMPLE_FMT_FLTP, c->sample_rate, &inLayout,
                                AV_SAMPLE_FMT_S16, inRate, 0, nullptr) < 0 ||
            swr_init(s.resampler) < 0)
            return false;
        // Room for two frames to begin with; the FIFO grows as it is written.
        s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, c->ch_layout.nb_channels, c->frame_size * 2);
        s.frame = av_frame_alloc();
        if (!s.fifo || !s.frame) return false;
        // A decoder gives out every coded frame but the first, which only
        // primes it: the sound begins with one frame that is not heard, the
        // sound before it that the previous file of this writer coded last
        // (silence for a first file), and then what that file left over
        // after its last whole frame. Both lie before the origin, where they
        // were captured, so the first sound heard is the first captured for
        // this file (and, after a split, follows the previous file's last).
        const int frame = c->frame_size;
        // The carry is kept by the writer, not by a stream; it applies only when the last file's
        // sound had the same channel count and rate.
        const bool carried = carryChannels_ == c->ch_layout.nb_channels && carryRate_ == c->sample_rate;
        const int leftOver = carried ? carrySamples_ : 0;
        {
            uint8_t** prime = nullptr;
            if (av_samples_alloc_array_and_samples(&prime, nullptr, c->ch_layout.nb_channels, frame,
                                                   AV_SAMPLE_FMT_FLTP, 0) < 0)
                return false;
            av_samples_set_silence(prime, 0, frame, c->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
            // The last coded frame primes the decoder only when it is exactly one frame long;
            // otherwise the priming frame stays silent.
            if (carried && static_cast<int>(lastFrame_.empty() ? 0 : lastFrame_[0].size()) == frame)
                for (int ch = 0; ch < c->ch_layout.nb_channels; ++ch)
                    std::memcpy(prime[ch], lastFrame_[static_cast<size_t>(ch)].data(), sizeof(float) * frame);
            const int wrote = av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(prime), frame);
            av_freep(&prime[0]);
            av_freep(&prime);
            if (wrote != frame) return false;
        }
        if (leftOver > 0) {
            std::vector<void*> planes;
            for (auto& plane : carry_) planes.push_back(plane.data());
            if (av_audio_fifo_write(s.fifo, planes.data(), leftOver) != leftOver) return false;
        }
        // The pts of the first FIFO sample, chosen so that the first new sample after the priming
        // frame and the carry gets pts 0. E.g. with 2048-sample frames and 500 carried, outPts =
        // -2548, and -2548 + 2048 + 500 = 0.
        s.outPts = -static_cast<int64_t>(frame) - leftOver;
        // The carry is used up, so a second sound stream in this file or a later file does not
        // take it again.
        DropCarry();
        return true;
    }

    // A zero channel count here makes the next OpenSound prime with silence.
    void DropCarry() {
        carry_.clear();
        carrySamples_ = carryChannels_ = carryRate_ = 0;
    }

    // The sound frame just coded, kept to prime the next file's decoder.
    void NoteCodedFrame(const OutStream& s) {
        const int channels = s.codec->ch_layout.nb_channels;
        lastFrame_.resize(static_cast<size_t>(channels));
        for (int ch = 0; ch < channels; ++ch) {
            const auto* p = reinterpret_cast<const float*>(s.frame->data[ch]);
            lastFrame_[static_cast<size_t>(ch)].assign(p, p + s.frame->nb_samples);
        }
    }

    // What the sound FIFO holds after the last whole frame, for the next file.
    void KeepCarry(OutStream& s) {
        DropCarry();
        // Peek leaves the FIFO as it is; only copies are kept.
        const int n = av_audio_fifo_size(s.fifo);
        const int channels = s.codec->ch_layout.nb_channels;
        // Set even when nothing is left over, so the next file still primes its decoder with
        // lastFrame_.
        carryChannels_ = channels;
        carryRate_ = s.codec->sample_rate;
        if (n <= 0) return;
        carry_.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(n)));
        std::vector<void*> planes;
        for (auto& plane : carry_) planes.push_back(plane.data());
        if (av_audio_fifo_peek(s.fifo, planes.data(), n) != n) {
            // A failed copy drops the whole carry, and the next file primes with silence.
            DropCarry();
            return;
        }
        carrySamples_ = n;
        carryChannels_ = channels;
        carryRate_ = s.codec->sample_rate;
    }

    // Moves every packet the encoder has ready into the file. EAGAIN means the encoder needs more
    // input, and EOF that it has been flushed. Packet times are rescaled from the codec's time
    // base to the stream's.
    bool Drain(OutStream& s) {
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) return false;
        bool ok = true;
        for (;;) {
            const int r = avcodec_receive_packet(s.codec, pkt);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                ok = false;
                break;
            }
            av_packet_rescale_ts(pkt, s.codec->time_base, s.stream->time_base);
            pkt->stream_index = s.stream->index;
            // The muxer takes over the packet's data, so pkt can be received into again.
            if (const int w = av_interleaved_write_frame(fmt_, pkt); w < 0) {
                NoteIo(w);
                ok = false;
                break;
            }
        }
        av_packet_free(&pkt);
        // Output errors that no call returned are read from pb->error.
        if (fmt_->pb && fmt_->pb->error) NoteIo(fmt_->pb->error);
        return ok && !(fmt_->pb && fmt_->pb->error);
    }

    // Puts a YV12 picture into its frame slot and codes it. Slots are whole frame times from the
    // origin, so the stream keeps a fixed rate: a picture whose slot is already coded is dropped,
    // and empty slots leave a gap in pts.
    bool WritePicture(OutStream& s, const uint8_t* data, uint32_t length, int64_t time) {
        const int w = s.input.width, h = s.input.height;
        const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
        if (length < ySize + 2 * cSize) return false;
        // A time that goes back moves just past its predecessor.
        if (s.haveTime && time <= s.lastTime) time = s.lastTime + 1;
        s.lastTime = time;
        s.haveTime = true;
        int64_t t = time - origin_;
        if (t < 0) t = 0;  // from before the origin: shown at the start
        // Rounds to the nearest slot: with a frame time of 400000, t = 1190000 gives (1190000 +
        // 200000) / 400000 = 3.
        const int64_t slot = (t + s.desc.timePerFrame / 2) / s.desc.timePerFrame;
        if (slot < s.nextSlot) return true;  // this slot is taken: not for this rate
        // The encoder may still hold the last picture's buffers; this gives the frame its own
        // before anything is written into it.
        if (av_frame_make_writable(s.frame) < 0) return false;
        // YV12 carries V before U.
        const uint8_t* src[3] = {data, data + ySize + cSize, data + ySize};
        // Chroma rows are half as wide, which stays exact because sizes must be even.
        const int srcStride[3] = {w, w / 2, w / 2};
        if (s.scaler) {
            sws_scale(s.scaler, src, srcStride, 0, h, s.frame->data, s.frame->linesize);
        } else {
            for (int p = 0; p < 3; ++p) {
                const int rows = p ? h / 2 : h, cols = p ? w / 2 : w;
                for (int y = 0; y < rows; ++y)
                    std::memcpy(s.frame->data[p] + static_cast<size_t>(y) * s.frame->linesize[p],
                                src[p] + static_cast<size_t>(y) * srcStride[p], static_cast<size_t>(cols));
            }
        }
        s.frame->pts = slot;
        // With a fixed quantiser, the encoder reads it from each frame.
        if (s.desc.qualitySet) s.frame->quality = s.codec->global_quality;
        // The next picture must land in a later slot to be coded.
        s.nextSlot = slot + 1;
        if (avcodec_send_frame(s.codec, s.frame) < 0) return false;
        return Drain(s);
    }

    // Feeds `frames` input samples (null: silence) through the resampler and
    // codes every whole sound frame.
    bool FeedSound(OutStream& s, const uint8_t* pcm, int frames) {
        std::vector<uint8_t> silence;
        // Bytes per input sample frame: two per channel.
        const int blockAlign = 2 * s.input.channels;
        while (frames > 0) {
            // At most 8192 input samples per pass, e.g. 20000 go as 8192, 8192 and 3616, which
            // keeps the scratch buffers small.
            const int n = std::min(frames, 8192);
            const uint8_t* in = pcm;
            if (!pcm) {
                // Zero bytes are silence in signed 16-bit PCM.
                silence.assign(static_cast<size_t>(n) * blockAlign, 0);
                in = silence.data();
            }
            // A bound on what the resampler can give out for n more inputs plus what it already
            // holds; one extra sample is allowed for.
            const int room = swr_get_out_samples(s.resampler, n);
            if (room < 0) return false;
            uint8_t** out = nullptr;
            if (av_samples_alloc_array_and_samples(&out, nullptr, s.codec->ch_layout.nb_channels, room + 1,
                                                   AV_SAMPLE_FMT_FLTP, 0) < 0)
                return false;
            const int got = swr_convert(s.resampler, out, room + 1, &in, n);
            const bool ok = got >= 0 && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(out), got) == got;
            av_freep(&out[0]);
            av_freep(&out);
            if (!ok) return false;
            // Counts input-rate samples, silence included; WriteSound uses the count to tell where
            // the next sample belongs.
            s.inSamples += n;
            if (pcm) pcm += static_cast<size_t>(n) * blockAlign;
            frames -= n;
            // Whole frames are coded after each pass, so the FIFO holds little more than a frame.
            if (!CodeSoundFrames(s, false)) return false;
        }
        return true;
    }

    // Takes whole frames from the FIFO and codes each one at the next sample pts.
    bool CodeSoundFrames(OutStream& s, bool last) {
        const int frameSize = s.codec->frame_size;
        while (av_audio_fifo_size(s.fifo) >= frameSize || (last && av_audio_fifo_size(s.fifo) > 0)) {
            // A fresh buffer for each frame, since the encoder may keep a reference to the last
            // one.
            av_frame_unref(s.frame);
            s.frame->nb_samples = frameSize;
            s.frame->format = s.codec->sample_fmt;
            s.frame->sample_rate = s.codec->sample_rate;
            if (av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout) < 0) return false;
            if (av_frame_get_buffer(s.frame, 0) < 0) return false;
            const int have = std::min(av_audio_fifo_size(s.fifo), frameSize);
            if (av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), have) != have) return false;
            if (have < frameSize)  // the last frame, padded with silence
                av_samples_set_silence(s.frame->data, have, frameSize - have, s.codec->ch_layout.nb_channels,
                                       s.codec->sample_fmt);
            s.frame->pts = s.outPts;
            // pts move on by one frame size, so frames follow one another with no gaps.
            s.outPts += frameSize;
            // Kept before sending, so after a file's last frame it holds that frame to prime the
            // next file.
            NoteCodedFrame(s);
            if (avcodec_send_frame(s.codec, s.frame) < 0) return false;
            if (!Drain(s)) return false;
        }
        return true;
    }

    // Places 16-bit PCM by its sample count. The sample's time is used only to cut sound from
    // before the origin and to fill lost sound with silence.
    bool WriteSound(OutStream& s, const uint8_t* data, uint32_t length, int64_t time) {
        const int blockAlign = 2 * s.input.channels;
        // A partial sample frame at the end is ignored.
        int frames = static_cast<int>(length / static_cast<uint32_t>(blockAlign));
        if (frames <= 0) return true;
        const int rate = s.input.rate;
        // Only the first sound is cut; once sound has been taken, its times are compared with the
        // count instead.
        if (s.inSamples == 0 && time < origin_) {
            // Sound from before the origin is dropped.
            const int64_t drop = (origin_ - time) * rate / 10000000;
            if (drop >= frames) return true;
            data += drop * blockAlign;
            frames -= static_cast<int>(drop);
            time = origin_;
        }
        // The sound follows its sample count; a jump forward in its times
        // means sound was lost, and silence keeps the picture in step.
        const int64_t expected = origin_ + s.inSamples * 10000000 / rate;
        const int64_t gap = time - expected;
        // E.g. a sample stamped origin + 12000000 against that expected time has a gap of 2000000,
        // above 50 ms, so 9600 samples of silence go in first. A time behind the count (a negative
        // gap) adds nothing, and the sound is appended as it comes.
        if (gap > kSoundGapTolerance && gap <= kMaxSilenceFill) {
            if (!FeedSound(s, nullptr, static_cast<int>(std::min<int64_t>(gap * rate / 10000000, INT32_MAX))))
                return false;
        }
        return FeedSound(s, data, frames);
    }

    // When finish is set, ends the file: flushes the resampler, codes the whole sound frames left,
    // keeps the carry, flushes each encoder and writes the trailer. In every case it then notes
    // the size, closes the output and frees each codec, frame, scaler, resampler and FIFO, so the
    // writer can open another file.
    bool CloseFile(bool finish) {
        bool ok = true;
        if (fmt_ && finish) {
            for (OutStream& s : out_) {
                if (!s.codec) continue;
                if (!s.desc.video && s.resampler && s.fifo) {
                    // What the resampler still holds, then the last part frame.
                    uint8_t** out = nullptr;
                    // With no new input, this gives what the resampler's delay still holds.
                    const int room = swr_get_out_samples(s.resampler, 0);
                    if (room > 0 && av_samples_alloc_array_and_samples(&out, nullptr, s.codec->ch_layout.nb_channels,
                                                                       room, AV_SAMPLE_FMT_FLTP, 0) >= 0) {
                        const int got = swr_convert(s.resampler, out, room, nullptr, 0);
                        if (got > 0) av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(out), got);
                        av_freep(&out[0]);
                        av_freep(&out);
                    }
                    // The part of a frame left over after the whole ones is
                    // carried into the next file this writer begins, so a
                    // split recording's sound joins without a padded gap;
                    // when none follows it is not coded (less than a frame).
                    ok = CodeSoundFrames(s, false) && ok;
                    KeepCarry(s);
                }
                // A null frame starts the encoder's flush; Drain then takes packets until EOF.
                if (avcodec_send_frame(s.codec, nullptr) >= 0) ok = Drain(s) && ok;
            }
            if (const int r = av_write_trailer(fmt_); r < 0) {
                NoteIo(r);
                ok = false;
            }
        }
        if (fmt_ && fmt_->pb) {
            // Read before closing, for FileSize to report between files.
            lastSize_ = static_cast<uint64_t>(std::max<int64_t>(0, avio_tell(fmt_->pb)));
            if (fmt_->pb->error) {
                NoteIo(fmt_->pb->error);
                ok = false;
            }
            if (const int r = avio_closep(&fmt_->pb); r < 0) {
                NoteIo(r);
                ok = false;
            }
        }
        for (OutStream& s : out_) {
            avcodec_free_context(&s.codec);
            av_frame_free(&s.frame);
            sws_freeContext(s.scaler);
            swr_free(&s.resampler);
            if (s.fifo) av_audio_fifo_free(s.fifo);
            s.fifo = nullptr;
        }
        out_.clear();
        // Also frees the streams; fmt_ is cleared so later calls find no file open.
        avformat_free_context(fmt_);
        fmt_ = nullptr;
        return ok;
    }

    // Guards every member below.
    std::mutex lock_;
    // The profile as copied at SetProfile.
    ProfileDesc profile_;
    std::vector<InputType> inputs_;
    std::string path_;
    // True from a successful BeginWriting until EndWriting.
    bool writing_ = false;
    // Set by the first failed write and cleared only by the next OpenFile.
    bool failed_ = false;
    // The errno of the first failed file operation, or 0 when there was none.
    int ioError_ = 0;
    AVFormatContext* fmt_ = nullptr;
    std::vector<OutStream> out_;
    bool haveOrigin_ = false;
    // In the caller's 100 ns time; picture and sound times are taken relative to it.
    int64_t origin_ = 0;
    std::vector<Pending> pending_;  // samples before the origin is settled
    // Sum of the held data sizes, checked against kOriginBytes.
    size_t pendingBytes_ = 0;
    // Size in bytes of the file closed last.
    uint64_t lastSize_ = 0;
    // Coded-format sound (planar float) left after the last whole frame of
    // the file ended last.
    std::vector<std::vector<float>> carry_;
    // carrySamples_ counts samples per channel; the channel count and rate describe both the carry
    // and lastFrame_.
    int carrySamples_ = 0, carryChannels_ = 0, carryRate_ = 0;
    // One vector per channel.
    std::vector<std::vector<float>> lastFrame_;  // the last sound frame coded
};

// The sink holds a reference to the writer for its whole life, so the writer outlives every sink.
FileSink::FileSink(Writer* w) : writer_(w) { writer_->AddRef(); }
FileSink::~FileSink() { writer_->Release(); }
HRESULT FileSink::GetFileSize(uint64_t* bytes) {
    if (!bytes) return E_INVALIDARG;
    *bytes = writer_->FileSize();
    return S_OK;
}

}  // namespace
}  // namespace wm

// Makes a writer with one reference, owned by the caller; the first argument is not used. With
// new(nothrow), a failed allocation becomes E_OUTOFMEMORY.
WM_EXPORT wm::HRESULT WMCreateWriter(void*, wm::WMWriter** writer) {
    if (!writer) return wm::E_INVALIDARG;
    *writer = new (std::nothrow) wm::Writer();
    return *writer ? wm::S_OK : wm::E_OUTOFMEMORY;
}

// Makes a profile manager with one reference for the caller; a failed allocation gives
// E_OUTOFMEMORY.
WM_EXPORT wm::HRESULT WMCreateProfileManager(wm::WMProfileManager** manager) {
    if (!manager) return wm::E_INVALIDARG;
    *manager = new (std::nothrow) wm::ProfileManager();
    return *manager ? wm::S_OK : wm::E_OUTOFMEMORY;
}
