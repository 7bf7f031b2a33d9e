/*
 * Test helpers: TempDir makes a unique folder under KX_TEST_TMP (or the system temporary folder)
 * and removes it when destroyed. RunProcess starts a program by path with no shell and stdin from
 * /dev/null, drains its stdout and stderr until both close, kills it at the deadline and reaps it.
 * FindProgram turns a bare name into the full path RunProcess needs, and ProbeStreams runs ffprobe
 * through RunProcess and splits its compact output into maps.
 */
#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kx::test {
namespace fs = std::filesystem;

// mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
// NUL-terminated buffer; any failure throws rather than leaving an empty path.
TempDir::TempDir() {
    const char* root = std::getenv("KX_TEST_TMP");
    std::string base = root ? root : fs::temp_directory_path().string();
    std::string pattern = base + "/kxt-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
// left behind silently.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeoutSeconds) {
    ProcessResult result;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC closes the original pipe ends in the child at exec; the dup2 copies on descriptors
    // 1 and 2 do not carry the flag, so only they survive.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // With stdin on /dev/null, a child that reads input sees end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // Each extra "NAME=value" first drops every inherited entry starting with "NAME=", so "LANG=C"
    // replaces an inherited "LANG=en_US.UTF-8" instead of sitting beside it.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& extra : env) {
        auto eq = extra.find('=');
        std::string key = extra.substr(0, eq + 1);
        std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> cenv, cargv;
    for (auto& s : envStrings) cenv.push_back(s.data());
    cenv.push_back(nullptr);
    // The arguments are copied because posix_spawn takes non-const char pointers.
    std::vector<std::string> args = argv;
    for (auto& s : args) cargv.push_back(s.data());
    cargv.push_back(nullptr);

    pid_t pid;
    // posix_spawn, unlike posix_spawnp, takes cargv[0] as a path and does not search PATH.
    int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write ends, or reads would never reach end of file and the loop
    // below would not end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    // Both pipes are read until both close, so a child that fills one pipe while the other is idle
    // never blocks on it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The kill is sent once; the loop then keeps polling in 100 ms steps until the dead
        // child's pipes report end of file.
        if (left <= 0 && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        // Waits are capped at 1000 ms so the deadline is checked at least once a second.
        int n = poll(fds, 2, left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 100);
        if (n <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            // End of file or a read error retires that pipe: poll ignores a negative descriptor,
            // and open counts down to zero.
            if (got <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode stays -1 when the child was killed by a signal, such as the SIGKILL above.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// A missing file yields an empty string, not an exception.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A missing file yields no lines.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    // The check after writing catches a failed open as well as a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void CopyFile(const std::string& from, const std::string& to) {
    // An existing target is replaced; failures throw std::filesystem::filesystem_error.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

bool CommandExists(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset no folder is searched and the answer is false.
    std::stringstream ss(path ? path : "");
    for (std::string dir; std::getline(ss, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Empty PATH entries are skipped; if nothing matches, the bare name is returned and RunProcess
    // then fails with "cannot start".
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(ss, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file, const std::string& entries) {
    auto p = RunProcess({FindProgram("ffprobe"), "-v", "error", "-show_entries", "stream=" + entries, "-of", "compact",
                         file});
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(p.out);
    for (std::string line; std::getline(in, line);) {
        // Only lines of the form "stream|key=value|..." count; substr(7) drops the "stream|"
        // prefix, and a value keeps everything after its first '='.
        if (line.rfind("stream|", 0) != 0) continue;
        std::map<std::string, std::string> m;
        std::istringstream fields(line.substr(7));
        for (std::string kv; std::getline(fields, kv, '|');)
            if (auto eq = kv.find('='); eq != std::string::npos) m[kv.substr(0, eq)] = kv.substr(eq + 1);
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace kx::test
