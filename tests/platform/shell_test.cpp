// Shell, modules, message boxes, text conversion, clock and disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child.h"
#include "platform/win32.h"
#include "testutil.h"

using namespace kx::win;
namespace fs = std::filesystem;

namespace {

// Waits (bounded) for a started program to write its record.
std::vector<std::string> RecordedArgs(const std::string& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kx::test::ReadLines(file);
}

class Shell : public ::testing::Test {
protected:
    kx::test::TempDir dir;
    std::string record = dir / "record.txt";
    // A folder and a program whose names would do harm if a shell ever saw them.
    std::string evilDir = dir / "we'ird \"dir\" $(touch pwned); x";
    std::string evilProgram = evilDir + "/prog $(touch pwned2);'\"x`id` &";
    void SetUp() override {
        fs::create_directories(evilDir);
        fs::copy_file(kx::test::PeerProgram(), evilProgram);
        setenv("KX_RECORD_ARGS", record.c_str(), 1);
        setenv("KX_XDG_OPEN", kx::test::PeerProgram().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KX_RECORD_ARGS");
        unsetenv("KX_XDG_OPEN");
        for (const char* n : {"pwned", "pwned2"}) {
            EXPECT_FALSE(fs::exists(evilDir + "/" + n));
            EXPECT_FALSE(fs::exists(dir / n));
            EXPECT_FALSE(fs::exists(n));
        }
    }
};

TEST_F(Shell, ProgramsStartWithAnArgumentVectorNeverAShell) {
    EXPECT_GT(ShellExecuteA(0, "open", evilProgram.c_str(), "\"arg one\" $(id) ;ls 'q'", evilDir.c_str(), 1), 32);
    EXPECT_EQ(RecordedArgs(record),
              (std::vector<std::string>{evilProgram, "arg one", "$(id)", ";ls", "'q'"}));

    fs::remove(record);
    EXPECT_TRUE(StartProgram(evilProgram, {"a b", "$(touch pwned)", ";", "\"q\""}));
    EXPECT_EQ(RecordedArgs(record),
              (std::vector<std::string>{evilProgram, "a b", "$(touch pwned)", ";", "\"q\""}));

    // A path that does not exist is a missing file, whatever it holds.
    std::string missing = evilDir + "/$(touch pwned); nothing";
    EXPECT_EQ(ShellExecuteA(0, "open", missing.c_str(), nullptr, nullptr, 1), 2);
    EXPECT_FALSE(StartProgram(missing, {}));
    EXPECT_FALSE(StartProgram(evilDir, {}));
}

TEST_F(Shell, UrlsFilesAndFoldersGoToTheDesktopOpener) {
    const char* url = "https://example.com/?q=$(touch pwned);x";
    EXPECT_GT(ShellExecuteA(0, "open", url, nullptr, nullptr, 1), 32);
    auto args = RecordedArgs(record);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], url);

    fs::remove(record);
    EXPECT_GT(ShellExecuteA(0, "explore", evilDir.c_str(), "", evilDir.c_str(), 1), 32);
    args = RecordedArgs(record);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], evilDir);

    fs::remove(record);
    std::string text = evilDir + "/notes; $(x).txt";
    kx::test::WriteFile(text, "hello");
    EXPECT_GT(ShellExecuteA(0, nullptr, text.c_str(), nullptr, nullptr, 1), 32);
    args = RecordedArgs(record);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], text);

    EXPECT_EQ(ShellExecuteA(0, "print", text.c_str(), nullptr, nullptr, 1), 31);  // no such action here
}

// A desktop without a program for the target: the opener fails, and the
// caller hears "no association" to tell the user. An opener that goes on
// running the program it found is not waited for.
TEST_F(Shell, AnOpenerThatFindsNoProgramIsAFailure) {
    struct Case {
        const char* name;
        const char* script;
        bool opened;
    } cases[] = {{"fails at once", "exit 3", false},
                 {"runs the program it found", "exec sleep 5 </dev/null >/dev/null 2>&1", true},
                 {"hands over and ends", "exit 0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string opener = dir / "opener";
        kx::test::WriteFile(opener, std::string("#!/bin/sh\n") + c.script + "\n");
        fs::permissions(opener, fs::perms::owner_all);
        setenv("KX_XDG_OPEN", opener.c_str(), 1);
        const intptr_t r = ShellExecuteA(0, "open", "https://example.com/help", nullptr, nullptr, 1);
        if (c.opened)
            EXPECT_GT(r, 32);
        else
            EXPECT_EQ(r, 31);
        fs::remove(opener);
    }
}

TEST_F(Shell, BareProgramNameIsFoundInTheProgramFolderWithoutExe) {
    EXPECT_GT(ShellExecuteA(0, "", "KX_PLATFORM_PEER.exe", "-mgr", "", 1), 32);
    auto args = RecordedArgs(record);
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], kx::test::PeerProgram());
    EXPECT_EQ(args[1], "-mgr");
    EXPECT_EQ(ShellExecuteA(0, "open", "no-such-program-here.exe", "", "", 1), 2);
}

TEST(Modules, DllNamesMapToSharedLibraries) {
    // The program's folder here is the tests folder, where kxtestmod.so lies.
    HANDLE mod = LoadLibraryA("KXTESTMOD.DLL");
    ASSERT_NE(mod, 0u);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(mod, "KxTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(mod, "NoSuchExport"), nullptr);
    EXPECT_TRUE(FreeLibrary(mod));
    EXPECT_FALSE(FreeLibrary(mod));
    EXPECT_EQ(GetProcAddress(mod, "KxTestAnswer"), nullptr);

    kx::test::TempDir dir;
    fs::create_directories(dir / "Sub");
    fs::copy_file(std::string(KX_BUILD_DIR) + "/tests/kxtestmod.so", dir / "Sub/KxMod.so");
    HANDLE byPath = LoadLibraryA((dir.path() + "\\Sub\\KxMod.DLL").c_str());
    EXPECT_NE(byPath, 0u);
    if (byPath) FreeLibrary(byPath);
    EXPECT_EQ(LoadLibraryA("rmbe3260.DLL"), 0u);
    EXPECT_EQ(LoadLibraryA(""), 0u);
}

TEST(Modules, LibrariesBesideOursAreFoundByTheirLowerCaseName) {
    // Not in the tests folder nor its lib/: the system's search through our
    // RUNPATH finds bin/lib/wmvcore.so, as it does for programs in bin/tools/.
    HANDLE mod = LoadLibraryA("WMVCORE.DLL");
    ASSERT_NE(mod, 0u);
    EXPECT_NE(GetProcAddress(mod, "WMCreateWriter"), nullptr);
    EXPECT_TRUE(FreeLibrary(mod));
}

TEST(MessageBoxes, ResponderRecordsAndAnswers) {
    std::vector<MessageBoxCall> calls;
    SetMessageBoxResponder([&](const MessageBoxCall& c) {
        calls.push_back(c);
        return IDYES;
    });
    EXPECT_TRUE(MessageBoxAvailable());
    EXPECT_EQ(MessageBoxA(0x10, "\xD6\xD0\xCE\xC4?", "Caption", MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL), IDYES);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, 0x10u);
    EXPECT_EQ(calls[0].text, "\xD6\xD0\xCE\xC4?");
    EXPECT_EQ(calls[0].caption, "Caption");
    EXPECT_EQ(calls[0].flags, MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL);

    // Nobody to ask and no screen: stderr, and the cautious answer.
    SetMessageBoxResponder(nullptr);
    EXPECT_FALSE(MessageBoxAvailable());
    EXPECT_EQ(MessageBoxA(0, "Delete?", "Q", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(0, "Note", "I", MB_OK), IDOK);
}

TEST(MessageBoxes, FatalErrorGoesToStderrAndToABox) {
    std::vector<MessageBoxCall> calls;
    SetMessageBoxResponder([&](const MessageBoxCall& c) {
        calls.push_back(c);
        return IDOK;
    });
    testing::internal::CaptureStderr();
    ShowFatalError("Kestro", "the engine failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Kestro: the engine failed\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "the engine failed");
    EXPECT_EQ(calls[0].caption, "Kestro");
    EXPECT_EQ(calls[0].flags, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    SetMessageBoxResponder(nullptr);
}

TEST(Text, Cp936AndUtf8) {
    EXPECT_EQ(Cp936ToUtf8("\xD6\xD0\xCE\xC4 ok"), "\xE4\xB8\xAD\xE6\x96\x87 ok");  // "中文 ok"
    EXPECT_EQ(Utf8ToCp936("\xE4\xB8\xAD\xE6\x96\x87 ok"), "\xD6\xD0\xCE\xC4 ok");
    EXPECT_EQ(Utf8ToCp936("a\xF0\x9F\x98\x80" "b"), "a?b");        // no such character in 936
    EXPECT_EQ(Cp936ToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");       // a byte that is no character
    EXPECT_EQ(Cp936ToUtf8("\xD6"), "\xEF\xBF\xBD");                 // cut in the middle
    EXPECT_EQ(Cp936ToUtf8(""), "");
}

// The one check for names a user hands Kestro: what code page 936 holds comes
// back exactly, anything else is refused rather than kept with a '?'.
TEST(Text, NamesCodePage936CannotHoldAreRefusedAndShownByTheirCode) {
    std::string out = "untouched";
    EXPECT_FALSE(Utf8ToCp936Exact("/home/u/Mein Urlaub \xC3\xA4", out));  // "ä"
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(Utf8ToCp936Exact("a\xF0\x9F\x98\x80", out));  // an emoji
    EXPECT_FALSE(Utf8ToCp936Exact("bad \xFF byte", out));          // no UTF-8
    EXPECT_EQ(out, "untouched");
    ASSERT_TRUE(Utf8ToCp936Exact("/v/caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87", out));  // "café 中文"
    EXPECT_EQ(out, "/v/caf\xA8\xA6 \xD6\xD0\xCE\xC4");
    ASSERT_TRUE(Utf8ToCp936Exact("What?", out));  // a '?' of the name itself is no loss
    EXPECT_EQ(out, "What?");
    ASSERT_TRUE(Utf8ToCp936Exact("", out));
    EXPECT_EQ(out, "");

    EXPECT_EQ(Cp936Shown("/home/u/Mein Urlaub \xC3\xA4"), "/home/u/Mein Urlaub <U+00E4>");
    EXPECT_EQ(Cp936Shown("\xE4\xB8\xAD\xC3\x9F\xF0\x9F\x98\x80"), "\xD6\xD0<U+00DF><U+01F600>");
    EXPECT_EQ(Cp936Shown("a\xFF" "b\xC3"), "a<0xFF>b<0xC3>");
    EXPECT_EQ(Cp936Shown("caf\xC3\xA9"), "caf\xA8\xA6");
}

TEST(Clock, SleepHookAndTicks) {
    std::vector<DWORD> waits;
    SetSleepHook([&](DWORD ms) { waits.push_back(ms); });
    auto t0 = std::chrono::steady_clock::now();
    Sleep(60000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(waits, std::vector<DWORD>{60000});
    SetSleepHook(nullptr);
    DWORD a = GetTickCount();
    Sleep(20);
    EXPECT_GE(GetTickCount() - a, 15u);

    uint64_t freeBytes = 0, total = 0, totalFree = 0;
    EXPECT_TRUE(GetDiskFreeSpaceExA("/", &freeBytes, &total, &totalFree));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, totalFree);
    EXPECT_FALSE(GetDiskFreeSpaceExA("/no/such/folder", &freeBytes, nullptr, nullptr));
}

TEST(Volume, KeptValueWithoutAMixer) {
    setenv("KX_MIXER", "none", 1);  // never the machine's real volume in a test
    DWORD v = 0;
    EXPECT_EQ(waveOutGetVolume(&v), 0u);
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_EQ(waveOutSetVolume(0x12344321u), 0u);
    EXPECT_EQ(waveOutGetVolume(&v), 0u);
    EXPECT_EQ(v, 0x12344321u);
    EXPECT_NE(waveOutGetVolume(nullptr), 0u);
}

}  // namespace
