// kxtasks: the task file from a script. Times are "yyyy-mm-dd hh:nn:ss[.zzz]",
// local in TZ; output is one JSON object per line.
//   kxtasks list FILE
//   kxtasks schedule FILE --now T [--since T]
//   kxtasks append FILE --encoder E --mpeg M --duration D --dir DIR --start T
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/json_text.h"
#include "scheduler/local_time.h"
#include "scheduler/schedule.h"
#include "scheduler/task_list.h"

namespace {
using namespace kx::sched;

// Quotes text that is already UTF-8 as a JSON string.
std::string Json(const std::string& utf8) { return kx::tools::JsonString(utf8); }

// Text fields from the task file are in code page 936, so they are converted to UTF-8 before being
// quoted.
std::string JsonText(const std::string& cp936) { return Json(kx::win::Cp936ToUtf8(cp936)); }

// JSON has no NaN or infinity, so those become null; any finite value is written by to_chars in
// its shortest form that reads back exactly.
std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Exit code 2 marks a bad command line; the commands return 1 when reading or writing fails.
int Usage() {
    std::fprintf(stderr,
                 "usage: kxtasks list FILE\n"
                 "       kxtasks schedule FILE --now T [--since T]\n"
                 "       kxtasks append FILE --encoder E --mpeg M --duration D --dir DIR --start T\n"
                 "T: \"yyyy-mm-dd hh:nn:ss[.zzz]\", local time in TZ\n");
    return 2;
}

// Reads the arguments from index from as "--key value" pairs, so "--dir out" stores out["dir"] =
// "out". A word without "--" in a key position, or a key with no value after it, fails the whole
// line. A repeated key keeps its last value, and a value that starts with "--" is still taken as a
// value.
bool Options(int argc, char** argv, int from, std::map<std::string, std::string>& out) {
    for (int i = from; i < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) return false;
        out[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

// Two steps: the text becomes a local OLE date, then an instant. If either step fails, the result
// is false and instant is left untouched.
bool ParseTime(const std::string& text, int64_t& instant) {
    auto ole = ParseLocalDateTime(text);
    if (!ole) return false;
    auto i = OleToInstant(*ole);
    if (!i) return false;
    instant = *i;
    return true;
}

// Only a missing file is an error here. Each task is printed as one JSON line with both raw and
// text forms, and then a summary line. The summary gives the file's count and the number of
// records read side by side, so a mismatch is visible.
int List(const std::string& path) {
    TaskFileContent c = ReadTaskFile(path);
    if (!c.exists) {
        std::fprintf(stderr, "kxtasks: %s: %s\n", path.c_str(), c.error.c_str());
        return 1;
    }
    for (const Task& t : c.tasks) {
        std::printf(
            "{\"number\":%d,\"encoder\":%d,\"encoder_text\":%s,\"mpeg\":%d,\"mpeg_text\":%s,"
            "\"duration\":%s,\"duration_text\":%s,\"dir\":%s,\"start\":%s,\"start_text\":%s,"
            "\"status\":%d,\"status_text\":%s,\"valid\":%s}\n",
            t.number, t.encoderKind, JsonText(EncoderToText(t.encoderKind)).c_str(), t.mpegKind,
            JsonText(MpegKindToText(t.mpegKind)).c_str(), JsonNumber(t.duration).c_str(),
            JsonText(DurationText(t.duration)).c_str(), JsonText(t.outputDir).c_str(),
            JsonNumber(t.startTime).c_str(), JsonText(StartText(t.startTime)).c_str(), t.status,
            JsonText(StatusText(t.status)).c_str(), t.Valid() ? "true" : "false");
    }
    std::printf("{\"count\":%d,\"records\":%zu}\n", c.count, c.tasks.size());
    return 0;
}

// Without --since, since equals now. first_ms comes from the first pending entry and is null when
// nothing is pending.
int ScheduleCmd(const std::string& path, std::map<std::string, std::string>& opt) {
    int64_t now, since;
    if (!opt.count("now") || !ParseTime(opt["now"], now)) return Usage();
    since = now;
    if (opt.count("since") && !ParseTime(opt["since"], since)) return Usage();
    TaskFileContent c = ReadTaskFile(path);
    Schedule s = BuildSchedule(c.tasks, now, since);
    for (const auto& e : s.pending) std::printf("{\"number\":%d,\"seconds\":%lld}\n", e.number, (long long)e.seconds);
    if (s.empty())
        std::printf("{\"first_ms\":null}\n");
    else
        std::printf("{\"first_ms\":%lld}\n", (long long)s.pending.front().msToStart);
    return 0;
}

// The whole text must be consumed. "12x" and "" both fail, a value outside int32 range fails as
// out of range, and a leading '+' is not accepted.
bool ParseInt(const std::string& text, int32_t& v) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Every field is required; a missing one gives usage (exit 2), and a bad value gives exit 1.
int Append(const std::string& path, std::map<std::string, std::string>& opt) {
    for (const char* k : {"encoder", "mpeg", "duration", "dir", "start"})
        if (!opt.count(k)) return Usage();
    Task t;
    char* end = nullptr;
    // strtod on "" leaves end at the start, where *end is already '\0'. That is why the explicit
    // empty() test is needed. "1.5" passes, while "1.5s" fails because *end is 's'.
    t.duration = std::strtod(opt["duration"].c_str(), &end);
    auto start = ParseLocalDateTime(opt["start"]);
    if (!ParseInt(opt["encoder"], t.encoderKind) || !ParseInt(opt["mpeg"], t.mpegKind) ||
        opt["duration"].empty() || *end || !start) {
        std::fprintf(stderr, "kxtasks: a number or time could not be read\n");
        return 1;
    }
    // The start time is stored as the OLE date itself, not as an instant.
    t.startTime = *start;
    std::string dir;
    if (!kx::win::Utf8ToCp936Exact(opt["dir"], dir)) {
        std::fprintf(stderr, "kxtasks: the folder's name has characters code page 936 cannot hold; rename it\n");
        return 1;
    }
    // The encoded name must stay below kDirField bytes; this counts code page 936 bytes, not UTF-8
    // ones.
    if (dir.size() >= kDirField) {
        std::fprintf(stderr, "kxtasks: the folder is longer than 259 bytes\n");
        return 1;
    }
    t.outputDir = dir;
    TaskList list(path);
    std::string error;
    if (!list.Append(ToRecord(t), error)) {
        std::fprintf(stderr, "kxtasks: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
}  // namespace

// Options are parsed before the command is chosen. So malformed options reject even list, which
// ignores them. Scheduler log lines go to stderr with the tool's prefix.
int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    std::string cmd = argv[1], path = argv[2];
    std::map<std::string, std::string> opt;
    if (!Options(argc, argv, 3, opt)) return Usage();
    kx::sched::SetLogSink([](const std::string& line) { std::fprintf(stderr, "kxtasks: %s\n", line.c_str()); });
    if (cmd == "list") return List(path);
    if (cmd == "schedule") return ScheduleCmd(path, opt);
    if (cmd == "append") return Append(path, opt);
    return Usage();
}
