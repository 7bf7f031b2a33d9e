// kxharness: runs the MPEG recordings (encode --kind mpeg1|mpeg2|nsvcd|vcd|
// svcd|dvd|minidvd) itself and hands every other command, unchanged, to
// kxharness-full next to it. Linked with the MPEG job alone, it loads
// libavcodec and libavutil but none of Qt, GStreamer or libavformat, which
// took half of a recording's start-up and a third of a short VCD job.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/harness/feed_support.h"
#include "tools/harness/options.h"
#include "tools/harness/pipeline_kinds.h"
#include "tools/harness/realmedia_kind.h"

namespace kx::harness {

// RealMedia recordings go to kxharness-full: nothing here reaches these.
void FillRealMediaJob(const Options&, EncodeParams*) {}
void PrepareRealMediaHost() {}
int64_t RealMediaPictures(const std::string&) { return -1; }

}  // namespace kx::harness

namespace {

int RunFull(char** argv) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t slash = exe.rfind('/');
    const std::string full = (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/kxharness-full";
    execv(full.c_str(), argv);
    std::fprintf(stderr, "kxharness: cannot start %s: %s\n", full.c_str(), std::strerror(errno));
    return 127;
}

// The options as kxharness-full reads them, without its messages: a command
// line it would refuse goes to it, so that it says why in its own words.
bool ReadQuietly(int argc, char** argv, kx::harness::Options* o) {
    std::fflush(stderr);
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0) {
        if (saved >= 0) close(saved);
        if (null >= 0) close(null);
        return false;
    }
    dup2(null, 2);
    close(null);
    const bool ok = kx::harness::ParseOptions(argc, argv, o);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return ok;
}

// kxharness-full takes the first --kind for the WMV recordings.
bool FirstKindIsWmv(int argc, char** argv) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--kind") == 0) return std::strcmp(argv[i + 1], "wmv") == 0;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    kx::harness::Options o;
    if (argc < 2 || std::strcmp(argv[1], "encode") != 0 || FirstKindIsWmv(argc, argv) ||
        !ReadQuietly(argc, argv, &o) || o.kind.empty() ||
        o.out.empty() || o.kind == "rm" || !kx::harness::IsPipelineKind(o.kind))
        return RunFull(argv);
    // Set only here: kxharness-full, started in this process's place, sets its own.
    kx::harness::CatchStopSignals();
    return kx::harness::RunPipelineKind(o);
}
