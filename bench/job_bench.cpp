// The whole recording job beside FFmpeg's own disc targets, in one run: the
// same raw picture and sound files go through `kxharness encode --kind
// dvd|svcd|vcd` and through `ffmpeg -target pal-dvd|pal-svcd|pal-vcd` with
// Kestro's own video and sound rates (the targets' defaults are lower, which
// would leave FFmpeg less work). Each
// run is a child process pinned to one core; its CPU time (user + system)
// and peak memory come from wait4. Rounds are interleaved (the two sides
// alternate who goes first) so that a change in the machine's load falls on
// both; the tables give the median of each side and their ratio.
//
//   build/bench/kx_job_bench [--seconds 20] [--rounds 3] [--core N]
//                            [--kinds dvd,svcd,vcd] [--sounds tone,noise]
//                            [--memory] [--memory-seconds 10,300] [--work DIR]
//                            [--harness PATH] [--ffmpeg PATH] [--keep]
//
// --memory adds the peak memory of the DVD job fed from the harness's own
// noise source for each length in --memory-seconds (memory must not grow
// with the length of a recording).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Config {
    double seconds = 20;
    int rounds = 3;
    int core = -1;
    std::vector<std::string> kinds{"dvd", "svcd", "vcd"};
    std::vector<std::string> sounds{"tone", "noise"};
    bool memory = false;
    std::vector<double> memorySeconds{10, 300};
    std::string work;
    std::string harness;
    std::string ffmpeg = "ffmpeg";
    bool keep = false;
};

struct RunResult {
    bool ok = false;
    double cpu = 0;     // user + system seconds
    long maxRssKb = 0;  // peak resident set
    std::string out;    // standard output
};

std::vector<std::string> SplitList(const std::string& s) {
    std::vector<std::string> v;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) v.push_back(item);
    return v;
}

std::string SelfFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// The first core this process may run on: the one every child is pinned to.
int DefaultCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
    return 0;
}

// Runs argv on `core`; standard output goes to `outFile`, standard error to
// `errFile`.
RunResult Run(const std::vector<std::string>& args, int core, const std::string& outFile, const std::string& errFile) {
    RunResult r;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.maxRssKb = ru.ru_maxrss;
    if (FILE* f = std::fopen(outFile.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
        std::fclose(f);
    }
    return r;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A number field of the harness's JSON line; -1 when missing.
double JsonNumber(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = json.rfind(k);
    if (at == std::string::npos) return -1;
    return std::strtod(json.c_str() + at + k.size(), nullptr);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The harness's time shares of one run, from its JSON line.
struct Shares {
    std::vector<double> video, audio, feed;
};

struct Case {
    std::string kind, sound;
    std::vector<double> kx, ff;
    std::vector<double> kxStart, ffStart;  // the same job cut to one picture
    std::vector<double> kxRssMb, ffRssMb;   // peak resident set of each whole run
    Shares shares;
    long kxBytes = 0, ffBytes = 0;
};

bool MakeSources(const Config& c) {
    const std::string secs = std::to_string(c.seconds);
    const std::string ff = Quote(c.ffmpeg) + " -nostdin -hide_banner -v error -y ";
    // Camera-like noise over a moving test picture; a steady tone; and two
    // independent pink noises, which leave the sound coders no easy frames.
    const std::string video = ff + "-f lavfi -i testsrc2=size=720x576:rate=25,noise=alls=8:allf=t -t " + secs +
                              " -pix_fmt yuv420p -f rawvideo " + Quote(c.work + "/src.yuv");
    const std::string tone = ff + "-f lavfi -i sine=frequency=440:sample_rate=48000 -t " + secs + " -ac 2 -f s16le " +
                             Quote(c.work + "/tone.raw");
    const std::string noise = ff +
                              "-filter_complex "
                              "'anoisesrc=color=pink:amplitude=0.5:sample_rate=48000:seed=7[a];"
                              "anoisesrc=color=pink:amplitude=0.5:sample_rate=48000:seed=8[b];[a][b]"
                              "amerge=inputs=2[o]' "
                              "-map '[o]' -t " +
                              secs + " -f s16le " + Quote(c.work + "/noise.raw");
    return Shell(video) && Shell(tone) && Shell(noise);
}

// `onePicture`: the same command cut to its first picture, which measures
// what a run costs before any work (loading libraries, opening codecs).
std::vector<std::string> HarnessArgs(const Config& c, const std::string& kind, const std::string& sound,
                                     const std::string& out, bool onePicture) {
    std::vector<std::string> a{
        c.harness,           "encode", "--kind",  kind,    "--out", out,       "--in",
        c.work + "/src.yuv", "--size", "720x576", "--fps", "25",    "--audio", c.work + "/" + sound + ".raw",
        "--audio-rate",      "48000"};
    if (onePicture)
        a.insert(a.end(), {"--frames", "1"});
    else
        a.insert(a.end(), {"--seconds", std::to_string(c.seconds)});
    return a;
}

// The rates Kestro's presets give each kind, so that both sides code the same
// number of bits.
struct KindRates {
    const char* video;
    const char* maxVideo;
    const char* sound;
};

KindRates RatesOf(const std::string& kind) {
    if (kind == "dvd") return {"9000k", "9000k", "224k"};
    if (kind == "svcd") return {"2400k", "2516k", "224k"};
    return {"1150k", "1150k", "224k"};
}

std::vector<std::string> FfmpegArgs(const Config& c, const std::string& kind, const std::string& sound,
                                    const std::string& out, bool onePicture) {
    std::vector<std::string> a{
        c.ffmpeg,   "-nostdin",   "-hide_banner", "-v",      "error",      "-y", "-f", "rawvideo",
        "-pix_fmt", "yuv420p",    "-video_size",  "720x576", "-framerate", "25", "-i", c.work + "/src.yuv",
        "-f",       "s16le",      "-ar",          "48000",   "-ac",        "2",  "-i", c.work + "/" + sound + ".raw",
        "-target",  "pal-" + kind};
    const KindRates rates = RatesOf(kind);
    a.insert(a.end(), {"-b:v", rates.video, "-maxrate", rates.maxVideo, "-b:a", rates.sound});
    if (onePicture) a.insert(a.end(), {"-frames:v", "1"});
    a.push_back(out);
    return a;
}

std::string KxOutputFile(const std::string& kind, const std::string& out) {
    return kind == "dvd" ? out + "/DISK_0/VIDEO_TS/VTS_01_1.VOB" : out;
}

void Clean(const std::string& path) { Shell("rm -rf " + Quote(path)); }

bool ParseArgs(int argc, char** argv, Config& c) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--seconds")
            c.seconds = std::atof(next().c_str());
        else if (a == "--rounds")
            c.rounds = std::atoi(next().c_str());
        else if (a == "--core")
            c.core = std::atoi(next().c_str());
        else if (a == "--kinds")
            c.kinds = SplitList(next());
        else if (a == "--sounds")
            c.sounds = SplitList(next());
        else if (a == "--memory")
            c.memory = true;
        else if (a == "--memory-seconds") {
            c.memorySeconds.clear();
            for (const std::string& s : SplitList(next())) c.memorySeconds.push_back(std::atof(s.c_str()));
        } else if (a == "--work")
            c.work = next();
        else if (a == "--harness")
            c.harness = next();
        else if (a == "--ffmpeg")
            c.ffmpeg = next();
        else if (a == "--keep")
            c.keep = true;
        else {
            std::fprintf(stderr, "kx_job_bench: unknown option %s\n", a.c_str());
            return false;
        }
    }
    for (const std::string& k : c.kinds)
        if (k != "dvd" && k != "svcd" && k != "vcd") {
            std::fprintf(stderr, "kx_job_bench: --kinds takes dvd, svcd, vcd\n");
            return false;
        }
    for (const std::string& s : c.sounds)
        if (s != "tone" && s != "noise") {
            std::fprintf(stderr, "kx_job_bench: --sounds takes tone, noise\n");
            return false;
        }
    if (c.seconds <= 0 || c.rounds < 1) {
        std::fprintf(stderr, "kx_job_bench: --seconds and --rounds must be positive\n");
        return false;
    }
    return true;
}

void MemoryCheck(const Config& c) {
    std::printf(
        "\nPeak memory of the DVD job (harness noise source, 48 kHz "
        "tone, core %d):\n",
        c.core);
    std::printf("%10s %12s %12s\n", "seconds", "max RSS MiB", "CPU s");
    for (double s : c.memorySeconds) {
        const std::string out = c.work + "/mem_dvd";
        Clean(out);
        const RunResult r =
            Run({c.harness, "encode", "--kind", "dvd", "--out", out, "--in", "noise", "--seconds", std::to_string(s)},
                c.core, c.work + "/mem.json", c.work + "/mem.err");
        Clean(out);
        if (!r.ok) {
            std::printf("%10.0f  failed (see %s/mem.err)\n", s, c.work.c_str());
            continue;
        }
        std::printf("%10.0f %12.1f %12.2f\n", s, static_cast<double>(r.maxRssKb) / 1024.0, r.cpu);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Config c;
    if (!ParseArgs(argc, argv, c)) return 2;
    if (c.core < 0) c.core = DefaultCore();
    if (c.harness.empty()) c.harness = SelfFolder() + "/../bin/tools/kxharness";
    bool ownWork = false;
    if (c.work.empty()) {
        char tmpl[] = "/tmp/kx_job_bench.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("kx_job_bench: mkdtemp");
            return 1;
        }
        c.work = tmpl;
        ownWork = true;
    }
    if (access(c.harness.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kx_job_bench: no harness at %s (--harness PATH)\n", c.harness.c_str());
        return 1;
    }
    std::printf("Making %.0f s of 720x576 PAL source and two sounds in %s ...\n", c.seconds, c.work.c_str());
    std::fflush(stdout);
    if (!MakeSources(c)) {
        std::fprintf(stderr, "kx_job_bench: ffmpeg could not make the sources\n");
        return 1;
    }
    // Both sides read the source from the page cache.
    Shell("cat " + Quote(c.work + "/src.yuv") + " > /dev/null");

    std::vector<Case> cases;
    for (const std::string& k : c.kinds)
        for (const std::string& s : c.sounds) {
            Case cs;
            cs.kind = k;
            cs.sound = s;
            cases.push_back(cs);
        }

    bool failed = false;
    for (int round = 0; round < c.rounds; ++round) {
        for (Case& cs : cases) {
            const std::string kxOut = c.work + "/kx_" + cs.kind + (cs.kind == "dvd" ? "" : ".mpg");
            const std::string ffOut = c.work + "/ff_" + cs.kind + ".mpg";
            for (int side = 0; side < 4; ++side) {
                // Odd rounds let FFmpeg go first; each side's one-picture run
                // follows its whole run.
                const bool kestro = (side < 2) == (round % 2 == 0);
                const bool onePicture = side % 2 == 1;
                Clean(kestro ? kxOut : ffOut);
                const RunResult r = kestro ? Run(HarnessArgs(c, cs.kind, cs.sound, kxOut, onePicture), c.core,
                                                 c.work + "/kx.json", c.work + "/kx.err")
                                           : Run(FfmpegArgs(c, cs.kind, cs.sound, ffOut, onePicture), c.core,
                                                 c.work + "/ff.out", c.work + "/ff.err");
                if (!r.ok) {
                    std::fprintf(stderr, "kx_job_bench: %s %s %s failed (see %s/%s.err)\n",
                                 kestro ? "kxharness" : "ffmpeg", cs.kind.c_str(), cs.sound.c_str(), c.work.c_str(),
                                 kestro ? "kx" : "ff");
                    failed = true;
                    continue;
                }
                if (onePicture) {
                    (kestro ? cs.kxStart : cs.ffStart).push_back(r.cpu);
                } else if (kestro) {
                    cs.kx.push_back(r.cpu);
                    cs.kxRssMb.push_back(static_cast<double>(r.maxRssKb) / 1024.0);
                    cs.kxBytes = FileBytes(KxOutputFile(cs.kind, kxOut));
                    // What the harness spent inside the pipeline's video and
                    // sound calls; the rest is start-up, reading and feeding.
                    const double v = JsonNumber(r.out, "video_cpu_seconds");
                    const double a = JsonNumber(r.out, "audio_cpu_seconds");
                    if (v >= 0 && a >= 0) {
                        cs.shares.video.push_back(v);
                        cs.shares.audio.push_back(a);
                        cs.shares.feed.push_back(r.cpu - v - a);
                    }
                } else {
                    cs.ff.push_back(r.cpu);
                    cs.ffRssMb.push_back(static_cast<double>(r.maxRssKb) / 1024.0);
                    cs.ffBytes = FileBytes(ffOut);
                }
            }
            std::printf("round %d %-4s %-5s kestro %6.2f s  ffmpeg %6.2f s\n", round + 1, cs.kind.c_str(),
                        cs.sound.c_str(), cs.kx.empty() ? 0.0 : cs.kx.back(), cs.ff.empty() ? 0.0 : cs.ff.back());
            std::fflush(stdout);
            if (!c.keep) {
                Clean(kxOut);
                Clean(ffOut);
            }
        }
    }

    char date[32];
    const time_t now = time(nullptr);
    strftime(date, sizeof date, "%Y-%m-%d", gmtime(&now));
    std::printf(
        "\nWhole job, %.0f s of 720x576 PAL, CPU seconds (user + system) "
        "on core %d, median of %d "
        "interleaved rounds, %s:\n",
        c.seconds, c.core, c.rounds, date);
    std::printf("%-5s %-6s %10s %10s %7s %10s %10s %10s %10s\n", "kind", "sound", "Kestro s", "FFmpeg s", "ratio",
                "Kestro RSS", "FFmpeg RSS", "Kestro MB", "FFmpeg MB");
    for (const Case& cs : cases) {
        const double kx = Median(cs.kx), ff = Median(cs.ff);
        std::printf("%-5s %-6s %10.2f %10.2f %7.2f %10.1f %10.1f %10.1f %10.1f\n", cs.kind.c_str(), cs.sound.c_str(), kx,
                    ff, ff > 0 ? kx / ff : 0.0, Median(cs.kxRssMb), Median(cs.ffRssMb), cs.kxBytes / 1e6,
                    cs.ffBytes / 1e6);
    }
    std::printf("(RSS: median peak resident set in MiB; MB: the output file in millions of bytes.)\n");
    std::printf(
        "\nThe same net of what a one-picture run of each side costs "
        "(loading libraries, opening "
        "codecs and files), median seconds:\n");
    std::printf("%-5s %-6s %10s %10s %10s %10s %7s\n", "kind", "sound", "Kestro 1p", "FFmpeg 1p", "Kestro net",
                "FFmpeg net", "ratio");
    for (const Case& cs : cases) {
        const double kx1 = Median(cs.kxStart), ff1 = Median(cs.ffStart);
        const double kx = Median(cs.kx) - kx1, ff = Median(cs.ff) - ff1;
        std::printf("%-5s %-6s %10.2f %10.2f %10.2f %10.2f %7.2f\n", cs.kind.c_str(), cs.sound.c_str(), kx1, ff1, kx,
                    ff, ff > 0 ? kx / ff : 0.0);
    }
    std::printf(
        "\nKestro's time by thread of the harness (median seconds): picture calls (conversion, video encoder,\n"
        "multiplexer), sound calls (sound conversion, AC-3/MP2, multiplexer input), and the rest of the process\n"
        "(start-up, the harness's reading and feeding):\n");
    std::printf("%-5s %-6s %9s %9s %9s\n", "kind", "sound", "picture", "sound", "rest");
    for (const Case& cs : cases) {
        if (cs.shares.video.empty()) continue;
        std::printf("%-5s %-6s %9.2f %9.2f %9.2f\n", cs.kind.c_str(), cs.sound.c_str(), Median(cs.shares.video),
                    Median(cs.shares.audio), Median(cs.shares.feed));
    }
    if (c.memory) MemoryCheck(c);
    if (ownWork && !c.keep) Clean(c.work);
    return failed ? 1 : 0;
}
