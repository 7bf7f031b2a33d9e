// The real Kestro with the virtual devices on the X server of the test run:
// a timed task sent as the scheduler sends it records and stops by itself,
// bad tasks change nothing, and the main window shows each device kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstring>
#include <regex>

#include "kestro/records.h"
#include "kestro_run.h"

namespace {
using namespace kestrorun;

const std::string kSend = KX_BIN_DIR "/tools/kxsend";

std::string prepare(const TempDir& dir, const std::string& videoDevice) {
    std::string kestro = programFolder(dir);
    fs::copy(KX_BIN_DIR "/Skins", dir / "prog/Skins", fs::copy_options::recursive);
    fs::copy(KX_BIN_DIR "/help", dir / "prog/help", fs::copy_options::recursive);
    fs::create_directories(dir / "config/kestro");
    WriteFile(dir / "config/kestro/HKCU.reg",
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Harlun\\Kestro]\n\"DefVideoDevice\"=\"" + videoDevice +
                  "\"\n");
    return kestro;
}

std::vector<std::string> env(const TempDir& dir, const std::string& script) {
    auto e = environment(dir, script);
    e.push_back("KESTRO_CAPTURE_VIRTUAL_ONLY=1");
    e.push_back("KX_MIXER=none");
    return e;
}

// Sends the bytes as the scheduler does; the receiver's answer, or "" when none came.
std::string sendTask(const TempDir& dir, const std::string& bytes, const std::string& wparam = "target") {
    static int n = 0;
    std::string file = dir / ("task" + std::to_string(++n) + ".bin");
    WriteFile(file, bytes);
    auto r = RunProcess({kSend, "--wait-mutex", "CORE_INITED", "--timeout", "30", "--title", "Tovana Capture",
                         "--copydata", file, "--wparam", wparam},
                        {}, 90);
    if (r.exitCode != 0) return "";
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string record(int32_t encoder, int32_t mpeg, double duration, size_t size = sizeof(TaskRecord)) {
    TaskRecord t{};
    t.taskNumber = 1;
    t.encoderKind = encoder;
    t.mpegKind = mpeg;
    t.duration = duration;
    t.status = 1;
    std::string bytes(size, '\0');
    std::memcpy(bytes.data(), &t, std::min(size, sizeof t));
    return bytes;
}

std::string hiveValue(const TempDir& dir, const std::string& name) {
    std::string hive = ReadFile(dir / "config/kestro/HKCU.reg");
    std::smatch m;
    if (std::regex_search(hive, m, std::regex("\"" + name + "\"=\"([^\"]*)\""))) return m[1];
    return "";
}

std::string findDvdFolder(const std::string& root) {
    if (!fs::exists(root)) return "";
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == "VIDEO_TS.IFO") return e.path().parent_path();
    return "";
}

TEST(KestroMain, ATimedDvdTaskRecordsAndStopsByItselfAndBadTasksChangeNothing) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = prepare(dir, "0");
    Running k(kestro, env(dir, "wait MainWnd\n"), dir / "kestro.err");

    // Malformed tasks first: no answer but 0, nothing recorded, the format as it was.
    ASSERT_EQ(sendTask(dir, record(1, 5, 10, 303)), "0") << k.Err();
    const std::string format = hiveValue(dir, "EncordFormat");
    EXPECT_EQ(sendTask(dir, record(1, 5, 10, 305)), "0");
    EXPECT_EQ(sendTask(dir, record(9, 5, 10)), "0");
    EXPECT_EQ(sendTask(dir, record(2, 0, -3)), "0");
    EXPECT_EQ(sendTask(dir, record(1, 5, 10), "0"), "0");
    EXPECT_EQ(hiveValue(dir, "EncordFormat"), format);
    EXPECT_EQ(findDvdFolder(dir / "prog/Videos"), "");

    ASSERT_EQ(sendTask(dir, record(1, 5, 10)), "1") << k.Err();
    EXPECT_EQ(sendTask(dir, record(1, 5, 10)), "0") << "a second task during the recording";
    EXPECT_TRUE(k.Said("ui-script: box Tovana Capture |")) << k.Err();

    // The recording stops by itself; its folder is authored at the stop.
    std::string folder;
    for (int i = 0; i < 1200 && folder.empty(); ++i) {
        folder = findDvdFolder(dir / "prog/Videos");
        if (folder.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(folder.empty()) << k.Err();
    auto probe = RunProcess({kx::test::FindProgram("lsdvd"), "-x", fs::path(folder).parent_path().string()}, {}, 60);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.out, m, std::regex("Length: (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d+)"))) << probe.out;
    const double seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    EXPECT_GE(seconds, 9);
    EXPECT_LE(seconds, 11);
    EXPECT_EQ(probe.err.find("CHECK_VALUE failed"), std::string::npos) << probe.err;

    auto closed = RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(k.Exit(), 0) << k.Err();
}

// The window on the screen for each virtual device: its own background, shaped
// (no mask colour left), keypad and DV controls only for their kinds.
TEST(KestroMain, TheMainWindowShowsEachDeviceKind) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int argc = 1;
    char name[] = "kx_kestro_main_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    struct Case {
        const char* device;
        const char* file;
        bool keypad, dv;
    } cases[] = {{"0", "main-camera.png", false, false}, {"1", "main-tv.png", true, false}, {"2", "main-dv.png", false, true}};
    std::vector<QImage> shots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        auto kestro = prepare(dir, c.device);
        Running k(kestro,
                  env(dir, "wait MainWnd\nsleep 1500\nrect MainWnd\nget MainWnd.C0BM Visible\nget MainWnd.DPlayBM Visible\n"
                           "sleep 30000\n"),
                  dir / "kestro.err");
        ASSERT_TRUE(k.Said("ui-script: get MainWnd.DPlayBM Visible")) << k.Err();
        EXPECT_TRUE(k.Said(std::string("ui-script: get MainWnd.C0BM Visible = ") + (c.keypad ? "1" : "0"), 1));
        EXPECT_TRUE(k.Said(std::string("ui-script: get MainWnd.DPlayBM Visible = ") + (c.dv ? "1" : "0"), 1));
        std::smatch m;
        std::string err = k.Err();
        ASSERT_TRUE(std::regex_search(err, m, std::regex("ui-script: rect MainWnd (-?\\d+) (-?\\d+) (\\d+) (\\d+)")));
        QImage shot = QGuiApplication::primaryScreen()
                          ->grabWindow(0, std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]))
                          .toImage();
        ASSERT_FALSE(shot.isNull());
        bool magenta = false;
        for (int y = 0; y < shot.height() && !magenta; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if ((shot.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) magenta = true;
        EXPECT_FALSE(magenta);
        QDir().mkpath(KX_BUILD_DIR "/artifacts");
        EXPECT_TRUE(shot.save(QString(KX_BUILD_DIR "/artifacts/") + c.file, "PNG"));
        shots.push_back(shot);
        RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
        EXPECT_EQ(k.Exit(), 0) << k.Err();
    }
    // Each kind its own background.
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_NE(shots[0], shots[1]);
    EXPECT_NE(shots[0], shots[2]);
    EXPECT_NE(shots[1], shots[2]);
}

}  // namespace
