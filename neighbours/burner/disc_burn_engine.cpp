/*
 * Burns a list of files to a disc drive through libburn, or writes them as an image file when the
 * recorder letter is selected. DiscBurnEngine collects the selected drive and files; StartBurn
 * snapshots them into a BurnRequest and hands it to one process-wide BurnJob. The job builds the
 * image on a worker thread, with genisoimage for DVDs and libisofs for CDs, writes it with
 * libburn, and stores any failure reason in a shared error text. A QTimer on the starting thread
 * reads the job's atomic counters and calls the progress callback, ending with a final report.
 * Library start-up and the drive scan are shared and guarded by one mutex.
 */
#include "neighbours/burner/disc_burn_engine.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

// libisofs declares its own copy of libburn's source struct unless told not to.
#include <libburn/libburn.h>
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

// libburn's C++ face lives in namespace burn; libisofs names the same source
// struct at global scope, so the type is always spelled burn::burn_source here.
using namespace burn;
using BurnSource = burn::burn_source;

#include "platform/files.h"
#include "platform/win32.h"

// posix_spawn takes the environment explicitly; passing environ gives genisoimage the host's own
// environment, including PATH and locale.
extern char** environ;

namespace kx::burner {
namespace fs = std::filesystem;

namespace {

// Any failure gives "": a missing key, a failed read, or a value that is not REG_SZ. The size
// offered leaves one byte unread, so the zero-filled buffer always ends in a terminator.
std::string readRegistryText(const char* key, const char* name) {
    kx::win::HKEY k = 0;
    if (kx::win::RegOpenKeyExA(kx::win::HKEY_CURRENT_USER, key, &k) != kx::win::ERROR_SUCCESS)
        return {};
    char buffer[kBurnTextSize] = {};
    DWORD type = 0, size = sizeof buffer - 1;
    LONG rc = kx::win::RegQueryValueExA(k, name, &type, reinterpret_cast<BYTE*>(buffer), &size);
    kx::win::RegCloseKey(k);
    if (rc != kx::win::ERROR_SUCCESS || type != kx::win::REG_SZ) return {};
    return buffer;
}

// Profiles 0x10 to 0x2B and 0x40 to 0x43 count as DVD. This only chooses the recorder's reported
// speed in GetMaxWriteSpeed.
bool isDvdProfile(WORD p) { return (p >= 0x10 && p <= 0x2B) || (p >= 0x40 && p <= 0x43); }

// Copies at most 259 bytes and a terminator; false when the text would be cut.
bool copyText(char* dest, const std::string& text) {
    // The whole buffer is zeroed first, so a text that does not fit leaves the caller an empty
    // string rather than a cut one.
    std::memset(dest, 0, kBurnTextSize);
    if (text.size() >= size_t(kBurnTextSize)) return false;
    std::memcpy(dest, text.data(), text.size());
    return true;
}

// The reason the last burn failed, for the dialog; empty when none was given.
std::mutex& errorLock() {
    // Function-local statics are built on first use, and every engine object and the worker thread
    // share them.
    static std::mutex m;
    return m;
}
std::string& lastError() {
    static std::string text;
    return text;
}
// Written by StartBurn and by the worker through Fail, and read by GetLastBurnError; errorLock is
// held each time.
void setLastError(const std::string& text) {
    std::lock_guard<std::mutex> guard(errorLock());
    lastError() = text;
}

std::string inQuotes(const std::string& path) { return "\"" + path + "\""; }
std::string errnoText(int e) { return std::strerror(e); }

bool isFolderPath(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// libburn's latest complaint since the queue was last emptied, "" when none.
std::string takeBurnMessages() {
    std::string last;
    char text[BURN_MSGS_MESSAGE_LEN] = {};
    char severity[80] = {};
    int code = 0, osErrno = 0;
    // Messages are taken one by one until the queue gives none, so only the last complaint is
    // kept. The OS error text is appended unless the message already contains it.
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) == 1) {
        last = text;
        if (osErrno > 0 && last.find(errnoText(osErrno)) == std::string::npos) last += " (" + errnoText(osErrno) + ")";
    }
    return last;
}
// Empties the queue at every severity. A later takeBurnMessages then sees only what the next step
// queued; it is called before a grab and before a write.
void dropBurnMessages() {
    char text[BURN_MSGS_MESSAGE_LEN] = {};
    char severity[80] = {};
    int code = 0, osErrno = 0;
    while (burn_msgs_obtain(const_cast<char*>("ALL"), &code, text, &osErrno, severity) == 1) {
    }
}

// What genisoimage said on stderr (saved in `file`): its own lines
// ("genisoimage: ..."), else the last lines, with the path of our work tree
// shown as the folder it stands for; at most about 600 bytes.
std::string programComplaint(const std::string& file, const std::string& tree, const std::string& folder) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
    std::fclose(f);
    std::vector<std::string> own, all;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        // Every occurrence of the temporary tree's path is replaced by the user's folder, so
        // messages name the real location and not the links. The empty-tree check keeps the loop
        // from spinning on an empty match.
        for (size_t at; !tree.empty() && (at = line.find(tree)) != std::string::npos;) line.replace(at, tree.size(), folder);
        all.push_back(line);
        // "genisoimage: " is 13 bytes long, so substr(13) keeps only the message after the prefix.
        if (line.rfind("genisoimage: ", 0) == 0) own.push_back(line.substr(13));
    }
    const std::vector<std::string>& lines = own.empty() ? all : own;
    std::string said;
    for (size_t i = lines.size() > 6 ? lines.size() - 6 : 0; i < lines.size(); ++i)
        said += (said.empty() ? "" : " ") + lines[i];
    // Longer text keeps its last 600 bytes behind "...", so the result is at most 603 bytes.
    if (said.size() > 600) said = "..." + said.substr(said.size() - 600);
    return said;
}

// A listed file as it was when the burn began: a file that changes while it is
// read would go on the disc as a mix of old bytes, new bytes and zeros.
struct FileMark {
    std::string path;
    off_t size = 0;
    struct timespec mtime {};
    // The path is recorded even when stat fails. False means missing or not a regular file, and
    // StartBurn then refuses the burn.
    bool Take(const std::string& p) {
        struct stat st {};
        path = p;
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size = st.st_size;
        mtime = st.st_mtim;
        return true;
    }
    // Only an equal size and an equal second-and-nanosecond modification time count as unchanged;
    // any stat failure counts as changed.
    bool Unchanged() const {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == size &&
               st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
};

// ---- libburn's drives -------------------------------------------------------

struct Library {
    // One mutex guards every field. burnUp and isoUp let EngineExit finish only what was started.
    // scanned limits the scan to once until EngineExit. addresses and names are parallel, indexed
    // by drive letter minus kFirstDriveLetter.
    std::mutex lock;
    bool burnUp = false;
    bool isoUp = false;
    bool scanned = false;
    std::vector<std::string> addresses;  // real drives in scan order
    std::vector<std::string> names;
};
Library& library() {
    static Library lib;
    return lib;
}

// Initialisation happens once, under the lock. A failed burn_initialize leaves burnUp false, so
// the next call tries again.
bool ensureBurn() {
    Library& lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.burnUp) {
        if (!burn_initialize()) return false;
        // Complaints are queued too: a failed burn tells the user libburn's reason.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("FAILURE"),
                                 const_cast<char*>("libburn: "));
        // The host keeps its own signal handling: libburn installs no handler.
        burn_set_signal_handling(nullptr, nullptr, 1);
        lib.burnUp = true;
    }
    return true;
}

// Same pattern as ensureBurn, for libisofs. CD images need it; the DVD path does not.
bool ensureIso() {
    Library& lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (!lib.isoUp) {
        if (iso_init() < 0) return false;
        // Our paths are UTF-8 whatever the locale; with the C locale libisofs
        // would turn every other character into '_' for Joliet's UCS-2.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        // Queues no libisofs messages and prints only failures. libisofs errors reach the user
        // through return codes turned into text by iso_error_to_msg.
        iso_set_msgs_severities(const_cast<char*>("NEVER"), const_cast<char*>("FAILURE"),
                                const_cast<char*>("libisofs: "));
        lib.isoUp = true;
    }
    return true;
}

// ensureBurn runs before the lock is taken because it takes the same non-recursive mutex. scanned
// is set before scanning, so a failed scan is not retried until EngineExit clears it.
void scanDrives() {
    if (!ensureBurn()) return;
    Library& lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.scanned) return;
    lib.scanned = true;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // The scan runs in a thread of libburn's: 0 means not done yet.
    int rc = 0;
    while ((rc = burn_drive_scan(&infos, &count)) == 0) usleep(20 * 1000);
    if (rc < 0 || !infos) return;
    for (unsigned i = 0; i < count; ++i) {
        char adr[BURN_DRIVE_ADR_LEN] = {};
        // A drive without an address is skipped. Letters therefore follow the kept drives: if the
        // first drive has none, the second gets kFirstDriveLetter.
        if (burn_drive_get_adr(&infos[i], adr) <= 0) continue;
        lib.addresses.push_back(adr);
        lib.names.push_back(std::string(infos[i].vendor) + " " + infos[i].product);
    }
    // Forget the scan; a selection grabs its drive by address.
    for (unsigned i = 0; i < count; ++i) burn_drive_info_forget(&infos[i], 0);
    burn_drive_info_free(infos);
}

// Owns one drive grabbed by address, plus libburn's info array for it. grab first releases any
// drive already held, and the destructor releases without ejecting.
struct GrabbedDrive {
    burn_drive_info* info = nullptr;
    burn_drive* drive = nullptr;
    ~GrabbedDrive() { release(); }
    bool grab(const std::string& address) {
        release();
        std::string adr = address;
        // burn_drive_scan_and_grab takes a mutable char*, hence the local copy of the address. On
        // failure info is cleared, so release does nothing.
        if (burn_drive_scan_and_grab(&info, adr.data(), 0) <= 0 || !info) {
            info = nullptr;
            return false;
        }
        drive = info[0].drive;
        return true;
    }
    // Only SetDriveDoor passes eject as true. Ordinary releases leave the tray alone.
    void release(bool eject = false) {
        if (!info) return;
        burn_drive_release(drive, eject ? 1 : 0);
        burn_drive_info_free(info);
        info = nullptr;
        drive = nullptr;
    }
};

// ---- building the image -----------------------------------------------------

// Runs a program (no shell); its stderr goes to `errors` (or nowhere). `how`
// says how it ended when it failed.
bool runProgram(const std::vector<std::string>& argv, std::atomic<pid_t>& child, const std::string& errors,
                std::string* how) {
    // posix_spawn needs a null-terminated argv. args[0] is also the path that is executed, because
    // posix_spawn does not search PATH, so callers pass a full path such as findOnPath's.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout is discarded. stderr goes to the errors file, created with mode 0600 and truncated,
    // so each run's complaint starts fresh.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (how) *how = "cannot start it: " + errnoText(rc);
        return false;
    }
    // Publishing the pid lets Cancel send SIGTERM while this thread blocks in waitpid; it is
    // cleared once the child has been reaped.
    child = pid;
    int status = 0;
    // Waits again when a signal interrupts waitpid, so the status belongs to the finished child.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (how) {
        if (WIFEXITED(status)) *how = "exit status " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) *how = "ended by signal " + std::to_string(WTERMSIG(status));
        else *how = "failed";
    }
    return false;
}

// Returns the first executable entry in PATH order and skips empty entries; when PATH is unset it
// falls back to /usr/bin:/bin. Returns "" when nothing is found.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (access(full.c_str(), X_OK) == 0) return full;
        }
        start = end + 1;
    }
    return {};
}

// A folder of our own in the temporary folder, removed with the object.
struct WorkFolder {
    std::string path;
    std::string error;  // why it could not be made
    // mkdtemp replaces XXXXXX and creates the folder atomically. On failure path stays empty and
    // error holds the reason, which Burn reports. An unusable temporary directory falls back to
    // /tmp.
    WorkFolder() {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec) temp = "/tmp";
        std::string base = (temp / "kxburn-XXXXXX").string();
        if (mkdtemp(base.data())) path = base;
        else error = "cannot make a work folder in " + inQuotes(temp.string()) + ": " + errnoText(errno);
    }
    // Removes the whole tree: the links (not the files they point to), the built image and
    // genisoimage's stderr file.
    ~WorkFolder() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// Holds the reference that iso_image_new hands out and drops it when the build scope ends.
struct IsoImageHolder {
    IsoImage* image = nullptr;
    ~IsoImageHolder() {
        if (image) iso_image_unref(image);
    }
};

// ---- the running burn -----------------------------------------------------

enum class Media { Dvd, Cd };

// Built by StartBurn and moved into the job. Only a real-drive burn sets drive, and only a
// recorder burn sets imagePath.
struct BurnRequest {
    Media media = Media::Dvd;
    std::vector<std::string> files;
    std::vector<FileMark> marks;  // the files as they were at the start
    std::string volumeId;
    bool testWrite = false;
    WORD speed = 0;
    bool recorder = false;
    std::string imagePath;          // the recorder's file
    std::unique_ptr<GrabbedDrive> drive;  // a real drive
};

// Lives on the thread that called StartBurn. That thread runs the QTimer, so it needs a Qt event
// loop. The worker thread runs Burn and talks back only through the atomics, driveLock_ and the
// shared error text.
class BurnJob {
public:
    BurnJob(BurnRequest request, BurnProgressProc progress, void* context, int intervalMs)
        : req_(std::move(request)), progress_(progress), context_(context) {
        // The timer is made before the worker starts. Tick can therefore never meet a null timer_,
        // even if the worker ends at once.
        timer_ = new QTimer();
        // The interval is at least 1 ms; an intervalMs of 0 or below becomes 1.
        timer_->setInterval(std::max(1, intervalMs));
        QObject::connect(timer_, &QTimer::timeout, [this] { Tick(); });
        // All other members, including the atomics declared after worker_, are initialised before
        // the constructor body runs, so Run sees them ready.
        worker_ = std::thread([this] { Run(); });
        timer_->start();
    }
    ~BurnJob() {
        // Cancel joins the worker before the timer is deleted, so nothing uses timer_ after it is
        // gone.
        Cancel();
        delete timer_;
    }

    // Stops the work and waits for it; no progress call follows.
    void Cancel() {
        // Setting cancel_ first makes every check in Burn and Write stop the work. Clearing
        // progress_ keeps Tick from calling back from now on.
        cancel_ = true;
        progress_ = nullptr;
        timer_->stop();
        // Stops a running genisoimage; runProgram's waitpid then returns and BuildDvdImage fails
        // quietly.
        if (pid_t pid = child_.load()) kill(pid, SIGTERM);
        {
            std::lock_guard<std::mutex> guard(driveLock_);
            // writing_ is set only while Write is in its burn loop, so libburn is cancelled only
            // during an actual write.
            if (writing_) burn_drive_cancel(writing_);
        }
        // A second call, such as from the destructor after AbortBurn, finds the thread already
        // joined and returns.
        if (worker_.joinable()) worker_.join();
    }
    bool Reported() const { return reported_; }
    bool InTick() const { return inTick_; }

private:
    // Runs on the timer thread. inTick_ blocks re-entry if a callback spins the event loop. The
    // counts are clamped so done never exceeds total; for example, done_ 120 with total 100 is
    // reported as 100.
    void Tick() {
        if (inTick_ || reported_ || !progress_) return;
        inTick_ = true;
        uint32_t total = total_.load(), done = std::min(done_.load(), total);
        if (done < lastDone_) done = lastDone_;
        lastDone_ = done;
        int state = state_.load();
        BurnProgressProc callback = progress_;
        // State 0 means the worker is still running, so only an interim report is made.
        if (state == 0) {
            callback(context_, done, total, 0);
        } else {
            // The worker sets state_ as its last step, so this join returns at once.
            if (worker_.joinable()) worker_.join();
            reported_ = true;
            timer_->stop();
            // Cleared before the callbacks run, so a callback that calls AbortBurn or StartBurn
            // causes no second report. The local copy is the one called.
            progress_ = nullptr;
            // A success gives two calls: first a full interim report, then the final one with 1. A
            // failure gives a single final call with -1 and the last count.
            if (state == 1) callback(context_, total, total, 0);
            callback(context_, state == 1 ? total : done, total, state == 1 ? 1 : -1);
        }
        inTick_ = false;
    }

    // Exceptions from Burn become an ordinary failure with a reason. state_ is set only after Burn
    // has returned and its locals, such as the work folder, are gone.
    void Run() {
        bool ok = false;
        try {
            ok = Burn();
        } catch (const std::exception& e) {
            ok = Fail(std::string("the burn stopped: ") + e.what());
        } catch (...) {
            ok = Fail("the burn stopped on an unexpected error");
        }
        state_ = ok ? 1 : -1;
    }

    // Says why the burn failed (a stopped burn needs no reason) and answers false.
    bool Fail(const std::string& reason) {
        // A cancelled burn stores no reason, so GetLastBurnError keeps the empty text that
        // StartBurn set.
        if (!cancel_ && !reason.empty()) {
            setLastError(reason);
            QxDebugLine("Dravik burner: %s", reason.c_str());
        }
        return false;
    }

    // The recorder's partial image "<image>.part": removed however the burn
    // ends, unless it has become the image.
    struct PartFile {
        // path stays empty until the recorder path has made the file; renamed is set once the
        // rename succeeds.
        std::string path;
        bool renamed = false;
        ~PartFile() {
            std::error_code ec;
            if (!path.empty() && !renamed) fs::remove(path, ec);
        }
    };

    bool Burn() {
        // The work folder outlives the image source: the DVD source reads disc.iso inside it, and
        // Burn frees the source before returning.
        WorkFolder work;
        if (work.path.empty()) return Fail(work.error);
        BurnSource* source = nullptr;
        IsoImageHolder iso;
        // Each builder sets source and total_ on success, or records a reason and answers false.
        if (req_.media == Media::Dvd) {
            if (!BuildDvdImage(work.path, source)) return false;
        } else {
            if (!BuildCdImage(iso, source)) return false;
        }
        // A burn stopped during the build frees the source and ends without a reason.
        if (cancel_) {
            burn_source_free(source);
            return false;
        }
        // Before the drive: the drive lets go of the file before it is removed.
        PartFile part;
        GrabbedDrive recorderDrive;
        burn_drive* drive = nullptr;
        if (req_.recorder) {
            // Written next to the image and renamed at the end, so a failed or
            // stopped burn leaves the old image as it was.
            fs::path target(req_.imagePath);
            std::error_code ec;
            // Errors here are ignored; the open below reports a folder that cannot be made or
            // written.
            if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
            part.path = req_.imagePath + ".part";
            // Removes a leftover partial file from an earlier run before a new one is made.
            fs::remove(part.path, ec);
            // Made here first, so that a folder which cannot take it says why.
            int fd = open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                const int e = errno;
                part.path.clear();  // nothing of ours was made
                burn_source_free(source);
                return Fail("cannot write the image " + inQuotes(req_.imagePath + ".part") + ": " + errnoText(e));
            }
            close(fd);
            dropBurnMessages();
            // libburn's "stdio:" address makes the partial file act as a drive, so the same Write
            // code serves the recorder and real drives.
            if (!recorderDrive.grab("stdio:" + part.path)) {
                burn_source_free(source);
                std::string why = takeBurnMessages();
                return Fail("cannot write the image " + inQuotes(part.path) + (why.empty() ? "" : ": " + why));
            }
            drive = recorderDrive.drive;
        } else {
            // A real burn uses the drive the engine handed over in StartBurn. A null drive skips
            // Write and fails with the generic reason.
            drive = req_.drive ? req_.drive->drive : nullptr;
        }
        std::string writeError;
        bool ok = drive && Write(drive, source, writeError);
        burn_source_free(source);
        // The file drive is released before the size check and the rename below.
        recorderDrive.release();
        if (!ok) return Fail(writeError.empty() ? "the drive could not be written" : writeError);
        // libburn may answer well for a file whose disk ran full: the size tells.
        if (req_.recorder && !req_.testWrite && !cancel_) {
            struct stat st {};
            // total_ holds 2048-byte blocks as set by Write, so a total of 1000 needs at least
            // 2,048,000 bytes on disk.
            const off_t expected = off_t(total_.load()) * 2048;
            if (stat(part.path.c_str(), &st) != 0 || st.st_size < expected) return Fail(WriteFailure(""));
        }
        // Checked after the last read: a file cut short is padded with zeros by
        // the image builders, so only its size or time tells.
        for (const auto& mark : req_.marks) {
            if (cancel_) return false;
            if (!mark.Unchanged()) return Fail(inQuotes(mark.path) + " changed while it was burned");
        }
        if (cancel_) return false;
        // A test write never replaces the image; PartFile then removes the partial file.
        if (req_.recorder && !req_.testWrite) {
            std::error_code ec;
            // The partial file sits next to the image, so the rename stays in one folder and
            // replaces the old image in one step.
            fs::rename(part.path, req_.imagePath, ec);
            if (ec) return Fail("cannot replace the image " + inQuotes(req_.imagePath) + ": " + ec.message());
            part.renamed = true;
        }
        return true;
    }

    // Builds a tree with an empty AUDIO_TS and a VIDEO_TS holding one link per file, then has
    // genisoimage write disc.iso inside the work folder.
    bool BuildDvdImage(const std::string& work, BurnSource*& source) {
        // genisoimage sees exactly the added files: links in a tree of our own.
        fs::path tree = fs::path(work) / "disc";
        std::error_code ec;
        fs::create_directories(tree / "VIDEO_TS", ec);
        if (!ec) fs::create_directories(tree / "AUDIO_TS", ec);
        if (ec) return Fail("cannot make the disc's tree in " + inQuotes(work) + ": " + ec.message());
        uint64_t bytes = 0;
        for (const auto& file : req_.files) {
            // Each link is named by the file's base name. AddFile refuses duplicate names, so two
            // links never collide.
            fs::create_symlink(file, tree / "VIDEO_TS" / fs::path(file).filename(), ec);
            if (ec) return Fail("cannot place " + inQuotes(file) + " in the disc's tree: " + ec.message());
            bytes += fs::file_size(file, ec);
        }
        // A rough size for the progress while genisoimage runs.
        total_ = uint32_t(bytes / 2048 + 400);
        std::string program = findOnPath("genisoimage");
        if (program.empty()) return Fail("genisoimage is missing; it builds the image of a DVD");
        std::string image = (fs::path(work) / "disc.iso").string();
        std::string errors = (fs::path(work) / "genisoimage.txt").string();
        std::string how;
        if (!runProgram(DvdImageArguments(program, tree.string(), req_.volumeId, image), child_, errors, &how)) {
            // The folder above the files' folder. For /m/x/VIDEO_TS/VTS_01_1.VOB this is /m/x, so
            // "<tree>/VIDEO_TS/..." in messages reads "/m/x/VIDEO_TS/...".
            const std::string disc = fs::path(req_.files.front()).parent_path().parent_path().string();
            std::string said = programComplaint(errors, tree.string(), disc);
            return Fail("genisoimage could not build the DVD image (" + how + ")" + (said.empty() ? "" : ": " + said));
        }
        // The source reads the finished image file, which lives in the work folder until Burn
        // returns.
        source = burn_file_source_new(image.c_str(), nullptr);
        if (!source) return Fail("cannot read the DVD image genisoimage wrote in " + inQuotes(work));
        return true;
    }

    // Every file goes into the image root under its base name. Symlinks are followed, so a linked
    // file is added by its content.
    bool BuildCdImage(IsoImageHolder& iso, BurnSource*& source) {
        if (!ensureIso()) return Fail("libisofs could not be started");
        int rc = iso_image_new(req_.volumeId.c_str(), &iso.image);
        if (rc < 0) return Fail(std::string("libisofs could not begin the image: ") + iso_error_to_msg(rc));
        iso_image_set_volume_id(iso.image, req_.volumeId.c_str());
        iso_tree_set_follow_symlinks(iso.image, 1);
        IsoDir* root = iso_image_get_root(iso.image);
        uint64_t bytes = 0;
        for (const auto& file : req_.files) {
            std::string name = fs::path(file).filename().string();
            rc = iso_tree_add_new_node(iso.image, root, name.c_str(), file.c_str(), nullptr);
            if (rc < 0) return Fail("cannot add " + inQuotes(file) + " to the image: " + iso_error_to_msg(rc));
            std::error_code ec;
            bytes += fs::file_size(file, ec);
        }
        IsoWriteOpts* opts = nullptr;
        rc = iso_write_opts_new(&opts, 2);
        if (rc < 0) return Fail(std::string("libisofs could not begin the image: ") + iso_error_to_msg(rc));
        iso_write_opts_set_rockridge(opts, 1);
        iso_write_opts_set_joliet(opts, 1);
        ::burn_source* isoSource = nullptr;
        rc = iso_image_create_burn_source(iso.image, opts, &isoSource);
        // Both names declare the same struct, so the pointer is only re-spelled for libburn's
        // namespace.
        source = reinterpret_cast<BurnSource*>(isoSource);
        // The options are freed whether or not the source was made; rc is checked only afterwards,
        // so nothing leaks on failure.
        iso_write_opts_free(opts);
        total_ = uint32_t(bytes / 2048 + 400);
        if (rc < 0 || !source) return Fail(std::string("libisofs could not build the image: ") + iso_error_to_msg(rc));
        return true;
    }

    // Why writing failed, as well as the file system and libburn tell it; the
    // most telling first, since the reason reaches the user cut to 259 bytes.
    std::string WriteFailure(const std::string& said) const {
        // Only the recorder can examine free space, because it writes to a file it can locate.
        if (!req_.recorder) return "the drive could not write the disc" + (said.empty() ? "" : ": " + said);
        const std::string part = req_.imagePath + ".part";
        struct statvfs vfs {};
        fs::path folder = fs::path(part).parent_path();
        // "Full" means under 64 KiB available to unprivileged users on the partial file's file
        // system.
        const bool full = statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0 &&
                          uint64_t(vfs.f_bavail) * vfs.f_frsize < 65536;
        std::string text = "writing the image " + inQuotes(part) + " failed";
        if (full) text += ": " + errnoText(ENOSPC);
        // libburn's own text is appended unless the disk is full and that text already says so,
        // which would repeat ENOSPC.
        if (!said.empty() && !(full && said.find(errnoText(ENOSPC)) != std::string::npos)) text += (full ? "; " : ": ") + said;
        return text;
    }

    // Puts the source into one data track of one session of one disc and writes it. Everything
    // created here is freed before returning, on every path.
    bool Write(burn_drive* drive, BurnSource* source, std::string& error) {
        burn_disc* disc = burn_disc_create();
        burn_session* session = burn_session_create();
        burn_track* track = burn_track_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        burn_track_define_data(track, 0, 0, 1, BURN_MODE1);
        bool ok = burn_track_set_source(track, source) == BURN_SOURCE_OK;
        if (!ok) error = "libburn could not take the image";
        burn_session_add_track(session, track, BURN_POS_END);
        burn_write_opts* opts = burn_write_opts_new(drive);
        if (ok) {
            burn_write_opts_set_perform_opc(opts, 0);
            burn_write_opts_set_underrun_proof(opts, 1);
            burn_write_opts_set_simulate(opts, req_.testWrite ? 1 : 0);
            char reasons[BURN_REASONS_LEN] = {};
            // libburn picks a write type suited to the disc and options; when none fits, its
            // reasons text becomes the user's error.
            if (burn_write_opts_auto_write_type(opts, disc, reasons, 0) == BURN_WRITE_NONE) {
                QxDebugLine("Dravik burner: no write type: %s", reasons);
                error = std::string("the disc cannot be written: ") + reasons;
                ok = false;
            }
        }
        if (ok && !cancel_) {
            off_t size = source->get_size(source);
            // The real image size replaces the builder's estimate, so progress and the recorder's
            // size check use exact blocks.
            if (size > 0) total_ = uint32_t(size / 2048);
            // The write speed changes only when SetWriteSpeed gave a non-zero value.
            if (req_.speed) burn_drive_set_speed(drive, 0, req_.speed);
            {
                std::lock_guard<std::mutex> guard(driveLock_);
                // Published under the lock so Cancel can call burn_drive_cancel during the write.
                writing_ = drive;
            }
            dropBurnMessages();
            burn_disc_write(opts, disc);
            burn_progress p{};
            // burn_disc_write returns while the write runs on. Polling every 100 ms copies the
            // current sector into done_ until the drive is idle again.
            while (burn_drive_get_status(drive, &p) != BURN_DRIVE_IDLE) {
                if (p.sectors > 0 && p.sector >= 0) done_ = uint32_t(std::max(p.sector, 0));
                usleep(100 * 1000);
            }
            {
                std::lock_guard<std::mutex> guard(driveLock_);
                writing_ = nullptr;
            }
            // A cancelled write counts as failed even if libburn reports success, and it gets no
            // reason.
            ok = burn_drive_wrote_well(drive) && !cancel_;
            if (!ok && !cancel_) error = WriteFailure(takeBurnMessages());
        } else {
            ok = false;
        }
        burn_write_opts_free(opts);
        burn_track_free(track);
        burn_session_free(session);
        burn_disc_free(disc);
        return ok;
    }

    // Only the timer thread touches lastDone_, inTick_ and reported_. writing_ is guarded by
    // driveLock_. The rest are set at construction or are atomic.
    BurnRequest req_;
    BurnProgressProc progress_;
    void* context_;
    QTimer* timer_ = nullptr;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    std::atomic<int> state_{0};
    std::atomic<uint32_t> done_{0}, total_{0};
    std::atomic<pid_t> child_{0};
    std::mutex driveLock_;
    burn_drive* writing_ = nullptr;
    uint32_t lastDone_ = 0;
    bool inTick_ = false;
    bool reported_ = false;
};

// One burn at a time for the whole process; every engine interface sees it.
std::unique_ptr<BurnJob>& currentJob() {
    static std::unique_ptr<BurnJob> job;
    return job;
}

// ---- the component ----------------------------------------------------------

class DiscBurnEngine : public QxPerQuery<I_DISCBURNENGINE> {
public:
    // Releases any grabbed drive without ejecting it. A drive moved into a running burn is no
    // longer held here.
    ~DiscBurnEngine() override { CloseDevice(); }
    bool Init() override { return true; }
    bool Reserved4() override { return false; }
    bool Reserved5() override { return false; }
    bool Reserved9() override { return false; }

    bool SelectDevice(char letter) override { return Select(letter, Media::Dvd); }
    bool SelectCdDevice(char letter) override { return Select(letter, Media::Cd); }

    // Drops the drive, the files and the speed; a burn already started keeps its own copies.
    void CloseDevice() override {
        drive_.reset();
        selected_ = 0;
        files_.clear();
        speed_ = 0;
    }

    // A path is accepted only if it is absolute, shorter than kBurnTextSize, and names an existing
    // regular file. strnlen keeps the read within kBurnTextSize bytes.
    bool AddFile(const char* path) override {
        if (!selected_ || !path) return false;
        std::string p(path, strnlen(path, kBurnTextSize));
        if (p.empty() || p.size() >= size_t(kBurnTextSize) || p[0] != '/') return false;
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        // The disc holds files by name alone: two of one name cannot both go.
        std::string name = fs::path(p).filename().string();
        // Names are compared by base name alone, so /a/x.vob followed by /b/x.vob refuses the
        // second.
        for (const auto& f : files_)
            if (fs::path(f).filename().string() == name) return false;
        files_.push_back(p);
        return true;
    }

    bool StartBurn(const char* label, BurnProgressProc progress, void* context, int32_t intervalMs,
                   bool testWrite) override {
        if (!selected_ || files_.empty()) return false;
        // A burn that has reported its end is over; a running one is not.
        if (currentJob() && currentJob()->Reported() && !currentJob()->InTick()) currentJob().reset();
        if (currentJob()) return false;
        if (!ensureBurn()) return false;
        BurnRequest req;
        req.media = media_;
        req.files = files_;
        // Clears the previous reason, so a later GetLastBurnError describes only this burn.
        setLastError({});
        for (const auto& f : files_) {
            FileMark mark;
            if (!mark.Take(f)) {
                setLastError("\"" + f + "\" cannot be read");
                return false;
            }
            req.marks.push_back(mark);
        }
        std::string given = label ? std::string(label, strnlen(label, kBurnTextSize)) : "";
        req.volumeId = VolumeIdFromLabel(given);
        QxDebugLine("Dravik burner: volume id \"%s\" from label \"%s\"", req.volumeId.c_str(),
                given.c_str());
        req.testWrite = testWrite;
        req.speed = speed_;
        // Recorder and real burns differ only in where the write goes: the image file or the
        // grabbed drive.
        req.recorder = selected_ == kRecorderLetter;
        if (req.recorder) {
            req.imagePath = RecorderImagePath();
            if (req.imagePath.empty()) {
                setLastError("no image file: neither KX_BURN_IMAGE, the setting \"Path\" nor HOME names one");
                return false;
            }
            // Refused before anything is written.
            if (isFolderPath(req.imagePath)) {
                setLastError("the image " + inQuotes(req.imagePath) + " is a folder; it must name a file");
                return false;
            }
            // DVD burns also refuse an image placed inside any of the burned folders.
            std::string clash = ImageClash(req.imagePath, files_, media_ == Media::Dvd);
            if (!clash.empty()) {
                setLastError(clash);
                QxDebugLine("Dravik burner: refused: %s", clash.c_str());
                return false;
            }
        } else {
            if (!drive_) return false;
            // The engine no longer holds a drive but keeps selected_. GetDeviceName still works,
            // while GetDiscProfile and speed queries fail until a drive is selected again.
            req.drive = std::move(drive_);  // the burn keeps the drive until it ends
        }
        // The job is built on this thread, so its timer and progress calls belong to this thread's
        // event loop.
        currentJob() = std::make_unique<BurnJob>(std::move(req), progress, context, intervalMs);
        return true;
    }

    void AbortBurn() override {
        auto& job = currentJob();
        if (!job) return;
        // Cancel has already joined the worker, so only the object's lifetime remains to be
        // handled here.
        job->Cancel();
        if (job->InTick()) {
            // Called from inside the job's own progress call: the object goes
            // once that call has returned; the work has stopped already.
            QTimer::singleShot(0, [dead = job.release()] { delete dead; });
        } else {
            job.reset();
        }
    }

    // The letter's offset from kFirstDriveLetter indexes the names of the last scan.
    bool GetDeviceName(char* name) override {
        if (!name || !selected_) return false;
        if (selected_ == kRecorderLetter) return copyText(name, "Kestro image recorder");
        Library& lib = library();
        size_t index = size_t(selected_ - kFirstDriveLetter);
        std::lock_guard<std::mutex> guard(lib.lock);
        return index < lib.names.size() && copyText(name, lib.names[index]);
    }

    bool GetDiscProfile(WORD* profile) override {
        if (!profile || !selected_) return false;
        *profile = 0;
        if (selected_ == kRecorderLetter) {
            *profile = RecorderProfile();
            return true;
        }
        if (!drive_) return false;
        // An empty disc has no profile to read, so 0 is reported as a success.
        if (burn_disc_get_status(drive_->drive) == BURN_DISC_EMPTY) return true;
        int pno = 0;
        char pname[80] = {};
        if (burn_disc_get_profile(drive_->drive, &pno, pname) <= 0) return false;
        *profile = MapProfile(pno);
        return true;
    }

    bool GetMaxWriteSpeed(void* reserved, WORD* kbPerSecond) override {
        if (reserved) std::memset(reserved, 0, 4);
        if (!kbPerSecond || !selected_) return false;
        if (selected_ == kRecorderLetter) {
            WORD p = RecorderProfile();
            if (p == 0) return false;
            *kbPerSecond = isDvdProfile(p) ? 21120 : 7040;
            return true;
        }
        if (!drive_) return false;
        int kb = burn_drive_get_write_speed(drive_->drive);
        if (kb <= 0) return false;
        *kbPerSecond = ClampSpeed(kb);
        return true;
    }

    // Stored only; the next StartBurn copies it into its request.
    void SetWriteSpeed(WORD kbPerSecond) override { speed_ = kbPerSecond; }

    bool GetLastBurnError(char* text) override {
        if (!text) return false;
        std::memset(text, 0, kBurnTextSize);
        std::lock_guard<std::mutex> guard(errorLock());
        const std::string& e = lastError();
        if (e.empty()) return false;
        size_t n = std::min(e.size(), size_t(kBurnTextSize - 1));
        // Never half a character: UTF-8 continuation bytes are 10xxxxxx.
        while (n < e.size() && n > 0 && (static_cast<unsigned char>(e[n]) & 0xC0) == 0x80) --n;
        std::memcpy(text, e.data(), n);
        return true;
    }

    // Opening the door releases the drive with eject and clears the selection. Closing it does
    // nothing, and the recorder has no door.
    void SetDriveDoor(bool open) override {
        if (!drive_ || selected_ == kRecorderLetter) return;
        if (open) {
            drive_->release(true);
            drive_.reset();
            selected_ = 0;
        }
    }

private:
    bool Select(char letter, Media media) {
        // The previous drive is released first, so a failed selection leaves nothing selected.
        CloseDevice();
        letter = char(std::tolower(static_cast<unsigned char>(letter)));
        media_ = media;
        if (letter == kRecorderLetter) {
            selected_ = letter;
            return true;
        }
        // Drive letters run from kFirstDriveLetter to 'z'. The scan is then consulted, and only
        // drives it found can be grabbed.
        if (letter < kFirstDriveLetter || letter > 'z') return false;
        scanDrives();
        std::string address;
        {
            Library& lib = library();
            std::lock_guard<std::mutex> guard(lib.lock);
            size_t index = size_t(letter - kFirstDriveLetter);
            if (index >= lib.addresses.size()) return false;
            address = lib.addresses[index];
        }
        auto grabbed = std::make_unique<GrabbedDrive>();
        if (!grabbed->grab(address)) return false;  // load 0: the tray stays where it is
        drive_ = std::move(grabbed);
        selected_ = letter;
        return true;
    }

    // 0 means nothing is selected; otherwise it holds the lower-case letter, which may be
    // kRecorderLetter.
    char selected_ = 0;
    Media media_ = Media::Dvd;
    std::unique_ptr<GrabbedDrive> drive_;
    std::vector<std::string> files_;
    WORD speed_ = 0;
};

}  // namespace

// Checked in order: the environment variable, the stored Path, an absolute XDG_DATA_HOME, then
// HOME. For example, HOME=/home/u alone gives /home/u/.local/share/kestro/disc.iso.
std::string RecorderImagePath() {
    if (const char* env = std::getenv(kRecorderPathEnv); env && *env) return env;
    std::string stored = readRegistryText(kRecorderKey, "Path");
    if (!stored.empty()) return stored;
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && *data == '/') base = data;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.local/share";
    else return {};
    return base + "/kestro/disc.iso";
}

// strtol with base 0 accepts "17" or "0x11". Empty, non-numeric, trailing or out-of-range text
// falls back to kDefaultRecorderProfile.
WORD RecorderProfile() {
    std::string stored = readRegistryText(kRecorderKey, "Profile");
    if (stored.empty()) return kDefaultRecorderProfile;
    char* end = nullptr;
    long v = std::strtol(stored.c_str(), &end, 0);
    if (end == stored.c_str() || *end || v < 0 || v > 0xFFFF) return kDefaultRecorderProfile;
    return WORD(v);
}

// Letters become upper case, digits and '_' stay, and every other byte becomes '_'. The result has
// at most 32 characters, so "My Disc 2" gives "MY_DISC_2", and a two-byte UTF-8 character gives
// "__".
std::string VolumeIdFromLabel(const std::string& label) {
    std::string id;
    for (unsigned char c : label) {
        if (id.size() == 32) break;
        if (c >= 'a' && c <= 'z') id += char(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') id += char(c);
        else id += '_';
    }
    if (id.empty()) id = "KESTRO";
    return id;
}

// libburn's profile for a file drive is answered with the recorder's configured profile; values
// outside a WORD give 0.
WORD MapProfile(int libburnProfile) {
    if (libburnProfile == kStdioProfile) return RecorderProfile();
    if (libburnProfile < 0 || libburnProfile > 0xFFFF) return 0;
    return WORD(libburnProfile);
}

// Negative speeds become 0, and speeds above the WORD range become 65535; 70000, for example,
// gives 65535.
WORD ClampSpeed(long kb) { return WORD(std::clamp<long>(kb, 0, 0xFFFF)); }

// Answers a refusal text, or "" when the image may be written. Both the image and its partial file
// are compared with every burned file, by identity and by resolved path.
std::string ImageClash(const std::string& image, const std::vector<std::string>& files, bool dvd) {
    if (image.empty()) return {};
    // The image, and the partial file written before it, against every file burned.
    for (const std::string& written : {image, image + ".part"})
        for (const auto& file : files)
            if (kx::win::SameFile(written, file) ||
                (!written.empty() && kx::win::ResolvedPath(written) == kx::win::ResolvedPath(file)))
                return "the image " + inQuotes(written) + " would overwrite " + inQuotes(file) +
                       ", which is being burned";
    // A CD image only has to avoid the files themselves.
    if (!dvd) return {};
    // A DVD burns a folder: the image never goes into it, at any depth.
    std::vector<std::string> folders;
    // Collects each distinct parent folder once, in the order of the files.
    for (const auto& file : files) {
        std::string folder = fs::path(file).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    // A non-negative answer is used as the index of the folder named in the message.
    int holding = kx::win::FolderHolding(image, folders);
    if (holding >= 0)
        return "the image " + inQuotes(image) + " would be written into " + inQuotes(folders[size_t(holding)]) +
               ", the folder being burned";
    return {};
}

std::vector<std::string> DvdImageArguments(const std::string& program, const std::string& tree,
                                           const std::string& volumeId, const std::string& out) {
    // The tree comes last, as the source; -o names the output image and -V its volume id.
    return {program, "-quiet", "-dvd-video", "-udf", "-f", "-V", volumeId, "-o", out, tree};
}

I_QXUNKNOWN* CreateDiscBurnEngine() { return QxPerQueryFactory<DiscBurnEngine>(); }

bool EngineInit() { return true; }

void EngineExit() {
    // Resetting the job first cancels and joins any burn, so libburn and libisofs are not shut
    // down under a running write.
    currentJob().reset();
    Library& lib = library();
    std::lock_guard<std::mutex> guard(lib.lock);
    if (lib.burnUp) burn_finish();
    if (lib.isoUp) iso_finish();
    lib.burnUp = lib.isoUp = false;
    // Clearing the scan makes the next selection scan again after libburn has been restarted.
    lib.scanned = false;
    lib.addresses.clear();
    lib.names.clear();
}

}  // namespace kx::burner
