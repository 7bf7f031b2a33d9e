// Files as the kernel knows them, for writers that must not destroy what they
// did not mean to: one file under two names, a path lying inside a folder,
// the file a link names, and the copies kept of a damaged file.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace kx::win {

// Absolute, with links and ".." resolved as far as the path exists.
std::string ResolvedPath(const std::string& path);

// Both paths name one existing file: the same resolved path, or the same
// device and inode (a hard link, a link, "..").
bool SameFile(const std::string& a, const std::string& b);

// The first of `folders` that `path` lies in, at any depth: the deepest folder
// of the path that exists and every folder above it are compared with each
// folder by device and inode, so links and ".." are seen through. Missing
// trailing components are fine (a file about to be written). -1: none.
int FolderHolding(const std::string& path, const std::vector<std::string>& folders);

// The path a rewrite by rename must replace: a symbolic link is followed to
// the file it names (also when that file is missing yet), so the link stays.
// The INI files, the registry hives and the task file are written through it.
std::string WriteTarget(const std::string& path);

// Keeps the content of a damaged file before a rewrite replaces it: the first
// as "<path>.damaged", later different ones as "<path>.damaged.2", ".3" ...,
// so no copy is ever overwritten. An identical copy kept already is enough
// (`kept` then empty). False, with `error`, when no copy could be written.
bool KeepDamagedCopy(const std::string& path, std::string_view content, mode_t mode, std::string* kept,
                     std::string* error);

}  // namespace kx::win
