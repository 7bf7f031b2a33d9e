// CXCore against a GoogleMock capture engine and fake preview window,
// pipeline, splitter and IFO writer, all registered with the host in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/cxcore.h"
#include "core/kestro_texts.h"
#include "host/qxhost.h"
#include "kestro/output_names.h"
#include "platform/win32.h"
#include "tests/support/stub_pipeline.h"
#include "tests/support/testutil.h"

namespace {
using namespace kx::host;
using ::testing::_;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;

// Every fake appends its calls here in order; SetUp clears it and tests search it with has and at.
std::vector<std::string> g_log;  // calls of the fakes, in order

// A NiceMock of it is made by makeEngine, so calls a test sets no expectation for return defaults
// without warnings; devices() installs the usual defaults.
struct MockCapture : QxPerQuery<I_XCAPTURE> {
    // Returns true so the host accepts the component.
    bool Init() override { return true; }
    MOCK_METHOD(int32_t, GetVideoDeviceCount, (), (override));
    MOCK_METHOD(bool, GetVideoDevices, (VideoDeviceEntry*), (override));
    MOCK_METHOD(int32_t, GetAudioDeviceCount, (), (override));
    MOCK_METHOD(bool, GetAudioDevices, (AudioDeviceEntry*), (override));
    MOCK_METHOD(AudioInputList*, GetAudioInputs, (const AudioDeviceEntry*), (override));
    MOCK_METHOD(bool, SelectVideoDevice, (const VideoDeviceEntry*), (override));
    MOCK_METHOD(bool, SelectAudioDevice, (const AudioDeviceEntry*), (override));
    MOCK_METHOD(bool, BuildGraph, (), (override));
    MOCK_METHOD(DeviceVideoFormatList*, GetVideoFormats, (), (override));
    MOCK_METHOD(DeviceAudioFormatList*, GetAudioFormats, (), (override));
    MOCK_METHOD(I_CAPTURERENDERER*, GetVideoWindow, (), (override));
    MOCK_METHOD(bool, StartPreview, (), (override));
    MOCK_METHOD(bool, StopPreview, (), (override));
    MOCK_METHOD(void, CloseDevices, (), (override));
    MOCK_METHOD(bool, GetCaptureFormat, (CaptureFormat*), (override));
    MOCK_METHOD(bool, StartCapture, (I_ENCODEPIPELINE*), (override));
    MOCK_METHOD(bool, StopCapture, (), (override));
    MOCK_METHOD(bool, HasDVTransport, (), (override));
    MOCK_METHOD(int32_t, GetDVTime, (), (override));
    MOCK_METHOD(bool, DVCommand, (DVTransportCommand), (override));
    MOCK_METHOD(int32_t, GetDVMode, (), (override));
    MOCK_METHOD(bool, HasTVTuner, (), (override));
    MOCK_METHOD(int32_t, GetTVStandards, (), (override));
    MOCK_METHOD(bool, SetCountryCode, (int32_t), (override));
    MOCK_METHOD(int32_t, GetCountryCode, (), (override));
    MOCK_METHOD(int32_t, GetInputCount, (), (override));
    MOCK_METHOD(const char*, GetInputName, (int32_t), (override));
    MOCK_METHOD(int32_t, GetInput, (), (override));
    MOCK_METHOD(bool, SetInput, (int32_t), (override));
    MOCK_METHOD(bool, GetCable, (bool*), (override));
    MOCK_METHOD(bool, SetCable, (bool), (override));
    MOCK_METHOD(int32_t, GetChannel, (), (override));
    MOCK_METHOD(bool, SetChannel, (int32_t), (override));
    MOCK_METHOD(bool, GetChannelRange, (int32_t*, int32_t*), (override));
    MOCK_METHOD(int32_t, ScanChannels, (ChannelScanCallback, void*), (override));
    MOCK_METHOD(bool, EnablePreview, (bool), (override));
    MOCK_METHOD(bool, Snapshot, (const char*), (override));
    MOCK_METHOD(bool, HasPropertyPage, (PropertyPageIndex), (override));
    MOCK_METHOD(bool, ShowPropertyPage, (PropertyPageIndex), (override));
    MOCK_METHOD(bool, SelectVideoFormat, (int32_t), (override));
    MOCK_METHOD(int32_t, GetDroppedFrames, (), (override));
};

// Reports two formats, the second at half the width; GetCurrent gives the w x h that StartPreview
// uses to place the picture. The list deletes itself on Release, so the caller owns it.
struct FakeVideoFormats final : DeviceVideoFormatList {
    int32_t width, height;
    FakeVideoFormats(int32_t w, int32_t h) : width(w), height(h) {}
    void Release() override { delete this; }
    int32_t GetCount() override { return 2; }
    void GetAll(DeviceVideoFormatEntry* e) override {
        e[0].width = width;
        e[1].width = width / 2;
    }
    void GetCurrent(DeviceVideoFormat* c) override {
        c->width = width;
        c->height = height;
    }
    int32_t GetCurrentIndex() override { return 0; }
    bool GetSubtypeName(KXGUID subtype, char* name) override {
        // Only YUY2 has a name; any other subtype answers false with the buffer untouched.
        if (!(subtype == kx::subtype::YUY2)) return false;
        std::strcpy(name, "YUY2");
        return true;
    }
};

// Two inputs; the second name fills all KX_TEXT_FIELD bytes with no terminator, so any reader must
// stop at the field size.
struct FakeAudioInputs final : AudioInputList {
    void Release() override { delete this; }
    int32_t GetCount() override { return 2; }
    void GetNames(char (*names)[KX_TEXT_FIELD]) override {
        std::strcpy(names[0], "Line");
        std::memset(names[1], 'M', KX_TEXT_FIELD);  // no terminator
    }
    int32_t GetSelected() override { return 0; }
    // Logs the index, so a test can see which input the core picked.
    bool Select(int32_t index) override {
        g_log.push_back("input.Select " + std::to_string(index));
        return true;
    }
};

struct AttachCall {
    std::string title;
    HWND owner;
    int32_t x, y, w, h;
};

// Records each Attach call so tests can check placement, title and owner; attachResult lets a test
// make Attach fail. The fixed window handle 0x4242 is checked by the creation test.
struct FakeVideoWindow : QxPerQuery<I_VIDEOWINDOW> {
    std::vector<AttachCall> attached;
    int detaches = 0;
    bool attachResult = true;
    bool Init() override { return true; }
    bool Attach(I_CAPTURERENDERER*, HWND owner, const char* title, int32_t x, int32_t y,
                int32_t w, int32_t h) override {
        attached.push_back({title, owner, x, y, w, h});
        return attachResult;
    }
    void Detach() override { ++detaches; }
    void ForwardMessage(UINT, WPARAM, LPARAM) override {}
    void AddListener(VideoWindowListener, void*) override {}
    void RemoveListener(void*) override {}
    HWND GetWindowHandle() override { return 0x4242; }
};

// The core creates this through the host factory, so results live in static fields that outlive
// each instance. PutVideoFrame runs the callback the core installed, which lets a test drive the
// core's progress handling the way the engine would; with no callback it answers false.
struct FakePipeline : kx::test::PipelineStubOf<QxPerQuery<I_ENCODEPIPELINE>> {
    static inline bool openResult = true;
    static inline int64_t bytes = 0;
    static inline EncodeParams opened{};
    static inline std::string openedPath;
    PipelineCallback callback = nullptr;
    void* user = nullptr;
    bool Open(const EncodeParams* p, const char* path) override {
        g_log.push_back("pipeline.Open");
        opened = *p;
        openedPath = path;
        return openResult;
    }
    void Close() override { g_log.push_back("pipeline.Close"); }
    void SetCallback(PipelineCallback cb, void* u) override {
        g_log.push_back("pipeline.SetCallback");
        callback = cb;
        user = u;
    }
    bool PutVideoFrame(const uint8_t*, int64_t, int32_t) override {
        return callback ? callback(this, user) : false;
    }
    // The byte count the core's progress callback passes on to the splitter.
    int64_t GetBytesWritten() override { return bytes; }
    // Logs when the instance is destroyed, so tests can see the core let go of its pipeline.
    ~FakePipeline() override { g_log.push_back("pipeline.Release"); }
};

// result decides every CheckSplit answer; checked records the byte counts the core passed, in
// order.
struct FakeSplitter : QxPerQuery<I_OUTPUTSPLITTER> {
    static inline bool result = true;
    static inline std::vector<uint64_t> checked;
    bool Init() override { return true; }
    bool GetPartNumbers(int32_t*, int32_t*, int32_t*, int32_t*) override { return true; }
    bool CheckSplit(uint64_t bytes, char*, SplitState*) override {
        checked.push_back(bytes);
        return result;
    }
    ~FakeSplitter() override { g_log.push_back("splitter.Release"); }
};

// Records each folder with its chapter count, reports 10 and then 90 through the progress
// callback, and fails for any folder whose path contains failing.
struct FakeIfoWriter : QxPerQuery<I_DVDIFOWRITER> {
    static inline std::vector<std::pair<std::string, int32_t>> runs;
    bool Init() override { return true; }
    bool WriteIfoFiles(const char* folder, IfoProgressCallback progress, void* user,
                       int32_t chapters) override {
        runs.push_back({folder, chapters});
        progress(10, user);
        progress(90, user);
        // An empty failing string makes every folder succeed; a match gives an error text naming
        // the folder's backup file and the reason.
        error = failing.empty() || std::string(folder).find(failing) == std::string::npos
                    ? ""
                    : std::string("Cannot write ") + folder + "VIDEO_TS.BUP: No space left on device";
        return error.empty();
    }
    const char* GetErrorText() override { return error.c_str(); }
    static inline std::string failing;  // a folder containing this fails
    std::string error;
};

// The factories store the instances they make here, so tests reach the engine, window and pipeline
// the core created.
MockCapture* g_engine = nullptr;
FakeVideoWindow* g_window = nullptr;
FakePipeline* g_pipeline = nullptr;

// Every call makes a new object and overwrites the global, so the global always holds the most
// recent instance.
I_QXUNKNOWN* makeEngine() { return g_engine = new NiceMock<MockCapture>(); }
I_QXUNKNOWN* makeWindow() { return g_window = new FakeVideoWindow(); }
I_QXUNKNOWN* makePipeline() { return g_pipeline = new FakePipeline(); }
I_QXUNKNOWN* makeSplitter() { return new FakeSplitter(); }
I_QXUNKNOWN* makeIfoWriter() { return new FakeIfoWriter(); }

// Each test starts from a fresh registry holding the five fakes and a core created directly, with
// its owner window set. Sleeps are collected into waits_ and must stay empty, and message boxes
// are recorded in boxes_ and answered with answer_.
class Core : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears components left by an earlier test before the fakes are registered again.
        ResetRegistry();
        g_log.clear();
        // The fakes' static fields would otherwise carry results over from the previous test.
        FakePipeline::openResult = true;
        FakePipeline::bytes = 0;
        FakeSplitter::result = true;
        FakeSplitter::checked.clear();
        FakeIfoWriter::runs.clear();
        FakeIfoWriter::failing.clear();
        add(kx::id::CaptureEngine, makeEngine);
        add(kx::id::VideoWindow, makeWindow);
        add(kx::id::EncodePipeline, makePipeline);
        add(kx::id::OutputSplitter, makeSplitter);
        add(kx::id::DvdIfoWriter, makeIfoWriter);
        // Records must be registered before CreateXCore runs, because its factory calls set
        // g_engine and g_window.
        for (auto& r : records_) RegisterComponent(&r);
        // The core is expected never to sleep; TearDown fails the test if any wait was requested.
        kx::win::SetSleepHook([this](DWORD ms) { waits_.push_back(ms); });
        kx::win::SetMessageBoxResponder([this](const kx::win::MessageBoxCall& call) {
            boxes_.push_back(call);
            return answer_;
        });
        // Created directly rather than through the host, so the test holds the concrete class and
        // its static helpers.
        core_ = static_cast<CXCore*>(CreateXCore());
        ASSERT_NE(core_, nullptr);
        engine_ = g_engine;
        window_ = g_window;
        ASSERT_TRUE(core_->SetOwnerWindow(0x777));
    }
    void TearDown() override {
        // Released rather than deleted; a test that released the core itself sets core_ to null
        // first.
        if (core_) core_->Release();
        EXPECT_TRUE(waits_.empty()) << "the core must not wait";
        kx::win::SetSleepHook(nullptr);
        kx::win::SetMessageBoxResponder(nullptr);
        ResetRegistry();
    }
    // initOk is 1 for every record; tests set it to 0 to make a component unavailable.
    void add(uint32_t id, QXFACTORYPROC factory) {
        auto& r = records_.emplace_back();
        r.factory = factory;
        r.priority = QX_DEFAULT_PRIORITY;
        r.id = id;
        r.initOk = 1;
    }

    // Devices "Cam 0", "Cam 1" ...; formats of w x h; sound devices "Mic 0" ...
    void devices(int videos, int audios, int32_t w = 320, int32_t h = 240) {
        // Defaults only: a later call to devices() or ON_CALL in a test replaces them, and the
        // newest default wins.
        ON_CALL(*engine_, GetVideoDeviceCount()).WillByDefault(Return(videos));
        ON_CALL(*engine_, GetVideoDevices(_)).WillByDefault(Invoke([videos](VideoDeviceEntry* e) {
            for (int i = 0; i < videos; ++i) {
                // Names are "Cam 0", "Cam 1" and so on, as the select log entries expect.
                std::snprintf(e[i].name, sizeof e[i].name, "Cam %d", i);
                e[i].kind = VideoDeviceKind::Camera;
            }
            return true;
        }));
        ON_CALL(*engine_, GetAudioDeviceCount()).WillByDefault(Return(audios));
        ON_CALL(*engine_, GetAudioDevices(_)).WillByDefault(Invoke([audios](AudioDeviceEntry* e) {
            for (int i = 0; i < audios; ++i) std::snprintf(e[i].name, sizeof e[i].name, "Mic %d", i);
            return true;
        }));
        // Each call hands out a new list, which the core owns and releases.
        ON_CALL(*engine_, GetAudioInputs(_)).WillByDefault(Invoke([](const AudioDeviceEntry*) {
            return static_cast<AudioInputList*>(new FakeAudioInputs());
        }));
        // Logs "select <name>", which tests use to see which device the core opened.
        ON_CALL(*engine_, SelectVideoDevice(_)).WillByDefault(Invoke([](const VideoDeviceEntry* e) {
            g_log.push_back(std::string("select ") + e->name);
            return true;
        }));
        ON_CALL(*engine_, SelectAudioDevice(_)).WillByDefault(Invoke([](const AudioDeviceEntry* e) {
            g_log.push_back(std::string("select ") + e->name);
            return true;
        }));
        ON_CALL(*engine_, BuildGraph()).WillByDefault(Return(true));
        ON_CALL(*engine_, GetVideoFormats()).WillByDefault(Invoke([w, h]() -> DeviceVideoFormatList* {
            return new FakeVideoFormats(w, h);
        }));
        // The fixed capture format reaches the job as frameRate 25000, sourceWidth 320,
        // sourceStride 640, sourceSampleRate 48000 and, for MPEG, aspectX 4, as the naming test
        // checks.
        ON_CALL(*engine_, GetCaptureFormat(_)).WillByDefault(Invoke([](CaptureFormat* f) {
            *f = CaptureFormat{320, 240, SourcePixelFormat::YUY2, 640, 25000, 4, 3, 0,
                               48000, 2, 16, 0, 0};
            return true;
        }));
        // Logged so tests can order it against the pipeline calls.
        ON_CALL(*engine_, StartCapture(_)).WillByDefault(Invoke([](I_ENCODEPIPELINE*) {
            g_log.push_back("engine.StartCapture");
            return true;
        }));
    }
    // Opens devices and starts a preview, failing the test at once if the core is not previewing
    // afterwards.
    void previewing(int videos = 1, int audios = 1) {
        devices(videos, audios);
        ASSERT_TRUE(core_->OpenDevices());
        ASSERT_TRUE(core_->StartPreview(0, 300, 640, 480));
        ASSERT_EQ(core_->GetState(), XCoreState::Previewing);
    }
    bool has(const std::string& entry) const {
        return std::find(g_log.begin(), g_log.end(), entry) != g_log.end();
    }
    // Gives g_log.size() for an entry not logged, so an ordering check against a missing entry
    // compares with the end of the log.
    size_t at(const std::string& entry) const {
        return std::find(g_log.begin(), g_log.end(), entry) - g_log.begin();
    }

    // A deque keeps earlier records at the same address when more are added, so the pointers
    // handed to RegisterComponent stay valid.
    std::deque<__QXCOMPONENTINFO> records_;
    std::vector<DWORD> waits_;
    std::vector<kx::win::MessageBoxCall> boxes_;
    int answer_ = kx::win::IDYES;
    CXCore* core_ = nullptr;
    MockCapture* engine_ = nullptr;
    FakeVideoWindow* window_ = nullptr;
};

// ---- creation -------------------------------------------------------------

TEST_F(Core, InitRegistersBothMessagesAndReachesInitialised) {
    // A new core is initialised but has no devices open.
    EXPECT_EQ(core_->GetState(), XCoreState::Initialised);
    EXPECT_EQ(core_->GetUpdateUIMessage(), kx::win::RegisterWindowMessageA("Update MainUI"));
    EXPECT_EQ(core_->GetProgressMessage(), kx::win::RegisterWindowMessageA("Update Cent"));
    EXPECT_NE(core_->GetUpdateUIMessage(), core_->GetProgressMessage());
    EXPECT_EQ(core_->GetVideoWindowHandle(), 0x4242u);
    // An owner of 0 is refused and the earlier owner 0x777 is kept.
    EXPECT_FALSE(core_->SetOwnerWindow(0));
    EXPECT_EQ(core_->GetOwnerWindow(), 0x777u);
    EXPECT_FALSE(core_->IsScanEnabled());
    bool preview = false;
    EXPECT_TRUE(core_->GetPreviewEnabled(&preview));
    EXPECT_TRUE(preview);
}

// For each of the engine and the window in turn, marking its record unavailable makes CreateXCore
// return null; all records are then restored.
TEST_F(Core, FactoryAnswersNullWithoutEngineOrWindow) {
    for (uint32_t missing : {kx::id::CaptureEngine, kx::id::VideoWindow}) {
        for (auto& r : records_)
            if (r.id == missing) r.initOk = 0;
        EXPECT_EQ(CreateXCore(), nullptr) << std::hex << missing;
        for (auto& r : records_) r.initOk = 1;
    }
}

// ---- devices ----------------------------------------------------------------

TEST_F(Core, OpenDevicesClampsIndexesOutOfRange) {
    // For each index: which device must be selected, and which index the core keeps afterwards.
    struct Case {
        int32_t index;
        const char* chosen;
        int32_t kept;
    };
    // Indexes 5 and -1 lie outside two devices, so the core falls back to the first device and
    // stores 0; index 1 is valid and kept.
    for (Case c : {Case{5, "select Cam 0", 0}, Case{-1, "select Cam 0", 0},
                   Case{1, "select Cam 1", 1}}) {
        g_log.clear();
        devices(2, 2);
        core_->SetVideoDeviceIndex(c.index);
        core_->SetAudioDeviceIndex(c.index);
        ASSERT_TRUE(core_->OpenDevices()) << c.index;
        EXPECT_TRUE(has(c.chosen)) << c.index;
        EXPECT_EQ(core_->GetVideoDeviceIndex(), c.kept);
        EXPECT_EQ(core_->GetAudioDeviceIndex(), c.kept);
        EXPECT_EQ(core_->GetState(), XCoreState::DevicesOpen);
    }
}

// Device lists are answered only after OpenDevices; before that both pointers stay untouched and
// the call fails.
TEST_F(Core, OpenDevicesListsAndFailures) {
    EXPECT_FALSE(core_->GetVideoDevices(nullptr, nullptr));  // state 0
    devices(2, 1);
    ASSERT_TRUE(core_->OpenDevices());
    int32_t count = 0;
    VideoDeviceEntry* list = nullptr;
    ASSERT_TRUE(core_->GetVideoDevices(&count, &list));
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[1].name, "Cam 1");
    AudioDeviceEntry* audio = nullptr;
    ASSERT_TRUE(core_->GetAudioDevices(&count, &audio));
    EXPECT_EQ(count, 1);

    // A new count of 0 frees the old list.
    devices(0, 0);
    // Reopening with no devices gives a count of 0 and a null list rather than the old entries.
    ASSERT_TRUE(core_->OpenDevices());
    ASSERT_TRUE(core_->GetVideoDevices(&count, &list));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(list, nullptr);
    ASSERT_TRUE(core_->GetAudioDevices(&count, &audio));
    EXPECT_EQ(audio, nullptr);

    // Failures keep the state.
    devices(1, 0);
    // Each failure in turn must make OpenDevices fail: the graph build, a missing format list,
    // then a refused selection. The earlier successful open keeps the state DevicesOpen.
    ON_CALL(*engine_, BuildGraph()).WillByDefault(Return(false));
    EXPECT_FALSE(core_->OpenDevices());
    ON_CALL(*engine_, BuildGraph()).WillByDefault(Return(true));
    ON_CALL(*engine_, GetVideoFormats()).WillByDefault(Return(nullptr));
    EXPECT_FALSE(core_->OpenDevices());
    ON_CALL(*engine_, GetVideoFormats()).WillByDefault(Invoke([]() -> DeviceVideoFormatList* {
        return new FakeVideoFormats(320, 240);
    }));
    ON_CALL(*engine_, SelectVideoDevice(_)).WillByDefault(Return(false));
    EXPECT_FALSE(core_->OpenDevices());
    EXPECT_EQ(core_->GetState(), XCoreState::DevicesOpen);
}

// The expected numbers fit x = left + (width - w) / 2 with integer halving and y = top - h clamped
// at 0. For 640 and 320 that is 100 + 160 = 260 and 300 - 240 = 60; for 720 it is 100 - 40 = 60
// and 0; for 641 the halving gives 160 again.
TEST_F(Core, StartPreviewPlacesThePictureAboveTheRectangle) {
    struct Case {
        int32_t width, w, h, x, y;
    };
    for (Case c : {Case{640, 320, 240, 260, 60}, Case{640, 720, 576, 60, 0},
                   Case{641, 320, 240, 260, 60}}) {
        devices(1, 1, c.w, c.h);
        ASSERT_TRUE(core_->OpenDevices());
        window_->attached.clear();
        ASSERT_TRUE(core_->StartPreview(100, 300, c.width, 480));
        ASSERT_EQ(window_->attached.size(), 1u);
        const AttachCall& a = window_->attached[0];
        EXPECT_EQ(a.x, c.x) << c.w;
        EXPECT_EQ(a.y, c.y) << c.w;
        EXPECT_EQ(a.w, c.w);
        EXPECT_EQ(a.h, c.h);
        EXPECT_EQ(a.title, "Cam 0");
        EXPECT_EQ(a.owner, 0x777u);
        // Already previewing: true, nothing attached.
        EXPECT_TRUE(core_->StartPreview(0, 0, 10, 10));
        // The second StartPreview while previewing succeeds without a second Attach.
        EXPECT_EQ(window_->attached.size(), 1u);
        ASSERT_TRUE(core_->StopPreview());
        EXPECT_EQ(core_->GetState(), XCoreState::DevicesOpen);
    }
}

// Preview needs open devices and at least one camera, and a failed Attach leaves the devices open;
// a sound device is not needed.
TEST_F(Core, StartPreviewGatesAndAttachFailure) {
    EXPECT_FALSE(core_->StartPreview(0, 0, 640, 480));  // state 0
    devices(0, 1);
    ASSERT_TRUE(core_->OpenDevices());
    EXPECT_FALSE(core_->StartPreview(0, 0, 640, 480));  // no camera
    devices(1, 0);
    ASSERT_TRUE(core_->OpenDevices());
    window_->attachResult = false;
    EXPECT_FALSE(core_->StartPreview(0, 0, 640, 480));
    EXPECT_EQ(core_->GetState(), XCoreState::DevicesOpen);
    window_->attachResult = true;
    EXPECT_CALL(*engine_, StartPreview());
    EXPECT_TRUE(core_->StartPreview(0, 0, 640, 480));  // no sound device needed
}

TEST_F(Core, ReopenWorksWithoutSoundAndAFailureLeavesInitialised) {
    devices(2, 0);
    core_->SetVideoDeviceIndex(1);
    ASSERT_TRUE(core_->OpenDevices());
    ASSERT_TRUE(core_->StartPreview(0, 300, 640, 480));
    EXPECT_CALL(*engine_, CloseDevices()).Times(::testing::AtLeast(2));
    // An index that no longer fits is reset, so the reopen selects "Cam 0" first.
    core_->SetVideoDeviceIndex(7);  // stale
    g_log.clear();
    ASSERT_TRUE(core_->ReopenDevices());
    EXPECT_EQ(core_->GetState(), XCoreState::DevicesOpen);
    EXPECT_GE(window_->detaches, 1);
    ASSERT_FALSE(g_log.empty());
    EXPECT_EQ(g_log.front(), "select Cam 0");

    // A reopen that fails to select drops the core back to Initialised, so preview is refused
    // until devices open again.
    ON_CALL(*engine_, SelectVideoDevice(_)).WillByDefault(Return(false));
    EXPECT_FALSE(core_->ReopenDevices());
    EXPECT_EQ(core_->GetState(), XCoreState::Initialised);
    EXPECT_FALSE(core_->StartPreview(0, 0, 640, 480));
}

// With two microphones, a reopen selects the first device and its first input.
TEST_F(Core, ReopenSelectsTheFirstSoundInput) {
    devices(1, 2);
    ASSERT_TRUE(core_->OpenDevices());
    g_log.clear();
    ASSERT_TRUE(core_->ReopenDevices());
    EXPECT_TRUE(has("select Mic 0"));
    EXPECT_TRUE(has("input.Select 0"));
}

// ---- tuner, DV, property pages ---------------------------------------------

TEST_F(Core, TunerOperationsOnACameraAreRefused) {
    // On a device without a tuner every tuner call is refused and no setter reaches the engine.
    devices(1, 1);
    ASSERT_TRUE(core_->OpenDevices());
    ON_CALL(*engine_, HasTVTuner()).WillByDefault(Return(false));
    EXPECT_CALL(*engine_, SetCountryCode(_)).Times(0);
    EXPECT_CALL(*engine_, SetInput(_)).Times(0);
    EXPECT_CALL(*engine_, SetCable(_)).Times(0);
    EXPECT_CALL(*engine_, SetChannel(_)).Times(0);
    int32_t n = 0, cur = 0;
    bool cable = false;
    char buffer[KX_TEXT_FIELD];
    char* names[1] = {buffer};
    EXPECT_FALSE(core_->SetCountryCode(86));
    EXPECT_FALSE(core_->SetTVStandard(kx::tvstandard::PAL_D));
    EXPECT_FALSE(core_->SetTunerInput(1, true));
    EXPECT_FALSE(core_->SetChannel(5));
    EXPECT_FALSE(core_->GetTunerInputs(&n, &cur, &cable));
    EXPECT_FALSE(core_->GetTunerInputNames(names, 1));
    EXPECT_FALSE(core_->GetTVStandards(&n));
    EXPECT_FALSE(core_->GetCountryCode(&n));
}

// Tuner calls are refused before OpenDevices even when the engine has a tuner.
TEST_F(Core, TunerOperationsNeedOpenDevices) {
    ON_CALL(*engine_, HasTVTuner()).WillByDefault(Return(true));
    EXPECT_CALL(*engine_, SetChannel(5)).Times(0);
    EXPECT_FALSE(core_->SetChannel(5));
    EXPECT_FALSE(core_->SetTVStandard(1));
    devices(1, 1);
    ASSERT_TRUE(core_->OpenDevices());
    EXPECT_CALL(*engine_, SetChannel(12));
    EXPECT_TRUE(core_->SetChannel(12));
    EXPECT_TRUE(core_->SetTVStandard(1));
    ::testing::InSequence order;
    // The input is set before the cable flag; InSequence fails the test if the order is reversed.
    EXPECT_CALL(*engine_, SetInput(2));
    EXPECT_CALL(*engine_, SetCable(true));
    EXPECT_TRUE(core_->SetTunerInput(2, true));
}

TEST_F(Core, TunerInputNamesStopAtTheMaximumAndEndWithATerminator) {
    devices(1, 1);
    ASSERT_TRUE(core_->OpenDevices());
    // Static so the pointer handed back by GetInputName stays valid after the lambda returns.
    static std::string longName(400, 'T');
    ON_CALL(*engine_, HasTVTuner()).WillByDefault(Return(true));
    ON_CALL(*engine_, GetInputCount()).WillByDefault(Return(3));
    ON_CALL(*engine_, GetInputName(_)).WillByDefault(Invoke([](int32_t i) -> const char* {
        return i == 0 ? "Tuner" : longName.c_str();
    }));
    char b0[KX_TEXT_FIELD], b1[KX_TEXT_FIELD], b2[KX_TEXT_FIELD] = "untouched";
    char* names[3] = {b0, b1, b2};
    // A null array is refused.
    EXPECT_FALSE(core_->GetTunerInputNames(nullptr, 2));
    ASSERT_TRUE(core_->GetTunerInputNames(names, 2));
    EXPECT_STREQ(b0, "Tuner");
    // The 400-letter name comes back as 259 letters and a terminator, and only the two slots asked
    // for are written.
    EXPECT_EQ(std::string(b1), std::string(259, 'T'));
    EXPECT_STREQ(b2, "untouched");
}

// DV commands and property pages are refused with devices merely open; they work only once the
// preview runs.
TEST_F(Core, DVCommandsNeedPreviewAndATransport) {
    devices(1, 1);
    ON_CALL(*engine_, HasDVTransport()).WillByDefault(Return(true));
    ON_CALL(*engine_, GetDVTime()).WillByDefault(Return(93));
    ASSERT_TRUE(core_->OpenDevices());
    EXPECT_CALL(*engine_, DVCommand(_)).Times(0);
    int32_t t = 0;
    EXPECT_FALSE(core_->DVCommand(DVTransportCommand::Play));  // state 1
    EXPECT_FALSE(core_->GetDVTime(&t));
    EXPECT_FALSE(core_->HasPropertyPage(PropertyPageIndex::VideoDevice));
    ASSERT_TRUE(core_->StartPreview(0, 300, 640, 480));
    ::testing::Mock::VerifyAndClearExpectations(engine_);
    // Expectations were cleared above, so only this one DVCommand is now expected.
    EXPECT_CALL(*engine_, DVCommand(DVTransportCommand::Rewind));
    EXPECT_TRUE(core_->DVCommand(DVTransportCommand::Rewind));
    // GetDVState passes on the engine's GetDVTime value, 93 here.
    EXPECT_TRUE(core_->GetDVState(&t));
    EXPECT_EQ(t, 93);
    ON_CALL(*engine_, HasDVTransport()).WillByDefault(Return(false));
    EXPECT_FALSE(core_->DVCommand(DVTransportCommand::Play));
    ON_CALL(*engine_, HasPropertyPage(PropertyPageIndex::AudioCapture)).WillByDefault(Return(true));
    EXPECT_TRUE(core_->HasPropertyPage(PropertyPageIndex::AudioCapture));
}

TEST_F(Core, ScanCountsFoundChannelsAndStopsWhenDisabled) {
    ON_CALL(*engine_, ScanChannels(_, _)).WillByDefault(Invoke([](ChannelScanCallback cb, void* ctx) {
        int32_t steps = 0;
        for (bool flag : {true, false, false, true, false}) {
            ++steps;
            if (!cb(0, ctx, flag)) break;
        }
        return steps;
    }));
    core_->SetScanEnabled(true);
    // With scanning enabled the core returns 3 for these five steps; once disabled it returns 0.
    EXPECT_EQ(core_->ScanChannels(0, 0), 3);
    core_->SetScanEnabled(false);
    EXPECT_EQ(core_->ScanChannels(0, 0), 0);
    // The static callback with no context answers false, which stops a scan.
    EXPECT_FALSE(CXCore::OnChannelScan(0, nullptr, false));
}

// Format names come from a list fetched at the time of the call, so they need open devices.
TEST_F(Core, FormatNameFromAFreshList) {
    char name[KX_TEXT_FIELD] = {};
    EXPECT_FALSE(core_->GetFormatName(kx::subtype::YUY2, name));  // state 0
    devices(1, 1);
    ASSERT_TRUE(core_->OpenDevices());
    EXPECT_TRUE(core_->GetFormatName(kx::subtype::YUY2, name));
    EXPECT_STREQ(name, "YUY2");
    EXPECT_FALSE(core_->GetFormatName(kx::subtype::RGB24, name));
    // A null name buffer is refused.
    EXPECT_FALSE(core_->GetFormatName(kx::subtype::YUY2, nullptr));
}

// ---- recording ----------------------------------------------------------------

CaptureJob makeJob(const std::string& dir, EncoderKind kind, int32_t mpegKind = 0) {
    // The test's own MpegKind values are cast straight from the integer passed in.
    CaptureJob job{};
    job.params.encoderKind = kind;
    job.params.hasAudio = 1;
    job.params.kind.mpeg.mpegKind = static_cast<MpegKind>(mpegKind);
    (void)kx::SetFixedText(job.outputDir, dir + "/");
    (void)kx::SetFixedText(job.title, "2006-5-1-20-15-3");
    // The IFO writer must later receive 300 as its chapter count.
    job.chapterLength = 300;
    return job;
}

TEST_F(Core, StartRecordingNamesFoldersAndFilesByKind) {
    struct Case {
        EncoderKind kind;
        int32_t mpegKind;
        const char* extension;
        bool dvd;
    };
    previewing();
    // MPEG kinds 3 and 0 write a plain .mpg; kinds 5 and 6 write a VOB in the disc layout; AVI,
    // WMV and RM write their own extensions.
    for (Case c : {Case{EncoderKind::MPEG, 3, ".mpg", false}, Case{EncoderKind::MPEG, 0, ".mpg", false},
                   Case{EncoderKind::MPEG, 5, ".VOB", true}, Case{EncoderKind::MPEG, 6, ".VOB", true},
                   Case{EncoderKind::AVI, 0, ".avi", false}, Case{EncoderKind::WMV, 0, ".wmv", false},
                   Case{EncoderKind::RM, 0, ".rm", false}}) {
        SCOPED_TRACE(c.extension + std::to_string(c.mpegKind));
        kx::test::TempDir tmp;
        g_log.clear();
        CaptureJob job = makeJob(tmp / "out", c.kind, c.mpegKind);
        ASSERT_TRUE(core_->StartRecording(&job));
        EXPECT_EQ(core_->GetState(), XCoreState::Recording);
        std::string dir = tmp / "out/";
        std::string expected = dir + "2006-5-1-20-15-3" + c.extension;
        // In the disc layout the output folder moves down to VIDEO_TS, AUDIO_TS is made beside it,
        // and the job's title becomes VTS_01_1.
        if (c.dvd) {
            dir += "2006-5-1-20-15-3/DISK_0/VIDEO_TS/";
            expected = dir + "VTS_01_1.VOB";
            EXPECT_TRUE(std::filesystem::is_directory(tmp / "out/2006-5-1-20-15-3/DISK_0/AUDIO_TS"));
            EXPECT_STREQ(job.title, "VTS_01_1");
        }
        EXPECT_TRUE(std::filesystem::is_directory(dir));
        EXPECT_EQ(std::string(job.fullPath), expected);
        EXPECT_EQ(std::string(job.outputDir), dir);
        EXPECT_STREQ(job.extension, c.extension);
        EXPECT_EQ(FakePipeline::openedPath, expected);
        // basePath is the VIDEO_TS folder for a disc and the file itself otherwise; the folder
        // list holds just the first folder.
        const SplitState* s = core_->GetSplitState();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->dvd, c.dvd ? 1 : 0);
        EXPECT_EQ(std::string(s->basePath), c.dvd ? dir : expected);
        EXPECT_EQ(std::string(s->currentPath), expected);
        EXPECT_EQ(std::string(s->firstFolder->folder), dir);
        EXPECT_EQ(s->firstFolder, s->lastFolder);
        EXPECT_EQ(s->pipeline, g_pipeline);
        // The source format reached the job.
        EXPECT_EQ(job.params.frameRate, 25000);
        // The core copies the engine's capture format into the job before the pipeline opens.
        EXPECT_EQ(job.params.video.sourceWidth, 320);
        EXPECT_EQ(job.params.video.sourceStride, 640);
        EXPECT_EQ(job.params.audio.sourceSampleRate, 48000);
        if (c.kind == EncoderKind::MPEG) {
            EXPECT_EQ(job.params.kind.mpeg.aspectX, 4);
        }
        // The callback is in place before the engine feeds the pipeline.
        EXPECT_LT(at("pipeline.Open"), at("pipeline.SetCallback"));
        // SetCallback must come before StartCapture, or frames would reach a pipeline with no
        // progress handler.
        EXPECT_LT(at("pipeline.SetCallback"), at("engine.StartCapture"));
        EXPECT_TRUE(has("engine.StartCapture"));
        EXPECT_TRUE(core_->StopRecording(0, false));
        EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
        EXPECT_EQ(core_->GetSplitState(), nullptr);
    }
    EXPECT_TRUE(boxes_.empty());
}

// Every refusal must leave nothing on disk and no pipeline opened.
TEST_F(Core, StartRecordingRefusals) {
    kx::test::TempDir tmp;
    CaptureJob job = makeJob(tmp / "out", EncoderKind::AVI);
    EXPECT_FALSE(core_->StartRecording(&job));  // not previewing
    previewing();
    EXPECT_FALSE(core_->StartRecording(nullptr));
    // Unknown kinds: nothing is created, extension unchanged.
    for (auto [kind, mpeg] : {std::pair{EncoderKind::NONE, 0}, std::pair{static_cast<EncoderKind>(5), 0},
                              std::pair{EncoderKind::MPEG, 7}}) {
        // EncoderKind 5 and MPEG kind 7 lie outside the kinds the core knows; the extension stays
        // empty and no folder is made.
        CaptureJob bad = makeJob(tmp / "out", kind, mpeg);
        EXPECT_FALSE(core_->StartRecording(&bad));
        EXPECT_STREQ(bad.extension, "");
        EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
    }
    // No capture format.
    ON_CALL(*engine_, GetCaptureFormat(_)).WillByDefault(Return(false));
    // Without a capture format the start fails before any folder or pipeline, and the preview
    // continues.
    EXPECT_FALSE(core_->StartRecording(&job));
    EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    EXPECT_FALSE(has("pipeline.Open"));
}

TEST_F(Core, ComposedPathsThatDoNotFitAreRefusedBeforeAnyFolder) {
    kx::test::TempDir tmp;
    previewing();
    // outputDir of 200 bytes, within the room for a DVD's names with the main
    // window's titles: a title longer than those no longer fits.
    std::string deep = tmp / std::string(200 - tmp.path().size() - 2, 'd');
    // The output directory is exactly 200 bytes with its trailing '/': the path, a '/', 200 - size
    // - 2 letters and the '/' makeJob adds.
    CaptureJob job = makeJob(deep, EncoderKind::MPEG, 5);
    (void)kx::SetFixedText(job.title, std::string(40, 't'));  // + "/DISK_0/VIDEO_TS/" no longer fits
    // Folder plus title alone fits under 260, so the refusal comes from the full name 200 + 40 +
    // "/DISK_0/VIDEO_TS/" + "VTS_01_1.VOB" = 269 bytes.
    ASSERT_LT(std::string(job.outputDir).size() + 40, 260u);
    EXPECT_FALSE(core_->StartRecording(&job));
    EXPECT_FALSE(std::filesystem::exists(deep));
    // The refused job keeps its title; the disc rename to VTS_01_1 did not happen.
    EXPECT_EQ(std::string(job.title), std::string(40, 't'));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
}

// A capture folder with no room for the names the core and the splitter make
// in it (the longest title, DISK_n, split parts) is refused before anything is
// made, with a box that says its path is too long; one byte less records.
TEST_F(Core, ACaptureFolderTooLongForItsNamesIsRefusedWithAReason) {
    // Each case pairs a kind with the longest folder the core allows for it, with and without the
    // disc layout.
    previewing();
    for (auto [kind, mpeg, room] : {std::tuple{EncoderKind::MPEG, 5, kx::names::MaxCaptureFolderBytes(true)},
                                    std::tuple{EncoderKind::AVI, 0, kx::names::MaxCaptureFolderBytes(false)}}) {
        SCOPED_TRACE(room);
        kx::test::TempDir tmp;
        // A folder of `bytes` with its trailing '/'.
        auto folderOf = [&](size_t bytes) { return tmp / std::string(bytes - tmp.path().size() - 2, 'd'); };
        // folderOf(n) with makeJob's trailing '/' is exactly n bytes: the path, a '/', n - size -
        // 2 letters and the final '/'.
        boxes_.clear();
        g_log.clear();
        // One byte over the limit: refused, nothing made, no pipeline, one error box owned by the
        // owner window.
        CaptureJob job = makeJob(folderOf(room + 1), kind, mpeg);
        EXPECT_FALSE(core_->StartRecording(&job));
        EXPECT_FALSE(std::filesystem::exists(folderOf(room + 1)));
        EXPECT_FALSE(has("pipeline.Open"));
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].owner, HWND(0x777));
        EXPECT_EQ(boxes_[0].flags, kx::win::MB_OK | kx::win::MB_ICONERROR | kx::win::MB_TASKMODAL);
        // The box text is the text's template with %s replaced by the limit, then a line with the
        // folder.
        std::string why = TxtFolderTooLong.GetText();
        why.replace(why.find("%s"), 2, std::to_string(room));
        EXPECT_EQ(boxes_[0].text, why + "\n" + folderOf(room + 1) + "/");

        // Exactly at the limit, with the longest title, the recording starts and no further box
        // appears.
        CaptureJob fits = makeJob(folderOf(room), kind, mpeg);
        // The longest title the main window gives.
        (void)kx::SetFixedText(fits.title, "2099-12-31-23-59-59");
        ASSERT_TRUE(core_->StartRecording(&fits));
        EXPECT_EQ(boxes_.size(), 1u);
        EXPECT_TRUE(core_->StopRecording(0, false));
    }
}

// Names that code page 936 cannot hold are never made: a folder with a letter
// the code page lacks, and a '?' (what such a letter became in older
// settings) in a folder still to be made; a box names the folder and says why.
// A folder of the user's own holding '?' still works, and letters the code
// page has (é, Chinese) make the folder under their own name.
TEST_F(Core, FolderNamesCodePage936CannotHoldAreRefusedNotMade) {
    kx::test::TempDir tmp;
    previewing();
    // A folder whose name holds a letter outside code page 936.
    const std::string umlaut = tmp / "Mein Urlaub \xC3\xA4";
    CaptureJob job = makeJob(umlaut, EncoderKind::MPEG, 5);
    EXPECT_FALSE(core_->StartRecording(&job));
    EXPECT_FALSE(std::filesystem::exists(umlaut));
    EXPECT_FALSE(std::filesystem::exists(tmp / "Mein Urlaub ?"));
    // The box names the folder with the unheld letter written as <U+00E4>.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, std::string(TxtFolderNotCp936.GetText()) + "\n" + tmp.path() +
                                  "/Mein Urlaub <U+00E4>/");
    // EnsureFolder refuses the same name on its own, without a box.
    EXPECT_FALSE(CXCore::EnsureFolder((umlaut + "/").c_str()));
    EXPECT_FALSE(std::filesystem::exists(umlaut));

    boxes_.clear();
    // A '?' in a folder still to be made is refused with its own text, for recordings and
    // snapshots alike.
    CaptureJob lost = makeJob(tmp / "Mein Urlaub ?", EncoderKind::AVI);
    EXPECT_FALSE(core_->StartRecording(&lost));
    EXPECT_FALSE(std::filesystem::exists(tmp / "Mein Urlaub ?"));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, std::string(TxtFolderQuestion.GetText()) + "\n" + tmp.path() + "/Mein Urlaub ?/");
    EXPECT_FALSE(CXCore::EnsureFolder((tmp / "Mein Urlaub ?/sub/").c_str()));
    // The snapshot refusal adds the second box counted below.
    EXPECT_FALSE(core_->Snapshot((tmp / "Fotos ?/").c_str(), (tmp / "Fotos ?/a.bmp").c_str()));
    EXPECT_FALSE(std::filesystem::exists(tmp / "Fotos ?"));
    EXPECT_EQ(boxes_.size(), 2u);

    // The user's own folder named so exists: it is used as it is.
    boxes_.clear();
    // The folder already exists, so the '?' is accepted and no box appears.
    std::filesystem::create_directories(tmp / "Was?");
    CaptureJob own = makeJob(tmp / "Was?", EncoderKind::AVI);
    ASSERT_TRUE(core_->StartRecording(&own));
    EXPECT_TRUE(core_->StopRecording(0, false));
    EXPECT_TRUE(boxes_.empty());

    // é and Chinese letters: code page 936 has them.
    const std::string held = tmp / "caf\xC3\xA9 \xE5\xBD\x95\xE5\x83\x8F";  // "café 录像"
    // Letters the code page holds make the folder under its own name in the disc layout.
    CaptureJob chinese = makeJob(held, EncoderKind::MPEG, 5);
    ASSERT_TRUE(core_->StartRecording(&chinese));
    EXPECT_TRUE(std::filesystem::is_directory(held + "/2006-5-1-20-15-3/DISK_0/VIDEO_TS"));
    EXPECT_EQ(std::string(chinese.fullPath), held + "/2006-5-1-20-15-3/DISK_0/VIDEO_TS/VTS_01_1.VOB");
    EXPECT_TRUE(core_->StopRecording(0, false));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Core, AFileWhereTheFolderGoesFailsTheRecording) {
    kx::test::TempDir tmp;
    previewing();
    kx::test::WriteFile(tmp / "out", "x");
    CaptureJob job = makeJob(tmp / "out", EncoderKind::AVI);
    EXPECT_FALSE(core_->StartRecording(&job));
    EXPECT_FALSE(has("pipeline.Open"));
    // EnsureFolder fails where a file occupies the path, and accepts folders with or without a
    // trailing '/'.
    EXPECT_FALSE(CXCore::EnsureFolder((tmp / "out").c_str()));
    EXPECT_TRUE(CXCore::EnsureFolder((tmp / "a/b/c/").c_str()));
    EXPECT_TRUE(CXCore::EnsureFolder((tmp / "a/b/c").c_str()));
    EXPECT_EQ(CXCore::PathKind((tmp / "a/b").c_str()), CXCore::kPathFolder);
    EXPECT_EQ(CXCore::PathKind((tmp / "out").c_str()), CXCore::kPathFile);
    EXPECT_EQ(CXCore::PathKind((tmp / "none").c_str()), CXCore::kPathNone);
}

// An existing file prompts one question; IDNO leaves it untouched and opens no pipeline, while
// IDYES proceeds after a second question.
TEST_F(Core, OverwriteQuestionBothWays) {
    kx::test::TempDir tmp;
    previewing();
    std::string file = tmp / "out/2006-5-1-20-15-3.avi";
    std::filesystem::create_directories(tmp / "out");
    kx::test::WriteFile(file, "old");

    answer_ = kx::win::IDNO;
    CaptureJob job = makeJob(tmp / "out", EncoderKind::AVI);
    EXPECT_FALSE(core_->StartRecording(&job));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, 0x777u);
    EXPECT_EQ(boxes_[0].caption, "Application question");
    EXPECT_EQ(boxes_[0].flags, kx::win::MB_YESNO | kx::win::MB_ICONQUESTION | kx::win::MB_TASKMODAL);
    EXPECT_EQ(boxes_[0].text, std::string(TxtOverwriteFirst.GetText()) + "\n" + file + ".\n" +
                                  TxtOverwriteLast.GetText());
    // GetText hands out code page 936 bytes, as the conversion back to UTF-8 shows.
    EXPECT_EQ(kx::win::Cp936ToUtf8(TxtOverwriteFirst.GetText()), "文件");
    EXPECT_EQ(kx::test::ReadFile(file), "old");
    EXPECT_FALSE(has("pipeline.Open"));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);

    answer_ = kx::win::IDYES;
    CaptureJob again = makeJob(tmp / "out", EncoderKind::AVI);
    EXPECT_TRUE(core_->StartRecording(&again));
    EXPECT_EQ(boxes_.size(), 2u);
}

// Round 0 opens the pipeline but capture fails; round 1 fails the open. Either way pipeline and
// splitter are released and the split state is gone.
TEST_F(Core, FailedOpenOrCaptureReleasesEverything) {
    kx::test::TempDir tmp;
    previewing();
    for (int which = 0; which < 2; ++which) {
        g_log.clear();
        // Both failures return the core to Previewing.
        FakePipeline::openResult = which != 0;
        ON_CALL(*engine_, StartCapture(_)).WillByDefault(Return(which == 0));
        CaptureJob job = makeJob(tmp / "out", EncoderKind::MPEG, 1);
        EXPECT_FALSE(core_->StartRecording(&job)) << which;
        EXPECT_TRUE(has("pipeline.Release")) << which;
        EXPECT_TRUE(has("splitter.Release")) << which;
        EXPECT_EQ(core_->GetSplitState(), nullptr);
        EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    }
    // Without a splitter component.
    for (auto& r : records_)
        if (r.id == kx::id::OutputSplitter) r.initOk = 0;
    // Without a splitter component the start fails and the pipeline is still released.
    g_log.clear();
    FakePipeline::openResult = true;
    CaptureJob job = makeJob(tmp / "out", EncoderKind::AVI);
    EXPECT_FALSE(core_->StartRecording(&job));
    EXPECT_TRUE(has("pipeline.Release"));
    EXPECT_EQ(core_->GetSplitState(), nullptr);
}

TEST_F(Core, RecordingWithoutSoundDevice) {
    kx::test::TempDir tmp;
    previewing(1, 0);
    // A capture format with no sound makes the core open the pipeline without audio, although the
    // job asked for it.
    ON_CALL(*engine_, GetCaptureFormat(_)).WillByDefault(Invoke([](CaptureFormat* f) {
        *f = CaptureFormat{320, 240, SourcePixelFormat::YUY2, 640, 25000, 4, 3, 0, 0, 0, 0, 0, 0};
        return true;
    }));
    CaptureJob job = makeJob(tmp / "out", EncoderKind::MPEG, 0);
    ASSERT_TRUE(core_->StartRecording(&job));
    EXPECT_EQ(FakePipeline::opened.hasAudio, 0);
}

TEST_F(Core, PipelineProgressAnswersATruthValue) {
    kx::test::TempDir tmp;
    previewing();
    CaptureJob job = makeJob(tmp / "out", EncoderKind::AVI);
    ASSERT_TRUE(core_->StartRecording(&job));
    // Without a split size the callback answers true and never asks the splitter.
    FakePipeline::bytes = 0;  // a byte count of 0 is no failure
    EXPECT_TRUE(g_pipeline->PutVideoFrame(nullptr, 0, 0));
    EXPECT_TRUE(FakeSplitter::checked.empty());  // no split size: no splitter
    ASSERT_TRUE(core_->StopRecording(0, false));

    CaptureJob split = makeJob(tmp / "out2", EncoderKind::AVI);
    // The split size becomes the split state's sizeLimit.
    split.spliteSize = 1000;
    ASSERT_TRUE(core_->StartRecording(&split));
    EXPECT_EQ(core_->GetSplitState()->sizeLimit, 1000);
    FakePipeline::bytes = 5000;
    EXPECT_TRUE(g_pipeline->PutVideoFrame(nullptr, 0, 0));
    FakeSplitter::result = false;
    // The splitter's false comes back through the callback as PutVideoFrame's false; both calls
    // passed the pipeline's 5000 bytes.
    EXPECT_FALSE(g_pipeline->PutVideoFrame(nullptr, 0, 0));
    EXPECT_EQ(FakeSplitter::checked, (std::vector<uint64_t>{5000, 5000}));
    // The static callback with no context answers true.
    EXPECT_TRUE(CXCore::OnPipelineProgress(nullptr, nullptr));
}

// Outside a recording, a stop with DV transport sends the DV stop command and leaves capture
// alone.
TEST_F(Core, StopRecordingOutsideARecordingSendsTheDVStop) {
    devices(1, 1);
    ON_CALL(*engine_, HasDVTransport()).WillByDefault(Return(true));
    ASSERT_TRUE(core_->OpenDevices());
    ASSERT_TRUE(core_->StartPreview(0, 300, 640, 480));
    EXPECT_CALL(*engine_, DVCommand(DVTransportCommand::Stop));
    EXPECT_CALL(*engine_, StopCapture()).Times(0);
    // The call succeeds and the core keeps previewing.
    EXPECT_TRUE(core_->StopRecording(0, true));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    ::testing::Mock::VerifyAndClearExpectations(engine_);
}

// Three disc folders each give one IFO run with the job's 300 chapters, in folder order.
TEST_F(Core, DvdStopAuthorsEveryDiscFolderAndReportsProgress) {
    kx::test::TempDir tmp;
    previewing();
    std::vector<std::pair<WPARAM, LPARAM>> percents;
    UINT message = core_->GetProgressMessage();
    HWND box = kx::win::CreateWindowHandle("TestProgress", "", [&](HWND, UINT msg, WPARAM w, LPARAM l) {
        if (msg == message) percents.push_back({w, l});
        return LRESULT{0};
    });
    CaptureJob job = makeJob(tmp / "out", EncoderKind::MPEG, 5);
    ASSERT_TRUE(core_->StartRecording(&job));
    // The splitter appended two more disc folders.
    SplitState* s = core_->GetSplitState();
    // Nodes are appended at lastFolder the way a splitter would, so the core authors all three.
    for (const char* name : {"DISK_1/VIDEO_TS/", "DISK_2/VIDEO_TS/"}) {
        auto* node = new OutputFolderNode{};
        (void)kx::SetFixedText(node->folder, tmp / ("out/2006-5-1-20-15-3/" + std::string(name)));
        s->lastFolder->next = node;
        s->lastFolder = node;
    }
    g_log.clear();
    EXPECT_CALL(*engine_, StopCapture());
    ASSERT_TRUE(core_->StopRecording(box, true));
    EXPECT_EQ(core_->GetProgressWindow(), box);
    ASSERT_EQ(FakeIfoWriter::runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FakeIfoWriter::runs[i].first,
                  tmp / ("out/2006-5-1-20-15-3/DISK_" + std::to_string(i) + "/VIDEO_TS/"));
        EXPECT_EQ(FakeIfoWriter::runs[i].second, 300);
    }
    // Each run reports 10 and 90, six messages in all, and a final 100 makes seven; the first
    // carries 10 in both parameters.
    ASSERT_EQ(percents.size(), 7u);
    EXPECT_EQ(percents[0], (std::pair<WPARAM, LPARAM>{10, 10}));
    EXPECT_EQ(percents.back(), (std::pair<WPARAM, LPARAM>{100, 100}));
    // The pipeline closes before it is released.
    EXPECT_LT(at("pipeline.Close"), at("pipeline.Release"));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    kx::win::DestroyWindowHandle(box);
}

// A folder the IFO writer cannot finish (no room for its files): the others
// are authored, the stop answers true (the recording did stop), and one box
// after the progress box has closed names the folder and the reason.
TEST_F(Core, DvdStopTellsWhichFolderCouldNotBeAuthoredAndWhy) {
    // One failed folder out of two: the stop still answers true and DISK_0 is authored.
    kx::test::TempDir tmp;
    previewing();
    std::vector<WPARAM> percents;
    // The 99 placeholder is replaced by the box count at the moment 100 arrives; 0 shows the error
    // box comes only after the progress ends.
    size_t boxesAtHundred = 99;
    UINT message = core_->GetProgressMessage();
    HWND box = kx::win::CreateWindowHandle("TestProgress", "", [&](HWND, UINT msg, WPARAM w, LPARAM) {
        if (msg == message) percents.push_back(w);
        if (msg == message && w == 100) boxesAtHundred = boxes_.size();
        return LRESULT{0};
    });
    CaptureJob job = makeJob(tmp / "out", EncoderKind::MPEG, 5);
    ASSERT_TRUE(core_->StartRecording(&job));
    SplitState* s = core_->GetSplitState();
    auto* node = new OutputFolderNode{};
    (void)kx::SetFixedText(node->folder, tmp / "out/2006-5-1-20-15-3/DISK_1/VIDEO_TS/");
    s->lastFolder->next = node;
    s->lastFolder = node;
    // Only paths containing "DISK_1" fail in the fake writer.
    FakeIfoWriter::failing = "DISK_1";
    EXPECT_CALL(*engine_, StopCapture());
    EXPECT_TRUE(core_->StopRecording(box, true));
    EXPECT_EQ(FakeIfoWriter::runs.size(), 2u);
    // The box names just the failed folder and the reason from the writer's error text.
    EXPECT_EQ(boxesAtHundred, 0u);
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string failed = tmp / "out/2006-5-1-20-15-3/DISK_1/VIDEO_TS/";
    EXPECT_NE(boxes_[0].text.find(TxtAuthorFailed.GetText()), std::string::npos) << boxes_[0].text;
    EXPECT_NE(boxes_[0].text.find(failed + "\n"), std::string::npos) << boxes_[0].text;
    EXPECT_NE(boxes_[0].text.find("No space left on device"), std::string::npos) << boxes_[0].text;
    EXPECT_EQ(boxes_[0].text.find("DISK_0"), std::string::npos) << "only the failed folder";
    EXPECT_EQ(boxes_[0].owner, HWND(0x777));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    kx::win::DestroyWindowHandle(box);
}

// Without an IFO writer the recording still ends and preview is enabled again, but the stop
// answers false.
TEST_F(Core, DvdStopWithoutIfoWriterEndsTheRecordingAndAnswersFalse) {
    kx::test::TempDir tmp;
    previewing();
    for (auto& r : records_)
        if (r.id == kx::id::DvdIfoWriter) r.initOk = 0;
    // MPEG kind 6 also takes the disc layout, so the stop tries to author.
    CaptureJob job = makeJob(tmp / "out", EncoderKind::MPEG, 6);
    ASSERT_TRUE(core_->StartRecording(&job));
    EXPECT_CALL(*engine_, EnablePreview(true));
    EXPECT_FALSE(core_->StopRecording(0, true));
    EXPECT_TRUE(has("pipeline.Close"));
    EXPECT_TRUE(has("pipeline.Release"));
    EXPECT_EQ(core_->GetState(), XCoreState::Previewing);
    ::testing::Mock::VerifyAndClearExpectations(engine_);
}

// Snapshots need no open devices: the core makes the folder, asks before overwriting, and leaves
// the writing to the engine.
TEST_F(Core, SnapshotMakesTheFolderAsksAndLetsTheEngineWrite) {
    kx::test::TempDir tmp;
    EXPECT_FALSE(core_->Snapshot(nullptr, "x.bmp"));
    EXPECT_FALSE(core_->Snapshot(tmp.path().c_str(), nullptr));
    std::string folder = tmp / "shots/";
    std::string path = folder + "a.bmp";
    // The engine receives the full file path, and here answers true once.
    EXPECT_CALL(*engine_, Snapshot(::testing::StrEq(path))).WillOnce(Return(true));
    EXPECT_TRUE(core_->Snapshot(folder.c_str(), path.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(boxes_.empty());
    // An existing file with IDNO: the call fails after one box, and the engine is not called
    // again.
    kx::test::WriteFile(path, "old");
    answer_ = kx::win::IDNO;
    EXPECT_FALSE(core_->Snapshot(folder.c_str(), path.c_str()));
    EXPECT_EQ(boxes_.size(), 1u);
}

// Releasing during a recording stops capture, closes devices, closes the pipeline and releases the
// splitter.
TEST_F(Core, ReleaseWhileRecordingStopsEverything) {
    kx::test::TempDir tmp;
    previewing();
    CaptureJob job = makeJob(tmp / "out", EncoderKind::WMV);
    ASSERT_TRUE(core_->StartRecording(&job));
    EXPECT_CALL(*engine_, StopCapture());
    EXPECT_CALL(*engine_, CloseDevices());
    core_->Release();
    // Nulled so TearDown does not release the core a second time.
    core_ = nullptr;
    EXPECT_TRUE(has("pipeline.Close"));
    EXPECT_TRUE(has("splitter.Release"));
}

}  // namespace
