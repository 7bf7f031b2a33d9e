// A helper process for the multi-process tests: argument vector (no shell),
// its stdin and stdout as pipes, lines read with a bounded wait.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Passed to posix_spawn so the child starts with this process's environment, including any
// variables the test set beforehand.
extern char** environ;

namespace kx::test {

class Child {
public:
    // Both pipes are made close-on-exec, so only the copies that posix_spawn moves onto fd 0 and
    // fd 1 reach the child. argv[0] is taken as a path because posix_spawn does not search PATH.
    // The strings are copied so that data() yields the mutable char* the call needs.
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> args = argv;
        std::vector<char*> cargv;
        for (auto& a : args) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends of the pipes. With its own copy of out[1] still open,
        // read would never see end of file after the child exits.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        // posix_spawn reports failure through its return value. Resetting pid_ keeps the
        // destructor from killing or waiting on a process that never started.
        if (rc != 0) {
            pid_ = 0;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    // Kills and reaps the child unless Wait already did; pid_ is 0 in that case.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    // A copy would kill the same pid and close the same descriptors a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of its output, or nothing after timeoutMs or at its end.
    std::optional<std::string> ReadLine(int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // A buffered line is returned before any new read; its '\n' is dropped. For example, a
            // buffer holding "a\nb" yields "a" and keeps "b".
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A poll timeout or an interruption loops back to the deadline check.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            // At end of file or on a read error, any partial line stays in buffer_.
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with prefix; returns it.
    std::optional<std::string> ReadUntil(const std::string& prefix, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return std::nullopt;
            // Each read gets only the time that is left, so timeoutMs bounds the whole search.
            // Lines that do not match are discarded.
            auto line = ReadLine(static_cast<int>(left));
            if (!line) return std::nullopt;
            if (line->rfind(prefix, 0) == 0) return line;
        }
    }

    void WriteLine(const std::string& line) {
        std::string s = line + "\n";
        if (write(in_, s.data(), s.size()) < 0) {
        }
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // Exit code, or -1 when it did not end within timeoutMs (then it is killed).
    int Wait(int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        // Polls without blocking every 2 ms. pid_ becomes 0 on both paths. A child ended by a
        // signal also yields -1.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = 0;
                return -1;
            }
            usleep(2000);
        }
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = 0;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

inline std::string PeerProgram() { return std::string(KX_BUILD_DIR) + "/tests/kx_platform_peer"; }

}  // namespace kx::test
