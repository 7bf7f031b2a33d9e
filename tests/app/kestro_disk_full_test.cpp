// The real Kestro when its disk fills: each recording kind stops by itself
// with one box naming its folder, what was written stays readable, and the
// program goes on recording. Also the DVD progress box on the screen while a
// folder is authored, and kxharness's answer when the IFO files find no room.
// The disk is a small tmpfs, so the tests that fill one need root.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "kestro/records.h"
#include "kestro_run.h"
#include "screen_app.h"

namespace {
using namespace kestrorun;

const std::string kSend = KX_BIN_DIR "/tools/kxsend";

const std::string kHarness = KX_BIN_DIR "/tools/kxharness";

// A tmpfs of `megabytes` at `where`, gone with the object; empty reason when mounted.
class SmallDisk {
public:
    SmallDisk(const std::string& where, int megabytes) : where_(where) {
        if (geteuid() != 0) {
            why_ = "needs root to mount a small tmpfs";
            return;
        }
        fs::create_directories(where);
        const std::string options = "size=" + std::to_string(megabytes) + "m";
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0)
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        else
            mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    const std::string& WhyNot() const { return why_; }
    // Takes all but `leaveBytes` of the free space with one file.
    void Fill(const std::string& file, uint64_t leaveBytes) const {
        struct statvfs v {};
        ASSERT_EQ(::statvfs(where_.c_str(), &v), 0);
        const uint64_t free = uint64_t(v.f_bavail) * v.f_frsize;
        std::ofstream out(file, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (uint64_t left = free > leaveBytes ? free - leaveBytes : 0; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, block.size());
            out.write(block.data(), std::streamsize(n));
            left -= n;
        }
    }

private:
    std::string where_;
    std::string why_;
    bool mounted_ = false;
};

std::vector<std::string> mediaFiles(const std::string& root) {
    std::vector<std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".VOB" || ext == ".mpg" || ext == ".avi") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every picture and sound frame decodes; a damaged one fails the run.
void ExpectDecodes(const std::string& file) {
    auto r = RunProcess({kx::test::FindProgram("ffmpeg"), "-v", "error", "-err_detect", "explode", "-i", file,
                         "-f", "null", "-"},
                        {}, 120);
    EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
}

std::string firstLineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

TEST(KestroDiskFull, ARecordingThatFillsTheDiskStopsByItselfWithOneBoxAndTheNextOneWorks) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    // What is left free: a few seconds of each kind at the virtual camera's rates.
    struct Case {
        const char* name;
        int32_t encoder, mpeg;
        uint64_t leave;
    } cases[] = {{"dvd", 1, 5, 6u << 20}, {"mpeg2", 1, 1, 2u << 20}, {"avi", 2, 0, 2u << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SmallDisk disk(dir / "disk", 24);
        if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
        const std::string videos = dir / "disk/Videos/";
        auto kestro = skinnedProgram(dir, "0", {{"CaptureDir", videos}});
        Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");
        disk.Fill(dir / "disk/filler", c.leave);

        // Far longer than the disk holds: only the full disk ends it.
        ASSERT_EQ(sendTask(dir, c.encoder, c.mpeg, 3600), "1") << k.Err();
        ASSERT_TRUE(k.Said("ui-script: box STOP | ", 180)) << k.Err();
        const std::string box = firstLineWith(k.Err(), "ui-script: box STOP | ");
        EXPECT_NE(box.find(videos), std::string::npos) << box;
        EXPECT_NE(box.find(dir / "disk"), std::string::npos) << box;
        const std::vector<std::string> first = mediaFiles(videos);
        ASSERT_FALSE(first.empty());
        // The authoring at a DVD stop ran before the box: whether the IFO
        // files still found room depends on where the disk filled.
        const std::string videoTs = fs::path(first.front()).parent_path();
        const bool authoredAtStop = fs::exists(videoTs + "/VIDEO_TS.BUP");
        if (c.mpeg == 5 && !authoredAtStop) {
            // No room: said, naming the folder.
            EXPECT_TRUE(k.Said("ui-script: box Warning | The DVD folder could not be authored:", 30)) << k.Err();
            const std::string authorBox = firstLineWith(k.Err(), "ui-script: box Warning | ");
            EXPECT_NE(authorBox.find(videoTs), std::string::npos) << authorBox;
        } else {
            EXPECT_FALSE(contains(k.Err(), "ui-script: box Warning | ")) << k.Err();
        }

        // Room again: the stopped recording is whole, and Kestro records on.
        fs::remove(dir / "disk/filler");
        for (const auto& f : first) ExpectDecodes(f);
        if (c.mpeg == 5 && !authoredAtStop) {
            auto authored = RunProcess({kHarness, "author", videoTs}, {}, 120);
            EXPECT_EQ(authored.exitCode, 0) << authored.out << authored.err;
            EXPECT_NE(authored.out.find("\"ok\":true"), std::string::npos) << authored.out;
            EXPECT_TRUE(fs::exists(videoTs + "/VIDEO_TS.IFO"));
        }
        ASSERT_EQ(sendTask(dir, c.encoder, c.mpeg, 3), "1") << "idle again: " << k.Err();
        std::vector<std::string> now;
        for (int i = 0; i < 600 && now.size() <= first.size(); ++i) {
            now = mediaFiles(videos);
            if (now.size() <= first.size()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_GT(now.size(), first.size());
        // The second recording has ended when the window takes a task again.
        std::string answer;
        for (int i = 0; i < 60 && answer != "1"; ++i) {
            answer = sendTask(dir, c.encoder, c.mpeg, 1);
            if (answer != "1") std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_EQ(answer, "1");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (const auto& f : mediaFiles(videos))
            if (std::find(first.begin(), first.end(), f) == first.end()) ExpectDecodes(f);
        EXPECT_EQ(countOf(k.Err(), "ui-script: box STOP | "), 1u) << k.Err();

        RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
        EXPECT_EQ(k.Exit(), 0) << k.Err();
    }
}

// The case of a recording that fits but leaves no room for the IFO and BUP files.
TEST(KestroDiskFull, KxharnessSaysWhyTheIfoFilesFoundNoRoom) {
    TempDir dir;
    SmallDisk disk(dir / "disk", 24);
    if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
    const std::string out = dir / "disk/rec";  // the disc folder goes under it
    auto r = RunProcess({kHarness, "encode", "--kind", "dvd", "--in", "motion", "--seconds", "40", "--split-mb", "6",
                         "--author", "--out", out},
                        {}, 600);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("\"write_failed\":true"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\"error\":\"([^\"]*)\""))) << r.out;
    EXPECT_NE(m[1].str().find("No space left on device"), std::string::npos) << r.out;
}

// The window of the given size that is mapped, as "X Y", or "".
std::string mappedWindowOfSize(const std::string& size) {
    auto tree = RunProcess({kx::test::FindProgram("xwininfo"), "-root", "-children"}, {}, 10);
    std::regex line("(0x[0-9a-f]+) .*\\s" + size + "\\+(-?\\d+)\\+(-?\\d+)");
    for (std::sregex_iterator it(tree.out.begin(), tree.out.end(), line), end; it != end; ++it) {
        auto info = RunProcess({kx::test::FindProgram("xwininfo"), "-id", (*it)[1]}, {}, 10);
        if (info.out.find("IsViewable") != std::string::npos) return (*it)[2].str() + " " + (*it)[3].str();
    }
    return "";
}

TEST(KestroDvdStop, TheProgressBoxIsOnTheScreenWhileTheFolderIsAuthored) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    ScreenApp app;
    TempDir dir;
    auto kestro = skinnedProgram(dir, "0", {{"CaptureDir", dir / "Videos/"}});
    Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");
    ASSERT_EQ(sendTask(dir, 1, 5, 8), "1") << k.Err();
    // The box (client 367 x 52, no frame) shows from the stop until 500 ms
    // after the folder is authored.
    std::string where;
    for (int i = 0; i < 2000 && where.empty(); ++i) where = mappedWindowOfSize("367x52");
    ASSERT_FALSE(where.empty()) << k.Err();
    const int x = std::stoi(where), y = std::stoi(where.substr(where.find(' ') + 1));
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, x, y, 367, 52).toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(KX_BUILD_DIR "/artifacts");
    EXPECT_TRUE(shot.save(KX_BUILD_DIR "/artifacts/kestro-dvd-progress-box.png", "PNG"));
    // Painted: not one flat colour.
    std::set<QRgb> colours;
    for (int yy = 0; yy < shot.height(); ++yy)
        for (int xx = 0; xx < shot.width(); ++xx) colours.insert(shot.pixel(xx, yy));
    EXPECT_GT(colours.size(), 2u);
    RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    EXPECT_EQ(k.Exit(), 0) << k.Err();
}

}  // namespace
