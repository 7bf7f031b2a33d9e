// CWmvWriter against a fake runtime that records every call: which profile
// it loads, what it changes in it, the input types it sets, the samples and
// their times, and how it answers when the runtime fails.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/wmv/wmv_writer.h"
#include "platform/win32.h"
#include "testutil.h"

namespace {

using namespace wm;
using kx::engine::CWmvWriter;
using kx::engine::WmvWriterParams;

// What the fake runtime saw, and where it is told to fail.
struct Record {
    // Each runtime call the fakes route through Call, in order; tests count entries after a saved
    // size to show what a step did or did not reach.
    std::vector<std::string> calls;
    // Names that Call answers with E_FAIL; the call is still appended to calls first, so a failing
    // call stays visible.
    std::set<std::string> failOn;
    std::u16string profileText;
    // Set by LoadProfileByID before any failure check, so a refused load still shows which id was
    // asked for.
    Guid profileId{};
    // Written by SetSystemProfileVersion and read back by GetSystemProfileVersion, so a test sees
    // the last version the writer chose.
    uint32_t version = 0;
    // Streams of the loaded profile, in order: true = video.
    std::vector<bool> streamIsVideo{false, true};
    // The VideoInfoHeader prefix of the format block a video stream config received in
    // SetMediaType, kept even if that call fails.
    std::map<uint32_t, VideoInfoHeader> reconfigured;  // by stream index
    // Last quality given to SetQuality, by stream index; a missing key means the writer never set
    // one.
    std::map<uint32_t, uint32_t> quality;
    // A copy of the format bytes, taken when SetInputProps runs, so they outlive the writer's own
    // buffer.
    std::map<uint32_t, std::vector<uint8_t>> inputTypes;  // format block set per input
    std::map<uint32_t, MediaType> inputHeads;
    // Appended by WriteSample before its result is chosen, so refused samples are listed too.
    std::vector<std::pair<uint32_t, uint64_t>> samples;  // input, time
    // Last name given to SetOutputFilename; a switch overwrites it.
    std::u16string filename;
    // Reported by every FakeSink, so a test changes the file size the writer reads at any time.
    uint64_t fileSize = 0;
    // Counted before the failure check in CreateFakeWriter, so it counts attempts, not successes.
    int writersCreated = 0;

    // Records first, then fails only if the name is listed; every fake that uses it therefore
    // behaves the same way on failure.
    HRESULT Call(const std::string& name) {
        calls.push_back(name);
        return failOn.count(name) ? E_FAIL : S_OK;
    }
    bool Called(const std::string& name) const {
        for (const auto& c : calls)
            if (c == name) return true;
        return false;
    }
};
// The runtime entries are plain function pointers, so the fakes they create reach the record only
// through this global; SetUp points it at rec_ and TearDown clears it.
Record* g_rec = nullptr;

// Counted references for a fake of one or more of the runtime's interfaces.
template <class... Bases>
struct Obj : Bases... {
    // A new object starts with the one reference its creator hands out; QueryInterface adds one
    // more per interface given.
    int refs = 1;
    uint32_t AddRef() override { return ++refs; }
    // At zero the object deletes itself; the virtual destructor below makes that destroy the whole
    // derived fake, members included.
    uint32_t Release() override {
        const int left = --refs;
        if (left == 0) delete this;
        return static_cast<uint32_t>(left);
    }
    // The default answer refuses every interface; fakes that must answer a query override this.
    HRESULT QueryInterface(Iface, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    virtual ~Obj() = default;
};

// Follows the two-call size protocol: with no buffer only the needed size (header plus n format
// bytes) is reported; with one, the head is copied and pbFormat is pointed at the bytes just after
// the MediaType in the caller's buffer, which must hold the reported size.
HRESULT HandOut(const MediaType& head, const void* fmt, uint32_t n, MediaType* t, uint32_t* size) {
    const uint32_t need = sizeof(MediaType) + n;
    if (!t) {
        *size = need;
        return S_OK;
    }
    *t = head;
    t->cbFormat = n;
    // The format block lives in the same allocation as the header, so one buffer carries the whole
    // type.
    t->pbFormat = reinterpret_cast<uint8_t*>(t) + sizeof(MediaType);
    std::memcpy(t->pbFormat, fmt, n);
    return S_OK;
}

// One object serves both as stream config and as its media props; the video flag comes from
// streamIsVideo at its index, which must be below that vector's size.
struct FakeConfig final : Obj<WMStreamConfig, WMVideoMediaProps> {
    uint32_t index;
    bool video;
    explicit FakeConfig(uint32_t i) : index(i), video(g_rec->streamIsVideo[i]) {}
    // Media props are given to every stream, video props only to a video one; each success adds a
    // reference the caller must release.
    HRESULT QueryInterface(Iface iid, void** out) override {
        *out = nullptr;
        if (iid == Iface::MediaProps || (iid == Iface::VideoMediaProps && video)) {
            *out = static_cast<WMVideoMediaProps*>(this);
            ++refs;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT GetStreamType(Guid* t) override { return GetType(t); }
    // Stream numbers start at 1 while indices start at 0: index 1 is stream 2.
    HRESULT GetStreamNumber(uint16_t* n) override {
        *n = static_cast<uint16_t>(index + 1);
        return S_OK;
    }
    HRESULT GetBitrate(uint32_t* b) override {
        *b = 100000;
        return S_OK;
    }
    HRESULT GetType(Guid* t) override {
        *t = video ? kMediaTypeVideo : kMediaTypeAudio;
        return S_OK;
    }
    // The profile's own type is 320x240 at AvgTimePerFrame 666667 (100 ns units, 15 pictures a
    // second), unlike the job's 352x288 at 25, so a header that reads 352 and 400000 in
    // reconfigured proves the writer changed it.
    HRESULT GetMediaType(MediaType* t, uint32_t* size) override {
        if (video) {
            VideoInfoHeader v{};
            v.bmiHeader.biWidth = 320;
            v.bmiHeader.biHeight = 240;
            v.AvgTimePerFrame = 666667;
            return HandOut({kMediaTypeVideo, kSubtypeWMV2, 0, 1, 0, kFormatVideoInfo, nullptr, 0, nullptr}, &v,
                           sizeof v, t, size);
        }
        WaveFormatEx w{0x161, 2, 44100, 8000, 1, 16, 0};
        return HandOut({kMediaTypeAudio, kSubtypeWMAudioV2, 1, 0, 0, kFormatWaveFormatEx, nullptr, 0, nullptr}, &w,
                       sizeof w, t, size);
    }
    // Only the VideoInfoHeader-sized start of the block is kept; audio types are accepted without
    // being stored.
    HRESULT SetMediaType(const MediaType* t) override {
        if (video) std::memcpy(&g_rec->reconfigured[index], t->pbFormat, sizeof(VideoInfoHeader));
        return g_rec->Call("StreamSetMediaType");
    }
    HRESULT GetQuality(uint32_t* q) override {
        *q = 0;
        return S_OK;
    }
    HRESULT SetQuality(uint32_t q) override {
        g_rec->quality[index] = q;
        return g_rec->Call("SetQuality");
    }
};

struct FakeProfile final : Obj<WMProfile> {
    HRESULT GetStreamCount(uint32_t* n) override {
        *n = static_cast<uint32_t>(g_rec->streamIsVideo.size());
        return S_OK;
    }
    // The name carries the index, so a test can tell which stream the writer opened; each call
    // hands out a new config with one reference.
    HRESULT GetStream(uint32_t i, WMStreamConfig** c) override {
        g_rec->calls.push_back("GetStream" + std::to_string(i));
        *c = new FakeConfig(i);
        return S_OK;
    }
    // Only the call is recorded: what changed was captured already when the config's SetMediaType
    // ran.
    HRESULT ReconfigStream(WMStreamConfig*) override { return g_rec->Call("ReconfigStream"); }
};

// CreateFakeManager hands this out as the plain manager; only a query for ProfileManager2 reaches
// the version methods.
struct FakeManager final : Obj<WMProfileManager2> {
    HRESULT QueryInterface(Iface iid, void** out) override {
        *out = nullptr;
        if (iid != Iface::ProfileManager2) return E_NOINTERFACE;
        *out = static_cast<WMProfileManager2*>(this);
        ++refs;
        return S_OK;
    }
    HRESULT LoadProfileByID(const Guid& id, WMProfile** p) override {
        g_rec->profileId = id;
        *p = nullptr;
        if (!Succeeded(g_rec->Call("LoadProfileByID"))) return E_FAIL;
        *p = new FakeProfile;
        return S_OK;
    }
    // The text is copied up to its terminating zero, so the test sees exactly what the writer
    // passed, byte order mark included.
    HRESULT LoadProfileByData(const char16_t* text, WMProfile** p) override {
        g_rec->profileText = text;
        *p = nullptr;
        if (!Succeeded(g_rec->Call("LoadProfileByData"))) return E_FAIL;
        *p = new FakeProfile;
        return S_OK;
    }
    HRESULT GetSystemProfileVersion(uint32_t* v) override {
        *v = g_rec->version;
        return S_OK;
    }
    HRESULT SetSystemProfileVersion(uint32_t v) override {
        g_rec->version = v;
        return S_OK;
    }
};

// Keeps what the writer set, for SetInputProps to copy; that method casts statically, so only
// objects from GetInputProps may come back to it.
struct FakeInput final : Obj<WMMediaProps> {
    uint32_t input;
    std::vector<uint8_t> set;
    MediaType head{};
    explicit FakeInput(uint32_t i) : input(i) {}
    HRESULT GetType(Guid* t) override {
        *t = g_rec->streamIsVideo[input] ? kMediaTypeVideo : kMediaTypeAudio;
        return S_OK;
    }
    // The offered types have no subtype and zeroed formats, so every value a test reads in
    // inputTypes or inputHeads was written by the writer.
    HRESULT GetMediaType(MediaType* t, uint32_t* size) override {
        if (g_rec->streamIsVideo[input]) {
            VideoInfoHeader v{};
            return HandOut({kMediaTypeVideo, Guid{}, 0, 0, 0, kFormatVideoInfo, nullptr, 0, nullptr}, &v, sizeof v, t,
                           size);
        }
        WaveFormatEx w{};
        return HandOut({kMediaTypeAudio, Guid{}, 0, 0, 0, kFormatWaveFormatEx, nullptr, 0, nullptr}, &w, sizeof w, t,
                       size);
    }
    // head keeps the caller's pbFormat pointer, which may go stale; set copies the bytes
    // themselves for later reading.
    HRESULT SetMediaType(const MediaType* t) override {
        head = *t;
        set.assign(t->pbFormat, t->pbFormat + t->cbFormat);
        return S_OK;
    }
};

// Capacity is the size asked of AllocateSample; the used length starts at 0 until the writer sets
// it.
struct FakeBuffer final : Obj<NSSBuffer> {
    std::vector<uint8_t> data;
    uint32_t length = 0;
    explicit FakeBuffer(uint32_t n) : data(n) {}
    HRESULT GetLength(uint32_t* n) override {
        *n = length;
        return S_OK;
    }
    HRESULT SetLength(uint32_t n) override {
        length = n;
        return S_OK;
    }
    HRESULT GetMaxLength(uint32_t* n) override {
        *n = static_cast<uint32_t>(data.size());
        return S_OK;
    }
    HRESULT GetBuffer(uint8_t** p) override {
        *p = data.data();
        return S_OK;
    }
};

// Each GetSink hands out a new sink; its size is read from the record on every call, never cached.
struct FakeSink final : Obj<WMWriterFileSink2> {
    HRESULT QueryInterface(Iface iid, void** out) override {
        *out = nullptr;
        if (iid != Iface::WriterFileSink2) return E_NOINTERFACE;
        *out = static_cast<WMWriterFileSink2*>(this);
        ++refs;
        return S_OK;
    }
    HRESULT GetFileSize(uint64_t* n) override {
        *n = g_rec->fileSize;
        return S_OK;
    }
};

// Holds no state of its own; every call lands in g_rec, so switching files and reopening need no
// fresh fake.
struct FakeWriter final : Obj<WMWriter, WMWriterAdvanced> {
    HRESULT QueryInterface(Iface iid, void** out) override {
        *out = nullptr;
        if (iid != Iface::WriterAdvanced) return E_NOINTERFACE;
        *out = static_cast<WMWriterAdvanced*>(this);
        ++refs;
        return S_OK;
    }
    HRESULT SetProfile(WMProfile*) override { return g_rec->Call("SetProfile"); }
    HRESULT SetOutputFilename(const char16_t* name) override {
        g_rec->filename = name;
        return g_rec->Call("SetOutputFilename");
    }
    HRESULT GetInputCount(uint32_t* n) override {
        *n = static_cast<uint32_t>(g_rec->streamIsVideo.size());
        return S_OK;
    }
    // A new input props object on each call, carrying one reference for the caller.
    HRESULT GetInputProps(uint32_t i, WMInputMediaProps** p) override {
        *p = new FakeInput(i);
        return S_OK;
    }
    HRESULT SetInputProps(uint32_t i, WMInputMediaProps* p) override {
        auto* in = static_cast<FakeInput*>(p);
        g_rec->inputTypes[i] = in->set;
        g_rec->inputHeads[i] = in->head;
        return g_rec->Call("SetInputProps");
    }
    HRESULT BeginWriting() override { return g_rec->Call("BeginWriting"); }
    HRESULT EndWriting() override { return g_rec->Call("EndWriting"); }
    // The buffer is handed out before the result is chosen, so even a refused allocation leaves
    // one in *s.
    HRESULT AllocateSample(uint32_t n, NSSBuffer** s) override {
        *s = new FakeBuffer(n);
        return g_rec->Call("AllocateSample");
    }
    HRESULT WriteSample(uint32_t input, uint64_t time, uint32_t, NSSBuffer*) override {
        g_rec->samples.emplace_back(input, time);
        return g_rec->Call("WriteSample");
    }
    HRESULT GetSinkCount(uint32_t* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT GetSink(uint32_t, WMWriterSink** s) override {
        *s = new FakeSink;
        return S_OK;
    }
};

// Failure returns before *w is set, unlike the manager factory below, which hands out an object
// and then reports the result.
HRESULT CreateFakeWriter(void*, WMWriter** w) {
    ++g_rec->writersCreated;
    if (!Succeeded(g_rec->Call("WMCreateWriter"))) return E_FAIL;
    *w = new FakeWriter;
    return S_OK;
}
HRESULT CreateFakeManager(WMProfileManager** m) {
    *m = new FakeManager;
    return g_rec->Call("WMCreateProfileManager");
}

// A host that names the program folder, as the engine asks for it.
std::string g_hostFolder;
// Only the folder callback matters here: it returns the fixture's temporary folder, where the
// tests place tovana.prx; the other entries are inert.
QXHOSTSERVICES g_host{
    [](__QXCOMPONENTINFO*) {},         [](uint32_t) -> I_QXUNKNOWN* { return nullptr; },
    [](const char*, va_list) { return 0; }, [] { return g_hostFolder.c_str(); },
    [](QXMULTILANG*) {},               [](QXMULTILANG** h) { return h; },
};

class WmvWriterTest : public ::testing::Test {
protected:
    // The fake runtime and the host are connected before the writer is made, and message boxes are
    // answered with OK and recorded for the tests to inspect.
    void SetUp() override {
        g_rec = &rec_;
        const kx::engine::WmvRuntimeEntries entries{&CreateFakeWriter, &CreateFakeManager};
        CWmvWriter::SetRuntimeForTesting(&entries);
        g_hostFolder = folder_.path();
        QxConnectModule(&g_host);
        kx::win::SetMessageBoxResponder([this](const kx::win::MessageBoxCall& c) {
            boxes_.push_back(c);
            return kx::win::IDOK;
        });
        writer_.reset(static_cast<CWmvWriter*>(kx::engine::CreateWmvWriter()));
        ASSERT_TRUE(writer_);
    }
    // The writer goes first so anything it releases or ends while closing still reaches the fakes
    // and g_rec; the rest is undone in reverse order.
    void TearDown() override {
        writer_.reset();
        kx::win::SetMessageBoxResponder(nullptr);
        QxConnectModule(nullptr);
        CWmvWriter::SetRuntimeForTesting(nullptr);
        g_rec = nullptr;
    }
    // The job is always 352x288; frame rates are in thousandths, so 25000 is 25 pictures a second.
    bool Open(int32_t profile, int32_t quality = 80, int32_t frameRate = 25000, int32_t audioRate = 48000,
              const std::string& path = "/tmp/out.wmv") {
        const WmvWriterParams p{profile, quality, 352, 288, frameRate, audioRate};
        return writer_->Open(&p, path.c_str());
    }

    // Tests reset it by assigning Record{}, which keeps the object and so keeps g_rec valid.
    Record rec_;
    kx::test::TempDir folder_;
    std::vector<kx::win::MessageBoxCall> boxes_;
    QxPtr<CWmvWriter> writer_;
};

// Ids the writer must ask for when loading system profile entries 7, 15, 1, 14 and 0.
constexpr Guid kProfile7{0xA2E300B4, 0xC2D4, 0x4FC0, {0xB5, 0xDD, 0xEC, 0xBD, 0x94, 0x8D, 0xC0, 0xDF}};
constexpr Guid kProfile15{0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}};
constexpr Guid kProfile1{0xAEE16DFA, 0x2C14, 0x4A2F, {0xAD, 0x3F, 0xA3, 0x03, 0x40, 0x31, 0x78, 0x4F}};
constexpr Guid kProfile14{0xEC298949, 0x639B, 0x45E2, {0x96, 0xFD, 0x4A, 0xB3, 0x2D, 0x59, 0x19, 0xC2}};
constexpr Guid kProfile0{0xFEEDBCDF, 0x3FAC, 0x4C93, {0xAC, 0x0D, 0x47, 0x94, 0x1E, 0xC7, 0x2C, 0x0B}};

// One writer is opened, checked and closed for each entry, so reopening after Close is exercised
// too.
TEST_F(WmvWriterTest, SystemProfilesLoadByIdAtVersion8AndOnlyTheOpenOnesAreAdapted) {
    struct Case {
        int32_t profile;
        Guid id;
        bool adapted;
    };
    for (const Case& c : {Case{0, kProfile0, true}, Case{1, kProfile1, true}, Case{7, kProfile7, false},
                          Case{14, kProfile14, false}, Case{15, kProfile15, true}}) {
        // A fresh Record restores the default layout, audio at index 0 and video at index 1, which
        // the checks below rely on.
        rec_ = Record{};
        ASSERT_TRUE(Open(c.profile, 55)) << c.profile;
        EXPECT_EQ(rec_.version, kSystemProfileVersion8);
        EXPECT_TRUE(rec_.profileId == c.id) << c.profile;
        EXPECT_EQ(rec_.Called("ReconfigStream"), c.adapted) << c.profile;
        // Quality reaches only the entries above 14.
        EXPECT_EQ(rec_.quality.count(1), c.profile > 14 ? 1u : 0u) << c.profile;
        if (c.adapted) {
            const VideoInfoHeader& v = rec_.reconfigured.at(1);
            EXPECT_EQ(v.bmiHeader.biWidth, 352);
            EXPECT_EQ(v.bmiHeader.biHeight, 288);
            EXPECT_EQ(v.rcSource.right, 352);
            EXPECT_EQ(v.rcTarget.bottom, 288);
            EXPECT_EQ(int64_t{v.AvgTimePerFrame}, 400000);  // packed: no reference to it
        }
        // The quality passes through unchanged: 55 given, 55 set.
        if (c.profile == 15) {
            EXPECT_EQ(rec_.quality.at(1), 55u);
        }
        writer_->Close();
    }
}

// At 29970 the picture time is 10^10 / 29970 = 333667 in 100 ns units; a YV12 picture holds 352 *
// 288 * 3 / 2 = 152064 bytes.
TEST_F(WmvWriterTest, InputsTakeYv12AndStereoPcmOfTheJob) {
    ASSERT_TRUE(Open(7, 80, 29970, 44100));
    ASSERT_EQ(rec_.inputTypes.size(), 2u);
    const MediaType& vh = rec_.inputHeads.at(1);
    EXPECT_TRUE(vh.subtype == kSubtypeYV12);
    EXPECT_EQ(vh.bFixedSizeSamples, 1);
    EXPECT_EQ(vh.bTemporalCompression, 0);
    EXPECT_EQ(vh.lSampleSize, 352u * 288 * 3 / 2);
    VideoInfoHeader v;
    std::memcpy(&v, rec_.inputTypes.at(1).data(), sizeof v);
    // Profile 7 keeps its own size; the input still takes the job's frames.
    EXPECT_EQ(v.bmiHeader.biWidth, 352);
    EXPECT_EQ(v.bmiHeader.biHeight, 288);
    EXPECT_EQ(v.bmiHeader.biBitCount, 12);
    EXPECT_EQ(v.bmiHeader.biCompression, 0x32315659u);
    EXPECT_EQ(v.bmiHeader.biSizeImage, 352u * 288 * 3 / 2);
    EXPECT_EQ(int64_t{v.AvgTimePerFrame}, 10000000000LL / 29970);
    const MediaType& ah = rec_.inputHeads.at(0);
    EXPECT_TRUE(ah.subtype == kSubtypePCM);
    EXPECT_EQ(ah.bFixedSizeSamples, 0);
    EXPECT_EQ(ah.bTemporalCompression, 1);
    WaveFormatEx w;
    std::memcpy(&w, rec_.inputTypes.at(0).data(), sizeof w);
    EXPECT_EQ(w.wFormatTag, 1);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    // Two channels of 16 bits make 4 bytes a sample: 4 * 44100 = 176400 bytes a second.
    EXPECT_EQ(w.nAvgBytesPerSec, 4u * 44100);
    EXPECT_EQ(w.nBlockAlign, 4);
    EXPECT_EQ(w.wBitsPerSample, 16);
    EXPECT_EQ(std::u16string(u"/tmp/out.wmv"), rec_.filename);
}

// Video goes to input 1 and sound to input 0 in the default layout, each with its time passed on
// unchanged.
TEST_F(WmvWriterTest, SamplesGoToTheirInputsWithTheCaptureTime) {
    ASSERT_TRUE(Open(15));
    std::vector<uint8_t> frame(352 * 288 * 3 / 2), pcm(3840);
    EXPECT_TRUE(writer_->WriteVideo(frame.data(), 12345678));
    EXPECT_TRUE(writer_->WriteAudio(pcm.data(), 3840, 12345679));
    ASSERT_EQ(rec_.samples.size(), 2u);
    EXPECT_EQ(rec_.samples[0], std::make_pair(1u, uint64_t{12345678}));
    EXPECT_EQ(rec_.samples[1], std::make_pair(0u, uint64_t{12345679}));
}

// A rate of 0 falls back to 25 pictures a second (400000); a sound rate of 0 sets no sound input,
// and sound writes are then refused.
TEST_F(WmvWriterTest, NoRateMeans25FpsAndNoSoundRateLeavesTheSoundInputAlone) {
    ASSERT_TRUE(Open(15, 80, 0, 0));
    EXPECT_EQ(int64_t{rec_.reconfigured.at(1).AvgTimePerFrame}, 400000);
    EXPECT_EQ(rec_.inputTypes.count(0), 0u);
    std::vector<uint8_t> pcm(64);
    EXPECT_FALSE(writer_->WriteAudio(pcm.data(), 64, 0));
}

// With the video stream first, adaptation, quality and video samples all follow index 0; entry 16
// is loaded from the profile file in the host folder.
TEST_F(WmvWriterTest, VideoStreamIsFoundByItsTypeWhereverItStands) {
    rec_.streamIsVideo = {true, false};
    kx::test::WriteFile(folder_ / "tovana.prx", std::string("<\0p\0>\0", 6));
    ASSERT_TRUE(Open(16));
    ASSERT_EQ(rec_.reconfigured.count(0), 1u);
    EXPECT_EQ(rec_.reconfigured.at(0).bmiHeader.biWidth, 352);
    EXPECT_EQ(rec_.quality.count(0), 1u);
    EXPECT_TRUE(rec_.Called("GetStream0"));
    std::vector<uint8_t> frame(352 * 288 * 3 / 2);
    EXPECT_TRUE(writer_->WriteVideo(frame.data(), 1));
    EXPECT_EQ(rec_.samples.back().first, 0u);
}

// The file starts with the bytes FF FE, which arrive as U+FEFF at the head of the text, followed
// by the rest as read.
TEST_F(WmvWriterTest, ProfileFileIsHandedOverWholeAsSixteenBitText) {
    const std::string text("\xFF\xFE<\0p\0>\0", 8);
    kx::test::WriteFile(folder_ / "tovana.prx", text);
    ASSERT_TRUE(Open(16));
    EXPECT_EQ(rec_.profileText, std::u16string(u"\uFEFF<p>"));
    EXPECT_FALSE(rec_.Called("LoadProfileByID"));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(WmvWriterTest, MissingProfileFileShowsTheStopBoxAndOpensNothing) {
    EXPECT_FALSE(Open(16));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Missing Tovana.prx file, please re-install Tovana Video Converter");
    EXPECT_EQ(boxes_[0].caption, "STOP");
    // The mask keeps only the icon bits of the flags.
    EXPECT_EQ(boxes_[0].flags & 0xF0, kx::win::MB_ICONERROR);
    EXPECT_EQ(rec_.writersCreated, 0);
    std::vector<uint8_t> frame(352 * 288 * 3 / 2);
    EXPECT_FALSE(writer_->WriteVideo(frame.data(), 0));
}

// Each failing set-up step must leave the writer closed: a later write is refused without one more
// runtime call.
TEST_F(WmvWriterTest, FailedSetUpCallsFailOpen) {
    for (const char* call : {"WMCreateProfileManager", "LoadProfileByID", "ReconfigStream", "WMCreateWriter",
                             "SetProfile", "SetOutputFilename", "SetInputProps", "BeginWriting"}) {
        rec_ = Record{};
        rec_.failOn = {call};
        EXPECT_FALSE(Open(15)) << call;
        std::vector<uint8_t> frame(352 * 288 * 3 / 2);
        const size_t before = rec_.calls.size();
        EXPECT_FALSE(writer_->WriteVideo(frame.data(), 0)) << call;
        EXPECT_EQ(rec_.calls.size(), before) << call;
    }
}

// 5 + 255 + 4 = 264 characters are refused before any writer is created; 249 are accepted.
TEST_F(WmvWriterTest, OverlongPathIsRefusedNotCut) {
    EXPECT_FALSE(Open(15, 80, 25000, 48000, "/tmp/" + std::string(255, 'a') + ".wmv"));
    EXPECT_EQ(rec_.writersCreated, 0);
    EXPECT_TRUE(Open(15, 80, 25000, 48000, "/tmp/" + std::string(240, 'a') + ".wmv"));
}

// Failed writes report false but leave the writer usable once the failures clear.
TEST_F(WmvWriterTest, FailedWritesAndSwitchesAreReported) {
    ASSERT_TRUE(Open(15));
    std::vector<uint8_t> frame(352 * 288 * 3 / 2), pcm(64);
    rec_.failOn = {"WriteSample"};
    EXPECT_FALSE(writer_->WriteVideo(frame.data(), 0));
    EXPECT_FALSE(writer_->WriteAudio(pcm.data(), 64, 0));
    rec_.failOn = {"AllocateSample"};
    EXPECT_FALSE(writer_->WriteVideo(frame.data(), 0));
    rec_.failOn.clear();
    EXPECT_TRUE(writer_->WriteVideo(frame.data(), 0));

    // A switch whose new file cannot begin: nothing more reaches the runtime.
    rec_.failOn = {"BeginWriting"};
    EXPECT_FALSE(writer_->SwitchFile("/tmp/part2.wmv"));
    rec_.failOn.clear();
    const size_t before = rec_.calls.size();
    EXPECT_FALSE(writer_->WriteVideo(frame.data(), 1));
    EXPECT_FALSE(writer_->WriteAudio(pcm.data(), 64, 1));
    EXPECT_EQ(rec_.calls.size(), before);
    writer_->Close();
    // The file that did not begin is not ended again.
    EXPECT_EQ(std::count(rec_.calls.begin() + static_cast<long>(before), rec_.calls.end(), "EndWriting"), 0);

    // A switch failing at ending the old file or naming the new one also closes the writer to
    // later writes.
    for (const char* call : {"EndWriting", "SetOutputFilename"}) {
        rec_ = Record{};
        ASSERT_TRUE(Open(15));
        rec_.failOn = {call};
        EXPECT_FALSE(writer_->SwitchFile("/tmp/part2.wmv")) << call;
        EXPECT_FALSE(writer_->WriteVideo(frame.data(), 1)) << call;
    }
    rec_.failOn.clear();
    ASSERT_TRUE(Open(15));
    // An overlong name is refused by a switch as by Open.
    EXPECT_FALSE(writer_->SwitchFile(("/tmp/" + std::string(300, 'b')).c_str()));
}

// 5000000000 exceeds 2^32 (4294967296); a 32-bit count would read 705032704 instead.
TEST_F(WmvWriterTest, ByteCountIsSixtyFourBitsAndFollowsTheCurrentFile) {
    ASSERT_TRUE(Open(15));
    rec_.fileSize = 5000000000ULL;
    EXPECT_EQ(writer_->GetBytesWritten(), 5000000000LL);
    rec_.fileSize = 0;  // what the runtime reports of the new file
    ASSERT_TRUE(writer_->SwitchFile("/tmp/part2.wmv"));
    EXPECT_EQ(writer_->GetBytesWritten(), 0);
    EXPECT_EQ(std::u16string(u"/tmp/part2.wmv"), rec_.filename);
    // The profile and the inputs stay: nothing is set up again.
    EXPECT_EQ(std::count(rec_.calls.begin(), rec_.calls.end(), "SetProfile"), 1);
    EXPECT_EQ(std::count(rec_.calls.begin(), rec_.calls.end(), "SetInputProps"), 2);
}

}  // namespace

namespace {

// At a switch a part's sound ends with its last picture: sound delivered
// ahead of the pictures waits and begins the next part. Sound that is late
// keeps the earlier part's file open (its own runtime writer) until it has
// come, while a second writer begins the next part.
TEST_F(WmvWriterTest, APartsSoundEndsWithItsLastPicture) {
    // kT0 is one second and kFrame 40 ms in 100 ns units; 1920 stereo samples at the default 48000
    // last 40 ms; cut = 10^7 + 10 * 400000 = 14000000.
    constexpr int64_t kT0 = 10000000, kFrame = 400000;
    std::vector<uint8_t> frame(352 * 288 * 3 / 2), pcm(1920 * 4);  // a block lasts one frame
    const int64_t cut = kT0 + 10 * kFrame;
    // Times of the sound samples (input 0) among samples[from, to).
    auto soundTimes = [&](size_t from, size_t to) {
        std::vector<uint64_t> t;
        for (size_t i = from; i < to; ++i)
            if (rec_.samples[i].first == 0) t.push_back(rec_.samples[i].second);
        return t;
    };
    // Sound ahead of the pictures.
    ASSERT_TRUE(Open(15));
    // Pictures stop at index 9 while sound goes on to 11: the blocks at cut and cut + kFrame are
    // ahead of the last picture.
    for (int i = 0; i < 12; ++i) {
        if (i < 10) {
            ASSERT_TRUE(writer_->WriteVideo(frame.data(), kT0 + i * kFrame));
        }
        ASSERT_TRUE(writer_->WriteAudio(pcm.data(), static_cast<int32_t>(pcm.size()), kT0 + i * kFrame));
    }
    ASSERT_TRUE(writer_->SwitchFile("/tmp/part2.wmv"));
    const size_t atSwitch = rec_.samples.size();
    // Nothing at or after the cut went into the first part; those two blocks were held back.
    for (uint64_t t : soundTimes(0, atSwitch)) EXPECT_LT(t, static_cast<uint64_t>(cut));
    ASSERT_TRUE(writer_->WriteVideo(frame.data(), cut));
    const auto after = soundTimes(atSwitch, rec_.samples.size());
    ASSERT_FALSE(after.empty());
    // The held block at the cut is the first sound of the new part, written once its first picture
    // came.
    EXPECT_EQ(after.front(), static_cast<uint64_t>(cut));
    EXPECT_EQ(rec_.writersCreated, 1);  // the usual switch of one writer
    writer_->Close();

    // Sound behind the pictures.
    rec_ = Record{};
    ASSERT_TRUE(Open(15));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(writer_->WriteVideo(frame.data(), kT0 + i * kFrame));
        if (i < 7) {
            ASSERT_TRUE(writer_->WriteAudio(pcm.data(), static_cast<int32_t>(pcm.size()), kT0 + i * kFrame));
        }
    }
    ASSERT_TRUE(writer_->SwitchFile("/tmp/part2.wmv"));
    // A second writer begins the new part while the first stays open; nothing has been ended yet.
    EXPECT_EQ(rec_.writersCreated, 2);
    EXPECT_FALSE(rec_.Called("EndWriting"));
    ASSERT_TRUE(writer_->WriteVideo(frame.data(), cut));
    // Blocks 7 to 9 fall before the cut and go to the old part; the last ends at cut, at 13600000
    // + 400000.
    for (int i = 7; i < 10; ++i) {
        EXPECT_FALSE(rec_.Called("EndWriting")) << i;
        ASSERT_TRUE(writer_->WriteAudio(pcm.data(), static_cast<int32_t>(pcm.size()), kT0 + i * kFrame));
    }
    // The last block before the cut finished the earlier part.
    EXPECT_TRUE(rec_.Called("EndWriting"));
    writer_->Close();
}

}  // namespace
