/*
 * Reads and writes the task file's bytes: little-endian helpers pack each record field at its
 * offsetof position in TaskRecord, and a file is a header with a count followed by records.
 * Writers take TaskFileLock, an flock on a sibling ".lock" file, read the file, then replace it
 * with WriteFileAtomic. That writes a per-process temporary, syncs it and renames it over the
 * target. The test write-fault hook and the log sink are globals guarded by one mutex.
 */
#include "scheduler/task_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "scheduler/local_time.h"

namespace kx::sched {
namespace {

// Assembles the value in little-endian order whatever the host's order: bytes FF FF FF FF give -1,
// bytes 01 00 00 00 give 1.
int32_t GetI32(const unsigned char* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return static_cast<int32_t>(v);
}
double GetF64(const unsigned char* p) {
    uint64_t v = 0;
    // Runs from the last byte down, so p[0] ends as the lowest byte; the bits are then copied into
    // a double unchanged.
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
void PutI32(unsigned char* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutF64(unsigned char* p, double value) {
    uint64_t v;
    std::memcpy(&v, &value, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Guards both hooks below; Log copies the sink under it and calls the copy after letting go.
std::mutex g_hookLock;
std::function<bool(size_t, size_t)> g_writeFault;
std::function<void(const std::string&)> g_logSink;

}  // namespace

bool Task::Valid() const {
    return DirTerminated() && DurationAcceptable(duration) && PlausibleOleDate(startTime);
}

Task DecodeRecord(const unsigned char* b) {
    Task t;
    t.number = GetI32(b + offsetof(TaskRecord, taskNumber));
    t.encoderKind = GetI32(b + offsetof(TaskRecord, encoderKind));
    t.mpegKind = GetI32(b + offsetof(TaskRecord, mpegKind));
    t.duration = GetF64(b + offsetof(TaskRecord, duration));
    const char* dir = reinterpret_cast<const char*>(b + offsetof(TaskRecord, outputDir));
    // strnlen stops at the field's end, so a field with no terminator gives all 260 bytes and
    // DirTerminated() then fails.
    t.outputDir.assign(dir, strnlen(dir, kDirField));
    t.startTime = GetF64(b + offsetof(TaskRecord, startTime));
    t.status = GetI32(b + offsetof(TaskRecord, status));
    return t;
}

void EncodeRecord(const Task& t, int32_t number, unsigned char* out) {
    // Zeroing first writes the reserved gaps and the folder's padding as zero; a folder of 260
    // bytes or more fills the field with no terminator.
    std::memset(out, 0, kRecordSize);
    PutI32(out + offsetof(TaskRecord, taskNumber), number);
    PutI32(out + offsetof(TaskRecord, encoderKind), t.encoderKind);
    PutI32(out + offsetof(TaskRecord, mpegKind), t.mpegKind);
    PutF64(out + offsetof(TaskRecord, duration), t.duration);
    std::memcpy(out + offsetof(TaskRecord, outputDir), t.outputDir.data(),
                std::min(t.outputDir.size(), kDirField));
    PutF64(out + offsetof(TaskRecord, startTime), t.startTime);
    PutI32(out + offsetof(TaskRecord, status), t.status);
}

Task FromRecord(const TaskRecord& record) {
    unsigned char bytes[kRecordSize];
    std::memcpy(bytes, &record, kRecordSize);
    return DecodeRecord(bytes);
}

TaskRecord ToRecord(const Task& task) {
    unsigned char bytes[kRecordSize];
    EncodeRecord(task, task.number, bytes);
    TaskRecord r;
    std::memcpy(&r, bytes, kRecordSize);
    return r;
}

TaskFileContent DecodeTaskFile(std::string_view bytes) {
    TaskFileContent c;
    c.exists = true;
    // Too short for a header: damaged, count 0 and no tasks, but exists stays true.
    if (bytes.size() < kHeaderSize) {
        c.damaged = true;
        Log("Pask.data: " + std::to_string(bytes.size()) + " bytes, shorter than its header: no task");
        return c;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    c.count = GetI32(p + offsetof(TaskFileHeader, count));
    size_t room = (bytes.size() - kHeaderSize) / kRecordSize;
    size_t wanted = c.count > 0 ? size_t(c.count) : 0;
    size_t n = std::min(wanted, room);
    // Example: a count of 3 in 882 bytes leaves room for (882 - 264) / 304 = 2 records, so two are
    // read and the file is marked damaged. A negative count reads none.
    if (c.count < 0 || bytes.size() != kHeaderSize + wanted * kRecordSize) {
        c.damaged = true;
        Log("Pask.data: count " + std::to_string(c.count) + " but " + std::to_string(bytes.size()) +
            " bytes; reading " + std::to_string(n) + " records");
    }
    c.tasks.reserve(n);
    for (size_t i = 0; i < n; ++i) c.tasks.push_back(DecodeRecord(p + kHeaderSize + i * kRecordSize));
    return c;
}

TaskFileContent ReadTaskFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        TaskFileContent c;
        // Only ENOENT counts as missing. Any other failure leaves exists and missing both false,
        // which the writers take as a file they must not replace.
        c.missing = errno == ENOENT;
        c.error = std::strerror(errno);
        return c;
    }
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            // An interrupted read is retried; the loop ends only at end of file or on another
            // error.
            if (errno == EINTR) continue;
            TaskFileContent c;
            c.error = std::strerror(errno);
            close(fd);
            return c;
        }
        data.append(buffer, size_t(got));
    }
    close(fd);
    return DecodeTaskFile(data);
}

std::string EncodeTaskFile(const std::vector<Task>& tasks) {
    std::string out(kHeaderSize + tasks.size() * kRecordSize, '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    // The signature goes in without its terminator; the rest of the header stays zero from the
    // string's fill.
    std::memcpy(p, kSignature, std::strlen(kSignature));
    PutI32(p + offsetof(TaskFileHeader, count), static_cast<int32_t>(tasks.size()));
    // Each record is numbered by its position, from 1, whatever number the task holds.
    for (size_t i = 0; i < tasks.size(); ++i)
        EncodeRecord(tasks[i], static_cast<int32_t>(i + 1), p + kHeaderSize + i * kRecordSize);
    return out;
}

namespace {
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "Pask.data" gives ".", "/Pask.data" gives "/", "/a/Pask.data" gives "/a".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is on disk only when the folder is: an answered task must survive a power cut.
void SyncFolder(const std::string& path) {
    int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}
}  // namespace

bool TaskFileLock::Take(const std::string& taskFile, std::string& error, int waitMs) {
    Release();
    // Beside the file itself, so writers reaching it by a link and by its own
    // name share one lock, and its temporary files are found.
    const std::string file = kx::win::WriteTarget(taskFile);
    std::string path = file + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Polled, not blocking: a stopped holder must not hang the agent's window for good.
    for (int waited = 0;; waited += 5) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot lock " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        // waited counts the 5 ms sleeps, not time spent in flock, and a waitMs of 0 allows one
        // attempt.
        if (waited >= waitMs) {
            error = "the task file is held by another program (" + path + ")";
            close(fd);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fd_ = fd;
    // A writer killed before its rename left its temporary file; no writer runs now.
    std::string folder = FolderOf(file);
    std::string stem = file.substr(file.rfind('/') + 1) + ".tmp";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, stem.c_str(), stem.size()) == 0)
                unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    return true;
}

void TaskFileLock::Release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string& error) {
    // Through a link to the file it names, as the INI and hive writers do: the
    // rename replaces that file and the link stays.
    const std::string target = kx::win::WriteTarget(path);
    // The process id keeps the temporaries of different processes apart; O_TRUNC clears one this
    // process left before.
    std::string tmp = target + ".tmp" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    bool ok = true;
    while (written < data.size()) {
        // Example: 10,000 bytes go as 4096, 4096 and 1808, with the fault hook asked at 0, 4096
        // and 8192 bytes written.
        size_t chunk = std::min<size_t>(data.size() - written, 4096);
        {
            std::lock_guard<std::mutex> guard(g_hookLock);
            if (g_writeFault && !g_writeFault(written, chunk)) {
                errno = EIO;
                ok = false;
                break;
            }
        }
        ssize_t n = write(fd, data.data() + written, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of no bytes would loop forever, so it is reported as EIO.
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        written += size_t(n);
    }
    // The data reaches the disk before the rename makes it the file.
    if (ok && fdatasync(fd) != 0) ok = false;
    // Kept because close and unlink may change errno; the message carries the cause of the first
    // failure.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        // The rename never happened here, so the target still holds the old content.
        unlink(tmp.c_str());
        error = "cannot write " + path + ": " + std::strerror(savedErrno);
        return false;
    }
    SyncFolder(target);
    return true;
}

void SetWriteFault(std::function<bool(size_t, size_t)> fault) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_writeFault = std::move(fault);
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_logSink = std::move(sink);
}

void Log(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        sink = g_logSink;
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace kx::sched
