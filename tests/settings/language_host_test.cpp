// The real hosts with the real engine package and a test application that
// loads the language file as the application does.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "testutil.h"

// Declared for spawn, which passes the whole current environment on.
extern char** environ;

namespace {
using kx::test::ReadFile;
using kx::test::ReadLines;
using kx::test::RunProcess;
using kx::test::TempDir;
using kx::test::WriteFile;
namespace fs = std::filesystem;

// Prebuilt test packages, copied into each program folder by name.
const std::string kPackages = std::string(KX_BUILD_DIR) + "/tests/settings-packages/";

// A program folder: the host, our libraries, the engine package, test packages
// and an empty Language/English.ini.
std::string makeProgramFolder(const TempDir& dir, const std::string& program,
                              const std::vector<std::string>& packages) {
    // The host is copied in, the library folder and the engine library are linked to the build's,
    // and the returned path is the host's copy.
    std::string name = fs::path(program).filename().string();
    kx::test::CopyFile(program, dir / name);
    fs::create_directory_symlink(KX_BIN_DIR "/lib", dir / "lib");
    fs::create_symlink(KX_BIN_DIR "/Pendrix.so", dir / "Pendrix.so");
    for (const auto& p : packages) kx::test::CopyFile(kPackages + p, dir / p);
    fs::create_directory(dir / "Language");
    WriteFile(dir / "Language/English.ini", "");
    return dir / name;
}

// Both strings are kept as raw bytes and compared byte for byte with what the program writes and
// logs.
const std::string kFile = "\xCE\xC4\xBC\xFE";  // 文件
const std::string kExists = "\xD2\xD1\xB4\xE6\xD4\xDA,\xCA\xC7\xB7\xF1\xB8\xB2\xB8\xC7\xA3\xBF";

// Kestro's own texts: the overwrite question's two, then the authoring
// failure's three and the three refusals of an output folder.
const std::vector<std::pair<std::string, std::string>> kMoreTexts = {
    {"STR_25FF10",
     "The DVD folder could not be authored:"},
    {"STR_D4714D",
     "Each folder named above keeps what was recorded into it: its VTS_01_*.VOB files play in a "
     "video player as they are. The burner cannot burn such a folder as a DVD: it needs the IFO "
     "files that could not be written."},
    {"STR_070BF0",
     "Warning"},
    {"STR_E9C006",
     "Kestro cannot use this folder: its name has a character outside code page 936, the Chinese "
     "character set Kestro keeps its texts in (shown below as its code). Nothing was made in it. "
     "Rename the folder or choose another one in Options:"},
    {"STR_EF82E0",
     "Kestro does not make a folder whose name holds '?': in a setting of an older Kestro it "
     "stands for a letter that code page 936 does not have. Nothing was made. Make the folder "
     "yourself if its name is right, or choose another one in Options:"},
    {"STR_F7D33A",
     "Kestro cannot use this folder: its path is too long for the names of the files Kestro makes "
     "there. A whole path may have at most 259 bytes, so the folder's path may have at most %s "
     "bytes. Nothing was made in it. Choose a shorter folder in Options:"}};

// As the file holds them, and as the test application's log lists them.
std::string MoreLines() {
    std::string lines;
    // Each as a line of the file: the key, '=', the text in double quotes, then CRLF.
    for (const auto& [id, text] : kMoreTexts) lines += id + "=\"" + text + "\"\r\n";
    return lines;
}
std::vector<std::string> MoreLog() {
    std::vector<std::string> log;
    // The log has key=text without quotes and ends with done after the last text.
    for (const auto& [id, text] : kMoreTexts) log.push_back(id + "=" + text);
    log.push_back("done");
    return log;
}

// The first run fills the empty file with a [Strings] section; the second, with a trailing space
// added to one value, shows that an edited value is applied as written, space included, and that
// the file is left as it was.
TEST(LanguageFile, KestroFillsItsTextsAndAppliesAnEditedOne) {
    TempDir dir;
    auto kestro = makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {"PkgLangApp.so"});
    std::string ini = dir / "Language/English.ini";
    auto log = dir / "log.txt";
    auto r = RunProcess({kestro}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string authorLines = MoreLines();
    EXPECT_EQ(ReadFile(ini), "[Strings]\r\nSTR_040950=\"" + kFile + "\"\r\nSTR_117080=\"" +
                                 kExists + "\"\r\n" + authorLines);
    const std::vector<std::string> authorLog = MoreLog();
    std::vector<std::string> expected = {"STR_040950=" + kFile, "STR_117080=" + kExists};
    expected.insert(expected.end(), authorLog.begin(), authorLog.end());
    EXPECT_EQ(ReadLines(log), expected);

    std::string edited = "[Strings]\r\nSTR_040950=\"File \"\r\nSTR_117080=\"" + kExists + "\"\r\n" + authorLines;
    WriteFile(ini, edited);
    fs::remove(log);
    r = RunProcess({kestro}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expected = {"STR_040950=File ", "STR_117080=" + kExists};
    expected.insert(expected.end(), authorLog.begin(), authorLog.end());
    EXPECT_EQ(ReadLines(log), expected);
    EXPECT_EQ(ReadFile(ini), edited);
}

// The agent, run with -mgr, logs done without any keys and leaves the file empty.
TEST(LanguageFile, TheAgentHasNoTextsOfItsOwn) {
    TempDir dir;
    auto agent = makeProgramFolder(dir, KX_BIN_DIR "/KestroAgent", {"PkgLangApp.so"});
    auto log = dir / "log.txt";
    auto r = RunProcess({agent, "-mgr"}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadLines(log), std::vector<std::string>{"done"});  // CMultiLang there, no texts
    EXPECT_EQ(ReadFile(dir / "Language/English.ini"), "");
}

// Without the Language folder the program logs the same texts as with it, and the folder is not
// made again; the only new entry is the log.
TEST(LanguageFile, WithoutTheFileNothingIsWrittenAnywhere) {
    TempDir dir;
    auto kestro = makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {"PkgLangApp.so"});
    fs::remove_all(dir / "Language");
    auto before = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    auto log = dir / "log.txt";
    auto r = RunProcess({kestro}, {"KX_TEST_LOG=" + log});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> expected = {"STR_040950=" + kFile, "STR_117080=" + kExists};
    for (const auto& line : MoreLog()) expected.push_back(line);
    EXPECT_EQ(ReadLines(log), expected);
    auto after = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    EXPECT_EQ(after, before + 1);  // the log only
}

// Starts program with no arguments and the current environment plus one entry, returning 0 when
// posix_spawn fails; the strings in env and p must live until the call returns, because their
// buffers are passed directly.
pid_t spawn(const std::string& program, const std::string& logEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(logEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string p = program;
    char* argv[] = {p.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return 0;
    return pid;
}

// Three rounds, each in a new folder, start two processes together that both fill the same file.
TEST(LanguageFile, TwoProcessesFillingItAtOnceLoseNoKey) {
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        auto kestro =
            makeProgramFolder(dir, KX_BIN_DIR "/Kestro", {"PkgLangApp.so", "PkgManyTexts.so"});
        pid_t a = spawn(kestro, "KX_TEST_LOG=" + (dir / "a.txt"));
        pid_t b = spawn(kestro, "KX_TEST_LOG=" + (dir / "b.txt"));
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        int sa = 0, sb = 0;
        waitpid(a, &sa, 0);
        waitpid(b, &sb, 0);
        ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
        ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
        // Keys go into a set, so the count is of distinct keys, and any key lost in the race
        // brings it below 48.
        std::set<std::string> keys;
        for (const auto& line : ReadLines(dir / "Language/English.ini"))
            if (line.rfind("STR_", 0) == 0) keys.insert(line.substr(0, line.find('=')));
        EXPECT_EQ(keys.size(), 48u) << "round " << round;  // Kestro's eight, the package's forty
        EXPECT_EQ(keys.count("STR_040950"), 1u);
        EXPECT_EQ(keys.count("STR_117080"), 1u);
    }
}

}  // namespace
