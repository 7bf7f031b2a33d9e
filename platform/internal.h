// Helpers shared by the facilities of the platform layer (not for callers).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kx::win::detail {

// Creates a folder and its parents; false when it cannot be made.
bool MakeFolders(const std::string& path, mode_t mode = 0755);

// Reads a whole file; false when it cannot be opened (missing).
bool ReadWholeFile(const std::string& path, std::string& out);

// A file read-modify-write under an exclusive flock on the file itself. The
// file is replaced by rename, so the lock holder re-checks after locking that
// the path still names the inode it locked (else it locks the new one).
class LockedFile {
public:
    // create: make the file (not its folder) when missing.
    LockedFile(const std::string& path, bool create);
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool existed() const { return existed_; }
    const std::string& content() const { return content_; }
    // Writes a temporary file beside it, syncs and renames it over the path.
    bool Replace(std::string_view data);

private:
    std::string path_;
    int fd_ = -1;
    bool existed_ = false;
    std::string content_;
};

// Writes a file atomically (temporary file, sync, rename).
// sync: flush to disk before the rename (settings); runtime files skip it.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644,
                     bool sync = true);

bool IEquals(std::string_view a, std::string_view b);
std::string Lower(std::string_view s);
std::string_view Trim(std::string_view s);

// The folder of /proc/self/exe.
std::string ProgramFolder();

// Splits a command line by the Windows rules (blanks separate, double quotes
// group, backslashes before a quote escape it).
std::vector<std::string> SplitCommandLine(std::string_view line);

// Hands out process-wide handle numbers (mutexes, modules).
uintptr_t NewHandleNumber();

}  // namespace kx::win::detail
