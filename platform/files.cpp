/*
 * Compares and resolves paths on the file system. Two paths name the same file when device and
 * inode match, or when both exist and resolve to the same text. FolderHolding finds which of
 * several folders lies above a path, WriteTarget follows links to the file a write should replace,
 * and KeepDamagedCopy keeps a numbered copy of a damaged file.
 */
#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/internal.h"

namespace kx::win {
namespace fs = std::filesystem;

namespace {
// ok stays false when stat fails, and same() never matches such an id, so two missing files are
// not equal.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool ok = false;
};
FileId idOf(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}
bool same(const FileId& a, const FileId& b) { return a.ok && b.ok && a.dev == b.dev && a.ino == b.ino; }
}  // namespace

std::string ResolvedPath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    // weakly_canonical resolves the existing part of the path; on error the absolute path is only
    // normalised as text.
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

bool SameFile(const std::string& a, const std::string& b) {
    const FileId x = idOf(a), y = idOf(b);
    if (same(x, y)) return true;
    return x.ok && y.ok && ResolvedPath(a) == ResolvedPath(b);
}

// Returns the index of the first listed folder that is a parent or ancestor of path, or -1. The
// walk starts at the parent, so a listed folder never matches itself; parts that do not exist yet
// are skipped upward, and the climb stops after 4096 levels.
int FolderHolding(const std::string& path, const std::vector<std::string>& folders) {
    std::vector<FileId> ids;
    for (const auto& f : folders) ids.push_back(idOf(f));
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) return -1;
    at = at.lexically_normal();
    if (!at.has_filename()) at = at.parent_path();  // "dir/" names dir
    at = at.parent_path();
    while (!at.empty() && at != at.root_path() && !fs::exists(at, ec)) at = at.parent_path();
    fs::path walk = fs::weakly_canonical(at, ec);
    if (ec) walk = at;
    for (int depth = 0; !walk.empty() && depth < 4096; ++depth) {
        const FileId here = idOf(walk.string());
        for (size_t i = 0; i < ids.size(); ++i)
            if (same(here, ids[i])) return static_cast<int>(i);
        if (walk == walk.root_path() || !walk.has_parent_path()) break;
        walk = walk.parent_path();
    }
    return -1;
}

std::string WriteTarget(const std::string& path) {
    // A link is followed so the file it names is replaced, not the link; a
    // link to a file not made yet too (weakly_canonical alone would stop at it).
    std::error_code ec;
    fs::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
        fs::path to = fs::read_symlink(at, ec);
        if (ec) break;
        // A relative target is taken against the link's own folder; after 40 hops the path reached
        // so far is used.
        at = to.is_absolute() ? to : at.parent_path() / to;
    }
    auto canon = fs::weakly_canonical(at, ec);
    return ec ? at.string() : canon.string();
}

// Tries path.damaged, then path.damaged.2 up to path.damaged.999. A copy with the same content
// counts as already kept and returns true without writing; a name holding other content, or
// present but unreadable, is skipped.
bool KeepDamagedCopy(const std::string& path, std::string_view content, mode_t mode, std::string* kept,
                     std::string* error) {
    if (kept) kept->clear();
    for (int n = 1; n < 1000; ++n) {
        std::string name = path + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        std::string old;
        if (detail::ReadWholeFile(name, old)) {
            if (old == content) return true;  // kept already
            continue;
        }
        struct stat st {};
        if (lstat(name.c_str(), &st) == 0) continue;  // there but unreadable: never replaced
        if (!detail::WriteFileAtomic(name, content, mode)) {
            if (error) *error = "cannot keep a copy of the damaged file as " + name + ": " + std::strerror(errno);
            return false;
        }
        if (kept) *kept = name;
        return true;
    }
    if (error) *error = "cannot keep a copy of the damaged file " + path + ": 999 copies are kept already";
    return false;
}

}  // namespace kx::win
