// The real Kestro with the virtual devices on the X server of the test run:
// a timed task sent as the scheduler sends it records and stops by itself,
// bad tasks change nothing, and the main window shows each device kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <regex>

#include "kestro/records.h"
#include "kestro_run.h"
#include "screen_app.h"
#include "tests/engine/dvd/dvd_checker.h"

namespace {
using namespace kestrorun;

const std::string kSend = KX_BIN_DIR "/tools/kxsend";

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

// The authored VIDEO_TS folder under root, or "". The backup of VIDEO_TS.IFO
// is the last file the authoring puts in place, so the folder is whole then.
std::string findDvdFolder(const std::string& root) {
    if (!fs::exists(root)) return "";
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == "VIDEO_TS.BUP") return e.path().parent_path();
    return "";
}

// What players rely on in the recording's folder: libdvdread walks every
// navigation pack, lsdvd and dvdauthor read the title as they would a disc's.
// The camera is PAL 4:3 with the virtual tone; the DVD kind marks a chapter
// every 150 s by default, so ten seconds make one.
void ExpectPlayableDvd(const std::string& videoTs, const std::string& scratch) {
    const std::string disk = fs::path(videoTs).parent_path();
    kx::test::dvd::DvdFacts facts = kx::test::dvd::CheckDvdFolder(disk);
    ASSERT_EQ(facts.titles, 1);
    EXPECT_EQ(facts.title[0].chapters, 1);
    EXPECT_EQ(facts.title[0].audioStreams, 1);
    EXPECT_GT(facts.title[0].vobus, 1);

    auto lsdvd = RunProcess({kx::test::FindProgram("lsdvd"), "-x", disk}, {}, 60);
    EXPECT_EQ(lsdvd.exitCode, 0) << lsdvd.err;
    for (const std::string& said : {lsdvd.out, lsdvd.err}) {
        EXPECT_EQ(said.find("CHECK_VALUE failed"), std::string::npos) << said;
        EXPECT_EQ(said.find("Zero check failed"), std::string::npos) << said;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        lsdvd.out, m, std::regex(R"(Length: (\d+):(\d+):(\d+)\.(\d+) Chapters: (\d+).*Audio streams: (\d+))")))
        << lsdvd.out;
    const double seconds = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) + std::stoi(m[4]) / 1000.0;
    EXPECT_GE(seconds, 9);
    // The picture follows the capture clock up to the stop, which a busy
    // machine's timer may deliver late: the bound only catches a runaway.
    EXPECT_LE(seconds, 15);
    EXPECT_EQ(std::stoi(m[5]), 1);
    EXPECT_EQ(std::stoi(m[6]), 1);
    ASSERT_TRUE(std::regex_search(lsdvd.out, m,
                                  std::regex(R"(Format: (\w+), Aspect ratio: ([\d/]+), Width: (\d+), Height: (\d+))")))
        << lsdvd.out;
    EXPECT_EQ(m[1], "PAL");
    EXPECT_EQ(m[2], "4/3");
    EXPECT_EQ(m[3], "720");
    EXPECT_EQ(m[4], "576");

    std::vector<std::string> author = {kx::test::FindProgram("dvdauthor"), "-o", scratch, "-t"};
    for (const auto& e : fs::directory_iterator(videoTs))
        if (e.path().extension() == ".VOB" && e.path().filename().string().rfind("VTS_", 0) == 0)
            author.push_back(e.path());
    std::sort(author.begin() + 4, author.end());
    ASSERT_GT(author.size(), 4u);
    auto authored = RunProcess(author, {"VIDEO_FORMAT=PAL"}, 120);
    EXPECT_EQ(authored.exitCode, 0) << authored.err;
    EXPECT_EQ((authored.out + authored.err).find("ERR:"), std::string::npos) << authored.err;
}

TEST(KestroMain, ATimedDvdTaskRecordsAndStopsByItselfAndBadTasksChangeNothing) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    auto kestro = skinnedProgram(dir, "0");
    Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");

    // Malformed tasks first: no answer but 0, nothing recorded, the format as it was.
    ASSERT_EQ(sendTask(dir, record(1, 5, 10, 303)), "0") << k.Err();
    const std::string format = storedValue(dir, "EncordFormat");
    EXPECT_EQ(sendTask(dir, record(1, 5, 10, 305)), "0");
    EXPECT_EQ(sendTask(dir, record(9, 5, 10)), "0");
    EXPECT_EQ(sendTask(dir, record(2, 0, -3)), "0");
    EXPECT_EQ(sendTask(dir, record(1, 5, 10), "0"), "0");
    EXPECT_EQ(storedValue(dir, "EncordFormat"), format);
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
    ExpectPlayableDvd(folder, dir / "chk");

    auto closed = RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(k.Exit(), 0) << k.Err();
}

// The capture folder lies under a regular file, so the recording's folder
// cannot be made: the task is refused with the warning, nothing is recorded,
// and the window is idle and usable again (a second try gets the same answer
// rather than being ignored as by a busy window).
TEST(KestroMain, ATaskWhoseFolderCannotBeMadeIsRefused) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    WriteFile(dir / "blocker", "a file where a folder should be\n");
    auto kestro = skinnedProgram(dir, "0", {{"CaptureDir", dir / "blocker/Videos/"}});
    Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(sendTask(dir, record(1, 5, 10)), "0") << k.Err();
        // The window's own warning, shown after the answer, and no other box.
        EXPECT_EQ(k.SaidTimes("ui-script: box Tovana Capture |", attempt), size_t(attempt)) << k.Err();
        EXPECT_EQ(countOf(k.Err(), "ui-script: box "), size_t(attempt)) << k.Err();
    }
    EXPECT_EQ(ReadFile(dir / "blocker"), "a file where a folder should be\n");
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(e.path().extension(), ".VOB") << e.path();
    EXPECT_EQ(storedValue(dir, "CaptureDir"), dir / "blocker/Videos/");

    auto closed = RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    EXPECT_EQ(closed.exitCode, 0);
    EXPECT_EQ(k.Exit(), 0) << k.Err();
}

// The window on the screen for each virtual device: its own background, shaped
// (no mask colour left), keypad and DV controls only for their kinds.
TEST(KestroMain, TheMainWindowShowsEachDeviceKind) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    ScreenApp app;
    struct Case {
        const char* device;
        const char* file;
        bool keypad, dv;
    } cases[] = {{"0", "main-camera.png", false, false}, {"1", "main-tv.png", true, false}, {"2", "main-dv.png", false, true}};
    std::vector<QImage> shots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        auto kestro = skinnedProgram(dir, c.device);
        Running k(kestro,
                  virtualEnvironment(dir, "wait MainWnd\nsleep 1500\nrect MainWnd\nget MainWnd.C0BM Visible\nget MainWnd.DPlayBM Visible\n"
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

// The screen rectangle a `rect FORM` line reported.
QRect reportedRect(const std::string& err, const std::string& form) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("ui-script: rect " + form + " (-?\\d+) (-?\\d+) (\\d+) (\\d+)")))
        return {};
    return QRect(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]));
}

// The first preview sits centred just above the main window where it shows
// (centred on the screen); after a change of device in Options the refreshed
// main window comes up again, but the Options dialog stays on top of it.
TEST(KestroMain, ThePreviewOpensAboveTheMainWindowAndOptionsStayOnTop) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    ScreenApp app;
    TempDir dir;
    auto kestro = skinnedProgram(dir, "0");
    Running k(kestro,
              virtualEnvironment(dir, "wait MainWnd\nwait VideoWnd\nrect MainWnd\nrect VideoWnd\n"
                                      "click MainWnd.OptionBM\n"
                                      "choose OptionWnd.VNameCB 2\nclick OptionWnd.ApplyBM\nsleep 2000\n"
                                      "rect OptionWnd\nsleep 30000\n"),
              dir / "kestro.err");
    ASSERT_TRUE(k.Said("ui-script: rect VideoWnd")) << k.Err();
    const QRect main = reportedRect(k.Err(), "MainWnd");
    const QRect preview = reportedRect(k.Err(), "VideoWnd");
    ASSERT_FALSE(main.isEmpty());
    ASSERT_FALSE(preview.isEmpty());
    // Centred on the primary screen: the main window is inside it, not at its corner.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(main.center().x(), screen.center().x(), 1);
    EXPECT_EQ(preview.x(), main.x() + (main.width() - preview.width()) / 2);
    EXPECT_EQ(preview.y(), std::max(0, main.y() - preview.height()));

    ASSERT_TRUE(k.Said("ui-script: rect OptionWnd")) << k.Err();
    const QRect options = reportedRect(k.Err(), "OptionWnd");
    ASSERT_FALSE(options.isEmpty());
    QImage shot = QGuiApplication::primaryScreen()
                      ->grabWindow(0, options.x(), options.y(), options.width(), options.height())
                      .toImage();
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    shot.save(KX_BUILD_DIR "/artifacts/options-after-device-change.png", "PNG");
    // The dialog's light grey face and pages, not the main window's skin, fill its rectangle.
    int face = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QColor c(shot.pixel(x, y));
            int lo = std::min({c.red(), c.green(), c.blue()}), hi = std::max({c.red(), c.green(), c.blue()});
            face += lo >= 190 && hi <= 245 && hi - lo < 20;
        }
    EXPECT_GT(face, shot.width() * shot.height() * 2 / 3) << k.Err();
    RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
}

}  // namespace

namespace {
// What ffprobe says the file lasts; -1 when it says nothing.
double probedSeconds(const std::string& file) {
    auto r = RunProcess({kx::test::FindProgram("ffprobe"), "-v", "error", "-show_entries", "format=duration", "-of",
                         "default=nw=1:nk=1", file},
                        {}, 60);
    try {
        return r.exitCode == 0 ? std::stod(r.out) : -1;
    } catch (...) {
        return -1;
    }
}

// A decode that stops at the first damage says nothing.
void ExpectCleanDecode(const std::string& file) {
    auto r = RunProcess({kx::test::FindProgram("ffmpeg"), "-nostdin", "-v", "error", "-err_detect", "explode", "-i", file,
                         "-f", "null", "-"},
                        {}, 120);
    EXPECT_EQ(r.exitCode, 0) << file << "\n" << r.err;
    EXPECT_EQ(r.err, "") << file;
}

std::string runtimeWindows() {
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    std::string base = xdg && *xdg == '/' ? xdg : "/tmp/kestro-runtime-" + std::to_string(getuid());
    return base + "/kestro/windows/";
}
}  // namespace

// The session ends during a timed recording (SIGTERM at logout): Kestro closes
// as its close box does, so the files are finished and say how long they are,
// a DVD is authored, and the program leaves nothing behind.
TEST(KestroMain, SigtermDuringARecordingFinishesItsFiles) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    struct Case {
        const char* name;
        int32_t encoder, mpeg;
    } cases[] = {{"avi", 2, 0}, {"wmv", 3, 0}, {"vcd", 1, 3}, {"dvd", 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto kestro = skinnedProgram(dir, "0");
        Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");
        ASSERT_EQ(sendTask(dir, record(c.encoder, c.mpeg, 3600)), "1") << k.Err();
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(6));
        const pid_t pid = k.Pid();
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const double recorded =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_EQ(k.Exit(), 0) << k.Err();
        for (const char* ext : {".lock", ".sock", ".windows"})
            EXPECT_FALSE(fs::exists(runtimeWindows() + std::to_string(pid) + ext)) << ext;

        if (std::string(c.name) == "dvd") {
            std::string folder = findDvdFolder(dir / "prog/Videos");
            ASSERT_FALSE(folder.empty()) << k.Err();
            auto lsdvd = RunProcess({kx::test::FindProgram("lsdvd"), fs::path(folder).parent_path()}, {}, 60);
            EXPECT_EQ(lsdvd.exitCode, 0) << lsdvd.err;
            EXPECT_TRUE(contains(lsdvd.out, "Title: 01")) << lsdvd.out;
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename() == "VTS_01_1.VOB") {
                    ExpectCleanDecode(e.path());
                    EXPECT_NEAR(probedSeconds(e.path()), recorded, 1.0);
                }
            continue;
        }
        std::string file;
        uintmax_t largest = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir / "prog/Videos"))
            if (e.is_regular_file() && e.file_size() > largest) largest = e.file_size(), file = e.path();
        ASSERT_FALSE(file.empty()) << k.Err();
        ExpectCleanDecode(file);
        EXPECT_NEAR(probedSeconds(file), recorded, 1.0) << file;
    }
}
