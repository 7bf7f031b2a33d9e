// The burn dialog and the burner component against a fake burning engine, in
// one process wired as a host wires them (this program is the host module).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "burner/Fm_burn.h"
#include "burner/Fm_scandevicewait.h"
#include "burner/burn_texts.h"
#include "burner/dravik.h"
#include "engine/settings/settings_store.h"
#include "fake_engine.h"
#include "host/multilang.h"
#include "host/qxhost.h"
#include "kestro/ids.h"
#include "neighbours/burner/disc_burn_engine.h"
#include "platform/win32.h"
#include "testutil.h"
#include "vcl/forms.h"
#include "vcl/services.h"

namespace {
using kx::dravik::TBurn;
using kx::test::TempDir;
using kx::test::World;
using kx::test::WriteFile;
namespace win = kx::win;

// Static component records tie each id to its factory, so the host's package loading finds the
// settings store, the language service and the test's engine and locator factories in this very
// process; every burn below therefore drives World() instead of a drive.
__QXCOMPONENTINFO g_storeRecord(QX_DEFAULT_PRIORITY, kx::id::SettingsStore,
                                &kx::engine::CreateSettingsStore);
__QXCOMPONENTINFO g_multiLangRecord(QX_DEFAULT_PRIORITY, kx::id::MultiLang,
                                    &QxSharedFactory<kx::host::CMultiLang>);
__QXCOMPONENTINFO g_engineRecord(QX_DEFAULT_PRIORITY, kx::id::DiscBurnEngine,
                                 &kx::test::CreateFakeEngine);
__QXCOMPONENTINFO g_locatorRecord(QX_DEFAULT_PRIORITY, kx::id::ExternalBurnerLocator,
                                  &kx::test::CreateFakeLocator);

// A gtest global environment: SetUp runs once before the first test and TearDown once after the
// last, so every test in the program shares one loaded host.
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The host folder is pointed at a fresh temporary folder before LoadPackages, so packages
        // are looked up there; the folder lives as long as the environment.
        kx::host::SetHostFolderForTesting(folder_.path());
        kx::host::LoadPackages();
    }
    void TearDown() override { kx::host::UnloadPackages(); }

private:
    TempDir folder_;
};
// Registering at namespace scope runs during static initialisation, before RUN_ALL_TESTS; gtest
// takes ownership of the object, and the pointer is kept only so the call can stand at namespace
// scope.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// In C++20 a u8 literal is char8_t and does not convert to std::string; the bytes are
// reinterpreted unchanged, so the result is the same UTF-8 text.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// The key under HKEY_CURRENT_USER where the tests below read and write TestWrite, ShutDown, the
// burner preference and ExternalBurner.
constexpr const char* kTovana = "Software\\Harlun\\Tovana";

// Creates the key if needed and stores the value as REG_SZ; the size counts the terminating NUL,
// hence the +1. An ASSERT failure here returns only from this helper, and the calling test goes
// on.
void setRegistry(const char* key, const char* name, const std::string& value) {
    win::HKEY k = 0;
    ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CURRENT_USER, key, &k), win::ERROR_SUCCESS);
    ASSERT_EQ(win::RegSetValueExA(k, name, win::REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  DWORD(value.size() + 1)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(k);
}

// Removing a value that is already absent, or under a missing key, is not an error: the open
// failure simply returns.
void deleteRegistry(const char* key, const char* name) {
    win::HKEY k = 0;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key, &k) != win::ERROR_SUCCESS) return;
    win::RegDeleteValueA(k, name);
    win::RegCloseKey(k);
}

// Gives "<no key>" when the key cannot be opened and "<missing>" when the query fails, which also
// happens when the value does not fit the 300-byte buffer; tests compare against these markers.
std::string registryText(const char* key, const char* name) {
    win::HKEY k = 0;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, key, &k) != win::ERROR_SUCCESS) return "<no key>";
    // Zero-filled so a short stored string is NUL-terminated when std::string reads it.
    char buffer[300] = {};
    DWORD type = 0, size = sizeof buffer;
    LONG rc = win::RegQueryValueExA(k, name, &type, reinterpret_cast<BYTE*>(buffer), &size);
    win::RegCloseKey(k);
    return rc == win::ERROR_SUCCESS ? std::string(buffer) : "<missing>";
}

// A DVD-Video folder's files, each holding its own name.
void makeDvdFolder(const std::string& folder, const std::vector<std::string>& names) {
    // create_directories also makes missing parents; each file holds its own name, so contents
    // tell the files apart.
    std::filesystem::create_directories(folder);
    for (const auto& n : names) WriteFile(folder + "/" + n, n);
}

// The smallest set that passes the DVD checks: VIDEO_TS's IFO and BUP, one title's IFO and BUP and
// one VOB.
const std::vector<std::string> kFullDvd = {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                           "VTS_01_0.BUP", "VTS_01_1.VOB"};

// Each test starts from a reset World holding two drives, e and z, both with profile 0x11 and
// 21120 units, and with the message box and sleep services replaced, so boxes and waits are
// recorded and answered without a user.
class BurnDialog : public ::testing::Test {
protected:
    struct Box {
        std::string text;  // UTF-8
        UINT flags;
    };

    void SetUp() override {
        World().Reset();
        World().drives['e'] = {"Fake DVD writer", 0x11, 21120};
        World().drives['z'] = {"Image recorder", 0x11, 21120};
        // Boxes are recorded as UTF-8 converted from code page 936, so expectations are written in
        // UTF-8. MB_OK boxes get IDOK without using up an answer; question boxes take answers
        // front first and get IDYES once the queue is empty.
        win::SetMessageBoxResponder([this](const win::MessageBoxCall& call) {
            boxes.push_back({win::Cp936ToUtf8(call.text), call.flags});
            // The low four bits of the flags hold the button set; only plain OK boxes are answered
            // without the queue.
            if ((call.flags & 0xF) == win::MB_OK) return win::IDOK;
            int a = answers.empty() ? win::IDYES : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        });
        // The dialog's waits go through this service: nothing sleeps, the duration is recorded and
        // onSleep runs inside the wait. Tests use this to act mid-burn: 1000 ms during a burn,
        // 2000 ms for the scan wait, 3000 ms for the pause after a DVD.
        vcl::Services().sleep = [this](DWORD ms) {
            sleeps.push_back(ms);
            if (onSleep) onSleep(ms);
        };
    }
    // Frees a dialog a test left open, then restores the services and removes the responder, whose
    // lambda captures this fixture and would dangle in later tests.
    void TearDown() override {
        if (dialog) dialog->Free();
        vcl::ResetServices();
        win::SetMessageBoxResponder(nullptr);
    }

    // Created and shown as OpenBurner does, without the modal loop.
    TBurn* Open() {
        // Open overwrites dialog without freeing it, so loops free the previous one first.
        // FormShow runs the device scan and disc info as showing does.
        dialog = vcl::Create<TBurn>(nullptr);
        dialog->FormShow(dialog);
        return dialog;
    }
    // Captions of BurnFileList's rows in list order, which is the order the burns hand files over.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < dialog->BurnFileList->Items()->Count(); ++i)
            rows.push_back(dialog->BurnFileList->Items()->Item(i)->Caption());
        return rows;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes) t.push_back(b.text);
        return t;
    }
    // A burn the fake engine runs: progress at the first wait, then the end.
    void FinishWith(int32_t status) {
        // At every 1000 ms wait reports half done, then the end: status 1 with 1000/1000, any
        // other status with 700/1000. Stays installed until a test replaces it.
        onSleep = [this, status](DWORD ms) {
            if (ms != 1000) return;
            World().Report(500, 1000, 0);
            World().Report(status == 1 ? 1000 : 700, 1000, status);
        };
    }

    // Owned by the fixture and freed in TearDown; loops that open several dialogs free and null it
    // themselves.
    TBurn* dialog = nullptr;
    std::vector<Box> boxes;
    // Consumed front first by question boxes.
    std::vector<int> answers;
    std::vector<DWORD> sleeps;
    // May be empty; the sleep service checks it before the call.
    std::function<void(DWORD)> onSleep;
    TempDir dir;
};

// ---- devices, discs and speeds -------------------------------------------------------

TEST_F(BurnDialog, SpeedListsFollowTheDiscsUnit) {
    // Each case puts only drive e with the given profile and capacity. A CD counts 176 units per
    // 1x, so 7040 / 176 = 40 gives 40 halved down to 1, while 175 stays below 1x and lists
    // nothing. No speed leaves ItemIndex at -1.
    struct Case {
        WORD profile, kb;
        std::vector<std::string> speeds;
    } cases[] = {
        {0x09, 7040, {"40", "20", "10", "5", "2", "1"}},  // CD-R
        {0x11, 21120, {"16", "8", "4", "2", "1"}},        // DVD-R: k 120, n 16
        {0x11, 5540, {"4", "2", "1"}},                    // k 31, n 4
        {0x1B, 1408, {"1"}},                              // 8 x 176 on a DVD: 1x
        {0x11, 1320, {}},                                 // k 7, n 14 div 15 = 0
        {0x09, 175, {}},                                  // below 1x on a CD
    };
    // Drives are cleared per case, so z is absent and e is the only device; each dialog is freed
    // before the next Open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kb);
        World().drives.clear();
        World().drives['e'] = {"Writer", c.profile, c.kb};
        Open();
        EXPECT_EQ(dialog->BurnSpeed->Items()->ToVector(), c.speeds);
        EXPECT_EQ(dialog->BurnSpeed->ItemIndex(), c.speeds.empty() ? -1 : 0);
        dialog->Free();
        dialog = nullptr;
    }
}

// Drive d holds no disc (profile 0) and is left out; rows read "letter::name" in letter order with
// the first selected. Letter c has no drive, so each of the two scans tries it once.
TEST_F(BurnDialog, ScanListsDrivesHoldingADiscFromLetterA) {
    World().drives['a'] = {"First", 0x09, 7040};
    World().drives['d'] = {"Empty tray", 0x00, 7040};
    Open();
    EXPECT_EQ(dialog->BurnDevice->Items()->ToVector(),
              (std::vector<std::string>{"a::First", "e::Fake DVD writer", "z::Image recorder"}));
    EXPECT_EQ(dialog->BurnDevice->ItemIndex(), 0);
    EXPECT_EQ(World().Count("SelectDevice c"), 2)
        << "every letter is tried at creation and again after the wait form";
}

// While the scan box waits the dialog neither takes input nor closes; afterwards it does both.
TEST_F(BurnDialog, TheScanWaitShowsItsBoxAndHoldsTheDialog) {
    // Each flag starts at the opposite of what the test expects, so the checks prove the 2000 ms
    // hook ran.
    bool boxShown = false, enabled = true, closable = true;
    onSleep = [&](DWORD ms) {
        if (ms != 2000) return;
        // ScanDeviceWait is a global pointer to the wait form, null once the wait is over.
        boxShown = kx::dravik::ScanDeviceWait && kx::dravik::ScanDeviceWait->Visible();
        enabled = dialog->Enabled();
        dialog->FormCloseQuery(dialog, closable);
    };
    Open();
    // Exactly one scan wait per Open.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 2000u), 1);
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(closable);
    EXPECT_EQ(kx::dravik::ScanDeviceWait, nullptr) << "the box is gone after the wait";
    EXPECT_TRUE(dialog->Enabled());
    bool can = false;
    dialog->FormCloseQuery(dialog, can);
    EXPECT_TRUE(can);
}

// The disc kind starts out undecided, so disc info selects the drive through the CD call; only
// DiscKind 0 switches ShowDiscInfo to SelectDevice.
TEST_F(BurnDialog, DiscInfoIsReadForCdWorkUntilADvdIsChosen) {
    Open();
    World().calls.clear();
    dialog->ShowDiscInfo();
    ASSERT_FALSE(World().calls.empty());
    EXPECT_EQ(World().calls.front(), "SelectCdDevice e");  // kind -1, even on a DVD drive
    dialog->DiscKind = 0;
    World().calls.clear();
    dialog->ShowDiscInfo();
    EXPECT_EQ(World().calls.front(), "SelectDevice e");
}

TEST_F(BurnDialog, DvdMediumOnlyForDvdClassProfiles) {
    struct Case {
        WORD profile;
        int picture;
        bool dvd;
    } cases[] = {{0x00, 0, false}, {0x08, 1, false}, {0x09, 2, false}, {0x0A, 3, false},
                 {0x10, 4, true},  {0x11, 5, true},  {0x12, 6, true},  {0x13, 7, true},
                 {0x14, 7, true},  {0x1A, 7, true},  {0x1B, 7, true},  {0x21, 0, true},
                 {0x22, 0, true},  {0x99, 0, false}, {0xFFFF, 0, false}};
    // The table covers LookOfProfile's picture and DVD flag; the loop then checks that
    // ShowDiscInfo keeps dvdMedium and discProfile in line with it.
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        auto look = kx::dravik::LookOfProfile(c.profile);
        EXPECT_EQ(look.picture, c.picture);
        EXPECT_EQ(look.dvd, c.dvd);
        // After a DVD, a disc of another kind (or none) must not keep the DVD unit.
        World().drives['e'].profile = 0x11;
        dialog->ShowDiscInfo();
        ASSERT_TRUE(dialog->dvdMedium);
        World().drives['e'].profile = c.profile;
        dialog->ShowDiscInfo();
        EXPECT_EQ(dialog->dvdMedium, c.dvd);
        EXPECT_EQ(dialog->discProfile, c.profile);
    }
}

// TestWrite "1" reads as checked and a missing ShutDown as unchecked; toggling a box writes "0" or
// "1" at once.
TEST_F(BurnDialog, CheckBoxesKeepTheirSettings) {
    setRegistry(kTovana, "TestWrite", "1");
    deleteRegistry(kTovana, "ShutDown");
    Open();
    EXPECT_TRUE(dialog->TestWriteCheck->Checked());
    EXPECT_FALSE(dialog->ShutDownCheck->Checked());
    EXPECT_EQ(registryText(kTovana, "ShutDown"), "<missing>") << "showing a state writes nothing";
    dialog->TestWriteCheck->SetChecked(false);
    dialog->ShutDownCheck->SetChecked(true);
    EXPECT_EQ(registryText(kTovana, "TestWrite"), "0");
    EXPECT_EQ(registryText(kTovana, "ShutDown"), "1");
}

// ---- progress and time ---------------------------------------------------------------

TEST(BurnTime, DurationsInHoursMinutesSeconds) {
    // Hours are not capped at two digits: 360000 s is 100 hours.
    struct {
        uint64_t s;
        const char* text;
    } cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {120, "00:02:00"}, {3725, "01:02:05"},
                 {360000, "100:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(kx::dravik::FormatDuration(c.s), c.text) << c.s;
}

// The clock is injected; firstTick makes the next BurnProgress take the start time and show a zero
// estimate.
TEST_F(BurnDialog, ProgressShowsRemainingTimeAndPercent) {
    Open();
    uint64_t now = 5000;
    dialog->clockMs = [&] { return now; };
    dialog->firstTick = true;
    dialog->BurnProgress(100, 300, 0);  // takes the start tick
    EXPECT_EQ(dialog->RemTimeLabel->Caption(), "00:00:00");
    now += 60000;
    // Remaining time is elapsed × remaining / done: 60000 ms × 200 / 100 = 120000 ms, shown as
    // 00:02:00.
    dialog->BurnProgress(100, 300, 0);  // 60000 x 200 / 100 / 1000
    EXPECT_EQ(dialog->RemTimeLabel->Caption(), "00:02:00");
    now += 60000;
    dialog->BurnProgress(31, 300, 0);  // below 32: the gauge moves, the time stays
    EXPECT_EQ(dialog->RemTimeLabel->Caption(), "00:02:00");
    // The gauge is done × 100 / total: 31 × 100 / 300 = 10.
    EXPECT_EQ(dialog->CentBar->Progress(), 10);
    // done x 100 needs more than 32 bits here.
    dialog->BurnProgress(3000000000u, 4000000000u, 0);
    // 3000000000 × 100 passes 2^32, about 4.29e9, so the product is taken wider: 3e11 / 4e9 = 75.
    EXPECT_EQ(dialog->CentBar->Progress(), 75);
    dialog->BurnProgress(10, 0, 0);  // no total: nothing to show
    // A zero total leaves the gauge at its last value instead of dividing by zero.
    EXPECT_EQ(dialog->CentBar->Progress(), 75);
}

// ---- DVD folders ---------------------------------------------------------------------

TEST_F(BurnDialog, MixedCaseFolderOffersItsThreeUpperCaseFiles) {
    std::string folder = dir / "mixed";
    // CollectDvdFiles matches names exactly, so the lower-case IFO is not found; the result is
    // sorted by name, BUP before IFO, and missing names the first required file absent.
    makeDvdFolder(folder, {"VIDEO_TS.IFO", "VIDEO_TS.BUP", "VTS_01_1.VOB", "vts_01_0.ifo"});
    // A directory named like a VOB is skipped.
    std::filesystem::create_directory(folder + "/SUB.VOB");  // a folder is no file
    std::string missing;
    auto files = kx::dravik::CollectDvdFiles(folder, missing);
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/VIDEO_TS.BUP", folder + "/VIDEO_TS.IFO",
                                               folder + "/VTS_01_1.VOB"}));
    EXPECT_EQ(missing, "VTS_01_0.IFO") << "the lower-case IFO does not count";
}

// Each case must end in one box and no start, with the folder still listed, busy cleared and Start
// enabled. An empty text marks the engine's refusal, whose box names the first file handed over,
// VIDEO_TS.BUP, since files go in sorted order.
TEST_F(BurnDialog, DvdChecksRefuseBeforeTheBurnAndKeepTheList) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::function<void()> arrange;
        std::string text;
    } cases[] = {
        {"nothing to add", {"readme.txt"}, [] {}, "Fail in adding files!"},
        {"no VIDEO_TS.IFO", {"VTS_01_0.IFO", "VTS_01_1.VOB"}, [] {},
         "Fail in adding files!\nVIDEO_TS.IFO"},
        {"a title without its IFO", {"VIDEO_TS.IFO", "VTS_01_1.VOB", "VTS_02_0.IFO"}, [] {},
         "Fail in adding files!\nVTS_01_0.IFO"},
        {"engine refuses a file", kFullDvd, [] { World().refuseAdd = true; }, ""},
        {"no disc", kFullDvd, [] { World().drives['e'].profile = 0; },
         "Please insert disc and refurbish the disc info!"},
        {"profile unreadable", kFullDvd, [] { World().drives['e'].profileReadable = false; },
         "Fail in burning!"},
        {"drive gone", kFullDvd, [] { World().drives.erase('e'); }, "Fail in detecting burn device!"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs again because arrange changes World; it resets the drives and reinstalls the
        // hooks, while boxes must be cleared by hand.
        SetUp();
        boxes.clear();
        // A fresh folder per case, numbered by n, so earlier cases' files do not count.
        std::string folder = dir / ("case" + std::to_string(n++));
        makeDvdFolder(folder, c.files);
        Open();
        dialog->AddBurnFile(folder);
        dialog->DiscKind = 0;
        c.arrange();
        dialog->StartButtonClick(dialog->StartButton);
        std::string text = c.text.empty() ? "Fail in adding files!\n" + folder + "/VIDEO_TS.BUP" : c.text;
        EXPECT_EQ(Texts(), std::vector<std::string>{text});
        EXPECT_EQ(World().starts, 0);
        EXPECT_EQ(Rows(), std::vector<std::string>{folder});
        EXPECT_FALSE(dialog->busy);
        EXPECT_TRUE(dialog->StartButton->Enabled());
        dialog->Free();
        dialog = nullptr;
    }
}

// The folder grows by 21 bytes a step until at least 250, so "/VIDEO_TS.IFO" alone brings a path
// to 263 bytes, past 259. The collection then returns nothing and names the long path, and the
// dialog refuses before any file reaches the engine.
TEST_F(BurnDialog, TooLongPathsAreRefusedNotCut) {
    // A folder whose files' full paths pass 259 bytes.
    std::string folder = dir.path();
    while (folder.size() < 250) folder += "/" + std::string(20, 'd');
    makeDvdFolder(folder, kFullDvd);
    std::string missing;
    auto files = kx::dravik::CollectDvdFiles(folder, missing);
    EXPECT_TRUE(files.empty());
    EXPECT_GT(missing.size(), 259u);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(World().added.size(), 0u);
    EXPECT_EQ(World().starts, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("Fail in adding files!\n", 0), 0u);
}

// The chosen folder holds VIDEO_TS beside AUDIO_TS; only VIDEO_TS's files are handed over, sorted.
// Speed row 1 is 8x in the DVD unit, 8 × 1320. Success shows one box, opens the door once, empties
// the list, enables the DVD menu again and pauses 3000 ms once.
TEST_F(BurnDialog, DvdBurnsFromTheChosenFoldersVideoTs) {
    std::string disc = dir / "DISK_0";
    makeDvdFolder(disc + "/VIDEO_TS", kFullDvd);
    std::filesystem::create_directories(disc + "/AUDIO_TS");
    Open();
    dialog->AddBurnFile(disc);
    // Disabled here so the check after the burn proves success enables it again.
    dialog->BurnDVDMenu->SetEnabled(false);
    dialog->DiscKind = 0;
    dialog->BurnSpeed->SetItemIndex(1);  // 8x
    FinishWith(1);
    dialog->StartButtonClick(dialog->StartButton);
    std::vector<std::string> expected;
    for (auto n : {"VIDEO_TS.BUP", "VIDEO_TS.IFO", "VTS_01_0.BUP", "VTS_01_0.IFO", "VTS_01_1.VOB"})
        expected.push_back(disc + "/VIDEO_TS/" + n);
    EXPECT_EQ(World().added, expected);
    EXPECT_EQ(World().speed, 8 * 1320);
    EXPECT_EQ(World().label, "TOVANA");
    EXPECT_EQ(World().Count("StartBurn 1000"), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{U8(u8"刻录成功！")});
    EXPECT_EQ(World().doorOpens, 1);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(dialog->BurnDVDMenu->Enabled());
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3000u), 1) << "the DVD pause";
    EXPECT_TRUE(dialog->lastBurnOk);
}

// Both runs report full progress at the first wait; the second gauge must show 100 as well, so
// each burn starts its gauge afresh. Waits before a progress callback is registered are skipped.
TEST_F(BurnDialog, EachBurnStartsItsGaugeAfresh) {
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    std::vector<int> firstShown;
    for (int run = 0; run < 2; ++run) {
        dialog->AddBurnFile(folder);
        dialog->DiscKind = 0;
        // Both burns report 100 % at once: the second must still show it.
        onSleep = [&](DWORD ms) {
            if (ms != 1000 || !World().progress) return;
            World().Report(1000, 1000, 0);
            firstShown.push_back(dialog->CentBar->Progress());
            World().Report(1000, 1000, 1);
        };
        dialog->StartButtonClick(dialog->StartButton);
        EXPECT_TRUE(dialog->lastBurnOk);
    }
    EXPECT_EQ(firstShown, (std::vector<int>{100, 100}));
}

// Status -1 ends the burn with a failure box; the list is still emptied, but the door stays shut
// and nothing is aborted.
TEST_F(BurnDialog, EngineFailureEmptiesTheListAndSaysSo) {
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    FinishWith(-1);
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Fail in burning!"});
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(World().doorOpens, 0);
    EXPECT_EQ(World().aborts, 0);
    EXPECT_FALSE(dialog->lastBurnOk);
}

// The engine's reason follows the failure, the file named as it is.
TEST_F(BurnDialog, EngineFailureNamesTheChangedFile) {
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    // The engine's reason holds a UTF-8 path; the box appends it after a newline, unchanged.
    World().lastError = "\"" + folder + U8(u8"/中文.VOB\" changed while it was burned");
    FinishWith(-1);
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Fail in burning!\n" + World().lastError});
}

// KX_BURN_IMAGE names the file the image recorder writes; drive z is chosen by its row text.
TEST_F(BurnDialog, ImageRecorderNamesItsFileInLogAndSuccessBox) {
    std::string a = dir / "a.mpg", image = dir / "my disc.iso";
    WriteFile(a, "a");
    setenv("KX_BURN_IMAGE", image.c_str(), 1);
    Open();
    dialog->BurnDevice->SetItemIndex(dialog->BurnDevice->Items()->IndexOf("z::Image recorder"));
    ASSERT_EQ(dialog->BurnDevice->Text(), "z::Image recorder");
    dialog->AddBurnFile(a);
    dialog->DiscKind = 1;
    std::vector<std::string> log;
    FinishWith(1);
    // The FinishWith callback is kept so the wrapper can copy the log at the first wait and then
    // finish the burn.
    auto finish = onSleep;
    onSleep = [&](DWORD ms) {
        if (log.empty())
            for (int i = 0; i < dialog->OutputMemo->Lines()->Count(); ++i)
                log.push_back(dialog->OutputMemo->Lines()->Strings(i));
        finish(ms);
    };
    dialog->StartButtonClick(dialog->StartButton);
    // Unset so later tests write no image there.
    unsetenv("KX_BURN_IMAGE");
    EXPECT_NE(std::find(log.begin(), log.end(), kx::win::Utf8ToCp936(U8(u8"映像文件: ")) + image + "."), log.end());
    EXPECT_EQ(Texts(), std::vector<std::string>{U8(u8"刻录成功！") + "\n" + U8(u8"映像文件: ") + image});
}

TEST_F(BurnDialog, RealDriveNamesNoImageFile) {
    std::string a = dir / "a.mpg";
    WriteFile(a, "a");
    Open();
    ASSERT_EQ(dialog->BurnDevice->Text().rfind("e::", 0), 0u);
    dialog->AddBurnFile(a);
    dialog->DiscKind = 1;
    FinishWith(1);
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{U8(u8"刻录成功！")});
}

// ---- VCD and SVCD ------------------------------------------------------------------------

TEST_F(BurnDialog, CdWithoutCdSelectionSaysSo) {
    // With CD selection refused the burn stops at device detection: nothing starts and the list
    // stays.
    std::string a = dir / "a.mpg";
    WriteFile(a, "a");
    Open();
    dialog->AddBurnFile(a);
    dialog->DiscKind = 1;
    World().drives['e'].cdSelectable = false;
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Fail in detecting burn device!"});
    EXPECT_EQ(World().starts, 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{a});
}

// b.mpg is added before a.mpg: files go over in list order, not name order. The default row, 16,
// is sent in the CD unit of 176 because DiscKind is 2, although the disc in e is a DVD.
TEST_F(BurnDialog, CdBurnHandsEveryFileInListOrder) {
    std::string a = dir / "b.mpg", b = dir / "a.mpg";
    WriteFile(a, "a");
    WriteFile(b, "b");
    Open();
    dialog->AddBurnFile(a);
    dialog->AddBurnFile(b);
    dialog->DiscKind = 2;
    FinishWith(1);
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(World().added, (std::vector<std::string>{a, b}));
    EXPECT_EQ(World().speed, 16 * 176) << "the CD unit, whatever the disc";
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3000u), 0) << "no pause after a CD";
    EXPECT_TRUE(World().Count("SelectCdDevice e") > 0);
    EXPECT_TRUE(dialog->lastBurnOk);
}

TEST_F(BurnDialog, CdAddRefusalStopsTheBurn) {
    std::string a = dir / "a.mpg";
    WriteFile(a, "a");
    Open();
    dialog->AddBurnFile(a);
    dialog->DiscKind = 2;
    // The engine refuses the first file handed over; the box names it and no burn starts.
    World().refuseAdd = true;
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Fail in adding files!\n" + a});
    EXPECT_EQ(World().starts, 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{a});
}

// ---- the file list -----------------------------------------------------------------------

TEST_F(BurnDialog, DuplicateQuestionBothWays) {
    // Comparison is case-sensitive, so A.mpg is a new file. Yes moves the repeated file to the end
    // and returns true; No and Cancel leave the list and return false.
    struct Case {
        int answer;
        std::vector<std::string> rows;
        bool result;
    } cases[] = {{win::IDYES, {"/v/b.mpg", "/v/A.mpg", "/v/a.mpg"}, true},
                 {win::IDNO, {"/v/a.mpg", "/v/b.mpg", "/v/A.mpg"}, false},
                 {win::IDCANCEL, {"/v/a.mpg", "/v/b.mpg", "/v/A.mpg"}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // SetUp does not clear boxes or answers; answers is set before the question.
        SetUp();
        boxes.clear();
        Open();
        EXPECT_TRUE(dialog->AddBurnFile("/v/a.mpg"));
        EXPECT_TRUE(dialog->AddBurnFile("/v/b.mpg"));
        EXPECT_TRUE(dialog->AddBurnFile("/v/A.mpg")) << "another file on Linux: no question";
        EXPECT_TRUE(boxes.empty());
        answers = {c.answer};
        EXPECT_EQ(dialog->AddBurnFile("/v/a.mpg"), c.result);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, U8(u8"已添加文件") + "\n/v/a.mpg.\n" + U8(u8"要覆盖吗？"));
        EXPECT_EQ(Rows(), c.rows);  // Yes moves the file to the end
        dialog->Free();
        dialog = nullptr;
    }
}

TEST_F(BurnDialog, OpenDialogTakesUpperCaseNames) {
    std::string filter;
    // Replaces the file chooser: records the filter and returns two names as if picked.
    vcl::Services().chooseFiles = [&](const std::string&, const std::string& f, bool) {
        filter = f;
        return std::vector<std::string>{"/v/X.MPG", "/v/y.mpeg"};
    };
    Open();
    dialog->BurnVCDMenuClick(dialog->BurnVCDMenu);
    // The filter lists upper-case patterns too, so upper-case names can be picked.
    EXPECT_NE(filter.find("*.MPG;*.MPEG"), std::string::npos);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"/v/X.MPG", "/v/y.mpeg"}));
    // The VCD menu sets DiscKind 1 and disables the DVD menu.
    EXPECT_EQ(dialog->DiscKind, 1);
    EXPECT_FALSE(dialog->BurnDVDMenu->Enabled());
}

// The open boxes hand names over as the desktop gives them (UTF-8). A name
// code page 936 cannot hold is refused with a box naming it and saying why,
// never added with a '?'; the others are added as usual.
TEST_F(BurnDialog, NamesCodePage936CannotHoldAreRefusedWithABox) {
    // The first name is refused with a box that lists it, its unfit character written in the
    // <U+...> form; the second is added in code page 936.
    std::vector<std::string> chosen = {"/v/Urlaub \xC3\xA4.mpg", "/v/caf\xC3\xA9 \xE4\xB8\xAD.mpg"};
    vcl::Services().chooseFiles = [&](const std::string&, const std::string&, bool) { return chosen; };
    Open();
    dialog->BurnSVCDMenuClick(dialog->BurnSVCDMenu);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, win::Cp936ToUtf8(kx::dravik::UnfitNameText()) + "\n/v/Urlaub <U+00E4>.mpg");
    EXPECT_NE(boxes[0].text.find("code page 936"), std::string::npos);
    EXPECT_EQ(Rows(), std::vector<std::string>{win::Utf8ToCp936("/v/caf\xC3\xA9 \xE4\xB8\xAD.mpg")});
    // The SVCD menu sets DiscKind 2.
    EXPECT_EQ(dialog->DiscKind, 2);

    // Nothing that can be kept: nothing changes.
    dialog->ClearButtonClick(dialog->ClearButton);
    boxes.clear();
    chosen = {"/v/\xC3\xA4.mpg", "/v/\xC3\x9F.mpg"};
    dialog->BurnVCDMenuClick(dialog->BurnVCDMenu);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, win::Cp936ToUtf8(kx::dravik::UnfitNameText()) + "\n/v/<U+00E4>.mpg\n/v/<U+00DF>.mpg");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(dialog->BurnDVDMenu->Enabled());
    EXPECT_EQ(dialog->DiscKind, 2);

    // The DVD folder chooser: the same.
    boxes.clear();
    std::string folder = "/v/DVD \xC3\xA4";
    // Replaces the folder chooser, which reports a choice through f.
    vcl::Services().chooseFolder = [&](HWND, const std::string&, std::string& f) {
        f = folder;
        return true;
    };
    dialog->BurnDVDMenuClick(dialog->BurnDVDMenu);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, win::Cp936ToUtf8(kx::dravik::UnfitNameText()) + "\n/v/DVD <U+00E4>");
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(dialog->BurnDVDMenu->Enabled());
    folder = "/v/DVD \xE4\xB8\xAD";
    // A folder name that fits is added, sets DiscKind 0 and shows no further box.
    dialog->BurnDVDMenuClick(dialog->BurnDVDMenu);
    EXPECT_EQ(Rows(), std::vector<std::string>{win::Utf8ToCp936(folder)});
    EXPECT_EQ(dialog->DiscKind, 0);
    EXPECT_EQ(boxes.size(), 1u);
}

// ---- stopping ----------------------------------------------------------------------------

TEST_F(BurnDialog, ConfirmedStopAbortsOnceAndHoldsStartBack) {
    // At the first burn wait the test reports 10 %, answers Yes and stops. During the 3000 ms wait
    // the burn is winding down: Start is enabled but a click starts nothing, so starts stays 1,
    // and CloseQuery refuses. Afterwards one abort, no callback, an empty list, a closed door and
    // two boxes.
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    bool closeAllowed = true, startEnabledMeanwhile = false;
    onSleep = [&](DWORD ms) {
        if (ms == 1000 && World().progress) {
            World().Report(100, 1000, 0);
            answers = {win::IDYES};
            dialog->StopButtonClick(dialog->StopButton);
        }
        if (ms == 3000) {
            // The stopped burn is still winding down: a new Start and Close wait.
            startEnabledMeanwhile = dialog->StartButton->Enabled();
            dialog->StartButtonClick(dialog->StartButton);
            closeAllowed = dialog->CloseQuery();
        }
    };
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_TRUE(startEnabledMeanwhile);
    EXPECT_EQ(World().starts, 1);
    EXPECT_FALSE(closeAllowed);
    EXPECT_EQ(World().aborts, 1);
    EXPECT_EQ(World().progress, nullptr);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(World().doorOpens, 0);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, U8(u8"真的要取消吗？此操作可能导致光驱运行异常!!"));
    EXPECT_EQ(boxes[1].text, U8(u8"用户中止！"));
    // The user-abort box carries the warning icon.
    EXPECT_EQ(boxes[1].flags & win::MB_ICONWARNING, win::MB_ICONWARNING);
    EXPECT_FALSE(dialog->burnRunning);
    // Once winding down ends, the dialog may close.
    EXPECT_TRUE(dialog->CloseQuery());
}

// With No the stop is dropped: the dialog stays busy, the burn succeeds and nothing is aborted.
TEST_F(BurnDialog, StopAnsweredNoLetsTheBurnRun) {
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    onSleep = [&](DWORD ms) {
        if (ms != 1000 || !World().progress) return;
        answers = {win::IDNO};
        dialog->StopButtonClick(dialog->StopButton);
        EXPECT_TRUE(dialog->busy);
        World().Report(1000, 1000, 1);
    };
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(World().aborts, 0);
    EXPECT_TRUE(dialog->lastBurnOk);
}

// The throwing hook leaves StartButtonClick mid-burn with the engine's progress callback still
// registered. Freeing the dialog must then abort the burn once and clear the engine's context.
TEST_F(BurnDialog, FreedDialogUnregistersItsCallback) {
    std::string folder = dir / "VIDEO_TS";
    makeDvdFolder(folder, kFullDvd);
    Open();
    dialog->AddBurnFile(folder);
    dialog->DiscKind = 0;
    onSleep = [](DWORD) { throw std::runtime_error("gone"); };
    EXPECT_THROW(dialog->StartButtonClick(dialog->StartButton), std::runtime_error);
    ASSERT_NE(World().progress, nullptr);
    onSleep = nullptr;
    dialog->Free();
    dialog = nullptr;
    EXPECT_EQ(World().aborts, 1);
    EXPECT_EQ(World().context, nullptr);
}

// ---- the burner component ------------------------------------------------------------------

TEST_F(BurnDialog, OpenBurnerFollowsNeroPreference) {
    // Per case: the stored preference value (nullptr means absent), locator presence,
    // availability, the program path, whether the external program is started, and the value
    // stored afterwards. Absent becomes "1" and starts it; "0" shows the built-in dialog; "10"
    // starts it and is kept. A folder, a relative path or an unavailable program fall back to the
    // dialog; without a locator nothing is stored.
    struct Case {
        const char* stored;  // nullptr: missing
        bool locator, available;
        std::string program;
        bool external;
        const char* storedAfter;
    } cases[] = {
        {nullptr, true, true, "/bin/true", true, "1"},
        {"0", true, true, "/bin/true", false, "0"},
        {"10", true, true, "/bin/true", true, "10"},
        {"1", true, false, "/bin/true", false, "1"},
        {"1", true, true, "/tmp", false, "1"},            // a folder is no program
        {"1", true, true, "relative/prog", false, "1"},   // nor a relative name
        {nullptr, false, true, "/bin/true", false, "<missing>"},
    };
    int dialogs = 0;
    std::vector<std::vector<std::string>> started;
    // Counts dialogs instead of showing one; restored after the loop.
    kx::dravik::ShowBurnDialog = [&] { ++dialogs; };
    // Records each command line instead of launching it.
    vcl::Services().start = [&](const std::string& p, const std::vector<std::string>& args) {
        std::vector<std::string> call{p};
        call.insert(call.end(), args.begin(), args.end());
        started.push_back(call);
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "missing");
        deleteRegistry(kTovana, "NeroPreference");
        if (c.stored) setRegistry(kTovana, "NeroPreference", c.stored);
        World().locatorPresent = c.locator;
        World().programAvailable = c.available;
        World().programPath = c.program;
        dialogs = 0;
        started.clear();
        // A fresh component per case reads the preference anew; QxPtr releases it at the end of
        // the iteration.
        QxPtr<I_DRAVIK> dravik(static_cast<I_DRAVIK*>(kx::dravik::CreateDravik()));
        EXPECT_TRUE(dravik->OpenBurner());
        EXPECT_EQ(dialogs, c.external ? 0 : 1);
        // The external program gets "/w" as its only argument.
        if (c.external) EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{c.program, "/w"}}));
        else EXPECT_TRUE(started.empty());
        EXPECT_EQ(registryText(kTovana, "NeroPreference"), c.storedAfter);
        EXPECT_EQ(World().liveLocators, 0) << "the locator is released on every path";
    }
    // Restored so later tests show the built-in dialog.
    kx::dravik::ShowBurnDialog = kx::dravik::ShowBuiltInDialog;
}

// ---- the engine's own rules -------------------------------------------------------------

TEST(BurnEngineRules, VolumeIdsAreDCharacters) {
    struct {
        const char* label;
        const char* id;
    } cases[] = {{"TOVANA", "TOVANA"},
                 {"my disc 2024!", "MY_DISC_2024_"},
                 {"", "KESTRO"},
                 {"abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
                 {"\xC9\xD5\xC2\xBC", "____"}};
    // Letters are upper-cased, every other byte becomes '_', an empty label becomes "KESTRO" and
    // the 36-character label is cut to 32. Each of the four non-ASCII bytes gives one '_'.
    for (const auto& c : cases) EXPECT_EQ(kx::burner::VolumeIdFromLabel(c.label), c.id) << c.label;
}

TEST(BurnEngineRules, SpeedsAndProfilesFitTheirWords) {
    // Speeds are clamped into 0..0xFFFF.
    EXPECT_EQ(kx::burner::ClampSpeed(70000), 0xFFFF);
    EXPECT_EQ(kx::burner::ClampSpeed(-5), 0);
    EXPECT_EQ(kx::burner::ClampSpeed(21120), 21120);
    deleteRegistry(kx::burner::kRecorderKey, "Profile");
    // With no Profile value under kRecorderKey the stdio profile maps to 0x11; "0x09" is read as
    // hex; text that does not parse falls back to 0x11; other profiles pass through. The value is
    // deleted at the end so later tests see the default.
    EXPECT_EQ(kx::burner::MapProfile(kx::burner::kStdioProfile), 0x11);
    setRegistry(kx::burner::kRecorderKey, "Profile", "0x09");
    EXPECT_EQ(kx::burner::MapProfile(kx::burner::kStdioProfile), 0x09);
    setRegistry(kx::burner::kRecorderKey, "Profile", "nonsense");
    EXPECT_EQ(kx::burner::MapProfile(kx::burner::kStdioProfile), 0x11);
    EXPECT_EQ(kx::burner::MapProfile(0x1A), 0x1A);
    deleteRegistry(kx::burner::kRecorderKey, "Profile");
}

TEST(BurnEngineRules, DvdImageFollowsLinksWithoutAShell) {
    // The tree path holds a space and '$' on purpose.
    auto args = kx::burner::DvdImageArguments("/usr/bin/genisoimage", "/t/a b$c", "ID", "/t/o.iso");
    EXPECT_EQ(args.front(), "/usr/bin/genisoimage");
    EXPECT_NE(std::find(args.begin(), args.end(), "-f"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "-udf"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "-dvd-video"), args.end());
    // The arguments form an argument vector with the program first; the tree comes last as one
    // argument, with nothing to split or expand it.
    EXPECT_EQ(args.back(), "/t/a b$c") << "the tree is one argument as it stands";
}

// The ExternalBurner value is tried first, then KX_EXTERNAL_BURNER, then known names on PATH. The
// environment variable stays set while the unusable registry values are checked, yet the result is
// "": an unusable stored entry does not fall through to the environment.
TEST(BurnEngineRules, ExternalBurnerSearchOrder) {
    TempDir d;
    std::string program = d / "burn me", other = d / "other", plain = d / "plain";
    WriteFile(program, "#!/bin/sh\n");
    WriteFile(other, "#!/bin/sh\n");
    WriteFile(plain, "not a program");
    chmod(program.c_str(), 0755);
    chmod(other.c_str(), 0755);
    // Grows by 41 bytes a step past 270 bytes.
    std::string longName = d.path();
    while (longName.size() < 270) longName += "/" + std::string(40, 'x');
    deleteRegistry(kTovana, "ExternalBurner");
    setenv("KX_EXTERNAL_BURNER", other.c_str(), 1);
    EXPECT_EQ(kx::burner::FindExternalBurner(), other);
    setRegistry(kTovana, "ExternalBurner", program);
    EXPECT_EQ(kx::burner::FindExternalBurner(), program) << "our setting comes first";
    setRegistry(kTovana, "ExternalBurner", plain);
    EXPECT_EQ(kx::burner::FindExternalBurner(), "") << "not executable";
    setRegistry(kTovana, "ExternalBurner", d.path());
    EXPECT_EQ(kx::burner::FindExternalBurner(), "") << "a folder";
    setRegistry(kTovana, "ExternalBurner", longName);
    EXPECT_EQ(kx::burner::FindExternalBurner(), "") << "too long for its buffer";
    deleteRegistry(kTovana, "ExternalBurner");
    unsetenv("KX_EXTERNAL_BURNER");
    // Else a known burning program on PATH.
    std::string bin = d / "bin";
    std::filesystem::create_directory(bin);
    WriteFile(bin + "/xfburn", "#!/bin/sh\n");
    chmod((bin + "/xfburn").c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // A relative entry comes before bin; the search still finds the program in bin. PATH is
    // restored afterwards.
    setenv("PATH", ("relative:" + bin).c_str(), 1);
    EXPECT_EQ(kx::burner::FindExternalBurner(), bin + "/xfburn");
    setenv("PATH", oldPath.c_str(), 1);
}

// ---- the recorder's image never replaces what is burned -------------------------------------

// The engine's rule, on resolved paths: the image (or its partial file) over a
// file burned, by any name, or for a DVD into the folder burned.
TEST(ImageClash, RefusesAnImageOverAFileOrIntoTheDvdFolder) {
    namespace fs = std::filesystem;
    // Builds a file a with a symlink and a hard link to it, a VIDEO_TS folder with a VOB and an
    // IFO plus a directory link to it, and b.iso.part to clash with the image b.iso's partial
    // file.
    TempDir d;
    const std::string a = d / "a.mpg", ts = d / "rec/DISK_0/VIDEO_TS";
    WriteFile(a, "a recording");
    fs::create_directories(ts);
    fs::create_directories(d / "sub");
    const std::string vob = ts + "/VTS_01_1.VOB", ifo = ts + "/VIDEO_TS.IFO";
    WriteFile(vob, "vob");
    WriteFile(ifo, "ifo");
    WriteFile(d / "b.iso.part", "a file that ends in .part");
    fs::create_symlink(a, d / "link.mpg");
    fs::create_hard_link(a, d / "hard.mpg");
    fs::create_directory_symlink(ts, d / "ts-link");
    struct Case {
        std::string what, image;
        std::vector<std::string> files;
        bool dvd;
        // For a DVD the reason names the VIDEO_TS folder itself; a path below it that does not
        // exist yet still clashes, while a path beside it does not.
        std::string names;  // what the reason must name besides the image; "" for no clash
    } cases[] = {
        {"the file itself", a, {a}, false, a},
        {"through ..", d / "sub/../a.mpg", {a}, false, a},
        {"through a link", d / "link.mpg", {a}, false, a},
        {"a second name", d / "hard.mpg", {a}, false, a},
        {"the partial file", d / "b.iso", {d / "b.iso.part"}, false, d / "b.iso.part"},
        {"beside a CD's files", d / "disc.iso", {a}, false, ""},
        {"a DVD's VOB", vob, {ifo, vob}, true, vob},
        {"into VIDEO_TS", ts + "/disc.iso", {ifo, vob}, true, ts},
        {"below VIDEO_TS, not made yet", ts + "/new/deeper/disc.iso", {ifo, vob}, true, ts},
        {"into VIDEO_TS through a link", d / "ts-link/disc.iso", {ifo, vob}, true, ts},
        {"into VIDEO_TS through ..", d / "sub/../rec/DISK_0/VIDEO_TS/x.iso", {ifo, vob}, true, ts},
        {"beside the DVD folder", d / "rec/disc.iso", {ifo, vob}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty reason means no clash; otherwise it must name both the image and what it would
        // hit.
        std::string why = kx::burner::ImageClash(c.image, c.files, c.dvd);
        if (c.names.empty()) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_NE(why.find(c.names), std::string::npos) << why;
        EXPECT_NE(why.find(c.image), std::string::npos) << why;
    }
}

// A start the engine refuses wrote nothing: the reason is shown, nobody waits, the list stays.
TEST_F(BurnDialog, RefusedStartSaysWhyAndKeepsTheList) {
    // The engine refuses the start: its reason follows "Fail in burning!", no 1000 ms burn wait
    // happens, the list stays and the dialog is ready again without aborting anything.
    std::string a = dir / "a.mpg";
    WriteFile(a, "a");
    Open();
    dialog->AddBurnFile(a);
    dialog->DiscKind = 1;
    World().startSucceeds = false;
    World().lastError = "the image \"" + a + "\" would overwrite \"" + a + "\", which is being burned";
    dialog->StartButtonClick(dialog->StartButton);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Fail in burning!\n" + World().lastError});
    EXPECT_EQ(Rows(), std::vector<std::string>{a});
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 0) << "no burn to wait for";
    EXPECT_FALSE(dialog->burnStarted);
    EXPECT_FALSE(dialog->lastBurnOk);
    EXPECT_FALSE(dialog->busy);
    EXPECT_TRUE(dialog->StartButton->Enabled());
    EXPECT_EQ(World().aborts, 0);
}

// The folder the user chose for a DVD holds VIDEO_TS: the recorder's image may
// not replace a file of it nor land anywhere in it, however the path names it.
TEST_F(BurnDialog, RecorderImageIntoTheChosenDvdFolderIsRefused) {
    namespace fs = std::filesystem;
    // The chosen folder is DISK_0, so an image anywhere inside it is refused, even outside
    // VIDEO_TS or through disc-link into AUDIO_TS, which does not exist. Over the VOB the reason
    // is an overwrite; elsewhere it names DISK_0.
    const std::string disc = dir / "DISK_0";
    makeDvdFolder(disc + "/VIDEO_TS", kFullDvd);
    fs::create_directory_symlink(disc, dir / "disc-link");
    for (const std::string& image :
         {disc + "/disc.iso", disc + "/VIDEO_TS/VTS_01_1.VOB", dir / "disc-link/AUDIO_TS/disc.iso"}) {
        SCOPED_TRACE(image);
        // Each image gets a fresh World and hooks; boxes are cleared by hand.
        SetUp();
        boxes.clear();
        setenv("KX_BURN_IMAGE", image.c_str(), 1);
        Open();
        dialog->BurnDevice->SetItemIndex(dialog->BurnDevice->Items()->IndexOf("z::Image recorder"));
        dialog->AddBurnFile(disc);
        dialog->DiscKind = 0;
        // The VOB's bytes are taken before the start so the check can prove the refusal wrote
        // nothing over it.
        const std::string before = kx::test::ReadFile(disc + "/VIDEO_TS/VTS_01_1.VOB");
        dialog->StartButtonClick(dialog->StartButton);
        unsetenv("KX_BURN_IMAGE");
        const bool overVob = image == disc + "/VIDEO_TS/VTS_01_1.VOB";
        EXPECT_EQ(Texts(), std::vector<std::string>{
                               "Fail in burning!\nthe image \"" + image +
                               (overVob ? "\" would overwrite \"" + image + "\", which is being burned"
                                        : "\" would be written into \"" + disc + "\", the folder being burned")});
        EXPECT_EQ(World().starts, 0);
        EXPECT_TRUE(World().added.empty());
        EXPECT_EQ(Rows(), std::vector<std::string>{disc});
        EXPECT_EQ(kx::test::ReadFile(disc + "/VIDEO_TS/VTS_01_1.VOB"), before);
        EXPECT_FALSE(dialog->burnStarted);
        dialog->Free();
        dialog = nullptr;
    }
    // A real drive writes no image: nothing to refuse.
    setenv("KX_BURN_IMAGE", (disc + "/disc.iso").c_str(), 1);
    SetUp();
    Open();
    dialog->AddBurnFile(disc);
    dialog->DiscKind = 0;
    FinishWith(1);
    dialog->StartButtonClick(dialog->StartButton);
    unsetenv("KX_BURN_IMAGE");
    EXPECT_TRUE(dialog->lastBurnOk);
}

}  // namespace
