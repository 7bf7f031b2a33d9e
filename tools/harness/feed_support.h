// What the recording kinds share: the capture clocks of the two feeding
// threads, the sound feeder, the output splitter's bookkeeping and the
// parts/bytes summary of the run.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_notifier.h"
#include "kestro/I_ENCODEPIPELINE.h"
#include "kestro/I_OUTPUTSPLITTER.h"
#include "tools/harness/options.h"

namespace kx::harness {

constexpr int64_t kFirstSampleTime = 10000000;  // the capture clock at the first sample

// Passes the engine's notices on to stderr and keeps the first "stop" one
// for the JSON line.
class HarnessNotifier final : public kx::engine::IEngineNotifier {
public:
    void Notify(kx::engine::NoticeLevel level, const char* caption, const char* text) override {
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        if (level != kx::engine::NoticeLevel::Stop || !text) return;
        std::lock_guard g(lock_);
        if (first_.empty()) first_ = text;
    }
    std::string First() {
        std::lock_guard g(lock_);
        return first_;
    }

private:
    std::mutex lock_;
    std::string first_;
};

// SIGTERM, SIGINT and SIGHUP finish a recording as Kestro's close does: the
// handler only notes the first signal; the feeding stops, the pipeline closes
// its files (an AVI gets its index, a DVD folder is authored with --author),
// the JSON line is printed and the run exits with 128 + the signal. A signal
// while that runs does nothing more; one before CatchStopSignals, the default.
void CatchStopSignals();
// The signal that stopped the run, 0 while none came.
int StopSignal();
// "stopped by SIGTERM": the JSON line's error after a stop signal.
std::string StopSignalText(int signal);

double ThreadCpu();
double ProcessCpu();

// The program folder, as a host hands it to its packages: the folder above
// this tool's own ("." when that cannot be read).
std::string ProgramFolder();

// Locks the output (a file, or a disc's folder) for the rest of the process, so
// a second writer is refused; false, after saying why, when it is taken.
bool LockOutput(const std::string& path, bool folder);

// I420 to the source pixel format the pipeline is fed ("yv12", "yuy2",
// "rgb24", else RGB32; rows packed, RGB bottom-up).
void ToSourceFormat(const std::vector<uint8_t>& i420, int w, int h, const std::string& fmt, std::vector<uint8_t>& out);

// The --audio file when it names one (not "sine" or "none"); answers false
// after saying why it cannot be read.
using SoundFile = std::unique_ptr<FILE, int (*)(FILE*)>;
bool OpenSoundFile(const Options& o, SoundFile& file);

// Deterministic jitter in [-range, range].
struct Jitter {
    uint32_t seed;
    int64_t Next(int64_t range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int64_t>((seed >> 8) % static_cast<uint32_t>(2 * range + 1)) - range;
    }
};

// The capture clocks of the two feeding threads. Each keeps within 0.2 s of
// capture time of the other, as live capture does.
struct FeedClocks {
    std::atomic<int64_t> video, audio;
    std::atomic<bool> videoDone, audioDone;
    FeedClocks(int64_t videoStart, int64_t audioStart, bool videoFinished, bool audioFinished)
        : video(videoStart), audio(audioStart), videoDone(videoFinished), audioDone(audioFinished) {}

    static void WaitFor(int64_t t, const std::atomic<int64_t>& other, const std::atomic<bool>& otherDone);
    // Moves a thread's clock on and wakes the other thread if it waits for it.
    static void Advance(std::atomic<int64_t>& clock, int64_t t);
    static void Finish(std::atomic<int64_t>& clock, std::atomic<bool>& done);
};

// The sound thread: `seconds` of capture time in 20 ms blocks of `file`
// (16-bit stereo) or a 440 Hz tone, with the --timing faults applied.
// `stopOnFailure`: stop once the output has failed.
void FeedSound(const Options& o, double seconds, FILE* file, I_ENCODEPIPELINE* pipeline,
               FeedClocks& clocks, double& cpu, bool stopOnFailure);

// What the recording core keeps for the pipeline's callback: the splitter
// and the parts it has begun.
struct SplitTracker {
    I_OUTPUTSPLITTER* splitter = nullptr;
    SplitState split{};
    std::vector<std::string> parts;
    int64_t splits = 0;

    // First part `path`; a splitter only when --split asks for one.
    void SetUp(const Options& o, const std::string& path, I_ENCODEPIPELINE* pipeline, bool dvd);
    // The pipeline's progress callback; `user` is the tracker.
    static bool OnProgress(I_ENCODEPIPELINE* pipeline, void* user);
};

// The parts still on disk: their bytes and the JSON list of their names.
struct PartsSummary {
    int64_t bytes = 0;
    std::string json;  // "a","b"
    std::vector<std::string> present;
};
PartsSummary SummariseParts(const std::vector<std::string>& parts);

}  // namespace kx::harness
