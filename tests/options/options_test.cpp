// CxOPT and its dialog behind a stand-in host: a mocked recording core, the
// real CxReg and encoder settings component, and the test's own folder as the
// program's folder (channel file, agent program).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <cstdarg>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "app/Fm_option.h"
#include "app/Xencadjordef.h"
#include "app/Xoptdef.h"
#include "foundation/xreg.h"
#include "kestro/I_ENCODERAVAILABILITY.h"
#include "kestro/ids.h"
#include "kestro/output_names.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/forms.h"
#include "vcl/services.h"

using namespace kx::app;

namespace {

// SetUp points this at the test's temporary folder before connecting the module, and the services
// table hands out its c_str() as the program's folder. So the channel file, the default Videos/
// and Photos/ folders, the help path and the agent program all resolve under the test's own
// folder.
std::string g_folder;

// Stands in for the encoder availability component. wmv and rm are static, so they are shared by
// every instance the factory makes and keep their values from one test to the next in the same
// process. MissingEncoderStopsTheJob, for example, leaves rm set to true.
struct FakeAvailability : QxPerQuery<I_ENCODERAVAILABILITY> {
    static inline bool wmv = false, rm = false;
    bool Init() override { return true; }
    // Writes an empty string and reports 0, so no AVI codec is ever chosen.
    int32_t GetAviCodec(char* out) override {
        out[0] = 0;
        return 0;
    }
    bool ChooseAviCodec() override { return false; }
    uint32_t GetAviCodecFourcc() override { return 0; }
    bool IsWmvAvailable() override { return wmv; }
    bool IsRealMediaAvailable() override { return rm; }
};

// The host services given to QxConnectModule. The entries are positional, so their order must
// match the services structure. The factory answers three ids: the real CxReg, the real encoder
// settings component, and FakeAvailability. Any other id gets nullptr. The formatted-output hook
// prints nothing and returns 1, the folder hook returns g_folder, and the two language hooks do
// nothing or hand back the list head unchanged.
QXHOSTSERVICES g_services{
    [](__QXCOMPONENTINFO*) {},
    [](uint32_t id) -> I_QXUNKNOWN* {
        if (id == kx::id::XReg) return kx::foundation::CreateXReg();
        if (id == kx::id::XEncAdjor) return CreateXEncAdjor();
        if (id == kx::id::EncoderAvailability) return new FakeAvailability();
        return nullptr;
    },
    [](const char*, va_list) -> int32_t { return 1; },
    [] { return g_folder.c_str(); },
    [](QXMULTILANG*) {},
    [](QXMULTILANG** head) { return head; },
};

// The recording core as the dialog drives it; every setter is recorded.
struct FakeCore : QxPerQuery<I_XCORE> {
    // GetVideoDevices and GetAudioDevices hand out data() of these vectors, so SetUp fills them
    // before Start creates the dialog.
    std::vector<VideoDeviceEntry> video;
    std::vector<AudioDeviceEntry> audio;
    // Each setter writes its field and the matching getter reads it back, so the dialog sees what
    // it last set. standard and channel start at -1, which differs from any value a setter writes
    // in these tests. mask is the bit set GetTVStandards reports.
    int32_t videoIndex = 0, audioIndex = 0, country = 0, standard = -1, mask = 0, channel = -1;
    // GetTunerInputs reports inputs and input, so by default there are two inputs with the second
    // one current. ScanChannels returns scanFinds. reopens counts ReopenDevices calls, and
    // reopenOk is the answer they get.
    int32_t inputs = 2, input = 1, scanFinds = 0, reopens = 0;
    bool cable = false, preview = true, reopenOk = true;
    HWND owner = 0;
    // For each setter name, every value passed to it, in call order. Tests clear this map to count
    // only the calls made by one action.
    std::map<std::string, std::vector<int32_t>> calls;

    void Add(const char* name, VideoDeviceKind kind) {
        VideoDeviceEntry e{};
        std::snprintf(e.name, sizeof e.name, "%s", name);
        e.kind = kind;
        video.push_back(e);
    }
    void AddAudio(const char* name) {
        AudioDeviceEntry e{};
        std::snprintf(e.name, sizeof e.name, "%s", name);
        audio.push_back(e);
    }
    // Last returns -999 when the name was never called. Because it goes through operator[], asking
    // about a new name also adds an empty entry to calls.
    void Call(const char* what, int32_t v) { calls[what].push_back(v); }
    int32_t Last(const char* what) { return calls[what].empty() ? -999 : calls[what].back(); }

    bool Init() override { return true; }
    bool Test() override { return true; }
    bool SetOwnerWindow(HWND) override { return true; }
    bool SetProgressWindow(HWND) override { return true; }
    bool SetScanEnabled(bool e) override { Call("SetScanEnabled", e); return true; }
    bool SetPreviewEnabled(bool e) override { preview = e; Call("SetPreviewEnabled", e); return true; }
    bool SetVideoDeviceIndex(int32_t i) override { videoIndex = i; Call("SetVideoDeviceIndex", i); return true; }
    bool SetAudioDeviceIndex(int32_t i) override { audioIndex = i; Call("SetAudioDeviceIndex", i); return true; }
    bool DVCommand(DVTransportCommand) override { return true; }
    bool SetCountryCode(int32_t c) override { Call("SetCountryCode", c); return true; }
    bool SetTVStandard(int32_t s) override { standard = s; Call("SetTVStandard", s); return true; }
    // Packs both arguments into one number, input times ten plus the cable flag. Input 1 on cable,
    // for example, records 11.
    bool SetTunerInput(int32_t i, bool c) override { Call("SetTunerInput", i * 10 + c); return true; }
    bool SetChannel(int32_t c) override { channel = c; Call("SetChannel", c); return true; }
    HWND GetOwnerWindow() override { return owner; }
    HWND GetVideoWindowHandle() override { return 0; }
    // SelectPresetAndOk expects this value to reach the owner window right after MSG_PLACEPREVIEW.
    UINT GetUpdateUIMessage() override { return 0xC123; }
    HWND GetProgressWindow() override { return 0; }
    UINT GetProgressMessage() override { return 0; }
    XCoreState GetState() override { return XCoreState::DevicesOpen; }
    bool IsScanEnabled() override { return false; }
    bool GetPreviewEnabled(bool* e) override { *e = preview; return true; }
    int32_t GetVideoDeviceIndex() override { return videoIndex; }
    bool GetVideoDevices(int32_t* count, VideoDeviceEntry** list) override {
        *count = int32_t(video.size());
        *list = video.data();
        return true;
    }
    // Only the video capture page is offered. ShowPropertyPage records the page index it was asked
    // for.
    bool HasPropertyPage(PropertyPageIndex p) override { return p == PropertyPageIndex::VideoCapture; }
    void ShowPropertyPage(PropertyPageIndex p) override { Call("ShowPropertyPage", int32_t(p)); }
    int32_t GetAudioDeviceIndex() override { return audioIndex; }
    bool GetAudioDevices(int32_t* count, AudioDeviceEntry** list) override {
        *count = int32_t(audio.size());
        *list = audio.data();
        return true;
    }
    bool GetDVState(int32_t*) override { return false; }
    bool GetDVTime(int32_t*) override { return false; }
    bool GetTunerInputs(int32_t* c, int32_t* cur, bool* cab) override {
        *c = inputs;
        *cur = input;
        *cab = cable;
        return true;
    }
    bool GetTunerInputNames(char** names, uint32_t maximum) override {
        // Fills every slot up to maximum with "Input 0", "Input 1" and so on, writing at most
        // KX_TEXT_FIELD bytes into each. Each buffer the dialog passes must therefore hold that
        // many bytes.
        for (uint32_t i = 0; i < maximum; ++i) std::snprintf(names[i], KX_TEXT_FIELD, "Input %u", i);
        return true;
    }
    bool GetTVStandards(int32_t* m) override { *m = mask; return true; }
    bool GetCountryCode(int32_t* c) override { *c = country; return true; }
    bool GetChannel(int32_t* c) override { *c = channel; return true; }
    bool OpenDevices() override { return true; }
    // Returns scanFinds whatever range is asked for. ChannelFile then expects the dialog to name
    // the found channels CN_0 onward.
    int32_t ScanChannels(int32_t, int32_t) override { return scanFinds; }
    bool ReopenDevices() override { ++reopens; return reopenOk; }
    bool StartPreview(int32_t, int32_t, int32_t, int32_t) override { return true; }
    bool StopPreview() override { return true; }
    // Recording, snapshots and format names are not driven by the dialog here, and all of them
    // report failure.
    bool StartRecording(CaptureJob*) override { return false; }
    bool Snapshot(const char*, const char*) override { return false; }
    bool StopRecording(HWND, bool) override { return false; }
    bool GetFormatName(KXGUID, char*) override { return false; }
};

// One message box the dialog asked for: its text and flags. The title is dropped.
struct BoxCall {
    std::string text;
    UINT flags;
};

class Options : public ::testing::Test {
protected:
    // g_folder must be set before QxConnectModule, because the folder hook returns it.
    // XDG_CONFIG_HOME is pointed into the test's folder so that each test gets its own per-user
    // configuration folder.
    void SetUp() override {
        g_folder = dir_.path();
        QxConnectModule(&g_services);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        kx::win::SetTelephonyCountryFile(std::string(KX_SOURCE_DIR) + "/assets/telephony-countries.txt");
        // ResetServices runs first, so every hook not replaced below is back at its default. The
        // message box hook records each box and answers boxAnswer_, which decides the "start the
        // task manager?" question.
        vcl::ResetServices();
        vcl::Services().messageBox = [this](HWND, const std::string& text, const std::string&, UINT flags) {
            boxes_.push_back({text, flags});
            return boxAnswer_;
        };
        // No drives by default, so the disk list stays empty unless a test replaces this hook.
        vcl::Services().drives = [] { return std::vector<vcl::TDriveInfo>{}; };
        vcl::Services().showHelp = [this](const std::string& topic) {
            help_ = topic;
            return true;
        };
        // Never waits. It counts the calls and runs onSleep_, so a test can make the task
        // manager's window appear after a chosen number of waits.
        vcl::Services().sleep = [this](DWORD) {
            ++sleeps_;
            if (onSleep_) onSleep_();
        };
        // Every message sent to the core's owner window lands in ownerMessages_. This lets tests
        // see what the dialog sends to the main window.
        ownerWindow_ = kx::win::CreateWindowHandle("KxTestOwner", "owner", [this](HWND, UINT m, WPARAM, LPARAM) {
            ownerMessages_.push_back(m);
            return LRESULT(0);
        });
        core_.owner = ownerWindow_;
        // Device 0 is a camera and device 1 a TV tuner. The defaults select device 0, so the TV
        // page only shows when a test stores DefVideoDevice as "1".
        core_.Add("USB Camera", VideoDeviceKind::Camera);
        core_.Add("TV Card", VideoDeviceKind::TVTuner);
        core_.AddAudio("Line in");
    }
    void TearDown() override {
        // Drop runs first, while the owner window and the service hooks still exist.
        Drop();
        if (receiver_) kx::win::DestroyWindowHandle(receiver_);
        kx::win::DestroyWindowHandle(ownerWindow_);
        vcl::ResetServices();
    }
    // The component as the application makes it at start.
    I_XOPT* Start(bool create = true) {
        opt_ = static_cast<I_XOPT*>(CreateXOpt());
        EXPECT_NE(opt_, nullptr);
        if (create) {
            EXPECT_TRUE(opt_->CreateOptions(&core_));
        }
        ownerMessages_.clear();
        return opt_;
    }
    void Drop() {
        // Releasing the component must also destroy the dialog, which the null check on OptionWnd
        // proves. Drop followed by Start acts as a restart against the same stored settings.
        if (opt_) opt_->Release();
        opt_ = nullptr;
        ASSERT_EQ(OptionWnd, nullptr);
    }
    // The dialog's global pointer; it is null before Start and after Drop.
    TOptionWnd* W() { return OptionWnd; }
    // Reads a string setting from kOptKey under the current user, or "?" when the key or the value
    // cannot be read. The buffer starts zeroed and one byte is held back from size, so the string
    // read always ends in a zero.
    std::string Stored(const char* name) {
        kx::win::HKEY key = 0;
        if (kx::win::RegOpenKeyExA(kx::win::HKEY_CURRENT_USER, kOptKey, &key) != kx::win::ERROR_SUCCESS) return "?";
        char buf[300] = {};
        DWORD size = sizeof buf - 1;
        LONG rc = kx::win::RegQueryValueExA(key, name, nullptr, reinterpret_cast<BYTE*>(buf), &size);
        kx::win::RegCloseKey(key);
        return rc == kx::win::ERROR_SUCCESS ? std::string(buf) : "?";
    }
    // Creates the key if it is missing and writes the terminating zero as well (size + 1), so
    // Stored reads back the same text. Tests use it before Start to seed settings the way an older
    // run would have left them.
    void Store(const char* name, const std::string& value) {
        kx::win::HKEY key = 0;
        ASSERT_EQ(kx::win::RegCreateKeyExA(kx::win::HKEY_CURRENT_USER, kOptKey, &key), kx::win::ERROR_SUCCESS);
        kx::win::RegSetValueExA(key, name, kx::win::REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                DWORD(value.size() + 1));
        kx::win::RegCloseKey(key);
    }
    std::string Channels() { return kx::test::ReadFile(dir_ / "channels.ini"); }
    // The user's pick in a drop-down list.
    static void Pick(vcl::TComboBox* cb, int index) {
        cb->SetItemIndex(index);
        if (cb->OnChange) cb->OnChange(cb);
    }
    void MakeReceiver() {
        // A window with the task manager's class and title. It records every message and copies
        // the WM_COPYDATA bytes into payload_. It answers receiverAnswer_: 1 by default, while 0
        // makes the dialog report that the task was not stored.
        receiver_ = kx::win::CreateWindowHandle("TTaskMgr", TASKMGR_TITLE, [this](HWND, UINT m, WPARAM, LPARAM l) {
            received_.push_back(m);
            if (m == kx::win::WM_COPYDATA) {
                auto* cds = reinterpret_cast<kx::win::COPYDATASTRUCT*>(l);
                payload_.assign(static_cast<char*>(cds->lpData), cds->cbData);
            }
            return receiverAnswer_;
        });
    }
    void MakeAgent() {
        // An executable script in the program folder that exits 0. Starting the agent succeeds,
        // but no task manager window appears unless the test makes one.
        std::string agent = dir_ / "KestroAgent";
        kx::test::WriteFile(agent, "#!/bin/sh\nexit 0\n");
        chmod(agent.c_str(), 0755);
    }

    kx::test::TempDir dir_;
    FakeCore core_;
    I_XOPT* opt_ = nullptr;
    std::vector<BoxCall> boxes_;
    // IDNO by default, so the "start the task manager?" question is declined unless a test changes
    // this.
    int boxAnswer_ = kx::win::IDNO;
    std::string help_;
    int sleeps_ = 0;
    std::function<void()> onSleep_;
    HWND ownerWindow_ = 0, receiver_ = 0;
    // What the receiver window returns for every message, including WM_COPYDATA.
    LRESULT receiverAnswer_ = 1;
    std::vector<UINT> ownerMessages_, received_;
    std::string payload_;
};

// ---- the mapping functions -------------------------------------------------------
TEST(OptionFunctions, FormatTable) {
    // Each row is a format with its encoder kind and MPEG kind. Formats 0 to 2 are kinds 2, 3 and
    // 4 with MPEG kind 0, and formats 3 to 9 are kind 1 with MPEG kinds 0 to 6. Going back,
    // non-MPEG kinds are given 9 as their MPEG kind and still find their format. For example,
    // format 8 gives (1, 5), and (1, 5) gives 8.
    struct Row {
        int format, kind, mpeg;
    } rows[] = {{0, 2, 0}, {1, 3, 0}, {2, 4, 0}, {3, 1, 0}, {4, 1, 1},
                {5, 1, 2}, {6, 1, 3}, {7, 1, 4}, {8, 1, 5}, {9, 1, 6}};
    for (const Row& r : rows) {
        EXPECT_EQ(EncoderKindFromFormat(r.format), r.kind) << r.format;
        EXPECT_EQ(MpegKindFromFormat(r.format), r.mpeg) << r.format;
        EXPECT_EQ(FormatFromEncoderKind(r.kind, r.kind == 1 ? r.mpeg : 9), r.format) << r.format;
    }
    // Formats outside 0 to 9 have encoder kind 0. Unknown kinds, and kind 1 with MPEG kind 9, have
    // no format (-1).
    EXPECT_EQ(EncoderKindFromFormat(-1), 0);
    EXPECT_EQ(EncoderKindFromFormat(10), 0);
    EXPECT_EQ(MpegKindFromFormat(3), 0);
    EXPECT_EQ(FormatFromEncoderKind(1, 9), -1);
    EXPECT_EQ(FormatFromEncoderKind(0, 0), -1);
    EXPECT_EQ(FormatFromEncoderKind(5, 0), -1);
    // A task of the other kinds: whatever its MPEG kind says, the kind decides.
    EXPECT_EQ(FormatFromEncoderKind(2, 9), 0);
    EXPECT_EQ(FormatFromEncoderKind(4, 3), 2);
}

TEST(OptionFunctions, TextsAndStandards) {
    // Empty text is 0, surrounding spaces and a sign are accepted, and trailing letters throw.
    EXPECT_EQ(TextToInt(""), 0);
    EXPECT_EQ(TextToInt("  12 "), 12);
    EXPECT_EQ(TextToInt("-3"), -3);
    EXPECT_THROW(TextToInt("1a"), vcl::EConvertError);
    // Only an exact-case TV_FORMAT_ name maps to its bit. Wrong case, a missing prefix or an
    // unknown standard gives 0.
    EXPECT_EQ(TVStandardFromName("TV_FORMAT_PAL_B"), 0x10);
    EXPECT_EQ(TVStandardFromName("TV_FORMAT_PAL_N_COMBO"), 0x100000);
    EXPECT_EQ(TVStandardFromName("TV_FORMAT_None"), 0);
    EXPECT_EQ(TVStandardFromName("TV_FORMAT_pal_b"), 0);
    EXPECT_EQ(TVStandardFromName("PAL_B"), 0);
    EXPECT_EQ(TVStandardFromName("TV_FORMAT_PAL_G"), 0);
}

// The table the registry answers the telephony country list from.
TEST(OptionFunctions, CountryTable) {
    // The registry's country list and TelephonyCountries both come from this file. Each test's
    // SetUp sets it again, so changing it here does not leak.
    kx::win::SetTelephonyCountryFile(std::string(KX_SOURCE_DIR) + "/assets/telephony-countries.txt");
    auto rows = kx::win::TelephonyCountries();
    EXPECT_GE(rows.size(), 190u);
    std::set<int> ids;
    std::set<int32_t> codes;
    for (const auto& r : rows) {
        // Ids are unique and lie between 1 and 998. When an id differs from the dialing code, no
        // row dials that id, so an id is never mistaken for another country's code.
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        EXPECT_GE(r.id, 1);
        EXPECT_LE(r.id, 998);
        codes.insert(r.code);
        if (r.id == r.code) continue;
        // A free id: no country dials it.
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const auto& o) { return o.code == r.id; }), 0) << r.name;
    }
    for (int32_t known : {1, 52, 55, 81, 82, 886, 63, 44, 353, 852, 27, 33, 86})
        EXPECT_TRUE(codes.count(known)) << known;
    // Canada shares the United States' code under an id of its own.
    auto canada = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "Canada"; });
    ASSERT_NE(canada, rows.end());
    EXPECT_EQ(canada->code, 1);
    EXPECT_NE(canada->id, 1);

    // Read through the registry; writes under the list are refused.
    using namespace kx::win;
    HKEY key = 0;
    // The registry serves the list under a key named by the id, with Name and a DWORD CountryCode.
    // Writing a value or creating a key there is refused, and an id missing from the file (3) is
    // not found.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List\\44", &key),
              ERROR_SUCCESS);
    char name[64] = {};
    DWORD size = sizeof name, type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Name", &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "United Kingdom");
    uint32_t code = 0;
    size = 4;
    EXPECT_EQ(RegQueryValueExA(key, "CountryCode", &type, reinterpret_cast<BYTE*>(&code), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(code, 44u);
    EXPECT_EQ(RegSetValueExA(key, "Name", REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    HKEY made = 0;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List\\999", &made),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Country List\\3", &key),
              ERROR_FILE_NOT_FOUND);
}

// ---- settings, load, save -----------------------------------------------------------
TEST_F(Options, FirstRunWritesTheDefaults) {
    // With nothing stored, Start writes every default listed below: device and channel 0, the
    // Videos/ and Photos/ folders under the program folder, format 8, TV format 0 and preview on.
    // The job built from them is a DVD MPEG recording with audio.
    Start();
    std::string folder = g_folder + "/";
    std::map<std::string, std::string> want = {
        {"DefTVChannel", "0"},        {"DefVideoDevice", "0"}, {"DefAudioDevice", "0"},
        {"CaptureDir", folder + "Videos/"}, {"SnapshotDir", folder + "Photos/"}, {"EncordFormat", "8"},
        {"TVFormat", "0"},            {"Preview", "1"}};
    for (const auto& [name, value] : want) EXPECT_EQ(Stored(name.c_str()), value) << name;
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 8);
    EXPECT_FALSE(W()->EncNoPreview->Checked());
    EXPECT_EQ(W()->Caption(), "Options");
    // The first device is a camera: no TV page.
    EXPECT_FALSE(W()->TVTAB->TabVisible());
    CaptureJob job{};
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_EQ(job.params.encoderKind, EncoderKind::MPEG);
    EXPECT_EQ(job.params.kind.mpeg.mpegKind, MpegKind::DVD);
    EXPECT_EQ(job.params.hasAudio, 1);
    EXPECT_STREQ(job.outputDir, (folder + "Videos/").c_str());
}

TEST_F(Options, ChoosingAFormatStoresItAtOnce) {
    Start();
    W()->ResetForShow();
    // A format pick is stored at once and enables Apply. Format 4 is MPEG kind 1, which the job
    // holds as MPEG2.
    W()->EncFmtRB->SetItemIndex(4);
    EXPECT_EQ(Stored("EncordFormat"), "4");
    EXPECT_TRUE(W()->ApplyBM->Enabled());
    EXPECT_EQ(W()->Job()->params.encoderKind, EncoderKind::MPEG);
    EXPECT_EQ(W()->Job()->params.kind.mpeg.mpegKind, MpegKind::MPEG2);
}

TEST_F(Options, SelectPresetAndOk) {
    Start();
    W()->ResetForShow();
    // (MPEG, SVCD) maps to format 7. The owner gets MSG_PLACEPREVIEW and then the core's update
    // message, in that order.
    EXPECT_TRUE(opt_->SelectPresetAndOk(int32_t(EncoderKind::MPEG), int32_t(MpegKind::SVCD)));
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 7);
    EXPECT_EQ(Stored("EncordFormat"), "7");
    EXPECT_EQ(ownerMessages_, (std::vector<UINT>{MSG_PLACEPREVIEW, 0xC123}));

    // Nothing to select and nothing changed: OK only closes.
    W()->ResetForShow();
    ownerMessages_.clear();
    core_.calls.clear();
    // (0, 0) maps to no format, so the selection stays at 7.
    EXPECT_TRUE(opt_->SelectPresetAndOk(0, 0));
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 7);
    EXPECT_TRUE(ownerMessages_.empty());
    EXPECT_TRUE(core_.calls.empty());

    // A timed AVI task: its MPEG place holds 9.
    W()->ResetForShow();
    // kTaskNoMpegKind is ignored for a non-MPEG kind, so AVI gives format 0.
    EXPECT_TRUE(opt_->SelectPresetAndOk(int32_t(EncoderKind::AVI), kTaskNoMpegKind));
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 0);
    EXPECT_EQ(Stored("EncordFormat"), "0");
}

TEST_F(Options, CancelUndoesTheShowingsChanges) {
    Start();
    // A format change is stored at the click; Cancel puts the old one back.
    W()->ResetForShow();
    // The format is stored at the click, so Cancel has to write the value from the start of the
    // showing ("8") back.
    W()->EncFmtRB->SetItemIndex(1);
    EXPECT_EQ(Stored("EncordFormat"), "1");
    W()->CancelBMClick(W()->CancelBM);
    EXPECT_EQ(Stored("EncordFormat"), "8");
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 8);
    EXPECT_EQ(W()->Job()->params.kind.mpeg.mpegKind, MpegKind::DVD);

    // A device change reaches the core at once; Cancel applies the stored
    // device again and reopens.
    W()->ResetForShow();
    int reopens = core_.reopens;
    // The device pick sets the core's index and reopens it immediately. Cancel then sets index 0
    // and reopens again, so two reopens in all.
    Pick(W()->VNameCB, 1);
    EXPECT_EQ(core_.videoIndex, 1);
    EXPECT_EQ(core_.reopens, reopens + 1);
    EXPECT_TRUE(W()->DeviceChanged());
    EXPECT_TRUE(W()->TVTAB->TabVisible());
    W()->CancelBMClick(W()->CancelBM);
    EXPECT_EQ(core_.videoIndex, 0);
    EXPECT_EQ(core_.reopens, reopens + 2);
    EXPECT_EQ(Stored("DefVideoDevice"), "0");
    EXPECT_EQ(W()->VNameCB->ItemIndex(), 0);
}

TEST_F(Options, RefillingTheDeviceListsRaisesNoChange) {
    Start();
    W()->ResetForShow();
    int reopens = core_.reopens;
    core_.calls.clear();
    // Refilling the lists must not run the change handlers, each of which would set a device and
    // reopen. After calls is cleared, one Pick therefore gives exactly one set and one reopen.
    EXPECT_TRUE(W()->LoadOptions());
    Pick(W()->ANameCB, 0);  // one user pick: one reopen, no loop
    EXPECT_EQ(core_.reopens, reopens + 1);
    EXPECT_EQ(core_.calls["SetAudioDeviceIndex"].size(), 1u);
}

TEST_F(Options, TunerPage) {
    Store("DefVideoDevice", "1");
    Store("TVFormat", "2");
    core_.mask = 0x10 | 0x20 | 0x1;  // NTSC_M, PAL_B, PAL_D
    core_.country = 44;
    Start();
    ASSERT_TRUE(W()->TVTAB->TabVisible());
    std::vector<std::string> formats;
    for (int i = 0; i < W()->TVFmtCB->Items()->Count(); ++i) formats.push_back(W()->TVFmtCB->Items()->Strings(i));
    // The list is "None" followed by the mask's standards in ascending bit order. Stored "2"
    // therefore picks PAL_B, and the core gets 0x10.
    EXPECT_EQ(formats, (std::vector<std::string>{"None", "NTSC_M", "PAL_B", "PAL_D"}));
    EXPECT_EQ(W()->TVFmtCB->ItemIndex(), 2);
    EXPECT_EQ(core_.standard, 0x10);
    // The country is found by the core's dialing code, here 44. With inputs = 2, input = 1 and
    // cable false, there are two inputs, the second selected, and the antenna choice checked.
    EXPECT_EQ(W()->CountriesCB->Items()->Strings(W()->CountriesCB->ItemIndex()), "United Kingdom");
    EXPECT_EQ(W()->VideoInpCB->Items()->Count(), 2);
    EXPECT_EQ(W()->VideoInpCB->ItemIndex(), 1);
    EXPECT_TRUE(W()->AntennaRB->Checked());
    EXPECT_FALSE(W()->Label20->Enabled());  // the links follow the core at every showing
    W()->FormShow(W());
    EXPECT_TRUE(W()->Label20->Enabled());
    EXPECT_FALSE(W()->Label19->Enabled());

    // The chosen standard survives OK and a restart.
    W()->ResetForShow();
    // Each pick reaches the core at once: index 3 is PAL_D (0x20), and "None" sets 0.
    Pick(W()->TVFmtCB, 3);
    EXPECT_EQ(core_.standard, 0x20);
    Pick(W()->TVFmtCB, 0);
    EXPECT_EQ(core_.standard, 0);
    Pick(W()->TVFmtCB, 3);
    W()->OkBMClick(W()->OkBM);
    EXPECT_EQ(Stored("TVFormat"), "3");
    Drop();
    Start();
    EXPECT_EQ(W()->TVFmtCB->ItemIndex(), 3);

    // A stored position past the list selects nothing.
    Drop();
    // Index 25 is past the four entries, so nothing is selected and the core gets 0. The stored
    // value is left as it was.
    Store("TVFormat", "25");
    Start();
    EXPECT_EQ(W()->TVFmtCB->ItemIndex(), -1);
    EXPECT_EQ(core_.standard, 0);
    EXPECT_EQ(Stored("TVFormat"), "25");

    // A camera leaves the tuner's standard as it was.
    Drop();
    Store("TVFormat", "2");
    Store("DefVideoDevice", "0");
    Start();
    EXPECT_FALSE(W()->TVTAB->TabVisible());
    EXPECT_EQ(Stored("TVFormat"), "2");
}

TEST_F(Options, CountriesSharingTheTunersCode) {
    std::string table = dir_ / "countries.txt";
    // Tab-separated rows of id, code and name, in file order. Canada and Kazakhstan share codes
    // with the United States and Russia.
    kx::test::WriteFile(table, "1\t1\tUnited States\n7\t7\tRussia\n101\t1\tCanada\n102\t7\tKazakhstan\n");
    kx::win::SetTelephonyCountryFile(table);
    Store("DefVideoDevice", "1");
    core_.country = 1;
    Start();
    // Codes follow the file's row order. The core's code 1 matches rows 0 and 2.
    EXPECT_EQ(W()->CountryCodes(), (std::vector<int32_t>{1, 7, 1, 7}));
    EXPECT_EQ(W()->CountriesCB->ItemIndex(), 2);  // the later of the two
    W()->ResetForShow();
    Pick(W()->CountriesCB, 3);
    // Kazakhstan's row sends its code, 7, to the core.
    EXPECT_EQ(core_.Last("SetCountryCode"), 7);

    // No list: code 0, never a read past it.
    Drop();
    // With no file there are no rows. Both Start and the change handler then send 0 rather than a
    // code read past the list.
    kx::win::SetTelephonyCountryFile(dir_ / "none.txt");
    Start();
    EXPECT_EQ(W()->CountriesCB->Items()->Count(), 0);
    EXPECT_EQ(core_.Last("SetCountryCode"), 0);
    W()->CountriesCBChange(W()->CountriesCB);
    EXPECT_EQ(core_.Last("SetCountryCode"), 0);
}

TEST_F(Options, TunerInputsAreCapped) {
    Store("DefVideoDevice", "1");
    core_.inputs = 100000;
    Start();
    // 100000 reported inputs still give only kMaxTunerInputs entries.
    EXPECT_EQ(W()->VideoInpCB->Items()->Count(), kMaxTunerInputs);
}

// ---- channels ----------------------------------------------------------------------
TEST_F(Options, ChannelFile) {
    Store("DefVideoDevice", "1");
    // One channel per line. Each row's caption is its position counted from 0, and its first
    // subitem is the name.
    kx::test::WriteFile(dir_ / "channels.ini", "News\nSport\nMusic\n");
    Start();
    ASSERT_EQ(W()->ChannelLV->Items()->Count(), 3);
    EXPECT_EQ(W()->ChannelLV->Items()->Item(2)->Caption(), "2");
    EXPECT_EQ(W()->ChannelLV->Items()->Item(2)->SubItems()->Strings(0), "Music");
    W()->ResetForShow();
    // Selecting a row sets the core's channel at once. OK then writes the same lines back and
    // stores the row as DefTVChannel.
    W()->ChannelLV->SetItemIndex(1);
    EXPECT_EQ(core_.channel, 1);
    W()->OkBMClick(W()->OkBM);
    EXPECT_EQ(Channels(), "News\nSport\nMusic\n");
    EXPECT_EQ(Stored("DefTVChannel"), "1");
    EXPECT_EQ(W()->ChannelLV->Items()->Count(), 3);

    // A scan replaces the list; the file follows at the next save.
    kx::test::WriteFile(dir_ / "channels.ini", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n");
    Drop();
    Start();
    ASSERT_EQ(W()->ChannelLV->Items()->Count(), 10);
    core_.scanFinds = 4;
    W()->ResetForShow();
    // Four found channels replace the ten rows and are named CN_0 to CN_3. The file changes only
    // at Apply.
    W()->ScanBMClick(W()->ScanBM);
    EXPECT_EQ(W()->ChannelLV->Items()->Count(), 4);
    W()->ApplyBMClick(W()->ApplyBM);
    EXPECT_EQ(Channels(), "CN_0\nCN_1\nCN_2\nCN_3\n");

    // A scan that finds nothing keeps the list.
    core_.scanFinds = 0;
    // A scan that finds nothing shows OPT_NO_CHANNEL and leaves the four rows.
    W()->ScanBMClick(W()->ScanBM);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, OPT_NO_CHANNEL.GetText());
    EXPECT_EQ(W()->ChannelLV->Items()->Count(), 4);
}

TEST_F(Options, CameraLeavesTheChannelFile) {
    kx::test::WriteFile(dir_ / "channels.ini", "News\nSport\n");
    // Device 0 is the camera, so the job is built without touching the channel file.
    Start();  // the camera is device 0
    CaptureJob job{};
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_EQ(Channels(), "News\nSport\n");
}

// ---- storage ----------------------------------------------------------------------
TEST_F(Options, DriveList) {
    // Only the fixed and remote drives are listed; the removable and CD drives are left out. The
    // remote drive's path cannot be read, so its first subitem shows 0.
    vcl::Services().drives = [this] {
        return std::vector<vcl::TDriveInfo>{{dir_.path(), "A:", vcl::TDriveType::Removable},
                                            {"/", "C:", vcl::TDriveType::Fixed},
                                            {"/nonexistent-cd", "D:", vcl::TDriveType::CDRom},
                                            {"/nonexistent-net", "Z:", vcl::TDriveType::Remote}};
    };
    Start();
    auto* rows = W()->DiskInfoLV->Items();
    ASSERT_EQ(rows->Count(), 2);
    EXPECT_EQ(rows->Item(0)->Caption(), "C:");
    EXPECT_GT(std::stoll(rows->Item(0)->SubItems()->Strings(1)), 0);
    EXPECT_EQ(rows->Item(1)->Caption(), "Z:");
    EXPECT_EQ(rows->Item(1)->SubItems()->Strings(0), "0");  // unreadable: 0
}

TEST_F(Options, FolderChoice) {
    Start();
    W()->ResetForShow();
    std::string chosen = "/data/rec", asked;
    vcl::Services().chooseFolder = [&](HWND, const std::string& title, std::string& folder) {
        asked = title;
        folder = chosen;
        return true;
    };
    // The chooser gets this title, and a trailing '/' is added to the folder, so "/data/rec"
    // becomes "/data/rec/".
    W()->CapDirBMClick(W()->CapDirBM);
    EXPECT_EQ(asked, "Save capture video directory");
    EXPECT_EQ(W()->CapDirED->Text(), "/data/rec/");
    EXPECT_STREQ(W()->Job()->outputDir, "/data/rec/");
    EXPECT_TRUE(W()->ApplyBM->Enabled());

    // A folder with no room for the names Kestro makes in it (with its
    // separator one byte more than the room): refused, saying so, and the old
    // folder stays; one byte less is taken.
    const size_t room = kx::names::MaxCaptureFolderBytes();
    // "/" plus room - 1 letters is room bytes, and its '/' makes room + 1, so it is refused. The
    // box shows the message, the folder with its '/', and FolderRoomText(room).
    chosen = "/" + std::string(room - 1, 'x');
    W()->ApplyBM->SetEnabled(false);
    W()->CapDirBMClick(W()->CapDirBM);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              std::string(OPT_DIR_TOO_LONG.GetText()) + "\n" + chosen + "/\n" + FolderRoomText(room));
    EXPECT_NE(boxes_[0].text.find("at most " + std::to_string(room) + " bytes"), std::string::npos);
    EXPECT_EQ(W()->CapDirED->Text(), "/data/rec/");
    EXPECT_STREQ(W()->Job()->outputDir, "/data/rec/");
    EXPECT_FALSE(W()->ApplyBM->Enabled());
    // room - 2 letters with both separators comes to exactly room bytes, which is accepted.
    chosen = "/" + std::string(room - 2, 'x');
    W()->CapDirBMClick(W()->CapDirBM);
    EXPECT_EQ(W()->CapDirED->Text().size(), room);
    // Snapshots make shorter names: their folder has more room.
    boxes_.clear();
    // The same rule with the snapshot folder's limit: room - 1 letters is refused, and one fewer
    // is accepted without a new box.
    chosen = "/" + std::string(kx::names::MaxSnapshotFolderBytes() - 1, 'x');
    W()->SnapDirBMClick(W()->SnapDirBM);
    EXPECT_EQ(asked, "Select snapshot picture directory");
    EXPECT_EQ(boxes_.size(), 1u);
    chosen.pop_back();
    W()->SnapDirBMClick(W()->SnapDirBM);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(W()->SnapDirED->Text(), chosen + "/");
    boxes_.clear();

    char buffer[KX_TEXT_FIELD];
    vcl::Services().chooseFolder = [](HWND, const std::string&, std::string&) { return false; };
    // When the chooser is cancelled, ChooseFolder reports false, including with a null title.
    EXPECT_FALSE(ChooseFolder(0, "t", buffer));
    EXPECT_FALSE(ChooseFolder(0, nullptr, buffer));

    W()->HelpBMClick(W()->HelpBM);
    // Help is the program folder's help file with the options topic. If it cannot open, the box
    // shows OPT_OPEN_FAILED and the topic on a second line.
    EXPECT_EQ(help_, g_folder + "/help/Kestro.chm::/options.htm");
    // Help the desktop cannot open is said, with what was to be opened.
    boxes_.clear();
    vcl::Services().showHelp = [](const std::string&) { return false; };
    W()->HelpBMClick(W()->HelpBM);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, std::string(OPT_OPEN_FAILED.GetText()) + "\n" + g_folder + "/help/Kestro.chm::/options.htm");
}

// The folder chooser hands over names as the desktop gives them (UTF-8). A
// name code page 936 cannot hold is refused with a box naming it; the setting
// keeps its last good folder and nothing is stored. Letters the code page has
// (é, Chinese) are kept in it, and the job names the folder as the file system
// does.
TEST_F(Options, AFolderNameCodePage936CannotHoldIsRefusedAndTheSettingStays) {
    Store("CaptureDir", "/data/rec/");
    Store("SnapshotDir", "/data/shots/");
    Start();
    W()->ResetForShow();
    // The box names "ä" by its code point, <U+00E4>. It is shown as task modal with a warning
    // icon, for both folder buttons.
    std::string chosen = "/data/Mein Urlaub \xC3\xA4";  // "ä"
    vcl::Services().chooseFolder = [&](HWND, const std::string&, std::string& folder) {
        folder = chosen;
        return true;
    };
    for (bool capture : {true, false}) {
        boxes_.clear();
        if (capture)
            W()->CapDirBMClick(W()->CapDirBM);
        else
            W()->SnapDirBMClick(W()->SnapDirBM);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].text, std::string(OPT_NAME_NOT_CP936.GetText()) + "\n/data/Mein Urlaub <U+00E4>");
        EXPECT_EQ(boxes_[0].flags, kx::win::MB_TASKMODAL | kx::win::MB_ICONWARNING);
    }
    // Both folders, the job and the disabled Apply are unchanged, and OK then stores the old
    // folders again.
    EXPECT_EQ(W()->CapDirED->Text(), "/data/rec/");
    EXPECT_EQ(W()->SnapDirED->Text(), "/data/shots/");
    EXPECT_STREQ(W()->Job()->outputDir, "/data/rec/");
    EXPECT_FALSE(W()->ApplyBM->Enabled());
    W()->OkBMClick(W()->OkBM);
    EXPECT_EQ(Stored("CaptureDir"), "/data/rec/");
    EXPECT_EQ(Stored("SnapshotDir"), "/data/shots/");
    CaptureJob job{};
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_STREQ(job.outputDir, "/data/rec/");

    // "café 录像": held by code page 936, stored in it, the job in UTF-8.
    chosen = "/data/caf\xC3\xA9 \xE5\xBD\x95\xE5\x83\x8F";
    const std::string cp936 = kx::win::Utf8ToCp936(chosen) + "/";
    // Checks first that the name survives the round trip through code page 936, since the
    // assertions below compare against the converted form.
    ASSERT_EQ(kx::win::Cp936ToUtf8(cp936), chosen + "/");
    boxes_.clear();
    W()->ResetForShow();
    W()->CapDirBMClick(W()->CapDirBM);
    EXPECT_TRUE(boxes_.empty());
    // The edit and the stored setting hold code page 936 bytes, while the job's outputDir holds
    // the UTF-8 name.
    EXPECT_EQ(W()->CapDirED->Text(), cp936);
    EXPECT_STREQ(W()->Job()->outputDir, (chosen + "/").c_str());
    W()->OkBMClick(W()->OkBM);
    EXPECT_EQ(Stored("CaptureDir"), cp936);
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_STREQ(job.outputDir, (chosen + "/").c_str());
}

// A capture folder from an older settings file with no room for the names a
// recording of the chosen kind makes in it: the recording is refused with a
// box that says the path is too long, how long it may be, and which folder.
TEST_F(Options, ARecordingIntoACaptureFolderTooLongForItsNamesIsRefusedWithTheReason) {
    // The room depends on the format: DVD's names need more than AVI's, so the folder has less
    // room for DVD.
    const size_t dvdRoom = kx::names::MaxCaptureFolderBytes(true);
    // "/" plus dvdRoom - 1 letters plus "/" is dvdRoom + 1 bytes. The assertion checks this still
    // fits AVI's room.
    const std::string folder = "/" + std::string(dvdRoom - 1, 'x') + "/";  // one byte over a DVD's room
    ASSERT_LE(folder.size(), kx::names::MaxCaptureFolderBytes(false));
    Store("CaptureDir", folder);
    Start();
    W()->EncFmtRB->SetItemIndex(8);  // DVD
    CaptureJob job{};
    // The folder is refused only when the job is built, with the message, the folder and the DVD
    // room on three lines.
    EXPECT_FALSE(opt_->GetJobSettings(&job));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text,
              std::string(OPT_RECORD_DIR_TOO_LONG.GetText()) + "\n" + folder + "\n" + FolderRoomText(dvdRoom));
    // With format 0 the same folder is accepted and no second box is shown.
    W()->EncFmtRB->SetItemIndex(0);  // AVI makes shorter names
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_STREQ(job.outputDir, folder.c_str());
    EXPECT_EQ(boxes_.size(), 1u);

    // A folder whose path does not even fit the job.
    Drop();
    boxes_.clear();
    // 259 bytes, refused even for AVI. Only the start of the box text is checked.
    Store("CaptureDir", "/" + std::string(257, 'y') + "/");
    Start();
    W()->EncFmtRB->SetItemIndex(0);
    EXPECT_FALSE(opt_->GetJobSettings(&job));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text.rfind(OPT_RECORD_DIR_TOO_LONG.GetText(), 0), 0u);
}

TEST_F(Options, MissingEncoderStopsTheJob) {
    Start();
    // Format 2 is encoder kind 4, which the job holds as RM. Whether it is allowed depends on
    // FakeAvailability::rm.
    W()->EncFmtRB->SetItemIndex(2);  // Real Media
    CaptureJob job{};
    FakeAvailability::rm = false;
    EXPECT_FALSE(opt_->GetJobSettings(&job));
    ASSERT_EQ(boxes_.size(), 1u);
    // The job is refused with this box. Once rm is true, the same format builds an RM job.
    EXPECT_EQ(boxes_[0].text, OPT_NO_RM_ENCODER.GetText());
    FakeAvailability::rm = true;
    EXPECT_TRUE(opt_->GetJobSettings(&job));
    EXPECT_EQ(job.params.encoderKind, EncoderKind::RM);
}

// ---- round trip ------------------------------------------------------------------
TEST_F(Options, RoundTripAcrossARestart) {
    Store("DefVideoDevice", "1");
    core_.mask = 0x10;
    kx::test::WriteFile(dir_ / "channels.ini", "One\nTwo\n");
    Start();
    W()->ResetForShow();
    // These are saved by OK. The next showing's changes are dropped by Cancel, so after the
    // restart the OK'd values come back.
    W()->EncFmtRB->SetItemIndex(6);
    W()->EncNoPreview->SetChecked(true);
    W()->ChannelLV->SetItemIndex(1);
    W()->OkBMClick(W()->OkBM);

    W()->ResetForShow();
    W()->EncFmtRB->SetItemIndex(3);
    W()->EncNoPreview->SetChecked(false);
    W()->ChannelLV->SetItemIndex(0);
    W()->CancelBMClick(W()->CancelBM);
    Drop();

    Start();
    EXPECT_EQ(W()->EncFmtRB->ItemIndex(), 6);
    EXPECT_TRUE(W()->EncNoPreview->Checked());
    EXPECT_EQ(W()->ChannelLV->ItemIndex(), 1);
    EXPECT_EQ(W()->VNameCB->ItemIndex(), 1);
    // The stored "no preview" reaches the core at Start.
    EXPECT_FALSE(core_.preview);
    EXPECT_EQ(Channels(), "One\nTwo\n");
}

// ---- timed tasks ------------------------------------------------------------------
TEST_F(Options, TimeEdits) {
    Start();
    struct Case {
        vcl::TEdit* ed;
        const char* typed;
        const char* left;
    } cases[] = {{W()->SMinED, "75", "59"}, {W()->SHourED, "150", "23"}, {W()->SecED, "99", "59"},
                 {W()->MinED, "7", "7"}};
    for (const Case& c : cases) {
        c.ed->SetText(c.typed);
        c.ed->DoExit();
        EXPECT_EQ(c.ed->Text(), c.left) << c.ed->Name();
    }
    char key = 'a';
    // Letters are zeroed so they never reach the edit, while digits and backspace (8) pass
    // through.
    W()->VCustomWEDKeyPress(W()->SecED, key);
    EXPECT_EQ(key, 0);
    key = '5';
    W()->VCustomWEDKeyPress(W()->SecED, key);
    EXPECT_EQ(key, '5');
    key = 8;
    W()->VCustomWEDKeyPress(W()->SecED, key);
    EXPECT_EQ(key, 8);
}

TEST_F(Options, TaskHandedToTheTaskManager) {
    vcl::TDateTime now = vcl::EncodeDate(2004, 7, 5) + vcl::EncodeTime(10, 20, 30, 456);
    vcl::Services().now = [now] { return now; };
    Start();
    MakeReceiver();
    W()->EncFmtRB->SetItemIndex(7);
    W()->SHourED->SetText("23");
    W()->SMinED->SetText("59");
    W()->SSecED->SetText("59");
    W()->HourED->SetText("1");
    W()->MinED->SetText("30");
    W()->SecED->SetText("0");
    // Format 7 is encoder kind 1 with MPEG kind 4. 1 h 30 min 0 s gives 5400 s. The start time
    // keeps the current date and milliseconds but takes the typed 23:59:59.
    W()->AddTaskBMClick(W()->AddTaskBM);
    ASSERT_EQ(payload_.size(), 304u);
    TaskRecord t;
    std::memcpy(&t, payload_.data(), sizeof t);
    EXPECT_EQ(t.encoderKind, 1);
    EXPECT_EQ(t.mpegKind, 4);
    EXPECT_EQ(t.duration, 5400.0);
    EXPECT_STREQ(t.outputDir, (g_folder + "/Videos/").c_str());
    int y, mo, d, h, mi, s, ms;
    vcl::DecodeDate(t.startTime, y, mo, d);
    vcl::DecodeTime(t.startTime, h, mi, s, ms);
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}), std::vector<int>({2004, 7, 5, 23, 59, 59, 456}));

    // An AVI task carries no MPEG kind.
    W()->EncFmtRB->SetItemIndex(0);
    // AVI is encoder kind 2, and its MPEG field holds kTaskNoMpegKind.
    W()->AddTaskBMClick(W()->AddTaskBM);
    std::memcpy(&t, payload_.data(), sizeof t);
    EXPECT_EQ(t.encoderKind, 2);
    EXPECT_EQ(t.mpegKind, kTaskNoMpegKind);

    // A running task manager comes forward; no agent starts.
    received_.clear();
    // With the window already present, only MSG_SHOWTASKMGR is sent, and no box is shown.
    W()->RunMgrBMClick(W()->RunMgrBM);
    EXPECT_EQ(received_, std::vector<UINT>{MSG_SHOWTASKMGR});
    EXPECT_TRUE(boxes_.empty());
}

// The record as the task manager's process receives it.
TEST_F(Options, TaskReachesAPeerProcess) {
    vcl::TDateTime now = vcl::EncodeDate(2004, 7, 5) + vcl::EncodeTime(9, 0, 0, 120);
    vcl::Services().now = [now] { return now; };
    Start();
    W()->EncFmtRB->SetItemIndex(8);
    W()->SHourED->SetText("23");
    W()->SMinED->SetText("59");
    W()->SSecED->SetText("59");
    W()->HourED->SetText("0");
    W()->MinED->SetText("0");
    W()->SecED->SetText("45");
    kx::test::ProcessResult result;
    std::thread peer([&] {
        // A separate process opens a window with the task manager's title and prints the record it
        // receives as hex on its first line.
        result = kx::test::RunProcess({std::string(KX_BUILD_DIR) + "/tests/kx_options_task_receiver"}, {}, 60);
    });
    // Waits up to 2000 × 10 ms for the peer's window, so the task is not sent before it exists.
    for (int i = 0; i < 2000 && !kx::win::FindWindowA(nullptr, TASKMGR_TITLE); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    W()->AddTaskBMClick(W()->AddTaskBM);
    peer.join();
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string hex = result.out.substr(0, result.out.find('\n'));
    ASSERT_EQ(hex.size(), 2 * sizeof(TaskRecord));
    TaskRecord t;
    // Two hex digits per byte rebuild the record byte by byte.
    for (size_t i = 0; i < sizeof t; ++i)
        reinterpret_cast<unsigned char*>(&t)[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // Format 8 gives kind 1 and MPEG kind 5. int(startTime) is the whole-day part, so the date is
    // the current date's.
    EXPECT_EQ(t.encoderKind, 1);
    EXPECT_EQ(t.mpegKind, 5);
    EXPECT_EQ(t.duration, 45.0);
    EXPECT_STREQ(t.outputDir, (g_folder + "/Videos/").c_str());
    int h, mi, s, ms;
    vcl::DecodeTime(t.startTime, h, mi, s, ms);
    EXPECT_EQ(std::vector<int>({int(t.startTime), h, mi, s, ms}),
              std::vector<int>({int(vcl::EncodeDate(2004, 7, 5)), 23, 59, 59, 120}));
}

TEST_F(Options, NoTaskManager) {
    Start();
    // Declined: nothing is sent, nothing starts.
    boxAnswer_ = kx::win::IDNO;
    // No task manager window exists. Declining the question sends nothing and never waits.
    W()->AddTaskBMClick(W()->AddTaskBM);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, OPT_ASK_START_TASKMGR.GetText());
    EXPECT_EQ(sleeps_, 0);

    // Yes without the agent program.
    boxAnswer_ = kx::win::IDYES;
    boxes_.clear();
    // Yes without an agent gives the question and then OPT_TASKMGR_START. RunMgr skips the
    // question and shows only that box.
    W()->AddTaskBMClick(W()->AddTaskBM);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, OPT_TASKMGR_START.GetText());
    boxes_.clear();
    W()->RunMgrBMClick(W()->RunMgrBM);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, OPT_TASKMGR_START.GetText());

    // The agent starts but its window shows only after a while: the task waits for it.
    MakeAgent();
    boxes_.clear();
    // The window appears at the third wait, so the task is sent after it with no further box, and
    // AddTask stays enabled.
    onSleep_ = [this] {
        if (sleeps_ == 3) MakeReceiver();
    };
    W()->AddTaskBMClick(W()->AddTaskBM);
    EXPECT_EQ(boxes_.size(), 1u);  // the question only
    EXPECT_EQ(payload_.size(), 304u);
    EXPECT_TRUE(W()->AddTaskBM->Enabled());

    // Its window never shows: the user is told.
    kx::win::DestroyWindowHandle(receiver_);
    receiver_ = 0;
    onSleep_ = nullptr;
    sleeps_ = 0;
    boxes_.clear();
    payload_.clear();
    W()->AddTaskBMClick(W()->AddTaskBM);
    // With no window, it waits 100 times and then reports the failure; nothing is sent.
    EXPECT_EQ(sleeps_, 100);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, OPT_TASKMGR_START.GetText());
    EXPECT_TRUE(payload_.empty());

    opt_->DisableAddTask();
    EXPECT_FALSE(W()->AddTaskBM->Enabled());
}

// A 0-s task is not sent; a task the task manager did not store is told.
TEST_F(Options, TaskLengthAndRefusedTaskAreTold) {
    Start();
    MakeReceiver();
    W()->HourED->SetText("0");
    W()->MinED->SetText("0");
    W()->SecED->SetText("0");
    // A zero length is refused with OPT_TASK_LENGTH before anything reaches the task manager.
    W()->AddTaskBMClick(W()->AddTaskBM);
    EXPECT_TRUE(payload_.empty());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, OPT_TASK_LENGTH.GetText());

    boxes_.clear();
    W()->SecED->SetText("1");
    // With 0 answered, the record is still sent, but OPT_TASK_NOT_STORED is shown. An answer of 1
    // shows nothing.
    receiverAnswer_ = 0;
    W()->AddTaskBMClick(W()->AddTaskBM);
    EXPECT_EQ(payload_.size(), 304u);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, OPT_TASK_NOT_STORED.GetText());

    boxes_.clear();
    receiverAnswer_ = 1;
    W()->AddTaskBMClick(W()->AddTaskBM);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
