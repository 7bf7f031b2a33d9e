/*
 * Builds and sends the notice that a writer's destination file refused data. WriteFailedOnce reads
 * errno first, then uses the shared atomic flag so only the first failure is reported.
 * ReportWriteFailure sends the text from WriteFailureText as a STOP notice. That text names the
 * absolute path, its folder and the mount point that DiskOfFolder finds by comparing devices.
 */
#include "engine/write_failure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/engine_notifier.h"

namespace kx::engine {

std::string DiskOfFolder(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return folder;
    // Trailing slashes are trimmed (a lone "/" stays) so the first find_last_of reaches the real
    // parent.
    std::string disk = folder;
    while (disk.size() > 1 && disk.back() == '/') disk.pop_back();
    // Climbs one folder at a time while the parent can be stat'ed and sits on the same st_dev;
    // e.g. /mnt/usb/rec on a disk mounted at /mnt/usb stops when /mnt is on another device, giving
    // /mnt/usb.
    for (;;) {
        const size_t slash = disk.find_last_of('/');
        if (slash == std::string::npos) break;
        const std::string up = slash == 0 ? std::string("/") : disk.substr(0, slash);
        struct stat parent;
        if (::stat(up.c_str(), &parent) != 0 || parent.st_dev != st.st_dev) break;
        disk = up;
        if (up == "/") break;
    }
    return disk;
}

std::string WriteFailureText(const char* kind, const std::string& given, int why) {
    // A relative path names neither folder nor disk to the user.
    std::string path = given;
    if (!path.empty() && path[0] != '/') {
        char here[4096];
        // If getcwd fails the path stays relative; with no slash the folder then becomes ".".
        if (::getcwd(here, sizeof here)) path = std::string(here) + "/" + path;
    }
    const size_t slash = path.find_last_of('/');
    // The folder keeps its trailing slash: /a/b.avi gives /a/.
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    // A writer that lost the reason still says that the disk refused.
    const char* reason = why > 0 ? std::strerror(why) : "the write was refused";
    return std::string("The destination ") + kind + " file " + path + " can not be written: the disk " +
           DiskOfFolder(folder) + " that holds the folder " + folder + " refuses the data (" + reason +
           "). The recording stops.";
}

void ReportWriteFailure(const char* kind, const std::string& path, int why) {
    NotifyUser(NoticeLevel::Stop, "STOP", WriteFailureText(kind, path, why).c_str());
}

void WriteFailedOnce(std::atomic<bool>& failed, const char* kind, const std::string& path) {
    const int why = errno;
    // exchange returns false to exactly one caller, even across threads, so only that caller
    // reports, using the errno value read above.
    if (!failed.exchange(true)) ReportWriteFailure(kind, path, why);
}

}  // namespace kx::engine
