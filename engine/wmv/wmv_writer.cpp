#include "engine/wmv/wmv_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/write_failure.h"

namespace kx::engine {
namespace {

// The runtime's version 8 system profiles, by encoderProfile.
constexpr wm::Guid kSystemProfiles[16] = {
    {0xFEEDBCDF, 0x3FAC, 0x4C93, {0xAC, 0x0D, 0x47, 0x94, 0x1E, 0xC7, 0x2C, 0x0B}},
    {0xAEE16DFA, 0x2C14, 0x4A2F, {0xAD, 0x3F, 0xA3, 0x03, 0x40, 0x31, 0x78, 0x4F}},
    {0xD66920C4, 0xC21F, 0x4EC8, {0xA0, 0xB4, 0x95, 0xCF, 0x2B, 0xD5, 0x7F, 0xC4}},
    {0x5BDB5A0E, 0x979E, 0x47D3, {0x95, 0x96, 0x73, 0xB3, 0x86, 0x39, 0x2A, 0x55}},
    {0xD8722C69, 0x2419, 0x4B36, {0xB4, 0xE0, 0x6E, 0x17, 0xB6, 0x05, 0x64, 0xE5}},
    {0x3DF678D9, 0x1352, 0x4186, {0xBB, 0xF8, 0x74, 0xF0, 0xC1, 0x9B, 0x6A, 0xE2}},
    {0x254E8A96, 0x2612, 0x405C, {0x80, 0x39, 0xF0, 0xBF, 0x72, 0x5C, 0xED, 0x7D}},
    {0xA2E300B4, 0xC2D4, 0x4FC0, {0xB5, 0xDD, 0xEC, 0xBD, 0x94, 0x8D, 0xC0, 0xDF}},
    {0xBBC75500, 0x33D2, 0x4466, {0xB8, 0x6B, 0x12, 0x2B, 0x20, 0x1C, 0xC9, 0xAE}},
    {0x29B00C2B, 0x09A9, 0x48BD, {0xAD, 0x9C, 0xDA, 0xE1, 0x17, 0x1D, 0x1D, 0xA7}},
    {0x74D01102, 0xE71A, 0x4820, {0x8F, 0x0D, 0x13, 0xD2, 0xEC, 0x1E, 0x48, 0x72}},
    {0xC8C2985F, 0xE5D9, 0x4538, {0x9E, 0x23, 0x9B, 0x21, 0xBF, 0x78, 0xF7, 0x45}},
    {0x931D1BEE, 0x617A, 0x4BCD, {0x99, 0x05, 0xCC, 0xD0, 0x78, 0x66, 0x83, 0xEE}},
    {0x9227C692, 0xAE62, 0x4F72, {0xA7, 0xEA, 0x73, 0x60, 0x62, 0xD0, 0xE2, 0x1E}},
    {0xEC298949, 0x639B, 0x45E2, {0x96, 0xFD, 0x4A, 0xB3, 0x2D, 0x59, 0x19, 0xC2}},
    {0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}},
};

// How long past its end a part left at a switch waits for its sound.
constexpr int64_t kClosingWait = 20000000;  // 2 s
// More than a sound frame of the runtime's codecs (2,048 samples at 44.1 kHz).
constexpr int64_t kSoundFrameSlack = 500000;  // 50 ms
// The longest name the runtime's file functions take, terminator included.
constexpr size_t kMaxPath = 260;
// A profile description is a few kilobytes; anything far larger is not one.
constexpr long kMaxProfileFile = 1 << 20;

std::mutex g_testLock;
bool g_haveTestRuntime = false;
WmvRuntimeEntries g_testRuntime{};

template <class T>
void Drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// UTF-8 to 16-bit text; empty when the bytes are not UTF-8.
std::u16string Widen(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) return {};
        if (extra) c &= 0x3F >> extra;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return {};
            c = (c << 6) | (*p & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// The name as the runtime takes it; empty when it cannot hold it whole (a
// cut name would be another file).
std::u16string RuntimeName(const char* path) {
    if (!path || !*path) return {};
    std::u16string w = Widen(path);
    if (w.size() >= kMaxPath) return {};
    return w;
}

// A media type read whole: its head and format block in one buffer.
struct MediaTypeBuffer {
    std::vector<uint64_t> storage;  // aligned for the head
    wm::MediaType* type = nullptr;

    bool Read(wm::WMMediaProps* props) {
        uint32_t size = 0;
        if (!wm::Succeeded(props->GetMediaType(nullptr, &size)) || size < sizeof(wm::MediaType)) return false;
        storage.assign((size + 7) / 8, 0);
        type = reinterpret_cast<wm::MediaType*>(storage.data());
        return wm::Succeeded(props->GetMediaType(type, &size)) && (type->cbFormat == 0 || type->pbFormat);
    }
    template <class F>
    F* Format() {
        return type->cbFormat >= sizeof(F) ? reinterpret_cast<F*>(type->pbFormat) : nullptr;
    }
};

}  // namespace

void CWmvWriter::SetRuntimeForTesting(const WmvRuntimeEntries* entries) {
    std::lock_guard lock(g_testLock);
    g_haveTestRuntime = entries != nullptr;
    g_testRuntime = entries ? *entries : WmvRuntimeEntries{};
}

CWmvWriter::~CWmvWriter() {
    Close();
    if (runtime_) kx::win::FreeLibrary(runtime_);
}

bool CWmvWriter::Init() {
    createWriter_ = nullptr;
    createProfileManager_ = nullptr;
    runtime_ = 0;
    params_ = {};
    writer_ = nullptr;
    profile_ = nullptr;
    profileManager_ = nullptr;
    fileSink_ = nullptr;
    videoInput_ = audioInput_ = -1;
    frameBytes_ = 0;
    open_ = writing_ = false;
    {
        std::lock_guard lock(g_testLock);
        if (g_haveTestRuntime) {
            createWriter_ = g_testRuntime.createWriter;
            createProfileManager_ = g_testRuntime.createProfileManager;
            return createWriter_ != nullptr;
        }
    }
    runtime_ = kx::win::LoadLibraryA("WMVCORE.DLL");
    if (!runtime_) return false;
    createWriter_ = reinterpret_cast<wm::CreateWriterProc>(kx::win::GetProcAddress(runtime_, "WMCreateWriter"));
    createProfileManager_ =
        reinterpret_cast<wm::CreateProfileManagerProc>(kx::win::GetProcAddress(runtime_, "WMCreateProfileManager"));
    return createWriter_ != nullptr;
}

bool CWmvWriter::Open(const void* openRecord, const char* path) {
    if (open_) Close();
    if (!openRecord || !path || !createWriter_) return false;
    open_ = true;
    failed_.store(false);
    path_ = path;
    std::memcpy(&params_, openRecord, sizeof params_);
    const std::u16string name = RuntimeName(path);
    bool ok = !name.empty() && createProfileManager_ &&
              wm::Succeeded(createProfileManager_(&profileManager_)) && profileManager_ && LoadProfile() &&
              AdaptVideoStream() && wm::Succeeded(createWriter_(nullptr, &writer_)) && writer_ &&
              wm::Succeeded(writer_->SetProfile(profile_)) && wm::Succeeded(writer_->SetOutputFilename(name.c_str())) &&
              SetInputs(writer_) && TakeFileSink();
    if (ok) {
        frameBytes_ = params_.destWidth * params_.destHeight * 3 / 2;
        ok = wm::Succeeded(writer_->BeginWriting());
        writing_ = ok;
        if (!ok) WriteFailed();
    }
    if (ok) {
        // With pictures and sound, the sound waits for the pictures (up to
        // ten seconds of it), so that every part ends with its last picture.
        std::lock_guard lock(soundLock_);
        pictureEnd_ = soundEnd_ = 0;
        frameDuration_ = 0;
        videoStarted_ = false;
        if (params_.frameRate > 0 && params_.audioSampleRate > 0 && videoInput_ >= 0 && audioInput_ >= 0) {
            frameDuration_ = int64_t{10000000000} / params_.frameRate;
            heldSound_.Reset(params_.audioSampleRate, static_cast<size_t>(params_.audioSampleRate) * 4 * 10, 4096);
        }
    }
    if (!ok) Close();
    return ok;
}

bool CWmvWriter::LoadProfile() {
    const int32_t p = params_.encoderProfile;
    if (p >= 0 && p <= 15) {
        void* v2 = nullptr;
        if (wm::Succeeded(profileManager_->QueryInterface(wm::Iface::ProfileManager2, &v2)) && v2) {
            auto* manager2 = static_cast<wm::WMProfileManager2*>(v2);
            manager2->SetSystemProfileVersion(wm::kSystemProfileVersion8);
            manager2->Release();
        }
        return wm::Succeeded(profileManager_->LoadProfileByID(kSystemProfiles[p], &profile_)) && profile_;
    }
    QXHOSTSERVICES* host = QxHostServices();
    const char* folder = host && host->GetHostFolder ? host->GetHostFolder() : nullptr;
    const std::string file = std::string(folder ? folder : ".") + "/tovana.prx";
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) {
        kx::win::MessageBoxA(0, kMissingProfileText, "STOP", kx::win::MB_OK | kx::win::MB_ICONERROR);
        return false;
    }
    if (std::fseek(f.get(), 0, SEEK_END) != 0) return false;
    const long length = std::ftell(f.get());
    if (length <= 0 || length > kMaxProfileFile || std::fseek(f.get(), 0, SEEK_SET) != 0) return false;
    // Twice the length, zero-filled: the text ends with zeros whatever it holds.
    std::vector<char16_t> text(static_cast<size_t>(length) + 1, 0);
    if (std::fread(text.data(), 1, static_cast<size_t>(length), f.get()) != static_cast<size_t>(length)) return false;
    return wm::Succeeded(profileManager_->LoadProfileByData(text.data(), &profile_)) && profile_;
}

bool CWmvWriter::AdaptVideoStream() {
    // The system profiles between leave size and rate as they are.
    const int32_t p = params_.encoderProfile;
    if (p >= 2 && p <= 14) return true;
    const int32_t rate = params_.frameRate > 0 ? params_.frameRate : 25000;  // none given: 25 fps
    uint32_t count = 0;
    if (!wm::Succeeded(profile_->GetStreamCount(&count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        wm::WMStreamConfig* config = nullptr;
        if (!wm::Succeeded(profile_->GetStream(i, &config)) || !config) return false;
        wm::Guid type{};
        if (!wm::Succeeded(config->GetStreamType(&type)) || !(type == wm::kMediaTypeVideo)) {
            config->Release();
            continue;
        }
        void* a = nullptr;
        void* b = nullptr;
        config->QueryInterface(wm::Iface::MediaProps, &a);
        config->QueryInterface(wm::Iface::VideoMediaProps, &b);
        auto* props = static_cast<wm::WMMediaProps*>(a);
        auto* video = static_cast<wm::WMVideoMediaProps*>(b);
        MediaTypeBuffer mt;
        bool ok = props && video && mt.Read(props);
        wm::VideoInfoHeader* vih = ok ? mt.Format<wm::VideoInfoHeader>() : nullptr;
        ok = vih != nullptr;
        if (ok) {
            vih->rcSource = vih->rcTarget = wm::Rect{0, 0, params_.destWidth, params_.destHeight};
            vih->AvgTimePerFrame = 10000000000LL / rate;
            vih->bmiHeader.biWidth = params_.destWidth;
            vih->bmiHeader.biHeight = params_.destHeight;
            ok = wm::Succeeded(props->SetMediaType(mt.type));
        }
        if (ok && p > 14) {
            const int32_t q = params_.quaty < 0 ? 0 : params_.quaty > 100 ? 100 : params_.quaty;
            ok = wm::Succeeded(video->SetQuality(static_cast<uint32_t>(q)));
        }
        Drop(props);
        Drop(video);
        ok = ok && wm::Succeeded(profile_->ReconfigStream(config));
        config->Release();
        return ok;
    }
    return true;  // a profile of sound alone
}

bool CWmvWriter::SetInputs(wm::WMWriter* writer) {
    const int32_t rate = params_.frameRate > 0 ? params_.frameRate : 25000;
    uint32_t count = 0;
    if (!wm::Succeeded(writer->GetInputCount(&count))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        wm::WMInputMediaProps* props = nullptr;
        if (!wm::Succeeded(writer->GetInputProps(i, &props)) || !props) continue;
        MediaTypeBuffer mt;
        bool ok = true;
        if (mt.Read(props)) {
            wm::MediaType& t = *mt.type;
            if (t.majortype == wm::kMediaTypeVideo && t.formattype == wm::kFormatVideoInfo) {
                if (auto* v = mt.Format<wm::VideoInfoHeader>()) {
                    const uint32_t size = static_cast<uint32_t>(params_.destWidth * params_.destHeight / 2 * 3);
                    t.subtype = wm::kSubtypeYV12;
                    t.bFixedSizeSamples = 1;
                    t.bTemporalCompression = 0;
                    t.lSampleSize = size;
                    v->AvgTimePerFrame = 10000000000LL / rate;
                    v->rcSource = v->rcTarget = wm::Rect{0, 0, params_.destWidth, params_.destHeight};
                    v->bmiHeader.biWidth = params_.destWidth;
                    v->bmiHeader.biHeight = params_.destHeight;
                    v->bmiHeader.biBitCount = 12;
                    v->bmiHeader.biCompression = 0x32315659;  // "YV12"
                    v->bmiHeader.biSizeImage = size;
                    ok = wm::Succeeded(props->SetMediaType(&t)) && wm::Succeeded(writer->SetInputProps(i, props));
                    if (ok) videoInput_ = static_cast<int32_t>(i);
                }
            } else if (t.majortype == wm::kMediaTypeAudio && t.formattype == wm::kFormatWaveFormatEx &&
                       params_.audioSampleRate > 0) {
                // Without a sound rate the input stays as the profile made it,
                // and its stream stays empty.
                if (auto* w = mt.Format<wm::WaveFormatEx>()) {
                    t.subtype = wm::kSubtypePCM;
                    t.bFixedSizeSamples = 0;
                    t.bTemporalCompression = 1;
                    t.lSampleSize = 0;
                    w->wFormatTag = 1;
                    w->nChannels = 2;
                    w->nSamplesPerSec = static_cast<uint32_t>(params_.audioSampleRate);
                    w->nAvgBytesPerSec = 4 * static_cast<uint32_t>(params_.audioSampleRate);
                    w->nBlockAlign = 4;
                    w->wBitsPerSample = 16;
                    ok = wm::Succeeded(props->SetMediaType(&t)) && wm::Succeeded(writer->SetInputProps(i, props));
                    if (ok) audioInput_ = static_cast<int32_t>(i);
                }
            }
        }
        props->Release();
        if (!ok) return false;
    }
    return true;
}

bool CWmvWriter::TakeFileSink() {
    Drop(fileSink_);
    void* a = nullptr;
    if (!wm::Succeeded(writer_->QueryInterface(wm::Iface::WriterAdvanced, &a)) || !a) return false;
    auto* advanced = static_cast<wm::WMWriterAdvanced*>(a);
    wm::WMWriterSink* sink = nullptr;
    bool ok = wm::Succeeded(advanced->GetSink(0, &sink)) && sink;
    advanced->Release();
    if (!ok) return false;
    void* f = nullptr;
    ok = wm::Succeeded(sink->QueryInterface(wm::Iface::WriterFileSink2, &f)) && f;
    sink->Release();
    if (ok) fileSink_ = static_cast<wm::WMWriterFileSink2*>(f);
    return ok;
}

bool CWmvWriter::WriteSample(int32_t input, const uint8_t* data, uint32_t bytes, int64_t time) {
    // After a failed switch nothing more reaches the runtime.
    if (!open_ || !writing_) return false;
    return WriteSampleTo(writer_, path_, input, data, bytes, time);
}

bool CWmvWriter::WriteSampleTo(wm::WMWriter* writer, const std::string& path, int32_t input, const uint8_t* data,
                               uint32_t bytes, int64_t time) {
    if (!writer || input < 0 || !data) return false;
    wm::NSSBuffer* sample = nullptr;
    if (!wm::Succeeded(writer->AllocateSample(bytes, &sample)) || !sample) return false;
    uint8_t* buffer = nullptr;
    bool ok = wm::Succeeded(sample->GetBuffer(&buffer)) && buffer && wm::Succeeded(sample->SetLength(bytes));
    if (ok) {
        std::memcpy(buffer, data, bytes);
        const wm::HRESULT r =
            writer->WriteSample(static_cast<uint32_t>(input), static_cast<uint64_t>(time < 0 ? 0 : time), 0, sample);
        ok = wm::Succeeded(r);
        // E_FAIL is the file's own failure; a refused sample leaves the file going.
        if (r == wm::E_FAIL) WriteFailed(path);
    }
    sample->Release();
    return ok;
}

void CWmvWriter::WriteFailed() { WriteFailed(path_); }

void CWmvWriter::WriteFailed(const std::string& path) { WriteFailedOnce(failed_, "Windows Media", path); }

namespace {
// The longest gap pictures fill, and the most the end is evened out by.
constexpr int64_t kMaxFill = 600000000;  // 60 s in 100 ns units

// a * b / c rounded toward minus infinity, without overflow on the way.
int64_t MulDivFloor(int64_t a, int64_t b, int64_t c) {
    const __int128 n = static_cast<__int128>(a) * b;
    __int128 q = n / c;
    if (n % c != 0 && ((n < 0) != (c < 0))) --q;
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}
}  // namespace

int64_t CWmvWriter::SlotOf(int64_t time) const {
    // The nearest slot; the rate is in frames per 1,000 s, times in 100 ns.
    const int64_t since = time - videoStart_;
    return MulDivFloor(since, FrameRate(), 10000000000) + (MulDivFloor(since, FrameRate(), 5000000000) & 1);
}

int64_t CWmvWriter::SlotTime(int64_t slot) const {
    return videoStart_ + MulDivFloor(slot, 10000000000, FrameRate());
}

bool CWmvWriter::WriteVideo(const uint8_t* frame, int64_t time) {
    // After a failed switch nothing more is taken, not even a dropped picture.
    if (frameBytes_ <= 0 || !frame || !open_ || !writing_) return false;
    if (!videoStarted_) {
        videoStarted_ = true;
        videoStart_ = time;
        slots_ = 0;
    }
    int64_t slot = SlotOf(time);
    if (slot < slots_) return true;  // that slot has its picture
    if (slot - slots_ > MulDivFloor(kMaxFill, FrameRate(), 10000000000)) {
        // A jump this far is no gap: the slots go on from this picture.
        videoStart_ = time - MulDivFloor(slots_, 10000000000, FrameRate());
        slot = slots_;
    }
    // Stamped with its slot's time, so that the runtime's grid and ours
    // agree. Slots between keep no picture: the stamps carry the gap, and
    // players hold the picture before it (coding it again would only take
    // the time a busy machine lacks, and lose more pictures).
    if (!WriteSample(videoInput_, frame, static_cast<uint32_t>(frameBytes_), SlotTime(slot))) return false;
    slots_ = slot + 1;
    if (frameDuration_ == 0) return true;
    std::lock_guard lock(soundLock_);
    // The recording's sound starts with its first picture.
    if (pictureEnd_ == 0) heldSound_.DropBefore(SlotTime(0));
    pictureEnd_ = std::max(pictureEnd_, SlotTime(slots_));
    // A part left at a switch whose sound never came is finished after a while.
    if (closingWriter_ && pictureEnd_ > closingCut_ + kClosingWait) FinishClosingPart();
    return ReleaseSound(false);
}

bool CWmvWriter::WriteSoundTo(wm::WMWriter* writer, const uint8_t* pcm, uint32_t bytes, int64_t time) {
    if (writer == writer_) return WriteSample(audioInput_, pcm, bytes, time);
    return WriteSampleTo(writer, closingPath_, audioInput_, pcm, bytes, time);
}

bool CWmvWriter::ReleaseSound(bool everything) {
    auto take = [this](const uint8_t* d, uint32_t n, int64_t t) { return WriteSoundTo(writer_, d, n, t); };
    if (everything) {
        while (!heldSound_.Empty())
            if (!heldSound_.TakeOldest(take)) return false;
        return true;
    }
    return pictureEnd_ == 0 || heldSound_.TakeBefore(pictureEnd_, take);
}

bool CWmvWriter::WriteAudio(const uint8_t* pcm, int32_t bytes, int64_t time) {
    if (bytes <= 0) return bytes == 0;
    if (frameDuration_ == 0) return WriteSample(audioInput_, pcm, static_cast<uint32_t>(bytes), time);
    // A failed file takes nothing more, not even into the queue.
    if (!open_ || !writing_ || failed_.load() || audioInput_ < 0 || !pcm) return false;
    std::lock_guard lock(soundLock_);
    const int64_t rate = params_.audioSampleRate;
    uint32_t n = static_cast<uint32_t>(bytes) & ~3u;
    soundEnd_ = std::max(soundEnd_, time + static_cast<int64_t>(n / 4) * 10000000 / rate);
    if (closingWriter_) {
        // The part left at the switch takes what was captured before its cut.
        const int64_t samples = time < closingCut_ ? ((closingCut_ - time) * rate + 9999999) / 10000000 : 0;
        const uint32_t before = static_cast<uint32_t>(std::min<int64_t>(samples * 4, n));
        const bool ok = before == 0 || WriteSoundTo(closingWriter_, pcm, before, time);
        pcm += before;
        n -= before;
        time += static_cast<int64_t>(before / 4) * 10000000 / rate;
        if (!ok || soundEnd_ >= closingCut_) FinishClosingPart();
        if (!ok) return false;
    }
    if (n == 0) return true;
    // A full queue (pictures stalled) lets its oldest sound go.
    auto take = [this](const uint8_t* d, uint32_t k, int64_t t) { return WriteSoundTo(writer_, d, k, t); };
    while (!heldSound_.Fits(n) && !heldSound_.Empty())
        if (!heldSound_.TakeOldest(take)) return false;
    if (!heldSound_.Push(pcm, n, time)) return WriteSoundTo(writer_, pcm, n, time);  // larger than the queue
    return ReleaseSound(false);
}

wm::WMWriter* CWmvWriter::NewWriter(const std::u16string& name) {
    wm::WMWriter* w = nullptr;
    if (!wm::Succeeded(createWriter_(nullptr, &w)) || !w) return nullptr;
    const int32_t video = videoInput_, audio = audioInput_;
    const bool ok = wm::Succeeded(w->SetProfile(profile_)) && wm::Succeeded(w->SetOutputFilename(name.c_str())) &&
                    SetInputs(w) && videoInput_ == video && audioInput_ == audio && wm::Succeeded(w->BeginWriting());
    videoInput_ = video;
    audioInput_ = audio;
    if (!ok) Drop(w);
    return w;
}

void CWmvWriter::FinishClosingPart() {
    if (!closingWriter_) return;
    // Its index and header go out now; a disk that refuses them fails the recording.
    if (!wm::Succeeded(closingWriter_->EndWriting()) && !failed_.load()) WriteFailed(closingPath_);
    Drop(closingWriter_);
    closingPath_.clear();
}

int64_t CWmvWriter::GetBytesWritten() {
    if (!fileSink_) return 0;
    uint64_t size = 0;
    if (!wm::Succeeded(fileSink_->GetFileSize(&size))) return 0;
    return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

bool CWmvWriter::SwitchFile(const char* path) {
    if (!open_ || !writer_) return false;
    if (!writing_) return false;
    std::lock_guard lock(soundLock_);
    // Only one part waits for its sound: an earlier one is finished now.
    FinishClosingPart();
    const std::u16string name = RuntimeName(path);
    if (frameDuration_ && pictureEnd_ != 0) {
        // The part ends with its last picture: the sound captured up to then
        // is its own, the rest waits for the next part.
        if (!ReleaseSound(false)) return false;
        if (soundEnd_ < pictureEnd_ && !name.empty()) {
            // Its sound is still to come (the sound thread runs behind): its
            // writer stays open for it, and a second writer begins the next part.
            if (wm::WMWriter* next = NewWriter(name)) {
                closingWriter_ = writer_;
                closingCut_ = pictureEnd_;
                closingPath_ = path_;
                writer_ = next;
                path_ = path;
                return TakeFileSink();
            }
        }
    }
    writing_ = false;
    if (!wm::Succeeded(writer_->EndWriting())) {
        WriteFailed();
        return false;
    }
    if (name.empty() || !wm::Succeeded(writer_->SetOutputFilename(name.c_str()))) return false;
    path_ = path;
    if (!wm::Succeeded(writer_->BeginWriting())) {
        WriteFailed();
        return false;
    }
    writing_ = true;
    return TakeFileSink();
}

void CWmvWriter::Close() {
    if (!open_) return;
    {
        // The sound held goes in up to the last picture's end and a sound
        // frame beyond (the runtime codes whole frames only); what the sound
        // thread delivered after the last picture is left out.
        std::lock_guard lock(soundLock_);
        if (writing_ && frameDuration_ && pictureEnd_ != 0) {
            const int64_t end = pictureEnd_;
            pictureEnd_ += kSoundFrameSlack;
            (void)ReleaseSound(false);
            pictureEnd_ = end;
            // Sound that stopped before the pictures is carried on with
            // silence to their end, so that both streams last as long.
            const int64_t samples =
                MulDivFloor(std::min(pictureEnd_ - soundEnd_, kMaxFill), params_.audioSampleRate, 10000000);
            if (soundEnd_ != 0 && samples > 0 && heldSound_.Empty() && !failed_.load()) {
                const std::vector<uint8_t> silence(static_cast<size_t>(samples) * 4, 0);
                (void)WriteSample(audioInput_, silence.data(), static_cast<uint32_t>(silence.size()), soundEnd_);
            }
        }
        FinishClosingPart();
        frameDuration_ = pictureEnd_ = soundEnd_ = 0;
    }
    videoStarted_ = false;
    Drop(fileSink_);
    Drop(profile_);
    Drop(profileManager_);
    // The file's index and header go out last: a disk that refuses them
    // leaves an unfinished file, which is a failure like any other write.
    if (writer_ && writing_ && !wm::Succeeded(writer_->EndWriting()) && !failed_.load()) WriteFailed();
    writing_ = false;
    Drop(writer_);
    videoInput_ = audioInput_ = -1;
    frameBytes_ = 0;
    open_ = false;
}

I_QXUNKNOWN* CreateWmvWriter() { return QxPerQueryFactory<CWmvWriter>(); }

}  // namespace kx::engine
