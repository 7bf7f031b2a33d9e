// Shared pieces of the task manager tests: a program folder of its own, task
// files relative to the real clock, and waiting on the event loop.
#pragma once
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "scheduler/task_file.h"
#include "testutil.h"
#include "vcl/sysutils.h"

namespace kx::test {

// Serves the event loop until the condition holds; false when it did not
// within the (generous) limit.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline void CopyProgram(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

// A waiting task `secondsAhead` from now on the real clock.
inline sched::Task TaskIn(double secondsAhead, int32_t encoder = 1, int32_t mpeg = 5, double duration = 5400,
                          const std::string& dir = "C:\\Capture\\") {
    sched::Task t;
    t.number = 1;
    t.encoderKind = encoder;
    t.mpegKind = mpeg;
    t.duration = duration;
    t.outputDir = dir;
    t.startTime = vcl::Now() + secondsAhead / 86400.0;
    t.status = sched::kStatusWaiting;
    return t;
}

inline void WriteTasks(const std::string& path, const std::vector<sched::Task>& tasks) {
    std::string error;
    if (!sched::WriteFileAtomic(path, sched::EncodeTaskFile(tasks), error)) throw std::runtime_error(error);
}

}  // namespace kx::test
