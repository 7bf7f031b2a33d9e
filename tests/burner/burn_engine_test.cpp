// The real burning engine's promises to its caller, on the image recorder:
// progress on the caller's thread, rising, one end, and nothing after it or
// after AbortBurn.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "neighbours/burner/disc_burn_engine.h"
#include "testutil.h"

namespace {
namespace fs = std::filesystem;
using kx::test::ReadFile;
using kx::test::TempDir;
using kx::test::WriteFile;

QCoreApplication* app() {
    static int argc = 1;
    static char name[] = "kx_burn_engine_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return a;
}

struct Call {
    uint32_t done, total;
    int32_t status;
};

struct Recorder {
    std::vector<Call> calls;
    static void Progress(void* context, uint32_t done, uint32_t total, int32_t status) {
        static_cast<Recorder*>(context)->calls.push_back({done, total, status});
    }
    bool Ended() const { return !calls.empty() && (calls.back().status == 1 || calls.back().status == -1); }
};

QxPtr<I_DISCBURNENGINE> engine() {
    return QxPtr<I_DISCBURNENGINE>(static_cast<I_DISCBURNENGINE*>(kx::burner::CreateDiscBurnEngine()));
}

// Serves the event loop until `done` or a generous limit; the limit only ends a hung run.
template <class F>
void serveUntil(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(5000);
    }
}

class BurnEngine : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        image = dir / "out/disc.iso";
        setenv(kx::burner::kRecorderPathEnv, image.c_str(), 1);
        // A sparse clip large enough that the burn is still running when aborted.
        clip = dir / "big.mpg";
        WriteFile(clip, "");
        fs::resize_file(clip, 256u << 20);
    }
    void TearDown() override { unsetenv(kx::burner::kRecorderPathEnv); }
    TempDir dir;
    std::string image, clip;
};

TEST_F(BurnEngine, ProgressRisesAndEndsOnce) {
    std::string small = dir / "small.mpg";
    WriteFile(small, std::string(100000, 'x'));
    auto e = engine();
    ASSERT_TRUE(e->SelectCdDevice(kx::burner::kRecorderLetter));
    WORD profile = 0;
    ASSERT_TRUE(e->GetDiscProfile(&profile));
    EXPECT_EQ(profile, kx::burner::kDefaultRecorderProfile);
    ASSERT_TRUE(e->AddFile(small.c_str()));
    EXPECT_FALSE(e->AddFile(small.c_str())) << "one name once on the disc";
    EXPECT_FALSE(e->AddFile(dir.path().c_str())) << "a folder is no file";
    Recorder r;
    ASSERT_TRUE(e->StartBurn("TOVANA", &Recorder::Progress, &r, 20, false));
    serveUntil([&] { return r.Ended(); });
    ASSERT_TRUE(r.Ended());
    for (size_t i = 1; i < r.calls.size(); ++i) EXPECT_GE(r.calls[i].done, r.calls[i - 1].done);
    EXPECT_EQ(r.calls.back().status, 1);
    size_t count = r.calls.size();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(r.calls.size(), count) << "nothing after the end";
    EXPECT_TRUE(fs::exists(image));
}

TEST_F(BurnEngine, AbortStopsEverythingAndKeepsTheOldImage) {
    fs::create_directories(fs::path(image).parent_path());
    WriteFile(image, "older image");
    auto e = engine();
    ASSERT_TRUE(e->SelectCdDevice(kx::burner::kRecorderLetter));
    ASSERT_TRUE(e->AddFile(clip.c_str()));
    Recorder r;
    ASSERT_TRUE(e->StartBurn("X", &Recorder::Progress, &r, 10, false));
    // A second burn waits for the first.
    auto other = engine();
    ASSERT_TRUE(other->SelectCdDevice(kx::burner::kRecorderLetter));
    ASSERT_TRUE(other->AddFile(clip.c_str()));
    EXPECT_FALSE(other->StartBurn("Y", &Recorder::Progress, &r, 10, false));
    serveUntil([&] { return !r.calls.empty(); });
    e->AbortBurn();
    size_t count = r.calls.size();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(r.calls.size(), count) << "nothing after AbortBurn";
    EXPECT_EQ(ReadFile(image), "older image");
    EXPECT_FALSE(fs::exists(image + ".part"));
    // The engine is free again.
    Recorder again;
    ASSERT_TRUE(other->StartBurn("Y", &Recorder::Progress, &again, 10, true));
    other->AbortBurn();
}

// A file cut short or emptied while it is burned must not go on the disc as zeros.
TEST_F(BurnEngine, FileChangedDuringTheBurnFailsNamingIt) {
    for (off_t to : {off_t(1) << 20, off_t(0)}) {
        SCOPED_TRACE(to);
        std::string changing = dir / ("changing_" + std::to_string(to) + ".mpg");
        WriteFile(changing, std::string(size_t(48) << 20, 'k'));
        fs::create_directories(fs::path(image).parent_path());
        WriteFile(image, "older image");
        auto e = engine();
        ASSERT_TRUE(e->SelectCdDevice(kx::burner::kRecorderLetter));
        ASSERT_TRUE(e->AddFile(changing.c_str()));
        Recorder r;
        bool cut = false;
        struct Cutter {
            Recorder* r;
            bool* cut;
            std::string path;
            off_t to;
            static void Progress(void* context, uint32_t done, uint32_t total, int32_t status) {
                auto* c = static_cast<Cutter*>(context);
                Recorder::Progress(c->r, done, total, status);
                if (!*c->cut && status == 0) {
                    *c->cut = true;
                    ASSERT_EQ(truncate(c->path.c_str(), c->to), 0);
                }
            }
        } cutter{&r, &cut, changing, to};
        ASSERT_TRUE(e->StartBurn("X", &Cutter::Progress, &cutter, 1, false));
        serveUntil([&] { return r.Ended(); });
        ASSERT_TRUE(r.Ended());
        ASSERT_TRUE(cut) << "the burn ended before its first progress call";
        EXPECT_EQ(r.calls.back().status, -1);
        char reason[kBurnTextSize] = {};
        ASSERT_TRUE(e->GetLastBurnError(reason));
        EXPECT_NE(std::string(reason).find(changing), std::string::npos) << reason;
        EXPECT_EQ(ReadFile(image), "older image");
        EXPECT_FALSE(fs::exists(image + ".part"));
    }
}

// The image over a file burned is refused before anything is written, and the
// reason names both; so is an image path that is a folder.
TEST_F(BurnEngine, RefusesAnImageOverAFileItBurns) {
    std::string a = dir / "a.mpg";
    WriteFile(a, "the recording");
    fs::create_directories(dir / "sub");
    fs::create_hard_link(a, dir / "second name.mpg");
    for (const std::string& target : {a, std::string(dir / "sub/../a.mpg"), std::string(dir / "second name.mpg")}) {
        SCOPED_TRACE(target);
        setenv(kx::burner::kRecorderPathEnv, target.c_str(), 1);
        auto e = engine();
        ASSERT_TRUE(e->SelectCdDevice(kx::burner::kRecorderLetter));
        ASSERT_TRUE(e->AddFile(a.c_str()));
        Recorder r;
        EXPECT_FALSE(e->StartBurn("X", &Recorder::Progress, &r, 10, false));
        char reason[kBurnTextSize] = {};
        ASSERT_TRUE(e->GetLastBurnError(reason));
        EXPECT_NE(std::string(reason).find("\"" + target + "\""), std::string::npos) << reason;
        EXPECT_NE(std::string(reason).find("\"" + a + "\""), std::string::npos) << reason;
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(r.calls.empty());
        EXPECT_EQ(ReadFile(a), "the recording");
        EXPECT_FALSE(fs::exists(target + ".part"));
    }
    // A DVD's folder takes no image either.
    std::string ts = dir / "DISK_0/VIDEO_TS";
    fs::create_directories(ts);
    WriteFile(ts + "/VIDEO_TS.IFO", "ifo");
    std::string image = ts + "/disc.iso";
    setenv(kx::burner::kRecorderPathEnv, image.c_str(), 1);
    auto e = engine();
    ASSERT_TRUE(e->SelectDevice(kx::burner::kRecorderLetter));
    ASSERT_TRUE(e->AddFile((ts + "/VIDEO_TS.IFO").c_str()));
    Recorder r;
    EXPECT_FALSE(e->StartBurn("X", &Recorder::Progress, &r, 10, false));
    char reason[kBurnTextSize] = {};
    ASSERT_TRUE(e->GetLastBurnError(reason));
    EXPECT_NE(std::string(reason).find("\"" + image + "\" would be written into \"" + ts + "\""), std::string::npos)
        << reason;
    EXPECT_FALSE(fs::exists(image));
    // An image path that is a folder.
    std::string folder = dir / "sub";
    setenv(kx::burner::kRecorderPathEnv, folder.c_str(), 1);
    auto f = engine();
    ASSERT_TRUE(f->SelectCdDevice(kx::burner::kRecorderLetter));
    ASSERT_TRUE(f->AddFile(a.c_str()));
    EXPECT_FALSE(f->StartBurn("X", &Recorder::Progress, &r, 10, false));
    ASSERT_TRUE(f->GetLastBurnError(reason));
    EXPECT_NE(std::string(reason).find("\"" + folder + "\" is a folder"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(folder + ".part"));
}

// A small tmpfs mounted over a folder while the object lives (root only).
class SmallDisk {
public:
    explicit SmallDisk(const std::string& folder, const char* size) : folder_(folder) {
        fs::create_directories(folder);
        if (geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root (CI runs as root)";
            return;
        }
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

// An image that fills its disk fails saying so, and leaves no partial file.
TEST_F(BurnEngine, FullDiskFailsSayingWhyAndLeavesNoPartialImage) {
    SmallDisk disk(dir / "small", "1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::string image = dir / "small/disc.iso";
    WriteFile(image, "older image");
    setenv(kx::burner::kRecorderPathEnv, image.c_str(), 1);
    std::string clip3 = dir / "three.mpg";
    WriteFile(clip3, std::string(size_t(3) << 20, 'v'));
    auto e = engine();
    ASSERT_TRUE(e->SelectCdDevice(kx::burner::kRecorderLetter));
    ASSERT_TRUE(e->AddFile(clip3.c_str()));
    Recorder r;
    ASSERT_TRUE(e->StartBurn("X", &Recorder::Progress, &r, 10, false));
    serveUntil([&] { return r.Ended(); });
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.calls.back().status, -1);
    char reason[kBurnTextSize] = {};
    ASSERT_TRUE(e->GetLastBurnError(reason));
    EXPECT_NE(std::string(reason).find(image + ".part"), std::string::npos) << reason;
    EXPECT_NE(std::string(reason).find(std::strerror(ENOSPC)), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(image + ".part"));
    EXPECT_EQ(ReadFile(image), "older image");
}

// genisoimage refusing a DVD folder: its own words reach the caller.
TEST_F(BurnEngine, RefusedDvdFolderSaysWhatGenisoimageSaid) {
    if (system("command -v genisoimage >/dev/null 2>&1") != 0) GTEST_SKIP() << "genisoimage missing";
    std::string ts = dir / "DISK_0/VIDEO_TS";
    fs::create_directories(ts);
    for (const char* n : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) WriteFile(ts + "/" + n, "not DVD-Video");
    auto e = engine();
    ASSERT_TRUE(e->SelectDevice(kx::burner::kRecorderLetter));
    for (const char* n : {"VIDEO_TS.IFO", "VTS_01_0.IFO", "VTS_01_1.VOB"}) ASSERT_TRUE(e->AddFile((ts + "/" + n).c_str()));
    Recorder r;
    ASSERT_TRUE(e->StartBurn("X", &Recorder::Progress, &r, 10, false));
    serveUntil([&] { return r.Ended(); });
    ASSERT_TRUE(r.Ended());
    EXPECT_EQ(r.calls.back().status, -1);
    char reason[kBurnTextSize] = {};
    ASSERT_TRUE(e->GetLastBurnError(reason));
    EXPECT_NE(std::string(reason).find("genisoimage could not build the DVD image"), std::string::npos) << reason;
    EXPECT_NE(std::string(reason).find("DVD-Video"), std::string::npos) << reason;
    EXPECT_EQ(std::string(reason).find("kxburn-"), std::string::npos) << "our work folder is no help: " << reason;
    EXPECT_FALSE(fs::exists(image + ".part"));
    EXPECT_FALSE(fs::exists(image));
}

}  // namespace
