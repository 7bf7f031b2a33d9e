// "Pask.data": a 264-byte header (signature, count) and 304-byte records,
// little-endian, rewritten whole. The reserved gaps are written as zero and
// ignored when read.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kestro/records.h"

namespace kx::sched {

constexpr size_t kHeaderSize = sizeof(TaskFileHeader);  // 264
constexpr size_t kRecordSize = sizeof(TaskRecord);      // 304
constexpr size_t kDirField = sizeof(TaskRecord::outputDir);  // 260
constexpr const char* kTaskFileName = "Pask.data";
constexpr const char* kSignature = "Kestro TaskMgr";
constexpr int32_t kStatusWaiting = 1;
constexpr int32_t kStatusDone = 0;
constexpr int32_t kNoMpegKind = 9;

// A timed recording lasts 1 s to a day. 0 would mean "until someone stops it",
// which is no timed task: it is refused, and one in the file never fires.
constexpr double kMinTaskSeconds = 1;
constexpr double kMaxTaskSeconds = 86400;
inline bool DurationAcceptable(double seconds) {
    return seconds >= kMinTaskSeconds && seconds <= kMaxTaskSeconds;  // false for NaN
}

// One task with every field as stored. outputDir holds the folder's bytes up to
// its terminator; 260 bytes mean the field had none.
struct Task {
    int32_t number = 0;
    int32_t encoderKind = 0;
    int32_t mpegKind = kNoMpegKind;
    double duration = 0;
    std::string outputDir;
    double startTime = 0;
    int32_t status = kStatusWaiting;

    bool DirTerminated() const { return outputDir.size() < kDirField; }
    // Listed and saved back, but never fired: no terminator, a duration that is
    // no length, a start that is no date.
    bool Valid() const;
};

// The record as it travels (file or message), field by field in little-endian order.
Task DecodeRecord(const unsigned char* bytes);
void EncodeRecord(const Task& task, int32_t number, unsigned char* out);
Task FromRecord(const TaskRecord& record);
TaskRecord ToRecord(const Task& task);

struct TaskFileContent {
    bool exists = false;      // the file could be read
    bool missing = false;     // there is no file (not: a file we cannot read)
    int32_t count = 0;        // as the header says
    bool damaged = false;     // length and count disagree
    std::string error;        // why it could not be read
    std::vector<Task> tasks;  // min(max(count, 0), (length - 264) / 304) records
};

TaskFileContent DecodeTaskFile(std::string_view bytes);
TaskFileContent ReadTaskFile(const std::string& path);
// The whole file for these tasks, numbered 1..n in order.
std::string EncodeTaskFile(const std::vector<Task>& tasks);

// Writes a temporary file beside `path`, syncs it and renames it over the path.
// On failure the old file is untouched and `error` says why.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error);

// The lock every writer of a task file holds from its read to its rename
// (the agent, the options dialog through the agent, kxtasks): "<file>.lock"
// beside it, an flock, so a writer that dies lets go of it. Waits up to
// `waitMs` for a holder; false with `error` when it cannot be had.
class TaskFileLock {
public:
    TaskFileLock() = default;
    ~TaskFileLock() { Release(); }
    TaskFileLock(const TaskFileLock&) = delete;
    TaskFileLock& operator=(const TaskFileLock&) = delete;
    bool Take(const std::string& taskFile, std::string& error, int waitMs = 10000);
    void Release();

private:
    int fd_ = -1;
};

// Tests make the writer fail: called before each write with the bytes written
// so far and the size of the next chunk; returning false fails it (EIO).
void SetWriteFault(std::function<bool(size_t written, size_t chunk)> fault);

// Diagnostics (a count that does not match, a failed save). Default: stderr.
void SetLogSink(std::function<void(const std::string&)> sink);
void Log(const std::string& line);

}  // namespace kx::sched
