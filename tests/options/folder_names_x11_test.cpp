// The real Kestro, its folder chooser used by the scripted user: a capture
// folder whose name code page 936 cannot hold ("ä") is refused with a box that
// names it, nothing is stored, and the next recording goes to the last good
// folder, with no folder named with a '?' anywhere; a folder named with "é"
// and Chinese letters (both in code page 936) records end to end.
#include <gtest/gtest.h>

#include <cstring>

#include "../app/kestro_run.h"
#include "kestro/records.h"
#include "platform/win32.h"

namespace {
using namespace kestrorun;

const std::string kSend = KX_BIN_DIR "/tools/kxsend";

// The first file under root whose name ends with `tail`, or "".
std::string findFile(const std::string& root, const std::string& tail, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (fs::exists(root))
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                const std::string name = e.path().filename().string();
                if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
                    fs::file_size(e.path()) > 0)
                    return e.path();
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

// Every path under root that holds a '?'.
std::vector<std::string> questionMarks(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().string().find('?') != std::string::npos) found.push_back(e.path());
    return found;
}

// Opens the options from the main window, picks `folder` with the folder
// chooser's button and leaves by OK.
std::string ChooseCaptureFolder(const std::string& folder) {
    return "wait MainWnd\n"
           "click MainWnd.OptionBM\n"
           "wait OptionWnd\n"
           "folder " + folder + "\n"
           "click OptionWnd.CapDirBM\n"
           "get OptionWnd.CapDirED Text\n"
           "get OptionWnd.ApplyBM Enabled\n"
           "click OptionWnd.OkBM\n"
           "wait MainWnd\n";
}

void Close(Running& k) {
    RunProcess({kSend, "--title", "Tovana Capture", "--message", "16"}, {}, 60);
    EXPECT_EQ(k.Exit(), 0) << k.Err();
}

TEST(FolderNames, AFolderCodePage936CannotHoldIsRefusedAndOneItHoldsRecords) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    const std::string good = dir / "good/";
    auto kestro = skinnedProgram(dir, "0", {{"CaptureDir", good}});
    const std::string umlaut = dir / "Mein Urlaub \xC3\xA4";
    fs::create_directories(umlaut);

    {
        SCOPED_TRACE("ä");
        Running k(kestro, virtualEnvironment(dir, ChooseCaptureFolder(umlaut)), dir / "umlaut.err");
        ASSERT_TRUE(k.Said("ui-script: done")) << k.Err();
        EXPECT_FALSE(contains(k.Err(), " failed ")) << k.Err();
        // The box names the folder, its letter by its code, and says why.
        EXPECT_TRUE(contains(k.Err(), "ui-script: box Options | Kestro cannot use this folder: its name has a "
                                      "character outside code page 936"))
            << k.Err();
        EXPECT_TRUE(contains(k.Err(), "\\n" + dir.path() + "/Mein Urlaub <U+00E4> -> ok")) << k.Err();
        EXPECT_TRUE(contains(k.Err(), "ui-script: get OptionWnd.CapDirED Text = " + good)) << k.Err();
        EXPECT_TRUE(contains(k.Err(), "ui-script: get OptionWnd.ApplyBM Enabled = 0")) << k.Err();
        EXPECT_EQ(storedValue(dir, "CaptureDir"), good);

        // The next recording goes to the last good folder.
        ASSERT_EQ(sendTask(dir, 2, 0, 2), "1") << k.Err();
        EXPECT_NE(findFile(good, ".avi", 60), "") << k.Err();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Close(k);
        EXPECT_EQ(storedValue(dir, "CaptureDir"), good);
        EXPECT_EQ(questionMarks(dir.path()), std::vector<std::string>{}) << "no folder with '?' for a lost letter";
        EXPECT_TRUE(fs::is_empty(umlaut));
    }

    {
        SCOPED_TRACE("café 录像");
        const std::string held = dir / "caf\xC3\xA9 \xE5\xBD\x95\xE5\x83\x8F";  // not there yet
        Running k(kestro, virtualEnvironment(dir, ChooseCaptureFolder(held)), dir / "held.err");
        ASSERT_TRUE(k.Said("ui-script: done")) << k.Err();
        EXPECT_FALSE(contains(k.Err(), " failed ")) << k.Err();
        EXPECT_FALSE(contains(k.Err(), "ui-script: box")) << k.Err();
        EXPECT_TRUE(contains(k.Err(), "ui-script: get OptionWnd.CapDirED Text = " + held + "/")) << k.Err();
        // The settings hold code page 936, as every text of Kestro.
        EXPECT_EQ(storedValue(dir, "CaptureDir"), kx::win::Utf8ToCp936(held + "/"));

        // A DVD recording into it: its folders under their own names, authored at the stop.
        ASSERT_EQ(sendTask(dir, 1, 5, 3), "1") << k.Err();
        const std::string bup = findFile(held, "VIDEO_TS.BUP", 120);
        ASSERT_NE(bup, "") << k.Err();
        const std::string videoTs = fs::path(bup).parent_path();
        EXPECT_EQ(videoTs.rfind(held + "/", 0), 0u) << videoTs;
        EXPECT_EQ(fs::path(videoTs).parent_path().filename(), "DISK_0");
        EXPECT_TRUE(fs::exists(videoTs + "/VIDEO_TS.IFO"));
        EXPECT_TRUE(fs::exists(videoTs + "/VTS_01_0.IFO"));
        EXPECT_GT(fs::file_size(videoTs + "/VTS_01_1.VOB"), 0u);
        EXPECT_FALSE(contains(k.Err(), "ui-script: box")) << k.Err();
        Close(k);
        // Nothing was made under a name in the wrong code page.
        std::vector<std::string> top;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.is_directory()) top.push_back(e.path().filename());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"Mein Urlaub \xC3\xA4", "caf\xC3\xA9 \xE5\xBD\x95\xE5\x83\x8F",
                                                 "config", "good", "prog"}));
        EXPECT_EQ(questionMarks(dir.path()), std::vector<std::string>{});
    }
}

// A capture folder from an older settings file with no room for a DVD's names:
// a timed DVD task is refused with a box that says the folder's path is too
// long; nothing is made there.
TEST(FolderNames, ATaskIntoACaptureFolderTooLongForItsNamesSaysSo) {
    if (!haveDisplay()) GTEST_SKIP() << "no X server";
    TempDir dir;
    // 225 bytes with its '/': room for an AVI's names, not for a DVD's.
    std::string folder = dir / "long-";
    folder += std::string(225 - folder.size() - 1, 'x') + "/";
    ASSERT_EQ(folder.size(), 225u);
    auto kestro = skinnedProgram(dir, "0", {{"CaptureDir", folder}});
    Running k(kestro, virtualEnvironment(dir, "wait MainWnd\n"), dir / "kestro.err");
    EXPECT_EQ(sendTask(dir, 1, 5, 2), "0") << k.Err();
    ASSERT_TRUE(k.Said("ui-script: box Options | The recording cannot start: the path of the capture folder is "
                       "too long"))
        << k.Err();
    EXPECT_TRUE(contains(k.Err(), "\\n" + folder + "\\n")) << k.Err();
    EXPECT_TRUE(contains(k.Err(), "at most 209 bytes")) << k.Err();
    EXPECT_FALSE(fs::exists(folder));
    // An AVI's names fit.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(sendTask(dir, 2, 0, 2), "1") << k.Err();
    EXPECT_NE(findFile(folder, ".avi", 60), "") << k.Err();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Close(k);
}

}  // namespace
