// Running the real Kestro in a program folder of its own, for the tests that
// start it as a user would.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestro/records.h"
#include "testutil.h"

extern char** environ;

namespace kestrorun {
using kx::test::ReadFile;
using kx::test::RunProcess;
using kx::test::TempDir;
using kx::test::WriteFile;
namespace fs = std::filesystem;

// How long a run may take before the test gives up on it: a guard against a
// hang, not a measure of speed.
constexpr int kGuardSeconds = 60;

// A fresh program folder: the host, our libraries, the shipped files and
// every package of the build but those left out.
inline std::string programFolder(const TempDir& dir, const std::vector<std::string>& without = {}) {
    fs::create_directory(dir / "prog");
    std::string prog = dir / "prog";
    kx::test::CopyFile(KX_BIN_DIR "/Kestro", prog + "/Kestro");
    fs::permissions(prog + "/Kestro", fs::perms::owner_all);
    fs::create_directory_symlink(KX_BIN_DIR "/lib", prog + "/lib");
    for (const auto& entry : fs::directory_iterator(KX_BIN_DIR)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".so") continue;
        if (std::find(without.begin(), without.end(), name) != without.end()) continue;
        fs::create_symlink(entry.path(), prog + "/" + name);
    }
    fs::copy(KX_BIN_DIR "/Language", prog + "/Language", fs::copy_options::recursive);
    fs::create_directory(dir / "config");
    return prog + "/Kestro";
}

inline std::vector<std::string> environment(const TempDir& dir, const std::string& script) {
    std::string path = dir / ("script-" + std::to_string(std::hash<std::string>{}(script)));
    WriteFile(path, script);
    return {"QT_QPA_PLATFORM=xcb", "KX_UI_SCRIPT=" + path, "XDG_CONFIG_HOME=" + dir / "config"};
}

// A program folder with the skins and help pages, its registry holding the
// video device (0 camera, 1 TV tuner, 2 DV camcorder of the virtual ones) and
// any further option values given.
inline std::string skinnedProgram(const TempDir& dir, const std::string& videoDevice,
                                  const std::vector<std::pair<std::string, std::string>>& values = {}) {
    std::string kestro = programFolder(dir);
    fs::copy(KX_BIN_DIR "/Skins", dir / "prog/Skins", fs::copy_options::recursive);
    fs::copy(KX_BIN_DIR "/help", dir / "prog/help", fs::copy_options::recursive);
    fs::create_directories(dir / "config/kestro");
    std::string hive = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Harlun\\Kestro]\n\"DefVideoDevice\"=\"" + videoDevice + "\"\n";
    for (const auto& [name, value] : values) hive += "\"" + name + "\"=\"" + value + "\"\n";
    WriteFile(dir / "config/kestro/HKCU.reg", hive);
    return kestro;
}

// Only the virtual devices, and no mixer of the machine's.
inline std::vector<std::string> virtualEnvironment(const TempDir& dir, const std::string& script) {
    auto e = environment(dir, script);
    e.push_back("KESTRO_CAPTURE_VIRTUAL_ONLY=1");
    e.push_back("KX_MIXER=none");
    return e;
}

// A value of the registry file as Kestro left it; "" when it is not there.
inline std::string storedValue(const TempDir& dir, const std::string& name) {
    std::string hive = ReadFile(dir / "config/kestro/HKCU.reg");
    std::string key = "\"" + name + "\"=\"";
    size_t at = hive.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t end = hive.find('"', at);
    return end == std::string::npos ? "" : hive.substr(at, end - at);
}

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

inline bool haveDisplay() { return getenv("DISPLAY") && *getenv("DISPLAY"); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Kestro left running while the test starts others.
class Running {
public:
    Running(const std::string& program, const std::vector<std::string>& env, const std::string& errFile)
        : err_(errFile) {
        std::vector<std::string> all;
        for (char** e = environ; *e; ++e) all.emplace_back(*e);
        for (const auto& extra : env) {
            std::string key = extra.substr(0, extra.find('=') + 1);
            std::erase_if(all, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
            all.push_back(extra);
        }
        std::vector<char*> cenv;
        for (auto& s : all) cenv.push_back(s.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, cenv.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Said(const std::string& line, int seconds = kGuardSeconds) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (contains(ReadFile(err_), line)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until `line` has been said `times` times; how often it was said then.
    size_t SaidTimes(const std::string& line, size_t times, int seconds = kGuardSeconds) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        size_t n = countOf(ReadFile(err_), line);
        while (n < times && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            n = countOf(ReadFile(err_), line);
        }
        return n;
    }
    // The exit code, or -1 when it did not end in time.
    int Exit(int seconds = kGuardSeconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    pid_t Pid() const { return pid_; }
    std::string Err() const { return ReadFile(err_); }

private:
    std::string err_;
    pid_t pid_ = -1;
};

// Hands Kestro a due task as the agent does (WM_COPYDATA once "CORE_INITED"
// exists); its answer, or "" when it could not be sent.
inline std::string sendTask(const TempDir& dir, int32_t encoder, int32_t mpeg, double duration) {
    static int n = 0;
    TaskRecord t{};
    t.taskNumber = 1;
    t.encoderKind = encoder;
    t.mpegKind = mpeg;
    t.duration = duration;
    t.status = 1;
    std::string file = dir / ("task" + std::to_string(++n) + ".bin");
    WriteFile(file, std::string(reinterpret_cast<const char*>(&t), sizeof t));
    auto r = RunProcess({KX_BIN_DIR "/tools/kxsend", "--wait-mutex", "CORE_INITED", "--timeout", "30", "--title",
                         "Tovana Capture", "--copydata", file, "--wparam", "target"},
                        {}, 90);
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return r.exitCode == 0 ? out : "";
}

}  // namespace kestrorun
