/*
 * Implements the pieces the recording kinds share. The stop-signal handler records the first
 * signal in an atomic, and the feeding loops poll it through StopSignal. The sound thread and the
 * video thread each publish their capture time in FeedClocks: Advance wakes the other side,
 * WaitFor blocks while this side is more than 0.2 s ahead, and Finish releases any waiter for
 * good. SplitTracker is handed to the pipeline as its progress callback and records each new part
 * the splitter begins, and SummariseParts then totals the parts still on disk. ToSourceFormat
 * turns I420 frames into the pixel format the pipeline is fed.
 */
#include "tools/harness/feed_support.h"

#include "platform/output_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "engine/engine_components.h"
#include "kestro/ids.h"

namespace kx::harness {

namespace {
// Reads the given POSIX clock and returns it as seconds in a double, with the nanoseconds folded
// into the fraction.
double Clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}
}  // namespace

namespace {
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Only the first signal is recorded, because the compare-exchange from 0 fails once a signal is
// stored and later calls return at once. errno is saved and restored because the handler can
// interrupt a call whose caller then reads errno. write is used instead of stdio because it is
// async-signal-safe.
void OnStopSignal(int sig) {
    int none = 0;
    if (!g_stopSignal.compare_exchange_strong(none, sig)) return;  // closing already
    const int saved = errno;
    static const char kText[] = "kxharness: stop signal: finishing the recording\n";
    ssize_t n = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)n;
    errno = saved;
}
}  // namespace

void CatchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    // The mask is empty, so no other signal is blocked while the handler runs, and all three
    // signals share the one handler.
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // the writers' calls go on undisturbed
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int StopSignal() { return g_stopSignal.load(); }

// SIGTERM gives "stopped by SIGTERM", and a number with no name here, n, gives "stopped by signal
// n".
std::string StopSignalText(int signal) {
    const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : nullptr;
    return std::string("stopped by ") + (name ? name : "signal " + std::to_string(signal));
}

double ThreadCpu() { return Clock(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpu() { return Clock(CLOCK_PROCESS_CPUTIME_ID); }

// readlink does not terminate the string, so its length n is used, and a failure (-1) leaves the
// name empty and the answer ".". Two trailing components are cut, so "/opt/kx/bin/kxharness"
// becomes "/opt/kx/bin" and then "/opt/kx". A name with no slash is erased whole.
std::string ProgramFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < 2 && !exe.empty(); ++i) exe.erase(exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/'));
    return exe.empty() ? std::string(".") : exe;
}

// "none" and "sine" need no file and succeed with `file` left untouched. Any other value is opened
// for binary reading, and `file` owns the stream.
bool OpenSoundFile(const Options& o, SoundFile& file) {
    if (o.audio == "none" || o.audio == "sine") return true;
    file.reset(std::fopen(o.audio.c_str(), "rb"));
    if (file) return true;
    std::fprintf(stderr, "kxharness: cannot open sound file %s\n", o.audio.c_str());
    return false;
}

void ToSourceFormat(const std::vector<uint8_t>& i420, int w, int h, const std::string& fmt, std::vector<uint8_t>& out) {
    // The chroma planes are a quarter of the luma size, so 720x576 gives ySize 414720 and cSize
    // 103680.
    const size_t ySize = static_cast<size_t>(w) * h, cSize = ySize / 4;
    const uint8_t* Y = i420.data();
    const uint8_t* U = Y + ySize;
    const uint8_t* V = U + cSize;
    // YV12 is I420 with V before U, so only the two chroma planes change places.
    if (fmt == "yv12") {
        out.resize(ySize + 2 * cSize);
        std::memcpy(out.data(), Y, ySize);
        std::memcpy(out.data() + ySize, V, cSize);
        std::memcpy(out.data() + ySize + cSize, U, cSize);
        return;
    }
    // YUY2 packs each pixel pair as Y0 U Y1 V, 4 bytes per 2 pixels. Both rows of a chroma pair
    // read chroma row y/2, and the loop reads column x+1, so it works on pairs of columns.
    if (fmt == "yuy2") {
        out.resize(ySize * 2);
        for (int y = 0; y < h; ++y) {
            uint8_t* d = out.data() + static_cast<size_t>(y) * w * 2;
            const uint8_t* yr = Y + static_cast<size_t>(y) * w;
            const uint8_t* ur = U + static_cast<size_t>(y / 2) * (w / 2);
            const uint8_t* vr = V + static_cast<size_t>(y / 2) * (w / 2);
            for (int x = 0; x < w; x += 2) {
                d[2 * x] = yr[x];
                d[2 * x + 1] = ur[x / 2];
                d[2 * x + 2] = yr[x + 1];
                d[2 * x + 3] = vr[x / 2];
            }
        }
        return;
    }
    // Anything but rgb24 is 4 bytes per pixel. Source row y goes to output row h-1-y, and the
    // bytes come out in B, G, R order from studio-range BT.601 coefficients. For example, Y=235
    // with U=V=128 gives c = 1.164*219 ≈ 254.9, so every channel is 255.
    const int bpp = fmt == "rgb24" ? 3 : 4;
    out.resize(ySize * bpp);
    for (int y = 0; y < h; ++y) {
        uint8_t* d = out.data() + static_cast<size_t>(h - 1 - y) * w * bpp;
        for (int x = 0; x < w; ++x) {
            const double c = 1.164 * (Y[static_cast<size_t>(y) * w + x] - 16);
            const double u = U[static_cast<size_t>(y / 2) * (w / 2) + x / 2] - 128;
            const double v = V[static_cast<size_t>(y / 2) * (w / 2) + x / 2] - 128;
            // Rounds, then saturates to 0..255.
            auto clamp = [](double t) { return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : std::lround(t)); };
            d[x * bpp] = clamp(c + 2.018 * u);
            d[x * bpp + 1] = clamp(c - 0.391 * u - 0.813 * v);
            d[x * bpp + 2] = clamp(c + 1.596 * v);
            // The fourth byte of RGB32 is set to 0.
            if (bpp == 4) d[x * bpp + 3] = 0;
        }
    }
}

// The waiting thread sleeps until the other clock moves: waking every 200 us
// to look cost a few per cent of a VCD job.
void FeedClocks::WaitFor(int64_t t, const std::atomic<int64_t>& other, const std::atomic<bool>& otherDone) {
    // Times are in 100 ns units, so 2000000 is 0.2 s. atomic::wait blocks until the other clock
    // differs from `seen`, then the condition is checked again with the fresh value. The loop ends
    // once this thread is no more than 0.2 s ahead or the other thread is done.
    for (int64_t seen = other.load(); !otherDone.load() && t > seen + 2000000; seen = other.load()) other.wait(seen);
}

void FeedClocks::Advance(std::atomic<int64_t>& clock, int64_t t) {
    // The store comes before the notify, so a woken waiter reloads the new time.
    clock.store(t);
    clock.notify_all();
}

void FeedClocks::Finish(std::atomic<int64_t>& clock, std::atomic<bool>& done) {
    // INT64_MAX/2 lies beyond any real time, so a waiter's t > seen + 2000000 turns false without
    // overflowing. done is set before the notify, so a waiter woken by it also sees the flag.
    clock.store(INT64_MAX / 2);
    done.store(true);
    clock.notify_all();
}

void FeedSound(const Options& o, double seconds, FILE* file, I_ENCODEPIPELINE* pipeline,
               FeedClocks& clocks, double& cpu, bool stopOnFailure) {
    const bool jitter = o.timing == "jitter";
    const bool gaps = o.timing == "gaps";
    // Blocks are 20 ms, so 48000 Hz gives 960 sample frames per block at 4 bytes each (16-bit
    // stereo).
    const int rate = o.audioRate, block = rate / 50;
    const int64_t total = static_cast<int64_t>(seconds * rate);
    std::vector<int16_t> pcm(static_cast<size_t>(block) * 2);
    Jitter j{777};
    int64_t k = 0;
    for (int64_t s = 0; s < total; s += block, ++k) {
        // Only the last block can be shorter than `block`.
        const int n = static_cast<int>(std::min<int64_t>(block, total - s));
        if (file) {
            // A short read ends the feed early, and Finish below still runs.
            if (std::fread(pcm.data(), 4, static_cast<size_t>(n), file) != static_cast<size_t>(n)) break;
        } else {
            for (int i = 0; i < n; ++i) {
                const double t = static_cast<double>(s + i) / rate;
                // Both channels carry the same 440 Hz tone with amplitude 8000.
                pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
            }
        }
        // The timestamp comes from the sample position in 100 ns units. For example, s = 48000 at
        // 48000 Hz gives 10000000 + 10000000 = 20000000.
        int64_t time = kFirstSampleTime + s * 10000000 / rate;
        // The clock moves before the gap skip and before jitter, so the other thread always sees
        // exact capture time, even for a dropped block.
        FeedClocks::Advance(clocks.audio, time);
        FeedClocks::WaitFor(time, clocks.video, clocks.videoDone);
        if (gaps && k % 200 >= 100 && k % 200 < 105) continue;  // 100 ms lost every 4 s
        // The seed 777 gives the same sequence every run, with each offset within ±50000 units (±5
        // ms).
        if (jitter) time += j.Next(50000);
        // Only the thread CPU time spent inside PutAudio is added to `cpu`.
        const double c0 = ThreadCpu();
        pipeline->PutAudio(reinterpret_cast<const uint8_t*>(pcm.data()), n * 4, time);
        cpu += ThreadCpu() - c0;
        if (stopOnFailure && pipeline->OutputFailed()) break;
        if (StopSignal()) break;
    }
    // Reached on every exit from the loop, so the video thread is never left waiting on a clock
    // that will not move.
    FeedClocks::Finish(clocks.audio, clocks.audioDone);
}

void SplitTracker::SetUp(const Options& o, const std::string& path, I_ENCODEPIPELINE* pipeline, bool dvd) {
    parts.push_back(path);
    split.dvd = dvd ? 1 : 0;
    split.discFolders = 0;
    (void)kx::SetFixedText(split.basePath, path);
    (void)kx::SetFixedText(split.currentPath, path);
    // Megabytes become bytes here, so --split-mb 700 gives 734003200.
    split.sizeLimit = static_cast<int64_t>(o.splitMb) * 1048576;
    split.pipeline = pipeline;
    // As the recording core: DVD kinds always go through the splitter, which
    // keeps every VOB under 1 GiB.
    if (o.splitMb || dvd) splitter = kx::engine::CreateEngine<I_OUTPUTSPLITTER>(kx::id::OutputSplitter);
}

bool SplitTracker::OnProgress(I_ENCODEPIPELINE* pipeline, void* user) {
    auto* t = static_cast<SplitTracker*>(user);
    // Does nothing when there is neither a size limit nor a DVD, or when no splitter was made. The
    // callback always answers true.
    if ((t->split.sizeLimit == 0 && !t->split.dvd) || !t->splitter) return true;
    const int64_t bytes = pipeline->GetBytesWritten();
    const std::string before = t->split.currentPath;
    // A negative byte count is passed on as 0. CheckSplit can rewrite currentPath in the state,
    // and a changed path means a new part began, so that part is recorded and counted.
    t->splitter->CheckSplit(static_cast<uint64_t>(bytes < 0 ? 0 : bytes), t->split.currentPath, &t->split);
    if (before != t->split.currentPath) {
        t->parts.emplace_back(t->split.currentPath);
        ++t->splits;
    }
    return true;
}

PartsSummary SummariseParts(const std::vector<std::string>& parts) {
    PartsSummary s;
    for (const std::string& part : parts) {
        // A switch asked for just before the end never began its part: the
        // multiplexer removed the file again.
        struct stat st;
        // A part that cannot be stat'ed is left out of the bytes, the names and `present` alike.
        if (stat(part.c_str(), &st) != 0) continue;
        s.bytes += static_cast<int64_t>(st.st_size);
        if (!s.json.empty()) s.json += ",";
        // The names are joined by commas without brackets, as in "a","b".
        s.json += "\"" + JsonEscape(part) + "\"";
        s.present.push_back(part);
    }
    return s;
}

bool LockOutput(const std::string& path, bool folder) {
    // Held until exit: past the writer's close and the authoring of the disc.
    static kx::win::OutputLock lock;
    std::string error;
    if (lock.Take(path, folder, &error)) return true;
    std::fprintf(stderr, "kxharness: %s\n", error.c_str());
    return false;
}

}  // namespace kx::harness
