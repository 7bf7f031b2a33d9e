#include "platform/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kx::win {

bool OutputLock::Take(const std::string& path, bool folder, std::string* error) {
    Release();
    auto fail = [&](const std::string& why) {
        if (error) *error = "\"" + path + "\": " + why;
        return false;
    };
    if (path.empty()) return fail("no output named");
    int fd = -1;
    bool made = false;
    if (folder) {
        if (mkdir(path.c_str(), 0777) == 0)
            made = true;
        else if (errno != EEXIST)
            return fail(std::string("cannot create the folder: ") + std::strerror(errno));
        fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // No O_TRUNC: the file may be another writer's, not ours to cut.
        fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            made = true;
        else if (errno == EEXIST)
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return fail(std::string("cannot open it: ") + std::strerror(errno));
    // flock belongs to the open file, so even two writers in one process see each other.
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        int e = errno;
        close(fd);
        if (made) folder ? rmdir(path.c_str()) : unlink(path.c_str());
        if (e == EWOULDBLOCK) return fail("another recording is writing it");
        return fail(std::string("cannot lock it: ") + std::strerror(e));
    }
    fd_ = fd;
    path_ = made ? path : std::string();
    folder_ = folder;
    return true;
}

void OutputLock::Release() {
    if (fd_ < 0) return;
    // What the lock itself made and nothing then filled goes again: a
    // recording refused at its start leaves no empty file or folder behind.
    if (!path_.empty()) {
        struct stat st;
        if (folder_)
            rmdir(path_.c_str());  // only when empty
        else if (fstat(fd_, &st) == 0 && st.st_size == 0)
            unlink(path_.c_str());
    }
    close(fd_);  // closing the last descriptor drops the lock
    fd_ = -1;
    path_.clear();
}

}  // namespace kx::win
